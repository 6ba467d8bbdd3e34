// Addresses, sizes and ranges of addresses as users write them, read the
// same way wherever an option or a field takes one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "bytequill/load_report.h"

namespace bq {

// The largest number that ParseAddressNumber gives: one past the highest
// address, so that an end or a size may reach the top of the space.
inline constexpr int64_t kLargestAddressNumber = int64_t{1} << 32;

// A number in decimal, or in hex after 0x, 0X, $, x or X, with K or M
// after it for KiB or MiB ("64K", "0x10M"); nothing when TEXT is no such
// number or it exceeds kLargestAddressNumber.
std::optional<int64_t> ParseAddressNumber(std::string_view text);

// Why a text is no range.
enum class TRangeFault {
    None,
    NotARange,  // neither START-END nor START+LENGTH, or a number that is none
    Empty,      // a length of 0
    Reversed,   // END below START
    PastTheTop  // the range reaches past 0xFFFFFFFF
};

struct TParsedRange {
    TAddressRun range;  // [first, end): END of START-END is included
    TRangeFault fault = TRangeFault::None;
};

// "START-END", both addresses included, as runs are printed, or
// "START+LENGTH"; the numbers as ParseAddressNumber reads them.
TParsedRange ParseAddressRange(std::string_view text);

}  // namespace bq
