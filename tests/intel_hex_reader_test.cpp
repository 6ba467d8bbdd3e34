#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace bq {
namespace {

using namespace std::string_literals;

using test::ScriptedPrompt;
using test::StringOf;

struct ReadResult {
    bool accepted;
    std::string image;
    size_t prompts;
    int64_t position;
};

ReadResult Read(const std::string& text, bool answer = true) {
    TStringStream stream(text);
    TArrayOfByte image;
    ScriptedPrompt prompt(answer);
    const bool accepted = ReadIntelHex(image, stream, prompt.Options());
    return {accepted, accepted ? StringOf(image) : std::string(), prompt.shown.size(),
            stream.Position()};
}

const std::string kEnd = ":00000001FF";

TEST(ReadIntelHex, AcceptsSoundFiles) {
    const struct {
        std::string text;
        std::string image;
    } cases[] = {
        {kEnd, ""},
        {kEnd + "\r\n", ""},
        {":0100000041BE\r\n" + kEnd, "A"},
        {":0100000041BE:0100010042BC" + kEnd, "AB"},  // no line structure needed
        {"\0\x1A \t\r\n:0100000041BE\0\x1A\x20"s + kEnd, "A"},
        {":0100000041be\n:00000001ff", "A"},  // lowercase digits
        {":0101000041BD\n" + kEnd, std::string(256, '\xFF') + "A"},
        {":0100000041BE\n:0100000042BD\n" + kEnd, "B"},  // the later byte stays
        {":0400000300003800C1\n:04000005000000CD2A\n:0100000041BE\n" + kEnd, "A"},
        {":0000000000\n" + kEnd, ""},  // a data record of count 0
        {":00123401B9\n", ""},         // an end record may carry an address
        {kEnd + "garbage:zz", ""},     // nothing after the end record is read
    };
    for (const auto& c : cases) {
        const ReadResult result = Read(c.text);
        EXPECT_TRUE(result.accepted) << c.text;
        EXPECT_EQ(result.image, c.image) << c.text;
        EXPECT_EQ(result.prompts, 0u) << c.text;
    }
    EXPECT_EQ(Read(kEnd + "garbage").position, 11);
}

TEST(ReadIntelHex, PlacesBytesAtBasePlusOffsetWithoutWrapping) {
    const struct {
        std::string text;
        int64_t length;
        std::vector<std::pair<int32_t, uint8_t>> bytes;
    } cases[] = {
        // Offset FFFF with two bytes runs on to 0x10000.
        {":02FFFF00AABB9B\n" + kEnd, 0x10001, {{0xFFFF, 0xAA}, {0x10000, 0xBB}}},
        // Segment FFFF: past 1 MiB, still no wrap.
        {":02000002FFFFFE\n:02FFFF00AABB9B\n" + kEnd,
         0xFFFF0 + 0x10001,
         {{0xFFFF0 + 0xFFFF, 0xAA}, {0xFFFF0 + 0x10000, 0xBB}}},
        {":020000040001F9\n:0100020041BC\n" + kEnd, 0x10003, {{0x10002, 0x41}}},
        // 02 then 04: the 04 base alone; 04 then 02: the 02 base alone.
        {":020000021000EC\n:020000040002F8\n:0100000041BE\n" + kEnd, 0x20001, {{0x20000, 0x41}}},
        {":020000040002F8\n:020000021000EC\n:0100000041BE\n" + kEnd, 0x10001, {{0x10000, 0x41}}},
    };
    for (const auto& c : cases) {
        TStringStream stream(c.text);
        TArrayOfByte image;
        ScriptedPrompt prompt;
        ASSERT_TRUE(ReadIntelHex(image, stream, prompt.Options())) << c.text;
        ASSERT_EQ(image.Length(), c.length) << c.text;
        for (const auto& [address, value] : c.bytes) EXPECT_EQ(image[address], value) << address;
        int32_t fill = 0;
        for (int32_t i = 0; i < image.Length(); ++i) fill += image[i] == 0xFF;
        EXPECT_EQ(fill, image.Length() - static_cast<int32_t>(c.bytes.size())) << c.text;
    }
}

TEST(ReadIntelHex, RefusesWhatIsNotSoundIntelHex) {
    const std::string cases[] = {
        "",                                // no record at all
        " \r\n\t",                         // blanks only: still no end record
        "\xEF\xBB\xBF" + kEnd,             // byte-order mark: not a blank
        "\x7F" + kEnd,                     // DEL is not a blank either
        "S9030000FC",                      // another format's record
        ":0100000041BE\n",                 // no end record
        ":0100000041BE;comment\n" + kEnd,  // anything but blanks after a record
        ":0100000041BEBE\n" + kEnd,        // a checksum written twice
        ":",                               // the mark as the last byte
        ":01000000",                       // cut short
        ":0G00000041BE\n" + kEnd,          // count
        ":010000G041BE\n" + kEnd,          // address
        ":01000X0041BE\n" + kEnd,          // type
        ":0100000041BG\n" + kEnd,          // checksum
        ":010000004XBE\n" + kEnd,          // data byte
        ":0200000210G0EC\n" + kEnd,        // 02 value
        ":020000040G01F9\n" + kEnd,        // 04 value
        ":04000003000038G0C1\n" + kEnd,    // passed-over record with a non-hex byte
        ":0100000100FE\n",                 // end record of the wrong count
        ":0100000210ED\n" + kEnd,          // 02 of count 1
        ":00000004FC\n" + kEnd,            // 04 of count 0
        ":03000004000100F8\n" + kEnd,      // 04 of count 3
    };
    for (const std::string& text : cases) {
        const ReadResult result = Read(text);
        EXPECT_FALSE(result.accepted) << text;
        EXPECT_EQ(result.prompts, 0u) << text;
    }
    // A text that is not Intel HEX is given up at its first byte.
    EXPECT_EQ(Read("S1070000112233444E").position, 1);
}

TEST(ReadIntelHex, RefusesBytesAtOrAbove2GiB) {
    for (const std::string& text : {
             ":0200000480007A\n:0100000041BE\n" + kEnd,
             ":020000047FFF7C\n:02FFFF0041427E\n" + kEnd,  // the second byte is at 2^31
         }) {
        EXPECT_FALSE(Read(text).accepted) << text;
    }
    // A base that high with no data record under it is harmless.
    EXPECT_TRUE(Read(":0200000480007A\n" + kEnd).accepted);
}

TEST(ReadIntelHex, ChecksumPromptComesOncePerReadWithItsText) {
    const std::string text =
        "A checksum error was encountered.\npress OK to ignore errors, CANCEL to stop now.\n"
        "loader mode = intel/8";
    test::ExpectChecksumPromptOnce(
        [](TArrayOfByte& image, TStream& stream, const TLoadOptions& options) {
            return ReadIntelHex(image, stream, options);
        },
        text,
        {
            {":0100000041BF\n" + kEnd, true, true, "A"},
            {":0100000041BF\n" + kEnd, false, false, ""},
            {":0100000041BF\n:0100010042BD\n" + kEnd, true, true, "AB"},  // one prompt, two errors
            {":0100000041BE\n:00000001FE", true, true, "A"},  // the end record's own error
            {":0100000041BE\n:00000001FE", false, false, ""},
            {":04000003000038FFC1\n" + kEnd, true, true, ""},  // a passed-over record counts
            {":020000021000ED\n:0100000041BE\n" + kEnd, true, true,
             std::string(0x10000, '\xFF') + "A"},
        });
    // No prompt at all: the read cannot go on.
    TStringStream stream(":0100000041BF\n" + kEnd);
    TArrayOfByte image;
    EXPECT_FALSE(ReadIntelHex(image, stream, {}));
}

TEST(ReadIntelHex, ReadsTheLongestRecordWhole) {
    std::string data;
    for (int i = 0; i < 255; ++i) data += static_cast<char>(i);
    const ReadResult result = Read(test::IntelHexRecord(0, 0, data) + kEnd);
    ASSERT_TRUE(result.accepted);
    ASSERT_EQ(result.image.size(), 255u);
    EXPECT_EQ(static_cast<uint8_t>(result.image[254]), 254);
}

}  // namespace
}  // namespace bq
