// The CSV reader and writer against the cases of RFC 4180 and what spreadsheets write, and the
// mark that keeps a text from opening as a formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "csv.h"
#include "sheetrow.h"

namespace {

using rows = std::vector<std::vector<std::string>>;

// The bytes as the reader's input, in reads of at most chunk bytes.
csv::reader::source frombytes(std::string bytes, size_t chunk = SIZE_MAX) {
    return [bytes = std::move(bytes), chunk, at = size_t{0}](char* buf, size_t n, size_t& got) mutable {
        got = std::min({n, chunk, bytes.size() - at});
        std::memcpy(buf, bytes.data() + at, got);
        at += got;
        return true;
    };
}

rows readall(const std::string& bytes, std::string* error = nullptr, std::vector<size_t>* lines = nullptr,
             size_t chunk = SIZE_MAX) {
    csv::reader r(frombytes(bytes, chunk));
    rows all;
    for (csv::row fields; r.next(fields);) {
        std::vector<std::string> kept;
        for (size_t i = 0; i < fields.size(); ++i) kept.emplace_back(fields[i]);
        all.push_back(kept);
        if (lines) lines->push_back(r.line());
    }
    if (error) *error = r.error() ? r.error() : "";
    return all;
}

TEST(Csv, ReadsWhatTheRfcAndSpreadsheetsWrite) {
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
            EXPECT_EQ(readall(c.bytes, &error, nullptr, chunk), c.want) << c.what << ", reads of " << chunk;
            EXPECT_EQ(error, "") << c.what;
        }
    }
}

TEST(Csv, ARowKeepsWhatARecordCanHoldAndCountsTheRest) {
    const std::string huge(100000, 'x');
    std::string many;
    for (int i = 0; i < 40; ++i) many += (i ? "," : "") + std::to_string(i);
    for (const std::string& line : {huge + ",\"" + huge + "\",end\n", many + "\n"}) {
        csv::reader r(frombytes(line));
        csv::row fields;
        ASSERT_TRUE(r.next(fields));
        if (line == many + "\n") {
            EXPECT_EQ(fields.width(), 40u);
            EXPECT_EQ(fields.size(), csv::row::fieldsmost);
            EXPECT_EQ(fields[15], "15");
        } else {
            EXPECT_EQ(fields.width(), 3u);
            EXPECT_EQ(fields[0], std::string(csv::row::fieldmost + 1, 'x'));
            EXPECT_EQ(fields[1], std::string(csv::row::fieldmost + 1, 'x'));
            EXPECT_EQ(fields[2], "end");
        }
        EXPECT_FALSE(r.next(fields));
        EXPECT_EQ(r.error(), nullptr);
    }
}

TEST(Csv, SaysWhereAndWhyItCannotReadOn) {
    struct {
        const char* what;
        std::string bytes, error;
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

TEST(Csv, RowsKnowTheLineTheyStartOn) {
    std::vector<size_t> lines;
    readall("h\r\n\"a\nb\"\r\n\r\nc\n", nullptr, &lines);
    EXPECT_EQ(lines, (std::vector<size_t>{1, 2, 5}));
}

TEST(Csv, FieldsAreQuotedOnlyWhereTheyMustBe) {
    struct {
        std::string field, written;
    } cases[] = {
        {"plain", "plain"},      {"with space", "with space"}, {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"cr\rlf", "\"cr\rlf\""}, {"l\nf", "\"l\nf\""},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string out;
        csv::putfield(out, c.field);
        EXPECT_EQ(out, c.written) << c.field;
        EXPECT_EQ(readall(out + ",end\r\n"), (rows{{c.field, "end"}})) << c.field;
    }
}

TEST(Csv, AFormulaOpensAsTextAndComesBackAsItWas) {
    struct {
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

}  // namespace
