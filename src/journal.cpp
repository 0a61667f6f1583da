#include "journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "guards.h"

namespace {

// The journal's bytes: a mark, where and over what length the change goes, the bytes after and
// before it, and a checksum of all that. Numbers are little-endian, as in the inventory.
constexpr char journalmark[8] = {'C', 'L', 'O', 'T', 'H', 'J', '1', '\n'};
constexpr size_t atoffset = 8, oldsizeoffset = 16, afteroffset = 24, beforeoffset = afteroffset + recordlength,
                 sumoffset = beforeoffset + recordlength, journallength = sumoffset + 8;

void put64(char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(v >> (8 * i));
}

uint64_t get64(const char* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    return v;
}

// FNV-1a: a journal cut short or torn fails it.
uint64_t checksum(const char* p, size_t n) {
    uint64_t h = 0xcbf29ce484222325u;
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 0x100000001b3u;
    return h;
}

void encode(const inplacechange& c, char* j) {
    std::memcpy(j, journalmark, sizeof journalmark);
    put64(j + atoffset, static_cast<uint64_t>(c.at));
    put64(j + oldsizeoffset, static_cast<uint64_t>(c.oldsize));
    std::memcpy(j + afteroffset, c.after, recordlength);
    std::memcpy(j + beforeoffset, c.before, recordlength);
    put64(j + sumoffset, checksum(j, sumoffset));
}

// False for bytes that are not a whole journal of a change this program makes.
bool decode(const char* j, size_t n, inplacechange& c) {
    if (n != journallength || std::memcmp(j, journalmark, sizeof journalmark) != 0) return false;
    if (get64(j + sumoffset) != checksum(j, sumoffset)) return false;
    c.at = static_cast<int64_t>(get64(j + atoffset));
    c.oldsize = static_cast<int64_t>(get64(j + oldsizeoffset));
    std::memcpy(c.after, j + afteroffset, recordlength);
    std::memcpy(c.before, j + beforeoffset, recordlength);
    return c.at >= 0 && c.at % static_cast<int64_t>(recordlength) == 0 && c.oldsize >= c.at;
}

// True when f holds what the change, or a cut in the middle of it, can leave: a length between
// the old and the new, and at the change's place, sector by sector, the old bytes or the new
// (the old ones past the old end being nothing, or the zeros of a length grown without its bytes).
status leftbychange(datafile& f, const inplacechange& c, bool& yes) {
    yes = false;
    int64_t length = 0;
    if (status st = f.size(length); !st.ok()) return st;
    const int64_t end = c.at + static_cast<int64_t>(recordlength);
    if (length < c.oldsize || length > std::max(end, c.oldsize)) return status{};
    char now[recordlength];
    size_t got = 0;
    const size_t present = static_cast<size_t>(std::min(end, length) - std::min(c.at, length));
    if (present) {
        if (status st = f.seek(c.at); !st.ok()) return st;
        if (status st = f.read(now, present, got); !st.ok()) return st;
        if (got != present) return status{};
    }
    for (size_t i = 0; i < present;) {
        const int64_t pos = c.at + static_cast<int64_t>(i);
        const size_t k = std::min(present - i, static_cast<size_t>(disksector - pos % disksector));
        bool isnew = std::memcmp(now + i, c.after + i, k) == 0, isold = true;
        for (size_t b = i; b < i + k && isold; ++b)
            isold = now[b] == (c.at + static_cast<int64_t>(b) < c.oldsize ? c.before[b] : 0);
        if (!isnew && !isold) return status{};
        i += k;
    }
    yes = true;
    return status{};
}

// Writes n bytes at `at` and waits until they are on the disk.
status writethrough(datafile& f, int64_t at, const char* bytes, size_t n) {
    if (status st = f.seek(at); !st.ok()) return st;
    if (status st = f.write(bytes, n); !st.ok()) return st;
    return f.sync();
}

}  // namespace

settled journal::found(settling what, std::string who, status why) const {
    return settled{what, names_.journal.shown, "", std::move(who), std::move(why)};
}

settled journal::unsettled(status why) const { return found(settling::unsettled, "", std::move(why)); }

size_t inplacechange::beforelength() const {
    return static_cast<size_t>(std::min<int64_t>(oldsize - at, static_cast<int64_t>(recordlength)));
}

status journal::syncfolder() { return status{files_.syncfolder(names_.target.folder), "save", "the folder"}; }

// Deletes the journal, a link itself rather than what it leads to, and makes that durable.
status journal::drop() {
    status st{files_.remove(names_.journal.folder, names_.journal.name.c_str()), "delete", names_.journal.shown};
    return st.ok() || st.notfound() ? syncfolder() : withowner(files_, st, names_.journal);
}

// Writes the journal and makes it durable, name and bytes, with the inventory's permissions; a
// journal that did not get there is deleted, and the inventory is untouched.
status journal::write(datafile& f, const char* bytes) {
    newfile j(files_, names_.journal);
    if (status st = j.create(f); !st.ok()) return st;
    if (status st = j.file().write(bytes, journallength); !st.ok()) return st;
    if (status st = j.file().sync(); !st.ok()) return st;
    if (status st = j.file().close(); !st.ok()) return st;
    if (status st = syncfolder(); !st.ok()) return st;
    j.keep();
    return status{};
}

