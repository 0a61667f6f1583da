#include "spreadsheet.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <vector>

#include "csv.h"
#include "decimal.h"
#include "inventory.h"
#include "platform.h"

namespace {

const char* const columns[] = {"name", "size", "colour", "quantity", "price"};
constexpr size_t ncolumns = 5;

// Starts a spreadsheet would take for a formula: =, +, -, @, a tab or a carriage return.
constexpr auto formulabyte = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {'=', '+', '-', '@', '\t', '\r'}) t[c] = true;
    return t;
}();
bool formulastart(char c) { return formulabyte[static_cast<unsigned char>(c)]; }

// A field that needs the mark: a formula start, or the mark itself before one (so that the
// mark of a text that really begins with it survives the way back).
bool needsmark(std::string_view t) {
    return !t.empty() && (formulastart(t[0]) || (t[0] == '\'' && t.size() > 1 && (formulastart(t[1]) || t[1] == '\'')));
}

// Shows progress on a terminal once a long export or import has taken a second, and clears it
// when done; through a pipe it shows nothing.
class progress {
public:
    progress(std::ostream& err, bool terminal, const char* doing) : err_(err), on_(terminal), doing_(doing) {}
    ~progress() {
        if (!shown_) return;
        err_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
    }
    void at(size_t items) {
        if (!on_ || items - last_ < 4096) return;
        last_ = items;
        auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::seconds(1) || now - shownat_ < std::chrono::milliseconds(100)) return;
        shownat_ = now;
        std::string line = std::string(doing_) + " " + std::to_string(items) + " items...";
        width_ = std::max(width_, line.size());
        err_ << '\r' << line << std::flush;
        shown_ = true;
    }

private:
    std::ostream& err_;
    bool on_, shown_ = false;
    const char* doing_;
    size_t last_ = 0, width_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), shownat_{};
};

// Room a row takes at most: three texts, each with its mark and every byte doubled in quotes,
// two numbers, the commas and the line end, and slack for the fixed-size copies.
constexpr size_t rowmost = 3 * (1 + 2 * 49 + 2) + 2 * 20 + 2 + 2 + 64;

// A text that is long, needs quotes or needs the mark, as a field at p; returns the end. Rare,
// and kept out of line.
[[gnu::noinline]] char* puttextslowly(char* p, const char (&field)[50]) {
    std::string f;
    csv::putfield(f, tofield(text(field)));
    std::memcpy(p, f.data(), f.size());
    return p + f.size();
}

// Writes a text as a field at p; returns the end. One probe of its first 16 bytes finds where it
// ends and whether a byte before that needs quotes; most texts then go as one fixed-size copy
// (p has room past the end for it), as the listing's do.
inline char* puttext(char* p, const char (&field)[50]) {
    using bytes16 = unsigned char __attribute__((vector_size(16)));
    bytes16 v;
    std::memcpy(&v, field, sizeof v);
    bytes16 stop = (v == 0) | (v == ',') | (v == '"') | (v == '\r') | (v == '\n');
    uint64_t lo, hi;
    std::memcpy(&lo, &stop, 8);
    std::memcpy(&hi, reinterpret_cast<const char*>(&stop) + 8, 8);
    const size_t first = lo ? static_cast<size_t>(std::countr_zero(lo)) / 8
                       : hi ? 8 + static_cast<size_t>(std::countr_zero(hi)) / 8
                            : 16;
    const auto lead = static_cast<unsigned char>(field[0]);
    if (first == 16 || field[first] != 0 || formulabyte[lead] || lead == '\'') return puttextslowly(p, field);
    std::memcpy(p, field, 16);
    return p + first;
}

// The record as one CSV row at p; returns the end.
char* putrow(char* p, const clothesinfo& c) {
    p = puttext(p, c.name);
    *p++ = ',';
    p = puttext(p, c.size);
    *p++ = ',';
    p = puttext(p, c.colour);
    *p++ = ',';
    p = decimal(p, c.quantity);
    *p++ = ',';
    p = decimal(p, c.price);
    *p++ = '\r';
    *p++ = '\n';
    return p;
}

