/*
 * Turns a CSV table of serial numbers into the bytes to be stamped for each number, and forms the
 * names and list lines of a numbered series. ReadSerialRows loads the file and passes it to
 * ParseSerialCsv, which has Lines cut it into cells, matches the header's NAME:RULE cells with the
 * addresses given as options, and has BytesOf encode each cell by its column's rule. A fault in
 * the table throws an Exception whose text begins with the source's name, so no partial list of
 * rows comes back.
 */
#include "cli/serial_csv.h"

#include <set>

#include "bytequill/errors.h"
#include "cli/options.h"
#include "conversion/address_text.h"
#include "conversion/reader_support.h"
#include "platform/streams.h"

namespace bq::cli {

namespace {

// The cells of each line, as RFC 4180 has them: commas between cells,
// quotes around a cell that holds commas, quotes or line ends, "" for a
// quote inside one; CR LF or LF at the ends of lines. Empty lines are
// left out; each line comes with its number.
std::vector<std::pair<int64_t, std::vector<std::string>>> Lines(const std::string& text,
                                                                const std::string& source) {
    std::vector<std::pair<int64_t, std::vector<std::string>>> lines;
    std::vector<std::string> cells;
    std::string cell;
    // LINE counts on through line ends inside quotes, while lineOfRow stays at the line where the
    // row began; messages name the latter.
    int64_t line = 1, lineOfRow = 1;
    // ANY records that a quote or a comma was seen, so a line holding just "" counts as a row with
    // one empty cell and not as an empty line.
    bool quoted = false, any = false;
    const auto endRow = [&] {
        if (any || !cell.empty() || !cells.empty()) {
            cells.push_back(std::move(cell));
            lines.emplace_back(lineOfRow, std::move(cells));
        }
        // The moved-from cells and cell are cleared to give them a known state for the next row.
        cells.clear();
        cell.clear();
        any = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // This test has to come before the one for a closing quote, or a doubled quote would
            // end the cell.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                if (c == '\n') ++line;
                cell += c;
            }
        } else if (c == '"') {
            // A quote opens anywhere in a cell, not just at its start, and is not kept: ab"c,d"
            // gives the cell abc,d.
            quoted = true;
            any = true;
        } else if (c == ',') {
            cells.push_back(std::move(cell));
            cell.clear();
            any = true;
        } else if (c == '\n' || c == '\r') {
            // CR LF is taken as one line end, so the line number grows by one; a CR alone ends the
            // row too.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            endRow();
            lineOfRow = ++line;
        } else {
            cell += c;
        }
    }
    if (quoted)
        throw Exception(source + ":" + std::to_string(lineOfRow) + ": a quote is not closed");
    // Stores a last row that has no line end; after a final line end there is nothing pending and
    // no row is added.
    endRow();
    return lines;
}

// A column of the header after the first, with the address its bytes go to in every row.
struct TColumn {
    std::string name;
    TColumnRule rule = TColumnRule::Hex;
    int64_t address = 0;
};

// The names are matched exactly, in lower case; WHERE begins the message for any other.
TColumnRule RuleOf(const std::string& rule, const std::string& where) {
    if (rule == "mac") return TColumnRule::Mac;
    if (rule == "hex") return TColumnRule::Hex;
    if (rule == "u16") return TColumnRule::U16;
    if (rule == "u32") return TColumnRule::U32;
    if (rule == "u16be") return TColumnRule::U16Be;
    if (rule == "u32be") return TColumnRule::U32Be;
    if (rule == "text") return TColumnRule::Text;
    throw Exception(where + ": unknown rule '" + rule +
                    "' (expected mac, hex, u16, u32, u16be, u32be or text)");
}

