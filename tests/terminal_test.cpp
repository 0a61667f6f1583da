// The real program on a pseudo-terminal: clearing, the unechoed key wait, keys typed ahead,
// keys of several bytes, the terminal's modes after an exit and after a signal, and the new files
// a signal in the middle of a change leaves behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

const std::string clearscreen = "\x1b[H\x1b[2J\x1b[3J";

// What the terminal shows for text the program writes: line ends become CR LF.
std::string onterminal(const std::string& s) {
    std::string r;
    for (char c : s) {
        if (c == '\n') r += '\r';
        r += c;
    }
    return r;
}

class terminal {
public:
    // The program on a terminal of its own, or an interactive shell there with job control,
    // which runs the program when asked (viashell); the program runs under the command `before`
    // when one is given (strace, say).
    explicit terminal(const std::string& dir, bool viashell = false, std::vector<std::string> args = {},
                      std::vector<std::string> before = {}) {
        args.insert(args.begin(), CLOTHING_BIN);
        args.insert(args.begin(), before.begin(), before.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            // As a job a shell starts on a terminal: the signals a key sends are not ignored, even
            // when this test was started in the background.
            for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
            if (viashell) {
                unsetenv("ENV");
                setenv("PS1", "$ ", 1);
                execl("/bin/sh", "sh", "-i", static_cast<char*>(nullptr));
            }
            execvp(argv[0], argv.data());
            _exit(127);
        }
        // Held open so the modes can still be read after the program has gone.
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        tcgetattr(slave_, &initial_);
    }
    ~terminal() {
        if (pid_ > 0 && code_ == running) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
        close(master_);
        close(slave_);
    }

