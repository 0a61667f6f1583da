/*
 * Reads and writes an open file through one buffer, which serves one direction at a time: while
 * writing_ is set, its first end_ bytes wait to go out; otherwise beg_ to end_ are bytes read
 * ahead. Reading flushes pending writes first, and writing drops what was read ahead, so pos_
 * stays the caller's position whichever way the buffer is used. The first failure stays in state_,
 * and reads and writes stop at it until open, openinput or clearfailure resets it. Answers such as
 * a busy lock or a name that leads elsewhere come back without being kept there.
 */
#include "datafile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

status datafile::fail(const char* op, int err) {
    // Later failures do not replace the first, and an error code of 0 becomes EIO so that a
    // failure never looks like success.
    if (state_.ok()) state_ = status{err ? err : EIO, op, name_};
    return state_;
}

void datafile::reset() {
    state_ = status{};
    pos_ = started_ = 0;
    writing_ = false;
    beg_ = end_ = 0;
}

status datafile::open(const filename& name, access how) {
    if (is_open()) (void)close();
    name_ = name.shown;
    // Comes after the close, which may itself have left a failure in state_.
    reset();
    if (int err = files_.open(name.folder, name.name.c_str(), how, h_)) {
        h_ = platform::nohandle;
        return fail("open", err);
    }
    return state_;
}

status datafile::openinput(const char* shown) {
    if (is_open()) (void)close();
    name_ = shown;
    reset();
    if (int err = files_.standardinput(h_)) {
        h_ = platform::nohandle;
        return fail("read", err);
    }
    return state_;
}

// Bytes still waiting to be written are dropped. pos_ is kept, though the file may stand elsewhere
// after a failure; a successful seek brings the two together.
void datafile::clearfailure() {
    state_ = status{};
    writing_ = false;
    beg_ = end_ = 0;
}

