// A file of raw bytes behind one buffer, and the status every file call returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform.h"

// Outcome of one file call: ok, or what was being done to which file and the system's reason.
struct status {
    // Not a system error: another copy of the program changed the file under an edit.
    static constexpr int changedmeanwhile = -100;

    int err = 0;             // errno of the failed call, or a reason of platform.h; 0 when it worked
    const char* op = "";     // what was being done: "open", "write to", "save", ...
    const char* file = "";   // the file or folder it was done to

    bool ok() const { return err == 0; }
    // "Could not write to CLOTH.dat: File too large", for the screens to show.
    std::string text() const;
};

// A file of raw bytes behind one buffer. Every call that can fail returns a status; the first
// failure sticks, as a stream's fail state does, until the next open or recover().
class datafile {
public:
    using access = platform::openmode;
    static constexpr access reading = access::reading, appending = access::appending,
                            updating = access::updating, creating = access::creating;

    datafile() = default;
    datafile(const datafile&) = delete;
    datafile& operator=(const datafile&) = delete;

    status open(const char* name, access how);
    bool is_open() const { return h_ != platform::nohandle; }
    const status& state() const { return state_; }
    const char* name() const { return name_; }
    // Forgets a failure and any bytes not yet written, so that the file can be put right.
    void recover();

    // Delivers up to n bytes; got < n only at the end of the file or on an error.
    status read(void* buf, size_t n, size_t& got);
    // Copies the next n bytes when the buffer already holds them; false means read() is needed.
    // Inline, so that a scan costs little beyond reading the disk.
    bool take(void* buf, size_t n) {
        if (writing_ || end_ - beg_ < n || !state_.ok()) return false;
        std::memcpy(buf, buf_ + beg_, n);
        beg_ += n;
        pos_ += static_cast<int64_t>(n);
        return true;
    }
    // Buffers n bytes at the current position; a short write counts as a failure.
    status write(const void* buf, size_t n);
    // Buffers n bytes when they fit behind bytes already waiting; false means write() is needed.
    bool put(const void* buf, size_t n) {
        if (!writing_ || sizeof buf_ - end_ < n || !state_.ok()) return false;
        std::memcpy(buf_ + end_, buf, n);
        end_ += n;
        pos_ += static_cast<int64_t>(n);
        return true;
    }
    status seek(int64_t pos);
    int64_t tell() const { return pos_; }
    status size(int64_t& bytes);
    status truncate(int64_t bytes);
    status flush();
    // Flushes and waits until the file's bytes are on the disk.
    status sync();
    // Flushes and closes; a closed file is closed again without complaint.
    status close();

    // The exclusive lock of platform.h; busy tells that trylock found another holder.
    status trylock(bool& busy);
    status lock();
    status unlock();
    // Ok when name still leads to this file; platform::replaced when another took its place.
    status sameas(const char* name);
    // Gives the new file `to` this file's permissions, and its owner where allowed.
    status keepownerin(datafile& to);
    // Puts the file from in the place of to, the file this has open and locked, in one step. Where
    // the system cannot replace an open file, this is closed first (platform.h).
    status replaceby(const char* from, const char* to);

private:
    status fail(const char* op, int err);
    status droppending();

    platform::handle h_ = platform::nohandle;
    const char* name_ = "";
    int64_t pos_ = 0;          // where the next read or write takes place
    bool writing_ = false;     // the buffer holds bytes to write, not bytes read ahead
    size_t beg_ = 0, end_ = 0; // buffered bytes are buf_[beg_, end_)
    status state_;
    char buf_[128 * 1024];
};
