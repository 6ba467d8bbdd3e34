// What the fuzz targets of the text formats' readers (TI-TXT, Verilog
// memory, MIF, COE) share: a read of any text, in a buffer at once and
// through a stream that gives a few bytes a call, must come to the same
// answer, image and place; a refusal must have its reason, words and a
// place inside the input; what a reader takes, its writer writes and the
// reader reads back into the same bytes.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bytequill/memory_text.h"
#include "conversion/wording.h"
#include "fuzz/fuzz_support.h"

namespace bq::fuzz {

using TTextReader = bool (*)(TSparseImage&, TStream&, const TLoadOptions&, TReaderReport*);
using TTextWriter = int32_t (*)(TStream&, const TSparseImage&, const TSaveOptions&, int64_t*);

// A stream that gives at most seven bytes a read, so that every token
// meets the end of what the reader holds somewhere.
class TTrickleStream : public TForwardingStream {
  public:
    using TForwardingStream::TForwardingStream;
    int32_t Read(void* buffer, int32_t count) override {
        return FInner.Read(buffer, std::min(count, 7));
    }
};

// Whether the text holds a decimal number above LIMIT: a MIF's DEPTH or a
// range could then ask for more memory than a fuzz run has.
inline bool HasNumberAbove(const std::string& text, uint64_t limit) {
    uint64_t value = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - '0'), limit + 1);
            if (value > limit) return true;
        } else {
            value = 0;
        }
    }
    return false;
}

inline void FuzzTextReader(const uint8_t* data, size_t size, TImageFormat format,
                           TTextReader reader, TTextWriter writer, bool wordsFromInput) {
    if (size == 0) return;
    // The first byte chooses the words; the rest is the text.
    const int32_t wordBytes = wordsFromInput ? 1 << (data[0] & 3) : 1;
    const bool bigEndian = (data[0] & 4) != 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const TLoadOptions options{.wordBytes = wordBytes, .wordBigEndian = bigEndian};

    TSparseImage image;
    TReaderReport report;
    TStringStream stream(text);
    const bool taken = reader(image, stream, options, &report);

    TSparseImage trickled;
    TReaderReport trickledReport;
    TStringStream inner(text);
    TTrickleStream trickle(inner);
    Require(reader(trickled, trickle, options, &trickledReport) == taken,
            "a read in small pieces takes what a read at once takes");
    Require(PiecesOf(trickled) == PiecesOf(image), "and the same bytes");
    Require(trickledReport.reason == report.reason &&
                trickledReport.stoppedAt.offset == report.stoppedAt.offset,
            "and stops at the same place for the same reason");

    if (!taken) {
        Require(report.reason != TDeclineReason::None, "a refusal has a reason");
        Require(!DescribeDecline(format, report).empty(), "a refusal has words");
        Require(report.stoppedAt.offset >= 0 &&
                    report.stoppedAt.offset <= static_cast<int64_t>(text.size()),
                "a refusal names a place inside the input");
        Require(report.stoppedAt.line >= 1 && report.stoppedAt.column >= 1,
                "with its line and column");
        return;
    }
    for (const TAddressRun& run : image.Runs())
        Require(run.first >= 0 && run.end <= TSparseImage::kAddressLimit,
                "what is read lies below 4 GiB");
    TStringStream written;
    TSaveOptions save{.dataSize = 1 + (data[0] >> 3), .fill = TFillMode::None};
    save.wordBytes = wordBytes;
    save.wordBigEndian = bigEndian;
    Require(writer(written, image, save, nullptr) == 0, "what was read can be written");
    TStringStream back(written.DataString());
    TSparseImage again;
    TReaderReport againReport;
    Require(reader(again, back, options, &againReport), "what is written reads back");
    Require(PiecesOf(again) == PiecesOf(image), "into the same bytes");
}

}  // namespace bq::fuzz
