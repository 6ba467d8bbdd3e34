// The rows of the hex view over a sparse image, made as they are shown: an
// address, 16 bytes and their characters a row, and one row for each
// stretch of whole rows that nothing was written to. What it holds grows
// with the image's runs, never with its addresses or its rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytequill/sparse_image.h"

namespace bq {

class THexRows {
  public:
    static constexpr int64_t kRowBytes = 16;
    // The characters of a row of bytes: the address, two blanks, each byte
    // and a blank, a blank between the halves and before the characters.
    static constexpr int kRowCharacters =
        static_cast<int>(8 + 2 + 3 * kRowBytes + 1 + 1 + kRowBytes);
    // The most rows one copy takes, some 5 MB of text.
    static constexpr int64_t kCopiedRows = 65536;

    // The rows of IMAGE, which must outlive them and stay as it is.
    explicit THexRows(const TSparseImage& image);

    int64_t Count() const { return FCount; }

    // A row: 16 addresses from FIRST, or a gap of whole rows [FIRST, END).
    struct TRow {
        bool gap = false;
        int64_t first = 0;
        int64_t end = 0;
    };
    TRow Row(int64_t index) const;

    // "08000000  01 02 03 04 05 06 07 08  09 0A 0B 0C 0D 0E 0F 10  ........" for a
    // row of bytes, "--" and a blank for an address nothing wrote;
    // "… 2.1 GiB not written …" for a gap.
    std::string Text(int64_t index) const;
    // Rows FIRST to LAST, a line each, as copied.
    std::string Text(int64_t first, int64_t last) const;

    // The row that shows ADDRESS: its row of bytes, or the gap it lies in;
    // the last row for an address past the image's end. 0 for no rows.
    int64_t RowOf(int64_t address) const;

  private:
    // A stretch of rows: bytes from FIRST (16-aligned) or one gap row.
    struct TStretch {
        int64_t firstRow = 0;
        int64_t rows = 0;
        bool gap = false;
        int64_t first = 0;
        int64_t end = 0;
    };
    size_t StretchOf(int64_t row) const;

    const TSparseImage& FImage;
    std::vector<TStretch> FStretches;
    int64_t FCount = 0;
};

// The address typed into "Go to address": hex digits, with or without
// "0x", "$" or a trailing "h", blanks around; nullopt for anything else or
// for one past 0xFFFFFFFF.
std::optional<int64_t> ParseAddress(std::string_view text);

}  // namespace bq
