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

#include <atomic>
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

// A folder path's parent, as text, for telling the user where the links led.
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

std::string groupname(gid_t gid) {
    std::vector<char> buf(16384);
    group gr, *found = nullptr;
    if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found) return std::string("the group ") + gr.gr_name;
    return "the group " + std::to_string(gid);
}

// True when a user other than this one may write the folder: another owner, or its group's or
// others' write bit.
bool otherswrite(const struct stat& folder) {
    return folder.st_uid != ::geteuid() || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// True when the user uid belongs to the group gid, by the user database.
bool member(uid_t uid, gid_t gid) {
    std::vector<char> buf;
    passwd pw;
    if (!userentry(uid, pw, buf)) return false;
    if (pw.pw_gid == gid) return true;
    std::vector<gid_t> groups(64);
    int n = static_cast<int>(groups.size());
    while (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0 && n > static_cast<int>(groups.size()))
        groups.resize(static_cast<size_t>(n));
    for (int i = 0; i < n && i < static_cast<int>(groups.size()); ++i)
        if (groups[static_cast<size_t>(i)] == gid) return true;
    return false;
}

// True when the user uid may write a file of these permissions, by the rule the system applies:
// its owner by the owner's bit, a member of its group by the group's, anyone else by the others';
// root always.
bool maywrite(uid_t uid, const struct stat& file) {
    if (uid == 0) return true;
    if (uid == file.st_uid) return (file.st_mode & S_IWUSR) != 0;
    return (file.st_mode & (member(uid, file.st_gid) ? S_IWGRP : S_IWOTH)) != 0;
}

// True when everyone may write the file: its owner, its group and all others.
bool allwrite(const struct stat& file) { return (file.st_mode & 0222) == 0222; }

// 0 when everyone who could have written a file `made` may write target (platform.h).
int checktrusted(const struct stat& made, int of, std::string& who) {
    struct stat target;
    if (::fstat(of, &target) != 0) return failed();
    if (!maywrite(made.st_uid, target)) return who = username(made.st_uid), untrusted;
    // A group that may write it: every member may write the target, which its own owner's bit
    // and its group's bit then allow.
    if ((made.st_mode & S_IWGRP) && !allwrite(target) &&
        !(target.st_gid == made.st_gid && (target.st_mode & (S_IWUSR | S_IWGRP)) == (S_IWUSR | S_IWGRP)))
        return who = groupname(made.st_gid), untrusted;
    if ((made.st_mode & S_IWOTH) && !allwrite(target)) return who = "anyone", untrusted;
    // Its writers may all write the target; another name, last, is told apart by who being empty.
    if (made.st_nlink > 1) return who = "", untrusted;
    return 0;
}

// Whether anyone may give another user's file a name of their own: Linux forbids it where
// fs.protected_hardlinks is 1; elsewhere, and where that cannot be read, it is taken as allowed.
bool hardlinksguarded() {
    static const int guarded = [] {
        int d = ::open("/proc/sys/fs/protected_hardlinks", O_RDONLY | O_CLOEXEC);
        if (d < 0) return 0;
        char c = '0';
        bool got = ::read(d, &c, 1) == 1;
        ::close(d);
        return got && c == '1' ? 1 : 0;
    }();
    return guarded != 0;
}

// An open descriptor on a folder reached by name, never through a link; -1 with errno when not.
int openfolderat(int at, const char* name) {
    int d;
    do d = ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (d < 0 && errno == EINTR);
    return d;
}

int folderfd(handle h) { return h == here ? AT_FDCWD : fd(h); }

// A link met on the way, for the rule of who may change a file through it.
struct linkmet {
    uid_t maker;
    std::string shown;
};

}  // namespace

