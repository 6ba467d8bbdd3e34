#include "conversion/fileformatreader.h"
#include "conversion/record_input.h"

namespace bq {

namespace {

constexpr int64_t kImageLimit = int64_t{1} << 31;

}  // namespace

bool ReadIntelHex(TArrayOfByte& image, TStream& stream, const TChecksumPrompt& prompt) {
    image.SetLength(0);
    int64_t base = 0;
    int32_t extent = 0;
    record_input::ChecksumErrors checksumErrors(prompt, kIntelHexChecksumText);
    // Address (4), type (2), up to 255 data bytes (510) and checksum (2).
    char record[1024];

    for (;;) {
        if (record_input::NextRecordMark(stream) != ':') return false;
        char countDigits[2];
        if (stream.Read(countDigits, 2) != 2) return false;
        const int32_t count = DecodeHex(countDigits, 2);
        if (count < 0) return false;
        const int32_t rest = 2 * count + 8;
        if (stream.Read(record, rest) != rest) return false;

        const int32_t offset = DecodeHex(record, 4);
        const int32_t type = DecodeHex(record + 4, 2);
        if (offset < 0 || type < 0) return false;
        auto sum = static_cast<uint8_t>(count + (offset >> 8) + offset + type);
        const char* data = record + 6;

        // Each byte a record carries, checked as hex and added to the sum;
        // false at the first that is no hex.
        const auto sumData = [&](auto&& take) {
            for (int32_t i = 0; i < count; ++i) {
                const int32_t value = DecodeHex(data + 2 * i, 2);
                if (value < 0) return false;
                take(i, static_cast<uint8_t>(value));
                sum += static_cast<uint8_t>(value);
            }
            return true;
        };

        bool end = false;
        switch (type) {
            case 0x00: {
                const int64_t first = base + offset;
                // The image holds addresses below 2^31 only.
                if (count > 0 && first + count > kImageLimit) return false;
                const bool stored = sumData([&](int32_t i, uint8_t value) {
                    const auto address = static_cast<int32_t>(first + i);
                    ReserveByte(image, address, extent);
                    image[address] = value;
                });
                if (!stored) return false;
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
                if (!sumData([](int32_t, uint8_t) {})) return false;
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
