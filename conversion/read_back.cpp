#include "conversion/fileformatreader.h"
#include "conversion/record_input.h"

namespace bq {

namespace {

// A store that keeps nothing but compares every record with the image
// written, and the runs the records make with those written: a file is
// checked as it is read, at no cost in memory. The writer puts records in
// address order, so a record below the last one already differs.
class TComparingStore final : public record_input::TByteStore {
  public:
    TComparingStore(const TSparseImage& image, std::span<const TAddressRun> runs, uint8_t fillByte)
        : FImage(image), FRuns(runs), FFillByte(fillByte) {}

    int64_t Limit() const override { return TSparseImage::kAddressLimit; }
    bool Store(int64_t first, const uint8_t* bytes, int32_t count) override {
        if (count <= 0 || FResult.outcome != TReadBackOutcome::Same) return false;
        if (first < FRunEnd) return Fail(TReadBackOutcome::OtherAddresses, first);
        if (first != FRunEnd) CloseRun(first);
        FRunEnd = first + count;
        uint8_t expected[255];
        FImage.Read(first, {expected, static_cast<size_t>(count)}, FFillByte);
        for (int32_t i = 0; i < count; ++i)
            if (expected[i] != bytes[i]) return Fail(TReadBackOutcome::Differs, first + i);
        return false;
    }
    const TRewrites& Rewrites() const override { return FNone; }
    void Finish(TReaderReport&) override {}

    TReadBackComparison Result() {
        if (FResult.outcome == TReadBackOutcome::Same) CloseRun(-1);
        if (FResult.outcome == TReadBackOutcome::Same && FNext != FRuns.size())
            Fail(TReadBackOutcome::OtherAddresses, FRuns[FNext].first);
        return FResult;
    }

  private:
    // The run that ended at FRunEnd is done; the next begins at NEXT.
    void CloseRun(int64_t next) {
        if (FRunEnd > FRunFirst) {
            if (FNext == FRuns.size() || FRuns[FNext] != TAddressRun{FRunFirst, FRunEnd}) {
                Fail(TReadBackOutcome::OtherAddresses, FRunFirst);
                return;
            }
            ++FNext;
        }
        FRunFirst = next;
    }
    bool Fail(TReadBackOutcome outcome, int64_t address) {
        FResult = {outcome, address};
        return false;
    }

    const TSparseImage& FImage;
    std::span<const TAddressRun> FRuns;
    uint8_t FFillByte;
    size_t FNext = 0;
    int64_t FRunFirst = 0;
    int64_t FRunEnd = 0;
    TReadBackComparison FResult;
    TRewrites FNone;
};

}  // namespace

namespace {

TReadBackComparison CompareWith(decltype(&record_input::ReadIntelHexRecords) read, TStream& stream,
                                const TSparseImage& image, std::span<const TAddressRun> runs,
                                uint8_t fillByte, bool sRecords,
                                const std::optional<TStartAddress>& start) {
    TComparingStore store(image, runs, fillByte);
    TReaderReport report;
    if (!read(store, stream, {}, &report)) return {TReadBackOutcome::NotReadable, 0};
    const TReadBackComparison found = store.Result();
    if (found.outcome != TReadBackOutcome::Same) return found;
    // S-records always end with a start address, 0 when none was given;
    // Intel HEX writes a segment start as 03 and any other as 05.
    const auto segment = [](const TStartAddress& given) {
        return given.kind == TStartAddress::TKind::Segment;
    };
    const bool same = sRecords ? report.startAddress && report.startAddress->value ==
                                                            (start ? StartAddressValue(*start) : 0)
                      : start ? report.startAddress &&
                                    segment(*report.startAddress) == segment(*start) &&
                                    report.startAddress->value == start->value
                              : !report.startAddress;
    if (!same) return {TReadBackOutcome::OtherStartAddress, 0};
    return found;
}

}  // namespace

TReadBackComparison CompareIntelHexReadBack(TStream& stream, const TSparseImage& image,
                                            std::span<const TAddressRun> runs, uint8_t fillByte,
                                            const std::optional<TStartAddress>& start) {
    return CompareWith(record_input::ReadIntelHexRecords, stream, image, runs, fillByte, false,
                       start);
}

TReadBackComparison CompareSRecordReadBack(TStream& stream, const TSparseImage& image,
                                           std::span<const TAddressRun> runs, uint8_t fillByte,
                                           const std::optional<TStartAddress>& start) {
    return CompareWith(record_input::ReadSRecordRecords, stream, image, runs, fillByte, true,
                       start);
}

}  // namespace bq
