// What both record readers share: finding where the next record begins,
// decoding a run of data bytes, storing them, and the once-per-read
// checksum prompt.
#pragma once

#include <cstring>

#include "conversion/fileformatreader.h"

namespace bq::record_input {

// The stream a reader takes its records from.
class RecordStream {
  public:
    explicit RecordStream(TStream& stream) : FStream(stream) {}

    // Passes over bytes 0x00 to 0x20 and returns the first other byte, or
    // -1 when the stream ends first.
    int NextRecordMark() { return FStream.ReadNextAbove(0x20); }

    bool ReadExactly(char* buffer, int32_t count) { return FStream.Read(buffer, count) == count; }

  private:
    TStream& FStream;
};

// Decodes COUNT digit pairs at DIGITS into BYTES. Returns COUNT, or the
// index of the first pair that is not hex.
inline int32_t DecodeBytes(const char* digits, int32_t count, uint8_t* bytes) {
    const auto* pairs = reinterpret_cast<const uint8_t*>(digits);
    uint16_t invalid = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint16_t value = hex_tables::kPairValues[pairs[2 * i] << 8 | pairs[2 * i + 1]];
        invalid |= value;
        bytes[i] = static_cast<uint8_t>(value);
    }
    if ((invalid & 0x100) == 0) return count;
    for (int32_t i = 0;; ++i)
        if (hex_tables::kPairValues[pairs[2 * i] << 8 | pairs[2 * i + 1]] > 0xFF) return i;
}

inline uint8_t SumOf(const uint8_t* bytes, int32_t count) {
    uint8_t sum = 0;
    for (int32_t i = 0; i < count; ++i) sum += bytes[i];
    return sum;
}

// Stores COUNT bytes at FIRST onward, each address reserved as ReserveByte
// does it one byte at a time: reserving the first and the last address of
// the run makes every address between them writable too, since a run is
// far shorter than the growth slack.
inline void StoreBytes(TArrayOfByte& image, int32_t& extent, int32_t first, const uint8_t* bytes,
                       int32_t count) {
    if (count == 0) return;
    ReserveByte(image, first, extent);
    ReserveByte(image, first + count - 1, extent);
    std::memcpy(image.Data() + first, bytes, static_cast<size_t>(count));
}

void MoveOriginDown(TArrayOfByte& image, int32_t& extent, int64_t& origin, int64_t block);
void GrowTowards(TArrayOfByte& image, int32_t address, const TProgress& progress);

// Where a read stores its bytes: at their addresses in an image from 0, or,
// with a floating origin, in one that starts at the 64 KiB block of the
// first data and moves down when later data lie below it. With PROGRESS, an
// image that must grow far (a byte high up) grows in steps that tell it.
class TImageStore {
  public:
    TImageStore(TArrayOfByte& image, bool floating, const TProgress* progress = nullptr)
        : FImage(image),
          FFloating(floating),
          FProgress(progress != nullptr && *progress ? progress : nullptr) {}

    void Store(int64_t first, const uint8_t* bytes, int32_t count) {
        if (FFloating && count > 0) {
            const int64_t block = first & ~int64_t{0xFFFF};
            if (!FPlaced) {
                FOrigin = block;
                FPlaced = true;
            } else if (block < FOrigin) {
                MoveOriginDown(FImage, FExtent, FOrigin, block);
            }
        }
        const auto at = static_cast<int32_t>(first - FOrigin);
        if (FProgress != nullptr && count > 0 && at > FImage.Length() + kFarGrowth)
            GrowTowards(FImage, at, *FProgress);
        StoreBytes(FImage, FExtent, at, bytes, count);
    }

    int32_t& Extent() { return FExtent; }
    int64_t Origin() const { return FOrigin; }

    // Growth beyond this is told in steps: filling it takes a while.
    static constexpr int32_t kFarGrowth = 64 << 20;

  private:
    TArrayOfByte& FImage;
    bool FFloating;
    const TProgress* FProgress;
    bool FPlaced = false;
    int64_t FOrigin = 0;
    int32_t FExtent = 0;
};

// Notes in a reader's report why and where it stopped. Each note answers
// what the reader answers at that point; without a report they only do
// that. Places are given as how many bytes before the stream's position
// they lie, so no position is asked for while reading goes well.
class TDeclineNotes {
  public:
    TDeclineNotes(TStream& stream, TReaderReport* report, const TImageStore& store)
        : FStream(stream),
          FReport(report),
          FStore(store),
          FStart(report != nullptr ? stream.Position() : 0) {
        if (report == nullptr) return;
        const bool floating = report->floatingOrigin;
        *report = TReaderReport{};
        report->floatingOrigin = floating;
    }

    // A data record's COUNT bytes at FIRST. The run being extended stays
    // here, so that a file of records in order costs an addition each.
    void DataRecord(int64_t first, int32_t count) {
        ++FDataRecords;
        if (count == 0) return;
        if (first == FRunEnd) {
            FRunEnd += count;
            return;
        }
        FlushRun();
        FRunFirst = first;
        FRunEnd = first + count;
    }

    bool Taken(int64_t records, int32_t extent) {
        if (FReport != nullptr) {
            Finish();
            FReport->reason = TDeclineReason::None;
            FReport->records = records;
            FReport->extent = extent;
        }
        return true;
    }

