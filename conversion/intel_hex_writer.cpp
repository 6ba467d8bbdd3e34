#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "conversion/fileformatreader.h"
#include "conversion/record_layout.h"

namespace bq {

namespace {

using record_layout::kBlockSize;
using record_layout::TFlatBytes;
using record_layout::TSparseBytes;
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
    sum += EncodeHexBytes(p, bytes, count);
    p += 2 * count;
    EncodeHex(p, -static_cast<int32_t>(sum), 2);
    p += 2;
    for (char c : kLineEnd) *p++ = c;
    return static_cast<int32_t>(p - line);
}

// The digits of 255 bytes of fill.
struct TFillDigits {
    explicit TFillDigits(uint8_t fillByte) : byte(fillByte) {
        for (int32_t i = 0; i < 255; ++i) EncodeHex(digits.data() + 2 * i, fillByte, 2);
    }
    uint8_t byte;
    std::array<char, 2 * 255> digits{};
};

// A data record of COUNT fill bytes: the same text each time but for the
// address and the checksum, so it is copied rather than encoded.
int32_t FormatFillRecord(char* line, int32_t offset, int32_t count, const TFillDigits& fill) {
    using namespace intel_hex;
    char* p = line;
    *p++ = kRecordMark;
    EncodeHex(p, count, kCountDigits);
    EncodeHex(p + kCountDigits, offset, kAddressDigits);
    EncodeHex(p + kCountDigits + kAddressDigits, kData, kTypeDigits);
    p += kCountDigits + kAddressDigits + kTypeDigits;
    std::memcpy(p, fill.digits.data(), static_cast<size_t>(2 * count));
    p += 2 * count;
    const uint32_t sum =
        static_cast<uint32_t>(count + (offset >> 8) + (offset & 0xFF) + kData + fill.byte * count);
    EncodeHex(p, -static_cast<int32_t>(sum), 2);
    p += 2;
    for (char c : kLineEnd) *p++ = c;
    return static_cast<int32_t>(p - line);
}

// What every part of one write shares: the record size, the kind of
// address record, and the fill's text. The data records of a whole block
// of fill are the same text in every block: made once, at the first such
// block, and copied from then on, whichever thread comes first.
class TRecordWalk {
  public:
    TRecordWalk(int32_t recordSize, bool linear, uint8_t fillByte)
        : FRecordSize(recordSize), FLinear(linear), FFillDigits(fillByte) {}
    int32_t RecordSize() const { return FRecordSize; }
    bool Linear() const { return FLinear; }
    const TFillDigits& FillDigits() const { return FFillDigits; }
    // The text of a block of fill, and its records.
    std::string_view FillBlock(int64_t& records) {
        std::call_once(FFillMade, [this] {
            char line[intel_hex::kLongestLine];
            for (int32_t offset = 0; offset < kBlockSize; offset += FRecordSize) {
                const auto count =
                    static_cast<int32_t>(std::min<int64_t>(FRecordSize, kBlockSize - offset));
                FFillBlock.append(
                    line, static_cast<size_t>(FormatFillRecord(line, offset, count, FFillDigits)));
                ++FFillBlockRecords;
            }
        });
        records = FFillBlockRecords;
        return FFillBlock;
    }

