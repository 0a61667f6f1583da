// A record as a row of a spreadsheet and back: the export's row, the import's checks of a row by
// the rules the menu applies to what is typed, the header's columns, and the mark that keeps a
// text from opening as a formula, a number, a date, a time or a truth value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "csv.h"
#include "record.h"

namespace sheetrow {

// The columns, as the header names them and the export writes them.
constexpr const char* columns[] = {"name", "size", "colour", "quantity", "price"};
constexpr size_t ncolumns = 5;

// Room a row takes at most: three texts of up to 50 bytes (an older file's may fill the field),
// each with its mark and every byte doubled in quotes, two numbers, the separators and the line
// end, and slack for the fixed-size copies.
constexpr size_t rowroom = 3 * (1 + 2 * 50 + 2) + 2 * 20 + 2 + 2 + 64;

// The header row the export writes, its names separated by sep, without its line end.
std::string header(char sep);

// Writes the record as one CSV row at p (rowroom bytes), its fields separated by sep (a comma, a
// semicolon or a tab); returns the end. plain is set false when a text was not plain ASCII of
// under 16 bytes, so that only then the row need be looked at for what rowfault and isutf8 tell.
char* putrow(char* p, const clothesinfo& c, char sep, bool& plain);

// True when a spreadsheet that opens the text in a CSV file may take it for a value and save it
// again as other text: a number not in plain form (a leading zero, a sign, decimals, an exponent,
// grouping, parentheses, a percent or a currency sign), a date, a month with a day or a year, a
// time, or a truth value not in capitals. It is read as Calc and Excel read it in English and
// German. A plain whole number of up to 11 digits and a word such as XL, 2XL or 12M are not.
bool readasvalue(std::string_view text);

// A text as a CSV field: one that a spreadsheet would run as a formula (it starts with =, +, -,
// @, a tab or a carriage return) or take for a value (readasvalue) gets an apostrophe before it,
// so that it opens as text, and so does one that starts with the mark itself before one of those
// or another mark; fromfield takes it back to the same bytes.
std::string tofield(std::string_view text);
std::string_view fromfield(std::string_view field);

// What separates the fields of a sheet whose header is line: a comma, a semicolon or a tab, the
// one by which it names the five columns (empty columns after them aside); a comma when none does.
char separatorof(std::string_view line);

// Which field of a row holds each column, by the header.
struct columnorder {
    size_t at[ncolumns] = {};
};

// What is wrong with a header: the first of its faults.
struct headerfault {
    enum kind { none, unknown, twice, missing, wide } what = none;
    std::string_view name;  // the field that names no column, or the column named twice or not at all
};
// Finds each column in the header, which must name the five, each once, in any order and letter
// case; empty fields after them are columns a spreadsheet saved empty, and are let be.
headerfault readheader(const csv::row& header, columnorder& order);
// True when a row names the five columns as a header does: a header again, in the rows.
bool repeatsheader(const csv::row& fields);

// How the texts of a sheet are written.
enum class encoding {
    utf8,         // UTF-8, and nothing else: a text that is not is refused
    windows1252,  // the code page of Windows in western Europe and America, turned into UTF-8
    bytes,        // bytes as they are, as an export of an older file holds them
};

// A field's bytes as UTF-8, as a message shows them: Windows-1252 turned, other bytes as they are.
std::string asutf8(std::string_view field, encoding from);

// Why a row makes no record.
struct rowfault {
    enum kind { none, width, notutf8, empty, toolong, blank, control, notnumber, outofrange, format } what = none;
    size_t column = 0;  // the column at fault, from columns
    char32_t character = 0;  // for format, the character
};
// The record a row makes, by the header's order of the columns, its texts read as written in
// the encoding; the rules are those of the stored UTF-8. Empty fields after the five are let be.
rowfault torecord(const csv::row& fields, const columnorder& order, encoding from, clothesinfo& c);

// Why the row the export writes for a stored record would not come back as it is, even through
// --encoding=bytes: a text that the rules refuse (an older file's: empty, 50 bytes with no zero
// after them, a blank, a control character); none when it comes back.
rowfault returnfault(const clothesinfo& c);

}  // namespace sheetrow
