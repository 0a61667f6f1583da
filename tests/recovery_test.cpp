// The real program started on a folder that a crash or a power cut left with a journal: every
// screen first finishes the change, or forgets a journal that never reached the file, or sets
// aside one that the file has outgrown, and says so in one line only when the user must know.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "support.h"

using namespace texts;
using namespace items;

namespace {

// Choice 1 lists all the clothes; 6 and then y leave the program. The list is the plainest screen
// to start on, and it changes no record itself, so what differs in the file afterwards is the
// recovery's work.
const std::string listing = "1\n6\ny\n";
// The blank lines are part of what is compared: the notice must fit exactly between the screen's
// title and the list's heading.
const std::string setaside = "\n\nA change to CLOTH.dat was cut short and the file was changed since; the change was "
                             "set aside in CLOTH.dat-journal-overtaken.\n\n";

TEST(Recovery, EveryScreenFinishesOrForgetsAChangeCutShort) {
    // The arguments are the record's offset, the file's length before the change, the new bytes
    // and the old ones. A record takes 168 bytes, so 336 is a file of two. The edit rewrites
    // offset 0; the add starts at 336, the very end, and so has no old bytes to give.
    const std::string editshirt = journal(0, 336, jacket, shirt), addcap = journal(336, 336, cap, "");
    // A mixed record counts as a cut only if the mix changes at a sector boundary. The fourth
    // record starts at 3 * 168 = 504, so 8 new bytes reach 512 and the edit is finished. In the
    // first record 100 new bytes end inside a sector, so the file was changed some other way and
    // the journal is set aside.
    struct {
        const char* what;
        std::string before, journal, input, after;
        // Rows that leave out the last two fields expect a silent recovery and no journal set
        // aside.
        std::string said = "";            // the one line shown, if any
        bool overtaken = false;           // the journal is set aside
    } cases[] = {
        {"an edit cut short before the record was written", shirt + pants, editshirt, listing, jacket + pants},
        // The fourth record lies across the sector boundary at 512: a cut kept its first sector only.
        {"an edit cut short with one sector of its record written", shirt + pants + cap + jacket.substr(0, 8) + shirt.substr(8),
         journal(504, 672, jacket, shirt), listing, shirt + pants + cap + jacket},
        {"a journal whose record was torn within a sector since", jacket.substr(0, 100) + shirt.substr(100) + pants,
         editshirt, listing, jacket.substr(0, 100) + shirt.substr(100) + pants, setaside, true},
        {"an edit that was done, its journal not yet deleted", jacket + pants, editshirt, "5\nJacket\nn\n6\ny\n",
         jacket + pants},
        {"an add cut short before its record", shirt + pants, addcap, "3\nPants\nHat S Red 1 1\nn\n6\ny\n",
         shirt + record("Hat", "S", "Red", 1, 1) + cap},
        {"an add whose length grew without its bytes", shirt + pants + std::string(168, '\0'), addcap, listing,
         shirt + pants + cap},
        {"an add over a trailing piece", shirt + pants.substr(0, 60), journal(168, 228, cap, pants.substr(0, 60)),
         "2\nHat S Red 1 1\nn\n6\ny\n", shirt + cap + record("Hat", "S", "Red", 1, 1)},
        {"a journal cut short before it was synced", shirt + pants, editshirt.substr(0, 200), listing, shirt + pants},
        {"a journal of zeros", shirt + pants, std::string(368, '\0'), listing, shirt + pants},
        {"a journal whose record was changed since", cap + pants, editshirt, listing, cap + pants, setaside, true},
        {"a journal whose file was cut back since", shirt, addcap, listing, shirt, setaside, true},
    };
    for (const auto& c : cases) {
        scratch s;
        s.write("CLOTH.dat", c.before);
        s.write("CLOTH.dat-journal", c.journal);
        outcome r = runpiped(s.dir(), c.input);
        EXPECT_EQ(r.code, 0) << c.what;
        EXPECT_EQ(s.read("CLOTH.dat"), c.after) << c.what;
        // The journal's own name must be free after each outcome, whether the change was finished,
        // forgotten or set aside.
        EXPECT_FALSE(s.exists("CLOTH.dat-journal")) << c.what;
        EXPECT_EQ(s.exists("CLOTH.dat-journal-overtaken"), c.overtaken) << c.what;
        if (c.overtaken) {
            // What is set aside must be the journal byte for byte, since it is the only record of
            // the change that was not made.
            EXPECT_EQ(s.read("CLOTH.dat-journal-overtaken"), c.journal) << c.what;
        }
        if (c.said.empty()) {
            // The notices share the words "cut short", so their absence shows that the recovery
            // said nothing.
            EXPECT_EQ(r.out.find("cut short"), std::string::npos) << c.what << "\n" << r.out;
        } else {
            EXPECT_NE(r.out.find(title(51, "ALL CLOTHES") + c.said + listheading), std::string::npos) << c.what << "\n" << r.out;
        }
    }
}

TEST(Recovery, AJournalThatIsALinkOrAPipeIsDeletedNotFollowed) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "links and pipes are made the POSIX way";
    for (bool fifo : {false, true}) {
        scratch s;
        s.write("CLOTH.dat", shirt + pants);
        // The link leads here, so a program that wrote or emptied the journal through the link
        // would change this text.
        s.write("victim", "untouched");
        if (fifo) {
            ASSERT_EQ(mkfifo(s.path("CLOTH.dat-journal").c_str(), 0644), 0);
        } else {
            ASSERT_EQ(symlink(s.path("victim").c_str(), s.path("CLOTH.dat-journal").c_str()), 0);
        }
        runoptions opts;
        opts.killafter_us = 10000000;  // one that waited on the pipe would hang
        // An add is made as well as a start, to show that the program can still save once the odd
        // journal is out of the way.
        outcome r = runpiped(s.dir(), "2\nCap S Grey 0 -5\nn\n6\ny\n", opts);
        EXPECT_EQ(r.code, 0) << fifo;
        EXPECT_EQ(s.read("CLOTH.dat"), shirt + pants + cap) << fifo;
        EXPECT_EQ(s.read("victim"), "untouched") << fifo;
        EXPECT_FALSE(s.exists("CLOTH.dat-journal")) << fifo;
    }
}

