// A record's texts, name matching, and the listing's rows: each row against the bytes the table's
// rules give, worked out apart from the program (texts::listed), or spelled out.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "listing.h"
#include "record.h"
#include "support.h"

namespace {

// The record's bytes, laid out by hand (support.h), as a record.
clothesinfo item(const std::string& bytes) {
    clothesinfo c;
    std::memcpy(&c, bytes.data(), sizeof c);
    return c;
}

std::string row(const clothesinfo& c) {
    char buf[listing::rowroom];
    return std::string(buf, listing::row(c, buf));
}

std::string row(const std::string& bytes) { return row(item(bytes)); }

TEST(Record, TextNeverReachesPastItsField) {
    const std::string full(168, 'z');  // no zero byte anywhere
    clothesinfo c = item(full);
    EXPECT_EQ(text(c.name), std::string(50, 'z'));
    EXPECT_FALSE(namekey(std::string(49, 'z')).matches(c));
    EXPECT_EQ(row(c), texts::listed(full));
}

TEST(Record, TextEndsAtItsFirstZeroWhereverItIs) {
    for (size_t len = 0; len <= 50; ++len) {
        std::string bytes(168, 'q');
        bytes.replace(116, 50, std::string(50, 'c'));
        if (len < 50) bytes[116 + len] = '\0';
        EXPECT_EQ(text(item(bytes).colour), std::string(len, 'c')) << len;
    }
}

TEST(Record, NamesMatchExactly) {
    std::string bytes = record("Shirt", "M", "Blue", 1, 1);
    struct {
        const char* key;
        bool matches;
    } cases[] = {{"Shirt", true}, {"shirt", false}, {"Shi", false}, {"Shirts", false}, {"", false},
                 {"Shirt ", false}};
    for (const auto& c : cases) EXPECT_EQ(namekey(c.key).matches(item(bytes)), c.matches) << c.key;
    // Bytes after the zero byte are leftovers of earlier records and have no meaning.
    bytes.replace(66 + 6, 6, "Jacket");
    EXPECT_TRUE(namekey("Shirt").matches(item(bytes)));
}

TEST(Record, TextsAreCheckedByTheMenusRules) {
    struct {
        std::string text;
        textfault fault;
    } cases[] = {
        {"Shirt", textfault::none},         {"Caf\xc3\xa9", textfault::none},   {"\xc2\xa3" "5", textfault::none},
        {"", textfault::empty},             {std::string(49, 'x'), textfault::none},
        {std::string(50, 'x'), textfault::toolong},                             {"a b", textfault::blank},
        {"a\tb", textfault::control},       {"a\x7f", textfault::control},     {"\xc2\x9b" "31m", textfault::control},
        {std::string(20, 'x') + " " + std::string(20, 'y'), textfault::blank},
        {std::string(40, 'x') + "\x01", textfault::control},                    {std::string(48, 'x') + "\xc2", textfault::none},
    };
    for (const auto& c : cases) EXPECT_EQ(checktext(c.text), c.fault) << c.text;
}

TEST(Row, WorkedExample) {
    const std::string b22(22, ' ');
    EXPECT_EQ(row(record("Shirt", "M", "Blue", 12, 350)),
              "\n   Shirt" + b22 + "M" + b22 + "Blue" + b22 + "12" + std::string(24, ' ') + "350");
}

TEST(Row, BlanksAfterTheQuantity) {
    struct {
        int32_t quantity;
        size_t blanks;
    } cases[] = {{0, 22},    {-1, 22},   {-123456, 22}, {INT32_MIN, 22}, {5, 23},
                 {42, 24},   {999, 25},  {1000, 28},    {9999, 28},      {10000, 27},
                 {99999, 27}, {123456, 26}, {1234567890, 22}, {INT32_MAX, 22}};
    for (const auto& c : cases) {
        const std::string r = row(record("N", "S", "C", c.quantity, 7));
        const std::string q = std::to_string(c.quantity);
        EXPECT_EQ(r.substr(r.size() - 1 - c.blanks - q.size()), q + std::string(c.blanks, ' ') + "7") << c.quantity;
    }
}

TEST(Row, EveryLengthOfTextAndNumberAsTheRulesHaveIt) {
    const int64_t prices[] = {0, 7, -7, 10, 26, 99, 100, 1234567, 9999999, 99999999, 100000000, -99999999,
                              -100000000, 123456789012LL, INT64_MAX, INT64_MIN};
    const int32_t quantities[] = {0, 1, -1, 12, 999, 1000, 99999999, 100000000, INT32_MAX, INT32_MIN};
    for (int64_t price : prices)
        for (int32_t quantity : quantities) {
            const std::string bytes = record("Shirt", "XXL", "Blue", quantity, price);
            EXPECT_EQ(row(bytes), texts::listed(bytes)) << quantity << " " << price;
        }
    for (size_t len = 1; len <= 49; ++len) {
        const std::string t(len, 't');
        for (const std::string& bytes : {record(t, "S", "C", 1, 2), record("N", t, "C", 1, 2), record("N", "S", t, 1, 2)})
            EXPECT_EQ(row(bytes), texts::listed(bytes)) << len;
    }
}

TEST(Row, LongTextsAreFollowedDirectlyByTheNextColumn) {
    std::string n27(27, 'n'), s23(23, 's'), c26(26, 'c'), n49(49, 'n');
    EXPECT_EQ(row(record(n27, s23, c26, 1, 2)), "\n   " + n27 + s23 + c26 + "1" + std::string(23, ' ') + "2");
    EXPECT_EQ(row(record(n49, "", "", 1, INT64_MIN)),
              "\n   " + n49 + std::string(23, ' ') + std::string(26, ' ') + "1" + std::string(23, ' ') +
                  "-9223372036854775808");
}

}  // namespace
