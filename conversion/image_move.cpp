/*
 * Shifts an image or a start address by an offset, and works out the offset that puts an image at
 * a wanted address. Both moves test the result against 0 and kAddressLimit first, so a refused one
 * shifts nothing.
 */
#include <algorithm>

#include "bytequill/image_operations.h"

namespace bq {

bool MoveImage(TSparseImage& image, int64_t offset, TMoveFailure* failure) {
    image.Settle();
    if (image.Empty() || offset == 0) return true;
    const bool belowZero = image.First() + offset < 0;
    // End is one past the last byte, so it may equal the limit.
    if (belowZero || image.End() + offset > TSparseImage::kAddressLimit) {
        if (failure != nullptr) *failure = {belowZero, belowZero ? image.First() : image.End() - 1};
        return false;
    }
    image.Shift(offset);
    return true;
}

TSparseImage CopyImage(const TSparseImage& image) {
    TSparseImage copy;
    for (const TSparseImage::TPiece& piece : image.Pieces())
        for (int64_t at = piece.first; at < piece.end;) {
            // The count is 32 bits wide, so a long piece goes in steps of at most 1 GiB.
            const auto count = static_cast<int32_t>(std::min<int64_t>(1 << 30, piece.end - at));
            copy.Store(at, piece.bytes + (at - piece.first), count);
            at += count;
        }
    copy.Settle();
    return copy;
}

int64_t PlacementOffset(const TSparseImage& image, int64_t address) {
    return image.Empty() ? 0 : address - image.First();
}

bool MoveStartAddress(std::optional<TStartAddress>& start, int64_t offset) {
    if (!start || offset == 0) return true;
    const int64_t address = int64_t{StartAddressValue(*start)} + offset;
    if (address < 0 || address >= TSparseImage::kAddressLimit) return false;
    // Every kind but SRecord comes out as Linear, holding the moved address as one number.
    const TStartAddress::TKind kind = start->kind == TStartAddress::TKind::SRecord
                                          ? TStartAddress::TKind::SRecord
                                          : TStartAddress::TKind::Linear;
    start = TStartAddress{kind, static_cast<uint32_t>(address)};
    return true;
}

}  // namespace bq
