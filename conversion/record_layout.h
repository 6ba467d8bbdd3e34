// What the writers of record files share: the bytes of a flat or a sparse
// image as records ask for them, in rising address order, and the lines.
#pragma once

#include <algorithm>
#include <cstring>
#include <span>

#include "conversion/fileformatreader.h"
#include "conversion/record_parts.h"

namespace bq::record_layout {

inline constexpr int64_t kBlockSize = 0x10000;

// One Intel HEX record of TYPE with COUNT data bytes at OFFSET, and one
// S-record of TYPE with an address of WIDTH bytes, laid out into LINE as
// the writers lay them out; the length, line end included.
int32_t FormatIntelHexRecord(char* line, int32_t type, int32_t offset, const uint8_t* bytes,
                             int32_t count);
int32_t FormatSRecordLine(char* line, int32_t type, uint32_t address, int32_t width,
                          const uint8_t* bytes, int32_t count);

// The bytes of a flat image: those of every record lie side by side.
class TFlatBytes {
  public:
    explicit TFlatBytes(const TImageView& image)
        : FBytes(image.bytes.data()),
          FOrigin(image.origin),
          FEnd(image.origin + static_cast<int64_t>(image.bytes.size())) {}
    int64_t End() const { return FEnd; }
    TFlatBytes From(int64_t /*from*/) const { return *this; }
    // How many bytes the image holds.
    int64_t Held() const { return FEnd - FOrigin; }
    // Whether nothing was written in [FIRST, END): a flat image cannot tell.
    bool Unwritten(int64_t /*first*/, int64_t /*end*/) const { return false; }
    // The COUNT bytes from ADDRESS on; FILL tells when all of them are fill.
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
    TSparseBytes(const TSparseImage& image, uint8_t fillByte)
        : FPieces(image.Pieces()), FFillByte(fillByte) {}
    // The same bytes with a walk of their own that begins at FROM.
    TSparseBytes From(int64_t from) const {
        TSparseBytes bytes(*this);
        bytes.FNext =
            static_cast<size_t>(std::partition_point(FPieces.begin(), FPieces.end(),
                                                     [from](const TSparseImage::TPiece& piece) {
                                                         return piece.end <= from;
                                                     }) -
                                FPieces.begin());
        return bytes;
    }
    int64_t End() const { return TSparseImage::kAddressLimit; }
    int64_t Held() const {
        int64_t held = 0;
        for (const TSparseImage::TPiece& piece : FPieces) held += piece.end - piece.first;
        return held;
    }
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
        std::memset(FGathered, FFillByte, static_cast<size_t>(count));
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
    uint8_t FFillByte;
    size_t FNext = 0;
    uint8_t FGathered[255];
};

inline bool WriteLine(TStream& stream, const char* line, int32_t length) {
    return stream.Write(line, length) == length;
}

inline bool WriteLine(TStream& stream, std::string_view line) {
    return WriteLine(stream, line.data(), static_cast<int32_t>(line.size()));
}

// The lines a record writer puts out, counted, and the buffer where the
// next one is laid out.
class TLineOutput {
  public:
    TLineOutput(TStream& stream, int64_t* records) : FStream(stream), FRecords(records) {}

    char* Line() { return FLine; }
    // The line of LENGTH laid out in Line().
    bool Put(int32_t length) {
        ++FWritten;
        return WriteLine(FStream, FLine, length);
    }
    // The line that FORMAT(AT) lays out at AT and measures: straight in the
    // stream's buffer where the stream offers room for the longest line,
    // else in Line() and written as Put(length) writes it.
    template <class TFormat>
    bool PutFormatted(const TFormat& format) {
        const std::span<uint8_t> room = FStream.WriteRoom(intel_hex::kLongestLine);
        if (room.empty()) return Put(format(FLine));
        ++FWritten;
        FStream.Wrote(format(reinterpret_cast<char*>(room.data())));
        return true;
    }
    // TEXT of LINES lines made elsewhere.
    bool Put(std::string_view text, int64_t lines) {
        FWritten += lines;
        return WriteLine(FStream, text);
    }
    // LINES lines that went out another way.
    void Count(int64_t lines) { FWritten += lines; }
    int64_t Written() const { return FWritten; }
    // The writer's answer, RESULT, once the count is told.
    int32_t Finish(int32_t result) {
        if (FRecords != nullptr) *FRecords = FWritten;
        return result;
    }

  private:
    TStream& FStream;
    int64_t* FRecords;
    int64_t FWritten = 0;
    char FLine[intel_hex::kLongestLine];  // the longest line of either format
};

// The runs of RUNS that end after FROM, for a walk that begins there.
inline std::span<const TAddressRun> RunsFrom(std::span<const TAddressRun> runs, int64_t from) {
    return runs.subspan(static_cast<size_t>(
        std::partition_point(runs.begin(), runs.end(),
                             [from](const TAddressRun& run) { return run.end <= from; }) -
        runs.begin()));
}

// What a walk's STRETCH answers for a part of a run in one block.
enum class TStretchAnswer {
    Stop,     // a write failed: the walk ends
    Records,  // the part's records follow, one RECORD call each
    Written,  // the stretch wrote the part itself
};

// The runs of a settled sparse image, pieces that touch merged, made as
// they are walked rather than held: a file of scattered records has one a
// record.
class TPieceRuns {
  public:
    explicit TPieceRuns(std::span<const TSparseImage::TPiece> pieces) : FPieces(pieces) {}
    class TWalk {
      public:
        TWalk(std::span<const TSparseImage::TPiece> pieces, size_t at) : FPieces(pieces), FAt(at) {
            Gather();
        }
        TAddressRun operator*() const { return FRun; }
        TWalk& operator++() {
            FAt = FNext;
            Gather();
            return *this;
        }
        bool operator!=(const TWalk& other) const { return FAt != other.FAt; }

