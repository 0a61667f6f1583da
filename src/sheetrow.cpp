#include "sheetrow.h"

#include <array>

#include "decimal.h"

namespace sheetrow {

namespace {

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

// A text that is long, needs quotes or needs the mark, as a field at p; returns the end. Rare,
// and kept out of line.
[[gnu::noinline]] char* puttextslowly(char* p, const textbytes& field) {
    std::string f;
    csv::putfield(f, tofield(text(field)));
    std::memcpy(p, f.data(), f.size());
    return p + f.size();
}

// Writes a text as a field at p; returns the end. One probe of its first 16 bytes finds where it
// ends and whether a byte before that needs quotes; most texts then go as one fixed-size copy
// (p has room past the end for it), as the listing's do.
inline char* puttext(char* p, const textbytes& field) {
    const size_t first =
        first16(field, [](bytes16 v) { return (v == 0) | (v == ',') | (v == '"') | (v == '\r') | (v == '\n'); });
    const auto lead = static_cast<unsigned char>(field[0]);
    if (first == 16 || field[first] != 0 || formulabyte[lead] || lead == '\'') return puttextslowly(p, field);
    std::memcpy(p, field, 16);
    return p + first;
}

// Lower-case ASCII, as the header's names are compared.
bool samename(std::string_view field, std::string_view column) {
    if (field.size() != column.size()) return false;
    for (size_t i = 0; i < field.size(); ++i) {
        char ch = field[i];
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (ch != column[i]) return false;
    }
    return true;
}

template <class T>
rowfault::kind wholenumber(std::string_view f, T& value) {
    numberreader<T> number;
    for (char c : f) number.put(c);
    const numberkind kind = number.read(value);
    return kind == numberkind::notnumber ? rowfault::notnumber : kind == numberkind::toolarge ? rowfault::outofrange : rowfault::none;
}

rowfault::kind textrule(textfault f) {
    switch (f) {
        case textfault::empty: return rowfault::empty;
        case textfault::toolong: return rowfault::toolong;
        case textfault::blank: return rowfault::blank;
        case textfault::control: return rowfault::control;
        case textfault::none: break;
    }
    return rowfault::none;
}

}  // namespace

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

std::string tofield(std::string_view t) {
    std::string f(needsmark(t) ? 1 : 0, '\'');
    f.append(t);
    return f;
}

std::string_view fromfield(std::string_view f) {
    return f.size() > 1 && f[0] == '\'' && (formulastart(f[1]) || f[1] == '\'') ? f.substr(1) : f;
}

bool readheader(const csv::row& header, columnorder& order,
                const std::function<void(headerfault, std::string_view)>& problem) {
    if (header.width() > header.size()) {
        problem(headerfault::wide, "");
        return false;
    }
    bool ok = true;
    size_t seen[ncolumns] = {};
    for (size_t i = 0; i < header.size(); ++i) {
        size_t k = 0;
        while (k < ncolumns && !samename(header[i], columns[k])) ++k;
        if (k == ncolumns) {
            problem(headerfault::unknown, header[i]);
            ok = false;
        } else if (seen[k]++) {
            problem(headerfault::twice, columns[k]);
            ok = false;
        } else {
            order.at[k] = i;
        }
    }
    for (size_t k = 0; k < ncolumns; ++k)
        if (!seen[k]) {
            problem(headerfault::missing, columns[k]);
            ok = false;
        }
    return ok;
}

rowfault torecord(const csv::row& fields, const columnorder& order, clothesinfo& c) {
    if (fields.width() != ncolumns) return {rowfault::width, 0};
    c = clothesinfo{};
    textbytes* texts[] = {&c.name, &c.size, &c.colour};
    for (size_t k = 0; k < 3; ++k) {
        std::string_view t = fromfield(fields[order.at[k]]);
        if (rowfault::kind f = textrule(checktext(t)); f != rowfault::none) return {f, k};
        settext(*texts[k], t);
    }
    if (rowfault::kind f = wholenumber(fields[order.at[3]], c.quantity); f != rowfault::none) return {f, 3};
    if (rowfault::kind f = wholenumber(fields[order.at[4]], c.price); f != rowfault::none) return {f, 4};
    return {};
}

}  // namespace sheetrow
