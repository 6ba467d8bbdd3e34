/*
 * Turns a sparse image into S-record text: an optional header, the data records, a count of them
 * and a termination record with the start address. The address width is settled first, because the
 * data record type, the room for data and the narrowest termination all follow from it. One layout
 * function builds each record, whichever output it goes to. The count record has to come after the
 * data walk, since its value is how far the output's record counter moved during it.
 */
#include <algorithm>
#include <cstring>

#include "conversion/fileformatreader.h"
#include "conversion/record_layout.h"

namespace bq {

namespace {

using record_layout::TSparseBytes;

// Lays out one S-record of TYPE with an address of WIDTH bytes and COUNT
// data bytes into LINE and returns its length, line end included. The
// count byte counts the address, the data and the checksum.
int32_t FormatSRecord(char* line, int32_t type, uint32_t address, int32_t width,
                      const uint8_t* bytes, int32_t count) {
    char* p = line;
    *p++ = srecord::kRecordMark;
    *p++ = static_cast<char>('0' + type);
    // With a 2-byte address and 16 data bytes this is 19, written as 13.
    const int32_t length = width + count + 1;
    EncodeHex(p, length, 2);
    p += 2;
    // The checksum covers the count byte too, so the sum starts from it rather than from 0.
    uint32_t sum = static_cast<uint32_t>(length);
    // Most significant byte first: 0x1234 at width 2 gives 12, then 34. Address bits above WIDTH
    // are dropped, so the caller must pass a width that holds the address.
    for (int32_t i = width - 1; i >= 0; --i) {
        const uint32_t byte = (address >> (8 * i)) & 0xFF;
        EncodeHex(p, static_cast<int32_t>(byte), 2);
        p += 2;
        sum += byte;
    }
    sum += EncodeHexBytes(p, bytes, count);
    p += 2 * count;
    // Only the low byte of the inverted sum counts. An S9 record for address 0 has length 3 and
    // sum 3, which gives FC: S9030000FC.
    EncodeHex(p, static_cast<int32_t>(~sum & 0xFF), 2);
    p += 2;
    for (char c : intel_hex::kLineEnd) *p++ = c;
    return static_cast<int32_t>(p - line);
}

}  // namespace

// LINE needs room for 6 + 2 * (WIDTH + COUNT) characters and the line end; no terminating zero is
// added.
int32_t record_layout::FormatSRecordLine(char* line, int32_t type, uint32_t address,
                                         int32_t width, const uint8_t* bytes, int32_t count) {
    return FormatSRecord(line, type, address, width, bytes, count);
}

// A length set in the options wins as it stands. Otherwise the highest address decides: an image
// ending at 0x10000 has 0xFFFF as its last address and takes 2 bytes, one byte more takes 3. An
// empty image takes 2.
int32_t SRecordAddressLength(const TSparseImage& image, const TSaveOptions& options) {
    if (options.addressLength != 0) return options.addressLength;
    const int64_t highest = image.Empty() ? 0 : image.End() - 1;
    return highest <= 0xFFFF ? 2 : highest <= 0xFFFFFF ? 3 : 4;
}

// The count byte stops at 255 and also covers the address and the checksum, which leaves 252, 251
// or 250 data bytes for widths 2, 3 and 4.
int32_t LargestSRecordData(int32_t addressLength) {
    return 255 - addressLength - 1;
}

int32_t WriteSRecords(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                      int64_t* records) {
    const int32_t width = SRecordAddressLength(image, options);
    const int32_t dataType = width - 1;  // S1, S2, S3
    const int32_t recordSize = RecordDataSize(TRecordFormat::SRecords, options.dataSize, width);
    // Only what stores wrote is the pieces themselves, walked as runs; with
    // fill, one run.
    const std::vector<TAddressRun> filled = options.fill == TFillMode::None
                                                ? std::vector<TAddressRun>{}
                                                : RunsToWrite(image, options.fill);
    TSparseBytes source(image, options.fillByte);
    uint8_t fill[255];
    std::memset(fill, options.fillByte, sizeof fill);
    record_layout::TLineOutput out(stream, records);
    char* line = out.Line();
    const auto put = [&out](int32_t size) { return out.Put(size); };
    const auto finish = [&out](int32_t result) { return out.Finish(result); };
    const std::string_view header = options.header;
    // The header record has a 2-byte address of 0, so text beyond 252 characters is cut to keep
    // the count byte within 255. An empty header still gives a record, one without data.
    if (options.writeHeader &&
        !put(FormatSRecord(line, srecord::kHeader, 0, 2,
                           reinterpret_cast<const uint8_t*>(header.data()),
                           static_cast<int32_t>(std::min<size_t>(header.size(), 252)))))
        return finish(-1);
    const bool pieces = options.fill == TFillMode::None;
    const int64_t origin = pieces ? image.First() : filled.empty() ? 0 : filled.front().first;
    const int64_t end = pieces ? image.End() : filled.empty() ? 0 : filled.back().end;
    // Every 4 MiB of addresses, for whoever follows a long write.
    const auto tell = [&](int64_t block) {
        if (options.progress) options.progress(block - origin, end - origin);
    };
    // The output and the byte source come in as parameters, not captures, so the same walk can
    // serve whichever pair it is handed.
    const auto putData = [&](record_layout::TLineOutput& lines, auto& bytes, const auto& within,
                             int64_t first, int64_t last, const auto& told) {
        const auto stretch = [&](int64_t block, int64_t, int64_t) {
            if (block % (int64_t{64} << 16) == 0) told(block);
            return record_layout::TStretchAnswer::Records;
        };
        const auto record = [&](int64_t address, int32_t count, int64_t) {
            bool isFill = false;
            const uint8_t* data = bytes.At(address, count, isFill);
            return lines.PutFormatted([&](char* at) {
                return FormatSRecord(at, dataType, static_cast<uint32_t>(address), width,
                                     isFill ? fill : data, count);
            });
        };
        return record_layout::ForEachRecord(within, last, recordSize, stretch, record, first);
    };
    // The second argument is a record's characters besides its data digits: mark and type, count,
    // address, checksum, line end.
    const int64_t partSize =
        record_layout::kBlockSize *
        record_parts::BlocksPerPart(
            recordSize, 2 + 2 + 2 * width + 2 + static_cast<int32_t>(intel_hex::kLineEnd.size()));
    // Taken after the header, so that the header record stays out of the count.
    const int64_t before = out.Written();
    const bool walked =
        pieces ? record_layout::PutRecords(out, stream, source,
                                           record_layout::TPieceRuns(image.Pieces()),
                                           TSparseImage::kAddressLimit, partSize, putData, tell)
               : record_layout::PutRecords(out, stream, source, filled, TSparseImage::kAddressLimit,
                                           partSize, putData, tell);
    const int64_t dataRecords = out.Written() - before;
    if (!walked) return finish(-1);
    // The count of data records, in 16 bits where it fits, else in 24.
    if (dataRecords <= 0xFFFF) {
        if (!put(FormatSRecord(line, srecord::kCount16, static_cast<uint32_t>(dataRecords), 2,
                               nullptr, 0)))
            return finish(-1);
    } else if (dataRecords <= 0xFFFFFF) {
        // Beyond 0xFFFFFF data records neither branch applies, and the text goes without a count
        // record.
        if (!put(FormatSRecord(line, srecord::kCount24, static_cast<uint32_t>(dataRecords), 3,
                               nullptr, 0)))
            return finish(-1);
    }
    const uint32_t start = options.startAddress ? StartAddressValue(*options.startAddress) : 0;
    // S9, S8 or S7: the termination that matches the data records, or a
    // wider one where the start address needs it, so that it is never cut.
    const int32_t startWidth = start <= 0xFFFF ? 2 : start <= 0xFFFFFF ? 3 : 4;
    const int32_t endWidth = std::max(width, startWidth);
    // Widths 2, 3 and 4 give types 9, 8 and 7. With 2-byte data addresses and a start of 0x12345,
    // the width becomes 3 and the record an S8.
    return finish(put(FormatSRecord(line, 10 - (endWidth - 1), start, endWidth, nullptr, 0)) ? 0
                                                                                             : -1);
}

}  // namespace bq
