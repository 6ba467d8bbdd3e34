#include "conversion/fileformatreader.h"
#include "conversion/record_input.h"

namespace bq {

bool ReadSRecords(TArrayOfByte& image, TStream& stream, const TChecksumPrompt& prompt) {
    image.SetLength(0);
    int32_t extent = 0;
    record_input::ChecksumErrors checksumErrors(prompt, kSRecordChecksumText);
    // Type digit, two count digits, then at most 255 bytes as 510 digits.
    char record[1024];

    for (;;) {
        if (record_input::NextRecordMark(stream) != 'S') return false;
        if (stream.Read(record, 3) != 3) return false;
        const int32_t type = DecodeHex(record, 1);
        const int32_t count = DecodeHex(record + 1, 2);
        if (type < 0 || count < 0) return false;
        if (stream.Read(record + 3, 2 * count) != 2 * count) return false;
        const char* body = record + 3;

        // The ones' complement checksum: count, every byte, then checksum + 1
        // add up to 0 modulo 256.
        auto sum = static_cast<uint8_t>(count);
        const auto sumBytes = [&](int32_t first, int32_t last, auto&& take) {
            for (int32_t i = first; i < last; ++i) {
                const int32_t value = DecodeHex(body + 2 * i, 2);
                if (value < 0) return false;
                take(i, static_cast<uint8_t>(value));
                sum += static_cast<uint8_t>(value);
            }
            return true;
        };
        const auto sumChecksum = [&] {
            const int32_t value = DecodeHex(body + 2 * (count - 1), 2);
            if (value < 0) return false;
            sum += static_cast<uint8_t>(value + 1);
            return true;
        };
        const auto ignore = [](int32_t, uint8_t) {};

        bool end = false;
        switch (type) {
            case 0x1:
            case 0x2:
            case 0x3: {
                const int32_t width = type + 1;
                if (count - width < 1) return false;
                // Negative for FFFFFFFF and for every S3 address from 2^31 on,
                // which the image cannot hold.
                const int32_t address = DecodeHex(body, 2 * width);
                if (address < 0) return false;
                const int32_t dataCount = count - width - 1;
                if (dataCount > 0 && int64_t{address} + dataCount > int64_t{INT32_MAX} + 1)
                    return false;
                sum += static_cast<uint8_t>((address >> 24) + (address >> 16) + (address >> 8) +
                                            address);
                const bool stored = sumBytes(width, count - 1, [&](int32_t i, uint8_t value) {
                    const int32_t at = address + (i - width);
                    ReserveByte(image, at, extent);
                    image[at] = value;
                });
                if (!stored || !sumChecksum()) return false;
                break;
            }
            case 0x0:
            case 0x7:
            case 0x8:
            case 0x9:
                if (count == 0) return false;  // no room for its checksum
                if (!sumBytes(0, count - 1, ignore) || !sumChecksum()) return false;
                end = type >= 0x7;
                break;
            default:  // passed over; its checksum still counts when it has one
                if (count == 0) continue;
                if (!sumBytes(0, count - 1, ignore) || !sumChecksum()) return false;
                break;
        }

        if (!checksumErrors.Accept(sum)) return false;
        if (end) {
            image.SetLength(extent);
            return true;
        }
    }
}

}  // namespace bq
