// The CSV reader and writer against the cases of RFC 4180 and what spreadsheets write, the
// files that are plainly no CSV, and the mark that keeps a text from opening as a formula or a
// value, as a field alone and as the export writes it in a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "csv.h"
#include "record.h"
#include "sheetrow.h"

namespace {

using rows = std::vector<std::vector<std::string>>;

// The bytes as the reader's input, in reads of at most chunk bytes.
csv::reader::source frombytes(std::string bytes, size_t chunk = SIZE_MAX) {
    // The returned source keeps its own copy of the bytes and its own position in at, so it needs
    // no outside buffer and must be mutable. It returns true every time: the end shows only as a
    // got of 0, and a failing read is not played here.
    return [bytes = std::move(bytes), chunk, at = size_t{0}](char* buf, size_t n, size_t& got) mutable {
        // at never passes bytes.size(), so the subtraction cannot wrap. With 10 bytes, a chunk of
        // 7 and a large buffer, the calls give 7, then 3, then 0.
        got = std::min({n, chunk, bytes.size() - at});
        std::memcpy(buf, bytes.data() + at, got);
        at += got;
        return true;
    };
}

// Drains one reader and hands back the rows it gave before the end or the first error, so a caller
// can check both the rows and the reason. lines, if given, gets one entry for each row, in the
// same order.
rows readall(const std::string& bytes, std::string* error = nullptr, std::vector<size_t>* lines = nullptr,
             size_t chunk = SIZE_MAX) {
    csv::reader r(frombytes(bytes, chunk));
    rows all;
    // next returns false at the end of the input and on an error alike, so the loop cannot tell
    // them apart; r.error() after it does.
    for (csv::row fields; r.next(fields);) {
        std::vector<std::string> kept;
        // The texts are copied out here because the same row object goes back into next for the
        // following row.
        for (size_t i = 0; i < fields.size(); ++i) kept.emplace_back(fields[i]);
        all.push_back(kept);
        // The line is asked for before next runs again, while it still belongs to the row just
        // kept.
        if (lines) lines->push_back(r.line());
    }
    // error() is null when nothing went wrong, and a std::string may not be built from a null
    // pointer, so that case becomes an empty text.
    if (error) *error = r.error() ? r.error() : "";
    return all;
}

TEST(Csv, ReadsWhatTheRfcAndSpreadsheetsWrite) {
    // Each entry pairs raw bytes with the exact rows they must give. Empty lines give no row,
    // while a line of commas alone does: two commas make three empty fields.
    struct {
        const char* what;
        std::string bytes;
        rows want;
    } cases[] = {
        {"CRLF line ends", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"LF line ends", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
        {"a last line without its line end", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"a byte-order mark", "\xef\xbb\xbfname,x\r\n", {{"name", "x"}}},
        {"quoted fields", "\"a\",\"b c\"\r\n", {{"a", "b c"}}},
        {"a comma inside quotes", "\"a,b\",c\r\n", {{"a,b", "c"}}},
        {"a doubled quote inside quotes", "\"say \"\"hi\"\"\",x\r\n", {{"say \"hi\"", "x"}}},
        {"a line end inside quotes", "\"two\r\nlines\",x\n", {{"two\r\nlines", "x"}}},
        {"empty fields", ",,\r\n", {{"", "", ""}}},
        {"an empty quoted field", "\"\",a\r\n", {{"", "a"}}},
        {"empty lines between rows", "a\r\n\r\n\nb\n", {{"a"}, {"b"}}},
        {"a quote inside an unquoted field, as it is", "a\"b,c\n", {{"a\"b", "c"}}},
        {"UTF-8 and other bytes as they are", "Caf\xc3\xa9,\xe9\n", {{"Caf\xc3\xa9", "\xe9"}}},
        {"fields longer than a probe", std::string(40, 'a') + ",\"" + std::string(37, 'b') + "\"\n",
         {{std::string(40, 'a'), std::string(37, 'b')}}},
        {"nothing at all", "", {}},
    };
    for (const auto& c : cases) {
        // Read at once, and a byte or a few at a time, as a slow pipe delivers them.
        for (size_t chunk : {SIZE_MAX, size_t{1}, size_t{7}}) {
            std::string error;
            // The rows must not depend on how the reads fall. In reads of one byte, a CRLF, a
            // doubled quote and the three bytes of the mark are each split between reads, so the
            // reader has to carry its state from one read to the next.
            EXPECT_EQ(readall(c.bytes, &error, nullptr, chunk), c.want) << c.what << ", reads of " << chunk;
            EXPECT_EQ(error, "") << c.what;
        }
    }
}

TEST(Csv, ARowKeepsWhatARecordCanHoldAndCountsTheRest) {
    const std::string huge(100000, 'x');
    std::string many;
    // The separator goes before every number but the first, so the line is 0,1,2 and so on to 39:
    // 40 fields with no empty one at the end.
    for (int i = 0; i < 40; ++i) many += (i ? "," : "") + std::to_string(i);
    for (const std::string& line : {huge + ",\"" + huge + "\",end\n", many + "\n"}) {
        csv::reader r(frombytes(line));
        csv::row fields;
        ASSERT_TRUE(r.next(fields));
        if (line == many + "\n") {
            // width counts every field of the line, while size counts those that were kept and may
            // be indexed. A caller has to compare the two to learn that fields were dropped.
            EXPECT_EQ(fields.width(), 40u);
            EXPECT_EQ(fields.size(), csv::row::fieldsmost);
            EXPECT_EQ(fields[15], "15");
        } else {
            EXPECT_EQ(fields.width(), 3u);
            // A long text is cut to one byte more than fieldmost, not to fieldmost itself, so its
            // length still shows that it was too long. The first field is unquoted and the second
            // quoted, and both must be cut alike without disturbing the short field after them.
            EXPECT_EQ(fields[0], std::string(csv::row::fieldmost + 1, 'x'));
            EXPECT_EQ(fields[1], std::string(csv::row::fieldmost + 1, 'x'));
            EXPECT_EQ(fields[2], "end");
        }
        // Dropped fields and cut texts are no error to the reader: it goes on to the end as usual,
        // and judging the row is left to the caller.
        EXPECT_FALSE(r.next(fields));
        EXPECT_EQ(r.error(), nullptr);
    }
}

TEST(Csv, SaysWhereAndWhyItCannotReadOn) {
    struct {
        const char* what;
        std::string bytes, error;
        // Rows before the fault are still handed out. In the first case the row a is read, and the
        // quote opened on the next line then runs to the end of the input, which leaves 1.
        size_t rowsread;
    } cases[] = {
        {"a quoted field never closed", "a\n\"b,c\n", "a quoted field is not closed", 1},
        {"text after a closing quote", "\"a\"b,c\n", "text after a closing quote", 0},
        {"half a byte-order mark", "\xef\xbbname\n", "not a CSV file", 0},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(readall(c.bytes, &error).size(), c.rowsread) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST(Csv, ARowKnowsHowFarItsFieldsAreFilled) {
    struct {
        std::string line;
        // filled is the position, counted from 1, of the last field that holds any text, or 0 if
        // none does. Thus a,b,, has a width of 4 and 2 filled, while two empty fields before an x
        // give 3 and 3. A quoted empty field counts as empty, and fields past those kept still
        // count in both numbers.
        size_t width, filled;
    } cases[] = {
        {"a,b,c\n", 3, 3},          {"a,b,,\n", 4, 2},   {",,,,\n", 5, 0}, {"\"\",\"\"\n", 2, 0},
        {"a,\"b\",\"\"\n", 3, 2}, {",,\"x\"\n", 3, 3}, {"\r,\n", 2, 1},  // a lone CR is the field's own
        {std::string(20, ',') + "x\n", 21, 21},                        // past the fields a row keeps
    };
    for (const auto& c : cases) {
        for (size_t chunk : {SIZE_MAX, size_t{1}}) {  // the whole-line path and the bytewise one
            csv::reader r(frombytes(c.line, chunk));
            csv::row fields;
            ASSERT_TRUE(r.next(fields)) << c.line;
            EXPECT_EQ(fields.width(), c.width) << c.line;
            EXPECT_EQ(fields.filled(), c.filled) << c.line << ", reads of " << chunk;
        }
    }
}

TEST(Csv, AWorkbookOrWideTextIsKnownByItsFirstBytes) {
    using csv::content;
    struct {
        const char* what;
        // Texts with zero bytes inside are built with an explicit length, since a std::string made
        // from a bare literal stops at its first zero. The count must match the bytes written when
        // a case is changed.
        std::string start;
        content is;
    } cases[] = {
        {"a ZIP file (.xlsx, .ods)", std::string("PK\x03\x04\x14\0\x06\0", 8), content::zip},
        {"an empty ZIP file", std::string("PK\x05\x06\0\0\0\0", 8), content::zip},
        {"an OLE file (.xls)", "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1\0\0", content::ole},
        {"UTF-16 with its mark, little end first", std::string("\xff\xfen\0a\0", 6), content::utf16},
        {"UTF-16 with its mark, big end first", std::string("\xfe\xff\0n\0a", 6), content::utf16},
        {"UTF-16 without a mark", std::string("n\0a\0m\0e\0", 8), content::utf16},
        {"UTF-16 without a mark, big end first", std::string("\0n\0a\0m\0e", 8), content::utf16},
        {"UTF-32 with its mark", std::string("\xff\xfe\0\0n\0\0\0", 8), content::utf32},
        {"UTF-32 without a mark", std::string("n\0\0\0a\0\0\0", 8), content::utf32},
        {"CSV", "name,size,colour,quantity,price\r\n", content::text},
        {"CSV after the UTF-8 mark", "\xef\xbb\xbfname;size", content::text},
        {"a name that starts with PK", "PKname,size", content::text},
        {"Windows-1252 letters", "\xff\xe9t\xe9", content::text},
        {"three bytes", "a,b", content::text},
        {"nothing", "", content::text},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(csv::contentof(c.start), c.is) << c.what;
        // The reader gives the first eight bytes as they are, however the reads bring them, and
        // reads its rows from the start after that.
        const std::string bytes = c.start + "\r\nx,y\r\n";
        // In reads of one byte, start() cannot get its eight bytes from a single read and has to
        // gather them.
        csv::reader r(frombytes(bytes, 1));
        // Both sides are cut to eight, so shorter inputs work too: the empty case makes only 7
        // bytes in all, and start() must then hold just those.
        EXPECT_EQ(r.start().substr(0, 8), bytes.substr(0, 8)) << c.what;
        size_t n = 0;
        for (csv::row fields; r.next(fields);) ++n;
        // readall never calls start(), so equal counts show that looking at the first bytes takes
        // none of them away from the rows.
        EXPECT_EQ(n, readall(bytes).size()) << c.what;
    }
}

TEST(Csv, RowsKnowTheLineTheyStartOn) {
    std::vector<size_t> lines;
    readall("h\r\n\"a\nb\"\r\n\r\nc\n", nullptr, &lines);
    EXPECT_EQ(lines, (std::vector<size_t>{1, 2, 5}));
}

TEST(Csv, FieldsAreQuotedOnlyWhereTheyMustBe) {
    struct {
        std::string field, written;
        // Whether a field needs quotes depends on the separator in use: a,b is quoted in a comma
        // file and stays bare in a semicolon one. Quotes and line ends need them regardless.
        char sep = ',';
    } cases[] = {
        {"plain", "plain"},      {"with space", "with space"}, {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"cr\rlf", "\"cr\rlf\""}, {"l\nf", "\"l\nf\""},
        {"", ""},
        {"a;b", "\"a;b\"", ';'}, {"a,b", "a,b", ';'}, {"a\tb", "\"a\tb\"", '\t'}, {"a;b", "a;b", '\t'},
    };
    for (const auto& c : cases) {
        std::string out;
        csv::putfield(out, c.field, c.sep);
        EXPECT_EQ(out, c.written) << c.field;
        // A second field follows the written one, so a missing or surplus quote would show as a
        // wrong width or a wrong first field. This also lets the empty text, written as nothing at
        // all, be read back as a field.
        csv::reader r(frombytes(out + c.sep + "end\r\n"));
        // The separator has to be set before the first call of next, which already splits a row by
        // it.
        r.separator(c.sep);
        csv::row fields;
        ASSERT_TRUE(r.next(fields)) << c.field;
        EXPECT_EQ(fields.width(), 2u) << c.field;
        EXPECT_EQ(fields[0], c.field);
    }
}

TEST(Csv, AFormulaOpensAsTextAndComesBackAsItWas) {
    struct {
        // The mark is one apostrophe in front. A text that already has an apostrophe before such a
        // start gets another, so '=x becomes ''=x and taking one off restores it. An apostrophe
        // before an ordinary letter is left alone in both directions, as in 'quoted.
        std::string text, field;
    } cases[] = {
        {"=SUM(A1)", "'=SUM(A1)"}, {"+1", "'+1"},   {"-1", "'-1"},     {"@cmd", "'@cmd"},
        {"\tx", "'\tx"},           {"\rx", "'\rx"}, {"'=x", "''=x"},  {"''", "'''"},
        {"'quoted", "'quoted"},    {"'", "'"},      {"plain", "plain"}, {"a=b", "a=b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sheetrow::tofield(c.text), c.field) << c.text;
        EXPECT_EQ(sheetrow::fromfield(sheetrow::tofield(c.text)), c.text) << c.text;
    }
}

// The row putrow writes for a record of these texts, its numbers 1 and 2.
std::string rowof(const std::string& name, const std::string& size, const std::string& colour, char sep,
                  bool* plain = nullptr) {
    // The record starts as all zeros, so a text shorter than its field is followed by a zero
    // without one being copied.
    clothesinfo c{};
    // A text of 50 bytes fills its field, with no zero after it, as an older file may hold.
    std::memcpy(c.name, name.data(), std::min(name.size(), textfield));
    std::memcpy(c.size, size.data(), std::min(size.size(), textfield));
    std::memcpy(c.colour, colour.data(), std::min(colour.size(), textfield));
    c.quantity = 1;
    c.price = 2;
    char room[sheetrow::rowroom];
    bool isplain = true;
    const char* end = sheetrow::putrow(room, c, sep, isplain);
    if (plain) *plain = isplain;
    // putrow returns the end of what it wrote, and the text is taken from that range instead of up
    // to a zero. The cast gives both ends the same type, as the range constructor requires.
    return std::string(static_cast<const char*>(room), end);
}

// The field the export writes for a text: marked where it must be, quoted where it must be.
std::string fieldof(const std::string& text, char sep) {
    std::string f;
    // The mark goes on before the quotes, so that it ends up inside them. With a comma as
    // separator, 1,5 becomes '1,5 and is then written as "'1,5"; with a semicolon it stays '1,5
    // without quotes.
    csv::putfield(f, sheetrow::tofield(text), sep);
    return f;
}

TEST(Csv, AValueASpreadsheetWouldChangeOpensAsTextAndComesBackAsItWas) {
    // Those LibreOffice Calc changed when it opened them (English and German, special numbers
    // detected or not), and those that Excel reads as values; then look-alikes that no
    // spreadsheet changes, which stay bare.
    const std::vector<std::string> marked = {
        "08", "007", "00", "1E3", "1e3", "2e-3", "3.50", "12.0", "1.5", ".5", "5.", "1.000", "1,000", "1,5", "1.000,5",
        "50%", "(5)", "$5", "5$", "\xe2\x82\xac" "5", "5\xe2\x82\xac", "\xc2\xa3" "5", "5-", "\xe2\x88\x92" "5",
        "1\xc2\xa0" "000", "1:30", "1:30:00", "12:00:00.5", "1:30PM", "1pm", "1am", "1:30a", "10/12", "1/2", "3/4",
        "34/32", "5/5/5", "10-12", "2024-01-05", "2024-01-05T10:00", "05.01.2024", "5.1.", "1.2.3", "Mar-5", "mar-5",
        "5-Mar", "Jan-2024", "MAY5", "Sept-1", "Mai-5", "M\xc3\xa4r-5", "M\xc3\x84RZ-5", "Okt-5", "Dez-5", "true", "True",
        "false", "wahr", "Wahr", "falsch", "123456789012", "12345678901234567890",
    };
    const std::vector<std::string> bare = {
        "8", "10", "0", "12345678901", "XL", "2XL", "12M", "3M", "34A", "1st", "S/M", "M-L", "Cap-17", "Jacket-3",
        "Sock-5", "Marathon-5", "Mar", "March", "May", "TRUE", "FALSE", "WAHR", "FALSCH", "Truer", "Wahl", "#1", "1#2",
        "1_000", "0x1F", "INF", "NaN", "1d", "2E", "e5", "a:5", "T10", "5e", "Shirt", "Caf\xc3\xa9", "1\xc3\xa9",
        ".", "%", "$", "/",
    };
    // mark both picks the list and is the answer expected of readasvalue for everything in it, so
    // a new text belongs in the list that matches its outcome.
    for (bool mark : {true, false}) {
        for (const std::string& t : mark ? marked : bare) {
            EXPECT_EQ(sheetrow::readasvalue(t), mark) << t;
            const std::string field = sheetrow::tofield(t);
            EXPECT_EQ(field, mark ? "'" + t : t);
            EXPECT_EQ(sheetrow::fromfield(field), t);
            // A mark before the text is its own, and gets one more.
            EXPECT_EQ(sheetrow::fromfield(sheetrow::tofield("'" + t)), "'" + t);
            // The export's quick way with short plain texts writes each as tofield does, in
            // every column and with every separator.
            for (char sep : {',', ';', '\t'}) {
                const std::string f = fieldof(t, sep), s(1, sep);
                // The expected row is put together from the slower calls, tofield and putfield.
                // For 08 and a semicolon it is '08;'08;'08;1;2 and a CRLF.
                EXPECT_EQ(rowof(t, t, t, sep), f + s + f + s + f + s + "1" + s + "2\r\n") << t;
            }
        }
    }
}

TEST(Csv, TheExportSaysWhichRowsAreNotPlain) {
    // A plain row is printable ASCII of under 16 bytes, and so UTF-8 that comes back; any other
    // is told, so that the export can look at it.
    struct {
        // The limits are tried from both sides: 15 bytes are plain and 16 are not. A text that
        // needs a mark, such as 08, is not plain although it is short ASCII.
        std::string text;
        bool plain;
    } cases[] = {
        {"Shirt", true},         {"Item0000000", true},      {"a;b", true},
        {std::string(15, 'x'), true}, {std::string(16, 'x'), false}, {"Caf\xc3\xa9", false},
        {"\xe9t\xe9", false},    {"a b", false},             {"a\tb", false},
        {"a\x7f", false},        {"", false},                {"08", false},
    };
    for (const auto& c : cases) {
        bool plain = true;
        // Only the name varies. M and Blue are plain themselves, so the answer for the row is the
        // answer for the name.
        rowof(c.text, "M", "Blue", ',', &plain);
        EXPECT_EQ(plain, c.plain) << c.text;
    }
}

TEST(Csv, ARowThatCannotComeBackIsToldWhy) {
    using sheetrow::rowfault;
    struct {
        const char* what;
        std::string name, size, colour;
        rowfault::kind fault;
        // Columns count from 0 in the order name, size, colour.
        size_t column;
    } cases[] = {
        {"plain", "Shirt", "M", "Blue", rowfault::none, 0},
        {"bytes that are not UTF-8, which --encoding=bytes takes", "\xe9t\xe9", "M", "Red\xff", rowfault::none, 0},
        {"an empty name", "", "M", "Blue", rowfault::empty, 0},
        {"a blank", "Shirt", "X L", "Blue", rowfault::blank, 1},
        {"a tab", "Shirt", "M", "Bl\tue", rowfault::control, 2},
        {"a line end", "Two\nlines", "M", "Blue", rowfault::control, 0},
        {"a delete", "Shirt", "M\x7f", "Blue", rowfault::control, 1},
        {"a C1 control", "Shirt", "M", "\xc2\x9b" "31m", rowfault::control, 2},
        {"50 bytes and no zero", std::string(50, 'x'), "M", "Blue", rowfault::toolong, 0},
    };
    for (const auto& c : cases) {
        clothesinfo r{};
        // The copies have no bound here, unlike in rowof, so no text in the table may be longer
        // than its field. The one of 50 bytes fills the name completely and leaves no zero, which
        // is what toolong reports.
        std::memcpy(r.name, c.name.data(), c.name.size());
        std::memcpy(r.size, c.size.data(), c.size.size());
        std::memcpy(r.colour, c.colour.data(), c.colour.size());
        const rowfault f = sheetrow::returnfault(r);
        EXPECT_EQ(f.what, c.fault) << c.what;
        // The column is compared only where there is a fault; the 0 in the rows without one is a
        // filler.
        if (c.fault != rowfault::none) {
            EXPECT_EQ(f.column, c.column) << c.what;
        }
    }
}

TEST(Csv, AHeaderMayHaveEmptyColumnsAfterTheFive) {
    struct {
        std::string line;
        char sep;  // separatorof's
        // Empty columns pass only after the last named one, and a quoted empty name counts as
        // empty too. An empty column at the front or in the middle is unknown, and an empty one
        // where the fifth name should be leaves that name missing.
        sheetrow::headerfault::kind fault;
    } cases[] = {
        {"name,size,colour,quantity,price", ',', sheetrow::headerfault::none},
        {"name,size,colour,quantity,price,", ',', sheetrow::headerfault::none},
        {"price;name;size;colour;quantity;;;", ';', sheetrow::headerfault::none},
        {"name\tsize\tcolour\tquantity\tprice\t\"\"", '\t', sheetrow::headerfault::none},
        {"name,size,colour,quantity,price" + std::string(30, ','), ',', sheetrow::headerfault::none},
        {"name,size,,colour,quantity,price", ',', sheetrow::headerfault::unknown},
        {"name,size,colour,quantity,price,note", ',', sheetrow::headerfault::unknown},
        {",name,size,colour,quantity,price", ',', sheetrow::headerfault::unknown},
        {"name,size,colour,quantity,", ',', sheetrow::headerfault::missing},
    };
    for (const auto& c : cases) {
        // separatorof works on the raw header line, before any splitting, because the reader needs
        // its answer to split that same line.
        EXPECT_EQ(sheetrow::separatorof(c.line), c.sep) << c.line;
        csv::reader r(frombytes(c.line + "\r\n"));
        r.separator(c.sep);
        csv::row fields;
        ASSERT_TRUE(r.next(fields));
        sheetrow::columnorder order;
        // Only the fault is compared; the column order that readheader fills in is not looked at
        // here.
        EXPECT_EQ(sheetrow::readheader(fields, order).what, c.fault) << c.line;
    }
}

}  // namespace
