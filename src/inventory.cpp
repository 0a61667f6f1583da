#include "inventory.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The next whole record where it lies in f's buffer; nullptr at the end of the file (a trailing
// piece shorter than a record included) or when the read failed, which f.state() then tells.
const clothesinfo* nextrecord(datafile& f) { return reinterpret_cast<const clothesinfo*>(f.next(recordlength)); }

// How long a change waits quietly for another copy's change to end before it says so.
constexpr auto quietwait = std::chrono::milliseconds(500);

// Copies the first bytes of in, from its start, to out.
status copyfront(datafile& in, datafile& out, int64_t bytes) {
    status st = in.seek(0);
    for (int64_t left = bytes; st.ok() && left > 0;) {
        size_t chunk = static_cast<size_t>(std::min<int64_t>(left, 64 * 1024));
        const char* p = in.next(chunk);
        if (!p) return in.state().ok() ? status{EIO, "read", in.name()} : in.state();  // it shrank
        st = out.write(p, chunk);
        out.writebehind();
        left -= static_cast<int64_t>(chunk);
    }
    return st;
}

// Copies the rest of in's records to out but those of the name, which it counts. Runs of kept
// records go out from in's buffer where they lie, in as few writes as the buffer allows.
status copykept(datafile& in, datafile& out, const namekey& wanted, int& removed) {
    const char* run = nullptr;
    size_t length = 0;
    status st;
    auto flushrun = [&] {
        if (length && st.ok()) st = out.write(run, length);
        out.writebehind();
        length = 0;
    };
    for (;;) {
        if (in.buffered() < recordlength) flushrun();  // the next record is read over the run
        const clothesinfo* rec = st.ok() ? nextrecord(in) : nullptr;
        if (!rec) break;
        if (wanted.matches(*rec)) {
            ++removed;
            flushrun();
        } else {
            if (!length) run = reinterpret_cast<const char*>(rec);
            length += recordlength;
        }
    }
    flushrun();
    return st.ok() ? in.state() : st;
}

}  // namespace

// ---- the lock -----------------------------------------------------------------------------------

