// A record as a row of a spreadsheet and back: the export's row, the import's checks of a row by
// the rules the menu applies to what is typed, the header's columns, and the mark that keeps a
// text from opening as a formula.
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

// Room a row takes at most: three texts, each with its mark and every byte doubled in quotes,
// two numbers, the commas and the line end, and slack for the fixed-size copies.
constexpr size_t rowroom = 3 * (1 + 2 * 49 + 2) + 2 * 20 + 2 + 2 + 64;

// Writes the record as one CSV row at p (rowroom bytes); returns the end. A format character
// (from an older file) goes out as a '?' for each of its bytes, as a terminal shows it, since the
// import refuses it.
char* putrow(char* p, const clothesinfo& c);

// A text as a CSV field: one that a spreadsheet would run as a formula (it starts with =, +, -,
// @, a tab or a carriage return) gets an apostrophe before it, so that it opens as text, and so
// does one that starts with the mark itself before one of those or another mark; fromfield takes
// it back to the same bytes.
std::string tofield(std::string_view text);
std::string_view fromfield(std::string_view field);

// What separates the fields of a sheet whose header is line: a comma, a semicolon or a tab, the
// one by which it names the five columns; a comma when none does.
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
// case.
headerfault readheader(const csv::row& header, columnorder& order);

// How the texts of a sheet are written.
enum class encoding {
    utf8,         // UTF-8, and nothing else: a text that is not is refused
    windows1252,  // the code page of Windows in western Europe and America, turned into UTF-8
    bytes,        // bytes as they are, as an export of an older file holds them
};

// Why a row makes no record.
struct rowfault {
    enum kind { none, width, notutf8, empty, toolong, blank, control, notnumber, outofrange, format } what = none;
    size_t column = 0;  // the column at fault, from columns
    char32_t character = 0;  // for format, the character
};
// The record a row makes, by the header's order of the columns, its texts read as written in
// the encoding; the rules are those of the stored UTF-8.
rowfault torecord(const csv::row& fields, const columnorder& order, encoding from, clothesinfo& c);

}  // namespace sheetrow
