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

}  // namespace

inventory::inventory(std::string path, platform::filesystem& files) : path_(std::move(path)), files_(files) {
    size_t slash = path_.find_last_of("/\\");
    if (slash != std::string::npos) folder_ = slash == 0 ? path_.substr(0, 1) : path_.substr(0, slash);
}

filename inventory::named(const std::string& path) const {
    const bool inside = !folder_.empty() && path.size() > folder_.size() && path.compare(0, folder_.size(), folder_) == 0 &&
                        (path[folder_.size()] == '/' || path[folder_.size()] == '\\');
    return {path, inside ? path.substr(folder_.size() + 1) : path};
}

// Finds where the inventory's files lie, following its links where their makers may go
// (platform.h); the file itself need not exist.
status inventory::locate() {
    std::string target, who;
    const filename self = named(path_);
    if (int err = files_.resolve(path_.c_str(), target, who)) {
        if (err == platform::untrustedlink) return status{err, "open", self.shown}.notfollowed(named(target).shown, who);
        return status{err, "read", self.shown};
    }
    size_t slash = target.find_last_of("/\\");
    paths_.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    // Named after the file they serve, in its folder: two inventories in one folder never share
    // one, and two links to one file share both them and the lock.
    auto beside = [&](const char* before, const char* after) {
        return named(target.substr(0, slash + 1) + before + target.substr(slash + 1) + after);
    };
    paths_.target = {target, self.shown};  // told as the inventory's own name, through its links
    paths_.replacement = beside("NEW", "");
    paths_.journal = beside("", "-journal");
    paths_.overtaken = beside("", "-journal-overtaken");
    paths_.untrusted = beside("", "-journal-untrusted");
    paths_.staging = beside("", "-staging");
    paths_.old = beside("OLD", "");
    paths_.oldreplacement = beside("NEWOLD", "");
    return status{};
}

journal inventory::journalfor() const {
    return journal(files_, {paths_.target, paths_.folder, paths_.journal, paths_.overtaken, paths_.untrusted});
}

status inventory::open(datafile& f, datafile::access how) {
    if (status st = locate(); !st.ok()) return st;
    return f.open(paths_.target, how);
}

// Opens the inventory as `how` and locks it, then makes sure that its name still leads to it: a
// remove in another copy may have put a new file in its place meanwhile, which is then opened and
// locked instead.
status inventory::openlocked(datafile& f, heldlock& lock, datafile::access how) {
    for (int tries = 0;; ++tries) {
        if (status st = open(f, how); !st.ok()) return st;
        if (status st = lock.take(waiting); !st.ok()) return st;
        status st = f.sameas(path_);
        if (!st.replaced() || tries == 100) return st;
        lock.release();  // and the file opened next closes this one
    }
}

// Under the lock: settles first a journal of another copy's change that was cut short, so that
// this one starts from whole records. Not ok when it cannot be: the change must not go ahead.
status inventory::settle() {
    settled s = journalfor().settle();
    return s.what == settling::unsettled ? s.blocked : status{};
}

// Under the lock: ok when the name still leads to the file f has open. A copy on a system that
// lets go of the lock an instant before its rename (older Windows, Wine) may have put its new
// file there meanwhile, which a copy of this system does not hold back by having the file open.
status inventory::stillnamed(datafile& f) {
    status st = f.sameas(path_);
    return st.replaced() ? status{status::replacedmeanwhile, "replace", paths_.target.shown} : st;
}

// Opens the inventory to update and locks it, from before a replacement exists until the folder
// holds the new file; settles a journal, and deletes a replacement left behind.
status inventory::openforchange(datafile& f, heldlock& lock) {
    if (status st = locate(); !st.ok()) return st;
    if (status st{files_.writable(paths_.target.path.c_str()), "write to", paths_.target.shown}; !st.ok()) return st;
    if (status st = openlocked(f, lock, datafile::updating); !st.ok()) return st;
    if (status st = settle(); !st.ok()) return st;
    return clearleftover(f, paths_.replacement);
}

// Under the lock: deletes a replacement that a crash left, a link itself rather than what it
// leads to, and never when it is the inventory f has open under another name; the replacement
// is then a new file of this change's own.
status inventory::clearleftover(datafile& f, const filename& leftover) {
    bool itself = false;
    if (status st = f.namedby(leftover, itself); !st.ok()) return st;
    if (itself) return status{platform::itself, "delete the old", leftover.shown};
    status stale{files_.remove(leftover.path.c_str()), "delete the old", leftover.shown};
    return stale.notfound() ? status{} : stale;
}

// Makes the replacement out of the first front bytes of in, then the records of staged: the
// staging file itself, named, when nothing comes before its records and the system can name it;
// a copy otherwise. bytes is then the file that holds them.
status inventory::stagedinto(datafile& in, int64_t front, datafile& staged, newfile& out, datafile*& bytes) {
    int64_t adding = 0;
    if (status st = staged.size(adding); !st.ok()) return st;
    if (front == 0) {
        if (status st = in.keepownerin(staged); !st.ok()) return st;
        status st = out.adopt(staged);
        bytes = &staged;
        if (st.code() != ENOTSUP) return st;
    }
    bytes = &out.file();
    if (status st = out.create(in); !st.ok()) return st;
    if (status st = copyfront(in, out.file(), front); !st.ok()) return st;
    return copyfront(staged, out.file(), adding);
}

