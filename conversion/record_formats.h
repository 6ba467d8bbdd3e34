// The record types and fixed lengths of the two record formats.
#pragma once

#include <cstdint>
#include <string_view>

namespace bq {

namespace intel_hex {

inline constexpr char kRecordMark = ':';

inline constexpr int32_t kData = 0x00;
inline constexpr int32_t kEndOfFile = 0x01;
inline constexpr int32_t kExtendedSegmentAddress = 0x02;
inline constexpr int32_t kStartSegmentAddress = 0x03;
inline constexpr int32_t kExtendedLinearAddress = 0x04;
inline constexpr int32_t kStartLinearAddress = 0x05;

// Data bytes of the records whose count is fixed.
inline constexpr int32_t kEndOfFileCount = 0;
inline constexpr int32_t kAddressRecordCount = 2;  // types 02 and 04
inline constexpr int32_t kStartAddressCount = 4;   // types 03 and 05

// Digits that follow the count: address (4), type (2), checksum (2), plus
// two for each data byte.
inline constexpr int32_t kCountDigits = 2;
inline constexpr int32_t kAddressDigits = 4;
inline constexpr int32_t kTypeDigits = 2;
inline constexpr int32_t kDigitsAfterCount = kAddressDigits + kTypeDigits + 2;

// Mark, count, address, type and checksum: a record's length without its
// data digits and its line end.
inline constexpr int32_t kRecordOverhead = 1 + kCountDigits + kDigitsAfterCount;

inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kEndOfFileRecord = ":00000001FF\r\n";

// One record's line at most: 255 data bytes.
inline constexpr int32_t kLongestLine = kRecordOverhead + 2 * 255 + 2;

}  // namespace intel_hex

namespace srecord {

inline constexpr char kRecordMark = 'S';

inline constexpr int32_t kHeader = 0x0;
inline constexpr int32_t kData16 = 0x1;
inline constexpr int32_t kData24 = 0x2;
inline constexpr int32_t kData32 = 0x3;
inline constexpr int32_t kCount16 = 0x5;
inline constexpr int32_t kCount24 = 0x6;
inline constexpr int32_t kStart32 = 0x7;
inline constexpr int32_t kStart24 = 0x8;
inline constexpr int32_t kStart16 = 0x9;

// The type digit and the two count digits after the mark.
inline constexpr int32_t kTypeAndCountDigits = 3;

inline constexpr bool IsData(int32_t type) {
    return type >= kData16 && type <= kData32;
}
inline constexpr bool IsTermination(int32_t type) {
    return type >= kStart32 && type <= kStart16;
}
// Types 4, 5, 6 and A to F are passed over.
inline constexpr bool IsPassedOver(int32_t type) {
    return type == 0x4 || type == 0x5 || type == 0x6 || type >= 0xA;
}
// Address bytes: 2, 3 or 4 for S1 to S3, 4, 3 or 2 for S7 to S9, none else.
inline constexpr int32_t AddressBytes(int32_t type) {
    if (IsData(type)) return type + 1;
    if (IsTermination(type)) return 11 - type;
    return 0;
}

}  // namespace srecord

}  // namespace bq
