#include "csv.h"

#include <algorithm>
#include <cstring>

#include "record.h"

namespace csv {

void putfield(std::string& out, std::string_view field, char sep) {
    const char specials[] = {sep, '"', '\r', '\n'};
    if (field.find_first_of(std::string_view(specials, sizeof specials)) == std::string_view::npos) {
        out.append(field);
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

content contentof(std::string_view b) {
    auto starts = [b](std::string_view with) { return b.substr(0, with.size()) == with; };
    using namespace std::string_view_literals;
    if (starts("PK\x03\x04"sv) || starts("PK\x05\x06"sv)) return content::zip;
    if (starts("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"sv)) return content::ole;
    if (starts("\xff\xfe\0\0"sv) || starts("\0\0\xfe\xff"sv)) return content::utf32;
    if (starts("\xff\xfe"sv) || starts("\xfe\xff"sv)) return content::utf16;
    // Without a mark: ASCII with zero bytes between, as no CSV text has them.
    if (b.size() >= 4 && b[0] && !b[1] && !b[2] && !b[3]) return content::utf32;
    if (b.size() >= 4 && !b[0] && !b[1] && !b[2] && b[3]) return content::utf32;
    if (b.size() >= 4 && ((b[0] && !b[1] && b[2] && !b[3]) || (!b[0] && b[1] && !b[2] && b[3]))) return content::utf16;
    return content::text;
}

reader::reader(source read) : read_(std::move(read)) {}

std::string_view reader::start() {
    if (got_ == 0) fill();
    while (got_ - at_ < 8 && more()) {
    }
    return {buf_ + at_, got_ - at_};
}

bool reader::fill() {
    at_ = got_ = 0;
    if (error_) return false;
    if (!read_(buf_, sizeof buf_ - 16, got_)) {
        got_ = 0;
        error_ = "the input could not be read";
    }
    return got_ > 0;
}

// Reads more after what the buffer holds, as room allows; false when nothing more came.
bool reader::more() {
    if (error_ || got_ == sizeof buf_ - 16) return false;
    if (at_ > 0) {  // what was taken makes room at the front
        std::memmove(buf_, buf_ + at_, got_ - at_);
        got_ -= at_;
        at_ = 0;
    }
    size_t got = 0;
    if (!read_(buf_ + got_, sizeof buf_ - 16 - got_, got)) {
        error_ = "the input could not be read";
        return false;
    }
    got_ += got;
    return got > 0;
}

// Takes a byte-order mark at the start, as spreadsheets write one before UTF-8; false for the
// start of one that is not.
bool reader::skipmark() {
    first_ = false;
    if (peek() != 0xef) return true;
    take();
    if (take() == 0xbb && take() == 0xbf) return true;
    error_ = "not a CSV file";
    return false;
}

std::string_view reader::firstline() {
    if (first_ && !skipmark()) return {};
    if (at_ == got_) fill();
    // A slow pipe may bring the line in pieces.
    while (std::memchr(buf_ + at_, '\n', got_ - at_) == nullptr && more()) {
    }
    std::string_view rest(buf_ + at_, got_ - at_);
    size_t end = rest.find('\n');
    rest = rest.substr(0, end);
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    return rest;
}

namespace {

// Appends n bytes to a field, up to one past what a field keeps.
void keep(row::field& f, const char* p, size_t n) {
    size_t k = std::min(n, row::fieldmost + 1 - f.size);
    std::memcpy(f.bytes + f.size, p, k);
    f.size += k;
}

}  // namespace

template <class Stops>
void reader::runto(row::field& f, Stops stops) {
    size_t from = at_;
    // Sixteen bytes at a time; the buffer has room past its bytes for the last probe.
    while (at_ < got_) {
        size_t k = first16(buf_ + at_, stops);
        at_ = std::min(at_ + k, got_);
        if (k < 16) break;
    }
    // A short run into an empty field, the most common, is one fixed move of sixteen bytes: the
    // buffer has them past its end, and the field past what it keeps.
    if (f.size == 0 && at_ - from <= 16) {
        std::memcpy(f.bytes, buf_ + from, 16);
        f.size = at_ - from;
        return;
    }
    keep(f, buf_ + from, at_ - from);
}

// Reads a line of plain fields that lies whole in the buffer at once, as most lines are: no quote
// and no carriage return but the one before its line end. False, having taken nothing, for any
// other line, which the bytewise reading then takes.
bool reader::plainline(row& r) {
    const char* p = buf_ + at_;
    const auto* nl = static_cast<const char*>(std::memchr(p, '\n', got_ - at_));
    if (!nl || std::memchr(p, '"', static_cast<size_t>(nl - p))) return false;
    const char* end = nl > p && nl[-1] == '\r' ? nl - 1 : nl;
    if (std::memchr(p, '\r', static_cast<size_t>(end - p))) return false;
    r.width_ = 0;
    for (const char* from = p;; ++r.width_) {
        const auto* sep = static_cast<const char*>(std::memchr(from, sep_, static_cast<size_t>(end - from)));
        const char* to = sep ? sep : end;
        if (r.width_ < row::fieldsmost) {
            row::field& f = r.fields_[r.width_];
            f.size = std::min(static_cast<size_t>(to - from), row::fieldmost + 1);
            // A short field is one fixed move: the buffer and the field have room past them.
            std::memcpy(f.bytes, from, f.size <= 16 ? 16 : f.size);
        }
        if (!sep) break;
        from = sep + 1;
    }
    ++r.width_;
    if (r.width_ > row::fieldsmost) {  // filled up to the last byte that is no separator
        const char* last = end;
        while (last > p && last[-1] == sep_) --last;
        r.filled_ = last == p ? 0 : r.width_ - static_cast<size_t>(end - last);
    }
    at_ = static_cast<size_t>(nl + 1 - buf_);
    ++line_;
    return true;
}

bool reader::next(row& r) {
    r.width_ = 0;
    // The next field of the row: kept, or streamed past in room that is not.
    row::field past;
    auto field = [&]() -> row::field& {
        row::field& f = r.width_ < row::fieldsmost ? r.fields_[r.width_] : past;
        ++r.width_;
        f.size = 0;
        return f;
    };
    if (error_) return false;
    bool lonecr = false;
    if (first_ && !skipmark()) return false;
    for (;;) {  // empty lines are skipped
        int c = peek();
        if (c == end) return r.width_ = 0, false;
        if (c == '\n') {
            take();
            ++line_;
            continue;
        }
        if (c == '\r') {
            take();
            if (peek() == '\n') {
                take();
                ++line_;
                continue;
            }
            // A lone CR starts a field; the row's checks refuse it.
            lonecr = true;
        }
        break;
    }
    start_ = line_;
    if (!lonecr && plainline(r)) return true;
    r.filled_ = 0;
    const auto quotedstops = [](bytes16 v) { return (v == '"') | (v == '\n'); };
    const auto plainstops = [sep = static_cast<unsigned char>(sep_)](bytes16 v) {
        return (v == sep) | (v == '\n') | (v == '\r');
    };
    for (;;) {
        row::field& f = field();
        int c;
        if (lonecr) {
            lonecr = false;
            keep(f, "\r", 1);
        }
        const bool quoted = f.size == 0 && peek() == '"';
        if (quoted) {
            take();
            // A quoted field, to its closing quote; two quotes are one inside it.
            for (;;) {
                runto(f, quotedstops);
                c = take();
                if (c == end) return error_ = error_ ? error_ : "a quoted field is not closed", false;
                if (c == '"') {
                    if (peek() != '"') break;
                    take();
                }
                if (c == '\n') ++line_;
                const char byte = static_cast<char>(c);  // a quote, a line end, or the first of a new block
                keep(f, &byte, 1);
            }
            c = take();
            if (c == '\r' && peek() == '\n') c = take();
            if (c != sep_ && c != '\n' && c != end) return error_ = "text after a closing quote", false;
        } else {
            // Plain bytes up to the next comma or line end.
            for (;;) {
                runto(f, plainstops);
                if (at_ == got_) {
                    if (fill()) continue;
                    c = end;
                    break;
                }
                c = static_cast<unsigned char>(buf_[at_++]);
                if (c != '\r') break;
                if (peek() == '\n') {
                    c = take();
                    break;
                }
                keep(f, "\r", 1);  // a lone CR is the field's own
            }
        }
        if (error_) return false;
        if (f.size) r.filled_ = r.width_;
        if (c == sep_) continue;
        if (c == '\n') ++line_;
        return true;
    }
}

}  // namespace csv
