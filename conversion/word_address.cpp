// Intel HEX and S-records whose addresses count words, as the tool chains
// of 16-bit word-addressed DSPs (TI C2000 and others) write them: a record
// at address A holds the bytes of the words from A on, so its bytes lie
// from A * unit on in the byte image. Read as bytes, consecutive records
// would overlap.
#include <algorithm>

#include "bytequill/memory_text.h"
#include "conversion/record_formats.h"
#include "conversion/record_input.h"
#include "conversion/record_layout.h"
#include "conversion/text_out.h"

namespace bq {

namespace {

// A store that takes the records' addresses as word addresses.
class TWordAddressStore final : public record_input::TByteStore {
  public:
    // Keeps a reference to the wrapped store and does not own it, so BYTES has to outlive this
    // object, as both locals in ReadWords do.
    TWordAddressStore(record_input::TByteStore& bytes, int32_t unit) : FBytes(bytes), FUnit(unit) {}
    // A record's word address plus its count of bytes stays below this:
    // then its last byte does, at the word address times the unit.
    int64_t Limit() const override { return FBytes.Limit() / FUnit; }
    bool LimitIsTop() const override { return FBytes.LimitIsTop(); }
    // Only the address is scaled; COUNT stays a count of bytes. With a unit of 2, a 16-byte record
    // at word 0x100 lands on bytes 0x200 to 0x20F, and the next one, at word 0x108, on 0x210, so
    // the two meet without overlapping.
    bool Store(int64_t first, const uint8_t* bytes, int32_t count) override {
        return FBytes.Store(first * FUnit, bytes, count);
    }
    // Rewrites are those the wrapped store keeps, so they are told in byte addresses and not in
    // the file's word addresses.
    const TRewrites& Rewrites() const override { return FBytes.Rewrites(); }
    void Finish(TReaderReport& report) override { FBytes.Finish(report); }
    void Keep() override { FBytes.Keep(); }

