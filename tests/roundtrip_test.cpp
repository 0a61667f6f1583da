// A stock take in a spreadsheet and back: --replace makes a sheet the whole stock and keeps the
// old one in OLDCLOTH.dat; sheets saved in the ways spreadsheets save them (Windows-1252,
// semicolons, tabs, a byte-order mark), written by Python's csv as an independent writer; an
// export opened in LibreOffice Calc and saved again, in English and German, with the values it
// would change; and what an export says of older files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support.h"

using namespace texts;
using namespace items;

namespace {

const std::string header = "name,size,colour,quantity,price\r\n";

// Files by name.
using folderstate = std::map<std::string, std::string>;

TEST(Replace, TheSheetBecomesTheStockAndTheStockBeforeIsKept) {
    const std::string sheet = header + "Cap,S,Grey,0,-5\r\nJacket,S,Green,7,1200\r\nShirt,M,Blue,12,350\r\n";
    const std::string rows = cap + jacket + shirt;
    const std::string piece(60, 'x');
    struct {
        const char* what;
        folderstate before;   // the folder's files; stock.csv is the sheet
        std::vector<std::string> args;
        int code;
        std::string out, err;
        folderstate after;    // the files that must be there, as they must be
        std::vector<std::string> gone = {};
    } cases[] = {
        {"the rows in their order, the old file with its trailing piece kept",
         {{"CLOTH.dat", shirt + pants + piece}, {"stock.csv", sheet}}, {"--replace", "stock.csv"}, 0,
         "Replaced 2 items with 3 from stock.csv; the 2 before are in OLDCLOTH.dat.\n", "",
         {{"CLOTH.dat", rows}, {"OLDCLOTH.dat", shirt + pants + piece}}, {"NEWCLOTH.dat", "NEWOLDCLOTH.dat"}},
        {"an older OLDCLOTH.dat replaced in one step", {{"CLOTH.dat", pants}, {"OLDCLOTH.dat", "older"}, {"stock.csv", sheet}},
         {"--replace=stock.csv"}, 0, "Replaced 1 item with 3 from stock.csv; the 1 before is in OLDCLOTH.dat.\n", "",
         {{"CLOTH.dat", rows}, {"OLDCLOTH.dat", pants}}},
        {"a bad row changes nothing", {{"CLOTH.dat", pants}, {"OLDCLOTH.dat", "older"}, {"stock.csv", sheet + ",M,Blue,1,2\r\n"}},
         {"--replace", "stock.csv"}, 1, "",
         "stock.csv:5: name is empty\nclothing: 1 row was refused; nothing was replaced\n",
         {{"CLOTH.dat", pants}, {"OLDCLOTH.dat", "older"}}},
        {"a header alone empties the stock", {{"CLOTH.dat", pants}, {"stock.csv", header}}, {"--replace", "stock.csv"}, 0,
         "Replaced 1 item with 0 from stock.csv; the 1 before is in OLDCLOTH.dat.\n", "",
         {{"CLOTH.dat", ""}, {"OLDCLOTH.dat", pants}}},
        {"a sheet with nothing in it is refused", {{"CLOTH.dat", pants}, {"stock.csv", ""}}, {"--replace", "stock.csv"}, 1,
         "", "clothing: stock.csv has no header and no rows; nothing was replaced\n", {{"CLOTH.dat", pants}},
         {"OLDCLOTH.dat"}},
        {"no CLOTH.dat yet", {{"stock.csv", sheet}}, {"--replace", "stock.csv"}, 0,
         "Made CLOTH.dat of 3 items from stock.csv; there was no stock before, and OLDCLOTH.dat is as it was.\n", "",
         {{"CLOTH.dat", rows}}, {"OLDCLOTH.dat"}},
        // Without a stock there is none to keep: the only copy of an earlier one stays.
        {"no CLOTH.dat, and an earlier stock in OLDCLOTH.dat", {{"stock.csv", sheet}, {"OLDCLOTH.dat", pants}},
         {"--replace", "stock.csv"}, 0,
         "Made CLOTH.dat of 3 items from stock.csv; there was no stock before, and OLDCLOTH.dat is as it was.\n", "",
         {{"CLOTH.dat", rows}, {"OLDCLOTH.dat", pants}}},
        {"a replacement a crash left behind", {{"CLOTH.dat", pants}, {"NEWOLDCLOTH.dat", "left"}, {"NEWCLOTH.dat", "left"}, {"stock.csv", sheet}},
         {"--replace", "stock.csv"}, 0, "Replaced 1 item with 3 from stock.csv; the 1 before is in OLDCLOTH.dat.\n", "",
         {{"CLOTH.dat", rows}, {"OLDCLOTH.dat", pants}}, {"NEWCLOTH.dat", "NEWOLDCLOTH.dat"}},
    };
    for (const auto& c : cases) {
        scratch s;
        for (const auto& [name, bytes] : c.before) s.write(name, bytes);
        outcome r = runwith(s, c.args);
        EXPECT_EQ(r.code, c.code) << c.what << r.err;
        // Its first line; what changed item by item follows (Replace.TellsWhatChanged).
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.out) << c.what;
        if (windowsprogram().empty()) {  // Wine adds lines of its own
            EXPECT_EQ(r.err, c.err) << c.what;
        }
        for (const auto& [name, bytes] : c.after) {
            EXPECT_TRUE(s.read(name) == bytes) << c.what << ": " << name;
        }
        for (const std::string& name : c.gone) {
            EXPECT_FALSE(s.exists(name)) << c.what << ": " << name;
        }
    }
}

