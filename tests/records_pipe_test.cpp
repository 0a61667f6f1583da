// The real program through pipes: finding, editing and removing by name, exact console and file
// bytes, and removes that fail or are killed without losing a record.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>

#include "support.h"

using namespace texts;

using namespace items;

namespace {

const std::string piece(100, 'x');

// ---- screens as the user sees them ----

std::string findvisit(const std::string& shown) {
    return title(44, "FIND CLOTHING") + "        Name of the clothing you want to find:" +
           "\n\n        Details of the clothing that you searched for:\n\n" + shown +
           "\n        Do you want to find more clothing?(y/n)";
}
std::string foundline(const std::string& n, const std::string& s, const std::string& c, const std::string& q,
                      const std::string& p) {
    return "        Name:" + n + "            Size:" + s + "            Colour:" + c + "            Quantity:" + q +
           "            Price(in Php):" + p + "\n";
}
const std::string recordnotfound = "        Record not found!";

// ---- finding ----

TEST(Finding, ShowsEveryRecordOfTheNameExactly) {
    struct {
        const char* key;
        std::string shown;
    } cases[] = {
        {"Shirt", foundline("Shirt", "M", "Blue", "12", "350") + foundline("Shirt", "XL", "Red", "1", "499")},
        {"Cap", foundline("Cap", "S", "Grey", "0", "-5")},
        {"shirt", recordnotfound},
        {"Shi", recordnotfound},
        {"Shirts", recordnotfound},
        {"Piece", recordnotfound},  // the trailing piece is never read
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("CLOTH.dat", shirt + pants + shirt2 + cap + std::string("Piece") + piece);
        outcome r = runpiped(s.dir(), std::string("5\n") + c.key + "\nn\n");
        EXPECT_EQ(r.out, menu + findvisit(c.shown) + menu) << c.key;
    }
}

TEST(Finding, EmptyAndMissingFiles) {
    scratch s;
    EXPECT_EQ(runpiped(s.dir(), "5\nShirt\n").out,
              menu + title(44, "FIND CLOTHING") + "        Name of the clothing you want to find:" + notfound + menu);
    s.write("CLOTH.dat", "");
    EXPECT_EQ(runpiped(s.dir(), "5\nShirt\ny\nCap\nn\n").out,
              menu + findvisit(recordnotfound) + findvisit(recordnotfound) + menu);
}

// ---- editing ----

TEST(Editing, EveryRecordOfTheNameIsReenteredInPlace) {
    const std::string coat = record("Coat", "L", "Brown", 2, 3000);
    struct {
        const char* what;
        std::string before, key, typed, after;
        int matches;
    } cases[] = {
        {"two apart", shirt + pants + shirt2, "Shirt", "Jacket S Green 7 1200\nCoat L Brown 2 3000\n",
         jacket + pants + coat, 2},
        {"consecutive", pants + shirt + shirt2 + cap, "Shirt", "Jacket S Green 7 1200 Coat L Brown 2 3000\n",
         pants + jacket + coat + cap, 2},
        {"the last record", shirt + pants, "Pants", "Jacket S Green 7 1200\n", shirt + jacket, 1},
        {"before a trailing piece", shirt + pants + piece, "Pants", "Jacket S Green 7 1200\n",
         shirt + jacket + piece, 1},
        {"keeping the name", shirt, "Shirt", "Shirt S Green 7 1200\n", record("Shirt", "S", "Green", 7, 1200), 1},
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("CLOTH.dat", c.before);
        outcome r = runpiped(s.dir(), "3\n" + c.key + "\n" + c.typed + "n\n");
        EXPECT_EQ(r.out, menu + editvisit(c.matches, updated) + menu) << c.what;
        EXPECT_EQ(s.read("CLOTH.dat"), c.after) << c.what;
    }
}

TEST(Editing, ARenamedRecordIsFoundByItsNewNameAtItsOldPlace) {
    scratch s;
    s.write("CLOTH.dat", pants + shirt + cap);
    outcome r = runpiped(s.dir(), "3\nShirt\nJacket S Green 7 1200\nn\n5\nShirt\ny\nJacket\nn\n1\n");
    EXPECT_EQ(r.out, menu + editvisit(1, updated) + menu + findvisit(recordnotfound) +
                         findvisit(foundline("Jacket", "S", "Green", "7", "1200")) + menu +
                         title(51, "ALL CLOTHES") + listheading +
                         row("Pants", "L", "Black", "3", "900", 22, 22, 21, 23) +
                         row("Jacket", "S", "Green", "7", "1200", 21, 22, 21, 23) +
                         row("Cap", "S", "Grey", "0", "-5", 24, 22, 22, 22) + menu);
}

TEST(Editing, NoMatchChangesNothing) {
    for (const std::string& before : {std::string(), shirt + piece}) {
        scratch s;
        s.write("CLOTH.dat", before);
        outcome r = runpiped(s.dir(), "3\nshirt\nn\n");
        EXPECT_EQ(r.out, menu + editvisit(0, recordnotfound) + menu);
        EXPECT_EQ(s.read("CLOTH.dat"), before);
    }
    scratch s;
    EXPECT_EQ(runpiped(s.dir(), "3\nShirt\n").out,
              menu + title(44, "EDIT CLOTHING") + "        Name of the clothing you want to edit:" + "\n\n" +
                  notfound + menu);
    EXPECT_FALSE(s.exists("CLOTH.dat"));
}

TEST(Editing, InputEndingDuringTheNewDetailsKeepsTheOldRecord) {
    scratch s;
    s.write("CLOTH.dat", pants + shirt);
    outcome r = runpiped(s.dir(), "3\nShirt\nJacket S Green 7");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.find(updated), std::string::npos);
    EXPECT_EQ(s.read("CLOTH.dat"), pants + shirt);
}

