// What the readers of the line-oriented text formats (TI-TXT, Verilog
// memory, MIF, COE) share: the text through a buffer of their own, values
// in a radix, the bytes gathered into runs before they go to the image,
// and a decline that names its place by line and column.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bytequill/read.h"
#include "bytequill/sparse_image.h"
#include "conversion/en_de_hex.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bq::text_scan {

// The value of a character as a digit of RADIX (2 to 16), or -1.
inline int DigitValue(int character, int radix) {
    if (character < 0) return -1;
    const int value = hex_tables::kDigitValues[static_cast<uint8_t>(character)];
    return value < radix ? value : -1;
}

// Of the 16 characters at P, a bit each (the first lowest): which are hex
// digits (or "_"), and which are blanks (bytes 0x00 to 0x20).
struct TBlockClasses {
    uint32_t digits = 0;
    uint32_t blanks = 0;
};
inline TBlockClasses ClassifyBlock(const char* p) {
    TBlockClasses classes;
#if defined(__SSE2__)
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i lower = _mm_or_si128(text, _mm_set1_epi8(0x20));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(text, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(text, _mm_set1_epi8('9' + 1)));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                         _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
    const __m128i underscore = _mm_cmpeq_epi8(text, _mm_set1_epi8('_'));
    const __m128i blank = _mm_cmpeq_epi8(_mm_min_epu8(text, _mm_set1_epi8(0x20)), text);
    classes.digits = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(digit, letter), underscore)));
    classes.blanks = static_cast<uint32_t>(_mm_movemask_epi8(blank));
#else
    for (int i = 0; i < 16; ++i) {
        const auto c = static_cast<uint8_t>(p[i]);
        classes.digits |= static_cast<uint32_t>(DigitValue(c, 16) >= 0 || c == '_') << i;
        classes.blanks |= static_cast<uint32_t>(c <= 0x20) << i;
    }
#endif
    return classes;
}

// Of the 16 characters at P, a bit each: which are one of the up to four
// characters of ANY.
inline uint32_t FindInBlock(const char* p, const char (&any)[4]) {
#if defined(__SSE2__)
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i found = _mm_setzero_si128();
    for (const char c : any) found = _mm_or_si128(found, _mm_cmpeq_epi8(text, _mm_set1_epi8(c)));
    return static_cast<uint32_t>(_mm_movemask_epi8(found));
#else
    uint32_t found = 0;
    for (int i = 0; i < 16; ++i)
        for (const char c : any) found |= static_cast<uint32_t>(p[i] == c) << i;
    return found;
#endif
}

class TTextScan;

// What may follow a word that TakeHexWords takes: a blank, or also a comma
// (passed over), or also a ";" (left for the read to come).
enum class TWordEnd { Blank, BlankOrComma, BlankOrSemicolon };

// What TakeHexWords may pass over between words where it gives the
// address that the words reach already (in words): nothing, an "@ADDR"
// (counted as a record where Counted), or "; ADDR :" between entries.
enum class TRunGoesOn { No, At, AtCounted, Entry };

// Takes the hex words of exactly 2 * BYTES digits that lie in the scan's
// buffer, each followed as END allows, many at a time: their bytes, in
// BIGENDIAN's order, go to ADDRESS on, below LIMIT; across addresses as
// GOESON allows, where they continue the run and a word follows. Leaves
// anything else (another word, a fault, the buffer's end) to the
// word-by-word read, and returns the bytes taken; ADDRESS moves past them.
int64_t TakeHexWords(TTextScan& scan, int64_t& address, int64_t limit, int32_t bytes,
                     bool bigEndian, TWordEnd end, TRunGoesOn goesOn = TRunGoesOn::No);

// The word of letters, digits and "_" at the scan's reading place, in
// upper case, of at most LONGEST characters (the rest is left unread).
std::string ReadKeyword(TTextScan& scan, size_t longest);

class TTextScan {
  public:
    // Empties IMAGE; reading starts at the stream's position.
    TTextScan(TSparseImage& image, TStream& stream, const TLoadOptions& options,
              TReaderReport* report);
    TTextScan(const TTextScan&) = delete;
    TTextScan& operator=(const TTextScan&) = delete;

    // The byte at the reading place, or -1 at the end of the input.
    int Peek() {
        if (FAt == FEnd && !Refill(1)) return -1;
        return static_cast<uint8_t>(*FAt);
    }
    void Skip() { ++FAt; }
    // At least COUNT bytes from the reading place in the buffer (up to
    // kLookAhead), fewer only where the input ends; how many there are.
    int64_t Ensure(int32_t count) {
        if (FEnd - FAt < count) Refill(count);
        return FEnd - FAt;
    }
    const char* At() const { return FAt; }
    const char* End() const { return FEnd; }
    void MoveTo(const char* at) { FAt = at; }
    // Where the reading place lies, counted from where reading began.
    int64_t Offset() const { return FBase + (FAt - FBuffer.data()); }
    int64_t OffsetOf(const char* at) const { return FBase + (at - FBuffer.data()); }

