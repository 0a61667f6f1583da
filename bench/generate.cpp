// Writes an inventory of n records, the same bytes every run: names Item0000000 and on, with one
// record named Unique in the middle, for the benchmark's single matches.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "clothesinfo.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s RECORDS FILE\n", argv[0]);
        return 2;
    }
    long n = std::atol(argv[1]);
    std::FILE* f = std::fopen(argv[2], "wb");
    if (!f) return std::perror(argv[2]), 1;
    static const char* sizes[] = {"XS", "S", "M", "L", "XL", "XXL"};
    static const char* colours[] = {"Black", "White", "Blue", "Red", "Green", "Grey", "Brown"};
    std::vector<clothesinfo> block(4096);
    for (long i = 0; i < n;) {
        size_t k = 0;
        for (; k < block.size() && i < n; ++k, ++i) {
            clothesinfo& c = block[k];
            std::memset(&c, 0, sizeof c);
            if (i == n / 2) std::strcpy(c.name, "Unique");
            else std::snprintf(c.name, sizeof c.name, "Item%07ld", i);
            std::strcpy(c.size, sizes[i % 6]);
            std::strcpy(c.colour, colours[i % 7]);
            c.quantity = static_cast<int32_t>((i * 37) % 100000);
            c.price = (i * 7919) % 1000000;
        }
        if (std::fwrite(block.data(), sizeof(clothesinfo), k, f) != k) return std::perror(argv[2]), 1;
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
