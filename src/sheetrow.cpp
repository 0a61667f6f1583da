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

// An ASCII digit.
bool digit(char c) { return c >= '0' && c <= '9'; }

// The ASCII marks numbers, dates and times are written with, and the blank of an older file's
// "1 000".
bool numbermark(char c) {
    switch (c) {
        case '.': case ',': case '/': case '-': case ':': case '+': case '(': case ')': case '%': case '$': case ' ':
            return true;
        default: return false;
    }
}

// Length of the sign beyond ASCII at the start of t that a number may carry (a currency, a
// minus, a space that groups digits), or 0.
size_t numbersign(std::string_view t) {
    static constexpr std::string_view signs[] = {
        "\xe2\x82\xac", "\xc2\xa3", "\xc2\xa5", "\xc2\xa2",  // euro, pound, yen, cent
        "\xc2\xa0", "\xe2\x80\xaf", "\xe2\x80\x89",          // no-break space, narrow and thin spaces
        "\xe2\x88\x92",                                      // minus
    };
    if (t.empty() || static_cast<unsigned char>(t[0]) < 0x80) return 0;
    for (std::string_view s : signs)
        if (t.substr(0, s.size()) == s) return s.size();
    return 0;
}

// The word w, letters of ASCII in lower case and the capital umlaut of März as the small one.
bool sameword(std::string_view w, std::string_view lower) {
    if (w.size() != lower.size()) return false;
    for (size_t i = 0; i < w.size(); ++i) {
        char c = w[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '\x84' && i > 0 && w[i - 1] == '\xc3') c = '\xa4';
        if (c != lower[i]) return false;
    }
    return true;
}

// Months as dates are written with them, in English and in German, and their short forms.
constexpr std::string_view monthwords[] = {
    "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "sept", "oct", "nov", "dec", "january", "february",
    "march", "april", "june", "july", "august", "september", "october", "november", "december", "januar",
    "j\xc3\xa4nner", "februar", "m\xc3\xa4r", "m\xc3\xa4rz", "mrz", "mai", "juni", "juli", "okt", "oktober", "dez",
    "dezember",
};
constexpr std::string_view truthwords[] = {"true", "false", "wahr", "falsch"};

// True when w is one of words, as sameword compares them.
template <class Words>
bool oneof(std::string_view w, const Words& words) {
    for (std::string_view x : words)
        if (sameword(w, x)) return true;
    return false;
}

// A truth value not in capitals, which a spreadsheet saves in capitals; in capitals it stays.
bool truthword(std::string_view t) {
    if (t.size() < 4 || t.size() > 6 || !oneof(t, truthwords)) return false;
    for (char c : t)
        if (c >= 'a' && c <= 'z') return true;
    return false;
}

// A whole number as a spreadsheet shows it again: digits, no leading zero, and few enough
// that no spreadsheet writes them with an exponent.
bool plainnumber(std::string_view t) {
    if (t.empty() || t.size() > 11 || (t[0] == '0' && t.size() > 1)) return false;
    for (char c : t)
        if (!digit(c)) return false;
    return true;
}

// A word among the digits of a value: a month, a.m. or p.m. after a digit or a blank (a or p
// alone in a time), an exponent's E or the T of a date and time between digits.
bool valueword(std::string_view w, char before, char after, bool time) {
    if (oneof(w, monthwords)) return true;
    const bool afternumber = digit(before) || before == ' ';
    if (sameword(w, "am") || sameword(w, "pm")) return afternumber;
    if (sameword(w, "a") || sameword(w, "p")) return afternumber && time;
    if (sameword(w, "e")) return digit(before) && (digit(after) || after == '+' || after == '-');
    if (sameword(w, "t")) return digit(before) && digit(after);
    return false;
}

// A field that needs the mark: a formula start or a value, or the mark itself before one of
// those or before another mark (so that the mark of a text that really begins with it survives
// the way back).
bool startsvalue(std::string_view t) { return !t.empty() && (formulastart(t[0]) || readasvalue(t)); }
[[gnu::noinline]] bool marked(std::string_view f) {
    return f.size() > 1 && f[0] == '\'' && (f[1] == '\'' || startsvalue(f.substr(1)));
}
bool needsmark(std::string_view t) { return startsvalue(t) || marked(t); }

