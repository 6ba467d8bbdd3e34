// Hex digit text: values to uppercase digits and digits back to values.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bq {

namespace hex_tables {

// The two uppercase digits of every byte value, most significant first.
inline constexpr auto kDigitPairs = [] {
    std::array<std::array<char, 2>, 256> pairs{};
    constexpr char kDigits[] = "0123456789ABCDEF";
    for (size_t value = 0; value < 256; ++value)
        pairs[value] = {kDigits[value >> 4], kDigits[value & 15]};
    return pairs;
}();

// The value of every character as a hex digit, or 0xFF for a character that
// is no hex digit.
inline constexpr auto kDigitValues = [] {
    std::array<uint8_t, 256> values{};
    for (size_t c = 0; c < 256; ++c) {
        values[c] = static_cast<uint8_t>(c >= '0' && c <= '9'   ? c - '0'
                                         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                : 0xFF);
    }
    return values;
}();

// The value of every pair of characters (first << 8 | second) as two hex
// digits, or 0x100 for a pair that is not two hex digits: one look-up a
// byte on the readers' hot path. Worked out at compile time, so that no
// run pays for it at start-up; filled in place, as a returned array of
// this size would be copied step by step by the compilers' evaluators.
struct TPairTable {
    uint16_t values[65536];
    constexpr TPairTable() : values() {
        for (size_t high = 0; high < 256; ++high) {
            const uint8_t highValue = kDigitValues[high];
            for (size_t low = 0; low < 256; ++low) {
                const uint8_t lowValue = kDigitValues[low];
                values[high << 8 | low] = static_cast<uint16_t>(
                    highValue == 0xFF || lowValue == 0xFF ? 0x100 : highValue << 4 | lowValue);
            }
        }
    }
    constexpr uint16_t operator[](int pair) const { return values[pair]; }
};
inline constexpr TPairTable kPairValues{};

}  // namespace hex_tables

// Writes the low DIGITS (1 to 8) hex digits of VALUE, uppercase, most
// significant first, at DESTINATION; nothing else of the buffer changes. A
// negative value gives the digits of its two's complement.
inline void EncodeHex(char* destination, int32_t value, int digits) {
    auto bits = static_cast<uint32_t>(value);
    if ((digits & 1) != 0) {
        destination[digits - 1] = hex_tables::kDigitPairs[bits & 15][1];
        bits >>= 4;
        --digits;
    }
    for (int k = digits - 2; k >= 0; k -= 2) {
        const auto& pair = hex_tables::kDigitPairs[bits & 0xFF];
        destination[k] = pair[0];
        destination[k + 1] = pair[1];
        bits >>= 8;
    }
}

// Writes COUNT bytes as 2 * COUNT uppercase hex digits at DESTINATION, the
// bytes in order, each most significant digit first, and returns the sum of
// the bytes, which the record formats' checksums take. The bulk is done
// sixteen bytes at a time with SSE2 where the processor has it (the sum by
// one SAD each), four at a time with plain integer arithmetic otherwise.
inline uint32_t EncodeHexBytes(char* destination, const uint8_t* bytes, int32_t count) {
    int32_t i = 0;
    uint32_t sum = 0;
#if defined(__SSE2__)
    __m128i sums = _mm_setzero_si128();
    const __m128i lowNibble = _mm_set1_epi8(0x0F);
    const auto toDigits = [](__m128i nibbles) {
        // '0' + n, and 7 more for n of 10 and up, which reach 'A' to 'F'.
        const __m128i letters = _mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9));
        return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')),
                            _mm_and_si128(letters, _mm_set1_epi8(7)));
    };
    for (; i + 16 <= count; i += 16) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(in, _mm_setzero_si128()));
        const __m128i high = _mm_and_si128(_mm_srli_epi16(in, 4), lowNibble);
        const __m128i low = _mm_and_si128(in, lowNibble);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 2 * i),
                         toDigits(_mm_unpacklo_epi8(high, low)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 2 * i + 16),
                         toDigits(_mm_unpackhi_epi8(high, low)));
    }
    sum = static_cast<uint32_t>(_mm_cvtsi128_si32(sums)) +
          static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 4 <= count; i += 4) {
            uint32_t word;
            std::memcpy(&word, bytes + i, 4);
            sum += (word & 0xFF) + (word >> 8 & 0xFF) + (word >> 16 & 0xFF) + (word >> 24);
            // Byte k of the word goes to bytes 2k (high digit) and 2k + 1 (low digit).
            uint64_t spread = word;
            spread = (spread | spread << 16) & 0x0000FFFF0000FFFFull;
            spread = (spread | spread << 8) & 0x00FF00FF00FF00FFull;
            const uint64_t nibbles =
                (spread >> 4 & 0x000F000F000F000Full) | (spread & 0x000F000F000F000Full) << 8;
            const uint64_t letters = (nibbles + 0x0606060606060606ull) >> 4 & 0x0101010101010101ull;
            const uint64_t digits = nibbles + 0x3030303030303030ull + letters * 7;
            std::memcpy(destination + 2 * i, &digits, 8);
        }
    }
    for (; i < count; ++i) {
        std::memcpy(destination + 2 * i, hex_tables::kDigitPairs[bytes[i]].data(), 2);
        sum += bytes[i];
    }
    return sum;
}

