/*
 * Runs the program under test as a child process in a scratch folder and hands back what it
 * printed and how it ended. Each start goes through spawn, which sets up arguments, environment
 * and pipes; runpiped then drives one run to its end in a poll loop, while a session stays open so
 * that a test can talk to it step by step, and both end in reap. A tmuxpane shows a command in a
 * real terminal instead. The rest builds stock and journal bytes and the screens' texts, for tests
 * to compare exactly.
 */
#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// POSIX has a program declare this itself.
extern char** environ;

#ifndef CLOTHING_BIN
#error "CLOTHING_BIN must name the program under test"
#endif

// mkdtemp writes the name it chose over the X's, so the template has to be an array of its own and
// not a string literal.
scratch::scratch() {
    char tmpl[] = "/tmp/clothing-test-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
}

// The form with an error code is used because a destructor must not throw; a folder that cannot be
// removed is left without a word.
scratch::~scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// The stream is a temporary, so the bytes are written and the file closed before this returns, and
// a program started next sees them all. A file already there is emptied and written in place, so
// its mode and its other names stay.
void scratch::write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
}

// A file that is missing or cannot be opened reads as empty; use exists() to tell it from an empty
// one.
std::string scratch::read(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// lstat does not follow a link, so a symbolic link counts as there even when it leads nowhere.
bool scratch::exists(const std::string& name) const {
    struct stat st;
    return ::lstat(path(name).c_str(), &st) == 0;
}

// Gives back the descriptor that holds the lock, which lasts until the caller closes it, or -1
// when the file cannot be opened or the lock is taken. The lock belongs to the open file and not
// to the process, so it also stands against other descriptors of this same test program.
int holdlock(const std::string& path) {
    // The program's own lock: the byte at 2^62, on a descriptor open for writing.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // Zeroed because the F_OFD commands demand that l_pid is 0.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t{1} << 62;
    fl.l_len = 1;
    // F_OFD_SETLK does not wait: a lock held elsewhere fails at once.
    if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// An unset and an empty CLOTHING_EXE mean the same: the tests run the build at CLOTHING_BIN.
std::string windowsprogram() {
    const char* exe = std::getenv("CLOTHING_EXE");
    return exe ? exe : "";
}

// The name is put into a shell command as it is, so it must be a plain command name.
bool installed(const std::string& command) {
    return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

namespace {

// A Windows build's console line ends (CR LF) as plain line ends.
std::string plainlines(const std::string& out) {
    // Only a CR right before an LF is dropped. A CR at the very end stays, as its LF may not have
    // been read yet.
    if (windowsprogram().empty()) return out;
    std::string plain;
    for (size_t i = 0; i < out.size(); ++i)
        if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n')) plain += out[i];
    return plain;
}

// The peak resident memory of the process, in KiB, once it runs the program under test: the
// system's high-water mark, which starts again at each exec; 0 before, and once it has ended.
long highwater(pid_t pid) {
    // Made canonical because the link in /proc gives the resolved path, and the two are compared
    // as they stand.
    static const std::string program = std::filesystem::canonical(CLOTHING_BIN);
    std::error_code ec;
    // Until the exec the child is still a copy of the test program, or a wrapper such as sh, whose
    // memory must not count. A process already gone gives an empty path, which differs too.
    if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) != program) return 0;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

struct child {
    pid_t pid = -1;
    // -1 marks an end that is closed or was never opened.
    int in = -1, out = -1, err = -1;  // its standard input, output and error, from this side
};

// Starts the program in dir with pipes for its standard input and output. Everything the child
// needs is made before the fork, so that tests may start programs from several threads.
child spawn(const std::string& dir, const runoptions& opts) {
    // The order is the wrapper in before, if any, then the program, then its arguments, so that
    // the wrapper gets the whole command to run.
    std::vector<std::string> args = opts.before;
    if (std::string exe = windowsprogram(); !exe.empty() && !opts.thisbuild) args.insert(args.end(), {"wine", exe});
    else args.push_back(CLOTHING_BIN);
    args.insert(args.end(), opts.arguments.begin(), opts.arguments.end());
    // These point into the strings of args, which must therefore not change or grow from here on.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    // A variable that opts.env sets is left out of the inherited ones, so the child does not get
    // two of one name: with LANG=C in opts.env, the LANG of the tests is dropped.
    for (char** e = environ; *e; ++e) {
        std::string name = std::string(*e).substr(0, std::string(*e).find('='));
        bool replaced = false;
        for (const std::string& mine : opts.env) replaced = replaced || mine.substr(0, mine.find('=')) == name;
        if (!replaced) env.push_back(*e);
    }
    env.insert(env.end(), opts.env.begin(), opts.env.end());
    // LeakSanitizer cannot work under a tracer such as strace.
    if (!opts.before.empty()) env.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    // Close-on-exec keeps a child started by another thread at the same moment from inheriting
    // these ends and holding a pipe open. The copies dup2 makes below do not carry the flag, so
    // the child keeps its own three.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // Opened before the chdir, so a relative path counts from the folder of the tests. The
        // pipe then has no writer after the exec, and the parent reads the end of output at once.
        if (!opts.stdoutpath.empty()) {
            int f = open(opts.stdoutpath.c_str(), O_WRONLY);
            // _exit and not exit, so that the child does not flush buffers or run handlers copied
            // from the test program. 127 is what a shell gives for a command it could not run.
            if (f < 0 || dup2(f, STDOUT_FILENO) < 0) _exit(127);
            close(f);
        }
        if (opts.closestdout) close(STDOUT_FILENO);
        if (chdir(dir.c_str()) != 0) _exit(127);
        signal(SIGXFSZ, SIG_DFL);  // as a shell starts it: the program itself must keep a size limit from killing it
        // An ignored signal stays ignored across exec, and the tests themselves ignore SIGPIPE
        // from the first spawn on, so it has to be set back here.
        signal(SIGPIPE, opts.ignoresigpipe ? SIG_IGN : SIG_DFL);
        if (opts.filesizelimit != RLIM_INFINITY) {
            rlimit lim{opts.filesizelimit, opts.filesizelimit};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The child's ends must be closed on this side, or the tests would hold a writer of their own
    // and never read the end of the output.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A write to a program that has ended then fails with an error instead of killing the whole
    // test run.
    signal(SIGPIPE, SIG_IGN);
    return {pid, in[1], out[0], err[0]};
}

// Waits for the child, which has closed its output or is about to; kills it when it lingers.
void reap(pid_t pid, outcome& result) {
    int st = 0;
    for (int i = 0; waitpid(pid, &st, WNOHANG) == 0; ++i) {
        // 2000 rounds of 5 ms are about 10 seconds. A program killed here shows as result.signal,
        // with result.code left as it was.
        if (i == 2000) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            break;
        }
        usleep(5000);
    }
    if (WIFEXITED(st)) result.code = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) result.signal = WTERMSIG(st);
}

}  // namespace

// The loop runs until the program's output ends, a wait runs out or poll fails, and the child is
// reaped after it. opts is a copy because the loop clears killafter_us and killwhen once they are
// used.
outcome runpiped(const std::string& dir, const std::string& input, runoptions opts) {
    child c = spawn(dir, opts);
    auto start = std::chrono::steady_clock::now();
    outcome result;
    size_t sent = 0;
    // With nothing to send, the program finds the end of its input at once instead of waiting for
    // it.
    if (input.empty()) close(c.in), c.in = -1;
    for (;;) {
        // Made anew each round from c. poll skips an entry whose descriptor is negative, so an
        // error pipe already closed stays quiet.
        pollfd fds[3] = {{c.out, POLLIN, 0}, {c.err, POLLIN, 0}, {c.in, POLLOUT, 0}};
        int wait = 20000;  // a hung program fails its test
        if (opts.killafter_us >= 0) {
            auto due = start + std::chrono::microseconds(opts.killafter_us);
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(due - std::chrono::steady_clock::now());
            // poll counts in whole milliseconds, so the last stretch is slept instead: with 2500
            // us left it waits 2 ms, and the 500 us that remain are slept before the kill.
            if (left.count() < 1000) {
                if (left.count() > 0) usleep(static_cast<useconds_t>(left.count()));
                kill(c.pid, opts.killsignal);
                // Cleared so that it fires once. The loop goes on to collect what the program
                // wrote before it was killed.
                opts.killafter_us = -1;
                continue;
            }
            wait = static_cast<int>(left.count() / 1000);
        }
        if (!opts.killwhen.empty()) {
            struct stat st;
            if (::lstat(opts.killwhen.c_str(), &st) == 0) {
                kill(c.pid, opts.killsignal);
                opts.killwhen.clear();
                continue;
            }
            // A file that never comes fails the test as a hung program does.
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) opts.killwhen.clear();
            // A short wait, so that the file is noticed within about a millisecond of its making
            // even while the program prints nothing.
            wait = 1;
        }
        if (opts.watchmemory) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(120)) break;  // hung
            // Samples at least every 5 ms, as the figure can no longer be read once the process
            // has ended.
            wait = std::min(wait, 5);
            result.peakkib = std::max(result.peakkib, highwater(c.pid));
        }
        int ready = poll(fds, c.in >= 0 ? 3 : 2, wait);
        // Nothing ready means a hung program only when no kill is due and no memory watched;
        // otherwise the short wait has just run out and the loop looks again.
        if (ready < 0 || (ready == 0 && opts.killafter_us < 0 && opts.killwhen.empty() && !opts.watchmemory)) break;
        if (ready == 0) continue;
        // Before the output, whose end leaves the loop. Error text still to come is read after the
        // reap.
        if (fds[1].revents) {
            char buf[4096];
            ssize_t n = ::read(c.err, buf, sizeof buf);
            if (n > 0) result.err.append(buf, static_cast<size_t>(n));
            else fds[1].fd = -1, c.err = (close(c.err), -1);
        }
        if (fds[0].revents) {
            char buf[65536];
            ssize_t n = ::read(c.out, buf, sizeof buf);
            // poll also reports a pipe whose writers are all gone; the read then gives 0, which is
            // the end of the run.
            if (n <= 0) break;
            result.out.append(buf, static_cast<size_t>(n));
        }
        if (c.in >= 0 && fds[2].revents) {
            ssize_t n = ::write(c.in, input.data() + sent, input.size() - sent);
            if (n > 0) sent += static_cast<size_t>(n);
            // A failed write means the program no longer reads, so the rest of the input is given
            // up and that is no error here.
            if (n <= 0 || sent == input.size()) close(c.in), c.in = -1;
        }
    }
    // Before the reap, so that a program still waiting for input sees its end and can finish by
    // itself.
    if (c.in >= 0) close(c.in);
    close(c.out);
    // Output closed: the program (or the tracer running it) ends soon after, or is ended.
    reap(c.pid, result);
    if (c.err >= 0) {
        char buf[4096];
        for (ssize_t n; (n = ::read(c.err, buf, sizeof buf)) > 0;) result.err.append(buf, static_cast<size_t>(n));
        close(c.err);
    }
    // Only the output gets plain line ends; the error text stays as it came.
    result.out = plainlines(result.out);
    return result;
}

