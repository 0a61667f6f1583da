// File layers for in-process tests, handed to an inventory in place of the system's own: one that
// records every change to the disk and turns the files into what a power cut at any point of them
// would leave, and one that fails calls on demand. Both pass every call on to the system's own,
// so that the program works on real files in a scratch folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform.h"

class inventory;

// Runs typed through the whole dialogue on the inventory, in this process; what it prints goes to
// shown, and it returns the exit status.
int dialogue(inventory& stock, const std::string& typed, std::ostream& shown);
// The same, returning what it printed.
std::string dialogue(inventory& stock, const std::string& typed);

// Files by name, as a folder holds them.
using folderstate = std::map<std::string, std::string>;

// Reads every file of the folder (no subfolders).
folderstate readfolder(const std::string& dir);
// Empties the folder and writes these files into it.
void writefolder(const std::string& dir, const folderstate& files);

// What a disk may keep of what was written but not synced when the power goes.
enum class diskmodel {
    ordered,  // each unsynced 512-byte sector kept or lost; a file grows only together with its bytes
    weak,     // the same, but a file may keep a grown length without its bytes (zeros)
};
const char* nameof(diskmodel m);

// Passes every call on to the system's own; the layers below change what they need.
class passthrough : public platform::filesystem {
public:
    using handle = platform::handle;
    int locate(const char* path, bool change, platform::located& at) override { return real_.locate(path, change, at); }
    void closefolder(handle folder) override { real_.closefolder(folder); }
    int open(handle folder, const char* name, platform::openmode how, handle& h) override { return real_.open(folder, name, how, h); }
    int standardinput(handle& h) override { return real_.standardinput(h); }
    int read(handle h, void* buf, size_t n, size_t& got) override { return real_.read(h, buf, n, got); }
    int write(handle h, const void* buf, size_t n, size_t& done) override { return real_.write(h, buf, n, done); }
    int seek(handle h, int64_t pos) override { return real_.seek(h, pos); }
    int size(handle h, int64_t& bytes) override { return real_.size(h, bytes); }
    int truncate(handle h, int64_t bytes) override { return real_.truncate(h, bytes); }
    int sync(handle h) override { return real_.sync(h); }
    void startwriting(handle h, int64_t from, int64_t length) override { real_.startwriting(h, from, length); }
    int close(handle h) override { return real_.close(h); }
    int trylock(handle h) override { return real_.trylock(h); }
    int lock(handle h) override { return real_.lock(h); }
    int unlock(handle h) override { return real_.unlock(h); }
    int names(handle h, handle folder, const char* name) override { return real_.names(h, folder, name); }
    int links(handle h, int64_t& count) override { return real_.links(h, count); }
    int trusted(handle h, handle target, std::string& who) override { return real_.trusted(h, target, who); }
    int trusted(handle folder, const char* name, handle target, std::string& who) override {
        return real_.trusted(folder, name, target, who);
    }
    int inspect(handle folder, const char* name, platform::nameinfo& info) override { return real_.inspect(folder, name, info); }
    int keepowner(handle from, handle to) override { return real_.keepowner(from, to); }
    int newfilemode(handle h) override { return real_.newfilemode(h); }
    int renameover(handle folder, const char* from, const char* to, handle& held) override {
        return real_.renameover(folder, from, to, held);
    }
    int syncfolder(handle folder) override { return real_.syncfolder(folder); }
    int movenew(handle folder, const char* from, const char* to) override { return real_.movenew(folder, from, to); }
    int hardlink(handle folder, const char* from, const char* to) override { return real_.hardlink(folder, from, to); }
    int linkas(handle h, handle folder, const char* to) override { return real_.linkas(h, folder, to); }
    int remove(handle folder, const char* name) override { return real_.remove(folder, name); }

protected:
    platform::filesystem& real_ = platform::native();
};

class powercut final : public passthrough {
public:
    // Records from now on, the files of the folder dir taken as they are on the disk. shown tells
    // how much the program has printed so far.
    powercut(std::string dir, std::function<size_t()> shown);

    // Cut points: before each recorded change, and after the last.
    size_t points() const { return log_.size() + 1; }
    // How much the program had printed when a cut at point came.
    size_t shownat(size_t point) const;
    // The folder as a cut at point can leave it: every state when there are at most `most`,
    // otherwise `most` of them drawn with seed. Unsynced names are kept as an ordered prefix.
    std::vector<folderstate> states(size_t point, diskmodel m, size_t most, uint32_t seed) const;

    int open(handle folder, const char* name, platform::openmode how, handle& h) override;
    int write(handle h, const void* buf, size_t n, size_t& done) override;
    int truncate(handle h, int64_t bytes) override;
    int sync(handle h) override;
    int close(handle h) override;
    int renameover(handle folder, const char* from, const char* to, handle& held) override;
    int syncfolder(handle folder) override;
    int movenew(handle folder, const char* from, const char* to) override;
    int hardlink(handle folder, const char* from, const char* to) override;
    int linkas(handle h, handle folder, const char* to) override;
    int remove(handle folder, const char* name) override;
    // How many syncs of a file and of the folder it has seen, so that a test knows its cuts fell
    // between syncs at all.
    size_t syncs() const;

private:
    enum class kind { write, truncate, sync, create, link, rename, remove, syncfolder };
    struct change {
        kind what;
        ino_t file = 0;
        std::string name = "", to = "";  // for the names' changes
        int64_t at = 0;        // where a write goes; a truncate's length
        std::string bytes = "";
        size_t shown = 0;
    };
    void note(change c);
    std::string plain(const char* name) const;

    std::string dir_;
    std::function<size_t()> shown_;
    std::vector<change> log_;
    std::map<std::string, ino_t> names_;     // on the disk when recording began
    std::map<ino_t, std::string> contents_;  // likewise
    std::map<platform::handle, ino_t> open_;
};

// Fails calls on demand; otherwise the system's own.
class faulty final : public passthrough {
public:
    // The nth call (from 1) of this name ("write", "sync", "renameover", "remove", ...) on a file
    // whose name ends in `on` (is `on`, after a leading '/') fails with err; a write first does
    // only half its bytes, then fails.
    void fail(const std::string& call, int nth, int err, const std::string& on = "");
    // Does `then` just before that call, which then goes ahead: another process's step in between.
    void before(const std::string& call, int nth, const std::string& on, std::function<void()> then);
    // Replaces as older Windows systems do: the held file is closed first, and a file that is
    // open anywhere else cannot be replaced (EACCES).
    bool windowsreplace = false;

    int open(handle folder, const char* name, platform::openmode how, handle& h) override;
    int read(handle h, void* buf, size_t n, size_t& got) override;
    int write(handle h, const void* buf, size_t n, size_t& done) override;
    int truncate(handle h, int64_t bytes) override;
    int sync(handle h) override;
    int close(handle h) override;
    int renameover(handle folder, const char* from, const char* to, handle& held) override;
    int syncfolder(handle folder) override;
    int movenew(handle folder, const char* from, const char* to) override;
    int hardlink(handle folder, const char* from, const char* to) override;
    int linkas(handle h, handle folder, const char* to) override;
    int remove(handle folder, const char* name) override;

private:
    // 0, or the error the call is to fail with now.
    int due(const std::string& call, const std::string& name);
    std::string nameof(platform::handle h) const;

    struct fault {
        std::string call, on;
        int nth, err;
        std::function<void()> then = nullptr;
    };
    std::vector<fault> faults_;
    std::map<std::string, int> seen_;
    std::map<platform::handle, std::string> open_;
    std::map<platform::handle, int> short_;  // the error of the write after a short one
};
