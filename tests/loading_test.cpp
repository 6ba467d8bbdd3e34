#include <gtest/gtest.h>

#include "platform/sysutils.h"
#include "tests/test_support.h"

namespace bq {
namespace {

using test::ScratchFolder;
using test::ScriptedPrompt;
using test::WriteWholeFile;

const std::string kIntelHex = ":0100000041BE\r\n:00000001FF\r\n";
const std::string kIntelHexBadChecksum = ":0100000041BF\r\n:00000001FF\r\n";
const std::string kSRecords = "S1070000112233444E\r\nS9030000FC\r\n";

struct Loaded {
    std::string content;
    TImageFormat format;
    size_t prompts;
};

Loaded LoadInline(const std::string& text, bool answer = true) {
    ScriptedPrompt prompt(answer);
    TLoadReport report;
    std::string content = LoadFileImage("DATA:" + text, prompt.Options(), &report);
    return {content, report.format, prompt.shown.size()};
}

TEST(ReadImage, TriesIntelHexThenSRecordsThenBinary) {
    const struct {
        std::string text;
        bool answer;
        std::string content;
        TImageFormat format;
        size_t prompts;
    } cases[] = {
        {kIntelHex, true, "A", TImageFormat::IntelHex, 0},
        {kSRecords, true, "\x11\x22\x33\x44", TImageFormat::SRecords, 0},
        {kIntelHexBadChecksum, true, "A", TImageFormat::IntelHex, 1},
        // Cancel: the Intel HEX reader gives up, the S-record reader refuses
        // the ':' without asking, and the text is taken as it stands.
        {kIntelHexBadChecksum, false, kIntelHexBadChecksum, TImageFormat::Binary, 1},
        {"S1070000112233444F\r\nS9030000FC\r\n", false, "S1070000112233444F\r\nS9030000FC\r\n",
         TImageFormat::Binary, 1},
        {":0100000041BE\r\n", true, ":0100000041BE\r\n", TImageFormat::Binary, 0},  // no end record
        {"Hello, world\n", true, "Hello, world\n", TImageFormat::Binary, 0},
        {"", true, "", TImageFormat::Binary, 0},
        {std::string("\x00\x01\xFF\xFF", 4), true, std::string("\x00\x01\xFF\xFF", 4),
         TImageFormat::Binary, 0},
    };
    for (const auto& c : cases) {
        const Loaded loaded = LoadInline(c.text, c.answer);
        EXPECT_EQ(loaded.content, c.content) << c.text;
        EXPECT_EQ(loaded.format, c.format) << c.text;
        EXPECT_EQ(loaded.prompts, c.prompts) << c.text;
    }
}

TEST(ReadImage, StartsEveryStepAtTheStreamsPositionOnEntry) {
    TStringStream stream("xyz" + kSRecords);
    stream.SetPosition(3);
    TArrayOfByte image;
    ScriptedPrompt prompt;
    ReadImage(image, stream, prompt.Options());
    EXPECT_EQ(test::StringOf(image), "\x11\x22\x33\x44");
    stream.SetPosition(1);
    ReadImage(image, stream, prompt.Options());
    EXPECT_EQ(test::StringOf(image), "yz" + kSRecords);
}

TEST(LoadFileImage, TakesOnlyAnExactPrefixAsInlineContent) {
    ScriptedPrompt prompt;
    EXPECT_EQ(LoadFileImage("DATA:", prompt.Options()), "");
    EXPECT_EQ(LoadFileImage("DATA:" + kIntelHex, prompt.Options()), "A");
    for (const char* path : {"data:abc", "DATA", "Data:x", ""})
        EXPECT_THROW(LoadFileImage(path, prompt.Options()), EFOpenError) << path;
}

TEST(LoadFileImage, LoadsFilesLikeTheirInlineText) {
    ScratchFolder folder;
    ScriptedPrompt prompt;
    for (const std::string& text :
         {kIntelHex, kSRecords, std::string("\x7F\xFF\xFF", 3), std::string()}) {
        WriteWholeFile(folder / "f", text);
        EXPECT_EQ(LoadFileImage((folder / "f").string(), prompt.Options()),
                  LoadFileImage("DATA:" + text, prompt.Options()));
    }
}

TEST(LoadFileImage, ReadsLinearAddressesHighUpWithFillBelow) {
    // 32 bytes at 0x08000000, in two records, after an 04 record.
    std::string text = ":020000040800F2\r\n";
    std::string expected(0x08000000, '\xFF');
    for (int record = 0; record < 2; ++record) {
        char line[64];
        uint8_t sum = static_cast<uint8_t>(0x10 + record * 0x10);
        std::string data;
        for (int i = 0; i < 16; ++i) {
            const auto value = static_cast<uint8_t>(record * 16 + i + 1);
            char digits[2];
            EncodeHex(digits, value, 2);
            data.append(digits, 2);
            sum += value;
            expected += static_cast<char>(value);
        }
        std::snprintf(line, sizeof line, ":1000%02X00", record * 0x10);
        char checksum[3] = {};
        EncodeHex(checksum, -sum, 2);
        text += line + data + checksum + "\r\n";
    }
    text += ":00000001FF\r\n";
    ScriptedPrompt prompt;
    TLoadReport report;
    const std::string content = LoadFileImage("DATA:" + text, prompt.Options(), &report);
    EXPECT_EQ(report.format, TImageFormat::IntelHex);
    EXPECT_EQ(content.size(), 0x08000020u);
    EXPECT_TRUE(content == expected);
}

TEST(LoadFileImage, ClosesTheFileOnEveryWayOut) {
    ScratchFolder folder;
    ScriptedPrompt prompt;
    const int before = test::OpenDescriptorCount();
    // A byte at the very top of the address range fails to grow the image.
    WriteWholeFile(folder / "high.hex", ":020000047FFF7C\r\n:01FFFF0041C0\r\n:00000001FF\r\n");
    for (int i = 0; i < 2; ++i) {
        EXPECT_THROW(LoadFileImage((folder / "high.hex").string(), prompt.Options()), ERangeError);
        EXPECT_EQ(test::OpenDescriptorCount(), before);
    }
    EXPECT_THROW(LoadFileImage((folder / "missing").string(), prompt.Options()), EFOpenError);
    EXPECT_EQ(test::OpenDescriptorCount(), before);
    // The prompt itself may raise; the file is closed all the same.
    WriteWholeFile(folder / "bad.hex", kIntelHexBadChecksum);
    const TChecksumPrompt raising = [](std::string_view, std::string_view) -> bool {
        throw Exception("dialog failed");
    };
    EXPECT_THROW(LoadFileImage((folder / "bad.hex").string(), {.checksumPrompt = raising}),
                 Exception);
    EXPECT_EQ(test::OpenDescriptorCount(), before);
}

TEST(LoadFileImage, RefusesSourcesOf2GiBBeforeReading) {
    ScratchFolder folder;
    const auto path = folder / "huge.bin";
    test::WriteWholeFile(path, "");
    std::filesystem::resize_file(path, uintmax_t{1} << 31);  // sparse: takes no disk space
    ScriptedPrompt prompt;
    try {
        LoadFileImage(path.string(), prompt.Options());
        FAIL();
    } catch (const ESourceTooLarge& error) {
        EXPECT_EQ(error.Message(), "File \"" + path.string() +
                                       "\" is too large: 2147483648 bytes, at most 2147483647 "
                                       "bytes can be loaded");
    }
}

}  // namespace
}  // namespace bq
