#include <algorithm>

#include "conversion/fileformatreader.h"

namespace bq {

namespace {

constexpr int64_t kBlockSize = 0x10000;
// Extended segment records (02) reach at most 16 blocks: 1 MiB.
constexpr int32_t kSegmentReach = 0x100000;

// Lays out one record of COUNT bytes at OFFSET with TYPE into LINE and
// returns its length, line end included.
int32_t FormatRecord(char* line, int32_t type, int32_t offset, const uint8_t* bytes,
                     int32_t count) {
    using namespace intel_hex;
    char* p = line;
    *p++ = kRecordMark;
    EncodeHex(p, count, kCountDigits);
    EncodeHex(p + kCountDigits, offset, kAddressDigits);
    EncodeHex(p + kCountDigits + kAddressDigits, type, kTypeDigits);
    p += kCountDigits + kAddressDigits + kTypeDigits;
    uint32_t sum = static_cast<uint32_t>(count + (offset >> 8) + (offset & 0xFF) + type);
    EncodeHexBytes(p, bytes, count);
    p += 2 * count;
    for (int32_t k = 0; k < count; ++k) sum += bytes[k];
    EncodeHex(p, -static_cast<int32_t>(sum), 2);
    p += 2;
    for (char c : kLineEnd) *p++ = c;
    return static_cast<int32_t>(p - line);
}

bool WriteLine(TStream& stream, const char* line, int32_t length) {
    return stream.Write(line, length) == length;
}

bool WriteLine(TStream& stream, std::string_view line) {
    return WriteLine(stream, line.data(), static_cast<int32_t>(line.size()));
}

// Each run in records from its own first address on, cut at every 64 KiB
// boundary, and an address record wherever a record lies in another block
// than the one before (block 0 needs none). The whole image from 0 is the
// one run [0, length): records start at the offsets 0, S, 2S, ... of each
// block, and each block but the first opens with its address record.
int32_t WriteRuns(TStream& stream, const TImageView& image, std::span<const TAddressRun> runs,
                  const TSaveOptions& options, int64_t* records) {
    using namespace intel_hex;
    const int32_t recordSize = std::clamp(options.dataSize, 1, 255);
    // Addresses are the image's indexes plus its origin.
    const int64_t origin = image.origin;
    const int64_t imageEnd = origin + static_cast<int64_t>(image.bytes.size());
    const int64_t highestEnd = runs.empty() ? 0 : std::min(imageEnd, runs.back().end);
    const bool linear =
        options.addressRecords == TAddressRecords::Linear || highestEnd > kSegmentReach;
    const uint8_t* bytes = image.bytes.data();
    const TProgress& progress = options.progress;
    char line[kLongestLine];
    int64_t written = 0;
    const auto put = [&](int32_t size) {
        ++written;
        return WriteLine(stream, line, size);
    };
    const auto finish = [&](int32_t result) {
        if (records != nullptr) *records = written;
        return result;
    };

    int64_t block = 0;
    for (const TAddressRun& run : runs) {
        const int64_t end = std::min(imageEnd, run.end);
        for (int64_t address = std::max(origin, run.first); address < end;) {
            const int64_t blockStart = address & ~(kBlockSize - 1);
            if (blockStart != block) {
                // Every 4 MiB of addresses, for whoever follows a long write.
                if (progress && blockStart % (64 * kBlockSize) == 0)
                    progress(blockStart - origin, highestEnd - origin);
                block = blockStart;
                const auto value = static_cast<int32_t>(linear ? block >> 16 : block >> 4);
                const uint8_t valueBytes[kAddressRecordCount] = {static_cast<uint8_t>(value >> 8),
                                                                 static_cast<uint8_t>(value)};
                if (!put(FormatRecord(line,
                                      linear ? kExtendedLinearAddress : kExtendedSegmentAddress, 0,
                                      valueBytes, kAddressRecordCount)))
                    return finish(-1);
            }
            const int64_t blockEnd = std::min(end, block + kBlockSize);
            for (; address < blockEnd; address += recordSize) {
                const auto count =
                    static_cast<int32_t>(std::min<int64_t>(recordSize, blockEnd - address));
                if (!put(FormatRecord(line, kData, static_cast<int32_t>(address - block),
                                      bytes + (address - origin), count)))
                    return finish(-1);
            }
            address = blockEnd;
        }
    }
    if (options.startAddress) {
        const uint32_t value = options.startAddress->value;
        const uint8_t valueBytes[kStartAddressCount] = {
            static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        const bool segment = options.startAddress->kind == TStartAddress::TKind::Segment;
        if (!put(FormatRecord(line, segment ? kStartSegmentAddress : kStartLinearAddress, 0,
                              valueBytes, kStartAddressCount)))
            return finish(-1);
    }
    ++written;
    return finish(WriteLine(stream, kEndOfFileRecord) ? 0 : -1);
}

}  // namespace

int64_t IntelHexTextSize(int64_t length, int32_t dataSize) {
    using namespace intel_hex;
    const int64_t recordSize = std::clamp(dataSize, 1, 255);
    const int64_t lineOverhead = kRecordOverhead + static_cast<int64_t>(kLineEnd.size());
    const int64_t addressLine = lineOverhead + 2 * kAddressRecordCount;
    int64_t size = static_cast<int64_t>(kEndOfFileRecord.size());
    for (int64_t blockStart = 0; blockStart < length; blockStart += kBlockSize) {
        const int64_t bytes = std::min(kBlockSize, length - blockStart);
        size += 2 * bytes + (bytes + recordSize - 1) / recordSize * lineOverhead +
                (blockStart > 0 ? addressLine : 0);
    }
    return size;
}

std::vector<TAddressRun> RunsToWrite(const TImageView& image, TFillMode fill) {
    const int64_t length = static_cast<int64_t>(image.bytes.size());
    if (length == 0) return {};
    // An image written whole has no gaps to leave out.
    if (image.writtenWhole || fill == TFillMode::Zero)
        return {{image.origin, image.origin + length}};
    if (image.written.empty()) return {};
    if (fill == TFillMode::Gaps) return {{image.written.front().first, image.written.back().end}};
    return {image.written.begin(), image.written.end()};
}

int32_t WriteIntelHex(TStream& stream, const TImageView& image, const TSaveOptions& options,
                      int64_t* records) {
    return WriteRuns(stream, image, RunsToWrite(image, options.fill), options, records);
}

}  // namespace bq
