// What the fuzz targets share.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bytequill/load_report.h"
#include "bytequill/sparse_image.h"
#include "bytequill/stream.h"

namespace bq::fuzz {

// A stream that passes the five plain calls on to another and nothing
// else: its ReadNextAbove is the base's byte-at-a-time loop, and it holds
// nothing ahead, so that readers take every record the record-by-record
// way.
class TForwardingStream : public TStream {
  public:
    explicit TForwardingStream(TStream& inner) : FInner(inner) {}
    int64_t Size() override { return FInner.Size(); }
    int64_t Position() override { return FInner.Position(); }
    void SetPosition(int64_t position) override { FInner.SetPosition(position); }
    int32_t Read(void* buffer, int32_t count) override { return FInner.Read(buffer, count); }
    int32_t Write(const void* buffer, int32_t count) override {
        return FInner.Write(buffer, count);
    }

  protected:
    TStream& FInner;
};

// The same with the inner stream's own scan for blanks: what the readers
// take where the records lie must be what they take one record at a time.
class TNothingAheadStream : public TForwardingStream {
  public:
    using TForwardingStream::TForwardingStream;
    int ReadNextAbove(uint8_t limit) override { return FInner.ReadNextAbove(limit); }
};

// Everything a reader's report tells, as one line, for comparing two reads.
inline std::string ReaderFacts(const TReaderReport& report) {
    std::string facts;
    const auto add = [&facts](const char* name, int64_t value) {
        facts.append(name).append("=").append(std::to_string(value)).append(" ");
    };
    const auto start = [&add](const char* name, const std::optional<TStartAddress>& given) {
        add(name, given ? static_cast<int64_t>(given->kind) << 32 | given->value : -1);
    };
    add("records", report.records);
    add("data", report.dataRecords);
    for (const TAddressRun& run : report.runs) add(std::to_string(run.first).c_str(), run.end);
    add("checksums", report.checksumErrors);
    add("firstChecksumAt", report.firstChecksumError.offset);
    start("start", report.startAddress);
    start("firstStart", report.firstStartAddress);
    add("count", report.countRecord.value_or(-1));
    add("rewritten", report.bytesRewritten);
    add("differing", report.bytesRewrittenDiffering);
    add("firstRewriteAddress", report.firstRewriteAddress);
    add("firstRewriteAt", report.firstRewrite.offset);
    add("origin", report.origin);
    add("reason", static_cast<int64_t>(report.reason));
    add("stoppedAt", report.stoppedAt.offset);
    add("character", report.character);
    add("type", report.recordType);
    add("extent", report.extent);
    add("given", report.checksumGiven);
    add("expected", report.checksumExpected);
    return facts;
}

// Stops the run with a message a fuzzer log shows.
inline void Require(bool condition, const char* what) {
    if (!condition) {
        __builtin_printf("property broken: %s\n", what);
        __builtin_trap();
    }
}

// The pieces of IMAGE, runs merged, as (address, bytes).
inline std::vector<std::pair<int64_t, std::string>> PiecesOf(const TSparseImage& image) {
    std::vector<std::pair<int64_t, std::string>> pieces;
    for (const TAddressRun& run : image.Runs()) {
        std::string bytes(static_cast<size_t>(run.end - run.first), '\0');
        image.Read(run.first,
                   std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
        pieces.emplace_back(run.first, std::move(bytes));
    }
    return pieces;
}

}  // namespace bq::fuzz
