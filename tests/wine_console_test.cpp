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

}  // namespace