// Takes the exclusive lock, waiting for another copy's change to end, and says so when that
// takes a while.
status inventory::waitforlock() {
    bool busy = false;
    status st = file_.trylock(busy);
    for (auto until = std::chrono::steady_clock::now() + quietwait; st.ok() && busy;) {
        if (std::chrono::steady_clock::now() >= until) {
            if (waiting) waiting();
            return file_.lock();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        st = file_.trylock(busy);
    }
    return st;
}

// Locks the inventory that is open, then makes sure that the name CLOTH.dat still leads to it:
// a remove in another copy may have put a new file in its place meanwhile, which is then opened
// and locked instead.
status inventory::lock(datafile::access how) {
    for (int tries = 0;; ++tries) {
        status st = waitforlock();
        if (st.ok()) st = file_.sameas(inventoryfile);
        if (st.err != platform::replaced || tries == 100) return st;
        st = open(how);  // closing the old one let go of its lock
        if (!st.ok()) return st;
    }
}

// Under the lock: finds where the inventory's files lie, and settles first a journal of another
// copy's change that was cut short, so that this one starts from whole records; r tells how.
// Not ok when the journal cannot be settled: the change must not go ahead.
status inventory::settle(recovered* r) {
    status st = locate(inventoryfile, paths_);
    recovered done;
    if (st.ok()) st = recoverjournal(paths_, r ? *r : done);
    return st;
}

recoverynote inventory::recover() {
    recoverynote shown;
    inventory inv;
    shown.st = locate(inventoryfile, inv.paths_);
    if (!shown.st.ok()) return shown;
    platform::nameinfo journal;
    int err = platform::files().inspect(inv.paths_.journal.c_str(), journal);
    if (err == ENOENT) return shown;

    // A user who may write the inventory settles the journal under the lock; any other only looks.
    recovered r;
    status st = err ? status{err, "read", inv.paths_.journal} : inv.file_.open(inv.paths_.target.c_str(), datafile::updating, inventoryfile);
    if (err) {
        r = recovered{recovery::unsettled, "", "", st};
    } else if (writerefused(st.err)) {
        (void)recoverjournal(inv.paths_, r);
    } else if (st.ok()) {
        st = inv.lock(datafile::updating);
        if (st.ok()) (void)inv.settle(&r);
        else r = recovered{recovery::unsettled, "", "", st};
    } else if (st.err != ENOENT) {
        r = recovered{recovery::unsettled, "", "", st};
    }
    (void)inv.file_.close();  // recovery wrote through a file of its own, and synced it
    shown.note = recoverytext(r, inv.paths_);
    shown.blocked = r.blocked;
    return shown;
}

// ---- reading ------------------------------------------------------------------------------------

status inventory::open(datafile::access how) {
    status st = locate(inventoryfile, paths_);
    if (st.ok()) st = file_.open(paths_.target.c_str(), how, inventoryfile);
    return st;
}

status inventory::viewallclothes(const std::function<void(const clothesinfo* run, size_t count)>& each) {
    size_t count = 0;
    while (const char* run = file_.nextrun(recordlength, count)) each(reinterpret_cast<const clothesinfo*>(run), count);
    status st = file_.state();
    (void)file_.close();  // nothing was written: a failed close loses nothing
    return st;
}

status inventory::find(std::string_view name, const std::function<void(const clothesinfo&)>& each) {
    const namekey wanted(name);
    while (const clothesinfo* rec = nextrecord(file_))
        if (wanted.matches(*rec)) each(*rec);
    status st = file_.state();
    (void)file_.close();  // nothing was written: a failed close loses nothing
    return st;
}

// ---- changes in place ---------------------------------------------------------------------------

report inventory::add(clothesinfo& rec) {
    report r;
    status& st = r.st;
    st = file_.state();
    if (st.ok()) st = lock(datafile::appending);
    if (st.ok()) st = settle();
    int64_t size = 0;
    if (st.ok()) st = file_.size(size);

    // A trailing piece shorter than a record is out of the scan's reach: the record goes over it.
    inplacechange c;
    c.at = size - size % static_cast<int64_t>(recordlength);
    c.oldsize = size;
    size_t got = 0;
    if (st.ok() && c.beforelength()) st = file_.seek(c.at);
    if (st.ok() && c.beforelength()) st = file_.read(c.before, c.beforelength(), got);
    if (st.ok() && got != c.beforelength()) st = status{EIO, "read", inventoryfile};  // it shrank
    tidy(rec);
    std::memcpy(c.after, &rec, sizeof rec);
    if (st.ok()) st = makechange(file_, paths_, c, r.undo);
    r.changed = st.ok();
    (void)file_.close();  // the record is on the disk, or put back: a failed close cannot change that
    return r;
}

// Writes rec over the record at `at`, which held `before` when it was read: under the lock, and
// only when no other copy has changed the file since. done tells that the record is on the disk;
// on failure before that it is put back, and undo tells whether that worked.
status inventory::rewrite(int64_t at, const clothesinfo& before, const clothesinfo& rec, bool& done, status& undo) {
    status st = waitforlock();
    if (st.ok()) st = file_.sameas(inventoryfile);
    if (st.ok()) st = settle();
    inplacechange c;
    c.at = at;
    size_t got = 0;
    if (st.ok()) st = file_.size(c.oldsize);
    if (st.ok()) st = file_.seek(at);
    if (st.ok()) st = file_.read(c.before, sizeof c.before, got);
    bool same = got == sizeof c.before && std::memcmp(c.before, &before, sizeof c.before) == 0;
    if (st.err == platform::replaced || (st.ok() && !same)) st = status{status::changedmeanwhile, "", inventoryfile};
    std::memcpy(c.after, &rec, sizeof rec);
    if (st.ok()) st = makechange(file_, paths_, c, undo);
    done = st.ok();
    file_.recover();  // the lock goes whatever happened
    if (status unlocked = file_.unlock(); st.ok()) st = unlocked;
    return st;
}

report inventory::update(std::string_view name, const std::function<bool(clothesinfo&)>& details) {
    report r;
    const namekey wanted(name);
    while (const clothesinfo* rec = nextrecord(file_)) {
        if (!wanted.matches(*rec)) continue;
        ++r.matches;
        // No lock while the details are typed: the record is checked again before it is written.
        const int64_t at = file_.tell() - static_cast<int64_t>(recordlength);
        const clothesinfo before = *rec;
        clothesinfo after = before;
        if (!details(after)) {
            r.ended = true;
            break;
        }
        tidy(after);
        bool done = false;
        r.st = rewrite(at, before, after, done, r.undo);
        r.changed += done;
        if (!r.st.ok()) break;
    }
    if (r.st.ok()) r.st = file_.state();
    (void)file_.close();  // every record written was synced, or put back: a failed close loses nothing
    return r;
}

// ---- changes by a new file in the old one's place -----------------------------------------------

// Opens the inventory to write and locks it, from before the replacement exists until the folder
// holds the new file; deletes a replacement left behind. names tells how many names the file has.
status inventory::startreplacing(int64_t& names) {
    status st = locate(inventoryfile, paths_);
    if (st.ok()) st = status{platform::files().writable(paths_.target.c_str()), "write to", inventoryfile};
    if (st.ok()) st = file_.open(paths_.target.c_str(), datafile::updating, inventoryfile);
    if (st.ok()) st = lock(datafile::updating);
    if (st.ok()) st = settle();
    // A replacement left behind is deleted, a link itself rather than what it leads to, and
    // never when it is the inventory under another name; the replacement is then a new file of
    // this change's own.
    bool itself = false;
    if (st.ok()) st = file_.namedby(paths_.replacement.c_str(), itself);
    if (st.ok() && itself) st = status{platform::itself, "delete the old", paths_.replacement};
    if (st.ok()) {
        int stale = platform::files().remove(paths_.replacement.c_str());
        st = status{stale == ENOENT ? 0 : stale, "delete the old", paths_.replacement};
    }
    if (st.ok()) st = file_.links(names);
    return st;
}

// A new replacement, with the inventory's permissions.
status inventory::makereplacement(datafile& out) {
    status st = out.open(paths_.replacement.c_str(), datafile::creating);
    if (st.ok()) st = file_.keepownerin(out);
    return st;
}

// Syncs the replacement and puts it in the inventory's place in one step, then syncs the folder;
// until the rename CLOTH.dat is untouched, and a replacement that did not get there is deleted.
status inventory::putinplace(datafile& out, report& r) {
    status st = out.sync();
    if (status closed = out.close(); st.ok()) st = closed;
    if (st.ok()) st = file_.replaceby(paths_.replacement.c_str(), paths_.target.c_str());
    if (st.ok()) {
        r.replaced = true;
        st = status{platform::files().syncfolder(paths_.folder.c_str()), "save", "the folder"};
    }
    return st;
}

report inventory::cut(std::string_view name) {
    report r;
    status& st = r.st;
    const namekey wanted(name);
    int64_t names = 1;
    st = startreplacing(names);

    // Nothing is written until there is something to drop: a record of the name, or a trailing
    // piece shorter than a record.
    int64_t first = -1;  // where the first record of the name starts
    while (const clothesinfo* rec = st.ok() ? nextrecord(file_) : nullptr) {
        if (wanted.matches(*rec)) {
            first = file_.tell() - static_cast<int64_t>(recordlength);
            break;
        }
    }
    if (st.ok()) st = file_.state();
    const bool piece = first < 0 && file_.buffered() > 0;
    if (st.ok() && (first >= 0 || piece)) {
        datafile out;
        st = makereplacement(out);
        const bool created = out.is_open();
        // The records before the first of the name, or all of them, are read again and copied.
        if (st.ok()) st = copyfront(file_, out, first >= 0 ? first : file_.tell());
        if (st.ok() && first >= 0) st = file_.seek(first + static_cast<int64_t>(recordlength));
        if (st.ok() && first >= 0) st = copykept(file_, out, wanted, r.changed);
        r.changed += first >= 0;
        if (st.ok()) st = putinplace(out, r);
        if (!r.replaced && created) (void)platform::files().remove(paths_.replacement.c_str());  // best effort: the inventory is untouched
    }
    r.split = r.replaced && names > 1;
    (void)file_.close();  // lets go of the lock; nothing was written through it, so a failed close loses nothing
    return r;
}

status inventory::openstaging(datafile& staged) {
    status st = locate(inventoryfile, paths_);
    // A name of its own where the system needs one meanwhile: another import may be staging too.
    for (int n = 1; st.ok() || st.err == EEXIST; ++n) {
        std::string name = n == 1 ? paths_.staging : paths_.staging + "-" + std::to_string(n);
        st = staged.open(name.c_str(), datafile::staging);
        if (st.ok() || n == 100) break;
    }
    return st;
}

report inventory::addall(datafile& staged) {
    report r;
    status& st = r.st;
    // A missing inventory is made, as the add screen makes it when it opens.
    st = open(datafile::appending);
    if (st.ok()) (void)file_.close();
    int64_t names = 1, size = 0, adding = 0;
    if (st.ok()) st = startreplacing(names);
    if (st.ok()) st = file_.size(size);
    if (st.ok()) st = staged.size(adding);
    const int64_t whole = size - size % static_cast<int64_t>(recordlength);
    adding -= adding % static_cast<int64_t>(recordlength);

    if (st.ok() && adding > 0) {
        datafile out;
        st = makereplacement(out);
        const bool created = out.is_open();
        if (st.ok()) st = copyfront(file_, out, whole);
        if (st.ok()) st = copyfront(staged, out, adding);
        if (st.ok()) st = putinplace(out, r);
        if (!r.replaced && created) {
            (void)out.close();
            (void)platform::files().remove(paths_.replacement.c_str());  // the inventory is untouched
        }
    }
    r.changed = r.replaced ? static_cast<int>(adding / static_cast<int64_t>(recordlength)) : 0;
    r.split = r.replaced && names > 1;
    (void)file_.close();  // lets go of the lock; nothing was written through it
    return r;
}
