#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace bq {
namespace {

using namespace std::string_literals;

using test::ScriptedPrompt;
using test::StringOf;

// Four bytes at address 0, twelve fill bytes for addresses 4 to 15, and two bytes at 0x10, which
// makes 18.
const std::string kEighteen = "\x11\x22\x33\x44" + std::string(12, '\xFF') + "\xAA\xBB";

TEST(ReadSRecords, AcceptsSoundFiles) {
    const struct {
        // A case with zero bytes between its records needs the s suffix, since a plain literal
        // would end at the first zero.
        std::string text;
        // Addresses below the first record count too: a record at 0x100 gives 256 bytes of 0xFF
        // before its data.
        std::string image;
    } cases[] = {
        {"S9030000FC", ""},
        {"S9030000fc", ""},
        {"S00600004844521B\r\nS1070000112233444E\r\nS1050010AABB85\r\nS9030000FC\r\n", kEighteen},
        {"S00600004844521BS1070000112233444ES1050010AABB85S9030000FC", kEighteen},
        {"S00600004844521B\t\0S1070000112233444E\0\tS1050010AABB85\t\0S9030000FC"s, kEighteen},
        {"S1050010AABB85\nS1070000112233444E\nS9030000FC\n", kEighteen},  // any order
        {"S1070000112233444E\nS10400019961\nS9030000FC\n", "\x11\x99\x33\x44"},
        {"S2060001000102F5\nS804000000FB\n", std::string(256, '\xFF') + "\x01\x02"},
        {"S3060000000507ED\nS70500000000FA\n", std::string(5, '\xFF') + "\x07"},
        {"S1031234B6\nS9030000FC", ""},  // an S1 record without data
        {"S1070000112233444E\nS5030002FA\nS9030000FC", "\x11\x22\x33\x44"},
        {"S1070000112233444E\nS400\nSA00\nS9030000FC",
         "\x11\x22\x33\x44"},  // passed over, no checksum
        {"S1070000112233444E\nS9030000FC\nrubbish", "\x11\x22\x33\x44"},
    };
    for (const auto& c : cases) {
        TStringStream stream(c.text);
        TArrayOfByte image;
        ScriptedPrompt prompt;
        EXPECT_TRUE(ReadSRecords(image, stream, prompt.Options())) << c.text;
        EXPECT_EQ(StringOf(image), c.image) << c.text;
        EXPECT_TRUE(prompt.shown.empty()) << c.text;
    }
}

TEST(ReadSRecords, StopsRightAfterTheTerminationRecord) {
    TStringStream stream("S1070000112233444E\nS9030000FC\nS1070000112233444E");
    TArrayOfByte image;
    ScriptedPrompt prompt;
    ASSERT_TRUE(ReadSRecords(image, stream, prompt.Options()));
    // The first record has 18 characters, its newline makes 19 and the termination record's 10
    // make 29, so the newline after it stays unread.
    EXPECT_EQ(stream.Position(), 29);
}

TEST(ReadSRecords, ReadsTheLongestRecordWhole) {
    std::string data;
    // A count byte of 0xFF covers 2 address bytes, 252 data bytes and the checksum. The data sum
    // to 0x7B8A; with the count the low byte is 0x89, whose complement is 0x76.
    for (int i = 0; i < 252; ++i) data += static_cast<char>(i);
    const std::string record = test::SRecord(1, 0, data);
    ASSERT_EQ(record, "S1FF0000" + record.substr(8, 504) + "76\r\n");
    TStringStream stream(record + "S9030000FC");
    TArrayOfByte image;
    ScriptedPrompt prompt;
    ASSERT_TRUE(ReadSRecords(image, stream, prompt.Options()));
    ASSERT_EQ(image.Length(), 252);
    EXPECT_EQ(image[251], 251);
}

TEST(ReadSRecords, RefusesWhatIsNotSoundSRecords) {
    const std::string cases[] = {
        "",                                 // no record at all
        " \r\n\t\x01",                      // blanks only: no termination record
        ":00000001FF",                      // another format's record
        "\xEF\xBB\xBFS9030000FC",           // byte-order mark: not a blank
        "s9030000FC",                       // lowercase mark
        "S1070000112233444E\n",             // no termination record
        "S1070000112233444EX\nS9030000FC",  // anything but blanks after a record
        "S1070000112233444E X\nS9030000FC",
        "S10700001122",  // cut short
        "S1",
        "S1G3",                            // count
        "SG030000FC",                      // type
        "S107000011223344GE\nS9030000FC",  // checksum
        "S1070000112G33444E\nS9030000FC",  // data pair
        "S1020000\nS9030000FC",            // no room for address and checksum
        "S2030000FC\nS9030000FC",          // the same for a 3-byte address
        "S30400000000FB\nS9030000FC",      // and for a 4-byte one
        "S307FFFFFFFF11FFF0\nS9030000FC",  // the address that reads as failure
        "S3068000000041B8\nS9030000FC",    // at 2^31 and above the image cannot hold it
        "S3077FFFFFFF4142BE\nS9030000FC",  // counts past 0x7FFFFFFF
        "S900",                            // termination record without a checksum
        "S000\nS9030000FC",                // a header record without its checksum
        "S5030G02FA\nS9030000FC",          // passed-over record with a non-hex byte
    };
    for (const std::string& text : cases) {
        TStringStream stream(text);
        TArrayOfByte image;
        ScriptedPrompt prompt;
        EXPECT_FALSE(ReadSRecords(image, stream, prompt.Options())) << text;
        EXPECT_TRUE(prompt.shown.empty()) << text;
    }
}

TEST(ReadSRecords, ChecksumPromptComesOncePerReadWithItsText) {
    const std::string text =
        "A checksum error was encountered.\npress OK to ignore errors, CANCEL to stop now.\n"
        "loader mode = motorola/";
    test::ExpectChecksumPromptOnce(
        [](TArrayOfByte& image, TStream& stream, const TLoadOptions& options) {
            return ReadSRecords(image, stream, options);
        },
        text,
        {
            {"S1070000112233444F\nS1050010AABB86\nS9030000FC", true, true, kEighteen},
            {"S1070000112233444F\nS9030000FC", false, false, ""},
            {"S1070000112233444E\nS9030000FD", true, true, "\x11\x22\x33\x44"},
            {"S1070000112233444E\nS9030000FD", false, false, ""},
            {"S5030002FB\nS9030000FC", true, true, ""},  // a passed-over record's checksum counts
        });
}

}  // namespace
}  // namespace bq