    // Passes over blanks (bytes 0x00 to 0x20).
    void SkipBlanks() {
        for (;;) {
            while (FAt < FEnd && static_cast<uint8_t>(*FAt) <= 0x20) ++FAt;
            if (FAt < FEnd || !Refill(1)) return;
        }
    }
    // Passes over the rest of the line, its line end included.
    void SkipLine() {
        for (;;) {
            const void* found = std::memchr(FAt, '\n', static_cast<size_t>(FEnd - FAt));
            if (found != nullptr) {
                FAt = static_cast<const char*>(found) + 1;
                return;
            }
            FAt = FEnd;
            if (!Refill(1)) return;
        }
    }
    // Passes over text up to and including TERMINATOR (two characters at
    // most); false when the input ends first.
    bool SkipPast(const char* terminator);

    // Reads an unsigned value in RADIX at the reading place, "_" between
    // digits where UNDERSCORES: false, declined, for no digit there or a
    // value of 64 bits or more, which no word holds. DIGITS tells how many
    // digits it had.
    bool ReadValue(int radix, bool underscores, uint64_t& value, int32_t* digits = nullptr);

    // A word's bytes: BYTES of VALUE in the order of the load's words.
    void PutWord(int64_t address, uint64_t value, int32_t bytes, bool bigEndian) {
        uint8_t word[8];
        for (int32_t i = 0; i < bytes; ++i) {
            const int32_t shift = 8 * (bigEndian ? bytes - 1 - i : i);
            word[i] = static_cast<uint8_t>(value >> shift);
        }
        Put(address, word, bytes);
    }
    // COUNT bytes at ADDRESS: gathered while they follow each other, so
    // that the image takes them in large stores.
    void Put(int64_t address, const uint8_t* bytes, int32_t count) {
        if (address != FPendingFirst + FPendingCount ||
            FPendingCount + count > static_cast<int32_t>(sizeof FPending)) {
            Flush();
            FPendingFirst = address;
        }
        std::memcpy(FPending + FPendingCount, bytes, static_cast<size_t>(count));
        FPendingCount += count;
    }
    // Room for COUNT bytes at ADDRESS, for a reader that decodes many at
    // once: in the image's own memory where they follow what it holds in
    // order, else in the gathering buffer after ADDRESS's run. Took() then
    // counts them.
    uint8_t* Room(int64_t address, int32_t count) {
        FDirect = -1;
        if (FPendingCount > 0 && address == FPendingFirst + FPendingCount &&
            FPendingCount + count <= static_cast<int32_t>(sizeof FPending))
            return FPending + FPendingCount;
        Flush();
        if (uint8_t* const direct = FImage.Room(address, count)) {
            FDirect = address;
            return direct;
        }
        FPendingFirst = address;
        return FPending;
    }
    void Took(int32_t count) {
        if (FDirect < 0)
            FPendingCount += count;
        else if (count > 0)
            FImage.Took(FDirect, count);
    }

    // A record (a line of data, a word) was read; counts for the report.
    void Record() { ++FRecords; }
    void Records(int64_t count) { FRecords += count; }
    // Tells the progress now and then, by the reading place.
    void TellProgress() {
        if (FProgress != nullptr && Offset() >= FNextProgress) {
            FNextProgress = Offset() + kProgressStep;
            (*FProgress)(Offset(), FTotal);
        }
    }

    // The read is done: the image is settled and the report filled in.
    bool Taken();
    // Declines at OFFSET for REASON; the report gets the line and column.
    bool Decline(TDeclineReason reason, int64_t offset);
    // The byte at the reading place (or the end) where EXPECTED must be.
    bool Unexpected(const char* expected);
    bool NotDigit(int radix);
    bool ValueTooWide(int32_t bits, int64_t offset);
    bool AddressPastTop(int64_t offset) { return Decline(TDeclineReason::AddressPastTop, offset); }
    TReaderReport& Report() { return FReport; }

    // Bytes kept ahead of the reading place at most by Ensure().
    static constexpr int32_t kLookAhead = 4096;

  private:
    bool Refill(int32_t wanted);
    void Flush() {
        if (FPendingCount > 0) FImage.Store(FPendingFirst, FPending, FPendingCount);
        FPendingCount = 0;
    }
    void Finish();

    TSparseImage& FImage;
    TStream& FStream;
    TReaderReport FOwnReport;
    TReaderReport& FReport;
    const TProgress* FProgress;
    int64_t FStart;
    int64_t FTotal = 0;
    int64_t FNextProgress = 0;
    std::vector<char> FBuffer;
    const char* FAt;
    const char* FEnd;
    int64_t FBase = 0;  // the offset of the buffer's first byte
    bool FInputEnded = false;
    int64_t FRecords = 0;
    int64_t FPendingFirst = -1;
    int32_t FPendingCount = 0;
    int64_t FDirect = -1;  // where the room that Room() gave lies in the image, if it does
    uint8_t FPending[1 << 16];

    static constexpr int64_t kProgressStep = int64_t{4} << 20;
    // Twice a file stream's own buffer, so that a refill, which asks for
    // more than that buffer holds, is read straight into this one.
    static constexpr size_t kBufferSize = size_t{1} << 19;
};

}  // namespace bq::text_scan
