// The library as a program of one's own meets it, with the options' own
// defaults: a damaged record file is refused and worded, a save writes
// only the data and says how much fill it wrote, and a save leaves the
// program's signals as it found them.
#include <gtest/gtest.h>

#include <csignal>

#include "bytequill/bytequill.h"
#include "tests/test_support.h"

namespace bq {
namespace {

// TEXT loaded as a file of it would be (windows.h takes the name LoadImage).
TImageFormat Load(const std::string& text, TSparseImage& image, const TLoadOptions& options,
                  TLoadReport* report) {
    TStringStream stream(text);
    return ReadImage(image, stream, options, report);
}

TEST(LibraryDefaults, ARecordFileThatNoReaderTakesIsRefusedAndWorded) {
    const struct {
        std::string text;
        TImageFormat format;
        std::string failure;
    } cases[] = {
        {":0100000041BF\r\n:00000001FF\r\n", TImageFormat::IntelHex,
         "fw:1:12: error: checksum error: the record's checksum is 0xBF; its bytes call for "
         "0xBE; stopped by Cancel (Intel HEX reader)"},
        {"S1070000112233444F\r\nS9030000FC\r\n", TImageFormat::SRecords,
         "fw:1:17: error: checksum error: the record's checksum is 0x4F; its bytes call for "
         "0x4E; stopped by Cancel (S-record reader)"},
        {"\xEF\xBB\xBF:10000000ZZ", TImageFormat::IntelHex,
         "fw:1:1: error: the input does not begin with a record: it begins with a UTF-8 "
         "byte-order mark (Intel HEX reader)\nfw:1:1: error: the input does not begin with a "
         "record: it begins with a UTF-8 byte-order mark (S-record reader)"},
    };
    for (const auto& c : cases) {
        for (const bool withReport : {true, false}) {
            TSparseImage image;
            TLoadReport report;
            const TImageFormat format =
                Load(c.text, image, {}, withReport ? &report : nullptr);
            EXPECT_EQ(format, c.format) << c.text;
            EXPECT_TRUE(image.Empty()) << c.text << ": its text is no image";
            if (!withReport) continue;
            EXPECT_FALSE(report.taken) << c.text;
            EXPECT_EQ(report.format, c.format) << c.text;
            EXPECT_TRUE(report.beginsLikeRecords) << c.text;
            EXPECT_EQ(DescribeLoadFailure(report, "fw"), c.failure);
        }
        // The window's choice takes the same file byte for byte.
        TSparseImage image;
        TLoadReport report;
        EXPECT_EQ(Load(c.text, image, {.fallback = TLoadFallback::Binary}, &report),
                  TImageFormat::Binary);
        EXPECT_TRUE(report.taken);
        EXPECT_EQ(image.BytesHeld(), static_cast<int64_t>(c.text.size()));
        EXPECT_EQ(DescribeLoadFailure(report, "fw"), "");
    }
    // Bytes that look like no records are binary, as ever.
    TSparseImage image;
    TLoadReport report;
    EXPECT_EQ(Load("Hello", image, {}, &report), TImageFormat::Binary);
    EXPECT_TRUE(report.taken);
    EXPECT_EQ(image.BytesHeld(), 5);
}

TEST(LibraryDefaults, ASaveWritesOnlyTheDataAndSaysHowMuchFillItWrote) {
    test::ScratchFolder folder;
    TSparseImage image;
    const std::string data(4096, '\x5A');
    image.Store(0x08000000, reinterpret_cast<const uint8_t*>(data.data()), 4096);
    image.Store(0x08002000, reinterpret_cast<const uint8_t*>(data.data()), 16);
    image.Settle();
    TSaveReport report;
    ASSERT_EQ(SaveSRecordFile((folder / "fw.s37").string(), image, {}, &report), 0);
    EXPECT_LT(std::filesystem::file_size(folder / "fw.s37"), 12000u);
    EXPECT_EQ(report.fillBytes, 0);
    ASSERT_EQ(
        SaveIntelHexFile((folder / "gaps.hex").string(), image, {.fill = TFillMode::Gaps}, &report),
        0);
    EXPECT_EQ(report.fillBytes, 0x2000 - 4096);
    ASSERT_EQ(SaveBinaryFile((folder / "fw.bin").string(), image, {}, &report), 0);
    EXPECT_EQ(report.fillBytes, 0x2000 - 4096) << "a binary file has no gaps";
    EXPECT_EQ(std::filesystem::file_size(folder / "fw.bin"), 0x2010u);

    TSparseImage low;
    low.Store(0x1000, reinterpret_cast<const uint8_t*>(data.data()), 4);
    low.Settle();
    ASSERT_EQ(
        SaveIntelHexFile((folder / "zero.hex").string(), low, {.fill = TFillMode::Zero}, &report),
        0);
    EXPECT_EQ(report.fillBytes, 0x1000);
    // A flat image is written whole, fill and all, as the window's content.
    ASSERT_EQ(SaveIntelHexFile((folder / "flat.hex").string(), test::Ramp(100), {}, &report), 0);
    EXPECT_EQ(report.fillBytes, 0);
    EXPECT_EQ(report.records, 5);
}

#ifndef _WIN32
// What SIGINT does now: the default, ignored, or a handler.
void (*SigintHandler())(int) {
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    return current.sa_handler;
}

volatile sig_atomic_t gHostSawSigint = 0;
void HostHandler(int) {
    gHostSawSigint = 1;
}

// A save long enough that its progress is told: what SIGINT does then.
void (*SigintDuringASave(const test::ScratchFolder& folder, bool handleSignals))(int) {
    TSparseImage image;
    const uint8_t byte = 1;
    image.Store((int64_t{12} << 20) - 1, &byte, 1);
    image.Settle();
    void (*during)(int) = nullptr;
    TSaveOptions options{.fill = TFillMode::Zero};
    options.progress = [&during](int64_t, int64_t) { during = SigintHandler(); };
    options.handleSignals = handleSignals;
    EXPECT_EQ(SaveBinaryFile((folder / "big.bin").string(), image, options), 0);
    return during;
}

TEST(LibraryDefaults, ASaveLeavesTheProgramsSignalsAsItFoundThem) {
    test::ScratchFolder folder;
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigaction(SIGINT, &standard, nullptr);

    // Its own handler lives as long as the save.
    const auto during = SigintDuringASave(folder, true);
    EXPECT_NE(during, SIG_DFL) << "the save cleans up after Ctrl+C";
    EXPECT_NE(during, nullptr) << "the progress was told";
    EXPECT_EQ(SigintHandler(), SIG_DFL) << "and is gone after it";
    EXPECT_EQ(SigintDuringASave(folder, false), SIG_DFL) << "left alone when asked";

    // A host's own handler stays, and is called after the save.
    struct sigaction host {};
    host.sa_handler = HostHandler;
    sigemptyset(&host.sa_mask);
    sigaction(SIGINT, &host, nullptr);
    EXPECT_EQ(SigintDuringASave(folder, true), &HostHandler);
    EXPECT_EQ(SigintHandler(), &HostHandler);
    raise(SIGINT);
    EXPECT_EQ(gHostSawSigint, 1);
    sigaction(SIGINT, &standard, nullptr);
}
#endif

}  // namespace
}  // namespace bq
