// A file of raw bytes behind one buffer, and the status every file call returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform.h"

// Outcome of one file call: ok, or what was being done to which file and the system's reason.
struct status {
    // Not a system error: another copy of the program changed the file under an edit.
    static constexpr int changedmeanwhile = -100;

    int err = 0;             // errno of the failed call, or a reason of platform.h; 0 when it worked
    const char* op = "";     // what was being done: "open", "write to", "save", ...
    std::string file;        // the file or folder it was done to
    std::string reason;      // the system's own words for err, taken when the call failed

    status() = default;
    // Made straight after the call that failed, so that the system's words are its own.
    status(int e, const char* what, std::string name)
        : err(e), op(what), file(std::move(name)), reason(e > 0 ? platform::describe(e) : "") {}
    // A failure whose reason is said in these words.
    status(int e, const char* what, std::string name, std::string why)
        : err(e), op(what), file(std::move(name)), reason(std::move(why)) {}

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
                            updating = access::updating, creating = access::creating,
                            inspecting = access::inspecting, streaming = access::streaming,
                            staging = access::staging;

    datafile() = default;
    ~datafile() { (void)close(); }  // a failure to close is reported by close() where it matters
    datafile(const datafile&) = delete;
    datafile& operator=(const datafile&) = delete;

    // Opens the file at path; its statuses name it as shown, or as path.
    status open(const char* path, access how, const char* shown = nullptr);
    // Standard input, as a file to read; its statuses name it as shown.
    status openinput(const char* shown);
    bool is_open() const { return h_ != platform::nohandle; }
    const status& state() const { return state_; }
    // Forgets a failure and any bytes not yet written, so that the file can be put right.
    void recover();

    // Delivers up to n bytes; got < n only at the end of the file or on an error.
    status read(void* buf, size_t n, size_t& got);
    // Delivers what one read gives, up to n bytes, as a pipe has them: got is 0 only at the end.
    status readsome(void* buf, size_t n, size_t& got);
    // Points at the next n bytes (n at most 64 KiB) where they lie in the buffer, 8-aligned,
    // reading more when it holds fewer; nullptr at the end of the file (fewer than n bytes left)
    // or on an error, which state() then tells. Bytes delivered stay where they are until the
    // buffer is read into again: by a call that finds fewer than it needs in buffered(), or by
    // read() or seek(). Inline, so that a scan costs little beyond reading the disk.
    const char* next(size_t n) {
        if (writing_ || end_ - beg_ < n || (beg_ & 7) != 0 || !state_.ok()) return refill(n);
        const char* p = buf_.get() + beg_;
        beg_ += n;
        pos_ += static_cast<int64_t>(n);
        return p;
    }
    // Points at all the whole n-byte pieces that the buffer holds, count of them, reading more
    // when it holds none; as next(n) otherwise.
    const char* nextrun(size_t n, size_t& count) {
        const char* p = next(n);
        size_t more = p ? (end_ - beg_) / n : 0;
        beg_ += more * n;
        pos_ += static_cast<int64_t>(more * n);
        count = p ? 1 + more : 0;
        return p;
    }
    // Bytes read ahead and not yet delivered: next(n) for more than these reads the file.
    size_t buffered() const { return writing_ ? 0 : end_ - beg_; }
    // Writes n bytes at the current position, through the buffer when they are few; a short
    // write counts as a failure.
    status write(const void* buf, size_t n);
    status seek(int64_t pos);
    int64_t tell() const { return pos_; }
    status size(int64_t& bytes);
    status truncate(int64_t bytes);
    status flush();
    // Flushes and waits until the file's bytes are on the disk.
    status sync();
    // Once several MiB were written since it last did, starts the disk writing them, without
    // waiting: a long copy then overlaps the disk's work, and its sync has less left to do.
    void writebehind();
    // Flushes and closes; a closed file is closed again without complaint.
    status close();

    // The exclusive lock of platform.h; busy tells that trylock found another holder.
    status trylock(bool& busy);
    status lock();
    status unlock();
    // Ok when name still leads to this file; platform::replaced when another took its place.
    status sameas(const char* name);
    // How many names the file has: more than one where it is hard-linked elsewhere.
    status links(int64_t& count);
    // yes when the name path itself (a link not followed) is this very file.
    status namedby(const char* path, bool& yes);
    // Whether the owner of the file `made` has open, or of the name path (a link not followed),
    // may write this file; who names that owner when not.
    status writtenby(const datafile& made, bool& yes, std::string& who);
    status writtenby(const char* path, bool& yes, std::string& who);
    const std::string& name() const { return name_; }
    // Gives the new file `to` this file's permissions, and its owner where allowed.
    status keepownerin(datafile& to);
    // Puts the file from in the place of to, the file this has open and locked, in one step. Where
    // the system cannot replace an open file, this is closed first (platform.h).
    status replaceby(const char* from, const char* to);

private:
    status fail(const char* op, int err);
    status droppending();
    const char* refill(size_t n);

    platform::handle h_ = platform::nohandle;
    std::string name_;         // the name it was opened by, for the statuses it reports
    int64_t pos_ = 0;          // where the next read or write takes place
    int64_t started_ = 0;      // bytes before this are being written to the disk (writebehind)
    bool writing_ = false;     // the buffer holds bytes to write, not bytes read ahead
    size_t beg_ = 0, end_ = 0; // buffered bytes are buf_[beg_, end_)
    status state_;
    static constexpr size_t buffersize = 128 * 1024;
    // Off the stack, and on a page of its own: the system copies into a page-aligned buffer at
    // full speed, and a buffer 16 bytes into a page a third slower.
    struct freer {
        void operator()(char* p) const { ::operator delete[](p, std::align_val_t{4096}); }
    };
    std::unique_ptr<char[], freer> buf_{new (std::align_val_t{4096}) char[buffersize]};
};
