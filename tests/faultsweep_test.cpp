// Every call that add, edit and remove make on the inventory's files, failed in turn and then
// killed in turn, under strace. Afterwards the inventory is the old file or the new one, whole; a
// failure is reported with its reason and never as success; the dialogue goes on.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

#include "support.h"

using namespace items;

namespace {


struct scenario {
    const char* what;
    std::string before, input, after;
    bool byrecord;  // each record, rather than the whole file, is old or new
    const char* prompt;
    std::string stale = "";  // a NEWCLOTH.dat left behind by an earlier remove
    std::vector<std::string> args = {};  // the program's arguments: an import, rather than the menu
    std::string sheet = "";  // a CSV file, delivery.csv, for an import
    std::string exported = "";  // what an export writes, to export.csv
};

// The texts that say a change was made.
bool saysdone(const std::string& shown) {
    for (const char* done : {"Successfully", "Successfuly", "items to CLOTH.dat.", "Replaced "})
        if (shown.find(done) != std::string::npos) return true;
    return false;
}

const scenario scenarios[] = {
    {"add", shirt + pants, "2\nCap S Grey 0 -5\nn\n6\ny\n", shirt + pants + cap, false,
     "Do you want to add more clothing?(y/n)"},
    {"add over a trailing piece", shirt + std::string(60, 'x'), "2\nCap S Grey 0 -5\nn\n6\ny\n", shirt + cap, false,
     "Do you want to add more clothing?(y/n)"},
    {"edit", shirt + pants + cap, "3\nPants\nJacket S Green 7 1200\nn\n6\ny\n", shirt + jacket + cap, false,
     "Do you want to edit more clothing?(y/n)"},
    {"edit of two", shirt + pants + shirt2, "3\nShirt\nJacket S Green 7 1200\nJacket S Green 7 1200\nn\n6\ny\n",
     jacket + pants + jacket, true, "Do you want to edit more clothing?(y/n)"},
    {"remove", shirt + pants + shirt2 + cap, "4\nShirt\nn\n6\ny\n", pants + cap, false,
     "Do you want to remove more clothing?(y/n)"},
    {"remove over a NEWCLOTH.dat left behind", shirt + pants, "4\nShirt\nn\n6\ny\n", pants, false,
     "Do you want to remove more clothing?(y/n)", cap},
    {"import", shirt + std::string(60, 'x'), "", shirt + cap + pants, false, "clothing: ", "",
     {"--import", "delivery.csv"}, "name,size,colour,quantity,price\r\nCap,S,Grey,0,-5\r\nPants,L,Black,3,900\r\n"},
    {"replace", shirt + pants + std::string(60, 'x'), "", cap + jacket, false, "clothing: ", "",
     {"--replace", "delivery.csv"}, "name,size,colour,quantity,price\r\nCap,S,Grey,0,-5\r\nJacket,S,Green,7,1200\r\n"},
    {"export", shirt + cap, "", shirt + cap, false, "clothing: ", "", {"--export"}, "",
     "name,size,colour,quantity,price\r\nShirt,M,Blue,12,350\r\nCap,S,Grey,0,-5\r\n"},
};

// Every call that names a file or acts on a descriptor, by strace's own classes, so that the
// sweep holds on every architecture and misses no call the program comes to make.
const char* const traced = "trace=%file,%desc";

// strace watching only the inventory, its replacement, its journal and their folder: by name, for
// calls that name them, and by full path, for calls on their descriptors.
std::vector<std::string> watching(const scratch& s, const std::string& log) {
    std::vector<std::string> args = {"strace", "-y", "-o", log};
    for (std::string name : {"CLOTH.dat", "NEWCLOTH.dat", "CLOTH.dat-journal", "OLDCLOTH.dat", "NEWOLDCLOTH.dat",
                             "delivery.csv", "export.csv"})
        args.insert(args.end(), {"-P", name, "-P", s.path(name)});
    args.insert(args.end(), {"-P", ".", "-P", s.dir(), "-e", traced});
    return args;
}

struct filecall {
    std::string name, line;
    int nth;  // among the calls of this name on these files
    // A close of a file that was only read, or whose every byte written was synced: its failure
    // loses nothing, so the change may stand and say so.
    bool harmless = false;
};

// Sets up the scenario's files in s, and how the program is run there.
runoptions prepare(const scratch& s, const scenario& sc) {
    s.write("CLOTH.dat", sc.before);
    if (!sc.stale.empty()) s.write("NEWCLOTH.dat", sc.stale);
    if (!sc.sheet.empty()) s.write("delivery.csv", sc.sheet);
    runoptions opts;
    opts.before = watching(s, s.path("trace"));
    opts.arguments = sc.args;
    if (!sc.exported.empty()) {
        s.write("export.csv", "");
        opts.stdoutpath = s.path("export.csv");
    }
    return opts;
}

// Where the words say that something failed, or npos.
size_t failurein(const std::string& said) {
    size_t at = said.find("Could not ");
    return at != std::string::npos ? at : said.find("write error: ");
}

// The descriptor a traced call acts on: "close(3</tmp/x/CLOTH.dat>) = 0" gives 3, and -1 for
// calls on names.
int descriptor(const std::string& line) {
    size_t paren = line.find('(');
    return std::isdigit(static_cast<unsigned char>(line[paren + 1])) ? std::atoi(line.c_str() + paren + 1) : -1;
}

// The calls that the scenario makes on its files, in order.
std::vector<filecall> filecalls(const scenario& sc) {
    scratch s;
    outcome r = runpiped(s.dir(), sc.input, prepare(s, sc));
    EXPECT_EQ(r.code, 0) << sc.what;
    EXPECT_EQ(s.read("CLOTH.dat"), sc.after) << sc.what;
    if (!sc.exported.empty()) {
        EXPECT_EQ(s.read("export.csv"), sc.exported) << sc.what;
    }

    std::vector<filecall> calls;
    std::map<std::string, int> seen;
    std::map<int, bool> readonly, unsynced;  // by descriptor
    std::istringstream log(s.read("trace"));
    for (std::string line; std::getline(log, line);) {
        size_t paren = line.find('(');
        if (paren == std::string::npos || line.rfind("+++", 0) == 0) continue;
        std::string name = line.substr(0, paren);
        filecall call{name, line, ++seen[name]};
        int fd = descriptor(line);
        if (name == "openat") {
            size_t result = line.rfind("= ");
            fd = result == std::string::npos ? -1 : std::atoi(line.c_str() + result + 2);
            readonly[fd] = line.find("O_RDONLY") != std::string::npos;
            unsynced[fd] = false;
        } else if (name == "write" || name == "ftruncate" || name == "fchown" || name == "fchmod") {
            unsynced[fd] = true;
        } else if (name == "fsync") {
            unsynced[fd] = false;
        } else if (name == "close") {
            call.harmless = readonly[fd] || !unsynced[fd];
        } else if ((name == "fcntl" && line.find("F_GETFD") != std::string::npos) ||
                   (name == "ioctl" && line.find("TCGETS") != std::string::npos)) {
            call.harmless = true;  // a look at whether a standard descriptor is open, or a terminal
        } else if (name == "fcntl" && line.find("F_UNLCK") != std::string::npos) {
            call.harmless = true;  // letting go of the lock: it goes with the file's close at the latest
        } else if (name.find("unlink") != std::string::npos && line.find("-journal") != std::string::npos) {
            // The change is on the disk by then; a journal left behind only writes it again.
            call.harmless = true;
        } else if (name.find("stat") != std::string::npos) {
            // A look: where the program may do without it (once its change is on the disk, the look
            // at whether the name still leads to the file changed), the change must stand whole.
            call.harmless = true;
        }
        calls.push_back(call);
    }
    return calls;
}

bool oldornew(const scenario& sc, const std::string& now) {
    if (now == sc.before || now == sc.after) return true;
    if (!sc.byrecord || now.size() != sc.before.size()) return false;
    for (size_t at = 0; at < now.size(); at += 168) {
        std::string r = now.substr(at, 168);
        if (r != sc.before.substr(at, 168) && r != sc.after.substr(at, 168)) return false;
    }
    return true;
}

// gtest names a failing case by its scenario, not by its bytes.
void PrintTo(const scenario& sc, std::ostream* os) { *os << sc.what; }

// A test name of the scenario's words: "remove over a NEWCLOTH.dat" gives remove_over_a_NEWCLOTH_dat.
std::string scenarioname(const testing::TestParamInfo<scenario>& info) {
    std::string name = info.param.what;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// One case a scenario, so that ctest runs them side by side.
class FaultSweep : public testing::TestWithParam<scenario> {};

TEST_P(FaultSweep, NoFailedOrKilledCallLosesARecordOrPassesForSuccess) {
    if (!installed("strace")) GTEST_SKIP() << "strace is not installed";
    int swept = 0, faults = 0, kills = 0, lost = 0;
    const scenario& sc = GetParam();
    std::vector<filecall> calls = filecalls(sc);
    // The calls whose failure matters most are among those swept.
    auto made = [&](const char* call) {
        for (const filecall& c : calls)
            if (c.name.find(call) != std::string::npos) return true;
        return false;
    };
    // An export changes nothing; a replace writes its records only to a staging file of no
    // name, which strace cannot watch by name (the in-process faults fail its calls).
    const bool changes = sc.exported.empty(), replace = !sc.args.empty() && sc.args[0] == std::string("--replace");
    for (const char* call : {"open", "write", "fsync", "close", "unlink"}) {
        if ((changes || std::string(call) == "write") && !(replace && std::string(call) == "write")) {
            EXPECT_TRUE(made(call)) << sc.what << ": " << call;
        }
    }
    if (sc.input[0] == '4' || !sc.sheet.empty()) {
        EXPECT_TRUE(made("rename")) << sc.what;
    }
    if (sc.args.size() && sc.args[0] == std::string("--replace")) {
        EXPECT_TRUE(made("link")) << sc.what;
    }
    swept += static_cast<int>(calls.size());
    for (const filecall& c : calls) {
        for (bool kill : {false, true}) {
            scratch s;
            runoptions opts = prepare(s, sc);
            opts.before.insert(opts.before.end(),
                               {"-e", "inject=" + c.name + (kill ? ":signal=SIGKILL" : ":error=EIO") +
                                          ":when=" + std::to_string(c.nth)});
            outcome r = runpiped(s.dir(), sc.input, opts);
            std::string now = s.read("CLOTH.dat");
            std::string where = std::string(sc.what) + (kill ? ", killed at " : ", failed ") + c.line;
            ++(kill ? kills : faults);
            // The next start finishes or forgets a change cut short, and leaves no journal.
            outcome next = runpiped(s.dir(), "1\n6\ny\n");
            std::string settled = s.read("CLOTH.dat");
            EXPECT_FALSE(s.exists("CLOTH.dat-journal")) << where;
            if (!oldornew(sc, now) || (now != sc.before && now.size() % 168 != 0) || !oldornew(sc, settled)) {
                ++lost;
                ADD_FAILURE() << where << ": CLOTH.dat is neither the old file nor the new one";
            }
            // A replace keeps the stock it replaced: the new one in place means the old one kept.
            if (!sc.args.empty() && sc.args[0] == std::string("--replace") && now == sc.after && s.read("OLDCLOTH.dat") != sc.before) {
                ++lost;
                ADD_FAILURE() << where << ": the stock replaced is not in OLDCLOTH.dat";
            }
            const std::string said = r.out + r.err;
            if (saysdone(said)) {
                EXPECT_EQ(settled, sc.after) << where << ": a change shown as done was lost";
            }
            if (kill) continue;

            size_t failure = failurein(said);
            if (c.harmless && failure == std::string::npos) {
                // Nothing is lost by it, so the change may stand, and say so.
                EXPECT_EQ(now, sc.after) << where;
                EXPECT_EQ(r.code, 0) << where;
                continue;
            }
            EXPECT_NE(failure, std::string::npos) << where << "\n" << said;
            EXPECT_NE(said.find(": Input/output error", failure), std::string::npos) << where;
            EXPECT_FALSE(saysdone(said)) << where;
            // Only a NEWCLOTH.dat that was there before may be, untouched.
            if (sc.stale.empty()) {
                EXPECT_FALSE(s.exists("NEWCLOTH.dat")) << where;
            } else if (s.exists("NEWCLOTH.dat")) {
                EXPECT_EQ(s.read("NEWCLOTH.dat"), sc.stale) << where;
            }
            // "Not Added!", "Not Updated!", "Not Removed!" mean exactly that.
            if (said.find(" Not Added!") != std::string::npos || said.find(" Not Updated!") != std::string::npos ||
                said.find(" Not Removed!") != std::string::npos || said.find("nothing was added") != std::string::npos) {
                EXPECT_EQ(now, sc.before) << where;
                EXPECT_EQ(settled, sc.before) << where;
            }
            if (!sc.exported.empty() && said.find("No change can be made") != std::string::npos) {
                // A journal that could not be looked at stops changes; an export reads on, whole.
                EXPECT_EQ(s.read("export.csv"), sc.exported) << where;
                EXPECT_EQ(r.code, 0) << where;
                continue;
            }
            if (!sc.args.empty()) {
                // A command that failed says so in its status.
                EXPECT_NE(said.find(sc.prompt), std::string::npos) << where << "\n" << said;
                EXPECT_EQ(r.code, 1) << where;
                continue;
            }
            // The dialogue goes on: to the continuation prompt, or to the menu straight after
            // a screen that could not open the inventory at all.
            bool prompt = r.out.find(sc.prompt, failure) != std::string::npos;
            bool screenopen = r.out.find("\n\nCould not ") == failure - 2;
            EXPECT_TRUE(prompt || screenopen) << where;
            EXPECT_EQ(r.code, 0) << where;
        }
    }
    RecordProperty("calls", swept);
    RecordProperty("faults", faults);
    RecordProperty("kills", kills);
    RecordProperty("lost", lost);
    std::cout << "fault sweep, " << sc.what << ": " << swept << " calls swept, " << faults << " faults and "
              << kills << " kills injected, " << lost << " records lost\n";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, testing::ValuesIn(scenarios), scenarioname);

}  // namespace
