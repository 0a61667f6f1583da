/*
 * Ties a lock and a newly made file to an object's scope. The ways of making the file all report
 * to made(), whose success arms deletion by the destructor and by a signal. keep() disarms both.
 */
#include "guards.h"

#include <chrono>
#include <thread>

namespace {

// How long a change waits quietly for another copy's change to end before it says so.
constexpr auto quietwait = std::chrono::milliseconds(500);

}  // namespace

// Tries every 10 ms for 500 ms, about 50 times, then calls waiting and blocks in lock().
status heldlock::take(const std::function<void()>& waiting) {
    bool busy = false;
    status st = f_.trylock(busy);
    for (auto until = std::chrono::steady_clock::now() + quietwait; st.ok() && busy;) {
        if (std::chrono::steady_clock::now() >= until) {
            if (waiting) waiting();
            st = f_.lock();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        st = f_.trylock(busy);
    }
    held_ = st.ok();
    return st;
}

void heldlock::release() {
    if (held_) (void)f_.unlock();
    held_ = false;
}

newfile::~newfile() {
    (void)f_.close();
    // Best effort: what it was made for is untouched while it is not in place.
    if (made_ && !kept_) (void)files_.remove(name_.folder, name_.name.c_str());
    // Last, so that a signal before the removal still deletes the file.
    platform::forget(slot_);
}

// After a failure made_ stays false, so a file already under that name is not deleted.
void newfile::made(const status& st) {
    made_ = st.ok();
    if (made_ && !kept_) slot_ = platform::deleteonsignal(name_.folder, name_.name.c_str());
}

void newfile::keep() {
    kept_ = true;
    platform::forget(slot_);
    slot_ = -1;
}

// made() comes before keepownerin, so a failure there still gets the file deleted.
status newfile::create(datafile& like) {
    status st = f_.open(name_, datafile::creating);
    made(st);
    if (st.ok()) st = like.keepownerin(f_);
    return st;
}

// Looks existing up in this file's folder, ignoring existing.folder: both must share one.
status newfile::linkto(const filename& existing) {
    status st{files_.hardlink(name_.folder, existing.name.c_str(), name_.name.c_str()), "make", name_.shown};
    made(st);
    return st;
}

status newfile::linkas(datafile& unnamed) {
    status st = unnamed.linkas(name_);
    made(st);
    return st;
}

// After the move whole's old name is free; keeping whole stops its destructor from deleting
// whatever takes that name next.
status newfile::takename(newfile& whole) {
    status st{files_.movenew(name_.folder, whole.name_.name.c_str(), name_.name.c_str()), "make", name_.shown};
    if (st.ok()) whole.keep();
    made(st);
    return st;
}
