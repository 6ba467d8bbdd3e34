/*
 * Trims an image to the given address ranges, or to everything outside them. The second case is
 * turned into the first by listing what lies between the ranges, and both report the bytes left
 * and the bytes removed.
 */
#include "bytequill/image_operations.h"

namespace bq {

namespace {

TCropReport KeepOnly(TSparseImage& image, std::span<const TAddressRun> ranges) {
    image.Settle();
    const int64_t before = image.BytesHeld();
    image.KeepOnly(ranges);
    const int64_t after = image.BytesHeld();
    return {after, before - after};
}

}  // namespace

TCropReport CropImage(TSparseImage& image, std::span<const TAddressRun> ranges) {
    std::vector<TAddressRun> kept(ranges.begin(), ranges.end());
    MergeRuns(kept);
    return KeepOnly(image, kept);
}

TCropReport ExcludeFromImage(TSparseImage& image, std::span<const TAddressRun> ranges) {
    std::vector<TAddressRun> excluded(ranges.begin(), ranges.end());
    MergeRuns(excluded);
    // What is kept is what lies between the ranges.
    std::vector<TAddressRun> kept;
    // Excluding only [16, 32) keeps [0, 16) and [32, kAddressLimit).
    int64_t at = 0;
    for (const TAddressRun& range : excluded) {
        if (range.first > at) kept.push_back({at, range.first});
        at = std::max(at, range.end);
    }
    if (at < TSparseImage::kAddressLimit) kept.push_back({at, TSparseImage::kAddressLimit});
    return KeepOnly(image, kept);
}

}  // namespace bq
