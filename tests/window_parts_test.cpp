// What the windows show and decide without a toolkit: the plan of a write
// (its start address, its fill, the name proposed), binary files of only
// the data, the memory map's layout, the hex view's rows, the status line.
#include <gtest/gtest.h>
#include <tuple>
#include <vector>

#include "bytequill/formats.h"
#include "tests/test_support.h"
#include "window/hex_rows.h"
#include "window/map_layout.h"
#include "window/output_plan.h"
#include "window/run_files.h"
#include "window/status_text.h"

namespace bq {
namespace {

using test::ReadWholeFile;
using test::ScratchFolder;

constexpr auto FixedWidth = test::FixedTextWidth;
constexpr auto ImageWith = test::SparseImageOf;

const TStartAddress kEntry{TStartAddress::TKind::Linear, 0x08000043};

TEST(OutputPlan, TheStartAddressGoesIntoEveryRecordFormatButTheSeedsOwnOutput) {
    using enum TImageFormat;
    const struct {
        TImageFormat format;
        TFillMode fill;
        bool written;
    } cases[] = {
        {IntelHex, TFillMode::Zero, false}, {IntelHex, TFillMode::Gaps, true},
        {IntelHex, TFillMode::None, true},  {SRecords, TFillMode::Zero, true},
        {SRecords, TFillMode::Gaps, true},  {SRecords, TFillMode::None, true},
        {Binary, TFillMode::Zero, false},   {Binary, TFillMode::None, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StartAddressWritten(c.format, c.fill, kEntry).has_value(), c.written)
            << static_cast<int>(c.format) << " " << static_cast<int>(c.fill);
        EXPECT_FALSE(StartAddressWritten(c.format, c.fill, std::nullopt));
    }
    // And the writers then end as a tool chain's files do: a 05 record, an
    // S7 that holds the entry rather than 0.
    const TSparseImage image = ImageWith({{0x08000000, "\x01\x02"}});
    TSaveOptions options;
    options.fill = TFillMode::None;
    options.startAddress = StartAddressWritten(SRecords, options.fill, kEntry);
    TStringStream records;
    ASSERT_EQ(WriteSRecords(records, image, options), 0);
    EXPECT_TRUE(records.DataString().ends_with("S70508000043AF\r\n")) << records.DataString();
    TStringStream hex;
    options.startAddress = StartAddressWritten(IntelHex, options.fill, kEntry);
    ASSERT_EQ(WriteIntelHex(hex, image, options), 0);
    EXPECT_TRUE(hex.DataString().ends_with(":0400000508000043AC\r\n:00000001FF\r\n"))
        << hex.DataString();
}

TEST(OutputPlan, EstimatesMatchWhatTheWritersWrite) {
    ScratchFolder folder;
    const TSparseImage image = ImageWith({{0x0FFF0, std::string(100, 'a')},
                                          {0x20000, std::string(3000, 'b')},
                                          {0x00300000, "\x01\x02\x03"}});
    const std::vector<TAddressRun> runs = image.Runs();
    for (const TFillMode fill : {TFillMode::Gaps, TFillMode::None}) {
        for (const int32_t dataSize : {1, 16, 255}) {
            TSaveOptions options;
            options.fill = fill;
            options.dataSize = dataSize;
            TStringStream hex;
            ASSERT_EQ(WriteIntelHex(hex, image, options), 0);
            const TOutputEstimate estimate =
                EstimateOutput(TImageFormat::IntelHex, fill, runs, dataSize);
            EXPECT_EQ(estimate.outputBytes, hex.Size()) << dataSize;
            TStringStream records;
            ASSERT_EQ(WriteSRecords(records, image, options), 0);
            const int64_t sEstimate =
                EstimateOutput(TImageFormat::SRecords, fill, runs, dataSize).outputBytes;
            // The header's text is not known yet: within a record of it.
            EXPECT_NEAR(static_cast<double>(sEstimate), static_cast<double>(records.Size()), 200.0);
            EXPECT_EQ(estimate.dataBytes, 3103);
        }
    }
    const TOutputEstimate zero = EstimateOutput(TImageFormat::Binary, TFillMode::Zero, runs, 32);
    EXPECT_EQ(zero.outputBytes, 0x00300003);
    EXPECT_EQ(zero.FillBytes(), 0x00300003 - 3103);
    EXPECT_EQ(EstimateOutput(TImageFormat::Binary, TFillMode::None, runs, 32).outputBytes, 3103);
    EXPECT_EQ(EstimateOutput(TImageFormat::IntelHex, TFillMode::Zero, {}, 32).outputBytes, 0);
}

TEST(OutputPlan, OneRuleAsksAboutLargeOutputsOfNearlyAllFill) {
    const int64_t mib = int64_t{1} << 20;
    const struct {
        int64_t output, addresses, data;
        bool asked;
    } cases[] = {
        {64 * mib, 64 * mib, 0, false},                 // not above 64 MiB
        {64 * mib + 1, 64 * mib + 1, 0, true},          // above, all fill
        {200 * mib, 100 * mib, mib, true},              // 99% fill exactly
        {200 * mib, 100 * mib, mib + 1, false},         // just under 99%
        {5 * 1024 * mib, 2 * 1024 * mib, 73728, true},  // the two banks as Intel HEX
        {mib, 2 * 1024 * mib, 1, false},                // small output, whatever its addresses
    };
    for (const auto& c : cases)
        EXPECT_EQ(AsksAboutFill({c.output, c.addresses, c.data}), c.asked)
            << c.output << " " << c.addresses << " " << c.data;
    // Every format and span under the one rule: data at 0x08000000 and at
    // 0x90000000.
    const std::vector<TAddressRun> banks = {{0x08000000, 0x08010000}, {0x90000000, 0x90002000}};
    for (const TImageFormat format :
         {TImageFormat::IntelHex, TImageFormat::SRecords, TImageFormat::Binary}) {
        EXPECT_TRUE(AsksAboutFill(EstimateOutput(format, TFillMode::Zero, banks, 32)));
        EXPECT_TRUE(AsksAboutFill(EstimateOutput(format, TFillMode::Gaps, banks, 32)));
        EXPECT_FALSE(AsksAboutFill(EstimateOutput(format, TFillMode::None, banks, 32)));
    }
    // A full 128 MiB image is no fill at all.
    EXPECT_FALSE(AsksAboutFill(
        EstimateOutput(TImageFormat::IntelHex, TFillMode::Zero, {{{0, 128 * mib}}}, 32)));
}

TEST(OutputPlan, TheSaveDialogProposesTheFormatsOwnName) {
    using enum TImageFormat;
    const struct {
        const char* loaded;
        TImageFormat format;
        const char* proposed;
    } cases[] = {
        {"/w/cut.hex", IntelHex, "/w/cut.hex"},
        {"/w/cut.hex", SRecords, "/w/cut.s19"},
        {"/w/cut.hex", Binary, "/w/cut.bin"},
        {"/w/cut.S28", SRecords, "/w/cut.S28"},
        {"/w/fw.elf", IntelHex, "/w/fw.hex"},
        {"/w/image.bin", Binary, "/w/image.bin"},
        {"/w/image.bin", IntelHex, "/w/image.hex"},
        {"/w/noext", SRecords, "/w/noext.s19"},
        {"/w.d/noext", Binary, "/w.d/noext.bin"},
        {"/w/.hidden", IntelHex, "/w/.hidden.hex"},
        {"", IntelHex, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ProposedSaveName(c.loaded, c.format), c.proposed);
    EXPECT_EQ(SaveFilters(TImageFormat::Binary).front(), "Binary (*.bin)");
    // Every format that can be written, and all files.
    size_t writable = 0;
    for (const TFormatDescription* format : Formats()) writable += format->CanWrite();
    EXPECT_EQ(SaveFilters(TImageFormat::SRecords).size(), writable + 1);
    EXPECT_EQ(SaveFilters(TImageFormat::SRecords).front(),
              "S-records (*.s19 *.s28 *.s37 *.srec *.mot)");
    EXPECT_EQ(SaveFilters(TImageFormat::SRecords).back(), "All files (*)");
}

TEST(RunFiles, OnlyTheDataInBinaryIsOneFilePerRunNeverTheGaps) {
    ScratchFolder folder;
    const std::string internal(0x10000, 'i'), external(0x2000, 'e');
    // The internal flash stored in two parts, so that its run spans pieces.
    const TSparseImage image = ImageWith({{0x08000000, internal.substr(0, 0x8000)},
                                          {0x90000000, external},
                                          {0x08008000, internal.substr(0x8000)}});
    const std::string target = (folder / "fw.bin").string();
    const std::vector<TRunFile> files = RunFiles(target, image.Runs());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].fileName, (folder / "fw-0x08000000.bin").string());
    EXPECT_EQ(files[1].fileName, (folder / "fw-0x90000000.bin").string());
    TRunFilesReport report;
    ASSERT_EQ(SaveBinaryRuns(files, image, TSaveOptions{}, &report), 0);
    EXPECT_EQ(report.written.size(), 2u);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"fw-0x08000000.bin", "fw-0x90000000.bin"}));
    EXPECT_EQ(ReadWholeFile(folder / "fw-0x08000000.bin"), internal);
    EXPECT_EQ(ReadWholeFile(folder / "fw-0x90000000.bin"), external);

    // One run is the file chosen: it holds no gap.
    const TSparseImage one = ImageWith({{0x08000000, "abc"}});
    ASSERT_EQ(RunFiles(target, one.Runs()).size(), 1u);
    EXPECT_EQ(RunFiles(target, one.Runs())[0].fileName, target);
    EXPECT_EQ(RunFileName("/w/out", 0x90000000), "/w/out-0x90000000.bin");
    EXPECT_EQ(RunFileName("/w.d/out.img", 0), "/w.d/out-0x00000000.img");

    // A file that cannot be made stops the series; those before stay whole.
    std::filesystem::remove(folder / "fw-0x90000000.bin");
    std::filesystem::create_directory(folder / "fw-0x90000000.bin");
    std::filesystem::remove(folder / "fw-0x08000000.bin");
    report = {};
    // (An error here, or -1 where the system lets the file be made and
    // then refuses to put it in place.)
    bool stopped = false;
    try {
        stopped = SaveBinaryRuns(files, image, TSaveOptions{}, &report) == -1;
    } catch (const std::exception&) {
        stopped = true;
    }
    EXPECT_TRUE(stopped);
    ASSERT_EQ(report.written.size(), 1u);
    EXPECT_EQ(ReadWholeFile(folder / "fw-0x08000000.bin"), internal);
}

