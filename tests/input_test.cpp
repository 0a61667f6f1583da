// Reading typed items: text, numbers, menu choices and answers, with what stays pending.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "console.h"

namespace {

// Hands its own two streams to the console for as long as it lives. The destructor's body runs
// before in and out are destroyed, so the console is back on the standard streams before these go.
struct typed {
    std::istringstream in;
    std::ostringstream out;
    explicit typed(const std::string& input) : in(input) { console::use(in, out); }
    ~typed() { console::usestandard(); }
    // Reads on from where the console stopped, blanks and newlines included, and uses the input
    // up: a second call gives an empty string.
    std::string rest() { return std::string(std::istreambuf_iterator<char>(in), {}); }
};

TEST(Input, TextItemsSkipBlanksAndLeaveTheRestPending) {
    typed t("  \n\t Shirt  Blue\n");
    char field[50];
    // Filled with a byte other than zero, so that zeros found after the text must have been
    // written by the read.
    std::memset(field, 'x', sizeof field);
    ASSERT_TRUE(console::readtext("Name: ", field));
    EXPECT_STREQ(field, "Shirt");
    // Shirt takes bytes 0 to 4 and its end byte 5, which leaves 50 - 6 = 44 bytes to check.
    EXPECT_EQ(std::string(field + 6, field + 50), std::string(44, '\0'));  // zeros after the text
    EXPECT_EQ(t.out.str(), "Name: ");
    EXPECT_EQ(t.rest(), "  Blue\n");
}

TEST(Input, TextOfFortyNineFitsAndFiftyIsRefusedNotCut) {
    const std::string fortynine(49, 'a'), fifty(50, 'b');
    // The words after the fifty letters must go with the refused name, or "more" would be taken as
    // the next one.
    typed t(fifty + " more on the line\n" + fortynine + "\n");
    char field[50];
    ASSERT_TRUE(console::readtext("\n        Name:", field));
    EXPECT_EQ(std::string(field), fortynine);
    // The message is indented by the prompt's own eight spaces, and the prompt is then repeated
    // whole, with its leading newline.
    EXPECT_EQ(t.out.str(), "\n        Name:\n        Please enter at most 49 bytes (an accented letter takes two).\n\n        Name:");
}

TEST(Input, TheLimitIsInBytesAndTheMessageSaysSo) {
    std::string accented;  // 24 letters of two bytes and one of one: 49 bytes
    for (int i = 0; i < 24; ++i) accented += "\xc3\xa9";
    // In bytes: 48 + 1 = 49 fits, 48 + 2 = 50 and 48 + 3 = 51 do not, 46 + 3 = 49 fits although
    // its last letter takes three.
    struct {
        std::string typed;
        bool refused;
    } cases[] = {{accented + "a", false}, {accented + "\xc3\xa9", true}, {accented + "\xe6\x97\xa5", true},
                 {std::string(46, 'x') + "\xe6\x97\xa5", false}};
    for (const auto& c : cases) {
        typed t(c.typed + "\nok\n");
        char field[50];
        ASSERT_TRUE(console::readtext("  Name:", field));
        EXPECT_EQ(std::string(field), c.refused ? "ok" : c.typed) << c.typed.size();
        EXPECT_EQ(t.out.str(), c.refused ? "  Name:\n  Please enter at most 49 bytes (an accented letter takes two).\n  Name:"
                                         : "  Name:")
            << c.typed.size();
    }
}

TEST(Input, InvisibleFormatCharactersAreRefusedAndAskedAgain) {
    // The character stands at the start, in the middle or at the end of the name, since each place
    // must be looked at.
    struct {
        std::string typed;
        const char* named;
    } cases[] = {
        {"\xe2\x80\xaeShirt", "U+202E"},          {"Shirt\xe2\x80\x8b", "U+200B"}, {"Sh\xe2\x80\x8dirt", "U+200D"},
        {"Shirt\xe2\x81\xa0", "U+2060"},          {"\xef\xbb\xbfShirt", "U+FEFF"}, {"\xe2\x81\xa6Shirt\xe2\x81\xa9", "U+2066"},
        {"Ni\xf1o\xe2\x80\xaa", "U+202A"},  // after bytes that are no UTF-8
    };
    for (const auto& c : cases) {
        // Blue shares the refused name's line and must be dropped with it; the next name comes
        // from the line below.
        typed t(c.typed + " Blue\nShirt\n");
        char field[50];
        ASSERT_TRUE(console::readtext("\n    Name:", field));
        EXPECT_STREQ(field, "Shirt") << c.named;
        EXPECT_EQ(t.out.str(), "\n    Name:\n    Please enter visible characters only: " + std::string(c.named) +
                                   " is invisible.\n\n    Name:")
            << c.named;
    }
}

TEST(Input, NumbersOfEachWidth) {
    // A number one past its type's range is refused, not wrapped: 2147483648 asks again and takes
    // the 5. Length alone refuses nothing, as the zeros before 12 show. A sign without digits and
    // a number with letters after it are refused.
    struct {
        const char* input;
        bool wide;   // read as a 64-bit price rather than a 32-bit quantity
        long long value;
        int refusals;
    } cases[] = {
        {"42", false, 42, 0},
        {"+7", false, 7, 0},
        {"-0", false, 0, 0},
        {"-2147483648", false, INT32_MIN, 0},
        {"2147483647", false, INT32_MAX, 0},
        {"2147483648\n5", false, 5, 1},
        {"00000000000000000000000000000000000000012", false, 12, 0},
        {"ten\n10", false, 10, 1},
        {"1e3 junk\n- \n3", false, 3, 2},
        {"9223372036854775807", true, INT64_MAX, 0},
        {"-9223372036854775808", true, INT64_MIN, 0},
        {"9223372036854775808\n-1", true, -1, 1},
        {"99999999999999999999999999\n1", true, 1, 1},
    };
    for (const auto& c : cases) {
        // Most of these inputs have no final newline, so a number that the end of input cuts off
        // must still count.
        typed t(c.input);
        long long got = 0;
        bool ok;
        if (c.wide) {
            int64_t v = 0;
            ok = console::readnumber("P:", v);
            got = v;
        } else {
            int32_t v = 0;
            ok = console::readnumber("P:", v);
            got = v;
        }
        EXPECT_TRUE(ok) << c.input;
        EXPECT_EQ(got, c.value) << c.input;
        size_t prompts = 0;
        // Each refusal asks once more, so the prompts shown are the refusals plus one.
        for (size_t at = 0; (at = t.out.str().find("P:", at)) != std::string::npos; ++at) ++prompts;
        EXPECT_EQ(prompts, 1u + c.refusals) << c.input;
    }
}

TEST(Input, ChoiceReadsZeroForAnythingButANumber) {
    // After a number the rest of the line stays pending; after anything else the whole line goes,
    // its newline too. 4294967297 is 2^32 + 1, which cut to 32 bits would pass for choice 1. A
    // negative number is handed on as it is.
    struct {
        const char* input;
        int32_t choice;
        const char* rest;
    } cases[] = {{"3 y\n", 3, " y\n"}, {"abc y\nnext", 0, "next"}, {"4294967297 y\n", 0, ""},
                 {"-1\n", -1, "\n"}};
    for (const auto& c : cases) {
        typed t(c.input);
        // A value that no case expects, so that a zero must come from the read itself.
        int32_t choice = 99;
        ASSERT_TRUE(console::readchoice(choice)) << c.input;
        EXPECT_EQ(choice, c.choice) << c.input;
        EXPECT_EQ(t.rest(), c.rest) << c.input;
    }
}

TEST(Input, AnAnswerIsOneCharacterAndYesLeavesEs) {
    typed t("\n  yes\n");
    char a = 0;
    ASSERT_TRUE(console::readanswer(a));
    EXPECT_EQ(a, 'y');
    char field[50];
    // The read of an answer takes only the y, so the next item read starts with what is left of
    // the word.
    ASSERT_TRUE(console::readtext("", field));
    EXPECT_STREQ(field, "es");
}

TEST(Input, EndOfInputIsReportedByEveryRead) {
    char field[50];
    int32_t n32;
    int64_t n64;
    char a;
    for (int which = 0; which < 5; ++which) {
        // Blanks alone: each read has to skip them and then meet the end, rather than stop at the
        // first newline.
        typed t("   \n ");
        bool ok = which == 0   ? console::readtext("", field)
                  : which == 1 ? console::readnumber("", n32)
                  : which == 2 ? console::readnumber("", n64)
                  : which == 3 ? console::readchoice(n32)
                               : console::readanswer(a);
        EXPECT_FALSE(ok) << which;
        EXPECT_TRUE(console::ended()) << which;
    }
    typed t("12x");  // a refused number at the very end must not loop
    EXPECT_FALSE(console::readnumber("", n32));
}

// Standard input and output on a terminal of the test's own, echo off, while it lasts: a clear or
// a key wait that reached them, rather than the streams handed over, shows there.
class terminalstandard {
public:
    // Any early return leaves ready_ false, which the test takes as its cue to skip; the
    // destructor still closes what was opened.
    terminalstandard() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave < 0) return;
        termios t{};
        tcgetattr(slave, &t);
        // With echo on, the keys typed would come back as terminal output, and shown() could not
        // tell them from a clear.
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(slave, TCSANOW, &t);
        // Without this, the read in shown() would wait forever once the terminal's output is used
        // up.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        saved_[0] = dup(STDIN_FILENO);
        saved_[1] = dup(STDOUT_FILENO);
        ready_ = saved_[0] >= 0 && saved_[1] >= 0 && dup2(slave, STDIN_FILENO) >= 0 && dup2(slave, STDOUT_FILENO) >= 0;
        // Standard input and output now hold the terminal open, so this descriptor is no longer
        // needed.
        close(slave);
    }
    ~terminalstandard() {
        restore();
        if (master_ >= 0) close(master_);
    }
    bool ready() const { return ready_; }
    // Types text at the terminal's keyboard.
    void type(const std::string& text) { ASSERT_EQ(write(master_, text.data(), text.size()), (ssize_t)text.size()); }
    // Bytes typed that no one has read yet (whole lines: the terminal is in line mode), once the
    // terminal has had a moment to pass on what was typed.
    int pending() const {
        // Waits at most 200 times 5 ms, about a second; then gives 0 when nothing is pending, or
        // -1 when the count could not be had.
        int n = -1;
        for (int i = 0; i < 200 && (ioctl(STDIN_FILENO, FIONREAD, &n) != 0 || n == 0); ++i) usleep(5000);
        return n;
    }
    // What was written to the terminal.
    std::string shown() const {
        std::string s;
        char buf[256];
        for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
        return s;
    }
    // Standard input and output as they were.
    void restore() {
        // The descriptors 0 and 1 serve as indexes into saved_. Setting an entry back to -1 makes
        // a second call, such as the destructor's after the test's own, do nothing.
        for (int d : {STDIN_FILENO, STDOUT_FILENO})
            if (saved_[d] >= 0) dup2(saved_[d], d), close(saved_[d]), saved_[d] = -1;
    }

