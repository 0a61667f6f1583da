#include "clothesinfo.h"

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

namespace {

// Puts from in the place of to in one step: at every instant to names the old file or the new.
status renameover(const char* from, const char* to) {
    return status{platform::replace(from, to), "replace", to};
}

// Makes the folder's names durable, a rename among them.
status syncfolder() { return status{platform::syncfolder("."), "save", "the folder"}; }

}  // namespace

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
status undoappend(datafile& f, int64_t size, const char* piece, size_t piecelength) {
    (void)f.close();  // already failed: the file is reopened to be put back
    status st = f.open(inventoryfile, datafile::updating);
    if (st.ok()) st = f.truncate(size);
    if (st.ok()) st = f.seek(size - static_cast<int64_t>(piecelength));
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
    int64_t size = 0;
    if (st.ok()) st = f.size(size);
    if (!st.ok()) {
        (void)f.close();  // nothing was written
        return st;
    }

    // A trailing piece shorter than a record is out of the scan's reach: the record goes over it.
    int64_t whole = size - size % static_cast<int64_t>(recordlength);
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
        int64_t at = file.tell() - static_cast<int64_t>(recordlength);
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
    // A NEWCLOTH.dat left behind is deleted, a link itself rather than what it leads to; the
    // replacement is then a new file of this remove's own.
    int stale = platform::remove(replacementfile);
    status st{stale == ENOENT ? 0 : stale, "delete the old", replacementfile};
    if (st.ok()) st = fout.open(replacementfile, datafile::creating);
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
    if (!replaced && created) (void)platform::remove(replacementfile);  // best effort: the inventory is untouched

    // With nothing removed, the records in place are the old ones whatever the folder's sync did.
    if (st.ok() || (replaced && removed == 0))
        out << (removed ? "\n        Clothing Successfuly Removed!" : "\n        Record not found!");
    else if (replaced) print("        ", "Clothing Removed, but It May Not Be Saved!", st);
    else print("        ", "Clothing Not Removed!", st);
}
