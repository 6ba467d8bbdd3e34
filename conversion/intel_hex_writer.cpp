#include <algorithm>

#include "conversion/fileformatreader.h"

namespace bq {

namespace {

constexpr int64_t kBlockSize = 0x10000;
// Extended segment records (02) reach at most 16 blocks: 1 MiB.
constexpr int32_t kSegmentReach = 0x100000;
constexpr char kEndOfFile[] = ":00000001FF\r\n";

// Lays out one record of COUNT bytes at OFFSET with TYPE into LINE and
// returns its length, line end included.
int32_t FormatRecord(char* line, int32_t type, int32_t offset, const uint8_t* bytes,
                     int32_t count) {
    char* p = line;
    *p++ = ':';
    EncodeHex(p, count, 2);
    EncodeHex(p + 2, offset, 4);
    EncodeHex(p + 6, type, 2);
    p += 8;
    uint32_t sum = static_cast<uint32_t>(count + (offset >> 8) + (offset & 0xFF) + type);
    EncodeHexBytes(p, bytes, count);
    p += 2 * count;
    for (int32_t k = 0; k < count; ++k) sum += bytes[k];
    EncodeHex(p, -static_cast<int32_t>(sum), 2);
    p[2] = '\r';
    p[3] = '\n';
    return static_cast<int32_t>(p + 4 - line);
}

bool WriteLine(TStream& stream, const char* line, int32_t length) {
    return stream.Write(line, length) == length;
}

}  // namespace

int64_t IntelHexRecordCount(int64_t length, int32_t dataSize) {
    const int64_t recordSize = std::clamp(dataSize, 1, 255);
    int64_t records = 1;
    for (int64_t blockStart = 0; blockStart < length; blockStart += kBlockSize) {
        const int64_t bytes = std::min(kBlockSize, length - blockStart);
        records += (bytes + recordSize - 1) / recordSize + (blockStart > 0 ? 1 : 0);
    }
    return records;
}

// Records start at the offsets 0, S, 2S, ... of each 64 KiB block and never
// cross its end; each block but the first opens with its address record.
int32_t WriteIntelHex(TStream& stream, std::span<const uint8_t> image, int32_t dataSize,
                      TAddressRecords addressRecords) {
    const int32_t recordSize = std::clamp(dataSize, 1, 255);
    const auto length = static_cast<int64_t>(image.size());
    const bool linear = addressRecords == TAddressRecords::Linear || length > kSegmentReach;
    const uint8_t* bytes = image.data();
    char line[1024];

    for (int64_t blockStart = 0; blockStart < length; blockStart += kBlockSize) {
        if (blockStart > 0) {
            const auto value = static_cast<int32_t>(linear ? blockStart >> 16 : blockStart >> 4);
            const uint8_t valueBytes[2] = {static_cast<uint8_t>(value >> 8),
                                           static_cast<uint8_t>(value)};
            const int32_t size = FormatRecord(line, linear ? 0x04 : 0x02, 0, valueBytes, 2);
            if (!WriteLine(stream, line, size)) return -1;
        }
        const int64_t blockEnd = std::min(length, blockStart + kBlockSize);
        for (int64_t address = blockStart; address < blockEnd;) {
            const auto count =
                static_cast<int32_t>(std::min<int64_t>(recordSize, blockEnd - address));
            const int32_t size = FormatRecord(
                line, 0x00, static_cast<int32_t>(address - blockStart), bytes + address, count);
            if (!WriteLine(stream, line, size)) return -1;
            address += count;
        }
    }
    return WriteLine(stream, kEndOfFile, 13) ? 0 : -1;
}

}  // namespace bq