private:
    int master_ = -1, saved_[2] = {-1, -1};
    bool ready_ = false;
};

TEST(Input, ClearAndKeyWaitTouchNeitherTheTerminalNorTheStreamsHandedOver) {
    terminalstandard term;
    if (!term.ready()) GTEST_SKIP() << "no pseudo-terminal to put under standard input and output";
    term.type("z\n");
    int before = term.pending();
    std::string onstream;
    {
        // The k is on the stream and the z on the terminal, so a key taken from either place would
        // show.
        typed t("k");
        console::clear();
        console::waitkey();
        // Output before the bar, unread input after it: "|k" means that nothing was written and
        // nothing read.
        onstream = t.out.str() + "|" + t.rest();
    }
    // Must come before restore(), since pending() asks standard input, which has to be the
    // terminal still.
    const int after = term.pending();
    const std::string shown = term.shown();
    term.restore();  // what the checks print goes to the test's own output
    EXPECT_EQ(onstream, "|k");
    EXPECT_EQ(shown, "") << "a clear or a key wait reached the terminal";
    // The z and its newline. This also proves that the count works, so that the equality below
    // does not merely compare two failures.
    EXPECT_EQ(before, 2);
    EXPECT_EQ(after, before) << "the key wait read the terminal's keyboard";
}

}  // namespace
