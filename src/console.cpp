#include "console.h"

#ifdef _WIN32
#include <conio.h>
#include <windows.h>
#else
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <iostream>
#include <limits>
#include <string>

namespace console {
namespace {

std::istream* in_ = &std::cin;
std::ostream* out_ = &std::cout;
bool ended_ = false;

#ifdef _WIN32
// ---- the Windows console ----------------------------------------------------------------------

bool isconsole(DWORD handle) {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(handle), &mode) != 0;
}
bool keyboard() { return in_ == &std::cin && isconsole(STD_INPUT_HANDLE); }
bool screen() { return out_ == &std::cout && isconsole(STD_OUTPUT_HANDLE); }

void erasescreen() {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(h, &info)) return;
    DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y), done;
    COORD home{0, 0};
    FillConsoleOutputCharacterA(h, ' ', cells, home, &done);
    FillConsoleOutputAttribute(h, info.wAttributes, cells, home, &done);
    SetConsoleCursorPosition(h, home);
}

// Waits for one key press; false when the keyboard is gone.
bool onekey() {
    int c = _getch();
    if (c == 0 || c == 0xE0) _getch();  // an arrow or function key sends a second code
    if (c == 3) raise(SIGINT);          // Ctrl-C ends the program, as it does at a prompt
    return true;
}

#else
// ---- terminal modes -------------------------------------------------------------------------

bool keyboard() { return in_ == &std::cin && isatty(STDIN_FILENO); }
bool screen() { return out_ == &std::cout && isatty(STDOUT_FILENO); }

// What clear(1) writes: cursor home, erase the screen, erase the scrollback.
void erasescreen() { *out_ << "\x1b[H\x1b[2J\x1b[3J"; }

// The signals that end the program by default; during a key wait they are noted, the terminal is
// put back, and then they take their course.
constexpr int endsignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile sig_atomic_t caught = 0;
void note(int sig) { caught = sig; }

termios saved;
bool changed = false;

// Puts the terminal back as it was found; safe to call at any time, also from atexit.
void restoreterminal() {
    if (changed) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        changed = false;
    }
}

