#include <algorithm>
#include <array>
#include <cstring>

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

// A data record of COUNT fill bytes: the same text each time but for the
// address and the checksum, so it is copied rather than encoded.
int32_t FormatFillRecord(char* line, int32_t offset, int32_t count) {
    using namespace intel_hex;
    static constexpr auto kFillDigits = [] {
        std::array<char, 2 * 255> digits{};
        digits.fill('F');
        return digits;
    }();
    char* p = line;
    *p++ = kRecordMark;
    EncodeHex(p, count, kCountDigits);
    EncodeHex(p + kCountDigits, offset, kAddressDigits);
    EncodeHex(p + kCountDigits + kAddressDigits, kData, kTypeDigits);
    p += kCountDigits + kAddressDigits + kTypeDigits;
    std::memcpy(p, kFillDigits.data(), static_cast<size_t>(2 * count));
    p += 2 * count;
    const uint32_t sum =
        static_cast<uint32_t>(count + (offset >> 8) + (offset & 0xFF) + kData + 0xFF * count);
    EncodeHex(p, -static_cast<int32_t>(sum), 2);
    p += 2;
    for (char c : kLineEnd) *p++ = c;
    return static_cast<int32_t>(p - line);
}

// The bytes of a flat image: those of every record lie side by side.
class TFlatBytes {
  public:
    explicit TFlatBytes(const TImageView& image)
        : FBytes(image.bytes.data()),
          FOrigin(image.origin),
          FEnd(image.origin + static_cast<int64_t>(image.bytes.size())) {}
    int64_t End() const { return FEnd; }
    // The COUNT bytes from ADDRESS on; FILL tells when all of them are fill.
    // Whether nothing was written in [FIRST, END): a flat image cannot tell.
    bool Unwritten(int64_t /*first*/, int64_t /*end*/) const { return false; }
    const uint8_t* At(int64_t address, int32_t /*count*/, bool& fill) const {
        fill = false;
        return FBytes + (address - FOrigin);
    }

  private:
    const uint8_t* FBytes;
    int64_t FOrigin;
    int64_t FEnd;
};

// The bytes of a sparse image, asked for in rising order: straight from a
// piece when one holds them all, gathered when they straddle pieces or a
// gap, and none at all for a record wholly in a gap.
class TSparseBytes {
  public:
    explicit TSparseBytes(const TSparseImage& image) : FPieces(image.Pieces()) {}
    int64_t End() const { return TSparseImage::kAddressLimit; }
    bool Unwritten(int64_t first, int64_t end) {
        while (FNext < FPieces.size() && FPieces[FNext].end <= first) ++FNext;
        return FNext == FPieces.size() || FPieces[FNext].first >= end;
    }
    const uint8_t* At(int64_t address, int32_t count, bool& fill) {
        while (FNext < FPieces.size() && FPieces[FNext].end <= address) ++FNext;
        const int64_t end = address + count;
        fill = FNext == FPieces.size() || FPieces[FNext].first >= end;
        if (fill) return nullptr;
        const TSparseImage::TPiece& piece = FPieces[FNext];
        if (piece.first <= address && end <= piece.end)
            return piece.bytes + (address - piece.first);
        std::memset(FGathered, 0xFF, static_cast<size_t>(count));
        for (size_t next = FNext; next < FPieces.size() && FPieces[next].first < end; ++next) {
            const int64_t from = std::max(address, FPieces[next].first);
            const int64_t to = std::min(end, FPieces[next].end);
            std::memcpy(FGathered + (from - address),
                        FPieces[next].bytes + (from - FPieces[next].first),
                        static_cast<size_t>(to - from));
        }
        return FGathered;
    }

  private:
    std::span<const TSparseImage::TPiece> FPieces;
    size_t FNext = 0;
    uint8_t FGathered[255];
};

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
template <class TBytes>
int32_t WriteRuns(TStream& stream, TBytes& source, std::span<const TAddressRun> runs,
                  const TSaveOptions& options, int64_t* records) {
    using namespace intel_hex;
    const int32_t recordSize = std::clamp(options.dataSize, 1, 255);
    const int64_t imageEnd = source.End();
    const int64_t origin = runs.empty() ? 0 : runs.front().first;
    const int64_t highestEnd = runs.empty() ? 0 : std::min(imageEnd, runs.back().end);
    const bool linear =
        options.addressRecords == TAddressRecords::Linear || highestEnd > kSegmentReach;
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
    // The data records of a whole block of fill are the same text in every
    // block: made once, at the first such block, and copied from then on.
    std::string fillBlock;
    int64_t fillBlockRecords = 0;
    const auto putFillBlock = [&] {
        if (fillBlock.empty()) {
            for (int32_t offset = 0; offset < kBlockSize; offset += recordSize) {
                const auto count =
                    static_cast<int32_t>(std::min<int64_t>(recordSize, kBlockSize - offset));
                fillBlock.append(line, static_cast<size_t>(FormatFillRecord(line, offset, count)));
                ++fillBlockRecords;
            }
        }
        written += fillBlockRecords;
        return WriteLine(stream, fillBlock);
    };

    int64_t block = 0;
    for (const TAddressRun& run : runs) {
        const int64_t end = std::min(imageEnd, run.end);
        for (int64_t address = run.first; address < end;) {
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
            if (address == block && blockEnd == block + kBlockSize &&
                source.Unwritten(address, blockEnd)) {
                if (!putFillBlock()) return finish(-1);
                address = blockEnd;
                continue;
            }
            for (; address < blockEnd; address += recordSize) {
                const auto count =
                    static_cast<int32_t>(std::min<int64_t>(recordSize, blockEnd - address));
                const auto offset = static_cast<int32_t>(address - block);
                bool fill = false;
                const uint8_t* bytes = source.At(address, count, fill);
                if (!put(fill ? FormatFillRecord(line, offset, count)
                              : FormatRecord(line, kData, offset, bytes, count)))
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

std::vector<TAddressRun> RunsToWrite(const TSparseImage& image, TFillMode fill) {
    if (image.Empty()) return {};
    switch (fill) {
        case TFillMode::Zero:
            return {{0, image.End()}};
        case TFillMode::Gaps:
            return {{image.First(), image.End()}};
        case TFillMode::None:
            break;
    }
    return image.Runs();
}

int32_t WriteIntelHex(TStream& stream, const TImageView& image, const TSaveOptions& options,
                      int64_t* records) {
    TFlatBytes source(image);
    return WriteRuns(stream, source, RunsToWrite(image, options.fill), options, records);
}

int32_t WriteIntelHex(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                      int64_t* records) {
    TSparseBytes source(image);
    return WriteRuns(stream, source, RunsToWrite(image, options.fill), options, records);
}

}  // namespace bq