// ---- removing ----

TEST(Removing, EveryRecordOfTheNameIsDroppedAndTheRestKeepTheirOrder) {
    struct {
        const char* what;
        std::string before, key, after, outcome;
    } cases[] = {
        {"the only record", shirt, "Shirt", "", removed},
        {"three among others", shirt + pants + shirt2 + cap + shirt + pants, "Shirt", pants + cap + pants, removed},
        {"no match keeps whole records only", shirt + pants + piece, "shirt", shirt + pants, removenotfound},
        {"a match drops the trailing piece too", shirt + pants + piece, "Pants", shirt, removed},
        {"an empty file stays empty", "", "Shirt", "", removenotfound},
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("CLOTH.dat", c.before);
        outcome r = runpiped(s.dir(), "4\n" + c.key + "\nn\n");
        EXPECT_EQ(r.out, menu + removevisit(c.outcome) + menu) << c.what;
        EXPECT_TRUE(s.exists("CLOTH.dat")) << c.what;
        EXPECT_EQ(s.read("CLOTH.dat"), c.after) << c.what;
        EXPECT_FALSE(s.exists("NEWCLOTH.dat")) << c.what;
    }
}

TEST(Removing, ANameThatMatchesNothingLeavesTheFileInPlace) {
    // No trailing piece: nothing to drop, so nothing is written, not even a copy of the same bytes.
    scratch s;
    s.write("CLOTH.dat", shirt + pants);
    struct stat before, after;
    ASSERT_EQ(stat(s.path("CLOTH.dat").c_str(), &before), 0);
    outcome r = runpiped(s.dir(), "4\nCap\nn\n");
    EXPECT_EQ(r.out, menu + removevisit(removenotfound) + menu);
    ASSERT_EQ(stat(s.path("CLOTH.dat").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(s.read("CLOTH.dat"), shirt + pants);
    EXPECT_FALSE(s.exists("NEWCLOTH.dat"));
}

// Records at the edges of the program's reads: a file of thousands, some named Gone.
TEST(Records, AFileLongerThanOneReadIsScannedWholeEveryWay) {
    std::string before, kept, rows, found;
    for (int i = 0; i < 3000; ++i) {
        // At both ends, around the end of the first read (780 records), and one every 500, so
        // that runs of kept records cross the ends of reads.
        const bool gone = i == 0 || i == 2999 || i == 779 || i == 780 || i % 500 == 7;
        const std::string name = gone ? "Gone" : "Item" + std::to_string(i);
        std::string r = record(name, "M", "Blue", i, 2 * i);
        before += r;
        if (gone) found += foundline("Gone", "M", "Blue", std::to_string(i), std::to_string(2 * i));
        else kept += r;
        rows += row(name, "M", "Blue", std::to_string(i), std::to_string(2 * i), 27 - static_cast<int>(name.size()), 22, 22,
                    i == 0 ? 22 : i < 10 ? 23 : i < 100 ? 24 : i < 1000 ? 25 : 28);
    }
    scratch s;
    s.write("CLOTH.dat", before);
    EXPECT_EQ(runpiped(s.dir(), "1\n").out, menu + title(51, "ALL CLOTHES") + listheading + rows + menu);
    EXPECT_EQ(runpiped(s.dir(), "5\nGone\nn\n").out, menu + findvisit(found) + menu);
    EXPECT_EQ(runpiped(s.dir(), "4\nGone\nn\n").out, menu + removevisit(removed) + menu);
    EXPECT_TRUE(s.read("CLOTH.dat") == kept) << s.read("CLOTH.dat").size() << " bytes";
}

TEST(Removing, AMissingFileIsReportedAndNothingIsCreated) {
    scratch s;
    EXPECT_EQ(runpiped(s.dir(), "4\nShirt\n").out,
              menu + title(44, "REMOVE CLOTHING") + "        Name of the clothing you want to remove:" + notfound + menu);
    EXPECT_FALSE(s.exists("CLOTH.dat"));
    EXPECT_FALSE(s.exists("NEWCLOTH.dat"));
}

TEST(Removing, AReplacementThatCannotBeCreatedLeavesTheInventory) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "faults are injected the POSIX way";
    scratch s;
    s.write("CLOTH.dat", shirt + pants);
    ASSERT_EQ(mkdir(s.path("NEWCLOTH.dat").c_str(), 0755), 0);
    outcome r = runpiped(s.dir(), "4\nShirt\ny\nPants\nn\n6\ny\n");
    const std::string failed = "\n        Clothing Not Removed! Could not delete the old NEWCLOTH.dat: Is a directory";
    EXPECT_EQ(r.out, menu + removevisit(failed) + removevisit(failed) + menu + confirmexit + thanks);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(s.read("CLOTH.dat"), shirt + pants);
}

TEST(Removing, AWriteThatFailsPartwayLeavesTheInventory) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "faults are injected the POSIX way";
    scratch s;
    std::string before;
    for (int i = 0; i < 6; ++i) before += pants;
    before += shirt;
    s.write("CLOTH.dat", before);
    const rlim_t limit = 3 * 168 + 10;
    runoptions opts;
    opts.filesizelimit = limit;
    if (installed("strace") && installed("prlimit")) {
        // The limit goes on the program alone, not on strace's own log.
        opts.before = {"strace", "-o", s.path("trace"), "-e", "trace=write", "prlimit", "--fsize=" + std::to_string(limit), "--"};
        opts.filesizelimit = RLIM_INFINITY;
    }
    outcome r = runpiped(s.dir(), "4\nShirt\nn\n6\ny\n", opts);
    EXPECT_EQ(r.out, menu + removevisit("\n        Clothing Not Removed! Could not write to NEWCLOTH.dat: File too large") +
                         menu + confirmexit + thanks);
    EXPECT_EQ(s.read("CLOTH.dat"), before);
    EXPECT_FALSE(s.exists("NEWCLOTH.dat"));
    if (!opts.before.empty()) {
        // The first write fell short of the limit, the next one was refused.
        std::string trace = s.read("trace");
        size_t shortwrite = trace.find(", 1008) = " + std::to_string(limit));
        EXPECT_NE(shortwrite, std::string::npos) << trace;
        EXPECT_NE(trace.find("= -1 EFBIG", shortwrite), std::string::npos) << trace;
    }
}

