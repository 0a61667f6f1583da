// The real program through pipes: finding, editing and removing by name, exact console and file
// bytes, changes killed at any moment or stopped by a file-size limit without losing a record.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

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

TEST(Removing, ANameThatMatchesNothingLeavesTheFileItselfInPlace) {
    // No trailing piece, nothing to drop: another name of CLOTH.dat (a hard link) goes on naming the
    // stock, which it would not if a copy had taken CLOTH.dat's place.
    scratch s, other;
    s.write("CLOTH.dat", shirt + pants);
    ASSERT_EQ(link(s.path("CLOTH.dat").c_str(), other.path("CLOTH.dat").c_str()), 0);
    outcome r = runpiped(s.dir(), "4\nCap\nn\n2\nJacket S Green 7 1200\nn\n");
    EXPECT_EQ(r.out, menu + removevisit(removenotfound) + menu + title(44, "ADD CLOTHING") + addintro + added + addmore + menu);
    EXPECT_EQ(s.read("CLOTH.dat"), shirt + pants + jacket);
    EXPECT_EQ(other.read("CLOTH.dat"), shirt + pants + jacket) << "a copy took CLOTH.dat's place";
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

// ---- changes killed at any moment ----

// CLOTH.dat and OLDCLOTH.dat ("-" when there is none), as a change leaves them.
using stockfiles = std::pair<std::string, std::string>;

stockfiles stockin(const scratch& s) { return {s.read("CLOTH.dat"), s.exists("OLDCLOTH.dat") ? s.read("OLDCLOTH.dat") : "-"}; }

std::string sizes(const stockfiles& f) {
    return std::to_string(f.first.size() / 168) + " records, OLDCLOTH.dat " +
           (f.second == "-" ? "missing" : std::to_string(f.second.size()) + " bytes");
}

TEST(Killing, AChangeKilledAtAnyMomentLeavesTheOldStockOrTheNew) {
    const auto& [stock, kept, sheet, rows] = large();
    struct {
        const char* what;
        std::vector<std::string> args;
        std::string typed;
        std::string older;                // OLDCLOTH.dat before, "-" for none
        stockfiles changed;               // what the change leaves
        std::vector<stockfiles> unmade;   // what it may leave when it is not made
        bool writesnew;  // the new file is written once it exists: a kill then comes before it is in place
    } cases[] = {
        {"a remove", {}, "4\nShirt\nn\n", "-", {kept, "-"}, {{stock, "-"}}, true},
        {"an import", {"--import", "sheet.csv"}, "", "-", {stock + rows, "-"}, {{stock, "-"}}, true},
        // The old stock is never out of both: the new one in place means the old one kept.
        {"a replace", {"--replace", "sheet.csv"}, "", "older", {rows, stock}, {{stock, "older"}, {stock, stock}}, false},
    };
    std::mt19937 random(20261222);
    for (const auto& c : cases) {
        auto setup = [&](const scratch& s) {
            s.write("CLOTH.dat", stock);
            s.write("sheet.csv", sheet);
            if (c.older != "-") s.write("OLDCLOTH.dat", c.older);
        };
        auto allowed = [&](const stockfiles& f) {
            return f == c.changed || std::find(c.unmade.begin(), c.unmade.end(), f) != c.unmade.end();
        };
        runoptions alone;
        alone.arguments = c.args;
        scratch probe;
        setup(probe);
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(runpiped(probe.dir(), c.typed, alone).code, 0) << c.what;
        auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
        ASSERT_TRUE(stockin(probe) == c.changed) << c.what << ": " << sizes(stockin(probe));

        // One run killed after killat microseconds; or, with killat < 0, at the moment -killat: by
        // strace as the rename of that number (1: the new file whole and named, nothing in place;
        // 2: a replace's new stock in place, the stock before not yet in OLDCLOTH.dat), or, where
        // strace cannot reach the renames (Wine makes them in its server), once NEWCLOTH.dat exists.
        const bool traced = windowsprogram().empty() && installed("strace");
        int midway = 0, made = 0;
        auto trial = [&](long long killat) {
            scratch s;
            setup(s);
            runoptions opts = alone;
            if (killat >= 0) opts.killafter_us = static_cast<int>(killat);
            else if (!traced) opts.killwhen = s.path("NEWCLOTH.dat");
            else
                opts.before = {"strace", "-f", "-o", "/dev/null", "-e", "trace=renameat", "-e",
                               "inject=renameat:error=EINTR:signal=KILL:when=" + std::to_string(-killat)};
            runpiped(s.dir(), c.typed, opts);
            // The kill leaves CLOTH.dat whole, old or new; a replace cut between its two renames
            // leaves the stock before in NEWOLDCLOTH.dat, for the next start to keep.
            const stockfiles now = stockin(s);
            EXPECT_TRUE(now.first == stock || now.first == c.changed.first)
                << c.what << ", killed after " << killat << " us: " << sizes(now);
            const bool underway = s.exists("NEWCLOTH.dat") || s.exists("NEWOLDCLOTH.dat");
            if (killat < 0 && (traced || c.writesnew)) {
                EXPECT_TRUE(underway) << c.what << ", killed at " << killat << ": the kill came after the change";
            }
            // The next start, a listing, keeps the stock the kill left and settles the rest.
            runpiped(s.dir(), "1\n6\ny\n");
            const stockfiles after = stockin(s);
            EXPECT_TRUE(after.first == now.first) << c.what;
            EXPECT_TRUE(allowed(after)) << c.what << ", killed after " << killat << " us: " << sizes(now) << ", then " << sizes(after);
            EXPECT_FALSE(s.exists("NEWOLDCLOTH.dat")) << c.what << ", killed after " << killat << " us";
            midway += underway;
            made += after == c.changed;
            return after;
        };
        // Kills spread over the run and past it, then kills in the middle of the change.
        const int spread = 12;
        const long long span = (whole + whole * 3 / 5) / spread + 1;
        for (int i = 0; i < spread; ++i) trial(span * i + static_cast<long long>(random() % static_cast<unsigned>(span)));
        if (traced) {
            EXPECT_TRUE(trial(-1) != c.changed) << c.what << ": killed before its new file was in place, it was made";
            if (c.older != "-") {
                EXPECT_TRUE(trial(-2) == c.changed) << c.what << ": the next start lost the stock before";
            }
        } else {
            for (int i = 0; i < 2; ++i) trial(-1);
        }
        // A machine busier than at the probe runs the change slower: later kills until one comes
        // after it.
        for (long long late = whole * 2; made == 0 && late <= whole * 64; late *= 2) trial(late);
        // Trials that all ended one way would prove nothing of the other.
        EXPECT_GT(midway, 0) << c.what << ": no kill came while the change was under way";
        EXPECT_GT(made, 0) << c.what << ": no trial ran until the change was made";
        RecordProperty(std::string(c.what) + ", killed midway", midway);
        RecordProperty(std::string(c.what) + ", made", made);
    }
}

// ---- a file-size limit ----

TEST(Limits, UnderAFileSizeLimitAChangeIsNotMadeAndTheScreenSaysWhy) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "file-size limits are POSIX ones";
    std::string seven;
    for (int i = 0; i < 6; ++i) seven += pants;
    seven += shirt;
    const std::string longname = "JacketJacketJacketJacketJacket";
    const std::string edit = "3\nShirt\n" + longname + " S Green 7 1200\nn\n6\ny\n", add = "2\nCap S Grey 0 -5\nn\n6\ny\n";
    auto editing = [](const std::string& reason) {
        return menu + editvisit(1, "\n        Clothing Not Updated! " + reason) + menu + confirmexit + thanks;
    };
    auto adding = [](const std::string& reason) {
        return menu + title(44, "ADD CLOTHING") + addintro + "\n               Clothing Not Added! " + reason + addmore +
               menu + confirmexit + thanks;
    };
    struct {
        const char* what;
        std::string before, typed;
        rlim_t limit;
        std::string screen;
    } cases[] = {
        // The copy passes the limit partway.
        {"a remove", seven, "4\nShirt\nn\n6\ny\n", 3 * 168 + 10,
         menu + removevisit("\n        Clothing Not Removed! Could not write to NEWCLOTH.dat: File too large") + menu +
             confirmexit + thanks},
        {"an edit whose journal does not fit", pants + shirt, edit, 250,
         editing("Could not write to CLOTH.dat-journal: File too large")},
        // What the record's write put in before the limit is put back.
        {"an edit whose record's write falls short", pants + cap + shirt, edit, 400,
         editing("Could not write to CLOTH.dat: File too large")},
        {"an add whose journal does not fit", shirt, add, 200, adding("Could not write to CLOTH.dat-journal: File too large")},
        // The limit falls inside the trailing piece: the bytes past it were never touched.
        {"an add over a trailing piece", shirt + shirt2 + piece, add, 400, adding("Could not write to CLOTH.dat: File too large")},
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("CLOTH.dat", c.before);
        runoptions opts;
        opts.filesizelimit = c.limit;
        outcome r = runpiped(s.dir(), c.typed, opts);
        EXPECT_EQ(r.out, c.screen) << c.what;
        EXPECT_EQ(r.code, 0) << c.what;
        EXPECT_EQ(s.read("CLOTH.dat"), c.before) << c.what;
        EXPECT_FALSE(s.exists("CLOTH.dat-journal") || s.exists("NEWCLOTH.dat")) << c.what;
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

