/*
 * Checks the Intel HEX and S-record writers by comparing their text with hand-made lines, by
 * decoding it again, and by setting it against a second, simpler layout. The smaller tests pass an
 * array image through Write, cut the result with Lines and compare lines or hand the text to
 * ExpectWellFormed. The tests of long writes use sparse images and streams that claim to be files,
 * with RecordByRecord as the yardstick. Stream subclasses count writes, cut one short or note the
 * largest, which shows how the writer groups its output and where it stops. The last tests cover
 * the limits of the data size, the record count and what a save reports.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <thread>

#include "tests/test_support.h"

namespace bq {
namespace {

using test::ImageOf;
using test::Ramp;

// A result other than 0 fails the test but does not end it, so callers still get whatever text
// reached the stream.
std::string Write(const TArrayOfByte& image, int32_t dataSize,
                  TAddressRecords records = TAddressRecords::Auto) {
    TStringStream stream;
    EXPECT_EQ(WriteIntelHex(stream, image, {.dataSize = dataSize, .addressRecords = records}), 0);
    return stream.DataString();
}

// The CR LF pairs are dropped from the lines returned. Empty text gives no lines; a last line
// without CR LF fails the test and is left out.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string Joined(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines) text += std::string(line) + "\r\n";
    return text;
}

// The last two digits bring the sum of a line's bytes to 0 modulo 256. For the single byte 55, 01
// + 00 + 00 + 00 + 55 is 56, and 100 - 56 gives AA. Five bytes of FF sum to 4FB, with the count
// 500, whose low byte is already 0, so that checksum is 00.
TEST(WriteIntelHex, WorkedExamples) {
    const struct {
        std::string bytes;
        int32_t dataSize;
        std::string expected;
    } cases[] = {
        {"", 32, Joined({":00000001FF"})},
        {"\x55", 32, Joined({":0100000055AA", ":00000001FF"})},
        {"\x01\x02\x03", 32, Joined({":03000000010203F7", ":00000001FF"})},
        {"\x01\x02\x03", 2, Joined({":020000000102FB", ":0100020003FA", ":00000001FF"})},
        {"\x01\x02\x03", 1,
         Joined({":0100000001FE", ":0100010002FC", ":0100020003FA", ":00000001FF"})},
        {std::string(5, '\xFF'), 32, Joined({":05000000FFFFFFFFFF00", ":00000001FF"})},
    };
    for (const auto& c : cases) EXPECT_EQ(Write(ImageOf(c.bytes), c.dataSize), c.expected);
}

// Sizes outside the range are moved to the nearer limit and not refused, so 256 must give the same
// text as 255, and 0 the same as 1.
TEST(WriteIntelHex, DataSizeIsLimitedToOneTo255) {
    const TArrayOfByte image = Ramp(3000);
    const std::string at255 = Write(image, 255);
    for (const int32_t size : {256, 300, 1000, INT32_MAX}) EXPECT_EQ(Write(image, size), at255);
    const std::string at1 = Write(image, 1);
    for (const int32_t size : {0, -1, -1000, INT32_MIN}) EXPECT_EQ(Write(image, size), at1);
}

// A record ends early where its 64 KiB block ends. At 100 bytes a record, 0x10000 bytes take 655
// full records and one of 36 bytes, 656 in all; at 255 they take 257 full ones and a single byte
// at offset FFFF, 258 in all. The segment value 1000 stands for base 0x1000 << 4 = 0x10000, and
// offsets start again from 0 behind it.
TEST(WriteIntelHex, RampImagesSplitAtBlockBoundaries) {
    const struct {
        int32_t length, dataSize;
        size_t dataRecordsInBlock0;
        const char* lastLineOfBlock0;
        std::vector<std::string> tail;  // lines after block 0, end record included
    } cases[] = {
        {100, 32, 4, ":040060006061626316", {":00000001FF"}},
        {0x10000, 32, 2048, nullptr, {":00000001FF"}},
        {0x10001, 32, 2048, nullptr, {":020000021000EC", ":0100000000FF", ":00000001FF"}},
        {0x10010,
         32,
         2048,
         nullptr,
         {":020000021000EC", ":10000000000102030405060708090A0B0C0D0E0F78", ":00000001FF"}},
        {0x10010,
         100,
         656,
         nullptr,
         {":020000021000EC", ":10000000000102030405060708090A0B0C0D0E0F78", ":00000001FF"}},
        {0x10010,
         255,
         258,
         ":01FFFF00FF02",
         {":020000021000EC", ":10000000000102030405060708090A0B0C0D0E0F78", ":00000001FF"}},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> lines = Lines(Write(Ramp(c.length), c.dataSize));
        // This has to be an ASSERT: slicing off the tail and indexing the last line of block 0
        // below rely on the number of lines.
        ASSERT_EQ(lines.size(), c.dataRecordsInBlock0 + c.tail.size())
            << c.length << "/" << c.dataSize;
        const std::vector<std::string> tail(lines.end() - static_cast<long>(c.tail.size()),
                                            lines.end());
        EXPECT_EQ(tail, c.tail);
        if (c.lastLineOfBlock0) {
            EXPECT_EQ(lines[c.dataRecordsInBlock0 - 1], c.lastLineOfBlock0);
        }
    }
    const std::vector<std::string> full = Lines(Write(Ramp(0x10000), 32));
    EXPECT_EQ(full[2047].substr(0, 9), ":20FFE000");
    // The ramp's last two bytes, FE and FF, then the checksum 11.
    EXPECT_EQ(full[2047].substr(full[2047].size() - 6), "FEFF11");
    const std::vector<std::string> by100 = Lines(Write(Ramp(0x10010), 100));
    // Record 654 starts at 65400 = FF78 and is full (64 hex is 100 bytes); record 655 starts at
    // 65500 = FFDC and has only the 36 bytes (24 hex) left in the block.
    EXPECT_EQ(by100[654].substr(0, 9), ":64FF7800");
    EXPECT_EQ(by100[655].substr(0, 9), ":24FFDC00");
}

// Every line is well formed, sums to 0, and the data records cover the
// image from 0 without a gap; the address records are of the expected type.
void ExpectWellFormed(const std::string& text, int32_t length, int32_t recordSize,
                      int addressType) {
    // base is the address set by the latest address record, next the first image address not yet
    // covered by a data record. Both are 64 bits wide, as a linear value shifted by 16 can pass
    // the range of int32_t.
    int64_t base = 0, next = 0;
    for (const std::string& line : Lines(text)) {
        ASSERT_EQ(line[0], ':');
        const int32_t count = DecodeHex(&line[1], 2);
        // Eleven characters surround the data: the mark, two digits of count, four of address, two
        // of type and two of checksum.
        ASSERT_EQ(line.size(), 11u + 2 * count);
        uint8_t sum = 0;
        // Starts behind the mark and takes in the checksum itself; the uint8_t wraps, so a sound
        // line ends at 0.
        for (size_t i = 1; i < line.size(); i += 2)
            sum += static_cast<uint8_t>(DecodeHex(&line[i], 2));
        ASSERT_EQ(sum, 0) << line;
        const int32_t type = DecodeHex(&line[7], 2);
        const int32_t offset = DecodeHex(&line[3], 4);
        if (type == 0) {
            // Equality rules out gaps, overlaps and records out of order at once.
            ASSERT_EQ(base + offset, next) << line;
            ASSERT_LE(count, recordSize);
            ASSERT_LE(offset + count, 0x10000) << "no record crosses a block end";
            next += count;
        } else if (type != 1) {
            ASSERT_EQ(type, addressType) << line;
            const int32_t value = DecodeHex(&line[9], 4);
            // A segment value counts units of 16 bytes, a linear one units of 64 KiB: 1000 in a 02
            // record and 0001 in a 04 record both give 0x10000.
            base = type == 2 ? int64_t{value} << 4 : int64_t{value} << 16;
            ASSERT_EQ(base, next) << "address records only at block starts";
        }
    }
    // Catches an image whose last bytes were left out, which the checks on single lines cannot
    // see.
    EXPECT_EQ(next, length);
}

// At exactly 1 MiB the last block starts at 0xF0000, still within reach as segment F000. One byte
// more switches the whole file: even the block at 0x10000 then opens with a 04 record, and the
// extra byte sits alone under linear base 0010.
TEST(WriteIntelHex, ImagesPastOneMegabyteUseLinearAddressRecords) {
    const std::string atLimit = Write(Ramp(0x100000), 32);
    ExpectWellFormed(atLimit, 0x100000, 32, 2);
    EXPECT_NE(atLimit.find(":02000002F0000C\r\n"), std::string::npos);

    const std::string past = Write(Ramp(0x100001), 32);
    ExpectWellFormed(past, 0x100001, 32, 4);
    EXPECT_NE(past.find(":020000040001F9\r\n"), std::string::npos);
    EXPECT_NE(past.find(":020000040010EA\r\n:0100000000FF\r\n"), std::string::npos);
}

TEST(WriteIntelHex, LinearModeReplacesSegmentRecordsOnly) {
    const std::string linear = Write(Ramp(0x30000), 48, TAddressRecords::Linear);
    ExpectWellFormed(linear, 0x30000, 48, 4);
    std::string segment = Write(Ramp(0x30000), 48);
    // Both kinds of address record are 15 characters long, so swapping them in place leaves the
    // rest of the text where it was. An image of 0x30000 bytes has just two such records, for the
    // blocks at 0x10000 and 0x20000.
    for (const auto& [from, to] : {std::pair{":020000021000EC", ":020000040001F9"},
                                   std::pair{":020000022000DC", ":020000040002F8"}})
        segment.replace(segment.find(from), 15, to);
    EXPECT_EQ(linear, segment);
    // An image within block 0 needs no address record, so the mode makes no difference.
    EXPECT_EQ(Write(Ramp(100), 32, TAddressRecords::Linear), Write(Ramp(100), 32));
}

// Accepts whole lines until the write numbered FAILAT (from 0), which gets
// only part of its line through.
class ShortWriteStream : public TStringStream {
  public:
    explicit ShortWriteStream(int failAt) : FFailAt(failAt) {}
    int32_t Write(const void* buffer, int32_t count) override {
        // Counted before the test for failure, so the short write is included and writes ends at
        // failAt + 1 if the writer stops there.
        ++writes;
        if (writes - 1 == FFailAt) return TStringStream::Write(buffer, count / 2);
        return TStringStream::Write(buffer, count);
    }
    int writes = 0;

  private:
    int FFailAt;
};

TEST(WriteIntelHex, AShortWriteStopsAtOnceWithMinusOne) {
    // With 255 bytes a record, 0x10001 bytes take 258 data lines in block 0,
    // then the segment record (258), one data line (259) and the end record (260).
    for (const int failAt : {0, 1, 258, 259, 260}) {
        ShortWriteStream stream(failAt);
        EXPECT_EQ(WriteIntelHex(stream, Ramp(0x10001), {.dataSize = 255}), -1);
        EXPECT_EQ(stream.writes, failAt + 1) << "nothing is written after the short line";
        // Holds for failAt 260 too: the end record with its CR LF is 13 bytes, of which only 6 get
        // through.
        EXPECT_EQ(stream.DataString().find(":00000001FF"), std::string::npos);
    }
}

// A stream in memory that stands for a file, where long writes are laid
// out in parts, and keeps the largest write it was given: the writers
// hand lines or blocks of fill one write each, and parts a part each.
class LargestWriteStream : public TStringStream {
  public:
    int32_t Write(const void* buffer, int32_t count) override {
        largest = std::max(largest, count);
        return TStringStream::Write(buffer, count);
    }
    bool WritesToSystem() const override { return true; }
    int32_t largest = 0;
};

// A short write to what stands for a file.
class ShortSystemWriteStream : public ShortWriteStream {
  public:
    using ShortWriteStream::ShortWriteStream;
    // A write is a whole part here, so the number given to the constructor counts parts and not
    // lines.
    bool WritesToSystem() const override { return true; }
};

// IMAGE's records as both writers lay them out, made here one by one: each
// run from its own first address on in records of SIZE, cut at every 64
// KiB block; Intel HEX opens each block but block 0 with its 04 record,
// S-records of WIDTH address bytes end with their count and termination.
std::string RecordByRecord(const TSparseImage& image, int32_t size, int32_t width) {
    std::string text;
    // block is kept from one run to the next, so a second run in the same block gets no second 04
    // record. Starting at 0 is what leaves block 0 without one.
    int64_t block = 0, dataRecords = 0;
    for (const TAddressRun& run : image.Runs()) {
        for (int64_t address = run.first; address < run.end;) {
            const int64_t blockStart = address & ~int64_t{0xFFFF};
            const int64_t blockEnd = std::min(run.end, blockStart + 0x10000);
            if (width == 0 && blockStart != block) {
                block = blockStart;
                // The upper 16 bits of the address, high byte first: block 0x7FFF0000 gives 7F FF.
                const char upper[2] = {static_cast<char>(block >> 24),
                                       static_cast<char>(block >> 16)};
                text += test::IntelHexRecord(4, 0, std::string_view(upper, 2));
            }
            // The step can carry address past blockEnd when the last record is short. With size 7
            // the record at 65534 holds 2 bytes and address goes on to 65541; the assignment after
            // the loop sets it back to 65536.
            for (; address < blockEnd; address += size, ++dataRecords) {
                std::string data(static_cast<size_t>(std::min<int64_t>(size, blockEnd - address)),
                                 '\0');
                image.Read(address, {reinterpret_cast<uint8_t*>(data.data()), data.size()});
                const auto at = static_cast<uint32_t>(address);
                // Intel HEX keeps only the offset within the block, while S-records carry the full
                // address. Their data type is one below the address width: S1 for 2 bytes, S2 for
                // 3, S3 for 4.
                text += width == 0 ? test::IntelHexRecord(0, at & 0xFFFF, data)
                                   : test::SRecord(width - 1, at, data);
            }
            address = blockEnd;
        }
    }
    if (width == 0) return text + ":00000001FF\r\n";
    // S5 holds a 16-bit count and S6 a 24-bit one; a larger count gets no count record.
    if (dataRecords <= 0xFFFF)
        text += test::SRecord(5, static_cast<uint32_t>(dataRecords), "");
    else if (dataRecords <= 0xFFFFFF)
        text += test::SRecord(6, static_cast<uint32_t>(dataRecords), "");
    // The termination type mirrors the data type: width 2 gives S9, 3 gives S8 and 4 gives S7.
    return text + test::SRecord(10 - (width - 1), 0, "");
}

// Writes long enough to be laid out in parts at once, several parts on
// threads of their own, come out as one walk lays the records out, for
// dense and scattered images up to the top of the address space and for
// short and long records; a write that falls short stops the parts there.
TEST(RecordWriters, LongWritesLaidOutInPartsAreTheRecordsOneByOne) {
    // The fixed seed gives the same images on each run, so a failure can be repeated.
    std::mt19937 random(3);
    const auto bytes = [&](int64_t count) {
        std::string data(static_cast<size_t>(count), '\0');
        for (char& c : data) c = static_cast<char>(random());
        return data;
    };
    const auto image = [&](std::initializer_list<TAddressRun> runs) {
        TSparseImage made;
        for (const TAddressRun& run : runs) {
            const std::string data = bytes(run.end - run.first);
            // Stored in pieces of at most 4096 bytes, the last one shorter if the run is no
            // multiple of that. Settle follows the last Store, before the image is read.
            for (int64_t at = 0; at < std::ssize(data); at += 4096)
                made.Store(run.first + at, reinterpret_cast<const uint8_t*>(data.data()) + at,
                           static_cast<int32_t>(std::min<int64_t>(4096, std::ssize(data) - at)));
        }
        made.Settle();
        return made;
    };
    const TSparseImage dense = image({{0, 6 << 20}});
    const TSparseImage small = image({{0, 2 << 20}});
    // The runs start off record and block boundaries, leave a gap of just 5 bytes, cross 2 GiB and
    // end at the last 32-bit address, where 32-bit signed arithmetic would break.
    const TSparseImage scattered = image({{0x10, 0x200000},
                                          {0x200005, 0x500000},
                                          {0x7FFF0123, 0x80400000},
                                          {0xFFC00000, 1ll << 32}});
    // The sizes also reach both count records: dense at 32 makes 96 blocks of 2048 records, 196608
    // in all, and needs S6, while dense at 255 stays below 0x10000 records and ends with S5.
    const struct {
        const char* name;
        const TSparseImage& image;
        int32_t size;
    } cases[] = {{"dense, 32", dense, 32},         {"dense, 7", dense, 7},
                 {"dense, 255", dense, 255},       {"small, 1", small, 1},
                 {"scattered, 32", scattered, 32}, {"scattered, 200", scattered, 200}};
    // hardware_concurrency may return 0 when the number is unknown; the checks on the size of
    // writes are then skipped, those on the text are not.
    const bool threads = std::thread::hardware_concurrency() >= 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TSaveOptions options{.dataSize = c.size, .fill = TFillMode::None};
        LargestWriteStream hex;
        EXPECT_EQ(WriteIntelHex(hex, c.image, options), 0);
        // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of many megabytes.
        EXPECT_TRUE(hex.DataString() == RecordByRecord(c.image, c.size, 0));
        if (threads) {
            // An Intel HEX line is at most 523 characters with its CR LF, so a write above 256 KiB
            // must hold many lines.
            EXPECT_GT(hex.largest, 256 << 10) << "laid out in parts";
        }
        const int32_t width = SRecordAddressLength(c.image, options);
        LargestWriteStream sRecords;
        EXPECT_EQ(WriteSRecords(sRecords, c.image, options), 0);
        EXPECT_TRUE(
            sRecords.DataString() ==
            RecordByRecord(c.image, RecordDataSize(TRecordFormat::SRecords, c.size, width), width));
        if (threads) {
            EXPECT_GT(sRecords.largest, 256 << 10) << "laid out in parts";
        }
    }
    for (const int failAt : {0, 5}) {
        ShortSystemWriteStream stream(failAt);
        EXPECT_EQ(WriteIntelHex(stream, dense, {.fill = TFillMode::None}), -1);
        EXPECT_EQ(stream.writes, failAt + 1) << "nothing is written after the short part";
    }
}

TEST(WriteIntelHex, CountsTheLinesAndBytesItWrites) {
    for (const int32_t length : {0, 1, 100, 0x10000, 0x10001, 0x100001})
        for (const int32_t dataSize : {1, 16, 100, 255}) {
            TStringStream stream;
            // Starts at -1, a count no write can have, so a writer that leaves it alone fails.
            // Even the empty image counts one line, its end record.
            int64_t records = -1;
            WriteIntelHex(stream, Ramp(length), {.dataSize = dataSize}, &records);
            EXPECT_EQ(records, static_cast<int64_t>(Lines(stream.DataString()).size()))
                << length << "/" << dataSize;
            // The size is worked out from length and data size alone and must match the text byte
            // for byte, address records, end record and CR LF included.
            EXPECT_EQ(IntelHexTextSize(length, dataSize), stream.Size())
                << length << "/" << dataSize;
        }
}

TEST(WriteIntelHex, FillBytesAreWrittenLikeAnyOther) {
    TArrayOfByte image;
    image.SetLength(0x8010, 0xFF);
    image[0x8000] = 0x12;
    ExpectWellFormed(Write(image, 16), 0x8010, 16, 2);
    // 0x8010 bytes at 16 a record make 0x801 data records, and the end record makes 0x802; leaving
    // out records that hold only FF would lower the count.
    EXPECT_EQ(Lines(Write(image, 16)).size(), 0x802u);
}

}  // namespace
}  // namespace bq

namespace bq {
namespace {

// The one rule of the data size, for each format and address length, and
// what the save reports of it.
TEST(RecordDataSize, EachFormatAndAddressLength) {
    // The Intel HEX count byte covers the data alone, so 255 fits at either address length. The
    // S-record count also covers the address and the checksum: 255 - 1 leaves 254, less 2, 3 or 4
    // address bytes gives 252, 251 or 250.
    const struct {
        TRecordFormat format;
        int32_t addressLength;
        int32_t asked;
        int32_t used;
    } cases[] = {
        {TRecordFormat::IntelHex, 2, -5, 1},    {TRecordFormat::IntelHex, 2, 0, 1},
        {TRecordFormat::IntelHex, 2, 32, 32},   {TRecordFormat::IntelHex, 4, 255, 255},
        {TRecordFormat::IntelHex, 2, 300, 255}, {TRecordFormat::SRecords, 2, 0, 1},
        {TRecordFormat::SRecords, 2, 255, 252}, {TRecordFormat::SRecords, 3, 255, 251},
        {TRecordFormat::SRecords, 4, 255, 250}, {TRecordFormat::SRecords, 4, 250, 250},
        {TRecordFormat::SRecords, 4, 16, 16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordDataSize(c.format, c.asked, c.addressLength), c.used)
            << static_cast<int>(c.format) << " " << c.addressLength << " " << c.asked;
}

// The count agrees with the data records the writer puts out, across
// block boundaries and for every span.
TEST(DataRecordCount, AgreesWithTheRecordsWritten) {
    TSparseImage image;
    const std::string bytes(300, '\x11');
    // The first and last pieces cross a block end, the last with a single byte before it. With
    // TFillMode::None and 16 bytes a record they take 3, 3 and 4 records, 10 in all: 0x3FFFF
    // alone, then 39 bytes in three.
    for (const int64_t at : {int64_t{0xFFF0}, int64_t{0x30000}, int64_t{0x3FFFF}})
        image.Store(at, reinterpret_cast<const uint8_t*>(bytes.data()), 40);
    image.Settle();
    for (const TFillMode fill : {TFillMode::Zero, TFillMode::Gaps, TFillMode::None}) {
        for (const int32_t size : {1, 16, 255}) {
            TStringStream out;
            ASSERT_EQ(WriteIntelHex(out, image, {.dataSize = size, .fill = fill}), 0);
            std::istringstream lines(out.DataString());
            int64_t data = 0;
            // Characters 7 and 8 are the record type, so address and end records add nothing.
            // getline leaves the CR on the line, which does not matter here.
            for (std::string line; std::getline(lines, line);) data += line.substr(7, 2) == "00";
            EXPECT_EQ(DataRecordCount(RunsToWrite(image, fill), size), data)
                << static_cast<int>(fill) << " " << size;
        }
    }
}

TEST(RecordDataSize, TheSaveReportsTheSizeItUsed) {
    test::ScratchFolder folder;
    TSparseImage image;
    const uint8_t byte = 0x42;
    // This address needs four bytes, which is what brings the S-record limit down to 250.
    image.Store(0x01000000, &byte, 1);
    image.Settle();
    TSaveReport saved;
    ASSERT_EQ(SaveSRecordFile((folder / "a.s37").string(), image, {.dataSize = 255}, &saved), 0);
    EXPECT_EQ(saved.dataSize, 250);
    ASSERT_EQ(SaveIntelHexFile((folder / "a.hex").string(), image, {.dataSize = 300}, &saved), 0);
    EXPECT_EQ(saved.dataSize, 255);
    ASSERT_EQ(SaveBinaryFile((folder / "a.bin").string(), image, {.fill = TFillMode::None}, &saved),
              0);
    // A binary file has no records, so the size is 0. The same report held 255 from the save
    // before, so the 0 shows that it was written anew.
    EXPECT_EQ(saved.dataSize, 0);
}

}  // namespace
}  // namespace bq
