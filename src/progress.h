// The progress line of a long export or import: shown on a terminal once the work has taken a
// second, and cleared when it is done; through a pipe nothing is shown.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>

class progress {
public:
    // doing names the work: "Read 4096 items...". terminal: err is one.
    progress(std::ostream& err, bool terminal, const char* doing);
    ~progress();  // clears the line, if it was shown
    progress(const progress&) = delete;
    progress& operator=(const progress&) = delete;

    // The work has come to this many items.
    void at(size_t items);

private:
    std::ostream& err_;
    bool on_, shown_ = false;
    const char* doing_;
    size_t last_ = 0, width_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), shownat_{};
};
