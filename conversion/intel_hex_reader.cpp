#include "conversion/fileformatreader.h"
#include "conversion/record_input.h"

namespace bq {

namespace {

constexpr int64_t kImageLimit = int64_t{1} << 31;

}  // namespace

bool ReadIntelHex(TArrayOfByte& image, TStream& stream, const TChecksumPrompt& prompt) {
    using namespace record_input;
    image.SetLength(0);
    RecordStream input(stream);
    ChecksumErrors checksumErrors(prompt, kIntelHexChecksumText);
    int64_t base = 0;
    int32_t extent = 0;
    // Address (4), type (2), up to 255 data bytes (510) and checksum (2).
    char record[1024];
    uint8_t bytes[255];

    for (;;) {
        if (input.NextRecordMark() != ':') return false;
        char countDigits[2];
        if (!input.ReadExactly(countDigits, 2)) return false;
        const int32_t count = DecodeHex(countDigits, 2);
        if (count < 0 || !input.ReadExactly(record, 2 * count + 8)) return false;

        const int32_t offset = DecodeHex(record, 4);
        const int32_t type = DecodeHex(record + 4, 2);
        if (offset < 0 || type < 0) return false;
        auto sum = static_cast<uint8_t>(count + (offset >> 8) + offset + type);
        const char* data = record + 6;

        bool end = false;
        switch (type) {
            case 0x00: {
                const int64_t first = base + offset;
                // The image holds addresses below 2^31 only.
                if (count > 0 && first + count > kImageLimit) return false;
                // Bytes before a pair that is not hex are stored all the same,
                // as they would be one at a time.
                const int32_t decoded = DecodeBytes(data, count, bytes);
                StoreBytes(image, extent, static_cast<int32_t>(first), bytes, decoded);
                if (decoded < count) return false;
                sum += SumOf(bytes, count);
                break;
            }
            case 0x01:
                if (count != 0) return false;
                end = true;
                break;
            case 0x02:
            case 0x04: {
                if (count != 2) return false;
                const int32_t value = DecodeHex(data, 4);
                if (value < 0) return false;
                sum += static_cast<uint8_t>((value >> 8) + value);
                base = type == 0x02 ? int64_t{value} << 4 : int64_t{value} << 16;
                break;
            }
            default:  // passed over, but its checksum still counts
                if (DecodeBytes(data, count, bytes) < count) return false;
                sum += SumOf(bytes, count);
                break;
        }

        const int32_t checksum = DecodeHex(data + 2 * count, 2);
        if (checksum < 0) return false;
        sum += static_cast<uint8_t>(checksum);
        if (!checksumErrors.Accept(sum)) return false;
        if (end) {
            image.SetLength(extent);
            return true;
        }
    }
}

}  // namespace bq
