// Arbitrary bytes as CLOTH.dat, put through listing, find, edit and remove.
#include <cctype>
#include <cstring>

#include "fuzzing.h"

namespace {

// A name the dialogue accepts as typed: no blanks, no control characters (C0, DEL, and C1 in
// UTF-8), no format characters (U+200B...), at most 49 bytes.
bool typeable(std::string_view name) {
    if (name.empty() || name.size() > 49) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (std::isspace(c) || c < 0x20 || c == 0x7f) return false;
        if (c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(name[i + 1]) <= 0x9f)
            return false;
        if (formatat(reinterpret_cast<const unsigned char*>(name.data()) + i, name.size() - i)) return false;
    }
    return true;
}

// The oracle for a name, apart from the program's own compare: the bytes before the field's zero
// byte, or all 50 when it has none, equal to the key.
bool named(const clothesinfo& c, const std::string& key) {
    return std::string(c.name, strnlen(c.name, sizeof c.name)) == key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fuzzing;
    putfile(inscratch("CLOTH.dat"), data, size);

    // The first record's name, when it can be typed, so that find, edit and remove have matches.
    size_t whole = size / recordlength;
    std::string key = "Shirt";
    clothesinfo c;
    if (whole) {
        std::memcpy(&c, data, sizeof c);
        if (typeable(text(c.name))) key = text(c.name);
    }
    size_t matches = 0, named_e = 0;
    for (size_t i = 0; i < whole; ++i) {
        std::memcpy(&c, data + i * recordlength, sizeof c);
        matches += named(c, key);
        named_e += named(c, "E");
    }

    std::string typed = "1\n5\n" + key + "\nn\n3\n" + key + "\n";
    for (size_t i = 0; i < matches; ++i) typed += "E S C 1 2\n";
    typed += "n\n5\nE\nn\n4\nE\nn\n1\n6\ny\n";
    check(dialogue(typed) == 0, "a complete dialogue ends with status 0");

    size_t removed = key == "E" ? matches : matches + named_e;
    check(filesize(inscratch("CLOTH.dat")) == static_cast<off_t>((whole - removed) * recordlength),
          "edit keeps every record and remove drops exactly the records of the name");
    return 0;
}
