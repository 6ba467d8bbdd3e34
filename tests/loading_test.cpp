#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <thread>

#include "bytequill/image_operations.h"
#include "conversion/record_input.h"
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

// Record files of random data: records of every length, Intel HEX with an
// 04 record at each 64 KiB block and its end record, S-records with a
// header, a count record and a termination record.
class TRecordFiles {
  public:
    explicit TRecordFiles(unsigned seed) : FRandom(seed) {}

    std::string Bytes(size_t count) {
        std::string data(count, '\0');
        for (char& c : data) c = static_cast<char>(FRandom());
        return data;
    }

    // Data from address 0 up to END, the end record before TAIL.
    std::string IntelHex(uint32_t end, bool lowerCase = false, std::string_view lineEnd = "\r\n",
                         std::string_view tail = ":00000001FF\r\n") {
        std::string text;
        for (uint32_t address = 0; address < end;) {
            if ((address & 0xFFFF) == 0)
                text +=
                    test::IntelHexRecord(4, 0, std::string{'\0', static_cast<char>(address >> 16)});
            const uint32_t count =
                std::min<uint32_t>(1 + FRandom() % 255, 0x10000 - (address & 0xFFFF));
            text += test::IntelHexRecord(0, address & 0xFFFF, Bytes(count));
            address += count;
        }
        text += tail;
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
    }

    // Data records of TYPE (1 to 3) from FIRST up to at most END.
    std::string SRecords(int type, int64_t end, uint32_t first = 0) {
        std::string text = test::SRecord(0, 0, "HDR");
        int64_t records = 0;
        for (int64_t address = first; address < end; ++records) {
            const auto count =
                static_cast<uint32_t>(std::min<int64_t>(1 + FRandom() % 200, end - address));
            text += test::SRecord(type, static_cast<uint32_t>(address), Bytes(count));
            address += count;
        }
        return text + test::SRecord(5, static_cast<uint32_t>(records & 0xFFFF), "") +
               test::SRecord(10 - type, 0x1234, "");
    }

  private:
    std::mt19937 FRandom;
};

// Changes the character AT of TEXT's record that begins after offset FROM.
std::string Damaged(std::string text, size_t from, size_t at, char c) {
    text[text.find_first_of(":S", from) + at] = c;
    return text;
}

// TEXT with a wrong checksum in the Intel HEX record after FROM.
std::string WrongChecksum(std::string text, size_t from) {
    const size_t at = text.find(':', from) + 12;
    text[at] = text[at] == '0' ? '1' : '0';
    return text;
}