// Goes on until n bytes are there or the file ends, so a good status with got below n means the
// end. After a failure got still counts the bytes delivered before it.
status datafile::read(void* buf, size_t n, size_t& got) {
    got = 0;
    if (writing_ && !flush().ok()) return state_;
    if (!state_.ok()) return state_;
    auto* dst = static_cast<char*>(buf);
    while (got < n) {
        if (beg_ == end_ && n - got >= buffersize / 2) {  // many bytes go straight to the caller
            size_t r = 0;
            if (int err = files_.read(h_, dst + got, n - got, r)) return fail("read", err);
            if (r == 0) break;
            got += r;
            pos_ += static_cast<int64_t>(r);
            continue;
        }
        if (beg_ == end_) {
            size_t r = 0;
            if (int err = files_.read(h_, buf_.get(), buffersize, r)) return fail("read", err);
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
    // Capped at what is buffered, so read is satisfied from the buffer and does not go to the file
    // for more.
    if (beg_ != end_) return read(buf, std::min(n, end_ - beg_), got);
    if (int err = files_.read(h_, buf, n, got)) return fail("read", err);
    pos_ += static_cast<int64_t>(got);
    return state_;
}

// Hands out the next n bytes in one piece inside the buffer and counts them as read; the pointer
// holds until the buffer is next used. With 100 bytes left and n 168, the 100 move to the front
// and the file is asked for more behind them. When the file ends too soon the result is nullptr
// with no failure set, and the leftover bytes stay unread for read or readsome.
const char* datafile::refill(size_t n) {
    if (writing_ && !flush().ok()) return nullptr;
    if (!state_.ok() || n > buffersize / 2) return nullptr;
    // What is left moves to the front, and the file fills the rest.
    std::memmove(buf_.get(), buf_.get() + beg_, end_ - beg_);
    end_ -= beg_;
    beg_ = 0;
    while (end_ < n) {
        size_t r = 0;
        if (int err = files_.read(h_, buf_.get() + end_, buffersize - end_, r)) return fail("read", err), nullptr;
        if (r == 0) return nullptr;
        end_ += r;
    }
    beg_ = n;
    pos_ += static_cast<int64_t>(n);
    return buf_.get();
}

// Forgets bytes read ahead, so that the file stands where the next call acts; false when the
// file cannot be moved there.
bool datafile::droppending() {
    // The file stands end_ - beg_ bytes past pos_: with 1000 read from the start and 168 taken, it
    // is at 1000 and must go back to 168, or the write would land too far on.
    if (!writing_ && beg_ != end_)
        if (int err = files_.seek(h_, pos_)) return fail("read", err), false;
    if (!writing_) beg_ = end_ = 0;
    return true;
}

status datafile::write(const void* buf, size_t n) {
    if (!state_.ok() || !droppending()) return state_;
    auto* src = static_cast<const char*>(buf);
    if (n >= buffersize / 2) {  // many bytes go straight to the file, not through the buffer
        // Earlier buffered bytes must reach the file before these, or the order would be reversed.
        if (!flush().ok()) return state_;
        for (size_t done = 0; done < n;) {
            size_t w = 0;
            if (int err = files_.write(h_, src + done, n - done, w)) return fail("write to", err);
            done += w;
        }
        pos_ += static_cast<int64_t>(n);
        return state_;
    }
    while (n > 0) {
        if (end_ == buffersize && !flush().ok()) return state_;
        // Set on each turn, because the flush above clears it.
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
        if (int err = files_.write(h_, buf_.get() + done, end_ - done, w)) return fail("write to", err);
        done += w;
    }
    // Reached once everything is out. After a failure writing_ stays set, but the kept state_
    // stops a later flush from sending the same bytes twice.
    writing_ = false;
    beg_ = end_ = 0;
    return state_;
}

status datafile::seek(int64_t pos) {
    // Pending bytes belong at the old position, so they go out before the file moves.
    if (!flush().ok()) return state_;
    if (int err = files_.seek(h_, pos)) return fail("read", err);
    beg_ = end_ = 0;
    pos_ = pos;
    return state_;
}

status datafile::size(int64_t& bytes) {
    // Without the flush, buffered bytes would be missing from the size.
    if (!flush().ok()) return state_;
    if (int err = files_.size(h_, bytes)) return fail("read", err);
    return state_;
}

status datafile::truncate(int64_t bytes) {
    if (!flush().ok()) return state_;
    if (int err = files_.truncate(h_, bytes)) return fail("write to", err);
    return state_;
}

status datafile::sync() {
    if (!flush().ok()) return state_;
    if (int err = files_.sync(h_)) return fail("save", err);
    return state_;
}

void datafile::writebehind() {
    // Acts once 8 MiB have gathered since started_: called at 3, 6 and 9 MiB, it starts the first
    // 9 at the third call and next acts from 17. The flush puts the whole range in the file first.
    if (pos_ - started_ < 8 * 1024 * 1024 || !flush().ok()) return;
    files_.startwriting(h_, started_, pos_ - started_);
    started_ = pos_;
}

// The last buffered bytes may fail only here, so the result matters after writing. The handle is
// given up even when the flush or the close fails.
status datafile::close() {
    if (!is_open()) return state_;
    (void)flush();
    if (int err = files_.close(h_)) fail("close", err);
    h_ = platform::nohandle;
    return state_;
}

status datafile::trylock(bool& busy) {
    busy = false;
    if (!state_.ok()) return state_;
    // This status only sorts the code: a busy lock is an answer and leaves state_ good, while
    // another error is kept.
    status st{files_.trylock(h_), "lock", name_};
    busy = st.busy();
    return busy || st.ok() ? state_ : fail("lock", st.code());
}

status datafile::lock() {
    if (!state_.ok()) return state_;
    if (int err = files_.lock(h_)) return fail("lock", err);
    return state_;
}

status datafile::unlock() {
    if (!is_open()) return state_;
    if (int err = files_.unlock(h_)) return fail("unlock", err);
    return state_;
}

status datafile::namedas(const filename& name, bool& yes) {
    yes = false;
    if (!state_.ok()) return state_;
    status st{files_.names(h_, name.folder, name.name.c_str()), "read", name.shown};
    yes = st.ok();
    // A name that is gone or leads to another file is a plain no; other errors are returned but
    // not kept in state_.
    return st.ok() || st.elsewhere() || st.notfound() ? state_ : st;
}

status datafile::links(int64_t& count) {
    if (!state_.ok()) return state_;
    if (int err = files_.links(h_, count)) return fail("read", err);
    return state_;
}

status datafile::trusts(const datafile& made, bool& yes, std::string& who) {
    yes = false;
    if (!state_.ok()) return state_;
    int err = files_.trusted(made.h_, h_, who);
    yes = err == 0;
    // Being untrusted is an answer, not a failure; another error is reported under the name of the
    // file asked about, and this file's state_ stays good.
    return err == 0 || err == platform::untrusted ? state_ : status{err, "read", made.name_};
}

status datafile::trusts(const filename& made, bool& yes, std::string& who) {
    yes = false;
    if (!state_.ok()) return state_;
    int err = files_.trusted(made.folder, made.name.c_str(), h_, who);
    yes = err == 0;
    return err == 0 || err == platform::untrusted ? state_ : status{err, "read", made.shown};
}

status datafile::keepownerin(datafile& to) {
    if (!state_.ok()) return state_;
    if (!to.state_.ok()) return to.state_;
    // The failure is kept in the receiving file, not in this one.
    if (int err = files_.keepowner(h_, to.h_)) return to.fail("set the permissions of", err);
    return state_;
}

status datafile::asnewfile() {
    if (!state_.ok()) return state_;
    if (int err = files_.newfilemode(h_)) return fail("set the permissions of", err);
    return state_;
}

// Both names are taken in to.folder; from.folder is not used. Nothing is flushed here, so buffered
// bytes must be written out beforehand.
status datafile::renameover(const filename& from, const filename& to) {
    return status{files_.renameover(to.folder, from.name.c_str(), to.name.c_str(), h_), "replace", name_};
}

status datafile::linkas(const filename& to) {
    // The file must hold all its bytes before it appears under the new name.
    if (!flush().ok()) return state_;
    return status{files_.linkas(h_, to.folder, to.name.c_str()), "make", to.shown};
}

status withowner(platform::filesystem& files, const status& st, const filename& name) {
    platform::nameinfo info;
    // Only a refusal is looked into, and info is read only once inspect has succeeded; the owner
    // is added when the file is someone else's.
    if (!st.refused() || files.inspect(name.folder, name.name.c_str(), info) != 0 || info.mine) return st;
    return st.ownedby(info.owner);
}