// Key-at-a-time, no echo, for as long as it lives. The end signals are blocked meanwhile except
// inside waitbyte, so a signal can only interrupt that wait.
class rawmode {
public:
    rawmode() {
        if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
        static bool registered = false;
        if (!registered) registered = std::atexit(restoreterminal) == 0;

        sigset_t block;
        sigemptyset(&block);
        for (int s : endsignals) sigaddset(&block, s);
        sigprocmask(SIG_BLOCK, &block, &waitmask_);
        for (int s : endsignals) sigdelset(&waitmask_, s);
        caught = 0;
        for (size_t i = 0; i < std::size(endsignals); ++i) {
            struct sigaction sa {};
            sa.sa_handler = note;
            sigemptyset(&sa.sa_mask);
            sigaction(endsignals[i], nullptr, &old_[i]);
            // A signal the program was told to ignore stays ignored.
            if (old_[i].sa_handler != SIG_IGN) sigaction(endsignals[i], &sa, nullptr);
        }

        termios raw = saved;
        raw.c_lflag &= ~(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // TCSANOW keeps keys typed ahead: they become the key press.
        changed = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
        active_ = true;
    }

    ~rawmode() {
        if (!active_) return;
        restoreterminal();
        for (size_t i = 0; i < std::size(endsignals); ++i) sigaction(endsignals[i], &old_[i], nullptr);
        sigset_t all;
        sigemptyset(&all);
        for (int s : endsignals) sigaddset(&all, s);
        sigprocmask(SIG_UNBLOCK, &all, nullptr);
        if (caught) raise(caught);
    }

    explicit operator bool() const { return active_; }

    enum { timeout = -1, hangup = -2, signalled = -3 };
    // Next byte from the terminal, waiting at most ms milliseconds (for ever when ms < 0).
    int waitbyte(int ms) {
        for (;;) {
            fd_set ready;
            FD_ZERO(&ready);
            FD_SET(STDIN_FILENO, &ready);
            timespec limit{ms / 1000, (ms % 1000) * 1000000L};
            int r = pselect(STDIN_FILENO + 1, &ready, nullptr, nullptr, ms < 0 ? nullptr : &limit,
                            &waitmask_);
            if (caught) return signalled;
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return hangup;
            if (r == 0) return timeout;
            unsigned char b;
            ssize_t n = ::read(STDIN_FILENO, &b, 1);
            if (n == 1) return b;
            if (n < 0 && errno == EINTR) continue;
            return hangup;
        }
    }

private:
    bool active_ = false;
    sigset_t waitmask_;
    struct sigaction old_[std::size(endsignals)];
};

// A key that sends several bytes sends them at once; this long covers a slow line.
constexpr int sequencewait = 50;

// Swallows the rest of the key whose first byte was b: an escape sequence or a UTF-8 character.
void restofkey(rawmode& term, int b) {
    if (b == 0x1b) {
        int c = term.waitbyte(sequencewait);
        if (c == 'O') {
            term.waitbyte(sequencewait);
        } else if (c == '[') {
            // Parameters until the final byte of the sequence.
            do c = term.waitbyte(sequencewait);
            while (c >= 0 && !(c >= 0x40 && c <= 0x7e));
        }
    } else if (b >= 0xc0 && b < 0xf8) {
        for (int more = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : 1; more > 0; --more)
            if (term.waitbyte(sequencewait) < 0) break;
    }
}

// Waits for one key press; false when the terminal is gone.
bool onekey() {
    rawmode term;
    if (!term) return true;
    int b = term.waitbyte(-1);
    if (b == rawmode::hangup) return false;
    if (b >= 0) restofkey(term, b);
    return true;
}

#endif

// ---- typed items ----------------------------------------------------------------------------

bool blank(int c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Skips blanks and line ends; false at the end of the input.
bool skipblanks() {
    out_->flush();
    std::streambuf* sb = in_->rdbuf();
    for (int c = sb->sgetc();; c = sb->snextc()) {
        if (c == std::char_traits<char>::eof()) {
            ended_ = true;
            return false;
        }
        if (!blank(c)) return true;
    }
}

// Consumes the rest of the current line, its line end included.
void discardline() {
    std::streambuf* sb = in_->rdbuf();
    for (int c = sb->sbumpc(); c != std::char_traits<char>::eof() && c != '\n'; c = sb->sbumpc()) {
    }
}

// Reads the next run of non-blank characters, keeping the first cap of them; returns its length,
// or -1 at the end of the input. The blank that ends it stays pending.
long nextword(char* dst, size_t cap) {
    if (!skipblanks()) return -1;
    std::streambuf* sb = in_->rdbuf();
    long len = 0;
    for (int c = sb->sgetc(); c != std::char_traits<char>::eof() && !blank(c); c = sb->snextc()) {
        if (static_cast<size_t>(len) < cap) dst[len] = static_cast<char>(c);
        ++len;
    }
    return len;
}

enum class verdict { number, notnumber, toolarge, end };

// Reads the next item as a decimal integer with an optional sign, in the range of T.
template <class T>
verdict nextnumber(T& value) {
    if (!skipblanks()) return verdict::end;
    std::streambuf* sb = in_->rdbuf();
    int c = sb->sgetc();
    bool negative = c == '-';
    if (c == '-' || c == '+') c = sb->snextc();
    unsigned long long magnitude = 0, limit = std::numeric_limits<T>::max();
    if (negative) limit += 1;
    bool digits = false, other = false, large = false;
    for (; c != std::char_traits<char>::eof() && !blank(c); c = sb->snextc()) {
        if (c < '0' || c > '9') {
            other = true;
            continue;
        }
        digits = true;
        auto digit = static_cast<unsigned>(c - '0');
        if (magnitude > (limit - digit) / 10) large = true;
        if (!large) magnitude = magnitude * 10 + digit;
    }
    if (other || !digits) return verdict::notnumber;
    if (large) return verdict::toolarge;
    value = static_cast<T>(static_cast<long long>(negative ? 0 - magnitude : magnitude));
    return verdict::number;
}

// Says why an entry was refused, indented like the prompt that is asked again after it.
void refuse(const char* prompt, const char* why) {
    discardline();
    while (*prompt == '\n') ++prompt;
    *out_ << '\n' << std::string(std::strspn(prompt, " "), ' ') << why << '\n';
}

template <class T>
bool asknumber(const char* prompt, T& value) {
    for (;;) {
        *out_ << prompt;
        switch (nextnumber(value)) {
            case verdict::number: return true;
            case verdict::end: return false;
            case verdict::notnumber: refuse(prompt, "Please enter a whole number."); break;
            case verdict::toolarge: refuse(prompt, "Please enter a smaller number."); break;
        }
    }
}

}  // namespace

void use(std::istream& in, std::ostream& out) {
    in_ = &in;
    out_ = &out;
    ended_ = false;
}

std::ostream& out() { return *out_; }
bool ended() { return ended_; }

void clear() {
    out_->flush();
    if (screen()) erasescreen();
    out_->flush();
}

void waitkey() {
    out_->flush();
    if (ended_ || !keyboard()) return;
    if (!onekey()) ended_ = true;
}

bool readtext(const char* prompt, char (&field)[50]) {
    for (;;) {
        *out_ << prompt;
        char word[sizeof field];
        long len = nextword(word, sizeof word);
        if (len < 0) return false;
        if (static_cast<size_t>(len) < sizeof field) {
            std::memset(field, 0, sizeof field);
            std::memcpy(field, word, static_cast<size_t>(len));
            return true;
        }
        // Never cut short: a shortened name could match another item.
        refuse(prompt, "Please enter at most 49 characters.");
    }
}

bool readnumber(const char* prompt, int32_t& value) { return asknumber(prompt, value); }
bool readnumber(const char* prompt, int64_t& value) { return asknumber(prompt, value); }

bool readchoice(int32_t& value) {
    verdict v = nextnumber(value);
    if (v == verdict::end) return false;
    if (v != verdict::number) {
        discardline();
        value = 0;
    }
    return true;
}

bool readanswer(char& answer) {
    if (!skipblanks()) return false;
    answer = static_cast<char>(in_->rdbuf()->sbumpc());
    return true;
}

}  // namespace console
