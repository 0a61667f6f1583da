// The CSV reader and writer against the cases of RFC 4180 and what spreadsheets write, and the
// mark that keeps a text from opening as a formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "csv.h"
#include "spreadsheet.h"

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

rows readall(const std::string& bytes, std::string* error = nullptr, std::vector<size_t>* lines = nullptr) {
    csv::reader r(frombytes(bytes));
    rows all;
    for (std::vector<std::string> fields; r.next(fields);) {
        all.push_back(fields);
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
        {"nothing at all", "", {}},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(readall(c.bytes, &error), c.want) << c.what;
        EXPECT_EQ(error, "") << c.what;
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
        EXPECT_EQ(tofield(c.text), c.field) << c.text;
        EXPECT_EQ(fromfield(tofield(c.text)), c.text) << c.text;
    }
}

}  // namespace
