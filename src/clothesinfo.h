// The clothing record, the inventory file it lives in, and the five operations on it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Outcome of one file call: ok, or what was being done to which file and the system's reason.
struct status {
    int err = 0;             // errno of the failed call; 0 when it worked
    const char* op = "";     // what was being done: "open", "write to", "save", ...
    const char* file = "";   // the file or folder it was done to

    bool ok() const { return err == 0; }
    // "Could not write to CLOTH.dat: File too large", for the screens to show.
    std::string text() const;
};

// A file of raw bytes behind one buffer. Every call that can fail returns a status; the first
// failure sticks, as a stream's fail state does, until the next open.
class datafile {
public:
    enum access {
        reading,     // existing file, read from its start
        appending,   // read and write, created when missing
        updating,    // existing file, read and write, not emptied
        replacing,   // write, created or emptied
    };

    status open(const char* name, access how);
    bool is_open() const { return fd_ >= 0; }
    const status& state() const { return state_; }

    // Delivers up to n bytes; got < n only at the end of the file or on an error.
    status read(void* buf, size_t n, size_t& got);
    // Copies the next n bytes when the buffer already holds them; false means read() is needed.
    // Inline, so that a scan costs little beyond reading the disk.
    bool take(void* buf, size_t n) {
        if (writing_ || end_ - beg_ < n || !state_.ok()) return false;
        std::memcpy(buf, buf_ + beg_, n);
        beg_ += n;
        pos_ += static_cast<off_t>(n);
        return true;
    }
    // Buffers n bytes at the current position; a short write counts as a failure.
    status write(const void* buf, size_t n);
    // Buffers n bytes when they fit behind bytes already waiting; false means write() is needed.
    bool put(const void* buf, size_t n) {
        if (!writing_ || sizeof buf_ - end_ < n || !state_.ok()) return false;
        std::memcpy(buf_ + end_, buf, n);
        end_ += n;
        pos_ += static_cast<off_t>(n);
        return true;
    }
    status seek(off_t pos);
    off_t tell() const { return pos_; }
    status size(off_t& bytes);
    status truncate(off_t bytes);
    status flush();
    // Flushes and waits until the file's bytes are on the disk.
    status sync();
    // Flushes and closes; a closed file is closed again without complaint.
    status close();

private:
    status fail(const char* op, int err);
    status droppending();

    int fd_ = -1;
    const char* name_ = "";
    off_t pos_ = 0;            // where the next read or write takes place
    bool writing_ = false;     // the buffer holds bytes to write, not bytes read ahead
    size_t beg_ = 0, end_ = 0; // buffered bytes are buf_[beg_, end_)
    status state_;
    char buf_[128 * 1024];
};

// One clothing item, stored as its own 168 bytes.
struct clothesinfo {
    int32_t quantity;
    char filler1[4];
    int64_t price;
    char size[50];
    char name[50];
    char colour[50];
    char filler2[2];

    void add();
    void viewallclothes();
    void find(char* key);
    void cut(char* key);
    void update(char* key);
};

constexpr size_t recordlength = 168;
static_assert(sizeof(clothesinfo) == recordlength, "a record is 168 bytes");
static_assert(offsetof(clothesinfo, quantity) == 0);
static_assert(offsetof(clothesinfo, price) == 8);
static_assert(offsetof(clothesinfo, size) == 16);
static_assert(offsetof(clothesinfo, name) == 66);
static_assert(offsetof(clothesinfo, colour) == 116);
static_assert(offsetof(clothesinfo, filler2) == 166);
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are stored little-endian");

constexpr const char* inventoryfile = "CLOTH.dat";
constexpr const char* replacementfile = "NEWCLOTH.dat";

extern clothesinfo cloth;
extern datafile fout, fin, file;

// A stored text: the bytes before its zero byte, never more than its field.
std::string_view text(const char (&field)[50]);
// True when the record's name is the key, byte for byte.
inline bool namematches(const clothesinfo& c, std::string_view key) {
    return key.size() < sizeof c.name && c.name[key.size()] == '\0' &&
           std::memcmp(c.name, key.data(), key.size()) == 0;
}

// Room formatrow needs: the longest row, and slack for its fixed-width copies past the row's end.
constexpr size_t rowmax = 4 + 3 * 50 + 27 + 23 + 26 + 11 + 27 + 20;
// Writes the listing's row for c into row (rowmax bytes); returns its length.
size_t formatrow(const clothesinfo& c, char* row);