// Records are taken where they lie in the stream's buffer as long as
// nothing is unusual about them; every other record goes the
// record-by-record way. Both must take the same: the same image, and a
// report of the same places, also for faults in the middle of a file many
// buffers long and for records that cross a buffer's end.
TEST(RecordsInPlace, TakeWhatTheRecordByRecordWayTakes) {
    // About 1.5 MB of Intel HEX, six stream buffers.
    TRecordFiles files(11);
    const auto intelHex = [&](bool lowerCase, std::string_view lineEnd) {
        return files.IntelHex(0x90000, lowerCase, lineEnd);
    };
    const auto sRecords = [&](int type) { return files.SRecords(type, 0x60000); };
    const auto damaged = Damaged;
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
        {"a wrong checksum", WrongChecksum(hex, 800000)},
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

// A stream that passes every call on, sections too, and counts the sections
// it gave.
class TSectionCountingStream : public fuzz::TForwardingStream {
  public:
    using TForwardingStream::TForwardingStream;
    int ReadNextAbove(uint8_t limit) override { return FInner.ReadNextAbove(limit); }
    std::span<const uint8_t> Ahead() override { return FInner.Ahead(); }
    void Pass(int32_t count) override { FInner.Pass(count); }
    std::unique_ptr<TStream> Section(int64_t first, int64_t end) override {
        ++sections;
        return FInner.Section(first, end);
    }
    int sections = 0;
};

// Whether this machine reads sections at all: one processor reads as one.
bool ReadsInSections() {
    return std::thread::hardware_concurrency() >= 2;
}

// A file read in sections at once must come out as one read from its start
// would have it: the same image, report and place in the stream. What the
// sections cannot settle alone (a checksum, an end record or a record past
// the top in the middle, bytes written twice, a record below those before)
// is left to the one read, with the image empty and the stream unmoved.
TEST(ReadInSections, TakeWhatOneReadTakes) {
    TRecordFiles files(5);
    const std::string hex = files.IntelHex(0x40000);  // about 650 KB
    const std::string s3 = files.SRecords(3, 0x30000);
    const std::string end = ":00000001FF\r\n";
    const auto inserted = [](std::string text, char mark, size_t after, const std::string& what) {
        return text.insert(text.find(mark, after), what);
    };
    const std::string start = test::IntelHexRecord(5, 0, std::string("\0\0\1\0", 4));
    const std::string top = files.SRecords(3, int64_t{1} << 32, 0xFFFD0000);
    // Records in address order with a gap after each: more pieces than a
    // section keeps.
    std::string scattered = test::SRecord(0, 0, "HDR");
    for (uint32_t i = 0; i < 20000; ++i) scattered += test::SRecord(3, 16 * i, "s");
    scattered += test::SRecord(7, 0, "");
    using record_input::kIntelHexFormat, record_input::kSRecordFormat;
    enum { kOneRead, kSections, kEither };
    const struct {
        const char* name;
        std::string text;
        const record_input::TRecordFormat& format;
        int read;
    } cases[] = {
        {"Intel HEX", hex, kIntelHexFormat, kSections},
        {"lower case, LF", files.IntelHex(0x40000, true, "\n"), kIntelHexFormat, kSections},
        {"no blank before any record", files.IntelHex(0x40000, false, ""), kIntelHexFormat,
         kOneRead},
        {"no end record", files.IntelHex(0x40000, false, "\r\n", ""), kIntelHexFormat, kSections},
        {"records after the end record", hex + test::IntelHexRecord(0, 0, "zz"), kIntelHexFormat,
         kSections},
        {"a start address before the end", files.IntelHex(0x40000, false, "\r\n", start + end),
         kIntelHexFormat, kSections},
        {"another start address in the middle", inserted(hex + start, ':', 300000, start),
         kIntelHexFormat, kEither},
        {"an end record in the middle", inserted(hex, ':', 300000, end), kIntelHexFormat, kOneRead},
        {"a wrong checksum", WrongChecksum(hex, 300000), kIntelHexFormat, kOneRead},
        {"no hex digit", Damaged(hex, 350000, 14, 'G'), kIntelHexFormat, kOneRead},
        {"a stray character", Damaged(hex, 200000, 0, '#'), kIntelHexFormat, kOneRead},
        {"a cut record", hex.substr(0, hex.find(':', 500000) + 20), kIntelHexFormat, kOneRead},
        {"bytes written twice", inserted(hex, ':', 400000, test::IntelHexRecord(0, 0x100, "ab")),
         kIntelHexFormat, kOneRead},
        {"S1", files.SRecords(1, 0x10000), kSRecordFormat, kSections},
        {"S2", files.SRecords(2, 0x30000), kSRecordFormat, kSections},
        {"S3", s3, kSRecordFormat, kSections},
        {"a count record in the middle", inserted(s3, 'S', 200000, test::SRecord(5, 7, "")),
         kSRecordFormat, kSections},
        {"ended by a count record", s3.substr(0, s3.rfind("S7")), kSRecordFormat, kSections},
        {"S3 up to the top of the address space", top, kSRecordFormat, kSections},
        {"a record past the top in the middle",
         inserted(top, 'S', top.size() / 2, test::SRecord(3, 0xFFFFFFF0, std::string(32, 'x'))),
         kSRecordFormat, kOneRead},
        {"out of address order", inserted(s3, 'S', 300000, test::SRecord(3, 0x10, "xyz")),
         kSRecordFormat, kOneRead},
        {"scattered records", scattered, kSRecordFormat, kOneRead},
    };
    const test::ScratchFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteWholeFile(folder / "records", c.text);
        for (const bool inMemory : {true, false}) {
            SCOPED_TRACE(inMemory ? "in memory" : "in a file");
            const auto open = [&]() -> std::unique_ptr<TStream> {
                if (inMemory) return std::make_unique<TStringStream>(c.text);
                return std::make_unique<TFileStream>((folder / "records").string(),
                                                     TFileMode::OpenRead);
            };
            const std::unique_ptr<TStream> stream = open();
            TSparseImage sectioned;
            TReaderReport inSections;
            const std::optional<bool> taken = record_input::ReadInSections(
                sectioned, c.format, *stream, {}, &inSections, 32 << 10);
            if (c.read != kEither && ReadsInSections()) {
                EXPECT_EQ(taken.has_value(), c.read == kSections);
            }
            if (!taken) {
                EXPECT_TRUE(sectioned.Empty());
                EXPECT_EQ(stream->Position(), 0);
                continue;
            }
            const std::unique_ptr<TStream> again = open();
            TSparseImage whole;
            TReaderReport inOne;
            record_input::TSparseStore store(whole);
            EXPECT_EQ(*taken, c.format.body(store, *again, {}, &inOne));
            EXPECT_EQ(fuzz::ReaderFacts(inSections), fuzz::ReaderFacts(inOne));
            EXPECT_TRUE(CompareImages(sectioned, whole).Same());
            EXPECT_EQ(stream->Position(), again->Position());
        }
    }
}

