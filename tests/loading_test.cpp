#include <gtest/gtest.h>

#include <cctype>
#include <random>

#include "bytequill/image_operations.h"
#include "fuzz/fuzz_support.h"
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

namespace bq {
namespace {

// Records are taken where they lie in the stream's buffer as long as
// nothing is unusual about them; every other record goes the
// record-by-record way. Both must take the same: the same image, and a
// report of the same places, also for faults in the middle of a file many
// buffers long and for records that cross a buffer's end.
TEST(RecordsInPlace, TakeWhatTheRecordByRecordWayTakes) {
    std::mt19937 random(11);
    const auto bytes = [&](size_t count) {
        std::string data(count, '\0');
        for (char& c : data) c = static_cast<char>(random());
        return data;
    };
    // About 1.5 MB of Intel HEX, six stream buffers, records of every
    // length, 04 records at each 64 KiB block.
    const auto intelHex = [&](bool lowerCase, std::string_view lineEnd) {
        std::string text;
        uint32_t address = 0;
        while (address < 0x90000) {
            if ((address & 0xFFFF) == 0)
                text +=
                    test::IntelHexRecord(4, 0, std::string{'\0', static_cast<char>(address >> 16)});
            const uint32_t count =
                std::min<uint32_t>(1 + random() % 255, 0x10000 - (address & 0xFFFF));
            text += test::IntelHexRecord(0, address & 0xFFFF, bytes(count));
            address += count;
        }
        text += ":00000001FF\r\n";
        if (lowerCase)
            for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string ended;
        for (size_t at = 0; at < text.size();) {
            const size_t line = text.find("\r\n", at);
            ended += text.substr(at, line - at);
            ended += lineEnd;
            at = line + 2;
        }
        return ended;
    };
    const auto sRecords = [&](int type) {
        std::string text = test::SRecord(0, 0, "HDR");
        int64_t records = 0;
        for (uint32_t address = 0; address < 0x60000; ++records) {
            const uint32_t count = 1 + random() % 200;
            text += test::SRecord(type, address, bytes(count));
            address += count;
        }
        return text + test::SRecord(5, static_cast<uint32_t>(records & 0xFFFF), "") +
               test::SRecord(10 - type, 0x1234, "");
    };
    // Changes the character AT of TEXT's record that begins after offset FROM.
    const auto damaged = [](std::string text, size_t from, size_t at, char c) {
        text[text.find_first_of(":S", from) + at] = c;
        return text;
    };
    const std::string hex = intelHex(false, "\r\n");
    const std::string s3 = sRecords(3);
    // A record in the middle that writes bytes written before, and one that
    // comes out of address order.
    std::string rewritten = hex;
    rewritten.insert(rewritten.find(':', 700000), test::IntelHexRecord(0, 0x0100, "ab"));
    std::string unordered = s3;
    unordered.insert(unordered.find('S', 500000), test::SRecord(3, 0x10, "xyz"));
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"Intel HEX", hex},
        {"lower case, LF", intelHex(true, "\n")},
        {"no line ends", intelHex(false, "")},
        {"S1", sRecords(1)},
        {"S2", sRecords(2)},
        {"S3", s3},
        {"a wrong checksum",
         damaged(hex, 800000, 12, hex[hex.find(':', 800000) + 12] == '0' ? '1' : '0')},
        {"no hex digit", damaged(hex, 900000, 14, 'G')},
        {"a stray character", damaged(hex, 600000, 0, '#')},
        {"a wrong S-record checksum",
         damaged(s3, 700000, 15, s3[s3.find('S', 700000) + 15] == '0' ? '1' : '0')},
        {"a cut S-record", s3.substr(0, s3.find('S', 400000) + 20)},
        {"a cut Intel HEX record", hex.substr(0, hex.find(':', 400000) + 20)},
        {"bytes written twice", rewritten},
        {"out of address order", unordered},
    };
    const test::ScratchFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = folder / "records";
        test::WriteWholeFile(path, c.text);
        const auto load = [&](bool inPlace, auto& image) {
            TFileStream file(path.string(), TFileMode::OpenRead);
            fuzz::TNothingAheadStream byRecord(file);
            TLoadReport report;
            const TLoadOptions options{.checksumPrompt = [](auto, auto) { return true; },
                                       .missingEndPrompt = [](auto, auto) { return true; }};
            ReadImage(image, inPlace ? static_cast<TStream&>(file) : byRecord, options, &report);
            return report;
        };
        TSparseImage sparseInPlace, sparseByRecord;
        const TLoadReport inPlace = load(true, sparseInPlace);
        const TLoadReport byRecord = load(false, sparseByRecord);
        EXPECT_EQ(inPlace.runs, byRecord.runs);
        EXPECT_EQ(DescribeLoadReport(inPlace), DescribeLoadReport(byRecord));
        EXPECT_EQ(sparseInPlace.Runs(), sparseByRecord.Runs());
        EXPECT_TRUE(CompareImages(sparseInPlace, sparseByRecord).Same());
        TArrayOfByte flatInPlace, flatByRecord;
        EXPECT_EQ(DescribeLoadReport(load(true, flatInPlace)),
                  DescribeLoadReport(load(false, flatByRecord)));
        EXPECT_EQ(test::StringOf(flatInPlace), test::StringOf(flatByRecord));
    }
}

}  // namespace
}  // namespace bq
