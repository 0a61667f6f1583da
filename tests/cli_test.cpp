// The real program as a command: its arguments, output that cannot be written, stored bytes that
// are not text, and typed control characters.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

using namespace texts;

using namespace items;

namespace {


// The names in a folder, none when it is empty.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, just as an empty folder does. The names
    // come in readdir's order, which is not sorted.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Each row runs the program once in an empty folder of its own and compares the exit status, the
// start of standard output and the whole of standard error. Status 2 goes with a wrong command
// line, which is told on standard error with nothing on standard output.
TEST(Command, ArgumentsAsGnuToolsTakeThem) {
    // wrong ends each usage error, so the rows spell out just what comes before it. usage is the
    // first line of the help, enough because out is compared as a beginning.
    const std::string wrong = " (try 'clothing --help')\n", usage = "Usage: clothing [OPTION]...\n";
    // The three pieces are joined as adjacent string literals, so CLOTHING_VERSION has to be
    // defined as a quoted string.
    const std::string version = "clothing " CLOTHING_VERSION "\n";
    struct {
        std::vector<std::string> args;
        int code;
        std::string out, err;  // out: what it starts with
    } cases[] = {
        {{"--help"}, 0, usage, ""},
        {{"-h"}, 0, usage, ""},
        {{"--version"}, 0, version, ""},
        {{"-V"}, 0, version, ""},
        // --help or --version anywhere wins over the rest, the first of them over the other.
        {{"--help", "--version"}, 0, usage, ""},
        {{"--version", "--help"}, 0, version, ""},
        {{"--bogus", "-h"}, 0, usage, ""},
        {{"--export", "CLOTH.dat", "-V"}, 0, version, ""},
        // "--" ends the options: what follows is an argument, and the program takes none.
        {{"--", "--help"}, 2, "", "clothing: unrecognized argument '--help'" + wrong},
        {{"--"}, 0, texts::menu, ""},
        {{"--versions"}, 2, "", "clothing: unrecognized argument '--versions'" + wrong},
        {{"-x"}, 2, "", "clothing: unrecognized argument '-x'" + wrong},
        {{"CLOTH.dat"}, 2, "", "clothing: unrecognized argument 'CLOTH.dat'" + wrong},
        {{"--import"}, 2, "", "clothing: the option '--import' needs a file name" + wrong},
        {{"--import="}, 2, "", "clothing: the option '--import' needs a file name" + wrong},
        {{"--export", "--import", "x.csv"}, 2, "", "clothing: one of '--export', '--import', '--replace' and '--restore' at a time" + wrong},
        {{"--export", "--export"}, 2, "", "clothing: one of '--export', '--import', '--replace' and '--restore' at a time" + wrong},
        {{"--import", "x.csv", "--replace", "y.csv"}, 2, "",
         "clothing: one of '--export', '--import', '--replace' and '--restore' at a time" + wrong},
        {{"--replace"}, 2, "", "clothing: the option '--replace' needs a file name" + wrong},
        {{"--export="}, 2, "", "clothing: the option '--export' needs a file name" + wrong},
        {{"--export", "a.csv", "--import", "x.csv"}, 2, "", "clothing: one of '--export', '--import', '--replace' and '--restore' at a time" + wrong},
        {{"--export=a.csv", "--export"}, 2, "", "clothing: one of '--export', '--import', '--replace' and '--restore' at a time" + wrong},
        // An option after --export is not its file, and a word after that option is no argument of it.
        {{"--export", "--bom", "a.csv"}, 2, "", "clothing: unrecognized argument 'a.csv'" + wrong},
        {{"--bom"}, 2, "", "clothing: the option '--bom' goes with '--export'" + wrong},
        {{"--import", "x.csv", "--bom"}, 2, "", "clothing: the option '--bom' goes with '--export'" + wrong},
        {{"--export", "--encoding=bytes"}, 2, "", "clothing: the option '--encoding' goes with '--import' or '--replace'" + wrong},
        {{"--replace=x.csv", "--encoding", "latin-1"}, 2, "",
         "clothing: unknown encoding 'latin-1' (utf-8, windows-1252 or bytes)" + wrong},
        {{"--encoding"}, 2, "", "clothing: the option '--encoding' needs a name" + wrong},
        {{"--separator=semicolon"}, 2, "", "clothing: the option '--separator' goes with '--export'" + wrong},
        {{"--import", "x.csv", "--separator", "tab"}, 2, "", "clothing: the option '--separator' goes with '--export'" + wrong},
        {{"--export", "--separator=pipe"}, 2, "", "clothing: unknown separator 'pipe' (comma, semicolon or tab)" + wrong},
        {{"--export", "--separator=;"}, 2, "", "clothing: unknown separator ';' (comma, semicolon or tab)" + wrong},
        {{"--export", "--separator"}, 2, "", "clothing: the option '--separator' needs a name" + wrong},
        {{"--bogus\x1b]0;x\x07"}, 2, "", "clothing: unrecognized argument '--bogus?]0;x?'" + wrong},
    };
    for (const auto& c : cases) {
        scratch s;
        runoptions opts;
        opts.arguments = c.args;
        // The input is there for the "--" row, which gets as far as the menu and has to leave it
        // with status 0. The same input goes to the other rows, which are expected to end on their
        // arguments.
        outcome r = runpiped(s.dir(), "6\ny\n", opts);
        EXPECT_EQ(r.code, c.code) << c.args[0];
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.args[0];
        // With an empty out the comparison above takes zero characters and holds for any output,
        // so silence has to be checked on its own.
        if (c.out.empty()) {
            EXPECT_EQ(r.out, "") << c.args[0];
        }
        if (windowsprogram().empty()) {  // Wine adds lines of its own
            EXPECT_EQ(r.err, c.err) << c.args[0];
        }
        // Rows that name a file to export to, such as a.csv, must not create it either when the
        // command line is refused or --version wins.
        EXPECT_TRUE(entries(s.dir()).empty()) << c.args[0];
    }
    // The help says what a user needs, in 80 columns, and ends with where to report a problem.
    scratch s;
    runoptions opts;
    opts.arguments = {"--help"};
    // The help is run once more, since the table looked at its first line alone.
    std::string help = runpiped(s.dir(), "", opts).out;
    for (const char* needed : {"CLOTH.dat", "NEWCLOTH.dat", "OLDCLOTH.dat", "printf", "Exit status", "--version", "--export",
                               "--import", "--replace", "--encoding", "--bom", "--separator", "semicolon"})
        EXPECT_NE(help.find(needed), std::string::npos) << needed;
    std::istringstream lines(help);
    std::string line, last;
    // getline drops the line end, so 79 counts the text itself, in bytes; a letter outside ASCII
    // would count more than once. last keeps the final line for the check after the loop.
    while (std::getline(lines, line)) {
        EXPECT_LE(line.size(), 79u) << line;
        last = line;
    }
    // rfind with position 0 can match at the very start alone, so this asks whether the line
    // begins with the words.
    EXPECT_EQ(last.rfind("Reporting problems: ", 0), 0u) << last;
}

// Each name goes through an import, a replace, an import that fails and an export, so it is tried
// as a file to read, as a file to create and as text in a message.
TEST(Command, FileNamesInAnyScriptOpenAndAreToldInTheirOwnBytes) {
    runoptions opts;
    opts.env = {"LC_ALL=C.UTF-8"};  // Wine turns a Unix argument into UTF-16 by the locale's encoding
    // Written with the header and the CRLF line ends that an export uses, so the one string serves
    // as the input of the import and as the expected result of the export.
    const std::string sheet = "name,size,colour,quantity,price\r\nShirt,M,Blue,12,350\r\n";
    // Cyrillic, an emoji beyond the 16-bit range and a blank, and letters that Windows-1252 has.
    for (const std::string name : {"\xd0\xb4\xd0\xbe\xd1\x81\xd1\x82\xd0\xb0\xd0\xb2\xd0\xba\xd0\xb0.csv",
                                   "\xf0\x9f\xa7\xa5 stock.csv", "Zo\xc3\xab \xe2\x82\xac.csv"}) {
        scratch s;
        s.write(name, sheet);
        opts.arguments = {"--import", name};
        outcome r = runpiped(s.dir(), "", opts);
        EXPECT_EQ(r.code, 0) << name << ": " << r.err;
        EXPECT_EQ(r.out, "Added 1 item to CLOTH.dat.\n") << name;
        // There was no CLOTH.dat before, so the import has to create it, holding exactly this one
        // record.
        EXPECT_EQ(s.read("CLOTH.dat"), shirt) << name;
        // The same sheet replaces the stock it has just made, hence 1 item with 1. The stock is
        // then unchanged in content for the export at the end.
        opts.arguments = {"--replace", name};
        r = runpiped(s.dir(), "", opts);
        // The first line alone is compared, with its line end. If there were no line end, npos + 1
        // would wrap to 0 and the empty text would fail the comparison.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "Replaced 1 item with 1 from " + name + "; the 1 before is in OLDCLOTH.dat.\n")
            << name;
        // No file has this name, so the open fails and the message must repeat the name. The
        // comparison stops at the colon because the system's reason after it differs between
        // platforms.
        opts.arguments = {"--import", "not " + name};
        r = runpiped(s.dir(), "", opts);
        EXPECT_EQ(r.code, 1) << name;
        EXPECT_NE(r.err.find("clothing: Could not open not " + name + ": "), std::string::npos) << r.err;
        opts.arguments = {"--export", "out " + name};
        r = runpiped(s.dir(), "", opts);
        EXPECT_EQ(r.code, 0) << name << ": " << r.err;
        // A missing file is compared as an empty text, so it shows up as a plain mismatch with the
        // sheet.
        EXPECT_EQ(s.exists("out " + name) ? s.read("out " + name) : "", sheet) << name;
    }
}

// The names in a folder but these.
std::vector<std::string> others(const scratch& s, std::vector<std::string> known) {
    // Finds files that a test did not expect, such as a leftover temporary, without having to know
    // what they are called. A name in known need not be there: its absence is not reported.
    std::vector<std::string> left;
    for (const std::string& name : entries(s.dir()))
        if (std::find(known.begin(), known.end(), name) == known.end()) left.push_back(name);
    return left;
}

// Has to stand before sheetofshirtandcap, which is built from it: objects of one file are
// initialised in the order they are defined.
const std::string header = "name,size,colour,quantity,price\r\n";
// The CSV form of shirt + cap, the stock that the export tests store; a zero quantity and a
// negative price are written as they are.
const std::string sheetofshirtandcap = header + "Shirt,M,Blue,12,350\r\nCap,S,Grey,0,-5\r\n";

// The same two records are exported in each row, and the row tells where the text must arrive: in
// stock.csv, on standard output, or, when both are empty, in old.csv.
TEST(ExportToAFile, EachFormWritesTheFileOrStandardOutput) {
    const std::string bom = "\xef\xbb\xbf";
    struct {
        std::vector<std::string> args;
        std::string file, out;  // stock.csv afterwards ("" for none), and standard output
    } cases[] = {
        {{"--export", "stock.csv"}, sheetofshirtandcap, ""},
        {{"--export=stock.csv"}, sheetofshirtandcap, ""},
        {{"--export", "stock.csv", "--bom"}, bom + sheetofshirtandcap, ""},
        {{"--bom", "--export", "stock.csv"}, bom + sheetofshirtandcap, ""},
        {{"--export", "-"}, "", sheetofshirtandcap},
        {{"--export=-", "--bom"}, "", bom + sheetofshirtandcap},
        {{"--export"}, "", sheetofshirtandcap},
        // An earlier file of the name is replaced whole, a longer one too.
        {{"--export", "old.csv"}, "", ""},
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("CLOTH.dat", shirt + cap);
        // 535 bytes against the 71 of the new sheet: if the export wrote over the old file without
        // cutting it, the x's would still be there at the end.
        const std::string earlier = header + std::string(500, 'x') + "\r\n";
        s.write("old.csv", earlier);
        outcome r = runwith(s, c.args);
        const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.code, 0) << what << ": " << r.err;
        if (windowsprogram().empty()) {
            EXPECT_EQ(r.out, c.out) << what;
            EXPECT_EQ(r.err, "") << what;
        } else {  // its standard output comes back with plain line ends
            // The line ends of the expected text are changed instead of the output's, so that the
            // rest is still compared byte for byte.
            EXPECT_EQ(r.out, std::regex_replace(c.out, std::regex("\r\n"), "\n")) << what;
        }
        // A file that is not there reads as "", the table's sign for no file, so the rows that go
        // to standard output also check that stock.csv was not made.
        EXPECT_EQ(s.exists("stock.csv") ? s.read("stock.csv") : "", c.file) << what;
        const bool intoold = c.args.size() > 1 && c.args[1] == "old.csv";
        // In the rows that name another target, old.csv must keep its earlier bytes.
        EXPECT_EQ(s.read("old.csv"), intoold ? sheetofshirtandcap : earlier) << what;
        EXPECT_EQ(others(s, {"CLOTH.dat", "stock.csv", "old.csv"}), std::vector<std::string>{}) << what;
    }
}

