#include <algorithm>
#include <cstring>
#include <limits>

#include "bytequill/image_operations.h"

namespace bq {

namespace {

using TKind = TDifferenceRun::TKind;

// Collects the runs as bytes are classified in address order: a byte that
// continues the open run of its kind extends it, any other starts a new one.
class TRunCollector {
  public:
    TRunCollector(TImageComparison& result, size_t listed) : FResult(result), FListed(listed) {}
    ~TRunCollector() { Close(); }

    void Add(TKind kind, int64_t first, int64_t end, uint8_t firstValue = 0,
             uint8_t secondValue = 0) {
        (kind == TKind::Differ        ? FResult.bytesDiffering
         : kind == TKind::OnlyInFirst ? FResult.bytesOnlyInFirst
                                      : FResult.bytesOnlyInSecond) += end - first;
        if (FOpen && FRun.kind == kind && FRun.end == first) {
            FRun.end = end;
            return;
        }
        Close();
        // Only a difference of values has values to tell.
        FRun = kind == TKind::Differ ? TDifferenceRun{kind, first, end, firstValue, secondValue}
                                     : TDifferenceRun{kind, first, end};
        FOpen = true;
    }

  private:
    void Close() {
        if (!FOpen) return;
        ++FResult.runCount;
        if (FResult.runs.size() < FListed) FResult.runs.push_back(FRun);
        FOpen = false;
    }

    TImageComparison& FResult;
    size_t FListed;
    TDifferenceRun FRun;
    bool FOpen = false;
};

// The first index from FROM below COUNT whose byte is not VALUE.
size_t SkipValue(const uint8_t* bytes, size_t from, size_t count, uint8_t value) {
    // Eight bytes a step against the value repeated, then byte by byte.
    const uint64_t pattern = 0x0101010101010101ULL * value;
    while (from + 8 <= count) {
        uint64_t word;
        std::memcpy(&word, bytes + from, 8);
        if (word != pattern) break;
        from += 8;
    }
    while (from < count && bytes[from] == value) ++from;
    return from;
}

// Bytes at ADDRESS onward that only one side holds.
void OneSide(TRunCollector& runs, TKind kind, const uint8_t* bytes, int64_t address, int64_t count,
             const std::optional<uint8_t>& empty) {
    if (!empty) {
        runs.Add(kind, address, address + count);
        return;
    }
    const auto size = static_cast<size_t>(count);
    for (size_t at = SkipValue(bytes, 0, size, *empty); at < size;) {
        size_t end = at + 1;
        while (end < size && bytes[end] != *empty) ++end;
        runs.Add(kind, address + static_cast<int64_t>(at), address + static_cast<int64_t>(end));
        at = SkipValue(bytes, end, size, *empty);
    }
}

// Bytes at ADDRESS onward that both sides hold.
void BothSides(TRunCollector& runs, const uint8_t* first, const uint8_t* second, int64_t address,
               int64_t count, const std::optional<uint8_t>& empty) {
    const auto size = static_cast<size_t>(count);
    constexpr size_t kBlock = 256;
    for (size_t at = 0; at < size;) {
        // Equal blocks pass at the speed of memcmp: equal bytes are no
        // difference, whether they are the empty value or not.
        const size_t block = std::min(kBlock, size - at);
        if (std::memcmp(first + at, second + at, block) == 0) {
            at += block;
            continue;
        }
        for (const size_t blockEnd = at + block; at < blockEnd; ++at) {
            const uint8_t a = first[at], b = second[at];
            if (a == b) continue;
            const TKind kind = empty && a == *empty   ? TKind::OnlyInSecond
                               : empty && b == *empty ? TKind::OnlyInFirst
                                                      : TKind::Differ;
            const int64_t here = address + static_cast<int64_t>(at);
            runs.Add(kind, here, here + 1, a, b);
        }
    }
}

}  // namespace

TImageComparison CompareImages(const TSparseImage& first, const TSparseImage& second,
                               const TCompareOptions& options) {
    TImageComparison result;
    {
        TRunCollector runs(result, options.runsListed);
        const std::span<const TSparseImage::TPiece> a = first.Pieces(), b = second.Pieces();
        constexpr int64_t kNowhere = std::numeric_limits<int64_t>::max();
        size_t i = 0, j = 0;
        for (int64_t at = 0; i < a.size() || j < b.size();) {
            const TSparseImage::TPiece* pa = i < a.size() ? &a[i] : nullptr;
            const TSparseImage::TPiece* pb = j < b.size() ? &b[j] : nullptr;
            // The next address either side holds, and how far both sides
            // stay as they are from there.
            at = std::min(pa ? std::max(at, pa->first) : kNowhere,
                          pb ? std::max(at, pb->first) : kNowhere);
            const bool inA = pa && pa->first <= at, inB = pb && pb->first <= at;
            int64_t end = kNowhere;
            if (pa) end = std::min(end, inA ? pa->end : pa->first);
            if (pb) end = std::min(end, inB ? pb->end : pb->first);
            const uint8_t* bytesA = inA ? pa->bytes + (at - pa->first) : nullptr;
            const uint8_t* bytesB = inB ? pb->bytes + (at - pb->first) : nullptr;
            if (inA && inB)
                BothSides(runs, bytesA, bytesB, at, end - at, options.empty);
            else if (inA)
                OneSide(runs, TKind::OnlyInFirst, bytesA, at, end - at, options.empty);
            else
                OneSide(runs, TKind::OnlyInSecond, bytesB, at, end - at, options.empty);
            at = end;
            if (pa && at >= pa->end) ++i;
            if (pb && at >= pb->end) ++j;
        }
    }
    return result;
}

}  // namespace bq
