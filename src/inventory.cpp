#include "inventory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// Every whole record from f's position on, in runs as they lie in its buffer: each(run, count)
// returns false to stop. each may read or write f, and the scan then goes on from where f stands.
// A trailing piece shorter than a record is never handled. Ok, or why a read failed.
template <class Each>
status scan(datafile& f, Each each) {
    size_t count = 0;
    while (const char* run = f.nextrun(recordlength, count))
        if (!each(reinterpret_cast<const clothesinfo*>(run), count)) break;
    return f.state();
}

// Where a record of a run lies in the file: f stands just past the run.
int64_t placeof(const datafile& f, size_t index, size_t count) {
    return f.tell() - static_cast<int64_t>((count - index) * recordlength);
}

constexpr int64_t wholerecords(int64_t bytes) { return bytes / static_cast<int64_t>(recordlength); }

// Copies the first bytes of in, from its start, to out.
status copyfront(datafile& in, datafile& out, int64_t bytes) {
    if (status st = in.seek(0); !st.ok()) return st;
    for (int64_t left = bytes; left > 0;) {
        size_t chunk = static_cast<size_t>(std::min<int64_t>(left, 64 * 1024));
        const char* p = in.next(chunk);
        if (!p) return in.state().ok() ? status{EIO, "read", in.shown()} : in.state();  // it shrank
        if (!out.write(p, chunk).ok()) return out.state();
        out.writebehind();
        left -= static_cast<int64_t>(chunk);
    }
    return status{};
}

// Copies the rest of in's records to out but those of the name, which it counts. Runs of kept
// records go out from in's buffer where they lie, in as few writes as the buffer allows.
status copykept(datafile& in, datafile& out, const namekey& wanted, int& removed) {
    status wrote;
    status read = scan(in, [&](const clothesinfo* run, size_t count) {
        const clothesinfo* kept = run;  // the kept records not yet written start here
        auto flush = [&](const clothesinfo* upto) {
            if (upto > kept) wrote = out.write(kept, static_cast<size_t>(upto - kept) * recordlength);
            out.writebehind();
        };
        for (const clothesinfo* r = run; r != run + count; ++r) {
            if (!wanted.matches(*r)) continue;
            ++removed;
            flush(r);
            kept = r + 1;
        }
        flush(run + count);  // before the buffer is read into again
        return wrote.ok();
    });
    return wrote.ok() ? read : wrote;
}

// yes when a and b hold the same bytes, both read from their starts.
status samebytes(datafile& a, datafile& b, bool& yes) {
    yes = false;
    int64_t na = 0, nb = 0;
    if (status st = a.size(na); !st.ok()) return st;
    if (status st = b.size(nb); !st.ok()) return st;
    if (na != nb) return status{};
    if (status st = a.seek(0); !st.ok()) return st;
    if (status st = b.seek(0); !st.ok()) return st;
    for (int64_t left = na; left > 0;) {
        const size_t chunk = static_cast<size_t>(std::min<int64_t>(left, 64 * 1024));
        const char* p = a.next(chunk);
        if (!p) return a.state().ok() ? status{} : a.state();  // it shrank: not the same
        std::string copy(p, chunk);  // b's read may not move a's bytes
        const char* q = b.next(chunk);
        if (!q) return b.state().ok() ? status{} : b.state();
        if (std::memcmp(copy.data(), q, chunk) != 0) return status{};
        left -= static_cast<int64_t>(chunk);
    }
    yes = true;
    return status{};
}

}  // namespace

inventory::inventory(std::string path, platform::filesystem& files) : path_(std::move(path)), files_(files) {
    size_t slash = path_.find_last_of("/\\");
    if (slash != std::string::npos) folder_ = slash == 0 ? path_.substr(0, 1) : path_.substr(0, slash);
}

// ---- opening ------------------------------------------------------------------------------------