TEST(Removing, KilledAtAnyMomentTheInventoryIsTheOldFileOrTheNewOne) {
    // Large enough that copying and syncing take a while.
    std::string before;
    for (int i = 0; i < 30000; ++i) before += (i % 3 == 0) ? shirt : pants;
    std::string after;
    for (int i = 0; i < 30000; ++i)
        if (i % 3) after += pants;

    scratch probe;
    probe.write("CLOTH.dat", before);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(runpiped(probe.dir(), "4\nShirt\nn\n").code, 0);
    auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(probe.read("CLOTH.dat"), after);

    std::mt19937 random(20261222);
    int oldseen = 0, newseen = 0;
    for (int trial = 0; trial < 12; ++trial) {
        scratch s;
        s.write("CLOTH.dat", before);
        runoptions opts;
        killsomewhen(opts, s, false, whole, random);
        runpiped(s.dir(), "4\nShirt\nn\n", opts);
        std::string now = s.read("CLOTH.dat");
        EXPECT_TRUE(now == before || now == after) << "killed after " << opts.killafter_us << " us: " << now.size() << " bytes";
        (now == before ? oldseen : newseen) += 1;
    }
    // Kills that land, every time, after NEWCLOTH.dat was made and before it replaced CLOTH.dat:
    // it is still there afterwards to prove it. The next start, a listing, keeps the old file.
    int inwindow = 0;
    for (int trial = 0; trial < 3; ++trial) {
        scratch s;
        s.write("CLOTH.dat", before);
        runoptions opts;
        opts.killwhen = s.path("NEWCLOTH.dat");
        outcome r = runpiped(s.dir(), "4\nShirt\nn\n", opts);
        EXPECT_EQ(r.signal, SIGKILL);
        EXPECT_TRUE(s.exists("NEWCLOTH.dat")) << "the kill came after the rename";
        inwindow += s.exists("NEWCLOTH.dat");
        EXPECT_TRUE(s.read("CLOTH.dat") == before);
        runpiped(s.dir(), "1\n6\ny\n");
        EXPECT_TRUE(s.read("CLOTH.dat") == before);
    }
    RecordProperty("inwindow", inwindow);
    RecordProperty("old", oldseen);
    RecordProperty("new", newseen);
}

}  // namespace