// In each case the target is refused, the stock keeps its bytes and no new file appears. The link
// row shows that the stock is recognised under another name, not by comparing the text of the
// path.
TEST(ExportToAFile, AFileThatCannotBeMadeOrIsTheStockIsRefusedAndNothingIsLeft) {
    struct {
        const char* what;
        std::string file;
        std::string err;  // on POSIX
    } cases[] = {
        {"the stock itself", "CLOTH.dat", "Could not write to CLOTH.dat: It is a name of the inventory itself"},
        {"the stock through a link", "link.csv", "Could not write to link.csv: It is a name of the inventory itself"},
        {"a folder", "folder", "Could not open folder: Is a directory"},
        {"a missing folder", "nofolder/stock.csv", "Could not write to nofolder/stock.csv: No such file or directory"},
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("CLOTH.dat", shirt + cap);
        ASSERT_EQ(mkdir(s.path("folder").c_str(), 0755), 0);
        const bool links = windowsprogram().empty();
        if (links) {
            // A relative target is looked up from the link's own folder, so this leads to the
            // CLOTH.dat beside it, wherever the scratch folder lies.
            ASSERT_EQ(symlink("CLOTH.dat", s.path("link.csv").c_str()), 0);
        } else if (c.file == "link.csv") {
            continue;  // Wine shows a Unix link as the file it leads to
        }
        outcome r = runwith(s, {"--export", c.file});
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        // The reasons are in the POSIX system's words, so the text is compared there alone; the
        // status and the empty output are checked on both.
        if (windowsprogram().empty()) {
            EXPECT_EQ(r.err, "clothing: nothing was exported: " + c.err + "\n") << c.what;
        }
        EXPECT_EQ(s.read("CLOTH.dat"), shirt + cap) << c.what;
        // nofolder is not in the list, so an export that created the missing folder would fail
        // here.
        EXPECT_EQ(others(s, {"CLOTH.dat", "folder", "link.csv"}), std::vector<std::string>{}) << c.what;
    }
    // No stock to export: the reason is the stock's, and no file is made.
    scratch s;
    // In a folder without CLOTH.dat the stock cannot be opened, and the message comes without the
    // "nothing was exported" that a failure of the target has.
    outcome r = runwith(s, {"--export", "stock.csv"});
    EXPECT_EQ(r.code, 1);
    if (windowsprogram().empty()) {
        EXPECT_EQ(r.err, "clothing: Could not open CLOTH.dat: No such file or directory\n");
    }
    EXPECT_TRUE(entries(s.dir()).empty());
}

