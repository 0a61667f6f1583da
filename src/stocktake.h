// What a stock take changes: the stock before and the stock after compared item by item, an item
// being a name, a size and a colour (a stock may hold several such items). Each side is kept as a
// summary of 24 bytes an item; the items shown are read again from their files.
#pragma once

#include <cstdint>
#include <vector>

#include "datafile.h"
#include "record.h"

// A stock's items in a few bytes each, and a checksum of their bytes in order.
class summary {
public:
    // Reads every whole record of f from its start. Ok, or why a read failed.
    status read(datafile& f);
    int64_t count() const { return static_cast<int64_t>(items_.size()); }
    uint64_t checksum() const { return checksum_; }

private:
    friend struct comparison;
    struct item {
        uint64_t key;     // of the name, size and colour
        int64_t price;
        int32_t quantity;
        uint32_t index;   // its place in the file
    };
    std::vector<item> items_;
    uint64_t checksum_ = 0;
};
static_assert(sizeof(uint64_t) + sizeof(int64_t) + sizeof(int32_t) + sizeof(uint32_t) == 24, "24 bytes an item");

// The checksum summary::read would give f's records, read from its start without keeping them.
status checksumof(datafile& f, uint64_t& sum);

struct comparison {
    // The items of before and after, paired by name, size and colour in file order: a pair whose
    // quantity or price differs is changed; an item of before alone is dropped, of after alone added.
    // The first `most` of each, in file order, are read again from their files.
    status compare(summary& before, datafile& beforefile, summary& after, datafile& afterfile, size_t most);

    int64_t changed = 0, dropped = 0, added = 0, same = 0;
    struct change {
        clothesinfo before, after;
    };
    std::vector<change> changes;
    std::vector<clothesinfo> drops, adds;
};
