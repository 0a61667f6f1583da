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
    int open(const char* path, platform::openmode how, platform::handle& h) override { return real_.open(path, how, h); }
    int standardinput(platform::handle& h) override { return real_.standardinput(h); }
    int read(platform::handle h, void* buf, size_t n, size_t& got) override { return real_.read(h, buf, n, got); }
    int write(platform::handle h, const void* buf, size_t n, size_t& done) override { return real_.write(h, buf, n, done); }
    int seek(platform::handle h, int64_t pos) override { return real_.seek(h, pos); }
    int size(platform::handle h, int64_t& bytes) override { return real_.size(h, bytes); }
    int truncate(platform::handle h, int64_t bytes) override { return real_.truncate(h, bytes); }
    int sync(platform::handle h) override { return real_.sync(h); }
    void startwriting(platform::handle h, int64_t from, int64_t length) override { real_.startwriting(h, from, length); }
    int close(platform::handle h) override { return real_.close(h); }
    int trylock(platform::handle h) override { return real_.trylock(h); }
    int lock(platform::handle h) override { return real_.lock(h); }
    int unlock(platform::handle h) override { return real_.unlock(h); }
    int sameas(platform::handle h, const char* path) override { return real_.sameas(h, path); }
    int namesfile(platform::handle h, const char* path) override { return real_.namesfile(h, path); }
    int links(platform::handle h, int64_t& count) override { return real_.links(h, count); }
    int writable(const char* path) override { return real_.writable(path); }
    int keepowner(platform::handle from, platform::handle to) override { return real_.keepowner(from, to); }
    int writer(platform::handle h, platform::handle of, std::string& who) override { return real_.writer(h, of, who); }
    int writer(const char* path, platform::handle of, std::string& who) override { return real_.writer(path, of, who); }
    int inspect(const char* path, platform::nameinfo& info) override { return real_.inspect(path, info); }
    int resolve(const char* path, std::string& real, std::string& who) override { return real_.resolve(path, real, who); }
    int replace(const char* from, const char* to, platform::handle& held) override { return real_.replace(from, to, held); }
    int syncfolder(const char* folder) override { return real_.syncfolder(folder); }
    int movenew(const char* from, const char* to) override { return real_.movenew(from, to); }
    int hardlink(const char* from, const char* to) override { return real_.hardlink(from, to); }
    int nameit(platform::handle h, const char* to) override { return real_.nameit(h, to); }
    int remove(const char* path) override { return real_.remove(path); }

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

    int open(const char* path, platform::openmode how, platform::handle& h) override;
    int write(platform::handle h, const void* buf, size_t n, size_t& done) override;
    int truncate(platform::handle h, int64_t bytes) override;
    int sync(platform::handle h) override;
    int close(platform::handle h) override;
    int replace(const char* from, const char* to, platform::handle& held) override;
    int syncfolder(const char* folder) override;
    int movenew(const char* from, const char* to) override;
    int hardlink(const char* from, const char* to) override;
    int nameit(platform::handle h, const char* to) override;
    int remove(const char* path) override;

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
    std::string plain(const char* path) const;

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
    // The nth call (from 1) of this name ("write", "sync", "replace", "remove", ...) on a path
    // ending in `on` fails with err; a write first does only half its bytes, then fails.
    void fail(const std::string& call, int nth, int err, const std::string& on = "");
    // Does `then` just before that call, which then goes ahead: another process's step in between.
    void before(const std::string& call, int nth, const std::string& on, std::function<void()> then);
    // Replaces as older Windows systems do: the held file is closed first, and a file that is
    // open anywhere else cannot be replaced (EACCES).
    bool windowsreplace = false;

    int open(const char* path, platform::openmode how, platform::handle& h) override;
    int read(platform::handle h, void* buf, size_t n, size_t& got) override;
    int write(platform::handle h, const void* buf, size_t n, size_t& done) override;
    int truncate(platform::handle h, int64_t bytes) override;
    int sync(platform::handle h) override;
    int close(platform::handle h) override;
    int replace(const char* from, const char* to, platform::handle& held) override;
    int syncfolder(const char* folder) override;
    int movenew(const char* from, const char* to) override;
    int hardlink(const char* from, const char* to) override;
    int nameit(platform::handle h, const char* to) override;
    int remove(const char* path) override;

private:
    // 0, or the error the call is to fail with now.
    int due(const std::string& call, const std::string& path);
    std::string pathof(platform::handle h) const;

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