// Syncs the replacement and puts it in the inventory's place in one step, then syncs the folder;
// until the rename the inventory is untouched, and a replacement that did not get there is deleted.
status inventory::putinplace(datafile& in, newfile& out, datafile& bytes, report& r) {
    if (status st = stillnamed(in); !st.ok()) return st;
    if (status st = bytes.sync(); !st.ok()) return st;
    if (status st = bytes.close(); !st.ok()) return st;
    if (status st = in.replaceby(out.name().path, paths_.target.path); !st.ok()) return st;
    out.keep();
    r.renamed = true;
    return status{files_.syncfolder(paths_.folder.c_str()), "save", "the folder"};
}

// ---- the journal and the screens' first look ----------------------------------------------------

status inventory::settlejournal(settled& s) {
    s = settled{};
    if (status st = locate(); !st.ok()) return st;
    platform::nameinfo info;
    status there{files_.inspect(paths_.journal.path.c_str(), info), "read", paths_.journal.shown};
    if (there.notfound()) return status{};
    if (!there.ok()) {
        s = journalfor().unsettled(there);
        return status{};
    }
    // A user who may write the inventory settles the journal under the lock; any other only looks.
    datafile f(files_);
    heldlock lock(f);
    status st = openlocked(f, lock, datafile::updating);
    if (st.ok() || st.refused()) s = journalfor().settle();
    else if (!st.notfound()) s = journalfor().unsettled(st);  // a missing file is the screens' to say
    return status{};
}

status inventory::check(datafile::access how) {
    datafile f(files_);
    return open(f, how);
}

// ---- reading ------------------------------------------------------------------------------------

status inventory::viewallclothes(const std::function<void(const clothesinfo* run, size_t count)>& each) {
    datafile f(files_);
    if (status st = open(f, datafile::reading); !st.ok()) return st;
    return scan(f, [&](const clothesinfo* run, size_t count) {
        each(run, count);
        return true;
    });
}

status inventory::find(std::string_view name, const std::function<void(const clothesinfo&)>& each) {
    const namekey wanted(name);
    datafile f(files_);
    if (status st = open(f, datafile::reading); !st.ok()) return st;
    return scan(f, [&](const clothesinfo* run, size_t count) {
        for (const clothesinfo* r = run; r != run + count; ++r)
            if (wanted.matches(*r)) each(*r);
        return true;
    });
}

// ---- changes in place ---------------------------------------------------------------------------

report inventory::add(clothesinfo& rec) {
    tidy(rec);
    // An add that went into a file another copy replaced meanwhile goes again into the new one.
    for (int tries = 0;; ++tries) {
        report r = addonce(rec);
        if (r.st.code() != status::replacedmeanwhile || tries == 100) return r;
    }
}

// Adds rec at the end; replacedmeanwhile when the file it went into was no longer the inventory
// once it was written.
report inventory::addonce(const clothesinfo& rec) {
    report r;
    datafile f(files_);
    heldlock lock(f);
    if (r.st = openlocked(f, lock, datafile::appending); !r.st.ok()) return r;
    if (r.st = settle(); !r.st.ok()) return r;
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
        if (got != n) return r.st = status{EIO, "read", paths_.target.shown}, r;  // it shrank
    }
    std::memcpy(c.after, &rec, sizeof rec);
    if (r.st = journalfor().make(f, c, r.undo); !r.st.ok()) return r;
    // Any other failure to look is no reason to call the add undone: it is on the disk.
    if (status there = stillnamed(f); there.code() == status::replacedmeanwhile) return r.st = there, r;
    r.changed = 1;
    return r;
}

// Writes after over the record at `at`, which held before when it was read: under the lock, and
// only when no other copy has changed the file since. On failure after the journal, the record is
// put back, and undo tells whether that worked.
status inventory::rewrite(datafile& f, int64_t at, const clothesinfo& before, const clothesinfo& after, status& undo) {
    const status meanwhile{status::changedmeanwhile, "", paths_.target.shown};
    heldlock lock(f);
    if (status st = lock.take(waiting); !st.ok()) return st;
    if (status st = f.sameas(path_); !st.ok()) return st.replaced() ? meanwhile : st;
    if (status st = settle(); !st.ok()) return st;
    inplacechange c;
    c.at = at;
    size_t got = 0;
    if (status st = f.size(c.oldsize); !st.ok()) return st;
    if (status st = f.seek(at); !st.ok()) return st;
    if (status st = f.read(c.before, sizeof c.before, got); !st.ok()) return st;
    if (got != sizeof c.before || std::memcmp(c.before, &before, sizeof c.before) != 0) return meanwhile;
    std::memcpy(c.after, &after, sizeof after);
    if (status st = journalfor().make(f, c, undo); !st.ok()) return st;
    // Written into a file another copy replaced meanwhile, the edit is not in the inventory.
    return stillnamed(f).code() == status::replacedmeanwhile ? meanwhile : status{};
}

