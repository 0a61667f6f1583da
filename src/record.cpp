#include "record.h"

size_t longfieldlength(const char (&field)[50]) {
    if (size_t z = firstzero16(field + 16); z < 16) return 16 + z;
    if (size_t z = firstzero16(field + 32); z < 16) return 32 + z;
    size_t z = firstzero16(field + 34);
    return z < 16 ? 34 + z : 50;
}

namekey::namekey(std::string_view key) {
    if (key.size() >= sizeof clothesinfo::name) return;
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

textfault checktext(std::string_view t) {
    if (t.empty()) return textfault::empty;
    if (t.size() >= sizeof clothesinfo::name) return textfault::toolong;
    auto* bytes = reinterpret_cast<const unsigned char*>(t.data());
    for (size_t i = 0; i < t.size(); ++i) {
        // Below 0x20 are the controls, the other blanks of the C locale (tab, line ends) among them.
        const unsigned char c = bytes[i];
        if (c < 0x20 || c == 0x7f || (c == 0xc2 && controlat(bytes + i, t.size() - i))) return textfault::control;
        if (c == ' ') return textfault::blank;
    }
    return textfault::none;
}