std::vector<uint8_t> BytesOf(const std::string& cell, TColumnRule rule, const std::string& where) {
    std::vector<uint8_t> bytes;
    switch (rule) {
        case TColumnRule::Mac: {
            // Six pairs of hex digits with ':' or '-' between them.
            bool good = cell.size() == 17;
            for (size_t k = 0; good && k < 6; ++k) {
                const int32_t byte = DecodeHex(cell.data() + 3 * k, 2);
                // Pair k starts at 3k and its separator stands at 3k + 2; the sixth pair has none.
                // Both signs may occur in one address. A failed pair ends the loop, and its byte
                // is lost with the throw.
                good = byte >= 0 && (k == 5 || cell[3 * k + 2] == ':' || cell[3 * k + 2] == '-');
                bytes.push_back(static_cast<uint8_t>(byte));
            }
            if (!good)
                throw Exception(where + ": '" + cell + "' is no MAC address (02:00:5E:10:00:01)");
            return bytes;
        }
        case TColumnRule::Hex: {
            // Digits keep their written order, whatever the target's byte order: "0x0A1B" gives 0A
            // 1B.
            std::string_view digits = cell;
            if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
            if (digits.empty() || digits.size() % 2 != 0)
                throw Exception(where + ": '" + cell + "' is no even number of hex digits");
            for (size_t k = 0; k < digits.size(); k += 2) {
                const int32_t byte = DecodeHex(digits.data() + k, 2);
                if (byte < 0) throw Exception(where + ": '" + cell + "' holds no hex digits alone");
                bytes.push_back(static_cast<uint8_t>(byte));
            }
            return bytes;
        }
        case TColumnRule::Text:
            if (cell.empty()) throw Exception(where + ": the text is empty");
            // The characters go in as they are, with no closing zero and no padding, so the length
            // may differ from row to row.
            return {cell.begin(), cell.end()};
        case TColumnRule::U16:
        case TColumnRule::U32:
        case TColumnRule::U16Be:
        case TColumnRule::U32Be:
            break;
    }
    const int32_t size = rule == TColumnRule::U16 || rule == TColumnRule::U16Be ? 2 : 4;
    const bool big = rule == TColumnRule::U16Be || rule == TColumnRule::U32Be;
    const std::optional<int64_t> number = ParseAddressNumber(cell);
    // The limit is worked out in 64 bits, since 1 << 32 would not fit an int: u16 takes up to
    // 65535, u32 up to 4294967295.
    if (!number || *number >= int64_t{1} << (8 * size))
        throw Exception(where + ": '" + cell + "' is no number of " + std::to_string(8 * size) +
                        " bits");
    // Byte k is shifted down from its place: 0x1234 gives 34 12 for u16 and 12 34 for u16be.
    for (int32_t k = 0; k < size; ++k)
        bytes.push_back(static_cast<uint8_t>(*number >> (8 * (big ? size - 1 - k : k))));
    return bytes;
}

}  // namespace