// An export over an existing file must keep that file's mode, even though it is replaced whole; a
// new file gets the mode that the umask leaves.
TEST(ExportToAFile, TheNewFileHasTheEarlierOnesPermissionsOrTheUsualOnes) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "file modes are POSIX's";
    scratch s;
    s.write("CLOTH.dat", shirt);
    s.write("kept.csv", "old");
    // 0640 differs from the 0644 that a new file gets under the common umask 022, so a mode that
    // was not carried over would show.
    ASSERT_EQ(chmod(s.path("kept.csv").c_str(), 0640), 0);
    // The umask can be read just by setting it, so it is set to 0 for a moment and put back before
    // any file is made.
    const mode_t mask = umask(0);
    umask(mask);
    for (const char* name : {"kept.csv", "new.csv"}) {
        ASSERT_EQ(runwith(s, {"--export", name}).code, 0) << name;
        struct stat st;
        ASSERT_EQ(stat(s.path(name).c_str(), &st), 0) << name;
        // 07777 cuts off the file type and leaves the permission bits. For new.csv with a umask of
        // 022, 0666 & ~022 is 0644.
        EXPECT_EQ(st.st_mode & 07777, std::string(name) == "kept.csv" ? 0640u : 0666u & ~mask) << name;
    }
}

// Each row breaks the export at a different step: writing, reading the stock, syncing, and
// renaming the finished file into place. After each of them stock.csv must hold its earlier sheet,
// and the file made beside it must be gone.
TEST(ExportToAFile, AFailureMidwayLeavesTheEarlierFileAsItWasAndNoTemporary) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "file-size limits and strace reach the Linux build only";
    std::string stock;  // 250 KB of rows: more than one write
    for (int i = 0; i < 10000; ++i) stock += record("Item" + std::to_string(i), "M", "Blue", i, 2 * i);
    // Goes into a regular expression, so the dot is escaped to stand for itself.
    const std::string temporary = "stock\\.csv";  // told as the file named, not by the name of the file made beside it
    struct {
        const char* what;
        std::string calls;  // made to fail with EIO under strace
        bool stockonly;     // only those on CLOTH.dat
        rlim_t limit;
        std::string err;  // a pattern
    } cases[] = {
        {"a write past the file-size limit", "", false, 100000, "Could not write to " + temporary + ": File too large"},
        {"a failing read of the stock", "read", true, RLIM_INFINITY, "Could not read CLOTH.dat: Input/output error"},
        {"a failing sync", "fsync,fdatasync", false, RLIM_INFINITY, "Could not save " + temporary + ": Input/output error"},
        {"a failing rename", "rename,renameat,renameat2", false, RLIM_INFINITY,
         "Could not replace stock.csv: Input/output error"},
    };
    for (const auto& c : cases) {
        // The row with the file-size limit names no calls, so it runs without strace too.
        if (!c.calls.empty() && !installed("strace")) {
            std::cout << "skipped: " << c.what << ": strace is not installed\n";
            continue;
        }
        scratch s;
        s.write("CLOTH.dat", stock);
        s.write("stock.csv", sheetofshirtandcap);
        runoptions opts;
        if (!c.calls.empty()) {
            // inject makes the named calls return EIO without being carried out; the several names
            // of a row cover the variants the program may use. -f follows child processes, and -o
            // sends strace's own lines to /dev/null, because standard error is compared whole.
            opts.before = {"strace", "-f", "-o", "/dev/null", "-e", "trace=" + c.calls, "-e", "inject=" + c.calls + ":error=EIO"};
            // -P narrows the failure to calls on this path. Without it the read row would also
            // break reads that have nothing to do with the stock.
            if (c.stockonly) opts.before.insert(opts.before.end(), {"-P", s.path("CLOTH.dat")});
        }
        // 100000 bytes is less than the sheet of about 250 KB, so the write fails partway;
        // RLIM_INFINITY leaves the other rows without a limit.
        opts.filesizelimit = c.limit;
        opts.arguments = {"--export", "stock.csv"};
        outcome r = runpiped(s.dir(), "", opts);
        EXPECT_EQ(r.code, 1) << c.what;
        // regex_match has to match the whole text, so an extra line on standard error fails the
        // case.
        EXPECT_TRUE(std::regex_match(r.err, std::regex("clothing: nothing was exported: " + c.err + "\n"))) << c.what << ": " << r.err;
        EXPECT_TRUE(s.read("stock.csv") == sheetofshirtandcap) << c.what << ": stock.csv changed";
        EXPECT_EQ(others(s, {"CLOTH.dat", "stock.csv"}), std::vector<std::string>{}) << c.what;
    }
}

