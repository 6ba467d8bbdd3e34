// The load report: why and where each reader stopped, what the records
// wrote, the missing-end question, and that reporting changes no result.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/test_support.h"

namespace bq {
namespace {

using test::ScriptedPrompt;

// What one load leaves behind: the bytes, the detected format, the report and the place where the
// stream stopped. LoadReported fills it in one call, so a test can compare the four with each
// other or with a second load of the same text.
struct Reported {
    TArrayOfByte image;
    TImageFormat format;
    TLoadReport report;
    // Where the stream stands once the load is over. After a record file that is right behind the
    // end record, not the end of the text, which RecordsAfterTheEndRecordAreCounted checks.
    int64_t position;
};

// ANSWER is the reply to a checksum question: true passes the record, false stops the reader. With
// MISSINGEND left empty nobody is asked about a lacking end record, and such a file is declined,
// unless a matching count record completes it.
Reported LoadReported(const std::string& text, bool answer = true,
                      const TMissingEndPrompt& missingEnd = {}) {
    ScriptedPrompt prompt(answer);
    Reported result;
    TStringStream stream(text);
    TLoadOptions options;
    options.checksumPrompt = prompt.Callable();
    options.missingEndPrompt = missingEnd;
    options.fallback = TLoadFallback::Binary;  // the window's detection
    result.format = ReadImage(result.image, stream, options, &result.report);
    // The position has to be taken here, after ReadImage has returned, since the stream is local
    // and is gone once the function ends.
    result.position = stream.Position();
    return result;
}

// TEXT loads as S-records without any question, complete by its count record.
void ExpectTakenByCount(const std::string& text) {
    int questions = 0;
    const Reported loaded = LoadReported(text, true, [&](std::string_view, std::string_view) {
        ++questions;
        // The answer declines, so a question that should not have been asked shows up twice: in
        // the counter, and in the format, which would then be Binary.
        return false;
    });
    EXPECT_EQ(loaded.format, TImageFormat::SRecords) << text;
    EXPECT_EQ(questions, 0);
    EXPECT_TRUE(loaded.report.endedByCountRecord);
    // The file must be complete through its count record and not through an accepted question; the
    // report keeps the two apart.
    EXPECT_FALSE(loaded.report.missingEndAccepted);
}

std::string DeclineOf(const TLoadReport& report, TImageFormat reader) {
    for (const TDecline& decline : report.declines)
        if (decline.format == reader)
            return std::string(FormatName(reader)) + " reader, " +
                   DescribePosition(decline.reader.stoppedAt) + ": " +
                   DescribeDecline(reader, decline.reader);
    return "(taken)";
}

// Each text is declined by both readers and comes back as Binary, but only the decline of the
// reader named in the case is compared.
TEST(LoadReport, SaysWhyEachReaderStoppedAndWhere) {
    constexpr auto kIntel = TImageFormat::IntelHex;
    constexpr auto kS = TImageFormat::SRecords;
    // Positions follow a pattern. A bad character is named at its own column, a record wrong as a
    // whole at its column 1, a missing end where the input stops. A wrong checksum is named at its
    // first digit: in ":0100000041BF" the colon, count, address, type and data byte fill columns 1
    // to 11, so it is column 12. The sum 01 + 41 is 0x42, whose negative is 0xBE. For the
    // S-record, 07 + 11 + 22 + 33 + 44 gives 0xB1, whose complement is 0x4E.
    const struct {
        std::string text;
        TImageFormat reader;
        std::string reason;
        // True by default, so a wrong checksum alone stops no reader; the two cases that expect
        // "stopped by Cancel" set it to false.
        bool answer = true;
    } cases[] = {
        {"", kIntel, "line 1, column 1: the input holds no records"},
        {" \t\r\n", kS, "line 2, column 1: the input holds no records"},
        {"$$ symbols\n", kIntel,
         "line 1, column 1: the input does not begin with a record: it begins with '$'"},
        {"\n  \x7F", kIntel,
         "line 2, column 3: the input does not begin with a record: it begins with byte 0x7F"},
        {"\xEF\xBB\xBFS9030000FC", kS,
         "line 1, column 1: the input does not begin with a record: it begins with a UTF-8 "
         "byte-order mark"},
        {":0100000041BE\r\n;x\r\n", kIntel,
         "line 2, column 1: ';' stands where a record must begin"},
        {":0100000041BE\r\n:01000G0041BE\r\n", kIntel, "line 2, column 7: 'G' is not a hex digit"},
        {":0G", kIntel, "line 1, column 3: 'G' is not a hex digit"},
        {":020000000041 E", kIntel, "line 1, column 14: ' ' is not a hex digit"},
        {":0100000141BE", kIntel, "line 1, column 1: a type 01 record must have 0 data bytes"},
        {":03000002000000FB", kIntel, "line 1, column 1: a type 02 record must have 2 data bytes"},
        {":0100000041BF\r\n:00000001FF\r\n", kIntel,
         "line 1, column 12: checksum error: the record's checksum is 0xBF; its bytes call for "
         "0xBE; "
         "stopped by Cancel",
         false},
        {":0100000041", kIntel, "line 1, column 1: the input ends inside a record"},
        {":0100000041BE\r\n", kIntel, "line 2, column 1: no end record after 1 record"},
        // CR, CR LF and LF each end one line.
        {"\r\r\n\n:0100000041BE\r\n:0200000490006A\r\n:0100000041BE\r\n", kIntel,
         "line 6, column 1: the record's data lie at or above 2 GiB"},
        {"S1070000112233444E\nS1070004112233444A", kS,
         "line 2, column 19: no end record after 2 records"},
        {"S1070000112233444EX\r\n", kS, "line 1, column 19: 'X' stands where a record must begin"},
        {"S1G3", kS, "line 1, column 3: 'G' is not a hex digit"},
        {"SX03", kS, "line 1, column 2: 'X' is not a hex digit"},
        {"S3068000000001FF", kS, "line 1, column 1: the record's data lie at or above 2 GiB"},
        {"S900", kS, "line 1, column 1: the count of an S9 record leaves no room for its checksum"},
        {"S1020000", kS,
         "line 1, column 1: the count of an S1 record leaves no room for its address and "
         "checksum"},
        {"S10700001122", kS, "line 1, column 1: the input ends inside a record"},
        {"S1070000112233444F\nS9030000FC", kS,
         "line 1, column 17: checksum error: the record's checksum is 0x4F; its bytes call for "
         "0x4E; "
         "stopped by Cancel",
         false},
    };
    for (const auto& c : cases) {
        const Reported loaded = LoadReported(c.text, c.answer);
        EXPECT_EQ(loaded.format, TImageFormat::Binary) << c.text;
        // This prefix must be worded as DeclineOf builds it, from FormatName and " reader, ", or
        // the comparison fails although the reason is right.
        const std::string reader = c.reader == kIntel ? "Intel HEX reader, " : "S-record reader, ";
        EXPECT_EQ(DeclineOf(loaded.report, c.reader), reader + c.reason) << c.text;
    }
}

TEST(LoadReport, RecordFilesFromRealToolsThatNoReaderTakes) {
    // GTEST_SKIP leaves the whole test function, so without the tool the plain-text loop at the
    // end does not run either.
    if (!test::HaveSrecCat()) GTEST_SKIP() << "srec_cat (Debian package srecord) is needed";
    for (const auto& [name, file] : test::DeclinedFiles()) {
        const Reported loaded = LoadReported(file.text, file.answerChecksum);
        EXPECT_EQ(loaded.format, TImageFormat::Binary) << name;
        EXPECT_TRUE(loaded.report.beginsLikeRecords) << name;
        // A file declined by both readers is loaded byte for byte, so the image is the text
        // itself, colons and line ends included.
        EXPECT_EQ(test::StringOf(loaded.image), file.text) << name;
        // An assertion that stops the test, because the next two checks dereference this pointer.
        ASSERT_NE(loaded.report.BinaryReason(), nullptr) << name;
        EXPECT_EQ(loaded.report.BinaryReason()->format, file.reader) << name;
        // The name stands in for a file name: the description begins with it and a colon, as in
        // the "fw:1:12: error:" form of messages.
        EXPECT_EQ(DescribeDeclineAt(*loaded.report.BinaryReason(), name), name + ":" + file.reason);
    }
    // Text that does not begin like records is binary without a word.
    for (const std::string& text : std::vector<std::string>{"Hello", "S-record", ":x",
                                                            "\x7F"
                                                            "ELF"}) {
        const Reported loaded = LoadReported(text);
        // A first character that could open a record is not enough: "S-record" begins with S and
        // ":x" with a colon, yet neither counts as beginning like records.
        EXPECT_FALSE(loaded.report.beginsLikeRecords) << text;
    }
}

TEST(LoadReport, WhatTheRecordsWrote) {
    // Out of order, overlapping, across a 64 KiB boundary, a start address,
    // and two checksum errors passed after an OK (lines 3 and 5).
    const std::string intelHex =
        ":0200100041426B\r\n"      // 0x10..0x11
        ":0300000041424337\r\n"    // 0x00..0x02
        ":0200010041427B\r\n"      // 0x01..0x02 again, wrong checksum
        ":02FFFF0041427D\r\n"      // 0xFFFF..0x10000
        ":0400000508000043AC\r\n"  // start address
        ":0100120041AB\r\n"        // 0x12, wrong checksum
        ":00000001FF\r\n";
    // The checksum answer is left at true, so the two damaged records are taken and their data
    // count like the rest.
    const Reported loaded = LoadReported(intelHex);
    const TLoadReport& report = loaded.report;
    ASSERT_EQ(loaded.format, TImageFormat::IntelHex);
    EXPECT_EQ(report.format, TImageFormat::IntelHex);
    // The image starts at address 0, so its length is the highest address written plus one:
    // 0x10000 + 1.
    EXPECT_EQ(report.length, 0x10001);
    // The seven records include a start address and an end record, which are not counted as data.
    EXPECT_EQ(report.dataRecords, 5);
    // Runs are half-open, the second number being one past the last byte. The record at 0x12
    // touches the run 0x10 to 0x12 and extends it to 0x13, and the record at 0x01 vanishes inside
    // 0 to 3.
    EXPECT_EQ(report.runs, (std::vector<TAddressRun>{{0, 3}, {0x10, 0x13}, {0xFFFF, 0x10001}}));
    // Distinct addresses are counted, not bytes in records: 3 + 3 + 2 is 8, although the five
    // records carry 10 bytes.
    EXPECT_EQ(report.BytesWritten(), 8);
    EXPECT_EQ(report.LowestAddress(), 0);
    EXPECT_EQ(report.HighestAddress(), 0x10000);
    // Fill is the image less the bytes written: 65537 - 8 = 65529. That rounds to the 100.0%
    // expected in the description below, though it is not the whole image.
    EXPECT_EQ(report.FillBytes(), 0x10001 - 8);
    EXPECT_EQ(report.startAddress, (TStartAddress{TStartAddress::TKind::Linear, 0x08000043}));
    EXPECT_EQ(report.checksumErrors, 2);
    // A checksum error that was passed is placed at the start of its record, unlike one that stops
    // the reader, which is placed at the checksum digits.
    EXPECT_EQ(DescribePosition(report.firstChecksumError), "line 3, column 1");
    EXPECT_TRUE(report.declines.empty());

    // The four ways to give a start address: Intel type 03, and S7, S8 and S9 with addresses of 4,
    // 3 and 2 bytes. The last two texts have no data record at all and must still yield their
    // address.
    const struct {
        std::string text;
        TStartAddress start;
    } starts[] = {
        {":0400000300003800C1\r\n:00000001FF\r\n", {TStartAddress::TKind::Segment, 0x00003800}},
        {"S705080000437B\r\nS9030000FC", {TStartAddress::TKind::SRecord, 0x08000043}},
        {"S804012345B2", {TStartAddress::TKind::SRecord, 0x012345}},
        {"S9031234B6", {TStartAddress::TKind::SRecord, 0x1234}},
    };
    for (const auto& c : starts) {
        const Reported start = LoadReported(c.text);
        EXPECT_EQ(start.report.startAddress, c.start) << c.text;
    }
    // A segment start holds both halves in one 32-bit value: the upper 16 bits are shown before
    // the colon and the lower 16 after it.
    EXPECT_EQ(DescribeStartAddress({TStartAddress::TKind::Segment, 0x12345678}), "1234:5678");

    const std::string described = DescribeLoadReport(report);
    // The "\n" in each piece pins the end of the line, so extra words after a value would fail.
    // The order of the lines is not checked.
    for (const char* line : {"format: Intel HEX\n", "image: 65537 bytes\n", "data records: 5\n",
                             "written: 8 bytes in 3 runs, 0x00000000 to 0x00010000\n",
                             "  run: 0x0000FFFF to 0x00010000, 2 bytes\n",
                             "fill: 65529 bytes (100.0%)\n", "start address: 0x08000043\n",
                             "checksum errors passed: 2 records, the first at line 3, column 1\n"})
        EXPECT_NE(described.find(line), std::string::npos) << line << described;
}

TEST(LoadReport, AFloatingOriginStartsTheImageWhereTheDataStart) {
    // Data in block 2, then below it in block 1, then in block 3.
    const std::string text =
        ":020000040800F2\r\n"
        ":02001000AABB89\r\n"  // 0x08000010
        ":020000040800F2\r\n"
        ":0100050011E9\r\n"  // 0x08000005
        ":020000040801F1\r\n"
        ":01FFFF0022DF\r\n"  // 0x0801FFFF
        ":00000001FF\r\n";
    // The 04 records above put the data in blocks 0x0800 and 0x0801: move
    // the first data up a block to see the origin move down.
    const std::string moved = std::string(text).replace(0, 17, ":020000040801F1\r\n");
    // Both inputs must end in the same layout. In the first the origin is right from the first
    // record; in the second the data begin at 0x08010010, and the later record at 0x08000005
    // forces the image to grow downwards, moving bytes already stored.
    for (const std::string& input : {text, moved}) {
        TStringStream stream(input);
        TArrayOfByte image;
        TLoadReport report;
        TLoadOptions options;
        // Without a floating origin the image would run from address 0, which for data up to
        // 0x0801FFFF means more than 128 MiB, nearly all of it fill.
        options.floatingOrigin = true;
        ASSERT_EQ(ReadImage(image, stream, options, &report), TImageFormat::IntelHex);
        // The origin is the start of the 64 KiB block that holds the lowest address, not that
        // address itself: the lowest byte is at 0x08000005 and is found at index 5.
        EXPECT_EQ(report.origin, 0x08000000);
        // The first data byte sits at index 0x10 or, in the moved input, at 0x10010. The second
        // shows that bytes stored before the origin moved went with it.
        const int64_t first = input == text ? 0x08000010 : 0x08010010;
        EXPECT_EQ(image[static_cast<int32_t>(first - report.origin)], 0xAA);
        EXPECT_EQ(image[0x05], 0x11);
        EXPECT_EQ(image[0x1FFFF], 0x22);
        // From the origin to the last byte, 0x0801FFFF - 0x08000000 + 1 is 0x20000; nothing is
        // added behind the highest address.
        EXPECT_EQ(image.Length(), 0x20000);
        EXPECT_EQ(image[0x06], 0xFF) << "fill between the data";
        EXPECT_EQ(report.length, 0x20000);
    }
}

TEST(MergeRuns, SortsAndJoinsWhatOverlapsOrTouches) {
    // Covers each relation two runs can have: {0, 5} and {5, 8} only touch and become {0, 8}, {2,
    // 3} lies inside that, {20, 30} and {25, 40} overlap, and {50, 51} stands apart and stays.
    std::vector<TAddressRun> runs{{20, 30}, {0, 5}, {5, 8}, {25, 40}, {50, 51}, {2, 3}};
    MergeRuns(runs);
    EXPECT_EQ(runs, (std::vector<TAddressRun>{{0, 8}, {20, 40}, {50, 51}}));
    // In order, but overlapping.
    std::vector<TAddressRun> overlapping{{0x10, 0x14}, {0x12, 0x16}, {0x20, 0x21}};
    // Input already sorted by its first addresses still needs joining, so sortedness alone is no
    // reason to skip the merge.
    MergeRuns(overlapping);
    EXPECT_EQ(overlapping, (std::vector<TAddressRun>{{0x10, 0x16}, {0x20, 0x21}}));
    std::vector<TAddressRun> none;
    // An empty list must pass through unchanged, as happens for a file without data records.
    MergeRuns(none);
    EXPECT_TRUE(none.empty());
}

// S-records that end with a count record that matches the data records
// read, as srec_cat writes them without a start address, are complete; one
// that does not match leaves the question, and the report names it.
TEST(MissingEnd, ACountRecordThatMatchesEndsTheFile) {
    // A header and two data records. The count record has to say 2, because the S0 header is not
    // counted.
    const std::string data =
        test::SRecord(0, 0, "HDR") + test::SRecord(1, 0, "\x11\x22") + test::SRecord(1, 2, "\x33");
    // The count stands in the address field of an S5 or S6 record. It is compared with the data
    // records of the whole file: in the fourth case 2 was right when the count record was read,
    // but a further data record follows, so 3 were read and the question is asked.
    const struct {
        std::string text;
        bool countRecordEnds;
        bool asked;
        std::string reportLine;
    } cases[] = {
        {data + test::SRecord(5, 2, ""), true, false,
         "end record: count record matches; no end record\n"},
        {data + test::SRecord(6, 2, ""), true, false,
         "end record: count record matches; no end record\n"},
        {data + test::SRecord(5, 3, ""), true, true,
         "count record: gives 3 data records, 2 were read\n"},
        {data + test::SRecord(5, 2, "") + test::SRecord(1, 3, "\x44"), true, true,
         "count record: gives 2 data records, 3 were read\n"},
        {data + test::SRecord(5, 2, ""), false, true,
         "end record: none, the records read were taken\n"},
    };
    // Only this part needs the tool; the table below runs without it.
    if (test::HaveSrecCat()) {
        const std::string made =
            test::ToolOutput("srec_cat -generate 0 0x40 -repeat-string bytequill -o - -motorola");
        // Makes sure the tool wrote a count record at all, since otherwise the check after it
        // would test something else.
        ASSERT_NE(made.find("\nS5"), std::string::npos) << made;
        ExpectTakenByCount(made);
    }
    for (const auto& c : cases) {
        int questions = 0;
        TLoadOptions options;
        options.countRecordEnds = c.countRecordEnds;
        options.missingEndPrompt = [&](std::string_view, std::string_view) {
            // Counts the question and answers OK in one expression. Asked or not, each case
            // therefore loads as S-records, and the counter alone tells the two paths apart.
            return ++questions > 0;
        };
        TStringStream stream(c.text);
        TArrayOfByte image;
        TLoadReport report;
        EXPECT_EQ(ReadImage(image, stream, options, &report), TImageFormat::SRecords) << c.text;
        EXPECT_EQ(questions, c.asked ? 1 : 0) << c.text;
        // Cut to three bytes because the fourth case stores one more, 0x44, at address 3.
        EXPECT_EQ(test::StringOf(image).substr(0, 3), "\x11\x22\x33");
        const std::string described = DescribeLoadReport(report);
        EXPECT_NE(described.find(c.reportLine), std::string::npos) << described;
    }
}

// Bytes that a later record writes again: counted, compared with what they
// held, and the first address and record named; the later record still
// wins.
TEST(LoadReport, BytesWrittenTwiceAreCounted) {
    using test::IntelHexRecord;
    const std::string end = ":00000001FF\r\n";
    const struct {
        std::string text;
        std::string image;
        int64_t twice, differing, firstAddress;
        int64_t line;
    } cases[] = {
        // In address order: nothing written twice, also where runs touch.
        {IntelHexRecord(0, 0, "AB") + IntelHexRecord(0, 2, "CD") + end, "ABCD", 0, 0, 0, 0},
        // Out of order but apart.
        {IntelHexRecord(0, 4, "EF") + IntelHexRecord(0, 0, "AB") + end,
         "AB\xFF\xFF"
         "EF",
         0, 0, 0, 0},
        // A serial number patched over the data: 2 bytes again, 1 differing.
        {IntelHexRecord(0, 0, "ABCD") + IntelHexRecord(0, 1, "BX") + end, "ABXD", 2, 1, 1, 2},
        // The same bytes written again: counted, none differing.
        {IntelHexRecord(0, 0, "ABCD") + IntelHexRecord(0, 0, "AB") + end, "ABCD", 2, 0, 0, 2},
        // Across two earlier runs, after a record out of order.
        {IntelHexRecord(0, 4, "EF") + IntelHexRecord(0, 0, "AB") + IntelHexRecord(0, 1, "bcdeF") +
             end,
         "AbcdeF", 3, 2, 1, 3},
    };
    for (const auto& c : cases) {
        const Reported loaded = LoadReported(c.text);
        EXPECT_EQ(test::StringOf(loaded.image), c.image) << c.text;
        EXPECT_EQ(loaded.report.bytesRewritten, c.twice) << c.text;
        EXPECT_EQ(loaded.report.bytesRewrittenDiffering, c.differing) << c.text;
        // With nothing rewritten there is no first address or record to compare.
        if (c.twice == 0) continue;
        EXPECT_EQ(loaded.report.firstRewriteAddress, c.firstAddress) << c.text;
        EXPECT_EQ(loaded.report.firstRewrite.line, c.line) << c.text;
        // The runs stay those written, merged.
        EXPECT_EQ(loaded.report.BytesWritten(),
                  static_cast<int64_t>(c.image.size() -
                                       std::count(c.image.begin(), c.image.end(), '\xFF')))
            << c.text;
    }
    // Takes the patched serial number by its index, so a case put in before it changes what is
    // described here.
    const Reported patched = LoadReported(cases[2].text);
    EXPECT_NE(DescribeLoadReport(patched.report)
                  .find("written twice: 2 bytes written twice, 1 with different values, first at "
                        "0x00000001, line 2, column 1; the later records won\n"),
              std::string::npos)
        << DescribeLoadReport(patched.report);
}

// Records after the end record stay unread, and are counted with the place
// of the first; the stream stands right after the end record as before.
TEST(LoadReport, RecordsAfterTheEndRecordAreCounted) {
    const std::string intelEnd = ":00000001FF\r\n";
    const std::string sEnd = test::SRecord(9, 0, "");
    const struct {
        std::string text;
        size_t endsAt;  // right after the end record, before its line end
        int64_t after;
        std::string line;
    } cases[] = {
        {test::IntelHexRecord(0, 0, "A") + intelEnd + test::IntelHexRecord(0, 0x10, "BC"),
         15 + intelEnd.size() - 2, 1,
         "after the end record: 1 record, not read, the first at line 3, column 1\n"},
        {test::SRecord(1, 0, "A") + sEnd + "\n" + test::SRecord(1, 0x248, "xy") +
             test::SRecord(1, 0x24A, "z"),
         test::SRecord(1, 0, "A").size() + sEnd.size() - 2, 2,
         "after the end record: 2 records, not read, the first at line 4, column 1\n"},
        {test::IntelHexRecord(0, 0, "A") + intelEnd + "\r\n  \r\n", 15 + intelEnd.size() - 2, 0,
         ""},
    };
    for (const auto& c : cases) {
        const Reported loaded = LoadReported(c.text);
        EXPECT_NE(loaded.format, TImageFormat::Binary) << c.text;
        EXPECT_EQ(loaded.report.recordsAfterEnd, c.after) << c.text;
        EXPECT_EQ(loaded.position, static_cast<int64_t>(c.endsAt)) << c.text;
        EXPECT_EQ(test::StringOf(loaded.image), "A");
        const std::string described = DescribeLoadReport(loaded.report);
        // A case without an expected line demands that the description leaves the subject out,
        // rather than reporting 0 records.
        if (!c.line.empty())
            EXPECT_NE(described.find(c.line), std::string::npos) << described;
        else
            EXPECT_EQ(described.find("after the end record"), std::string::npos) << described;
    }
}

// Start addresses: the last one given is kept, and a first that differs
// from it is named.
TEST(LoadReport, SeveralStartAddressesAreNamed) {
    const std::string data = test::IntelHexRecord(0, 0, "A");
    // The length 4 is needed because the data contain zero bytes: built from the literal alone,
    // the string would end after 0x08.
    const std::string first = test::IntelHexRecord(5, 0, std::string("\x08\x00\x00\x43", 4));
    const std::string second = test::IntelHexRecord(5, 0, std::string("\x08\x00\x01\x01", 4));
    const std::string end = ":00000001FF\r\n";
    // The same address given twice is no conflict, so no first address is noted and the
    // description uses its ordinary single form.
    const Reported same = LoadReported(data + first + first + end);
    EXPECT_FALSE(same.report.firstStartAddress);
    EXPECT_NE(DescribeLoadReport(same.report).find("start address: 0x08000043\n"),
              std::string::npos);
    const Reported differing = LoadReported(data + first + second + end);
    ASSERT_TRUE(differing.report.firstStartAddress);
    // The later record wins: 0x08000101 is kept, and 0x08000043 survives only as the first address
    // named.
    EXPECT_EQ(differing.report.startAddress->value, 0x08000101u);
    EXPECT_NE(DescribeLoadReport(differing.report)
                  .find("start addresses: 0x08000043 first, 0x08000101 kept\n"),
              std::string::npos);
}

TEST(MissingEnd, AsksOnceAndTakesTheRecordsReadOnOk) {
    const std::string text = "S1070000112233444E\r\nS1050010AABB85\r\n";
    for (const bool answer : {true, false}) {
        // Keeps the full wording of each question, caption and body joined by "|", so that one
        // comparison covers both and the size tells how often it was asked.
        std::vector<std::string> asked;
        const TMissingEndPrompt missingEnd = [&](std::string_view caption, std::string_view body) {
            asked.push_back(std::string(caption) + "|" + std::string(body));
            return answer;
        };
        const Reported loaded = LoadReported(text, true, missingEnd);
        // Two readers try the text, yet one question must come of it.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0],
                  "HEX loader|The file ends without an end record.\npress OK to load the 2 "
                  "data records read, CANCEL to take the file as binary.\nloader mode = motorola/");
        if (answer) {
            EXPECT_EQ(loaded.format, TImageFormat::SRecords);
            // The first record ends at address 3 and the second begins at 0x10, so 12 bytes of
            // 0xFF lie between them. The runs checked below leave that gap out.
            EXPECT_EQ(test::StringOf(loaded.image),
                      "\x11\x22\x33\x44" + std::string(12, '\xFF') + "\xAA\xBB");
            EXPECT_TRUE(loaded.report.missingEndAccepted);
            EXPECT_EQ(loaded.report.runs, (std::vector<TAddressRun>{{0, 4}, {0x10, 0x12}}));
        } else {
            EXPECT_EQ(loaded.format, TImageFormat::Binary);
            // After Cancel the records are not decoded: the image is the text itself with its line
            // ends.
            EXPECT_EQ(test::StringOf(loaded.image), text);
        }
    }
    // Only a file that ends after whole records is asked about, and the
    // Intel HEX question names its own loader mode.
    int questions = 0;
    std::string body;
    const TMissingEndPrompt counting = [&](std::string_view, std::string_view text) {
        ++questions;
        // Copies the text into a string of its own, because the view passed in need not stay valid
        // after the call and the body is checked later.
        body = text;
        return false;
    };
    // One text is cut inside a record, one is empty, one has a stray character behind its record
    // and one is plain text. None of them stops after whole records, so none may lead to the
    // question.
    for (const std::string& other :
         std::vector<std::string>{":0100000041", "", "S1070000112233444EX", "Hello"})
        LoadReported(other, true, counting);
    EXPECT_EQ(questions, 0);
    LoadReported(":0100000041BE\r\n", true, counting);
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(
        body.ends_with("1 data record read, CANCEL to take the file as binary.\n"
                       "loader mode = intel/8"))
        << body;
}

// Whatever the input, a report and a declined missing-end question change
// no answer, image, format or stream position.
void ExpectSameResults(const std::string& text) {
    // Both checksum answers are tried, since a damaged record takes a different path for OK and
    // for Cancel.
    for (const bool answer : {true, false}) {
        ScriptedPrompt plainPrompt(answer);
        TStringStream plainStream(text);
        TArrayOfByte plain;
        TLoadOptions plainOptions;
        plainOptions.checksumPrompt = plainPrompt.Callable();
        plainOptions.fallback = TLoadFallback::Binary;
        const TImageFormat plainFormat = ReadImage(plain, plainStream, plainOptions);
        // The declining callback must match having no callback at all, as the plain load above
        // has: both leave a file without an end record untaken.
        const Reported reported =
            LoadReported(text, answer, [](std::string_view, std::string_view) { return false; });
        // A failed ASSERT leaves only this function. The caller goes on with its next input, and
        // the text printed here says which one failed.
        ASSERT_EQ(reported.format, plainFormat) << text;
        ASSERT_EQ(reported.report.format, plainFormat) << text;
        ASSERT_EQ(reported.position, plainStream.Position()) << text;
        // Compared inside ASSERT_TRUE so that a failure prints the input and not two whole images.
        ASSERT_TRUE(test::StringOf(reported.image) == test::StringOf(plain)) << text;
        ASSERT_EQ(reported.report.length, plain.Length()) << text;
        // Refused by default, with a report or without.
        {
            // Same text, with the fallback left at its default. Texts that begin like records but
            // were taken as binary above must now be refused with an empty image. The others,
            // plain binary included, must give the same format as before.
            TStringStream a(text), b(text);
            TArrayOfByte imageA, imageB;
            TLoadReport refused;
            TLoadOptions options{.checksumPrompt = plainPrompt.Callable()};
            const TImageFormat formatA = ReadImage(imageA, a, options);
            const TImageFormat formatB = ReadImage(imageB, b, options, &refused);
            ASSERT_EQ(formatA, formatB) << text;
            ASSERT_TRUE(test::StringOf(imageA) == test::StringOf(imageB)) << text;
            const bool damaged =
                plainFormat == TImageFormat::Binary && reported.report.beginsLikeRecords;
            ASSERT_EQ(refused.taken, reported.report.taken && !damaged) << text;
            if (damaged) {
                ASSERT_EQ(imageA.Length(), 0) << text;
            } else {
                ASSERT_EQ(formatA, plainFormat) << text;
            }
        }

        // Each reader alone, too.
        using TRead = bool (*)(TArrayOfByte&, TStream&, const TLoadOptions&, TReaderReport*);
        // Calls the readers directly, without detection or fallback, once with a null report and
        // once with one. The stream position must agree even when the reader declines.
        for (const TRead read : {TRead{ReadIntelHex}, TRead{ReadSRecords}}) {
            TStringStream a(text), b(text);
            TArrayOfByte imageA, imageB;
            TReaderReport notes;
            const bool takenA = read(imageA, a, plainPrompt.Options(), nullptr);
            const bool takenB = read(imageB, b, plainPrompt.Options(), &notes);
            ASSERT_EQ(takenA, takenB) << text;
            ASSERT_EQ(a.Position(), b.Position()) << text;
            // A reader gives a reason exactly when it declines; a taken file with a reason, or a
            // decline without one, fails here.
            ASSERT_EQ(takenA, notes.reason == TDeclineReason::None) << text;
            if (takenA) {
                ASSERT_TRUE(test::StringOf(imageA) == test::StringOf(imageB)) << text;
            }
        }
    }
}

TEST(LoadReport, ChangesNoResult) {
    std::vector<std::string> inputs;
    // The corpus files go in whole first; the loop near the end adds damaged copies of them.
    for (const auto& entry : std::filesystem::directory_iterator(BYTEQUILL_FUZZ_CORPUS))
        inputs.push_back(test::ReadWholeFile(entry.path()));
    if (test::HaveSrecCat())
        for (const auto& [name, file] : test::DeclinedFiles()) inputs.push_back(file.text);
    // Records from the writer, cut and damaged at random places.
    std::mt19937 random(7);
    // The fixed seed gives the same draws in each run. The generated texts use them before the
    // damage loop does, so they do not depend on the corpus or on the tool being there.
    for (int i = 0; i < 200; ++i) {
        TArrayOfByte image = test::Ramp(static_cast<int32_t>(random() % 300));
        TStringStream text;
        // Lengths of 0 to 299 bytes and 1 to 40 bytes to a record, so an empty image and a short
        // last record can both occur.
        WriteIntelHex(text, image, {.dataSize = 1 + static_cast<int32_t>(random() % 40)});
        inputs.push_back(text.DataString());
        // The same bytes as S1, S2 or S3 records, with a termination record
        // or a count record only.
        const int type = 1 + static_cast<int>(random() % 3);
        std::string sRecords = test::SRecord(0, 0, "HDR");
        // Cuts the image into records of 16 bytes with the rest in the last: 35 bytes become 16,
        // 16 and 3. An empty image gives no data record, only header and ending.
        for (int32_t at = 0; at < image.Length(); at += 16)
            sRecords += test::SRecord(
                type, static_cast<uint32_t>(at),
                std::string_view(reinterpret_cast<const char*>(image.Data()) + at,
                                 static_cast<size_t>(std::min(16, image.Length() - at))));
        // 10 - type pairs S1 with S9, S2 with S8 and S3 with S7. The other ending is an S5 that
        // says 1, right only for images of 1 to 16 bytes, so matching and mismatching counts both
        // arise.
        sRecords += random() % 2 == 0 ? test::SRecord(10 - type, 0, "") : test::SRecord(5, 1, "");
        inputs.push_back(sRecords);
    }
    // Fixed before the loop, which appends to the same list; testing against the growing size
    // would damage the damaged copies as well, without end.
    const size_t whole = inputs.size();
    for (size_t i = 0; i < whole; ++i) {
        std::string damaged = inputs[i];
        // An empty text has nothing to cut, and the remainder by its size would be a division by
        // zero.
        if (damaged.empty()) continue;
        // The new length is at most one less than the old, so something is always cut, and it may
        // be 0.
        damaged.resize(random() % damaged.size());
        inputs.push_back(damaged);
        // Starts again from the undamaged text, so the second copy has its full length and one
        // overwritten byte.
        damaged = inputs[i];
        damaged[random() % damaged.size()] = static_cast<char>(random());
        inputs.push_back(damaged);
    }
    for (const std::string& input : inputs) ExpectSameResults(input);
}

TEST(WriteIntelHex, OneRunFromZeroIsTheWholeImage) {
    // The lengths lie around the edges: nothing, one byte, exactly one 64 KiB block, one byte into
    // the next block, and a little past 1 MiB.
    for (const int32_t length : {0, 1, 100, 0x10000, 0x10001, 0x100000 + 7})
        for (const int32_t dataSize : {1, 16, 255})
            for (const auto mode : {TAddressRecords::Auto, TAddressRecords::Linear}) {
                const TArrayOfByte image = test::Ramp(length);
                TStringStream whole, runs;
                WriteIntelHex(whole, image, {.dataSize = dataSize, .addressRecords = mode});
                // An empty image is described by no run at all, not by a run from 0 to 0.
                const std::vector<TAddressRun> all =
                    length > 0 ? std::vector<TAddressRun>{{0, length}} : std::vector<TAddressRun>{};
                // Fill is set to None here, so what gets written depends on the run list, while
                // the first call writes the image by its length. Equal texts show that the two
                // paths cut records and place address records alike.
                WriteIntelHex(
                    runs, {image, 0, all},
                    {.dataSize = dataSize, .addressRecords = mode, .fill = TFillMode::None});
                ASSERT_TRUE(whole.DataString() == runs.DataString()) << length << " " << dataSize;
            }
}

TEST(WriteIntelHex, EachRunFromItsFirstAddressWithAddressRecordsWhereTheBlockChanges) {
    // Long enough to reach 16 bytes into the block at 0x20000, so the runs of the cases lie inside
    // the image. In the expected texts each data byte is the low byte of its address, which makes
    // them easy to check by hand.
    TArrayOfByte image = test::Ramp(0x20010);
    // The 02 records hold the address divided by 16: 0x1000 stands for 0x10000 and 0x2000 for
    // 0x20000. The run from 0xFFFE has 3 bytes and would fit one record of 16, but is split into 2
    // and 1 because a record's 16-bit address cannot go on past 0xFFFF.
    const struct {
        std::vector<TAddressRun> runs;
        int32_t dataSize;
        std::optional<TStartAddress> start;
        std::string text;
    } cases[] = {
        {{{3, 5}, {0x10, 0x11}},
         16,
         std::nullopt,
         ":020003000304F4\r\n:0100100010DF\r\n:00000001FF\r\n"},
        // Across 64 KiB: cut at the boundary, the next block's record first.
        {{{0xFFFE, 0x10001}},
         16,
         std::nullopt,
         ":02FFFE00FEFF04\r\n:020000021000EC\r\n:0100000000FF\r\n:00000001FF\r\n"},
        // Data only in a later block: its address record comes first.
        {{{0x20000, 0x20002}},
         16,
         std::nullopt,
         ":020000022000DC\r\n:020000000001FD\r\n:00000001FF\r\n"},
    };
    for (const auto& c : cases) {
        TStringStream text;
        // A result of 0 means the write succeeded; the text is compared as a separate check.
        EXPECT_EQ(WriteIntelHex(
                      text, {image, 0, c.runs},
                      {.dataSize = c.dataSize, .fill = TFillMode::None, .startAddress = c.start}),
                  0);
        EXPECT_EQ(text.DataString(), c.text);
    }
    const TStartAddress linear{TStartAddress::TKind::Linear, 0x08000043};
    const TStartAddress segment{TStartAddress::TKind::Segment, 0x00003800};
    // The kind of start address picks the record type, 05 for linear and 03 for segment, and the
    // four bytes follow with the highest first. The 05 checksum: 04 + 05 + 08 + 43 is 0x54, whose
    // negative is 0xAC.
    for (const auto& [start, record] : {std::pair{linear, ":0400000508000043AC\r\n"},
                                        std::pair{segment, ":0400000300003800C1\r\n"}}) {
        TStringStream text;
        // With no runs there is no data record, even though the image has bytes. The start address
        // is still written, just before the end record.
        WriteIntelHex(text, {image, 0, {}}, {.fill = TFillMode::None, .startAddress = start});
        EXPECT_EQ(text.DataString(), std::string(record) + ":00000001FF\r\n");
    }
}

}  // namespace
}  // namespace bq
