#include "clothesinfo.h"

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>

#include "console.h"

clothesinfo cloth;
datafile fout, fin, file;

// ---- the system's file calls ----------------------------------------------------------------

namespace {

#ifdef _WIN32
// Raw bytes: no line-end translation, no end-of-file character.
constexpr int rawbytes = _O_BINARY | _O_NOINHERIT;
int syncfile(int fd) { return _commit(fd); }
int truncatefile(int fd, off_t bytes) { return (errno = _chsize_s(fd, bytes)) == 0 ? 0 : -1; }
bool seekfile(int fd, off_t pos) { return _lseeki64(fd, pos, SEEK_SET) >= 0; }
bool filebytes(int fd, off_t& bytes) {
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0) return false;
    bytes = static_cast<off_t>(st.st_size);
    return true;
}
int errnoof(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        default: return EIO;
    }
}
#else
constexpr int rawbytes = O_CLOEXEC;
int syncfile(int fd) { return ::fsync(fd); }
int truncatefile(int fd, off_t bytes) { return ::ftruncate(fd, bytes); }
bool seekfile(int fd, off_t pos) { return ::lseek(fd, pos, SEEK_SET) >= 0; }
bool filebytes(int fd, off_t& bytes) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    bytes = st.st_size;
    return true;
}
#endif

// Puts from in the place of to in one step: at every instant to names the old file or the new.
status renameover(const char* from, const char* to) {
#ifdef _WIN32
    // rename() refuses an existing target here; this replaces it, and is on disk when it returns.
    std::wstring wfrom(from, from + std::strlen(from)), wto(to, to + std::strlen(to));
    if (!MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return status{errnoof(GetLastError()), "replace", to};
#else
    if (std::rename(from, to) != 0) return status{errno, "replace", to};
#endif
    return status{};
}

// Makes the folder's names durable, a rename among them.
status syncfolder() {
#ifdef _WIN32
    return status{};  // the rename was written through
#else
    int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return status{errno, "save", "the folder"};
    int err = ::fsync(dir) == 0 ? 0 : errno;
    if (::close(dir) != 0 && err == 0) err = errno;
    return status{err, "save", "the folder"};
#endif
}

}  // namespace

// ---- status and datafile --------------------------------------------------------------------

std::string status::text() const {
    return std::string("Could not ") + op + " " + file + ": " + std::strerror(err);
}

status datafile::fail(const char* op, int err) {
    if (state_.ok()) state_ = status{err ? err : EIO, op, name_};
    return state_;
}

status datafile::open(const char* name, access how) {
    if (is_open()) (void)close();
    static constexpr int flags[] = {O_RDONLY, O_RDWR | O_CREAT, O_RDWR, O_WRONLY | O_CREAT | O_TRUNC};
    name_ = name;
    state_ = status{};
    pos_ = 0;
    writing_ = false;
    beg_ = end_ = 0;
    fd_ = ::open(name, flags[how] | rawbytes, 0666);
    if (fd_ < 0) return fail("open", errno);
    return state_;
}

status datafile::read(void* buf, size_t n, size_t& got) {
    got = 0;
    if (writing_ && !flush().ok()) return state_;
    if (!state_.ok()) return state_;
    auto* dst = static_cast<char*>(buf);
    while (got < n) {
        if (beg_ == end_) {
            ssize_t r;
            do r = ::read(fd_, buf_, sizeof buf_);
            while (r < 0 && errno == EINTR);
            if (r < 0) return fail("read", errno);
            if (r == 0) break;
            beg_ = 0;
            end_ = static_cast<size_t>(r);
        }
        size_t k = std::min(n - got, end_ - beg_);
        std::memcpy(dst + got, buf_ + beg_, k);
        beg_ += k;
        got += k;
        pos_ += static_cast<off_t>(k);
    }
    return state_;
}

// Forgets bytes read ahead, so that the descriptor stands where the next call acts.
status datafile::droppending() {
    if (!writing_ && beg_ != end_ && !seekfile(fd_, pos_)) return fail("read", errno);
    if (!writing_) beg_ = end_ = 0;
    return state_;
}

status datafile::write(const void* buf, size_t n) {
    if (!state_.ok() || !droppending().ok()) return state_;
    auto* src = static_cast<const char*>(buf);
    while (n > 0) {
        if (end_ == sizeof buf_ && !flush().ok()) return state_;
        writing_ = true;
        size_t k = std::min(n, sizeof buf_ - end_);
        std::memcpy(buf_ + end_, src, k);
        end_ += k;
        src += k;
        n -= k;
        pos_ += static_cast<off_t>(k);
    }
    return state_;
}