int systemfiles::locate(const char* path, bool change, located& at) {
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
    if (todo.empty()) return ENOENT;
    int dir = openfolderat(AT_FDCWD, path[0] == '/' ? "/" : ".");
    if (dir < 0) return failed();
    std::string shown = path[0] == '/' ? "/" : "";  // where the walk stands, as text
    std::vector<linkmet> makers;  // links made by others than this user or root
    auto fail = [&dir](int err) {
        ::close(dir);
        return err;
    };
    std::string name;
    for (int links = 0; !todo.empty();) {
        name = todo.back();
        todo.pop_back();
        const bool last = todo.empty();
        if (name == "." || name == "..") {
            if (last) return fail(EISDIR);
            if (name == "..") {
                int up = openfolderat(dir, "..");
                if (up < 0) return fail(failed());
                ::close(dir);
                dir = up;
                shown = parentof(shown);
            }
            continue;
        }
        // The name itself, a link not followed: what it is, and whose, in one look.
        int n;
        do n = ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            if (errno == ENOENT && last) break;  // a file yet to be made
            return fail(failed());
        }
        struct stat st;
        if (::fstat(n, &st) != 0) {
            int err = failed();
            ::close(n);
            return fail(err);
        }
        if (!S_ISLNK(st.st_mode)) {
            if (last) {
                ::close(n);
                break;
            }
            if (!S_ISDIR(st.st_mode)) {
                ::close(n);
                return fail(ENOTDIR);
            }
            ::close(dir);
            dir = n;
            shown = joined(shown, name);
            continue;
        }
        const std::string link = joined(shown, name);
        std::vector<char> target(4096);
        ssize_t got = ::readlinkat(n, "", target.data(), target.size());
        int err = got < 0 ? failed() : 0;
        ::close(n);
        if (err) return fail(err);
        if (++links > 40) return fail(ELOOP);
        if (got == 0 || static_cast<size_t>(got) >= target.size()) return fail(got == 0 ? ENOENT : ENAMETOOLONG);
        // Followed only where its maker may go, as Linux's protected_symlinks has it for sticky
        // folders: here for every folder that someone else may write.
        struct stat folder;
        if (::fstat(dir, &folder) != 0) return fail(failed());
        if (otherswrite(folder) && st.st_uid != ::geteuid() && st.st_uid != folder.st_uid && st.st_uid != 0) {
            at.link = link;
            at.who = username(st.st_uid);
            return fail(untrustedlink);
        }
        if (st.st_uid != ::geteuid() && st.st_uid != 0) makers.push_back({st.st_uid, link});
        std::string to(target.data(), static_cast<size_t>(got));
        if (to[0] == '/') {
            int root = openfolderat(AT_FDCWD, "/");
            if (root < 0) return fail(failed());
            ::close(dir);
            dir = root;
            shown = "/";
        }
        push(to);
    }
    // A change goes through a link only where its maker could make it: may write the file, or
    // make it in the folder when there is none yet.
    struct stat folder, file;
    if (::fstat(dir, &folder) != 0) return fail(failed());
    const bool exists = ::fstatat(dir, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return fail(failed());
    if (change) {
        for (const linkmet& l : makers) {
            if (maywrite(l.maker, exists ? file : folder)) continue;
            at.link = l.shown;
            at.who = username(l.maker);
            return fail(foreignlink);
        }
    }
    // The folder open to read where it may be, so that it can be synced; open to reach its
    // files by name otherwise.
    int readable = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0 && errno != EACCES) return fail(failed());
    if (readable >= 0) {
        ::close(dir);
        dir = readable;
    }
    at.folder = dir;
    at.name = name;
    at.path = joined(shown, name);
    at.sharable = otherswrite(folder) && !hardlinksguarded();
    return 0;
}

void systemfiles::closefolder(handle folder) {
    if (folder != here && folder != nohandle) ::close(fd(folder));
}