// Follows the path to the folder that holds the inventory's file, once, and names the files there.
status inventory::locate(opened& o, bool change) {
    // Names are told relative to the path's own folder.
    auto told = [this](const std::string& path) {
        const bool inside = !folder_.empty() && path.size() > folder_.size() && path.compare(0, folder_.size(), folder_) == 0 &&
                            (path[folder_.size()] == '/' || path[folder_.size()] == '\\');
        return inside ? path.substr(folder_.size() + 1) : path;
    };
    const std::string self = told(path_);
    platform::located at;
    if (int err = files_.locate(path_.c_str(), change, at)) {
        if (err == platform::untrustedlink || err == platform::foreignlink)
            return status{err, err == platform::foreignlink ? "change" : "open", self}.notfollowed(told(at.link), at.who);
        return status{err, "read", self};
    }
    o.folder = at.folder;
    o.sharable = at.sharable;
    // Named after the file they serve, in its folder: two inventories in one folder never share
    // one, and two links to one file share both them and the lock.
    const std::string dir = at.path.substr(0, at.path.size() - at.name.size());
    auto beside = [&](const char* before, const char* after) {
        const std::string name = before + at.name + after;
        return filename{at.folder, name, told(dir + name)};
    };
    sidefiles& n = o.names;
    n.target = {at.folder, at.name, self};  // told as the inventory's own name, through its links
    n.replacement = beside("NEW", "");
    n.journal = beside("", "-journal");
    n.overtaken = beside("", "-journal-overtaken");
    n.untrusted = beside("", "-journal-untrusted");
    n.staging = beside("", "-staging");
    n.old = beside("OLD", "");
    n.newold = beside("NEWOLD", "");
    n.newoldaside = beside("NEWOLD", "-untrusted");
    n.newoldcopy = beside("NEWOLD", "-copying");
    return status{};
}

journal inventory::journalfor(const opened& o) const {
    return journal(files_, {o.names.target, o.names.journal, o.names.overtaken, o.names.untrusted});
}

// Opens the file itself as the use needs it; a replacing use takes a missing file as none.
status inventory::openfile(opened& o, use how) {
    static constexpr datafile::access modes[] = {datafile::reading, datafile::appending, datafile::updating,
                                                  datafile::updating};
    status st = o.file.open(o.names.target, modes[static_cast<size_t>(how)]);
    if (st.notfound() && how == use::replacing) return status{};
    return st;
}

// Locks the open file; elsewhere() when its name has meanwhile been given to another file (a remove
// in another copy), which is then the one to open.
status inventory::lockfile(opened& o) {
    if (status st = o.lock.take(waiting); !st.ok()) return st;
    bool named = false;
    if (status st = o.file.namedas(o.names.target, named); !st.ok()) return st;
    if (named) return status{};
    o.lock.release();
    return status{platform::elsewhere, "lock", o.names.target.shown};
}

// Under the lock: ok when the name still leads to the file f has open. A copy on a system that
// lets go of the lock an instant before its rename (older Windows, Wine) may have put its new
// file there meanwhile, which a copy of this system does not hold back by having the file open.
status inventory::stillnamed(opened& o) {
    bool named = false;
    if (status st = o.file.namedas(o.names.target, named); !st.ok()) return st;
    return named ? status{} : status{status::overtakenmeanwhile, "replace", o.names.target.shown};
}

inventory::leftovers inventory::look(const opened& o) const {
    leftovers l;
    l.journal = journalfor(o).look(l.journalinfo);
    l.newold = status{files_.inspect(o.folder, o.names.newold.name.c_str(), l.newoldinfo), "read", o.names.newold.shown};
    return l;
}