// Decodes COUNT pairs of hex digits at DIGITS, either case, into BYTES and
// adds the byte values to SUM. True when every pair was two hex digits;
// otherwise BYTES and SUM are of no use, and a caller that needs to know
// where goes through the pairs one at a time. Sixteen pairs at a time with
// SSE2 where the processor has it: the digits' values come from compares
// and a subtraction rather than from a look-up each, and the sum from one
// SAD over the bytes.
inline bool DecodeHexPairs(const char* digits, int32_t count, uint8_t* bytes, uint32_t& sum) {
    int32_t i = 0;
    uint32_t total = 0;
#if defined(__SSE2__)
    if (count >= 16) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i caseBit = _mm_set1_epi8(0x20);
        const __m128i belowZero = _mm_set1_epi8('0' - 1), aboveNine = _mm_set1_epi8('9' + 1);
        const __m128i belowA = _mm_set1_epi8('a' - 1), aboveF = _mm_set1_epi8('f' + 1);
        const __m128i letterGap = _mm_set1_epi8('a' - '0' - 10), digitZero = _mm_set1_epi8('0');
        const __m128i lowByte = _mm_set1_epi16(0x00FF);
        // The values of sixteen characters, and which of them are hex
        // digits. Bytes from 0x80 up compare as negative, below every digit.
        const auto values = [&](__m128i text, __m128i& valid) {
            const __m128i lower = _mm_or_si128(text, caseBit);  // digits have the bit already
            const __m128i digit =
                _mm_and_si128(_mm_cmpgt_epi8(text, belowZero), _mm_cmplt_epi8(text, aboveNine));
            const __m128i letter =
                _mm_and_si128(_mm_cmpgt_epi8(lower, belowA), _mm_cmplt_epi8(lower, aboveF));
            valid = _mm_and_si128(valid, _mm_or_si128(digit, letter));
            return _mm_sub_epi8(_mm_sub_epi8(lower, digitZero), _mm_and_si128(letter, letterGap));
        };
        // Each 16-bit lane holds a pair, its first digit in the low byte.
        const auto pairs = [&](__m128i v) {
            return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, lowByte), 4), _mm_srli_epi16(v, 8));
        };
        __m128i valid = _mm_set1_epi8(-1);
        __m128i sums = zero;
        for (; i + 16 <= count; i += 16) {
            const __m128i first =
                values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + 2 * i)), valid);
            const __m128i second = values(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + 2 * i + 16)), valid);
            const __m128i decoded = _mm_packus_epi16(pairs(first), pairs(second));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), decoded);
            sums = _mm_add_epi64(sums, _mm_sad_epu8(decoded, zero));
        }
        if (_mm_movemask_epi8(valid) != 0xFFFF) return false;
        total = static_cast<uint32_t>(_mm_cvtsi128_si32(sums)) +
                static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    const auto* text = reinterpret_cast<const uint8_t*>(digits);
    uint32_t invalid = 0;
    for (; i < count; ++i) {
        const uint16_t value = hex_tables::kPairValues[text[2 * i] << 8 | text[2 * i + 1]];
        invalid |= value;
        total += value;
        bytes[i] = static_cast<uint8_t>(value);
    }
    sum += total;
    return (invalid & 0x100) == 0;
}

}  // namespace bq