  private:
    int32_t FRecordSize;
    bool FLinear;
    TFillDigits FFillDigits;
    std::once_flag FFillMade;
    std::string FFillBlock;
    int64_t FFillBlockRecords = 0;
};

// The data records of RUNS from FIRST up to END into OUT, each run in
// records from its own first address on, cut at every 64 KiB boundary, and
// an address record wherever a record lies in another block than the one
// before (block 0 needs none). The whole image from 0 is the one run [0,
// length): records start at the offsets 0, S, 2S, ... of each block, and
// each block but the first opens with its address record. TELL(block) is
// told at each block that begins 4 MiB of addresses.
template <class TBytes, class TRuns, class TTell>
bool PutDataRecords(record_layout::TLineOutput& out, TBytes& source, const TRuns& runs,
                    int64_t first, int64_t end, TRecordWalk& walk, const TTell& tell) {
    using namespace intel_hex;
    char* line = out.Line();
    int64_t block = 0;
    const bool linear = walk.Linear();
    // Each block but block 0 opens with its address record; a whole block
    // of fill is copied.
    const auto stretch = [&](int64_t blockStart, int64_t from, int64_t to) {
        if (blockStart != block) {
            if (blockStart % (64 * kBlockSize) == 0) tell(blockStart);
            block = blockStart;
            const auto value = static_cast<int32_t>(linear ? block >> 16 : block >> 4);
            const uint8_t valueBytes[kAddressRecordCount] = {static_cast<uint8_t>(value >> 8),
                                                             static_cast<uint8_t>(value)};
            if (!out.Put(FormatRecord(line,
                                      linear ? kExtendedLinearAddress : kExtendedSegmentAddress, 0,
                                      valueBytes, kAddressRecordCount)))
                return record_layout::TStretchAnswer::Stop;
        }
        if (from == block && to == block + kBlockSize && source.Unwritten(from, to)) {
            int64_t records = 0;
            const std::string_view text = walk.FillBlock(records);
            return out.Put(text, records) ? record_layout::TStretchAnswer::Written
                                          : record_layout::TStretchAnswer::Stop;
        }
        return record_layout::TStretchAnswer::Records;
    };
    const TFillDigits& fillDigits = walk.FillDigits();
    const auto record = [&](int64_t address, int32_t count, int64_t recordBlock) {
        const auto offset = static_cast<int32_t>(address - recordBlock);
        bool fill = false;
        const uint8_t* bytes = source.At(address, count, fill);
        return out.PutFormatted([&](char* at) {
            return fill ? FormatFillRecord(at, offset, count, fillDigits)
                        : FormatRecord(at, kData, offset, bytes, count);
        });
    };
    return record_layout::ForEachRecord(runs, end, walk.RecordSize(), stretch, record, first);
}

// The records of RUNS, which lie from ORIGIN to LAST (one past their end),
// in order, then the start address and the end record. A long write is laid
// out in parts at once, as the one walk would lay it out.
template <class TBytes, class TRuns>
int32_t WriteRuns(TStream& stream, TBytes& source, const TRuns& runs, int64_t origin, int64_t last,
                  const TSaveOptions& options, int64_t* records) {
    using namespace intel_hex;
    const int32_t recordSize = RecordDataSize(TRecordFormat::IntelHex, options.dataSize);
    const int64_t imageEnd = source.End();
    const int64_t highestEnd = std::min(imageEnd, last);
    const bool linear =
        options.addressRecords == TAddressRecords::Linear || highestEnd > kSegmentReach;
    const TProgress& progress = options.progress;
    // Every 4 MiB of addresses, for whoever follows a long write.
    const auto tell = [&](int64_t block) {
        if (progress) progress(block - origin, highestEnd - origin);
    };
    record_layout::TLineOutput out(stream, records);
    char* line = out.Line();
    const auto put = [&out](int32_t size) { return out.Put(size); };
    const auto finish = [&out](int32_t result) { return out.Finish(result); };
    TRecordWalk walk(recordSize, linear, options.fillByte);

    const int64_t partSize =
        kBlockSize * record_parts::BlocksPerPart(
                         recordSize, kRecordOverhead + static_cast<int32_t>(kLineEnd.size()));
    const auto putData = [&walk](record_layout::TLineOutput& lines, auto& bytes, const auto& within,
                                 int64_t first, int64_t end, const auto& told) {
        return PutDataRecords(lines, bytes, within, first, end, walk, told);
    };
    const bool laidOut =
        record_layout::PutRecords(out, stream, source, runs, imageEnd, partSize, putData, tell);
    if (!laidOut) return finish(-1);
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
    return finish(out.Put(kEndOfFileRecord, 1) ? 0 : -1);
}

}  // namespace

int32_t record_layout::FormatIntelHexRecord(char* line, int32_t type, int32_t offset,
                                            const uint8_t* bytes, int32_t count) {
    return FormatRecord(line, type, offset, bytes, count);
}

int64_t IntelHexTextSize(int64_t length, int32_t dataSize) {
    using namespace intel_hex;
    const int64_t recordSize = RecordDataSize(TRecordFormat::IntelHex, dataSize);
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

int64_t DataRecordCount(std::span<const TAddressRun> runs, int32_t recordSize) {
    // The writers' own walk, a block part at a time rather than a record.
    const int64_t size = std::max(recordSize, 1);
    int64_t count = 0;
    record_layout::ForEachRecord(
        runs, TSparseImage::kAddressLimit, recordSize,
        [&](int64_t, int64_t from, int64_t to) {
            count += (to - from + size - 1) / size;
            return record_layout::TStretchAnswer::Written;
        },
        [](int64_t, int32_t, int64_t) { return true; });
    return count;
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
    const std::vector<TAddressRun> runs = RunsToWrite(image, options.fill);
    return WriteRuns(stream, source, runs, runs.empty() ? 0 : runs.front().first,
                     runs.empty() ? 0 : runs.back().end, options, records);
}

int32_t WriteIntelHex(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                      int64_t* records) {
    TSparseBytes source(image, options.fillByte);
    // Only what stores wrote: the pieces themselves, walked as runs.
    if (options.fill == TFillMode::None)
        return WriteRuns(stream, source, record_layout::TPieceRuns(image.Pieces()), image.First(),
                         image.End(), options, records);
    const std::vector<TAddressRun> runs = RunsToWrite(image, options.fill);
    return WriteRuns(stream, source, runs, runs.empty() ? 0 : runs.front().first,
                     runs.empty() ? 0 : runs.back().end, options, records);
}

}  // namespace bq