namespace {

// Makes the when-th call of one kind fail, on the named file when there is one (strace follows
// its descriptors by their full path), the rest of the program untouched.
runoptions failing(const scratch& s, const std::string& call, const std::string& error, int when = 1,
                   const std::string& on = "CLOTH.dat") {
    runoptions opts;
    opts.before = {"strace", "-o", s.path("trace"), "-e", "trace=" + call,
                   "-e", "inject=" + call + ":error=" + error + ":when=" + std::to_string(when)};
    if (!on.empty()) opts.before.insert(opts.before.begin() + 3, {"-P", s.path(on)});
    return opts;
}

TEST(Editing, AFailedWriteOrSyncIsReportedAndTheScanStops) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "faults are injected the POSIX way";
    if (!installed("strace")) GTEST_SKIP() << "strace is not installed";
    struct {
        const char *call, *error;
        int when;
        std::string outcome, after;
        int prompted;  // records asked for before the scan stopped
        int syncs;     // of CLOTH.dat, before the outcome was shown
    } cases[] = {
        {"write", "ENOSPC", 1, "\n        Clothing Not Updated! Could not write to CLOTH.dat: No space left on device",
         shirt + pants + shirt2, 1, 0},
        // What was changed before the scan stopped is on the disk when the screen says so.
        {"write", "EIO", 2, "\n        Clothing Only Partly Updated! Could not write to CLOTH.dat: Input/output error",
         jacket + pants + shirt2, 2, 1},
        // A record the disk did not confirm is put back, and synced again.
        {"fsync", "EIO", 1, "\n        Clothing Not Updated! Could not save CLOTH.dat: Input/output error",
         shirt + pants + shirt2, 1, 2},
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("CLOTH.dat", shirt + pants + shirt2);
        std::string input = "3\nShirt\n";
        for (int i = 0; i < c.prompted; ++i) input += "Jacket S Green 7 1200\n";
        runoptions opts = failing(s, c.call, c.error, c.when);
        opts.before.insert(opts.before.end(), {"-e", "trace=write,fsync"});
        outcome r = runpiped(s.dir(), input + "n\n6\ny\n", opts);
        EXPECT_EQ(r.out, menu + editvisit(c.prompted, c.outcome) + menu + confirmexit + thanks) << c.call << c.when;
        EXPECT_EQ(s.read("CLOTH.dat"), c.after) << c.call << c.when;
        int syncs = 0;
        std::istringstream trace(s.read("trace"));
        for (std::string line; std::getline(trace, line);) syncs += line.rfind("fsync(", 0) == 0;
        EXPECT_EQ(syncs, c.syncs) << c.call << c.when;
    }
}

}  // namespace

namespace {

TEST(Removing, AFailedSyncCloseOrRenameLeavesTheInventory) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "faults are injected the POSIX way";
    if (!installed("strace")) GTEST_SKIP() << "strace is not installed";
    struct {
        const char *call, *error, *on, *reason;
    } cases[] = {
        {"fsync", "EIO", "NEWCLOTH.dat", "Could not save NEWCLOTH.dat: Input/output error"},
        {"close", "EIO", "NEWCLOTH.dat", "Could not close NEWCLOTH.dat: Input/output error"},
        {"rename,renameat,renameat2", "EXDEV", "", "Could not replace CLOTH.dat: Invalid cross-device link"},
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("CLOTH.dat", shirt + pants + piece);
        outcome r = runpiped(s.dir(), "4\nShirt\nn\n6\ny\n", failing(s, c.call, c.error, 1, c.on));
        EXPECT_EQ(r.out, menu + removevisit(std::string("\n        Clothing Not Removed! ") + c.reason) + menu +
                             confirmexit + thanks) << c.call;
        EXPECT_EQ(s.read("CLOTH.dat"), shirt + pants + piece) << c.call;
        EXPECT_FALSE(s.exists("NEWCLOTH.dat")) << c.call;
    }
}

}  // namespace

