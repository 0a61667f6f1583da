// Two copies of the real program on one folder, and folders that hold traps: links, pipes,
// devices, other users' files. No record is lost, none comes back or is doubled, no success is
// claimed for a change that is not in CLOTH.dat, and no other file is touched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support.h"

using namespace texts;

using namespace items;

namespace {


std::string item(const std::string& name) { return record(name, "M", "Blue", 1, 2); }

// The names of the whole records in an inventory, in order.
std::vector<std::string> names(const std::string& bytes) {
    std::vector<std::string> all;
    for (size_t at = 0; at + 168 <= bytes.size(); at += 168) all.push_back(bytes.substr(at + 66, 50).c_str());
    return all;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

// Input that adds the named items in one visit to the add screen, then ends the program.
std::string adding(const std::vector<std::string>& items) {
    std::string in = "2\n";
    for (size_t i = 0; i < items.size(); ++i) in += items[i] + " M Blue 1 2\n" + (i + 1 < items.size() ? "y\n" : "n\n");
    return in + "6\ny\n";
}

std::vector<std::string> numbered(const std::string& prefix, int n) {
    std::vector<std::string> all;
    for (int i = 0; i < n; ++i) all.push_back(prefix + std::to_string(i));
    return all;
}

struct tworuns {
    outcome first, second;
    bool overlapped;  // the second had its input while the first was in the middle of its change
};

// Runs two copies of the program at once on dir. The second starts once the first is in the
// middle of its change, which the file `during` shows (a remove's NEWCLOTH.dat), and is given
// its input while that file is still there, or not.
tworuns together(const std::string& dir, const std::string& first, const std::string& second,
                 const std::string& during, const runoptions& secondopts = {}) {
    outcome a;
    // The first copy's sync of that file is slowed where strace can do it, so that the second
    // copy meets the change however busy the machine is.
    runoptions slowed;
    if (installed("strace") && windowsprogram().empty())
        slowed.before = {"strace", "-f", "-o", "/dev/null", "-P", dir + "/" + during, "-e", "trace=fsync", "-e",
                         "inject=fsync:delay_enter=300000"};
    std::thread t([&] { a = runpiped(dir, first, slowed); });
    const std::string path = dir + "/" + during;
    struct stat st;
    for (auto give = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         ::lstat(path.c_str(), &st) != 0 && std::chrono::steady_clock::now() < give;)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    session b(dir, secondopts);
    b.send(second);
    const bool overlapped = ::lstat(path.c_str(), &st) == 0;
    outcome rb = b.finish();
    t.join();
    // A native copy starts in an instant; one under Wine may take longer than the change.
    if (windowsprogram().empty()) {
        EXPECT_TRUE(overlapped) << "the second copy came after the first one's change";
    }
    return {a, rb, overlapped};
}

// True when the screen said that the remove was done; false when it said, as a Windows system
// that cannot replace a file another program has open may, that it was not done.
bool removeddone(const outcome& r) {
    if (count(r.out, removed) == 1) return true;
    EXPECT_FALSE(windowsprogram().empty()) << "a remove failed:\n" << r.out;
    // In the system's own words ("Access denied" under Wine), not the C library's.
    EXPECT_EQ(count(r.out, "Clothing Not Removed! Could not replace CLOTH.dat: "), 1u) << r.out;
    EXPECT_EQ(count(r.out, "Permission denied"), 0u) << r.out;
    return false;
}

// ---- two copies at once ----

// An inventory of n records of which every tenth is named Gone, and the names of those kept.
std::pair<std::string, std::vector<std::string>> everytenthgone(int n) {
    std::string bytes;
    std::vector<std::string> kept;
    for (int i = 0; i < n; ++i) {
        std::string name = i % 10 ? "Keep" + std::to_string(i) : "Gone";
        bytes += item(name);
        if (i % 10) kept.push_back(name);
    }
    return {bytes, kept};
}

TEST(TwoCopies, AddsDuringARemoveOfALargeFileAreAllKept) {
    // Every tenth record goes; a remove of this many takes long enough for the adds to meet it.
    const auto [before, kept] = everytenthgone(200000);
    int lost = 0, doubled = 0, comeback = 0, removes = 0;
    for (int round = 0; round < 4; ++round) {
        scratch s;
        s.write("CLOTH.dat", before);
        std::vector<std::string> adds = numbered("Add" + std::to_string(round) + "x", 25);
        auto [rm, add, overlapped] = together(s.dir(), "4\nGone\nn\n6\ny\n", adding(adds), "NEWCLOTH.dat");
        const bool done = removeddone(rm);
        EXPECT_EQ(count(add.out, added), adds.size()) << round;
        std::vector<std::string> now = names(s.read("CLOTH.dat"));
        for (const std::string& a : adds) {
            auto n = std::count(now.begin(), now.end(), a);
            lost += n == 0;
            doubled += n > 1;
        }
        if (done) comeback += static_cast<int>(std::count(now.begin(), now.end(), "Gone"));
        removes += done;
        // The remove keeps its records in order, and every item added follows them, in order.
        std::vector<std::string> expected = done ? kept : names(before);
        expected.insert(expected.end(), adds.begin(), adds.end());
        EXPECT_TRUE(now == expected) << "round " << round << ": " << now.size() << " records, " << expected.size()
                                     << " expected";
    }
    EXPECT_EQ(lost + doubled + comeback, 0) << lost << " lost, " << doubled << " doubled, " << comeback << " back";
    RecordProperty("removes", removes);
    RecordProperty("lost", lost);
}

TEST(TwoCopies, TwoLongAddSessionsAtOnceStoreEveryItemOnce) {
    for (int round = 0; round < 2; ++round) {
        scratch s;
        s.write("CLOTH.dat", pants);
        std::vector<std::string> a = numbered("A", 120), b = numbered("B", 120);
        // Both copies are at the add screen before either is given its items.
        session sa(s.dir()), sb(s.dir());
        sa.send("2\n");
        sb.send("2\n");
        ASSERT_TRUE(sa.expect("Name: ") && sb.expect("Name: "));
        sa.send(adding(a).substr(2));
        sb.send(adding(b).substr(2));
        outcome ra = sa.finish(), rb = sb.finish();
        EXPECT_EQ(count(ra.out, added), a.size());
        EXPECT_EQ(count(rb.out, added), b.size());
        // Each copy's items in its own order, interleaved in some way, each exactly once.
        std::vector<std::string> now = names(s.read("CLOTH.dat")), froma, fromb, others;
        ASSERT_EQ(now.size(), 1 + a.size() + b.size()) << round;
        EXPECT_EQ(now[0], "Pants");
        for (const std::string& n : now) (n[0] == 'A' ? froma : n[0] == 'B' ? fromb : others).push_back(n);
        EXPECT_EQ(froma, a) << round;
        EXPECT_EQ(fromb, b) << round;
    }
}

TEST(TwoCopies, TwoRemovesOfDifferentNamesAtOnceDropBothAndKeepTheRest) {
    const char* cycle[] = {"Alpha", "Beta", "Gamma", "Delta"};
    std::string before;
    for (int i = 0; i < 60000; ++i) before += item(cycle[i % 4]);
    struct {
        const char* what;
        bool twousers;  // two Windows users: two Wine prefixes, two lock managers, which see each
                        // other's locks only through the POSIX locks beneath
        int rounds;
    } cases[] = {{"two copies of one user", false, 4}, {"two Windows users", true, 1}};
    for (const auto& c : cases) {
        if (c.twousers && windowsprogram().empty()) continue;  // needs the Windows build under Wine
        scratch prefix;
        runoptions second;
        if (c.twousers) {
            second.env = {"WINEPREFIX=" + prefix.dir()};
            ASSERT_EQ(std::system(("WINEPREFIX=" + prefix.dir() + " WINEDEBUG=-all wineboot --init >/dev/null 2>&1").c_str()), 0);
        }
        for (int round = 0; round < c.rounds; ++round) {
            scratch s;
            s.write("CLOTH.dat", before);
            auto [ra, rb, overlapped] = together(s.dir(), "4\nAlpha\nn\n6\ny\n", "4\nBeta\nn\n6\ny\n", "NEWCLOTH.dat", second);
            const bool alpha = removeddone(ra), beta = removeddone(rb);
            std::string after;
            for (int i = 0; i < 60000; ++i)
                if (!(i % 4 == 0 && alpha) && !(i % 4 == 1 && beta)) after += item(cycle[i % 4]);
            EXPECT_TRUE(s.read("CLOTH.dat") == after)
                << c.what << ", " << round << ": " << s.read("CLOTH.dat").size() / 168 << " records";
            EXPECT_FALSE(s.exists("NEWCLOTH.dat")) << c.what;
        }
        if (c.twousers) (void)std::system(("WINEPREFIX=" + prefix.dir() + " wineserver -k >/dev/null 2>&1").c_str());
    }
}

TEST(TwoCopies, AnEditWritesOnlyOverTheRecordItWasGiven) {
    const std::string changed = " Another copy of the program changed CLOTH.dat meanwhile; please edit it again.";
    const std::string coat = record("Coat", "L", "Brown", 2, 3000), hat = record("Hat", "S", "Red", 1, 1);
    const std::string sock = record("Sock", "XS", "Grey", 5, 20);
    struct {
        const char* what;
        std::string before;
        int first;          // records edited before the other copy acts
        const char* other;  // what the other copy does meanwhile
        std::string outcome, after;
        bool replaces = false;  // the other copy puts a new CLOTH.dat in place
    } cases[] = {
        {"another copy removed a different name", shirt + pants + cap, 0, "4\nPants\nn\n",
         "\n        Clothing Not Updated!" + changed, shirt + cap, true},
        {"another copy edited the same record", shirt + pants + cap, 0, "3\nShirt\nCoat L Brown 2 3000\nn\n",
         "\n        Clothing Not Updated!" + changed, coat + pants + cap},
        {"another copy added an item", shirt + pants + cap, 0, "2\nSock XS Grey 5 20\nn\n", updated,
         jacket + pants + cap + sock},
        {"another copy edited a different record", shirt + pants + cap, 0, "3\nCap\nHat S Red 1 1\nn\n", updated,
         jacket + pants + hat},
        {"another copy removed a name after the first of two", shirt + pants + shirt2, 1, "4\nPants\nn\n",
         "\n        Clothing Only Partly Updated!" + changed, jacket + shirt2, true},
    };
    for (const auto& c : cases) {
        // Windows before 10, and Wine, refuse to replace a file that the edit has open: there the
        // other copy's remove is refused instead (removeddone).
        if (c.replaces && !windowsprogram().empty()) continue;
        scratch s;
        s.write("CLOTH.dat", c.before);
        session editing(s.dir());
        editing.send("3\nShirt\n");
        ASSERT_TRUE(editing.expect("        Name:")) << c.what << editing.report();
        for (int i = 0; i < c.first; ++i) {
            editing.send("Jacket S Green 7 1200\n");
            ASSERT_TRUE(editing.expect("        Name:")) << c.what << editing.report();
        }
        outcome other = runpiped(s.dir(), std::string(c.other) + "6\ny\n");
        EXPECT_EQ(other.code, 0) << c.what << "\n" << other.err << other.out.substr(other.out.size() > 600 ? other.out.size() - 600 : 0);
        editing.send("Jacket S Green 7 1200\nn\n6\ny\n");
        outcome r = editing.finish();
        EXPECT_EQ(r.out, menu + editvisit(c.first + 1, c.outcome) + menu + confirmexit + thanks) << c.what;
        EXPECT_EQ(s.read("CLOTH.dat"), c.after) << c.what;
    }
}

TEST(TwoCopies, AWaitForAnotherCopysChangeIsShown) {
    // The test holds the lock as a Linux copy does; the Windows build under Wine sees it too.
    const std::string waiting = "Waiting for another copy of the program to finish with CLOTH.dat...";
    struct {
        const char* what;
        std::string input, shown;
    } cases[] = {
        {"add", "2\nCap S Grey 0 -5\nn\n",
         title(44, "ADD CLOTHING") + addintro + "\n               " + waiting + added + addmore},
        {"edit", "3\nShirt\nJacket S Green 7 1200\nn\n", editvisit(1, "\n        " + waiting + updated)},
        {"remove", "4\nShirt\nn\n", removevisit("\n        " + waiting + removed)},
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("CLOTH.dat", shirt + pants);
        // Another copy's change, as the lock shows it, that lasts until the wait is shown.
        int held = holdlock(s.path("CLOTH.dat"));
        ASSERT_GE(held, 0);
        session waiter(s.dir());
        waiter.send(c.input + "6\ny\n");
        EXPECT_TRUE(waiter.expect(waiting)) << c.what;
        close(held);
        outcome r = waiter.finish();
        EXPECT_EQ(r.out, menu + c.shown + menu + confirmexit + thanks) << c.what;
    }
}

TEST(TwoCopies, ALinuxCopyAndAWindowsCopyOnOneFileWaitForEachOther) {
    if (windowsprogram().empty()) GTEST_SKIP() << "needs the Windows build under Wine beside this one";
    // Every tenth record goes; each copy adds during the other one's remove.
    const auto [before, kept] = everytenthgone(200000);
    for (bool windowsremoves : {false, true}) {
        scratch s;
        s.write("CLOTH.dat", before);
        runoptions linux, windows;
        linux.thisbuild = true;
        runoptions& remover = windowsremoves ? windows : linux;
        if (!windowsremoves && installed("strace")) {
            // Slowed, so that the Windows copy, slower to start, meets it.
            remover.before = {"strace", "-f", "-o", "/dev/null", "-P", s.path("NEWCLOTH.dat"), "-e", "trace=fsync",
                              "-e", "inject=fsync:delay_enter=2000000"};
        }
        outcome rm;
        std::thread t([&] { rm = runpiped(s.dir(), "4\nGone\nn\n6\ny\n", remover); });
        for (int i = 0; i < 20000 && !s.exists("NEWCLOTH.dat"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(s.exists("NEWCLOTH.dat")) << windowsremoves;
        outcome add = runpiped(s.dir(), adding({"Late"}), windowsremoves ? linux : windows);
        t.join();
        EXPECT_EQ(count(add.out, added), 1u) << windowsremoves << add.out;
        const bool done = removeddone(rm);
        std::vector<std::string> now = names(s.read("CLOTH.dat")), expected = done ? kept : names(before);
        expected.push_back("Late");
        EXPECT_TRUE(now == expected) << "the Windows copy " << (windowsremoves ? "removed" : "added") << ": "
                                     << now.size() << " records, " << expected.size() << " expected";
    }
}

// ---- traps in the folder ----

bool posixonly() { return windowsprogram().empty(); }

TEST(Traps, ALinkNamedNEWCLOTHIsDeletedNotFollowed) {
    // The links are made the POSIX way; the Windows build under Wine meets them as they are.
    struct {
        const char* what;
        bool tovictim;  // the link leads to a file elsewhere, rather than to CLOTH.dat
    } cases[] = {{"a link to another file", true}, {"a link to CLOTH.dat", false}};
    for (const auto& c : cases) {
        scratch s, elsewhere;
        s.write("CLOTH.dat", shirt + pants);
        elsewhere.write("victim", "somebody's file");
        std::string target = c.tovictim ? elsewhere.path("victim") : "CLOTH.dat";
        ASSERT_EQ(symlink(target.c_str(), s.path("NEWCLOTH.dat").c_str()), 0);
        outcome r = runpiped(s.dir(), "4\nShirt\nn\n6\ny\n");
        EXPECT_EQ(elsewhere.read("victim"), "somebody's file") << c.what;
        if (!c.tovictim && !posixonly()) {
            // Wine shows a Unix link as the file it leads to: this one looks like CLOTH.dat itself.
            EXPECT_EQ(r.out, menu +
                                 removevisit("\n        Clothing Not Removed! Could not delete the old NEWCLOTH.dat: It "
                                             "is a name of the inventory itself") +
                                 menu + confirmexit + thanks);
            EXPECT_EQ(s.read("CLOTH.dat"), shirt + pants);
            continue;
        }
        EXPECT_EQ(r.out, menu + removevisit(removed) + menu + confirmexit + thanks) << c.what;
        EXPECT_EQ(s.read("CLOTH.dat"), pants) << c.what;
        EXPECT_FALSE(s.exists("NEWCLOTH.dat")) << c.what;
    }
}

TEST(Traps, ALinkNamedCLOTHStaysALinkAndItsTargetIsChanged) {
    // The links are made the POSIX way; the Windows build under Wine meets them as they are.
    struct {
        const char* what;
        bool relative, chain;
    } cases[] = {{"an absolute link", false, false}, {"a relative link", true, false}, {"a chain of links", false, true}};
    for (const auto& c : cases) {
        scratch s, elsewhere;
        elsewhere.write("stock.dat", shirt + pants);
        std::string target = elsewhere.path("stock.dat");
        if (c.relative) target = "../" + elsewhere.dir().substr(elsewhere.dir().rfind('/') + 1) + "/stock.dat";
        if (c.chain) {
            ASSERT_EQ(symlink(target.c_str(), elsewhere.path("link.dat").c_str()), 0);
            target = elsewhere.path("link.dat");
        }
        ASSERT_EQ(symlink(target.c_str(), s.path("CLOTH.dat").c_str()), 0);
        outcome r = runpiped(s.dir(), "4\nShirt\nn\n2\nCap S Grey 0 -5\nn\n3\nPants\nJacket S Green 7 1200\nn\n6\ny\n");
        EXPECT_EQ(r.code, 0) << c.what;
        EXPECT_EQ(count(r.out, "Could not"), 0u) << c.what << r.out;
        EXPECT_EQ(elsewhere.read("stock.dat"), jacket + cap) << c.what;
        char link[4096] = {};
        EXPECT_GT(readlink(s.path("CLOTH.dat").c_str(), link, sizeof link - 1), 0) << c.what;
        EXPECT_EQ(std::string(link), target) << c.what;
        EXPECT_FALSE(s.exists("NEWCLOTH.dat") || elsewhere.exists("NEWstock.dat")) << c.what;
    }
}

TEST(Traps, InventoriesInOneFolderNeverShareAReplacement) {
    if (!posixonly()) GTEST_SKIP() << "the first remove is slowed the POSIX way";
    if (!installed("strace")) GTEST_SKIP() << "strace is not installed";
    // Two shops whose CLOTH.dat lead to two files of one store folder, removing at once: the
    // first one's sync of its replacement is slowed, and the second runs while it waits.
    std::string a, b, akept, bkept;
    for (int i = 0; i < 1001; ++i) a += item(i % 2 ? "GoneA" : "KeepA"), akept += i % 2 ? "" : item("KeepA");
    for (int i = 0; i < 1000; ++i) b += item(i % 2 ? "GoneB" : "KeepB"), bkept += i % 2 ? "" : item("KeepB");
    scratch store, shopa, shopb;
    store.write("a.dat", a);
    store.write("b.dat", b);
    ASSERT_EQ(symlink(store.path("a.dat").c_str(), shopa.path("CLOTH.dat").c_str()), 0);
    ASSERT_EQ(symlink(store.path("b.dat").c_str(), shopb.path("CLOTH.dat").c_str()), 0);
    runoptions slowed;
    slowed.before = {"strace", "-o", "/dev/null", "-P", store.path("NEWa.dat"), "-e", "trace=fsync",
                     "-e", "inject=fsync:delay_enter=500000"};
    outcome ra;
    std::thread first([&] { ra = runpiped(shopa.dir(), "4\nGoneA\nn\n6\ny\n", slowed); });
    for (int i = 0; i < 20000 && !store.exists("NEWa.dat"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(store.exists("NEWa.dat"));
    outcome rb = runpiped(shopb.dir(), "4\nGoneB\nn\n6\ny\n");
    EXPECT_TRUE(store.exists("NEWa.dat")) << "the second remove did not run during the first";
    first.join();
    EXPECT_EQ(ra.out, menu + removevisit(removed) + menu + confirmexit + thanks);
    EXPECT_EQ(rb.out, menu + removevisit(removed) + menu + confirmexit + thanks);
    EXPECT_TRUE(store.read("a.dat") == akept) << store.read("a.dat").size() / 168 << " records in a.dat";
    EXPECT_TRUE(store.read("b.dat") == bkept) << store.read("b.dat").size() / 168 << " records in b.dat";
    EXPECT_FALSE(store.exists("NEWa.dat") || store.exists("NEWb.dat") || store.exists("NEWCLOTH.dat"));
}

TEST(Traps, AnInventoryNamedNEWCLOTHIsNeitherDeletedNorReplacedByItsName) {
    // The links are made the POSIX way; the Windows build under Wine meets them as they are.
    struct {
        const char* what;
        std::string input, outcome, after;
    } cases[] = {
        {"a remove of a name it does not hold", "4\nCap\nn\n6\ny\n", removenotfound, shirt + pants},
        {"a remove of a name it holds", "4\nShirt\nn\n6\ny\n", removed, pants},
    };
    for (const auto& c : cases) {
        scratch store, shop;
        store.write("NEWCLOTH.dat", shirt + pants);
        ASSERT_EQ(symlink(store.path("NEWCLOTH.dat").c_str(), shop.path("CLOTH.dat").c_str()), 0);
        outcome r = runpiped(shop.dir(), c.input);
        EXPECT_EQ(r.out, menu + removevisit(c.outcome) + menu + confirmexit + thanks) << c.what;
        EXPECT_EQ(store.read("NEWCLOTH.dat"), c.after) << c.what;
        EXPECT_FALSE(store.exists("NEWNEWCLOTH.dat")) << c.what;
    }
}

TEST(Traps, HardLinksAreNeverDeletedAsLeftOversAndASplitIsSaid) {
    // The links are made the POSIX way; the Windows build under Wine meets them as they are.
    // CLOTH.dat with a second name in another folder: the remove replaces CLOTH.dat, and says
    // that the other name keeps the old stock.
    scratch s, other;
    s.write("CLOTH.dat", shirt + pants);
    ASSERT_EQ(link(s.path("CLOTH.dat").c_str(), other.path("CLOTH.dat").c_str()), 0);
    outcome r = runpiped(s.dir(), "4\nShirt\nn\n6\ny\n");
    EXPECT_EQ(r.out, menu +
                         removevisit(removed + "\n        CLOTH.dat has other names (hard links), which keep the stock as "
                                               "it was.") +
                         menu + confirmexit + thanks);
    EXPECT_EQ(s.read("CLOTH.dat"), pants);
    EXPECT_EQ(other.read("CLOTH.dat"), shirt + pants);

    // A NEWCLOTH.dat that is CLOTH.dat under another name is not deleted as a left-over.
    scratch t;
    t.write("CLOTH.dat", shirt + pants);
    ASSERT_EQ(link(t.path("CLOTH.dat").c_str(), t.path("NEWCLOTH.dat").c_str()), 0);
    r = runpiped(t.dir(), "4\nShirt\nn\n6\ny\n");
    EXPECT_EQ(r.out, menu +
                         removevisit("\n        Clothing Not Removed! Could not delete the old NEWCLOTH.dat: It is a "
                                     "name of the inventory itself") +
                         menu + confirmexit + thanks);
    EXPECT_EQ(t.read("CLOTH.dat"), shirt + pants);
    EXPECT_EQ(t.read("NEWCLOTH.dat"), shirt + pants);
}

TEST(Traps, AFileNameWithControlCharactersIsShownMasked) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "Windows names hold no control characters";
    // A link's target named with a terminal's escapes, and a replacement beside it that is the
    // target under another name: the refusal names it, and the escapes are shown as '?'.
    scratch s;
    const std::string target = "a\x1b]0;owned\x07.dat";
    s.write(target, shirt + pants);
    ASSERT_EQ(symlink(target.c_str(), s.path("CLOTH.dat").c_str()), 0);
    ASSERT_EQ(link(s.path(target).c_str(), s.path("NEW" + target).c_str()), 0);
    outcome r = runpiped(s.dir(), "4\nShirt\nn\n6\ny\n");
    EXPECT_EQ(r.out, menu +
                         removevisit("\n        Clothing Not Removed! Could not delete the old NEWa?]0;owned?.dat: It is a "
                                     "name of the inventory itself") +
                         menu + confirmexit + thanks);
    EXPECT_EQ(s.read(target), shirt + pants);
}

TEST(Traps, AnythingButARegularFileIsRefusedOnEveryScreen) {
    if (!posixonly()) GTEST_SKIP() << "pipes and devices are made the POSIX way";
    struct {
        const char* what;
        const char* reason;
    } cases[] = {{"a FIFO", "Not a regular file"}, {"a link to /dev/zero", "Not a regular file"},
                 {"a directory", "Is a directory"}};
    for (const auto& c : cases) {
        scratch s;
        std::string at = s.path("CLOTH.dat");
        if (c.what[2] == 'F') {
            ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
        } else if (c.what[2] == 'l') {
            ASSERT_EQ(symlink("/dev/zero", at.c_str()), 0);
        } else {
            ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
        }
        const std::string refused = "\n\nCould not open CLOTH.dat: " + std::string(c.reason);
        runoptions opts;
        opts.killafter_us = 10000000;  // a program that waits on the pipe or reads the device for ever
        outcome r = runpiped(s.dir(), "1\n2\n3\nCap\n4\nCap\n5\nCap\n6\ny\n", opts);
        EXPECT_EQ(r.out, menu + title(51, "ALL CLOTHES") + refused + menu + title(44, "ADD CLOTHING") + refused +
                             menu + title(44, "EDIT CLOTHING") + "        Name of the clothing you want to edit:\n\n" +
                             refused + menu + title(44, "REMOVE CLOTHING") +
                             "        Name of the clothing you want to remove:" + refused + menu +
                             title(44, "FIND CLOTHING") + "        Name of the clothing you want to find:" + refused +
                             menu + confirmexit + thanks)
            << c.what;
        EXPECT_EQ(r.code, 0) << c.what;
        EXPECT_FALSE(s.exists("NEWCLOTH.dat")) << c.what;
    }
}

TEST(Traps, TheReplacementKeepsTheModeAndTheOwner) {
    if (!posixonly()) GTEST_SKIP() << "modes and owners are POSIX ones";
    scratch s;
    s.write("CLOTH.dat", shirt + pants);
    const bool root = geteuid() == 0;
    ASSERT_EQ(chmod(s.path("CLOTH.dat").c_str(), 0640), 0);
    if (root) {
        ASSERT_EQ(chown(s.path("CLOTH.dat").c_str(), 65534, 65534), 0);  // nobody, nogroup
    }
    outcome r = runpiped(s.dir(), "4\nShirt\nn\n6\ny\n");
    EXPECT_EQ(r.out, menu + removevisit(removed) + menu + confirmexit + thanks);
    struct stat st;
    ASSERT_EQ(stat(s.path("CLOTH.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    EXPECT_EQ(s.read("CLOTH.dat"), pants);
}

TEST(Traps, TheWindowsBuildKeepsTheAttributes) {
    if (posixonly()) GTEST_SKIP() << "needs the Windows build under Wine";
    scratch s;
    s.write("CLOTH.dat", shirt + pants);
    auto attributes = [&s] {
        FILE* p = popen(("cd " + s.dir() + " && WINEDEBUG=-all wine cmd /c attrib CLOTH.dat 2>/dev/null").c_str(), "r");
        std::string shown;
        for (int c; p && (c = fgetc(p)) != EOF;) shown += static_cast<char>(c);
        if (p) pclose(p);
        return shown.substr(0, shown.find('Z'));
    };
    ASSERT_EQ(std::system(("cd " + s.dir() + " && WINEDEBUG=-all wine cmd /c attrib +h CLOTH.dat >/dev/null 2>&1").c_str()), 0);
    const std::string before = attributes();
    ASSERT_NE(before.find('H'), std::string::npos) << before;
    outcome r = runpiped(s.dir(), "4\nShirt\nn\n6\ny\n");
    EXPECT_EQ(r.out, menu + removevisit(removed) + menu + confirmexit + thanks);
    EXPECT_EQ(s.read("CLOTH.dat"), pants);
    EXPECT_EQ(attributes(), before);
}

TEST(Traps, AReadOnlyInventoryIsNotRemovedFrom) {
    if (!posixonly()) GTEST_SKIP() << "modes and users are POSIX ones";
    scratch s;
    s.write("CLOTH.dat", shirt + pants);
    runoptions opts;
    if (geteuid() == 0) {
        // Root may write any file: the test runs the program as an ordinary user instead.
        if (!installed("setpriv")) GTEST_SKIP() << "setpriv is not installed, and root may write a read-only file";
        opts.before = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        if (std::system(("setpriv --reuid=65534 --regid=65534 --clear-groups -- test -x " + std::string(CLOTHING_BIN)).c_str()))
            GTEST_SKIP() << "an ordinary user cannot reach the program in " << CLOTHING_BIN;
        ASSERT_EQ(chmod(s.dir().c_str(), 0777), 0);
        ASSERT_EQ(chown(s.path("CLOTH.dat").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(s.path("CLOTH.dat").c_str(), 0444), 0);
    outcome r = runpiped(s.dir(), "4\nShirt\nn\n6\ny\n", opts);
    EXPECT_EQ(r.out, menu + removevisit("\n        Clothing Not Removed! Could not write to CLOTH.dat: Permission denied") +
                         menu + confirmexit + thanks);
    struct stat st;
    ASSERT_EQ(stat(s.path("CLOTH.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(s.read("CLOTH.dat"), shirt + pants);
    EXPECT_FALSE(s.exists("NEWCLOTH.dat"));
}

// ---- other users ----

// A shop's users, by id alone: olive owns the stock, clem is a clerk of the shop's group, which
// olive is not in; stan is neither.
constexpr uid_t olive = 2001, clem = 2002, stan = 2003;
constexpr gid_t shop = 2100;

// The command that runs the program as uid, in its own group and these supplementary ones.
std::vector<std::string> as(uid_t uid, const std::string& groups) {
    return {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid), "--groups=" + groups, "--"};
}

// Why the program cannot be run as other users here, or "".
std::string nootherusers() {
    if (!posixonly()) return "users and modes are POSIX ones";
    if (geteuid() != 0) return "the test acts as other users, which needs root";
    if (!installed("setpriv")) return "setpriv is not installed";
    if (std::system(("setpriv --reuid=2003 --regid=2003 --clear-groups -- test -x " + std::string(CLOTHING_BIN)).c_str()))
        return "an ordinary user cannot reach the program in " + std::string(CLOTHING_BIN);
    return "";
}

// A file's owner, group and permission bits.
struct ownership {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool operator==(const ownership& o) const { return uid == o.uid && gid == o.gid && mode == o.mode; }
};
ownership ownerof(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return {0, 0, 0};
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

TEST(Users, OneWhoMayWriteTheFileButNotTheFolderChangesNothingAndIsToldWhy) {
    if (std::string why = nootherusers(); !why.empty()) GTEST_SKIP() << why;
    scratch sheets;
    sheets.write("stock.csv", "name,size,colour,quantity,price\r\nCap,S,Grey,0,-5\r\n");
    ASSERT_EQ(chmod(sheets.dir().c_str(), 0755), 0);
    struct {
        const char* what;
        std::vector<std::string> args;
        std::string typed, screen, err;
        int code;
    } cases[] = {
        {"a remove", {}, "4\nShirt\nn\n6\ny\n",
         menu + removevisit("\n        Clothing Not Removed! Could not open NEWCLOTH.dat: Permission denied") + menu + confirmexit + thanks,
         "", 0},
        {"an add", {}, "2\nCap S Grey 0 -5\nn\n6\ny\n",
         menu + title(44, "ADD CLOTHING") + addintro +
             "\n               Clothing Not Added! Could not open CLOTH.dat-journal: Permission denied" + addmore + menu +
             confirmexit + thanks,
         "", 0},
        // The whole sheet is read first, into a file that the folder must hold.
        {"an import", {"--import", sheets.path("stock.csv")}, "", "",
         "clothing: nothing was added: Could not open CLOTH.dat-staging: Permission denied\n", 1},
        {"a replace", {"--replace", sheets.path("stock.csv")}, "", "",
         "clothing: nothing was replaced: Could not open CLOTH.dat-staging: Permission denied\n", 1},
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("CLOTH.dat", shirt + pants);
        ASSERT_EQ(chown(s.dir().c_str(), olive, olive), 0);
        ASSERT_EQ(chmod(s.dir().c_str(), 0755), 0);
        ASSERT_EQ(chown(s.path("CLOTH.dat").c_str(), olive, olive), 0);
        ASSERT_EQ(chmod(s.path("CLOTH.dat").c_str(), 0666), 0);
        runoptions opts;
        opts.before = as(stan, std::to_string(stan));
        opts.arguments = c.args;
        outcome r = runpiped(s.dir(), c.typed, opts);
        EXPECT_EQ(r.out, c.screen) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(s.read("CLOTH.dat"), shirt + pants) << c.what;
        EXPECT_EQ(names(s.read("CLOTH.dat")).size(), 2u) << c.what;
        EXPECT_FALSE(s.exists("NEWCLOTH.dat") || s.exists("CLOTH.dat-journal") || s.exists("OLDCLOTH.dat")) << c.what;
    }
}

TEST(Users, AClerksRemoveInAGroupFolderMakesTheClerkTheOwner) {
    if (std::string why = nootherusers(); !why.empty()) GTEST_SKIP() << why;
    // The shop's folder and stock are of the shop's group, which olive, who owns them, is not in.
    // clem's new file cannot be given to olive: it is clem's, of the shop's group and mode; olive
    // is then one of the others, who may read her stock and not write it.
    scratch s;
    s.write("CLOTH.dat", shirt + pants);
    ASSERT_EQ(chown(s.dir().c_str(), olive, shop), 0);
    ASSERT_EQ(chmod(s.dir().c_str(), 02775), 0);
    ASSERT_EQ(chown(s.path("CLOTH.dat").c_str(), olive, shop), 0);
    ASSERT_EQ(chmod(s.path("CLOTH.dat").c_str(), 0664), 0);
    runoptions byclem, byolive;
    byclem.before = as(clem, std::to_string(shop));
    byolive.before = as(olive, std::to_string(olive));
    outcome r = runpiped(s.dir(), "4\nShirt\nn\n6\ny\n", byclem);
    EXPECT_EQ(r.out, menu + removevisit(removed) + menu + confirmexit + thanks);
    EXPECT_EQ(s.read("CLOTH.dat"), pants);
    EXPECT_TRUE(ownerof(s.path("CLOTH.dat")) == (ownership{clem, shop, 0664}))
        << ownerof(s.path("CLOTH.dat")).uid << ":" << ownerof(s.path("CLOTH.dat")).gid << " "
        << std::oct << ownerof(s.path("CLOTH.dat")).mode;

    r = runpiped(s.dir(), "1\n2\n6\ny\n", byolive);
    EXPECT_EQ(r.out, menu + title(51, "ALL CLOTHES") + listheading + listed(pants) + menu + title(44, "ADD CLOTHING") +
                         "\n\nCould not open CLOTH.dat: Permission denied" + menu + confirmexit + thanks);
    EXPECT_EQ(s.read("CLOTH.dat"), pants);
}

TEST(Users, TheImportAndTheReplaceTrustOnlyWhoMayWrite) {
    if (std::string why = nootherusers(); !why.empty()) GTEST_SKIP() << why;
    scratch sheets, home;
    sheets.write("stock.csv", "name,size,colour,quantity,price\r\nCap,S,Grey,0,-5\r\n");
    ASSERT_EQ(chmod(sheets.dir().c_str(), 0755), 0);
    // olive's private file, in a folder of hers that no one else may enter.
    ASSERT_EQ(chmod(home.dir().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(home.path("private").c_str(), 0700), 0);
    home.write("private/secret", "olive's own");
    for (const char* f : {"private/secret", "private"}) ASSERT_EQ(chown(home.path(f).c_str(), olive, olive), 0);
    const std::string forgedadd = journal(336, 336, cap, "");
    const std::string setaside = ", who may not write CLOTH.dat; it was set aside, unused, in CLOTH.dat-journal-untrusted.\n";
    const std::string notfollowed = " in a folder that others may write, so it is not followed\n";
    struct {
        const char* what;
        const char* command;
        bool link;           // CLOTH.dat is clem's link to olive's private file; else a forged journal beside it
        std::string said;    // on standard error, around the user's name
        std::string after;   // CLOTH.dat afterwards, "" for the link's target untouched
        int code;
    } cases[] = {
        // stan's journal would add Cap: it is set aside, and the change goes on without it.
        {"an import beside stan's journal", "--import", false, setaside, shirt + pants + cap, 0},
        {"a replace beside stan's journal", "--replace", false, setaside, cap, 0},
        {"an import through clem's link", "--import", true, notfollowed, "", 1},
        {"a replace through clem's link", "--replace", true, notfollowed, "", 1},
    };
    for (const auto& c : cases) {
        scratch s;
        if (c.link) {
            // The shop's folder, which the shop's group may write.
            ASSERT_EQ(chown(s.dir().c_str(), olive, shop), 0);
            ASSERT_EQ(chmod(s.dir().c_str(), 02775), 0);
            ASSERT_EQ(symlink(home.path("private/secret").c_str(), s.path("CLOTH.dat").c_str()), 0);
            ASSERT_EQ(lchown(s.path("CLOTH.dat").c_str(), clem, shop), 0);
        } else {
            // A folder that anyone may write.
            ASSERT_EQ(chown(s.dir().c_str(), olive, olive), 0);
            ASSERT_EQ(chmod(s.dir().c_str(), 0777), 0);
            s.write("CLOTH.dat", shirt + pants);
            ASSERT_EQ(chown(s.path("CLOTH.dat").c_str(), olive, olive), 0);
            s.write("CLOTH.dat-journal", forgedadd);
            ASSERT_EQ(chown(s.path("CLOTH.dat-journal").c_str(), stan, stan), 0);
        }
        runoptions opts;
        opts.before = as(olive, std::to_string(olive));
        opts.arguments = {c.command, sheets.path("stock.csv")};
        outcome r = runpiped(s.dir(), "", opts);
        EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.what << "\n" << r.err;
        if (c.link) {
            EXPECT_EQ(r.err.find("clothing: nothing was "), 0u) << c.what << "\n" << r.err;
            EXPECT_NE(r.err.find("Could not open CLOTH.dat: The link CLOTH.dat was made by "), std::string::npos) << c.what;
            EXPECT_EQ(home.read("private/secret"), "olive's own") << c.what;
            EXPECT_FALSE(s.exists("NEWCLOTH.dat") || s.exists("OLDCLOTH.dat")) << c.what;
            continue;
        }
        EXPECT_EQ(r.err.find("clothing: CLOTH.dat-journal was written by "), 0u) << c.what << "\n" << r.err;
        EXPECT_EQ(s.read("CLOTH.dat"), c.after) << c.what;
        EXPECT_EQ(s.read("CLOTH.dat-journal-untrusted"), forgedadd) << c.what;
        EXPECT_FALSE(s.exists("CLOTH.dat-journal")) << c.what;
        if (std::string(c.command) == "--replace") {
            EXPECT_EQ(s.read("OLDCLOTH.dat"), shirt + pants) << c.what;
        }
    }
}

}  // namespace
