// Output gathered in one block that goes out when full: the listing's and the export's rows, a
// million of which are then a few thousand writes.
#pragma once

#include <cstddef>
#include <ostream>

class outblock {
public:
    explicit outblock(std::ostream& out) : out_(out) {}
    ~outblock() { flush(); }
    outblock(const outblock&) = delete;
    outblock& operator=(const outblock&) = delete;

    // Where up to n bytes may be written next; done() then says where they end.
    char* room(size_t n) {
        if (sizeof buf_ - used_ < n) flush();
        return buf_ + used_;
    }
    void done(const char* end) { used_ = static_cast<size_t>(end - buf_); }
    void flush() {
        out_.write(buf_, static_cast<std::streamsize>(used_));
        used_ = 0;
    }

private:
    std::ostream& out_;
    size_t used_ = 0;
    char buf_[64 * 1024];
};
