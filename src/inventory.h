// The inventory: a file of records at the path it is given, and the operations on it, on the file
// layer it is handed. The operations print nothing: each opens what it needs and closes it,
// returns what happened, and calls back for what it finds and for what it needs to be told.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "datafile.h"
#include "guards.h"
#include "journal.h"
#include "record.h"

// What a change did.
struct report {
    status st;             // why it stopped, or ok
    status undo;           // a failed change whose roll-back failed too: why
    int matches = 0;       // records of the name found
    int changed = 0;       // records added, changed or removed; for a replace, the records now
    int64_t before = 0;    // for a replace: the records the inventory held before
    std::string keptin;    // and the file they are kept in
    bool ended = false;    // the details it asked for did not come: the input ended
    bool renamed = false;  // a new file took the old one's place
    bool split = false;    // and the old one keeps other names (hard links)
};

class inventory {
public:
    // The inventory at path; the files beside it are named after the file the path leads to. The
    // user is told every name relative to path's folder.
    explicit inventory(std::string path, platform::filesystem& files = platform::native());

    platform::filesystem& files() const { return files_; }

    // Settles a journal that a crash or a power cut left, if there is one (journal.h); s tells
    // what came of it. Not ok when the inventory's name could not even be looked at.
    status settlejournal(settled& s);
    // Whether the inventory opens as `how` would open it, for a screen to say why not before it
    // asks for anything; appending makes a missing inventory, as the add screen does.
    status check(datafile::access how);

    // Every whole record, in runs as they lie in the read buffer.
    status viewallclothes(const std::function<void(const clothesinfo* run, size_t count)>& each);
    // Every record of the name, in file order.
    status find(std::string_view name, const std::function<void(const clothesinfo&)>& each);
    // Stores rec after the last whole record, under the lock and on the disk.
    report add(clothesinfo& rec);
    // Every record of the name, re-entered where it stands: details turns the old record into
    // the new one, or says that the input ended.
    report update(std::string_view name, const std::function<bool(clothesinfo&)>& details);
    // Puts in the inventory's place a copy without the records of the name.
    report cut(std::string_view name);
    // Opens a file of no name beside the inventory, for records read before a change takes the
    // lock.
    status openstaging(datafile& staged);
    // Puts in the inventory's place a copy with the records of staged after its own, all of them
    // or none; a missing inventory is made.
    report addall(datafile& staged);
    // Puts in the inventory's place a file of the records of staged alone, and keeps the file it
    // replaces beside it as OLDCLOTH.dat ("OLD" before its name), in place of an older one; a
    // missing inventory is made first, and kept so.
    report replaceall(datafile& staged);

    // Told once a change has waited half a second for another copy's change to end.
    std::function<void()> waiting;

private:
    // Where the inventory's files lie: the file the path leads to, and those beside it.
    struct paths {
        filename target, replacement, journal, overtaken, untrusted, staging, old, oldreplacement;
        std::string folder;
    };

    filename named(const std::string& path) const;
    status locate();
    journal journalfor() const;
    status open(datafile& f, datafile::access how);
    status openlocked(datafile& f, heldlock& lock, datafile::access how);
    status openforchange(datafile& f, heldlock& lock);
    status clearleftover(datafile& f, const filename& leftover);
    status openforstaged(datafile& in, heldlock& lock, datafile& staged, int64_t& names, int64_t& size, int64_t& adding);
    status stagedinto(datafile& in, int64_t front, datafile& staged, newfile& out, datafile*& bytes);
    status settle();
    status stillnamed(datafile& f);
    report addonce(const clothesinfo& rec);
    status rewrite(datafile& f, int64_t at, const clothesinfo& before, const clothesinfo& after, status& undo);
    status putinplace(datafile& in, newfile& out, datafile& bytes, report& r);

    std::string path_;    // as given
    std::string folder_;  // path's folder, "" for the current one: names are told relative to it
    platform::filesystem& files_;
    paths paths_;
};