// The program must notice that its output is lost, name the system's reason and end with status 1,
// without carrying out the commands that wait on its input.
TEST(Command, OutputThatCannotBeWrittenEndsItWithAWriteError) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "standard output is set up the POSIX way";
    struct {
        const char* what;
        std::string path;
        bool closed;
        const char* reason;
    } cases[] = {
        {"a full device", "/dev/full", false, "No space left on device"},
        {"a closed standard output", "", true, "Bad file descriptor"},
    };
    for (const auto& c : cases) {
        scratch s;
        runoptions opts;
        opts.stdoutpath = c.path;
        opts.closestdout = c.closed;
        // The input would add a cap. If the program went on after the failed write, CLOTH.dat
        // would exist at the end.
        outcome r = runpiped(s.dir(), "2\nCap S Grey 0 -5\nn\n6\ny\n", opts);
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_EQ(r.err, std::string("clothing: write error: ") + c.reason + "\n") << c.what;
        // It ended at its first prompt, before it had changed anything.
        EXPECT_FALSE(s.exists("CLOTH.dat")) << c.what;
    }
}

// Two records are called Shirt, so one edit runs through both, and the output is closed between
// them. The change already made must be whole and the other must not begin.
TEST(Command, AReaderThatGoesAwayEndsItBetweenChangesNotInOne) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "pipes and signals are set up the POSIX way";
    for (bool ignored : {false, true}) {
        scratch s;
        s.write("CLOTH.dat", shirt + pants + shirt2);
        runoptions opts;
        // By default a write to a pipe without a reader kills the process with SIGPIPE; with the
        // signal ignored the write fails with EPIPE instead, and the program has to report that
        // itself. Both ways must leave the same stock.
        opts.ignoresigpipe = ignored;
        session editing(s.dir(), opts);
        editing.send("3\nShirt\nJacket S Green 7 1200\n");
        // The second "Name:" is the prompt for the second Shirt, so by then the first has been
        // dealt with. Closing the output without waiting for it would leave the moment of the
        // failure to chance.
        ASSERT_TRUE(editing.expect("        Name:        Size(XS/S/M/L/XL/XXL):        Colour:        Quantity:        Price:"
                                   "        Name:"));
        editing.closeoutput();
        // Complete details for the second record are waiting to be read, so a program that kept
        // going would store the Coat and fail the comparison below.
        editing.send("Coat L Brown 2 3000\nn\n6\ny\n");
        outcome r = editing.finish();
        // It found out at the next prompt: the first record is written whole, and the second,
        // whose details it could no longer ask for, is as it was.
        EXPECT_EQ(s.read("CLOTH.dat"), jacket + pants + shirt2) << ignored;
        if (ignored) {
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.err, "clothing: write error: Broken pipe\n");
        } else {
            // A process ended by a signal has no exit status of its own, so the signal is checked
            // in its place.
            EXPECT_EQ(r.signal, SIGPIPE);
        }
    }
}

