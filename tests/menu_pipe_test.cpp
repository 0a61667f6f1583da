// The real program through pipes: menu, exit confirmation, adding and listing, exact bytes.
#include <gtest/gtest.h>

#include "support.h"

using namespace texts;

using namespace items;

namespace {

const std::string addtitle = title(44, "ADD CLOTHING");
const std::string listtitle = title(51, "ALL CLOTHES");

// The console bytes of one visit to the add screen that stores an item.
std::string addvisit() { return addtitle + addintro + added + addmore; }

// End of input at the menu is an ordinary way to leave: status 0, no confirmation and no thanks.
// Starting the program must not create CLOTH.dat either.
TEST(Menu, EndOfInputAtTheMenuEndsWithStatusZero) {
    scratch s;
    outcome r = runpiped(s.dir(), "");
    EXPECT_EQ(r.out, menu);
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(s.exists("CLOTH.dat"));
}

// Each input must give exactly one wrong choice and then the menu again, where the input ends. 0,
// 7 and -1 are numbers outside the range; the others do not read as a 32-bit number, 2147483648
// being one past the largest. If the 6 after a refused word were still read, the exit question
// would show up in the output.
TEST(Menu, ChoicesOutsideOneToSixAreWrongChoices) {
    // A word or a number too large for 32 bits also loses the rest of its line (the 6 here).
    for (const char* line : {"0\n", "7\n", "-1\n", "abc 6\n", "3x 6\n", "99999999999 6\n", "+ 6\n",
                             "2147483648 6\n", "-2147483649 6\n"}) {
        scratch s;
        outcome r = runpiped(s.dir(), line);
        EXPECT_EQ(r.out, menu + wrongchoice + menu) << line;
        EXPECT_EQ(r.code, 0) << line;
    }
}

// The exit question takes y or n in either case, and "yes" counts as y. After n the menu returns
// and the end of input there gives status 0, while input that ends with the question still open
// gives status 1. An x is refused and the question is put again. "+6" is a valid 6, unlike the
// lone "+" among the wrong choices.
TEST(Menu, ExitConfirmation) {
    struct {
        const char* input;
        std::string out;
        int code;
    } cases[] = {
        {"6\ny\n", menu + confirmexit + thanks, 0},
        {"6\nY\n", menu + confirmexit + thanks, 0},
        {"6 y\n", menu + confirmexit + thanks, 0},  // answered from the pending line
        {"6\nn\n", menu + confirmexit + menu, 0},
        {"6\nN\n", menu + confirmexit + menu, 0},
        {"6\nx\nn\n", menu + confirmexit + retryexit + confirmexit + menu, 0},
        {"6\nyes\n", menu + confirmexit + thanks, 0},
        {"6\n", menu + confirmexit, 1},  // the input ended before the answer
        {"+6\ny\n", menu + confirmexit + thanks, 0},
    };
    for (const auto& c : cases) {
        scratch s;
        outcome r = runpiped(s.dir(), c.input);
        // What the program wrote to its error stream goes into the failure message only; it is not
        // compared.
        EXPECT_EQ(r.out, c.out) << c.input << "\n" << r.err;
        EXPECT_EQ(r.code, c.code) << c.input << "\n" << r.err;
    }
}

// Listing only reads: the title comes first, then the message, and the missing file must still be
// missing afterwards.
TEST(Listing, MissingFileIsReportedAndTheMenuFollows) {
    scratch s;
    outcome r = runpiped(s.dir(), "1\n");
    EXPECT_EQ(r.out, menu + listtitle + notfound + menu);
    EXPECT_FALSE(s.exists("CLOTH.dat"));
}

// An empty file is an inventory without items, not a missing one, so the heading appears where a
// missing file gives the not-found message.
TEST(Listing, EmptyFileShowsTheHeadingAlone) {
    scratch s;
    s.write("CLOTH.dat", "");
    EXPECT_EQ(runpiped(s.dir(), "1\n").out, menu + listtitle + listheading + menu);
}

TEST(Listing, RowsArePaddedAndAWholeRecordOnlyIsShown) {
    scratch s;
    // A trailing piece shorter than a record is never shown.
    s.write("CLOTH.dat", shirt + record("Jacket", "XXL", "Red", -4, -1) + std::string(100, 'x'));
    outcome r = runpiped(s.dir(), "1\n");
    // The four numbers are the blanks after name, size, colour and quantity. The first three fill
    // columns of 27, 23 and 26: Shirt is 5 + 22, Jacket 6 + 21, XXL 3 + 20. The quantity follows
    // its own rule, with 24 blanks after 12 and 22 after -4.
    EXPECT_EQ(r.out, menu + listtitle + listheading +
                         row("Shirt", "M", "Blue", "12", "350", 22, 22, 22, 24) +
                         row("Jacket", "XXL", "Red", "-4", "-1", 21, 20, 23, 22) + menu);
}

TEST(Adding, OneItemIsStoredAsItsRecordBytes) {
    scratch s;
    outcome r = runpiped(s.dir(), "2\nShirt M Blue 3 350\nn\n");
    EXPECT_EQ(r.out, menu + addvisit() + menu);
    std::string bytes = s.read("CLOTH.dat");
    // This must stop the test on a wrong size, because substr(66, 6) throws when the file is
    // shorter than 66 bytes.
    ASSERT_EQ(bytes.size(), 168u);
    // The explicit length keeps the zero byte in the expected string; without it the string would
    // end before the zero, and the terminator in the file would go unchecked.
    EXPECT_EQ(bytes.substr(66, 6), std::string("Shirt\0", 6));
    // The quantity 3 is stored in four bytes, lowest first.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x03\0\0\0", 4));
    EXPECT_EQ(bytes, record("Shirt", "M", "Blue", 3, 350));
}

// Both y and Y open another add screen within the same visit. The listing at the end runs in the
// same process, so it also shows that the new records can be read back at once, behind the one
// that was there before.
TEST(Adding, ThreeItemsInOneVisitAreAppendedInOrderAndListedLast) {
    scratch s;
    s.write("CLOTH.dat", pants);
    outcome r = runpiped(s.dir(), "2\nShirt M Blue 12 350\ny\nCap S Red 0 0\nY\nSock XS Grey 5 20\nn\n1\n");
    EXPECT_EQ(r.out, menu + addvisit() + addvisit() + addvisit() + menu + listtitle + listheading +
                         row("Pants", "L", "Black", "3", "900", 22, 22, 21, 23) +
                         row("Shirt", "M", "Blue", "12", "350", 22, 22, 22, 24) +
                         row("Cap", "S", "Red", "0", "0", 24, 22, 23, 22) +
                         row("Sock", "XS", "Grey", "5", "20", 23, 21, 22, 23) + menu);
    EXPECT_EQ(s.read("CLOTH.dat"), pants + shirt + record("Cap", "S", "Red", 0, 0) +
                                       record("Sock", "XS", "Grey", 5, 20));
}

// Both ends of the 32-bit quantity and of the 64-bit price are valid input and must not be taken
// for overflow. One past the upper ends is refused, as RefusedEntriesAreAskedAgain checks.
TEST(Adding, ExtremeNumbersAreStored) {
    scratch s;
    runpiped(s.dir(), "2\nA B C -2147483648 9223372036854775807\nn\n2\nD E F 2147483647 -9223372036854775808\nn\n");
    EXPECT_EQ(s.read("CLOTH.dat"), record("A", "B", "C", INT32_MIN, INT64_MAX) +
                                       record("D", "E", "F", INT32_MAX, INT64_MIN));
}

// The file has 268 bytes, one record and 100 stray bytes. The new record starts at 168, not at
// 268, and covers the stray bytes, so the file ends at 336. Appending at the very end would put
// every later record out of step.
TEST(Adding, AfterATrailingPieceTheRecordGoesAtTheLastWholeRecord) {
    scratch s;
    s.write("CLOTH.dat", pants + std::string(100, 'x'));
    runpiped(s.dir(), "2\nShirt M Blue 12 350\nn\n");
    EXPECT_EQ(s.read("CLOTH.dat"), pants + shirt);
}

// A refused entry takes the rest of its line with it: "rest" must not become the size. After that
// the same question is asked again, and answers on the new line serve the questions that follow,
// as "7 8" gives quantity and price. The last case is refused twice, for size and then for form,
// before 77 is taken.
TEST(Adding, RefusedEntriesAreAskedAgain) {
    const std::string fifty(50, 'n'), fortynine(49, 'n');
    struct {
        std::string input, prompts;
        std::string stored;
    } cases[] = {
        {fifty + " rest\n" + fortynine + " M Blue 1 2\nn\n",
         "               Name: \n               Please enter at most 49 bytes (an accented letter takes two).\n",
         record(fortynine, "M", "Blue", 1, 2)},
        {"Shirt M Blue many\n7 8\nn\n",
         "\n               Quantity: \n               Please enter a whole number.\n",
         record("Shirt", "M", "Blue", 7, 8)},
        {"Shirt M Blue 2147483648\n-9 1\nn\n",
         "\n               Quantity: \n               Please enter a smaller number.\n",
         record("Shirt", "M", "Blue", -9, 1)},
        {"Shirt M Blue 1 9223372036854775808\n12.5\n77\nn\n",
         "\n               Price(in Php): \n               Please enter a smaller number.\n"
         "\n               Price(in Php): \n               Please enter a whole number.\n",
         record("Shirt", "M", "Blue", 1, 77)},
    };
    for (const auto& c : cases) {
        scratch s;
        outcome r = runpiped(s.dir(), "2\n" + c.input);
        // Only the stretch from the repeated question to its refusal is looked for, as the screens
        // around it are compared exactly in other tests.
        EXPECT_NE(r.out.find(c.prompts), std::string::npos) << c.input << "\n---\n" << r.out;
        EXPECT_NE(r.out.find(added), std::string::npos) << c.input;
        EXPECT_EQ(s.read("CLOTH.dat"), c.stored) << c.input;
    }
}

// The inputs stop before the name, after later answers, and after a refused price. A record is
// written only once all five answers are in, so the file must keep its old bytes.
TEST(Adding, InputEndingHalfwayStoresNothingAndEndsWithStatusOne) {
    for (const char* input : {"2\n", "2\nShirt", "2\nShirt M Blue", "2\nShirt M Blue 3", "2\nShirt M Blue 3 x"}) {
        scratch s;
        s.write("CLOTH.dat", pants);
        outcome r = runpiped(s.dir(), input);
        EXPECT_EQ(r.code, 1) << input;
        EXPECT_EQ(r.out.find(added), std::string::npos) << input;
        EXPECT_EQ(s.read("CLOTH.dat"), pants) << input;
    }
}

TEST(Adding, AFailedWriteIsReportedAndLeavesTheFileAsItWas) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "faults are injected the POSIX way";
    scratch s;
    const std::string before = pants + shirt + std::string(50, 'x');
    s.write("CLOTH.dat", before);
    // Room for part of the record only: a short write, then "File too large".
    runoptions opts;
    // The limit is 436 bytes. The file has 386, and the new record would run from 336 to 504, so
    // 100 of its bytes fit: they overwrite the 50 stray bytes and add 50 more. Undoing that means
    // both restoring the old tail and cutting the file back to 386.
    opts.filesizelimit = 2 * 168 + 100;
    outcome r = runpiped(s.dir(), "2\nCap S Red 1 1\nn\n6\ny\n", opts);
    EXPECT_EQ(r.out, menu + addtitle + addintro +
                         "\n               Clothing Not Added! Could not write to CLOTH.dat: File too large" +
                         addmore + menu + confirmexit + thanks);
    // A failed add is reported on the screen and the program carries on, so leaving through the
    // menu still gives status 0.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(s.read("CLOTH.dat"), before);
}

}  // namespace
