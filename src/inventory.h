// The inventory file, CLOTH.dat, and the operations on it. Each operation works through one
// inventory object, which owns the files it opens, and prints nothing: it returns what happened,
// and calls back for what it finds and for what it needs to be told.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "datafile.h"
#include "journal.h"
#include "record.h"

constexpr const char* inventoryfile = "CLOTH.dat";

// What a change did.
struct report {
    status st;         // why it stopped, or ok
    status undo;       // a failed change whose roll-back failed too: why
    int matches = 0;   // records of the name found
    int changed = 0;   // records added, changed or removed
    bool ended = false;  // the details it asked for did not come: the input ended
    bool replaced = false;  // a new CLOTH.dat took the old one's place
    bool split = false;     // and the old one keeps other names (hard links)
};

// What a screen is told of a journal that a crash or a power cut left.
struct recoverynote {
    status st;         // not ok when the inventory's name could not even be looked at: why
    std::string note;  // one line for the user, or empty
    status blocked;    // not ok when no change may be made until the journal is settled: why
};

class inventory {
public:
    // Settles a journal that a crash or a power cut left, if there is one (journal.h), and says
    // what the user should hear of it.
    static recoverynote recover();

    // Opens CLOTH.dat for an operation: to read (list, find, remove), to update (edit), or to
    // append (add, which creates it when missing).
    status open(datafile::access how);

    // Every whole record, in runs as they lie in the read buffer.
    status viewallclothes(const std::function<void(const clothesinfo* run, size_t count)>& each);
    // Every record of the name, in file order.
    status find(std::string_view name, const std::function<void(const clothesinfo&)>& each);
    // Stores rec after the last whole record, under the lock and on the disk.
    report add(clothesinfo& rec);
    // Every record of the name, re-entered where it stands: details turns the old record into
    // the new one, or says that the input ended.
    report update(std::string_view name, const std::function<bool(clothesinfo&)>& details);
    // Puts in CLOTH.dat's place a copy without the records of the name.
    report cut(std::string_view name);
    // Opens a file of no name beside CLOTH.dat, for records read before a change takes the lock.
    status openstaging(datafile& staged);
    // Puts in CLOTH.dat's place a copy with the records of staged after its own, all of them or
    // none. Opens (and creates) CLOTH.dat itself.
    report addall(datafile& staged);

    // Told once a change has waited half a second for another copy's change to end.
    std::function<void()> waiting;

private:
    status waitforlock();
    status lock(datafile::access how);
    status settle(recovered* r = nullptr);
    status rewrite(int64_t at, const clothesinfo& before, const clothesinfo& rec, bool& done, status& undo);
    status startreplacing(int64_t& names);
    status makereplacement(datafile& out);
    status putinplace(datafile& out, report& r);

    datafile file_;
    inventorypaths paths_;
};
