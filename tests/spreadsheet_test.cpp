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
         "delivery.csv:2: name 'Caf?' is not UTF-8 text; save the sheet as \"CSV UTF-8\", or give --encoding=windows-1252\n" + one},
        {"a row of other length", header + "Shirt,M,Blue,12\r\n", "delivery.csv:2: 4 fields, where the header has 5\n" + one},
        {"an empty name", header + ",M,Blue,12,350\r\n", "delivery.csv:2: name is empty\n" + one},
        {"a name too long", header + std::string(50, 'x') + ",M,Blue,1,2\r\n",
         "delivery.csv:2: name '" + std::string(32, 'x') + "...' is longer than 49 bytes (an accented letter takes two)\n" + one},
        {"a blank in a size", header + "Shirt,X L,Blue,1,2\r\n", "delivery.csv:2: size 'X L' holds a blank\n" + one},
        {"a control byte in a colour", header + "Shirt,M,Bl\x01ue,1,2\r\n",
         "delivery.csv:2: colour 'Bl?ue' holds a control character\n" + one},
        {"a C1 control in UTF-8", header + "Shirt,M,\xc2\x9b" "31m,1,2\r\n",
         "delivery.csv:2: colour '??31m' holds a control character\n" + one},
        {"a fraction", header + "Shirt,M,Blue,1.5,2\r\n", "delivery.csv:2: quantity '1.5' is not a whole number\n" + one},
        {"a quantity past 32 bits", header + "Shirt,M,Blue,2147483648,2\r\n",
         "delivery.csv:2: quantity '2147483648' is out of range\n" + one},
        {"a price that is no number", header + "Shirt,M,Blue,1,12 Php\r\n",
         "delivery.csv:2: price '12 Php' is not a whole number\n" + one},
        {"a quote never closed", header + "Shirt,M,Blue,1,2\r\n\"Pants,L\r\n",
         "delivery.csv:4: a quoted field is not closed\n" + one},
        // Numbers as spreadsheets and people get them wrong: the refusal shows what came.
        {"a letter O for a zero", header + "Shirt,M,Blue,3O,2\r\n", "delivery.csv:2: quantity '3O' is not a whole number\n" + one},
        {"an empty quantity", header + "Shirt,M,Blue,,2\r\n", "delivery.csv:2: quantity is empty\n" + one},
        {"a blank before a number", header + "Shirt,M,Blue, 7,2\r\n",
         "delivery.csv:2: quantity ' 7' is not a whole number\n" + one},
        {"a number with a thousands separator", header + "Shirt,M,Blue,\"1,500\",2\r\n",
         "delivery.csv:2: quantity '1,500' is not a whole number\n" + one},
        {"a field that drives a terminal, masked", header + "Shirt,M,\x1b]0;x\x07,1,2\r\n",
         "delivery.csv:2: colour '?]0;x?' holds a control character\n" + one},
        {"a header again, as where two sheets were pasted together",
         header + "Shirt,M,Blue,1,2\r\nName,Size,Colour,Quantity,Price\r\nCap,S,Grey,0,-5\r\n",
         "delivery.csv:3: the header again, as where two sheets were put together; take this row out\n" + one},
        {"a field after the five", header + "Shirt,M,Blue,1,2,,x\r\n", "delivery.csv:2: 7 fields, where the header has 5\n" + one},
        {"a field under an empty column", "name,size,colour,quantity,price,\r\nShirt,M,Blue,1,2,x\r\n",
         "delivery.csv:2: 6 fields, where the header has 5\n" + one},
        {"an empty column amid the five", "name,size,,colour,quantity,price\r\n", must + "'' is none of them\n" + none},
        {"every bad row, each on its own line",
         header + "Shirt,M,Blue,1,2\r\n,M,Blue,1,2\r\nPants,L,Black,x,2\r\n\"Two\r\nlines\",S,Red,1,-\r\n",
         "delivery.csv:3: name is empty\ndelivery.csv:4: quantity 'x' is not a whole number\n"
         "delivery.csv:5: name 'Two??lines' holds a control character\nclothing: 3 rows were refused; nothing was added\n"},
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

