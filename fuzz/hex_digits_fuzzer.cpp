// The hex digit routines against plain reference code, on every input.
#include <cstdio>
#include <cstring>

#include "conversion/fileformatreader.h"
#include "conversion/record_input.h"
#include "fuzz/fuzz_support.h"

namespace {

using bq::fuzz::Require;

int ReferenceDigit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The value is built unsigned, so eight digits that start with 8 or above wrap into a negative
// result instead of overflowing a signed one: "80000000" gives INT32_MIN. One character that is
// not a hex digit refuses the whole text with -1.
int32_t ReferenceDecode(const uint8_t* text, int digits) {
    uint32_t value = 0;
    for (int i = 0; i < digits; ++i) {
        const int digit = ReferenceDigit(text[i]);
        if (digit < 0) return -1;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return static_cast<int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace bq;
    const auto* text = reinterpret_cast<const char*>(data);
    for (size_t at = 0; at < size; ++at) {
        // The length is also bounded by what is left of the input, so neither routine is asked to
        // read past its end.
        for (int digits = 1; digits <= 8 && at + digits <= size; ++digits)
            Require(DecodeHex(text + at, digits) == ReferenceDecode(data + at, digits),
                    "DecodeHex");
    }
    if (size >= 4) {
        int32_t value;
        std::memcpy(&value, data, 4);
        char expected[9];
        std::snprintf(expected, sizeof expected, "%08X", static_cast<uint32_t>(value));
        for (int digits = 1; digits <= 8; ++digits) {
            char buffer[10];
            // '#' is no hex digit, so a byte that still holds it was not written. At eight digits
            // the byte checked is buffer[8], still inside the ten.
            std::memset(buffer, '#', sizeof buffer);
            EncodeHex(buffer, value, digits);
            // Fewer than eight digits means the lowest ones: for 1234ABCD and three digits,
            // expected + 5 points at "BCD".
            Require(std::memcmp(buffer, expected + 8 - digits, digits) == 0, "EncodeHex digits");
            Require(buffer[digits] == '#', "EncodeHex writes exactly its digits");
        }
    }
    // Bytes to digit pairs and back, and the bulk decoder against DecodeHex.
    const auto count = static_cast<int32_t>(std::min<size_t>(size, 255));
    // 255 bytes make 510 characters, which fit.
    char pairs[512];
    const uint32_t encodedSum = EncodeHexBytes(pairs, data, count);
    uint32_t byteSum = 0;
    for (int32_t i = 0; i < count; ++i) {
        char expected[3];
        std::snprintf(expected, sizeof expected, "%02X", data[i]);
        Require(pairs[2 * i] == expected[0] && pairs[2 * i + 1] == expected[1], "EncodeHexBytes");
        byteSum += data[i];
    }
    Require(encodedSum == byteSum, "EncodeHexBytes returns the sum of the bytes");
    // An odd last character is left out: 7 bytes of input give 3 pairs.
    const auto pairCount = static_cast<int32_t>(std::min<size_t>(size / 2, 255));
    uint8_t bytes[255];
    // The sum starts at 7 and not at 0, so that a decoder which sets the sum instead of adding to
    // it is caught.
    uint32_t sum = 7;
    const int32_t decoded = record_input::DecodeBytes(text, pairCount, bytes, sum);
    int32_t firstBad = pairCount;
    for (int32_t i = 0; i < pairCount && firstBad == pairCount; ++i)
        if (DecodeHex(text + 2 * i, 2) < 0) firstBad = i;
    Require(decoded == firstBad, "DecodeBytes stops at the first pair that is not hex");
    uint32_t expectedSum = 7;
    for (int32_t i = 0; i < decoded; ++i) {
        Require(bytes[i] == DecodeHex(text + 2 * i, 2), "DecodeBytes values");
        expectedSum += bytes[i];
    }
    // The sum is compared only when every pair was decoded; after an early stop nothing is asked
    // of it.
    Require(decoded < pairCount || sum == expectedSum, "DecodeBytes adds the values to the sum");
    // The bulk decoder of the readers' in-place path: all pairs hex or not.
    uint8_t fast[255];
    uint32_t fastSum = 7;
    const bool allHex = DecodeHexPairs(text, pairCount, fast, fastSum);
    Require(allHex == (firstBad == pairCount), "DecodeHexPairs tells whether every pair is hex");
    // The values and the sum count only when every pair is hex. In that case DecodeBytes also went
    // through all pairs, so bytes and expectedSum are complete.
    Require(!allHex ||
                (fastSum == expectedSum &&
                 (pairCount == 0 || std::memcmp(fast, bytes, static_cast<size_t>(pairCount)) == 0)),
            "DecodeHexPairs gives DecodeBytes's values and sum");
    return 0;
}
