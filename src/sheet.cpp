#include "sheet.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "csv.h"
#include "outblock.h"
#include "platform.h"
#include "progress.h"
#include "screens.h"
#include "textwidth.h"

namespace {

// A text from the input as a message quotes it: its first bytes only, and no control character,
// which could drive the terminal that shows it.
std::string quoted(std::string_view t) {
    constexpr size_t most = 32;
    size_t cut = std::min(most, t.size());
    while (cut < t.size() && cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xc0) == 0x80) --cut;  // not within a letter
    std::string q(t.substr(0, cut));
    if (t.size() > cut) q += "...";
    maskcontrols(q.data(), q.size());
    return "'" + q + "'";
}

// Why a row was refused, as "FILE:LINE: " is followed by it.
std::string refusal(const sheetrow::rowfault& f, size_t width) {
    if (f.what == sheetrow::rowfault::width)
        return std::to_string(width) + (width == 1 ? " field" : " fields") + ", where the header has 5";
    const char* why = "";
    switch (f.what) {
        case sheetrow::rowfault::notutf8:
            why = "is not UTF-8 text; save the sheet as \"CSV UTF-8\", or give --encoding=windows-1252";
            break;
        case sheetrow::rowfault::empty: why = "is empty"; break;
        case sheetrow::rowfault::toolong: why = "is longer than 49 bytes (an accented letter takes two)"; break;
        case sheetrow::rowfault::blank: why = "holds a blank"; break;
        case sheetrow::rowfault::control: why = "holds a control character"; break;
        case sheetrow::rowfault::notnumber: why = "is not a whole number"; break;
        case sheetrow::rowfault::outofrange: why = "is out of range"; break;
        case sheetrow::rowfault::format:
            return std::string(sheetrow::columns[f.column]) + " holds an invisible character, " + unicode::label(f.character);
        case sheetrow::rowfault::width:
        case sheetrow::rowfault::none: break;
    }
    return std::string(sheetrow::columns[f.column]) + " " + why;
}

// What is wrong with a header, in one line that says what it must be.
std::string refusal(const sheetrow::headerfault& f, size_t width) {
    std::string line =
        "the header must name the five columns name, size, colour, quantity and price, each once, separated by "
        "commas, semicolons or tabs; ";
    switch (f.what) {
        case sheetrow::headerfault::unknown: return line + quoted(f.name) + " is none of them";
        case sheetrow::headerfault::twice: return line + "'" + std::string(f.name) + "' comes twice";
        case sheetrow::headerfault::missing: return line + "'" + std::string(f.name) + "' is missing";
        case sheetrow::headerfault::wide: return line + "this one has " + std::to_string(width) + " columns";
        case sheetrow::headerfault::none: break;
    }
    return line;
}

// Settles a journal a cut left, and says on err what came of it; journal tells what that was.
status settlesaying(inventory& stock, std::ostream& err, settled& journal) {
    status st = stock.settlejournal(journal);
    if (std::string note = journalnote(journal); !note.empty()) err << "clothing: " << note << '\n';
    return st;
}

// The same before a change: not ok when no change may be made, with why.
status journalsettled(inventory& stock, std::ostream& err) {
    settled journal;
    status st = settlesaying(stock, err, journal);
    return st.ok() && journal.what == settling::unsettled ? journal.blocked : st;
}

// A sheet read and checked into a staging file of records, before any lock is taken.
class stagedsheet {
public:
    stagedsheet(inventory& stock, const std::string& path, std::ostream& err, const sheetoptions& how, const char* nothing)
        : stock_(stock), path_(path), name_(path == "-" ? "(standard input)" : path), err_(err), how_(how),
          nothing_(nothing), input_(stock.files()), staged_(stock.files()) {}

    // Reads the sheet: true when every row makes a record, staged; otherwise it has said why on
    // err. empty tells a sheet with no header at all.
    bool read(bool& empty);
    datafile& staged() { return staged_; }
    const std::string& name() const { return name_; }

private:
    bool unreadable(const csv::reader& rows);
    bool fail(const status& st);

    inventory& stock_;
    const std::string path_, name_;
    std::ostream& err_;
    const sheetoptions& how_;
    const char* nothing_;  // "nothing was added", or "nothing was replaced"
    datafile input_, staged_;
};

