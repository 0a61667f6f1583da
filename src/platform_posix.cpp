// The platform's calls on POSIX systems: file descriptors, byte locks, termios and signals.
#include "platform.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

namespace platform {

// ---- files --------------------------------------------------------------------------------------

filesystem& native() {
    static systemfiles own;
    return own;
}

namespace {

int fd(handle h) { return static_cast<int>(h); }

// errno of the call that just failed, never 0.
int failed() { return errno ? errno : EIO; }

}  // namespace

namespace {

// A folder path's parent, for a path whose every folder is a real one (no link).
std::string parentof(const std::string& at) {
    if (at == "/") return at;
    if (at.empty() || at == ".." || (at.size() > 2 && at.compare(at.size() - 3, 3, "/..") == 0))
        return at.empty() ? ".." : at + "/..";
    size_t slash = at.rfind('/');
    return slash == std::string::npos ? "" : slash == 0 ? "/" : at.substr(0, slash);
}

std::string joined(const std::string& at, const std::string& name) {
    return at.empty() ? name : at == "/" ? "/" + name : at + "/" + name;
}

// The user database's entry for uid, its texts in buf; nullptr where the system has none.
const passwd* userentry(uid_t uid, passwd& pw, std::vector<char>& buf) {
    buf.resize(16384);
    passwd* found = nullptr;
    return ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 ? found : nullptr;
}

// The name of the user with this id, or its number where the system has no name for it.
std::string username(uid_t uid) {
    std::vector<char> buf;
    passwd pw;
    if (userentry(uid, pw, buf)) return pw.pw_name;
    return "user " + std::to_string(uid);
}

// True when a user other than this one may write the folder: another owner, or its group's or
// others' write bit.
bool otherswrite(const struct stat& folder) {
    return folder.st_uid != ::geteuid() || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// True when the user uid may write a file of these permissions, by the rule the system applies:
// its owner by the owner's bit, a member of its group (the user's supplementary groups among them)
// by the group's, anyone else by the others'; root always.
bool maywrite(uid_t uid, const struct stat& file) {
    if (uid == 0) return true;
    if (uid == file.st_uid) return (file.st_mode & S_IWUSR) != 0;
    std::vector<char> buf;
    passwd pw;
    bool member = false;
    if (userentry(uid, pw, buf)) {
        member = pw.pw_gid == file.st_gid;
        std::vector<gid_t> groups(64);
        int n = static_cast<int>(groups.size());
        while (!member && ::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0 && n > static_cast<int>(groups.size()))
            groups.resize(static_cast<size_t>(n));
        for (int i = 0; !member && i < n && i < static_cast<int>(groups.size()); ++i) member = groups[static_cast<size_t>(i)] == file.st_gid;
    }
    return (file.st_mode & (member ? S_IWGRP : S_IWOTH)) != 0;
}

int checkwriter(const struct stat& made, int of, std::string& who) {
    struct stat target;
    if (::fstat(of, &target) != 0) return failed();
    if (maywrite(made.st_uid, target)) return 0;
    who = username(made.st_uid);
    return notwriter;
}

}  // namespace

int systemfiles::open(const char* path, openmode how, handle& h) {
    // O_NONBLOCK: a FIFO or a device in the file's place must not hold the open up; it is
    // refused below. On a regular file the flag changes nothing. The inventory's modes do not
    // follow a link: its path has been resolved, and a link swapped in since is refused.
    static constexpr int flags[] = {
        O_RDONLY | O_NONBLOCK | O_NOFOLLOW,
        O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW,
        O_RDWR | O_NONBLOCK | O_NOFOLLOW,
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK,
        O_RDONLY,
        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW,
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
    };
    const auto i = static_cast<size_t>(how);
    int d = -1;
    if (how == openmode::staging) {
#ifdef O_TMPFILE
        // A file of no name in the folder: nothing is left behind, whatever ends the process.
        std::string folder = path;
        size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
        do d = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        while (d < 0 && errno == EINTR);
        // A kernel or file system without them says so in one of these ways.
        if (d < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return failed();
#endif
        if (d < 0) {
            // Where the file system has no such files, the name goes at once.
            do d = ::open(path, flags[i] | O_CLOEXEC, 0600);
            while (d < 0 && errno == EINTR);
            if (d >= 0 && ::unlink(path) != 0) {
                int err = failed();
                ::close(d);
                return err;
            }
        }
    } else {
        do d = ::open(path, flags[i] | O_CLOEXEC, how == openmode::creating ? 0600 : 0666);
        while (d < 0 && errno == EINTR);
    }
    if (d < 0) return failed();
    if (how != openmode::creating && how != openmode::staging && how != openmode::publishing) {
        struct stat st;
        int err = ::fstat(d, &st) != 0          ? failed()
                  : S_ISDIR(st.st_mode)         ? EISDIR
                  : S_ISREG(st.st_mode) || how == openmode::streaming ? 0
                                                : notregular;
        if (err) {
            ::close(d);
            return err;
        }
    }
    h = d;
    return 0;
}

int systemfiles::standardinput(handle& h) {
    // A descriptor of its own, so that closing it leaves standard input as it is.
    int d = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (d < 0) return failed();
    struct stat st;
    if (::fstat(d, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(d);
        return EISDIR;
    }
    h = d;
    return 0;
}

int systemfiles::read(handle h, void* buf, size_t n, size_t& got) {
    ssize_t r;
    do r = ::read(fd(h), buf, n);
    while (r < 0 && errno == EINTR);
    got = r > 0 ? static_cast<size_t>(r) : 0;
    return r < 0 ? failed() : 0;
}

int systemfiles::write(handle h, const void* buf, size_t n, size_t& done) {
    ssize_t w;
    do w = ::write(fd(h), buf, n);
    while (w < 0 && errno == EINTR);
    done = w > 0 ? static_cast<size_t>(w) : 0;
    return w < 0 ? failed() : w == 0 && n > 0 ? EIO : 0;
}

int systemfiles::seek(handle h, int64_t pos) { return ::lseek(fd(h), static_cast<off_t>(pos), SEEK_SET) < 0 ? failed() : 0; }

int systemfiles::size(handle h, int64_t& bytes) {
    struct stat st;
    if (::fstat(fd(h), &st) != 0) return failed();
    bytes = st.st_size;
    return 0;
}

int systemfiles::truncate(handle h, int64_t bytes) { return ::ftruncate(fd(h), static_cast<off_t>(bytes)) != 0 ? failed() : 0; }
int systemfiles::sync(handle h) { return ::fsync(fd(h)) != 0 ? failed() : 0; }

void systemfiles::startwriting(handle h, int64_t from, int64_t length) {
#ifdef SYNC_FILE_RANGE_WRITE
    (void)::sync_file_range(fd(h), static_cast<off_t>(from), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
    (void)h, (void)from, (void)length;
#endif
}
// Not retried after EINTR: on Linux the descriptor is gone by then.
int systemfiles::close(handle h) { return ::close(fd(h)) != 0 ? failed() : 0; }

namespace {

// The lock is one byte far past any data, the very byte the Windows build locks, so that a
// Linux copy and a Windows one (under Wine, or over Samba, which maps Windows byte locks to
// POSIX ones) exclude each other, and NFS's lock manager sees it. An open file description's
// lock (Linux 3.15 on) belongs to the descriptor, as flock's does, not to the process: a
// second descriptor of this process does not share it, and it goes when the descriptor closes.
int bytelock(handle h, short type, bool wait) {
#ifdef F_OFD_SETLK
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t{1} << 62;
    fl.l_len = 1;
    int r;
    do r = ::fcntl(fd(h), wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    while (r != 0 && errno == EINTR && wait);
    if (r != 0 && (errno == EACCES || errno == EAGAIN)) return EWOULDBLOCK;
    return r != 0 ? failed() : 0;
#else
    // Where there are no such locks, flock's serve copies of this build.
    int op = type == F_UNLCK ? LOCK_UN : wait ? LOCK_EX : LOCK_EX | LOCK_NB;
    int r;
    do r = ::flock(fd(h), op);
    while (r != 0 && errno == EINTR && wait);
    return r != 0 ? failed() : 0;
#endif
}

}  // namespace

// The descriptor must be open for writing: a write lock needs it, on NFS above all.
int systemfiles::trylock(handle h) { return bytelock(h, F_WRLCK, false); }
int systemfiles::lock(handle h) { return bytelock(h, F_WRLCK, true); }
int systemfiles::unlock(handle h) { return bytelock(h, F_UNLCK, false); }

int systemfiles::sameas(handle h, const char* path) {
    struct stat open, named;
    if (::fstat(fd(h), &open) != 0) return failed();
    std::string real, who;
    if (int err = resolve(path, real, who)) return err == ENOENT || err == untrustedlink ? replaced : err;
    if (::lstat(real.c_str(), &named) != 0) return errno == ENOENT ? replaced : failed();
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino ? 0 : replaced;
}

int systemfiles::namesfile(handle h, const char* path) {
    struct stat open, named;
    if (::fstat(fd(h), &open) != 0) return failed();
    if (::lstat(path, &named) != 0) return failed();
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino ? 0 : replaced;
}

int systemfiles::links(handle h, int64_t& count) {
    struct stat st;
    if (::fstat(fd(h), &st) != 0) return failed();
    count = static_cast<int64_t>(st.st_nlink);
    return 0;
}

int systemfiles::writable(const char* path) { return ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0 ? failed() : 0; }

int systemfiles::writer(handle h, handle of, std::string& who) {
    struct stat made;
    if (::fstat(fd(h), &made) != 0) return failed();
    return checkwriter(made, fd(of), who);
}

int systemfiles::writer(const char* path, handle of, std::string& who) {
    struct stat made;
    if (::lstat(path, &made) != 0) return failed();
    return checkwriter(made, fd(of), who);
}

int systemfiles::inspect(const char* path, nameinfo& info) {
    struct stat st;
    if (::lstat(path, &st) != 0) return failed();
    info.regular = S_ISREG(st.st_mode);
    info.folder = S_ISDIR(st.st_mode);
    info.mine = st.st_uid == ::geteuid();
    return 0;
}

int systemfiles::keepowner(handle from, handle to) {
    struct stat st;
    if (::fstat(fd(from), &st) != 0) return failed();
    mode_t mode = st.st_mode & 07777;
    // An owner or a group this user may not give away stays this user's, without the set-id bit.
    if (::fchown(fd(to), st.st_uid, st.st_gid) != 0) {
        if (errno != EPERM) return failed();
        mode &= ~S_ISUID;
        if (::fchown(fd(to), static_cast<uid_t>(-1), st.st_gid) != 0) {
            if (errno != EPERM) return failed();
            mode &= ~S_ISGID;
        }
    }
    return ::fchmod(fd(to), mode) != 0 ? failed() : 0;
}

int systemfiles::resolve(const char* path, std::string& real, std::string& who) {
    // The path's names, last first, taken one at a time; a link's names take its place.
    std::vector<std::string> todo;
    auto push = [&todo](const std::string& p) {
        for (size_t end = p.size(); end != std::string::npos && end > 0;) {
            size_t slash = p.rfind('/', end - 1);
            size_t from = slash == std::string::npos ? 0 : slash + 1;
            if (end > from) todo.push_back(p.substr(from, end - from));
            end = slash;
        }
    };
    push(path);
    std::string at = path[0] == '/' ? "/" : "";  // resolved so far: real folders only
    for (int links = 0; !todo.empty();) {
        std::string name = todo.back();
        todo.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            at = parentof(at);
            continue;
        }
        std::string next = joined(at, name);
        struct stat st;
        if (::lstat(next.c_str(), &st) != 0) {
            if (errno != ENOENT || !todo.empty()) return failed();
            at = next;  // a file yet to be made
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            at = next;
            continue;
        }
        if (++links > 40) return ELOOP;
        // Followed only where its maker may go, as Linux's protected_symlinks has it for sticky
        // folders: here for every folder that someone else may write.
        struct stat folder;
        if (::stat(at.empty() ? "." : at.c_str(), &folder) != 0) return failed();
        if (otherswrite(folder) && st.st_uid != ::geteuid() && st.st_uid != folder.st_uid && st.st_uid != 0) {
            real = next;
            who = username(st.st_uid);
            return untrustedlink;
        }
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1);
        ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
        if (n < 0) return failed();
        if (static_cast<size_t>(n) >= target.size() || n == 0) return n == 0 ? ENOENT : ENAMETOOLONG;
        std::string to(target.data(), static_cast<size_t>(n));
        if (to[0] == '/') at = "/";
        push(to);
    }
    real = at.empty() ? "." : at;
    return 0;
}

int systemfiles::replace(const char* from, const char* to, handle&) { return std::rename(from, to) != 0 ? failed() : 0; }

int systemfiles::syncfolder(const char* folder) {
    int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return failed();
    int err = ::fsync(dir) == 0 ? 0 : failed();
    if (::close(dir) != 0 && err == 0) err = failed();
    return err;
}

int systemfiles::movenew(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return failed();
#endif
    // Where the file system cannot rename that way: a second name, which is never made over
    // another file, and then the first goes.
    if (::link(from, to) == 0) return ::unlink(from) != 0 ? failed() : 0;
    if (errno == EEXIST || (errno != EPERM && errno != ENOTSUP && errno != EXDEV)) return failed();
    // No hard links either (FAT): the caller holds the lock, so no copy of this program makes the
    // name between the look and the rename.
    struct stat st;
    if (::lstat(to, &st) == 0) return EEXIST;
    return std::rename(from, to) != 0 ? failed() : 0;
}

int systemfiles::hardlink(const char* from, const char* to) {
    if (::link(from, to) == 0) return 0;
    return errno == EPERM && ::access(from, F_OK) == 0 ? ENOTSUP : failed();  // FAT says EPERM
}

int systemfiles::nameit(handle h, const char* to) {
    // Through the descriptor's name in /proc: linkat with AT_EMPTY_PATH needs a privilege.
    const std::string self = "/proc/self/fd/" + std::to_string(fd(h));
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to, AT_SYMLINK_FOLLOW) == 0) return 0;
    return errno == EEXIST || errno == ENOSPC || errno == EDQUOT || errno == EIO ? failed() : ENOTSUP;
}

int systemfiles::remove(const char* path) { return ::unlink(path) != 0 ? failed() : 0; }

std::string describe(int err) { return std::strerror(err); }

void startup() {
    // Past a file-size limit a write then fails with EFBIG, which is reported and rolled back.
    std::signal(SIGXFSZ, SIG_IGN);
    // A standard descriptor that was closed stays unusable, the wrong way round on /dev/null,
    // rather than free: the inventory must never be opened as standard output or error.
    for (int d = STDIN_FILENO; d <= STDERR_FILENO; ++d)
        if (::fcntl(d, F_GETFD) < 0 && errno == EBADF) ::open("/dev/null", d == STDIN_FILENO ? O_WRONLY : O_RDONLY);
}

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

// ---- the terminal -------------------------------------------------------------------------------

void binaryoutput() {}


int readinput(char* buf, size_t n, size_t& got) { return native().read(STDIN_FILENO, buf, n, got); }
bool errorscreen() { return ::isatty(STDERR_FILENO) != 0; }

bool keyboard() { return ::isatty(STDIN_FILENO) != 0; }
bool screen() { return ::isatty(STDOUT_FILENO) != 0; }

int writeout(const char* data, size_t n) {
    for (size_t done = 0; done < n;) {
        size_t now;
        if (int err = native().write(STDOUT_FILENO, data + done, n - done, now)) return err;
        done += now;
    }
    return 0;
}

int clearscreen() {
    // What clear(1) writes: cursor home, erase the screen, erase the scrollback.
    static constexpr char erase[] = "\x1b[H\x1b[2J\x1b[3J";
    return writeout(erase, sizeof erase - 1);
}

namespace {

// The signals that end the program by default; during a key wait they are noted, the terminal is
// put back, and then they take their course. The job-control ones are noted too: the terminal is
// put back before the program stops, and taken again when it goes on, as less and vim do.
constexpr int jobsignals[] = {SIGTSTP, SIGCONT};
constexpr int allsignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};
volatile sig_atomic_t caught = 0, stopasked = 0, continued = 0;
void note(int sig) {
    if (sig == SIGTSTP) stopasked = 1;
    else if (sig == SIGCONT) continued = 1;
    else caught = sig;
}

termios saved;
bool changed = false;

// Puts the terminal back as it was found; safe to call at any time, also from atexit.
void restoreterminal() {
    if (changed) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        changed = false;
    }
}

// Key-at-a-time, no echo. The modes to put back later are read first, unless this program's
// own are in force already: after a stop it did not see coming (SIGSTOP), or a second SIGCONT,
// the modes found now are not the ones to put back.
bool taketerminal() {
    if (!changed && tcgetattr(STDIN_FILENO, &saved) != 0) return false;
    termios raw = saved;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW keeps keys typed ahead: they become the key press.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) changed = true;
    return true;
}

