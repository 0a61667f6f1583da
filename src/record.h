// The clothing record: its 168 bytes, its texts and the rules a text must meet, and a name key
// that the scans compare with it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// A text field's bytes: a text and a zero byte after it, so at most 49 bytes of text.
constexpr size_t textfield = 50;

// One clothing item, stored as its own 168 bytes.
struct clothesinfo {
    int32_t quantity;
    char filler1[4];
    int64_t price;
    char size[textfield];
    char name[textfield];
    char colour[textfield];
    char filler2[2];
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

using textbytes = char[textfield];

// The meaningless bytes are stored as zeros, so that a record's bytes follow from its values.
inline void tidy(clothesinfo& c) {
    std::memset(c.filler1, 0, sizeof c.filler1);
    std::memset(c.filler2, 0, sizeof c.filler2);
}

// Sixteen bytes, compared at once by the compiler's own vector code (SSE2, NEON, or plain code as
// the target has it).
using bytes16 = unsigned char __attribute__((vector_size(16)));

// Index of the first of the 16 bytes at p that hits picks out, or 16: hits takes the bytes and
// gives a vector of 0xff where a byte is one it wants, such as [](bytes16 v) { return v == 0; }.
template <class Hits>
inline size_t first16(const char* p, Hits hits) {
    bytes16 v;
    std::memcpy(&v, p, sizeof v);
    auto hit = hits(v);
    uint64_t lo, hi;
    std::memcpy(&lo, &hit, 8);
    std::memcpy(&hi, reinterpret_cast<const char*>(&hit) + 8, 8);
    if (lo) return static_cast<size_t>(std::countr_zero(lo)) / 8;
    if (hi) return 8 + static_cast<size_t>(std::countr_zero(hi)) / 8;
    return 16;
}

inline size_t firstzero16(const char* p) {
    return first16(p, [](bytes16 v) { return v == 0; });
}

// Length of a longer text, which is rare: the probes of the rest, kept out of line.
size_t longfieldlength(const textbytes& field);

// Length of a field's text: the bytes before its first zero byte, never more than the field.
// Overlapping probes cover the 50 bytes without reading past them; most texts end in the first.
inline size_t fieldlength(const textbytes& field) {
    size_t z = firstzero16(field);
    return z < 16 ? z : longfieldlength(field);
}

// A stored text: the bytes before its zero byte, never more than its field.
inline std::string_view text(const textbytes& field) { return {field, fieldlength(field)}; }

// What keeps a text from being stored, by the rules the menu applies to what is typed: at least
// one byte and at most 49, no blank, no control character (a byte below 0x20, 0x7f, or a C1
// control written in UTF-8), which could cut the text short or drive the terminal that shows it,
// and no format character written in UTF-8 (U+200B, U+202E, U+FEFF...), which would make a name
// that looks like another but is not. With utf8, the text must also be UTF-8 text, as a sheet's must.
enum class textfault { none, empty, toolong, blank, control, notutf8, format };
textfault checktext(std::string_view t, bool utf8 = false);
// The same for a text of n bytes at p that has sixteen readable bytes past its end (padded), so
// that it is probed sixteen bytes at a time without a copy.
textfault checkpaddedtext(const char* p, size_t n, bool utf8);
// Length of the control character at p, of the n bytes there: 1 for a byte below 0x20 or 0x7f,
// 2 for a C1 control written in UTF-8 (C2 80 to C2 9F), 0 for anything else.
size_t controlat(const unsigned char* p, size_t n);
// Length of the format character written in UTF-8 at p, of the n bytes there, or 0.
size_t formatat(const unsigned char* p, size_t n);
// The first format character in t, or 0 when it holds none.
char32_t firstformat(std::string_view t);
// Length of the UTF-8 character at p, of the n bytes there, or 0 when they start none: no overlong
// form, no surrogate, nothing past U+10FFFF.
size_t utf8at(const unsigned char* p, size_t n);
// True when t is UTF-8 text.
bool isutf8(std::string_view t);
// True for a stored text of ASCII that one probe sees whole; false may be ASCII too.
inline bool shortascii(const textbytes& field) {
    const size_t k = first16(field, [](bytes16 v) { return (v == 0) | (v >= 0x80); });
    return k < 16 && field[k] == 0;
}
// The same for a stored text; one of ASCII at a glance.
inline bool isutf8(const textbytes& field) { return shortascii(field) || isutf8(text(field)); }
// True when a stored text holds a format character; one of ASCII at a glance.
inline bool holdsformat(const textbytes& field) { return !shortascii(field) && firstformat(text(field)) != 0; }
// Shows each control character and each format character among the n bytes at text as '?', one
// for each of its bytes, in place. Other bytes, letters beyond ASCII among them, stay.
void maskcontrols(char* text, size_t n);
// The same for the format characters alone.
void maskformats(char* text, size_t n);
// Columns a terminal shows the n bytes at text in, once masked: for UTF-8 text, a column for each
// character (none for a combining mark, two for a wide East Asian letter) and one for each byte
// of a control or format character, each a '?' there; for other bytes, one a byte.
size_t shownwidth(const char* text, size_t n);
// The same for a stored text, with its length in len: for one that is not ASCII or is longer than
// 15 bytes, which is rare, and kept out of line.
size_t fieldcolumns(const textbytes& field, size_t& len);

// A name key as the scans compare it: the key and the zero byte after it, laid out as a name
// field and compared a word at a time, so that a record costs a load and a test, not a call.
class namekey {
public:
    explicit namekey(std::string_view key);
    // True when the record's name is the key, byte for byte.
    bool matches(const clothesinfo& c) const {
        for (int i = 0; i < words_; ++i) {
            uint64_t w;  // never past the record: 7 words from the name reach byte 122 of 168
            std::memcpy(&w, c.name + 8 * i, sizeof w);
            if ((w ^ key_[i]) & mask_[i]) return false;
        }
        return words_ > 0;
    }

private:
    uint64_t key_[7] = {}, mask_[7] = {};
    int words_ = 0;  // 0 for a key too long for a name: it matches nothing
};