// Kinds of a text's first byte, for the export's quick look: a digit, a letter, and the letters
// that start a month's name or a truth word.
enum : unsigned char { digitlead = 1, letterlead = 2, monthlead = 4, truthlead = 8 };
constexpr auto leadkind = [] {
    std::array<unsigned char, 256> t{};
    constexpr size_t tocapital = 'a' - 'A';
    for (size_t c = '0'; c <= '9'; ++c) t[c] = digitlead;
    for (size_t c = 'a'; c <= 'z'; ++c) t[c] = t[c - tocapital] = letterlead;
    for (unsigned char c : std::string_view("adfjmnos")) t[c] = t[c - tocapital] |= monthlead;
    for (unsigned char c : std::string_view("tfw")) t[c] = t[c - tocapital] |= truthlead;
    return t;
}();

// True when the first three bytes of the field, in lower case, start a month's name: one or
// two compares after the first letter.
inline bool monthstart(const char* f) {
    auto next = [f](const char* two) { return (f[1] | 0x20) == two[0] && (f[2] | 0x20) == two[1]; };
    switch (f[0] | 0x20) {
        case 'j': return next("an") || next("un") || next("ul");
        case 'f': return next("eb");
        case 'm': return next("ar") || next("ay") || next("rz") || next("ai");
        case 'a': return next("pr") || next("ug");
        case 's': return next("ep");
        case 'o': return next("ct") || next("kt");
        case 'n': return next("ov");
        case 'd': return next("ec") || next("ez");
        default: return false;
    }
}

// A word of up to 8 letters as the 8 bytes of a field hold it, zeros after it.
constexpr uint64_t wordbytes(std::string_view w) {
    uint64_t b = 0;
    for (size_t i = 0; i < w.size(); ++i) b |= uint64_t{static_cast<unsigned char>(w[i])} << (8 * i);
    return b;
}

// True when the 4 to 6 ASCII bytes at the start of field may be a truth word in some letter
// case: its first 8 bytes with the case bit set, compared at once (other bytes than letters may
// match too, which the classifier then tells apart).
[[gnu::noinline]] bool truthstart(const textbytes& field, size_t len) {
    uint64_t w;
    std::memcpy(&w, field, sizeof w);
    w = (w | 0x2020202020202020) & ((uint64_t{1} << (8 * len)) - 1);
    return w == wordbytes("true") || w == wordbytes("false") || w == wordbytes("wahr") || w == wordbytes("falsch");
}

// True when a text of len printable ASCII bytes in field, which has zeros after them, is surely
// written bare, as most are: a word that no value starts with, or a plain whole number. False
// sends it to tofield, which tells.
inline bool surelybare(const textbytes& field, size_t len) {
    const unsigned char kind = leadkind[static_cast<unsigned char>(field[0])];
    if (kind == letterlead) return true;  // most words
    if (kind & digitlead) {
        const size_t digits = first16(field, [](bytes16 v) { return (v < '0') | (v > '9'); });
        return digits == len && len <= 11 && (field[0] != '0' || len == 1);
    }
    if (!(kind & letterlead)) return false;  // an empty text among them
    // A month's name makes a value only with a digit; a truth word is one alone.
    if ((kind & monthlead) && monthstart(field) && first16(field, [](bytes16 v) { return (v >= '0') & (v <= '9'); }) < len)
        return false;
    return !(kind & truthlead) || len < 4 || len > 6 || !truthstart(field, len);
}

// A text that is long, needs quotes or the mark, or is not plain ASCII, as a field at p; returns
// the end. Rare, and kept out of line.
[[gnu::noinline]] char* puttextslowly(char* p, const textbytes& field, char sep) {
    // A format character (from an older file) goes out as a '?' for each of its bytes, as a
    // terminal shows it: the import refuses it.
    std::string t(text(field)), f;
    maskformats(t.data(), t.size());
    csv::putfield(f, tofield(t), sep);
    std::memcpy(p, f.data(), f.size());
    return p + f.size();
}

