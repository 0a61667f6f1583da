#include "console.h"

#include "decimal.h"
#include "platform.h"
#include "record.h"
#include "textwidth.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

namespace console {
namespace {

// Standard output through a buffer of its own, which keeps the reason of the first write that
// failed; nothing more is written after it.
class outputbuf : public std::streambuf {
public:
    outputbuf() { setp(buf_, buf_ + sizeof buf_); }
    int error() const { return err_; }
    void fail(int err) {
        if (!err_) err_ = err;
    }
    // The last byte written, or 0 before any.
    char last() const { return pptr() > pbase() ? pptr()[-1] : last_; }

protected:
    int sync() override { return drain() ? 0 : -1; }
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    // A large block, such as the listing's, goes out as it is, without a copy.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (n < static_cast<std::streamsize>(sizeof buf_ / 4)) return std::streambuf::xsputn(s, n);
        return drain() && writeall(s, static_cast<size_t>(n)) ? n : 0;
    }

private:
    bool drain() {
        bool ok = writeall(pbase(), static_cast<size_t>(pptr() - pbase()));
        setp(buf_, buf_ + sizeof buf_);
        return ok;
    }
    bool writeall(const char* s, size_t n) {
        if (n && !err_) fail(platform::writeout(s, n));
        if (n) last_ = s[n - 1];
        return !err_;
    }

    int err_ = 0;
    char last_ = 0;
    char buf_[64 * 1024];
};

outputbuf standardbuf;
std::ostream standardout(&standardbuf);

// Standard input through a buffer of its own, on the system's read: a read that fails ends the
// input and is kept to be told, where a standard stream's buffer would throw.
class inputbuf : public std::streambuf {
public:
    int error() const { return err_; }

protected:
    int_type underflow() override {
        size_t got = 0;
        if (err_) return traits_type::eof();
        if (int err = platform::readinput(buf_, sizeof buf_, got)) err_ = err;
        if (got == 0) return traits_type::eof();
        setg(buf_, buf_, buf_ + got);
        return traits_type::to_int_type(buf_[0]);
    }

private:
    int err_ = 0;
    char buf_[4096];
};

inputbuf standardinbuf;
std::istream standardin(&standardinbuf);

std::istream* in_ = &standardin;
std::ostream* out_ = &standardout;
bool ended_ = false;

}  // namespace

bool onscreen() { return out_ == &standardout && platform::screen(); }

namespace {

bool keyboard() { return in_ == &standardin && platform::keyboard(); }

// Flushes the output; false when it has failed, and the dialogue then ends as at the end of
// the input: at a prompt or a key wait, never in the middle of a change.
bool flushed() {
    out_->flush();
    if (*out_) return true;
    ended_ = true;
    return false;
}

// ---- typed items ----------------------------------------------------------------------------

bool blank(int c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Skips blanks and line ends; false at the end of the input, or when the output has failed.
bool skipblanks() {
    if (!flushed()) return false;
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

// Reads the next item as a whole number in the range of T, with an optional sign, and says what
// it made; false at the end of the input.
template <class T>
bool nextnumber(T& value, numberkind& kind) {
    if (!skipblanks()) return false;
    std::streambuf* sb = in_->rdbuf();
    numberreader<T> number;
    for (int c = sb->sgetc(); c != std::char_traits<char>::eof() && !blank(c); c = sb->snextc())
        number.put(static_cast<char>(c));
    kind = number.read(value);
    return true;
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
        numberkind kind;
        if (!nextnumber(value, kind)) return false;
        if (kind == numberkind::number) return true;
        refuse(prompt, kind == numberkind::notnumber ? "Please enter a whole number." : "Please enter a smaller number.");
    }
}

}  // namespace

void use(std::istream& in, std::ostream& out) {
    in_ = &in;
    out_ = &out;
    ended_ = false;
}

void usestandard() { use(standardin, standardout); }

std::ostream& out() { return *out_; }
bool ended() { return ended_; }

int finish(int status) {
    // On a terminal the shell's prompt that follows stands on a line of its own; through a pipe
    // every byte stays as it is.
    if (platform::screen() && standardbuf.last() != '\n' && standardbuf.last() != 0) standardout << '\n';
    standardout.flush();
    if (int err = standardinbuf.error()) {
        std::fprintf(stderr, "clothing: read error: %s\n", platform::describe(err).c_str());
        status = 1;
    }
    if (int err = standardbuf.error()) {
        std::fprintf(stderr, "clothing: write error: %s\n", platform::describe(err).c_str());
        status = 1;
    }
    return status;
}


void clear() {
    if (!flushed() || !onscreen()) return;
    if (int err = platform::clearscreen()) standardbuf.fail(err), ended_ = true;
}

void waitkey() {
    if (!flushed() || ended_ || !keyboard()) return;
    if (!platform::waitkey()) ended_ = true;
}

bool readtext(const char* prompt, char (&field)[50]) {
    for (;;) {
        *out_ << prompt;
        char word[sizeof field];
        long len = nextword(word, sizeof word);
        if (len < 0) return false;
        // Never cut short: a shortened name could match another item. A control character, a
        // zero byte among them, would be stored as it is and could cut the text short or drive
        // the terminal that shows it; an invisible format character would make a name that
        // looks like another but is not.
        const std::string_view typed{word, std::min(static_cast<size_t>(len), sizeof word)};
        const textfault fault = checktext(typed);
        if (fault == textfault::toolong) {
            refuse(prompt, "Please enter at most 49 bytes (an accented letter takes two).");
            continue;
        }
        if (fault == textfault::control) {
            refuse(prompt, "Please enter printable characters only.");
            continue;
        }
        if (fault == textfault::format) {
            refuse(prompt, ("Please enter visible characters only: " + unicode::label(firstformat(typed)) + " is invisible.").c_str());
            continue;
        }
        std::memset(field, 0, sizeof field);
        std::memcpy(field, word, static_cast<size_t>(len));
        return true;
    }
}

bool readnumber(const char* prompt, int32_t& value) { return asknumber(prompt, value); }
bool readnumber(const char* prompt, int64_t& value) { return asknumber(prompt, value); }

bool readchoice(int32_t& value) {
    numberkind kind;
    if (!nextnumber(value, kind)) return false;
    if (kind != numberkind::number) {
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
