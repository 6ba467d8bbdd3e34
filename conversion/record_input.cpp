/*
 * Takes the bytes that a record reader decodes, puts them in a flat or sparse image and reports
 * how the read went. A reader's body drives a TRecordRead, which hands data to a TByteStore and
 * ends through Taken or Stop; both finish the store before its totals are copied into the report.
 * Reading into a sparse image tries sections first, then one plain read. If that read wrote bytes
 * twice, the stream is replayed from the same start into a store that only looks for the first
 * overlap.
 */
#include "conversion/record_input.h"

#include <algorithm>

namespace bq::record_input {

// Rare: data below the first data's block. The image moves up to make room.
void TImageStore::MoveOriginDown(int64_t block) {
    const int64_t shift = FOrigin - block;
    const int32_t length = FImage.Length();
    // Checked in 64 bits before anything changes, so the narrowing below cannot lose bits.
    if (length + shift > kHighestReservableAddress) RaiseAddressRange(INT32_MAX);
    const auto by = static_cast<int32_t>(shift);
    FImage.SetLength(length + by, 0xFF);
    std::memmove(FImage.Data() + by, FImage.Data(), static_cast<size_t>(length));
    // The move leaves old data in the gap at the bottom, which must read as unwritten again.
    std::memset(FImage.Data(), 0xFF, static_cast<size_t>(by));
    // The extent counts from the origin, so it rises by as much as the origin falls: from 0x20000
    // to 0x10000 adds 0x10000.
    FExtent += by;
    FOrigin = block;
}

// The fill of a large growth, a step at a time, telling each step; the
// address's own check and the last bit of growth stay ReserveByte's.
void TImageStore::GrowTowards(int64_t address) {
    // An address that ReserveByte will refuse must not first cost a huge fill.
    if (address < 0 || address > kHighestReservableAddress) return;
    const int64_t start = FImage.Length();
    const int64_t total = address - start;
    while (int64_t{FImage.Length()} + kFarGrowth < address) {
        FImage.SetLength(FImage.Length() + kFarGrowth, 0xFF);
        (*FProgress)(FImage.Length() - start, total);
    }
}

// A record below the highest address written so far: from here on runs are
// kept sorted, and the bytes it writes over earlier ones are counted, and
// compared with them while they still hold their old values.
void TImageStore::NoteOutOfOrder(int64_t first, const uint8_t* bytes, int32_t count) {
    if (!FSorted) {
        // Runs() must be called while FSorted is still false; afterwards it would return the empty
        // map.
        for (const TAddressRun& run : Runs()) FSortedRuns[run.first] = run.end;
        FSorted = true;
        FRunEnd = INT64_MAX;
    }
    const int64_t end = first + count;
    // Step back to the last run beginning at or below FIRST, the only lower one that can reach it.
    // With runs 10-20 and 30-40 (hex, ends exclusive), a record 18-30 counts 8 rewritten bytes at
    // 18 and merges everything into 10-40, since touching runs join too.
    auto at = FSortedRuns.upper_bound(first);
    if (at != FSortedRuns.begin()) --at;
    int64_t mergedFirst = first, mergedEnd = end;
    while (at != FSortedRuns.end() && at->first <= end) {
        const int64_t from = std::max(first, at->first), to = std::min(end, at->second);
        if (from < to) {
            // The lowest rewritten address of the first overlapping record, not of the whole read.
            if (FRewrites.bytes == 0) FRewrites.firstAddress = from;
            FRewrites.bytes += to - from;
            for (int64_t address = from; address < to; ++address)
                if (FImage[static_cast<int32_t>(address - FOrigin)] != bytes[address - first])
                    ++FRewrites.differing;
        }
        if (at->second < first) {  // the run below, not touching
            ++at;
            continue;
        }
        mergedFirst = std::min(mergedFirst, at->first);
        mergedEnd = std::max(mergedEnd, at->second);
        at = FSortedRuns.erase(at);
    }
    FSortedRuns[mergedFirst] = mergedEnd;
}

std::vector<TAddressRun> TImageStore::Runs() const {
    std::vector<TAddressRun> runs;
    if (FSorted) {
        runs.reserve(FSortedRuns.size());
        for (const auto& [first, end] : FSortedRuns) runs.push_back({first, end});
        return runs;
    }
    runs = FRuns;
    if (FRunEnd > FRunFirst) runs.push_back({FRunFirst, FRunEnd});
    return runs;
}

void TImageStore::Finish(TReaderReport& report) {
    report.runs = Runs();
    report.extent = FExtent;
    report.origin = FOrigin;
}

void TSparseStore::Finish(TReaderReport& report) {
    // Settling comes before the runs are taken, and before TRecordRead::Finish asks for the
    // rewrites, which the image counts only once a read is done.
    FImage.Settle();
    FImage.DiscardSpare();
    report.runs = FImage.Runs();
}

bool TOverlapFindingStore::Store(int64_t first, const uint8_t*, int32_t count) {
    if (FFound.bytes > 0) return false;
    const int64_t end = first + count;
    if (!FSorted && first >= FEnd) {
        // In address order: the run of the last store grows, or one begins.
        if (!FRuns.empty() && std::prev(FRuns.end())->second == first)
            std::prev(FRuns.end())->second = end;
        else
            FRuns.emplace_hint(FRuns.end(), first, end);
        FEnd = end;
        return false;
    }
    // Stays set for good: FEnd is no longer kept up, so the fast path above could miss an overlap.
    FSorted = true;
    auto at = FRuns.upper_bound(first);
    // Stored runs never overlap, so checking the neighbour on each side is enough. After 100-110
    // (hex), a store at 108 is caught here because 110 > 108.
    if (at != FRuns.begin() && std::prev(at)->second > first) {
        FFound.bytes = 1;
        return true;
    }
    if (at != FRuns.end() && at->first < end) {
        FFound.bytes = 1;
        return true;
    }
    FRuns[first] = end;
    // True only means out of order; TRecordRead notes a rewrite only when FFound.bytes is also
    // above 0.
    return true;
}

bool ReadIntoSparseImage(TSparseImage& image, const TRecordFormat& format, TStream& stream,
                         const TLoadOptions& options, TReaderReport* report) {
    if (const std::optional<bool> taken = ReadInSections(image, format, stream, options, report))
        return *taken;
    const TRecordsBody body = format.body;
    // Kept for the replay, since the body moves the stream.
    const int64_t start = stream.Position();
    TSparseStore store(image);
    const bool taken = body(store, stream, options, report);
    if (report == nullptr || report->bytesRewritten == 0) return taken;
    TOverlapFindingStore where;
    FindFirstRewrite(body, where, stream, start, options, *report);
    return taken;
}

void FindFirstRewrite(TRecordsBody body, TByteStore& where, TStream& stream, int64_t start,
                      const TLoadOptions& options, TReaderReport& report) {
    const int64_t end = stream.Position();
    stream.SetPosition(start);
    TLoadOptions again;
    // No checksum question is set, so AcceptChecksum falls to this prompt and wrong checksums pass
    // silently.
    again.checksumPrompt = [](std::string_view, std::string_view) { return true; };
    again.countRecordEnds = options.countRecordEnds;
    TReaderReport found;
    body(where, stream, again, &found);
    // Only this place is copied; the other results stay those of the first read.
    report.firstRewrite = found.firstRewrite;
    stream.SetPosition(end);
}

// Holds references to the options' callables and to the caller's report, so both must outlive this
// object.
TRecordRead::TRecordRead(TByteStore& store, TStream& stream, const TLoadOptions& options,
                         TReaderReport* report, std::string_view checksumText)
    : FStream(stream),
      FChecksumPrompt(options.checksumPrompt),
      FChecksumQuestion(options.checksumQuestion),
      FChecksumText(checksumText),
      FReport(report != nullptr ? *report : FOwnReport),
      FStore(store),
      FProgress(options.progress ? &options.progress : nullptr),
      FStart(stream.Position()) {
    FReport = TReaderReport{};
    if (FProgress != nullptr) FProgressTotal = stream.Size();
}

void TRecordRead::TellProgress() {
    // NextRecordMark tests for exactly 0. RecordsBeforeProgress gives one less than the countdown,
    // so records taken ahead leave at least 1 for it.
    FProgressCountdown = kRecordsBetweenProgress;
    (*FProgress)(FStream.Position(), FProgressTotal);
}

void TRecordRead::Finish() {
    FStore.Finish(FReport);
    const TRewrites& rewrites = FStore.Rewrites();
    FReport.bytesRewritten = rewrites.bytes;
    FReport.bytesRewrittenDiffering = rewrites.differing;
    FReport.firstRewriteAddress = rewrites.firstAddress;
    FReport.records = FRecords;
    FReport.dataRecords = FDataRecords;
}

bool TRecordRead::Taken() {
    // Cuts off the growth slack past the extent; a stopped read skips this step.
    FStore.Keep();
    Finish();
    FReport.reason = TDeclineReason::None;
    return true;
}

bool TRecordRead::Stop(TDeclineReason reason, int64_t offset) {
    Finish();
    FReport.reason = reason;
    FReport.stoppedAt.offset = offset;
    return false;
}

bool TRecordRead::NotAtRecordMark(int mark) {
    const bool none = FRecords == 0;
    if (mark < 0)
        return Stop(none ? TDeclineReason::NoRecords : TDeclineReason::NoEndRecord, Here());
    FReport.character = static_cast<uint8_t>(mark);
    return Stop(none ? TDeclineReason::NoRecordAtStart : TDeclineReason::StrayCharacter,
                RecordStart());
}

bool TRecordRead::NotHexDigit(const char* text, int32_t from, int32_t digits) {
    // The caller already knows the field is bad, so the last digit needs no test. For "12G4" at
    // FROM 3, bad ends at 2 and the offset is the record's start + 6.
    int32_t bad = 0;
    while (bad + 1 < digits && DecodeHex(text + from + bad, 1) >= 0) ++bad;
    FReport.character = static_cast<uint8_t>(text[from + bad]);
    // The mark comes before TEXT.
    return Stop(TDeclineReason::NotHexDigit, RecordStart() + 1 + from + bad);
}

}  // namespace bq::record_input
