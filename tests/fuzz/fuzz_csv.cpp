// Arbitrary bytes as a CSV file: the reader's rows survive being written and read again, and an
// import of them adds all its rows or none, in whole records.
#include <sstream>
#include <vector>

#include "csv.h"
#include "fuzzing.h"
#include "sheet.h"

namespace {

// Every row the reader gives, its kept fields as strings.
std::vector<std::vector<std::string>> readrows(const std::string& bytes, bool& error) {
    std::vector<std::vector<std::string>> rows;
    csv::reader r(fuzzing::frombytes(bytes));
    for (csv::row fields; r.next(fields);) {
        std::vector<std::string> kept;
        for (size_t i = 0; i < fields.size(); ++i) kept.emplace_back(fields[i]);
        rows.push_back(kept);
    }
    error = r.error() != nullptr;
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fuzzing;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    bool error = false;
    const std::vector<std::vector<std::string>> rows = readrows(bytes, error);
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
    const std::vector<std::vector<std::string>> again = readrows("\xef\xbb\xbf" + written, error);
    // A row of one empty field is an empty line, which the reader skips.
    std::vector<std::vector<std::string>> kept;
    for (const auto& row : rows)
        if (!(row.size() == 1 && row[0].empty())) kept.push_back(row);
    check(again == kept && !error, "rows written and read again are the same rows");

    clothesinfo one{};
    std::strcpy(one.name, "Shirt");
    putfile(inscratch("CLOTH.dat"), &one, sizeof one);
    putfile(inscratch("delivery.csv"), bytes.data(), bytes.size());
    inventory stock(inscratch("CLOTH.dat"));
    std::ostringstream out, err;
    sheetoptions how;  // each encoding in turn, as the input's first byte picks
    how.texts = size ? static_cast<sheetrow::encoding>(data[0] % 3) : sheetrow::encoding::utf8;
    int status = importstock(stock, inscratch("delivery.csv"), out, err, how);
    off_t now = filesize(inscratch("CLOTH.dat"));
    check(status == 0 || status == 1, "an import ends with status 0 or 1");
    check(status == 0 || now == static_cast<off_t>(sizeof one), "a refused import adds nothing");
    check(now % static_cast<off_t>(recordlength) == 0, "the inventory holds whole records only");
    check(filesize(inscratch("NEWCLOTH.dat")) < 0, "no NEWCLOTH.dat is left behind");
    return 0;
}