TEST(Spreadsheet, EmptyColumnsAndRowsAsSpreadsheetsSaveThemAreTaken) {
    const std::string header = "name,size,colour,quantity,price";
    struct {
        const char* what;
        std::string csv;
    } cases[] = {
        {"an empty column after the five, once used", header + ",\r\nShirt,M,Blue,12,350,\r\nCap,S,Grey,0,-5,\r\n"},
        {"more empty columns than a row keeps", header + std::string(20, ',') + "\r\nShirt,M,Blue,12,350" +
                                                    std::string(20, ',') + "\r\nCap,S,Grey,0,-5\r\n"},
        {"rows of bare separators, which look blank in the sheet",
         ",,,,\r\n" + header + "\r\n,,,,\r\nShirt,M,Blue,12,350\r\n,,,,\r\n\"\",\"\",,,\r\nCap,S,Grey,0,-5\r\n,,,,"},
        {"semicolons, empty columns and bare rows", "name;size;colour;quantity;price;;\r\nShirt;M;Blue;12;350;;\r\n;;;;;;\r\n"
                                                   "Cap;S;Grey;0;-5;;\r\n"},
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("delivery.csv", c.csv);
        outcome r = runwith(s, {"--import", "delivery.csv"});
        EXPECT_EQ(r.code, 0) << c.what << r.err;
        EXPECT_EQ(r.out, "Added 2 items to CLOTH.dat.\n") << c.what;
        EXPECT_EQ(s.read("CLOTH.dat"), shirt + cap) << c.what;
    }
}

// The bytes of a text as UTF-16, little end first, or big.
std::string utf16(const std::string& ascii, bool little) {
    std::string wide;
    for (char c : ascii) wide += little ? std::string{c, '\0'} : std::string{'\0', c};
    return wide;
}

TEST(Spreadsheet, AWorkbookOrUnicodeTextIsToldForWhatItIs) {
    const std::string sheet = "name,size,colour,quantity,price\r\nShirt,M,Blue,12,350\r\n";
    // What a spreadsheet saves when asked for something else than CSV; binary bytes among them
    // that would drive a terminal, none of which may be shown.
    const std::string binary = std::string("\0\x1b[2J\x1b]0;x\x07\xff\r\n", 14);
    const std::string saveas = "; open it in the spreadsheet and save it as \"CSV UTF-8\" (Excel) or \"Text CSV\" with the "
                               "character set UTF-8 (LibreOffice), then give that file; nothing was ";
    struct {
        const char* what;
        std::string file, bytes, is;
    } cases[] = {
        {"a workbook of today", "stock.xlsx", std::string("PK\x03\x04\x14\0\x06\0", 8) + binary,
         "stock.xlsx is a workbook (a ZIP file: .xlsx or .ods), not CSV"},
        {"a workbook renamed", "stock.csv", std::string("PK\x03\x04\x0a\0\0\0", 8) + "mimetypeapplication/vnd.oasis" + binary,
         "stock.csv is a workbook (a ZIP file: .xlsx or .ods), not CSV"},
        {"an old workbook", "stock.xls", "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + binary,
         "stock.xls is an old workbook (an OLE file: .xls), not CSV"},
        {"Unicode Text", "stock.txt", "\xff\xfe" + utf16(sheet, true),
         "stock.txt is UTF-16 text (as \"Unicode Text\" saves it), not UTF-8 CSV"},
        {"UTF-16 without its mark", "stock.csv", utf16(sheet, false),
         "stock.csv is UTF-16 text (as \"Unicode Text\" saves it), not UTF-8 CSV"},
        {"UTF-32", "stock.csv", std::string("\xff\xfe\0\0", 4) + utf16(utf16(sheet, true), true),
         "stock.csv is UTF-32 text, not UTF-8 CSV"},
        {"a name that drives a terminal", "st\x1b[2Jock.xlsx", std::string("PK\x03\x04", 4) + binary,
         "st?[2Jock.xlsx is a workbook (a ZIP file: .xlsx or .ods), not CSV"},
    };
    for (const auto& c : cases) {
        for (const char* option : {"--import", "--replace"}) {
            scratch s;
            s.write("CLOTH.dat", pants);
            s.write(c.file, c.bytes);
            outcome r = runwith(s, {option, c.file});
            EXPECT_EQ(r.code, 1) << c.what;
            EXPECT_EQ(r.out, "") << c.what;
            if (windowsprogram().empty()) {
                EXPECT_EQ(r.err, "clothing: " + c.is + saveas + (option == std::string("--import") ? "added" : "replaced") + "\n")
                    << c.what;
            }
            EXPECT_EQ(s.read("CLOTH.dat"), pants) << c.what;
            EXPECT_FALSE(s.exists("OLDCLOTH.dat")) << c.what;
        }
    }
}

