// The clothing record, the inventory file it lives in, and the five operations on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "datafile.h"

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

// Finishes a change to the inventory that a crash or a power cut left halfway, if there is one,
// before a screen opens it; note is then what the screen should say, or nothing.
status recoverinventory(std::string& note);

// A stored text: the bytes before its zero byte, never more than its field.
std::string_view text(const char (&field)[50]);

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

inline bool namematches(const clothesinfo& c, std::string_view key) { return namekey(key).matches(c); }

// Room formatrow needs: the longest row, and slack for its fixed-width copies past the row's end.
constexpr size_t rowmax = 4 + 3 * 50 + 27 + 23 + 26 + 11 + 27 + 20;
// Writes the listing's row for c into row (rowmax bytes); returns its length.
size_t formatrow(const clothesinfo& c, char* row);
