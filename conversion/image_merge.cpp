/*
 * Joins one image into another and tells where the two disagree. MergeImage measures the overlap
 * with OverlapOf first, and lets the overlap mode decide whether the merge goes ahead and whose
 * bytes stay. Start addresses are merged separately, with the first one given kept.
 */
#include <algorithm>
#include <cstring>

#include "bytequill/image_operations.h"

namespace bq {

// Both images' pieces are walked once, side by side, and compared where they
// meet.
TOverlap OverlapOf(const TSparseImage& earlier, const TSparseImage& later) {
    TOverlap overlap;
    std::span<const TSparseImage::TPiece> a = earlier.Pieces(), b = later.Pieces();
    // Only the pieces of each that reach the other's lowest address can
    // meet: many small inputs in address order cost no walk of the merge.
    const auto reaching = [](std::span<const TSparseImage::TPiece> pieces, int64_t address) {
        // Finds the first piece whose end lies above ADDRESS, which needs pieces in ascending
        // order. Ends are exclusive, so a piece 0x00-0x10 is dropped for address 0x10.
        return pieces.subspan(
            static_cast<size_t>(std::upper_bound(pieces.begin(), pieces.end(), address,
                                                 [](int64_t at, const TSparseImage::TPiece& piece) {
                                                     return at < piece.end;
                                                 }) -
                                pieces.begin()));
    };
    if (!a.empty() && !b.empty()) {
        a = reaching(a, b.front().first);
        // Asks the image for its lowest address, since A has just been narrowed and may be empty
        // by now.
        b = reaching(b, earlier.First());
    }
    for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        const int64_t from = std::max(a[i].first, b[j].first);
        const int64_t to = std::min(a[i].end, b[j].end);
        if (from < to) {
            const uint8_t* x = a[i].bytes + (from - a[i].first);
            const uint8_t* y = b[j].bytes + (from - b[j].first);
            const auto count = static_cast<size_t>(to - from);
            overlap.bytes += to - from;
            if (std::memcmp(x, y, count) != 0) {
                for (size_t k = 0; k < count; ++k) {
                    if (x[k] == y[k]) continue;
                    // The walk goes upward, so the first difference counted is also the one at the
                    // lowest address.
                    if (overlap.differing++ == 0) {
                        overlap.firstAddress = from + static_cast<int64_t>(k);
                        overlap.earlier = x[k];
                        overlap.later = y[k];
                    }
                }
            }
        }
        // The piece that ends first can meet nothing further on the other side. When both end
        // together either may go, as the one left finds no common bytes later.
        if (a[i].end < b[j].end)
            ++i;
        else
            ++j;
    }
    return overlap;
}

// In Error mode only differing bytes stop the merge; an overlap of equal bytes passes. A refusal
// comes before LATER is moved from, and OVERLAP, if not null, is filled either way.
bool MergeImage(TSparseImage& merged, TSparseImage&& later, TOverlapMode mode, TOverlap* overlap) {
    merged.Settle();
    later.Settle();
    TOverlap found;
    if (merged.Empty()) {
        merged = std::move(later);
        // Puts the moved-from image into a known, empty state.
        later.Clear();
    } else {
        found = OverlapOf(merged, later);
        if (mode == TOverlapMode::Error && found.differing > 0) {
            if (overlap != nullptr) *overlap = found;
            return false;
        }
        // Error mode gets here only if all shared bytes are equal, so it does not matter whose
        // copy stays.
        merged.Overlay(std::move(later), mode != TOverlapMode::First);
    }
    if (overlap != nullptr) *overlap = found;
    return true;
}

TMergedStart MergeStartAddress(std::optional<TStartAddress>& merged,
                               const std::optional<TStartAddress>& given) {
    if (!given) return TMergedStart::None;
    if (!merged) {
        merged = given;
        return TMergedStart::Taken;
    }
    // A differing start address is reported but does not replace the one already merged.
    return *given == *merged ? TMergedStart::Same : TMergedStart::PassedOver;
}

}  // namespace bq
