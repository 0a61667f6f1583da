#include "console.h"

#include "platform.h"

#include <cctype>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>

namespace console {
namespace {

std::istream* in_ = &std::cin;
std::ostream* out_ = &std::cout;
bool ended_ = false;

bool keyboard() { return in_ == &std::cin && platform::keyboard(); }
bool screen() { return out_ == &std::cout && platform::screen(); }

// ---- typed items ----------------------------------------------------------------------------

bool blank(int c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Skips blanks and line ends; false at the end of the input.
bool skipblanks() {
    out_->flush();
    std::streambuf* sb = in_->rdbuf();
    for (int c = sb->sgetc();; c = sb->snextc()) {
        if (c == std::char_traits<char>::eof()) {
            ended_ = true;
            return false;
        }
        if (!blank(c)) return true;
    }
}

// Consumes the rest of the current line, its line end included.
void discardline() {
    std::streambuf* sb = in_->rdbuf();
    for (int c = sb->sbumpc(); c != std::char_traits<char>::eof() && c != '\n'; c = sb->sbumpc()) {
    }
}

// Reads the next run of non-blank characters, keeping the first cap of them; returns its length,
// or -1 at the end of the input. The blank that ends it stays pending.
long nextword(char* dst, size_t cap) {
    if (!skipblanks()) return -1;
    std::streambuf* sb = in_->rdbuf();
    long len = 0;
    for (int c = sb->sgetc(); c != std::char_traits<char>::eof() && !blank(c); c = sb->snextc()) {
        if (static_cast<size_t>(len) < cap) dst[len] = static_cast<char>(c);
        ++len;
    }
    return len;
}

enum class verdict { number, notnumber, toolarge, end };

// Reads the next item as a decimal integer with an optional sign, in the range of T.
template <class T>
verdict nextnumber(T& value) {
    if (!skipblanks()) return verdict::end;
    std::streambuf* sb = in_->rdbuf();
    int c = sb->sgetc();
    bool negative = c == '-';
    if (c == '-' || c == '+') c = sb->snextc();
    unsigned long long magnitude = 0, limit = std::numeric_limits<T>::max();
    if (negative) limit += 1;
    bool digits = false, other = false, large = false;
    for (; c != std::char_traits<char>::eof() && !blank(c); c = sb->snextc()) {
        if (c < '0' || c > '9') {
            other = true;
            continue;
        }
        digits = true;
        auto digit = static_cast<unsigned>(c - '0');
        if (magnitude > (limit - digit) / 10) large = true;
        if (!large) magnitude = magnitude * 10 + digit;
    }
    if (other || !digits) return verdict::notnumber;
    if (large) return verdict::toolarge;
    value = static_cast<T>(static_cast<long long>(negative ? 0 - magnitude : magnitude));
    return verdict::number;
}

// Says why an entry was refused, indented like the prompt that is asked again after it.
void refuse(const char* prompt, const char* why) {
    discardline();
    while (*prompt == '\n') ++prompt;
    *out_ << '\n' << std::string(std::strspn(prompt, " "), ' ') << why << '\n';
}

template <class T>
bool asknumber(const char* prompt, T& value) {
    for (;;) {
        *out_ << prompt;
        switch (nextnumber(value)) {
            case verdict::number: return true;
            case verdict::end: return false;
            case verdict::notnumber: refuse(prompt, "Please enter a whole number."); break;
            case verdict::toolarge: refuse(prompt, "Please enter a smaller number."); break;
        }
    }
}

}  // namespace

void use(std::istream& in, std::ostream& out) {
    in_ = &in;
    out_ = &out;
    ended_ = false;
}

std::ostream& out() { return *out_; }
bool ended() { return ended_; }

void clear() {
    out_->flush();
    if (screen()) (void)platform::clearscreen();
}

void waitkey() {
    out_->flush();
    if (ended_ || !keyboard()) return;
    if (!platform::waitkey()) ended_ = true;
}

bool readtext(const char* prompt, char (&field)[50]) {
    for (;;) {
        *out_ << prompt;
        char word[sizeof field];
        long len = nextword(word, sizeof word);
        if (len < 0) return false;
        if (static_cast<size_t>(len) < sizeof field) {
            std::memset(field, 0, sizeof field);
            std::memcpy(field, word, static_cast<size_t>(len));
            return true;
        }
        // Never cut short: a shortened name could match another item.
        refuse(prompt, "Please enter at most 49 characters.");
    }
}

bool readnumber(const char* prompt, int32_t& value) { return asknumber(prompt, value); }
bool readnumber(const char* prompt, int64_t& value) { return asknumber(prompt, value); }

bool readchoice(int32_t& value) {
    verdict v = nextnumber(value);
    if (v == verdict::end) return false;
    if (v != verdict::number) {
        discardline();
        value = 0;
    }
    return true;
}

bool readanswer(char& answer) {
    if (!skipblanks()) return false;
    answer = static_cast<char>(in_->rdbuf()->sbumpc());
    return true;
}

}  // namespace console
