// The stock in a spreadsheet and back: the inventory written out as CSV, and the rows of a CSV
// file added to it, or made the whole stock, as one change. What they tell the user goes to out
// and err; each returns the exit status.
#pragma once

#include <iosfwd>
#include <string>

#include "inventory.h"
#include "sheetrow.h"

struct sheetoptions {
    sheetrow::encoding texts = sheetrow::encoding::utf8;  // how the sheet's texts are written
    bool bom = false;        // the export starts with the UTF-8 byte-order mark
    char separator = ',';    // between the export's fields: a comma, a semicolon or a tab
    bool terminal = false;   // err is a terminal, to show progress on
    bool dryrun = false;     // an import, a replace or a restore only tells what it would change
    bool tofile = false;     // the export goes to a file that a failure leaves out altogether
};

// Writes every record to out as CSV, a header row first; 1, with the reason on err, when the
// inventory cannot be read.
int exportstock(inventory& stock, std::ostream& out, std::ostream& err, const sheetoptions& how);
// The same into the file path ("-" for out): made beside it under a name of its own and put in
// its place in one step once whole and on the disk, so that a failed export leaves an earlier
// file as it was; 1, with the reason on err, when it fails.
int exportstockto(inventory& stock, const std::string& path, std::ostream& out, std::ostream& err, sheetoptions how);
// Adds the rows of the CSV file path ("-" for standard input) after the records, all of them or
// none; refusals go to err as "FILE:LINE: reason".
int importstock(inventory& stock, const std::string& path, std::ostream& out, std::ostream& err, const sheetoptions& how);
// Makes the rows of the CSV file path the whole stock, in their order, all of them or none, and
// keeps the stock it replaces as OLDCLOTH.dat; refusals as for an import. Tells what changed, item
// by item.
int replacestock(inventory& stock, const std::string& path, std::ostream& out, std::ostream& err, const sheetoptions& how);
// Puts OLDCLOTH.dat back in the place of CLOTH.dat, and CLOTH.dat in OLDCLOTH.dat's, telling what
// changed as a replace does.
int restorestock(inventory& stock, std::ostream& out, std::ostream& err, const sheetoptions& how);
