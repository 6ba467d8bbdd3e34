/*
 * Derives answers from a load's results: the bytes written, the decline that explains a binary
 * result, and a start address as one number. The byte count adds up run lengths without looking
 * for overlap, so it is right only once MergeRuns has joined the runs.
 */
#include "bytequill/load_report.h"

#include <algorithm>
#include <cstdio>

namespace bq {

int64_t RunBytes(std::span<const TAddressRun> runs) {
    int64_t bytes = 0;
    for (const TAddressRun& run : runs) bytes += run.end - run.first;
    return bytes;
}

int64_t TLoadReport::BytesWritten() const {
    return RunBytes(runs);
}

const TDecline* TLoadReport::RelevantDecline() const {
    // The reader whose record mark the input begins with is the one that
    // got past the first byte.
    for (const TDecline& decline : declines) {
        const TDeclineReason reason = decline.reader.reason;
        if (reason != TDeclineReason::NoRecordAtStart && reason != TDeclineReason::NoRecords)
            return &decline;
    }
    return nullptr;
}

const TDecline* TLoadReport::BinaryReason() const {
    if (format != TImageFormat::Binary) return nullptr;
    if (const TDecline* relevant = RelevantDecline()) return relevant;
    // With no telling decline, the first one serves if the input at least began like records;
    // otherwise null.
    return beginsLikeRecords && !declines.empty() ? &declines.front() : nullptr;
}

uint32_t StartAddressValue(const TStartAddress& start) {
    // A segment start holds the segment in the high half: 0x12340010 gives 0x12340 + 0x10 =
    // 0x12350.
    return start.kind == TStartAddress::TKind::Segment
               ? ((start.value >> 16) << 4) + (start.value & 0xFFFF)
               : start.value;
}

void MergeRuns(std::vector<TAddressRun>& runs) {
    // The common case, records in address order with gaps between the
    // runs, needs nothing done.
    const auto notApart = [](const TAddressRun& a, const TAddressRun& b) {
        // Ends are exclusive, so runs that merely touch also join: 0-16 and 16-32 become 0-32.
        return b.first <= a.end;
    };
    if (std::adjacent_find(runs.begin(), runs.end(), notApart) == runs.end()) return;
    std::sort(runs.begin(), runs.end(),
              [](const TAddressRun& a, const TAddressRun& b) { return a.first < b.first; });
    size_t merged = 0;
    for (size_t i = 1; i < runs.size(); ++i) {
        if (runs[i].first <= runs[merged].end) {
            // A run may lie inside the one before, so the larger end stays.
            runs[merged].end = std::max(runs[merged].end, runs[i].end);
        } else {
            runs[++merged] = runs[i];
        }
    }
    runs.resize(runs.empty() ? 0 : merged + 1);
}

}  // namespace bq