status datafile::flush() {
    if (!writing_ || !state_.ok()) return state_;
    for (size_t done = 0; done < end_;) {
        ssize_t w = ::write(fd_, buf_ + done, end_ - done);
        if (w < 0 && errno == EINTR) continue;
        // A short write is followed by another for the rest, which reports why it fell short.
        if (w <= 0) return fail("write to", w < 0 ? errno : EIO);
        done += static_cast<size_t>(w);
    }
    writing_ = false;
    beg_ = end_ = 0;
    return state_;
}

status datafile::seek(off_t pos) {
    if (!flush().ok()) return state_;
    if (!seekfile(fd_, pos)) return fail("read", errno);
    beg_ = end_ = 0;
    pos_ = pos;
    return state_;
}

status datafile::size(off_t& bytes) {
    if (!flush().ok()) return state_;
    if (!filebytes(fd_, bytes)) return fail("read", errno);
    return state_;
}

status datafile::truncate(off_t bytes) {
    if (!flush().ok()) return state_;
    if (truncatefile(fd_, bytes) != 0) return fail("write to", errno);
    return state_;
}

status datafile::sync() {
    if (!flush().ok()) return state_;
    if (syncfile(fd_) != 0) return fail("save", errno);
    return state_;
}

status datafile::close() {
    if (!is_open()) return state_;
    (void)flush();
    if (::close(fd_) != 0) fail("close", errno);
    fd_ = -1;
    return state_;
}

// ---- the record -----------------------------------------------------------------------------

namespace {

// Length of a field's text: the bytes before its first zero byte, never more than the field.
size_t fieldlength(const char (&field)[50]) {
#if defined(__SSE2__)
    // Four overlapping 16-byte probes cover the 50 bytes without reading past them.
    const __m128i zero = _mm_setzero_si128();
    auto zeros = [&](int at) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + at));
        return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)))) << at;
    };
    uint64_t found = zeros(0);  // most texts are short: one probe
    if (!found) found = zeros(16) | zeros(32) | zeros(34) | uint64_t{1} << sizeof field;
    return static_cast<size_t>(__builtin_ctzll(found));
#else
    return strnlen(field, sizeof field);
#endif
}

// Reads the next whole record into rec; false at the end of the file (a trailing piece shorter
// than a record included) or when the read failed, which st then tells.
bool nextrecord(datafile& f, clothesinfo& rec, status& st) {
    if (f.take(&rec, sizeof rec)) return true;
    size_t got = 0;
    st = f.read(&rec, sizeof rec, got);
    return st.ok() && got == sizeof rec;
}

// The meaningless bytes are stored as zeros, so that a record's bytes follow from its values.
void tidy(clothesinfo& c) {
    std::memset(c.filler1, 0, sizeof c.filler1);
    std::memset(c.filler2, 0, sizeof c.filler2);
}

struct detailprompts {
    const char *name, *size, *colour, *quantity, *price;
};

constexpr detailprompts addprompts{
    "               Name: ",
    "\n               Size(XS/S/M/L/XL/XXL): ",
    "\n               Colour: ",
    "\n               Quantity: ",
    "\n               Price(in Php): ",
};

constexpr detailprompts editprompts{
    "        Name:",
    "        Size(XS/S/M/L/XL/XXL):",
    "        Colour:",
    "        Quantity:",
    "        Price:",
};

// Asks for all five fields into c; false when the input ended first.
bool enterdetails(clothesinfo& c, const detailprompts& p) {
    return console::readtext(p.name, c.name) && console::readtext(p.size, c.size) &&
           console::readtext(p.colour, c.colour) && console::readnumber(p.quantity, c.quantity) &&
           console::readnumber(p.price, c.price);
}

// Puts the inventory back as it was before a failed append: its old length and trailing piece.
status undoappend(datafile& f, off_t size, const char* piece, size_t piecelength) {
    (void)f.close();  // already failed: the file is reopened to be put back
    status st = f.open(inventoryfile, datafile::updating);
    if (st.ok()) st = f.truncate(size);
    if (st.ok()) st = f.seek(size - static_cast<off_t>(piecelength));
    if (st.ok()) st = f.write(piece, piecelength);
    if (st.ok()) st = f.sync();
    if (status closed = f.close(); st.ok()) st = closed;
    return st;
}

