// A stock take as the owner runs it: what a replace changes, told item by item; --dry-run that
// tells it and changes nothing; --restore that puts the stock before back, and back again; and
// the tills' changes made while a sheet is read, never silently undone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support.h"

using namespace items;

namespace {

// Every sheet made in these tests opens with this line, so a row is read as name, size, colour,
// quantity, price, and ends in CR LF as the header does.
const std::string header = "name,size,colour,quantity,price\r\n";
// Shirt counted 10 where 12 were, Pants gone, Jacket new, Cap as it was.
const std::string counted = header + "Shirt,M,Blue,10,350\r\nCap,S,Grey,0,-5\r\nJacket,S,Green,7,1200\r\n";
// The bytes CLOTH.dat must hold once counted is read, in the order of the sheet's rows. The Cap
// and Jacket rows there must stay in step with the records cap and jacket, as the files are
// compared byte for byte.
const std::string countedstock = record("Shirt", "M", "Blue", 10, 350) + cap + jacket;
// The report both the dry run and the real replace must give. Its counts add up both ways: 3 items
// before are 1 changed, 1 dropped and 1 the same; 3 items after are 1 changed, 1 added and 1 the
// same. The Cap is only counted, not named.
const std::string changes =
    "Item by item: 1 changed, 1 dropped, 1 added, 1 the same.\n"
    "Changed (before -> after):\n"
    "  Shirt M Blue: quantity 12 -> 10\n"
    "Dropped (in the stock before, not in the new one):\n"
    "  Pants L Black, quantity 3, price 900\n"
    "Added (in the new stock, not in the one before):\n"
    "  Jacket S Green, quantity 7, price 1200\n";

// One folder goes through a dry replace, the same replace for real, and a dry import, so each step
// also shows that the one before left the files as claimed.
TEST(StockTake, ADryRunTellsWhatAReplaceWouldChangeAndChangesNothing) {
    scratch s;
    s.write("CLOTH.dat", shirt + pants + cap);
    // An older kept stock that differs from CLOTH.dat, so that a dry run which moved the stock
    // into OLDCLOTH.dat would show.
    s.write("OLDCLOTH.dat", jacket);
    s.write("stock.csv", counted);
    outcome dry = runwith(s, {"--replace", "stock.csv", "--dry-run"});
    EXPECT_EQ(dry.code, 0) << dry.err;
    EXPECT_EQ(dry.out, "Would replace 3 items with 3 from stock.csv; nothing was changed (--dry-run).\n" + changes);
    EXPECT_TRUE(s.read("CLOTH.dat") == shirt + pants + cap);
    EXPECT_TRUE(s.read("OLDCLOTH.dat") == jacket);

    // Only the first line of the report may differ from the dry run's. The jacket kept before
    // gives way to the three items just replaced.
    outcome done = runwith(s, {"--replace", "stock.csv"});
    EXPECT_EQ(done.code, 0) << done.err;
    EXPECT_EQ(done.out, "Replaced 3 items with 3 from stock.csv; the 3 before are in OLDCLOTH.dat.\n" + changes);
    EXPECT_TRUE(s.read("CLOTH.dat") == countedstock);
    EXPECT_TRUE(s.read("OLDCLOTH.dat") == shirt + pants + cap);

    // An import only adds, so its report counts the new row alone: the three items already in the
    // stock are not counted as the same.
    s.write("delivery.csv", header + "Coat,XL,Red,2,80\r\n");
    outcome dryimport = runwith(s, {"--import", "delivery.csv", "--dry-run"});
    EXPECT_EQ(dryimport.out, "Would add 1 item from delivery.csv to CLOTH.dat; nothing was changed (--dry-run).\n"
                             "Item by item: 0 changed, 0 dropped, 1 added, 0 the same.\n"
                             "Added (in the new stock, not in the one before):\n"
                             "  Coat XL Red, quantity 2, price 80\n");
    EXPECT_TRUE(s.read("CLOTH.dat") == countedstock);
}

// Thirty items each change, which is more than the report names: 8 are written out and the other
// 30 - 8 = 22 are given as a number.
TEST(StockTake, AReportNamesAScreenfulOfEachKindAndCountsTheRest) {
    scratch s;
    std::string stock, sheet = header;
    for (int i = 0; i < 30; ++i) {
        // The record and the row come from the same i and differ in the quantity alone, i before
        // and i + 1 after, so each pair is told as changed and not as dropped and added.
        stock += record(("Item" + std::to_string(i)).c_str(), "M", "Blue", i, 10);
        sheet += "Item" + std::to_string(i) + ",M,Blue," + std::to_string(i + 1) + ",10\r\n";
    }
    s.write("CLOTH.dat", stock);
    s.write("stock.csv", sheet);
    outcome r = runwith(s, {"--replace", "stock.csv", "--dry-run"});
    EXPECT_NE(r.out.find("Item by item: 30 changed, 0 dropped, 0 added, 0 the same.\n"), std::string::npos) << r.out;
    // The first ones in the file are named, in its order.
    EXPECT_NE(r.out.find("  Item0 M Blue: quantity 0 -> 1\n  Item1 M Blue: quantity 1 -> 2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  and 22 more\n"), std::string::npos) << r.out;
    // Item0 to Item7 are the eight that are named, so Item8 is the first that must not appear.
    EXPECT_EQ(r.out.find("Item8 "), std::string::npos) << r.out;
}

// A restore swaps CLOTH.dat and OLDCLOTH.dat, so the two stocks change places at each run and
// neither is lost.
TEST(StockTake, ARestorePutsTheStockBeforeBackAndASecondOneUndoesIt) {
    scratch s;
    s.write("CLOTH.dat", shirt + pants + cap);
    s.write("stock.csv", counted);
    // Asserted and not just expected: this replace makes the OLDCLOTH.dat that all the rest of the
    // test restores from.
    ASSERT_EQ(runwith(s, {"--replace", "stock.csv"}).code, 0);

    outcome back = runwith(s, {"--restore"});
    EXPECT_EQ(back.code, 0) << back.err;
    // Only the first line is compared, its line end included. Were there no line end at all, find
    // would give npos, npos + 1 is 0, and the empty text would fail the comparison.
    EXPECT_EQ(back.out.substr(0, back.out.find('\n') + 1),
              "Restored 3 items from OLDCLOTH.dat; the 3 it replaced are now in OLDCLOTH.dat, and --restore again puts them "
              "back.\n");
    // The report runs in the direction of the restore: the counted 10 is now the quantity before,
    // and 12 the one after.
    EXPECT_NE(back.out.find("  Shirt M Blue: quantity 10 -> 12\n"), std::string::npos) << back.out;
    EXPECT_TRUE(s.read("CLOTH.dat") == shirt + pants + cap);
    EXPECT_TRUE(s.read("OLDCLOTH.dat") == countedstock);

    outcome again = runwith(s, {"--restore"});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_TRUE(s.read("CLOTH.dat") == countedstock);
    EXPECT_TRUE(s.read("OLDCLOTH.dat") == shirt + pants + cap);
    // Neither working name may outlast a finished swap, since a NEWOLDCLOTH.dat left behind is
    // what the next start takes for a replace cut short.
    EXPECT_FALSE(s.exists("NEWCLOTH.dat") || s.exists("NEWOLDCLOTH.dat"));

    // A dry run of it changes nothing.
    outcome dry = runwith(s, {"--restore", "--dry-run"});
    EXPECT_EQ(dry.out.substr(0, dry.out.find('\n') + 1), "Would put OLDCLOTH.dat back as CLOTH.dat; nothing was changed (--dry-run).\n");
    EXPECT_TRUE(s.read("CLOTH.dat") == countedstock);
}

// A restore needs both files, as it swaps them. Each case leaves one of them out.
TEST(StockTake, ARestoreWithoutAStockKeptSaysSoAndChangesNothing) {
    struct {
        const char* what;
        // These say which files are made before the run, and again which must be there after it,
        // so a file made or removed by the refused restore fails the case.
        bool stock, old;
        std::string err;
    } cases[] = {
        {"no OLDCLOTH.dat", true, false, "clothing: there is no OLDCLOTH.dat to restore; nothing was restored\n"},
        {"no CLOTH.dat", false, true, "clothing: there is no CLOTH.dat to put in OLDCLOTH.dat's place; nothing was restored\n"},
    };
    for (const auto& c : cases) {
        scratch s;
        if (c.stock) s.write("CLOTH.dat", shirt);
        if (c.old) s.write("OLDCLOTH.dat", pants);
        outcome r = runwith(s, {"--restore"});
        EXPECT_EQ(r.code, 1) << c.what;
        // The exact words are compared only when this build is run; for a Windows program the exit
        // code and the files decide.
        if (windowsprogram().empty()) {
            EXPECT_EQ(r.err, c.err) << c.what;
        }
        EXPECT_EQ(s.exists("CLOTH.dat"), c.stock) << c.what;
        EXPECT_EQ(s.exists("OLDCLOTH.dat"), c.old) << c.what;
        if (c.stock) {
            EXPECT_TRUE(s.read("CLOTH.dat") == shirt) << c.what;
        }
    }
}

// A till's add while the owner's replace still reads its sheet is never silently undone: the
// replace, which would drop it, is refused and says why; the add stays.
TEST(StockTake, AnAddWhileAReplaceReadsItsSheetIsNeverDiscarded) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "the pipe is made the POSIX way";
    scratch s;
    s.write("CLOTH.dat", shirt + pants);
    s.write("rows.csv", counted);
    // The rows come at once, but the pipe stays open for 2 seconds more, so the replace cannot see
    // the end of its sheet before then.
    runoptions slow = stalledsheet("rows.csv", 2, {"--replace", "-"});
    outcome replaced;
    // The thread writes replaced, so it may be looked at only after the join below.
    std::thread replacing([&] { replaced = runpiped(s.dir(), "", slow); });
    // Long enough for the replace to have started on its sheet, and short enough to leave about
    // 1.4 of the 2 seconds for the add.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // The till's answers in order: 2 to add, the item's details, n for no more, 6 to exit and y to
    // confirm.
    outcome add = runpiped(s.dir(), "2\nCap S Grey 0 -5\nn\n6\ny\n");
    replacing.join();
    EXPECT_NE(add.out.find("Clothing Added Successfully!"), std::string::npos) << add.out;
    // The add must not have had to wait, so a replace may not hold the lock while it is still
    // reading its sheet.
    EXPECT_EQ(add.out.find("Waiting for another copy"), std::string::npos) << add.out;
    EXPECT_EQ(replaced.code, 1);
    EXPECT_EQ(replaced.err, "clothing: another copy of the program changed CLOTH.dat while (standard input) was read; "
                            "nothing was replaced (try again once the other tills are done)\n");
    EXPECT_TRUE(s.read("CLOTH.dat") == shirt + pants + cap);
    // A refused replace keeps no stock either: OLDCLOTH.dat must not come into being.
    EXPECT_FALSE(s.exists("OLDCLOTH.dat"));
}

}  // namespace

