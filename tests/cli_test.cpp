// The real program as a command: its arguments, output that cannot be written, stored bytes that
// are not text, and typed control characters.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <csignal>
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
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

TEST(Command, ArgumentsAsGnuToolsTakeThem) {
    const std::string wrong = " (try 'clothing --help')\n", usage = "Usage: clothing [OPTION]...\n";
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
        {{"--export", "--import", "x.csv"}, 2, "", "clothing: one of '--export', '--import' and '--replace' at a time" + wrong},
        {{"--export", "--export"}, 2, "", "clothing: one of '--export', '--import' and '--replace' at a time" + wrong},
        {{"--import", "x.csv", "--replace", "y.csv"}, 2, "",
         "clothing: one of '--export', '--import' and '--replace' at a time" + wrong},
        {{"--replace"}, 2, "", "clothing: the option '--replace' needs a file name" + wrong},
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
        outcome r = runpiped(s.dir(), "6\ny\n", opts);
        EXPECT_EQ(r.code, c.code) << c.args[0];
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.args[0];
        if (c.out.empty()) {
            EXPECT_EQ(r.out, "") << c.args[0];
        }
        if (windowsprogram().empty()) {  // Wine adds lines of its own
            EXPECT_EQ(r.err, c.err) << c.args[0];
        }
        EXPECT_TRUE(entries(s.dir()).empty()) << c.args[0];
    }
    // The help says what a user needs, in 80 columns, and ends with where to report a problem.
    scratch s;
    runoptions opts;
    opts.arguments = {"--help"};
    std::string help = runpiped(s.dir(), "", opts).out;
    for (const char* needed : {"CLOTH.dat", "NEWCLOTH.dat", "OLDCLOTH.dat", "printf", "Exit status", "--version", "--export",
                               "--import", "--replace", "--encoding", "--bom", "--separator", "semicolon"})
        EXPECT_NE(help.find(needed), std::string::npos) << needed;
    std::istringstream lines(help);
    std::string line, last;
    while (std::getline(lines, line)) {
        EXPECT_LE(line.size(), 79u) << line;
        last = line;
    }
    EXPECT_EQ(last.rfind("Reporting problems: ", 0), 0u) << last;
}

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
        outcome r = runpiped(s.dir(), "2\nCap S Grey 0 -5\nn\n6\ny\n", opts);
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_EQ(r.err, std::string("clothing: write error: ") + c.reason + "\n") << c.what;
        // It ended at its first prompt, before it had changed anything.
        EXPECT_FALSE(s.exists("CLOTH.dat")) << c.what;
    }
}

TEST(Command, AReaderThatGoesAwayEndsItBetweenChangesNotInOne) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "pipes and signals are set up the POSIX way";
    for (bool ignored : {false, true}) {
        scratch s;
        s.write("CLOTH.dat", shirt + pants + shirt2);
        runoptions opts;
        opts.ignoresigpipe = ignored;
        session editing(s.dir(), opts);
        editing.send("3\nShirt\nJacket S Green 7 1200\n");
        ASSERT_TRUE(editing.expect("        Name:        Size(XS/S/M/L/XL/XXL):        Colour:        Quantity:        Price:"
                                   "        Name:"));
        editing.closeoutput();
        editing.send("Coat L Brown 2 3000\nn\n6\ny\n");
        outcome r = editing.finish();
        // It found out at the next prompt: the first record is written whole, and the second,
        // whose details it could no longer ask for, is as it was.
        EXPECT_EQ(s.read("CLOTH.dat"), jacket + pants + shirt2) << ignored;
        if (ignored) {
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.err, "clothing: write error: Broken pipe\n");
        } else {
            EXPECT_EQ(r.signal, SIGPIPE);
        }
    }
}

TEST(Command, ThroughAPipeStoredBytesGoOutUnchanged) {
    // A name no one can type, and a record found by its name whose other texts hold controls.
    const std::string hostile = "\x1b]0;PWNED\x07Title", colour = "\x1b[2J\x7f\xc2\x9b" "Red\xc3\xa9";
    scratch s;
    s.write("CLOTH.dat", record(hostile, "M", "Blue", 1, 2) + record("Trap", "\x1b" "c", colour, 3, 4));
    outcome r = runpiped(s.dir(), "1\n5\nTrap\nn\n");
    const int pad = 26 - static_cast<int>(colour.size());
    EXPECT_NE(r.out.find(listheading + row(hostile, "M", "Blue", "1", "2", 27 - static_cast<int>(hostile.size()), 22, 22, 23) +
                         row("Trap", "\x1b" "c", colour, "3", "4", 23, 21, pad, 23)),
              std::string::npos);
    EXPECT_NE(r.out.find("        Name:Trap            Size:\x1b" "c            Colour:" + colour), std::string::npos);
}

TEST(Command, TypedControlCharactersAreRefusedAndLettersKept) {
    const std::string refused = "\n               Please enter printable characters only.\n";
    struct {
        const char* what;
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
        outcome r = runpiped(s.dir(), "2\n" + c.typed + "n\n");
        size_t shown = 0;
        for (size_t at = 0; (at = r.out.find(refused, at)) != std::string::npos; at += refused.size()) ++shown;
        EXPECT_EQ(shown, static_cast<size_t>(c.refusals)) << c.what;
        EXPECT_EQ(s.read("CLOTH.dat"), record(c.stored, "M", "Blue", 1, 2)) << c.what;
    }
}

}  // namespace