int systemfiles::open(handle folder, const char* name, openmode how, handle& h) {
    // O_NONBLOCK: a FIFO or a device in the file's place must not hold the open up; it is
    // refused below. On a regular file the flag changes nothing. Only a file the user names
    // (streaming) is reached through a link.
    static constexpr int flags[] = {
        O_RDONLY | O_NONBLOCK | O_NOFOLLOW,
        O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW,
        O_RDWR | O_NONBLOCK | O_NOFOLLOW,
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
        O_RDONLY,
        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW,
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
    };
    const int at = folderfd(folder);
    const auto i = static_cast<size_t>(how);
    int d = -1;
    if (how == openmode::staging) {
#ifdef O_TMPFILE
        // A file of no name in the folder: nothing is left behind, whatever ends the process.
        do d = ::openat(at, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        while (d < 0 && errno == EINTR);
        // A kernel or file system without them says so in one of these ways.
        if (d < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return failed();
#endif
        if (d < 0) {
            // Where the file system has no such files, the name goes at once.
            do d = ::openat(at, name, flags[i] | O_CLOEXEC, 0600);
            while (d < 0 && errno == EINTR);
            if (d >= 0 && ::unlinkat(at, name, 0) != 0) {
                int err = failed();
                ::close(d);
                return err;
            }
        }
    } else {
        do d = ::openat(at, name, flags[i] | O_CLOEXEC, how == openmode::creating ? 0600 : 0666);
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
// lock (Linux 3.15 on) belongs to the descriptor, as flock's does, not to the process: closing
// another descriptor of the same file does not let it go, as it would a process's lock.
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

int systemfiles::names(handle h, handle folder, const char* name) {
    struct stat open, named;
    if (::fstat(fd(h), &open) != 0) return failed();
    if (::fstatat(folderfd(folder), name, &named, AT_SYMLINK_NOFOLLOW) != 0) return failed();
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino ? 0 : elsewhere;
}

int systemfiles::links(handle h, int64_t& count) {
    struct stat st;
    if (::fstat(fd(h), &st) != 0) return failed();
    count = static_cast<int64_t>(st.st_nlink);
    return 0;
}

int systemfiles::trusted(handle h, handle target, std::string& who) {
    struct stat made;
    if (::fstat(fd(h), &made) != 0) return failed();
    return checktrusted(made, fd(target), who);
}

int systemfiles::trusted(handle folder, const char* name, handle target, std::string& who) {
    struct stat made;
    if (::fstatat(folderfd(folder), name, &made, AT_SYMLINK_NOFOLLOW) != 0) return failed();
    return checktrusted(made, fd(target), who);
}

int systemfiles::inspect(handle folder, const char* name, nameinfo& info) {
    struct stat st;
    if (::fstatat(folderfd(folder), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failed();
    info.regular = S_ISREG(st.st_mode);
    info.folder = S_ISDIR(st.st_mode);
    info.mine = st.st_uid == ::geteuid();
    info.owner = username(st.st_uid);
    return 0;
}

int systemfiles::keepowner(handle from, handle to) {
    struct stat st;
    if (::fstat(fd(from), &st) != 0) return failed();
    mode_t mode = st.st_mode & 07777;
    // An owner or a group this user may not give away stays this user's, without the set-id bit;
    // a group that stays this user's gets no more than others have.
    if (::fchown(fd(to), st.st_uid, st.st_gid) != 0) {
        if (errno != EPERM) return failed();
        mode &= ~S_ISUID;
        if (::fchown(fd(to), static_cast<uid_t>(-1), st.st_gid) != 0) {
            if (errno != EPERM) return failed();
            mode &= ~(S_ISGID | ((~mode & 07) << 3));
        }
    }
    return ::fchmod(fd(to), mode) != 0 ? failed() : 0;
}

int systemfiles::newfilemode(handle h) {
    // The mask can only be read by setting it; the program has one thread.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return ::fchmod(fd(h), 0666 & ~mask) != 0 ? failed() : 0;
}

int systemfiles::renameover(handle folder, const char* from, const char* to, handle&) {
    const int at = folderfd(folder);
    return ::renameat(at, from, at, to) != 0 ? failed() : 0;
}

int systemfiles::syncfolder(handle folder) {
    // A folder reached only by name (open without the right to read it) is opened to read here.
    int own = ::openat(folderfd(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return failed();
    int err = ::fsync(own) == 0 ? 0 : failed();
    if (::close(own) != 0 && err == 0) err = failed();
    return err;
}

int systemfiles::movenew(handle folder, const char* from, const char* to) {
    const int at = folderfd(folder);
#ifdef RENAME_NOREPLACE
    if (::renameat2(at, from, at, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return failed();
#endif
    // Where the file system cannot rename that way: a second name, which is never made over
    // another file, and then the first goes.
    if (::linkat(at, from, at, to, 0) == 0) return ::unlinkat(at, from, 0) != 0 ? failed() : 0;
    if (errno == EEXIST || (errno != EPERM && errno != ENOTSUP && errno != EXDEV)) return failed();
    // No hard links either (FAT): the caller holds the lock, so no copy of this program makes the
    // name between the look and the rename.
    struct stat st;
    if (::fstatat(at, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(at, from, at, to) != 0 ? failed() : 0;
}

int systemfiles::hardlink(handle folder, const char* from, const char* to) {
    const int at = folderfd(folder);
    if (::linkat(at, from, at, to, 0) == 0) return 0;
    struct stat st;
    return errno == EPERM && ::fstatat(at, from, &st, AT_SYMLINK_NOFOLLOW) == 0 ? ENOTSUP : failed();  // FAT says EPERM
}

int systemfiles::linkas(handle h, handle folder, const char* to) {
    // Through the descriptor's name in /proc: linkat with AT_EMPTY_PATH needs a privilege.
    const std::string self = "/proc/self/fd/" + std::to_string(fd(h));
    if (::linkat(AT_FDCWD, self.c_str(), folderfd(folder), to, AT_SYMLINK_FOLLOW) == 0) return 0;
    return errno == EEXIST || errno == ENOSPC || errno == EDQUOT || errno == EIO ? failed() : ENOTSUP;
}

int systemfiles::remove(handle folder, const char* name) { return ::unlinkat(folderfd(folder), name, 0) != 0 ? failed() : 0; }

// ---- what a signal must not leave behind --------------------------------------------------------

namespace {

// Fixed slots, read by the signal handler: a name is written before its slot is marked used.
struct doomed {
    volatile sig_atomic_t used = 0;
    int folder = AT_FDCWD;
    char name[256] = {};
};
doomed doomedfiles[8];

void deletedoomed(int sig) {
    const int saved = errno;
    for (doomed& d : doomedfiles)
        if (d.used) (void)::unlinkat(d.folder, d.name, 0);
    errno = saved;
    std::signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

int deleteonsignal(handle folder, const char* name) {
    if (std::strlen(name) >= sizeof doomedfiles[0].name) return -1;
    for (size_t i = 0; i < std::size(doomedfiles); ++i) {
        doomed& d = doomedfiles[i];
        if (d.used) continue;
        d.folder = folderfd(folder);
        std::strcpy(d.name, name);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        d.used = 1;
        return static_cast<int>(i);
    }
    return -1;
}

void forget(int slot) {
    if (slot >= 0 && static_cast<size_t>(slot) < std::size(doomedfiles)) doomedfiles[slot].used = 0;
}

std::string describe(int err) { return std::strerror(err); }

void startup() {
    // Past a file-size limit a write then fails with EFBIG, which is reported and rolled back.
    std::signal(SIGXFSZ, SIG_IGN);
    // A signal that ends the program first deletes the new files it would leave; one the program
    // was told to ignore stays ignored.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction sa {}, old;
        sa.sa_handler = deletedoomed;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
    }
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