// Standard output is a pipe here, and the stored bytes must come through it as they are, control
// characters included, both in the list and on the screen of the record found.
TEST(Command, ThroughAPipeStoredBytesGoOutUnchanged) {
    // A name no one can type, and a record found by its name whose other texts hold controls.
    const std::string hostile = "\x1b]0;PWNED\x07Title", colour = "\x1b[2J\x7f\xc2\x9b" "Red\xc3\xa9";
    scratch s;
    // "\x1b" and "c" are separate literals because a hex escape takes in every hex digit after it,
    // and c is one.
    s.write("CLOTH.dat", record(hostile, "M", "Blue", 1, 2) + record("Trap", "\x1b" "c", colour, 3, 4));
    outcome r = runpiped(s.dir(), "1\n5\nTrap\nn\n");
    // colour is 12 bytes, so this is 26 - 11 = 15. Each byte of its controls counts as one column,
    // the two of \xc2\x9b as well.
    const int pad = 26 - static_cast<int>(colour.size() - 1);  // its é: two bytes, one column
    // The blanks after a text fill its column: the name's is 27 wide, so Trap gets 27 - 4 = 23,
    // and the size's is 23, so the two bytes of the escape and c get 21.
    EXPECT_NE(r.out.find(listheading + row(hostile, "M", "Blue", "1", "2", 27 - static_cast<int>(hostile.size()), 22, 22, 23) +
                         row("Trap", "\x1b" "c", colour, "3", "4", 23, 21, pad, 23)),
              std::string::npos);
    EXPECT_NE(r.out.find("        Name:Trap            Size:\x1b" "c            Colour:" + colour), std::string::npos);
}

