#include "journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The journal's bytes: a mark, where and over what length the change goes, the bytes after and
// before it, and a checksum of all that. Numbers are little-endian, as in the inventory.
constexpr char journalmark[8] = {'C', 'L', 'O', 'T', 'H', 'J', '1', '\n'};
constexpr size_t atoffset = 8, oldsizeoffset = 16, afteroffset = 24, beforeoffset = afteroffset + changelength,
                 sumoffset = beforeoffset + changelength, journallength = sumoffset + 8;

// The unit a disk writes whole, or not at all; a cut may keep some of a write's and lose others.
constexpr int64_t sector = 512;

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
    std::memcpy(j + afteroffset, c.after, changelength);
    std::memcpy(j + beforeoffset, c.before, changelength);
    put64(j + sumoffset, checksum(j, sumoffset));
}

// False for bytes that are not a whole journal of a change this program makes.
bool decode(const char* j, size_t n, inplacechange& c) {
    if (n != journallength || std::memcmp(j, journalmark, sizeof journalmark) != 0) return false;
    if (get64(j + sumoffset) != checksum(j, sumoffset)) return false;
    c.at = static_cast<int64_t>(get64(j + atoffset));
    c.oldsize = static_cast<int64_t>(get64(j + oldsizeoffset));
    std::memcpy(c.after, j + afteroffset, changelength);
    std::memcpy(c.before, j + beforeoffset, changelength);
    return c.at >= 0 && c.at % static_cast<int64_t>(changelength) == 0 && c.oldsize >= c.at;
}

status saved(const inventorypaths& p) {
    return status{platform::files().syncfolder(p.folder.c_str()), "save", "the folder"};
}

// Deletes the journal, a link itself rather than what it leads to, and makes that durable.
status dropjournal(const inventorypaths& p) {
    int err = platform::files().remove(p.journal.c_str());
    if (err && err != ENOENT) return status{err, "delete", p.journal.c_str()};
    return saved(p);
}

// Writes the journal and makes it durable, name and bytes, with the inventory's permissions.
status writejournal(datafile& f, const inventorypaths& p, const char* bytes) {
    datafile j;
    status st = j.open(p.journal.c_str(), datafile::creating);
    const bool created = st.ok();
    if (st.ok()) st = f.keepownerin(j);
    if (st.ok()) st = j.write(bytes, journallength);
    if (st.ok()) st = j.sync();
    if (status closed = j.close(); st.ok()) st = closed;
    if (st.ok()) st = saved(p);
    if (!st.ok() && created) (void)platform::files().remove(p.journal.c_str());  // the inventory is untouched
    return st;
}

// Puts back what the change may have written: the old length, and the old bytes where they now
// differ. Only those are written, so that the limit or the fault that stopped the change cannot
// stop this too.
status putback(datafile& f, const inplacechange& c) {
    f.recover();
    int64_t now = 0;
    status st = f.size(now);
    if (st.ok() && now > c.oldsize) st = f.truncate(c.oldsize);
    const size_t n = c.beforelength();
    char back[changelength];
    size_t got = 0;
    bool changed = st.ok() && now > c.oldsize;
    if (st.ok() && n) st = f.seek(c.at);
    if (st.ok() && n) st = f.read(back, n, got);
    // From the first byte that differs to the last; bytes that could not be read back differ.
    size_t first = 0, last = n;
    while (first < got && back[first] == c.before[first]) ++first;
    while (last > first && last <= got && back[last - 1] == c.before[last - 1]) --last;
    if (st.ok() && first < last) st = f.seek(c.at + static_cast<int64_t>(first));
    if (st.ok() && first < last) st = f.write(c.before + first, last - first);
    // When nothing had changed, the disk holds the old bytes already.
    if (st.ok() && (changed || first < last)) st = f.sync();
    return st;
}

