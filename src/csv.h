// Comma-separated values as RFC 4180 has them: a writer that quotes a field only where it must,
// and a reader that takes what spreadsheets write (a byte-order mark, CRLF or LF line ends,
// quoted fields across lines, a last line without its line end, semicolons or tabs between the
// fields where the sheet says so), in bounded memory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace csv {

// Appends field to out, in double quotes (its own doubled) when it holds the separator sep, a
// double quote or a line end; as it is otherwise.
void putfield(std::string& out, std::string_view field, char sep = ',');

// What a file is by its first bytes, when it is plainly no CSV text: a workbook or text in an
// encoding of more than one byte a character, which a spreadsheet saves when asked for another
// format than CSV.
enum class content {
    text,    // anything else, to be read as CSV
    zip,     // a ZIP archive: a workbook of today (.xlsx, .ods)
    ole,     // an OLE compound file: an old Excel workbook (.xls)
    utf16,   // UTF-16 text, with its byte-order mark or by its zero bytes ("Unicode Text")
    utf32,   // UTF-32 text
};
content contentof(std::string_view start);

// The line end of every row written: CR LF, as the RFC has it.
constexpr std::string_view lineend = "\r\n";

// A row as the reader keeps it: its first fields, each of its first bytes, in room of its own.
class row {
public:
    // A field keeps at most this many bytes, more than any field of a record needs (a text of 49
    // bytes and the mark before it, the longest number); a longer one keeps fieldmost + 1, so
    // that its length tells it, and the rest streams past.
    static constexpr size_t fieldmost = 64;
    // A row keeps at most this many fields; width() counts them all.
    static constexpr size_t fieldsmost = 16;

    // How many fields the row has, those not kept among them.
    size_t width() const { return width_; }
    // How many fields it has up to its last that is not empty: 0 for a row of empty fields.
    // Told by the fields it keeps, and for a wider row by the reader, which counted them.
    size_t filled() const {
        if (width_ > fieldsmost) return filled_;
        size_t n = width_;
        while (n > 0 && fields_[n - 1].size == 0) --n;
        return n;
    }
    // How many fields it keeps.
    size_t size() const { return width_ < fieldsmost ? width_ : fieldsmost; }
    std::string_view operator[](size_t i) const { return {fields_[i].bytes, fields_[i].size}; }

    // One field's room, with sixteen bytes more than it keeps, so that its text may be probed
    // sixteen bytes at a time.
    struct field {
        char bytes[fieldmost + 1 + 16];
        size_t size;
    };

private:
    friend class reader;
    field fields_[fieldsmost];
    size_t width_ = 0, filled_ = 0;  // filled_: for a row wider than the fields it keeps
};

class reader {
public:
    // Where the bytes come from: up to n of them into buf, got 0 at the end; false when they
    // could not be read.
    using source = std::function<bool(char* buf, size_t n, size_t& got)>;
    explicit reader(source read);

    // The input's first bytes as they are, a byte-order mark among them: as many as the first
    // reads bring, at least eight where there are so many. Only before any line or row is read.
    std::string_view start();

    // The first line as it lies in the reader's buffer, after a byte-order mark, without its line
    // end (or as much of it as the buffer holds), for telling the separator before any row is read.
    std::string_view firstline();
    // What separates the fields: a comma, unless set otherwise before the first row is read.
    void separator(char c) { sep_ = c; }

    // The next row; false at the end of the input, or when it is malformed or cannot be read
    // (then error() says how). An empty line is no row.
    bool next(row& r);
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
    bool more();
    bool skipmark();
    bool plainline(row& r);
    // Bytes up to the first that stops, a run at a time from the buffer, kept in f as room allows.
    template <class Stops>
    void runto(row::field& f, Stops stops);

    source read_;
    char buf_[64 * 1024 + 16] = {};  // and room for a probe of sixteen bytes at the end
    size_t at_ = 0, got_ = 0;
    size_t line_ = 1, start_ = 0;
    bool first_ = true;
    char sep_ = ',';
    const char* error_ = nullptr;
};

}  // namespace csv
