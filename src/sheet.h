// The stock in a spreadsheet and back: the inventory written out as CSV, and the rows of a CSV
// file added to it as one change. What they tell the user goes to out and err.
#pragma once

#include <iosfwd>
#include <string>

#include "inventory.h"

// Writes every record to out as CSV, a header row first; returns the exit status (1, with the
// reason on err, when the inventory cannot be read). terminal: err is one, to show progress on.
int exportstock(inventory& stock, std::ostream& out, std::ostream& err, bool terminal);
// Adds the rows of the CSV file path ("-" for standard input) after the records, all of them or
// none; refusals go to err as "FILE:LINE: reason". Returns the exit status.
int importstock(inventory& stock, const std::string& path, std::ostream& out, std::ostream& err, bool terminal);