bool stagedsheet::fail(const status& st) {
    err_ << "clothing: " << nothing_ << ": " << said(st) << '\n';
    return false;
}

// Input that cannot be read on: a read that failed, said in full, or malformed, as a row.
bool stagedsheet::unreadable(const csv::reader& rows) {
    if (!input_.state().ok()) return fail(input_.state());
    err_ << name_ << ':' << rows.here() << ": " << rows.error() << '\n';
    return false;
}

bool stagedsheet::read(bool& empty) {
    empty = false;
    status st = path_ == "-" ? input_.openinput(name_.c_str()) : input_.open({path_, path_}, datafile::streaming);
    if (!st.ok()) {
        err_ << "clothing: " << said(st) << '\n';
        return false;
    }
    csv::reader rows([this](char* buf, size_t n, size_t& got) { return input_.readsome(buf, n, got).ok(); });
    rows.separator(sheetrow::separatorof(rows.firstline()));
    csv::row fields;
    if (!rows.next(fields)) {
        if (rows.error()) return unreadable(rows);
        return empty = true, false;
    }
    sheetrow::columnorder order;
    if (sheetrow::headerfault f = sheetrow::readheader(fields, order); f.what != sheetrow::headerfault::none) {
        err_ << name_ << ':' << rows.line() << ": " << refusal(f, fields.width()) << '\n';
        err_ << "clothing: " << nothing_ << '\n';
        return false;
    }
    if (st = journalsettled(stock_, err_); !st.ok()) return fail(st);

    // Every row is read and checked into a file of its own before the lock is taken, so that no
    // other copy waits on a slow pipe; from the first refused row on, none is written.
    if (st = stock_.openstaging(staged_); !st.ok()) return fail(st);
    size_t refused = 0, items = 0;
    {
        progress shown(err_, how_.terminal, "Read");
        clothesinfo c;
        while (rows.next(fields)) {
            shown.at(++items);
            if (sheetrow::rowfault f = sheetrow::torecord(fields, order, how_.texts, c); f.what != sheetrow::rowfault::none) {
                err_ << name_ << ':' << rows.line() << ": " << refusal(f, fields.width()) << '\n';
                ++refused;
            } else if (!refused) {
                tidy(c);
                if (!staged_.write(&c, sizeof c).ok()) return fail(staged_.state());
                staged_.writebehind();  // the disk writes while the rest is read, and the sync waits less
            }
        }
    }
    if (rows.error()) {
        if (!input_.state().ok()) return fail(input_.state());
        unreadable(rows);
        ++refused;  // malformed: told as a row
    }
    if (refused) {
        err_ << "clothing: " << refused << (refused == 1 ? " row was" : " rows were") << " refused; " << nothing_ << '\n';
        return false;
    }
    if (!staged_.flush().ok()) return fail(staged_.state());
    return true;
}

// Says on err why a change by a sheet failed, when it did: made tells a change that is in place
// but may not be saved, nothing one that was not made. True when it failed.
bool failed(const report& r, std::ostream& err, const char* made, const char* nothing) {
    if (r.st.ok()) return false;
    err << "clothing: " << (r.renamed ? made : nothing) << ": " << said(r.st) << '\n';
    return true;
}

// Tells err, while a change waits for another copy's change, that it does.
void saywaiting(inventory& stock, std::ostream& err) {
    stock.waiting = [&err] { err << "clothing: waiting for another copy of the program to finish with CLOTH.dat...\n"; };
}

// "1 item" or "5 items".
std::string items(int64_t n) { return std::to_string(n) + (n == 1 ? " item" : " items"); }

// How many rows of the sheet an export names.
constexpr size_t namedrows = 5;

// What an export says of the n items whose invisible characters it wrote as '?', naming the
// rows of the first.
std::string invisible(size_t n, const std::vector<size_t>& rows) {
    std::string said = items(static_cast<int64_t>(n)) + (n == 1 ? " holds" : " hold") +
                       " invisible characters (from an older program), written as '?' for each of their bytes, on " +
                       (n == 1 ? "row " : "rows ");
    for (size_t i = 0; i < rows.size(); ++i) said += (i ? ", " : "") + std::to_string(rows[i]);
    return said + (n > rows.size() ? "..." : "") + " of the sheet";
}

}  // namespace

