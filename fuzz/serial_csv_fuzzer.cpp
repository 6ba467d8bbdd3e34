// The factory list's CSV reader on any text, with the number's size and
// the columns' addresses chosen by the first byte and the header row: it
// gives rows or refuses with a message that names the list, never anything
// else; every row it gives has a number that fits, a number no other row
// has, one stamp for each column, at the column's address and inside the
// 4 GiB space, and lines in order.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "bytequill/errors.h"
#include "cli/serial_csv.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace bq;
    using fuzz::Require;
    if (size < 1) return 0;
    // The first byte: the number's size (1, 2, 4 or 4) and where the
    // columns go (near 0, in the middle, or right below 0xFFFFFFFF).
    const int32_t sizes[] = {1, 2, 4, 4};
    const int32_t numberBytes = sizes[data[0] & 3];
    const int64_t bases[] = {0, 0x08000000, 0xFFFFFFF0, 0xFFFFFFFF};
    const int64_t base = bases[(data[0] >> 2) & 3];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Each cell of the first line after the first, as NAME:RULE, placed a
    // few bytes apart; a cell in quotes or without a colon gives no column
    // and the reader refuses it.
    std::vector<cli::TSerialColumn> columns;
    const std::string header = text.substr(0, text.find_first_of("\r\n"));
    for (size_t at = header.find(','); at != std::string::npos;) {
        const size_t end = header.find(',', at + 1);
        const std::string cell =
            header.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        const size_t colon = cell.rfind(':');
        if (colon != std::string::npos && colon > 0)
            columns.push_back(
                {cell.substr(0, colon),
                 std::min<int64_t>(base + 8 * static_cast<int64_t>(columns.size()), 0xFFFFFFFF)});
        at = end;
    }

    std::vector<cli::TSerialRow> rows;
    try {
        rows = cli::ParseSerialCsv(text, "s.csv", numberBytes, columns);
    } catch (const Exception& error) {
        Require(error.Message().starts_with("s.csv"), "a refusal names the list");
        return 0;
    }
    Require(!rows.empty(), "a list that is taken has a row");
    std::set<int64_t> numbers;
    int64_t line = 0;
    for (const cli::TSerialRow& row : rows) {
        Require(row.number >= 0 && row.number < int64_t{1} << (8 * numberBytes),
                "the number fits its bytes");
        Require(numbers.insert(row.number).second, "no number stands in two rows");
        Require(row.line > line, "the rows' lines in order");
        line = row.line;
        Require(row.stamps.size() == columns.size(), "one stamp for each column");
        for (size_t k = 0; k < row.stamps.size(); ++k) {
            const auto& [address, bytes] = row.stamps[k];
            Require(!bytes.empty(), "a stamp has bytes");
            Require(address == columns[k].address, "a stamp at its column's address");
            Require(address + static_cast<int64_t>(bytes.size()) <= int64_t{1} << 32,
                    "a stamp inside the 4 GiB space");
        }
    }
    return 0;
}