// A whole number in the range of T, with an optional sign, as the menu reads one: "" when it
// is one, else why not.
template <class T>
const char* wholenumber(std::string_view f, T& value) {
    const size_t sign = !f.empty() && (f[0] == '+' || f[0] == '-');
    if (f.size() == sign) return "is not a whole number";
    for (size_t i = sign; i < f.size(); ++i)
        if (f[i] < '0' || f[i] > '9') return "is not a whole number";
    if (f[0] == '+') f.remove_prefix(1);
    auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), value);
    if (ec == std::errc::result_out_of_range) return "is out of range";
    return ec == std::errc{} && end == f.data() + f.size() ? "" : "is not a whole number";
}

const char* textrule(textfault f) {
    switch (f) {
        case textfault::empty: return "is empty";
        case textfault::toolong: return "is longer than 49 bytes";
        case textfault::blank: return "holds a blank";
        case textfault::control: return "holds a control character";
        case textfault::none: break;
    }
    return "";
}

// The record a row makes, by the header's order of the columns; "" when it makes one, else why not.
std::string torecord(const std::vector<std::string>& fields, size_t width, const size_t (&order)[ncolumns], clothesinfo& c) {
    if (width != ncolumns) return std::to_string(width) + (width == 1 ? " field" : " fields") + ", where the header has 5";
    c = clothesinfo{};
    char (*texts[])[50] = {&c.name, &c.size, &c.colour};
    for (size_t k = 0; k < 3; ++k) {
        std::string_view t = fromfield(fields[order[k]]);
        if (textfault f = checktext(t); f != textfault::none) return std::string(columns[k]) + " " + textrule(f);
        settext(*texts[k], t);
    }
    if (const char* why = wholenumber(fields[order[3]], c.quantity); *why) return std::string("quantity ") + why;
    if (const char* why = wholenumber(fields[order[4]], c.price); *why) return std::string("price ") + why;
    return "";
}

// Lower-case ASCII, as the header's names are compared.
std::string lower(std::string s) {
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

// A text from the input as a message quotes it: its first bytes only, and no control character,
// which could drive the terminal that shows it.
std::string quoted(std::string_view t) {
    constexpr size_t most = 32;
    std::string q(t.substr(0, most));
    if (t.size() > most) q += "...";
    auto* bytes = reinterpret_cast<unsigned char*>(q.data());
    for (size_t i = 0; i < q.size();) {
        size_t k = controlat(bytes + i, q.size() - i);
        if (k) std::memset(bytes + i, '?', k);
        i += k ? k : 1;
    }
    return "'" + q + "'";
}

// Finds each column in the header; says on err what is wrong with it, and returns false then.
bool readheader(const std::vector<std::string>& header, size_t width, const std::string& where,
                size_t (&order)[ncolumns], std::ostream& err) {
    bool ok = true;
    size_t seen[ncolumns] = {};
    if (width > header.size()) {
        err << where << width << " columns, where there are five\n";
        return false;
    }
    for (size_t i = 0; i < header.size(); ++i) {
        size_t k = 0;
        while (k < ncolumns && lower(header[i]) != columns[k]) ++k;
        if (k == ncolumns) {
            err << where << "unknown column " << quoted(header[i]) << "\n";
            ok = false;
        } else if (seen[k]++) {
            err << where << "the column '" << columns[k] << "' comes twice\n";
            ok = false;
        } else {
            order[k] = i;
        }
    }
    for (size_t k = 0; k < ncolumns; ++k)
        if (!seen[k]) {
            err << where << "no column '" << columns[k] << "'\n";
            ok = false;
        }
    return ok;
}

}  // namespace

std::string tofield(std::string_view t) {
    std::string f(needsmark(t) ? 1 : 0, '\'');
    f.append(t);
    return f;
}

std::string_view fromfield(std::string_view f) {
    return f.size() > 1 && f[0] == '\'' && (formulastart(f[1]) || f[1] == '\'') ? f.substr(1) : f;
}