namespace {

// What a replace cut short (or someone else) left in the folder, and what the next start makes of
// it: undone or done, told where something was set aside, never a stock lost.
TEST(StockTake, WhatAReplaceCutShortLeftIsSettledByTheNextStart) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "the files are made the POSIX way";
    // Three stocks in turn, so the files show which way a cut replace was settled: undone leaves
    // before and older, finished leaves now and before.
    const std::string now = countedstock, before = shirt + pants + cap, older = jacket;
    // How NEWOLDCLOTH.dat comes about. As a link or a copy of CLOTH.dat it means that the new
    // stock had not gone in yet, so the replace is undone; with other contents the replace is
    // finished, provided not just anyone could have written the file.
    enum class made { file, linkofstock, copyofstock, linkofanyones };
    struct {
        const char* what;
        std::string stock;  // CLOTH.dat
        made newold;        // NEWOLDCLOTH.dat
        // Not applied to linkofstock, which shares the mode CLOTH.dat has. 0606 lets others write
        // but not the group, which is what makes the file unfit to be kept.
        mode_t newoldmode;
        bool planted;       // a NEWCLOTH.dat of junk, as anyone in the folder may make
        std::string after, old;  // CLOTH.dat and OLDCLOTH.dat after the next start
        std::string told;        // on standard error
    } cases[] = {
        {"cut before the new stock went in", before, made::linkofstock, 0644, false, before, older, ""},
        {"cut before, where the stock before was copied", before, made::copyofstock, 0644, false, before, older, ""},
        {"cut after the new stock went in", now, made::file, 0644, false, now, before, ""},
        {"cut after, with a NEWCLOTH.dat planted", now, made::file, 0644, true, now, before, ""},
        {"cut before, with a NEWCLOTH.dat planted", before, made::linkofstock, 0644, true, before, older, ""},
        {"a NEWOLDCLOTH.dat anyone may have written", now, made::file, 0606, false, now, older,
         "clothing: NEWOLDCLOTH.dat could be written by anyone, who may not all write CLOTH.dat; it was set aside, "
         "unused, in NEWOLDCLOTH.dat-untrusted.\n"},
        // A second name of it changes nothing of who could have written it.
        {"a second name of a file anyone may have written", now, made::linkofanyones, 0606, false, now, older,
         "clothing: NEWOLDCLOTH.dat could be written by anyone, who may not all write CLOTH.dat; it was set aside, "
         "unused, in NEWOLDCLOTH.dat-untrusted.\n"},
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("CLOTH.dat", c.stock);
        s.write("OLDCLOTH.dat", older);
        if (c.newold == made::linkofstock) {
            ASSERT_EQ(link(s.path("CLOTH.dat").c_str(), s.path("NEWOLDCLOTH.dat").c_str()), 0);
        } else if (c.newold == made::linkofanyones) {
            // The mode is set on x, and the link then has it too, since a mode belongs to the file
            // and not to one of its names.
            s.write("x", "forged");
            ASSERT_EQ(chmod(s.path("x").c_str(), c.newoldmode), 0);
            ASSERT_EQ(link(s.path("x").c_str(), s.path("NEWOLDCLOTH.dat").c_str()), 0);
        } else {
            // The case with mode 0606 gets the very bytes of a good stock before, so only its
            // permissions can be the reason it is set aside.
            s.write("NEWOLDCLOTH.dat", c.newold == made::copyofstock ? c.stock : before);
            ASSERT_EQ(chmod(s.path("NEWOLDCLOTH.dat").c_str(), c.newoldmode), 0);
        }
        if (c.planted) s.write("NEWCLOTH.dat", "junk");
        // An export is no change to the stock, so whatever moves among the files here is the
        // settling done at the start.
        outcome r = runwith(s, {"--export"});
        EXPECT_EQ(r.code, 0) << c.what << r.err;
        EXPECT_EQ(r.err, c.told) << c.what;
        EXPECT_TRUE(s.read("CLOTH.dat") == c.after) << c.what;
        EXPECT_TRUE(s.read("OLDCLOTH.dat") == c.old) << c.what;
        // The name must be free again in every case, whether the replace was undone, finished, or
        // the file set aside.
        EXPECT_FALSE(s.exists("NEWOLDCLOTH.dat")) << c.what;
    }
}