// Settles what a cut left, as found: a journal, and a replace halfway. With writer false it only
// looks. Not ok when no change may be made until it is settled. REQUIRES: for a writer, the lock.
status inventory::settle(opened& o, bool writer, const leftovers& found) {
    o.journal = journalfor(o).settle(o.exists() ? &o.file : nullptr, writer, found.journal, found.journalinfo);
    if (o.journal.what == settling::unsettled) return o.journal.blocked;
    // One who only looks is told of a replace cut short: the next change settles it first.
    if (!writer && found.newold.ok() && o.journal.what == settling::none)
        o.journal = {settling::halfdone, o.names.newold.shown, "", "", {}};
    status st = !found.newold.notfound() && !found.newold.ok() ? found.newold
                : writer && o.exists()                         ? settlenewold(o, found.newold, found.newoldinfo)
                                                               : status{};
    if (!st.ok() && o.journal.what == settling::none) o.journal = {settling::halfreplaced, "", "", "", st};
    return st;
}

// The same, looking first: under the lock, what another copy's cut left since.
status inventory::settle(opened& o, bool writer) { return settle(o, writer, look(o)); }

// A replace cut short leaves the stock it replaces as NEWOLDCLOTH.dat. While NEWCLOTH.dat is
// there too, the new stock had not taken the inventory's place: the replace is undone. Once it
// is gone, it had: the replace is finished. REQUIRES: the lock, on an inventory that exists.
status inventory::settlenewold(opened& o, const status& there, const platform::nameinfo& info) {
    const sidefiles& n = o.names;
    if (there.notfound()) return status{};
    if (!there.ok()) return there;
    if (!info.regular) return withowner(files_, status{info.folder ? EISDIR : platform::notregular, "use", n.newold.shown}, n.newold);
    datafile kept(files_);
    if (status st = kept.open(n.newold, datafile::reading); !st.ok()) return withowner(files_, st, n.newold);
    bool trusted = false, itself = false;
    std::string who;
    if (status st = o.file.trusts(kept, trusted, who); !st.ok()) return st;
    if (status st = o.file.namedas(n.newold, itself); !st.ok()) return st;
    // Other names of the stock before (its owner's own second name of CLOTH.dat) widen no one's
    // right to write it: only its owner and its mode count here.
    if (!trusted && !itself && !who.empty()) {
        // Not this program's: set aside, unused, where it harms nothing, and told.
        for (int k = 1;; ++k) {
            const filename to = numbered(n.newoldaside, k);
            status st{files_.movenew(n.newold.folder, n.newold.name.c_str(), to.name.c_str()), "set aside", n.newold.shown};
            if (st.taken() && k < 1000) continue;
            if (!st.ok()) return withowner(files_, st, n.newold);
            if (o.journal.what == settling::none) o.journal = {settling::untrusted, n.newold.shown, to.shown, who, {}};
            return status{files_.syncfolder(o.folder), "save", "the folder"};
        }
    }
    // A replace not yet done left it as a name of CLOTH.dat itself, or a whole copy of it; once
    // done, CLOTH.dat is the new stock. Only the two files tell it: a name anyone may make (a
    // NEWCLOTH.dat) does not.
    bool same = itself;
    if (!same)
        if (status st = samebytes(o.file, kept, same); !st.ok()) return st;
    (void)kept.close();
    if (same) {
        status st{files_.remove(n.newold.folder, n.newold.name.c_str()), "delete the old", n.newold.shown};
        if (!st.ok()) return withowner(files_, st, n.newold);
    } else {
        platform::handle none = platform::nohandle;
        status st{files_.renameover(o.folder, n.newold.name.c_str(), n.old.name.c_str(), none), "keep the old stock in",
                  n.old.shown};
        if (!st.ok()) return withowner(files_, st, n.old);
    }
    return status{files_.syncfolder(o.folder), "save", "the folder"};
}

