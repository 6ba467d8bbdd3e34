#include "conversion/text_scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define BYTEQUILL_HEX_WINDOWS 1
#endif

namespace bq::text_scan {

namespace {

// From the end of a word: past the blanks after it and, where COMMAS, one
// comma and the blanks after that.
inline const char* SkipApart(const char* p, const char* end, bool commas) {
    while (p < end && static_cast<uint8_t>(*p) <= 0x20) ++p;
    if (commas && p < end && *p == ',') {
        ++p;
        while (p < end && static_cast<uint8_t>(*p) <= 0x20) ++p;
    }
    return p;
}

// Past the address between words that GOESON allows at P, where it is the
// address AT (in words) and a word may follow; null for anything else.
const char* PassAddress(const char* p, const char* end, int64_t at, TRunGoesOn goesOn) {
    const auto blank = [&] { return p < end && static_cast<uint8_t>(*p) <= 0x20; };
    if (goesOn == TRunGoesOn::Entry) {
        if (p == end || *p != ';') return nullptr;
        ++p;
        while (blank()) ++p;
    } else {
        if (p == end || *p != '@') return nullptr;
        ++p;
    }
    uint64_t value = 0;
    const char* const digits = p;
    // Two digits a step, then the one that may be left.
    for (; end - p >= 2 && p - digits < 16; p += 2) {
        const uint16_t pair =
            hex_tables::kPairValues[static_cast<uint8_t>(p[0]) << 8 | static_cast<uint8_t>(p[1])];
        if (pair > 0xFF) break;
        value = value << 8 | pair;
    }
    if (const int digit = p < end && p - digits < 16 ? DigitValue(*p, 16) : -1; digit >= 0) {
        value = value << 4 | static_cast<uint64_t>(digit);
        ++p;
    }
    if (p == digits || value != static_cast<uint64_t>(at)) return nullptr;
    // The address ends at a blank, or for an entry also at its ":".
    if (!blank() && (goesOn != TRunGoesOn::Entry || p == end || *p != ':')) return nullptr;
    if (goesOn == TRunGoesOn::Entry) {
        while (blank()) ++p;
        if (p == end || *p != ':') return nullptr;
        ++p;
    }
    while (blank()) ++p;
    return p;
}

#ifdef BYTEQUILL_HEX_WINDOWS
// The words as the formats' writers lay them out, each followed by one
// separator, taken sixteen bytes at a time: a window of at most 48
// characters holds 16 / BYTES words of 2 * BYTES digits and a separator
// each. Three byte shuffles a vector gather each byte's high digits, its
// low digits and the words' separators out of the window's three 16-byte
// parts; index 0x80 gives 0.
struct TWindowShape {
    int32_t words = 0;
    int32_t stride = 0;  // characters a word, its separator included
    int32_t bytes = 0;
    int32_t byteShift = 0;  // of BYTES
    uint8_t high[3][16] = {};
    uint8_t low[3][16] = {};
    uint8_t separators[3][16] = {};
};

constexpr TWindowShape MakeWindowShape(int32_t bytes, bool bigEndian) {
    TWindowShape shape;
    shape.bytes = bytes;
    shape.byteShift = std::countr_zero(static_cast<uint32_t>(bytes));
    shape.words = 16 / bytes;
    shape.stride = 2 * bytes + 1;
    const auto place = [](uint8_t(&index)[3][16], int32_t lane, int32_t at) {
        for (int32_t part = 0; part < 3; ++part)
            index[part][lane] = static_cast<uint8_t>(at / 16 == part ? at % 16 : 0x80);
    };
    for (int32_t lane = 0; lane < 16; ++lane) {
        const int32_t word = lane / bytes, byte = lane % bytes;
        // The text gives a word's most significant byte first.
        const int32_t pair = bigEndian ? byte : bytes - 1 - byte;
        const int32_t at = word * shape.stride + 2 * pair;
        place(shape.high, lane, at);
        place(shape.low, lane, at + 1);
        if (lane < shape.words)
            place(shape.separators, lane, lane * shape.stride + 2 * bytes);
        else
            place(shape.separators, lane, 64);  // no part: 0
    }
    return shape;
}

// By word size (1, 2, 4, 8 bytes), little-endian then big-endian.
constexpr std::array<TWindowShape, 8> kWindowShapes = {
    MakeWindowShape(1, false), MakeWindowShape(1, true),  MakeWindowShape(2, false),
    MakeWindowShape(2, true),  MakeWindowShape(4, false), MakeWindowShape(4, true),
    MakeWindowShape(8, false), MakeWindowShape(8, true)};

constexpr int32_t kWindowText = 48;

bool HasWindows() {
    static const bool has = __builtin_cpu_supports("ssse3") != 0;
    return has;
}

// A shape's shuffles, held in registers while windows are taken: loaded
// once, as the stores of the bytes might otherwise be taken to change them.
struct TWindowIndex {
    __m128i high[3], low[3], separators[3];
};

__attribute__((target("ssse3"))) inline __m128i Gather(const __m128i (&text)[3],
                                                       const __m128i (&index)[3]) {
    return _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(text[0], index[0]), _mm_shuffle_epi8(text[1], index[1])),
        _mm_shuffle_epi8(text[2], index[2]));
}

