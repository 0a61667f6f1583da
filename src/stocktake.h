// What a stock take changes: the stock before and the stock after compared item by item, an item
// being a name, a size and a colour (a stock may hold several such items). Each side is kept as a
// summary of 16 bytes an item; the items shown are read again from their files.
#pragma once

#include <cstdint>
#include <vector>

#include "datafile.h"
#include "record.h"

// A stock's items in a few bytes each, and a checksum of their bytes in order.
class summary {
public:
    // summed: a checksum of the records is kept too (for a stock another copy may change).
    explicit summary(bool summed = true) : summed_(summed) {}
    // Reads every whole record of f from its start. Ok, or why a read failed.
    status read(datafile& f);
    // Room for n items more, so that the summary takes no more memory than it needs.
    void reserve(size_t n) { items_.reserve(items_.size() + n); }
    // Takes the next record of the stock, as read or written in file order.
    void add(const clothesinfo& c);
    int64_t count() const { return static_cast<int64_t>(items_.size()); }
    uint64_t checksum() const { return checksum_; }

    struct item {
        uint64_t key;    // of the name, size and colour
        uint32_t index;  // its place in the file
        // Of the quantity and the price: any change of one of them alone changes it (for a price
        // of up to 32 bits); of both, all but one in 2^32.
        uint32_t value;
    };

private:
    friend struct comparison;
    std::vector<item> items_;
    uint64_t checksum_ = 0;
    bool summed_;
};
static_assert(sizeof(summary::item) == 16, "16 bytes an item");

// The checksum summary::read would give f's records, read from its start without keeping them.
status checksumof(datafile& f, uint64_t& sum);

struct comparison {
    // The items of before and after, paired by name, size and colour in file order (the items both
    // begin and end with in the same order in step, the rest by their kind): a pair whose quantity or
    // price differs is changed; an item of before alone is dropped, of after alone added. The first
    // `most` of each, in file order, are read again from their files. Reorders both summaries.
    status compare(summary& before, datafile& beforefile, summary& after, datafile& afterfile, size_t most);

    int64_t changed = 0, dropped = 0, added = 0, same = 0;
    struct change {
        clothesinfo before, after;
    };
    std::vector<change> changes;
    std::vector<clothesinfo> drops, adds;
};
