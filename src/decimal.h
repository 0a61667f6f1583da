// Whole numbers in decimal: written fast (the listing and the export print two a row), and read
// a character at a time, as they are typed or come in a sheet.
#pragma once

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

namespace decimalform {

// Numbers of nine digits or more, which are rare: the library's conversion, kept out of line.
[[gnu::noinline]] inline char* longdecimal(char* p, uint64_t u) { return std::to_chars(p, p + 20, u).ptr; }

// The four digits of every number below 10^4, the first to print in the lowest byte.
inline constexpr auto fourdigits = [] {
    std::array<uint32_t, 10000> t{};
    for (uint32_t i = 0; i < 10000; ++i)
        t[i] = ('0' + i / 1000) | ('0' + i / 100 % 10) << 8 | ('0' + i / 10 % 10) << 16 | ('0' + i % 10) << 24;
    return t;
}();

// Writes v in decimal at p, a minus sign first when negative; returns the end. Values of up to
// eight digits are two lookups and one store of eight bytes: p needs room for 20 bytes.
inline char* decimal(char* p, int64_t v) {
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    *p = '-';
    p += v < 0;
    if (u >= 100000000) [[unlikely]] return longdecimal(p, u);
    auto w = static_cast<uint32_t>(u);
    uint64_t x = fourdigits[w / 10000] | uint64_t{fourdigits[w % 10000]} << 32;
    // Drop the leading zeros. The count of digits is found apart from the digits, so that what
    // follows need not wait for them.
    static constexpr uint32_t powers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    const int guess = std::bit_width(w | 1) * 1233 >> 12;  // floor(log10) or one more
    const int digits = guess + 1 - ((w | 1) < powers[guess]);
    x >>= 8 * (8 - digits);
    std::memcpy(p, &x, sizeof x);
    return p + digits;
}

// What was read as a whole number: one, something else (or nothing), or one too large.
enum class numberkind { number, notnumber, toolarge };

// Reads a whole number a character at a time: an optional sign, then decimal digits, in the
// range of T.
template <class T>
class numberreader {
public:

    void put(char c) {
        if (first_ && (c == '-' || c == '+')) {
            negative_ = c == '-';
        } else if (c < '0' || c > '9') {
            other_ = true;
        } else {
            digits_ = true;
            unsigned long long times10;
            if (__builtin_mul_overflow(magnitude_, 10u, &times10) ||
                __builtin_add_overflow(times10, static_cast<unsigned>(c - '0'), &magnitude_))
                large_ = true;
        }
        first_ = false;
    }
    // What the characters put make; value is set when they make a number.
    numberkind read(T& value) const {
        if (other_ || !digits_) return numberkind::notnumber;
        // The most a negative number may have is one more than the most a positive one may.
        const unsigned long long most = static_cast<unsigned long long>(std::numeric_limits<T>::max()) + negative_;
        if (large_ || magnitude_ > most) return numberkind::toolarge;
        value = static_cast<T>(static_cast<long long>(negative_ ? 0 - magnitude_ : magnitude_));
        return numberkind::number;
    }

private:
    unsigned long long magnitude_ = 0;
    bool first_ = true, negative_ = false, digits_ = false, other_ = false, large_ = false;
};

}  // namespace decimalform

using decimalform::decimal;
using decimalform::numberkind;
using decimalform::numberreader;
