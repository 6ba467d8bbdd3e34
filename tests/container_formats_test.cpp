// UF2 and DfuSe through the table of formats: what their writers put in
// every field, what their readers take back, and what they refuse, with
// the place and the field named.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <span>

#include "bytequill/crc.h"
#include "bytequill/formats.h"
#include "tests/test_support.h"

namespace bq {
namespace {

// Builds the value from the highest byte down, so the bytes 00 20 00 00 give 0x00002000. The cast
// to uint8_t matters where char is signed: a byte of 0xFF would otherwise be extended to
// 0xFFFFFFFF and overwrite the bits above it. The caller must see to it that AT + 3 lies inside
// the string, as nothing here checks it.
uint32_t Le32At(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}
// The inverse of Le32At, lowest byte first. It overwrites four bytes that must already be there
// and never lengthens the string, so the offsets of later fields stay as they were.
void PutLe32At(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

std::string HexText(uint32_t value) {
    // Two characters of prefix, eight digits and the terminating zero take 11 of the 12.
    char text[12];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// An image of RUNS, each byte its address's low byte plus SEED.
TSparseImage ImageOfRuns(std::initializer_list<TAddressRun> runs, uint8_t seed = 0) {
    // The byte at address a is the low eight bits of a * 7 + SEED: with a seed of 0, address
    // 0x10000010 holds 0x70. The pattern repeats after 256 addresses, so neighbouring pages hold
    // equal bytes and only their addresses tell them apart.
    TSparseImage image;
    for (const TAddressRun& run : runs) {
        std::vector<uint8_t> bytes;
        // A run's end is the address after its last byte, so {0x2000, 0x2100} makes 256 bytes.
        for (int64_t a = run.first; a < run.end; ++a)
            bytes.push_back(static_cast<uint8_t>(a * 7 + seed));
        image.Store(run.first, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    // Settled once, after the last run is stored and before the image is handed to a writer.
    image.Settle();
    return image;
}

// Writes IMAGE into memory and returns the file's bytes. A failed write is recorded by EXPECT and
// does not stop the test, so the string may then be incomplete; tests that index into it assert
// its size first where they walk through it. RECORDS, when given, receives the count of UF2 blocks
// or DfuSe elements.
std::string Written(const TFormatDescription& format, const TSparseImage& image,
                    TSaveOptions options, int64_t* records = nullptr) {
    TStringStream stream;
    EXPECT_EQ(WriteImage(stream, image, format, options, records), 0);
    return stream.DataString();
}

// What one load gave: the image, the report, and the report's verdict copied out for short
// conditions in the tests.
struct TRead {
    bool taken = false;
    TSparseImage image;
    TLoadReport report;
};
// Loads FILE with default options apart from the format's own. No format is named, so the reader
// has to recognise it from the bytes, and the tests compare report.format with what they expect.
TRead Read(const std::string& file, TFormatOptionValues formatOptions = {}) {
    TRead read;
    TStringStream stream(file);
    TLoadOptions options;
    options.formatOptions = std::move(formatOptions);
    ReadImage(read.image, stream, options, &read.report);
    read.taken = read.report.taken;
    return read;
}

// Joins the values of the facts that bear LABEL with "|", in the report's order, so that one
// comparison checks their number, order and wording. Two elements give "target 0 element 0:
// ...|target 0 element 1: ..."; a label that is not there gives an empty string.
std::string Fact(const TLoadReport& report, const std::string& label) {
    std::string all;
    for (const TFormatFact& fact : report.facts)
        if (fact.label == label) all += (all.empty() ? "" : "|") + fact.value;
    return all;
}

// The string is sized before the read, because Read fills the span it is given. Tests whose range
// has addresses outside the runs must settle those bytes themselves, as the first UF2 test does.
std::string BytesOf(const TSparseImage& image, int64_t first, int64_t count) {
    std::string bytes(static_cast<size_t>(count), '\0');
    image.Read(first, {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()});
    return bytes;
}

// An input that a reader must refuse, and the place, field and words of
// the refusal; an OFFSET below 0 is not checked.
struct TFaultCase {
    // Labels the case in the trace of a failed expectation.
    const char* what;
    std::string file;
    // Both are compared even when empty: an empty field means that the fault must name none, as
    // for a file that ends in the middle of a block.
    std::string place, field;
    int64_t offset;
    std::string text;
};
// Reads each input without format options and compares the whole refusal. The format must still be
// recognised in the damaged file, and the image must come out empty, so nothing loaded before the
// fault may be left in it. The checks are EXPECTs, so one failing case does not hide those after
// it.
void ExpectRefusals(TImageFormat format, std::span<const TFaultCase> cases) {
    for (const TFaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TRead read = Read(c.file);
        EXPECT_FALSE(read.taken);
        EXPECT_EQ(read.report.format, format);
        EXPECT_EQ(read.report.fault.place, c.place);
        EXPECT_EQ(read.report.fault.field, c.field);
        if (c.offset >= 0) {
            EXPECT_EQ(read.report.fault.offset, c.offset);
        }
        EXPECT_EQ(read.report.fault.text, c.text);
        EXPECT_TRUE(read.image.Empty());
    }
}

const TFormatDescription& Uf2() {
    return FormatOf(TImageFormat::Uf2);
}
const TFormatDescription& DfuSe() {
    return FormatOf(TImageFormat::DfuSe);
}

// ---- UF2

TEST(Uf2, EveryBlockHoldsItsPageWithTheFieldsFilledIn) {
    // A run that begins and ends inside pages, and one of a few bytes in a
    // page of its own far above.
    const TSparseImage image = ImageOfRuns({{0x10000010, 0x10000210}, {0x10008000, 0x10008003}});
    TSaveOptions options;
    // With no fill, the gap between the runs gets no blocks. Inside a page that a run touches, the
    // bytes outside the run are still written, as 0xFF, since a block carries the page whole.
    options.fill = TFillMode::None;
    options.formatOptions = {{"uf2-family", "rp2040"}};
    int64_t blocks = 0;
    const std::string file = Written(Uf2(), image, options, &blocks);
    // The first run, 0x10000010 up to 0x10000210, touches three pages though it is only two pages
    // long; the short run adds the fourth.
    const uint32_t pages[] = {0x10000000, 0x10000100, 0x10000200, 0x10008000};
    ASSERT_EQ(blocks, 4);
    // An assertion and not an expectation, because the loop below indexes up to byte 2047.
    ASSERT_EQ(file.size(), 4u * 512);
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("block " + std::to_string(i));
        const size_t at = i * 512;
        EXPECT_EQ(Le32At(file, at + 0), 0x0A324655u);    // magicStart0, "UF2\n"
        EXPECT_EQ(Le32At(file, at + 4), 0x9E5D5157u);    // magicStart1
        EXPECT_EQ(Le32At(file, at + 8), 0x00002000u);    // flags: familyID present
        EXPECT_EQ(Le32At(file, at + 12), pages[i]);      // targetAddr, page-aligned
        EXPECT_EQ(Le32At(file, at + 16), 256u);          // payloadSize
        EXPECT_EQ(Le32At(file, at + 20), i);             // blockNo
        EXPECT_EQ(Le32At(file, at + 24), 4u);            // numBlocks
        EXPECT_EQ(Le32At(file, at + 28), 0xE48BFF56u);   // familyID: rp2040
        EXPECT_EQ(Le32At(file, at + 508), 0x0AB16F30u);  // magicEnd
        // Starts from the image's own bytes; the loop then puts 0xFF over the positions that lie
        // in neither run, so the comparison does not depend on what BytesOf gives there.
        std::string payload = BytesOf(image, pages[i], 256);
        // What no run holds in a page is the fill byte.
        for (size_t k = 0; k < 256; ++k) {
            const int64_t address = pages[i] + static_cast<int64_t>(k);
            const bool held = (address >= 0x10000010 && address < 0x10000210) ||
                              (address >= 0x10008000 && address < 0x10008003);
            if (!held) payload[k] = '\xFF';
        }
        EXPECT_EQ(file.substr(at + 32, 256), payload);
        // The data area runs from byte 32 to byte 507, 476 bytes, of which the payload takes 256.
        // The other 220 must be zero, up to the end magic at 508.
        EXPECT_EQ(file.substr(at + 32 + 256, 476 - 256), std::string(220, '\0'));
    }
}

TEST(Uf2, ReadsBackAsTheWrittenPagesWithItsFamily) {
    // Both runs begin and end on page boundaries. Otherwise the padding of the partial pages would
    // be read back as data and the runs would come out longer than those written. They take 4 + 1
    // = 5 blocks.
    const TSparseImage image = ImageOfRuns({{0x08000000, 0x08000400}, {0x08010000, 0x08010100}});
    TSaveOptions options;
    options.fill = TFillMode::None;
    // Given as a number, the family is still reported by its name, while writtenWith keeps the
    // number, in the form the option takes.
    options.formatOptions = {{"uf2-family", "0x57755A57"}};
    const std::string file = Written(Uf2(), image, options);
    const TRead read = Read(file);
    ASSERT_TRUE(read.taken) << read.report.fault.text;
    EXPECT_EQ(read.report.format, TImageFormat::Uf2);
    EXPECT_EQ(read.image.Runs(), image.Runs());
    EXPECT_EQ(BytesOf(read.image, 0x08000000, 0x400), BytesOf(image, 0x08000000, 0x400));
    EXPECT_EQ(Fact(read.report, "family"), "stm32f4 (0x57755A57)");
    EXPECT_EQ(Fact(read.report, "blocks"),
              "5 in 1 series, 5 with data for the image, payloads of up to 256 bytes");
    EXPECT_EQ(read.report.writtenWith, (TFormatOptionValues{{"uf2-family", "0x57755A57"}}));

    TStringStream same(file);
    EXPECT_EQ(CompareReadBack(same, image, Uf2(), options).outcome, TReadBackOutcome::Same);
    std::string changed = file;
    // Byte 5 of the payload of block 1, which belongs to address 0x08000105. The comparison is
    // expected to give 0x08000100, the start of that block's payload, and not the byte itself.
    changed[512 + 32 + 5] ^= 1;
    TStringStream other(changed);
    const TReadBackComparison found = CompareReadBack(other, image, Uf2(), options);
    EXPECT_EQ(found.outcome, TReadBackOutcome::Differs);
    EXPECT_EQ(found.address, 0x08000100);
    // Drops the fifth block, though the others still state a total of 5. Which outcome that gives
    // is left open here; it must only not be Same.
    TStringStream shorter(file.substr(0, 4 * 512));
    EXPECT_NE(CompareReadBack(shorter, image, Uf2(), options).outcome, TReadBackOutcome::Same);
}

TEST(Uf2, WithoutAFamilyTheFlagIsClearAndTheFieldZero) {
    const TSparseImage image = ImageOfRuns({{0x2000, 0x2100}});
    const std::string file = Written(Uf2(), image, {.fill = TFillMode::None});
    EXPECT_EQ(Le32At(file, 8), 0u);
    EXPECT_EQ(Le32At(file, 28), 0u);
    const TRead read = Read(file);
    ASSERT_TRUE(read.taken);
    EXPECT_EQ(Fact(read.report, "family"), "none given");
    // Nothing is passed on for a later save, which would then again write a file without a family.
    EXPECT_TRUE(read.report.writtenWith.empty());
}

// A file the npm package uf2 made (tests/fixtures/uf2/make-fixture): its
// eight blocks for SAMD51, the last of 100 bytes, read as that package
// wrote them.
TEST(Uf2, AFileAnotherEncoderMadeReadsAsItsBytes) {
    const std::string file = test::ReadWholeFile(BYTEQUILL_UF2_FIXTURES "/npm.uf2");
    const std::string expected = test::ReadWholeFile(BYTEQUILL_UF2_FIXTURES "/npm-expected.bin");
    // Makes sure of the fixture itself, 1892 bytes, before the expectations that are built from
    // its size.
    ASSERT_EQ(expected.size(), 7u * 256 + 100);
    const TRead read = Read(file);
    ASSERT_TRUE(read.taken) << read.report.fault.text;
    // The run must end at 0x4764, where the last block's 100 bytes end, and not at the next page
    // boundary.
    EXPECT_EQ(read.image.Runs(),
              (std::vector<TAddressRun>{{0x4000, 0x4000 + static_cast<int64_t>(expected.size())}}));
    EXPECT_EQ(BytesOf(read.image, 0x4000, static_cast<int64_t>(expected.size())), expected);
    EXPECT_EQ(Fact(read.report, "family"), "samd51 (0x55114460)");
}

// Several series one after the other, as a firmware and a file system
// concatenated: each numbered from 0, all loaded when they are of one
// family; of several, one is chosen or the load refused with their names.
TEST(Uf2, SeriesAndFamilies) {
    TSaveOptions rp2040{.fill = TFillMode::None};
    rp2040.formatOptions = {{"uf2-family", "rp2040"}};
    TSaveOptions data = rp2040;
    data.formatOptions = {{"uf2-family", "rp2xxx-data"}};
    const TSparseImage firmware = ImageOfRuns({{0x10000000, 0x10000300}});
    // A seed of 1 gives the file system other bytes than the firmware's. The two make 3 and 2
    // blocks, the 5 in 2 series expected below.
    const TSparseImage fileSystem = ImageOfRuns({{0x10100000, 0x10100200}}, 1);
    // Each call of Written numbers its blocks from 0, so joining the two strings gives a file with
    // two complete series.
    const std::string oneFamily =
        Written(Uf2(), firmware, rp2040) + Written(Uf2(), fileSystem, rp2040);
    const TRead both = Read(oneFamily);
    ASSERT_TRUE(both.taken) << both.report.fault.text;
    EXPECT_EQ(both.image.Runs(),
              (std::vector<TAddressRun>{{0x10000000, 0x10000300}, {0x10100000, 0x10100200}}));
    EXPECT_EQ(Fact(both.report, "blocks"),
              "5 in 2 series, 5 with data for the image, payloads of up to 256 bytes");

    const std::string twoFamilies =
        Written(Uf2(), firmware, rp2040) + Written(Uf2(), fileSystem, data);
    const TRead refused = Read(twoFamilies);
    EXPECT_FALSE(refused.taken);
    EXPECT_EQ(refused.report.fault.text,
              "the file holds blocks of several families: rp2040 (0xE48BFF56), rp2xxx-data "
              "(0xE48BFF58); --uf2-family chooses the one to load");
    // The same file that was just refused loads once a family is chosen. The firmware's 3 blocks
    // are then left out and counted in a fact, not treated as a fault.
    const TRead chosen = Read(twoFamilies, {{"uf2-family", "rp2xxx-data"}});
    ASSERT_TRUE(chosen.taken);
    EXPECT_EQ(chosen.image.Runs(), fileSystem.Runs());
    EXPECT_EQ(Fact(chosen.report, "left out"), "3 blocks of other families");
    // A chosen family that no block has is a refusal and not an empty image, and its text lists
    // the families that could have been chosen.
    const TRead absent = Read(twoFamilies, {{"uf2-family", "esp32s3"}});
    EXPECT_FALSE(absent.taken);
    EXPECT_EQ(absent.report.fault.text,
              "no block is of the family esp32s3 (0xC47E5767); the file holds rp2040 "
              "(0xE48BFF56), rp2xxx-data (0xE48BFF58)");
}

TEST(Uf2, BlocksNotForMainFlashAreLeftOutAndTold) {
    std::string file = Written(Uf2(), ImageOfRuns({{0x1000, 0x1300}}), {.fill = TFillMode::None});
    // Replaces the flags of the middle block of three with the "not main flash" bit alone. The
    // block still counts in the series, so the numbering stays whole and the load succeeds, with a
    // hole from 0x1100 to 0x1200.
    PutLe32At(file, 512 + 8, 0x00000001);
    const TRead read = Read(file);
    ASSERT_TRUE(read.taken);
    EXPECT_EQ(read.image.Runs(), (std::vector<TAddressRun>{{0x1000, 0x1100}, {0x1200, 0x1300}}));
    EXPECT_EQ(read.report.formatWarnings,
              std::vector<std::string>{"1 block flagged \"not main flash\" left out"});
}

TEST(Uf2, MalformedBlocksAreRefusedWithTheBlockAndTheField) {
    // Four blocks without a family, the base for the cases below.
    const std::string good =
        Written(Uf2(), ImageOfRuns({{0x20000000, 0x20000400}}), {.fill = TFillMode::None});
    // Changes one word in a fresh copy, so that each case has a single fault and GOOD stays as it
    // is for the next.
    const auto with = [&good](size_t at, uint32_t value) {
        std::string file = good;
        PutLe32At(file, at, value);
        return file;
    };
    std::string swapped = good;
    // Exchanges blocks 1 and 2, leaving the order 0, 2, 1, 3. The second block in the file then
    // bears the number 2, the same fault as when block 1 is cut out.
    std::swap_ranges(swapped.begin() + 512, swapped.begin() + 1024, swapped.begin() + 1024);
    // Places count blocks by position in the file, not by their blockNo. The limits are hit
    // closely: a payload of 477 is one over, and 0xFFFFFF80 plus 256 passes the top of 32 bits.
    // When the last block is missing there is no bad block to point at, so the fault goes to the
    // numBlocks of the block that begins the series, at offset 24.
    const TFaultCase cases[] = {
        {"first magic", with(1024, 0), "block 2", "magicStart0", 1024,
         "is 0x00000000, not 0x0A324655"},
        {"second magic", with(512 + 4, 0x12345678), "block 1", "magicStart1", 512 + 4,
         "is 0x12345678, not 0x9E5D5157"},
        {"end magic", with(3 * 512 + 508, 0), "block 3", "magicEnd", 3 * 512 + 508,
         "is 0x00000000, not 0x0AB16F30"},
        {"payload", with(16, 477), "block 0", "payloadSize", 16,
         "is 477, more than the 476 bytes a block holds"},
        {"past the top", with(512 + 12, 0xFFFFFF80), "block 1", "targetAddr", 512 + 12,
         "is 0xFFFFFF80: its 256 bytes reach past 0xFFFFFFFF"},
        {"out of place", swapped, "block 1", "blockNo", 512 + 20,
         "is 2, expected 1: a block of the series that begins at block 0 is missing or out "
         "of place"},
        {"missing", good.substr(0, 512) + good.substr(1024), "block 1", "blockNo", 512 + 20,
         "is 2, expected 1: a block of the series that begins at block 0 is missing or out "
         "of place"},
        {"other total", with(2 * 512 + 24, 5), "block 2", "numBlocks", 2 * 512 + 24,
         "is 5, but the series that begins at block 0 has 4"},
        {"last block missing", good.substr(0, 3 * 512), "block 0", "numBlocks", 24,
         "is 4, but the file ends after block 2 of the series"},
        {"not blocks", good + "x", "block 4", "", 4 * 512,
         "the file ends 1 byte into it; a UF2 file is blocks of 512 bytes"},
        {"no total", with(24, 0), "block 0", "numBlocks", 24, "is 0"},
    };
    ExpectRefusals(TImageFormat::Uf2, cases);
}

// ---- DfuSe

// The DFU suffix's CRC, computed here from its definition: CRC-32's
// register, not inverted at the end.
uint32_t DfuCrc(std::string_view bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (const char c : bytes) {
        // The cast keeps a negative char from being extended and flipping the upper 24 bits of the
        // register.
        crc ^= static_cast<uint8_t>(c);
        // One bit at a time, lowest first: the register moves right, and the reversed polynomial
        // is mixed in when the bit shifted out was 1.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xEDB88320 : 0);
    }
    return crc;
}

TEST(DfuSe, TwoRunsAreTwoElementsOfOneTargetAndReadBack) {
    const TSparseImage image = ImageOfRuns({{0x08000000, 0x08000800}, {0x08100000, 0x08100010}});
    TSaveOptions options{.fill = TFillMode::None};
    options.formatOptions = {{"dfu-vid", "0x0483"}, {"dfu-pid", "0xDF11"}};
    int64_t elements = 0;
    const std::string file = Written(DfuSe(), image, options, &elements);
    EXPECT_EQ(elements, 2);
    // A prefix of 11 bytes, a target prefix of 274, then each element's 8 bytes of address and
    // size before its data: 2365 in all. The suffix adds 16 more.
    const size_t imagesSize = 11 + 274 + 8 + 0x800 + 8 + 0x10;
    ASSERT_EQ(file.size(), imagesSize + 16);
    // The prefix.
    EXPECT_EQ(file.substr(0, 6), std::string("DfuSe\x01", 6));
    // The size counts the prefix itself but not the suffix.
    EXPECT_EQ(Le32At(file, 6), imagesSize);
    EXPECT_EQ(file[10], 1);
    // The target: alternate setting 0, named, its size and elements.
    EXPECT_EQ(file.substr(11, 6), "Target");
    EXPECT_EQ(file[17], 0);
    EXPECT_EQ(Le32At(file, 18), 1u);
    // The name field runs from byte 22 to byte 276. Reading it as a C string stops at the first
    // zero, so what pads the rest is not checked here.
    EXPECT_EQ(std::string(file.c_str() + 22), "Internal Flash");
    // Counts the elements with their headers, 2080 bytes, but not the target's own 274. The
    // "target" fact further down gives 2064, the data alone.
    EXPECT_EQ(Le32At(file, 11 + 266), 8u + 0x800 + 8 + 0x10);
    EXPECT_EQ(Le32At(file, 11 + 270), 2u);
    // The elements, each its address, size and bytes.
    size_t at = 11 + 274;
    EXPECT_EQ(Le32At(file, at), 0x08000000u);
    EXPECT_EQ(Le32At(file, at + 4), 0x800u);
    EXPECT_EQ(file.substr(at + 8, 0x800), BytesOf(image, 0x08000000, 0x800));
    at += 8 + 0x800;
    EXPECT_EQ(Le32At(file, at), 0x08100000u);
    EXPECT_EQ(Le32At(file, at + 4), 0x10u);
    // The suffix: device, product, vendor, DFU version, "UFD", 16, CRC.
    const std::string suffix = file.substr(imagesSize);
    // The words are little-endian, so product 0xDF11 stands as 11 DF and vendor 0x0483 as 83 04.
    // The device version is not set by the options and comes out as 0xFFFF.
    EXPECT_EQ(suffix.substr(0, 12), std::string("\xFF\xFF\x11\xDF\x83\x04\x1A\x01UFD\x10", 12));
    // The CRC covers the whole file up to its own four bytes, the rest of the suffix included.
    EXPECT_EQ(Le32At(suffix, 12), DfuCrc(std::string_view(file).substr(0, file.size() - 4)));

    const TRead read = Read(file);
    ASSERT_TRUE(read.taken) << read.report.fault.text;
    EXPECT_EQ(read.report.format, TImageFormat::DfuSe);
    EXPECT_EQ(read.image.Runs(), image.Runs());
    EXPECT_EQ(BytesOf(read.image, 0x08000000, 0x800), BytesOf(image, 0x08000000, 0x800));
    EXPECT_EQ(Fact(read.report, "target"),
              "alternate setting 0, \"Internal Flash\", 2 elements, 2064 bytes");
    EXPECT_EQ(Fact(read.report, "element"),
              "target 0 element 0: 0x08000000 to 0x080007FF, 2048 bytes|target 0 element 1: "
              "0x08100000 to 0x0810000F, 16 bytes");
    EXPECT_EQ(Fact(read.report, "suffix"),
              "device 0xFFFF, product 0xDF11, vendor 0x0483, DFU 0x011A, CRC " +
                  HexText(Le32At(file, file.size() - 4)) + " (right)");
    TStringStream same(file);
    EXPECT_EQ(CompareReadBack(same, image, DfuSe(), options).outcome, TReadBackOutcome::Same);
}

// Option bytes go to a target of their own; a file of several targets is
// read one target at a time, or all of them when asked.
TEST(DfuSe, ARangeGoesToAnotherAlternateSetting) {
    const TSparseImage image = ImageOfRuns({{0x08000000, 0x08000100}, {0x1FFFF800, 0x1FFFF810}});
    TSaveOptions options{.fill = TFillMode::None};
    // The option's range includes its last address, 0x1FFFF80F, while the run above gives the
    // address after it, 0x1FFFF810.
    options.formatOptions = {{"dfu-alt", "0x1FFFF800-0x1FFFF80F:1"},
                             {"dfu-name", "1:Option Bytes"}};
    int64_t elements = 0;
    const std::string file = Written(DfuSe(), image, options, &elements);
    // Elements are counted over both targets, one in each.
    EXPECT_EQ(elements, 2);
    EXPECT_EQ(file[10], 2);  // bTargets

    // With several targets and no choice made the load is refused, as it is for several UF2
    // families.
    const TRead refused = Read(file);
    EXPECT_FALSE(refused.taken);
    EXPECT_EQ(refused.report.fault.text,
              "the file holds targets for the alternate settings 0 (\"Internal Flash\"), 1 "
              "(\"Option Bytes\"); --dfu-target=N chooses one, --dfu-target=all takes them all");
    const TRead flash = Read(file, {{"dfu-target", "0"}});
    ASSERT_TRUE(flash.taken);
    EXPECT_EQ(flash.image.Runs(), (std::vector<TAddressRun>{{0x08000000, 0x08000100}}));
    // The target that was passed over is still listed, marked "not loaded", so the report
    // describes the whole file.
    EXPECT_EQ(Fact(flash.report, "target"),
              "alternate setting 0, \"Internal Flash\", 1 element, 256 bytes|alternate setting "
              "1, \"Option Bytes\", 1 element, 16 bytes; not loaded");
    const TRead optionBytes = Read(file, {{"dfu-target", "1"}});
    ASSERT_TRUE(optionBytes.taken);
    EXPECT_EQ(optionBytes.image.Runs(), (std::vector<TAddressRun>{{0x1FFFF800, 0x1FFFF810}}));
    const TRead all = Read(file, {{"dfu-target", "all"}});
    ASSERT_TRUE(all.taken);
    EXPECT_EQ(all.image.Runs(), image.Runs());
    // Written back the same, with the same targets, from what it tells.
    TSaveOptions again{.fill = TFillMode::None};
    // The options the reader reports must carry the range, its alternate setting and the names, or
    // the second file would not match the first byte for byte.
    again.formatOptions = all.report.writtenWith;
    EXPECT_EQ(Written(DfuSe(), all.image, again), file);
    EXPECT_FALSE(Read(file, {{"dfu-target", "2"}}).taken);
}

TEST(DfuSe, MalformedPartsAreRefusedWithTheirField) {
    const TSparseImage image = ImageOfRuns({{0x08000000, 0x08000040}});
    const std::string good = Written(DfuSe(), image, {.fill = TFillMode::None});
    // The CRC made right again after a change, so that the change is what
    // is refused.
    const auto resealed = [](std::string file) {
        // Must come after the change, since the sum is taken over the changed bytes. FILE is a
        // copy, so the caller's string is untouched.
        PutLe32At(file, file.size() - 4, DfuCrc(std::string_view(file).substr(0, file.size() - 4)));
        return file;
    };
    const auto with = [&](size_t at, uint32_t value) {
        std::string file = good;
        PutLe32At(file, at, value);
        return resealed(file);
    };
    // Offset 285, where the only element begins: address, size, then 64 bytes of data from element
    // + 8.
    const size_t element = 11 + 274;
    std::string version = good;
    version[5] = 2;
    std::string target = good;
    target[11] = 'X';
    std::string signature = good;
    // Left without a new CRC: the missing signature has to be what is reported, ahead of the sum
    // that no longer agrees.
    signature[good.size() - 8] = 'X';
    std::string crc = good;
    // Changes the first data byte and keeps the old CRC, which is the fault this case is about.
    crc[element + 8] ^= 0x40;
    const uint32_t crcGiven = Le32At(good, good.size() - 4);
    // Taken over the damaged bytes, as the refusal quotes both the CRC in the file and the one its
    // bytes call for.
    const uint32_t crcDue = DfuCrc(std::string_view(crc).substr(0, crc.size() - 4));
    // The numbers follow from a file of 373 bytes, 357 before the suffix. After the target prefix
    // come 8 + 64 = 72 bytes, so a target size of 4096 reaches 4096 - 72 = 4024 too far, and an
    // element size of 256 reaches 256 - 64 = 192 too far. The short file's 20 bytes are under the
    // 11 + 16 = 27 that a prefix and a suffix need.
    const TFaultCase cases[] = {
        {"version", resealed(version), "prefix", "bVersion", 5, "is 2, not 1"},
        {"image size", with(6, 12), "prefix", "DFUImageSize", 6,
         "is 12, but the file holds " + std::to_string(good.size() - 16) +
             " bytes before its suffix"},
        {"target signature", resealed(target), "target 0", "szSignature", 11, "is not \"Target\""},
        {"target size", with(11 + 266, 0x1000), "target 0", "dwTargetSize", 11 + 266,
         "is 4096: the target would reach past the images by 4024 bytes"},
        {"element past the end", with(element + 4, 0x100), "target 0 element 0", "dwElementSize",
         static_cast<int64_t>(element) + 4,
         "is 256: the element would reach 192 bytes past the end of its target and of the "
         "file's images"},
        {"element past the top", with(element, 0xFFFFFFF0), "target 0 element 0",
         "dwElementAddress", static_cast<int64_t>(element),
         "is 0xFFFFFFF0: its 64 bytes reach past 0xFFFFFFFF"},
        {"no suffix", signature, "suffix", "ucDfuSignature", static_cast<int64_t>(good.size()) - 8,
         "is not \"UFD\": the file has no DFU suffix"},
        {"wrong CRC", crc, "suffix", "dwCRC", static_cast<int64_t>(good.size()) - 4,
         "is " + HexText(crcGiven) + ", but the file's bytes call for " + HexText(crcDue)},
        {"short", good.substr(0, 20), "prefix", "", 0,
         "the file holds 20 bytes, fewer than a prefix and a suffix take"},
    };
    ExpectRefusals(TImageFormat::DfuSe, cases);
}

// dfu-util's dfu-suffix, a program apart from bytequill, finds the
// suffix and its CRC right.
TEST(DfuSe, DfuSuffixChecksTheSuffixCrc) {
    // Asks the shell whether the program is installed; without it the test is skipped and does not
    // fail.
    if (std::system("command -v dfu-suffix >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no dfu-suffix (Debian: dfu-util)";
    test::ScratchFolder folder;
    TSaveOptions options{.fill = TFillMode::None};
    options.formatOptions = {{"dfu-vid", "0x0483"}, {"dfu-pid", "0xDF11"}};
    const std::string file = Written(
        DfuSe(), ImageOfRuns({{0x08000000, 0x08003000}, {0x08100000, 0x08100100}}), options);
    test::WriteWholeFile(folder / "fw.dfu", file);
    // The paths are quoted for the shell in case they hold spaces. The same command is run again
    // below, so the broken file has to be written under the same name.
    const std::string check = "dfu-suffix -c '" + (folder / "fw.dfu").string() + "' >'" +
                              (folder / "out.txt").string() + "' 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0);
    const std::string said = test::ReadWholeFile(folder / "out.txt");
    EXPECT_NE(said.find("Vendor ID:\t0x0483"), std::string::npos) << said;
    EXPECT_NE(said.find("CRC:\t\t" +
                        [&] {
                            std::string text = HexText(Le32At(file, file.size() - 4));
                            // Starts after "0x", so that the x stays small while the digits are
                            // capitals.
                            for (size_t i = 2; i < text.size(); ++i)
                                text[i] = static_cast<char>(
                                    std::toupper(static_cast<unsigned char>(text[i])));
                            return text;
                        }()),
              std::string::npos)
        << said;
    std::string broken = file;
    // The last byte of the file is the top byte of the CRC. One flipped bit there leaves the data
    // alone but must make the program exit with an error, which shows that its success above meant
    // something.
    broken[file.size() - 1] ^= 1;
    test::WriteWholeFile(folder / "fw.dfu", broken);
    EXPECT_NE(std::system(check.c_str()), 0);
}

}  // namespace
}  // namespace bq
