/*
 * Checks the hex encoder and decoders, the routine that makes room for a byte at an address, and
 * the byte array it grows. Expected values stand in literal tables, except that DecodeHexPairs is
 * held against DecodeHex pair by pair and so leans on the tests of that decoder. ReserveByte keeps
 * two figures apart: the array's length, which runs ahead in large steps, and the caller's extent,
 * one past the highest address reserved, to which the array can be cut in the end.
 */
#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace bq {
namespace {

TEST(EncodeHex, WritesExactlyTheLowDigitsInUppercase) {
    const struct {
        int32_t value;
        int digits;
        const char* expected;
    } cases[] = {{0x1234, 4, "1234"}, {0x12345, 4, "2345"}, {0xAB, 2, "AB"},
                 {0x1AB, 2, "AB"},    {-1, 2, "FF"},        {0xABCD, 4, "ABCD"},
                 {0x5, 1, "5"},       {-0x14, 2, "EC"},     {0x123, 3, "123"},
                 {-2, 8, "FFFFFFFE"}, {0x0, 2, "00"},       {0x7ABCDEF0, 8, "7ABCDEF0"}};
    for (const auto& c : cases) {
        // Eight digits at most plus one guard byte on each side make ten; the guards show a write
        // before or past the digits.
        char buffer[10];
        std::memset(buffer, '#', sizeof buffer);
        // A negative value gives the digits of its two's complement: -0x14 is 0xFFFFFFEC, whose
        // low two digits are EC.
        EncodeHex(buffer + 1, c.value, c.digits);
        EXPECT_EQ(std::string(buffer + 1, c.digits), c.expected) << c.value;
        EXPECT_EQ(buffer[0], '#');
        EXPECT_EQ(buffer[1 + c.digits], '#') << "wrote past " << c.digits << " digits";
    }
}

TEST(DecodeHex, ReadsEitherCaseAndSignedEightDigits) {
    const struct {
        const char* digits;
        int count;
        // With eight digits the result is the 32-bit pattern, so FFFFFFFF also gives -1; with
        // fewer digits -1 can only mean a refusal.
        int32_t expected;
    } cases[] = {{"1A", 2, 26},
                 {"ff", 2, 255},
                 {"fF", 2, 255},
                 {"abc", 3, 2748},
                 {"0000", 4, 0},
                 {"1G", 2, -1},
                 {"AB", 2, 171},
                 {"ab", 2, 171},
                 {"aB", 2, 171},
                 {"7FFFFFFF", 8, INT32_MAX},
                 {"80000000", 8, INT32_MIN},
                 {"FFFFFFFF", 8, -1},
                 {"fffffffe", 8, -2},
                 {"G1", 2, -1},
                 {"1", 1, 1}};
    for (const auto& c : cases) EXPECT_EQ(DecodeHex(c.digits, c.count), c.expected) << c.digits;
}

TEST(DecodeHex, RefusesEveryCharacterOutsideTheTwentyTwoDigits) {
    const std::string digits = "0123456789ABCDEFabcdef";
    for (int c = 0; c < 256; ++c) {
        // A leading 0 keeps an accepted value between 0 and 15, so the sign alone tells it from
        // the -1 of a refusal.
        const char text[2] = {'0', static_cast<char>(c)};
        // find on a std::string does not match a terminator, so character 0 counts as no digit
        // here.
        const bool isDigit = digits.find(static_cast<char>(c)) != std::string::npos;
        EXPECT_EQ(DecodeHex(text, 2) >= 0, isDigit) << "character " << c;
    }
}

TEST(DecodeHex, StopsAtTheFirstBadCharacter) {
    // Only the first character is readable: a read past it would be caught
    // by the sanitizer build.
    auto* single = new char[1]{'Z'};
    EXPECT_EQ(DecodeHex(single, 8), -1);
    delete[] single;
}

// The bulk decoder takes sixteen pairs at a time where it can: every
// character that is no digit must be found in any lane and in the tail,
// and the values and the sum must be the byte-wise ones.
TEST(DecodeHexPairs, TheValuesAndSumOfEveryPairOrARefusal) {
    const std::string digits = "0123456789ABCDEFabcdef";
    // With blocks of sixteen pairs, 15 is tail alone, 16 one block, 17 a block and one pair, 33
    // two blocks and one pair; 255 fills the output array.
    for (const int32_t count : {1, 15, 16, 17, 32, 33, 255}) {
        std::string text;
        for (int32_t i = 0; i < 2 * count; ++i)
            text += digits[static_cast<size_t>(i * 7 + count) % digits.size()];
        uint8_t bytes[255];
        // A start of 3 shows that the decoder adds to the sum it is given instead of setting it.
        uint32_t sum = 3, expectedSum = 3;
        ASSERT_TRUE(DecodeHexPairs(text.data(), count, bytes, sum)) << count;
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_EQ(bytes[i], DecodeHex(text.data() + 2 * i, 2)) << count << " at " << i;
            expectedSum += bytes[i];
        }
        EXPECT_EQ(sum, expectedSum) << count;
        // Each character that is no digit, in the first lane, the last
        // lane of a block and the tail.
        for (int c = 0; c < 256; ++c) {
            if (digits.find(static_cast<char>(c)) != std::string::npos) continue;
            for (const int32_t at : {0, 2 * count - 1, count}) {
                std::string bad = text;
                bad[static_cast<size_t>(at)] = static_cast<char>(c);
                uint32_t ignored = 0;
                EXPECT_FALSE(DecodeHexPairs(bad.data(), count, bytes, ignored))
                    << "character " << c << " at " << at << " of " << 2 * count;
            }
        }
    }
}

