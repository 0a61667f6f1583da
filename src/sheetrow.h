// A record as a row of a spreadsheet and back: the export's row, the import's checks of a row by
// the rules the menu applies to what is typed, the header's columns, and the mark that keeps a
// text from opening as a formula.
#pragma once

#include <cstddef>
#include <functional>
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

// Writes the record as one CSV row at p (rowroom bytes); returns the end.
char* putrow(char* p, const clothesinfo& c);

// A text as a CSV field: one that a spreadsheet would run as a formula (it starts with =, +, -,
// @, a tab or a carriage return) gets an apostrophe before it, so that it opens as text, and so
// does one that starts with the mark itself before one of those or another mark; fromfield takes
// it back to the same bytes.
std::string tofield(std::string_view text);
std::string_view fromfield(std::string_view field);

// Which field of a row holds each column, by the header.
struct columnorder {
    size_t at[ncolumns] = {};
};

// What is wrong with a header, of which the problem callback is told each.
enum class headerfault {
    unknown,  // a field that names no column (the field)
    twice,    // a column named twice (the column's name)
    missing,  // a column not named (the column's name)
    wide,     // more fields than a row keeps
};
// Finds each column in the header, in any order and letter case; false when it has a problem.
bool readheader(const csv::row& header, columnorder& order,
                const std::function<void(headerfault, std::string_view)>& problem);

// Why a row makes no record.
struct rowfault {
    enum kind { none, width, empty, toolong, blank, control, notnumber, outofrange } what = none;
    size_t column = 0;  // the column at fault, from columns
};
// The record a row makes, by the header's order of the columns.
rowfault torecord(const csv::row& fields, const columnorder& order, clothesinfo& c);

}  // namespace sheetrow