// Stores rec after the last whole record of f and on the disk. On failure f is put back as it
// was, and undo tells whether that worked.
status appendrecord(datafile& f, clothesinfo& rec, status& undo) {
    undo = status{};
    status st = f.state();
    off_t size = 0;
    if (st.ok()) st = f.size(size);
    if (!st.ok()) {
        (void)f.close();  // nothing was written
        return st;
    }

    // A trailing piece shorter than a record is out of the scan's reach: the record goes over it.
    off_t whole = size - size % static_cast<off_t>(recordlength);
    char piece[recordlength];
    size_t piecelength = static_cast<size_t>(size - whole), got = 0;
    if (piecelength) st = f.seek(whole);
    if (st.ok() && piecelength) st = f.read(piece, piecelength, got);
    if (st.ok()) st = f.seek(whole);
    if (!st.ok()) {
        (void)f.close();  // nothing was written
        return st;
    }

    tidy(rec);
    st = f.write(&rec, sizeof rec);
    if (st.ok()) st = f.sync();
    if (status closed = f.close(); st.ok()) st = closed;
    if (!st.ok()) undo = undoappend(f, size, piece, got);
    return st;
}

// The name key as typed: at most a name field's bytes, up to its zero byte.
std::string_view keyof(const char* key) { return {key, strnlen(key, sizeof clothesinfo::name)}; }

// Says on the console what failed: a headline, then the file and the system's reason.
void print(const char* indent, const char* headline, const status& st) {
    console::out() << '\n' << indent << headline << ' ' << st.text();
}

// Numbers of nine digits or more, which are rare: the library's conversion, kept out of line.
[[gnu::noinline]] char* longdecimal(char* p, uint64_t u) { return std::to_chars(p, p + 20, u).ptr; }

// Writes v in decimal at p, a minus sign first when negative; returns the end. The listing
// prints two numbers a row, so values of up to eight digits are made without a loop: the digits
// are split into lanes of one word, 4 + 4, then 2 + 2, then 1 + 1, all lanes at once.
inline char* decimal(char* p, int64_t v) {
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    *p = '-';
    p += v < 0;
    if (u >= 100000000) [[unlikely]] return longdecimal(p, u);
    auto w = static_cast<uint32_t>(u);
    uint64_t x = w / 10000 | uint64_t{w % 10000} << 32;
    uint64_t q = (x * 10486 >> 20) & 0x0000007F0000007F;  // each lane / 100, exact below 10^4
    x = q | (x - q * 100) << 16;
    q = (x * 103 >> 10) & 0x000F000F000F000F;  // each lane / 10, exact below 100
    x = q | (x - q * 10) << 8;
    // The first digit printed is the lowest byte: drop the leading zeros, keep at least one digit.
    int zeros = __builtin_ctzll(x | uint64_t{1} << 56) / 8;
    x = (x + 0x3030303030303030) >> (8 * zeros);
    std::memcpy(p, &x, sizeof x);
    return p + 8 - zeros;
}

}  // namespace

std::string_view text(const char (&field)[50]) { return {field, fieldlength(field)}; }

size_t formatrow(const clothesinfo& c, char* row) {
    char* p = row;
    std::memcpy(p, "\n   ", 4);
    p += 4;
    // Each text is copied by a fixed-size move (16 bytes, or its whole field) and followed by a
    // fixed run of blanks; then the column's end is set, and the next column overwrites the rest.
    // Fixed sizes become a few wide moves, which is what makes a million rows cheap.
    auto column = [&p](const char (&field)[50], size_t width) {
        size_t len = fieldlength(field);
        if (len < 16) std::memcpy(p, field, 16);
        else std::memcpy(p, field, sizeof field);
        std::memset(p + len, ' ', 32);
        p += std::max(len, width);
    };
    column(c.name, 27);
    column(c.size, 23);
    column(c.colour, 26);

    char* q = decimal(p, c.quantity);
    long d = c.quantity > 0 ? q - p : 0;
    std::memset(q, ' ', 32);
    p = q + (27 - (d <= 3 ? 5 - d : d - 5));
    p = decimal(p, c.price);
    return static_cast<size_t>(p - row);
}

// ---- the five operations --------------------------------------------------------------------

