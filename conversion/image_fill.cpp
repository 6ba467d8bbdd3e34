/*
 * Fills the gaps of an address range, cut at kAddressLimit, and returns the count from FillGaps.
 */
#include "bytequill/image_operations.h"

namespace bq {

int64_t FillImageRange(TSparseImage& image, TAddressRun range, uint8_t fill) {
    image.Settle();
    range.end = std::min(range.end, TSparseImage::kAddressLimit);
    if (range.first >= range.end) return 0;
    const TAddressRun ranges[] = {range};
    return image.FillGaps(ranges, fill);
}

int64_t PadImageTo(TSparseImage& image, int64_t end, uint8_t fill) {
    image.Settle();
    if (image.Empty()) return 0;
    // An end at or below the first address returns 0.
    return FillImageRange(image, {image.First(), end}, fill);
}

}  // namespace bq