// Writes a text as a field at p; returns the end. One probe of its first 16 bytes finds where it
// ends and whether a byte before that is other than printable ASCII or needs quotes; most texts
// then go as one fixed-size copy (p has room past the end for it), as the listing's do.
[[gnu::always_inline]] inline char* puttext(char* p, const textbytes& field, char sep, bool& plain) {
    const auto s = static_cast<unsigned char>(sep);
    const size_t len = first16(field, [s](bytes16 v) { return (v <= ' ') | (v >= 0x7f) | (v == '"') | (v == s); });
    if (len == 16 || field[len] != 0 || !surelybare(field, len)) {
        plain = false;
        return puttextslowly(p, field, sep);
    }
    std::memcpy(p, field, 16);
    return p + len;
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

// A field as a whole number that fits T, or why it is none.
template <class T>
rowfault::kind wholenumber(std::string_view f, T& value) {
    if (f.empty()) return rowfault::empty;
    // Most numbers are a few digits: summed at once, with no care for overflow below 18 of them.
    if (f.size() <= 18 && f[0] != '-' && f[0] != '+') {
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

// The five column names, each once, among fields split from line by sep, then only empty
// fields; quotes around a name are taken off.
bool namesthecolumns(std::string_view line, char sep) {
    bool seen[ncolumns] = {};
    size_t count = 0;
    for (size_t from = 0; from <= line.size();) {
        size_t to = line.find(sep, from);
        std::string_view name = line.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from);
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
        if (count == ncolumns) {
            if (!name.empty()) return false;
        } else {
            size_t k = 0;
            while (k < ncolumns && !samename(name, columns[k])) ++k;
            if (k == ncolumns || seen[k]) return false;
            seen[k] = true;
            ++count;
        }
        if (to == std::string_view::npos) break;
        from = to + 1;
    }
    return count == ncolumns;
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

std::string header(char sep) {
    std::string h = columns[0];
    for (size_t k = 1; k < ncolumns; ++k) (h += sep) += columns[k];
    return h;
}

char* putrow(char* p, const clothesinfo& c, char sep, bool& plain) {
    bool all = true;  // a local of its own, which the row's bytes cannot alias
    p = puttext(p, c.name, sep, all);
    *p++ = sep;
    p = puttext(p, c.size, sep, all);
    *p++ = sep;
    p = puttext(p, c.colour, sep, all);
    *p++ = sep;
    p = decimal(p, c.quantity);
    *p++ = sep;
    p = decimal(p, c.price);
    *p++ = '\r';
    *p++ = '\n';
    plain = all;
    return p;
}

bool readasvalue(std::string_view t) {
    if (truthword(t)) return true;
    if (plainnumber(t)) return false;
    // Every piece must be one a value is written with: digits, marks, signs, and words only
    // where a value has them; and there must be a digit.
    const bool time = t.find(':') != std::string_view::npos;
    bool digits = false;
    for (size_t i = 0; i < t.size();) {
        if (digit(t[i])) {
            digits = true;
            ++i;
        } else if (numbermark(t[i])) {
            ++i;
        } else if (size_t k = numbersign(t.substr(i))) {
            i += k;
        } else {
            size_t end = i;  // a word: any bytes up to a digit, a mark or a sign
            while (end < t.size() && !digit(t[end]) && !numbermark(t[end]) && !numbersign(t.substr(end))) ++end;
            const char before = i > 0 ? t[i - 1] : '\0', after = end < t.size() ? t[end] : '\0';
            if (!valueword(t.substr(i, end - i), before, after, time)) return false;
            i = end;
        }
    }
    return digits;
}

std::string tofield(std::string_view t) {
    std::string f(needsmark(t) ? 1 : 0, '\'');
    f.append(t);
    return f;
}

std::string_view fromfield(std::string_view f) {
    // Most fields have no mark: one look at the first byte.
    return !f.empty() && f[0] == '\'' && marked(f) ? f.substr(1) : f;
}

char separatorof(std::string_view line) {
    for (char sep : {',', ';', '\t'})
        if (namesthecolumns(line, sep)) return sep;
    return ',';
}

headerfault readheader(const csv::row& header, columnorder& order) {
    if (header.filled() > header.size()) return {headerfault::wide, {}};
    size_t seen[ncolumns] = {};
    for (size_t i = 0; i < header.filled(); ++i) {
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

std::string asutf8(std::string_view field, encoding from) {
    if (from != encoding::windows1252) return std::string(field);
    std::string u(3 * field.size(), '\0');
    u.resize(fromwindows1252(field, u.data()));
    return u;
}

bool repeatsheader(const csv::row& fields) {
    columnorder order;
    return readheader(fields, order).what == headerfault::none;
}

rowfault torecord(const csv::row& fields, const columnorder& order, encoding from, clothesinfo& c) {
    if (fields.width() != ncolumns && (fields.width() < ncolumns || fields.filled() > ncolumns)) return {rowfault::width, 0};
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

rowfault returnfault(const clothesinfo& c) {
    const textbytes* texts[] = {&c.name, &c.size, &c.colour};
    for (size_t k = 0; k < 3; ++k) {
        // A format character goes out masked, and so comes back as its marks.
        std::string t(text(*texts[k]));
        maskformats(t.data(), t.size());
        if (rowfault::kind f = textrule(checktext(t)); f != rowfault::none) return {f, k};
    }
    return {};
}

}  // namespace sheetrow
