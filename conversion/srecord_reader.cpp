#include "conversion/fileformatreader.h"
#include "conversion/record_input.h"

namespace bq {

bool ReadSRecords(TArrayOfByte& image, TStream& stream, const TChecksumPrompt& prompt) {
    using namespace record_input;
    image.SetLength(0);
    RecordStream input(stream);
    ChecksumErrors checksumErrors(prompt, kSRecordChecksumText);
    int32_t extent = 0;
    // Type digit, two count digits, then at most 255 bytes as 510 digits.
    char record[1024];
    uint8_t bytes[255];

    for (;;) {
        if (input.NextRecordMark() != 'S') return false;
        if (!input.ReadExactly(record, 3)) return false;
        const int32_t type = DecodeHex(record, 1);
        const int32_t count = DecodeHex(record + 1, 2);
        if (type < 0 || count < 0 || !input.ReadExactly(record + 3, 2 * count)) return false;
        const char* body = record + 3;

        // Passed-over types have no checksum when they have no bytes at all.
        const bool passedOver = type == 0x4 || type == 0x5 || type == 0x6 || type >= 0xA;
        if (passedOver && count == 0) continue;
        // Every other record needs room for its checksum, and data records
        // for their address as well.
        const int32_t addressWidth = type >= 0x1 && type <= 0x3 ? type + 1 : 0;
        if (count - addressWidth < 1) return false;

        // The body's bytes: address, data, checksum.
        const int32_t decoded = DecodeBytes(body, count, bytes);
        uint32_t addressBits = 0;
        for (int32_t i = 0; i < addressWidth && i < decoded; ++i)
            addressBits = addressBits << 8 | bytes[i];
        const auto address = static_cast<int32_t>(addressBits);
        if (addressWidth > 0 && decoded >= addressWidth) {
            // Negative for FFFFFFFF, which reads as a decoding failure, and for
            // every S3 address from 2^31 on, which the image cannot hold.
            if (address < 0) return false;
            const int32_t dataCount = count - addressWidth - 1;
            if (dataCount > 0 && int64_t{address} + dataCount > int64_t{INT32_MAX} + 1)
                return false;
            // Bytes before a pair that is not hex are stored all the same.
            const int32_t stored = std::min(decoded, count - 1) - addressWidth;
            StoreBytes(image, extent, address, bytes + addressWidth, stored);
        }
        if (decoded < count) return false;

        // The ones' complement checksum: count, every byte, then checksum + 1
        // add up to 0 modulo 256.
        const auto sum = static_cast<uint8_t>(count + SumOf(bytes, count) + 1);
        if (!checksumErrors.Accept(sum)) return false;
        if (type >= 0x7 && type <= 0x9) {
            image.SetLength(extent);
            return true;
        }
    }
}

}  // namespace bq