    // MARK is what stood where a record may begin: -1 at the end of the input.
    bool AtRecordMark(int mark, int64_t records, int32_t extent) {
        if (FReport == nullptr) return false;
        FReport->extent = extent;
        if (mark < 0)
            return Stop(records == 0 ? TDeclineReason::NoRecords : TDeclineReason::NoEndRecord, 0,
                        records);
        FReport->character = static_cast<uint8_t>(mark);
        return Stop(records == 0 ? TDeclineReason::NoRecordAtStart : TDeclineReason::StrayCharacter,
                    1, records);
    }

    bool EndsInsideRecord(int64_t records) {
        return Stop(TDeclineReason::EndsInsideRecord, 0, records);
    }

    // DIGITS characters at FIELD, the first of them BEHIND bytes before the
    // stream's position, hold one that is not a hex digit.
    bool NotHexDigit(const char* field, int32_t digits, int32_t behind, int64_t records) {
        if (FReport == nullptr) return false;
        int32_t bad = 0;
        while (bad + 1 < digits && DecodeHex(field + bad, 1) >= 0) ++bad;
        FReport->character = static_cast<uint8_t>(field[bad]);
        return Stop(TDeclineReason::NotHexDigit, behind - bad, records);
    }

    // The whole-record notes take the record's length, mark included, as
    // BEHIND, so that they point at its first character.
    bool WrongCount(int32_t type, int32_t behind, int64_t records) {
        if (FReport != nullptr) FReport->recordType = type;
        return Stop(TDeclineReason::WrongCount, behind, records);
    }
    bool AddressTooHigh(int32_t behind, int64_t records) {
        return Stop(TDeclineReason::AddressTooHigh, behind, records);
    }
    bool ChecksumCancelled(int32_t behind, int64_t records) {
        return Stop(TDeclineReason::ChecksumCancelled, behind, records);
    }

    void ChecksumError(int32_t behind) {
        if (FReport == nullptr) return;
        if (FReport->checksumErrors++ == 0)
            FReport->firstChecksumError.offset = FStream.Position() - FStart - behind;
    }

  private:
    void FlushRun() {
        if (FRunEnd > FRunFirst) FReport->runs.push_back({FRunFirst, FRunEnd});
    }
    void Finish() {
        FlushRun();
        FRunFirst = FRunEnd = -1;
        FReport->dataRecords = FDataRecords;
        FReport->origin = FStore.Origin();
    }

    bool Stop(TDeclineReason reason, int32_t behind, int64_t records) {
        if (FReport == nullptr) return false;
        Finish();
        FReport->reason = reason;
        FReport->records = records;
        FReport->stoppedAt.offset = FStream.Position() - FStart - behind;
        return false;
    }

    TStream& FStream;
    TReaderReport* FReport;
    const TImageStore& FStore;
    int64_t FStart;
    int64_t FDataRecords = 0;
    int64_t FRunFirst = -1;
    int64_t FRunEnd = -1;
};

// Tells a load's progress every so many records, from the stream's
// position; without a callable it does nothing.
class TProgressNotes {
  public:
    TProgressNotes(TStream& stream, const TProgress* progress)
        : FStream(stream), FProgress(progress != nullptr && *progress ? progress : nullptr) {
        if (FProgress != nullptr) FTotal = stream.Size();
    }

    void Record() {
        if (FProgress == nullptr || --FCountdown > 0) return;
        FCountdown = kRecordsBetween;
        (*FProgress)(FStream.Position(), FTotal);
    }

  private:
    // Some 1 to 8 MiB of text, depending on the records' length.
    static constexpr int32_t kRecordsBetween = 1 << 16;
    TStream& FStream;
    const TProgress* FProgress;
    int64_t FTotal = 0;
    int32_t FCountdown = kRecordsBetween;
};

// A reader compiled twice: PLAIN, in which every note folds away, for a
// read that nobody follows, NOTING for one whose report or progress someone
// wants.
using TReadFrom = bool (*)(TArrayOfByte&, TStream&, const TChecksumPrompt&, TReaderReport*,
                           const TProgress&);
inline bool ReadEitherWay(TReadFrom plain, TReadFrom noting, TArrayOfByte& image, TStream& stream,
                          const TChecksumPrompt& prompt, TReaderReport* report,
                          const TProgress& progress) {
    if (report == nullptr && !progress) return plain(image, stream, prompt, nullptr, progress);
    TReaderReport unused;
    return noting(image, stream, prompt, report != nullptr ? report : &unused, progress);
}

// Tracks one read's checksum errors: the first asks the user, later ones
// pass silently once the user chose OK.
class ChecksumErrors {
  public:
    ChecksumErrors(const TChecksumPrompt& prompt, std::string_view text)
        : FPrompt(prompt), FText(text) {}

    // False when the read must stop because the user did not choose OK.
    bool Accept(uint8_t recordSum) {
        if (recordSum == 0 || FShown) return true;
        FShown = true;
        return FPrompt && FPrompt(kChecksumCaption, FText);
    }

  private:
    const TChecksumPrompt& FPrompt;
    std::string_view FText;
    bool FShown = false;
};

}  // namespace bq::record_input
