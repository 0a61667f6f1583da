#include "sheet.h"

#include <cstring>
#include <ostream>
#include <string>

#include "csv.h"
#include "outblock.h"
#include "platform.h"
#include "progress.h"
#include "screens.h"
#include "sheetrow.h"

namespace {

// A text from the input as a message quotes it: its first bytes only, and no control character,
// which could drive the terminal that shows it.
std::string quoted(std::string_view t) {
    constexpr size_t most = 32;
    std::string q(t.substr(0, most));
    if (t.size() > most) q += "...";
    maskcontrols(q.data(), q.size());
    return "'" + q + "'";
}

// Why a row was refused, as "FILE:LINE: " is followed by it.
std::string refusal(const sheetrow::rowfault& f, size_t width) {
    if (f.what == sheetrow::rowfault::width)
        return std::to_string(width) + (width == 1 ? " field" : " fields") + ", where the header has 5";
    const char* why = "";
    switch (f.what) {
        case sheetrow::rowfault::empty: why = "is empty"; break;
        case sheetrow::rowfault::toolong: why = "is longer than 49 bytes"; break;
        case sheetrow::rowfault::blank: why = "holds a blank"; break;
        case sheetrow::rowfault::control: why = "holds a control character"; break;
        case sheetrow::rowfault::notnumber: why = "is not a whole number"; break;
        case sheetrow::rowfault::outofrange: why = "is out of range"; break;
        case sheetrow::rowfault::width:
        case sheetrow::rowfault::none: break;
    }
    return std::string(sheetrow::columns[f.column]) + " " + why;
}

// Says what settling a journal found, on err; false when no change may be made, which says why.
bool journalsettled(inventory& stock, std::ostream& err, status& blocked) {
    settled journal;
    blocked = stock.settlejournal(journal);
    if (std::string note = journalnote(journal); !note.empty()) err << "clothing: " << note << '\n';
    if (blocked.ok() && journal.what == settling::unsettled) blocked = journal.blocked;
    return blocked.ok();
}

}  // namespace

int exportstock(inventory& stock, std::ostream& out, std::ostream& err, bool terminal) {
    settled journal;
    status st = stock.settlejournal(journal);
    if (std::string note = journalnote(journal); !note.empty()) err << "clothing: " << note << '\n';
    if (st.ok()) st = stock.check(datafile::reading);
    if (!st.ok()) {
        err << "clothing: " << said(st) << '\n';
        return 1;
    }
    platform::binaryoutput();  // the rows' CR LF as they are, on every system
    outblock rows(out);
    const std::string header = "name,size,colour,quantity,price" + std::string(csv::lineend);
    char* start = rows.room(header.size());
    rows.done(std::copy(header.begin(), header.end(), start));
    progress shown(err, terminal, "Exported");
    size_t items = 0;
    st = stock.viewallclothes([&](const clothesinfo* run, size_t count) {
        for (const clothesinfo* r = run; r != run + count; ++r) rows.done(sheetrow::putrow(rows.room(sheetrow::rowroom), *r));
        shown.at(items += count);
    });
    rows.flush();
    if (!st.ok()) {
        err << "clothing: the export is incomplete: " << said(st) << '\n';
        return 1;
    }
    return 0;
}

int importstock(inventory& stock, const std::string& path, std::ostream& out, std::ostream& err, bool terminal) {
    const bool standard = path == "-";
    const std::string name = standard ? "(standard input)" : path;
    datafile input(stock.files());
    status st = standard ? input.openinput(name.c_str()) : input.open({path, path}, datafile::streaming);
    if (!st.ok()) {
        err << "clothing: " << said(st) << '\n';
        return 1;
    }
    csv::reader rows([&](char* buf, size_t n, size_t& got) { return input.readsome(buf, n, got).ok(); });
    // Input that cannot be read on: a read that failed, said in full, or malformed, as a row.
    auto unreadable = [&] {
        if (!input.state().ok()) err << "clothing: nothing was added: " << said(input.state()) << '\n';
        else err << name << ':' << rows.here() << ": " << rows.error() << '\n';
    };
    csv::row fields;
    if (!rows.next(fields)) {
        if (!rows.error()) {
            out << "No items to add: CLOTH.dat is unchanged.\n";
            return 0;
        }
        unreadable();
        return 1;
    }
    const std::string where = name + ":" + std::to_string(rows.line()) + ": ";
    sheetrow::columnorder order;
    if (!sheetrow::readheader(fields, order, [&](sheetrow::headerfault f, std::string_view what) {
            switch (f) {
                case sheetrow::headerfault::unknown: err << where << "unknown column " << quoted(what) << '\n'; break;
                case sheetrow::headerfault::twice: err << where << "the column '" << what << "' comes twice\n"; break;
                case sheetrow::headerfault::missing: err << where << "no column '" << what << "'\n"; break;
                case sheetrow::headerfault::wide: err << where << fields.width() << " columns, where there are five\n"; break;
            }
        })) {
        err << "clothing: nothing was added\n";
        return 1;
    }

    if (!journalsettled(stock, err, st)) {
        err << "clothing: nothing was added: " << said(st) << '\n';
        return 1;
    }
    // Every row is read and checked into a file of its own before the lock is taken, so that no
    // other copy waits on a slow pipe; from the first refused row on, none is written.
    datafile staged(stock.files());
    st = stock.openstaging(staged);
    size_t refused = 0, items = 0;
    {
        progress shown(err, terminal, "Read");
        clothesinfo c;
        while (st.ok() && rows.next(fields)) {
            shown.at(++items);
            if (sheetrow::rowfault f = sheetrow::torecord(fields, order, c); f.what != sheetrow::rowfault::none) {
                err << name << ':' << rows.line() << ": " << refusal(f, fields.width()) << '\n';
                ++refused;
            } else if (!refused) {
                tidy(c);
                if (!staged.write(&c, sizeof c).ok()) st = staged.state();
            }
        }
    }
    if (st.ok() && rows.error()) {
        unreadable();
        if (!input.state().ok()) return 1;
        ++refused;
    }
    if (refused) {
        err << "clothing: " << refused << (refused == 1 ? " row was" : " rows were") << " refused; nothing was added\n";
        return 1;
    }
    if (st.ok()) st = staged.flush();
    if (!st.ok()) {
        err << "clothing: nothing was added: " << said(st) << '\n';
        return 1;
    }
    stock.waiting = [&err] { err << "clothing: waiting for another copy of the program to finish with CLOTH.dat...\n"; };
    report r = stock.addall(staged);
    if (!r.st.ok()) {
        if (r.renamed) err << "clothing: the items were added, but they may not be saved: " << said(r.st) << '\n';
        else err << "clothing: nothing was added: " << said(r.st) << '\n';
        return 1;
    }
    if (r.changed == 0) out << "No items to add: CLOTH.dat is unchanged.\n";
    else out << "Added " << r.changed << (r.changed == 1 ? " item" : " items") << " to CLOTH.dat.\n";
    if (r.split) out << "CLOTH.dat has other names (hard links), which keep the stock as it was.\n";
    return 0;
}
