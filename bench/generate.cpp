// Writes an inventory of n records, the same bytes every run, of one of two kinds:
//   numbered: names Item0000000, Item0000001, ..., all eleven characters long;
//   varied:   garment names of mixed lengths with a number after them (Cap-17, Windbreaker-342),
//             each name held by many records.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "record.h"

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "numbered") != 0 && std::strcmp(argv[1], "varied") != 0)) {
        std::fprintf(stderr, "usage: %s numbered|varied RECORDS FILE\n", argv[0]);
        return 2;
    }
    const bool numbered = std::strcmp(argv[1], "numbered") == 0;
    long n = std::atol(argv[2]);
    std::FILE* f = std::fopen(argv[3], "wb");
    if (!f) return std::perror(argv[3]), 1;
    static const char* sizes[] = {"XS", "S", "M", "L", "XL", "XXL"};
    static const char* colours[] = {"Black", "White", "Blue", "Red", "Green", "Grey", "Brown"};
    static const char* garments[] = {"Cap",      "Tie",      "Sock",      "Scarf",      "Shirt",       "Jeans",
                                     "Blouse",   "Jacket",   "Hoodie",    "Sweater",    "Cardigan",    "Trousers",
                                     "Overcoat", "Tracksuit", "Waistcoat", "Sweatshirt", "Windbreaker", "Dungarees"};
    std::vector<clothesinfo> block(4096);
    for (long i = 0; i < n;) {
        size_t k = 0;
        for (; k < block.size() && i < n; ++k, ++i) {
            clothesinfo& c = block[k];
            std::memset(&c, 0, sizeof c);
            if (numbered) std::snprintf(c.name, sizeof c.name, "Item%07ld", i);
            else std::snprintf(c.name, sizeof c.name, "%s-%ld", garments[i % 18], (i / 18) % 997);
            std::strcpy(c.size, sizes[i % 6]);
            std::strcpy(c.colour, colours[i % 7]);
            c.quantity = static_cast<int32_t>((i * 37) % 100000);
            c.price = (i * 7919) % 1000000;
        }
        if (std::fwrite(block.data(), sizeof(clothesinfo), k, f) != k) return std::perror(argv[3]), 1;
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
