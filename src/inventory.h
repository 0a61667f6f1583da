// The inventory: a file of records at the path it is given, and the operations on it, on the file
// layer it is handed. It is opened once for each use (open), which follows the path to the folder
// that holds the file, settles what a cut left there and opens the file; every operation then works
// on what was opened, reaching the files beside it by name in that folder alone. The operations
// print nothing: they return what happened, and call back for what they find.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "datafile.h"
#include "guards.h"
#include "journal.h"
#include "record.h"

// What the inventory is opened for.
enum class use {
    reading,    // the listing, find, the export: what a cut left is settled where this user may
    adding,     // the add screen: a missing inventory is made
    updating,   // the edit screen
    replacing,  // a remove, an import, a replace, a restore: locked until the change is done; a
                // missing inventory is no failure (exists() tells), an import or a replace makes it
};

// The inventory's file and the files beside it, by name in the folder that holds it.
struct sidefiles {
    filename target;       // the file itself, told as the inventory's own name
    filename replacement;  // NEWCLOTH.dat: a new file on its way to the target's place
    filename journal, overtaken, untrusted;  // the journal, and the names it is set aside under
    filename staging;      // rows read before a change takes the lock
    filename old;          // OLDCLOTH.dat: the stock the last replace replaced
    filename newold;       // NEWOLDCLOTH.dat: while a replace runs, the stock it replaces
    filename newoldcopy;   // where a copy of it is made, where there are no second names
    filename newoldaside;  // where a NEWOLDCLOTH.dat that cannot be trusted is set aside
};

// The inventory as one open() left it, for the operations of that use. Closes what it holds.
class opened {
public:
    explicit opened(platform::filesystem& files) : files_(files), file(files), lock(file) {}
    ~opened() { files_.closefolder(folder); }
    opened(const opened&) = delete;
    opened& operator=(const opened&) = delete;

    bool exists() const { return file.is_open(); }

private:
    platform::filesystem& files_;

public:
    settled journal;  // what settling a journal that a cut left came to, for the user to be told
    sidefiles names;
    platform::handle folder = platform::nohandle;
    bool sharable = false;  // others may give the file names of their own (located::sharable)
    bool lookonly = false;  // set before open: what a cut left is only looked at, never settled
    datafile file;
    heldlock lock;
};

// What a change did.
struct report {
    status st;             // why it stopped, or ok
    status undo;           // a failed change whose roll-back failed too: why
    int matches = 0;       // records of the name found (edit, remove)
    int updated = 0, removed = 0;  // records re-entered, records removed
    int64_t added = 0;     // records added (an add, an import)
    int64_t before = 0, after = 0;  // a replace or a restore: the records before, and now
    bool ended = false;    // the details it asked for did not come: the input ended
    bool inplace = false;  // a new file was put in the inventory's place
    bool kept = false;     // and the file it replaced is kept in OLDCLOTH.dat
    bool split = false;    // and the old one keeps other names (hard links)
};

class inventory {
public:
    // The inventory at path; the files beside it are named after the file the path leads to. The
    // user is told every name relative to path's folder.
    explicit inventory(std::string path, platform::filesystem& files = platform::native());

    platform::filesystem& files() const { return files_; }

    // Opens the inventory for `how` into o: the first time, follows the path to its folder (for a
    // change, through links only where their makers could go); settles a journal and a replace
    // that a cut left, where this user may; opens the file, and for a replacing use locks it. Again
    // on the same o, opens it anew in the same folder. Not ok when it cannot be used so: why.
    status open(use how, opened& o);

    // Every whole record, in runs as they lie in the read buffer. REQUIRES: o open, any use.
    status viewallclothes(opened& o, const std::function<void(const clothesinfo* run, size_t count)>& each);
    // Every record of the name, in file order. REQUIRES: o open, any use.
    status find(opened& o, std::string_view name, const std::function<void(const clothesinfo&)>& each);
    // Stores rec after the last whole record, under the lock and on the disk. REQUIRES: o open
    // for adding.
    report add(opened& o, clothesinfo& rec);
    // Every record of the name, re-entered where it stands: details turns the old record into the
    // new one, or says that the input ended. REQUIRES: o open for updating.
    report update(opened& o, std::string_view name, const std::function<bool(clothesinfo&)>& details);
    // Puts in the inventory's place a copy without the records of the name. REQUIRES: o open for
    // replacing.
    report cut(opened& o, std::string_view name);
    // Opens a file of no name in the inventory's folder, for records read before a change takes
    // the lock. REQUIRES: o open, any use.
    status openstaging(opened& o, datafile& staged);
    // Puts in the inventory's place a copy with the records of staged after its own, all of them
    // or none; a missing inventory is made of them. REQUIRES: o open for replacing.
    report addall(opened& o, datafile& staged);
    // Puts in the inventory's place a file of the records of staged alone, and keeps the file it
    // replaces as OLDCLOTH.dat in place of an older one; without an inventory, makes it and keeps
    // OLDCLOTH.dat as it is. REQUIRES: o open for replacing.
    report replaceall(opened& o, datafile& staged);
    // Puts OLDCLOTH.dat back in the inventory's place, and the file it replaces in OLDCLOTH.dat's.
    // REQUIRES: o open for replacing, on an inventory that exists.
    report restore(opened& o);
    // Opens OLDCLOTH.dat to read, once everyone who could have written it may write the inventory;
    // notfound() when there is none. REQUIRES: o open for replacing, on an inventory that exists.
    status openold(opened& o, datafile& old);

    // Told once a change has waited half a second for another copy's change to end.
    std::function<void()> waiting;

private:
    status locate(opened& o, bool change);
    status openfile(opened& o, use how);
    status lockfile(opened& o);
    status stillnamed(opened& o);
    // What a look finds that a cut left: a journal, a replace halfway.
    struct leftovers {
        status journal, newold;  // ok: there; notfound(): not; else why it could not be told
        platform::nameinfo journalinfo, newoldinfo;
        bool any() const { return !journal.notfound() || !newold.notfound(); }
    };
    leftovers look(const opened& o) const;
    status settle(opened& o, bool writer, const leftovers& found);
    status settle(opened& o, bool writer);
    status settlenewold(opened& o, const status& there, const platform::nameinfo& info);
    status clearleftover(opened& o, const filename& leftover);
    report addonce(opened& o, const clothesinfo& rec);
    status rewrite(opened& o, int64_t at, const clothesinfo& before, const clothesinfo& after, status& undo);
    report putinplace(opened& o, newfile& out, datafile& bytes, bool keepold);
    status keepoldstock(opened& o, newfile& newold);
    status oldmaybereplaced(opened& o);
    status onename(opened& o);
    status missingmade(opened& o, datafile& bytes, report& r);
    journal journalfor(const opened& o) const;

    std::string path_;    // as given
    std::string folder_;  // path's folder, "" for the current one: names are told relative to it
    platform::filesystem& files_;
};
