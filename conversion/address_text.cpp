/*
 * Turns text typed by a user into an address number or a half-open range of addresses.
 * ParseAddressRange splits at the first sign and passes both halves to ParseAddressNumber, so a
 * range takes the same prefixes and suffixes as a lone number. Bad text comes back as an empty
 * optional or as a fault next to the range.
 */
#include "conversion/address_text.h"

#include <array>

namespace bq {

std::optional<int64_t> ParseAddressNumber(std::string_view text) {
    int64_t scale = 1;
    if (text.ends_with('K') || text.ends_with('k')) {
        scale = int64_t{1} << 10;
    } else if (text.ends_with('M') || text.ends_with('m')) {
        scale = int64_t{1} << 20;
    }
    if (scale != 1) text.remove_suffix(1);
    int base = 10;
    for (const std::string_view prefix :
         std::array<std::string_view, 5>{"0x", "0X", "$", "x", "X"}) {
        if (text.starts_with(prefix)) {
            text.remove_prefix(prefix.size());
            base = 16;
            break;
        }
    }
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9'                 ? c - '0'
                          : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                               : -1;
        if (digit < 0 || digit >= base) return std::nullopt;
        // VALUE is at most 2^32 before this step, so times 16 plus 15 it stays far inside 64 bits.
        value = value * base + digit;
        if (value > kLargestAddressNumber) return std::nullopt;
    }
    // Dividing the limit tests the product before it is made: "4096M" passes as exactly 2^32,
    // "4097M" does not.
    if (value > kLargestAddressNumber / scale) return std::nullopt;
    return value * scale;
}

TParsedRange ParseAddressRange(std::string_view text) {
    // A hex number holds no '+' or '-', so the first of either parts it.
    const size_t mark = text.find_first_of("+-");
    if (mark == std::string_view::npos) return {{}, TRangeFault::NotARange};
    const auto start = ParseAddressNumber(text.substr(0, mark));
    const auto second = ParseAddressNumber(text.substr(mark + 1));
    if (!start || !second) return {{}, TRangeFault::NotARange};
    const bool length = text[mark] == '+';
    if (length && *second == 0) return {{}, TRangeFault::Empty};
    if (!length && *second < *start) return {{}, TRangeFault::Reversed};
    // END is included, hence the one added: "0x100-0x1FF" and "0x100+0x100" both give [0x100,
    // 0x200).
    const TAddressRun range{*start, length ? *start + *second : *second + 1};
    if (range.end > kLargestAddressNumber) return {{}, TRangeFault::PastTheTop};
    return {range, TRangeFault::None};
}

}  // namespace bq