// The digits' values, and in VALID which lanes were hex digits (either
// case); bytes from 0x80 up compare as negative, below every digit.
__attribute__((target("ssse3"))) inline __m128i DigitValues(__m128i text, __m128i& valid) {
    const __m128i lower = _mm_or_si128(text, _mm_set1_epi8(0x20));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(text, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(text, _mm_set1_epi8('9' + 1)));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                         _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
    valid = _mm_and_si128(valid, _mm_or_si128(digit, letter));
    return _mm_sub_epi8(_mm_sub_epi8(lower, _mm_set1_epi8('0')),
                        _mm_and_si128(letter, _mm_set1_epi8('a' - '0' - 10)));
}

// Decodes the window at TEXT (kWindowText characters) into OUT (16 bytes,
// of which only the whole words count) and returns how many words from
// its start have all their digits and a separator after them that ENDS
// allows.
__attribute__((target("ssse3"))) inline int32_t TakeWindow(const char* text, uint8_t* out,
                                                           const TWindowShape& shape,
                                                           const TWindowIndex& index,
                                                           TWordEnd ends) {
    const __m128i parts[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 32))};
    __m128i valid = _mm_set1_epi8(-1);
    const __m128i high = DigitValues(Gather(parts, index.high), valid);
    const __m128i low = DigitValues(Gather(parts, index.low), valid);
    // High digits that are not digits must not spill into the next lane.
    const __m128i highNibbles = _mm_and_si128(high, _mm_set1_epi8(0x0F));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_or_si128(_mm_slli_epi16(highNibbles, 4), low));
    const __m128i separator = Gather(parts, index.separators);
    __m128i apart = _mm_cmpeq_epi8(_mm_min_epu8(separator, _mm_set1_epi8(0x20)), separator);
    if (ends == TWordEnd::BlankOrComma)
        apart = _mm_or_si128(apart, _mm_cmpeq_epi8(separator, _mm_set1_epi8(',')));
    // Lanes past the words hold 0, a blank.
    const auto digits = static_cast<uint32_t>(_mm_movemask_epi8(valid));
    const auto separated = static_cast<uint32_t>(_mm_movemask_epi8(apart));
    if ((digits & separated) == 0xFFFF) return shape.words;
    const int32_t whole = std::countr_one(digits) >> shape.byteShift;
    const int32_t words = std::min(whole, std::countr_one(separated));
    if (ends != TWordEnd::BlankOrSemicolon) return words;
    // A word before a ";" is the last one taken: the count, negated.
    const auto stops =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(separator, _mm_set1_epi8(';'))));
    const int32_t stop = std::countr_zero(stops);
    return stop == words && whole > stop ? -(stop + 1) : words;
}

// Takes windows from P, where a word may begin, into OUT, up to ROOM bytes
// and END, and returns the bytes taken, the first of them at the address
// FIRST, across addresses as GOESON allows (ADDRESSES counts those passed
// over); P is then past the separators that follow the last word taken, as
// a word-by-word read would leave it. Whole windows follow each other at a
// constant stride, so that the next one is read while this one is decoded.
__attribute__((target("ssse3"))) int32_t TakeWindows(const char*& p, const char* end, uint8_t* out,
                                                     int32_t room, const TWindowShape& shape,
                                                     TWordEnd ends, TRunGoesOn goesOn,
                                                     int64_t first, int32_t& addresses) {
    const bool commas = ends == TWordEnd::BlankOrComma;
    const int32_t whole = shape.words;
    const int32_t span = whole * shape.stride;
    TWindowIndex index;
    for (int k = 0; k < 3; ++k) {
        index.high[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shape.high[k]));
        index.low[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shape.low[k]));
        index.separators[k] =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(shape.separators[k]));
    }
    int32_t count = 0;
    const char* at = p;
    bool apart = true;  // AT is past the last word's separators, by their rule
    // Where an address passed over began, until a word after it is taken.
    const char* unconfirmed = nullptr;
    while (count + 16 <= room && end - at >= kWindowText) {
        const int32_t words = TakeWindow(at, out + count, shape, index, ends);
        if (words != 0 && unconfirmed != nullptr) {
            unconfirmed = nullptr;
            ++addresses;
        }
        if (words == whole) {
            count += 16;
            at += span;
            apart = false;
            // More separators (a line's end after a comma, CR LF): their
            // rule, here rather than by a window that takes nothing.
            if (at < end && (static_cast<uint8_t>(*at) <= 0x20 || (commas && *at == ','))) {
                at = SkipApart(at - 1, end, commas);
                apart = true;
            }
            continue;
        }
        if (words < 0) {
            // The ";" after the last word is left for the read to come.
            count += -words * shape.bytes;
            at += -words * shape.stride - 1;
            apart = true;
        } else if (words > 0 || !apart) {
            count += words * shape.bytes;
            at += words * shape.stride;
            // A line's end, or more than one blank: where the separators'
            // rule passes over more than the one, more windows may follow.
            const char* const next = SkipApart(at - 1, end, commas);
            apart = true;
            if (next != at) {
                at = next;
                continue;
            }
        } else if (unconfirmed != nullptr) {
            break;  // no word after the address
        }
        if (goesOn == TRunGoesOn::No) break;
        const int64_t reach = first + count;
        const char* const after = (reach & (shape.bytes - 1)) == 0
                                      ? PassAddress(at, end, reach >> shape.byteShift, goesOn)
                                      : nullptr;
        if (after == nullptr) break;
        unconfirmed = at;
        at = after;
    }
    if (unconfirmed != nullptr) at = unconfirmed;
    if (!apart) at = SkipApart(at - 1, end, commas);
    if (count > 0) p = at;
    return count;
}
#endif

}  // namespace

