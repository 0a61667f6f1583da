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

textfault checktext(std::string_view t) {
    if (t.empty()) return textfault::empty;
    if (t.size() >= textfield) return textfault::toolong;
    // The text with zeros after it, so that probes of sixteen bytes stay within it. Below 0x20 are
    // the controls, the other blanks of the C locale (tab, line ends) among them; 0xc2 starts the
    // C1 controls in UTF-8, and also letters, which controlat tells apart.
    char padded[textfield + 16] = {};
    std::memcpy(padded, t.data(), t.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(padded);
    auto suspect = [](bytes16 v) { return (v < 0x20) | (v == 0x7f) | (v == 0xc2) | (v == ' '); };
    for (size_t i = 0; i < t.size();) {
        size_t k = first16(padded + i, suspect);
        i += k;
        if (k == 16) continue;
        if (i >= t.size()) break;
        if (bytes[i] == ' ') return textfault::blank;
        if (controlat(bytes + i, t.size() - i)) return textfault::control;
        ++i;  // a letter after 0xc2
    }
    return textfault::none;
}