void clothesinfo::add() {
    std::ostream& out = console::out();
    out << "               Enter the details of the clothing you want to add:\n\n";
    if (!enterdetails(*this, addprompts)) {
        (void)fout.close();
        return;
    }
    status undo;
    status st = appendrecord(fout, *this, undo);
    if (st.ok()) out << "\n               Clothing Added Successfully!";
    else print("               ", "Clothing Not Added!", st);
    if (!undo.ok()) print("               ", "CLOTH.dat May Still Hold Part of It!", undo);
}

void clothesinfo::viewallclothes() {
    std::ostream& out = console::out();
    // Rows gather in one block and go out together: a million rows are a few hundred writes.
    static char block[64 * 1024];
    size_t used = 0;
    status st;
    while (nextrecord(fin, *this, st)) {
        if (sizeof block - used < rowmax) out.write(block, static_cast<std::streamsize>(std::exchange(used, 0)));
        used += formatrow(*this, block + used);
    }
    out.write(block, static_cast<std::streamsize>(used));
    (void)fin.close();  // nothing was written: a failed close loses nothing
    if (!st.ok()) print("\n   ", "The list is incomplete!", st);
}

void clothesinfo::find(char* key) {
    std::ostream& out = console::out();
    out << "\n\n        Details of the clothing that you searched for:\n\n";
    const std::string_view wanted = keyof(key);
    int matches = 0;
    status st;
    while (nextrecord(fin, *this, st)) {
        if (!namematches(*this, wanted)) continue;
        ++matches;
        out << "        Name:" << text(name) << "            Size:" << text(size)
            << "            Colour:" << text(colour) << "            Quantity:" << quantity
            << "            Price(in Php):" << price << std::endl;
    }
    (void)fin.close();  // nothing was written: a failed close loses nothing
    if (!st.ok()) print("        ", "The search is incomplete!", st);
    else if (matches == 0) out << "        Record not found!";
}

void clothesinfo::update(char* key) {
    std::ostream& out = console::out();
    out << "        Change the details of clothing:\n\n";
    const std::string_view wanted = keyof(key);
    int matches = 0, changed = 0;
    bool ended = false;
    status st;
    while (nextrecord(file, *this, st)) {
        if (!namematches(*this, wanted)) continue;
        ++matches;
        if (!enterdetails(*this, editprompts)) {
            ended = true;
            break;
        }
        tidy(*this);
        // The record just read ends at the current position: overwrite it where it stands.
        off_t at = file.tell() - static_cast<off_t>(recordlength);
        st = file.seek(at);
        if (st.ok()) st = file.write(this, recordlength);
        if (st.ok()) st = file.flush();
        if (!st.ok()) break;
        ++changed;
    }
    bool stopped = !st.ok();  // a read or a write failed before the scan was through
    if (changed && st.ok()) st = file.sync();
    if (status closed = file.close(); st.ok()) st = closed;
    if (ended) return;

    if (!st.ok())
        print("        ", changed == 0   ? "Clothing Not Updated!"
                          : stopped     ? "Clothing Only Partly Updated!"
                                        : "Clothing Updated, but It May Not Be Saved!", st);
    else if (matches == 0) out << "        Record not found!";
    else out << "\n        Clothing Successfuly Updated!";
}

void clothesinfo::cut(char* key) {
    std::ostream& out = console::out();
    const std::string_view wanted = keyof(key);
    status st = fout.open(replacementfile, datafile::replacing);
    bool created = st.ok();
    int removed = 0;
    status rd;
    while (st.ok() && nextrecord(fin, *this, rd)) {
        if (namematches(*this, wanted)) ++removed;
        else if (!fout.put(this, recordlength)) st = fout.write(this, recordlength);
    }
    if (st.ok()) st = rd;
    if (st.ok()) st = fout.sync();
    if (status closed = fin.close(); st.ok()) st = closed;
    if (status closed = fout.close(); st.ok()) st = closed;

    // Until the rename, CLOTH.dat is untouched; the rename swaps in the new file in one step.
    bool replaced = false;
    if (st.ok()) st = renameover(replacementfile, inventoryfile);
    if (st.ok()) {
        replaced = true;
        st = syncfolder();
    }
    if (!replaced && created) std::remove(replacementfile);  // best effort: the inventory is untouched

    // With nothing removed, the records in place are the old ones whatever the folder's sync did.
    if (st.ok() || (replaced && removed == 0))
        out << (removed ? "\n        Clothing Successfuly Removed!" : "\n        Record not found!");
    else if (replaced) print("        ", "Clothing Removed, but It May Not Be Saved!", st);
    else print("        ", "Clothing Not Removed!", st);
}
