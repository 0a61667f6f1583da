// The real program's --export and --import: a round trip byte for byte, Python's csv module as
// the independent reader and writer, every refusal with its FILE:LINE, and all or none.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "support.h"

using namespace items;

namespace {

// Texts the program can store, each of a kind that CSV or a spreadsheet treats apart.
const std::vector<std::string> texts = {
    "Shirt", "=SUM(A1:A9)", "+1", "-1", "@cmd", "'=x", "'", "''", "say\"hi\"", "a,b", "\"", "Caf\xc3\xa9",
    "\xe6\x97\xa5\xe6\x9c\xac", "\xe9t\xe9",  // Latin-1 bytes, not UTF-8
    std::string(49, 'x'), "x'", "a;b", "#1",
};

std::string stockof(const std::vector<std::string>& t) {
    const int64_t prices[] = {0, -5, INT64_MAX, INT64_MIN, 350};
    const int32_t quantities[] = {0, INT32_MAX, INT32_MIN, -1, 12};
    std::string bytes;
    for (size_t i = 0; i < t.size(); ++i)
        bytes += record(t[i], t[(i + 1) % t.size()], t[(i + 2) % t.size()], quantities[i % 5], prices[i % 5]);
    return bytes;
}

TEST(Spreadsheet, ExportThenImportGivesBackEveryRecordByteForByte) {
    // Every text of the table as bytes, and those of UTF-8 text in the default encoding.
    std::vector<std::string> utf8;
    for (const std::string& t : texts)
        if (t != "\xe9t\xe9") utf8.push_back(t);
    struct {
        const char* what;
        std::vector<std::string> texts;
        std::vector<std::string> encoding;
    } cases[] = {{"any bytes", texts, {"--encoding=bytes"}}, {"UTF-8 text", utf8, {}}};
    for (const auto& c : cases) {
        scratch from, to;
        const std::string stock = stockof(c.texts);
        from.write("CLOTH.dat", stock);
        outcome exported = runwith(from, {"--export"});
        ASSERT_EQ(exported.code, 0) << exported.err;
        if (windowsprogram().empty()) {
            EXPECT_EQ(exported.out.substr(0, 33), "name,size,colour,quantity,price\r\n");
        }
        std::vector<std::string> args = {"--import", "-"};
        args.insert(args.end(), c.encoding.begin(), c.encoding.end());
        outcome imported = runwith(to, args, exported.out);
        EXPECT_EQ(imported.code, 0) << c.what << imported.err;
        EXPECT_EQ(imported.out, "Added " + std::to_string(c.texts.size()) + " items to CLOTH.dat.\n") << c.what;
        EXPECT_TRUE(to.read("CLOTH.dat") == stock) << c.what;
        // And once more, after what is there.
        runwith(to, args, exported.out);
        EXPECT_TRUE(to.read("CLOTH.dat") == stock + stock) << c.what;
    }
}

TEST(Spreadsheet, PythonsCsvReadsTheExportAndWritesRowsTheImportTakes) {
    if (!installed("python3")) GTEST_SKIP() << "python3 is not installed";
    scratch s;
    s.write("CLOTH.dat", stockof(texts));
    s.write("export.csv", runwith(s, {"--export"}).out);
    // Python reads the fields; a text that opens as a formula carries one mark.
    s.write("read.py",
            "import csv, sys\n"
            "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8', errors='surrogateescape')))\n"
            "out = open(sys.argv[2], 'w', encoding='utf-8', errors='surrogateescape', newline='')\n"
            "for r in rows: out.write('|'.join(r) + '\\n')\n");
    ASSERT_EQ(std::system(("cd " + s.dir() + " && python3 read.py export.csv fields.txt").c_str()), 0);
    std::istringstream fields(s.read("fields.txt"));
    std::string line;
    std::getline(fields, line);
    EXPECT_EQ(line, "name|size|colour|quantity|price");
    for (size_t i = 0; i < texts.size() && std::getline(fields, line); ++i) {
        std::string name = line.substr(0, line.find('|'));
        const std::string& t = texts[i];
        bool marked = !t.empty() && (std::string("=+-@\t\r").find(t[0]) != std::string::npos ||
                                     (t.size() > 1 && t[0] == '\'' && std::string("=+-@\t\r'").find(t[1]) != std::string::npos));
        EXPECT_EQ(name, marked ? "'" + t : t) << i;
    }

    // Python writes rows as spreadsheets do: a byte-order mark, LF line ends, every field quoted,
    // the columns in another order and other letter cases.
    s.write("write.py",
            "import csv, sys\n"
            "f = open(sys.argv[1], 'w', encoding='utf-8-sig', newline='')\n"
            "w = csv.writer(f, quoting=csv.QUOTE_ALL, lineterminator='\\n')\n"
            "w.writerow(['Price', 'NAME', 'size', 'Colour', 'quantity'])\n"
            "w.writerow(['350', 'Shirt', 'M', 'Blue', '12'])\n"
            "w.writerow(['-9223372036854775808', 'Caf\\u00e9', 'a,b', 'say\"hi\"', '-2147483648'])\n"
            "w.writerow(['+7', \"'=1\", 'XL', 'Red', '+3'])\n"
            "f.write('1,Last,S,Grey,2')\n");
    ASSERT_EQ(std::system(("cd " + s.dir() + " && python3 write.py delivery.csv").c_str()), 0);
    scratch to;
    outcome r = runwith(to, {"--import", s.path("delivery.csv")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Added 4 items to CLOTH.dat.\n");
    EXPECT_TRUE(to.read("CLOTH.dat") == shirt + record("Caf\xc3\xa9", "a,b", "say\"hi\"", INT32_MIN, INT64_MIN) +
                                             record("=1", "XL", "Red", 3, 7) + record("Last", "S", "Grey", 2, 1));
}

TEST(Spreadsheet, EveryBadRowIsToldWithItsLineAndNothingIsAdded) {
    const std::string header = "name,size,colour,quantity,price\r\n";
    const std::string one = "clothing: 1 row was refused; nothing was added\n", none = "clothing: nothing was added\n";
    const std::string must = "delivery.csv:1: the header must name the five columns name, size, colour, quantity and "
                             "price, each once, separated by commas, semicolons or tabs; ";
    struct {
        const char* what;
        std::string csv, said;
    } cases[] = {
        {"an unknown column", "name,size,color,quantity,price\n1,2,3,4,5\n", must + "'color' is none of them\n" + none},
        {"a column twice", "name,size,colour,quantity,price,Name\n", must + "'name' comes twice\n" + none},
        {"a missing column", "name,size,colour,quantity\n", must + "'price' is missing\n" + none},
        {"a header of other separators", "name|size|colour|quantity|price\n",
         must + "'name|size|colour|quantity|price' is none of them\n" + none},
        {"a header of mixed separators", "name;size;colour,quantity,price\n",
         must + "'name;size;colour' is none of them\n" + none},
        {"a text that is not UTF-8", header + "Caf\xe9,M,Blue,1,2\r\n",
         "delivery.csv:2: name is not UTF-8 text; save the sheet as \"CSV UTF-8\", or give --encoding=windows-1252\n" + one},
        {"a row of other length", header + "Shirt,M,Blue,12\r\n", "delivery.csv:2: 4 fields, where the header has 5\n" + one},
        {"an empty name", header + ",M,Blue,12,350\r\n", "delivery.csv:2: name is empty\n" + one},
        {"a name too long", header + std::string(50, 'x') + ",M,Blue,1,2\r\n",
         "delivery.csv:2: name is longer than 49 bytes\n" + one},
        {"a blank in a size", header + "Shirt,X L,Blue,1,2\r\n", "delivery.csv:2: size holds a blank\n" + one},
        {"a control byte in a colour", header + "Shirt,M,Bl\x01ue,1,2\r\n",
         "delivery.csv:2: colour holds a control character\n" + one},
        {"a C1 control in UTF-8", header + "Shirt,M,\xc2\x9b" "31m,1,2\r\n",
         "delivery.csv:2: colour holds a control character\n" + one},
        {"a fraction", header + "Shirt,M,Blue,1.5,2\r\n", "delivery.csv:2: quantity is not a whole number\n" + one},
        {"a quantity past 32 bits", header + "Shirt,M,Blue,2147483648,2\r\n",
         "delivery.csv:2: quantity is out of range\n" + one},
        {"a price that is no number", header + "Shirt,M,Blue,1,12 Php\r\n",
         "delivery.csv:2: price is not a whole number\n" + one},
        {"a quote never closed", header + "Shirt,M,Blue,1,2\r\n\"Pants,L\r\n",
         "delivery.csv:4: a quoted field is not closed\n" + one},
        {"every bad row, each on its own line",
         header + "Shirt,M,Blue,1,2\r\n,M,Blue,1,2\r\nPants,L,Black,x,2\r\n\"Two\r\nlines\",S,Red,1,-\r\n",
         "delivery.csv:3: name is empty\ndelivery.csv:4: quantity is not a whole number\n"
         "delivery.csv:5: name holds a control character\nclothing: 3 rows were refused; nothing was added\n"},
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("CLOTH.dat", shirt);
        s.write("delivery.csv", c.csv);
        outcome r = runwith(s, {"--import", "delivery.csv"});
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        if (windowsprogram().empty()) {  // Wine adds lines of its own
            EXPECT_EQ(r.err, c.said) << c.what;
        }
        EXPECT_EQ(s.read("CLOTH.dat"), shirt) << c.what;
        EXPECT_FALSE(s.exists("NEWCLOTH.dat")) << c.what;
    }
}

TEST(Spreadsheet, MissingEmptyAndUnreadableFiles) {
    struct {
        const char* what;
        bool inventory;  // CLOTH.dat there, empty
        std::vector<std::string> args;
        std::string input;
        int code;
        std::string out, err;
        bool made;  // CLOTH.dat there afterwards
    } cases[] = {
        {"an export without CLOTH.dat", false, {"--export"}, "", 1, "",
         "clothing: Could not open CLOTH.dat: No such file or directory\n", false},
        {"an export of an empty CLOTH.dat", true, {"--export"}, "", 0, "name,size,colour,quantity,price\r\n", "", true},
        {"an import of nothing", true, {"--import", "-"}, "", 0, "No items to add: CLOTH.dat is unchanged.\n", "", true},
        // Nothing to add makes nothing.
        {"an import of a header alone", false, {"--import", "-"}, "name,size,colour,quantity,price\n", 0,
         "No items to add: no CLOTH.dat was made.\n", "", false},
        {"an import that makes CLOTH.dat", false, {"--import", "-"}, "name,size,colour,quantity,price\nCap,S,Grey,0,-5",
         0, "Added 1 item to CLOTH.dat.\n", "", true},
        // A refused import makes nothing, not even an empty CLOTH.dat.
        {"an import refused into no CLOTH.dat", false, {"--import", "-"}, "name,size,colour,quantity,price\n,S,Grey,0,-5",
         1, "", "(standard input):2: name is empty\nclothing: 1 row was refused; nothing was added\n", false},
        {"an import of a file that is not there", true, {"--import", "nothere.csv"}, "", 1, "",
         "clothing: Could not open nothere.csv: No such file or directory\n", true},
    };
    for (const auto& c : cases) {
        scratch s;
        if (c.inventory) s.write("CLOTH.dat", "");
        outcome r = runwith(s, c.args, c.input);
        EXPECT_EQ(r.code, c.code) << c.what;
        if (windowsprogram().empty()) {
            EXPECT_EQ(r.out, c.out) << c.what;
            EXPECT_EQ(r.err, c.err) << c.what;
        }
        EXPECT_EQ(s.exists("CLOTH.dat"), c.made) << c.what;
    }
}

// A sheet of n numbered items, and the records they make.
std::pair<std::string, std::string> numberedsheet(int n) {
    std::string csv = "name,size,colour,quantity,price\n", records;
    for (int i = 0; i < n; ++i) {
        csv += "Item" + std::to_string(i) + ",M,Blue,1,2\n";
        records += record("Item" + std::to_string(i), "M", "Blue", 1, 2);
    }
    return {csv, records};
}

}  // namespace

namespace {

TEST(Spreadsheet, InputThatCannotBeReadIsToldAndChangesNothing) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "folders, /proc and redirections are POSIX ones";
    struct {
        const char* what;
        std::vector<std::string> args;
        std::string err;
        bool redirect = false;  // standard input is the folder sub
    } cases[] = {
        {"a folder", {"--import", "sub"}, "clothing: Could not open sub: Is a directory\n"},
        {"a read that fails", {"--import", "/proc/self/mem"},
         "clothing: nothing was added: Could not read /proc/self/mem: Input/output error\n"},
        {"standard input that is a folder", {"--import", "-"}, "clothing: Could not read (standard input): Is a directory\n",
         true},
        {"the menu's input that is a folder", {}, "clothing: read error: Is a directory\n", true},
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("CLOTH.dat", shirt);
        ASSERT_EQ(mkdir(s.path("sub").c_str(), 0755), 0);
        runoptions opts;
        opts.arguments = c.args;
        if (c.redirect) opts.before = {"sh", "-c", "exec \"$@\" < sub", "sh"};
        outcome r = runpiped(s.dir(), "", opts);
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_EQ(r.signal, 0) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(s.read("CLOTH.dat"), shirt) << c.what;
        EXPECT_FALSE(s.exists("NEWCLOTH.dat")) << c.what;
    }
}

TEST(Spreadsheet, AFieldOfHundredsOfMegabytesStreamsPastInLittleMemory) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "the limits and the generator are POSIX ones";
    if (!installed("prlimit")) GTEST_SKIP() << "prlimit is not installed";
#ifdef CLOTHING_SANITIZED
    const std::string limit = "";  // the sanitizer's shadow memory needs more address space than any limit
#else
    const std::string limit = "prlimit --as=134217728 -- ";
#endif
    // 300 MB in one field, from a pipe: refused as it streams past, quoted by a few bytes at most,
    // and in flat memory, under a limit of address space that a copy of the field would break.
    const std::string huge = "head -c 300000000 /dev/zero | tr '\\0' x";
    struct {
        const char* what;
        std::string csv, err;
    } cases[] = {
        {"a name", "printf 'name,size,colour,quantity,price\\n'; " + huge + "; printf ',M,Blue,1,2\\nCap,S,Grey,0,-5\\n'",
         "(standard input):2: name is longer than 49 bytes\nclothing: 1 row was refused; nothing was added\n"},
        {"a column of the header", huge + "; printf ',size\\n'",
         "(standard input):1: the header must name the five columns name, size, colour, quantity and price, each once, "
         "separated by commas, semicolons or tabs; '" + std::string(32, 'x') + "...' is none of them\n"},
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("CLOTH.dat", shirt);
        runoptions opts;
        // The program reads a FIFO as standard input, so that it is the process started, and its
        // memory its own.
        opts.before = {"sh", "-c", "mkfifo in && { { " + c.csv + "; } > in & } && exec " + limit + "\"$@\" < in", "sh"};
        opts.arguments = {"--import", "-"};
        opts.watchmemory = true;
        outcome r = runpiped(s.dir(), "", opts);
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.what;
        EXPECT_EQ(s.read("CLOTH.dat"), shirt) << c.what;
#ifndef CLOTHING_SANITIZED
        EXPECT_GT(r.peakkib, 0) << c.what;
        EXPECT_LT(r.peakkib, 8 * 1024) << c.what << ": KiB at the peak";
#endif
    }
}

TEST(Spreadsheet, AStalledPipeHoldsNoOtherCopyBack) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "the pipe is made the POSIX way";
    const auto [csv, rows] = numberedsheet(5000);
    scratch s;
    s.write("CLOTH.dat", shirt);
    s.write("rows.csv", csv);
    // The import has all its rows but the end of its input, which comes three seconds later.
    runoptions slow;
    slow.before = {"sh", "-c", "{ cat rows.csv; sleep 3; } | exec \"$@\"", "sh"};
    slow.arguments = {"--import", "-"};
    outcome imported;
    std::thread importing([&] { imported = runpiped(s.dir(), "", slow); });
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    auto t0 = std::chrono::steady_clock::now();
    outcome add = runpiped(s.dir(), "2\nCap S Grey 0 -5\nn\n6\ny\n");
    auto took = std::chrono::steady_clock::now() - t0;
    importing.join();
    EXPECT_EQ(add.out.find("Waiting for another copy"), std::string::npos) << add.out;
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_NE(add.out.find("Clothing Added Successfully!"), std::string::npos);
    EXPECT_EQ(imported.out, "Added 5000 items to CLOTH.dat.\n");
    EXPECT_TRUE(s.read("CLOTH.dat") == shirt + cap + rows) << s.read("CLOTH.dat").size() / 168 << " records";
}

}  // namespace
