// Arbitrary bytes as a CSV file: the reader's rows survive being written and read again, and an
// import of them adds all its rows or none, in whole records.
#include <sstream>
#include <vector>

#include "csv.h"
#include "fuzzing.h"
#include "spreadsheet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fuzzing;
    enterscratch();
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    std::vector<std::vector<std::string>> rows, again;
    csv::reader r(frombytes(bytes));
    for (std::vector<std::string> fields; r.next(fields);) rows.push_back(fields);
    check(rows.size() <= size, "no more rows than bytes");
    std::string written;
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i) written += ',';
            csv::putfield(written, row[i]);
        }
        written += csv::lineend;
    }
    // A first field that begins with the bytes of a byte-order mark keeps them only behind one.
    csv::reader r2(frombytes("\xef\xbb\xbf" + written));
    for (std::vector<std::string> fields; r2.next(fields);) again.push_back(fields);
    // A row of one empty field is an empty line, which the reader skips.
    std::vector<std::vector<std::string>> kept;
    for (const auto& row : rows)
        if (!(row.size() == 1 && row[0].empty())) kept.push_back(row);
    check(again == kept && !r2.error(), "rows written and read again are the same rows");

    clothesinfo one{};
    std::strcpy(one.name, "Shirt");
    putfile(inventoryfile, &one, sizeof one);
    putfile("delivery.csv", bytes.data(), bytes.size());
    std::ostringstream out, err;
    int status = importstock("delivery.csv", out, err, false);
    off_t now = filesize(inventoryfile);
    check(status == 0 || status == 1, "an import ends with status 0 or 1");
    check(status == 0 || now == static_cast<off_t>(sizeof one), "a refused import adds nothing");
    check(now % static_cast<off_t>(recordlength) == 0, "the inventory holds whole records only");
    check(filesize("NEWCLOTH.dat") < 0, "no NEWCLOTH.dat is left behind");
    return 0;
}
