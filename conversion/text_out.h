// What the writers of the text formats (TI-TXT, Verilog memory, MIF, COE,
// C arrays) share: text laid out in a large buffer of their own and
// written in large pieces, and the image's bytes walked run by run in
// chunks, with runs widened to whole words.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "bytequill/sparse_image.h"
#include "bytequill/stream.h"
#include "bytequill/write.h"
#include "conversion/en_de_hex.h"
#include "conversion/record_parts.h"

namespace bq::text_out {

// Text laid out straight in the stream's own buffer where it offers room,
// else in a buffer of its own written in large pieces.
class TTextOut {
  public:
    explicit TTextOut(TStream& stream) : FStream(stream) {}
    TTextOut(const TTextOut&) = delete;
    TTextOut& operator=(const TTextOut&) = delete;

    // Room for COUNT characters (at most kLongest) at the end of the text.
    char* Room(size_t count) {
        if (FUsed == 0 && !FFailed) {
            const std::span<uint8_t> room = FStream.WriteRoom(static_cast<int32_t>(count));
            FDirect = room.size() >= count;
            if (FDirect) return reinterpret_cast<char*>(room.data());
        }
        if (!FBuffer) FBuffer.reset(new char[kSize]);
        if (FUsed + count > kSize) Flush();
        return FBuffer.get() + FUsed;
    }
    // The first COUNT characters of the room were laid out.
    void Wrote(size_t count) {
        if (FDirect)
            FStream.Wrote(static_cast<int32_t>(count));
        else
            FUsed += count;
    }
    void Put(std::string_view text) {
        while (!text.empty()) {
            const size_t part = std::min(text.size(), kLongest);
            std::memcpy(Room(part), text.data(), part);
            Wrote(part);
            text.remove_prefix(part);
        }
    }
    // Writes what is laid out in the own buffer; false once a write fell
    // short, after which nothing more is written.
    bool Flush() {
        if (FFailed) {
            FUsed = 0;
            return false;
        }
        for (size_t done = 0; done < FUsed;) {
            const auto part = static_cast<int32_t>(std::min<size_t>(FUsed - done, 1 << 30));
            if (FStream.Write(FBuffer.get() + done, part) != part) {
                FFailed = true;
                break;
            }
            done += static_cast<size_t>(part);
        }
        FUsed = 0;
        return !FFailed;
    }
    bool Failed() const { return FFailed; }
    // The writer's answer: 0 when everything was written, else -1.
    int32_t Finish() { return Flush() ? 0 : -1; }

    // The most that one Room() may ask for.
    static constexpr size_t kLongest = size_t{1} << 16;

  private:
    static constexpr size_t kSize = size_t{1} << 20;
    TStream& FStream;
    std::unique_ptr<char[]> FBuffer;
    size_t FUsed = 0;
    bool FDirect = false;
    bool FFailed = false;
};

// Whole words of BYTES on a line of at most DATASIZE bytes (kept to 1 to
// 255), at least one.
inline int32_t LineWords(int32_t dataSize, int32_t bytes) {
    return std::max(1, std::clamp(dataSize, 1, 255) / bytes);
}

// The bytes of whole lines of LINEBYTES in some 16 KiB, at least one line:
// the chunks in which the writers walk the image.
inline int64_t ChunkOfLines(int32_t lineBytes) {
    return lineBytes * std::max<int64_t>(1, 16384 / lineBytes);
}

// The runs that OPTIONS.fill writes of IMAGE, each widened to whole words
// of WORDBYTES (their ends rounded out), those that then meet merged.
inline std::vector<TAddressRun> WordRuns(const TSparseImage& image, TFillMode fill,
                                         int32_t wordBytes) {
    std::vector<TAddressRun> runs = RunsToWrite(image, fill);
    if (wordBytes <= 1) return runs;
    std::vector<TAddressRun> widened;
    for (TAddressRun run : runs) {
        run.first -= run.first % wordBytes;
        run.end = (run.end + wordBytes - 1) / wordBytes * wordBytes;
        if (!widened.empty() && run.first <= widened.back().end)
            widened.back().end = std::max(widened.back().end, run.end);
        else
            widened.push_back(run);
    }
    return widened;
}

// Calls CHUNK(address, bytes, count) for the bytes of [FIRST, END) of
// IMAGE in order, FILLBYTE in its gaps, in chunks of at most CHUNKSIZE
// bytes from FIRST on; false as soon as CHUNK answers false.
template <class TChunk>
bool ForEachChunk(const TSparseImage& image, int64_t first, int64_t end, uint8_t fillByte,
                  int64_t chunkSize, std::vector<uint8_t>& buffer, const TChunk& chunk) {
    buffer.resize(static_cast<size_t>(chunkSize));
    for (int64_t at = first; at < end;) {
        const int64_t count = std::min(chunkSize, end - at);
        image.Read(at, std::span<uint8_t>(buffer.data(), static_cast<size_t>(count)), fillByte);
        if (!chunk(at, buffer.data(), static_cast<int32_t>(count))) return false;
        at += count;
    }
    return true;
}

// Up to 16 uppercase hex digits of VALUE, the low DIGITS of it.
inline void EncodeHex64(char* destination, uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        destination[i] = "0123456789ABCDEF"[value & 15];
        value >>= 4;
    }
}

