// Objects that undo, when they go out of scope, what was not committed: a lock that was taken is
// let go, a file that was being made is deleted.
#pragma once

#include <functional>
#include <utility>

#include "datafile.h"

// Holds a file's exclusive lock from take() until it goes out of scope, or release().
class heldlock {
public:
    explicit heldlock(datafile& f) : f_(f) {}
    ~heldlock() { release(); }
    heldlock(const heldlock&) = delete;
    heldlock& operator=(const heldlock&) = delete;

    // Takes the lock, waiting for another copy's change to end; waiting is called once the wait
    // has lasted half a second, to say so.
    status take(const std::function<void()>& waiting);
    // Lets go of the lock, if it is held.
    void release();

private:
    datafile& f_;
    bool held_ = false;
};

// A new file, made beside another to take its place or to stand for a change: deleted when it
// goes out of scope, unless kept (put in place, or left on purpose for the next start).
class newfile {
public:
    newfile(platform::filesystem& files, filename name) : files_(files), name_(std::move(name)), f_(files) {}
    ~newfile();
    newfile(const newfile&) = delete;
    newfile& operator=(const newfile&) = delete;

    // Makes it, never over a file that is there nor through a link, with like's permissions and
    // owner where the user may give them.
    status create(datafile& like);
    // Makes it a second name of the file existing (a hard link), never over a file that is there;
    // an ENOTSUP status where the file system has no such names.
    status linkto(const filename& existing);
    // Makes it the name of the file of no name that unnamed has open (a staging file); an ENOTSUP
    // status where the system cannot.
    status adopt(datafile& unnamed);
    datafile& file() { return f_; }
    const filename& name() const { return name_; }
    void keep() { kept_ = true; }

private:
    platform::filesystem& files_;
    filename name_;
    datafile f_;
    bool made_ = false, kept_ = false;
};
