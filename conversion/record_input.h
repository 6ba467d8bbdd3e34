// What both record readers share: one read from its start to its end, with
// the record stream, the checksum question, the image store, the notes of
// what was read and why the read stopped, and the progress it tells.
#pragma once

#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bytequill/read.h"
#include "bytequill/sparse_image.h"
#include "conversion/reader_support.h"
#include "conversion/record_formats.h"

namespace bq::record_input {

// Decodes COUNT digit pairs at DIGITS into BYTES and adds their values to
// SUM, in one pass. Returns COUNT, or the index of the first pair that is
// not hex; SUM is then of no use.
inline int32_t DecodeBytes(const char* digits, int32_t count, uint8_t* bytes, uint32_t& sum) {
    const auto* pairs = reinterpret_cast<const uint8_t*>(digits);
    uint32_t invalid = 0;
    uint32_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint16_t value = hex_tables::kPairValues[pairs[2 * i] << 8 | pairs[2 * i + 1]];
        invalid |= value;
        total += value;
        bytes[i] = static_cast<uint8_t>(value);
    }
    sum += total;
    if ((invalid & 0x100) == 0) return count;
    for (int32_t i = 0;; ++i)
        if (hex_tables::kPairValues[pairs[2 * i] << 8 | pairs[2 * i + 1]] > 0xFF) return i;
}

