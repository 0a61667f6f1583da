#include "datafile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {
filesystem* inuse = nullptr;
}
filesystem& native() {
    static systemfiles own;
    return own;
}
filesystem& files() { return inuse ? *inuse : native(); }
void usefiles(filesystem& fs) { inuse = &fs; }
}  // namespace platform

std::string status::text() const {
    if (err == changedmeanwhile)
        return std::string("Another copy of the program changed ") + file + " meanwhile; please edit it again.";
    const char* why = !reason.empty()             ? reason.c_str()
                      : err == platform::notregular ? "Not a regular file"
                      : err == platform::replaced   ? "Another copy of the program keeps replacing it"
                      : err == platform::itself     ? "It is a name of the inventory itself"
                                                    : reason.c_str();
    return std::string("Could not ") + op + " " + file + ": " + why;
}

status datafile::fail(const char* op, int err) {
    if (state_.ok()) state_ = status{err ? err : EIO, op, name_};
    return state_;
}

status datafile::open(const char* path, access how, const char* shown) {
    if (is_open()) (void)close();
    name_ = shown ? shown : path;
    state_ = status{};
    pos_ = started_ = 0;
    writing_ = false;
    beg_ = end_ = 0;
    if (int err = platform::files().open(path, how, h_)) {
        h_ = platform::nohandle;
        return fail("open", err);
    }
    return state_;
}

status datafile::openinput(const char* shown) {
    if (is_open()) (void)close();
    name_ = shown;
    state_ = status{};
    pos_ = started_ = 0;
    writing_ = false;
    beg_ = end_ = 0;
    if (int err = platform::files().standardinput(h_)) {
        h_ = platform::nohandle;
        return fail("read", err);
    }
    return state_;
}

void datafile::recover() {
    state_ = status{};
    writing_ = false;
    beg_ = end_ = 0;
}

status datafile::read(void* buf, size_t n, size_t& got) {
    got = 0;
    if (writing_ && !flush().ok()) return state_;
    if (!state_.ok()) return state_;
    auto* dst = static_cast<char*>(buf);
    while (got < n) {
        if (beg_ == end_ && n - got >= buffersize / 2) {  // straight into the caller's buffer
            size_t r = 0;
            if (int err = platform::files().read(h_, dst + got, n - got, r)) return fail("read", err);
            if (r == 0) break;
            got += r;
            pos_ += static_cast<int64_t>(r);
            continue;
        }
        if (beg_ == end_) {
            size_t r = 0;
            if (int err = platform::files().read(h_, buf_.get(), buffersize, r)) return fail("read", err);
            if (r == 0) break;
            beg_ = 0;
            end_ = r;
        }
        size_t k = std::min(n - got, end_ - beg_);
        std::memcpy(dst + got, buf_.get() + beg_, k);
        beg_ += k;
        got += k;
        pos_ += static_cast<int64_t>(k);
    }
    return state_;
}

status datafile::readsome(void* buf, size_t n, size_t& got) {
    got = 0;
    if (writing_ && !flush().ok()) return state_;
    if (!state_.ok()) return state_;
    if (beg_ == end_) {
        if (int err = platform::files().read(h_, buf, n, got)) return fail("read", err);
        pos_ += static_cast<int64_t>(got);
        return state_;
    }
    return read(buf, std::min(n, end_ - beg_), got);
}

const char* datafile::refill(size_t n) {
    if (writing_ && !flush().ok()) return nullptr;
    if (!state_.ok() || n > buffersize / 2) return nullptr;
    // What is left moves to the front, and the file fills the rest.
    std::memmove(buf_.get(), buf_.get() + beg_, end_ - beg_);
    end_ -= beg_;
    beg_ = 0;
    while (end_ < n) {
        size_t r = 0;
        if (int err = platform::files().read(h_, buf_.get() + end_, buffersize - end_, r)) return fail("read", err), nullptr;
        if (r == 0) return nullptr;
        end_ += r;
    }
    beg_ = n;
    pos_ += static_cast<int64_t>(n);
    return buf_.get();
}

// Forgets bytes read ahead, so that the file stands where the next call acts.
status datafile::droppending() {
    if (!writing_ && beg_ != end_)
        if (int err = platform::files().seek(h_, pos_)) return fail("read", err);
    if (!writing_) beg_ = end_ = 0;
    return state_;
}

