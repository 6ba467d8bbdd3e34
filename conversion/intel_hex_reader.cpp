#include "conversion/record_input.h"

namespace bq {

namespace {

using namespace intel_hex;

// Where the fields stand in a record's text after its mark.
constexpr int32_t kAddressAt = kCountDigits;
constexpr int32_t kTypeAt = kAddressAt + kAddressDigits;
constexpr int32_t kDataAt = kTypeAt + kTypeDigits;

// Checks a record's count against its type before its data are decoded:
// false when the read stops there.
bool CountFits(record_input::TRecordRead& read, int32_t type, int32_t count, int64_t first) {
    switch (type) {
        case kData:
            return count == 0 || read.Fits(first, count);
        case kEndOfFile:
            return count == kEndOfFileCount || read.WrongCount(type);
        case kExtendedSegmentAddress:
        case kExtendedLinearAddress:
            return count == kAddressRecordCount || read.WrongCount(type);
        default:
            return true;
    }
}

// What a record's decoded bytes do: data are stored, address records move
// the base, start address records are noted; other types are passed over.
void Apply(record_input::TRecordRead& read, int32_t type, int32_t count, const uint8_t* bytes,
           int64_t& base) {
    switch (type) {
        case kData:
            read.DataRecord();
            break;
        case kExtendedSegmentAddress:
            base = int64_t{record_input::BigEndian(bytes, kAddressRecordCount)} << 4;
            break;
        case kExtendedLinearAddress:
            base = int64_t{record_input::BigEndian(bytes, kAddressRecordCount)} << 16;
            break;
        case kStartSegmentAddress:
        case kStartLinearAddress:
            if (count == kStartAddressCount)
                read.StartAddress({type == kStartSegmentAddress ? TStartAddress::TKind::Segment
                                                                : TStartAddress::TKind::Linear,
                                   record_input::BigEndian(bytes, kStartAddressCount)});
            break;
        default:
            break;
    }
}

// Takes the data records that lie whole in the stream's buffer, parsed
// where they lie, many digits at a time: each is stored and counted as the
// record-by-record path below would. It stops before the first record that
// is anything else (another type, no data, a wrong checksum, a character
// out of place, data past the limit, the buffer's end), which that path
// then reads, with every question and report it has.
void TakeDataRecordsAhead(record_input::TRecordRead& read, int64_t base) {
    record_input::TRecordsAhead ahead(read);
    uint8_t head[4];     // count, address, type
    uint8_t bytes[256];  // the data and the checksum
    while (const char* record = ahead.Next(kRecordOverhead)) {
        if (*record != kRecordMark) break;
        uint32_t sum = 0;
        if (!DecodeHexPairs(record + 1, 4, head, sum)) break;
        const int32_t count = head[0];
        const int32_t length = kRecordOverhead + 2 * count;
        if (head[3] != kData || count == 0 || !ahead.Holds(length)) break;
        const int64_t first = base + (head[1] << 8 | head[2]);
        if (first + count > ahead.Limit()) break;
        if (!DecodeHexPairs(record + 1 + kDataAt, count, ahead.Room(first, count, bytes), sum) ||
            !DecodeHexPairs(record + 1 + kDataAt + 2 * count, 1, bytes + count, sum) ||
            (sum & 0xFF) != 0)
            break;
        ahead.Took(length, first, bytes, count);
    }
    ahead.Done();
}

}  // namespace

bool record_input::ReadIntelHexRecords(TByteStore& store, TStream& stream,
                                       const TLoadOptions& options, TReaderReport* report) {
    record_input::TRecordRead read(store, stream, options, report, kIntelHexChecksumText);
    int64_t base = 0;
    // Count (2), address (4), type (2), up to 255 data bytes (510), checksum (2).
    char text[kDataAt + 2 * 255 + 2];
    uint8_t bytes[256];  // the data and the checksum

    for (;;) {
        TakeDataRecordsAhead(read, base);
        const int mark = read.NextRecordMark();
        if (mark != kRecordMark) return read.NotAtRecordMark(mark);
        if (!read.ReadRecordText(text, kCountDigits)) return read.EndsInsideRecord();
        const int32_t count = DecodeHex(text, kCountDigits);
        if (count < 0) return read.NotHexDigit(text, 0, kCountDigits);
        if (!read.ReadRecordText(text + kCountDigits, 2 * count + kDigitsAfterCount))
            return read.EndsInsideRecord();
        const int32_t offset = DecodeHex(text + kAddressAt, kAddressDigits);
        if (offset < 0) return read.NotHexDigit(text, kAddressAt, kAddressDigits);
        const int32_t type = DecodeHex(text + kTypeAt, kTypeDigits);
        if (type < 0) return read.NotHexDigit(text, kTypeAt, kTypeDigits);
        const int64_t first = base + offset;
        if (!CountFits(read, type, count, first)) return false;

        // The data and the checksum after them, in one pass.
        uint32_t sum = static_cast<uint32_t>(count + (offset >> 8) + offset + type);
        const int32_t decoded = record_input::DecodeBytes(text + kDataAt, count + 1, bytes, sum);
        // Data bytes before a pair that is not hex are stored all the same,
        // as they would be one at a time.
        if (type == kData) read.Store(first, bytes, std::min(decoded, count));
        if (decoded < count) return read.NotHexDigit(text, kDataAt + 2 * decoded, 2);
        Apply(read, type, count, bytes, base);
        if (decoded == count) return read.NotHexDigit(text, kDataAt + 2 * count, 2);
        if (!read.AcceptChecksum(static_cast<uint8_t>(sum), bytes[count], kDataAt + 2 * count))
            return false;
        read.RecordRead();
        if (type == kEndOfFile) return read.Taken();
    }
}

// An address record, which sets the base for the records after it.
const record_input::TRecordFormat record_input::kIntelHexFormat{
    record_input::ReadIntelHexRecords, kRecordMark, [](std::string_view text) {
        return text.starts_with(":02000004") || text.starts_with(":02000002");
    }};

bool ReadIntelHex(TArrayOfByte& image, TStream& stream, const TLoadOptions& options,
                  TReaderReport* report) {
    record_input::TImageStore store(image, options.floatingOrigin, options.progress);
    return record_input::ReadIntelHexRecords(store, stream, options, report);
}

bool ReadIntelHex(TSparseImage& image, TStream& stream, const TLoadOptions& options,
                  TReaderReport* report) {
    return record_input::ReadIntoSparseImage(image, record_input::kIntelHexFormat, stream, options,
                                             report);
}

}  // namespace bq