TEST(Recovery, AUserWhoMayNotWriteSeesTheFileAsItIsAndIsTold) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "modes and users are POSIX ones";
    if (geteuid() != 0) GTEST_SKIP() << "the test gives the files to another user, which needs root";
    if (!installed("setpriv")) GTEST_SKIP() << "setpriv is not installed";
    // Tried first as the same user the program will run as, because a build folder closed to
    // others would fail the test for a reason that has nothing to do with recovery.
    if (std::system(("setpriv --reuid=65534 --regid=65534 --clear-groups -- test -x " + std::string(CLOTHING_BIN)).c_str()))
        GTEST_SKIP() << "an ordinary user cannot reach the program in " << CLOTHING_BIN;
    scratch s;
    // Others may enter and read the folder but not create, rename or delete in it, so that user
    // can neither finish the change nor remove the journal.
    ASSERT_EQ(chmod(s.dir().c_str(), 0755), 0);
    s.write("CLOTH.dat", shirt + pants);
    s.write("CLOTH.dat-journal", journal(0, 336, jacket, shirt));
    runoptions opts;
    opts.before = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    outcome r = runpiped(s.dir(), "5\nShirt\nn\n6\ny\n", opts);
    EXPECT_NE(r.out.find("\n\nA change to CLOTH.dat was cut short; someone who may write CLOTH.dat must open the "
                         "program to finish it.\n\n"),
              std::string::npos)
        << r.out;
    // The search is for the old record: the journal would turn Shirt into Jacket, so finding Shirt
    // shows the file was read as it stands.
    EXPECT_NE(r.out.find("Name:Shirt"), std::string::npos) << r.out;
    EXPECT_EQ(s.read("CLOTH.dat"), shirt + pants);
    // The owner's next start finishes it.
    runpiped(s.dir(), listing);
    // This run is without setpriv, so as root. Jacket can only come from the journal, which proves
    // that the first run left it in place.
    EXPECT_EQ(s.read("CLOTH.dat"), jacket + pants);
    EXPECT_FALSE(s.exists("CLOTH.dat-journal"));
}

}  // namespace
