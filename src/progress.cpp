/*
 * Redraws a single line in place with carriage returns: at() draws it when its count and time
 * checks pass, and the destructor blanks it.
 */
#include "progress.h"

#include <algorithm>
#include <ostream>
#include <string>

progress::progress(std::ostream& err, bool terminal, const char* doing) : err_(err), on_(terminal), doing_(doing) {}

progress::~progress() {
    if (shown_) err_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
}

void progress::at(size_t items) {
    // Looked at every few thousand items, and shown at most ten times a second.
    if (!on_ || items - last_ < 4096) return;
    // Moved even when the time check below refuses, so the clock is read once per 4096 items at
    // most.
    last_ = items;
    auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - shownat_ < std::chrono::milliseconds(100)) return;
    shownat_ = now;
    std::string line = std::string(doing_) + " " + std::to_string(items) + " items...";
    // Keeps the widest line drawn, so that the destructor's blanks cover it all.
    width_ = std::max(width_, line.size());
    err_ << '\r' << line << std::flush;
    shown_ = true;
}