report inventory::update(std::string_view name, const std::function<bool(clothesinfo&)>& details) {
    report r;
    const namekey wanted(name);
    datafile f(files_);
    if (r.st = open(f, datafile::updating); !r.st.ok()) return r;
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
            r.st = rewrite(f, at, before, after, r.undo);
            r.changed += r.st.ok();
            // The rewrite moved the file: the scan goes on from the record after this one.
            return r.st.ok();
        }
        return true;
    });
    if (r.st.ok() && !r.ended) r.st = read;
    return r;
}

// ---- changes by a new file in the old one's place -----------------------------------------------

report inventory::cut(std::string_view name) {
    report r;
    const namekey wanted(name);
    datafile in(files_);
    heldlock lock(in);
    int64_t names = 1;
    if (r.st = openforchange(in, lock); !r.st.ok()) return r;
    if (r.st = in.links(names); !r.st.ok()) return r;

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

    newfile out(files_, paths_.replacement);
    if (r.st = out.create(in); !r.st.ok()) return r;
    // The records before the first of the name, or all of them, are read again and copied.
    if (r.st = copyfront(in, out.file(), first >= 0 ? first : in.tell()); !r.st.ok()) return r;
    if (first >= 0) {
        if (r.st = in.seek(first + static_cast<int64_t>(recordlength)); !r.st.ok()) return r;
        if (r.st = copykept(in, out.file(), wanted, r.changed); !r.st.ok()) return r;
        ++r.changed;
    }
    r.st = putinplace(in, out, out.file(), r);
    r.split = r.renamed && names > 1;
    return r;
}

status inventory::openstaging(datafile& staged) {
    if (status st = locate(); !st.ok()) return st;
    // A name of its own where the system needs one meanwhile: another import may be staging too.
    for (int n = 1;; ++n) {
        status st = staged.open(numbered(paths_.staging, n), datafile::staging);
        if (!st.exists() || n == 100) return st;
    }
}

// Opens the inventory for a change by staged records, as openforchange does, once a missing one
// is made (as the add screen makes it when it opens); tells how many names it has, its size, and
// the size of the staged records.
status inventory::openforstaged(datafile& in, heldlock& lock, datafile& staged, int64_t& names, int64_t& size,
                                int64_t& adding) {
    if (status st = check(datafile::appending); !st.ok()) return st;
    if (status st = openforchange(in, lock); !st.ok()) return st;
    if (status st = in.links(names); !st.ok()) return st;
    if (status st = in.size(size); !st.ok()) return st;
    return staged.size(adding);
}

report inventory::addall(datafile& staged) {
    report r;
    datafile in(files_);
    heldlock lock(in);
    int64_t names = 1, size = 0, adding = 0;
    if (r.st = openforstaged(in, lock, staged, names, size, adding); !r.st.ok() || adding == 0) return r;

    newfile out(files_, paths_.replacement);
    datafile* bytes = nullptr;
    if (r.st = stagedinto(in, size - size % static_cast<int64_t>(recordlength), staged, out, bytes); !r.st.ok()) return r;
    if (r.st = putinplace(in, out, *bytes, r); r.renamed) r.changed = static_cast<int>(adding / static_cast<int64_t>(recordlength));
    r.split = r.renamed && names > 1;
    return r;
}

report inventory::replaceall(datafile& staged) {
    report r;
    datafile in(files_);
    heldlock lock(in);
    int64_t names = 1, size = 0, adding = 0;
    if (r.st = openforstaged(in, lock, staged, names, size, adding); !r.st.ok()) return r;
    if (r.st = clearleftover(in, paths_.oldreplacement); !r.st.ok()) return r;
    r.before = size / static_cast<int64_t>(recordlength);

    newfile out(files_, paths_.replacement);
    datafile* bytes = nullptr;
    if (r.st = stagedinto(in, 0, staged, out, bytes); !r.st.ok()) return r;
    // The file replaced takes OLDCLOTH.dat's place first, under a second name of its own (or as a
    // copy where the file system has none), so that the old stock is always in one of the two.
    newfile old(files_, paths_.oldreplacement);
    if (r.st = old.linkto(paths_.target); r.st.code() == ENOTSUP) {
        if (r.st = old.create(in); !r.st.ok()) return r;
        if (r.st = copyfront(in, old.file(), size); !r.st.ok()) return r;
        if (r.st = old.file().sync(); !r.st.ok()) return r;
        r.st = old.file().close();
    }
    if (!r.st.ok()) return r;
    if (r.st = stillnamed(in); !r.st.ok()) return r;
    platform::handle none = platform::nohandle;
    r.st = status{files_.replace(paths_.oldreplacement.path.c_str(), paths_.old.path.c_str(), none), "keep the old stock in",
                  paths_.old.shown};
    if (!r.st.ok()) return r;
    old.keep();
    r.keptin = paths_.old.shown;
    if (r.st = putinplace(in, out, *bytes, r); r.renamed) r.changed = static_cast<int>(adding / static_cast<int64_t>(recordlength));
    r.split = r.renamed && names > 1;
    return r;
}