sigset_t signalset(const int* first, const int* last) {
    sigset_t set;
    sigemptyset(&set);
    for (const int* s = first; s != last; ++s) sigaddset(&set, *s);
    return set;
}

// Key-at-a-time, no echo, for as long as it lives. The noted signals are blocked meanwhile
// except inside waitbyte, so a signal can only interrupt that wait.
class rawmode {
public:
    rawmode() {
        static bool registered = false;
        if (!registered) registered = std::atexit(restoreterminal) == 0;

        sigset_t block = signalset(std::begin(allsignals), std::end(allsignals));
        sigprocmask(SIG_BLOCK, &block, &waitmask_);
        for (int s : allsignals) sigdelset(&waitmask_, s);
        caught = 0;
        stopasked = 0;
        continued = 0;
        for (size_t i = 0; i < std::size(allsignals); ++i) {
            struct sigaction sa {};
            sa.sa_handler = note;
            sigemptyset(&sa.sa_mask);
            sigaction(allsignals[i], nullptr, &old_[i]);
            // A signal the program was told to ignore stays ignored.
            if (old_[i].sa_handler != SIG_IGN) sigaction(allsignals[i], &sa, nullptr);
        }
        active_ = taketerminal();
    }

    ~rawmode() {
        restoreterminal();
        for (size_t i = 0; i < std::size(allsignals); ++i) sigaction(allsignals[i], &old_[i], nullptr);
        sigset_t all = signalset(std::begin(allsignals), std::end(allsignals));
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
            if (stopasked) stop();
            if (continued) {
                continued = 0;
                taketerminal();  // the shell may have set its own modes meanwhile
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return hangup;
            if (r == 0) return timeout;
            unsigned char b;
            ssize_t n = ::read(STDIN_FILENO, &b, 1);
            if (n == 1) return b;
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return hangup;
        }
    }

private:
    // Ctrl-Z: the terminal as it was found, then the stop itself; on going on, the wait resumes.
    void stop() {
        stopasked = 0;
        restoreterminal();
        struct sigaction dfl {}, mine;
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(SIGTSTP, &dfl, &mine);
        sigset_t tstp = signalset(std::begin(jobsignals), std::begin(jobsignals) + 1);
        raise(SIGTSTP);
        sigprocmask(SIG_UNBLOCK, &tstp, nullptr);  // it stops here, until SIGCONT
        sigprocmask(SIG_BLOCK, &tstp, nullptr);
        sigaction(SIGTSTP, &mine, nullptr);
        continued = 1;
    }

    bool active_ = false;
    sigset_t waitmask_;
    struct sigaction old_[std::size(allsignals)];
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

}  // namespace

bool waitkey() {
    rawmode term;
    if (!term) return true;
    int b = term.waitbyte(-1);
    if (b == rawmode::hangup) return false;
    if (b >= 0) restofkey(term, b);
    return true;
}

}  // namespace platform