TEST(Spreadsheet, EncodingsAreNamedInAnyLetterCaseOrByTheirAliases) {
    struct {
        std::string name, bytes;  // the sheet's first text, in that encoding
        std::string stored;
    } cases[] = {
        {"UTF-8", "Caf\xc3\xa9", "Caf\xc3\xa9"},     {"utf8", "Caf\xc3\xa9", "Caf\xc3\xa9"},
        {"Windows-1252", "Caf\xe9", "Caf\xc3\xa9"},   {"CP1252", "Caf\xe9", "Caf\xc3\xa9"},
        {"windows1252", "Caf\xe9", "Caf\xc3\xa9"},    {"Bytes", "Caf\xe9", "Caf\xe9"},
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("delivery.csv", "name,size,colour,quantity,price\r\n" + c.bytes + ",M,Blue,1,2\r\n");
        outcome r = runwith(s, {"--import", "delivery.csv", "--encoding=" + c.name});
        EXPECT_EQ(r.code, 0) << c.name << r.err;
        EXPECT_EQ(s.read("CLOTH.dat"), record(c.stored, "M", "Blue", 1, 2)) << c.name;
    }
}

TEST(Spreadsheet, AnExportWithSemicolonsOrTabsComesBack) {
    const std::string stock = record("a;b", "M", "Blue", 1, 2) + record("a,b", "08", "Blue", -3, 4) + shirt;
    // A field is quoted where it holds the separator (or a quote, or a line end), and a value
    // gets its mark whatever the separator.
    struct {
        const char* name;
        std::string out;
    } cases[] = {
        {"comma", "name,size,colour,quantity,price\r\na;b,M,Blue,1,2\r\n\"a,b\",'08,Blue,-3,4\r\nShirt,M,Blue,12,350\r\n"},
        {"semicolon", "name;size;colour;quantity;price\r\n\"a;b\";M;Blue;1;2\r\na,b;'08;Blue;-3;4\r\nShirt;M;Blue;12;350\r\n"},
        {"tab", "name\tsize\tcolour\tquantity\tprice\r\na;b\tM\tBlue\t1\t2\r\na,b\t'08\tBlue\t-3\t4\r\n"
                "Shirt\tM\tBlue\t12\t350\r\n"},
    };
    for (const auto& c : cases) {
        scratch from, to;
        from.write("CLOTH.dat", stock);
        outcome exported = runwith(from, {"--export", std::string("--separator=") + c.name});
        EXPECT_EQ(exported.code, 0) << c.name;
        if (windowsprogram().empty()) {  // through Wine the line ends come back as LF
            EXPECT_EQ(exported.out, c.out) << c.name;
        }
        // The import tells the separator by the header.
        outcome imported = runwith(to, {"--import", "-"}, exported.out);
        EXPECT_EQ(imported.code, 0) << c.name << imported.err;
        EXPECT_TRUE(to.read("CLOTH.dat") == stock) << c.name;
    }
}

