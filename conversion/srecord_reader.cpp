#include "conversion/fileformatreader.h"
#include "conversion/record_input.h"

namespace bq {

namespace {

// Without a report every note folds away at compile time, so reading costs
// what it did before there were reports.
template <bool kReporting>
bool ReadSRecordsFrom(TArrayOfByte& image, TStream& stream, const TChecksumPrompt& prompt,
                      TReaderReport* reportWanted, const TProgress& progress) {
    TReaderReport* const report = kReporting ? reportWanted : nullptr;
    record_input::TProgressNotes progressNotes(stream, kReporting ? &progress : nullptr);
    using namespace record_input;
    using namespace srecord;
    image.SetLength(0);
    RecordStream input(stream);
    ChecksumErrors checksumErrors(prompt, kSRecordChecksumText);
    // Floating only where reporting: the plain read keeps the image from 0.
    TImageStore store(image, kReporting && reportWanted->floatingOrigin,
                      kReporting ? &progress : nullptr);
    TDeclineNotes notes(stream, report, store);
    int32_t& extent = store.Extent();
    int64_t records = 0;
    // Type digit, two count digits, then at most 255 bytes as 510 digits.
    char record[1024];
    uint8_t bytes[255];

    for (;;) {
        if constexpr (kReporting) progressNotes.Record();
        const int mark = input.NextRecordMark();
        if (mark != kRecordMark) return notes.AtRecordMark(mark, records, extent);
        if (!input.ReadExactly(record, kTypeAndCountDigits)) return notes.EndsInsideRecord(records);
        const int32_t type = DecodeHex(record, 1);
        if (type < 0) return notes.NotHexDigit(record, 1, kTypeAndCountDigits, records);
        const int32_t count = DecodeHex(record + 1, 2);
        if (count < 0) return notes.NotHexDigit(record + 1, 2, kTypeAndCountDigits - 1, records);
        if (!input.ReadExactly(record + kTypeAndCountDigits, 2 * count))
            return notes.EndsInsideRecord(records);
        const char* body = record + kTypeAndCountDigits;
        const int32_t recordLength = 1 + kTypeAndCountDigits + 2 * count;

        // Passed-over types have no checksum when they have no bytes at all.
        if (IsPassedOver(type) && count == 0) {
            ++records;
            continue;
        }
        // Every other record needs room for its checksum, and data records
        // for their address as well.
        const int32_t addressWidth = IsData(type) ? AddressBytes(type) : 0;
        if (count - addressWidth < 1) return notes.WrongCount(type, recordLength, records);

        // The body's bytes: address, data, checksum.
        const int32_t decoded = DecodeBytes(body, count, bytes);
        uint32_t addressBits = 0;
        for (int32_t i = 0; i < addressWidth && i < decoded; ++i)
            addressBits = addressBits << 8 | bytes[i];
        const auto address = static_cast<int32_t>(addressBits);
        if (addressWidth > 0 && decoded >= addressWidth) {
            // Negative for FFFFFFFF, which reads as a decoding failure, and for
            // every S3 address from 2^31 on, which the image cannot hold.
            if (address < 0) return notes.AddressTooHigh(recordLength, records);
            const int32_t dataCount = count - addressWidth - 1;
            if (dataCount > 0 && int64_t{address} + dataCount > int64_t{INT32_MAX} + 1)
                return notes.AddressTooHigh(recordLength, records);
            // Bytes before a pair that is not hex are stored all the same.
            const int32_t stored = std::min(decoded, count - 1) - addressWidth;
            store.Store(address, bytes + addressWidth, stored);
            if constexpr (kReporting) {
                if (decoded == count) notes.DataRecord(address, dataCount);
            }
        }
        if (decoded < count)
            return notes.NotHexDigit(body + 2 * decoded, 2, 2 * (count - decoded), records);

        // The ones' complement checksum: count, every byte, then checksum + 1
        // add up to 0 modulo 256.
        const auto sum = static_cast<uint8_t>(count + SumOf(bytes, count) + 1);
        if (sum != 0) notes.ChecksumError(recordLength);
        if (!checksumErrors.Accept(sum)) return notes.ChecksumCancelled(recordLength, records);
        ++records;
        if (IsTermination(type)) {
            if constexpr (kReporting) {
                const int32_t width = AddressBytes(type);
                if (count > width) {
                    uint32_t start = 0;
                    for (int32_t i = 0; i < width; ++i) start = start << 8 | bytes[i];
                    report->startAddress = TStartAddress{TStartAddress::TKind::SRecord, start};
                }
            }
            image.SetLength(extent);
            return notes.Taken(records, extent);
        }
    }
}

}  // namespace

bool ReadSRecords(TArrayOfByte& image, TStream& stream, const TChecksumPrompt& prompt,
                  TReaderReport* report, const TProgress& progress) {
    return record_input::ReadEitherWay(ReadSRecordsFrom<false>, ReadSRecordsFrom<true>, image,
                                       stream, prompt, report, progress);
}

}  // namespace bq
