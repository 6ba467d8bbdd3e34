#include "conversion/text_scan.h"

#include <algorithm>

namespace bq::text_scan {

TTextScan::TTextScan(TSparseImage& image, TStream& stream, const TLoadOptions& options,
                     TReaderReport* report)
    : FImage(image),
      FStream(stream),
      FReport(report != nullptr ? *report : FOwnReport),
      FProgress(options.progress ? &options.progress : nullptr),
      FStart(stream.Position()),
      FBuffer(kBufferSize),
      FAt(FBuffer.data()),
      FEnd(FBuffer.data()) {
    FImage.Clear();
    FReport = TReaderReport{};
    if (FProgress != nullptr) FTotal = stream.Size() - FStart;
}

bool TTextScan::Refill(int32_t wanted) {
    if (FInputEnded) return FEnd - FAt >= wanted;
    // What is left moves to the front; the rest of the buffer is read.
    const auto kept = static_cast<size_t>(FEnd - FAt);
    char* const front = FBuffer.data();
    FBase += FAt - front;
    std::memmove(front, FAt, kept);
    size_t filled = kept;
    while (filled < FBuffer.size()) {
        const auto want = static_cast<int32_t>(FBuffer.size() - filled);
        const int32_t got = FStream.Read(front + filled, want);
        if (got <= 0) {
            FInputEnded = true;
            break;
        }
        filled += static_cast<size_t>(got);
        if (filled >= kept + static_cast<size_t>(wanted) && filled >= kLookAhead) break;
    }
    FAt = front;
    FEnd = front + filled;
    return FEnd - FAt >= wanted;
}

bool TTextScan::SkipPast(const char* terminator) {
    const size_t length = std::strlen(terminator);
    for (;;) {
        if (Ensure(static_cast<int32_t>(length)) < static_cast<int64_t>(length)) {
            FAt = FEnd;
            return false;
        }
        const char* const last = FEnd - length;
        for (const char* p = FAt; p <= last; ++p) {
            if (*p == terminator[0] && std::memcmp(p, terminator, length) == 0) {
                FAt = p + length;
                return true;
            }
        }
        FAt = last + 1;
    }
}

bool TTextScan::ReadValue(int radix, bool underscores, uint64_t& value, int32_t* digits) {
    const int64_t start = Offset();
    uint64_t result = 0;
    int32_t count = 0;
    for (;;) {
        const int c = Peek();
        if (underscores && c == '_' && count > 0) {
            Skip();
            continue;
        }
        const int digit = DigitValue(c, radix);
        if (digit < 0) break;
        if (result > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(radix))
            return ValueTooWide(64, start);
        result = result * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
        ++count;
        Skip();
    }
    if (count == 0) return NotDigit(radix);
    value = result;
    if (digits != nullptr) *digits = count;
    return true;
}

void TTextScan::Finish() {
    Flush();
    FImage.Settle();
    FImage.DiscardSpare();
    FReport.runs = FImage.Runs();
    const TRewrites& rewrites = FImage.Rewrites();
    FReport.bytesRewritten = rewrites.bytes;
    FReport.bytesRewrittenDiffering = rewrites.differing;
    FReport.firstRewriteAddress = rewrites.firstAddress;
    FReport.records = FRecords;
    FReport.dataRecords = FRecords;
    FReport.extent = 0;
}

bool TTextScan::Taken() {
    Finish();
    FReport.reason = TDeclineReason::None;
    return true;
}

bool TTextScan::Decline(TDeclineReason reason, int64_t offset) {
    Finish();
    FReport.reason = reason;
    FStream.SetPosition(FStart);
    FReport.stoppedAt = LocateOffset(FStream, offset);
    return false;
}

bool TTextScan::Unexpected(const char* expected) {
    const int c = Peek();
    FReport.expected = expected;
    FReport.atEnd = c < 0;
    FReport.character = static_cast<uint8_t>(c < 0 ? 0 : c);
    return Decline(TDeclineReason::Unexpected, Offset());
}

bool TTextScan::NotDigit(int radix) {
    const int c = Peek();
    if (c <= 0x20) return Unexpected(radix == 16 ? "a hex digit" : "a digit");
    FReport.character = static_cast<uint8_t>(c);
    FReport.radix = radix;
    return Decline(TDeclineReason::NotDigit, Offset());
}

bool TTextScan::ValueTooWide(int32_t bits, int64_t offset) {
    FReport.wordBits = bits;
    return Decline(TDeclineReason::ValueTooWide, offset);
}

int64_t TakeHexWords(TTextScan& scan, int64_t& address, int64_t limit, int32_t bytes,
                     bool bigEndian, TWordEnd ends) {
    const int32_t digits = 2 * bytes;
    const auto blank = [](char c) { return static_cast<uint8_t>(c) <= 0x20; };
    const auto ended = [&](char c) {
        return blank(c) || (ends == TWordEnd::BlankOrComma && c == ',') ||
               (ends == TWordEnd::BlankOrSemicolon && c == ';');
    };
    int64_t taken = 0;
    for (;;) {
        scan.Ensure(TTextScan::kLookAhead);
        const char* p = scan.At();
        const char* const end = scan.End();
        const int64_t room = std::min<int64_t>(limit - address, 1024);
        while (p < end && blank(*p)) ++p;
        if (end - p <= digits || room < bytes) return taken;
        uint8_t* const out = scan.Room(address, static_cast<int32_t>(room));
        int32_t count = 0;
        uint8_t word[8];
        while (count + bytes <= room && end - p > digits && ended(p[digits])) {
            uint32_t sum = 0;
            if (!DecodeHexPairs(p, bytes, bigEndian ? out + count : word, sum)) break;
            if (!bigEndian)
                for (int32_t i = 0; i < bytes; ++i) out[count + i] = word[bytes - 1 - i];
            count += bytes;
            p += digits;
            while (p < end && blank(*p)) ++p;
            if (ends == TWordEnd::BlankOrComma && p < end && *p == ',') {
                ++p;
                while (p < end && blank(*p)) ++p;
            }
        }
        scan.Took(count);
        address += count;
        taken += count;
        scan.MoveTo(p);
        if (count + bytes <= room) return taken;
    }
}

}  // namespace bq::text_scan