  private:
    record_input::TByteStore& FBytes;
    int32_t FUnit;
};

// Runs BODY over the stream with its addresses scaled into the image. If the report then tells of
// bytes written more than once, the records are walked a second time from the same start to find
// where that first happened. The answer is that of the first walk alone.
bool ReadWords(record_input::TRecordsBody body, TSparseImage& image, TStream& stream,
               const TLoadOptions& options, int32_t unit, TReaderReport* report) {
    // Taken before BODY moves the stream, since the second walk has to begin at the same record.
    const int64_t start = stream.Position();
    record_input::TSparseStore bytes(image);
    TWordAddressStore store(bytes, unit);
    const bool taken = body(store, stream, options, report);
    // Without a report there is nowhere to put the place of a rewrite, so the second walk is left
    // out.
    if (report == nullptr || report->bytesRewritten == 0) return taken;
    record_input::TOverlapFindingStore where;
    // The finding store needs the same scaling: with plain addresses, 16-byte records at words
    // 0x100 and 0x108 would seem to overlap.
    TWordAddressStore whereWords(where, unit);
    record_input::FindFirstRewrite(body, whereWords, stream, start, options, *report);
    return taken;
}

// The longest line either writer lays out.
constexpr size_t kLongestWordLine = 2 + 2 + 2 * 4 + 2 * 255 + 2 + 2 + 8;

// Walks the records of RUNS: each holds whole words, at most RECORDSIZE
// bytes, and none crosses a block of 64 Ki words. RECORD(wordAddress,
// bytes, count) answers false to stop.
template <class TRecord>
bool ForEachWordRecord(const TSparseImage& image, const std::vector<TAddressRun>& runs,
                       int32_t unit, int32_t recordSize, uint8_t fillByte, const TRecord& record) {
    std::vector<uint8_t> buffer;
    for (const TAddressRun& run : runs) {
        for (int64_t at = run.first; at < run.end;) {
            // The part of the run in one block, whose records begin at its start.
            const int64_t blockEnd = ((at / unit | 0xFFFF) + 1) * unit;
            // With a unit of 2 and AT at byte 0x1FFF0, the word is 0xFFF8, the block ends before
            // word 0x10000 and so at byte 0x20000. A run that goes on beyond that is taken up
            // again there by the next turn of the loop.
            const int64_t stop = std::min(run.end, blockEnd);
            buffer.resize(static_cast<size_t>(stop - at));
            image.Read(at, buffer, fillByte);
            // The last record of a part may be shorter than RECORDSIZE. It still holds whole
            // words, because the part begins and ends on a word and RECORDSIZE is a multiple of
            // the unit.
            for (int64_t done = 0; done < stop - at; done += recordSize) {
                const auto n =
                    static_cast<int32_t>(std::min<int64_t>(recordSize, stop - at - done));
                if (!record((at + done) / unit, buffer.data() + done, n)) return false;
            }
            at = stop;
        }
    }
    return true;
}

// A unit other than 2 or 4 counts as 1, which makes word addresses equal byte addresses and keeps
// the divisions by the unit away from zero.
int32_t CheckedUnit(int32_t unit) {
    return unit == 2 || unit == 4 ? unit : 1;
}

}  // namespace

bool ReadIntelHexWords(TSparseImage& image, TStream& stream, const TLoadOptions& options,
                       int32_t unit, TReaderReport* report) {
    return ReadWords(record_input::ReadIntelHexRecords, image, stream, options, CheckedUnit(unit),
                     report);
}

bool ReadSRecordWords(TSparseImage& image, TStream& stream, const TLoadOptions& options,
                      int32_t unit, TReaderReport* report) {
    return ReadWords(record_input::ReadSRecordRecords, image, stream, options, CheckedUnit(unit),
                     report);
}

// Answers -1 when the walk was stopped by failed output, else what Finish answers. RECORDS gets
// the number of lines either way, with address, start and end records among them.
int32_t WriteIntelHexWords(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                           int32_t unit, int64_t* records) {
    using namespace intel_hex;
    unit = CheckedUnit(unit);
    // Rounded down to whole words, so 255 bytes become 254 with a unit of 2. A size below one unit
    // would round to 0 and the walk would never advance; the maximum raises it to one word.
    const int32_t recordSize =
        std::max(unit, RecordDataSize(TRecordFormat::IntelHex, options.dataSize) / unit * unit);
    const std::vector<TAddressRun> runs = text_out::WordRuns(image, options.fill, unit);
    // This is one past the last word. Segment records reach word 0xFFFFF at most when offsets stay
    // inside a block, so an end of exactly 0x100000 still fits them and only a greater one forces
    // linear records.
    const int64_t highestWord = runs.empty() ? 0 : runs.back().end / unit;
    const bool linear = options.addressRecords == TAddressRecords::Linear || highestWord > 0x100000;
    text_out::TTextOut out(stream);
    int64_t lines = 0;
    const auto put = [&](int32_t type, int32_t offset, const uint8_t* bytes, int32_t count) {
        char* const line = out.Room(kLongestWordLine);
        out.Wrote(static_cast<size_t>(
            record_layout::FormatIntelHexRecord(line, type, offset, bytes, count)));
        ++lines;
        return !out.Failed();
    };
    // Offsets count from block 0 until an address record says otherwise, so data in the first 64
    // Ki words need no such record.
    int64_t block = 0;
    const bool walked = ForEachWordRecord(
        image, runs, unit, recordSize, options.fillByte,
        [&](int64_t word, const uint8_t* bytes, int32_t count) {
            // Word 0x12345 lies in block 0x10000 at offset 0x2345. The address record before it
            // holds 0x0001 in linear form (block over 65536) or 0x1000 in segment form (block over
            // 16).
            const int64_t recordBlock = word & ~int64_t{0xFFFF};
            if (recordBlock != block) {
                block = recordBlock;
                const auto value = static_cast<uint32_t>(linear ? block >> 16 : block >> 4);
                const uint8_t valueBytes[2] = {static_cast<uint8_t>(value >> 8),
                                               static_cast<uint8_t>(value)};
                if (!put(linear ? kExtendedLinearAddress : kExtendedSegmentAddress, 0, valueBytes,
                         2))
                    return false;
            }
            // The offset cannot wrap within a record, as ForEachWordRecord ends records at block
            // borders.
            return put(kData, static_cast<int32_t>(word & 0xFFFF), bytes, count);
        });
    if (walked && options.startAddress) {
        // The start address is written as it was given, without division by the unit.
        const uint32_t value = options.startAddress->value;
        const uint8_t valueBytes[4] = {
            static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        put(options.startAddress->kind == TStartAddress::TKind::Segment ? kStartSegmentAddress
                                                                        : kStartLinearAddress,
            0, valueBytes, 4);
    }
    if (walked) {
        out.Put(kEndOfFileRecord);
        ++lines;
    }
    if (records != nullptr) *records = lines;
    return walked ? out.Finish() : -1;
}

int32_t WriteSRecordWords(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                          int32_t unit, int64_t* records) {
    unit = CheckedUnit(unit);
    const std::vector<TAddressRun> runs = text_out::WordRuns(image, options.fill, unit);
    // The last word itself, unlike in the Intel HEX writer, because the choice of width below
    // compares it with the highest address each width can hold.
    const int64_t highestWord = runs.empty() ? 0 : runs.back().end / unit - 1;
    const int32_t width = options.addressLength != 0 ? options.addressLength
                          : highestWord <= 0xFFFF    ? 2
                          : highestWord <= 0xFFFFFF  ? 3
                                                     : 4;
    // WIDTH matters to the size because an S-record's one-byte count covers the address and
    // checksum along with the data.
    const int32_t recordSize = std::max(
        unit, RecordDataSize(TRecordFormat::SRecords, options.dataSize, width) / unit * unit);
    text_out::TTextOut out(stream);
    int64_t lines = 0;
    const auto put = [&](int32_t type, uint32_t address, int32_t addressWidth, const uint8_t* bytes,
                         int32_t count) {
        char* const line = out.Room(kLongestWordLine);
        out.Wrote(static_cast<size_t>(
            record_layout::FormatSRecordLine(line, type, address, addressWidth, bytes, count)));
        ++lines;
        return !out.Failed();
    };
    if (options.writeHeader) {
        const std::string_view header = options.header;
        // A count of at most 255, less 2 address bytes and 1 checksum byte, leaves 252 for the
        // header text; what is longer is cut.
        put(srecord::kHeader, 0, 2, reinterpret_cast<const uint8_t*>(header.data()),
            static_cast<int32_t>(std::min<size_t>(header.size(), 252)));
    }
    int64_t dataRecords = 0;
    const bool walked = ForEachWordRecord(image, runs, unit, recordSize, options.fillByte,
                                          [&](int64_t word, const uint8_t* bytes, int32_t count) {
                                              ++dataRecords;
                                              // Address widths of 2, 3 and 4 bytes give the types
                                              // S1, S2 and S3.
                                              return put(width - 1, static_cast<uint32_t>(word),
                                                         width, bytes, count);
                                          });
    if (walked) {
        // The count record tells data records only, not the header. Beyond 0xFFFFFF they fit
        // neither kind of count record, and none is written.
        if (dataRecords <= 0xFFFF)
            put(srecord::kCount16, static_cast<uint32_t>(dataRecords), 2, nullptr, 0);
        else if (dataRecords <= 0xFFFFFF)
            put(srecord::kCount24, static_cast<uint32_t>(dataRecords), 3, nullptr, 0);
        const uint32_t start = options.startAddress ? StartAddressValue(*options.startAddress) : 0;
        const int32_t startWidth = start <= 0xFFFF ? 2 : start <= 0xFFFFFF ? 3 : 4;
        // A start address may need more bytes than the data do. With 2-byte data addresses and a
        // start of 0x12345 the end record gets 3 bytes and is an S8; widths of 2 and 4 give S9 and
        // S7.
        const int32_t endWidth = std::max(width, startWidth);
        put(10 - (endWidth - 1), start, endWidth, nullptr, 0);
    }
    if (records != nullptr) *records = lines;
    return walked ? out.Finish() : -1;
}

}  // namespace bq