status inventory::open(use how, opened& o) {
    if (o.folder == platform::nohandle)
        if (status st = locate(o, how != use::reading); !st.ok()) return st;
    o.lock.release();
    o.journal = settled{};
    // Settling what a cut left needs the lock, which needs the file open for writing; whether there
    // is anything is looked at first, and again under the lock, where another copy's change that
    // was under way at the first look has ended. A look that fails is told, as settling would.
    const leftovers found = look(o);
    const bool leftover = found.any();
    const bool unseen = (!found.journal.ok() && !found.journal.notfound()) || (!found.newold.ok() && !found.newold.notfound());
    for (int tries = 0;; ++tries) {
        status st = openfile(o, how == use::reading && leftover ? use::updating : how);
        if (st.refused()) {
            // A user who may not write it may still read it, and hear of what a cut left.
            status looked = o.file.open(o.names.target, datafile::reading);
            if (looked.ok() && leftover) (void)settle(o, false, found);
            if (how == use::reading) return looked;
            // A change is refused for the file that is there, which stays open to say so.
            if (how == use::replacing && looked.ok()) return status{st.code(), "write to", o.names.target.shown};
            (void)o.file.close();
            return st;
        }
        if (!st.ok()) return st;
        if (o.exists() && (how == use::replacing || leftover)) {
            st = lockfile(o);
            if (st.elsewhere() && tries < 100) continue;
            if (!st.ok()) return st;
        }
        if (o.lookonly) st = settle(o, false, found);
        else if (unseen) st = settle(o, true, found);
        else if (leftover || how == use::replacing) st = settle(o, true);
        if (st.ok() && how == use::replacing && o.exists() && !o.lookonly) st = clearleftover(o, o.names.replacement);
        if (st.ok() && how == use::replacing && o.exists() && !o.lookonly) st = clearleftover(o, o.names.newoldcopy);
        if (how != use::replacing) o.lock.release();
        if (st.ok() && how != use::reading) st = onename(o);
        return how == use::reading ? status{} : st;
    }
}

// Ok unless the file has other names in a folder where others may give anyone's file names of
// their own: one of them could lead to any file of this user's.
status inventory::onename(opened& o) {
    int64_t names = 1;
    if (!o.sharable || !o.exists()) return status{};
    if (status st = o.file.links(names); !st.ok()) return st;
    return names > 1 ? status{platform::sharednames, "change", o.names.target.shown} : status{};
}

// Under the lock: deletes a replacement that a crash left, a link itself rather than what it
// leads to, and never when it is the inventory under another name; the replacement is then a new
// file of this change's own.
status inventory::clearleftover(opened& o, const filename& leftover) {
    bool itself = false;
    if (status st = o.file.namedas(leftover, itself); !st.ok()) return st;
    if (itself) return status{platform::itself, "delete the old", leftover.shown};
    status stale{files_.remove(leftover.folder, leftover.name.c_str()), "delete the old", leftover.shown};
    return stale.notfound() ? status{} : withowner(files_, stale, leftover);
}

// ---- reading ------------------------------------------------------------------------------------

status inventory::viewallclothes(opened& o, const std::function<void(const clothesinfo* run, size_t count)>& each) {
    if (status st = o.file.seek(0); !st.ok()) return st;
    return scan(o.file, [&](const clothesinfo* run, size_t count) {
        each(run, count);
        return true;
    });
}

status inventory::find(opened& o, std::string_view name, const std::function<void(const clothesinfo&)>& each) {
    const namekey wanted(name);
    if (status st = o.file.seek(0); !st.ok()) return st;
    return scan(o.file, [&](const clothesinfo* run, size_t count) {
        for (const clothesinfo* r = run; r != run + count; ++r)
            if (wanted.matches(*r)) each(*r);
        return true;
    });
}

// ---- changes in place ---------------------------------------------------------------------------

report inventory::add(opened& o, clothesinfo& rec) {
    tidy(rec);
    // An add that went into a file another copy replaced meanwhile goes again into the new one.
    for (int tries = 0;; ++tries) {
        report r = addonce(o, rec);
        if (!r.st.overtaken() || tries == 100) return r;
        if (r.st = o.file.open(o.names.target, datafile::appending); !r.st.ok()) return r;
    }
}

