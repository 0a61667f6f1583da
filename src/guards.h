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
// goes out of scope or a signal ends the program, unless kept (put in place, or left on purpose
// for the next start), as git's tempfile is.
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
    // an unsupported() status where the file system has no such names.
    status linkto(const filename& existing);
    // Makes it the name of the file of no name that unnamed has open (a staging file); an
    // unsupported() status where the system cannot.
    status linkas(datafile& unnamed);
    // Makes it by giving the whole file `whole` its name, never over a file that is there; whole
    // is then kept.
    status takename(newfile& whole);
    datafile& file() { return f_; }
    const filename& name() const { return name_; }
    bool made() const { return made_; }
    // From now on the file stays, whatever ends the program.
    void keep();

private:
    void made(const status& st);

    platform::filesystem& files_;
    filename name_;
    datafile f_;
    bool made_ = false, kept_ = false;
    int slot_ = -1;  // its place among the files a signal deletes
};
