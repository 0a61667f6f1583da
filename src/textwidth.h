// Unicode as a terminal shows it: UTF-8 decoded, the columns each character takes, and the
// invisible format characters (category Cf) that the text rules refuse. Table-driven, from the
// Unicode version below (tests/textwidth_tables.py makes the tables and checks them).
#pragma once

#include <cstddef>
#include <string>

namespace unicode {

// The Unicode version the tables come from.
extern const char version[];

// The character of the UTF-8 at p, of the n bytes there: its code point in cp, and its length,
// or 0 when they start none (no overlong form, no surrogate, nothing past U+10FFFF).
size_t decode(const unsigned char* p, size_t n, char32_t& cp);

// Columns a terminal gives the character: 0 for a combining mark, 2 for a wide East Asian one,
// 1 for any other. Controls and format characters are not asked about: they are shown masked.
int columns(char32_t cp);

// True for a format character: bidirectional controls, zero-width ones, U+FEFF and the rest of Cf.
bool isformat(char32_t cp);

// The character as Unicode names its code point: "U+200B".
std::string label(char32_t cp);

// What the tables hold, for their test: 'f' (format), 'z' (zero columns), 'w' (wide) or 0.
char tablekind(char32_t cp);

}  // namespace unicode