// Adds rec at the end; overtaken() when the file it went into was no longer the inventory once it
// was written, and the write is then taken back.
report inventory::addonce(opened& o, const clothesinfo& rec) {
    report r;
    datafile& f = o.file;
    for (int tries = 0;; ++tries) {
        r.st = lockfile(o);
        if (!r.st.elsewhere() || tries == 100) break;
        if (r.st = f.open(o.names.target, datafile::appending); !r.st.ok()) return r;
    }
    if (!r.st.ok()) return r;
    if (r.st = onename(o); !r.st.ok()) return r;
    if (r.st = settle(o, true); !r.st.ok()) return r;
    int64_t size = 0;
    if (r.st = f.size(size); !r.st.ok()) return r;

    // A trailing piece shorter than a record is out of the scan's reach: the record goes over it.
    inplacechange c;
    c.at = size - size % static_cast<int64_t>(recordlength);
    c.oldsize = size;
    if (const size_t n = c.beforelength()) {
        size_t got = 0;
        if (r.st = f.seek(c.at); !r.st.ok()) return r;
        if (r.st = f.read(c.before, n, got); !r.st.ok()) return r;
        if (got != n) return r.st = status{EIO, "read", o.names.target.shown}, r;  // it shrank
    }
    std::memcpy(c.after, &rec, sizeof rec);
    journal j = journalfor(o);
    if (r.st = j.make(f, c, r.undo); !r.st.ok()) return r;
    // Any other failure to look is no reason to call the add undone: it is on the disk.
    if (status there = stillnamed(o); there.overtaken()) {
        (void)j.takeback(f, c);  // so that the file it went into holds it no more
        return r.st = there, r;
    }
    o.lock.release();
    r.added = 1;
    return r;
}

// Writes after over the record at `at`, which held before when it was read: under the lock, and
// only when no other copy has changed the file since. On failure after the journal, the record is
// put back, and undo tells whether that worked.
status inventory::rewrite(opened& o, int64_t at, const clothesinfo& before, const clothesinfo& after, status& undo) {
    const status meanwhile{status::changed, "", o.names.target.shown};
    datafile& f = o.file;
    if (status st = lockfile(o); !st.ok()) return st.elsewhere() ? meanwhile : st;
    if (status st = onename(o); !st.ok()) return st;
    if (status st = settle(o, true); !st.ok()) return st;
    inplacechange c;
    c.at = at;
    size_t got = 0;
    if (status st = f.size(c.oldsize); !st.ok()) return st;
    if (status st = f.seek(at); !st.ok()) return st;
    if (status st = f.read(c.before, sizeof c.before, got); !st.ok()) return st;
    if (got != sizeof c.before || std::memcmp(c.before, &before, sizeof c.before) != 0) return meanwhile;
    std::memcpy(c.after, &after, sizeof after);
    journal j = journalfor(o);
    if (status st = j.make(f, c, undo); !st.ok()) return st;
    // Written into a file another copy replaced meanwhile, the edit is not in the inventory.
    if (stillnamed(o).overtaken()) {
        (void)j.takeback(f, c);
        return meanwhile;
    }
    o.lock.release();
    return status{};
}

report inventory::update(opened& o, std::string_view name, const std::function<bool(clothesinfo&)>& details) {
    report r;
    const namekey wanted(name);
    datafile& f = o.file;
    if (r.st = f.seek(0); !r.st.ok()) return r;
    status read = scan(f, [&](const clothesinfo* run, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (!wanted.matches(run[i])) continue;
            ++r.matches;
            // No lock while the details are typed: the record is checked again before it is written.
            const int64_t at = placeof(f, i, count);
            const clothesinfo before = run[i];
            clothesinfo after = before;
            if (!details(after)) return r.ended = true, false;
            tidy(after);
            r.st = rewrite(o, at, before, after, r.undo);
            r.updated += r.st.ok();
            // The rewrite moved the file: the scan goes on from the record after this one.
            if (r.st.ok()) r.st = f.seek(at + static_cast<int64_t>(recordlength));
            return r.st.ok();
        }
        return true;
    });
    o.lock.release();
    if (r.st.ok() && !r.ended) r.st = read;
    return r;
}

