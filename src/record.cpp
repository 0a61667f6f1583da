#include "record.h"

#include "textwidth.h"

#include <algorithm>

size_t longfieldlength(const textbytes& field) {
    if (size_t z = firstzero16(field + 16); z < 16) return 16 + z;
    if (size_t z = firstzero16(field + 32); z < 16) return 32 + z;
    size_t z = firstzero16(field + 34);
    return z < 16 ? 34 + z : 50;
}

namekey::namekey(std::string_view key) {
    if (key.size() >= textfield) return;
    // The key's bytes and its zero byte; bytes after that are not compared.
    words_ = static_cast<int>(key.size() / 8 + 1);
    for (size_t i = 0; i <= key.size(); ++i) {
        uint64_t byte = i < key.size() ? static_cast<unsigned char>(key[i]) : 0;
        key_[i / 8] |= byte << (8 * (i % 8));
        mask_[i / 8] |= uint64_t{0xff} << (8 * (i % 8));
    }
}

size_t controlat(const unsigned char* p, size_t n) {
    if (*p < 0x20 || *p == 0x7f) return 1;
    return *p == 0xc2 && n > 1 && p[1] >= 0x80 && p[1] <= 0x9f ? 2 : 0;
}

size_t formatat(const unsigned char* p, size_t n) {
    char32_t cp;
    if (*p < 0xc2) return 0;  // every format character is written with a lead byte from C2 on
    size_t len = unicode::decode(p, n, cp);
    return len && unicode::isformat(cp) ? len : 0;
}

char32_t firstformat(std::string_view t) {
    const auto* p = reinterpret_cast<const unsigned char*>(t.data());
    for (size_t i = 0; i < t.size(); ++i)
        if (formatat(p + i, t.size() - i)) {
            char32_t cp;
            unicode::decode(p + i, t.size() - i, cp);
            return cp;
        }
    return 0;
}

namespace {

// Shows as '?' each character among the n bytes at p that hidden says the length of.
template <class Hidden>
void mask(unsigned char* p, size_t n, Hidden hidden) {
    for (size_t i = 0; i < n;) {
        size_t k = hidden(p + i, n - i);
        if (k) std::memset(p + i, '?', k);
        i += k ? k : 1;
    }
}

}  // namespace

void maskcontrols(char* text, size_t n) {
    mask(reinterpret_cast<unsigned char*>(text), n, [](const unsigned char* p, size_t left) {
        size_t k = controlat(p, left);
        return k ? k : formatat(p, left);
    });
}

void maskformats(char* text, size_t n) { mask(reinterpret_cast<unsigned char*>(text), n, formatat); }

size_t utf8at(const unsigned char* p, size_t n) {
    char32_t cp;
    return unicode::decode(p, n, cp);
}

bool isutf8(std::string_view t) {
    const auto* p = reinterpret_cast<const unsigned char*>(t.data());
    for (size_t i = 0, k; i < t.size(); i += k)
        if ((k = utf8at(p + i, t.size() - i)) == 0) return false;
    return true;
}

size_t shownwidth(const char* text, size_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t width = 0;
    for (size_t i = 0, k; i < n; i += k) {
        if ((k = controlat(p + i, n - i)) || (k = formatat(p + i, n - i))) {
            width += k;  // as many '?' as bytes
            continue;
        }
        char32_t cp;
        if ((k = unicode::decode(p + i, n - i, cp)) == 0) return n;  // not UTF-8: a column a byte
        width += static_cast<size_t>(unicode::columns(cp));
    }
    return width;
}

size_t fieldcolumns(const textbytes& field, size_t& len) {
    len = fieldlength(field);
    // Probes that stay within the field tell an ASCII text, whose columns are its bytes.
    bool ascii = true;
    for (size_t at : {0, 16, 32, 34})
        if (len > at) ascii = ascii && first16(field + at, [](bytes16 v) { return v >= 0x80; }) >= std::min<size_t>(len - at, 16);
    return ascii ? len : shownwidth(field, len);
}

textfault checktext(std::string_view t, bool utf8) {
    if (t.size() >= textfield) return textfault::toolong;
    // The text with zeros after it, so that probes of sixteen bytes stay within it.
    char padded[textfield + 16] = {};
    std::memcpy(padded, t.data(), t.size());
    return checkpaddedtext(padded, t.size(), utf8);
}

textfault checkpaddedtext(const char* room, size_t n, bool utf8) {
    if (n == 0) return textfault::empty;
    if (n >= textfield) return textfault::toolong;
    // Below 0x20 are the controls, the other blanks of the C locale (tab, line ends) among them;
    // every byte from 0x80 on starts a character to be checked: a C1 control, a format
    // character, and with utf8 one that is no UTF-8.
    const auto* bytes = reinterpret_cast<const unsigned char*>(room);
    auto suspect = [](bytes16 v) { return (v < 0x20) | (v == 0x7f) | (v == ' ') | (v >= 0x80); };
    for (size_t i = 0; i < n;) {
        size_t k = first16(room + i, suspect);
        i += k;
        if (k == 16) continue;
        if (i >= n) break;
        if (bytes[i] == ' ') return textfault::blank;
        if (controlat(bytes + i, n - i)) return textfault::control;
        if (formatat(bytes + i, n - i)) return textfault::format;
        size_t length = utf8at(bytes + i, n - i);
        if (length == 0 && utf8) return textfault::notutf8;
        i += length ? length : 1;  // a letter, or a byte of an older text
    }
    return textfault::none;
}
