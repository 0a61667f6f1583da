#include "csv.h"

#include <algorithm>
#include <cstring>

namespace csv {

void putfield(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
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

reader::reader(source read) : read_(std::move(read)) {}

bool reader::fill() {
    at_ = got_ = 0;
    if (error_) return false;
    if (!read_(buf_, sizeof buf_, got_)) {
        got_ = 0;
        error_ = "the input could not be read";
    }
    return got_ > 0;
}

namespace {

// Appends n bytes to a field, up to one past what a field keeps.
void keep(std::string& f, const char* p, size_t n) {
    if (f.size() <= reader::fieldmost) f.append(p, std::min(n, reader::fieldmost + 1 - f.size()));
}

}  // namespace

bool reader::next(std::vector<std::string>& fields) {
    size_t count = 0;  // the fields of this row; strings already in fields are reused
    std::string past;  // a field beyond those kept
    auto field = [&]() -> std::string& {
        std::string& f = count < fieldsmost ? (count == fields.size() ? fields.emplace_back() : fields[count]) : past;
        ++count;
        f.clear();
        return f;
    };
    auto done = [&](bool row) {
        fields.resize(std::min(count, fieldsmost));
        width_ = count;
        return row;
    };
    if (error_) return fields.clear(), false;
    bool lonecr = false;
    if (first_) {
        first_ = false;
        // A byte-order mark, as spreadsheets write one before UTF-8.
        if (peek() == 0xef) {
            take();
            if (take() != 0xbb || take() != 0xbf) return fields.clear(), error_ = "not a CSV file", false;
        }
    }
    for (;;) {  // empty lines are skipped
        int c = peek();
        if (c == end) return fields.clear(), false;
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
    for (;;) {
        std::string& f = field();
        int c;
        if (lonecr) {
            lonecr = false;
            f += '\r';
        }
        const bool quoted = f.empty() && peek() == '"';
        if (quoted) {
            take();
            // A quoted field, to its closing quote; two quotes are one inside it.
            for (;;) {
                size_t from = at_;
                while (at_ < got_ && buf_[at_] != '"' && buf_[at_] != '\n') ++at_;
                keep(f, buf_ + from, at_ - from);
                c = take();
                if (c == end) return done(false), error_ = error_ ? error_ : "a quoted field is not closed", false;
                if (c == '"') {
                    if (peek() != '"') break;
                    take();
                }
                if (c == '\n') ++line_;
                char b = static_cast<char>(c);
                keep(f, &b, 1);
            }
            c = take();
            if (c == '\r' && peek() == '\n') c = take();
            if (c != ',' && c != '\n' && c != end) return done(false), error_ = "text after a closing quote", false;
        } else {
            // Plain bytes up to the next comma or line end, a run at a time from the buffer.
            for (;;) {
                size_t from = at_;
                while (at_ < got_ && buf_[at_] != ',' && buf_[at_] != '\n' && buf_[at_] != '\r') ++at_;
                keep(f, buf_ + from, at_ - from);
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
        if (error_) return done(false);
        if (c == ',') continue;
        if (c == '\n') ++line_;
        return done(true);
    }
}

}  // namespace csv
