#include "stocktake.h"

#include <algorithm>
#include <cstring>

namespace {

uint64_t mix(uint64_t h, uint64_t w) {
    h = (h ^ w) * 0x9e3779b97f4a7c15u;
    return h ^ (h >> 29);
}

// The low n bytes of a word (n at most 8).
constexpr uint64_t lowbytes(size_t n) { return n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1; }

// A text's bytes before its zero byte, a word at a time, the last word cut to them: the bytes
// after the zero byte mean nothing. Most texts are shorter than 16 bytes: two fixed loads.
uint64_t hashtext(uint64_t h, const textbytes& field) {
    const size_t n = fieldlength(field);
    uint64_t w[2];
    std::memcpy(w, field, 16);
    if (n < 16) {
        w[0] &= lowbytes(n);
        w[1] &= n > 8 ? lowbytes(n - 8) : 0;
        return mix(mix(h, w[0]), w[1] ^ (uint64_t{n} << 56));
    }
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::memcpy(w, field + i, 8);
        h = mix(h, w[0]);
    }
    uint64_t last = 0;
    std::memcpy(&last, field + i, n - i);
    return mix(h, last ^ (uint64_t{n} << 56));
}

uint64_t keyof(const clothesinfo& c) { return hashtext(hashtext(hashtext(0x243f6a8885a308d3u, c.name), c.size), c.colour); }

uint32_t valueof(const clothesinfo& c) {
    const auto price = static_cast<uint64_t>(c.price);
    return static_cast<uint32_t>(c.quantity) + static_cast<uint32_t>(price) * 0x9e3779b1u +
           static_cast<uint32_t>(price >> 32) * 0x85ebca77u;
}

// All 168 bytes, so that any change to a record changes the sum: each word times an odd number of
// its own (a change of one word always shows), the products added, the record's place in the
// order kept by the mix.
uint64_t hashrecord(uint64_t h, const clothesinfo& c) {
    static constexpr uint64_t odd[recordlength / 8] = {
        0x9e3779b97f4a7c15, 0xbf58476d1ce4e5b9, 0x94d049bb133111eb, 0xd6e8feb86659fd93, 0xa0761d6478bd642f,
        0xe7037ed1a0b428db, 0x8ebc6af09c88c6e3, 0x589965cc75374cc3, 0x1d8e4e27c47d124f, 0xc2b2ae3d27d4eb4f,
        0x165667b19e3779f9, 0x27d4eb2f165667c5, 0x85ebca77c2b2ae63, 0xff51afd7ed558ccd, 0xc4ceb9fe1a85ec53,
        0x87c37b91114253d5, 0x4cf5ad432745937f, 0x9fb21c651e98df25, 0xd6e8feb86659fd95, 0xa3b195354a39b70d,
        0x1b873593cc9e2d51,
    };
    const char* p = reinterpret_cast<const char*>(&c);
    uint64_t sum = 0;
    for (size_t i = 0; i < recordlength / 8; ++i) {
        uint64_t w;
        std::memcpy(&w, p + 8 * i, 8);
        sum += w * odd[i];
    }
    return mix(h, sum);
}

bool before(const summary::item& x, const summary::item& y) { return x.key != y.key ? x.key < y.key : x.index < y.index; }

// Sorts by key, then index, in place: a radix sort on the key's bytes from the top, without a
// second buffer, down to small runs that an insertion sort finishes.
void sortitems(summary::item* first, summary::item* last, int shift = 56) {
    const size_t n = static_cast<size_t>(last - first);
    if (n < 48 || shift < 0) {
        if (n < 48) {
            for (summary::item* i = first + 1; i < last; ++i)
                for (summary::item* j = i; j > first && before(*j, *(j - 1)); --j) std::swap(*j, *(j - 1));
        } else {
            std::sort(first, last, before);  // every byte of the key alike: by index
        }
        return;
    }
    size_t count[256] = {}, start[256], next[256];
    for (summary::item* i = first; i < last; ++i) ++count[(i->key >> shift) & 0xff];
    for (size_t b = 0, at = 0; b < 256; ++b) start[b] = next[b] = at, at += count[b];
    // Each item is swapped into its bucket until every bucket holds its own.
    for (size_t b = 0; b < 256; ++b) {
        const size_t end = start[b] + count[b];
        while (next[b] < end) {
            summary::item& x = first[next[b]];
            const size_t to = (x.key >> shift) & 0xff;
            if (to == b) ++next[b];
            else std::swap(x, first[next[to]++]);
        }
    }
    for (size_t b = 0; b < 256; ++b) sortitems(first + start[b], first + start[b] + count[b], shift - 8);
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

void summary::add(const clothesinfo& c) {
    items_.push_back({keyof(c), static_cast<uint32_t>(items_.size()), valueof(c)});
    if (summed_) checksum_ = hashrecord(checksum_, c);
}

status summary::read(datafile& f) {
    items_.clear();
    checksum_ = 0;
    int64_t bytes = 0;
    if (status st = f.size(bytes); !st.ok()) return st;
    items_.shrink_to_fit();
    reserve(static_cast<size_t>(bytes) / recordlength);
    return everyrecord(f, [this](const clothesinfo& c) { add(c); });
}

status checksumof(datafile& f, uint64_t& sum) {
    sum = 0;
    return everyrecord(f, [&](const clothesinfo& c) { sum = hashrecord(sum, c); });
}

status comparison::compare(summary& before, datafile& beforefile, summary& after, datafile& afterfile, size_t most) {
    *this = comparison{};
    std::vector<uint32_t> droppedat, addedat;              // indices in before, in after
    std::vector<std::pair<uint32_t, uint32_t>> changedat;  // in before, and in after
    auto pair = [&](const summary::item& b, const summary::item& a) {
        if (b.value == a.value) ++same;
        else ++changed, offer(changedat, std::make_pair(b.index, a.index), most);
    };
    // A sheet mostly comes back in the stock's order: what both begin and end with is paired in
    // step, and only the rest is sorted by kind.
    summary::item *b = before.items_.data(), *bend = b + before.items_.size();
    summary::item *a = after.items_.data(), *aend = a + after.items_.size();
    for (; b != bend && a != aend && b->key == a->key; ++b, ++a) pair(*b, *a);
    for (; b != bend && a != aend && (bend - 1)->key == (aend - 1)->key; --bend, --aend) pair(*(bend - 1), *(aend - 1));
    sortitems(b, bend);
    sortitems(a, aend);
    while (b != bend || a != aend) {
        if (a == aend || (b != bend && b->key < a->key)) {
            ++dropped;
            offer(droppedat, (b++)->index, most);
        } else if (b == bend || a->key < b->key) {
            ++added;
            offer(addedat, (a++)->index, most);
        } else {
            // The same item: the nth of its kind before with the nth after.
            pair(*b++, *a++);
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