TEST(Spreadsheet, TheExportNamesTheRowsThatCannotComeBack) {
    // Texts an older file or another program stored, which the menu cannot type and an import
    // refuses; the row of a text across lines takes two.
    const std::string stock = shirt + record("Shirt", "X L", "Blue", 1, 2) + record("Two\nlines", "M", "Blue", 1, 2) +
                              record(std::string(50, 'x'), "M", "Blue", 1, 2) + record("Caf\xe9", "M", "Blue", 1, 2) +
                              record("Shirt", "M", "Bl\x7fue", 1, 2) + record("", "M", "Blue", 1, 2) +
                              record("Shirt", "M", "\xc2\x9b" "31m", 1, 2) + record("Tab\tbed", "M", "Blue", 1, 2);
    const std::string cannot = " of the export cannot come back as it is: its ";
    const std::string refuse = ", which --import and --replace refuse\n";
    scratch s;
    s.write("CLOTH.dat", stock);
    outcome r = runwith(s, {"--export"});
    EXPECT_EQ(r.code, 0);
    if (windowsprogram().empty()) {
        EXPECT_EQ(r.err, "clothing: line 3" + cannot + "size holds a blank" + refuse +
                             "clothing: line 4" + cannot + "name holds a control character" + refuse +
                             "clothing: line 6" + cannot + "name fills its 50 bytes" + refuse +
                             "clothing: line 8" + cannot + "colour holds a control character" + refuse +
                             "clothing: line 9" + cannot + "name is empty" + refuse +
                             "clothing: line 10" + cannot + "colour holds a control character" + refuse +
                             "clothing: line 11" + cannot + "name holds a control character" + refuse +
                             "clothing: 1 item holds text that is not UTF-8 (from an older program), written as it is; "
                             "--replace or --import with --encoding=bytes brings it back as it is\n");
    }
    // Past the first ten, the rest are counted.
    std::string many;
    for (int i = 0; i < 13; ++i) many += record("Shirt", "X L", "Blue", 1, 2);
    s.write("CLOTH.dat", many);
    r = runwith(s, {"--export"});
    EXPECT_EQ(r.code, 0);
    if (windowsprogram().empty()) {
        EXPECT_NE(r.err.find("clothing: line 11" + cannot), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("clothing: line 12" + cannot), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("clothing: and 3 more lines of the export cannot come back as they are\n"), std::string::npos) << r.err;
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
         "(standard input):2: name '" + std::string(32, 'x') + "...' is longer than 49 bytes (an accented letter takes two)\nclothing: 1 row was refused; nothing was added\n"},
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
    runoptions slow = stalledsheet("rows.csv", 3, {"--import", "-"});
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

TEST(Spreadsheet, InvisibleCharactersAreRefusedInARowAndExportedAsMarks) {
    const std::string header = "name,size,colour,quantity,price\r\n";
    const std::string one = "clothing: 1 row was refused; nothing was added\n";
    struct {
        const char* what;
        std::string row;
        std::vector<std::string> encoding;
        std::string said;
    } cases[] = {
        {"a right-to-left override in a name", "\xe2\x80\xaeShirt,M,Blue,1,2", {}, "name holds an invisible character, U+202E"},
        {"a zero-width space in a size", "Shirt,M\xe2\x80\x8b,Blue,1,2", {}, "size holds an invisible character, U+200B"},
        {"a byte-order mark in a later row", "\xef\xbb\xbfShirt,M,Blue,1,2", {}, "name holds an invisible character, U+FEFF"},
        {"an isolate in a colour", "Shirt,M,\xe2\x81\xa6" "Blue,1,2", {}, "colour holds an invisible character, U+2066"},
        {"a word joiner among bytes", "Ni\xf1o\xe2\x81\xa0,M,Blue,1,2", {"--encoding=bytes"},
         "name holds an invisible character, U+2060"},
        {"a soft hyphen from Windows-1252", "Cami\xadsa,M,Blue,1,2", {"--encoding=windows-1252"},
         "name holds an invisible character, U+00AD"},
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("CLOTH.dat", shirt);
        s.write("delivery.csv", header + "Pants,L,Black,3,900\r\n" + c.row + "\r\n");
        std::vector<std::string> args = {"--import", "delivery.csv"};
        args.insert(args.end(), c.encoding.begin(), c.encoding.end());
        outcome r = runwith(s, args);
        EXPECT_EQ(r.code, 1) << c.what;
        if (windowsprogram().empty()) {  // Wine adds lines of its own
            EXPECT_EQ(r.err, "delivery.csv:3: " + c.said + "\n" + one) << c.what;
        }
        EXPECT_TRUE(s.read("CLOTH.dat") == shirt) << c.what;
    }

    // A header quoted in part is cut between letters, and shows its invisible ones masked.
    {
        scratch s;
        s.write("delivery.csv", "Camisa\xe2\x80\x8b" + std::string(12, 'x') + "\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5,size\n");
        outcome r = runwith(s, {"--import", "delivery.csv"});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("'Camisa???xxxxxxxxxxxx\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5...' is none of them"), std::string::npos) << r.err;
    }

    // Stored by an older program, they go out as marks, so that the sheet shows them and comes
    // back; the rows that held them are named.
    scratch s;
    s.write("CLOTH.dat", shirt + record("Shirt\xe2\x80\x8b", "M", "Blue", 1, 2) + pants +
                             record("Cap", "\xe2\x80\xaeS", "Gr\xc3\xa9y\xef\xbb\xbf", 3, 4));
    outcome exported = runwith(s, {"--export"});
    EXPECT_EQ(exported.code, 0);
    std::string marked = header + "Shirt,M,Blue,12,350\r\nShirt???,M,Blue,1,2\r\nPants,L,Black,3,900\r\nCap,???S,Gr\xc3\xa9y???,3,4\r\n";
    if (!windowsprogram().empty()) std::erase(marked, '\r');  // the pipe from Wine gives plain line ends
    EXPECT_EQ(exported.out, marked);
    if (windowsprogram().empty()) {
        EXPECT_EQ(exported.err, "clothing: 2 items hold invisible characters (from an older program), written as '?' for each "
                                "of their bytes, on rows 3, 5 of the sheet\n");
    }
    s.write("stock.csv", exported.out);
    ASSERT_EQ(runwith(s, {"--replace", "stock.csv"}).code, 0);
    EXPECT_TRUE(s.read("CLOTH.dat") ==
                shirt + record("Shirt???", "M", "Blue", 1, 2) + pants + record("Cap", "???S", "Gr\xc3\xa9y???", 3, 4));
}

}  // namespace
