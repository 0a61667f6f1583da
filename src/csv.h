// Comma-separated values as RFC 4180 has them: a writer that quotes a field only where it must,
// and a reader that takes what spreadsheets write (a byte-order mark, CRLF or LF line ends,
// quoted fields across lines, a last line without its line end), in bounded memory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace csv {

// Appends field to out, in double quotes (its own doubled) when it holds a comma, a double
// quote or a line end; as it is otherwise.
void putfield(std::string& out, std::string_view field);

// The line end of every row written: CR LF, as the RFC has it.
constexpr std::string_view lineend = "\r\n";

class reader {
public:
    // Where the bytes come from: up to n of them into buf, got 0 at the end; false when they
    // could not be read.
    using source = std::function<bool(char* buf, size_t n, size_t& got)>;
    explicit reader(source read);

    // A field keeps at most this many bytes, more than any field of a record needs (a text of 49
    // bytes and the mark before it, the longest number); a longer one keeps fieldmost + 1, so
    // that its length tells it, and the rest streams past.
    static constexpr size_t fieldmost = 64;
    // A row keeps at most this many fields; width() counts them all.
    static constexpr size_t fieldsmost = 16;

    // The next row's fields; false at the end of the input, or when it is malformed or cannot be
    // read (then error() says how). An empty line is no row.
    bool next(std::vector<std::string>& fields);
    // How many fields the row last returned has, those not kept among them.
    size_t width() const { return width_; }
    // The line the row last returned started on, counting from 1.
    size_t line() const { return start_; }
    // The line the reader has got to: where error() was met.
    size_t here() const { return line_; }
    // Why the input could not be read on, or nullptr.
    const char* error() const { return error_; }

private:
    static constexpr int end = -1;
    // The next byte, or end; taken from a buffer of the reader's own, filled a block at a time.
    int peek() { return at_ < got_ || fill() ? static_cast<unsigned char>(buf_[at_]) : end; }
    int take() { return at_ < got_ || fill() ? static_cast<unsigned char>(buf_[at_++]) : end; }
    bool fill();

    source read_;
    char buf_[64 * 1024];
    size_t at_ = 0, got_ = 0;
    size_t line_ = 1, start_ = 0, width_ = 0;
    bool first_ = true;
    const char* error_ = nullptr;
};

}  // namespace csv
