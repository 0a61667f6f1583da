// The listing's rows: a record's texts and numbers in columns padded with blanks, as the table's
// heading lays them out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "decimal.h"
#include "record.h"

namespace listing {

// Each text is followed by blanks up to its column's width, or directly by the next column when
// it is as long or longer.
constexpr size_t namewidth = 27, sizewidth = 23, colourwidth = 26;
// After the quantity, of d digits (0 for a quantity of 0 or below), come pad - k blanks: k is
// 5 - d up to three digits, d - 5 from four on.
constexpr long quantitypad = 27, quantitydigits = 5, quantityturn = 3;
// The line end and blanks that start every row.
constexpr char rowstart[] = "\n   ";

// Room a row needs: its longest, and slack for the fixed-size moves past its end.
constexpr size_t rowroom = (sizeof rowstart - 1) + 3 * textfield + namewidth + sizewidth + colourwidth + 11 + quantitypad + 20 + 32;

// Writes the listing's row for c at row (rowroom bytes); returns its length. Each text is moved
// by a fixed size (16 bytes, or its whole field) and followed by a fixed run of blanks; then the
// column's end is set, and the next column overwrites the rest. Fixed sizes become a few wide
// moves, which is what makes a million rows cheap. A text is padded by the columns it takes on a
// terminal: one probe tells a short ASCII text, whose columns are its bytes.
[[gnu::always_inline]] inline size_t row(const clothesinfo& c, char* row) {
    char* p = row;
    std::memcpy(p, rowstart, sizeof rowstart - 1);
    p += sizeof rowstart - 1;
    auto column = [&p](const textbytes& field, size_t width) {
        size_t len = first16(field, [](bytes16 v) { return (v == 0) | (v >= 0x80); }), shown = len;
        if (len < 16 && field[len] == 0) std::memcpy(p, field, 16);
        else shown = fieldcolumns(field, len), std::memcpy(p, field, sizeof field);
        std::memset(p + len, ' ', 32);
        p += len + (shown < width ? width - shown : 0);
    };
    column(c.name, namewidth);
    column(c.size, sizewidth);
    column(c.colour, colourwidth);

    char* q = decimal(p, c.quantity);
    const long d = c.quantity > 0 ? q - p : 0;
    std::memset(q, ' ', 32);
    p = q + (quantitypad - (d <= quantityturn ? quantitydigits - d : d - quantitydigits));
    p = decimal(p, c.price);
    return static_cast<size_t>(p - row);
}

}  // namespace listing
