// A file of raw bytes behind one buffer, on the file layer it is handed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "platform.h"
#include "status.h"

// A file's name in an open folder, and its name as the user is told it. The folder platform::here
// takes a path as its name.
struct filename {
    platform::handle folder = platform::here;
    std::string name, shown;
};

// The nth of a series of names that never replace one another: base, base-2, base-3...
inline filename numbered(const filename& base, int n) {
    if (n <= 1) return base;
    std::string more = std::to_string(n);
    more.insert(more.begin(), '-');
    return {base.folder, base.name + more, base.shown + more};
}

// A file of raw bytes behind one buffer. Every call that can fail returns a status; the first
// failure sticks, as a stream's fail state does, until the next open or clearfailure().
class datafile {
public:
    using access = platform::openmode;
    static constexpr access reading = access::reading, appending = access::appending,
                            updating = access::updating, creating = access::creating,
                            streaming = access::streaming, staging = access::staging;

    explicit datafile(platform::filesystem& files) : files_(files) {}
    ~datafile() { (void)close(); }  // a failure to close is reported by close() where it matters
    datafile(const datafile&) = delete;
    datafile& operator=(const datafile&) = delete;

    status open(const filename& name, access how);
    // Standard input, as a file to read; its statuses name it as shown.
    status openinput(const char* shown);
    bool is_open() const { return h_ != platform::nohandle; }
    const status& state() const { return state_; }
    const std::string& shown() const { return name_; }
    // Forgets a failure and any bytes not yet written, so that the file can be put right.
    void clearfailure();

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
    // Bytes read ahead and not yet delivered.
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

    // The exclusive lock of platform.h; busy tells that trylock found another holder. unlock lets
    // go of it whatever failed before.
    status trylock(bool& busy);
    status lock();
    status unlock();
    // yes when the name itself (a link not followed) is this very file; no when it is another or
    // none. Not ok only when it could not be looked at.
    status namedas(const filename& name, bool& yes);
    // How many names the file has: more than one where it is hard-linked elsewhere.
    status links(int64_t& count);
    // Whether every user who could have written `made` (open, or only named, when this user may not
    // open it) may write this file, so that it may be acted on for it; who names one who could not.
    status trusts(const datafile& made, bool& yes, std::string& who);
    status trusts(const filename& made, bool& yes, std::string& who);
    // Gives the new file `to` this file's permissions, and its owner where allowed.
    status keepownerin(datafile& to);
    // Gives this file the permissions a new file of this user gets.
    status asnewfile();
    // Puts the file from in the place of to, the name of the file this has open and locked, in one
    // step. Where the system cannot replace an open file, this is closed first (platform.h).
    status renameover(const filename& from, const filename& to);
    // Gives this file, one of no name (a staging file), the name to; an unsupported() status where
    // the system cannot.
    status linkas(const filename& to);

private:
    status fail(const char* op, int err);
    bool droppending();
    const char* refill(size_t n);
    void reset();

    platform::filesystem& files_;
    platform::handle h_ = platform::nohandle;
    std::string name_;         // the name the user knows it by, for the statuses it reports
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

// st, of the file name, with its owner told where this user was refused: the one to ask.
status withowner(platform::filesystem& files, const status& st, const filename& name);