TEST(StockTake, TheStockBeforeWithASecondNameOfItsOwnIsKeptAsAnyOther) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "the files are made the POSIX way";
    // The link made below crosses from one folder to the other, which works because both are made
    // under /tmp and so are on one file system.
    scratch s, elsewhere;
    // Cut between the two renames, where the stock before has a second name of its owner's own,
    // a backup in another folder: the next start finishes the replace all the same.
    elsewhere.write("backup.dat", shirt + pants + cap);
    s.write("CLOTH.dat", countedstock);
    s.write("OLDCLOTH.dat", jacket);
    ASSERT_EQ(link(elsewhere.path("backup.dat").c_str(), s.path("NEWOLDCLOTH.dat").c_str()), 0);
    outcome r = runwith(s, {"--export"});
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(s.read("OLDCLOTH.dat") == shirt + pants + cap);
    EXPECT_TRUE(s.read("CLOTH.dat") == countedstock);
    // Two names alone are no reason to set a file aside: here it must become OLDCLOTH.dat, with
    // nothing left under the -untrusted name.
    EXPECT_FALSE(s.exists("NEWOLDCLOTH.dat") || s.exists("NEWOLDCLOTH.dat-untrusted"));
}

TEST(StockTake, AnOLDCLOTHThatIsTheStockItselfIsRefusedAndADryRunSettlesNothing) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "the files are made the POSIX way";
    scratch s;
    s.write("CLOTH.dat", shirt + pants + cap);
    s.write("stock.csv", counted);
    // Both names now lead to one file, so there is no separate older stock that the replace could
    // drop.
    ASSERT_EQ(link(s.path("CLOTH.dat").c_str(), s.path("OLDCLOTH.dat").c_str()), 0);
    outcome r = runwith(s, {"--replace", "stock.csv"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "clothing: nothing was replaced: Could not keep the old stock in OLDCLOTH.dat: It is a name of the "
                     "inventory itself; CLOTH.dat and OLDCLOTH.dat are as they were\n");
    // The refusal must leave no working file behind, or the next start would find a replace to
    // settle.
    EXPECT_FALSE(s.exists("NEWOLDCLOTH.dat"));

    // A replace cut after the new stock went in: a dry run leaves it for a real start to settle.
    scratch t;
    t.write("CLOTH.dat", countedstock);
    t.write("NEWOLDCLOTH.dat", shirt + pants + cap);
    t.write("OLDCLOTH.dat", jacket);
    t.write("stock.csv", counted);
    EXPECT_EQ(runwith(t, {"--replace", "stock.csv", "--dry-run"}).code, 0);
    EXPECT_EQ(runwith(t, {"--restore", "--dry-run"}).code, 0);
    EXPECT_TRUE(t.read("NEWOLDCLOTH.dat") == shirt + pants + cap);
    EXPECT_TRUE(t.read("OLDCLOTH.dat") == jacket);
    // And says that the change it tells of comes after that settling.
    EXPECT_EQ(runwith(t, {"--restore", "--dry-run"}).err,
              "clothing: A replace of CLOTH.dat was cut short; the next change that may write CLOTH.dat finishes or "
              "undoes it first.\n");

    // An OLDCLOTH.dat that is a second name of a file anyone may write is no stock to drop.
    scratch u;
    u.write("CLOTH.dat", shirt + pants + cap);
    u.write("stock.csv", counted);
    u.write("x", "forged");
    // The mode is set with chmod and not left to the umask, so x is writable by others wherever
    // the test runs.
    ASSERT_EQ(chmod(u.path("x").c_str(), 0606), 0);
    ASSERT_EQ(link(u.path("x").c_str(), u.path("OLDCLOTH.dat").c_str()), 0);
    outcome refused = runwith(u, {"--replace", "stock.csv"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "clothing: nothing was replaced: Could not keep the old stock in OLDCLOTH.dat: anyone could "
                           "have written it, and may not write the stock; CLOTH.dat and OLDCLOTH.dat are as they were\n");
    EXPECT_TRUE(u.read("CLOTH.dat") == shirt + pants + cap);
}

TEST(StockTake, AStockKeptWithASecondNameOfItsOwnerIsRestoredAndNoExportWritesOverIt) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "the files are made the POSIX way";
    scratch s, elsewhere;
    s.write("CLOTH.dat", shirt);
    s.write("OLDCLOTH.dat", pants);
    // The kept stock now has two names, one outside the folder. The restore at the end must accept
    // it all the same.
    ASSERT_EQ(link(s.path("OLDCLOTH.dat").c_str(), elsewhere.path("backup.dat").c_str()), 0);
    // Only OLDCLOTH.dat exists at this point. The other three are refused by name, before there is
    // anything to write over.
    for (const char* name : {"OLDCLOTH.dat", "NEWCLOTH.dat", "CLOTH.dat-journal", "NEWOLDCLOTH.dat"}) {
        outcome r = runwith(s, {"--export", name});
        EXPECT_EQ(r.code, 1) << name;
        EXPECT_EQ(r.err, std::string("clothing: nothing was exported: Could not write to ") + name +
                             ": It is a file the program keeps beside the stock\n");
    }
    EXPECT_TRUE(s.read("OLDCLOTH.dat") == pants);
    outcome r = runwith(s, {"--restore"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(s.read("CLOTH.dat") == pants);
    EXPECT_TRUE(s.read("OLDCLOTH.dat") == shirt);
}

TEST(StockTake, ARestoreKeepsThePermissionsTheStockHas) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "modes are POSIX ones";
    scratch s;
    s.write("CLOTH.dat", shirt);
    s.write("OLDCLOTH.dat", pants);
    // The two modes differ so that it shows which one is kept: a restore that merely renamed
    // OLDCLOTH.dat would leave the stock at 0600, shut to the group.
    ASSERT_EQ(chmod(s.path("CLOTH.dat").c_str(), 0664), 0);
    ASSERT_EQ(chmod(s.path("OLDCLOTH.dat").c_str(), 0600), 0);
    ASSERT_EQ(runwith(s, {"--restore"}).code, 0);
    struct stat st;
    ASSERT_EQ(stat(s.path("CLOTH.dat").c_str(), &st), 0);
    // The mask takes off the file type, which st_mode holds as well, and leaves the permission
    // bits with setuid, setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_TRUE(s.read("CLOTH.dat") == pants);
}

}  // namespace