// The map must stay readable: every band at least as wide as its label,
// inside the width, the runs all counted once, in address order.
void ExpectReadable(const TMapLayout& layout, std::span<const TAddressRun> runs, int width) {
    ASSERT_FALSE(layout.bands.empty());
    ASSERT_EQ(layout.breaks.size(), layout.bands.size() - 1);
    const int least = FixedWidth("0x00000000");
    size_t counted = 0;
    int right = 0;
    for (size_t i = 0; i < layout.bands.size(); ++i) {
        const TMapBand& band = layout.bands[i];
        EXPECT_EQ(band.firstRun, counted);
        EXPECT_EQ(band.first, runs[band.firstRun].first);
        EXPECT_EQ(band.end, runs[band.firstRun + band.runCount - 1].end);
        counted += band.runCount;
        EXPECT_GE(band.width, least) << i;
        EXPECT_EQ(band.left, right);
        right = band.left + band.width;
        if (i < layout.breaks.size()) {
            EXPECT_EQ(layout.breaks[i].left, right);
            EXPECT_GE(layout.breaks[i].width, FixedWidth(layout.breaks[i].label));
            right += layout.breaks[i].width;
        }
    }
    EXPECT_EQ(counted, runs.size());
    EXPECT_LE(right, width);
}

TEST(MemoryMapLayout, EveryRunGetsABandWhereverItLies) {
    // Two runs 2 GiB apart: two bands, the gap's size in its break, and
    // the wide run wider.
    const std::vector<TAddressRun> two = {{0x08000000, 0x08010000}, {0x88000000, 0x88000001}};
    const TMapLayout layout = LayOutMap(two, 552, FixedWidth);
    ExpectReadable(layout, two, 552);
    ASSERT_EQ(layout.bands.size(), 2u);
    EXPECT_EQ(layout.breaks[0].label, "2.0 GiB");
    EXPECT_EQ(layout.bands[0].left + layout.bands[0].width + layout.breaks[0].width +
                  layout.bands[1].width,
              552);
    EXPECT_GT(layout.bands[0].width, layout.bands[1].width);
    EXPECT_EQ(BandAddressLabel(layout.bands[1]), "0x88000000");
    EXPECT_EQ(BandRange(layout.bands[0]), "0x08000000 to 0x0800FFFF: 64 KiB");
    EXPECT_EQ(BreakRange(layout.breaks[0]), "not written: 0x08010000 to 0x87FFFFFF, 2.0 GiB");
    // Hit-testing: each band and the break between.
    EXPECT_EQ(BandAt(layout, 0), 0);
    EXPECT_EQ(BandAt(layout, layout.bands[1].left), 1);
    EXPECT_EQ(BandAt(layout, 551), 1);
    EXPECT_EQ(BandAt(layout, layout.breaks[0].left), -1);
    EXPECT_EQ(BreakAt(layout, layout.breaks[0].left), 0);
    EXPECT_EQ(BandAt(layout, 552), -1);
    EXPECT_EQ(BandAt(layout, -1), -1);
    // The keys' steps stop at the ends; from no selection, either way
    // starts at the first.
    for (const auto& [selected, step, band] :
         std::vector<std::tuple<int, TBandStep, int>>{{-1, TBandStep::Previous, 0},
                                                      {-1, TBandStep::Next, 0},
                                                      {0, TBandStep::Previous, 0},
                                                      {0, TBandStep::Next, 1},
                                                      {1, TBandStep::Next, 1},
                                                      {1, TBandStep::First, 0},
                                                      {0, TBandStep::Last, 1}})
        EXPECT_EQ(SteppedBand(layout, selected, step), band) << selected;

    const std::vector<TAddressRun> one = {{0, 5}};
    const TMapLayout single = LayOutMap(one, 300, FixedWidth);
    ExpectReadable(single, one, 300);
    EXPECT_EQ(single.bands[0].width, 300);
    EXPECT_TRUE(LayOutMap({}, 300, FixedWidth).bands.empty());
}

