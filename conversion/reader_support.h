// What the record readers share below the public face: growing a flat
// image one reserved byte at a time, and the value of a few hex digits.
// Nothing of the save path: a reader only reads.
#pragma once

#include <cstdint>

#include "bytequill/flat_image.h"
#include "conversion/en_de_hex.h"

namespace bq {

// How far past an address that does not fit ReserveByte grows the image.
inline constexpr int32_t kGrowthSlack = 0x4000;
// The highest address whose growth still fits a signed 32-bit length.
inline constexpr int32_t kHighestReservableAddress = INT32_MAX - kGrowthSlack;

// The value of DIGITS (1 to 8) hex digits at SOURCE, either case, or -1 at
// the first character that is no hex digit. Eight digits are taken as a
// signed 32-bit value, so FFFFFFFF also gives -1.
inline int32_t DecodeHex(const char* source, int digits) {
    uint32_t result = 0;
    for (int i = 0; i < digits; ++i) {
        const uint8_t value = hex_tables::kDigitValues[static_cast<uint8_t>(source[i])];
        if (value == 0xFF) return -1;
        result = result << 4 | value;
    }
    return static_cast<int32_t>(result);
}

[[noreturn]] void RaiseAddressRange(int32_t address);
void GrowImage(TArrayOfByte& image, int32_t address);

// Makes ADDRESS of IMAGE writable and raises EXTENT past it. An address that
// does not fit grows the image to address + kGrowthSlack, the new bytes
// 0xFF. A negative address or one above kHighestReservableAddress raises
// ERangeError; memory that runs out raises EOutOfMemory. Stores nothing else.
inline void ReserveByte(TArrayOfByte& image, int32_t address, int32_t& extent) {
    if (address < 0 || address > kHighestReservableAddress) RaiseAddressRange(address);
    if (address >= extent) extent = address + 1;
    if (address >= image.Length()) GrowImage(image, address);
}

}  // namespace bq
