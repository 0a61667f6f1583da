#include "stocktake.h"

#include <algorithm>
#include <cstring>

namespace {

uint64_t mix(uint64_t h, uint64_t w) {
    h = (h ^ w) * 0x9e3779b97f4a7c15u;
    return h ^ (h >> 29);
}

// A text's bytes before its zero byte, a word at a time; the bytes after it mean nothing.
uint64_t hashtext(uint64_t h, const textbytes& field) {
    char words[56] = {};
    const size_t n = fieldlength(field);
    std::memcpy(words, field, n);
    for (size_t i = 0; i < sizeof words; i += 8) {
        uint64_t w;
        std::memcpy(&w, words + i, 8);
        h = mix(h, w);
    }
    return mix(h, n);
}

uint64_t keyof(const clothesinfo& c) { return hashtext(hashtext(hashtext(0x243f6a8885a308d3u, c.name), c.size), c.colour); }

// All 168 bytes, so that any change to a record changes the sum.
uint64_t hashrecord(uint64_t h, const clothesinfo& c) {
    const char* p = reinterpret_cast<const char*>(&c);
    for (size_t i = 0; i < recordlength; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = mix(h, w);
    }
    return h;
}

template <class Each>
status everyrecord(datafile& f, Each each) {
    if (status st = f.seek(0); !st.ok()) return st;
    size_t count = 0;
    while (const char* run = f.nextrun(recordlength, count))
        for (size_t i = 0; i < count; ++i) each(reinterpret_cast<const clothesinfo*>(run)[i]);
    return f.state();
}

// Keeps the `most` places offered that come first in the file: an index, or a pair of them
// ordered by its first.
template <class Place>
void offer(std::vector<Place>& kept, Place place, size_t most) {
    if (most == 0 || (kept.size() == most && kept.back() < place)) return;
    kept.insert(std::upper_bound(kept.begin(), kept.end(), place), place);
    if (kept.size() > most) kept.pop_back();
}

status recordat(datafile& f, uint32_t index, clothesinfo& c) {
    if (status st = f.seek(static_cast<int64_t>(index) * static_cast<int64_t>(recordlength)); !st.ok()) return st;
    size_t got = 0;
    if (status st = f.read(&c, sizeof c, got); !st.ok()) return st;
    return got == sizeof c ? status{} : status{EIO, "read", f.shown()};  // it shrank
}

}  // namespace

status summary::read(datafile& f) {
    items_.clear();
    checksum_ = 0;
    uint32_t index = 0;
    return everyrecord(f, [&](const clothesinfo& c) {
        items_.push_back({keyof(c), c.price, c.quantity, index++});
        checksum_ = hashrecord(checksum_, c);
    });
}

status checksumof(datafile& f, uint64_t& sum) {
    sum = 0;
    return everyrecord(f, [&](const clothesinfo& c) { sum = hashrecord(sum, c); });
}

status comparison::compare(summary& before, datafile& beforefile, summary& after, datafile& afterfile, size_t most) {
    *this = comparison{};
    auto order = [](const summary::item& a, const summary::item& b) { return a.key != b.key ? a.key < b.key : a.index < b.index; };
    std::sort(before.items_.begin(), before.items_.end(), order);
    std::sort(after.items_.begin(), after.items_.end(), order);
    std::vector<uint32_t> droppedat, addedat;          // indices in before, in after
    std::vector<std::pair<uint32_t, uint32_t>> changedat;  // in before, and in after
    auto b = before.items_.begin(), a = after.items_.begin();
    const auto bend = before.items_.end(), aend = after.items_.end();
    while (b != bend || a != aend) {
        if (a == aend || (b != bend && b->key < a->key)) {
            ++dropped;
            offer(droppedat, (b++)->index, most);
        } else if (b == bend || a->key < b->key) {
            ++added;
            offer(addedat, (a++)->index, most);
        } else {
            // The same item: the nth of its kind before with the nth after.
            if (b->quantity == a->quantity && b->price == a->price) {
                ++same;
            } else {
                ++changed;
                offer(changedat, std::make_pair(b->index, a->index), most);
            }
            ++b, ++a;
        }
    }
    for (const auto& [was, now] : changedat) {
        change c;
        if (status st = recordat(beforefile, was, c.before); !st.ok()) return st;
        if (status st = recordat(afterfile, now, c.after); !st.ok()) return st;
        changes.push_back(c);
    }
    for (uint32_t i : droppedat) {
        clothesinfo c;
        if (status st = recordat(beforefile, i, c); !st.ok()) return st;
        drops.push_back(c);
    }
    for (uint32_t i : addedat) {
        clothesinfo c;
        if (status st = recordat(afterfile, i, c); !st.ok()) return st;
        adds.push_back(c);
    }
    return status{};
}
