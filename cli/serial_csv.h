// --serial-csv=FILE: a factory's list of devices, one output for each row.
// The first column is the number --serial stamps; each further column is
// named in the header row with its rule, NAME:RULE, and placed at the
// address --serial-column=NAME@ADDRESS gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bq::cli {

struct TOptions;

// How a column's text becomes bytes.
enum class TColumnRule {
    Mac,    // "02:00:5E:10:00:01" (or with '-'): 6 bytes in that order
    Hex,    // "DEADBEEF": the bytes the digits spell
    U16,    // a number in 2 bytes, little-endian
    U32,    // in 4 bytes, little-endian
    U16Be,  // in 2 bytes, big-endian
    U32Be,  // in 4 bytes, big-endian
    Text,   // the cell's UTF-8 bytes
};

// --serial-column=NAME@ADDRESS.
struct TSerialColumn {
    std::string name;
    int64_t address = 0;
};

struct TSerialRow {
    int64_t line = 0;    // in the file, from 1
    int64_t number = 0;  // the first column's number
    std::string text;    // the first column as written: what {serial} becomes
    // Each further column's bytes and where they go.
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> stamps;
};

// The rows of the CSV TEXT (SOURCE names it in messages), each number
// kept to NUMBERBYTES bytes, each column at its address in COLUMNS; an
// Exception that says the line and the column for anything else.
std::vector<TSerialRow> ParseSerialCsv(const std::string& text, const std::string& source,
                                       int32_t numberBytes,
                                       const std::vector<TSerialColumn>& columns);

// The rows of the --serial-csv list of OPTIONS, read from its file.
std::vector<TSerialRow> ReadSerialRows(const TOptions& options);

// NAME with each {serial} in it as TEXT.
std::string WithSerial(std::string name, const std::string& text);

// NUMBER as a series up to LAST writes it: as many digits as LAST has, so
// that the files sort in order.
std::string SerialText(int64_t number, int64_t last);

// One line of series.tsv: number, file, size, SHA-256 of the file, CRC-32
// of the image's data; tabs and line ends in the file's name written as
// \t and \n.
std::string SeriesLine(const std::string& number, const std::string& file, int64_t size,
                       const std::string& sha256, const std::string& imageCrc32);
// The whole of a small file the command line reads (a manifest, a list).
std::string ReadTextFile(const std::string& fileName);

inline constexpr const char* kSeriesHeader = "number\tfile\tsize\tsha256\timage_crc32\n";

}  // namespace bq::cli
