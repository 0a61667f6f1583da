#include "sheet.h"

#include <algorithm>
#include <functional>
#include <sstream>
#include <cstring>
#include <cstdio>
#include <ostream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include "csv.h"
#include "outblock.h"
#include "platform.h"
#include "progress.h"
#include "stocktake.h"
#include "words.h"
#include "textwidth.h"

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

// Says on err what settling found that a cut left, if anything.
void tellsettled(const opened& o, std::ostream& err) {
    if (std::string note = journalnote(o.journal); !note.empty()) err << "clothing: " << note << '\n';
}

// A sheet read and checked into a staging file of records, before any lock is taken.
class stagedsheet {
public:
    stagedsheet(inventory& stock, opened& o, const std::string& path, std::ostream& err, const sheetoptions& how,
                const char* nothing)
        : stock_(stock), o_(o), path_(path), name_(masked(path == "-" ? "(standard input)" : path)), err_(err), how_(how),
          nothing_(nothing), input_(stock.files()), staged_(stock.files()) {}

    // Reads the sheet: true when every row makes a record, staged; otherwise it has said why on
    // err. empty tells a sheet with no header at all. ready is called once the header is taken,
    // before any row: it opens the inventory, or says why it cannot.
    bool read(bool& empty, const std::function<status()>& ready);
    datafile& staged() { return staged_; }
    // From now on every row staged is added to rows too.
    void summarize(summary& rows) { rows_ = &rows; }
    // The sheet's name, as the user may be shown it.
    const std::string& name() const { return name_; }
    bool fail(const status& st);

private:
    bool unreadable(const csv::reader& rows);