status datafile::write(const void* buf, size_t n) {
    if (!state_.ok() || !droppending().ok()) return state_;
    auto* src = static_cast<const char*>(buf);
    if (n >= buffersize / 2) {  // many bytes go straight to the file, not through the buffer
        if (!flush().ok()) return state_;
        for (size_t done = 0; done < n;) {
            size_t w = 0;
            if (int err = platform::files().write(h_, src + done, n - done, w)) return fail("write to", err);
            done += w;
        }
        pos_ += static_cast<int64_t>(n);
        return state_;
    }
    while (n > 0) {
        if (end_ == buffersize && !flush().ok()) return state_;
        writing_ = true;
        size_t k = std::min(n, buffersize - end_);
        std::memcpy(buf_.get() + end_, src, k);
        end_ += k;
        src += k;
        n -= k;
        pos_ += static_cast<int64_t>(k);
    }
    return state_;
}

status datafile::flush() {
    if (!writing_ || !state_.ok()) return state_;
    for (size_t done = 0; done < end_;) {
        size_t w = 0;
        // A short write is followed by another for the rest, which reports why it fell short.
        if (int err = platform::files().write(h_, buf_.get() + done, end_ - done, w)) return fail("write to", err);
        done += w;
    }
    writing_ = false;
    beg_ = end_ = 0;
    return state_;
}

status datafile::seek(int64_t pos) {
    if (!flush().ok()) return state_;
    if (int err = platform::files().seek(h_, pos)) return fail("read", err);
    beg_ = end_ = 0;
    pos_ = pos;
    return state_;
}

status datafile::size(int64_t& bytes) {
    if (!flush().ok()) return state_;
    if (int err = platform::files().size(h_, bytes)) return fail("read", err);
    return state_;
}

status datafile::truncate(int64_t bytes) {
    if (!flush().ok()) return state_;
    if (int err = platform::files().truncate(h_, bytes)) return fail("write to", err);
    return state_;
}

status datafile::sync() {
    if (!flush().ok()) return state_;
    if (int err = platform::files().sync(h_)) return fail("save", err);
    return state_;
}

void datafile::writebehind() {
    if (pos_ - started_ < 8 * 1024 * 1024 || !flush().ok()) return;
    platform::files().startwriting(h_, started_, pos_ - started_);
    started_ = pos_;
}

status datafile::close() {
    if (!is_open()) return state_;
    (void)flush();
    if (int err = platform::files().close(h_)) fail("close", err);
    h_ = platform::nohandle;
    return state_;
}

status datafile::trylock(bool& busy) {
    busy = false;
    if (!state_.ok()) return state_;
    int err = platform::files().trylock(h_);
    if (err == EWOULDBLOCK || err == EAGAIN) {
        busy = true;
        return state_;
    }
    return err ? fail("lock", err) : state_;
}

status datafile::lock() {
    if (!state_.ok()) return state_;
    if (int err = platform::files().lock(h_)) return fail("lock", err);
    return state_;
}

status datafile::unlock() {
    if (!state_.ok()) return state_;
    if (int err = platform::files().unlock(h_)) return fail("unlock", err);
    return state_;
}

status datafile::sameas(const char* name) {
    if (!state_.ok()) return state_;
    if (int err = platform::files().sameas(h_, name)) return err == platform::replaced ? status{err, "lock", name_} : fail("read", err);
    return state_;
}

status datafile::links(int64_t& count) {
    if (!state_.ok()) return state_;
    if (int err = platform::files().links(h_, count)) return fail("read", err);
    return state_;
}

status datafile::namedby(const char* path, bool& yes) {
    yes = false;
    if (!state_.ok()) return state_;
    int err = platform::files().namesfile(h_, path);
    yes = err == 0;
    return err == 0 || err == platform::replaced || err == ENOENT ? state_ : status{err, "read", path};
}

status datafile::writtenby(const datafile& made, bool& yes, std::string& who) {
    yes = false;
    if (!state_.ok()) return state_;
    int err = platform::files().writer(made.h_, h_, who);
    yes = err == 0;
    return err == 0 || err == platform::notwriter ? state_ : status{err, "read", made.name_};
}

status datafile::writtenby(const char* path, bool& yes, std::string& who) {
    yes = false;
    if (!state_.ok()) return state_;
    int err = platform::files().writer(path, h_, who);
    yes = err == 0;
    return err == 0 || err == platform::notwriter ? state_ : status{err, "read", path};
}

status datafile::keepownerin(datafile& to) {
    if (!state_.ok()) return state_;
    if (!to.state_.ok()) return to.state_;
    if (int err = platform::files().keepowner(h_, to.h_)) return to.fail("set the permissions of", err);
    return state_;
}

status datafile::replaceby(const char* from, const char* to) {
    return status{platform::files().replace(from, to, h_), "replace", name_};
}