// True when f holds what the change, or a cut in the middle of it, can leave: a length between
// the old and the new, and at the change's place, sector by sector, the old bytes or the new
// (the old ones past the old end being nothing, or the zeros of a length grown without its bytes).
status leftbychange(datafile& f, const inplacechange& c, bool& yes) {
    yes = false;
    int64_t length = 0;
    status st = f.size(length);
    if (!st.ok()) return st;
    const int64_t end = c.at + static_cast<int64_t>(changelength);
    if (length < c.oldsize || length > std::max(end, c.oldsize)) return st;
    char now[changelength];
    size_t got = 0;
    const size_t present = static_cast<size_t>(std::min(end, length) - std::min(c.at, length));
    if (present) st = f.seek(c.at);
    if (present && st.ok()) st = f.read(now, present, got);
    if (!st.ok() || got != present) return st;
    for (size_t i = 0; i < present;) {
        const int64_t pos = c.at + static_cast<int64_t>(i);
        const size_t k = std::min(present - i, static_cast<size_t>(sector - pos % sector));
        bool isnew = std::memcmp(now + i, c.after + i, k) == 0, isold = true;
        for (size_t b = i; b < i + k && isold; ++b)
            isold = now[b] == (c.at + static_cast<int64_t>(b) < c.oldsize ? c.before[b] : 0);
        if (!isnew && !isold) return st;
        i += k;
    }
    yes = true;
    return st;
}

}  // namespace

status locate(const char* name, inventorypaths& p) {
    std::string who;
    int err = platform::files().resolve(name, p.target, who);
    if (err == platform::untrustedlink)
        return status{err, "open", name,
                      "The link " + p.target + " was made by " + who + " in a folder that others may write, so it is not followed"};
    if (err) return status{err, "read", name};
    size_t slash = p.target.find_last_of("/\\");
    p.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.target.substr(0, slash);
    // Named after the file it replaces, in its folder: two inventories in one folder never
    // share one, and two links to one file share both it and the lock.
    p.replacement = p.target.substr(0, slash + 1) + "NEW" + p.target.substr(slash + 1);
    p.journal = p.target + "-journal";
    p.overtaken = p.journal + "-overtaken";
    p.untrusted = p.journal + "-untrusted";
    p.staging = p.target + "-staging";
    return status{};
}

size_t inplacechange::beforelength() const {
    return static_cast<size_t>(std::min<int64_t>(oldsize - at, static_cast<int64_t>(changelength)));
}

status makechange(datafile& f, const inventorypaths& p, const inplacechange& c, status& undo) {
    undo = status{};
    char bytes[journallength];
    encode(c, bytes);
    status st = writejournal(f, p, bytes);
    if (!st.ok()) return st;  // the inventory was not touched

    st = f.seek(c.at);
    if (st.ok()) st = f.write(c.after, changelength);
    if (st.ok()) st = f.sync();
    if (st.ok()) {
        // The change is on the disk. Should the deletion be lost to a cut, recovery writes the
        // same bytes again; the next change's journal, synced in this folder, makes it durable.
        (void)platform::files().remove(p.journal.c_str());
        return st;
    }
    undo = putback(f, c);
    // A journal kept after a failed roll-back finishes the change at the next open, whole.
    if (undo.ok()) undo = dropjournal(p);
    return st;
}

namespace {

status unsettled(recovered& r, const status& why) {
    r.what = recovery::unsettled;
    r.blocked = why;
    return why;
}

// Renames the journal to the first free one of base, base-2, base-3...: nothing set aside is
// ever replaced.
status setaside(const inventorypaths& p, const std::string& base, recovered& r) {
    for (int n = 1; n < 1000; ++n) {
        r.where = n == 1 ? base : base + "-" + std::to_string(n);
        int err = platform::files().movenew(p.journal.c_str(), r.where.c_str());
        if (err == EEXIST) continue;
        if (err) return unsettled(r, status{err, "set aside", p.journal});
        status st = saved(p);
        return st.ok() ? st : unsettled(r, st);
    }
    return unsettled(r, status{EEXIST, "set aside", p.journal});
}

// A journal whose writer may not write the inventory is never used: a user who may write it sets
// it aside; any other user only hears of it.
status distrust(const inventorypaths& p, bool writer, const std::string& who, recovered& r) {
    r.what = recovery::untrusted;
    r.who = who;
    return writer ? setaside(p, p.untrusted, r) : status{};
}

}  // namespace