int exportstock(std::ostream& out, std::ostream& err, bool terminal) {
    recoverynote journal = inventory::recover();
    if (!journal.note.empty()) err << "clothing: " << journal.note << '\n';
    inventory inv;
    status st = journal.st.ok() ? inv.open(datafile::reading) : journal.st;
    if (!st.ok()) {
        err << "clothing: " << st.text() << '\n';
        return 1;
    }
    platform::binaryoutput();  // the rows' CR LF as they are, on every system
    // Rows gather in one block and go out together, as the listing's do.
    static char block[64 * 1024];
    const std::string header = "name,size,colour,quantity,price" + std::string(csv::lineend);
    std::memcpy(block, header.data(), header.size());
    char* p = block + header.size();
    progress shown(err, terminal, "Exported");
    size_t items = 0;
    st = inv.viewallclothes([&](const clothesinfo* run, size_t count) {
        for (const clothesinfo* r = run; r != run + count; ++r) {
            if (block + sizeof block - p < static_cast<std::ptrdiff_t>(rowmost)) {
                out.write(block, p - block);
                p = block;
            }
            p = putrow(p, *r);
        }
        shown.at(items += count);
    });
    out.write(block, p - block);
    if (!st.ok()) {
        err << "clothing: the export is incomplete: " << st.text() << '\n';
        return 1;
    }
    return 0;
}

int importstock(const std::string& path, std::ostream& out, std::ostream& err, bool terminal) {
    const bool standard = path == "-";
    const std::string name = standard ? "(standard input)" : path;
    datafile input;
    status st = standard ? input.openinput(name.c_str()) : input.open(path.c_str(), datafile::streaming);
    if (!st.ok()) {
        err << "clothing: " << st.text() << '\n';
        return 1;
    }
    csv::reader rows([&](char* buf, size_t n, size_t& got) { return input.readsome(buf, n, got).ok(); });
    auto unreadable = [&] {
        if (!input.state().ok()) err << "clothing: nothing was added: " << input.state().text() << '\n';
        else err << name << ':' << rows.here() << ": " << rows.error() << '\n';
        return 1;
    };
    std::vector<std::string> fields;
    size_t order[ncolumns] = {};
    if (!rows.next(fields)) {
        if (rows.error()) return unreadable();
        out << "No items to add: CLOTH.dat is unchanged.\n";
        return 0;
    }
    if (!readheader(fields, rows.width(), name + ":" + std::to_string(rows.line()) + ": ", order, err)) {
        err << "clothing: nothing was added\n";
        return 1;
    }

    recoverynote journal = inventory::recover();
    if (!journal.note.empty()) err << "clothing: " << journal.note << '\n';
    if (!journal.st.ok() || !journal.blocked.ok()) {
        err << "clothing: nothing was added: " << (journal.st.ok() ? journal.blocked : journal.st).text() << '\n';
        return 1;
    }
    // Every row is read and checked into a file of its own before the lock is taken, so that no
    // other copy waits on a slow pipe; from the first refused row on, none is written.
    inventory inv;
    datafile staged;
    st = inv.openstaging(staged);
    size_t refused = 0, items = 0;
    {
        progress shown(err, terminal, "Read");
        clothesinfo c;
        while (st.ok() && rows.next(fields)) {
            shown.at(++items);
            if (std::string why = torecord(fields, rows.width(), order, c); !why.empty()) {
                err << name << ':' << rows.line() << ": " << why << '\n';
                ++refused;
            } else if (!refused) {
                tidy(c);
                st = staged.write(&c, sizeof c);
            }
        }
    }
    if (st.ok() && rows.error()) {
        unreadable();
        if (!input.state().ok()) return 1;  // said in full
        ++refused;  // malformed: told as a row
    }
    if (refused) {
        err << "clothing: " << refused << (refused == 1 ? " row was" : " rows were") << " refused; nothing was added\n";
        return 1;
    }
    if (st.ok()) st = staged.flush();
    if (!st.ok()) {
        err << "clothing: nothing was added: " << st.text() << '\n';
        return 1;
    }
    inv.waiting = [&err] { err << "clothing: waiting for another copy of the program to finish with CLOTH.dat...\n"; };
    report r = inv.addall(staged);
    if (!r.st.ok()) {
        if (r.replaced) err << "clothing: the items were added, but they may not be saved: " << r.st.text() << '\n';
        else err << "clothing: nothing was added: " << r.st.text() << '\n';
        return 1;
    }
    if (r.changed == 0) out << "No items to add: CLOTH.dat is unchanged.\n";
    else out << "Added " << r.changed << (r.changed == 1 ? " item" : " items") << " to CLOTH.dat.\n";
    if (r.split) out << "CLOTH.dat has other names (hard links), which keep the stock as it was.\n";
    return 0;
}