TEST(MemoryMapLayout, ManyRunsAreGroupedAtTheWidestGaps) {
    // 100 runs in two banks: grouped, and the banks never share a band.
    std::vector<TAddressRun> hundred;
    for (int64_t i = 0; i < 50; ++i)
        hundred.push_back({0x08000000 + i * 0x100, 0x08000000 + i * 0x100 + 0x10});
    for (int64_t i = 0; i < 50; ++i)
        hundred.push_back({0x90000000 + i * 0x100, 0x90000000 + i * 0x100 + 0x10});
    const TMapLayout layout = LayOutMap(hundred, 552, FixedWidth);
    ExpectReadable(layout, hundred, 552);
    EXPECT_LT(layout.bands.size(), 100u);
    EXPECT_GE(layout.bands.size(), 2u);
    bool banksApart = false;
    for (const TMapBreak& gap : layout.breaks) banksApart |= gap.end == 0x90000000;
    EXPECT_TRUE(banksApart);
    // The runs shared out evenly: no band is left with one run of a bank.
    for (const TMapBand& group : layout.bands) {
        EXPECT_GT(group.runCount, 5u);
        EXPECT_EQ(BandCountLabel(group), Counted(static_cast<int64_t>(group.runCount), "run"));
    }
    const TMapBand& group = layout.bands.front();
    EXPECT_EQ(BandRange(group), Counted(static_cast<int64_t>(group.runCount), "run") + ", " +
                                    DescribeRange(group.first, group.end - 1) + ": " +
                                    DescribeSize(group.dataBytes) + " of data");

    // 10,000 runs, 16 bytes every 4 KiB: as many bands as fit, and quickly.
    std::vector<TAddressRun> many;
    for (int64_t i = 0; i < 10000; ++i) many.push_back({i * 4096, i * 4096 + 16});
    for (const int width : {120, 552, 1104}) {
        const TMapLayout crowded = LayOutMap(many, width, FixedWidth);
        ExpectReadable(crowded, many, width);
        EXPECT_GE(crowded.bands.size(), static_cast<size_t>(width / 200));
    }
    // Narrower than one label: one band, all runs.
    EXPECT_EQ(LayOutMap(many, 30, FixedWidth).bands.size(), 1u);
}

