// A record's texts, name matching, and the listing's rows: each row against the bytes the table's
// rules give, worked out apart from the program (texts::listed), or spelled out.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "listing.h"
#include "record.h"
#include "support.h"
#include "textwidth.h"

namespace {

// The record's bytes, laid out by hand (support.h), as a record.
clothesinfo item(const std::string& bytes) {
    clothesinfo c;
    // The string must hold at least sizeof c bytes, since memcpy does not look at its length.
    // Copying, unlike casting the pointer, also avoids any trouble with alignment.
    std::memcpy(&c, bytes.data(), sizeof c);
    return c;
}

std::string row(const clothesinfo& c) {
    char buf[listing::rowroom];
    // listing::row fills buf and returns the number of bytes written, which becomes the string's
    // length, so no zero byte is needed. The buffer must have rowroom bytes to take the longest
    // row.
    return std::string(buf, listing::row(c, buf));
}

std::string row(const std::string& bytes) { return row(item(bytes)); }

TEST(Record, TextNeverReachesPastItsField) {
    // With the neighbouring fields full of z as well, a read that runs past the name's 50 bytes
    // would return a longer text.
    const std::string full(168, 'z');  // no zero byte anywhere
    clothesinfo c = item(full);
    EXPECT_EQ(text(c.name), std::string(50, 'z'));
    // A key of 49 bytes is only the beginning of this 50-byte name, so comparing just the key's
    // length would wrongly match.
    EXPECT_FALSE(namekey(std::string(49, 'z')).matches(c));
    EXPECT_EQ(row(c), texts::listed(full));
}

// The colour takes bytes 116 to 165. Bytes outside it are q, so an overrun shows as q, and the c's
// left after the zero show a read that does not stop there. At length 50 no zero is written and
// the whole field is the text.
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
    // Shirt takes bytes 66 to 70 and its zero is at 71, so Jacket lies behind the terminator.
    // Comparing the whole field would miss this match.
    EXPECT_TRUE(namekey("Shirt").matches(item(bytes)));
}

// The limit is 49 bytes because the 50-byte field also needs a zero. The bytes c2 9b form a
// control character while c2 a3 is a printable sign, so the lead byte alone decides nothing. A
// lone c2 at the end is accepted. Faults after 20 or 40 letters check that the search covers the
// whole text. Literals are split where a following digit would otherwise be read as part of the
// hex escape.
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

// Format characters, each as UTF-8, and characters beside them that are letters or marks.
struct formatcase {
    const char* what;
    std::string utf8;
    // True when the character must be refused with textfault::format.
    bool format;
};
// The entries marked false guard the edges of the ranges: U+2065 lies between U+2060 and U+2066,
// U+FEFE just before U+FEFF, and U+00AE just after U+00AD. A range one too wide would refuse them.
const formatcase formats[] = {
    {"U+202E right-to-left override", "\xe2\x80\xae", true}, {"U+202A left-to-right embedding", "\xe2\x80\xaa", true},
    {"U+2066 left-to-right isolate", "\xe2\x81\xa6", true},   {"U+2069 pop directional isolate", "\xe2\x81\xa9", true},
    {"U+200B zero-width space", "\xe2\x80\x8b", true},        {"U+200D zero-width joiner", "\xe2\x80\x8d", true},
    {"U+2060 word joiner", "\xe2\x81\xa0", true},             {"U+FEFF byte-order mark", "\xef\xbb\xbf", true},
    {"U+00AD soft hyphen", "\xc2\xad", true},                  {"U+0600 Arabic number sign", "\xd8\x80", true},
    {"U+E0001 language tag", "\xf3\xa0\x80\x81", true},      {"U+2010 hyphen", "\xe2\x80\x90", false},
    {"U+2065, unassigned between them", "\xe2\x81\xa5", false}, {"U+FEFE, unassigned", "\xef\xbb\xbe", false},
    {"U+0301 combining acute", "\xcc\x81", false},             {"U+00AE registered sign", "\xc2\xae", false},
};