// The first column holds the number itself, and its header cell may say anything. Header columns
// and placements must match both ways, so neither a column without an address nor an address
// without a column goes unnoticed. NUMBERBYTES has to be from 1 to 7 for the shift in the range
// test to hold.
std::vector<TSerialRow> ParseSerialCsv(const std::string& text, const std::string& source,
                                       int32_t numberBytes,
                                       const std::vector<TSerialColumn>& columns) {
    const auto lines = Lines(text, source);
    if (lines.empty()) throw Exception(source + ": no header row");
    const auto& [headerLine, header] = lines.front();
    // A column placed twice would be stamped at one place and not the
    // other, whichever came last: refused, as any option given twice.
    std::set<std::string> placedNames;
    for (const TSerialColumn& column : columns)
        if (!placedNames.insert(column.name).second)
            throw Exception(source + ": --serial-column=" + column.name +
                            "@... is given twice; a column is placed once");
    std::vector<TColumn> placed;
    std::set<std::string> named;
    for (size_t k = 1; k < header.size(); ++k) {
        const std::string where = source + ":" + std::to_string(headerLine) + ": column " +
                                  std::to_string(k + 1) + " '" + header[k] + "'";
        // The last colon divides, so a name may hold colons itself: "a:b:hex" is the column "a:b"
        // with the rule hex.
        const size_t colon = header[k].rfind(':');
        if (colon == std::string::npos || colon == 0)
            throw Exception(where + ": expected NAME:RULE (mac:mac, key:hex, ...)");
        TColumn column{header[k].substr(0, colon), RuleOf(header[k].substr(colon + 1), where), 0};
        // Names alone are compared; the same name with another rule is refused as well.
        if (!named.insert(column.name).second) throw Exception(where + ": named twice");
        bool found = false;
        for (const TSerialColumn& given : columns)
            if (given.name == column.name) {
                column.address = given.address;
                found = true;
            }
        if (!found)
            throw Exception(where + ": no --serial-column=" + column.name + "@ADDRESS places it");
        // Kept in header order, so that placed[k] belongs to cells[k + 1] in the rows below.
        placed.push_back(column);
    }
    for (const TSerialColumn& given : columns)
        if (!named.contains(given.name))
            throw Exception(source + ": --serial-column=" + given.name +
                            "@... names no column of the header row");
    std::vector<TSerialRow> rows;
    std::set<int64_t> numbers;
    for (size_t r = 1; r < lines.size(); ++r) {
        const auto& [line, cells] = lines[r];
        const std::string where = source + ":" + std::to_string(line);
        // Equal counts are what makes cells[k + 1] valid for each placed column.
        if (cells.size() != header.size())
            throw Exception(where + ": " + std::to_string(cells.size()) +
                            " cells, the header row " + std::to_string(header.size()));
        TSerialRow row;
        row.line = line;
        // The number as the cell spells it, beside its value in row.number.
        row.text = cells[0];
        const std::optional<int64_t> number = ParseAddressNumber(cells[0]);
        if (!number || *number >= int64_t{1} << (8 * numberBytes))
            throw Exception(where + ": '" + cells[0] + "' is no number of " +
                            std::to_string(8 * numberBytes) + " bits");
        // Compared by value, so two spellings of one number clash too.
        if (!numbers.insert(*number).second)
            throw Exception(where + ": the number " + cells[0] + " stands in an earlier row too");
        row.number = *number;
        for (size_t k = 0; k < placed.size(); ++k) {
            std::vector<uint8_t> bytes =
                BytesOf(cells[k + 1], placed[k].rule, where + ": column " + placed[k].name);
            // The sum is the address after the last byte, so it may equal 1 << 32: two bytes at
            // 0xFFFFFFFE fit, three do not.
            if (placed[k].address + static_cast<int64_t>(bytes.size()) > int64_t{1} << 32)
                throw Exception(where + ": column " + placed[k].name + " reaches past 0xFFFFFFFF");
            row.stamps.emplace_back(placed[k].address, std::move(bytes));
        }
        rows.push_back(std::move(row));
    }
    if (rows.empty()) throw Exception(source + ": no row after the header row");
    return rows;
}

std::string ReadTextFile(const std::string& fileName) {
    TFileStream stream(fileName, TFileMode::OpenRead);
    std::string text;
    char buffer[1 << 16];
    // Reads up to 64 KiB at a time until a count of zero or less; the last piece may be shorter
    // than the buffer.
    for (int32_t got; (got = stream.Read(buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

// Both serialCsv and serial must be set in OPTIONS, as they are dereferenced unchecked. The file's
// name doubles as the source in messages.
std::vector<TSerialRow> ReadSerialRows(const TOptions& options) {
    return ParseSerialCsv(ReadTextFile(*options.serialCsv), *options.serialCsv,
                          options.serial->size, options.serialColumns);
}

// Replaces each "{serial}", eight characters long: "fw-{serial}.bin" with "007" gives
// "fw-007.bin". The search starts anew after each one, so TEXT must not contain the mark itself.
std::string WithSerial(std::string name, const std::string& text) {
    for (size_t at; (at = name.find("{serial}")) != std::string::npos;) name.replace(at, 8, text);
    return name;
}

// Pads with zeros to the width of LAST, so that names sort in number order: 7 with a last of 120
// gives "007". NUMBER must have no more digits than LAST, because the difference is unsigned.
std::string SerialText(int64_t number, int64_t last) {
    std::string text = std::to_string(number);
    return text.insert(0, std::to_string(last).size() - text.size(), '0');
}

// Tabs divide the five fields and a newline ends the line, so those two characters in a file name
// are written as \t and \n.
std::string SeriesLine(const std::string& number, const std::string& file, int64_t size,
                       const std::string& sha256, const std::string& imageCrc32) {
    std::string name;
    for (const char c : file) name += c == '\t' ? "\\t" : c == '\n' ? "\\n" : std::string(1, c);
    return number + "\t" + name + "\t" + std::to_string(size) + "\t" + sha256 + "\t" + imageCrc32 +
           "\n";
}

}  // namespace bq::cli
