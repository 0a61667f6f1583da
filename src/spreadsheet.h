// The stock in a spreadsheet and back: CLOTH.dat written out as CSV, and the rows of a CSV file
// added to it as one change.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "record.h"

// Writes every record to out as CSV, a header row first; returns the exit status (1, with the
// reason on err, when CLOTH.dat cannot be read). terminal: err is one, to show progress on.
int exportstock(std::ostream& out, std::ostream& err, bool terminal);
// Adds the rows of the CSV file path ("-" for standard input) after the records, all of them or
// none; refusals go to err as "FILE:LINE: reason". Returns the exit status.
int importstock(const std::string& path, std::ostream& out, std::ostream& err, bool terminal);

// A text as a CSV field: one that a spreadsheet would run as a formula is marked to open as
// text, and fromfield takes it back to the same bytes.
std::string tofield(std::string_view text);
std::string_view fromfield(std::string_view field);