// A line with a control character must be refused once and stored nowhere, after which the next
// line is taken as a fresh item. Letters outside ASCII pass with their bytes unchanged, as UTF-8
// or as single Latin-1 bytes.
TEST(Command, TypedControlCharactersAreRefusedAndLettersKept) {
    const std::string refused = "\n               Please enter printable characters only.\n";
    struct {
        const char* what;
        // The zero byte's row gives its length, 11, because a string made from a plain literal
        // would end at that byte. Its " rest" shows that what follows on a refused line is dropped
        // too: taken as input, it would upset the Sock record.
        std::string typed;  // at the add screen
        int refusals;
        std::string stored;  // the name
    } cases[] = {
        {"a zero byte", std::string("AB\0CD rest\n", 11) + "Sock M Blue 1 2\n", 1, "Sock"},
        {"an escape", "A\x1b[2JB\nSock M Blue 1 2\n", 1, "Sock"},
        {"a delete", "Cap\x7f\nSock M Blue 1 2\n", 1, "Sock"},
        {"a C1 control in UTF-8", "Cap\xc2\x9b" "2J\nSock M Blue 1 2\n", 1, "Sock"},
        {"letters beyond ASCII", "Caf\xc3\xa9\xe2\x82\xac M Blue 1 2\n", 0, "Caf\xc3\xa9\xe2\x82\xac"},
        {"Latin-1 letters", "Ni\xf1o M Blue 1 2\n", 0, "Ni\xf1o"},
        {"a tab ends the name", "Tie\tM Blue 1 2\n", 0, "Tie"},
    };
    for (const auto& c : cases) {
        scratch s;
        // 2 opens the add screen, and the last n declines to add another item.
        outcome r = runpiped(s.dir(), "2\n" + c.typed + "n\n");
        size_t shown = 0;
        // Counts the refusals by searching on from the end of each one found, so a message shown
        // twice is told from one shown once.
        for (size_t at = 0; (at = r.out.find(refused, at)) != std::string::npos; at += refused.size()) ++shown;
        EXPECT_EQ(shown, static_cast<size_t>(c.refusals)) << c.what;
        // The whole file is compared with one record, so a refused text that was stored beside
        // Sock would show as well.
        EXPECT_EQ(s.read("CLOTH.dat"), record(c.stored, "M", "Blue", 1, 2)) << c.what;
    }
}

}  // namespace
