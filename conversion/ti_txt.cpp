// TI-TXT, as TI's MSP430 and CC tools write it and their flashers take it:
//
//   @F000
//   31 40 00 03 B2 40 80 5A 20 01 D2 D3 22 00 D2 E3
//   21 00 3F 40
//   @FFFE
//   00 F0
//   q
//
// An "@" line gives the address of the bytes that follow (more than four
// digits above 0xFFFF), the bytes stand as hex pairs apart, and "q" ends
// the file.
#include <array>

#include "bytequill/memory_text.h"
#include "conversion/text_out.h"
#include "conversion/text_scan.h"

namespace bq {

bool BeginsLikeTiTxt(TStream& stream) {
    const int64_t position = stream.Position();
    bool like = false;
    if (stream.ReadNextAbove(0x20) == '@') {
        char digit = 0;
        like = stream.Read(&digit, 1) == 1 && text_scan::DigitValue(digit, 16) >= 0;
    }
    stream.SetPosition(position);
    return like;
}

namespace {

// The text from the scan's place on, the start of a file.
bool ReadText(text_scan::TTextScan& scan) {
    bool addressed = false;
    int64_t address = 0;
    for (;;) {
        if (addressed) {
            text_scan::TakeHexWords(scan, address, TSparseImage::kAddressLimit, 1, true,
                                    text_scan::TWordEnd::Blank, text_scan::TRunGoesOn::AtCounted);
            scan.TellProgress();
        }
        scan.SkipBlanks();
        const int c = scan.Peek();
        if (c < 0) {
            if (!addressed) return scan.Decline(TDeclineReason::NoRecords, scan.Offset());
            return scan.Unexpected("'q'");
        }
        if (c == '@') {
            const int64_t at = scan.Offset();
            scan.Skip();
            uint64_t value = 0;
            if (!scan.ReadValue(16, false, value)) return false;
            if (value >= static_cast<uint64_t>(TSparseImage::kAddressLimit))
                return scan.AddressPastTop(at);
            if (scan.Peek() > 0x20) return scan.NotDigit(16);
            address = static_cast<int64_t>(value);
            addressed = true;
            scan.Record();
            continue;
        }
        if (!addressed && c != 'q' && c != 'Q') {
            scan.Report().character = static_cast<uint8_t>(c);
            return scan.Decline(TDeclineReason::NoRecordAtStart, scan.Offset());
        }
        if (c == 'q' || c == 'Q') {
            scan.Skip();
            return scan.Taken();
        }
        // A byte pair that the fast path left: at the end of the input, or
        // a fault to be named.
        const int64_t at = scan.Offset();
        uint64_t value = 0;
        int32_t digits = 0;
        if (!scan.ReadValue(16, false, value, &digits)) return false;
        if (digits != 2) {
            if (digits > 2) return scan.ValueTooWide(8, at);
            if (scan.Peek() > 0x20) return scan.NotDigit(16);
            return scan.Unexpected("a second hex digit");
        }
        if (scan.Peek() > 0x20) return scan.NotDigit(16);
        if (address >= TSparseImage::kAddressLimit) return scan.AddressPastTop(at);
        const auto byte = static_cast<uint8_t>(value);
        scan.Put(address++, &byte, 1);
    }
}

}  // namespace

bool ReadTiTxt(TSparseImage& image, TStream& stream, const TLoadOptions& options,
               TReaderReport* report) {
    // Read as one: the scan is as fast as the system gives the text, so
    // sections on threads would add a pass and their joins to it.
    text_scan::TTextScan scan(image, stream, options, report);
    return ReadText(scan);
}

int32_t WriteTiTxt(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                   int64_t* lines) {
    const int32_t lineBytes = std::clamp(options.dataSize, 1, 255);
    // "XX " for every byte; four characters each so that one copy lays one
    // out (the fourth is overwritten by the next).
    static constexpr auto kSpaced = [] {
        std::array<std::array<char, 4>, 256> spaced{};
        for (size_t value = 0; value < 256; ++value)
            spaced[value] = {hex_tables::kDigitPairs[value][0], hex_tables::kDigitPairs[value][1],
                             ' ', ' '};
        return spaced;
    }();
    const int64_t chunkSize = text_out::ChunkOfLines(lineBytes);
    const std::vector<TAddressRun> runs = RunsToWrite(image, options.fill);
    int64_t written = 1;  // q
    for (const TAddressRun& run : runs)
        written += 1 + (run.end - run.first + lineBytes - 1) / lineBytes;
    if (lines != nullptr) *lines = written;
    const auto layout = [&](text_out::TTextOut& out, const TAddressRun& run, int64_t first,
                            int64_t end) {
        if (first == run.first) {
            char* line = out.Room(16);
            line[0] = '@';
            const int digits = text_out::HexDigitsOf(static_cast<uint64_t>(run.first), 4);
            text_out::EncodeHex64(line + 1, static_cast<uint64_t>(run.first), digits);
            line[1 + digits] = '\n';
            out.Wrote(static_cast<size_t>(digits + 2));
        }
        std::vector<uint8_t> buffer;
        return text_out::ForEachChunk(
            image, first, end, options.fillByte, chunkSize, buffer,
            [&](int64_t, const uint8_t* bytes, int32_t count) {
                char* const begin = out.Room(3 * static_cast<size_t>(count) + 1);
                char* p = begin;
                for (int32_t done = 0; done < count; done += lineBytes) {
                    const int32_t n = std::min(lineBytes, count - done);
                    for (int32_t i = 0; i < n; ++i, p += 3)
                        std::memcpy(p, kSpaced[bytes[done + i]].data(), 4);
                    p[-1] = '\n';
                }
                out.Wrote(static_cast<size_t>(p - begin));
                return !out.Failed();
            });
    };
    if (!text_out::WriteRunsInParts(stream, image, runs, chunkSize, 3, 1, options.progress, layout))
        return -1;
    text_out::TTextOut out(stream);
    char* const q = out.Room(2);
    q[0] = 'q';
    q[1] = '\n';
    out.Wrote(2);
    return out.Finish();
}

}  // namespace bq