// Puts back what the change may have written: the old length, and the old bytes where they now
// differ. Only those are written, so that the limit or the fault that stopped the change cannot
// stop this too.
status journal::takeback(datafile& f, const inplacechange& c) {
    f.clearfailure();
    int64_t now = 0;
    if (status st = f.size(now); !st.ok()) return st;
    const bool grew = now > c.oldsize;
    if (grew)
        if (status st = f.truncate(c.oldsize); !st.ok()) return st;
    const size_t n = c.beforelength();
    char back[recordlength];
    size_t got = 0;
    if (n) {
        if (status st = f.seek(c.at); !st.ok()) return st;
        if (status st = f.read(back, n, got); !st.ok()) return st;
    }
    // From the first byte that differs to the last; bytes that could not be read back differ.
    size_t first = 0, last = n;
    while (first < got && back[first] == c.before[first]) ++first;
    while (last > first && last <= got && back[last - 1] == c.before[last - 1]) --last;
    if (first < last) {
        if (status st = f.seek(c.at + static_cast<int64_t>(first)); !st.ok()) return st;
        if (status st = f.write(c.before + first, last - first); !st.ok()) return st;
    }
    // When nothing had changed, the disk holds the old bytes already.
    return grew || first < last ? f.sync() : status{};
}

status journal::make(datafile& f, const inplacechange& c, status& undo) {
    undo = status{};
    char bytes[journallength];
    encode(c, bytes);
    if (status st = write(f, bytes); !st.ok()) return st;  // the inventory was not touched

    status st = writethrough(f, c.at, c.after, recordlength);
    if (st.ok()) {
        // The change is on the disk. Should the deletion be lost to a cut, the next start writes
        // the same bytes again; the next change's journal, synced in this folder, makes it durable.
        (void)files_.remove(names_.journal.folder, names_.journal.name.c_str());
        return st;
    }
    undo = takeback(f, c);
    // A journal kept after a failed put-back finishes the change at the next start, whole.
    if (undo.ok()) undo = drop();
    return st;
}

// Renames the journal to the first free one of base, base-2, base-3..., so that nothing set
// aside is ever replaced: s, told where it went, or why it could not go.
settled journal::setaside(settled s, const filename& base) {
    for (int n = 1; n < 1000; ++n) {
        const filename to = numbered(base, n);
        status st{files_.movenew(names_.journal.folder, names_.journal.name.c_str(), to.name.c_str()), "set aside",
                  names_.journal.shown};
        if (st.taken()) continue;
        if (st.ok()) st = syncfolder();
        if (!st.ok()) return unsettled(withowner(files_, st, names_.journal));
        s.where = to.shown;
        return s;
    }
    return unsettled(status{EEXIST, "set aside", names_.journal.shown});
}

// A journal whose writer may not write the inventory is never used: a user who may write it sets
// it aside; any other user only hears of it.
settled journal::distrust(bool writer, const std::string& who) {
    settled s = found(settling::untrusted, who);
    return writer ? setaside(s, names_.untrusted) : s;
}

status journal::look(platform::nameinfo& info) const {
    return status{files_.inspect(names_.journal.folder, names_.journal.name.c_str(), info), "read", names_.journal.shown};
}

settled journal::settle(datafile* f, bool writer, const status& there, const platform::nameinfo& info) {
    if (there.notfound()) return settled{};
    if (!there.ok()) return unsettled(there);
    // The file it was written for is gone: it could only do harm now.
    if (!f) return setaside(found(settling::setaside), names_.overtaken);

    // Anything but a file in its place is no journal of this program. One of this user's own,
    // not a folder, is deleted, a link itself rather than what it leads to; what another user
    // put there is not this program's to delete.
    if (!info.regular) {
        if (!writer || !info.mine || info.folder)
            return unsettled(withowner(files_, status{info.folder ? EISDIR : platform::notregular, "use", names_.journal.shown},
                                       names_.journal));
        status st = drop();
        return st.ok() ? settled{} : unsettled(st);
    }
    datafile j(files_);
    status st = j.open(names_.journal, datafile::reading);
    bool trusted = false;
    std::string who;
    if (st.refused()) {
        // Unreadable here: who could have written it still tells whether it could be used at all.
        if (f->trusts(names_.journal, trusted, who).ok() && !trusted) return distrust(writer, who);
        return writer ? unsettled(st) : found(settling::needswriter);
    }
    if (st.notfound()) return settled{};  // its change ended since it was looked at
    if (st.islink() || st.notafile()) return unsettled(status{st.code(), "use", names_.journal.shown});  // put there since
    if (!st.ok()) return unsettled(st);
    if (st = f->trusts(j, trusted, who); !st.ok()) return unsettled(st);
    if (!trusted) return distrust(writer, who);
    if (!writer) return found(settling::needswriter);

    char bytes[journallength + 1];
    size_t got = 0;
    if (st = j.read(bytes, sizeof bytes, got); !st.ok()) return unsettled(st);
    (void)j.close();  // only read
    inplacechange c;
    if (!decode(bytes, got, c)) {  // cut short before it was synced: the inventory was not touched
        st = drop();
        return st.ok() ? settled{} : unsettled(st);
    }
    bool ours = false;
    if (st = leftbychange(*f, c, ours); !st.ok()) return unsettled(st);
    // Something else changed the file since: the journal's bytes could only do harm now.
    if (!ours) return setaside(found(settling::setaside), names_.overtaken);
    if (st = writethrough(*f, c.at, c.after, recordlength); !st.ok()) return unsettled(st);  // it stays, for the next try
    st = drop();
    return st.ok() ? settled{} : unsettled(st);
}