status recoverjournal(const inventorypaths& p, recovered& r) {
    r = recovered{};
    platform::nameinfo info;
    if (int err = platform::files().inspect(p.journal.c_str(), info))
        return err == ENOENT ? status{} : unsettled(r, status{err, "read", p.journal});

    // Whether this user may act on it is the inventory's to say.
    datafile f;
    status st = f.open(p.target.c_str(), datafile::updating);
    const bool writer = !writerefused(st.err);
    if (!writer) st = f.open(p.target.c_str(), datafile::reading);
    if (st.err == ENOENT) {  // the file it was written for is gone: it could only do harm now
        r.what = recovery::setaside;
        return setaside(p, p.overtaken, r);
    }
    if (!st.ok()) return unsettled(r, st);

    // Anything but a file in its place is no journal of this program. One of this user's own,
    // not a folder, is deleted, a link itself rather than what it leads to; what another user
    // put there is not this program's to delete.
    if (!info.regular) {
        if (writer && info.mine && !info.folder) {
            r.what = recovery::discarded;
            st = dropjournal(p);
            return st.ok() ? st : unsettled(r, st);
        }
        return unsettled(r, status{info.folder ? EISDIR : platform::notregular, "use", p.journal});
    }
    datafile j;
    st = j.open(p.journal.c_str(), datafile::inspecting);
    bool trusted = false;
    std::string who;
    if (writerefused(st.err)) {
        // Unreadable here: its owner still tells whether it could be used at all.
        if (f.writtenby(p.journal.c_str(), trusted, who).ok() && !trusted) return distrust(p, writer, who, r);
        if (!writer) {
            r.what = recovery::needswriter;
            return status{};
        }
        return unsettled(r, st);
    }
    if (st.err == ELOOP || st.err == platform::notregular || st.err == EISDIR)
        return unsettled(r, status{st.err, "use", p.journal});  // put there since it was looked at
    if (st.ok()) st = f.writtenby(j, trusted, who);
    if (!st.ok()) return unsettled(r, st);
    if (!trusted) return distrust(p, writer, who, r);
    if (!writer) {
        r.what = recovery::needswriter;
        return status{};
    }

    char bytes[journallength + 1];
    size_t got = 0;
    st = j.read(bytes, sizeof bytes, got);
    (void)j.close();  // only read
    if (!st.ok()) return unsettled(r, st);
    inplacechange c;
    if (!decode(bytes, got, c)) {  // cut short before it was synced: the inventory was not touched
        r.what = recovery::discarded;
        st = dropjournal(p);
        return st.ok() ? st : unsettled(r, st);
    }
    bool ours = false;
    st = leftbychange(f, c, ours);
    if (st.ok() && !ours) {
        // Something else changed the file since: the journal's bytes could only do harm now.
        r.what = recovery::setaside;
        return setaside(p, p.overtaken, r);
    }
    if (st.ok()) st = f.seek(c.at);
    if (st.ok()) st = f.write(c.after, changelength);
    if (st.ok()) st = f.sync();
    if (status closed = f.close(); st.ok()) st = closed;
    if (!st.ok()) return unsettled(r, st);  // the journal stays, for the next try
    r.what = recovery::finished;
    st = dropjournal(p);
    return st.ok() ? st : unsettled(r, st);
}

std::string recoverytext(const recovered& r, const inventorypaths& p) {
    switch (r.what) {
        case recovery::setaside:
            return "A change to CLOTH.dat was cut short and the file was changed since; the change was set aside in " +
                   r.where + ".";
        case recovery::untrusted:
            return p.journal + " was written by " + r.who + ", who may not write CLOTH.dat; " +
                   (r.where.empty() ? "it is not used." : "it was set aside, unused, in " + r.where + ".");
        case recovery::needswriter:
            return "A change to CLOTH.dat was cut short; someone who may write CLOTH.dat must open the program to finish "
                   "it.";
        case recovery::unsettled:
            return "No change can be made to CLOTH.dat until its journal is settled: " + r.blocked.text() + ".";
        case recovery::none:
        case recovery::finished:
        case recovery::discarded: break;
    }
    return "";
}