// The number of hex digits that VALUE needs, at least MINIMUM.
inline int HexDigitsOf(uint64_t value, int minimum) {
    int digits = 1;
    while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
    return std::max(digits, minimum);
}

// The 2 * BYTES uppercase hex digits of the word at WORD, its most
// significant byte first: the first byte where BIGENDIAN, else the last.
inline void EncodeWord(char* destination, const uint8_t* word, int32_t bytes, bool bigEndian) {
    for (int32_t i = 0; i < bytes; ++i) {
        const uint8_t byte = word[bigEndian ? i : bytes - 1 - i];
        std::memcpy(destination + 2 * i, hex_tables::kDigitPairs[byte].data(), 2);
    }
}

// Writes the text of RUNS of IMAGE, which LAYOUT(out, run, first, end)
// lays out for the bytes [FIRST, END) of RUN into OUT (the run's own head
// where FIRST is its first address, its tail where END is its end). A long
// write to the system is laid out in parts at once on threads of their
// own and written in order, each part some 512 KiB of text (CHARS
// characters for every BYTES bytes) on the grid of CHUNK bytes that
// LAYOUT's lines keep to; otherwise in one walk. PROGRESS hears of the
// parts written. False when a write fell short.
template <class TLayout>
bool WriteRunsInParts(TStream& stream, const TSparseImage& image,
                      const std::vector<TAddressRun>& runs, int64_t chunk, int64_t chars,
                      int64_t bytes, const TProgress& progress, const TLayout& layout) {
    const int64_t partBytes =
        chunk * std::max<int64_t>(1, (int64_t{512} << 10) * bytes / chars / chunk);
    const int64_t held = image.BytesHeld();
    const int64_t origin = runs.empty() ? 0 : runs.front().first;
    const int64_t total = runs.empty() ? 0 : runs.back().end - origin;
    const auto told = [&](int64_t done) {
        if (progress) progress(done - origin, total);
    };
    std::vector<record_parts::TPart> parts;
    if (stream.WritesToSystem() && record_parts::MayBeWorthParts(held, partBytes))
        for (const TAddressRun& run : runs)
            for (int64_t at = run.first; at < run.end; at += partBytes)
                parts.push_back({at, std::min(run.end, at + partBytes)});
    if (!record_parts::WorthParts(parts, partBytes, held)) {
        TTextOut out(stream);
        for (const TAddressRun& run : runs) {
            if (!layout(out, run, run.first, run.end) || out.Failed()) return false;
            told(run.end);
        }
        return out.Finish() == 0;
    }
    const auto make = [&](TStream& text, record_parts::TPart part, int64_t&) {
        const auto run =
            std::prev(std::upper_bound(runs.begin(), runs.end(), part.first,
                                       [](int64_t address, const TAddressRun& candidate) {
                                           return address < candidate.first;
                                       }));
        TTextOut out(text);
        return layout(out, *run, part.first, part.end) && out.Finish() == 0;
    };
    int64_t records = 0;
    return record_parts::WriteParts(
        stream, parts, make, [&](record_parts::TPart part) { told(part.end); }, records);
}

}  // namespace bq::text_out