namespace {

TEST(Records, BytesThatLookLikeLineEndsOrAnEndOfFileSurviveAddEditAndRemove) {
    // 26 and 10 are stored as the bytes 0x1A and 0x0A, which a text-mode file would alter.
    scratch s;
    s.write("CLOTH.dat", record("Keep", "M", "Blue", 26, 10) + record("Gone", "S", "Red", 10, 26));
    runpiped(s.dir(), "2\nNew S Red 10 26\nn\n3\nNew\nNewer S Red 26 2586\nn\n4\nGone\nn\n");
    EXPECT_EQ(s.read("CLOTH.dat"), record("Keep", "M", "Blue", 26, 10) + record("Newer", "S", "Red", 26, 0x0a1a));
}

}  // namespace

namespace {

// Runs the program under a file-size limit of its own (not strace's), with any other strace
// options given.
runoptions sizelimited(const scratch& s, rlim_t limit, std::vector<std::string> more = {}) {
    runoptions opts;
    opts.before = {"strace", "-o", s.path("trace"), "-P", s.path("CLOTH.dat")};
    opts.before.insert(opts.before.end(), more.begin(), more.end());
    opts.before.insert(opts.before.end(), {"prlimit", "--fsize=" + std::to_string(limit), "--"});
    return opts;
}

TEST(Editing, UnderAFileSizeLimitTheRecordIsOldAndTheScreenSaysSo) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "file-size limits are POSIX ones";
    if (!installed("prlimit")) GTEST_SKIP() << "prlimit is not installed";
    const std::string longname = "JacketJacketJacketJacketJacket";
    struct {
        const char* what;
        std::string before;
        rlim_t limit;
        std::string reason;
    } cases[] = {
        {"the journal does not fit", pants + shirt, 250, "Could not write to CLOTH.dat-journal: File too large"},
        // The record's write falls short at the limit, and what it wrote is put back.
        {"the record's write falls short", pants + cap + shirt, 400, "Could not write to CLOTH.dat: File too large"},
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("CLOTH.dat", c.before);
        runoptions opts;
        opts.before = {"prlimit", "--fsize=" + std::to_string(c.limit), "--"};
        outcome r = runpiped(s.dir(), "3\nShirt\n" + longname + " S Green 7 1200\nn\n6\ny\n", opts);
        EXPECT_EQ(r.out, menu + editvisit(1, "\n        Clothing Not Updated! " + c.reason) + menu + confirmexit + thanks)
            << c.what;
        EXPECT_EQ(s.read("CLOTH.dat"), c.before) << c.what;
        EXPECT_FALSE(s.exists("CLOTH.dat-journal")) << c.what;
    }
}

TEST(Adding, UnderAFileSizeLimitOnlyWhatTheAppendChangedIsPutBack) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "faults are injected the POSIX way";
    if (!installed("strace") || !installed("prlimit")) GTEST_SKIP() << "strace or prlimit is not installed";
    const std::string addscreen = menu + title(44, "ADD CLOTHING") + addintro;
    const std::string toolarge = "\n               Clothing Not Added! Could not write to CLOTH.dat: File too large";
    struct {
        const char* what;
        std::string before;
        rlim_t limit;
        std::vector<std::string> inject;
        std::string outcome;
    } cases[] = {
        // The journal, written first, does not fit: the inventory is not touched at all.
        {"a journal past the limit", shirt, 200, {},
         "\n               Clothing Not Added! Could not write to CLOTH.dat-journal: File too large"},
        // The limit falls inside the trailing piece: the bytes past it were never touched.
        {"a piece past the limit", shirt + shirt2 + piece, 400, {}, toolarge},
        // The record grew the file: cutting it back fails too, and that is said.
        {"a failed roll-back", shirt + shirt2, 400, {"-e", "inject=ftruncate:error=EIO"},
         toolarge + "\n               CLOTH.dat May Still Hold Part of It! Could not write to CLOTH.dat: "
                    "Input/output error"},
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("CLOTH.dat", c.before);
        outcome r = runpiped(s.dir(), "2\nCap S Grey 0 -5\nn\n6\ny\n", sizelimited(s, c.limit, c.inject));
        EXPECT_EQ(r.out, addscreen + c.outcome + addmore + menu + confirmexit + thanks) << c.what;
        EXPECT_EQ(r.code, 0) << c.what;
        if (c.inject.empty()) {
            EXPECT_EQ(s.read("CLOTH.dat"), c.before) << c.what;
        }
    }
}

}  // namespace
