#include "record.h"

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

void maskcontrols(char* text, size_t n) {
    auto* p = reinterpret_cast<unsigned char*>(text);
    for (size_t i = 0; i < n;) {
        size_t k = controlat(p + i, n - i);
        if (k) std::memset(p + i, '?', k);
        i += k ? k : 1;
    }
}

size_t utf8at(const unsigned char* p, size_t n) {
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    // The length the lead byte gives, and the range its first continuation byte must lie in.
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) len = 2;
    else if (c == 0xe0) len = 3, lo = 0xa0;
    else if (c >= 0xe1 && c <= 0xec) len = 3;
    else if (c == 0xed) len = 3, hi = 0x9f;  // no surrogates
    else if (c >= 0xee && c <= 0xef) len = 3;
    else if (c == 0xf0) len = 4, lo = 0x90;
    else if (c >= 0xf1 && c <= 0xf3) len = 4;
    else if (c == 0xf4) len = 4, hi = 0x8f;  // nothing past U+10FFFF
    else return 0;
    if (len > n || p[1] < lo || p[1] > hi) return 0;
    for (size_t k = 2; k < len; ++k)
        if (p[k] < 0x80 || p[k] > 0xbf) return 0;
    return len;
}

bool isutf8(std::string_view t) {
    const auto* p = reinterpret_cast<const unsigned char*>(t.data());
    for (size_t i = 0, k; i < t.size(); i += k)
        if ((k = utf8at(p + i, t.size() - i)) == 0) return false;
    return true;
}

textfault checktext(std::string_view t, bool utf8) {
    if (t.size() >= textfield) return textfault::toolong;
    // The text with zeros after it, so that probes of sixteen bytes stay within it.
    char padded[textfield + 16] = {};
    std::memcpy(padded, t.data(), t.size());
    return checkroomytext(padded, t.size(), utf8);
}

textfault checkroomytext(const char* room, size_t n, bool utf8) {
    if (n == 0) return textfault::empty;
    if (n >= textfield) return textfault::toolong;
    // Below 0x20 are the controls, the other blanks of the C locale (tab, line ends) among them;
    // 0xc2 starts the C1 controls in UTF-8, and also letters, which controlat tells apart; with
    // utf8, every byte from 0x80 on starts a character to be checked.
    const auto* bytes = reinterpret_cast<const unsigned char*>(room);
    const unsigned char high = utf8 ? 0x80 : 0xff;
    auto suspect = [high](bytes16 v) { return (v < 0x20) | (v == 0x7f) | (v == 0xc2) | (v == ' ') | (v >= high); };
    for (size_t i = 0; i < n;) {
        size_t k = first16(room + i, suspect);
        i += k;
        if (k == 16) continue;
        if (i >= n) break;
        if (bytes[i] == ' ') return textfault::blank;
        if (controlat(bytes + i, n - i)) return textfault::control;
        size_t length = utf8 ? utf8at(bytes + i, n - i) : 1;
        if (length == 0) return textfault::notutf8;
        i += length;  // a letter
    }
    return textfault::none;
}
