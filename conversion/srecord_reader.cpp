#include "conversion/record_input.h"

namespace bq {

namespace {

using namespace srecord;

// Where the fields stand in a record's text after its mark.
constexpr int32_t kCountAt = 1;
constexpr int32_t kBodyAt = kTypeAndCountDigits;

// Stores the data of a data record whose address bytes (WIDTH of them)
// decoded; DECODED of its COUNT bytes did. False when the read stops there.
bool StoreData(record_input::TRecordRead& read, const uint8_t* bytes, int32_t width, int32_t count,
               int32_t decoded) {
    // Where the store holds no address, not even a record without data may
    // point: an S3 address from 2 GiB on in the flat image.
    const int64_t address = record_input::BigEndian(bytes, width);
    if (address >= read.AddressLimit()) return read.AddressTooHigh();
    const int32_t dataCount = count - width - 1;
    if (dataCount > 0 && !read.Fits(address, dataCount)) return false;
    // Bytes before a pair that is not hex are stored all the same.
    read.Store(address, bytes + width, std::min(decoded, count - 1) - width);
    if (decoded == count) read.DataRecord();
    return true;
}

// Takes the data records (S1, S2, S3 with data) that lie whole in the
// stream's buffer, parsed where they lie, as TakeDataRecordsAhead does for
// Intel HEX: it stops before the first record that is anything else, which
// the record-by-record path then reads.
void TakeDataRecordsAhead(record_input::TRecordRead& read) {
    record_input::TRecordsAhead ahead(read);
    uint8_t bytes[256];  // count, address, data, checksum
    while (const char* record = ahead.Next(1 + kTypeAndCountDigits)) {
        if (*record != kRecordMark) break;
        const int32_t type = record[1] - '0';
        if (type < kData16 || type > kData32) break;
        uint32_t sum = 1;
        if (!DecodeHexPairs(record + 2, 1, bytes, sum)) break;
        const int32_t count = bytes[0];
        const int32_t width = AddressBytes(type);
        const int32_t dataCount = count - width - 1;
        const int32_t length = 1 + kTypeAndCountDigits + 2 * count;
        if (dataCount <= 0 || !ahead.Holds(length)) break;
        const char* const body = record + 1 + kBodyAt;
        if (!DecodeHexPairs(body, width, bytes + 1, sum)) break;
        const int64_t address = record_input::BigEndian(bytes + 1, width);
        if (address + dataCount > ahead.Limit()) break;
        uint8_t* const data = ahead.Room(address, dataCount, bytes + 1 + width);
        if (!DecodeHexPairs(body + 2 * width, dataCount, data, sum) ||
            !DecodeHexPairs(body + 2 * (count - 1), 1, bytes + count, sum) || (sum & 0xFF) != 0)
            break;
        ahead.Took(length, address, bytes + 1 + width, dataCount);
    }
    ahead.Done();
}

}  // namespace

bool record_input::ReadSRecordRecords(TByteStore& store, TStream& stream,
                                      const TLoadOptions& options, TReaderReport* report) {
    record_input::TRecordRead read(store, stream, options, report, kSRecordChecksumText);
    // Type digit, two count digits, then at most 255 bytes as 510 digits.
    char text[kBodyAt + 2 * 255];
    uint8_t bytes[255];

    for (;;) {
        TakeDataRecordsAhead(read);
        const int mark = read.NextRecordMark();
        if (mark != kRecordMark) return read.NotAtRecordMark(mark);
        if (!read.ReadRecordText(text, kTypeAndCountDigits)) return read.EndsInsideRecord();
        const int32_t type = DecodeHex(text, 1);
        if (type < 0) return read.NotHexDigit(text, 0, 1);
        const int32_t count = DecodeHex(text + kCountAt, 2);
        if (count < 0) return read.NotHexDigit(text, kCountAt, 2);
        if (!read.ReadRecordText(text + kBodyAt, 2 * count)) return read.EndsInsideRecord();

        // Passed-over types have no checksum when they have no bytes at all.
        if (IsPassedOver(type) && count == 0) {
            read.RecordRead();
            continue;
        }
        // Every other record needs room for its checksum, and data records
        // for their address as well.
        const int32_t width = IsData(type) ? AddressBytes(type) : 0;
        if (count - width < 1) return read.WrongCount(type);

        // The body's bytes: address, data, checksum.
        uint32_t sum = static_cast<uint32_t>(count) + 1;
        const int32_t decoded = record_input::DecodeBytes(text + kBodyAt, count, bytes, sum);
        if (width > 0 && decoded >= width && !StoreData(read, bytes, width, count, decoded))
            return false;
        if (decoded < count) return read.NotHexDigit(text, kBodyAt + 2 * decoded, 2);

        // The ones' complement checksum: count, every byte, then checksum + 1
        // add up to 0 modulo 256.
        if (!read.AcceptChecksum(static_cast<uint8_t>(sum), bytes[count - 1],
                                 kBodyAt + 2 * (count - 1)))
            return false;
        read.RecordRead();
        // A count record: its address field gives the data records before it.
        if (const int32_t countWidth = type == kCount16   ? 2
                                       : type == kCount24 ? 3
                                                          : 0;
            countWidth > 0 && count == countWidth + 1)
            read.CountRecord(record_input::BigEndian(bytes, countWidth));
        if (IsTermination(type)) {
            const int32_t startWidth = AddressBytes(type);
            if (count > startWidth)
                read.StartAddress(
                    {TStartAddress::TKind::SRecord, record_input::BigEndian(bytes, startWidth)});
            return read.Taken();
        }
    }
}

// A data record: each gives its whole address.
const record_input::TRecordFormat record_input::kSRecordFormat{
    record_input::ReadSRecordRecords, kRecordMark, [](std::string_view text) {
        return text.size() >= 2 && text[0] == kRecordMark && text[1] >= '1' && text[1] <= '3';
    }};

bool ReadSRecords(TArrayOfByte& image, TStream& stream, const TLoadOptions& options,
                  TReaderReport* report) {
    record_input::TImageStore store(image, options.floatingOrigin, options.progress);
    return record_input::ReadSRecordRecords(store, stream, options, report);
}

bool ReadSRecords(TSparseImage& image, TStream& stream, const TLoadOptions& options,
                  TReaderReport* report) {
    return record_input::ReadIntoSparseImage(image, record_input::kSRecordFormat, stream, options,
                                             report);
}

}  // namespace bq
