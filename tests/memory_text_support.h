// What the tests of the text formats share: random images of runs, an
// image's pieces to compare, and the shapes of the formats' readers and
// writers.
#pragma once

#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bytequill/memory_text.h"
#include "fuzz/fuzz_support.h"

namespace bq::test {

using TTextWriter = int32_t (*)(TStream&, const TSparseImage&, const TSaveOptions&, int64_t*);
using TTextReader = bool (*)(TSparseImage&, TStream&, const TLoadOptions&, TReaderReport*);

// Random bytes in runs of (address, size).
inline TSparseImage RandomImage(std::initializer_list<std::pair<int64_t, size_t>> runs,
                                unsigned seed) {
    std::mt19937 random(seed);
    TSparseImage image;
    for (const auto& [address, size] : runs) {
        std::vector<uint8_t> bytes(size);
        for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
        image.Store(address, bytes.data(), static_cast<int32_t>(size));
    }
    image.Settle();
    return image;
}

using fuzz::PiecesOf;

}  // namespace bq::test
