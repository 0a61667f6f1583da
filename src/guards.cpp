#include "guards.h"

#include <chrono>
#include <thread>

namespace {

// How long a change waits quietly for another copy's change to end before it says so.
constexpr auto quietwait = std::chrono::milliseconds(500);

}  // namespace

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
    if (made_ && !kept_) (void)files_.remove(name_.path.c_str());
}

status newfile::create(datafile& like) {
    status st = f_.open(name_, datafile::creating);
    made_ = st.ok();
    if (st.ok()) st = like.keepownerin(f_);
    return st;
}

status newfile::linkto(const filename& existing) {
    status st{files_.hardlink(existing.path.c_str(), name_.path.c_str()), "make", name_.shown};
    made_ = st.ok();
    return st;
}

status newfile::adopt(datafile& unnamed) {
    status st = unnamed.nameas(name_);
    made_ = st.ok();
    return st;
}