TEST(Record, FormatCharactersAreRefusedWhereverTheyStand) {
    for (const auto& f : formats) {
        // The texts built below stay within 49 bytes, so a toolong fault cannot take the place of
        // the one expected here. A three-byte character, for example, follows 46 letters.
        const textfault want = f.format ? textfault::format : textfault::none;
        // At the start, after a first probe's 16 bytes, at the very end of 49, alone; as UTF-8
        // text and as bytes of an older one.
        for (const std::string& t : {f.utf8 + "Shirt", std::string(20, 'x') + f.utf8,
                                     std::string(49 - f.utf8.size(), 'x') + f.utf8, f.utf8})
            for (bool utf8 : {true, false}) EXPECT_EQ(checktext(t, utf8), want) << f.what << " in " << t.size() << " bytes";
        // The byte f1 would begin a four-byte sequence, but the o after it does not continue one,
        // so the text as a whole is not UTF-8. The character behind it must still be found.
        EXPECT_EQ(checktext("Ni\xf1o" + f.utf8, false), want) << f.what << " after Latin-1";
        // When f is a format character it must be reported before the zero-width space that
        // follows; otherwise the search must pass over it and reach that space.
        EXPECT_EQ(firstformat("ab" + f.utf8 + "\xe2\x80\x8b"), f.format ? firstformat(f.utf8) : U'\u200b') << f.what;
    }
    // The check above compares firstformat with itself, so this one ties it to a known code point.
    // Zero, in the next, means that nothing was found.
    EXPECT_EQ(firstformat("\xe2\x80\xae"), U'\u202e');
    EXPECT_EQ(firstformat("Shirt"), 0u);
    EXPECT_EQ(unicode::label(U'\u202e'), "U+202E");
    EXPECT_EQ(unicode::label(U'\U000e0001'), "U+E0001");
}

// Each byte of a masked character becomes its own '?', so the length does not change and the work
// can be done in place. In the fourth case the escape gives one mark, c2 9b two and the soft
// hyphen two, while the accented letter between them keeps its bytes. A combining mark is kept
// too.
TEST(Record, ControlAndFormatCharactersAreMaskedByteForByte) {
    struct {
        std::string text, masked;
    } cases[] = {
        {"Shirt", "Shirt"},
        {"Shirt\xe2\x80\x8b", "Shirt???"},
        {"\xe2\x80\xaeShirt\xe2\x80\xac", "???Shirt???"},
        {"\x1b[2J\xc2\x9b" "Caf\xc3\xa9\xc2\xad", "?[2J??Caf\xc3\xa9??"},
        {"\xe6\x97\xa5\xcc\x81\xef\xbb\xbf", "\xe6\x97\xa5\xcc\x81???"},
        {"Ni\xf1o\xe2\x80", "Ni\xf1o\xe2\x80"},  // cut short: no character
    };
    for (const auto& c : cases) {
        // Masking overwrites its argument, so it works on a copy and the original stays available
        // for the failure message.
        std::string t = c.text;
        maskcontrols(t.data(), t.size());
        EXPECT_EQ(t, c.masked) << c.text;
    }
    std::string t = "\x1b\xe2\x80\x8b";
    maskformats(t.data(), t.size());
    EXPECT_EQ(t, "\x1b???");  // the export keeps controls as they are
}

// Gives t repeated n times, or an empty string when n is zero or less.
std::string times(int n, const std::string& t) {
    std::string r;
    while (n-- > 0) r += t;
    return r;
}