TEST(HexRows, RowsOfBytesAndOneRowForEachGap) {
    // Bytes at 0x08000000 (a row and a half), 2 GiB later one byte, and the
    // last byte of the address space.
    const TSparseImage image = ImageWith(
        {{0x08000000, "ABCDEFGHIJKLMNOPQRSTUVW\x01"}, {0x88000005, "\xFF"}, {0xFFFFFFFF, "z"}});
    const THexRows rows(image);
    // Gap, 2 rows, gap, 1 row, gap, 1 row.
    ASSERT_EQ(rows.Count(), 7);
    EXPECT_EQ(rows.Text(0), "00000000  \u2026 128 MiB not written \u2026");
    EXPECT_EQ(rows.Text(1),
              "08000000  41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP");
    EXPECT_EQ(rows.Text(2),
              "08000010  51 52 53 54 55 56 57 01  -- -- -- -- -- -- -- --  QRSTUVW.        ");
    EXPECT_EQ(rows.Text(3), "08000020  \u2026 2.0 GiB not written \u2026");
    EXPECT_EQ(rows.Text(4),
              "88000000  -- -- -- -- -- FF -- --  -- -- -- -- -- -- -- --       .          ");
    EXPECT_EQ(rows.Text(6),
              "FFFFFFF0  -- -- -- -- -- -- -- --  -- -- -- -- -- -- -- 7A                 z");
    EXPECT_EQ(rows.Text(7), "");
    // The views make their width for a row of this many characters.
    EXPECT_EQ(rows.Text(2).size(), static_cast<size_t>(THexRows::kRowCharacters));
    EXPECT_EQ(rows.Text(1, 2), rows.Text(1) + "\n" + rows.Text(2) + "\n");
    // Go to address: the row of bytes, or the gap the address lies in.
    EXPECT_EQ(rows.RowOf(0), 0);
    EXPECT_EQ(rows.RowOf(0x07FFFFFF), 0);
    EXPECT_EQ(rows.RowOf(0x08000000), 1);
    EXPECT_EQ(rows.RowOf(0x0800001F), 2);
    EXPECT_EQ(rows.RowOf(0x08000020), 3);
    EXPECT_EQ(rows.RowOf(0x88000000), 4);
    EXPECT_EQ(rows.RowOf(0xFFFFFFFF), 6);
    EXPECT_EQ(rows.Row(3).gap, true);
    EXPECT_EQ(rows.Row(3).end, 0x88000000);

    // Runs that share a row, and an image from address 0.
    const TSparseImage touching = ImageWith({{0x00, "a"}, {0x1E, "bc"}, {0x20, "d"}, {0x40, "e"}});
    const THexRows touchingRows(touching);
    ASSERT_EQ(touchingRows.Count(), 5);  // 0x00, 0x10, 0x20, a gap of one row, 0x40
    EXPECT_TRUE(THexRows(TSparseImage()).Count() == 0);
}