outcome runwith(const scratch& s, std::vector<std::string> args, const std::string& input) {
    runoptions opts;
    opts.arguments = std::move(args);
    return runpiped(s.dir(), input, opts);
}

session::session(const std::string& dir, const runoptions& opts) {
    child c = spawn(dir, opts);
    pid_ = c.pid;
    in_ = c.in;
    out_ = c.out;
    err_ = c.err;
}

session::~session() {
    // finish() sets pid_ to -1, so a session already finished is not killed again. Here the kill
    // comes first, so that finish() does not wait on a program still busy.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        finish();
    }
}

// Once the input is closed this does nothing. A text that is only partly taken counts as a
// failure.
void session::send(const std::string& text) {
    if (in_ >= 0 && ::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("the program stopped reading");
}

// mark_ moves past each text found, so a later call looks only at what follows: after two (y/n)
// prompts, two calls find one each. A call that fails leaves mark_ where it was and keeps what was
// read.
bool session::expect(const std::string& text, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // The whole text is converted each time, as a CR LF may be split between two reads. mark_
        // counts in this converted text.
        std::string shown = plainlines(out_text_);
        if (size_t at = shown.find(text, mark_); at != std::string::npos) {
            mark_ = at + text.size();
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{out_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[65536];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        out_text_.append(buf, static_cast<size_t>(n));
    }
}

std::string session::report() {
    // Reading is made non-blocking, or it would wait on a program that is still running. What is
    // taken here will be missing from the error text of finish().
    std::string err;
    char buf[4096];
    ::fcntl(err_, F_SETFL, ::fcntl(err_, F_GETFL) | O_NONBLOCK);
    for (ssize_t n; (n = ::read(err_, buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
    // Looked at, not reaped: finish() still waits for it.
    siginfo_t info{};
    std::string state = "still running";
    if (pid_ > 0 && waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
        state = info.si_code == CLD_EXITED ? "ended with status " + std::to_string(info.si_status)
                                           : "ended by signal " + std::to_string(info.si_status);
    // The start is held to the length because substr throws when it lies past the end.
    return "\nshown since: " + plainlines(out_text_).substr(std::min(mark_, plainlines(out_text_).size())) +
           "\nerror output: " + err + "\nthe program: " + state;
}

// With this reader gone the program's next write fails or ends it by SIGPIPE. The -1 tells
// finish() that there is no output left to read.
void session::closeoutput() {
    close(out_);
    out_ = -1;
}

// The order matters: closing the input lets a waiting program end, and reading its output to the
// end keeps it from blocking on a full pipe before the reap. The output given back is everything
// since the start, also what expect() has passed.
outcome session::finish() {
    outcome result;
    if (in_ >= 0) close(in_), in_ = -1;
    char buf[65536];
    for (ssize_t n; out_ >= 0 && (n = ::read(out_, buf, sizeof buf)) > 0;) out_text_.append(buf, static_cast<size_t>(n));
    if (out_ >= 0) close(out_), out_ = -1;
    reap(pid_, result);
    pid_ = -1;
    for (ssize_t n; (n = ::read(err_, buf, sizeof buf)) > 0;) result.err.append(buf, static_cast<size_t>(n));
    close(err_);
    result.out = plainlines(out_text_);
    return result;
}

tmuxpane::tmuxpane(const std::string& command, int width, int height)
    : socket_("clothing-test-" + std::to_string(getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this))) {
    // The command goes inside single quotes, so each quote in it closes them, adds an escaped one
    // and opens them again: it's becomes it'\''s.
    std::string quoted;
    for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    run("new-session -d -s t -x " + std::to_string(width) + " -y " + std::to_string(height) + " '" + quoted + "'");
}

// The socket name is made from the process and this object's address, so the server belongs to
// this pane alone and no other test's pane is ended.
tmuxpane::~tmuxpane() { run("kill-server"); }

// Errors are dropped, so a tmux command that fails gives empty text.
std::string tmuxpane::run(const std::string& args) const {
    std::string out;
    if (FILE* p = popen(("tmux -L " + socket_ + " " + args + " 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The keys reach the shell unquoted, so several may be given with blanks between them, as in y
// Enter.
void tmuxpane::keys(const std::string& keys) const { run("send-keys -t t " + keys); }
std::string tmuxpane::screen() const { return run("capture-pane -p -t t"); }

// Looks at the screen as it stands every 50 ms, so a text shown and wiped in between is missed.
// The first look comes before the time is checked, so even 0 ms looks once.
bool tmuxpane::await(const std::string& text, int ms) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (screen().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until) return false;
        usleep(50000);
    }
    return true;
}

// Lays out one stock record of 168 bytes: quantity at 0, price at 8, then size at 16, name at 66
// and colour at 116, 50 bytes each. The rest stays zero. A text longer than 50 bytes would run
// into the next field.
std::string record(const std::string& name, const std::string& size, const std::string& colour,
                   int32_t quantity, int64_t price) {
    std::string r(168, '\0');
    // Lowest byte first whatever the machine: a quantity of 300 is 2c 01 00 00, and -5 is fb ff ff
    // ff.
    auto le = [&r](size_t at, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) r[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    le(0, static_cast<uint32_t>(quantity), 4);
    le(8, static_cast<uint64_t>(price), 8);
    r.replace(16, size.size(), size);
    r.replace(66, name.size(), name);
    r.replace(116, colour.size(), colour);
    return r;
}

// Builds a journal: 8 bytes of opening text, the two numbers, the record after, the record before
// and a hash. With one record after, that is 8 + 8 + 8 + 168 + 168 + 8 = 368 bytes. after goes in
// as given; before is filled up with zeros, so it may be empty but not longer than 168.
std::string journal(int64_t at, int64_t oldsize, const std::string& after, const std::string& before) {
    std::string j = "CLOTHJ1\n";
    auto put64 = [&j](uint64_t v) {
        for (int i = 0; i < 8; ++i) j += static_cast<char>(v >> (8 * i));
    };
    put64(static_cast<uint64_t>(at));
    put64(static_cast<uint64_t>(oldsize));
    j += after;
    j += before + std::string(168 - before.size(), '\0');
    // A 64-bit FNV-1a hash over everything so far. The bytes are taken as unsigned, because a
    // negative char would change the upper bits as well; the product wraps at 64 bits.
    uint64_t h = 0xcbf29ce484222325u;
    for (unsigned char c : j) h = (h ^ c) * 0x100000001b3u;
    put64(h);
    return j;
}

namespace texts {

const std::string menu =
    "\n                                   WELCOME TO CLOTHING MANAGEMENT SYSTEM\n"
    "                                   =====================================\n"
    "\n\n\n"
    "                 1.View All Clothes\n\n"
    "                 2.Add Clothing\n\n"
    "                 3.Edit Clothing\n\n"
    "                 4.Remove Clothing\n\n"
    "                 5.Find Clothing\n\n"
    "                 6.Exit\n\n"
    "                 Please Enter Required Option: ";
const std::string wrongchoice = "\n\n           Wrong Choice....Please Retry!!!";
const std::string confirmexit = "\n\n\n           Are You Sure, You Want To EXIT (y/n)?";
const std::string thanks =
    "\n\n\n\n\n\n\n\n                     "
    "******************************* THANKS *******************************";
const std::string retryexit = "Please Enter Correctly,try again(y/n)";
const std::string notfound = "\n\nFile Not Found!!!";

// The underline is as long as the name, so EDIT CLOTHING gets 13 signs under it.
std::string title(int indent, const std::string& name) {
    std::string blanks(static_cast<size_t>(indent), ' ');
    return "\n" + blanks + name + "\n" + blanks + std::string(name.size(), '=') + "\n\n\n\n";
}

const std::string listheading =
    "   Name                      Size                    Colour                  Quantity"
    "              Price(in rupees)\n"
    "  " + std::string(113, '-');

// The prompts follow each other directly, since answers sent through a pipe are not echoed between
// them.
const std::string addintro =
    "               Enter the details of the clothing you want to add:\n\n"
    "               Name: "
    "\n               Size(XS/S/M/L/XL/XXL): "
    "\n               Colour: "
    "\n               Quantity: "
    "\n               Price(in Php): ";
const std::string added = "\n               Clothing Added Successfully!";
const std::string addmore = "          Do you want to add more clothing?(y/n)";

// The prompts for the details come once for each match; with 0 matches the outcome follows the
// heading directly. The parameter hides the type outcome inside this function.
std::string editvisit(int matches, const std::string& outcome) {
    std::string s = title(44, "EDIT CLOTHING") + "        Name of the clothing you want to edit:" + "\n\n" +
                    "        Change the details of clothing:\n\n";
    for (int i = 0; i < matches; ++i)
        s += "        Name:        Size(XS/S/M/L/XL/XXL):        Colour:        Quantity:        Price:";
    return s + outcome + "          Do you want to edit more clothing?(y/n)";
}
const std::string updated = "\n        Clothing Successfuly Updated!";

std::string removevisit(const std::string& outcome) {
    return title(44, "REMOVE CLOTHING") + "        Name of the clothing you want to remove:" + outcome +
           "          Do you want to remove more clothing?(y/n)";
}
const std::string removed = "\n        Clothing Successfuly Removed!";
const std::string removenotfound = "\n        Record not found!";

// The pads are numbers of blanks and must not be negative, as the cast would make them huge. A row
// begins with its line end and has none after it.
std::string row(const std::string& name, const std::string& size, const std::string& colour,
                const std::string& quantity, const std::string& price, int pad1, int pad2, int pad3,
                int pad4) {
    auto b = [](int n) { return std::string(static_cast<size_t>(n), ' '); };
    return "\n   " + name + b(pad1) + size + b(pad2) + colour + b(pad3) + quantity + b(pad4) + price;
}

// Reads a record back at the offsets record() uses and works out the blanks of its row, so tests
// can tell the expected list from the stock's bytes.
std::string listed(const std::string& r) {
    // A field filled with all 50 bytes has no zero to end it, so the length is held to 50.
    auto textat = [&r](size_t at) { return std::string(r.c_str() + at, strnlen(r.c_str() + at, 50)); };
    auto number = [&r](size_t at, int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= uint64_t{static_cast<unsigned char>(r[at + i])} << (8 * i);
        return v;
    };
    const std::string name = textat(66), size = textat(16), colour = textat(116);
    // Through the unsigned type of the same width, so that fb ff ff ff comes back as -5.
    const auto quantity = static_cast<int32_t>(static_cast<uint32_t>(number(0, 4)));
    const auto price = static_cast<int64_t>(number(8, 8));
    // A text as wide as its column or wider gets no blanks: Shirt leaves 27 - 5 = 22, a name of 30
    // leaves 0.
    auto pad = [](int width, size_t used) { return width > static_cast<int>(used) ? width - static_cast<int>(used) : 0; };
    // The blanks after the quantity depend on its digits: 0 or less counts as none and gives 22, 7
    // gives 23, 100 gives 25, and 1200 gives 32 - 4 = 28.
    const int digits = quantity > 0 ? static_cast<int>(std::to_string(quantity).size()) : 0;
    return row(name, size, colour, std::to_string(quantity), std::to_string(price), pad(27, name.size()),
               pad(23, size.size()), pad(26, colour.size()), digits <= 3 ? 22 + digits : 32 - digits);
}

}  // namespace texts

runoptions stalledsheet(const std::string& sheet, int seconds, std::vector<std::string> arguments) {
    runoptions slow;
    // The second sh is the script's own name, $0, so the sheet is $1 and the seconds $2. After the
    // shift, the program and arguments that spawn adds are what exec runs. The sleep holds the
    // pipe open, so the end of the sheet comes late, and the exit status is the program's.
    slow.before = {"sh", "-c", "{ cat \"$1\"; sleep \"$2\"; } | { shift 2; exec \"$@\"; }", "sh", sheet, std::to_string(seconds)};
    slow.arguments = std::move(arguments);
    return slow;
}

const largechange& large() {
    // Built at the first call and shared after that, as tens of thousands of records are slow to
    // make again for each test.
    static const largechange made = [] {
        largechange c;
        c.sheet = "name,size,colour,quantity,price\r\n";
        for (int i = 0; i < 30000; ++i) {
            // Every third item is a shirt: 10000 shirts among 20000 pants. kept holds the pants
            // alone, in order, as the stock looks with the shirts taken out.
            c.stock += i % 3 == 0 ? items::shirt : items::pants;
            if (i % 3) c.kept += items::pants;
        }
        // The sheet and rows are made side by side, so rows holds the exact bytes that the sheet's
        // 60000 lines stand for, 60000 x 168 = 10080000 in all.
        for (int i = 0; i < 60000; ++i) {
            c.sheet += "New" + std::to_string(i) + ",M,Blue,1,2\r\n";
            c.rows += record("New" + std::to_string(i), "M", "Blue", 1, 2);
        }
        return c;
    }();
    return made;
}
