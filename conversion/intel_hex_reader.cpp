#include "conversion/fileformatreader.h"
#include "conversion/record_input.h"

namespace bq {

namespace {

constexpr int64_t kImageLimit = int64_t{1} << 31;

}  // namespace

namespace {

// Without a report every note folds away at compile time, so reading costs
// what it did before there were reports.
template <bool kReporting>
bool ReadIntelHexFrom(TArrayOfByte& image, TStream& stream, const TChecksumPrompt& prompt,
                      TReaderReport* reportWanted, const TProgress& progress) {
    TReaderReport* const report = kReporting ? reportWanted : nullptr;
    record_input::TProgressNotes progressNotes(stream, kReporting ? &progress : nullptr);
    using namespace record_input;
    using namespace intel_hex;
    image.SetLength(0);
    RecordStream input(stream);
    ChecksumErrors checksumErrors(prompt, kIntelHexChecksumText);
    int64_t base = 0;
    // Floating only where reporting: the plain read keeps the image from 0.
    TImageStore store(image, kReporting && reportWanted->floatingOrigin,
                      kReporting ? &progress : nullptr);
    TDeclineNotes notes(stream, report, store);
    int32_t& extent = store.Extent();
    int64_t records = 0;
    // Address (4), type (2), up to 255 data bytes (510) and checksum (2).
    char record[1024];
    uint8_t bytes[255];

    for (;;) {
        if constexpr (kReporting) progressNotes.Record();
        const int mark = input.NextRecordMark();
        if (mark != kRecordMark) return notes.AtRecordMark(mark, records, extent);
        char countDigits[kCountDigits];
        if (!input.ReadExactly(countDigits, kCountDigits)) return notes.EndsInsideRecord(records);
        const int32_t count = DecodeHex(countDigits, kCountDigits);
        if (count < 0) return notes.NotHexDigit(countDigits, kCountDigits, kCountDigits, records);
        const int32_t length = 2 * count + kDigitsAfterCount;
        if (!input.ReadExactly(record, length)) return notes.EndsInsideRecord(records);
        // Where the record's fields stand: offsets from the buffer's start.
        const auto bad = [&](int32_t from, int32_t digits) {
            return notes.NotHexDigit(record + from, digits, length - from, records);
        };
        const auto wrongCount = [&](int32_t type) {
            return notes.WrongCount(type, length + kCountDigits + 1, records);
        };

        const int32_t offset = DecodeHex(record, kAddressDigits);
        if (offset < 0) return bad(0, kAddressDigits);
        const int32_t type = DecodeHex(record + kAddressDigits, kTypeDigits);
        if (type < 0) return bad(kAddressDigits, kTypeDigits);
        auto sum = static_cast<uint8_t>(count + (offset >> 8) + offset + type);
        constexpr int32_t kDataAt = kAddressDigits + kTypeDigits;
        const char* data = record + kDataAt;

        bool end = false;
        switch (type) {
            case kData: {
                const int64_t first = base + offset;
                // The image holds addresses below 2^31 only.
                if (count > 0 && first + count > kImageLimit)
                    return notes.AddressTooHigh(length + kCountDigits + 1, records);
                // Bytes before a pair that is not hex are stored all the same,
                // as they would be one at a time.
                const int32_t decoded = DecodeBytes(data, count, bytes);
                store.Store(first, bytes, decoded);
                if (decoded < count) return bad(kDataAt + 2 * decoded, 2);
                sum += SumOf(bytes, count);
                if constexpr (kReporting) notes.DataRecord(first, count);
                break;
            }
            case kEndOfFile:
                if (count != kEndOfFileCount) return wrongCount(type);
                end = true;
                break;
            case kExtendedSegmentAddress:
            case kExtendedLinearAddress: {
                if (count != kAddressRecordCount) return wrongCount(type);
                const int32_t value = DecodeHex(data, 2 * kAddressRecordCount);
                if (value < 0) return bad(kDataAt, 2 * kAddressRecordCount);
                sum += static_cast<uint8_t>((value >> 8) + value);
                base = type == kExtendedSegmentAddress ? int64_t{value} << 4 : int64_t{value} << 16;
                break;
            }
            default: {  // passed over, but its checksum still counts
                const int32_t decoded = DecodeBytes(data, count, bytes);
                if (decoded < count) return bad(kDataAt + 2 * decoded, 2);
                sum += SumOf(bytes, count);
                if constexpr (kReporting) {
                    const bool start = type == kStartSegmentAddress || type == kStartLinearAddress;
                    if (start && count == kStartAddressCount)
                        report->startAddress = TStartAddress{
                            type == kStartSegmentAddress ? TStartAddress::TKind::Segment
                                                         : TStartAddress::TKind::Linear,
                            uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 |
                                uint32_t{bytes[2]} << 8 | bytes[3]};
                }
                break;
            }
        }

        const int32_t checksumAt = kDataAt + 2 * count;
        const int32_t checksum = DecodeHex(record + checksumAt, 2);
        if (checksum < 0) return bad(checksumAt, 2);
        sum += static_cast<uint8_t>(checksum);
        if (sum != 0) notes.ChecksumError(length + kCountDigits + 1);
        if (!checksumErrors.Accept(sum))
            return notes.ChecksumCancelled(length + kCountDigits + 1, records);
        ++records;
        if (end) {
            image.SetLength(extent);
            return notes.Taken(records, extent);
        }
    }
}

}  // namespace

bool ReadIntelHex(TArrayOfByte& image, TStream& stream, const TChecksumPrompt& prompt,
                  TReaderReport* report, const TProgress& progress) {
    return record_input::ReadEitherWay(ReadIntelHexFrom<false>, ReadIntelHexFrom<true>, image,
                                       stream, prompt, report, progress);
}

}  // namespace bq
