// Arbitrary bytes as typed input, on a small inventory, from the main menu to the end of input.
#include <cstring>
#include <string>

#include "fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fuzzing;
    clothesinfo fixture[3] = {};
    const char* names[] = {"Shirt", "Pants", "Shirt"};
    for (int i = 0; i < 3; ++i) {
        std::strcpy(fixture[i].name, names[i]);
        std::strcpy(fixture[i].size, "M");
        std::strcpy(fixture[i].colour, "Blue");
        fixture[i].quantity = i;
        fixture[i].price = 100 * i;
    }
    putfile(inscratch("CLOTH.dat"), fixture, sizeof fixture);

    int status = dialogue(std::string(reinterpret_cast<const char*>(data), size));
    check(status == 0 || status == 1, "the program ends with status 0 or 1");
    check(filesize(inscratch("CLOTH.dat")) % static_cast<off_t>(recordlength) == 0, "the inventory holds whole records only");
    return 0;
}