// One text in each of the three columns, and the columns a terminal shows it in, worked out by
// hand: a row pads each to its column by those.
struct widthcase {
    const char* what;
    std::string text;
    // Terminal cells, not bytes or letters: two wide letters are 6 bytes but 4 columns, and a
    // combining mark adds none.
    int columns;
};
// Text that is not valid UTF-8 counts one column a byte, even for a good sequence within it:
// "Caf\xc3\xa9\xff" is 6, not 5. Masked characters count as their question marks, so Shirt with a
// three-byte format character is 5 + 3. Fifteen wide letters fit the field with 45 bytes, yet
// their 30 columns exceed every column of the table.
const widthcase widths[] = {
    {"ASCII", "Shirt", 5},
    {"accented, two bytes a letter", "Caf\xc3\xa9", 4},
    {"accented, as the issue has it", "Camisa-ni\xc3\xb1o", 11},
    {"accented, past a first probe", "Camisa-de-algod\xc3\xb3n-ni\xc3\xb1o", 22},
    {"wide East Asian letters", "\xe6\x97\xa5\xe6\x9c\xac", 4},
    {"wide letters, 36 bytes in 24 columns", times(4, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"), 24},
    {"wide letters wider than every column", times(15, "\xe6\x97\xa5"), 30},
    {"fullwidth letters", "\xef\xbc\xb3\xef\xbc\xad", 4},
    {"an emoji", "\xf0\x9f\x91\x95-Tee", 6},
    {"a combining mark", "Cafe\xcc\x81", 4},
    {"a mark on a wide letter", "\xe6\x97\xa5\xe3\x82\x99", 2},
    {"Hangul jamo joined", "\xe1\x84\x80\xe1\x85\xa1", 2},
    {"not UTF-8: Latin-1", "Ni\xf1o", 4},
    {"not UTF-8: cut short", "Caf\xc3", 4},
    {"not UTF-8 after letters", "Caf\xc3\xa9\xff", 6},
    {"a control, shown as '?'", "Bl\x1bue", 5},
    {"a C1 control, shown as two marks", "\xc2\x9b" "31m", 5},
    {"a format character, shown as three marks", "Shirt\xe2\x80\x8b", 8},
    {"24 accented letters in 48 bytes", times(24, "\xc3\xa9"), 24},
};

TEST(Row, TextsArePaddedByTheColumnsATerminalShows) {
    // A text as wide as its column or wider gets no blanks and is not cut.
    auto pad = [](int width, int used) { return width > used ? width - used : 0; };
    for (const auto& w : widths) {
        EXPECT_EQ(shownwidth(w.text.data(), w.text.size()), static_cast<size_t>(w.columns)) << w.what;
        // The same text is tried as name, size and colour, whose widths are 27, 23 and 26. The
        // accented text of 12 bytes and 11 columns gets 16 blanks as a name; padding by bytes
        // would give 15 and shift the rest of the row.
        EXPECT_EQ(row(record(w.text, "M", "Blue", 12, 350)),
                  texts::row(w.text, "M", "Blue", "12", "350", pad(27, w.columns), 22, 22, 24))
            << w.what;
        EXPECT_EQ(row(record("Shirt", w.text, "Blue", 12, 350)),
                  texts::row("Shirt", w.text, "Blue", "12", "350", 22, pad(23, w.columns), 22, 24))
            << w.what;
        EXPECT_EQ(row(record("Shirt", "M", w.text, 12, 350)),
                  texts::row("Shirt", "M", w.text, "12", "350", 22, 22, pad(26, w.columns), 24))
            << w.what;
    }
}

TEST(Row, AStoredTextWithNoZeroByteIsPaddedByItsFiftyBytes) {
    std::string bytes = record("N", "S", "C", 1, 2);
    // The last letter takes bytes 49 and 50 of the field, so a reader that stopped at 49 would
    // split it and then have to treat the text as something other than UTF-8. The 25 columns leave
    // 2 blanks of 27.
    bytes.replace(66, 50, times(25, "\xc3\xa9"));  // 25 letters, no zero byte
    EXPECT_EQ(row(bytes), "\n   " + bytes.substr(66, 50) + std::string(2, ' ') + "S" + std::string(22, ' ') + "C" +
                              std::string(25, ' ') + "1" + std::string(23, ' ') + "2");
}

// The tables against Python's own Unicode database, when it is of the same version.
TEST(Unicode, TheTablesAreThoseOfTheUnicodeDatabase) {
    if (!installed("python3")) GTEST_SKIP() << "python3 is not installed";
    std::string script = __FILE__;
    // The script is looked for beside this source. If the path has no slash, rfind gives npos,
    // adding 1 wraps to 0, and the bare script name is left.
    script = script.substr(0, script.rfind('/') + 1) + "textwidth_tables.py";
    FILE* p = popen(("python3 '" + script + "' ranges 2>/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    std::istringstream lines(out);
    std::string word, version;
    // The script's errors are discarded, so a failed run shows only as output that does not begin
    // with the version line. That skips the test and does not fail it.
    if (!(lines >> word >> version) || word != "version") GTEST_SKIP() << "could not run " << script;
    // Versions of Unicode assign and classify characters differently, so a comparison across
    // versions would report differences that are no mistakes.
    if (version != unicode::version)
        GTEST_SKIP() << "Python's Unicode is " << version << ", the tables' " << unicode::version;
    // One entry for each code point. Those in no range keep 0, which is also what tablekind must
    // return for them.
    std::vector<char> want(0x110000, 0);
    unsigned long first, last;
    // Each line is a kind and the first and last code point, in decimal, both included. Only the
    // first letter of the kind is kept, to compare with tablekind.
    while (lines >> word >> first >> last)
        for (unsigned long cp = first; cp <= last; ++cp) want[cp] = word[0];
    size_t wrong = 0;
    for (char32_t cp = 0; cp < 0x110000; ++cp) {
        // Surrogates are not characters and have no valid UTF-8 form, so the tables need not agree
        // about them.
        if (cp >= 0xd800 && cp <= 0xdfff) continue;
        const char got = unicode::tablekind(cp);
        // The order of the && matters: wrong is raised only on a mismatch, but then on each one,
        // so the total stays right although just the first ten are printed.
        if (got != want[cp] && ++wrong <= 10) ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(cp) << ": " << got << " for " << want[cp];
        // What the rules ask of each table agrees with it.
        ASSERT_EQ(unicode::isformat(cp), got == 'f') << std::hex << static_cast<unsigned>(cp);
        // Columns are checked for the other kinds only: 0 for z, 2 for w and 1 for the rest.
        if (got != 'f') {
            ASSERT_EQ(unicode::columns(cp), got == 'z' ? 0 : got == 'w' ? 2 : 1) << std::hex << static_cast<unsigned>(cp);
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// A length of 0 means that no character starts here. The refused bytes are overlong forms (c0 af,
// e0 80 af), a surrogate (ed a0 80), a value past U+10FFFF (f4 90 80 80), a sequence cut short, a
// lone continuation byte, and a lead byte followed by an ordinary one.
TEST(Unicode, DecodingGivesTheCodePointOrNothing) {
    struct {
        std::string bytes;
        size_t length;
        char32_t cp;
    } cases[] = {
        {"A", 1, U'A'},         {"\xc3\xa9", 2, U'\u00e9'}, {"\xe2\x80\xae", 3, U'\u202e'}, {"\xf0\x9f\x91\x95", 4, U'\U0001f455'},
        {"\xf4\x8f\xbf\xbf", 4, U'\U0010ffff'}, {"\xc0\xaf", 0, 0},  {"\xe0\x80\xaf", 0, 0}, {"\xed\xa0\x80", 0, 0},
        {"\xf4\x90\x80\x80", 0, 0}, {"\xe2\x80", 0, 0},       {"\x80", 0, 0},         {"\xc3\x28", 0, 0},
    };
    for (const auto& c : cases) {
        char32_t cp = 0;
        const size_t got = unicode::decode(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), cp);
        EXPECT_EQ(got, c.length) << c.bytes;
        // The code point is compared only after a success; the test asks nothing of it when the
        // length is 0.
        if (got) {
            EXPECT_EQ(cp, c.cp) << c.bytes;
        }
    }
}

// This row is written out in full without the helpers of texts, so a mistake shared by those
// helpers and the program would still show here.
TEST(Row, WorkedExample) {
    const std::string b22(22, ' ');
    EXPECT_EQ(row(record("Shirt", "M", "Blue", 12, 350)),
              "\n   Shirt" + b22 + "M" + b22 + "Blue" + b22 + "12" + std::string(24, ' ') + "350");
}

// Zero and negative quantities are followed by 22 blanks whatever their length. Positive ones of
// one to three digits get 22 plus the number of digits, so 42 gets 24; from four digits on it is
// 32 minus the digits, so 1000 gets 28 and 1234567890 gets 22. The price therefore does not start
// in a fixed column.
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
        // The price is one character, so the tail to compare is 1 + blanks + digits long: 27 bytes
        // for the quantity 42. A wrong number of blanks moves the start and the comparison fails.
        EXPECT_EQ(r.substr(r.size() - 1 - c.blanks - q.size()), q + std::string(c.blanks, ' ') + "7") << c.quantity;
    }
}

// Every price is paired with every quantity, 160 rows in all, with values on both sides of a
// change in digit count. Then each length from 1 to 49 is tried in each text column, which passes
// the widths 27, 23 and 26 on the way.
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
    // The first three texts fill their columns exactly, so no blank separates them; the fourth is
    // the longest name the menu accepts and runs past its column.
    std::string n27(27, 'n'), s23(23, 's'), c26(26, 'c'), n49(49, 'n');
    EXPECT_EQ(row(record(n27, s23, c26, 1, 2)), "\n   " + n27 + s23 + c26 + "1" + std::string(23, ' ') + "2");
    // Empty texts still take their whole columns, 23 and 26 blanks. The price is the longest
    // possible, 20 characters with its sign, and must come out whole.
    EXPECT_EQ(row(record(n49, "", "", 1, INT64_MIN)),
              "\n   " + n49 + std::string(23, ' ') + std::string(26, ' ') + "1" + std::string(23, ' ') +
                  "-9223372036854775808");
}

}  // namespace
