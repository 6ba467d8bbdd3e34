// Hex digit text: values to uppercase digits and digits back to values.
#pragma once

#include <array>
#include <cstdint>

namespace bq {

namespace hex_tables {

// The two uppercase digits of every byte value, most significant first.
inline constexpr auto kDigitPairs = [] {
    std::array<std::array<char, 2>, 256> pairs{};
    constexpr char kDigits[] = "0123456789ABCDEF";
    for (int value = 0; value < 256; ++value)
        pairs[value] = {kDigits[value >> 4], kDigits[value & 15]};
    return pairs;
}();

// The value of every character as a hex digit, or 0xFF for a character that
// is no hex digit.
inline constexpr auto kDigitValues = [] {
    std::array<uint8_t, 256> values{};
    for (int c = 0; c < 256; ++c) {
        values[c] = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                           : 0xFF;
    }
    return values;
}();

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

}  // namespace bq