    void send(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), (ssize_t)keys.size()); }

    // Reads until what is shown after the last expect holds s; true when it did in time.
    bool expect(const std::string& s, int ms = 5000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t at = shown_.find(s, mark_);
            if (at != std::string::npos) {
                mark_ = at + s.size();
                return true;
            }
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            until - std::chrono::steady_clock::now()).count());
            pollfd p{master_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) return false;
            char buf[4096];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) return false;
            shown_.append(buf, static_cast<size_t>(n));
        }
    }
    // What was shown since the last expect.
    std::string since() const { return shown_.substr(mark_); }
    const std::string& shown() const { return shown_; }

    termios modes() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }
    // True once the program has the terminal in key-at-a-time, unechoed mode.
    bool waitingforkey(int ms = 5000) const {
        for (int i = 0; i < ms / 5; ++i) {
            termios t = modes();
            if (!(t.c_lflag & (ICANON | ECHO))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // True once the terminal's modes are those it had at the start.
    bool backasfound(int ms = 5000) const {
        for (int i = 0; i < ms / 5; ++i) {
            if (asfound()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // From the start to the key wait after a wrong choice; true when it got there.
    bool atkeywait() {
        if (!expect(onterminal(texts::menu))) return false;
        send("0\n");
        return expect(onterminal(texts::wrongchoice)) && waitingforkey();
    }
    bool asfound() const {
        termios t = modes();
        return t.c_lflag == initial_.c_lflag && t.c_iflag == initial_.c_iflag &&
               t.c_oflag == initial_.c_oflag && t.c_cc[VMIN] == initial_.c_cc[VMIN] &&
               t.c_cc[VTIME] == initial_.c_cc[VTIME];
    }

    void signal(int sig) { kill(pid_, sig); }
    // Waits until a SIGSTOP has stopped the program; true when it did in time.
    bool stopped(int ms = 5000) {
        for (int i = 0; i < ms / 5; ++i) {
            int st;
            if (waitpid(pid_, &st, WUNTRACED | WNOHANG) == pid_ && WIFSTOPPED(st)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Sets the modes the terminal had at the start, as a shell does while a job is stopped.
    void resetmodes() { tcsetattr(slave_, TCSANOW, &initial_); }
    // Waits for the program to end: its exit status, or minus the signal that ended it.
    int end(int ms = 5000) {
        for (int i = 0; i < ms / 5 && code_ == running; ++i) {
            char buf[4096];
            for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;) shown_.append(buf, static_cast<size_t>(n));  // keep the output moving
            int st;
            if (waitpid(pid_, &st, WNOHANG) == pid_) code_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
            else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return code_;
    }

private:
    pid_t pid_ = -1;
    int master_ = -1, slave_ = -1;
    termios initial_{};
    std::string shown_;
    size_t mark_ = 0;
    static constexpr int running = INT_MIN;
    int code_ = running;
};

// Built when used: the texts they come from live in another file.
std::string menu() { return onterminal(texts::menu); }
std::string wrong() { return onterminal(texts::wrongchoice); }

TEST(Terminal, EveryScreenStartsByClearingIt) {
    scratch s;
    terminal t(s.dir());
    ASSERT_TRUE(t.expect(clearscreen + menu()));
    EXPECT_EQ(t.shown(), clearscreen + menu());
    t.send("6\n");
    ASSERT_TRUE(t.expect("6\r\n" + clearscreen + onterminal(texts::confirmexit)));
    t.send("y\n");
    ASSERT_TRUE(t.expect(clearscreen + onterminal(texts::thanks)));
    ASSERT_TRUE(t.waitingforkey());
    t.send("q");
    EXPECT_EQ(t.end(), 0);
    EXPECT_TRUE(t.asfound());
}

TEST(Terminal, TheShellsPromptStandsOnALineOfItsOwnAfterTheProgram) {
    // After the exit's key, and after the input ends at the menu (Ctrl-D): the last bytes shown
    // end a line, so the prompt that follows starts one.
    struct {
        const char* keys;
        std::string ends;
    } cases[] = {{"6\ny\nq", onterminal(texts::thanks) + "\r\n"}, {"\x04", "Please Enter Required Option: \r\n"}};
    for (const auto& c : cases) {
        scratch s;
        terminal t(s.dir());
        ASSERT_TRUE(t.expect(menu()));
        t.send(c.keys);
        EXPECT_EQ(t.end(), 0) << c.keys;
        const std::string& shown = t.shown();
        ASSERT_GE(shown.size(), c.ends.size());
        EXPECT_EQ(shown.substr(shown.size() - c.ends.size()), c.ends) << c.keys;
    }
}

TEST(Terminal, TheKeyWaitIsUnechoedAndPutsTheModesBack) {
    scratch s;
    terminal t(s.dir());
    ASSERT_TRUE(t.atkeywait());
    t.send("z");
    ASSERT_TRUE(t.expect(clearscreen + menu()));
    EXPECT_EQ(t.shown().find('z'), std::string::npos);
    EXPECT_TRUE(t.asfound());
}

TEST(Terminal, AKeyTypedAheadIsTheKeyPress) {
    scratch s;
    terminal t(s.dir());
    ASSERT_TRUE(t.expect(menu()));
    t.send("0\nz");  // z arrives before the key wait starts
    ASSERT_TRUE(t.expect(wrong()));
    EXPECT_TRUE(t.expect(clearscreen + menu()));
}

TEST(Terminal, AKeyOfSeveralBytesIsOnePressAndLeavesNothingBehind) {
    for (const char* key : {"\x1b[A", "\x1b[15~", "\x1bOP", "\xc3\xa9", "\xe2\x82\xac", "\x1b"}) {
        scratch s;
        terminal t(s.dir());
        ASSERT_TRUE(t.atkeywait());
        t.send(key);
        ASSERT_TRUE(t.expect(clearscreen + menu())) << key;
        // Had any byte of the key stayed behind, this would read as a wrong choice.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        t.send("6\n");
        EXPECT_TRUE(t.expect(clearscreen + onterminal(texts::confirmexit))) << key << t.since();
    }
}

TEST(Terminal, ASignalDuringTheKeyWaitPutsTheModesBackAndEndsTheProgram) {
    struct {
        int sig;
        const char* keys;  // sent instead of the signal, as the terminal's own keys
    } cases[] = {{SIGINT, "\x03"}, {SIGQUIT, "\x1c"}, {SIGINT, nullptr}, {SIGTERM, nullptr},
                 {SIGHUP, nullptr}, {SIGQUIT, nullptr}};
    for (const auto& c : cases) {
        scratch s;
        terminal t(s.dir());
        ASSERT_TRUE(t.atkeywait());
        if (c.keys) t.send(c.keys);
        else t.signal(c.sig);
        EXPECT_EQ(t.end(), -c.sig) << c.sig;
        EXPECT_TRUE(t.asfound()) << c.sig;
    }
}

TEST(Terminal, CtrlZAtTheKeyWaitPutsTheModesBackAndFgTakesThemAgain) {
    scratch s;
    terminal t(s.dir(), true);
    ASSERT_TRUE(t.expect("$ "));
    t.send(std::string(CLOTHING_BIN) + "\n");
    ASSERT_TRUE(t.atkeywait());
    t.send("\x1a");  // Ctrl-Z: the shell takes the terminal back, in the modes it left it
    EXPECT_TRUE(t.backasfound()) << t.since();
    ASSERT_TRUE(t.expect("$ "));
    t.send("fg\n");
    ASSERT_TRUE(t.waitingforkey());
    t.send("z");  // one key, unechoed, as before the stop
    ASSERT_TRUE(t.expect(clearscreen + menu())) << t.since();
    EXPECT_EQ(t.since().find('z'), std::string::npos);
    t.send("6\ny\nk");
    ASSERT_TRUE(t.expect(onterminal(texts::thanks)));
    EXPECT_TRUE(t.backasfound());
    t.send("exit\n");
    EXPECT_EQ(t.end(), 0);
}

TEST(Terminal, AStopItDidNotSeeComingLeavesItTakingTheModesAgainWhenItGoesOn) {
    scratch s;
    terminal t(s.dir());
    ASSERT_TRUE(t.atkeywait());
    t.signal(SIGSTOP);
    ASSERT_TRUE(t.stopped());
    t.resetmodes();
    t.signal(SIGCONT);
    ASSERT_TRUE(t.waitingforkey());
    t.send("z");
    ASSERT_TRUE(t.expect(clearscreen + menu()));
    EXPECT_TRUE(t.asfound());
}

// A name that retitles the window, a size that resets the terminal, and a colour that would
// wipe the screen, of which only the letters may reach a terminal.
const std::string hostile = "\x1b]0;PWNED\x07Title", resets = "\x1b" "c", wipes = "\x1b[2J\x7f\xc2\x9b" "Red\xc3\xa9";

TEST(Terminal, StoredControlCharactersAreShownAsQuestionMarks) {
    scratch s;
    s.write("CLOTH.dat", record(hostile, "M", "Blue", 1, 2) + record("Trap", resets, wipes, 3, 4));
    terminal t(s.dir());
    ASSERT_TRUE(t.expect(menu()));
    t.send("1\n");
    // The same widths as through a pipe: one '?' a byte, and the é one column.
    ASSERT_TRUE(t.expect(onterminal(texts::listheading + texts::row("?]0;PWNED?Title", "M", "Blue", "1", "2", 12, 22, 22, 23) +
                                    texts::row("Trap", "?c", "?[2J???Red\xc3\xa9", "3", "4", 23, 21, 15, 23))))
        << t.since();
    t.send("k5\nTrap\n");
    ASSERT_TRUE(t.expect(onterminal("        Name:Trap            Size:?c            Colour:?[2J???Red\xc3\xa9"))) << t.since();
    EXPECT_EQ(t.shown().find('\x07'), std::string::npos);
    EXPECT_EQ(t.shown().find("\x1b]"), std::string::npos);
}

TEST(Terminal, ATerminalEmulatorKeepsItsTitle) {
    if (!installed("tmux")) GTEST_SKIP() << "tmux is not installed";
    scratch s;
    s.write("CLOTH.dat", record(hostile, "M", "Blue", 1, 2));
    tmuxpane pane("cd " + s.dir() + " && " + CLOTHING_BIN);
    pane.run("set-option -t t allow-rename on");
    std::string before = pane.run("display -p -t t '#{pane_title}'");
    pane.keys("1 Enter");
    EXPECT_TRUE(pane.await("?]0;PWNED?Title")) << pane.screen();
    EXPECT_EQ(pane.run("display -p -t t '#{pane_title}'"), before);
}

TEST(Terminal, ARowOfLettersBeyondASCIIEndsWhereAnASCIIRowDoes) {
    if (!installed("tmux")) GTEST_SKIP() << "tmux is not installed";
    // An accented name, a size of wide letters, a colour with a combining mark and a zero-width
    // space: the row ends in the column that the worked row's bytes reach.
    scratch s;
    s.write("CLOTH.dat", record("Camisa-ni\xc3\xb1o", "\xe6\x97\xa5\xe6\x9c\xac", "Cafe\xcc\x81\xe2\x80\x8b", 12, 350));
    tmuxpane pane("cd " + s.dir() + " && " + CLOTHING_BIN);
    pane.keys("1 Enter");
    ASSERT_TRUE(pane.await("Cafe\xcc\x81???")) << pane.screen();
    ASSERT_TRUE(pane.await("350")) << pane.screen();
    const size_t end = texts::row("Shirt", "M", "Blue", "12", "350", 22, 22, 22, 24).size() - 1;  // without its line end
    EXPECT_EQ(pane.run("display -p -t t '#{cursor_x}'"), std::to_string(end) + "\n") << pane.screen();
}

TEST(Terminal, CtrlCAtAPromptEndsTheProgram) {
    scratch s;
    terminal t(s.dir());
    ASSERT_TRUE(t.expect(menu()));
    t.send("\x03");
    EXPECT_EQ(t.end(), -SIGINT);
    EXPECT_TRUE(t.asfound());
}

}  // namespace

namespace {

TEST(Terminal, ALongImportShowsItsProgressOnATerminalAndClearsIt) {
    if (!installed("tmux")) GTEST_SKIP() << "tmux is not installed";
    scratch s;
    std::string first = "name,size,colour,quantity,price\n", second;
    for (int i = 0; i < 10000; ++i) first += "A" + std::to_string(i) + ",M,Blue,1,2\n";
    for (int i = 0; i < 10000; ++i) second += "B" + std::to_string(i) + ",M,Blue,1,2\n";
    s.write("first.csv", first);
    s.write("second.csv", second);
    // The rows come slowly, so that the import takes more than a second; all it writes to the
    // terminal is kept in a log.
    const std::string run = "{ cat first.csv; sleep 1.5; cat second.csv; } | " + std::string(CLOTHING_BIN) + " --import -";
    tmuxpane pane("cd " + s.dir() + " && sleep 0.5 && " + run + "; echo exit status $?; sleep 60");
    pane.run("pipe-pane -t t -o 'cat >> " + s.path("shown.log") + "'");
    ASSERT_TRUE(pane.await("exit status 0", 30000)) << pane.screen();
    const std::string shown = s.read("shown.log");
    size_t progress = shown.find("\rRead ");
    ASSERT_NE(progress, std::string::npos) << shown;
    EXPECT_NE(shown.find(" items...", progress), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r          ", progress), std::string::npos) << "the progress was not cleared";
    EXPECT_EQ(pane.screen().find("items..."), std::string::npos) << pane.screen();
    EXPECT_NE(pane.screen().find("Added 20000 items to CLOTH.dat."), std::string::npos) << pane.screen();

    // Through a pipe, the same import shows none.
    scratch p;
    p.write("first.csv", first);
    p.write("second.csv", second);
    // (runpiped puts the program after these, where sh takes it as an unused $1.)
    runoptions shell;
    shell.before = {"sh", "-c", run + " 2>err.log", "sh"};
    runpiped(p.dir(), "", shell);
    EXPECT_EQ(p.read("err.log"), "");
    EXPECT_EQ(p.read("CLOTH.dat").size(), 20000u * 168);
}

}  // namespace

namespace {

TEST(Terminal, AScreenThatCannotOpenTheFileWaitsForAKeyBeforeTheMenu) {
    // In an empty folder, find, edit and remove say "File Not Found!!!"; on a terminal the
    // message stays until a key, and only then does the menu clear it.
    for (const char* choice : {"5", "3", "4"}) {
        scratch s;
        terminal t(s.dir());
        ASSERT_TRUE(t.expect(menu()));
        t.send(std::string(choice) + "\nShirt\n");
        ASSERT_TRUE(t.expect(onterminal(texts::notfound))) << choice;
        ASSERT_TRUE(t.waitingforkey()) << choice;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_FALSE(t.expect(clearscreen, 100)) << choice << ": the message was wiped at once";
        t.send("k");
        EXPECT_TRUE(t.expect(clearscreen + menu())) << choice;
        EXPECT_TRUE(t.asfound()) << choice;
    }
}

TEST(Terminal, ASignalWhileANewFileIsMadeDeletesItAndPutsTheModesBack) {
    // The signal comes, by strace, just before NEWCLOTH.dat would be renamed into place: the new
    // file is whole and named then, and nothing of the change is in place yet.
    if (!installed("strace")) GTEST_SKIP() << "strace is not installed";
    const std::string stock = items::shirt + items::pants, sheet = "name,size,colour,quantity,price\nCap,S,Grey,1,2\n";
    struct {
        const char* what;
        std::vector<std::string> args;
        const char* typed;  // at the menu
    } changes[] = {
        {"a remove", {}, "4\nShirt\n"},
        {"an import", {"--import", "sheet.csv"}, nullptr},
        {"a replace", {"--replace", "sheet.csv"}, nullptr},
    };
    for (const auto& c : changes) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            const std::string what = std::string(c.what) + ", signal " + std::to_string(sig);
            scratch s;
            s.write("CLOTH.dat", stock);
            s.write("OLDCLOTH.dat", "older");
            s.write("sheet.csv", sheet);
            // The rename is not made (EINTR) and the signal is delivered on its way back.
            const std::string inject = "inject=renameat:error=EINTR:signal=" + std::to_string(sig) + ":when=1";
            terminal t(s.dir(), false, c.args, {"strace", "-f", "-o", "/dev/null", "-e", "trace=renameat", "-e", inject});
            if (c.typed) {
                ASSERT_TRUE(t.expect(menu())) << what;
                t.send(c.typed);
            }
            EXPECT_EQ(t.end(), -sig) << what;
            EXPECT_FALSE(s.exists("NEWCLOTH.dat")) << what << ": the signal left NEWCLOTH.dat";
            EXPECT_EQ(s.read("CLOTH.dat"), stock) << what;
            EXPECT_TRUE(t.asfound()) << what;
            // A replace keeps what it made of the stock before for the next start, which drops it.
            runpiped(s.dir(), "1\n6\ny\n");
            EXPECT_EQ(s.read("CLOTH.dat"), stock) << what;
            EXPECT_EQ(s.read("OLDCLOTH.dat"), "older") << what;
            EXPECT_FALSE(s.exists("NEWOLDCLOTH.dat")) << what;
        }
    }
}

}  // namespace
