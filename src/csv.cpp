#include "csv.h"

#include <algorithm>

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

reader::reader(std::istream& in) : in_(in.rdbuf()) {}

bool reader::fill() {
    at_ = 0;
    got_ = static_cast<size_t>(std::max<std::streamsize>(in_->sgetn(buf_, sizeof buf_), 0));
    return got_ > 0;
}

bool reader::next(std::vector<std::string>& fields) {
    size_t count = 0;  // the fields of this row; strings already in fields are reused
    auto field = [&]() -> std::string& {
        if (count == fields.size()) fields.emplace_back();
        std::string& f = fields[count++];
        f.clear();
        return f;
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
        if (c == '\r' && at_ + 1 < got_ && buf_[at_ + 1] == '\n') {
            at_ += 2;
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
                c = take();
                if (c == end) return fields.resize(count), error_ = "a quoted field is not closed", false;
                if (c == '"') {
                    if (peek() != '"') break;
                    take();
                }
                if (c == '\n') ++line_;
                f += static_cast<char>(c);
            }
            c = take();
            if (c == '\r' && peek() == '\n') c = take();
            if (c != ',' && c != '\n' && c != end) return fields.resize(count), error_ = "text after a closing quote", false;
        }
        if (!quoted) {
            // Plain bytes up to the next comma or line end, a run at a time from the buffer.
            for (;;) {
                size_t from = at_;
                while (at_ < got_ && buf_[at_] != ',' && buf_[at_] != '\n' && buf_[at_] != '\r') ++at_;
                f.append(buf_ + from, at_ - from);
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
                f += '\r';  // a lone CR is the field's own
            }
        }
        if (c == ',') continue;
        if (c == '\n') ++line_;
        fields.resize(count);
        return true;
    }
}

}  // namespace csv
