#include "csv.h"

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

bool reader::next(std::vector<std::string>& fields) {
    using traits = std::char_traits<char>;
    const int eof = traits::eof();
    fields.clear();
    if (error_) return false;
    if (first_) {
        first_ = false;
        // A byte-order mark, as spreadsheets write one before UTF-8.
        if (in_->sgetc() == 0xef) {
            in_->sbumpc();
            if (in_->sbumpc() != 0xbb || in_->sbumpc() != 0xbf) return error_ = "not a CSV file", false;
        }
    }
    for (;;) {  // empty lines are skipped
        int c = in_->sgetc();
        if (c == eof) return false;
        if (c == '\n') {
            in_->sbumpc();
            ++line_;
            continue;
        }
        if (c == '\r') {
            in_->sbumpc();
            if (in_->sgetc() == '\n') {
                in_->sbumpc();
                ++line_;
                continue;
            }
            // A lone CR starts a field; the row's checks refuse it.
            in_->sungetc();
        }
        break;
    }
    start_ = line_;
    std::string field;
    for (;;) {
        int c = in_->sbumpc();
        if (c == '"' && field.empty()) {
            // A quoted field, to its closing quote; two quotes are one inside it.
            for (;;) {
                c = in_->sbumpc();
                if (c == eof) return error_ = "a quoted field is not closed", false;
                if (c == '"') {
                    if (in_->sgetc() != '"') break;
                    in_->sbumpc();
                }
                if (c == '\n') ++line_;
                field += static_cast<char>(c);
            }
            c = in_->sbumpc();
            if (c == '\r' && in_->sgetc() == '\n') c = in_->sbumpc();
            if (c != ',' && c != '\n' && c != eof) return error_ = "text after a closing quote", false;
        } else {
            while (c != ',' && c != '\n' && c != eof) {
                if (c == '\r' && in_->sgetc() == '\n') {
                    c = in_->sbumpc();
                    break;
                }
                field += static_cast<char>(c);
                c = in_->sbumpc();
            }
        }
        fields.push_back(std::move(field));
        field.clear();
        if (c == ',') continue;
        if (c == '\n') ++line_;
        return true;
    }
}

}  // namespace csv