TEST(ReserveByte, GrowsBySlackPastTheAddressAndNeverLowersTheExtent) {
    const struct {
        // An address below the length moves at most the extent, as 9 turns 7 into 10; one at or
        // past it sets the length to the address plus 16384, as 10 gives 16394.
        int32_t length, extent, address, lengthAfter, extentAfter;
    } cases[] = {{0, 0, 0, 16384, 1},
                 {0, 0, 5, 16389, 6},
                 {10, 7, 3, 10, 7},
                 {10, 7, 9, 10, 10},
                 {10, 7, 10, 16394, 11},
                 {16384, 1, 16383, 16384, 16384},
                 {16384, 16384, 16384, 32768, 16385}};
    for (const auto& c : cases) {
        TArrayOfByte image;
        image.SetLength(c.length, 0x00);
        int32_t extent = c.extent;
        ReserveByte(image, c.address, extent);
        EXPECT_EQ(image.Length(), c.lengthAfter) << c.address;
        EXPECT_EQ(extent, c.extentAfter) << c.address;
        for (int32_t i = 0; i < image.Length(); ++i) {
            ASSERT_EQ(image[i], i < c.length ? 0x00 : 0xFF) << "byte " << i;
        }
    }
}

TEST(ReserveByte, RefusesAddressesThatNoImageCanHold) {
    for (const int32_t address : {-1, INT32_MIN, kHighestReservableAddress + 1, INT32_MAX}) {
        TArrayOfByte image;
        int32_t extent = 0;
        EXPECT_THROW(ReserveByte(image, address, extent), ERangeError) << address;
        EXPECT_EQ(image.Length(), 0);
    }
}

TEST(ReserveByte, AscendingAddressesLeaveTheExtentAtTheCount) {
    TArrayOfByte image;
    int32_t extent = 0;
    // The length goes 16384, 32768, 49152, growing at addresses 0, 16384 and 32768, and ends 9152
    // ahead of the extent.
    for (int32_t address = 0; address < 40000; ++address) ReserveByte(image, address, extent);
    EXPECT_EQ(extent, 40000);
    EXPECT_LT(image.Length() - extent, kGrowthSlack);
    image.SetLength(extent);
    EXPECT_EQ(image.Length(), 40000);
}

TEST(TDynamicByteArray, KeepsBytesAcrossGrowthIntoAMappingAndBack) {
    TArrayOfByte image;
    image.SetLength(100, 0x11);
    image.SetLength(3 << 20, 0x22);  // past the heap-to-mapping switch
    EXPECT_EQ(image[99], 0x11);
    EXPECT_EQ(image[100], 0x22);
    EXPECT_EQ(image[(3 << 20) - 1], 0x22);
    image.SetLength(10);
    EXPECT_EQ(image[9], 0x11);
    // Bytes 10 to 19 held 0x11 before the cut to 10; growing again must lay the new fill over
    // them.
    image.SetLength(20, 0x33);
    EXPECT_EQ(image[10], 0x33);
    image.SetLength(0);
    EXPECT_EQ(image.Data(), nullptr);
    EXPECT_THROW(image.SetLength(-1), ERangeError);
}

}  // namespace
}  // namespace bq
