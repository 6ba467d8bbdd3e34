// The sparse image against the flat one: the same loads, the same reports,
// the same Intel HEX text for every fill and address-record rule.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "tests/test_support.h"

namespace bq {
namespace {

bool AnswerOk(std::string_view, std::string_view) {
    return true;
}

struct TConversion {
    TImageFormat format = TImageFormat::Binary;
    TLoadReport report;
    std::string text;  // the Intel HEX written
    int64_t records = 0;
};

// The conversion as the command line made it with the flat image: from
// address 0 with the fill, else from the 64 KiB block of the lowest data.
TConversion FlatConversion(const std::string& input, const TSaveOptions& save) {
    TConversion done;
    TArrayOfByte image;
    TStringStream stream(input);
    done.format = ReadImage(
        image, stream, {.checksumPrompt = AnswerOk, .floatingOrigin = save.fill != TFillMode::Zero},
        &done.report);
    const TImageView view = done.format == TImageFormat::Binary
                                ? TImageView(image)
                                : TImageView(image, done.report.origin, done.report.runs);
    TStringStream text;
    EXPECT_EQ(WriteIntelHex(text, view, save, &done.records), 0);
    done.text = text.DataString();
    return done;
}

TConversion SparseConversion(const std::string& input, const TSaveOptions& save,
                             TSparseImage& image) {
    TConversion done;
    TStringStream stream(input);
    done.format = ReadImage(image, stream, {.checksumPrompt = AnswerOk}, &done.report);
    TStringStream text;
    EXPECT_EQ(WriteIntelHex(text, image, save, &done.records), 0);
    done.text = text.DataString();
    return done;
}

// Every input the flat image takes converts to the same text, with the same
// account of the load.
void ExpectSameConversions(const std::string& input, const std::string& what) {
    for (const TFillMode fill : {TFillMode::Zero, TFillMode::Gaps, TFillMode::None}) {
        for (const TAddressRecords rule : {TAddressRecords::Auto, TAddressRecords::Linear}) {
            for (const int32_t dataSize : {1, 16, 255}) {
                const TSaveOptions save{.dataSize = dataSize, .addressRecords = rule, .fill = fill};
                const std::string where = what + ", fill " + std::to_string(int(fill)) + ", rule " +
                                          std::to_string(int(rule)) + ", " +
                                          std::to_string(dataSize) + " a record";
                const TConversion flat = FlatConversion(input, save);
                TSparseImage image;
                const TConversion sparse = SparseConversion(input, save, image);
                ASSERT_EQ(sparse.format, flat.format) << where;
                ASSERT_TRUE(sparse.text == flat.text) << where;
                EXPECT_EQ(sparse.records, flat.records) << where;
                const TLoadReport &a = flat.report, &b = sparse.report;
                EXPECT_EQ(b.runs, a.runs) << where;
                EXPECT_EQ(b.records, a.records) << where;
                EXPECT_EQ(b.bytesRewritten, a.bytesRewritten) << where;
                EXPECT_EQ(b.bytesRewrittenDiffering, a.bytesRewrittenDiffering) << where;
                EXPECT_EQ(b.firstRewriteAddress, a.firstRewriteAddress) << where;
                EXPECT_EQ(b.firstRewrite.line, a.firstRewrite.line) << where;
                EXPECT_EQ(b.recordsAfterEnd, a.recordsAfterEnd) << where;
                EXPECT_EQ(b.startAddress, a.startAddress) << where;
                // The image from address 0 that the fill would write.
                if (fill == TFillMode::Zero) {
                    EXPECT_EQ(b.length, a.length) << where;
                }
            }
        }
    }
}

std::string Tool(const std::string& command) {
    return test::ToolOutput(command);
}

TEST(SparseImage, ConvertsTheCorpusAsTheFlatImageDoes) {
    for (const auto& entry : std::filesystem::directory_iterator(BYTEQUILL_FUZZ_CORPUS))
        ExpectSameConversions(test::ReadWholeFile(entry.path()), entry.path().filename().string());
    for (const auto& [name, file] : test::DeclinedFiles())
        if (!file.onlyFlatDeclines) ExpectSameConversions(file.text, name);
}

TEST(SparseImage, ConvertsSrecCatsFilesAsTheFlatImageDoes) {
    if (!test::HaveSrecCat()) GTEST_SKIP() << "srec_cat (Debian package srecord) is needed";
    const std::string generate = "srec_cat -generate ";
    const struct {
        const char* name;
        std::string text;
    } inputs[] = {
        // Two regions with a gap across a 64 KiB boundary, 02 records.
        {"two regions", Tool(generate + "0x0FF00 0x10040 -repeat-string boot -generate "
                                        "0x12000 0x12100 -repeat-string app -o - -intel "
                                        "--address-length=3 -obs=16")},
        // Above 1 MiB: 04 records.
        {"S3 above 1 MiB", Tool(generate + "0x1FFFF0 0x200210 -repeat-string flash -o - "
                                           "-motorola --address-length=4 -obs=32")},
        {"S2 with a start address",
         Tool(generate + "0x1000 0x1400 -repeat-string s2 -execution-start-address=0x1234 -o - "
                         "-motorola --address-length=3")},
        // Records out of order, written twice, and data after the end.
        {"out of order", test::IntelHexRecord(0, 0x20, "\x01\x02\x03\x04") +
                             test::IntelHexRecord(0, 0x10, "\x05\x06") +
                             test::IntelHexRecord(0, 0x1F, "\x07\x08\x09") +
                             test::IntelHexRecord(0, 0x12, "\x0A") +
                             test::IntelHexRecord(0, 0x00, "\x0B") + ":00000001FF\r\n" +
                             test::IntelHexRecord(0, 0x40, "\x0C")},
        {"segments", test::IntelHexRecord(2, 0, "\x10\x00") +
                         test::IntelHexRecord(0, 0xFFF8, "12345678abcdefgh") +
                         test::IntelHexRecord(2, 0, "\x00\x00") +
                         test::IntelHexRecord(0, 0x0100, "low") + ":00000001FF\r\n"},
    };
    for (const auto& input : inputs) ExpectSameConversions(input.text, input.name);
}

TEST(SparseImage, ConvertsScatteredRecordsAsTheFlatImageDoes) {
    // Random records, in random order, overlapping and apart, across 64 KiB
    // boundaries: every way a store meets the pieces before it.
    std::mt19937 random(16);
    for (int round = 0; round < 8; ++round) {
        std::string text;
        for (int i = 0; i < 200; ++i) {
            const uint32_t address = 0x30000 + random() % 0x300;
            std::string data(1 + random() % 40, '\0');
            for (char& byte : data) byte = static_cast<char>(random());
            text += test::IntelHexRecord(4, 0, std::string("\x00", 1) + char(address >> 16)) +
                    test::IntelHexRecord(0, address & 0xFFFF, data);
        }
        text += ":00000001FF\r\n";
        ExpectSameConversions(text, "round " + std::to_string(round));
    }
}

TEST(SparseImage, HoldsTheWholeAddressSpace) {
    TSparseImage image;
    const uint8_t bytes[] = {1, 2, 3, 4};
    EXPECT_FALSE(image.Store(0xFFFFFFFC, bytes, 4));
    EXPECT_TRUE(image.Store(0x00000000, bytes, 2));
    EXPECT_TRUE(image.Store(0x90000000, bytes, 4));
    EXPECT_TRUE(image.Store(0x90000002, bytes, 4));  // two bytes again, both different
    image.Settle();
    EXPECT_EQ(image.Runs(), (std::vector<TAddressRun>{
                                {0, 2}, {0x90000000, 0x90000006}, {0xFFFFFFFC, 0x100000000}}));
    EXPECT_EQ(image.End(), int64_t{1} << 32);
    EXPECT_EQ(image.BytesHeld(), 12);
    EXPECT_EQ(image.Rewrites().bytes, 2);
    EXPECT_EQ(image.Rewrites().differing, 2);
    EXPECT_EQ(image.Rewrites().firstAddress, 0x90000002);
    uint8_t read[8];
    image.Read(0x8FFFFFFF, read);
    EXPECT_EQ(std::vector<uint8_t>(read, read + 8),
              (std::vector<uint8_t>{0xFF, 1, 2, 1, 2, 3, 4, 0xFF}));
    // Records past the top are declined, with their own reason.
    TStringStream past(test::IntelHexRecord(4, 0, "\xFF\xFF") +
                       test::IntelHexRecord(0, 0xFFFE, "abc") + ":00000001FF\r\n");
    TReaderReport report;
    EXPECT_FALSE(ReadIntelHex(image, past, {}, &report));
    EXPECT_EQ(report.reason, TDeclineReason::AddressPastTop);
    EXPECT_EQ(DescribeDecline(TImageFormat::IntelHex, report),
              "the record's data run past 0xFFFFFFFF");
}

// A file read back must hold the start address written, in either format,
// and no other: the bytes alone do not make a file verified.
TEST(SparseImage, ReadBackComparesTheStartAddress) {
    TSparseImage image;
    const uint8_t byte = 0x41;
    image.Store(0x10, &byte, 1);
    image.Settle();
    const std::vector<TAddressRun> runs = image.Runs();
    using TKind = TStartAddress::TKind;
    const std::optional<TStartAddress> starts[] = {
        std::nullopt, TStartAddress{TKind::Linear, 0x12345678},
        TStartAddress{TKind::Segment, 0x12340010}, TStartAddress{TKind::SRecord, 0x00ABCDEF}};
    for (const bool sRecords : {false, true}) {
        for (const auto& written : starts) {
            TSaveOptions save{.fill = TFillMode::None, .startAddress = written};
            TStringStream text;
            ASSERT_EQ(
                sRecords ? WriteSRecords(text, image, save) : WriteIntelHex(text, image, save), 0);
            for (const auto& expected : starts) {
                TStringStream back(text.DataString());
                const TReadBackComparison found =
                    sRecords ? CompareSRecordReadBack(back, image, runs, 0xFF, expected)
                             : CompareIntelHexReadBack(back, image, runs, 0xFF, expected);
                // S-records hold the address a segment start stands for, and
                // a termination record of 0 when there is none; Intel HEX
                // writes a start given by S-records as a linear one.
                const auto value = [](const std::optional<TStartAddress>& start) {
                    return start ? StartAddressValue(*start) : 0;
                };
                const auto segment = [](const std::optional<TStartAddress>& start) {
                    return start && start->kind == TKind::Segment;
                };
                const bool same = sRecords ? value(written) == value(expected)
                                           : written.has_value() == expected.has_value() &&
                                                 segment(written) == segment(expected) &&
                                                 value(written) == value(expected);
                EXPECT_EQ(found.outcome,
                          same ? TReadBackOutcome::Same : TReadBackOutcome::OtherStartAddress)
                    << sRecords << " " << value(written) << " " << value(expected);
            }
        }
    }
}

// Stores in random order, some over others, across the whole address
// space: the same bytes and the same count of bytes written twice as a
// plain map of address to byte filled in the same order.
TEST(SparseImage, StoresInAnyOrderSettleAsAMapOfBytes) {
    std::mt19937 random(31);
    TSparseImage image;
    std::map<int64_t, uint8_t> reference;
    TRewrites expected;
    bool rewrote = false;
    for (int i = 0; i < 300000; ++i) {
        // Mostly apart; one in fifty lands on earlier bytes.
        const int64_t first =
            i % 50 == 0 && !reference.empty()
                ? std::next(
                      reference.begin(),
                      static_cast<ptrdiff_t>(random() % std::min<size_t>(reference.size(), 1000)))
                      ->first
                : static_cast<int64_t>(random()) % ((int64_t{1} << 32) - 8);
        uint8_t bytes[4];
        const int32_t count = 1 + static_cast<int32_t>(random() % 4);
        for (int32_t k = 0; k < count; ++k) bytes[k] = static_cast<uint8_t>(random() % 3);
        bool thisRewrote = false;
        for (int32_t k = 0; k < count; ++k) {
            const auto [at, added] = reference.try_emplace(first + k, bytes[k]);
            if (added) continue;
            if (!rewrote && !thisRewrote) expected.firstAddress = first + k;
            thisRewrote = true;
            ++expected.bytes;
            expected.differing += at->second != bytes[k];
            at->second = bytes[k];
        }
        rewrote = rewrote || thisRewrote;
        image.Store(first, bytes, count);
    }
    image.Settle();
    EXPECT_EQ(image.BytesHeld(), static_cast<int64_t>(reference.size()));
    EXPECT_EQ(image.Rewrites().bytes, expected.bytes);
    EXPECT_EQ(image.Rewrites().differing, expected.differing);
    EXPECT_EQ(image.Rewrites().firstAddress, expected.firstAddress);
    int64_t previousEnd = -1;
    for (const TSparseImage::TPiece& piece : image.Pieces()) {
        ASSERT_GE(piece.first, previousEnd) << "pieces sorted and apart";
        previousEnd = piece.end;
        for (int64_t address = piece.first; address < piece.end; ++address)
            ASSERT_EQ(piece.bytes[address - piece.first], reference.at(address)) << address;
    }
}

// Chunks of the image's own memory give back what they will not use: the
// rest of a chunk when the next one is made, and the rest of the last when
// a read is done. The bytes held stay as stored, and later stores, straight
// in the room given (Room/Took) or through Store, use that rest as before.
TEST(SparseImage, SpareMemoryGivenBackKeepsEveryByte) {
    std::mt19937 random(5);
    TSparseImage image;
    std::vector<uint8_t> reference;
    const auto store = [&](int32_t count) {
        uint8_t bytes[255];
        for (int32_t k = 0; k < count; ++k) bytes[k] = static_cast<uint8_t>(random());
        const auto first = static_cast<int64_t>(reference.size());
        if (uint8_t* room = image.Room(first, count); room != nullptr && random() % 2 == 0) {
            std::memcpy(room, bytes, static_cast<size_t>(count));
            image.Took(first, count);
        } else {
            image.Store(first, bytes, count);
        }
        reference.insert(reference.end(), bytes, bytes + count);
    };
    // Several chunks of 2 MiB, a read's end in the middle of one, then more.
    while (reference.size() < (5u << 20)) store(1 + static_cast<int32_t>(random() % 255));
    image.Settle();
    image.DiscardSpare();
    while (reference.size() < (9u << 20)) store(1 + static_cast<int32_t>(random() % 255));
    image.Settle();
    image.DiscardSpare();
    // Another image's chunks come along in a merge; the rest that is given
    // back afterwards is still this image's own, never theirs.
    TSparseImage other;
    std::vector<uint8_t> otherBytes(3u << 20);
    for (uint8_t& byte : otherBytes) byte = static_cast<uint8_t>(random());
    constexpr int64_t kOtherAt = 0x40000000;
    other.Store(kOtherAt, otherBytes.data(), static_cast<int32_t>(otherBytes.size()));
    other.Settle();
    image.Overlay(std::move(other), true);
    while (reference.size() < (10u << 20)) store(1 + static_cast<int32_t>(random() % 255));
    image.Settle();
    image.DiscardSpare();
    EXPECT_EQ(image.FillGaps(std::vector<TAddressRun>{{0x30000000, 0x30300000}}, 0xA5), 0x300000);
    std::vector<uint8_t> back(reference.size());
    image.Read(0, back);
    EXPECT_TRUE(back == reference);
    std::vector<uint8_t> otherBack(otherBytes.size());
    image.Read(kOtherAt, otherBack);
    EXPECT_TRUE(otherBack == otherBytes);
    EXPECT_EQ(image.BytesHeld(),
              static_cast<int64_t>(reference.size() + otherBytes.size()) + 0x300000);
}

}  // namespace
}  // namespace bq
