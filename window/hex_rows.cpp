/*
 * Turns the pieces of a sparse image into numbered rows of text without storing any row. The
 * constructor passes once over the pieces and keeps stretches that adjoin in both row number and
 * address. Row, Text and RowOf find the stretch they need by binary search and compute the rest
 * from its first row and address. ParseAddress works apart from the rows.
 */
#include "window/hex_rows.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "conversion/wording.h"

namespace bq {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

void AppendHex(std::string& text, uint64_t value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        text += kDigits[(value >> shift) & 0xF];
}

}  // namespace

THexRows::THexRows(const TSparseImage& image) : FImage(image) {
    const auto addGap = [this](int64_t first, int64_t end) {
        FStretches.push_back({FCount, 1, true, first, end});
        FCount += 1;
    };
    int64_t shownEnd = 0;  // one past the last row of bytes so far
    for (const TSparseImage::TPiece& piece : image.Pieces()) {
        // Widens the piece to whole rows: [0x1005, 0x1013) becomes 0x1000 to 0x1020, two rows.
        const int64_t first = piece.first / kRowBytes * kRowBytes;
        const int64_t end = (piece.end + kRowBytes - 1) / kRowBytes * kRowBytes;
        if (!FStretches.empty() && !FStretches.back().gap && first <= shownEnd) {
            // Within or right after the rows shown last: they grow.
            if (end > shownEnd) {
                // Two pieces can share a row, so only rows past shownEnd are added: after rows up
                // to 0x1020, a piece [0x1018, 0x1035) adds two and ends at 0x1040.
                TStretch& last = FStretches.back();
                last.rows += (end - shownEnd) / kRowBytes;
                FCount += (end - shownEnd) / kRowBytes;
                last.end = shownEnd = end;
            }
            continue;
        }
        // Both ends are multiples of 16, so a gap never covers part of a row of bytes. Addresses
        // before the first piece become a gap from 0; no gap row follows the last piece.
        if (first > shownEnd) addGap(shownEnd, first);
        FStretches.push_back({FCount, (end - first) / kRowBytes, false, first, end});
        FCount += (end - first) / kRowBytes;
        shownEnd = end;
    }
}

// Steps back one from the first stretch that starts after the row. The first stretch starts at row
// 0, so any row from 0 up has one to step back to; Row checks the range before it calls.
size_t THexRows::StretchOf(int64_t row) const {
    const auto after = std::upper_bound(
        FStretches.begin(), FStretches.end(), row,
        [](int64_t index, const TStretch& stretch) { return index < stretch.firstRow; });
    return static_cast<size_t>(after - FStretches.begin()) - 1;
}

THexRows::TRow THexRows::Row(int64_t index) const {
    if (index < 0 || index >= FCount) return {};
    const TStretch& stretch = FStretches[StretchOf(index)];
    if (stretch.gap) return {true, stretch.first, stretch.end};
    // With a stretch from 0x1000 whose firstRow is 1, index 3 gives 0x1000 + 2 * 16 = 0x1020.
    const int64_t first = stretch.first + (index - stretch.firstRow) * kRowBytes;
    return {false, first, first + kRowBytes};
}

std::string THexRows::Text(int64_t index) const {
    const TRow row = Row(index);
    std::string text;
    // Row answers an index out of range with an empty row, which becomes empty text here.
    if (row.end <= row.first) return text;
    AppendHex(text, static_cast<uint64_t>(row.first), 8);
    text += "  ";
    if (row.gap)
        return text + "\u2026 " + DescribeSize(row.end - row.first) + " not written \u2026";
    // The bytes of the pieces that reach into the row; the rest was not written.
    uint8_t bytes[kRowBytes] = {};
    // A written 0 and an unwritten address both leave 0 in bytes; this array tells them apart.
    bool written[kRowBytes] = {};
    const std::span<const TSparseImage::TPiece> pieces = FImage.Pieces();
    // Needs the pieces in address order: skips those that end at or before the row, then the loop
    // clips each that follows to the row's addresses.
    auto piece = std::lower_bound(
        pieces.begin(), pieces.end(), row.first,
        [](const TSparseImage::TPiece& p, int64_t address) { return p.end <= address; });
    for (; piece != pieces.end() && piece->first < row.end; ++piece)
        for (int64_t a = std::max(piece->first, row.first); a < std::min(piece->end, row.end);
             ++a) {
            bytes[a - row.first] = piece->bytes[a - piece->first];
            written[a - row.first] = true;
        }
    std::string characters;
    for (int i = 0; i < kRowBytes; ++i) {
        if (i == 8) text += ' ';
        if (written[i])
            AppendHex(text, bytes[i], 2);
        else
            text += "--";
        text += ' ';
        const bool printable = bytes[i] >= 0x20 && bytes[i] < 0x7F;
        characters += !written[i] ? ' ' : printable ? static_cast<char>(bytes[i]) : '.';
    }
    return text + ' ' + characters;
}

std::string THexRows::Text(int64_t first, int64_t last) const {
    std::string text;
    for (int64_t row = std::max<int64_t>(first, 0); row <= last && row < FCount; ++row)
        text += Text(row) + "\n";
    return text;
}

int64_t THexRows::RowOf(int64_t address) const {
    if (FCount == 0) return 0;
    const auto after =
        std::upper_bound(FStretches.begin(), FStretches.end(), address,
                         [](int64_t a, const TStretch& stretch) { return a < stretch.first; });
    if (after == FStretches.begin()) return 0;
    const TStretch& stretch = *(after - 1);
    // Stretches adjoin, so only an address past the last stretch gets here.
    if (address >= stretch.end) return FCount - 1;
    if (stretch.gap) return stretch.firstRow;
    // Address 0x1025 in a stretch from 0x1000 at row 1 gives 1 + 0x25 / 16 = 3.
    return stretch.firstRow + (address - stretch.first) / kRowBytes;
}

std::optional<int64_t> ParseAddress(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.starts_with("0x") || text.starts_with("0X"))
        text.remove_prefix(2);
    else if (text.starts_with("$"))
        text.remove_prefix(1);
    else if (text.ends_with("h") || text.ends_with("H"))
        text.remove_suffix(1);
    // Eight digits, leading zeros included, reach 0xFFFFFFFF at most, which bounds the value
    // below.
    if (text.empty() || text.size() > 8) return std::nullopt;
    int64_t value = 0;
    for (const char c : text) {
        // Searches 16 characters, which leaves out the zero that ends kDigits. As one marker at
        // most was removed, the h of "0x10h" fails here.
        const char* digit = std::char_traits<char>::find(
            kDigits, 16, static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        if (digit == nullptr) return std::nullopt;
        value = value * 16 + (digit - kDigits);
    }
    return value;
}

}  // namespace bq
