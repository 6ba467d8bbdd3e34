// Intel HEX and S-record files exchanged with SRecord's srec_cat, the
// reference for both formats.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "tests/test_support.h"

namespace bq {
namespace {

using test::ReadWholeFile;
using test::ScratchFolder;
using test::ScriptedPrompt;
using test::WriteWholeFile;

using test::RandomBytes;

void RunShell(const std::string& command) {
    ASSERT_EQ(std::system((command + " 2>&1").c_str()), 0) << command;
}

class SrecCat : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(std::system("command -v srec_cat >/dev/null"), 0)
            << "srec_cat (Debian package srecord) is needed; scripts/test installs it";
    }
    ScratchFolder folder;
};

TEST_F(SrecCat, ReadsWhatTheWriterWrote) {
    // Below 1 MiB the writer uses segment records, above it linear ones.
    for (const size_t size : {size_t{70000}, size_t{5} << 20}) {
        const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
        for (const int32_t dataSize : {16, 255}) {
            const auto hex = folder / "out.hex";
            const auto back = folder / "back.bin";
            ASSERT_EQ(SaveIntelHexFile(hex.string(), bytes, {.dataSize = dataSize}), 0);
            RunShell("srec_cat " + hex.string() + " -intel -o " + back.string() + " -binary");
            EXPECT_TRUE(ReadWholeFile(back) == bytes) << size << " bytes at " << dataSize;
        }
    }
}

TEST_F(SrecCat, ItsFilesLoadIntoTheSameBytes) {
    const std::string bytes = RandomBytes(300000, 7);
    WriteWholeFile(folder / "in.bin", bytes);
    const struct {
        const char* format;  // srec_cat's output options
        unsigned offset;
    } cases[] = {
        {"-intel --address-length=3 -obs=16", 0x1230},  // 02 records
        {"-intel --address-length=4 -obs=32", 0x1230},  // 04 records
        {"-intel -obs=255", 0x20000},
        {"-motorola --address-length=2 -obs=16", 0x100},  // S19, cropped to 64 KiB
        {"-motorola --address-length=3 -obs=28", 0x4321},
        {"-motorola --address-length=4 -obs=64", 0x123456},
        {"-motorola --address-length=4 -obs=250", 0x10},
    };
    for (const auto& c : cases) {
        const std::string input = (folder / "in.bin").string();
        const std::string text = (folder / "text").string();
        const std::string expected = (folder / "expected.bin").string();
        std::string source = input + " -binary -offset " + std::to_string(c.offset);
        if (std::string(c.format).find("address-length=2") != std::string::npos)
            source += " -crop 0 0x10000";  // S19 addresses stop at 64 KiB
        // Without a start address srec_cat writes no termination record, and
        // an S-record file without one is no complete file.
        if (c.format[1] == 'm') source += " -execution-start-address=0";
        RunShell("srec_cat " + source + " -o " + text + " " + c.format);
        // The same bytes from address 0, 0xFF below the lowest address.
        RunShell("srec_cat " + text + (c.format[1] == 'i' ? " -intel" : " -motorola") +
                 " -fill 0xFF 0 " + std::to_string(c.offset) + " -o " + expected + " -binary");
        ScriptedPrompt prompt;
        TLoadReport report;
        const std::string loaded = LoadFileImage(text, prompt.Options(), &report);
        EXPECT_EQ(report.format,
                  c.format[1] == 'i' ? TImageFormat::IntelHex : TImageFormat::SRecords)
            << c.format;
        EXPECT_TRUE(loaded == ReadWholeFile(expected)) << c.format;
        EXPECT_TRUE(prompt.shown.empty()) << c.format;
    }
}

}  // namespace
}  // namespace bq
