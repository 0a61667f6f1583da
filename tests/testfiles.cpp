/*
 * Runs the program's dialogue in-process on real files and controls what happens to those files.
 * One layer performs each overridden call for real and logs the changes that succeed; its log is
 * later replayed up to a chosen point to build the folders a cut there could leave, so the layer
 * has to be in place before the first change of interest. The other layer asks a list of planned
 * faults before or after passing a call on. Both track open handles in a map filled by open and
 * emptied by close: the first needs the inode behind a handle, the second its name.
 */
#include "testfiles.h"

#include "console.h"
#include "inventory.h"
#include "journal.h"
#include "screens.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace {

constexpr int64_t sector = disksector;

ino_t inodeof(platform::handle h) {
    struct stat st;
    if (::fstat(static_cast<int>(h), &st) != 0) throw std::runtime_error("fstat failed");
    return st.st_ino;
}

// The names are gathered in full before returning, so a caller may delete files while going
// through them. Their order is whatever the system gives.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) throw std::runtime_error("opendir failed");
    while (dirent* e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(d);
    return names;
}

// Binary mode keeps the bytes exact. A file that cannot be opened reads as an empty string, the
// same as an empty file.
std::string slurp(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

int dialogue(inventory& stock, const std::string& typed, std::ostream& shown) {
    std::istringstream in(typed);
    console::use(in, shown);
    int status = menuloop(stock);
    // The console goes back to the standard streams before the local input stream is destroyed.
    console::usestandard();
    return status;
}

std::string dialogue(inventory& stock, const std::string& typed) {
    std::ostringstream out;
    dialogue(stock, typed, out);
    return out.str();
}

folderstate readfolder(const std::string& dir) {
    folderstate files;
    for (const std::string& name : entries(dir)) files[name] = slurp(dir + "/" + name);
    return files;
}

void writefolder(const std::string& dir, const folderstate& files) {
    // Old names go first, so that files absent from the new state do not linger. A subfolder
    // stays, because unlink does not remove directories.
    for (const std::string& name : entries(dir)) ::unlink((dir + "/" + name).c_str());
    // Each temporary stream is flushed and closed at the end of its statement, so the bytes can be
    // read back once the loop is done.
    for (const auto& [name, bytes] : files) std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

const char* nameof(diskmodel m) { return m == diskmodel::ordered ? "ordered" : "weak"; }

// ---- the power cut ------------------------------------------------------------------------------

powercut::powercut(std::string dir, std::function<size_t()> shown) : dir_(std::move(dir)), shown_(std::move(shown)) {
    // What is found here counts as already synced: every state starts from it. Contents are kept
    // by inode, so two hard links to one file share one entry. The lstat keeps symbolic links out,
    // along with anything else that is not a regular file.
    for (const std::string& name : entries(dir_)) {
        struct stat st;
        if (::lstat((dir_ + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        names_[name] = st.st_ino;
        contents_[st.st_ino] = slurp(dir_ + "/" + name);
    }
}

// A name as the folder holds it: the names the program gives are names in its folder already;
// a path into the folder is taken to its name.
std::string powercut::plain(const char* name) const {
    std::string p = name;
    return p.rfind(dir_ + "/", 0) == 0 ? p.substr(dir_.size() + 1) : p;
}

// Failed syncs are not in the log, so they do not count.
size_t powercut::syncs() const {
    return static_cast<size_t>(std::count_if(log_.begin(), log_.end(), [](const change& c) {
        return c.what == kind::sync || c.what == kind::syncfolder;
    }));
}

// Called after the real call has succeeded. The amount printed is taken at that moment and so
// belongs to a cut just before this change, when the output was already out but the change was not
// yet on the disk.
void powercut::note(change c) {
    c.shown = shown_();
    log_.push_back(std::move(c));
}

// After the last change, all that the program printed was shown.
size_t powercut::shownat(size_t point) const { return point < log_.size() ? log_[point].shown : SIZE_MAX; }

// Replays the log up to the cut, keeping synced and current contents side by side, then lists the
// independent choices a cut leaves open and builds one folder for each combination of them.
// Duplicates are dropped, so fewer than most states can come back even when drawing.
std::vector<folderstate> powercut::states(size_t point, diskmodel m, size_t most, uint32_t seed) const {
    // The disk as the calls before the cut left it: what each file holds, what of it is synced.
    struct file {
        std::string synced, now;
        std::set<int64_t> dirty;  // sectors written since the last sync
    };
    std::map<ino_t, file> files;
    for (const auto& [ino, bytes] : contents_) files[ino] = {bytes, bytes, {}};
    std::map<std::string, ino_t> durable = names_, current = names_;
    std::vector<const change*> pending;  // changes to names since the folder was last synced
    // Applies one change to a map of names. It serves both the replay and the rebuilding of a
    // partly kept folder, so the two cannot differ. A rename onto an existing name simply points
    // that name at the other inode.
    auto rename = [](std::map<std::string, ino_t>& names, const change& c) {
        if (c.what == kind::create || c.what == kind::link) names[c.name] = c.file;
        if (c.what == kind::remove) names.erase(c.name);
        if (c.what == kind::rename && names.count(c.name)) {
            names[c.to] = names[c.name];
            names.erase(c.name);
        }
    };
    for (size_t i = 0; i < point && i < log_.size(); ++i) {
        const change& c = log_[i];
        // Changes to names alone carry inode 0, which gets an empty entry here. It adds no choice,
        // and no name refers to it.
        file& f = files[c.file];
        switch (c.what) {
            case kind::write: {
                int64_t end = c.at + static_cast<int64_t>(c.bytes.size());
                // A write beyond the end fills the gap with zeros, as a file does.
                if (static_cast<int64_t>(f.now.size()) < end) f.now.resize(static_cast<size_t>(end), '\0');
                f.now.replace(static_cast<size_t>(c.at), c.bytes.size(), c.bytes);
                // Marks each sector the write touches. With 512-byte sectors, 20 bytes at 500 end
                // at 520 and dirty sectors 0 and 1.
                for (int64_t s = c.at / sector; s * sector < end; ++s) f.dirty.insert(s);
                break;
            }
            case kind::truncate: {
                int64_t old = static_cast<int64_t>(f.now.size());
                // Covers the range between the old and new lengths, whichever is longer. With
                // 512-byte sectors, cutting 1300 bytes to 600 dirties sectors 1 and 2, and so does
                // growing 600 to 1300.
                for (int64_t s = std::min(old, c.at) / sector; s * sector < std::max(old, c.at); ++s) f.dirty.insert(s);
                f.now.resize(static_cast<size_t>(c.at), '\0');
                break;
            }
            case kind::sync:
                f.synced = f.now;
                f.dirty.clear();
                break;
            case kind::create:
                // An inode number can be used again after its file is deleted, so a new file must
                // not inherit the old contents.
                files[c.file] = {};
                [[fallthrough]];
            case kind::link:
            case kind::rename:
            case kind::remove:
                rename(current, c);
                // The pointer stays valid because the log does not change during this method.
                pending.push_back(&c);
                break;
            case kind::syncfolder:
                // Syncing the folder settles names only; the files' unsynced bytes remain dirty.
                durable = current;
                pending.clear();
                break;
        }
    }

    // The choices a cut makes: how many of the unsynced names stay, and for each file its
    // length and each unsynced sector.
    std::vector<size_t> ways{pending.size() + 1};
    for (const auto& [ino, f] : files) {
        ways.push_back(f.synced.size() != f.now.size() ? 2 : 1);
        for (size_t k = 0; k < f.dirty.size(); ++k) ways.push_back(2);
    }
    // A double, because the product doubles with each dirty sector and would soon overflow an
    // integer. Two pending names and one grown file with three dirty sectors give 3 * 2 * 2 * 2 *
    // 2 = 48.
    double all = 1;
    for (size_t w : ways) all *= static_cast<double>(w);
    const bool every = all <= static_cast<double>(most);
    // The same seed draws the same states, so a failing case can be repeated.
    std::mt19937 draw(seed);

    std::set<folderstate> seen;
    std::vector<folderstate> out;
    for (size_t n = 0; n < (every ? static_cast<size_t>(all) : most); ++n) {
        std::vector<size_t> pick(ways.size());
        size_t left = n;
        for (size_t i = 0; i < ways.size(); ++i) {
            // When all combinations fit, n is read as a number whose digits have the bases in
            // ways. With ways 3, 2, 2, n = 7 gives picks 1, 0, 1, and n = 0 gives the state where
            // everything unsynced is lost.
            pick[i] = every ? left % ways[i] : draw() % ways[i];
            left /= ways[i];
        }
        std::map<std::string, ino_t> names = durable;
        // Changes are applied in log order, since a later one may depend on a name an earlier one
        // made.
        for (size_t i = 0; i < pick[0]; ++i) rename(names, *pending[i]);
        std::map<ino_t, std::string> bytes;
        // Pick 0 was for the names. From here on d must advance exactly as ways was filled: for
        // each file its length, then its dirty sectors in set order.
        size_t d = 1;
        for (const auto& [ino, f] : files) {
            // True when the current length is the one kept, which for a truncated file is the
            // shorter one.
            const bool grown = ways[d] == 2 && pick[d] == 1;
            ++d;
            const size_t length = grown ? f.now.size() : f.synced.size();
            std::string b(length, '\0');
            std::map<int64_t, bool> kept;
            for (int64_t s : f.dirty) kept[s] = pick[d++] == 1;
            for (size_t i = 0; i < length; ++i) {
                const int64_t s = static_cast<int64_t>(i) / sector;
                const bool past = i >= f.synced.size();
                // A file that grew keeps the bytes of its growth, on an ordered disk.
                const bool keep = kept.count(s) && (kept[s] || (past && m == diskmodel::ordered));
                // A kept sector may reach past the current end when a file shrank but its old
                // length survived; those bytes can only be the synced ones. Bytes of growth that
                // are not kept stay zero. Say 100 synced bytes grew to 300 within one lost sector:
                // the ordered disk still has bytes 100 to 299, the weak one has zeros there.
                if (keep) b[i] = i < f.now.size() ? f.now[i] : f.synced[i];
                else if (!past) b[i] = f.synced[i];
            }
            bytes[ino] = b;
        }
        folderstate st;
        // Only files with a name appear, and hard links to one inode get the same bytes.
        for (const auto& [name, ino] : names) st[name] = bytes[ino];
        if (seen.insert(st).second) out.push_back(st);
    }
    return out;
}

int powercut::open(handle folder, const char* name, platform::openmode how, handle& h) {
    platform::nameinfo info;
    // Has to be asked before opening, since afterwards the name exists either way and a new file
    // could not be told from an old one.
    const bool existed = real_.inspect(folder, name, info) == 0;
    int err = real_.open(folder, name, how, h);
    if (err) return err;
    // Later calls bring only the handle. The inode stays the same through renames, so the log can
    // follow the file under any name.
    open_[h] = inodeof(h);
    // A staging file has no name: a cut leaves nothing of it.
    if (!existed && how != platform::openmode::staging) note({kind::create, open_[h], plain(name)});
    return 0;
}

int powercut::write(handle h, const void* buf, size_t n, size_t& done) {
    // The position is read first, because the write moves it.
    const off_t at = ::lseek(static_cast<int>(h), 0, SEEK_CUR);
    int err = real_.write(h, buf, n, done);
    // What went in is recorded even when the call also reports an error. A handle that was not
    // opened through this layer makes at() throw.
    if (done) note({kind::write, open_.at(h), "", "", at, std::string(static_cast<const char*>(buf), done)});
    return err;
}

int powercut::truncate(handle h, int64_t bytes) {
    int err = real_.truncate(h, bytes);
    if (!err) note({kind::truncate, open_.at(h), "", "", bytes});
    return err;
}

int powercut::sync(handle h) {
    int err = real_.sync(h);
    if (!err) note({kind::sync, open_.at(h)});
    return err;
}

int powercut::close(handle h) {
    // Forgotten before the real close, as the system may give the same number to the next open.
    // Nothing is logged: closing does not make unsynced bytes durable.
    open_.erase(h);
    return real_.close(h);
}

int powercut::renameover(handle folder, const char* from, const char* to, handle& held) {
    int err = real_.renameover(folder, from, to, held);
    // No inode is needed, since the replay finds it under the old name.
    if (!err) note({kind::rename, 0, plain(from), plain(to)});
    return err;
}

int powercut::syncfolder(handle folder) {
    int err = real_.syncfolder(folder);
    if (!err) note({kind::syncfolder});
    return err;
}

int powercut::movenew(handle folder, const char* from, const char* to) {
    int err = real_.movenew(folder, from, to);
    if (!err) note({kind::rename, 0, plain(from), plain(to)});
    return err;
}

int powercut::hardlink(handle folder, const char* from, const char* to) {
    struct stat st;
    // The link is logged by inode, so that is looked up first. A symbolic link is taken as itself,
    // not as its target.
    const bool known = ::fstatat(folder == platform::here ? AT_FDCWD : static_cast<int>(folder), from, &st, AT_SYMLINK_NOFOLLOW) == 0;
    int err = real_.hardlink(folder, from, to);
    if (!err && known) note({kind::link, st.st_ino, plain(to)});
    return err;
}

int powercut::linkas(handle h, handle folder, const char* to) {
    int err = real_.linkas(h, folder, to);
    // Writes made before the file had a name are already logged under its inode, so this link
    // makes them visible in the states.
    if (!err) note({kind::link, open_.at(h), plain(to)});
    return err;
}

int powercut::remove(handle folder, const char* name) {
    int err = real_.remove(folder, name);
    // Only the name goes. The replay keeps the inode's bytes, so a cut that loses this removal
    // brings the file back whole.
    if (!err) note({kind::remove, 0, plain(name)});
    return err;
}

// ---- faults on demand ---------------------------------------------------------------------------

void faulty::fail(const std::string& call, int nth, int err, const std::string& on) {
    faults_.push_back({call, on, nth, err});
}

void faulty::before(const std::string& call, int nth, const std::string& on, std::function<void()> then) {
    // With error 0, due runs the step and then reports no fault, which lets the call go ahead.
    faults_.push_back({call, on, nth, 0, std::move(then)});
}

// Only calls that match a fault count toward its nth. With a single fault on the second write to
// "a.dat", the first write passes, the second fires and later ones no longer match the count. The
// first fault that fires ends the search.
int faulty::due(const std::string& call, const std::string& name) {
    for (const fault& f : faults_) {
        if (f.call != call) continue;
        // "/a.dat" matches only the name "a.dat", while "a.dat" also matches "old-a.dat" and any
        // path ending in it.
        const bool exact = !f.on.empty() && f.on[0] == '/';
        const bool onit = f.on.empty() || (exact ? name == f.on.substr(1)
                                                 : name.size() >= f.on.size() &&
                                                       name.compare(name.size() - f.on.size(), f.on.size(), f.on) == 0);
        if (!onit || ++seen_[call + "\n" + f.on] != f.nth) continue;
        if (f.then) f.then();
        return f.err;
    }
    return 0;
}

// A handle not opened through this layer has an empty name, so a fault tied to a file's name
// passes it by, but one with no name still applies.
std::string faulty::nameof(handle h) const {
    auto i = open_.find(h);
    return i == open_.end() ? "" : i->second;
}

int faulty::open(handle folder, const char* name, platform::openmode how, handle& h) {
    if (int err = due("open", name)) return err;
    int err = real_.open(folder, name, how, h);
    // The handle keeps the name it was opened by, even if the file is renamed later.
    if (!err) open_[h] = name;
    return err;
}

int faulty::read(handle h, void* buf, size_t n, size_t& got) {
    if (int err = due("read", nameof(h))) return got = 0, err;
    return real_.read(h, buf, n, got);
}

int faulty::write(handle h, const void* buf, size_t n, size_t& done) {
    done = 0;
    // The write after a short one fails at once, with nothing done and without being counted by
    // due.
    if (auto next = short_.find(h); next != short_.end()) {
        int err = next->second;
        short_.erase(next);
        return err;
    }
    if (int err = due("write", nameof(h))) {
        // Half the bytes go in, as when the disk fills up in the middle of a write; the write
        // for the rest then fails.
        if (n < 2) return err;
        short_[h] = err;
        return real_.write(h, buf, n / 2, done);
    }
    return real_.write(h, buf, n, done);
}

int faulty::truncate(handle h, int64_t bytes) {
    if (int err = due("truncate", nameof(h))) return err;
    return real_.truncate(h, bytes);
}

int faulty::sync(handle h) {
    if (int err = due("sync", nameof(h))) return err;
    return real_.sync(h);
}

int faulty::close(handle h) {
    // The name is taken before the entry goes, and the file is really closed even when a fault is
    // reported, so no descriptor leaks.
    std::string name = nameof(h);
    open_.erase(h);
    int err = real_.close(h);
    if (int fault = due("close", name)) return fault;
    return err;
}

int faulty::renameover(handle folder, const char* from, const char* to, handle& held) {
    // Faults on a replacement go by the target's name, not the source's; the same holds for
    // movenew, hardlink and linkas.
    if (int err = due("renameover", to)) return err;
    // The held handle is closed first, so that its own entry does not count as someone else having
    // the target open. The scan then wants the whole last part of a path: for target "a.dat", an
    // open "dir/a.dat" blocks the replacement and "old-a.dat" does not.
    if (windowsreplace) {
        if (held != platform::nohandle) {
            (void)close(held);
            held = platform::nohandle;
        }
        // Open by its name in the folder, or by a path to it.
        for (const auto& [h, name] : open_)
            if (name == to || (name.size() > std::strlen(to) && name.compare(name.size() - std::strlen(to) - 1, std::string::npos, "/" + std::string(to)) == 0))
                return EACCES;
    }
    return real_.renameover(folder, from, to, held);
}

int faulty::syncfolder(handle folder) {
    // The folder has no name here, so a fault tied to a file's name does not match.
    if (int err = due("syncfolder", "")) return err;
    return real_.syncfolder(folder);
}

int faulty::movenew(handle folder, const char* from, const char* to) {
    if (int err = due("movenew", to)) return err;
    return real_.movenew(folder, from, to);
}

int faulty::hardlink(handle folder, const char* from, const char* to) {
    if (int err = due("hardlink", to)) return err;
    return real_.hardlink(folder, from, to);
}

int faulty::linkas(handle h, handle folder, const char* to) {
    if (int err = due("linkas", to)) return err;
    return real_.linkas(h, folder, to);
}

int faulty::remove(handle folder, const char* name) {
    if (int err = due("remove", name)) return err;
    return real_.remove(folder, name);
}
