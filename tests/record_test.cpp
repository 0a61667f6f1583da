// The record's bytes, name matching and the listing's row padding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "record.h"
#include "screens.h"

namespace {

clothesinfo item(const char* name, const char* size, const char* colour, int32_t quantity, int64_t price) {
    clothesinfo c{};
    std::memcpy(c.name, name, strnlen(name, sizeof c.name - 1));
    std::memcpy(c.size, size, strnlen(size, sizeof c.size - 1));
    std::memcpy(c.colour, colour, strnlen(colour, sizeof c.colour - 1));
    c.quantity = quantity;
    c.price = price;
    return c;
}

std::string row(const clothesinfo& c) {
    char buf[rowmax];
    return std::string(buf, formatrow(c, buf));
}

// Blanks between the quantity and the price in a row.
size_t blanksafterquantity(int32_t quantity) {
    std::string r = row(item("N", "S", "C", quantity, 7));
    std::string q = std::to_string(quantity);
    size_t at = r.rfind(q + " ");
    if (at == std::string::npos) at = r.rfind(q + "7");
    return r.size() - 1 - (at + q.size());
}

TEST(Record, FieldsSitAtTheirOffsetsLittleEndian) {
    clothesinfo c = item("Shirt", "M", "Blue", 3, 0x0102030405060708);
    unsigned char b[recordlength];
    std::memcpy(b, &c, sizeof b);
    EXPECT_EQ(0, std::memcmp(b, "\x03\0\0\0", 4));
    EXPECT_EQ(0, std::memcmp(b + 8, "\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    EXPECT_EQ(0, std::memcmp(b + 16, "M\0", 2));
    EXPECT_EQ(0, std::memcmp(b + 66, "Shirt\0", 6));
    EXPECT_EQ(0, std::memcmp(b + 116, "Blue\0", 5));
}

TEST(Record, TextNeverReachesPastItsField) {
    clothesinfo c{};
    std::memset(&c, 'z', sizeof c);  // no zero byte anywhere
    EXPECT_EQ(text(c.name), std::string(50, 'z'));
    EXPECT_FALSE(namematches(c, std::string(49, 'z').c_str()));
    EXPECT_EQ(row(c).size(), 4 + 50 + 50 + 50 + 10 + 22 + 19);  // "2054847098" and its blanks
}

TEST(Record, TextEndsAtItsFirstZeroWhereverItIs) {
    for (size_t len = 0; len <= 50; ++len) {
        clothesinfo c{};
        std::memset(&c, 'q', sizeof c);
        std::memset(c.colour, 'c', sizeof c.colour);
        if (len < 50) c.colour[len] = '\0';
        EXPECT_EQ(text(c.colour), std::string(len, 'c')) << len;
    }
}

TEST(Record, NamesMatchExactly) {
    clothesinfo shirt = item("Shirt", "M", "Blue", 1, 1);
    struct {
        const char* key;
        bool matches;
    } cases[] = {{"Shirt", true}, {"shirt", false}, {"Shi", false}, {"Shirts", false}, {"", false},
                 {"Shirt ", false}};
    for (const auto& c : cases) EXPECT_EQ(namematches(shirt, c.key), c.matches) << c.key;
    // Bytes after the zero byte are leftovers of earlier records and have no meaning.
    std::memcpy(shirt.name + 6, "Jacket", 6);
    EXPECT_TRUE(namematches(shirt, "Shirt"));
}

TEST(Row, WorkedExample) {
    EXPECT_EQ(row(item("Shirt", "M", "Blue", 12, 350)),
              "\n   Shirt" + std::string(22, ' ') + "M" + std::string(22, ' ') + "Blue" +
                  std::string(22, ' ') + "12" + std::string(24, ' ') + "350");
}

TEST(Row, BlanksAfterTheQuantity) {
    struct {
        int32_t quantity;
        size_t blanks;
    } cases[] = {{0, 22},    {-1, 22},   {-123456, 22}, {INT32_MIN, 22}, {5, 23},
                 {42, 24},   {999, 25},  {1000, 28},    {9999, 28},      {10000, 27},
                 {99999, 27}, {123456, 26}, {1234567890, 22}, {INT32_MAX, 22}};
    for (const auto& c : cases) EXPECT_EQ(blanksafterquantity(c.quantity), c.blanks) << c.quantity;
}

TEST(Row, NumbersOfEveryLength) {
    for (int64_t price : std::initializer_list<int64_t>{0LL, 7LL, -7LL, 10LL, 26LL, 99LL, 100LL, 1234567LL, 9999999LL, 99999999LL, 100000000LL,
                          -99999999LL, -100000000LL, 123456789012LL, INT64_MAX, INT64_MIN}) {
        std::string r = row(item("N", "S", "C", 1, price));
        EXPECT_EQ(r.substr(r.size() - std::to_string(price).size()), std::to_string(price)) << price;
        EXPECT_EQ(r.size(), 4 + 27 + 23 + 26 + 1 + 23 + std::to_string(price).size()) << price;
    }
}

TEST(Row, LongTextsAreFollowedDirectlyByTheNextColumn) {
    std::string n27(27, 'n'), s23(23, 's'), c26(26, 'c'), n49(49, 'n');
    EXPECT_EQ(row(item(n27.c_str(), s23.c_str(), c26.c_str(), 1, 2)),
              "\n   " + n27 + s23 + c26 + "1" + std::string(23, ' ') + "2");
    EXPECT_EQ(row(item(n49.c_str(), "", "", 1, -9223372036854775807 - 1)),
              "\n   " + n49 + std::string(23, ' ') + std::string(26, ' ') + "1" + std::string(23, ' ') +
                  "-9223372036854775808");
}

}  // namespace