    inventory& stock_;
    opened& o_;
    const std::string path_, name_;
    std::ostream& err_;
    const sheetoptions& how_;
    const char* nothing_;  // "nothing was added", or "nothing was replaced"
    datafile input_, staged_;
    summary* rows_ = nullptr;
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

bool stagedsheet::read(bool& empty, const std::function<status()>& ready) {
    empty = false;
    status st = path_ == "-" ? input_.openinput(name_.c_str()) : input_.open({platform::here, path_, path_}, datafile::streaming);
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
    if (st = ready(); !st.ok()) return fail(st);

    // Every row is read and checked into a file of its own before the lock is taken, so that no
    // other copy waits on a slow pipe; from the first refused row on, none is written.
    if (st = stock_.openstaging(o_, staged_); !st.ok()) return fail(st);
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
                if (rows_) rows_->add(c);
                // The disk writes while the rest is read, and the sync waits less; a dry run keeps nothing.
                if (!how_.dryrun) staged_.writebehind();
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

// Says on err why a change failed, when it did: made tells a change that is in place but may not
// be saved, nothing one that was not made, and after what follows the reason. True when it failed.
bool failed(const report& r, std::ostream& err, const std::string& made, const std::string& nothing,
            const std::string& after = "") {
    if (r.st.ok()) return false;
    err << "clothing: " << (r.inplace ? made : nothing) << ": " << said(r.st) << after << '\n';
    return true;
}

// Tells err, while a change waits for another copy's change, that it does.
void saywaiting(inventory& stock, std::ostream& err) {
    stock.waiting = [&err] { err << "clothing: waiting for another copy of the program to finish with CLOTH.dat...\n"; };
}

// "1 item" or "5 items".
std::string items(int64_t n) { return std::to_string(n) + (n == 1 ? " item" : " items"); }

// How many items of each kind a report names, about a screenful in all.
constexpr size_t named = 8;

// An item as a report names it: its name, size and colour, masked.
std::string itemname(const clothesinfo& c) {
    return masked(std::string(text(c.name)) + " " + std::string(text(c.size)) + " " + std::string(text(c.colour)));
}

std::string values(const clothesinfo& c) {
    return "quantity " + std::to_string(c.quantity) + ", price " + std::to_string(c.price);
}

// The report of a change that puts one stock in another's place: what differs, item by item.
void tellchanges(const comparison& c, std::ostream& out) {
    out << "Item by item: " << c.changed << " changed, " << c.dropped << " dropped, " << c.added << " added, " << c.same
        << " the same.\n";
    auto more = [&out](int64_t all, size_t shown) {
        if (all > static_cast<int64_t>(shown)) out << "  and " << all - static_cast<int64_t>(shown) << " more\n";
    };
    if (c.changed) {
        out << "Changed (before -> after):\n";
        for (const auto& [before, after] : c.changes) {
            out << "  " << itemname(after) << ":";
            if (before.quantity != after.quantity) out << " quantity " << before.quantity << " -> " << after.quantity;
            if (before.quantity != after.quantity && before.price != after.price) out << ",";
            if (before.price != after.price) out << " price " << before.price << " -> " << after.price;
            out << '\n';
        }
        more(c.changed, c.changes.size());
    }
    if (c.dropped) {
        out << "Dropped (in the stock before, not in the new one):\n";
        for (const clothesinfo& d : c.drops) out << "  " << itemname(d) << ", " << values(d) << '\n';
        more(c.dropped, c.drops.size());
    }
    if (c.added) {
        out << "Added (in the new stock, not in the one before):\n";
        for (const clothesinfo& a : c.adds) out << "  " << itemname(a) << ", " << values(a) << '\n';
        more(c.added, c.adds.size());
    }
}

// Compares the stock in before, summed up in was, with the records of after, summed up in now (or
// read into it when it is empty), and tells it on out.
bool compared(datafile& before, datafile& after, summary& was, summary& now, std::ostream& out, std::ostream& err,
              const char* nothing) {
    comparison c;
    status st = now.count() == 0 ? now.read(after) : status{};
    if (st.ok()) st = c.compare(was, before, now, after, named);
    if (!st.ok()) {
        err << "clothing: " << nothing << ": " << said(st) << '\n';
        return false;
    }
    tellchanges(c, out);
    return true;
}

// Opens the inventory for a change, or says on err why not.
bool openedforchange(inventory& stock, opened& o, std::ostream& err, const char* nothing) {
    status st = stock.open(use::replacing, o);
    tellsettled(o, err);
    if (st.ok()) return true;
    err << "clothing: " << nothing << ": " << said(st) << '\n';
    return false;
}
// An export's file: a new one beside the file it is for, under a name of its own, put in that
// file's place in one step once whole. Deleted when it goes out of scope unless it is in place.
class exportfile {
public:
    explicit exportfile(platform::filesystem& files) : files_(files), f_(files) {}
    ~exportfile() {
        (void)f_.close();
        if (made_ && !placed_) (void)files_.remove(temp_.folder, temp_.name.c_str());  // best effort: the target is untouched
        platform::forget(slot_);
        files_.closefolder(folder_);
    }
    exportfile(const exportfile&) = delete;
    exportfile& operator=(const exportfile&) = delete;

    // Makes the new file for path, with the permissions of a file there, if there is one; refuses a
    // path that leads to the inventory opened in o or to a file the program keeps beside it, and a
    // file the user may not write.
    status create(const std::string& path, opened& o);
    datafile& file() { return f_; }
    // Puts the new file, on the disk, in the target's place, and makes the rename durable.
    status putinplace();
    bool placed() const { return placed_; }

private:
    platform::filesystem& files_;
    datafile f_;
    filename target_, temp_;
    platform::handle folder_ = platform::nohandle;
    bool made_ = false, placed_ = false;
    int slot_ = -1;  // among the files a signal deletes
};

status exportfile::create(const std::string& path, opened& o) {
    // Through the user's links, as the shell's > goes, to the folder of the file they lead to,
    // which every later call reaches by name.
    platform::located at;
    if (int err = files_.locate(path.c_str(), false, at)) {
        status st{err, "write to", path};
        return err == platform::untrustedlink ? st.notfollowed(at.link, at.who) : st;
    }
    folder_ = at.folder;
    target_ = {at.folder, at.name, path};
    // The inventory's own files are no sheet's to overwrite.
    if (o.folder != platform::nohandle && files_.names(o.folder, at.folder, ".") == 0) {
        const sidefiles& n = o.names;
        for (const filename* f : {&n.target, &n.replacement, &n.journal, &n.overtaken, &n.untrusted, &n.old, &n.newold,
                                  &n.newoldcopy, &n.newoldaside})
            if (f->name == at.name || (f != &n.target && at.name.rfind(f->name + "-", 0) == 0))  // -2, -3...
                return status{f == &n.target ? platform::itself : platform::sidefile, "write to", path};
    }
    datafile old(files_);
    status st = old.open(target_, datafile::reading);
    const bool existed = st.ok();
    if (!existed && !st.notfound()) return st;  // a folder, a device, no permission
    if (existed && o.file.is_open()) {
        bool itself = false;
        if (st = o.file.namedas(target_, itself); !st.ok()) return st;
        if (itself) return status{platform::itself, "write to", path};
    }
    // A file the user may not write is not replaced behind its back, as the shell's > would not.
    if (existed) {
        datafile writable(files_);
        if (st = writable.open(target_, datafile::updating); !st.ok()) return status{st.code(), "write to", path};
    }
    std::random_device random;
    for (int tries = 0;; ++tries) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "-%06x", random() & 0xffffffu);
        const std::string name = "." + at.name + suffix;
        temp_ = {at.folder, name, path};  // told as the file the user named
        st = f_.open(temp_, datafile::access::publishing);
        if (!st.taken() || tries == 9) break;
    }
    made_ = st.ok();
    if (made_) slot_ = platform::deleteonsignal(temp_.folder, temp_.name.c_str());
    if (st.ok() && existed) st = old.keepownerin(f_);
    return st;
}

