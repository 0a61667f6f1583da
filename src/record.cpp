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