// Files large enough for sections, made by srec_cat, load through the
// public entry as they do one record after another, and their bytes are
// the binary's. The progress is told on the loading thread, and a progress
// that raises stops the load with its error.
TEST(ReadInSections, LargeFilesLoadAsInOneRead) {
#if defined(_WIN32)
    // srec_cat runs on the Linux side only; the sections of Windows files are
    // read by ReadInSections.TakeWhatOneReadTakes.
    GTEST_SKIP() << "srec_cat makes the files on Linux";
#endif
    if (!test::HaveSrecCat()) GTEST_SKIP() << "srec_cat is missing";
    const test::ScratchFolder folder;
    TRecordFiles files(8);
    const std::string bytes = files.Bytes(6 << 20);
    test::WriteWholeFile(folder / "image.bin", bytes);
    const std::string image = (folder / "image.bin").string();
    const std::string hex = (folder / "image.hex").string();
    const std::string s3 = (folder / "image.s37").string();
    ASSERT_EQ(std::system(("srec_cat '" + image + "' -binary -o '" + hex +
                           "' -intel -obs=16 && srec_cat '" + image + "' -binary -o '" + s3 +
                           "' -motorola --address-length=4 -obs=32")
                              .c_str()),
              0);
    for (const std::string& path : {hex, s3}) {
        SCOPED_TRACE(path);
        TFileStream file(path, TFileMode::OpenRead);
        TSectionCountingStream counting(file);
        TSparseImage sectioned;
        TLoadReport inSections;
        std::vector<int64_t> told;
        const TLoadOptions options{
            .progress = [&, loading = std::this_thread::get_id()](int64_t done, int64_t total) {
                EXPECT_EQ(std::this_thread::get_id(), loading);
                EXPECT_LE(done, total);
                told.push_back(done);
            }};
        ReadImage(sectioned, counting, options, &inSections);
        if (ReadsInSections()) {
            EXPECT_GT(counting.sections, 2);
            EXPECT_FALSE(told.empty());
        }
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));

        TFileStream again(path, TFileMode::OpenRead);
        fuzz::TNothingAheadStream oneByOne(again);
        TSparseImage whole;
        TLoadReport inOne;
        ReadImage(whole, oneByOne, {}, &inOne);
        EXPECT_EQ(DescribeLoadReport(inSections), DescribeLoadReport(inOne));
        EXPECT_TRUE(CompareImages(sectioned, whole).Same());
        std::string loaded(bytes.size(), '\0');
        sectioned.Read(0, {reinterpret_cast<uint8_t*>(loaded.data()), loaded.size()});
        EXPECT_TRUE(loaded == bytes);

        TSparseImage stopped;
        const TLoadOptions stopping{
            .progress = [](int64_t, int64_t) -> void { throw Exception("stopped"); }};
        if (ReadsInSections()) {
            TFileStream once(path, TFileMode::OpenRead);
            EXPECT_THROW(ReadImage(stopped, once, stopping), Exception);
        }
    }
}

}  // namespace
}  // namespace bq
