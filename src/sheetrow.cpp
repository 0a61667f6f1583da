#include "sheetrow.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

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
    std::string t(text(field)), f;
    maskformats(t.data(), t.size());
    csv::putfield(f, tofield(t));
    std::memcpy(p, f.data(), f.size());
    return p + f.size();
}

// Writes a text as a field at p; returns the end. One probe of its first 16 bytes finds where it
// ends and whether a byte before that needs quotes or is no ASCII (it may start a format
// character); most texts then go as one fixed-size copy (p has room past the end for it), as the
// listing's do.
inline char* puttext(char* p, const textbytes& field) {
    const size_t first = first16(
        field, [](bytes16 v) { return (v == 0) | (v == ',') | (v == '"') | (v == '\r') | (v == '\n') | (v >= 0x80); });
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
    // Most numbers are a few digits: summed at once, with no care for overflow below 18 of them.
    if (!f.empty() && f.size() <= 18 && f[0] != '-' && f[0] != '+') {
        uint64_t sum = 0;
        bool digits = true;
        for (char c : f) {
            digits &= c >= '0' && c <= '9';
            sum = sum * 10 + static_cast<unsigned>(c - '0');
        }
        if (digits && sum <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
            value = static_cast<T>(sum);
            return rowfault::none;
        }
    }
    numberreader<T> number;
    for (char c : f) number.put(c);
    const numberkind kind = number.read(value);
    return kind == numberkind::notnumber ? rowfault::notnumber : kind == numberkind::toolarge ? rowfault::outofrange : rowfault::none;
}

// Windows-1252's characters from 0x80 to 0x9f; the five it leaves out are taken as the C1
// controls of those numbers, as Windows itself turns them, which the text rules then refuse.
constexpr char16_t windows1252high[32] = {
    0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008d, 0x017d, 0x008f,
    0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178,
};

// The Windows-1252 text t as UTF-8 in out, which has room for three bytes a byte; returns its length.
size_t fromwindows1252(std::string_view t, char* out) {
    char* p = out;
    for (char ch : t) {
        const auto b = static_cast<unsigned char>(ch);
        const char16_t u = b < 0x80 ? b : b < 0xa0 ? windows1252high[b - 0x80] : b;
        if (u < 0x80) {
            *p++ = static_cast<char>(u);
        } else if (u < 0x800) {
            *p++ = static_cast<char>(0xc0 | u >> 6);
            *p++ = static_cast<char>(0x80 | (u & 0x3f));
        } else {
            *p++ = static_cast<char>(0xe0 | u >> 12);
            *p++ = static_cast<char>(0x80 | (u >> 6 & 0x3f));
            *p++ = static_cast<char>(0x80 | (u & 0x3f));
        }
    }
    return static_cast<size_t>(p - out);
}

// The five column names, each once, among fields split from line by sep; quotes around a name
// are taken off.
bool namesthecolumns(std::string_view line, char sep) {
    bool seen[ncolumns] = {};
    size_t count = 0;
    for (size_t from = 0; from <= line.size(); ++count) {
        size_t to = line.find(sep, from);
        std::string_view name = line.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from);
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
        size_t k = 0;
        while (k < ncolumns && !samename(name, columns[k])) ++k;
        if (k == ncolumns || seen[k]) return false;
        seen[k] = true;
        if (to == std::string_view::npos) break;
        from = to + 1;
    }
    return count + 1 == ncolumns;
}

rowfault::kind textrule(textfault f) {
    switch (f) {
        case textfault::empty: return rowfault::empty;
        case textfault::toolong: return rowfault::toolong;
        case textfault::blank: return rowfault::blank;
        case textfault::control: return rowfault::control;
        case textfault::notutf8: return rowfault::notutf8;
        case textfault::format: return rowfault::format;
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

char separatorof(std::string_view line) {
    for (char sep : {',', ';', '\t'})
        if (namesthecolumns(line, sep)) return sep;
    return ',';
}

headerfault readheader(const csv::row& header, columnorder& order) {
    if (header.width() > header.size()) return {headerfault::wide, {}};
    size_t seen[ncolumns] = {};
    for (size_t i = 0; i < header.size(); ++i) {
        size_t k = 0;
        while (k < ncolumns && !samename(header[i], columns[k])) ++k;
        if (k == ncolumns) return {headerfault::unknown, header[i]};
        if (seen[k]++) return {headerfault::twice, columns[k]};
        order.at[k] = i;
    }
    for (size_t k = 0; k < ncolumns; ++k)
        if (!seen[k]) return {headerfault::missing, columns[k]};
    return {};
}

rowfault torecord(const csv::row& fields, const columnorder& order, encoding from, clothesinfo& c) {
    if (fields.width() != ncolumns) return {rowfault::width, 0};
    c = clothesinfo{};
    textbytes* texts[] = {&c.name, &c.size, &c.colour};
    // A field has room past its bytes, and so has this, for the probes of checkpaddedtext.
    char converted[3 * (csv::row::fieldmost + 1) + 16];
    for (size_t k = 0; k < 3; ++k) {
        std::string_view t = fromfield(fields[order.at[k]]);
        if (from == encoding::windows1252) t = {converted, fromwindows1252(t, converted)};
        if (rowfault::kind f = textrule(checkpaddedtext(t.data(), t.size(), from == encoding::utf8)); f != rowfault::none)
            return {f, k, f == rowfault::format ? firstformat(t) : 0};
        std::memcpy(*texts[k], t.data(), t.size());  // zeros after it, from the record's start
    }
    if (rowfault::kind f = wholenumber(fields[order.at[3]], c.quantity); f != rowfault::none) return {f, 3};
    if (rowfault::kind f = wholenumber(fields[order.at[4]], c.price); f != rowfault::none) return {f, 4};
    return {};
}

}  // namespace sheetrow
