#include "sheet.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

#include "csv.h"
#include "outblock.h"
#include "platform.h"
#include "progress.h"
#include "screens.h"

namespace {

// A text from the input as a message quotes it: its first bytes only, cut where a character
// ends, and no control character, which could drive the terminal that shows it, nor a byte that
// is not UTF-8, which it would show as garbage.
std::string quoted(std::string_view t) {
    constexpr size_t most = 32;
    const auto* p = reinterpret_cast<const unsigned char*>(t.data());
    std::string q;
    size_t i = 0;
    for (size_t k; i < t.size(); i += k ? k : 1) {
        k = utf8at(p + i, t.size() - i);
        if (i + (k ? k : 1) > most) break;  // no character is cut
        if (k) q.append(t.substr(i, k));
        else q += '?';
    }
    maskcontrols(q.data(), q.size());
    if (i < t.size()) q += "...";
    return "'" + q + "'";
}

// Why a row was refused, as "FILE:LINE: " is followed by it, with the field at fault quoted.
std::string refusal(const sheetrow::rowfault& f, const csv::row& fields, const sheetrow::columnorder& order,
                    sheetrow::encoding texts) {
    if (f.what == sheetrow::rowfault::width) {
        const size_t n = fields.width() < sheetrow::ncolumns ? fields.width() : fields.filled();
        return std::to_string(n) + (n == 1 ? " field" : " fields") + ", where the header has 5";
    }
    const char* why = "";
    switch (f.what) {
        case sheetrow::rowfault::notutf8:
            why = "is not UTF-8 text; save the sheet as \"CSV UTF-8\", or give --encoding=windows-1252";
            break;
        case sheetrow::rowfault::empty: return std::string(sheetrow::columns[f.column]) + " is empty";
        case sheetrow::rowfault::toolong: why = "is longer than 49 bytes"; break;
        case sheetrow::rowfault::blank: why = "holds a blank"; break;
        case sheetrow::rowfault::control: why = "holds a control character"; break;
        case sheetrow::rowfault::notnumber: why = "is not a whole number"; break;
        case sheetrow::rowfault::outofrange: why = "is out of range"; break;
        case sheetrow::rowfault::width:
        case sheetrow::rowfault::none: break;
    }
    return std::string(sheetrow::columns[f.column]) + " " + quoted(sheetrow::asutf8(fields[order.at[f.column]], texts)) +
           " " + why;
}

// Why a file is refused before it is read as CSV, in one line that says what it is and how to
// make of it what can be read; empty for a file that may be CSV.
std::string notcsv(csv::content what, const std::string& name) {
    std::string shown = name;
    maskcontrols(shown.data(), shown.size());
    const char* saveas = "; open it in the spreadsheet and save it as \"CSV UTF-8\" (Excel) or \"Text CSV\" with the "
                         "character set UTF-8 (LibreOffice), then give that file";
    switch (what) {
        case csv::content::zip: return shown + " is a workbook (a ZIP file: .xlsx or .ods), not CSV" + saveas;
        case csv::content::ole: return shown + " is an old workbook (an OLE file: .xls), not CSV" + saveas;
        case csv::content::utf16:
            return shown + " is UTF-16 text (as \"Unicode Text\" saves it), not UTF-8 CSV" + saveas;
        case csv::content::utf32: return shown + " is UTF-32 text, not UTF-8 CSV" + saveas;
        case csv::content::text: break;
    }
    return {};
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
    if (std::string no = notcsv(csv::contentof(rows.start()), name_); !no.empty()) {
        err_ << "clothing: " << no << "; " << nothing_ << '\n';
        return false;
    }
    rows.separator(sheetrow::separatorof(rows.firstline()));
    csv::row fields;
    // Rows of empty fields are the blank lines a spreadsheet saves for rows it formatted.
    bool header = false;
    while ((header = rows.next(fields)) && fields.filled() == 0) {
    }
    if (!header) {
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
                if (fields.filled() == 0) continue;
                err_ << name_ << ':' << rows.line() << ": "
                     << (sheetrow::repeatsheader(fields) ? "the header again, as where two sheets were put together; "
                                                           "take this row out"
                                                         : refusal(f, fields, order, how_.texts))
                     << '\n';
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

// What the export says of the rows it wrote that were not plain: those of text that is not
// UTF-8, which --encoding=bytes brings back, and those that nothing brings back as they are,
// each named by its line, up to a few.
class exportnotes {
public:
    // Looks at the record whose row starts on line; returns the line ends inside its fields.
    size_t look(const clothesinfo& c, size_t line) {
        const std::string_view texts[] = {text(c.name), text(c.size), text(c.colour)};
        if (sheetrow::rowfault f = sheetrow::returnfault(c); f.what != sheetrow::rowfault::none) {
            if (++lost_ <= named)
                said_ += "clothing: line " + std::to_string(line) + " of the export cannot come back as it is: its " +
                         sheetrow::columns[f.column] + " " + why(f.what) + ", which --import and --replace refuse\n";
        } else {
            older_ += !isutf8(texts[0]) || !isutf8(texts[1]) || !isutf8(texts[2]);
        }
        size_t ends = 0;
        for (std::string_view t : texts) ends += static_cast<size_t>(std::count(t.begin(), t.end(), '\n'));
        return ends;
    }
    // Says on err what the rows looked at came to.
    void tell(std::ostream& err) const {
        err << said_;
        if (lost_ > named)
            err << "clothing: and " << lost_ - named << " more lines of the export cannot come back as they are\n";
        if (older_)
            err << "clothing: " << items(static_cast<int64_t>(older_)) << (older_ == 1 ? " holds" : " hold")
                << " text that is not UTF-8 (from an older program), written as it is; --replace or --import with"
                   " --encoding=bytes brings it back as it is\n";
    }

private:
    static constexpr size_t named = 10;
    static const char* why(sheetrow::rowfault::kind k) {
        switch (k) {
            case sheetrow::rowfault::empty: return "is empty";
            case sheetrow::rowfault::toolong: return "fills its 50 bytes";
            case sheetrow::rowfault::blank: return "holds a blank";
            default: return "holds a control character";
        }
    }
    size_t older_ = 0, lost_ = 0;
    std::string said_;
};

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
    const std::string header = std::string(how.bom ? "\xef\xbb\xbf" : "") + sheetrow::header(how.separator) +
                               std::string(csv::lineend);
    rows.done(std::copy(header.begin(), header.end(), rows.room(header.size())));
    progress shown(err, how.terminal, "Exported");
    size_t count = 0, line = 1;  // items, and the line the last row started on
    exportnotes notes;
    st = stock.viewallclothes([&](const clothesinfo* run, size_t n) {
        for (const clothesinfo* r = run; r != run + n; ++r) {
            bool plain = true;
            rows.done(sheetrow::putrow(rows.room(sheetrow::rowroom), *r, how.separator, plain));
            ++line;
            if (!plain) line += notes.look(*r, line);
        }
        shown.at(count += n);
    });
    rows.flush();
    if (!st.ok()) {
        err << "clothing: the export is incomplete: " << said(st) << '\n';
        return 1;
    }
    notes.tell(err);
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
