#include "sheet.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <ostream>
#include <random>
#include <streambuf>
#include <string>

#include "csv.h"
#include "outblock.h"
#include "platform.h"
#include "progress.h"
#include "screens.h"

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
        case sheetrow::rowfault::notutf8:
            why = "is not UTF-8 text; save the sheet as \"CSV UTF-8\", or give --encoding=windows-1252";
            break;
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

// An export's file: a new one beside the file it is for, under a name of its own, put in that
// file's place in one step once whole. Deleted when it goes out of scope unless it is in place.
class exportfile {
public:
    explicit exportfile(platform::filesystem& files) : files_(files), f_(files) {}
    ~exportfile() {
        (void)f_.close();
        if (made_ && !placed_) (void)files_.remove(temp_.path.c_str());  // best effort: the target is untouched
    }
    exportfile(const exportfile&) = delete;
    exportfile& operator=(const exportfile&) = delete;

    // Makes the new file for path, with the permissions of a file there, if there is one; refuses a
    // path that leads to the inventory at stockpath.
    status create(const std::string& path, const std::string& stockpath);
    datafile& file() { return f_; }
    // Puts the new file, on the disk, in the target's place, and makes the rename durable.
    status putinplace();
    bool placed() const { return placed_; }

private:
    platform::filesystem& files_;
    datafile f_;
    filename target_, temp_;
    std::string folder_;
    bool made_ = false, placed_ = false;
};

status exportfile::create(const std::string& path, const std::string& stockpath) {
    std::string real, who;
    // Through the user's links, as the shell's > goes, to the file they lead to.
    if (int err = files_.resolve(path.c_str(), real, who)) {
        status st{err, "write to", path};
        return err == platform::untrustedlink ? st.notfollowed(real, who) : st;
    }
    target_ = {real, path};
    size_t slash = real.find_last_of("/\\");
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : real.substr(0, slash);
    datafile old(files_);
    status st = old.open(target_, datafile::inspecting);
    const bool existed = st.ok();
    if (!existed && !st.notfound()) return st;  // a folder, a device, no permission
    if (existed) {
        st = old.sameas(stockpath);
        if (st.ok()) return status{platform::itself, "write to", path};
        if (!st.replaced()) return st;
    }
    std::random_device random;
    for (int tries = 0;; ++tries) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "-%06x", random() & 0xffffffu);
        const std::string name = real.substr(0, slash + 1) + "." + real.substr(slash + 1) + suffix;
        temp_ = {name, name};
        st = f_.open(temp_, datafile::access::publishing);
        if (!st.exists() || tries == 9) break;
    }
    made_ = st.ok();
    if (st.ok() && existed) st = old.keepownerin(f_);
    return st;
}

status exportfile::putinplace() {
    status st = f_.sync();
    if (st.ok()) st = f_.close();
    if (!st.ok()) return st;
    platform::handle none = platform::nohandle;
    if (int err = files_.replace(temp_.path.c_str(), target_.path.c_str(), none))
        return status{err, "replace", target_.shown};
    placed_ = true;
    return status{files_.syncfolder(folder_.c_str()), "save", target_.shown};
}

// An output stream onto a file, which keeps its first failure (datafile::state) for the end.
class filebuffer : public std::streambuf {
public:
    explicit filebuffer(datafile& f) : f_(f) {}

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        return f_.write(s, static_cast<size_t>(n)).ok() ? n : 0;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        char one = traits_type::to_char_type(c);
        return f_.write(&one, 1).ok() ? c : traits_type::eof();
    }

private:
    datafile& f_;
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
    const std::string header = std::string(how.bom ? "\xef\xbb\xbf" : "") + "name,size,colour,quantity,price" +
                               std::string(csv::lineend);
    rows.done(std::copy(header.begin(), header.end(), rows.room(header.size())));
    progress shown(err, how.terminal, "Exported");
    size_t count = 0, older = 0;  // items, and those holding text that is not UTF-8
    st = stock.viewallclothes([&](const clothesinfo* run, size_t n) {
        for (const clothesinfo* r = run; r != run + n; ++r) {
            rows.done(sheetrow::putrow(rows.room(sheetrow::rowroom), *r));
            older += !isutf8(r->name) || !isutf8(r->size) || !isutf8(r->colour);
        }
        shown.at(count += n);
    });
    rows.flush();
    if (!st.ok()) {
        err << "clothing: " << (how.tofile ? "nothing was exported" : "the export is incomplete") << ": " << said(st)
            << '\n';
        return 1;
    }
    if (older)
        err << "clothing: " << items(static_cast<int64_t>(older)) << (older == 1 ? " holds" : " hold")
            << " text that is not UTF-8 (from an older program), written as it is; --replace or --import with"
               " --encoding=bytes brings it back as it is\n";
    return 0;
}

int exportstockto(inventory& stock, const std::string& path, std::ostream& out, std::ostream& err, sheetoptions how) {
    if (path == "-") return exportstock(stock, out, err, how);
    exportfile made(stock.files());
    status st = made.create(path, "CLOTH.dat");
    if (!st.ok()) {
        err << "clothing: nothing was exported: " << said(st) << '\n';
        return 1;
    }
    filebuffer buffer(made.file());
    std::ostream file(&buffer);
    how.tofile = true;
    if (int code = exportstock(stock, file, err, how)) return code;  // it has said why
    st = made.file().state();
    if (st.ok()) st = made.putinplace();
    if (!st.ok()) {
        err << "clothing: " << (made.placed() ? "the export is in place, but it may not be saved" : "nothing was exported")
            << ": " << said(st) << '\n';
        return 1;
    }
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
