// Xilinx coefficient files as Vivado's block memory generator reads them:
//
//   ; a comment
//   memory_initialization_radix=16;
//   memory_initialization_vector=
//   0123, 4567,
//   89AB CDEF;
//
// The vector gives the memory's words from address 0 on, apart by commas
// or blanks, and ends with ";". The memory's width is the core's, not the
// file's: words are of the load's word size.
#include <string>

#include "bytequill/memory_text.h"
#include "conversion/text_out.h"
#include "conversion/text_scan.h"

namespace bq {

namespace {

using text_scan::TTextScan;

constexpr std::string_view kRadixKey = "MEMORY_INITIALIZATION_RADIX";
constexpr std::string_view kVectorKey = "MEMORY_INITIALIZATION_VECTOR";

// Passes over blanks and, where a statement may begin, comments: ";" to
// the end of the line.
void SkipBlanksAndComments(TTextScan& scan) {
    for (;;) {
        scan.SkipBlanks();
        if (scan.Peek() != ';') return;
        scan.SkipLine();
    }
}

std::string ReadKeyword(TTextScan& scan) {
    return text_scan::ReadKeyword(scan, 40);
}

}  // namespace

namespace {

// The statements before the vector; the radix they give, or 0 where the
// read stopped there.
int ReadHeader(TTextScan& scan) {
    int radix = 0;
    for (;;) {
        SkipBlanksAndComments(scan);
        const int64_t at = scan.Offset();
        const int c = scan.Peek();
        if (c < 0) {
            if (radix == 0) return scan.Decline(TDeclineReason::NoRecords, at);
            return scan.Unexpected(kVectorKey.data());
        }
        const std::string keyword = ReadKeyword(scan);
        if (keyword != kRadixKey && keyword != kVectorKey) {
            scan.Report().expected = "memory_initialization_radix or memory_initialization_vector";
            scan.Report().character = static_cast<uint8_t>(c);
            return scan.Decline(TDeclineReason::Unexpected, at);
        }
        scan.SkipBlanks();
        if (scan.Peek() != '=') return scan.Unexpected("'='");
        scan.Skip();
        scan.SkipBlanks();
        if (keyword == kRadixKey) {
            const int64_t valueAt = scan.Offset();
            const int first = scan.Peek();
            uint64_t value = 0;
            if (!scan.ReadValue(10, false, value)) return 0;
            if (value != 2 && value != 8 && value != 10 && value != 16) {
                scan.Report().expected = "a radix of 2, 8, 10 or 16";
                scan.Report().character = static_cast<uint8_t>(first);
                return scan.Decline(TDeclineReason::Unexpected, valueAt);
            }
            radix = static_cast<int>(value);
            scan.SkipBlanks();
            if (scan.Peek() != ';') return scan.Unexpected("';'");
            scan.Skip();
            continue;
        }
        if (radix == 0) {
            scan.Report().expected = "memory_initialization_radix";
            return scan.Decline(TDeclineReason::MissingHeader, at);
        }
        return radix;
    }
}

// The vector's words from the scan's place on, from address 0 up to ";".
bool ReadVector(TTextScan& scan, int radix, int32_t bytes, bool bigEndian) {
    const int32_t bits = 8 * bytes;
    int64_t address = 0;
    // After a word read one at a time, its separator is still to come;
    // the words taken many at a time take theirs.
    for (bool separator = false;;) {
        if (separator) {
            scan.SkipBlanks();
            if (scan.Peek() == ',') scan.Skip();
            separator = false;
        }
        if (radix == 16)
            text_scan::TakeHexWords(scan, address, TSparseImage::kAddressLimit, bytes, bigEndian,
                                    text_scan::TWordEnd::BlankOrComma);
        scan.TellProgress();
        scan.SkipBlanks();
        const int c = scan.Peek();
        if (c == ';') {
            scan.Skip();
            return scan.Taken();
        }
        if (c < 0) return scan.Unexpected("';'");
        const int64_t valueAt = scan.Offset();
        uint64_t value = 0;
        if (!scan.ReadValue(radix, false, value)) return false;
        if (bits < 64 && (value >> bits) != 0) return scan.ValueTooWide(bits, valueAt);
        if (address + bytes > TSparseImage::kAddressLimit) return scan.AddressPastTop(valueAt);
        scan.PutWord(address, value, bytes, bigEndian);
        address += bytes;
        scan.Record();
        separator = true;
        const int next = scan.Peek();
        if (next > 0x20 && next != ',' && next != ';') return scan.NotDigit(radix);
    }
}

}  // namespace

bool ReadCoe(TSparseImage& image, TStream& stream, const TLoadOptions& options,
             TReaderReport* report) {
    const int32_t bytes = IsWordBytes(options.wordBytes) ? options.wordBytes : 1;
    const bool bigEndian = options.wordBigEndian;
    // Read as one: the scan is as fast as the system gives the text, so
    // sections on threads would add a pass and their joins to it.
    TTextScan scan(image, stream, options, report);
    const int given = ReadHeader(scan);
    return given != 0 && ReadVector(scan, given, bytes, bigEndian);
}

int32_t WriteCoe(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                 int64_t* lines) {
    const int32_t bytes = IsWordBytes(options.wordBytes) ? options.wordBytes : 1;
    const int32_t digits = 2 * bytes;
    const int32_t lineWords = text_out::LineWords(options.dataSize, bytes);
    const int32_t lineBytes = lineWords * bytes;
    const int64_t origin = BinaryOrigin(image, options.fill);
    int64_t end = image.Empty() ? origin : image.End();
    end = origin + (end - origin + bytes - 1) / bytes * bytes;
    const int64_t words = (end - origin) / bytes;
    if (lines != nullptr) *lines = 3 + std::max<int64_t>(1, (words + lineWords - 1) / lineWords);
    {
        char first[17];
        text_out::EncodeHex64(first, static_cast<uint64_t>(origin), 8);
        text_out::TTextOut out(stream);
        out.Put("; " + std::to_string(words) + (words == 1 ? " word" : " words") + " of " +
                std::to_string(8 * bytes) + " bits from address 0x" + std::string(first, 8) +
                "\nmemory_initialization_radix=16;\nmemory_initialization_vector=\n");
        if (words == 0) out.Put(";\n");
        if (out.Finish() != 0) return -1;
    }
    const int64_t chunkSize = text_out::ChunkOfLines(lineBytes);
    const auto layout = [&](text_out::TTextOut& out, const TAddressRun&, int64_t from, int64_t to) {
        std::vector<uint8_t> buffer;
        return text_out::ForEachChunk(
            image, from, to, options.fillByte, chunkSize, buffer,
            [&](int64_t at, const uint8_t* chunk, int32_t count) {
                char* const begin =
                    out.Room(static_cast<size_t>(count / bytes) * static_cast<size_t>(digits + 1) +
                             static_cast<size_t>(count / lineBytes) + 2);
                char* p = begin;
                for (int32_t done = 0; done < count; done += lineBytes) {
                    const int32_t n = std::min(lineBytes, count - done);
                    for (int32_t i = 0; i < n; i += bytes, p += digits + 1) {
                        text_out::EncodeWord(p, chunk + done + i, bytes, options.wordBigEndian);
                        p[digits] = ',';
                    }
                    *p++ = '\n';
                }
                // The last word ends the vector.
                if (at + count == end) p[-2] = ';';
                out.Wrote(static_cast<size_t>(p - begin));
                return !out.Failed();
            });
    };
    const std::vector<TAddressRun> runs =
        words == 0 ? std::vector<TAddressRun>{} : std::vector<TAddressRun>{{origin, end}};
    return text_out::WriteRunsInParts(stream, image, runs, chunkSize, digits + 1, bytes,
                                      options.progress, layout)
               ? 0
               : -1;
}

}  // namespace bq