// ---- changes by a new file in the old one's place -----------------------------------------------

// Makes out, the replacement, hold the first front bytes of the inventory and then the records of
// staged: staged itself, named, when nothing comes before its records and the system can name it;
// a copy otherwise. bytes is then the file that holds them.
static status stagedinto(datafile& in, int64_t front, datafile& staged, newfile& out, datafile*& bytes) {
    int64_t adding = 0;
    if (status st = staged.size(adding); !st.ok()) return st;
    if (front == 0) {
        if (status st = in.keepownerin(staged); !st.ok()) return st;
        status st = out.linkas(staged);
        bytes = &staged;
        if (!st.unsupported()) return st;
    }
    bytes = &out.file();
    if (status st = out.create(in); !st.ok()) return st;
    if (status st = copyfront(in, out.file(), front); !st.ok()) return st;
    return copyfront(staged, out.file(), adding);
}

// Keeps the stock the change replaces as NEWOLDCLOTH.dat, on its way to OLDCLOTH.dat: a second
// name of the very file open (never of whatever has its name by then), or, where the file system
// has no such names, a synced copy that takes the name only once whole. A journaled file system
// keeps names in the order they are made, so the second name is there whenever the rename after
// it is; one without second names may keep no such order, and the copy's name is synced first.
status inventory::keepoldstock(opened& o, newfile& newold) {
    if (status st = newold.linkas(o.file); !st.unsupported()) return st;
    int64_t size = 0;
    newfile copy(files_, o.names.newoldcopy);
    if (status st = o.file.size(size); !st.ok()) return st;
    if (status st = copy.create(o.file); !st.ok()) return st;
    if (status st = copyfront(o.file, copy.file(), size); !st.ok()) return st;
    if (status st = copy.file().sync(); !st.ok()) return st;
    if (status st = copy.file().close(); !st.ok()) return st;
    if (status st = newold.takename(copy); !st.ok()) return st;
    return status{files_.syncfolder(o.folder), "save", "the folder"};
}

// The one way a new file takes the inventory's place: out, holding the new records in bytes, is
// synced; with keepold, the stock before is kept as NEWOLDCLOTH.dat; out is renamed over the
// inventory in one step; then NEWOLDCLOTH.dat over OLDCLOTH.dat, and the folder synced. A cut at
// any point leaves what the next start settles (settlenewold) into the change undone or done.
// REQUIRES: o open for replacing, on an inventory that exists.
report inventory::putinplace(opened& o, newfile& out, datafile& bytes, bool keepold) {
    report r;
    int64_t names = 1;
    if (r.st = o.file.links(names); !r.st.ok()) return r;
    if (bytes.is_open()) {
        if (r.st = bytes.sync(); !r.st.ok()) return r;
        if (r.st = bytes.close(); !r.st.ok()) return r;
    }
    newfile newold(files_, o.names.newold);
    if (keepold)
        if (r.st = keepoldstock(o, newold); !r.st.ok()) return r;
    if (r.st = stillnamed(o); !r.st.ok()) return r;
    // From the rename on, NEWOLDCLOTH.dat is the only name of the stock before: nothing deletes it.
    newold.keep();
    r.st = o.file.renameover(out.name(), o.names.target);
    if (!r.st.ok()) {
        if (newold.made()) (void)files_.remove(o.folder, o.names.newold.name.c_str());
        return r;
    }
    out.keep();
    r.inplace = true;
    r.split = names > 1;
    if (keepold) {
        platform::handle none = platform::nohandle;
        r.st = status{files_.renameover(o.folder, o.names.newold.name.c_str(), o.names.old.name.c_str(), none),
                      "keep the old stock in", o.names.old.shown};
        // Another copy, finding the new stock in place, may have settled it into OLDCLOTH.dat first.
        if (r.st.notfound()) r.st = status{};
        if (!r.st.ok()) return r.st = withowner(files_, r.st, o.names.old), r;
        r.kept = true;
    }
    r.st = status{files_.syncfolder(o.folder), "save", "the folder"};
    return r;
}