TTextScan::TTextScan(TSparseImage& image, TStream& stream, const TLoadOptions& options,
                     TReaderReport* report)
    : FImage(image),
      FStream(stream),
      FReport(report != nullptr ? *report : FOwnReport),
      FProgress(options.progress ? &options.progress : nullptr),
      FStart(stream.Position()),
      FBuffer(kBufferSize),
      FAt(FBuffer.data()),
      FEnd(FBuffer.data()) {
    FImage.Clear();
    FReport = TReaderReport{};
    if (FProgress != nullptr) FTotal = stream.Size() - FStart;
}

bool TTextScan::Refill(int32_t wanted) {
    if (FInputEnded) return FEnd - FAt >= wanted;
    // What is left moves to the front; the rest of the buffer is read.
    const auto kept = static_cast<size_t>(FEnd - FAt);
    char* const front = FBuffer.data();
    FBase += FAt - front;
    std::memmove(front, FAt, kept);
    size_t filled = kept;
    while (filled < FBuffer.size()) {
        const auto want = static_cast<int32_t>(FBuffer.size() - filled);
        const int32_t got = FStream.Read(front + filled, want);
        if (got <= 0) {
            FInputEnded = true;
            break;
        }
        filled += static_cast<size_t>(got);
        if (filled >= kept + static_cast<size_t>(wanted) && filled >= kLookAhead) break;
    }
    FAt = front;
    FEnd = front + filled;
    return FEnd - FAt >= wanted;
}

bool TTextScan::SkipPast(const char* terminator) {
    const size_t length = std::strlen(terminator);
    for (;;) {
        if (Ensure(static_cast<int32_t>(length)) < static_cast<int64_t>(length)) {
            FAt = FEnd;
            return false;
        }
        const char* const last = FEnd - length;
        for (const char* p = FAt; p <= last; ++p) {
            if (*p == terminator[0] && std::memcmp(p, terminator, length) == 0) {
                FAt = p + length;
                return true;
            }
        }
        FAt = last + 1;
    }
}

bool TTextScan::ReadValue(int radix, bool underscores, uint64_t& value, int32_t* digits) {
    const int64_t start = Offset();
    uint64_t result = 0;
    int32_t count = 0;
    for (;;) {
        const int c = Peek();
        if (underscores && c == '_' && count > 0) {
            Skip();
            continue;
        }
        const int digit = DigitValue(c, radix);
        if (digit < 0) break;
        if (__builtin_mul_overflow(result, static_cast<uint64_t>(radix), &result) ||
            __builtin_add_overflow(result, static_cast<uint64_t>(digit), &result))
            return ValueTooWide(64, start);
        ++count;
        Skip();
    }
    if (count == 0) return NotDigit(radix);
    value = result;
    if (digits != nullptr) *digits = count;
    return true;
}

void TTextScan::Finish() {
    Flush();
    FImage.Settle();
    FImage.DiscardSpare();
    FReport.runs = FImage.Runs();
    const TRewrites& rewrites = FImage.Rewrites();
    FReport.bytesRewritten = rewrites.bytes;
    FReport.bytesRewrittenDiffering = rewrites.differing;
    FReport.firstRewriteAddress = rewrites.firstAddress;
    FReport.records = FRecords;
    FReport.dataRecords = FRecords;
    FReport.extent = 0;
}