status exportfile::putinplace() {
    status st = f_.sync();
    if (st.ok()) st = f_.close();
    if (!st.ok()) return st;
    platform::handle none = platform::nohandle;
    if (int err = files_.renameover(folder_, temp_.name.c_str(), target_.name.c_str(), none))
        return status{err, "replace", target_.shown};
    placed_ = true;
    platform::forget(slot_);
    return status{files_.syncfolder(folder_), "save", target_.shown};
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

namespace {

// Writes every record of the inventory opened in o to out as CSV.
int exportrows(inventory& stock, opened& o, std::ostream& out, std::ostream& err, const sheetoptions& how) {
    platform::binaryoutput();  // the rows' CR LF as they are, on every system
    outblock rows(out);
    const std::string header = std::string(how.bom ? "\xef\xbb\xbf" : "") + sheetrow::header(how.separator) +
                               std::string(csv::lineend);
    rows.done(std::copy(header.begin(), header.end(), rows.room(header.size())));
    progress shown(err, how.terminal, "Exported");
    size_t count = 0, line = 1;  // items, and the line the last row started on
    exportnotes notes;
    size_t hidden = 0;               // items holding format characters, written masked
    std::vector<size_t> hiddenrows;  // the lines of the first of them
    status st = stock.viewallclothes(o, [&](const clothesinfo* run, size_t n) {
        for (const clothesinfo* r = run; r != run + n; ++r) {
            bool plain = true;
            rows.done(sheetrow::putrow(rows.room(sheetrow::rowroom), *r, how.separator, plain));
            ++line;
            if (plain) continue;
            if ((holdsformat(r->name) || holdsformat(r->size) || holdsformat(r->colour)) && ++hidden <= namedrows)
                hiddenrows.push_back(line);
            line += notes.look(*r, line);
        }
        shown.at(count += n);
    });
    rows.flush();
    if (!st.ok()) {
        err << "clothing: " << (how.tofile ? "nothing was exported" : "the export is incomplete") << ": " << said(st)
            << '\n';
        return 1;
    }
    notes.tell(err);
    if (hidden) err << "clothing: " << invisible(hidden, hiddenrows) << '\n';
    return 0;
}

}  // namespace

namespace {

// Opens the inventory to read it out, or says on err why not.
bool openedtoread(inventory& stock, opened& o, std::ostream& err) {
    status st = stock.open(use::reading, o);
    tellsettled(o, err);
    if (st.ok()) return true;
    err << "clothing: " << said(st) << '\n';
    return false;
}

}  // namespace

int exportstock(inventory& stock, std::ostream& out, std::ostream& err, const sheetoptions& how) {
    opened o(stock.files());
    return openedtoread(stock, o, err) ? exportrows(stock, o, out, err, how) : 1;
}

int exportstockto(inventory& stock, const std::string& path, std::ostream& out, std::ostream& err, sheetoptions how) {
    if (path == "-") return exportstock(stock, out, err, how);
    opened o(stock.files());
    if (!openedtoread(stock, o, err)) return 1;
    exportfile made(stock.files());
    if (status st = made.create(path, o); !st.ok()) {
        err << "clothing: nothing was exported: " << said(st) << '\n';
        return 1;
    }
    filebuffer buffer(made.file());
    std::ostream file(&buffer);
    how.tofile = true;
    if (int code = exportrows(stock, o, file, err, how)) return code;  // it has said why
    status st = made.file().state();
    if (st.ok()) st = made.putinplace();
    if (!st.ok()) {
        err << "clothing: " << (made.placed() ? "the export is in place, but it may not be saved" : "nothing was exported")
            << ": " << said(st) << '\n';
        return 1;
    }
    return 0;
}

int importstock(inventory& stock, const std::string& path, std::ostream& out, std::ostream& err, const sheetoptions& how) {
    const char* nothing = "nothing was added";
    opened o(stock.files());
    stagedsheet sheet(stock, o, path, err, how, nothing);
    bool empty = false;
    // Opened as for the change, so that a change that cannot be made stops before the rows; the lock
    // is let go while they are read.
    o.lookonly = how.dryrun;
    auto ready = [&] {
        status st = stock.open(use::replacing, o);
        tellsettled(o, err);
        o.lock.release();
        return st;
    };
    if (!sheet.read(empty, ready)) {
        if (!empty) return 1;
        if (o.folder == platform::nohandle) (void)stock.open(use::reading, o);  // only to tell whether it is there
        out << (o.exists() ? "No items to add: CLOTH.dat is unchanged.\n" : "No items to add: no CLOTH.dat was made.\n");
        return 0;
    }
    int64_t adding = 0;
    if (status st = sheet.staged().size(adding); !st.ok()) return sheet.fail(st), 1;
    if (adding == 0) {
        out << (o.exists() ? "No items to add: CLOTH.dat is unchanged.\n" : "No items to add: no CLOTH.dat was made.\n");
        return 0;
    }
    if (how.dryrun) {
        out << "Would add " << items(adding / static_cast<int64_t>(recordlength)) << " from " << sheet.name()
            << " to CLOTH.dat; nothing was changed (--dry-run).\n";
        summary none, rows(false);
        return compared(o.file, sheet.staged(), none, rows, out, err, nothing) ? 0 : 1;
    }
    saywaiting(stock, err);
    report r;
    // Another copy may make the inventory meanwhile: the records then go after its own.
    for (int tries = 0; tries < 100; ++tries) {
        if (!openedforchange(stock, o, err, nothing)) return 1;
        r = stock.addall(o, sheet.staged());
        if (!r.st.overtaken() || r.inplace) break;
    }
    if (failed(r, err, "the items were added, but they may not be saved", nothing)) return 1;
    out << "Added " << items(r.added) << " to CLOTH.dat.\n";
    if (r.split) out << "CLOTH.dat has other names (hard links), which keep the stock as it was.\n";
    return 0;
}

int replacestock(inventory& stock, const std::string& path, std::ostream& out, std::ostream& err, const sheetoptions& how) {
    const char* nothing = "nothing was replaced";
    opened o(stock.files());
    stagedsheet sheet(stock, o, path, err, how, nothing);
    // The stock as it is before the rows are read: what they replace, unless another copy changes it
    // meanwhile, which the replace would then silently undo. It is refused instead.
    summary before, rows(false);
    bool existed = false;
    sheet.summarize(rows);
    o.lookonly = how.dryrun;
    auto ready = [&] {
        status st = stock.open(use::replacing, o);
        tellsettled(o, err);
        existed = o.exists();
        if (st.ok() && existed) st = before.read(o.file);
        o.lock.release();
        return st;
    };
    bool empty = false;
    if (!sheet.read(empty, ready)) {
        // A sheet with nothing in it, not even a header, is no stock.
        if (empty) err << "clothing: " << sheet.name() << " has no header and no rows; " << nothing << '\n';
        return 1;
    }
    if (!openedforchange(stock, o, err, nothing)) return 1;
    uint64_t now = 0;
    if (status st = o.exists() ? checksumof(o.file, now) : status{}; !st.ok()) return sheet.fail(st), 1;
    if (o.exists() != existed || now != before.checksum()) {
        err << "clothing: another copy of the program changed CLOTH.dat while " << sheet.name() << " was read; " << nothing
            << " (try again once the other tills are done)\n";
        return 1;
    }
    int64_t adding = 0;
    if (status st = sheet.staged().size(adding); !st.ok()) return sheet.fail(st), 1;
    if (how.dryrun) {
        out << "Would replace " << items(before.count()) << " with " << adding / static_cast<int64_t>(recordlength)
            << " from " << sheet.name() << "; nothing was changed (--dry-run).\n";
        return compared(o.file, sheet.staged(), before, rows, out, err, nothing) ? 0 : 1;
    }
    // What the report says is worked out before the change, while both files are at hand.
    std::ostringstream changes;
    if (!compared(o.file, sheet.staged(), before, rows, changes, err, nothing)) return 1;
    saywaiting(stock, err);
    report r = stock.replaceall(o, sheet.staged());
    const std::string kept = r.kept || !r.inplace
                                 ? "the " + std::to_string(r.before) + " before " + (r.before == 1 ? "is" : "are") + " in OLDCLOTH.dat"
                                 : "the stock before is in NEWOLDCLOTH.dat, and goes to OLDCLOTH.dat at the next start";
    if (failed(r, err, "the stock was replaced, but it may not be saved", nothing,
               r.inplace ? "; " + kept : std::string("; CLOTH.dat and OLDCLOTH.dat are as they were")))
        return 1;
    if (!existed) {
        out << "Made CLOTH.dat of " << items(r.after) << " from " << sheet.name()
            << "; there was no stock before, and OLDCLOTH.dat is as it was.\n";
    } else {
        out << "Replaced " << items(r.before) << " with " << r.after << " from " << sheet.name() << "; " << kept << ".\n";
    }
    out << changes.str();
    if (r.split) out << "CLOTH.dat has other names (hard links), which keep the stock as it was.\n";
    return 0;
}

int restorestock(inventory& stock, std::ostream& out, std::ostream& err, const sheetoptions& how) {
    const char* nothing = "nothing was restored";
    opened o(stock.files());
    o.lookonly = how.dryrun;
    if (!openedforchange(stock, o, err, nothing)) return 1;
    if (!o.exists()) {
        err << "clothing: there is no CLOTH.dat to put in OLDCLOTH.dat's place; " << nothing << '\n';
        return 1;
    }
    datafile old(stock.files());
    if (status st = stock.openold(o, old); !st.ok()) {
        if (st.notfound()) err << "clothing: there is no OLDCLOTH.dat to restore; " << nothing << '\n';
        else err << "clothing: " << nothing << ": " << said(st) << '\n';
        return 1;
    }
    summary before, kept(false);
    if (status st = before.read(o.file); !st.ok()) return err << "clothing: " << nothing << ": " << said(st) << '\n', 1;
    std::ostringstream changes;
    if (!compared(o.file, old, before, kept, changes, err, nothing)) return 1;
    (void)old.close();
    if (how.dryrun) {
        out << "Would put OLDCLOTH.dat back as CLOTH.dat; nothing was changed (--dry-run).\n" << changes.str();
        return 0;
    }
    saywaiting(stock, err);
    report r = stock.restore(o);
    if (failed(r, err, "OLDCLOTH.dat was put back, but it may not be saved", nothing,
               r.inplace ? (r.kept ? "" : "; the stock it replaced is in NEWOLDCLOTH.dat, and goes to OLDCLOTH.dat at the next start")
                         : "; CLOTH.dat and OLDCLOTH.dat are as they were"))
        return 1;
    out << "Restored " << items(r.after) << " from OLDCLOTH.dat; the " << r.before << " it replaced "
        << (r.before == 1 ? "is" : "are") << " now in OLDCLOTH.dat, and --restore again puts them back.\n"
        << changes.str();
    return 0;
}
