// A stock take as the owner runs it: what a replace changes, told item by item; --dry-run that
// tells it and changes nothing; --restore that puts the stock before back, and back again; and
// the tills' changes made while a sheet is read, never silently undone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support.h"

using namespace items;

namespace {

const std::string header = "name,size,colour,quantity,price\r\n";
// Shirt counted 10 where 12 were, Pants gone, Jacket new, Cap as it was.
const std::string counted = header + "Shirt,M,Blue,10,350\r\nCap,S,Grey,0,-5\r\nJacket,S,Green,7,1200\r\n";
const std::string countedstock = record("Shirt", "M", "Blue", 10, 350) + cap + jacket;
const std::string changes =
    "Item by item: 1 changed, 1 dropped, 1 added, 1 the same.\n"
    "Changed (before -> after):\n"
    "  Shirt M Blue: quantity 12 -> 10\n"
    "Dropped (in the stock before, not in the new one):\n"
    "  Pants L Black, quantity 3, price 900\n"
    "Added (in the new stock, not in the one before):\n"
    "  Jacket S Green, quantity 7, price 1200\n";

TEST(StockTake, ADryRunTellsWhatAReplaceWouldChangeAndChangesNothing) {
    scratch s;
    s.write("CLOTH.dat", shirt + pants + cap);
    s.write("OLDCLOTH.dat", jacket);
    s.write("stock.csv", counted);
    outcome dry = runwith(s, {"--replace", "stock.csv", "--dry-run"});
    EXPECT_EQ(dry.code, 0) << dry.err;
    EXPECT_EQ(dry.out, "Would replace 3 items with 3 from stock.csv; nothing was changed (--dry-run).\n" + changes);
    EXPECT_TRUE(s.read("CLOTH.dat") == shirt + pants + cap);
    EXPECT_TRUE(s.read("OLDCLOTH.dat") == jacket);

    outcome done = runwith(s, {"--replace", "stock.csv"});
    EXPECT_EQ(done.code, 0) << done.err;
    EXPECT_EQ(done.out, "Replaced 3 items with 3 from stock.csv; the 3 before are in OLDCLOTH.dat.\n" + changes);
    EXPECT_TRUE(s.read("CLOTH.dat") == countedstock);
    EXPECT_TRUE(s.read("OLDCLOTH.dat") == shirt + pants + cap);

    s.write("delivery.csv", header + "Coat,XL,Red,2,80\r\n");
    outcome dryimport = runwith(s, {"--import", "delivery.csv", "--dry-run"});
    EXPECT_EQ(dryimport.out, "Would add 1 item from delivery.csv to CLOTH.dat; nothing was changed (--dry-run).\n"
                             "Item by item: 0 changed, 0 dropped, 1 added, 0 the same.\n"
                             "Added (in the new stock, not in the one before):\n"
                             "  Coat XL Red, quantity 2, price 80\n");
    EXPECT_TRUE(s.read("CLOTH.dat") == countedstock);
}

TEST(StockTake, AReportNamesAScreenfulOfEachKindAndCountsTheRest) {
    scratch s;
    std::string stock, sheet = header;
    for (int i = 0; i < 30; ++i) {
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
    EXPECT_EQ(r.out.find("Item8 "), std::string::npos) << r.out;
}

TEST(StockTake, ARestorePutsTheStockBeforeBackAndASecondOneUndoesIt) {
    scratch s;
    s.write("CLOTH.dat", shirt + pants + cap);
    s.write("stock.csv", counted);
    ASSERT_EQ(runwith(s, {"--replace", "stock.csv"}).code, 0);

    outcome back = runwith(s, {"--restore"});
    EXPECT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(back.out.substr(0, back.out.find('\n') + 1),
              "Restored 3 items from OLDCLOTH.dat; the 3 it replaced are now in OLDCLOTH.dat, and --restore again puts them "
              "back.\n");
    EXPECT_NE(back.out.find("  Shirt M Blue: quantity 10 -> 12\n"), std::string::npos) << back.out;
    EXPECT_TRUE(s.read("CLOTH.dat") == shirt + pants + cap);
    EXPECT_TRUE(s.read("OLDCLOTH.dat") == countedstock);

    outcome again = runwith(s, {"--restore"});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_TRUE(s.read("CLOTH.dat") == countedstock);
    EXPECT_TRUE(s.read("OLDCLOTH.dat") == shirt + pants + cap);
    EXPECT_FALSE(s.exists("NEWCLOTH.dat") || s.exists("NEWOLDCLOTH.dat"));

    // A dry run of it changes nothing.
    outcome dry = runwith(s, {"--restore", "--dry-run"});
    EXPECT_EQ(dry.out.substr(0, dry.out.find('\n') + 1), "Would put OLDCLOTH.dat back as CLOTH.dat; nothing was changed (--dry-run).\n");
    EXPECT_TRUE(s.read("CLOTH.dat") == countedstock);
}

TEST(StockTake, ARestoreWithoutAStockKeptSaysSoAndChangesNothing) {
    struct {
        const char* what;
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
    runoptions slow;
    slow.before = {"sh", "-c", "{ cat rows.csv; sleep 2; } | exec \"$@\"", "sh"};
    slow.arguments = {"--replace", "-"};
    outcome replaced;
    std::thread replacing([&] { replaced = runpiped(s.dir(), "", slow); });
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    outcome add = runpiped(s.dir(), "2\nCap S Grey 0 -5\nn\n6\ny\n");
    replacing.join();
    EXPECT_NE(add.out.find("Clothing Added Successfully!"), std::string::npos) << add.out;
    EXPECT_EQ(add.out.find("Waiting for another copy"), std::string::npos) << add.out;
    EXPECT_EQ(replaced.code, 1);
    EXPECT_EQ(replaced.err, "clothing: another copy of the program changed CLOTH.dat while (standard input) was read; "
                            "nothing was replaced (try again once the other tills are done)\n");
    EXPECT_TRUE(s.read("CLOTH.dat") == shirt + pants + cap);
    EXPECT_FALSE(s.exists("OLDCLOTH.dat"));
}

}  // namespace
