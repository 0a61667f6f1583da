// The Windows build in a real console: Wine gives it one inside a tmux pane. The key wait
// blocks, one key releases it unechoed, a key of two codes leaves nothing behind, and every
// screen clears the window through the console API. (Wine delivers no F1, Home, End or Escape
// to _getch, and ends a program on Ctrl-C itself, so those are not tried.)
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "support.h"

namespace {

// The first line of the pane that holds text, counted from 0.
int firsttextline(const std::string& screen) {
    std::istringstream lines(screen);
    int n = 0;
    for (std::string line; std::getline(lines, line); ++n)
        if (line.find_first_not_of(' ') != std::string::npos) return n;
    return -1;
}

const char menutitle[] = "WELCOME TO CLOTHING MANAGEMENT SYSTEM";
const char prompt[] = "Please Enter Required Option:";
const char wrong[] = "Wrong Choice....Please Retry!!!";

TEST(WindowsConsole, KeyWaitsAndClearingInARealConsole) {
    const std::string exe = windowsprogram();
    if (exe.empty()) GTEST_SKIP() << "no Windows build under test (CLOTHING_EXE is not set)";
    if (!installed("tmux") || !installed("wine")) GTEST_SKIP() << "tmux or Wine is not installed";
    scratch s;
    tmuxpane pane("cd " + s.dir() + " && wine " + exe + "; echo exit status $?; sleep 60", 120, 60);
    ASSERT_TRUE(pane.await(prompt, 60000)) << pane.screen();
    EXPECT_EQ(firsttextline(pane.screen()), 1) << pane.screen();  // a blank line, then the title

    // A wrong choice waits for a key: nothing more happens until one comes.
    for (const char* key : {"x", "Up"}) {
        pane.keys("0 Enter");
        ASSERT_TRUE(pane.await(wrong)) << pane.screen();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::string waiting = pane.screen();
        EXPECT_NE(waiting.find(wrong), std::string::npos) << key << ": the key wait did not block\n" << waiting;
        pane.keys(key);
        // The key clears the window, unechoed, and the menu stands alone at its top.
        for (int i = 0; i < 200 && pane.screen().find(wrong) != std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(pane.await(prompt)) << pane.screen();
        std::string cleared = pane.screen();
        EXPECT_EQ(cleared.find(wrong), std::string::npos) << key << "\n" << cleared;
        EXPECT_EQ(firsttextline(cleared), 1) << key << "\n" << cleared;
        EXPECT_EQ(cleared.find(menutitle), cleared.rfind(menutitle)) << key << ": not cleared\n" << cleared;
    }

    // The second code of the arrow key is not left for the next wait, which blocks again.
    pane.keys("6 Enter");
    ASSERT_TRUE(pane.await("Are You Sure, You Want To EXIT (y/n)?")) << pane.screen();
    pane.keys("y Enter");
    ASSERT_TRUE(pane.await("THANKS")) << pane.screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(pane.screen().find("exit status"), std::string::npos) << "the last key wait did not block";
    pane.keys("q");
    EXPECT_TRUE(pane.await("exit status 0")) << pane.screen();
}

TEST(WindowsConsole, TextTypedIsStoredAsUtf8AndShownAsTyped) {
    const std::string exe = windowsprogram();
    if (exe.empty()) GTEST_SKIP() << "no Windows build under test (CLOTHING_EXE is not set)";
    if (!installed("tmux") || !installed("wine")) GTEST_SKIP() << "tmux or Wine is not installed";
    scratch s;
    // A UTF-8 terminal, as Linux users have: the console gives the program UTF-16 either way.
    tmuxpane pane("cd " + s.dir() + " && LANG=C.UTF-8 wine " + exe + "; echo exit status $?; sleep 60", 150, 50);
    ASSERT_TRUE(pane.await(prompt, 60000)) << pane.screen();
    pane.keys("2 Enter");
    ASSERT_TRUE(pane.await("Name:")) << pane.screen();
    pane.run("send-keys -t t -l 'Caf\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac'");
    pane.keys("Enter M Enter Blue Enter 1 Enter 2 Enter");
    ASSERT_TRUE(pane.await("Clothing Added Successfully!")) << pane.screen();
    pane.keys("x");
    ASSERT_TRUE(pane.await("(y/n)")) << pane.screen();
    pane.keys("n Enter 1 Enter");
    ASSERT_TRUE(pane.await("Price(in rupees)")) << pane.screen();
    // Stored as the Linux build stores it, and shown as it was typed.
    EXPECT_EQ(s.read("CLOTH.dat"), record("Caf\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac", "M", "Blue", 1, 2));
    EXPECT_TRUE(pane.await("Caf\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac")) << pane.screen();
    pane.keys("x 6 Enter y Enter");
    ASSERT_TRUE(pane.await("THANKS")) << pane.screen();
    pane.keys("q");
    EXPECT_TRUE(pane.await("exit status 0")) << pane.screen();
    // And exported with the same bytes.
    runoptions opts;
    opts.arguments = {"--export"};
    EXPECT_NE(runpiped(s.dir(), "", opts).out.find("\nCaf\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac,M,Blue,1,2"), std::string::npos);
}

TEST(WindowsConsole, ARowOfLettersBeyondASCIIEndsWhereAnASCIIRowDoes) {
    const std::string exe = windowsprogram();
    if (exe.empty()) GTEST_SKIP() << "no Windows build under test (CLOTHING_EXE is not set)";
    if (!installed("tmux") || !installed("wine")) GTEST_SKIP() << "tmux or Wine is not installed";
    // As on Linux: the console pads by the columns it shows, through WriteConsoleW.
    scratch s;
    s.write("CLOTH.dat", record("Camisa-ni\xc3\xb1o", "\xe6\x97\xa5\xe6\x9c\xac", "Cafe\xcc\x81\xe2\x80\x8b", 12, 350));
    tmuxpane pane("cd " + s.dir() + " && LANG=C.UTF-8 wine " + exe + "; echo exit status $?; sleep 60", 200, 50);
    ASSERT_TRUE(pane.await(prompt, 60000)) << pane.screen();
    pane.keys("1 Enter");
    ASSERT_TRUE(pane.await("350")) << pane.screen();
    EXPECT_NE(pane.screen().find("Camisa-ni\xc3\xb1o"), std::string::npos) << pane.screen();
    const size_t end = texts::row("Shirt", "M", "Blue", "12", "350", 22, 22, 22, 24).size() - 1;  // without its line end
    std::string at;
    for (int i = 0; i < 40 && (at = pane.run("display -p -t t '#{cursor_x}'")) != std::to_string(end) + "\n"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(at, std::to_string(end) + "\n") << pane.screen();
    pane.keys("x 6 Enter y Enter");
    ASSERT_TRUE(pane.await("THANKS")) << pane.screen();
    pane.keys("q");
    EXPECT_TRUE(pane.await("exit status 0")) << pane.screen();
}

}  // namespace