// The value of COUNT (at most 4) bytes, the most significant first, as the
// record formats give addresses.
inline uint32_t BigEndian(const uint8_t* bytes, int32_t count) {
    uint32_t value = 0;
    for (int32_t i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

// Where a read puts the bytes of its records, the flat image or the sparse
// one, and what it tells of them once the read ends.
class TByteStore {
  public:
    virtual ~TByteStore() = default;
    // Data must end at or below this address.
    virtual int64_t Limit() const = 0;
    // Stores COUNT bytes at FIRST onward; true when they came below the
    // highest address written so far.
    virtual bool Store(int64_t first, const uint8_t* bytes, int32_t count) = 0;
    virtual const TRewrites& Rewrites() const = 0;
    // The read ended: its runs, extent and origin go into REPORT.
    virtual void Finish(TReaderReport& report) = 0;
    // The read was taken: the image keeps what was stored, and no more.
    virtual void Keep() {}
    // The sparse image that the store puts its bytes in, for a reader that
    // decodes them straight into it (TSparseImage::Room); null for every
    // other store, which takes them through Store() only.
    virtual TSparseImage* DirectImage() { return nullptr; }
    // Whether Limit() is the top of the address space rather than the end
    // of what a flat image holds.
    virtual bool LimitIsTop() const { return Limit() > kImageLimit; }
};

// Where a read stores its bytes: at their addresses in an image from 0, or,
// with a floating origin, in one that starts at the 64 KiB block of the
// first data and moves down when later data lie below it. With a progress
// callable, an image that must grow far (a byte high up) grows in steps
// that tell it. It keeps the runs of addresses written: records in address
// order extend the last run, an addition each; the first record below the
// highest address written so far switches to a sorted set of runs, which
// also finds the bytes written twice.
class TImageStore final : public TByteStore {
  public:
    // Empties IMAGE.
    TImageStore(TArrayOfByte& image, bool floating, const TProgress& progress)
        : FImage(image), FFloating(floating), FProgress(progress ? &progress : nullptr) {
        FImage.SetLength(0);
    }

    // Stores COUNT bytes at FIRST onward, each address reserved as
    // ReserveByte does it one byte at a time: reserving the first and the
    // last address of the run makes every address between them writable
    // too, since a run is far shorter than the growth slack.
    // True when the bytes came below the highest address written so far.
    bool Store(int64_t first, const uint8_t* bytes, int32_t count) override {
        if (count == 0) return false;
        if (FFloating) Place(first & ~int64_t{0xFFFF});
        const int64_t at = first - FOrigin;
        if (FProgress != nullptr && at > int64_t{FImage.Length()} + kFarGrowth) GrowTowards(at);
        const auto index = static_cast<int32_t>(at);
        ReserveByte(FImage, index, FExtent);
        ReserveByte(FImage, index + count - 1, FExtent);
        // In address order the last run is the highest: a record either
        // continues it, starts a new one above it, or comes out of order.
        const int64_t end = first + count;
        const bool outOfOrder = first != FRunEnd && first < FRunEnd;
        if (first == FRunEnd) {
            FRunEnd = end;
        } else if (!outOfOrder) {
            if (FRunEnd > FRunFirst) FRuns.push_back({FRunFirst, FRunEnd});
            FRunFirst = first;
            FRunEnd = end;
        } else {
            NoteOutOfOrder(first, bytes, count);  // before the old bytes are overwritten
        }
        std::memcpy(FImage.Data() + index, bytes, static_cast<size_t>(count));
        return outOfOrder;
    }

    int64_t Limit() const override { return kImageLimit; }
    const TRewrites& Rewrites() const override { return FRewrites; }
    void Finish(TReaderReport& report) override;
    void Keep() override { FImage.SetLength(FExtent); }

    // Growth beyond this is told in steps: filling it takes a while.
    static constexpr int32_t kFarGrowth = 64 << 20;

  private:
    void Place(int64_t block) {
        if (!FPlaced) {
            FOrigin = block;
            FPlaced = true;
        } else if (block < FOrigin) {
            MoveOriginDown(block);
        }
    }
    void MoveOriginDown(int64_t block);
    void GrowTowards(int64_t address);
    void NoteOutOfOrder(int64_t first, const uint8_t* bytes, int32_t count);
    // The runs written, sorted and apart once records came out of order.
    std::vector<TAddressRun> Runs() const;

    TArrayOfByte& FImage;
    bool FFloating;
    const TProgress* FProgress;
    bool FPlaced = false;
    int64_t FOrigin = 0;
    int32_t FExtent = 0;
    // Runs while records come in address order: those done, and the last.
    // Once they do not, FRunEnd stays above every address, so that each
    // record takes the sorted set's way.
    std::vector<TAddressRun> FRuns;
    int64_t FRunFirst = -1;
    int64_t FRunEnd = -1;
    // Then: every run, first address to end, merged.
    bool FSorted = false;
    std::map<int64_t, int64_t> FSortedRuns;
    TRewrites FRewrites;
};

// The sparse image as a read's store: data anywhere in the 32-bit space.
class TSparseStore final : public TByteStore {
  public:
    // Empties IMAGE.
    explicit TSparseStore(TSparseImage& image) : FImage(image) { FImage.Clear(); }
    int64_t Limit() const override { return TSparseImage::kAddressLimit; }
    bool Store(int64_t first, const uint8_t* bytes, int32_t count) override {
        return FImage.Store(first, bytes, count);
    }
    TSparseImage* DirectImage() override { return &FImage; }
    const TRewrites& Rewrites() const override { return FImage.Rewrites(); }
    void Finish(TReaderReport& report) override;

  private:
    TSparseImage& FImage;
};

// A store that keeps only where stores fell, until the first that falls
// where an earlier one did: the sparse image counts the bytes written twice
// only once a read is done, and this store's read finds the record that
// wrote twice first.
class TOverlapFindingStore final : public TByteStore {
  public:
    int64_t Limit() const override { return TSparseImage::kAddressLimit; }
    bool Store(int64_t first, const uint8_t* bytes, int32_t count) override;
    const TRewrites& Rewrites() const override { return FFound; }
    void Finish(TReaderReport&) override {}

  private:
    int64_t FEnd = 0;  // while stores come in address order
    bool FSorted = false;
    std::map<int64_t, int64_t> FRuns;  // first address to end of what was stored
    TRewrites FFound;                  // bytes 1 once a store overlapped
};

// A store that keeps nothing, for a read that only counts records.
class TDiscardingStore final : public TByteStore {
  public:
    int64_t Limit() const override { return TSparseImage::kAddressLimit; }
    bool Store(int64_t, const uint8_t*, int32_t) override { return false; }
    const TRewrites& Rewrites() const override { return FNone; }
    void Finish(TReaderReport&) override {}

  private:
    TRewrites FNone;
};

// One run of a record reader, from the stream's position on. It empties the
// image, reads through one buffered stream, asks the checksum question at
// most once, stores the bytes, and notes in the reader's report what was
// read and, when the read ends without its end record, why and where. Each
// way the read ends answers what the reader answers: Taken() true, every
// other false.
//
// Places are worked out only when the read stops: from the stream's position
// and how much of the record has been read, so nothing is asked of the
// stream while reading goes well.
class TRecordRead {
  public:
    TRecordRead(TByteStore& store, TStream& stream, const TLoadOptions& options,
                TReaderReport* report, std::string_view checksumText);
    TRecordRead(const TRecordRead&) = delete;
    TRecordRead& operator=(const TRecordRead&) = delete;

    // Passes over bytes 0x00 to 0x20 and returns the first other byte, where
    // a record must begin, or -1 when the stream ends first.
    int NextRecordMark() {
        if (FProgress != nullptr && --FProgressCountdown == 0) TellProgress();
        const int mark = FStream.ReadNextAbove(0x20);
        FInRecord = mark >= 0 ? 1 : 0;
        return mark;
    }

    // Reads the next COUNT characters of the record; false when the input
    // ends first.
    bool ReadRecordText(char* buffer, int32_t count) {
        const int32_t got = FStream.Read(buffer, count);
        FInRecord += got;
        return got == count;
    }

    void Store(int64_t first, const uint8_t* bytes, int32_t count) {
        if (FStore.Store(first, bytes, count) && !FRewriteNoted && FStore.Rewrites().bytes > 0) {
            FRewriteNoted = true;
            FReport.firstRewrite.offset = RecordStart();
        }
    }

    // A data record was read whole.
    void DataRecord() { ++FDataRecords; }

    // For a reader that takes the records lying whole in the stream's
    // buffer where they lie: the bytes ahead, and how many records it may
    // take before the progress is told.
    std::span<const uint8_t> Ahead() { return FStream.Ahead(); }
    int32_t RecordsBeforeProgress() const {
        return FProgress != nullptr ? FProgressCountdown - 1 : INT32_MAX;
    }
    // Stores the bytes of a data record that begins OFFSET bytes into what
    // Ahead() gave.
    void StoreAhead(int64_t first, const uint8_t* bytes, int32_t count, int64_t offset) {
        if (FStore.Store(first, bytes, count) && !FRewriteNoted && FStore.Rewrites().bytes > 0) {
            FRewriteNoted = true;
            FReport.firstRewrite.offset = Here() + offset;
        }
    }
    // The image to decode data records straight into, or null
    // (TByteStore::DirectImage).
    TSparseImage* DirectImage() { return FStore.DirectImage(); }
    // Those records were DATARECORDS data records, whole, in LENGTH bytes
    // of the text ahead, which the stream now passes.
    void PassDataRecords(int64_t length, int32_t dataRecords) {
        FStream.Pass(static_cast<int32_t>(length));
        FRecords += dataRecords;
        FDataRecords += dataRecords;
        if (FProgress != nullptr) FProgressCountdown -= dataRecords;
    }

    // A start address: the last one given is kept; the first is noted too
    // when a later one differs from it.
    void StartAddress(TStartAddress start) {
        if (FReport.startAddress && *FReport.startAddress != start && !FReport.firstStartAddress)
            FReport.firstStartAddress = FReport.startAddress;
        FReport.startAddress = start;
    }

    // A count record giving COUNT data records.
    void CountRecord(int64_t count) { FReport.countRecord = count; }

    // SUM is 0 for a record whose checksum is right; GIVEN is the checksum
    // the record carries, at AT in the record's text after its mark. The
    // first wrong one asks the user; after an OK later ones pass silently.
    // False when the read stops there, declined at the checksum.
    bool AcceptChecksum(uint8_t sum, uint8_t given, int32_t at) {
        if (sum == 0) return true;
        if (FReport.checksumErrors++ == 0) {
            FReport.firstChecksumError.offset = RecordStart();
            FReport.checksumGiven = given;
            FReport.checksumExpected = static_cast<uint8_t>(given - sum);
        }
        if (FChecksumAsked) return true;
        FChecksumAsked = true;
        if (FChecksumQuestion) {
            const TChecksumFault fault{RecordStart() + 1 + at, given,
                                       static_cast<uint8_t>(given - sum)};
            if (FChecksumQuestion(kChecksumCaption, FChecksumText, fault)) return true;
        } else if (FChecksumPrompt && FChecksumPrompt(kChecksumCaption, FChecksumText)) {
            return true;
        }
        return Stop(TDeclineReason::ChecksumCancelled, RecordStart() + 1 + at);
    }

    // A record was read whole.
    void RecordRead() { ++FRecords; }

    // The end record was read: the image is cut to its extent.
    bool Taken();

    // MARK (from NextRecordMark) stands where a record must begin.
    bool NotAtRecordMark(int mark);
    // Told where the cut record begins.
    bool EndsInsideRecord() { return Stop(TDeclineReason::EndsInsideRecord, RecordStart()); }
    // TEXT holds the record after its mark; the field of DIGITS characters
    // at FROM holds one that is not a hex digit.
    bool NotHexDigit(const char* text, int32_t from, int32_t digits);
    // A record of TYPE whose count does not fit its type.
    bool WrongCount(int32_t type) {
        FReport.recordType = type;
        return Stop(TDeclineReason::WrongCount, RecordStart());
    }
    // Data that end above the store's limit, which data from FIRST do when
    // COUNT bytes of them do not fit; false when the read stops there.
    bool Fits(int64_t first, int64_t count) {
        return first + count <= FStore.Limit() || AddressTooHigh();
    }
    bool AddressTooHigh() {
        return Stop(FStore.LimitIsTop() ? TDeclineReason::AddressPastTop
                                                 : TDeclineReason::AddressTooHigh,
                    RecordStart());
    }
    int64_t AddressLimit() const { return FStore.Limit(); }

  private:
    int64_t Here() { return FStream.Position() - FStart; }
    int64_t RecordStart() { return Here() - FInRecord; }
    void Finish();
    bool Stop(TDeclineReason reason, int64_t offset);
    void TellProgress();

    TStream& FStream;
    const TChecksumPrompt& FChecksumPrompt;
    const TChecksumQuestion& FChecksumQuestion;
    std::string_view FChecksumText;
    TReaderReport FOwnReport;  // for a caller that wants none
    TReaderReport& FReport;
    TByteStore& FStore;
    const TProgress* FProgress;
    int64_t FStart;
    int64_t FProgressTotal = 0;
    int32_t FProgressCountdown = kRecordsBetweenProgress;
    int32_t FInRecord = 0;  // characters of the current record read, its mark included
    int64_t FRecords = 0;
    int64_t FDataRecords = 0;
    bool FChecksumAsked = false;
    bool FRewriteNoted = false;

    // Some 1 to 8 MiB of text, depending on the records' length.
    static constexpr int32_t kRecordsBetweenProgress = 1 << 16;
};

// The text ahead in the stream's buffer, for a reader that takes the whole
// data records lying there where they lie: where the next one begins, where
// its bytes are decoded, and the records taken, which Done() passes on to
// the read. Nothing of a record counts before Took().
class TRecordsAhead {
  public:
    explicit TRecordsAhead(TRecordRead& read)
        : FRead(read),
          FDirect(read.DirectImage()),
          FLimit(read.AddressLimit()),
          FMost(read.RecordsBeforeProgress()) {
        const std::span<const uint8_t> ahead = read.Ahead();
        FBegin = FNext = FTaken = reinterpret_cast<const char*>(ahead.data());
        FEnd = FBegin + ahead.size();
    }

    // The next record, past the blanks before it, when at least MINIMUM
    // bytes lie ahead of it and the progress is not due; else null.
    const char* Next(int32_t minimum) {
        if (FRecords >= FMost) return nullptr;
        while (FNext < FEnd && static_cast<uint8_t>(*FNext) <= 0x20) ++FNext;
        return FEnd - FNext >= minimum ? FNext : nullptr;
    }
    // Whether all LENGTH bytes of the next record lie ahead.
    bool Holds(int32_t length) const { return FEnd - FNext >= length; }
    int64_t Limit() const { return FLimit; }
    // Where the COUNT data bytes at FIRST are decoded: straight into the
    // image where it takes them so, else into SPARE.
    uint8_t* Room(int64_t first, int32_t count, uint8_t* spare) {
        uint8_t* const room = FDirect != nullptr ? FDirect->Room(first, count) : nullptr;
        FInImage = room != nullptr;
        return FInImage ? room : spare;
    }
    // The next record, LENGTH bytes, is taken: the COUNT bytes at FIRST that
    // were decoded where Room() said are stored.
    void Took(int32_t length, int64_t first, const uint8_t* bytes, int32_t count) {
        if (FInImage)
            FDirect->Took(first, count);
        else
            FRead.StoreAhead(first, bytes, count, FNext - FBegin);
        FNext += length;
        FTaken = FNext;
        ++FRecords;
    }
    void Done() {
        if (FRecords > 0) FRead.PassDataRecords(FTaken - FBegin, FRecords);
    }

  private:
    TRecordRead& FRead;
    TSparseImage* FDirect;
    int64_t FLimit;
    int32_t FMost;
    const char* FBegin;
    const char* FEnd;
    const char* FNext;
    const char* FTaken;  // the end of the last record taken
    int32_t FRecords = 0;
    bool FInImage = false;
};

// A reader's body over any store.
using TRecordsBody = bool (*)(TByteStore&, TStream&, const TLoadOptions&, TReaderReport*);

// A record format as a read in sections needs it: its reader's body, and
// whether a section may begin with the record at the start of TEXT (its
// mark first): one that the body reads the same whatever came before it.
struct TRecordFormat {
    TRecordsBody body;
    char mark;  // the first character of every record
    bool (*beginsSection)(std::string_view text);
};

// The format's read into the sparse image, in sections on threads of their
// own where the input is large enough. Where it wrote bytes twice, a
// second read over the same records, which only follows where they fell,
// tells REPORT where the first record that did so begins.
bool ReadIntoSparseImage(TSparseImage& image, const TRecordFormat& format, TStream& stream,
                         const TLoadOptions& options, TReaderReport* report);

// After BODY's read from START wrote bytes twice: the same records again,
// asking nothing (those the user let pass the first time pass again), into
// WHERE, a store that only follows where they fall; REPORT then tells where
// the first record that wrote twice begins. The stream is left where the
// first read left it.
void FindFirstRewrite(TRecordsBody body, TByteStore& where, TStream& stream, int64_t start,
                      const TLoadOptions& options, TReaderReport& report);

// Sections of at least this much text, each read on a thread of its own.
inline constexpr int64_t kSectionSize = int64_t{2} << 20;

// The format's read of the stream from its position, as the body reads it
// into the sparse image, split into sections of at least SECTIONSIZE bytes
// that begin where the format allows, each read on a thread of its own
// with a store of its own, their images joined at the end. It takes only
// records in address order that need no question and end at each
// section's end: for anything else (a wrong checksum, bytes written twice,
// an end record before the last section, a section that does not end
// where the next begins, a stream that gives no sections, an input too
// small for two) it leaves the image empty and the stream where it stood,
// and returns nothing, for the caller to read the input as one. Otherwise
// the body's answer, with the image, the report and the stream's position
// as the body leaves them. OPTIONS.progress, when set, is told from the
// calling thread, and may stop the read by raising.
std::optional<bool> ReadInSections(TSparseImage& image, const TRecordFormat& format,
                                   TStream& stream, const TLoadOptions& options,
                                   TReaderReport* report, int64_t sectionSize = kSectionSize);

bool ReadIntelHexRecords(TByteStore& store, TStream& stream, const TLoadOptions& options,
                         TReaderReport* report);
bool ReadSRecordRecords(TByteStore& store, TStream& stream, const TLoadOptions& options,
                        TReaderReport* report);

extern const TRecordFormat kIntelHexFormat;
extern const TRecordFormat kSRecordFormat;

}  // namespace bq::record_input