report inventory::cut(opened& o, std::string_view name) {
    report r;
    const namekey wanted(name);
    datafile& in = o.file;
    if (!o.exists()) return r.st = status{ENOENT, "open", o.names.target.shown}, r;
    if (r.st = in.seek(0); !r.st.ok()) return r;

    // Nothing is written until there is something to drop: a record of the name, or a trailing
    // piece shorter than a record. The first pass is the find's scan.
    int64_t first = -1;  // where the first record of the name starts
    r.st = scan(in, [&](const clothesinfo* run, size_t count) {
        for (size_t i = 0; i < count; ++i)
            if (wanted.matches(run[i])) return first = placeof(in, i, count), false;
        return true;
    });
    if (!r.st.ok()) return r;
    const bool piece = first < 0 && in.buffered() > 0;
    if (first < 0 && !piece) return r;

    newfile out(files_, o.names.replacement);
    if (r.st = out.create(in); !r.st.ok()) return r;
    // The records before the first of the name, or all of them, are read again and copied.
    if (r.st = copyfront(in, out.file(), first >= 0 ? first : in.tell()); !r.st.ok()) return r;
    int removed = 0;
    if (first >= 0) {
        if (r.st = in.seek(first + static_cast<int64_t>(recordlength)); !r.st.ok()) return r;
        if (r.st = copykept(in, out.file(), wanted, removed); !r.st.ok()) return r;
        ++removed;
    }
    report done = putinplace(o, out, out.file(), false);
    done.removed = removed;
    return done;
}

status inventory::openstaging(opened& o, datafile& staged) {
    // A name of its own where the system needs one meanwhile: another import may be staging too.
    for (int n = 1;; ++n) {
        status st = staged.open(numbered(o.names.staging, n), datafile::staging);
        if (!st.taken() || n == 100) return st;
    }
}

// Without an inventory: the staged records take its name, never over a file another copy made
// meanwhile (overtaken() then). Named where the system can name them, copied where it cannot.
status inventory::missingmade(opened& o, datafile& staged, report& r) {
    if (status st = staged.asnewfile(); !st.ok()) return st;
    if (status st = staged.sync(); !st.ok()) return st;
    status st = staged.linkas(o.names.target);
    if (st.unsupported()) {
        newfile out(files_, o.names.replacement);
        int64_t bytes = 0;
        if (st = out.create(staged); !st.ok()) return st;
        if (st = staged.size(bytes); !st.ok()) return st;
        if (st = copyfront(staged, out.file(), bytes); !st.ok()) return st;
        if (st = out.file().sync(); !st.ok()) return st;
        if (st = out.file().close(); !st.ok()) return st;
        st = status{files_.movenew(o.folder, o.names.replacement.name.c_str(), o.names.target.name.c_str()), "make",
                    o.names.target.shown};
        if (st.ok()) out.keep();
    }
    if (st.taken()) return status{status::overtakenmeanwhile, "make", o.names.target.shown};
    if (!st.ok()) return st;
    r.inplace = true;
    return status{files_.syncfolder(o.folder), "save", "the folder"};
}

report inventory::addall(opened& o, datafile& staged) {
    report r;
    int64_t size = 0, adding = 0;
    if (r.st = staged.size(adding); !r.st.ok() || adding == 0) return r;
    if (!o.exists()) {
        r.st = missingmade(o, staged, r);
    } else {
        if (r.st = o.file.size(size); !r.st.ok()) return r;
        newfile out(files_, o.names.replacement);
        datafile* bytes = nullptr;
        if (r.st = stagedinto(o.file, size - size % static_cast<int64_t>(recordlength), staged, out, bytes); !r.st.ok()) return r;
        r = putinplace(o, out, *bytes, false);
    }
    if (r.inplace) r.added = wholerecords(adding);
    return r;
}

