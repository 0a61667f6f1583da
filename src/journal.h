// A change made in place (an edit's rewrite, an add's append), written to a journal beside the
// inventory before the inventory itself, so that a power cut at any instant leaves each record
// old or new; and the recovery that finishes a change a cut left halfway.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "datafile.h"

constexpr size_t changelength = 168;  // a record: the most a change in place writes

// Where an inventory's files lie: the file its name leads to (a link's target, not the link),
// the folder that holds it, and the files beside it that belong to it.
struct inventorypaths {
    std::string target, folder, replacement, journal, overtaken, untrusted, staging;
};
// Finds them for the inventory name, following its links where their makers may go (platform.h);
// the file itself need not exist.
status locate(const char* name, inventorypaths& p);

// One change in place: `after` written at `at`, over what was there before. For an edit that is
// a whole record; for an append, the trailing piece shorter than a record, or nothing.
struct inplacechange {
    int64_t at = 0;
    int64_t oldsize = 0;  // the file's length before the change
    char before[changelength] = {};
    char after[changelength] = {};
    size_t beforelength() const;
};

// Makes the change in f, open for update on p.target and locked by the caller: the journal is
// written and synced, then the file, then the journal goes. On failure the file is put back as
// it was and the journal deleted, unless the put-back failed too: undo then says why, and the
// journal it keeps makes the record whole at the next start.
status makechange(datafile& f, const inventorypaths& p, const inplacechange& c, status& undo);

enum class recovery {
    none,          // no journal
    finished,      // a change cut short was finished
    discarded,     // a journal that never reached the file (half written) was deleted
    setaside,      // the file was changed by something else since: the journal was kept aside
    untrusted,     // its writer may not write the file: it is never used, and kept aside
    needswriter,   // this user may not write the file: it was left as it is
    unsettled,     // it could not be read, finished or set aside: no change may be made
};

// What recovery did or found.
struct recovered {
    recovery what = recovery::none;
    std::string where;  // the file the journal was set aside in
    std::string who;    // the journal's writer, when untrusted
    status blocked;     // unsettled: why
};

// True for the reasons a user may not write a file: no permission, or a read-only file system.
inline bool writerefused(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Settles the journal beside p.target, if there is one: finishes the change it tells of, forgets
// it or sets it aside. Only a user who may write the inventory acts on it, holding the
// inventory's lock, so that no change is running in another copy; for any other user this only
// looks. Not ok when the journal is unsettled: then no change may be made.
status recoverjournal(const inventorypaths& p, recovered& r);

// What a screen shows after a recovery, in one line; empty when there is nothing to say.
std::string recoverytext(const recovered& r, const inventorypaths& p);