int exportstock(inventory& stock, std::ostream& out, std::ostream& err, const sheetoptions& how) {
    settled journal;
    status st = settlesaying(stock, err, journal);
    if (st.ok()) st = stock.check(datafile::reading);
    if (!st.ok()) {
        err << "clothing: " << said(st) << '\n';
        return 1;
    }
    platform::binaryoutput();  // the rows' CR LF as they are, on every system
    outblock rows(out);
    const std::string header = std::string(how.bom ? "\xef\xbb\xbf" : "") + "name,size,colour,quantity,price" +
                               std::string(csv::lineend);
    rows.done(std::copy(header.begin(), header.end(), rows.room(header.size())));
    progress shown(err, how.terminal, "Exported");
    size_t count = 0, older = 0;  // items, and those holding text that is not UTF-8
    size_t hidden = 0;            // and those holding format characters, written masked
    std::vector<size_t> hiddenrows;  // the first of them, by their rows in the sheet
    st = stock.viewallclothes([&](const clothesinfo* run, size_t n) {
        for (const clothesinfo* r = run; r != run + n; ++r) {
            rows.done(sheetrow::putrow(rows.room(sheetrow::rowroom), *r));
            if (shortascii(r->name) && shortascii(r->size) && shortascii(r->colour)) continue;
            older += !isutf8(r->name) || !isutf8(r->size) || !isutf8(r->colour);
            if ((holdsformat(r->name) || holdsformat(r->size) || holdsformat(r->colour)) && ++hidden <= namedrows)
                hiddenrows.push_back(count + static_cast<size_t>(r - run) + 2);  // the header is row 1
        }
        shown.at(count += n);
    });
    rows.flush();
    if (!st.ok()) {
        err << "clothing: the export is incomplete: " << said(st) << '\n';
        return 1;
    }
    if (older)
        err << "clothing: " << items(static_cast<int64_t>(older)) << (older == 1 ? " holds" : " hold")
            << " text that is not UTF-8 (from an older program), written as it is; --replace or --import with"
               " --encoding=bytes brings it back as it is\n";
    if (hidden) err << "clothing: " << invisible(hidden, hiddenrows) << '\n';
    return 0;
}

int importstock(inventory& stock, const std::string& path, std::ostream& out, std::ostream& err, const sheetoptions& how) {
    stagedsheet sheet(stock, path, err, how, "nothing was added");
    bool empty = false;
    if (!sheet.read(empty)) {
        if (!empty) return 1;
        out << "No items to add: CLOTH.dat is unchanged.\n";
        return 0;
    }
    saywaiting(stock, err);
    report r = stock.addall(sheet.staged());
    if (failed(r, err, "the items were added, but they may not be saved", "nothing was added")) return 1;
    if (r.changed == 0) out << "No items to add: CLOTH.dat is unchanged.\n";
    else out << "Added " << items(r.changed) << " to CLOTH.dat.\n";
    if (r.split) out << "CLOTH.dat has other names (hard links), which keep the stock as it was.\n";
    return 0;
}

int replacestock(inventory& stock, const std::string& path, std::ostream& out, std::ostream& err, const sheetoptions& how) {
    stagedsheet sheet(stock, path, err, how, "nothing was replaced");
    bool empty = false;
    if (!sheet.read(empty)) {
        // A sheet with nothing in it, not even a header, is no stock.
        if (empty) err << "clothing: " << sheet.name() << " has no header and no rows; nothing was replaced\n";
        return 1;
    }
    saywaiting(stock, err);
    report r = stock.replaceall(sheet.staged());
    if (failed(r, err, "the stock was replaced, but it may not be saved", "nothing was replaced")) return 1;
    out << "Replaced " << items(r.before) << " with " << r.changed << " from " << sheet.name() << "; the " << r.before
        << " before " << (r.before == 1 ? "is" : "are") << " in " << r.keptin << ".\n";
    if (r.split) out << "CLOTH.dat has other names (hard links), which keep the stock as it was.\n";
    return 0;
}