TEST(HexRows, TheirMemoryFollowsTheRunsNotTheAddresses) {
    // 2 GiB of addresses in two runs: a handful of stretches, whatever the
    // rows' count.
    TSparseImage image;
    const std::string block(4096, 'x');
    image.Store(0x00000000, reinterpret_cast<const uint8_t*>(block.data()), 4096);
    image.Store(0x7FFFF000, reinterpret_cast<const uint8_t*>(block.data()), 4096);
    image.Settle();
    const THexRows rows(image);
    EXPECT_EQ(rows.Count(), 256 + 1 + 256);
    EXPECT_EQ(rows.RowOf(0x7FFFFFFF), 512);
    EXPECT_TRUE(rows.Text(256).find("2.0 GiB not written") != std::string::npos);
}

TEST(StatusLine, TheNewsFirstThenTheWarningsThatMatterThenTheSize) {
    const std::vector<TAddressRun> app = {{0x08000000, 0x080001D0}};
    TStatus status{"Intel HEX",
                   {{"no end record", ""}, {"1 checksum error passed", "checksum error"}},
                   DataSizePart(app)};
    EXPECT_EQ(StatusText(status),
              "Intel HEX: no end record; 1 checksum error passed; 464 bytes at 0x08000000");
    const struct {
        int width;
        std::string shown;
    } fits[] = {
        {1000, "Intel HEX: no end record; 1 checksum error passed; 464 bytes at 0x08000000"},
        {6 * 65, "Intel HEX: no end record; 1 checksum error passed; 464 bytes"},
        {6 * 51, "Intel HEX: no end record; checksum error; 464 bytes"},
        {6 * 49, "Intel HEX: no end record; 1 checksum error passed"},
        {6 * 40, "Intel HEX: no end record; checksum error"},
        {6 * 33, "Intel HEX: no end record; +1 more"},
        {6 * 24, "Intel HEX: no end record"},
        {6 * 20, "Intel HEX: no end r\u2026"},
        {6 * 13, "Inte\u2026: no en\u2026"},
        {6 * 10, "Intel HEX\u2026"},
    };
    for (const auto& fit : fits) {
        const std::string shown = FitStatus(status, fit.width, FixedWidth);
        EXPECT_EQ(shown, fit.shown) << fit.width;
        EXPECT_LE(FixedWidth(shown), fit.width);
    }
    // Nothing to warn of: the news and the size.
    EXPECT_EQ(StatusText({"Wrote out.hex", {}, DataSizePart(app)}),
              "Wrote out.hex: 464 bytes at 0x08000000");
    EXPECT_EQ(FitStatus({"Write cancelled", {}, {}}, 262, FixedWidth), "Write cancelled");
    // A short news stays whole before a long reason.
    EXPECT_EQ(
        FitStatus({"Not loaded", {{"No such file or directory", ""}, {"fw.hex kept", ""}}, {}},
                  6 * 30, FixedWidth),
        "Not loaded: No such file or d\u2026");
    EXPECT_EQ(DataSizePart({}).text, "no data");
    const std::vector<TAddressRun> banks = {{0x08000000, 0x08010000}, {0x90000000, 0x90002000}};
    EXPECT_EQ(DataSizePart(banks).text, "73728 bytes in 2 runs from 0x08000000");
    EXPECT_EQ(DataSizePart(banks).brief, "72 KiB in 2 runs");
}

TEST(StatusLine, LoadWarningsComeMostSeriousFirst) {
    TLoadReport report;
    EXPECT_TRUE(LoadWarnings(report).empty());
    report.recordsAfterEnd = 2;
    report.bytesRewritten = 1;
    report.bytesRewrittenDiffering = 1;
    report.firstRewriteAddress = 0x11;
    report.checksumErrors = 3;
    report.missingEndAccepted = true;
    std::vector<std::string> said;
    for (const TStatusPart& part : LoadWarnings(report)) said.push_back(part.text);
    EXPECT_EQ(said, (std::vector<std::string>{
                        "no end record", "3 checksum errors passed",
                        "1 byte written twice, 1 with different values, first at 0x00000011",
                        "2 records after the end record, not read"}));
}

}  // namespace
}  // namespace bq