bool TTextScan::Taken() {
    Finish();
    FReport.reason = TDeclineReason::None;
    return true;
}

bool TTextScan::Decline(TDeclineReason reason, int64_t offset) {
    Finish();
    FReport.reason = reason;
    FStream.SetPosition(FStart);
    FReport.stoppedAt = LocateOffset(FStream, offset);
    return false;
}

bool TTextScan::Unexpected(const char* expected) {
    const int c = Peek();
    FReport.expected = expected;
    FReport.atEnd = c < 0;
    FReport.character = static_cast<uint8_t>(c < 0 ? 0 : c);
    return Decline(TDeclineReason::Unexpected, Offset());
}

bool TTextScan::NotDigit(int radix) {
    const int c = Peek();
    if (c <= 0x20) return Unexpected(radix == 16 ? "a hex digit" : "a digit");
    FReport.character = static_cast<uint8_t>(c);
    FReport.radix = radix;
    return Decline(TDeclineReason::NotDigit, Offset());
}

bool TTextScan::ValueTooWide(int32_t bits, int64_t offset) {
    FReport.wordBits = bits;
    return Decline(TDeclineReason::ValueTooWide, offset);
}

std::string ReadKeyword(TTextScan& scan, size_t longest) {
    std::string word;
    for (int c = scan.Peek(); c >= 0 && (std::isalnum(c) != 0 || c == '_') && word.size() < longest;
         c = scan.Peek()) {
        word += static_cast<char>(std::toupper(c));
        scan.Skip();
    }
    return word;
}

int64_t TakeHexWords(TTextScan& scan, int64_t& address, int64_t limit, int32_t bytes,
                     bool bigEndian, TWordEnd ends, TRunGoesOn goesOn) {
    const int32_t digits = 2 * bytes;
    const auto blank = [](char c) { return static_cast<uint8_t>(c) <= 0x20; };
    const auto ended = [&](char c) {
        return blank(c) || (ends == TWordEnd::BlankOrComma && c == ',') ||
               (ends == TWordEnd::BlankOrSemicolon && c == ';');
    };
    int64_t taken = 0;
    for (;;) {
        scan.TellProgress();
        scan.Ensure(TTextScan::kLookAhead);
        const char* p = scan.At();
        const char* const end = scan.End();
        const int64_t room = std::min<int64_t>(limit - address, 1024);
        while (p < end && blank(*p)) ++p;
        if (end - p <= digits || room < bytes) return taken;
        uint8_t* const out = scan.Room(address, static_cast<int32_t>(room));
        int32_t count = 0;
        uint8_t word[8];
        const bool commas = ends == TWordEnd::BlankOrComma;
#ifdef BYTEQUILL_HEX_WINDOWS
        const TWindowShape* const shape =
            HasWindows() ? &kWindowShapes[static_cast<size_t>(
                               2 * std::countr_zero(static_cast<uint32_t>(bytes)) + bigEndian)]
                         : nullptr;
#endif
        // Words from P on, many at a time where they allow, else one.
        const auto takeWords = [&]() -> int32_t {
#ifdef BYTEQUILL_HEX_WINDOWS
            if (shape != nullptr) {
                int32_t addresses = 0;
                const int32_t took =
                    TakeWindows(p, end, out + count, static_cast<int32_t>(room) - count, *shape,
                                ends, goesOn, address + count, addresses);
                if (goesOn == TRunGoesOn::AtCounted) scan.Records(addresses);
                if (took > 0) return took;
            }
#endif
            if (end - p <= digits || !ended(p[digits])) return 0;
            uint32_t sum = 0;
            if (!DecodeHexPairs(p, bytes, bigEndian ? out + count : word, sum)) return 0;
            if (!bigEndian)
                for (int32_t i = 0; i < bytes; ++i) out[count + i] = word[bytes - 1 - i];
            p = SkipApart(p + digits, end, commas);
            return bytes;
        };
        while (count + bytes <= room && end - p > digits) {
            if (const int32_t took = takeWords(); took > 0) {
                count += took;
                continue;
            }
            // An address that the run reaches already, and a word after it.
            if (goesOn == TRunGoesOn::No) break;
            const char* const before = p;
            const int64_t next = address + count;
            p = next % bytes == 0 ? PassAddress(p, end, next / bytes, goesOn) : nullptr;
            const int32_t took = p != nullptr ? takeWords() : 0;
            if (took == 0) {
                p = before;
                break;
            }
            count += took;
            if (goesOn == TRunGoesOn::AtCounted) scan.Record();
        }
        scan.Took(count);
        address += count;
        taken += count;
        scan.MoveTo(p);
        if (count + bytes <= room) return taken;
    }
}

}  // namespace bq::text_scan
