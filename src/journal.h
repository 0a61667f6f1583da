// The journal: a change made in place (an edit's rewrite, an add's append) is written to a journal
// beside the inventory before the inventory itself, so that a power cut at any instant leaves
// each record old or new; and a journal that a cut left is settled by the next start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "datafile.h"
#include "record.h"

// The unit a disk writes whole, or not at all; a cut may keep some of a write's and lose others.
constexpr int64_t disksector = 512;

// The files a journal's work touches, as the inventory it serves names them, in the one folder
// that holds them all.
struct journalfiles {
    filename target;  // the inventory's own file, not a link to it
    filename journal, overtaken, untrusted;  // the journal, and the names it is set aside under
};

// One change in place: `after` written at `at`, over what was there before. For an edit that is
// a whole record; for an append, the trailing piece shorter than a record, or nothing.
struct inplacechange {
    int64_t at = 0;
    int64_t oldsize = 0;  // the file's length before the change
    char before[recordlength] = {};
    char after[recordlength] = {};
    size_t beforelength() const;
};

// What settling a journal came to.
enum class settling {
    none,         // no journal, or one finished or forgotten: nothing to tell
    setaside,     // the file was changed by something else since: it is kept aside, unused
    untrusted,    // its writer may not write the file: never used, and kept aside where allowed
    needswriter,  // this user may not write the file: it is left as it is
    unsettled,    // it could not be read, finished or set aside: no change may be made
    halfreplaced, // a replace cut short could not be settled: no change may be made
    halfdone,     // a replace cut short, only looked at: the next change settles it first
};

struct settled {
    settling what = settling::none;
    std::string journal;  // the journal, as the user knows it
    std::string where;  // the file it was set aside in, as the user knows it
    std::string who;    // its writer, when untrusted
    status blocked;     // unsettled: why
};

class journal {
public:
    journal(platform::filesystem& files, journalfiles names) : files_(files), names_(std::move(names)) {}

    // Makes the change in f: the journal is written and synced, then the file, then the journal
    // goes. On failure the file is put back as it was and the journal deleted, unless the put-back
    // fails too: undo then says why, and the journal it keeps makes the record whole at the next
    // start. REQUIRES: f open to update the target, and locked.
    status make(datafile& f, const inplacechange& c, status& undo);
    // Puts f back as it was before the change, which went into a file that is no longer the
    // inventory. REQUIRES: f open to update, and locked.
    status takeback(datafile& f, const inplacechange& c);

    // Settles the journal that look() found (there, info): finishes the change it tells of,
    // forgets it, or sets it aside; with writer false, or f null (no target), it only looks, or sets
    // aside one that can serve nothing. REQUIRES: f open on the target, for a writer to update and
    // locked, so that no change is running in another copy.
    settled settle(datafile* f, bool writer, const status& there, const platform::nameinfo& info);
    // Looks at the journal's name: ok with info when there is one, notfound() when there is none.
    status look(platform::nameinfo& info) const;
    // What settling comes to when the journal cannot be looked at, or acted on: why.
    settled unsettled(status why) const;

private:
    status write(datafile& f, const char* bytes);
    status drop();
    status syncfolder();
    settled setaside(settled s, const filename& base);
    settled distrust(bool writer, const std::string& who);
    settled found(settling what, std::string who = "", status why = {}) const;

    platform::filesystem& files_;
    journalfiles names_;
};