report inventory::replaceall(opened& o, datafile& staged) {
    report r;
    int64_t size = 0, adding = 0;
    if (r.st = staged.size(adding); !r.st.ok()) return r;
    if (!o.exists()) {
        r.st = missingmade(o, staged, r);
    } else {
        if (r.st = o.file.size(size); !r.st.ok()) return r;
        if (r.st = oldmaybereplaced(o); !r.st.ok()) return r;
        newfile out(files_, o.names.replacement);
        datafile* bytes = nullptr;
        if (r.st = stagedinto(o.file, 0, staged, out, bytes); !r.st.ok()) return r;
        r = putinplace(o, out, *bytes, true);
    }
    r.before = wholerecords(size);
    r.after = wholerecords(adding);
    return r;
}

// Ok when OLDCLOTH.dat can take the stock before: nothing, a link (replaced itself, never what it
// leads to), or a file that is not the stock itself and that only those who may write the stock
// could have written; not a folder.
status inventory::oldmaybereplaced(opened& o) {
    const filename& old = o.names.old;
    platform::nameinfo info;
    status st{files_.inspect(o.folder, old.name.c_str(), info), "keep the old stock in", old.shown};
    if (st.notfound()) return status{};
    if (st.ok() && info.folder) st = status{EISDIR, "keep the old stock in", old.shown};
    if (!st.ok() || !info.regular) return withowner(files_, st, old);
    bool itself = false, trusted = false;
    std::string who;
    if (st = o.file.namedas(old, itself); !st.ok()) return st;
    if (itself) return status{platform::itself, "keep the old stock in", old.shown};
    if (st = o.file.trusts(old, trusted, who); !st.ok()) return st;
    if (!trusted && !who.empty()) return status{platform::untrusted, "keep the old stock in", old.shown}.ownedby(who);
    return status{};
}

status inventory::openold(opened& o, datafile& old) {
    if (status st = old.open(o.names.old, datafile::reading); !st.ok()) return st;
    bool trusted = false;
    std::string who;
    if (status st = o.file.trusts(old, trusted, who); !st.ok()) return st;
    // Other names of a stock kept widen no one's right to write it (its owner's own backup).
    if (!trusted && !who.empty()) return status{platform::untrusted, "use", o.names.old.shown}.ownedby(who);
    return oldmaybereplaced(o);
}

report inventory::restore(opened& o) {
    report r;
    datafile old(files_);
    if (r.st = openold(o, old); !r.st.ok()) return r;
    int64_t size = 0, oldsize = 0;
    if (r.st = o.file.size(size); !r.st.ok()) return r;
    if (r.st = old.size(oldsize); !r.st.ok()) return r;
    // The file kept takes the inventory's place as itself, the very file checked, by a second name
    // (a copy where the file system has none), with the permissions and owner the stock has.
    newfile out(files_, o.names.replacement);
    datafile* bytes = &out.file();
    if (r.st = out.linkas(old); r.st.unsupported()) {
        if (r.st = out.create(o.file); !r.st.ok()) return r;
        r.st = copyfront(old, out.file(), oldsize);
    } else if (r.st.ok()) {
        // Where this user may not give them, the kept file keeps its own.
        if (status kept = o.file.keepownerin(old); !kept.ok()) {
            if (!kept.refused()) r.st = kept;
            old.clearfailure();
        }
    }
    // Closed before the renames: a file that is open cannot be replaced on some systems.
    if (status closed = old.close(); r.st.ok()) r.st = closed;
    if (!r.st.ok()) return r;
    r = putinplace(o, out, *bytes, true);
    r.before = wholerecords(size);
    r.after = wholerecords(oldsize);
    return r;
}