      private:
        void Gather() {
            if (FAt >= FPieces.size()) return;
            FRun = {FPieces[FAt].first, FPieces[FAt].end};
            for (FNext = FAt + 1; FNext < FPieces.size() && FPieces[FNext].first == FRun.end;
                 ++FNext)
                FRun.end = FPieces[FNext].end;
        }
        std::span<const TSparseImage::TPiece> FPieces;
        size_t FAt, FNext = 0;
        TAddressRun FRun;
    };
    TWalk begin() const { return {FPieces, 0}; }
    TWalk end() const { return {FPieces, FPieces.size()}; }
    std::span<const TSparseImage::TPiece> Pieces() const { return FPieces; }

  private:
    std::span<const TSparseImage::TPiece> FPieces;
};

inline TPieceRuns RunsFrom(const TPieceRuns& runs, int64_t from) {
    const std::span<const TSparseImage::TPiece> pieces = runs.Pieces();
    return TPieceRuns(pieces.subspan(
        static_cast<size_t>(std::partition_point(pieces.begin(), pieces.end(),
                                                 [from](const TSparseImage::TPiece& piece) {
                                                     return piece.end <= from;
                                                 }) -
                            pieces.begin())));
}

// Walks RUNS (sorted and apart) in records of RECORDSIZE, as the record
// writers lay them out: each run from its own first address on, cut at
// every 64 KiB boundary. STRETCH(block, from, to) is told of each part of
// a run in one block and gives a TStretchAnswer; RECORD(address, count,
// block) answers false to stop. False when either stopped.
// Runs are cut to FIRST and END, for a walk of one part of the address
// space.
template <class TRuns, class TStretch, class TRecord>
bool ForEachRecord(const TRuns& runs, int64_t end, int32_t recordSize, TStretch&& stretch,
                   TRecord&& record, int64_t first = 0) {
    for (const TAddressRun run : runs) {
        if (run.first >= end) break;
        const int64_t runEnd = std::min(end, run.end);
        for (int64_t address = std::max(run.first, first); address < runEnd;) {
            const int64_t block = address & ~(kBlockSize - 1);
            const int64_t blockEnd = std::min(runEnd, block + kBlockSize);
            const TStretchAnswer answer = stretch(block, address, blockEnd);
            if (answer == TStretchAnswer::Stop) return false;
            for (; answer == TStretchAnswer::Records && address < blockEnd; address += recordSize) {
                const auto count =
                    static_cast<int32_t>(std::min<int64_t>(recordSize, blockEnd - address));
                if (!record(address, count, block)) return false;
            }
            address = blockEnd;
        }
    }
    return true;
}

// The parts of the grid of PARTSIZE addresses (a multiple of 64 KiB) that
// RUNS (sorted and apart) reach below END, in order: the pieces of a write
// that are laid out at once, each alone. A part's records are those that a
// walk of the whole lays out there, since records are cut at every block.
template <class TRuns>
std::vector<record_parts::TPart> PartsOf(const TRuns& runs, int64_t end, int64_t partSize) {
    std::vector<record_parts::TPart> parts;
    for (const TAddressRun run : runs) {
        if (run.first >= end) break;
        const int64_t runEnd = std::min(end, run.end);
        for (int64_t at = std::max(run.first / partSize * partSize,
                                   parts.empty() ? int64_t{0} : parts.back().end);
             at < runEnd; at += partSize)
            parts.push_back({at, at + partSize});
    }
    return parts;
}

// The data records of RUNS below END, laid out by PUT(out, source, runs,
// first, end, tell) into OUT: in parts of PARTSIZE addresses at once where
// the write is long and goes to the system (record_parts::WriteParts),
// else in one walk. PUT
// calls TELL(block) at each block that begins 4 MiB of addresses; with
// parts TELL is called here, on this thread, as each part is written.
template <class TBytes, class TRuns, class TPut, class TTell>
bool PutRecords(TLineOutput& out, TStream& stream, TBytes& source, const TRuns& runs, int64_t end,
                int64_t partSize, const TPut& put, const TTell& tell) {
    // Asked in the order of their cost: the parts are made last, as an
    // image of scattered bytes has as many runs as bytes.
    const int64_t held = stream.WritesToSystem() ? source.Held() : 0;
    const std::vector<record_parts::TPart> parts = record_parts::MayBeWorthParts(held, partSize)
                                                       ? PartsOf(runs, end, partSize)
                                                       : std::vector<record_parts::TPart>{};
    if (!record_parts::WorthParts(parts, partSize, held))
        return put(out, source, runs, 0, end, tell);
    const auto make = [&](TStream& text, record_parts::TPart part, int64_t& made) {
        TBytes bytes = source.From(part.first);
        int64_t lines = 0;
        TLineOutput partOut(text, &lines);
        const bool laidOut = put(partOut, bytes, RunsFrom(runs, part.first), part.first,
                                 std::min(end, part.end), [](int64_t) {});
        partOut.Finish(0);
        made += lines;
        return laidOut;
    };
    const auto written = [&tell](record_parts::TPart part) {
        constexpr int64_t kTold = 64 * kBlockSize;
        const int64_t block = (part.first + kTold - 1) / kTold * kTold;
        if (block > 0 && block < part.end) tell(block);
    };
    int64_t partRecords = 0;
    const bool laidOut = record_parts::WriteParts(stream, parts, make, written, partRecords);
    out.Count(partRecords);
    return laidOut;
}

}  // namespace bq::record_layout
