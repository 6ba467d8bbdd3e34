// The image operations, each against a table of images, arguments and the
// runs with the bytes they must leave.
#include <gtest/gtest.h>

#include <random>

#include "bytequill/image_operations.h"
#include "conversion/address_text.h"
#include "tests/test_support.h"

namespace bq {
namespace {

// A run of an image and its bytes.
struct TRunBytes {
    // The run covers first up to but not including first + bytes.size(). Addresses are 64-bit
    // because the end of a run at the top of the address space no longer fits in 32 bits.
    int64_t first;
    std::string bytes;
    bool operator==(const TRunBytes&) const = default;
};

// gtest finds this through the type's namespace and prints runs readably when a vector of them
// differs. The swap test also streams a row's first run with it as a label.
std::ostream& operator<<(std::ostream& out, const TRunBytes& run) {
    return out << HexAddress(run.first) << ":'" << run.bytes << "'";
}

// An image of RUNS, each stored as one piece unless SPLIT cuts them in
// pieces that touch, as records of a file make them.
TSparseImage ImageOf(const std::vector<TRunBytes>& runs, int32_t split = 0) {
    TSparseImage image;
    for (const TRunBytes& run : runs) {
        // The tables write bytes as text, while Store and Read deal in uint8_t, so the same memory
        // is viewed as the other type without a copy.
        const auto* bytes = reinterpret_cast<const uint8_t*>(run.bytes.data());
        const auto size = static_cast<int32_t>(run.bytes.size());
        // With no split the step is the whole run, so it is stored once. A run of 8 bytes split by
        // 3 is stored as 3, 3 and 2 bytes. An empty run gives a step of 0, but the loop below then
        // has nothing to do and ends at once.
        const int32_t step = split > 0 ? split : size;
        for (int32_t at = 0; at < size; at += step)
            image.Store(run.first + at, bytes + at, std::min(step, size - at));
    }
    // Settle comes once, after the last Store, and before the image is handed to a test that reads
    // or changes it.
    image.Settle();
    return image;
}

// Reads an image back in the form the tables use. Runs() gives pieces that touch as one run, so an
// image built with any split compares equal to the same expected list, and a test can tell that an
// operation does not depend on where the pieces are cut.
std::vector<TRunBytes> ContentsOf(const TSparseImage& image) {
    std::vector<TRunBytes> contents;
    for (const TAddressRun& run : image.Runs()) {
        // The end of a run is exclusive, so the difference is its size. The string is made that
        // long first, because Read fills the memory it is given.
        std::string bytes(static_cast<size_t>(run.end - run.first), '\0');
        image.Read(run.first, {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()});
        contents.push_back({run.first, bytes});
    }
    return contents;
}

// One past the highest address, 0x100000000. It is valid as the end of a range but never as the
// address of a byte; the last byte lies at kTop - 1.
constexpr int64_t kTop = TSparseImage::kAddressLimit;

// Hexadecimal needs a prefix, so 1F alone is refused, and K and M multiply by 1024 and 1024 * 1024
// after either base. 4096M is exactly kTop and is accepted, since a number may be the end of a
// range; one more is refused. A sign, a trailing space or a number too large for 64 bits gives no
// value either.
TEST(AddressText, NumbersAndRangesInEveryForm) {
    const struct {
        const char* text;
        std::optional<int64_t> value;
    } numbers[] = {
        {"0", 0},
        {"4096", 4096},
        {"0x1F", 31},
        {"0X1f", 31},
        {"$1F", 31},
        {"x1F", 31},
        {"64K", 65536},
        {"0x10M", 16 << 20},
        {"4096M", kTop},
        {"0x100000000", kTop},
        {"0x100000001", {}},
        {"4097M", {}},
        {"", {}},
        {"0x", {}},
        {"K", {}},
        {"1F", {}},
        {"-1", {}},
        {"1 ", {}},
        {"99999999999999999999", {}},
    };
    for (const auto& c : numbers) EXPECT_EQ(ParseAddressNumber(c.text), c.value) << c.text;

    // The text after a minus is the last address, included, and after a plus it is a size, while
    // the parsed range excludes its end. So 0x0801FFFF becomes the end 0x08020000, the same as
    // 0x08000000 + 0x20000, and 16-16 is one byte. 0xFFFFFFFF+1 ends at kTop and passes; +2 ends
    // beyond it.
    const struct {
        const char* text;
        TAddressRun range;
        TRangeFault fault;
    } ranges[] = {
        {"0x08000000-0x0801FFFF", {0x08000000, 0x08020000}, TRangeFault::None},
        {"0x08000000+128K", {0x08000000, 0x08020000}, TRangeFault::None},
        {"16-16", {16, 17}, TRangeFault::None},
        {"0-0xFFFFFFFF", {0, kTop}, TRangeFault::None},
        {"0xFFFFFFFF+1", {0xFFFFFFFF, kTop}, TRangeFault::None},
        {"0xFFFFFFFF+2", {}, TRangeFault::PastTheTop},
        {"0-0x100000000", {}, TRangeFault::PastTheTop},
        {"0x20-0x1F", {}, TRangeFault::Reversed},
        {"0x20+0", {}, TRangeFault::Empty},
        {"0x20", {}, TRangeFault::NotARange},
        {"0x20-", {}, TRangeFault::NotARange},
        {"-0x20", {}, TRangeFault::NotARange},
        {"1-2-3", {}, TRangeFault::NotARange},
    };
    for (const auto& c : ranges) {
        const TParsedRange parsed = ParseAddressRange(c.text);
        EXPECT_EQ(parsed.fault, c.fault) << c.text;
        // A refused text promises nothing about the range, so its row leaves it blank and it is
        // not compared.
        if (c.fault == TRangeFault::None) {
            EXPECT_EQ(parsed.range, c.range) << c.text;
        }
    }
}

TEST(ImageOperations, CropAndExcludeKeepWhatTheRangesSay) {
    // The runs hold 8, 4 and 4 bytes, 16 in all. The counts in the table and the check of kept
    // below rest on that sum, so a change here must change them too.
    const std::vector<TRunBytes> image = {{0x10, "ABCDEFGH"}, {0x20, "ijkl"}, {kTop - 4, "WXYZ"}};
    const struct {
        bool crop;
        std::vector<TAddressRun> ranges;
        std::vector<TRunBytes> left;
        // Counts bytes of data removed, not addresses. Excluding 0x17 to 0x20 and 0 to 0x10 takes
        // out H, i and A, which is 3, though the ranges span far more.
        int64_t dropped;
    } cases[] = {
        {true, {{0x12, 0x16}}, {{0x12, "CDEF"}}, 12},
        // Ranges in any order, overlapping, touching: their union.
        {true, {{0x22, 0x30}, {0x14, 0x16}, {0x15, 0x17}}, {{0x14, "EFG"}, {0x22, "kl"}}, 11},
        {true, {{0, kTop}}, image, 0},
        {true, {{0x30, 0x40}}, {}, 16},
        {true, {{kTop - 2, kTop}}, {{kTop - 2, "YZ"}}, 14},
        {false,
         {{0x12, 0x16}},
         {{0x10, "AB"}, {0x16, "GH"}, {0x20, "ijkl"}, {kTop - 4, "WXYZ"}},
         4},
        {false,
         {{0x17, 0x21}, {0, 0x11}},
         {{0x11, "BCDEFG"}, {0x21, "jkl"}, {kTop - 4, "WXYZ"}},
         3},
        {false, {{kTop - 1, kTop}}, {{0x10, "ABCDEFGH"}, {0x20, "ijkl"}, {kTop - 4, "WXY"}}, 1},
        {false, {{0, kTop}}, {}, 16},
    };
    // The splits put the edges of the ranges in different places in the pieces. With split 3 the
    // piece at 0x10 holds ABC, so a crop from 0x12 must cut inside it; with split 1 each edge
    // falls between two pieces.
    for (const int32_t split : {0, 1, 3}) {
        for (const auto& c : cases) {
            // The operations change the image in place, so each case builds its own.
            TSparseImage changed = ImageOf(image, split);
            const TCropReport report =
                c.crop ? CropImage(changed, c.ranges) : ExcludeFromImage(changed, c.ranges);
            const std::string what = std::string(c.crop ? "crop " : "exclude ") +
                                     HexAddress(c.ranges[0].first) + ", split " +
                                     std::to_string(split);
            EXPECT_EQ(ContentsOf(changed), c.left) << what;
            EXPECT_EQ(report.dropped, c.dropped) << what;
            EXPECT_EQ(report.kept, 16 - c.dropped) << what;
        }
    }
}

// Bytes already there keep their values and are not counted as filled. For 0x0C to 0x15 the fill
// adds four bytes before AB, two before C and one after it, which makes 7, and the runs it
// connects become one.
TEST(ImageOperations, FillAndPadMakeDataOfTheGapsOnly) {
    const std::vector<TRunBytes> image = {{0x10, "AB"}, {0x14, "C"}, {0x20, "DE"}};
    const struct {
        bool pad;
        // A pad has no start of its own: it begins at the lowest byte of data, not at address 0.
        // Padding to 0x24 fills 2 bytes before C, 11 before DE and 2 after it, 15 in all, and
        // nothing below 0x10. The 0 in these rows serves as a label.
        TAddressRun range;  // for a pad, END alone
        std::vector<TRunBytes> left;
        int64_t filled;
    } cases[] = {
        {false, {0x0C, 0x16}, {{0x0C, "....AB..C."}, {0x20, "DE"}}, 7},
        {false, {0x11, 0x13}, {{0x10, "AB."}, {0x14, "C"}, {0x20, "DE"}}, 1},
        {false, {0x10, 0x12}, image, 0},
        {false, {0x30, 0x32}, {{0x10, "AB"}, {0x14, "C"}, {0x20, "DE"}, {0x30, ".."}}, 2},
        {false, {0x12, 0x22}, {{0x10, "AB..C...........DE"}}, 13},
        {true, {0, 0x24}, {{0x10, "AB..C...........DE.."}}, 15},
        // Below the highest byte, or at or below the lowest: the gaps up to it.
        {true, {0, 0x13}, {{0x10, "AB."}, {0x14, "C"}, {0x20, "DE"}}, 1},
        {true, {0, 0x10}, image, 0},
    };
    for (const auto& c : cases) {
        for (const int32_t split : {0, 1}) {
            TSparseImage changed = ImageOf(image, split);
            const int64_t filled = c.pad ? PadImageTo(changed, c.range.end, '.')
                                         : FillImageRange(changed, c.range, '.');
            EXPECT_EQ(ContentsOf(changed), c.left) << HexAddress(c.range.first) << " " << c.pad;
            EXPECT_EQ(filled, c.filled) << HexAddress(c.range.first) << " " << c.pad;
        }
    }
    // Without data there is no lowest byte to pad from, so the image stays empty instead of being
    // filled from address 0.
    TSparseImage empty;
    EXPECT_EQ(PadImageTo(empty, 0x100, '.'), 0);
    EXPECT_TRUE(empty.Empty());
}

// Words lie at multiples of the width, not at the start of a run. ABC at 0x11 with width 2
// therefore touches the words at 0x10 and 0x12: '.A' becomes 'A.' and 'BC' becomes 'CB', with one
// byte filled. A fill byte is reversed along with the data, so a run may afterwards begin at a
// lower address than before.
TEST(ImageOperations, SwapReversesEachWordThatHoldsData) {
    const struct {
        int32_t width;
        std::vector<TRunBytes> image;
        std::vector<TRunBytes> swapped;
        // Words without data are neither filled nor counted. With width 4, AB at 0x12 and C at
        // 0x19 make two words with 2 + 3 bytes filled, and the word at 0x14 between them stays
        // absent.
        int64_t words, filled;
    } cases[] = {
        {2, {{0x10, "ABCD"}}, {{0x10, "BADC"}}, 2, 0},
        {4, {{0x10, "ABCDEFGH"}}, {{0x10, "DCBAHGFE"}}, 2, 0},
        // Words partly written are filled first, at either end and between runs.
        {2, {{0x11, "ABC"}}, {{0x10, "A.CB"}}, 2, 1},
        {4, {{0x12, "AB"}, {0x19, "C"}}, {{0x10, "BA.."}, {0x18, "..C."}}, 2, 5},
        {4, {{0x10, "A"}, {0x13, "B"}}, {{0x10, "B..A"}}, 1, 2},
        // At the top of the address space.
        {4, {{kTop - 3, "XYZ"}}, {{kTop - 4, "ZYX."}}, 1, 1},
    };
    for (const auto& c : cases) {
        // Splits of 1 and 3 leave words lying across several pieces, so a swap that worked within
        // one piece at a time would fail here.
        for (const int32_t split : {0, 1, 3}) {
            TSparseImage image = ImageOf(c.image, split);
            const TSwapReport report = SwapImageBytes(image, c.width, '.');
            EXPECT_EQ(ContentsOf(image), c.swapped) << c.image[0] << " split " << split;
            EXPECT_EQ(report.words, c.words) << c.image[0];
            EXPECT_EQ(report.filled, c.filled) << c.image[0];
        }
    }
}

TEST(ImageOperations, MovesKeepTheAddressSpaceAndCarryTheStartAddress) {
    TSparseImage image = ImageOf({{0x100, "AB"}, {0x200, "C"}});
    TMoveFailure failure;
    // This would take 0x100 to -1. The failure names the address as it was before the move, and
    // says by belowZero which end of the address space was passed.
    EXPECT_FALSE(MoveImage(image, -0x101, &failure));
    EXPECT_TRUE(failure.belowZero);
    EXPECT_EQ(failure.address, 0x100);
    // This would take the byte at 0x200 to kTop, one past the last address. The run at 0x100 would
    // still fit, so the check has to look at the highest byte as well.
    EXPECT_FALSE(MoveImage(image, kTop - 0x200, &failure));
    EXPECT_FALSE(failure.belowZero);
    EXPECT_EQ(failure.address, 0x200);
    // Both refusals must come before anything is moved: the image is still whole, and the move
    // below starts from it.
    EXPECT_EQ(ContentsOf(image), (std::vector<TRunBytes>{{0x100, "AB"}, {0x200, "C"}}));
    // One less than the refused offset puts C on the last address there is.
    ASSERT_TRUE(MoveImage(image, kTop - 0x201));
    EXPECT_EQ(ContentsOf(image), (std::vector<TRunBytes>{{kTop - 0x101, "AB"}, {kTop - 1, "C"}}));
    // The offset is counted from the lowest address the image has now, which is kTop - 0x101 after
    // the move, so it is negative here.
    EXPECT_EQ(PlacementOffset(image, 0x08000000), 0x08000000 - (kTop - 0x101));

    using TKind = TStartAddress::TKind;
    const struct {
        TStartAddress start;
        int64_t offset;
        // A refused move returns false and must leave the start address as it was, which the last
        // check of the loop compares with c.start. 0x10 moved by -0x11 falls below zero, and
        // 0xFFFFFFF0 moved by 0x10 reaches 0x100000000, which has no 32-bit form.
        std::optional<TStartAddress> moved;  // none: refused
    } starts[] = {
        {{TKind::Linear, 0x08000101}, 0x100, TStartAddress{TKind::Linear, 0x08000201}},
        {{TKind::SRecord, 0x1000}, -0x1000, TStartAddress{TKind::SRecord, 0}},
        // CS:IP 1234:0010 is 0x12350; moved, it is a linear address.
        {{TKind::Segment, 0x12340010}, 0x10, TStartAddress{TKind::Linear, 0x12360}},
        {{TKind::Segment, 0x12340010}, 0, TStartAddress{TKind::Segment, 0x12340010}},
        {{TKind::Linear, 0x10}, -0x11, std::nullopt},
        {{TKind::Linear, 0xFFFFFFF0}, 0x10, std::nullopt},
    };
    for (const auto& c : starts) {
        std::optional<TStartAddress> start = c.start;
        EXPECT_EQ(MoveStartAddress(start, c.offset), c.moved.has_value()) << c.start.value;
        EXPECT_EQ(start, c.moved ? c.moved : c.start) << c.start.value;
    }
}

// The later image shares the addresses 0x12, 0x13 and 0x20 with the earlier one: c and d differ
// from C and D, while E is the same in both. That gives 3 bytes of overlap with 2 differing. The
// rule decides whose bytes stay at 0x12 and 0x13; bytes at addresses held by one input alone are
// taken in both modes that merge.
TEST(ImageOperations, MergeChoosesByTheOverlapRule) {
    const std::vector<TRunBytes> earlier = {{0x10, "ABCD"}, {0x20, "EF"}};
    const std::vector<TRunBytes> later = {{0x12, "cdXY"}, {0x1F, "eE"}, {0x30, "Z"}};
    const struct {
        TOverlapMode mode;
        bool merged;
        std::vector<TRunBytes> result;
    } cases[] = {
        {TOverlapMode::Error, false, earlier},
        {TOverlapMode::Last, true, {{0x10, "ABcdXY"}, {0x1F, "eEF"}, {0x30, "Z"}}},
        {TOverlapMode::First, true, {{0x10, "ABCDXY"}, {0x1F, "eEF"}, {0x30, "Z"}}},
    };
    for (const auto& c : cases) {
        for (const int32_t split : {0, 1}) {
            TSparseImage merged = ImageOf(earlier, split);
            TOverlap overlap;
            // The overlap is reported in each mode, also when the merge succeeds. With Error the
            // call returns false and leaves the earlier image unchanged, as the table's first row
            // expects.
            EXPECT_EQ(MergeImage(merged, ImageOf(later, split), c.mode, &overlap), c.merged);
            EXPECT_EQ(ContentsOf(merged), c.result) << int(c.mode) << " split " << split;
            EXPECT_EQ(overlap.bytes, 3);
            EXPECT_EQ(overlap.differing, 2);
            EXPECT_EQ(overlap.firstAddress, 0x12);
            EXPECT_EQ(overlap.earlier, 'C');
            EXPECT_EQ(overlap.later, 'c');
        }
    }
    // Bytes written alike need no rule.
    TSparseImage merged = ImageOf(earlier);
    TOverlap overlap;
    // BC at 0x11 repeats what is there, so two bytes overlap and none differ. Even the Error rule
    // lets that pass.
    EXPECT_TRUE(MergeImage(merged, ImageOf({{0x11, "BC"}}), TOverlapMode::Error, &overlap));
    EXPECT_EQ(overlap.bytes, 2);
    EXPECT_EQ(overlap.differing, 0);
    EXPECT_EQ(ContentsOf(merged), earlier);
}

// Large inputs are merged by taking their memory, small ones by copying
// their bytes: either way the bytes come out as the later input wrote them,
// also once the later input is gone.
TEST(ImageOperations, MergeTakesLargeInputsAndCopiesSmallOnes) {
    // A fixed seed gives the same bytes in each run of the test, so a failure can be repeated.
    std::mt19937 random(5);
    for (const size_t size : {size_t{100}, size_t{3} << 20}) {
        std::string bytes(size, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random());
        TSparseImage merged = ImageOf({{0, "first"}});
        {
            // The inner block ends the life of the later image before the merged one is read. Were
            // the merged image still pointing into memory owned by the other, the comparison after
            // the block would read freed bytes.
            TSparseImage later = ImageOf({{0x1000, bytes}});
            ASSERT_TRUE(MergeImage(merged, std::move(later), TOverlapMode::Error));
            // The image is looked at after the move on purpose: the merge must leave it empty for
            // both sizes, whether the bytes were copied or their memory taken.
            EXPECT_TRUE(later.Empty());
        }
        EXPECT_EQ(ContentsOf(merged), (std::vector<TRunBytes>{{0, "first"}, {0x1000, bytes}}));
    }
}

// The inputs' start addresses in the order they are merged: the first one
// given stays; a different later one, even one for the same address in
// another form, is passed over.
TEST(ImageOperations, MergeKeepsTheFirstStartAddressGiven) {
    using TKind = TStartAddress::TKind;
    const TStartAddress linear{TKind::Linear, 0x12350};
    const TStartAddress segment{TKind::Segment, 0x12340010};  // 1234:0010, also 0x12350
    const struct {
        std::optional<TStartAddress> given;
        TMergedStart outcome;
    } inputs[] = {
        {std::nullopt, TMergedStart::None},
        {linear, TMergedStart::Taken},
        {std::nullopt, TMergedStart::None},
        {linear, TMergedStart::Same},
        {segment, TMergedStart::PassedOver},
        {TStartAddress{TKind::Linear, 0}, TMergedStart::PassedOver},
    };
    // Carried from row to row, so the order of the rows matters: each outcome depends on what the
    // rows before it left here.
    std::optional<TStartAddress> merged;
    for (size_t i = 0; i < std::size(inputs); ++i) {
        EXPECT_EQ(MergeStartAddress(merged, inputs[i].given), inputs[i].outcome) << "input " << i;
        // The first input gives no address, so nothing is set yet. The second sets the linear one,
        // and it must stay through the rest, also when a later input gives address 0, which counts
        // as an address and not as none.
        EXPECT_EQ(merged, i == 0 ? std::nullopt : std::optional(linear)) << "input " << i;
    }
}

TEST(ImageOperations, StepsRunInOrder) {
    TSparseImage image = ImageOf({{0x10, "ABCD"}, {0x20, "EF"}, {0x40, "G"}});
    // Each step works on what the one before it left. The crop drops G, the exclude takes out B,
    // the fill puts a byte in its place, and the pad adds 12 bytes before EF and 2 after it. The
    // swap then finds 20 bytes without a gap, 10 words, and turns 'A.CD' into '.ADC'. In another
    // order the counts would differ.
    const std::vector<TImageStep> steps = {
        TCropStep{.ranges = {{0x10, 0x30}}},
        TExcludeStep{.ranges = {{0x11, 0x12}}},
        TFillRangeStep{.range = {0x10, 0x14}},
        TPadToStep{.end = 0x24},
        TSwapStep{.width = 2},
    };
    const std::vector<TStepReport> reports = ApplyImageSteps(image, steps, '.');
    EXPECT_EQ(ContentsOf(image), (std::vector<TRunBytes>{{0x10, ".ADC............FE.."}}));
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(std::get<TCropReport>(reports[0]).dropped, 1);
    EXPECT_EQ(std::get<TCropReport>(reports[1]).dropped, 1);
    EXPECT_EQ(std::get<TFillReport>(reports[2]).filled, 1);
    EXPECT_EQ(std::get<TFillReport>(reports[3]).filled, 14);
    EXPECT_EQ(std::get<TSwapReport>(reports[4]).words, 10);
    // The texts name the last address included, though the steps hold an exclusive end: 0x10 to
    // 0x30 reads as up to 0x0000002F, and the one byte at 0x11 as from and to the same address.
    EXPECT_EQ(DescribeImageStep(steps[0], reports[0]),
              "kept 0x00000010 to 0x0000002F: 6 bytes; 1 byte outside dropped");
    EXPECT_EQ(DescribeImageStep(steps[1], reports[1]),
              "took out 0x00000011 to 0x00000011: 1 byte; 5 bytes kept");
    EXPECT_EQ(DescribeImageStep(steps[3], reports[3]), "filled 14 bytes");
    EXPECT_EQ(DescribeImageStep(steps[4], reports[4]), "reversed 10 words of 2 bytes");
}

// A check value that cannot be stored ends the steps: its report, with the
// fault, is the last, and no step after it runs.
TEST(ImageOperations, StepsStopAtARefusedCheckValue) {
    TSparseImage image = ImageOf({{0x10, "AB"}});
    TCheckValueRequest onData;
    onData.kind = TCheckValueRequest::TKind::Sum;
    onData.at = 0x11;
    // The sum covers the byte at 0x10 alone and so does not include its own place at 0x11. What
    // remains to refuse is that 0x11 already holds B.
    onData.over = TAddressRun{0x10, 0x11};
    const std::vector<TImageStep> steps = {
        TStampStep{.at = 0x20, .bytes = {'C', 'D'}},
        TCheckValueStep{.request = onData},
        TPadToStep{.end = 0x40},
    };
    const std::vector<TStepReport> reports = ApplyImageSteps(image, steps, '.');
    // Three steps give two reports, so a caller can't take it that there is one for each step.
    // Asserted, since the lines below index into the list.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(StepDone(reports[0]));
    EXPECT_EQ(DescribeImageStep(steps[0], reports[0]),
              "wrote 2 bytes at 0x00000020, 0 bytes of the data there changed");
    EXPECT_FALSE(StepDone(reports[1]));
    EXPECT_EQ(std::get<TCheckValueReport>(reports[1]).fault, TCheckValueFault::AtOnData);
    // The steps before the refused one are not undone: CD is still at 0x20. Nothing is filled, as
    // the pad to 0x40 did not run, and B is unchanged.
    EXPECT_EQ(ContentsOf(image), (std::vector<TRunBytes>{{0x10, "AB"}, {0x20, "CD"}}));
}

// A flash of 2 GiB at the top of the address space, padded from one byte:
// every byte of it is data, and the image holds that much and no more.
TEST(ImageOperations, PadsTwoGiBUpToTheTopOfTheAddressSpace) {
    TSparseImage image = ImageOf({{0x80000000, "A"}});
    // The byte A is already there, so one less than 2 GiB is filled. The shift is done in 64 bits
    // because 1 << 31 does not fit a signed 32-bit int.
    EXPECT_EQ(PadImageTo(image, kTop, 0x00), (int64_t{1} << 31) - 1);
    EXPECT_EQ(image.BytesHeld(), int64_t{1} << 31);
    EXPECT_EQ(image.Runs(), (std::vector<TAddressRun>{{0x80000000, kTop}}));
    // The two highest bytes show that the fill reaches the very end, where address arithmetic in
    // 32 bits would wrap to 0.
    uint8_t last[2];
    image.Read(kTop - 2, last);
    EXPECT_EQ(last[0], 0);
    EXPECT_EQ(last[1], 0);
    EXPECT_EQ(CropImage(image, std::vector<TAddressRun>{{kTop - 16, kTop}}).kept, 16);
}

// The comparison byte by byte over a map, as the reference: runs of one
// kind over consecutive addresses.
TImageComparison CompareByteByByte(const TSparseImage& first, const TSparseImage& second,
                                   std::optional<uint8_t> empty) {
    // The map keeps addresses in ascending order, which lets the second loop build runs by looking
    // at the last one alone. The values are int so that -1 can't be confused with a byte.
    std::map<int64_t, std::pair<int, int>> bytes;  // -1: absent
    for (const auto* image : {&first, &second})
        for (const TSparseImage::TPiece& piece : image->Pieces())
            for (int64_t address = piece.first; address < piece.end; ++address) {
                // try_emplace leaves a slot that exists as it is, so the second image adds its
                // value beside the one from the first.
                auto& slot = bytes.try_emplace(address, -1, -1).first->second;
                // A byte equal to the empty value is stored as absent. When no empty value is
                // given, the comparison with the optional is false for each byte, and all of them
                // count as data.
                const int value = piece.bytes[address - piece.first];
                (image == &first ? slot.first : slot.second) = value == empty ? -1 : value;
            }
    TImageComparison result;
    for (const auto& [address, values] : bytes) {
        const auto [a, b] = values;
        // This also passes over addresses where both sides are -1, as when both hold the empty
        // value, so below at most one side is absent.
        if (a == b) continue;
        const auto kind = a < 0   ? TDifferenceRun::TKind::OnlyInSecond
                          : b < 0 ? TDifferenceRun::TKind::OnlyInFirst
                                  : TDifferenceRun::TKind::Differ;
        (kind == TDifferenceRun::TKind::Differ        ? result.bytesDiffering
         : kind == TDifferenceRun::TKind::OnlyInFirst ? result.bytesOnlyInFirst
                                                      : result.bytesOnlyInSecond)++;
        // A run goes on only if the kind is the same and no address was skipped. Equal bytes add
        // nothing to a run, so they end it by leaving a gap in the addresses.
        if (!result.runs.empty() && result.runs.back().kind == kind &&
            result.runs.back().end == address) {
            // The bytes noted in a run of differences remain those of its first address; growing
            // it moves the end alone.
            ++result.runs.back().end;
            continue;
        }
        if (kind == TDifferenceRun::TKind::Differ)
            result.runs.push_back(
                {kind, address, address + 1, static_cast<uint8_t>(a), static_cast<uint8_t>(b)});
        else
            result.runs.push_back({kind, address, address + 1});
    }
    // This list is never cut short, so its length is the full count. CompareImages may list fewer
    // runs than it counts.
    result.runCount = static_cast<int64_t>(result.runs.size());
    return result;
}

TEST(CompareImages, AgreesWithAByteByByteComparison) {
    std::mt19937 random(26);
    for (int round = 0; round < 300; ++round) {
        // Few values, so that equal bytes, the empty value and differences
        // all come up; pieces that touch, overlap and lie apart, near 0 and
        // near the top of the address space.
        const int64_t base = round % 2 == 0 ? 0 : kTop - 4096;
        TSparseImage images[2];
        for (TSparseImage& image : images) {
            // From 0 to 5 pieces, so empty images are compared too.
            for (int k = static_cast<int>(random() % 6); k > 0; --k) {
                std::string bytes(1 + random() % 700, '\0');
                for (char& byte : bytes) byte = "\x01\x02\xFF"[random() % 3];
                // The latest start is base + 4095 - size, so a piece ends at base + 4095 at most
                // and stays below kTop in the odd rounds. The size is at most 700, so the divisor
                // can't be 0.
                const int64_t first = base + static_cast<int64_t>(random() % (4096 - bytes.size()));
                image.Store(first, reinterpret_cast<const uint8_t*>(bytes.data()),
                            static_cast<int32_t>(bytes.size()));
            }
            image.Settle();
        }
        // The other image a copy with a few bytes changed, now and then.
        if (round % 3 == 0) {
            images[1] = CopyImage(images[0]);
            // Flipping one bit always changes the byte, and 0xFF becomes 0xBF, so with an empty
            // value given an absent byte can turn into data. Images alike but for a few bytes
            // would hardly come up by chance.
            for (TSparseImage::TPiece& piece : images[1].WritablePieces())
                if (random() % 2 == 0) piece.bytes[random() % (piece.end - piece.first)] ^= 0x40;
        }
        for (const std::optional<uint8_t> empty :
             {std::optional<uint8_t>{}, std::optional<uint8_t>{0xFF}}) {
            SCOPED_TRACE(::testing::Message() << "round " << round << (empty ? " with" : " without")
                                              << " an empty value");
            const TImageComparison expected = CompareByteByByte(images[0], images[1], empty);
            // The reference lists each run it finds, so the limit has to lie above their number,
            // or the lists would differ while the counts still agree.
            const TImageComparison found =
                CompareImages(images[0], images[1], {.empty = empty, .runsListed = 1000});
            EXPECT_EQ(found.runs, expected.runs);
            EXPECT_EQ(found.runCount, expected.runCount);
            EXPECT_EQ(found.bytesDiffering, expected.bytesDiffering);
            EXPECT_EQ(found.bytesOnlyInFirst, expected.bytesOnlyInFirst);
            EXPECT_EQ(found.bytesOnlyInSecond, expected.bytesOnlyInSecond);
        }
    }
}

TEST(CompareImages, ListsTheFirstRunsAndCountsTheRest) {
    // Every other byte differs: 1000 runs of one byte.
    std::string a(2000, 'a'), b = a;
    // The equal bytes at odd offsets keep the differences apart. Two differing bytes side by side
    // would join into one run and the count would fall below 1000.
    for (size_t i = 0; i < b.size(); i += 2) b[i] = 'b';
    const TSparseImage first = ImageOf({{0x08000000, a}}), second = ImageOf({{0x08000000, b}});
    const TImageComparison found = CompareImages(first, second);
    EXPECT_EQ(found.runCount, 1000);
    EXPECT_EQ(found.bytesDiffering, 1000);
    // Called without options, the comparison lists 16 runs while the counts above still cover all
    // 1000. Asserted because the next check reads the second run.
    ASSERT_EQ(found.runs.size(), 16u);
    // The second difference is at offset 2, since offset 1 is equal, and its end is exclusive.
    EXPECT_EQ(found.runs[1],
              (TDifferenceRun{TDifferenceRun::TKind::Differ, 0x08000002, 0x08000003, 'a', 'b'}));
    // A split of 7 cuts the 2000 bytes into 286 pieces against one in the first image, so the
    // comparison has to step through both at different boundaries.
    EXPECT_TRUE(CompareImages(first, ImageOf({{0x08000000, a}}, 7)).Same())
        << "pieces cut elsewhere hold the same image";
}

}  // namespace
}  // namespace bq