TEST(Replace, ALinkAtOLDCLOTHIsReplacedNotFollowed) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "links are made the POSIX way";
    scratch s, elsewhere;
    elsewhere.write("victim", "somebody's file");
    s.write("CLOTH.dat", pants);
    s.write("stock.csv", header + "Cap,S,Grey,0,-5\r\n");
    ASSERT_EQ(symlink(elsewhere.path("victim").c_str(), s.path("OLDCLOTH.dat").c_str()), 0);
    outcome r = runwith(s, {"--replace", "stock.csv"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(elsewhere.read("victim"), "somebody's file");
    struct stat st;
    ASSERT_EQ(lstat(s.path("OLDCLOTH.dat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(s.read("OLDCLOTH.dat"), pants);
    EXPECT_EQ(s.read("CLOTH.dat"), cap);
}

// ---- sheets as spreadsheets save them -----------------------------------------------------------

// Runs a Python program in the folder; false when it failed.
bool python(const scratch& s, const std::string& program) {
    s.write("write.py", program);
    return std::system(("cd " + s.dir() + " && python3 write.py").c_str()) == 0;
}

TEST(Sheets, EncodingsAndSeparatorsAsSpreadsheetsSaveThem) {
    if (!installed("python3")) GTEST_SKIP() << "python3 is not installed";
    // Python's csv and its codecs write each sheet: the rows, in an encoding, with a separator.
    const std::string rowsin = "[['Caf\\u00e9', 'M', 'Cr\\u00e8me', '12', '350'], ['\\u20ac-Shirt', 'XL', 'Bl\\u00e9', '1', '2']]";
    const std::string stored = record("Caf\xc3\xa9", "M", "Cr\xc3\xa8me", 12, 350) + record("\xe2\x82\xac-Shirt", "XL", "Bl\xc3\xa9", 1, 2);
    const std::string notutf8 = "delivery.csv:2: name 'Caf?' is not UTF-8 text; save the sheet as \"CSV UTF-8\", or give "
                                "--encoding=windows-1252\ndelivery.csv:3: name '?-Shirt' is not UTF-8 text; save the sheet as "
                                "\"CSV UTF-8\", or give --encoding=windows-1252\nclothing: 2 rows were refused; nothing was added\n";
    struct {
        const char* what;
        const char* codec;  // Python's name for the sheet's encoding
        const char* delimiter;
        std::vector<std::string> encoding;  // the program's option
        int code;
        std::string err, after;
    } cases[] = {
        {"UTF-8 with commas", "utf-8", ",", {}, 0, "", stored},
        {"UTF-8 with a byte-order mark and semicolons, as spreadsheets in Europe save it", "utf-8-sig", ";", {}, 0, "", stored},
        {"tabs", "utf-8", "\\t", {}, 0, "", stored},
        {"Windows-1252, said so", "cp1252", ",", {"--encoding=windows-1252"}, 0, "", stored},
        {"Windows-1252 with semicolons, said so", "cp1252", ";", {"--encoding", "windows-1252"}, 0, "", stored},
        {"Windows-1252, not said", "cp1252", ",", {}, 1, notutf8, ""},
        {"Windows-1252 as bytes", "cp1252", ",", {"--encoding=bytes"}, 0, "",
         record("Caf\xe9", "M", "Cr\xe8me", 12, 350) + record("\x80-Shirt", "XL", "Bl\xe9", 1, 2)},
    };
    for (const auto& c : cases) {
        scratch s;
        ASSERT_TRUE(python(s, std::string("import csv\n") + "f = open('delivery.csv', 'w', encoding='" + c.codec +
                                  "', newline='')\n" + "w = csv.writer(f, delimiter='" + c.delimiter + "')\n" +
                                  "w.writerow(['name', 'size', 'colour', 'quantity', 'price'])\n" + "w.writerows(" +
                                  rowsin + ")\n"))
            << c.what;
        std::vector<std::string> args = {"--import", "delivery.csv"};
        args.insert(args.end(), c.encoding.begin(), c.encoding.end());
        outcome r = runwith(s, args);
        EXPECT_EQ(r.code, c.code) << c.what << r.err;
        if (windowsprogram().empty()) {
            EXPECT_EQ(r.err, c.err) << c.what;
        }
        EXPECT_EQ(s.read("CLOTH.dat"), c.after) << c.what;
    }
}

TEST(Sheets, WindowsTextIsCheckedAsTheUtf8ItBecomes) {
    // A refusal quotes the text as the UTF-8 it becomes, its first 32 bytes.
    std::string eacute16;
    for (int i = 0; i < 16; ++i) eacute16 += "\xc3\xa9";
    struct {
        const char* what;
        std::string bytes, err;
    } cases[] = {
        {"25 letters that become 50 bytes", std::string(25, '\xe9'), "delivery.csv:2: name '" + eacute16 + "...' is longer than 49 bytes (an accented letter takes two)\n"},
        {"a byte Windows-1252 leaves out", "A\x81" "B", "delivery.csv:2: name 'A??B' holds a control character\n"},
        {"24 letters and an a, 49 bytes", std::string(24, '\xe9') + "a", ""},
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("delivery.csv", header + c.bytes + ",M,Blue,1,2\r\n");
        outcome r = runwith(s, {"--import", "delivery.csv", "--encoding=windows-1252"});
        if (c.err.empty()) {
            EXPECT_EQ(r.code, 0) << c.what << r.err;
            std::string utf8;
            for (char b : c.bytes) utf8 += b == 'a' ? std::string("a") : std::string("\xc3\xa9");
            EXPECT_EQ(s.read("CLOTH.dat"), record(utf8, "M", "Blue", 1, 2)) << c.what;
            continue;
        }
        EXPECT_EQ(r.code, 1) << c.what;
        if (windowsprogram().empty()) {
            EXPECT_EQ(r.err, c.err + "clothing: 1 row was refused; nothing was added\n") << c.what;
        }
        EXPECT_FALSE(s.exists("CLOTH.dat")) << c.what;
    }
}

TEST(Sheets, ANameBroughtFromWindows1252IsFoundAsItIsTyped) {
    scratch s;
    s.write("delivery.csv", header + "Caf\xe9,M,Blue,1,2\r\n");
    ASSERT_EQ(runwith(s, {"--import", "delivery.csv", "--encoding=windows-1252"}).code, 0);
    outcome found = runpiped(s.dir(), "5\nCaf\xc3\xa9\nn\n6\ny\n");
    EXPECT_NE(found.out.find("        Name:Caf\xc3\xa9            Size:M"), std::string::npos) << found.out;
}

TEST(Sheets, AnExportWithAByteOrderMarkAndTextThatIsNotUtf8) {
    scratch s;
    s.write("CLOTH.dat", shirt + record("Caf\xe9", "M", "Blue", 1, 2) + record("Hat", "\xe9t\xe9", "Red\xff", 3, 4));
    outcome plain = runwith(s, {"--export"});
    EXPECT_EQ(plain.code, 0);
    if (windowsprogram().empty()) {
        EXPECT_EQ(plain.err, "clothing: 2 items hold text that is not UTF-8 (from an older program), written as it is; "
                             "--replace or --import with --encoding=bytes brings it back as it is\n");
    }
    outcome marked = runwith(s, {"--export", "--bom"});
    EXPECT_EQ(marked.code, 0);
    EXPECT_EQ(marked.out, "\xef\xbb\xbf" + plain.out);
    // Back as it was: the mark is taken, the bytes kept.
    scratch to;
    to.write("stock.csv", marked.out);
    EXPECT_EQ(runwith(to, {"--replace", "stock.csv", "--encoding=bytes"}).code, 0);
    EXPECT_EQ(to.read("CLOTH.dat"), s.read("CLOTH.dat"));
}

TEST(Sheets, AStockTakeThroughLibreOfficeCalcComesBackAsItWas) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "LibreOffice runs on this system, not under Wine";
    if (!installed("soffice")) GTEST_SKIP() << "LibreOffice Calc is not installed (libreoffice-calc-nogui)";
    scratch s, profile;
    const std::string stock = record("Caf\xc3\xa9", "M", "Cr\xc3\xa8me", 12, 350) + record("=SUM(A1:A9)", "L", "Blue", -5, 0) +
                              record("\xe6\x97\xa5\xe6\x9c\xac", "XL", "Vert-fonc\xc3\xa9", 0, -7) + record("a,b", "S", "say\"hi\"", 3, 4);
    s.write("CLOTH.dat", stock);
    outcome exported = runwith(s, {"--export", "--bom"});
    ASSERT_EQ(exported.code, 0);
    s.write("stock.csv", exported.out);
    // Opened as a spreadsheet of its own, and saved as CSV again, as a person would in Calc.
    const std::string soffice = "cd " + s.dir() + " && soffice -env:UserInstallation=file://" + profile.dir() +
                                " --headless ";
    ASSERT_EQ(std::system((soffice + "--infilter=CSV:44,34,76,1 --convert-to ods stock.csv >/dev/null 2>&1").c_str()), 0);
    ASSERT_TRUE(s.exists("stock.ods"));
    ASSERT_EQ(mkdir(s.path("back").c_str(), 0755), 0);
    ASSERT_EQ(std::system((soffice + "--convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1' --outdir back stock.ods "
                                     ">/dev/null 2>&1")
                              .c_str()),
              0);
    ASSERT_TRUE(s.exists("back/stock.csv"));
    s.write("CLOTH.dat", "");
    outcome replaced = runwith(s, {"--replace", "back/stock.csv"});
    EXPECT_EQ(replaced.code, 0) << replaced.err << s.read("back/stock.csv");
    EXPECT_TRUE(s.read("CLOTH.dat") == stock) << s.read("back/stock.csv");
}

// A profile of LibreOffice of its own, in dir, for a locale such as de-DE.
void calcprofile(const scratch& dir, const std::string& locale) {
    ASSERT_EQ(mkdir(dir.path("user").c_str(), 0755), 0);
    dir.write("user/registrymodifications.xcu",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
              "<item oor:path=\"/org.openoffice.Setup/L10N\"><prop oor:name=\"ooSetupSystemLocale\" oor:op=\"fuse\"><value>" +
                  locale + "</value></prop></item>\n</oor:items>\n");
}

// The texts of a CSV file's first column, after its header.
std::vector<std::string> firstcolumn(const std::string& csv) {
    std::vector<std::string> texts;
    size_t at = csv.find('\n') + 1;
    while (at < csv.size()) {
        size_t end = csv.find('\n', at);
        std::string line = csv.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string field;
        if (!line.empty() && line[0] == '"') {
            for (size_t i = 1; i < line.size(); ++i) {
                if (line[i] == '"' && (i + 1 == line.size() || line[i + 1] != '"')) break;
                field += line[i];
                i += line[i] == '"';
            }
        } else {
            field = line.substr(0, line.find_first_of(",;"));
        }
        texts.push_back(field);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return texts;
}

TEST(Sheets, ValuesLibreOfficeCalcWouldChangeComeBackAsTheyWere) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "LibreOffice runs on this system, not under Wine";
    if (!installed("soffice")) GTEST_SKIP() << "LibreOffice Calc is not installed (libreoffice-calc-nogui)";
    // Sizes and other texts of a shop, and whether Calc, opening them bare, changes them in one
    // of the ways below: a date, a time, a number in another form, a truth value in capitals. Those
    // it leaves are marked for Excel or are words that stay bare; a formula it runs.
    struct text {
        std::string t;
        bool calcchanges;
    };
    const std::vector<text> texts = {
        {"10/12", true}, {"1/2", true}, {"3/4", true}, {"Mar-5", true}, {"08", true}, {"007", true}, {"+7", true},
        {"1E3", true}, {"3.50", true}, {"12.0", true}, {"50%", true}, {"(5)", true}, {"$5", true}, {"1:30", true},
        {"1.000", true}, {"1,000", true}, {"true", true}, {"wahr", true}, {"Mai-5", true}, {"05.01.2024", true},
        {"5.1.", true}, {"\xe2\x82\xac" "5", true}, {"Jan-2024", true}, {"1pm", true}, {"00", true}, {".5", true},
        {"12345678901234567890", true}, {"2024-01-05T10:00", true},
        {"34/32", false}, {"1.5", false}, {"2024-01-05", false}, {"5-Mar", false}, {"123456789012", false},
        {"2XL", false}, {"12M", false}, {"XL", false}, {"8", false}, {"10", false}, {"0", false}, {"TRUE", false},
        {"WAHR", false}, {"March", false}, {"34A", false}, {"Cap-17", false}, {"=SUM(A1:A9)", true},
        {"Caf\xc3\xa9", false},
    };
    std::string stock, bare = "name,size,colour,quantity,price\r\n";
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string& t = texts[i].t;
        stock += record(t, t, t, static_cast<int32_t>(i), -static_cast<int64_t>(i));
        const std::string field = t.find(',') == std::string::npos ? t : "\"" + t + "\"";
        bare += field + "," + field + "," + field + "," + std::to_string(i) + ",-" + std::to_string(i) + "\r\n";
    }
    // Calc in a locale of its own, opening the file as a double click does: the default import
    // filter, which detects special numbers, or with that detection off; then saving it as CSV.
    struct {
        const char* what;
        const char* locale;
        const char* separator;  // the export's
        std::string open, save;
        const char* thousand;   // what it saves of a bare 1.000: the proof of its locale
    } calcs[] = {
        {"English", "en-US", "comma", "CSV:44,34,76,1", "44,34,76,1", "1"},
        {"English, special numbers not detected", "en-US", "comma", "CSV:44,34,76,1,,0,false,false", "44,34,76,1", "1"},
        {"German", "de-DE", "comma", "CSV:44,34,76,1", "44,34,76,1", "1000"},
        {"German, special numbers not detected", "de-DE", "comma", "CSV:44,34,76,1,,0,false,false", "44,34,76,1", "1000"},
        {"German with semicolons", "de-DE", "semicolon", "CSV:59,34,76,1", "59,34,76,1", "1000"},
    };
    std::vector<bool> changed(texts.size(), false);
    for (const auto& calc : calcs) {
        scratch s, profile;
        calcprofile(profile, calc.locale);
        s.write("CLOTH.dat", stock);
        outcome exported = runwith(s, {"--export", "--bom", std::string("--separator=") + calc.separator});
        ASSERT_EQ(exported.code, 0) << calc.what << exported.err;
        s.write("stock.csv", exported.out);
        std::string sheet = bare;
        if (calc.separator == std::string("semicolon"))
            for (char& c : sheet) c = c == ',' ? ';' : c;  // no bare text holds a comma but 1,000, in quotes
        s.write("bare.csv", sheet);
        ASSERT_EQ(mkdir(s.path("back").c_str(), 0755), 0);
        const std::string soffice = "cd " + s.dir() + " && soffice -env:UserInstallation=file://" + profile.dir() +
                                    " --headless --infilter=" + calc.open + " --convert-to 'csv:Text - txt - csv (StarCalc):" +
                                    calc.save + "' --outdir back stock.csv bare.csv >/dev/null 2>&1";
        ASSERT_EQ(std::system(soffice.c_str()), 0) << calc.what;
        ASSERT_TRUE(s.exists("back/stock.csv") && s.exists("back/bare.csv")) << calc.what;
        // The bare texts as Calc saved them: the proof of what the marks keep.
        const std::vector<std::string> saved = firstcolumn(s.read("back/bare.csv"));
        ASSERT_EQ(saved.size(), texts.size()) << calc.what << s.read("back/bare.csv");
        for (size_t i = 0; i < texts.size(); ++i) {
            // A semicolon sheet keeps the comma of 1,000 in quotes no more; it was read all the same.
            const std::string t = calc.separator == std::string("semicolon") && texts[i].t == "1,000" ? "1,000" : texts[i].t;
            if (saved[i] != t) changed[i] = true;
            if (t == "1.000") {
                EXPECT_EQ(saved[i], calc.thousand) << calc.what;
            }
        }
        s.write("CLOTH.dat", "");
        outcome replaced = runwith(s, {"--replace", "back/stock.csv"});
        EXPECT_EQ(replaced.code, 0) << calc.what << replaced.err;
        EXPECT_TRUE(s.read("CLOTH.dat") == stock) << calc.what << "\n" << s.read("back/stock.csv");
        outcome again = runwith(s, {"--export", "--bom", std::string("--separator=") + calc.separator});
        EXPECT_TRUE(again.out == exported.out) << calc.what;
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(changed[i], texts[i].calcchanges) << texts[i].t;
    }
}

}  // namespace
