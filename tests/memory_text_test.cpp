// TI-TXT, Verilog memory, MIF, COE and C arrays, and word-addressed Intel
// HEX and S-records: the text written for small images, what the readers
// take and where they refuse, and round trips at the limits.
#include <gtest/gtest.h>

#include <random>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "bytequill/memory_text.h"
#include "conversion/wording.h"
#include "tests/memory_text_support.h"
#include "tests/test_support.h"

namespace bq {
namespace {

using namespace std::string_literals;

// An image of (address, bytes) pieces.
constexpr auto ImageOf = test::SparseImageOf;

using TWriter = test::TTextWriter;
using TReader = test::TTextReader;
using test::PiecesOf;
using test::RandomImage;

std::string Written(TWriter writer, const TSparseImage& image, const TSaveOptions& options) {
    TStringStream stream;
    EXPECT_EQ(writer(stream, image, options, nullptr), 0);
    return stream.DataString();
}

TSparseImage ReadOk(TReader reader, const std::string& text, const TLoadOptions& options = {}) {
    TStringStream stream(text);
    TSparseImage image;
    TReaderReport report;
    EXPECT_TRUE(reader(image, stream, options, &report))
        << text.substr(0, 200) << "\n"
        << DescribeDecline(TImageFormat::Mif, report) << " at "
        << DescribePosition(report.stoppedAt);
    return image;
}

// One refusal: the text, the reason, where, and the words users see.
struct TRefusal {
    std::string text;
    TDeclineReason reason;
    int64_t line, column;
    std::string words;
};

void ExpectRefusals(TReader reader, TImageFormat format, const std::vector<TRefusal>& cases,
                    const TLoadOptions& options = {}) {
    for (const TRefusal& c : cases) {
        TStringStream stream(c.text);
        TSparseImage image;
        TReaderReport report;
        EXPECT_FALSE(reader(image, stream, options, &report)) << c.text;
        EXPECT_EQ(report.reason, c.reason) << c.text;
        EXPECT_EQ(report.stoppedAt.line, c.line) << c.text;
        EXPECT_EQ(report.stoppedAt.column, c.column) << c.text;
        EXPECT_EQ(DescribeDecline(format, report), c.words) << c.text;
    }
}

TEST(TiTxt, WritesRunsUnderTheirAddressesSixteenBytesALine) {
    const TSparseImage image =
        ImageOf({{0xF000,
                  "\x31\x40\x00\x03\xB2\x40\x80\x5A\x20\x01\xD2\xD3\x22\x00\xD2\xE3"
                  "\x21\x00\x3F\x40"s},
                 {0xFFFE, "\x00\xF0"s},
                 {0x12345, "\xAB"}});
    EXPECT_EQ(Written(WriteTiTxt, image, {.dataSize = 16, .fill = TFillMode::None}),
              "@F000\n"
              "31 40 00 03 B2 40 80 5A 20 01 D2 D3 22 00 D2 E3\n"
              "21 00 3F 40\n"
              "@FFFE\n"
              "00 F0\n"
              "@12345\n"
              "AB\n"
              "q\n");
    // Other line lengths; with fill the gaps are written as fill.
    EXPECT_EQ(Written(WriteTiTxt, ImageOf({{2, "\x01\x02\x03"}, {6, "\x04"}}),
                      {.dataSize = 2, .fill = TFillMode::Gaps, .fillByte = 0xEE}),
              "@0002\n01 02\n03 EE\n04\nq\n");
    EXPECT_EQ(Written(WriteTiTxt, TSparseImage{}, {}), "q\n");
}

TEST(TiTxt, ReadsWhatTiToolsWrite) {
    const struct {
        std::string text;
        std::vector<std::pair<int64_t, std::string>> pieces;
    } cases[] = {
        {"@F000\r\n31 40 00 03\r\n@FFFE\r\n00 F0\r\nq\r\n",
         {{0xF000, "\x31\x40\x00\x03"s}, {0xFFFE, "\x00\xF0"s}}},
        // Lowercase, trailing blanks, addresses past 16 bits, "Q".
        {"@10000 \n ab cd \t\n\nQ", {{0x10000, "\xAB\xCD"}}},
        {"@FFFFFFFF\nFF\nq", {{0xFFFFFFFF, "\xFF"}}},
        // Later bytes win; nothing after q is read.
        {"@0\n01 02\n@1\n09\nq\nrubbish", {{0, "\x01\x09"}}},
        {"q", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(PiecesOf(ReadOk(ReadTiTxt, c.text)), c.pieces) << c.text;
}

TEST(TiTxt, RefusesWithThePlace) {
    ExpectRefusals(
        ReadTiTxt, TImageFormat::TiTxt,
        {
            {"", TDeclineReason::NoRecords, 1, 1, "the input holds no records"},
            {":00000001FF\n", TDeclineReason::NoRecordAtStart, 1, 1,
             "the input does not begin with a record: it begins with ':'"},
            {"@F000\n01 02\n", TDeclineReason::Unexpected, 3, 1,
             "the input ends where 'q' must be"},
            {"@F000\n01 0G\nq\n", TDeclineReason::NotDigit, 2, 5, "'G' is not a hex digit"},
            {"@F000\n01 023\nq\n", TDeclineReason::ValueTooWide, 2, 4,
             "the value does not fit a word of 8 bits"},
            {"@F000\n01 2\nq\n", TDeclineReason::Unexpected, 2, 5,
             "byte 0x0A stands where a second hex digit must be"},
            {"@F0X0\n", TDeclineReason::NotDigit, 1, 4, "'X' is not a hex digit"},
            {"@\n", TDeclineReason::Unexpected, 1, 2, "byte 0x0A stands where a hex digit must be"},
            {"@100000000\n00\nq", TDeclineReason::AddressPastTop, 1, 1,
             "the record's data run past 0xFFFFFFFF"},
            {"@FFFFFFFF\n00 01\nq", TDeclineReason::AddressPastTop, 2, 4,
             "the record's data run past 0xFFFFFFFF"},
        });
}

// A stream with no sections of its own, which the readers read as one.
class TOneReadStream : public TStream {
  public:
    explicit TOneReadStream(TStream& inner) : FInner(inner) {}
    int64_t Size() override { return FInner.Size(); }
    int64_t Position() override { return FInner.Position(); }
    void SetPosition(int64_t position) override { FInner.SetPosition(position); }
    int32_t Read(void* buffer, int32_t count) override { return FInner.Read(buffer, count); }
    int32_t Write(const void*, int32_t) override { return 0; }

  private:
    TStream& FInner;
};

TEST(TiTxt, ALargeFileReadInSectionsIsTheOneReadsImage) {
    // Runs of 3 MiB and more across sections, lines of several lengths;
    // then a byte written twice, which only the one read counts, and a
    // fault in the middle, which only the one read places.
    const TSparseImage image =
        RandomImage({{0x10, 3 << 20}, {0x01000000, (3 << 20) + 7}, {0xFF000000, 5 << 20}}, 17);
    for (const int32_t lineBytes : {16, 7}) {
        const std::string text =
            Written(WriteTiTxt, image, {.dataSize = lineBytes, .fill = TFillMode::None});
        for (const std::string& changed :
             {text, text.substr(0, text.size() - 2) + "@10\n00\nq\n",
              text.substr(0, text.size() / 2) + "\nG" + text.substr(text.size() / 2)}) {
            TStringStream sections(changed);
            TSparseImage inSections;
            TReaderReport sectionsReport;
            const bool taken = ReadTiTxt(inSections, sections, {}, &sectionsReport);
            TStringStream plain(changed);
            TOneReadStream one(plain);
            TSparseImage inOne;
            TReaderReport oneReport;
            EXPECT_EQ(ReadTiTxt(inOne, one, {}, &oneReport), taken);
            EXPECT_TRUE(PiecesOf(inSections) == PiecesOf(inOne)) << lineBytes;
            EXPECT_EQ(sectionsReport.runs, oneReport.runs);
            EXPECT_EQ(sectionsReport.bytesRewritten, oneReport.bytesRewritten);
            EXPECT_EQ(sectionsReport.reason, oneReport.reason);
            EXPECT_EQ(sectionsReport.stoppedAt.line, oneReport.stoppedAt.line);
        }
    }
}

#ifndef _WIN32
// Whether this process may become another user (root without the right to
// may not), tried in a child of its own.
bool CanDropToNobody() {
    if (geteuid() != 0) return true;
    const pid_t child = fork();
    if (child == 0) std::_Exit(setgid(65534) == 0 && setuid(65534) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Reads TEXT as a user who may start no more processes or threads, and
// exits 0 where it gives IMAGE.
[[noreturn]] void ReadWithoutThreads(const std::string& text, const TSparseImage& image) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) std::_Exit(3);
    TStringStream stream(text);
    TSparseImage read;
    const bool taken = ReadVerilogMemory(read, stream, {}, nullptr);
    std::_Exit(taken && PiecesOf(read) == PiecesOf(image) ? 0 : 1);
}

// Where the system gives no thread for a section, the sections are read
// on the calling thread, not given up with the threads already started.
TEST(VerilogMemory, ALargeFileIsReadWhereNoThreadIsGiven) {
    if (!CanDropToNobody()) GTEST_SKIP() << "root here may not become another user";
    const TSparseImage image = RandomImage({{0, 6 << 20}}, 5);
    const std::string text = Written(WriteVerilogMemory, image, {.fill = TFillMode::None});
    EXPECT_EXIT(ReadWithoutThreads(text, image), testing::ExitedWithCode(0), "");
}
#endif

TEST(TiTxt, IsToldByItsBeginning) {
    for (const auto& [text, like] : std::vector<std::pair<std::string, bool>>{
             {"@F000\n", true}, {" \r\n@1", true}, {"@q", false}, {":10", false}, {"", false}}) {
        TStringStream stream(text);
        EXPECT_EQ(BeginsLikeTiTxt(stream), like) << text;
        EXPECT_EQ(stream.Position(), 0);
    }
}

TEST(VerilogMemory, WritesWordsInEitherByteOrder) {
    const TSparseImage image = ImageOf({{0x10, "\x01\x02\x03\x04\x05\x06\x07\x08"}});
    const struct {
        int32_t bytes;
        bool bigEndian;
        std::string text;
    } cases[] = {
        {1, true, "@00000010\n01 02 03 04 05 06 07 08\n"},
        {2, true, "@00000008\n0102 0304 0506 0708\n"},
        {2, false, "@00000008\n0201 0403 0605 0807\n"},
        {4, true, "@00000004\n01020304 05060708\n"},
        {4, false, "@00000004\n04030201 08070605\n"},
        {8, false, "@00000002\n0807060504030201\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Written(WriteVerilogMemory, image,
                          {.dataSize = 16,
                           .fill = TFillMode::None,
                           .wordBytes = c.bytes,
                           .wordBigEndian = c.bigEndian}),
                  c.text)
            << c.bytes << (c.bigEndian ? " big" : " little");
        TStringStream stream(c.text);
        TSparseImage back;
        ASSERT_TRUE(
            ReadVerilogMemory(back, stream, {.wordBytes = c.bytes, .wordBigEndian = c.bigEndian}));
        EXPECT_EQ(PiecesOf(back), PiecesOf(image));
    }
    // A run that does not fill its words is filled out; lines hold the
    // data size's bytes.
    EXPECT_EQ(Written(WriteVerilogMemory, ImageOf({{3, "\x01\x02\x03\x04\x05\x06"}}),
                      {.dataSize = 4, .fill = TFillMode::None, .wordBytes = 2}),
              "@00000001\nFF01 0203\n0405 06FF\n");
}

TEST(VerilogMemory, ReadsCommentsUnderscoresAndAddresses) {
    const std::string text =
        "// boot ROM\n@0000_0002 /* two words in */ DEAD_BEEF\n"
        "13 // short words count whole\n/* a\nblock */ @1\n0000abcd";
    EXPECT_EQ(PiecesOf(ReadOk(ReadVerilogMemory, text, {.wordBytes = 4})),
              (std::vector<std::pair<int64_t, std::string>>{
                  {4, "\x00\x00\xAB\xCD\xDE\xAD\xBE\xEF\x00\x00\x00\x13"s}}));
    EXPECT_TRUE(ReadOk(ReadVerilogMemory, "").Empty());
}

TEST(VerilogMemory, ALargeFileReadInSectionsIsTheOneReadsImage) {
    const TSparseImage image =
        RandomImage({{0x10, 3 << 20}, {0x01000000, (3 << 20) + 8}, {0xFF000000, 5 << 20}}, 19);
    const std::string text = Written(WriteVerilogMemory, image,
                                     {.dataSize = 16, .fill = TFillMode::None, .wordBytes = 4});
    const size_t middle = text.find('\n', text.size() / 2) + 1;
    const size_t third = text.find('\n', text.size() / 3) + 1;
    // Comments of both kinds, one that runs across sections, a word
    // written twice, and a fault in the middle.
    for (const std::string& changed :
         {"/* made by a test */\n" + text,
          text.substr(0, third) + "// a note\n" + text.substr(third, middle - third) +
              "/* a\nblock */ @4 01020304\n" + text.substr(middle),
          text.substr(0, third) + "/*" + text.substr(third, middle - third) + "*/" +
              text.substr(middle),
          text.substr(0, middle) + "@4 DEADBEEF\n" + text.substr(middle),
          text.substr(0, middle) + "G\n" + text.substr(middle)}) {
        TStringStream sections(changed);
        TSparseImage inSections;
        TReaderReport sectionsReport;
        const bool taken =
            ReadVerilogMemory(inSections, sections, {.wordBytes = 4}, &sectionsReport);
        TStringStream plain(changed);
        TOneReadStream one(plain);
        TSparseImage inOne;
        TReaderReport oneReport;
        EXPECT_EQ(ReadVerilogMemory(inOne, one, {.wordBytes = 4}, &oneReport), taken);
        EXPECT_TRUE(PiecesOf(inSections) == PiecesOf(inOne));
        EXPECT_EQ(sectionsReport.runs, oneReport.runs);
        EXPECT_EQ(sectionsReport.bytesRewritten, oneReport.bytesRewritten);
        EXPECT_EQ(sectionsReport.reason, oneReport.reason);
        EXPECT_EQ(sectionsReport.stoppedAt.line, oneReport.stoppedAt.line);
    }
}

TEST(VerilogMemory, RefusesWithThePlace) {
    ExpectRefusals(
        ReadVerilogMemory, TImageFormat::VerilogMemory,
        {
            {"@0\n0102 1x34\n", TDeclineReason::NotDigit, 2, 7, "'x' is not a hex digit"},
            {"0102\n10203\n", TDeclineReason::ValueTooWide, 2, 1,
             "the value does not fit a word of 16 bits"},
            {"0102 / 0304", TDeclineReason::Unexpected, 1, 7, "' ' stands where a comment must be"},
            {"0102\n/* open", TDeclineReason::Unexpected, 2, 1,
             "the input ends where the end of the comment that begins here must be"},
            {"@80000000 0000", TDeclineReason::AddressPastTop, 1, 1,
             "the record's data run past 0xFFFFFFFF"},
            {"@7FFFFFFF 0000 0000", TDeclineReason::AddressPastTop, 1, 16,
             "the record's data run past 0xFFFFFFFF"},
        },
        {.wordBytes = 2});
}

TEST(Mif, WritesRangesForStretchesOfOneValueAndLeavesGapsOut) {
    TSparseImage image = ImageOf({{0, "\x01\x02\x03"}, {0x20, std::string(20, '\x55')}});
    EXPECT_EQ(Written(WriteMif, image, {.dataSize = 16, .fill = TFillMode::None}),
              "WIDTH=8;\nDEPTH=52;\n\nADDRESS_RADIX=HEX;\nDATA_RADIX=HEX;\n\nCONTENT BEGIN\n"
              "\t00 : 01 02 03;\n"
              "\t[20..33] : 55;\n"
              "END;\n");
    // With fill the gap is a range of it; words of 16 bits, little-endian.
    EXPECT_EQ(
        Written(WriteMif, image,
                {.dataSize = 16, .fill = TFillMode::Zero, .wordBytes = 2, .wordBigEndian = false}),
        "WIDTH=16;\nDEPTH=26;\n\nADDRESS_RADIX=HEX;\nDATA_RADIX=HEX;\n\nCONTENT BEGIN\n"
        "\t00 : 0201 FF03 FFFF FFFF FFFF FFFF FFFF FFFF;\n"
        "\t[08..0F] : FFFF;\n"
        "\t[10..19] : 5555;\n"
        "END;\n");
}

TEST(Mif, ReadsWhatQuartusReads) {
    const std::string text =
        "-- made by hand\n% a comment\nover lines %\n"
        "width = 12 ;\nDepth=16;\naddress_radix=dec;\ndata_radix=BIN;\n"
        "content begin\n"
        "  0 : 111111111111;\n"
        "  1 : 1 10 11;  -- three words\n"
        "  [4..7] : 1 0;\n"
        "  [15..15] : 101;\n"
        "end;\ntrailing text is not read";
    EXPECT_EQ(PiecesOf(ReadOk(ReadMif, text)),
              (std::vector<std::pair<int64_t, std::string>>{
                  {0, "\x0F\xFF\x00\x01\x00\x02\x00\x03\x00\x01\x00\x00\x00\x01\x00\x00"s},
                  {30, "\x00\x05"s}}));
    EXPECT_EQ(PiecesOf(ReadOk(ReadMif, "WIDTH=16;DEPTH=2;CONTENT BEGIN 0:0102 0304;END;",
                              {.wordBigEndian = false})),
              (std::vector<std::pair<int64_t, std::string>>{{0, "\x02\x01\x04\x03"s}}));
}

TEST(Mif, ALargeFileReadInSectionsIsTheOneReadsImage) {
    TSparseImage image = RandomImage({{0, 6 << 20}, {0x00900000, 4 << 20}}, 29);
    const std::string fill(4096, '\x55');
    image.Store(0x100000, reinterpret_cast<const uint8_t*>(fill.data()), 4096);
    image.Settle();
    const std::string text = Written(WriteMif, image, {.dataSize = 16, .fill = TFillMode::None});
    const size_t middle = text.find('\n', text.size() / 2) + 1;
    const size_t third = text.find('\n', text.size() / 3) + 1;
    // Comments; one that runs across sections and hides entries; an entry
    // over two lines; a word written twice; a fault in the middle.
    for (const std::string& changed :
         {"-- made by a test\n" + text,
          text.substr(0, third) + "% " + text.substr(third, middle - third) + " %\n" +
              text.substr(middle),
          text.substr(0, middle) + "\t100 : 01\n 02;\n" + text.substr(middle),
          text.substr(0, middle) + "\t5 : AA;\n" + text.substr(middle),
          text.substr(0, middle) + "\tG : 00;\n" + text.substr(middle)}) {
        TStringStream sections(changed);
        TSparseImage inSections;
        TReaderReport sectionsReport;
        const bool taken = ReadMif(inSections, sections, {}, &sectionsReport);
        TStringStream plain(changed);
        TOneReadStream one(plain);
        TSparseImage inOne;
        TReaderReport oneReport;
        EXPECT_EQ(ReadMif(inOne, one, {}, &oneReport), taken);
        EXPECT_TRUE(PiecesOf(inSections) == PiecesOf(inOne));
        EXPECT_EQ(sectionsReport.runs, oneReport.runs);
        EXPECT_EQ(sectionsReport.bytesRewritten, oneReport.bytesRewritten);
        EXPECT_EQ(sectionsReport.reason, oneReport.reason);
        EXPECT_EQ(sectionsReport.stoppedAt.line, oneReport.stoppedAt.line);
    }
}

TEST(Mif, RefusesWithThePlace) {
    const std::string head = "WIDTH=8;\nDEPTH=16;\nCONTENT BEGIN\n";
    ExpectRefusals(
        ReadMif, TImageFormat::Mif,
        {
            {"", TDeclineReason::NoRecords, 1, 1, "the input holds no records"},
            {"DEPTH=4;\nCONTENT BEGIN\n", TDeclineReason::MissingHeader, 2, 1,
             "the header gives no WIDTH before the data"},
            {"WIDTH=8;\nSIZE=4;\n", TDeclineReason::Unexpected, 2, 1,
             "'S' stands where WIDTH, DEPTH, ADDRESS_RADIX, DATA_RADIX or CONTENT must be"},
            {"WIDTH=8;\nDATA_RADIX=SIGNED;\n", TDeclineReason::Unexpected, 2, 12,
             "'S' stands where a radix (BIN, OCT, DEC, UNS or HEX) must be"},
            {"WIDTH=65;\n", TDeclineReason::Unexpected, 1, 7,
             "'6' stands where a width of 1 to 64 bits must be"},
            {"WIDTH=8\nDEPTH=16;\n", TDeclineReason::Unexpected, 2, 1,
             "'D' stands where ';' must be"},
            {head + "0 : 1FF;\nEND;\n", TDeclineReason::ValueTooWide, 4, 5,
             "the value does not fit a word of 8 bits"},
            {head + "10 : 00;\nEND;\n", TDeclineReason::PastDepth, 4, 1,
             "the address lies past the depth of 16 words"},
            {head + "F : 00 01;\nEND;\n", TDeclineReason::PastDepth, 4, 8,
             "the address lies past the depth of 16 words"},
            {head + "[8..3] : 00;\nEND;\n", TDeclineReason::Unexpected, 4, 1,
             "'[' stands where a range whose end is not below its start must be"},
            {head + "0 : 0G;\nEND;\n", TDeclineReason::NotDigit, 4, 6, "'G' is not a hex digit"},
            {head + "0 = 00;\nEND;\n", TDeclineReason::Unexpected, 4, 3,
             "'=' stands where ':' must be"},
            {head + "0 : 00;\n", TDeclineReason::Unexpected, 5, 1,
             "the input ends where an address or END must be"},
            {head + "0 : 00;\n% open", TDeclineReason::Unexpected, 5, 1,
             "the input ends where the '%' that ends the comment that begins here must be"},
        });
}

TEST(Coe, WritesTheVectorFromTheLowestAddress) {
    const TSparseImage image = ImageOf({{0x100, "\x01\x02\x03"}, {0x105, "\x04"}});
    EXPECT_EQ(Written(WriteCoe, image, {.dataSize = 4, .fill = TFillMode::Gaps}),
              "; 6 words of 8 bits from address 0x00000100\n"
              "memory_initialization_radix=16;\nmemory_initialization_vector=\n"
              "01,02,03,FF,\nFF,04;\n");
    EXPECT_EQ(Written(WriteCoe, image,
                      {.dataSize = 4, .fill = TFillMode::Gaps, .fillByte = 0, .wordBytes = 4}),
              "; 2 words of 32 bits from address 0x00000100\n"
              "memory_initialization_radix=16;\nmemory_initialization_vector=\n"
              "01020300,\n00040000;\n");
}

TEST(Coe, ReadsEachRadixAndSeparator) {
    const struct {
        std::string text;
        int32_t bytes;
        std::string image;
    } cases[] = {
        {"; comment\nmemory_initialization_radix=16;\nmemory_initialization_vector=\n01,\n"
         "02 , 03 04\nff;",
         1, "\x01\x02\x03\x04\xFF"},
        {"MEMORY_INITIALIZATION_RADIX = 10 ;\nMEMORY_INITIALIZATION_VECTOR = 1, 258, 65535;", 2,
         "\x00\x01\x01\x02\xFF\xFF"s},
        {"memory_initialization_radix=2;memory_initialization_vector=101,11111111;", 1, "\x05\xFF"},
        {"memory_initialization_radix=16;memory_initialization_vector=;", 1, ""},
    };
    for (const auto& c : cases) {
        const TSparseImage image = ReadOk(ReadCoe, c.text, {.wordBytes = c.bytes});
        std::string bytes;
        for (const auto& [address, piece] : PiecesOf(image)) {
            EXPECT_EQ(address, 0);
            bytes += piece;
        }
        EXPECT_EQ(bytes, c.image) << c.text;
    }
}

TEST(Coe, ALargeFileReadInSectionsIsTheOneReadsImage) {
    const TSparseImage image = RandomImage({{0, 10 << 20}}, 23);
    const std::string text = Written(WriteCoe, image, {.dataSize = 16, .wordBytes = 2});
    const size_t middle = text.find('\n', text.size() / 2) + 1;
    // Decimal words; a second ";" in the middle; a fault in the middle.
    std::string decimal = "memory_initialization_radix=10;\nmemory_initialization_vector=\n";
    for (int i = 0; i < (1 << 21); ++i)
        decimal += std::to_string(i % 65536) + (i % 8 ? ", " : ",\n");
    decimal += "7;\n";
    for (const std::string& changed :
         {text, decimal, text.substr(0, middle) + "01;\n" + text.substr(middle),
          text.substr(0, middle) + "G,\n" + text.substr(middle)}) {
        TStringStream sections(changed);
        TSparseImage inSections;
        TReaderReport sectionsReport;
        const bool taken = ReadCoe(inSections, sections, {.wordBytes = 2}, &sectionsReport);
        TStringStream plain(changed);
        TOneReadStream one(plain);
        TSparseImage inOne;
        TReaderReport oneReport;
        EXPECT_EQ(ReadCoe(inOne, one, {.wordBytes = 2}, &oneReport), taken);
        EXPECT_TRUE(PiecesOf(inSections) == PiecesOf(inOne));
        EXPECT_EQ(sectionsReport.runs, oneReport.runs);
        EXPECT_EQ(sectionsReport.reason, oneReport.reason);
        EXPECT_EQ(sectionsReport.stoppedAt.line, oneReport.stoppedAt.line);
    }
}

TEST(Coe, RefusesWithThePlace) {
    const std::string head = "memory_initialization_radix=16;\nmemory_initialization_vector=\n";
    ExpectRefusals(
        ReadCoe, TImageFormat::Coe,
        {
            {"memory_initialization_vector=01;", TDeclineReason::MissingHeader, 1, 1,
             "the header gives no memory_initialization_radix before the data"},
            {"radix=16;\ncoefdata=1;", TDeclineReason::Unexpected, 1, 1,
             "'r' stands where memory_initialization_radix or "
             "memory_initialization_vector must be"},
            {"memory_initialization_radix=3;", TDeclineReason::Unexpected, 1, 29,
             "'3' stands where a radix of 2, 8, 10 or 16 must be"},
            {head + "01,\n1FF;", TDeclineReason::ValueTooWide, 4, 1,
             "the value does not fit a word of 8 bits"},
            {head + "01,\n02", TDeclineReason::Unexpected, 4, 3,
             "the input ends where ';' must be"},
            {head + "01,\n0x02;", TDeclineReason::NotDigit, 4, 2, "'x' is not a hex digit"},
            {head + "01,,02;", TDeclineReason::NotDigit, 3, 4, "',' is not a hex digit"},
        });
}

TEST(CArray, WritesAnArrayForEachRunWithItsAddressAndLength) {
    const TSparseImage image = ImageOf({{0x08000000, "\x01\x02\x03"}, {0x08000010, "\xFF"}});
    EXPECT_EQ(Written(WriteCArray, image,
                      {.dataSize = 2, .fill = TFillMode::None, .cName = "fw", .cHeader = true}),
              "/* fw: 2 arrays of uint8_t */\n"
              "#ifndef FW_H\n#define FW_H\n\n"
              "#include <stdint.h>\n\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n"
              "\n#define FW_RUNS 2u\n"
              "\n#define FW_RUN0_ADDRESS 0x08000000u\n#define FW_RUN0_LENGTH 3u\n"
              "extern const uint8_t fw_run0[3];\nconst uint8_t fw_run0[3] = {\n"
              "    0x01, 0x02,\n    0x03,\n};\n"
              "\n#define FW_RUN1_ADDRESS 0x08000010u\n#define FW_RUN1_LENGTH 1u\n"
              "extern const uint8_t fw_run1[1];\nconst uint8_t fw_run1[1] = {\n"
              "    0xFF,\n};\n"
              "\n#ifdef __cplusplus\n}\n#endif\n\n#endif\n");
    EXPECT_EQ(Written(WriteCArray, image,
                      {.dataSize = 16, .fill = TFillMode::Gaps, .fillByte = 0, .wordBytes = 4}),
              "/* image: 1 array of uint32_t */\n"
              "#include <stdint.h>\n\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n"
              "\n#define IMAGE_ADDRESS 0x08000000u\n#define IMAGE_LENGTH 20u\n"
              "extern const uint32_t image[5];\nconst uint32_t image[5] = {\n"
              "    0x01020300, 0x00000000, 0x00000000, 0x00000000,\n    0xFF000000,\n};\n"
              "\n#ifdef __cplusplus\n}\n#endif\n");
}

TEST(CArray, NamesAreCheckedIdentifiers) {
    for (const auto& [name, valid] : std::vector<std::pair<std::string, bool>>{{"image", true},
                                                                               {"_boot2", true},
                                                                               {"Fw_1", true},
                                                                               {"", false},
                                                                               {"2fw", false},
                                                                               {"fw-1", false},
                                                                               {"int", false},
                                                                               {"class", false},
                                                                               {"fw.bin", false}})
        EXPECT_EQ(IsCIdentifier(name), valid) << name;
    EXPECT_EQ(CIdentifierOf("boot-rom.v2"), "boot_rom_v2");
    EXPECT_EQ(CIdentifierOf("2fw"), "_2fw");
    EXPECT_EQ(CIdentifierOf("int"), "image");
}

// A word-addressed file as a C2000 tool chain writes it: 8 words (16
// bytes) a record, the next record 8 addresses on.
std::string WordAddressedHex() {
    std::string text;
    std::string bytes;
    for (int i = 0; i < 32; ++i) bytes += static_cast<char>(i);
    text += test::IntelHexRecord(4, 0, "\x00\x00"s);
    text += test::IntelHexRecord(0, 0xFFF8, bytes.substr(0, 16));
    text += test::IntelHexRecord(4, 0, "\x00\x01"s);
    text += test::IntelHexRecord(0, 0x0000, bytes.substr(16, 16));
    return text + ":00000001FF\r\n";
}

TEST(AddressUnit, AWordAddressedFileLoadsWithoutOverlapAndIsWrittenBackTheSame) {
    TStringStream stream(WordAddressedHex());
    TSparseImage image;
    TReaderReport report;
    ASSERT_TRUE(ReadIntelHexWords(image, stream, {}, 2, &report));
    EXPECT_EQ(report.bytesRewritten, 0);
    std::string bytes;
    for (int i = 0; i < 32; ++i) bytes += static_cast<char>(i);
    EXPECT_EQ(PiecesOf(image), (std::vector<std::pair<int64_t, std::string>>{{0x1FFF0, bytes}}));
    TStringStream out;
    ASSERT_EQ(
        WriteIntelHexWords(
            out, image,
            {.dataSize = 16, .addressRecords = TAddressRecords::Linear, .fill = TFillMode::None},
            2),
        0);
    // The writer starts with block 0 and so needs no first 04 record.
    EXPECT_EQ(out.DataString(), WordAddressedHex().substr(17));

    // Read as bytes, the records overlap.
    TStringStream asBytes(WordAddressedHex());
    TSparseImage overlapping;
    TReaderReport bytesReport;
    ASSERT_TRUE(ReadIntelHex(overlapping, asBytes, {}, &bytesReport));
    EXPECT_GT(bytesReport.bytesRewritten, 0);
}

// A record that writes words again is named by where it begins, its
// address counted in words.
TEST(AddressUnit, TheFirstRecordThatWritesWordsAgainIsNamed) {
    std::string bytes;
    for (int i = 0; i < 16; ++i) bytes += static_cast<char>(i);
    const std::string first = test::IntelHexRecord(0, 0, bytes);
    const std::string text = first + test::IntelHexRecord(0, 0x10, "ab") +
                             test::IntelHexRecord(0, 4, "wxyz") + ":00000001FF\r\nrest";
    TStringStream stream(text);
    TSparseImage image;
    TReaderReport report;
    ASSERT_TRUE(ReadIntelHexWords(image, stream, {}, 2, &report));
    EXPECT_EQ(report.bytesRewritten, 4);
    EXPECT_EQ(report.firstRewriteAddress, 8);
    EXPECT_EQ(report.firstRewrite.offset,
              static_cast<int64_t>(first.size() + test::IntelHexRecord(0, 0x10, "ab").size()));
    // The second pass leaves the stream where the read ended.
    TStringStream unreported(text);
    ASSERT_TRUE(ReadIntelHexWords(image, unreported, {}, 2, nullptr));
    EXPECT_EQ(stream.Position(), unreported.Position());
}

TEST(AddressUnit, SRecordsOfWordsBothWays) {
    for (const int32_t unit : {2, 4}) {
        const TSparseImage image =
            RandomImage({{0x100, 1000}, {0x40000, 300}, {0x3FFFFFF0, 16}}, unit);
        TStringStream out;
        ASSERT_EQ(WriteSRecordWords(out, image, {.dataSize = 33, .fill = TFillMode::None}, unit),
                  0);
        const std::string text = out.DataString();
        // The highest record's address is the word address.
        char highest[16];
        std::snprintf(highest, sizeof highest, "%08X", 0x3FFFFFF0 / unit);
        EXPECT_NE(text.find(std::string("S315") + highest), std::string::npos)
            << text.substr(text.size() - 200);
        TStringStream in(text);
        TSparseImage back;
        ASSERT_TRUE(ReadSRecordWords(back, in, {}, unit));
        EXPECT_TRUE(PiecesOf(back) == PiecesOf(image)) << unit;

        TStringStream hexOut;
        ASSERT_EQ(
            WriteIntelHexWords(hexOut, image, {.dataSize = 255, .fill = TFillMode::None}, unit), 0);
        TStringStream hexIn(hexOut.DataString());
        TSparseImage hexBack;
        ASSERT_TRUE(ReadIntelHexWords(hexBack, hexIn, {}, unit));
        EXPECT_TRUE(PiecesOf(hexBack) == PiecesOf(image)) << unit;
    }
}

TEST(TextFormats, RoundTripsAtTheTopOfTheAddressSpace) {
    const TSparseImage image = RandomImage({{0, 96}, {0x12340, 70000}, {0xFFFFFF00, 256}}, 7);
    for (const int32_t bytes : {1, 2, 4, 8}) {
        const TSaveOptions save{.dataSize = 16, .fill = TFillMode::None, .wordBytes = bytes};
        const TLoadOptions load{.wordBytes = bytes};
        const struct {
            const char* name;
            TWriter writer;
            TReader reader;
        } formats[] = {{"TI-TXT", WriteTiTxt, ReadTiTxt},
                       {"Verilog", WriteVerilogMemory, ReadVerilogMemory},
                       {"MIF", WriteMif, ReadMif}};
        for (const auto& format : formats) {
            const TSparseImage back =
                ReadOk(format.reader, Written(format.writer, image, save), load);
            EXPECT_TRUE(PiecesOf(back) == PiecesOf(image)) << format.name << " " << bytes;
        }
    }
}

TEST(TextFormats, AShortWriteEndsTheWriteWithAFailure) {
    // A stream that takes 100 bytes in all, and notes every write asked of
    // it after the first that fell short.
    class TFullStream : public TStringStream {
      public:
        int32_t Write(const void* buffer, int32_t count) override {
            if (FShort) ++FAfterShort;
            const int32_t taken = std::min<int32_t>(count, 100 - static_cast<int32_t>(Size()));
            TStringStream::Write(buffer, taken);
            FShort = FShort || taken < count;
            return taken;
        }
        bool FShort = false;
        int FAfterShort = 0;
    };
    const TSparseImage image = RandomImage({{0, 5000}}, 1);
    const TWriter writers[] = {WriteTiTxt, WriteVerilogMemory, WriteMif, WriteCoe, WriteCArray};
    for (size_t k = 0; k < std::size(writers); ++k) {
        TFullStream stream;
        EXPECT_EQ(writers[k](stream, image, {}, nullptr), -1) << k;
        EXPECT_EQ(stream.DataString().size(), 100u) << k;
        EXPECT_EQ(stream.FAfterShort, 0) << k;
    }
}

}  // namespace
}  // namespace bq

namespace bq {
namespace {

// Texts in the shapes that the writers here and srec_cat lay out, where
// the readers take many words at once, with the image they hold.
struct TFastShape {
    const char* name;
    TReader reader;
    TLoadOptions options;
    std::string text;
    size_t dataFrom;  // where the words begin: no header before them is changed
    size_t dataTo;    // and where the text that ends them begins
};

size_t DataEnd(const std::string& text) {
    if (const size_t end = text.rfind("END;"); end != std::string::npos) return end;
    if (text.back() == '\n' && text[text.size() - 2] == 'q') return text.size() - 2;
    // COE's ";" is a word's separator that ends the vector.
    if (const size_t end = text.rfind(';'); end != std::string::npos) return end + 1;
    return text.size();
}

// "ADDR: w w ...;" lines of 24 bytes, as srec_cat writes MIF.
std::string SrecCatMif(const std::string& bytes) {
    std::string text = "DEPTH = " + std::to_string(bytes.size()) +
                       ";\nWIDTH = 8;\nADDRESS_RADIX = HEX;\nDATA_RADIX = HEX;\nCONTENT BEGIN\n";
    char part[32];
    for (size_t i = 0; i < bytes.size(); i += 24) {
        std::snprintf(part, sizeof part, "%04zX:", i);
        text += part;
        for (size_t k = i; k < std::min(bytes.size(), i + 24); ++k) {
            std::snprintf(part, sizeof part, " %02X", static_cast<uint8_t>(bytes[k]));
            text += part;
        }
        text += ";\n";
    }
    return text + "END;\n";
}

// "@ADDR w w ..." lines of seven 32-bit words, as srec_cat writes Verilog.
std::string SrecCatVmem(const std::string& bytes) {
    std::string text = "/* a comment */\n";
    char part[32];
    for (size_t i = 0; i < bytes.size(); i += 28) {
        std::snprintf(part, sizeof part, "@%08zX", i / 4);
        text += part;
        for (size_t k = i; k < std::min(bytes.size(), i + 28); k += 4) {
            text += ' ';
            for (size_t b = k; b < k + 4; ++b) {
                std::snprintf(part, sizeof part, "%02X", static_cast<uint8_t>(bytes[b]));
                text += part;
            }
        }
        text += '\n';
    }
    return text;
}

std::vector<TFastShape> FastShapes(const TSparseImage& image) {
    std::vector<TFastShape> shapes;
    const auto written = [&](const char* name, TWriter writer, TReader reader, int32_t bytes,
                             bool bigEndian) {
        TSaveOptions save;
        save.wordBytes = bytes;
        save.wordBigEndian = bigEndian;
        save.fill = TFillMode::None;
        save.dataSize = 16;
        std::string text = Written(writer, image, save);
        // The data begin after the first line that ends the header.
        const std::string mark = writer == WriteMif ? "BEGIN\n" : writer == WriteCoe ? "=\n" : "\n";
        const size_t from = text.find(mark) + mark.size();
        const size_t to = DataEnd(text);
        shapes.push_back({name,
                          reader,
                          {.wordBytes = bytes, .wordBigEndian = bigEndian},
                          std::move(text),
                          from,
                          to});
    };
    written("TI-TXT", WriteTiTxt, ReadTiTxt, 1, true);
    for (const int32_t bytes : {1, 2, 4, 8})
        for (const bool bigEndian : {true, false}) {
            written("vmem", WriteVerilogMemory, ReadVerilogMemory, bytes, bigEndian);
            written("MIF", WriteMif, ReadMif, bytes, bigEndian);
            written("COE", WriteCoe, ReadCoe, bytes, bigEndian);
        }
    std::string bytes;
    for (const auto& piece : PiecesOf(image)) bytes += piece.second;
    const std::string mif = SrecCatMif(bytes);
    shapes.push_back({"srec_cat MIF", ReadMif, {}, mif, mif.find("BEGIN\n") + 6, DataEnd(mif)});
    const std::string vmem = SrecCatVmem(bytes);
    shapes.push_back({"srec_cat vmem", ReadVerilogMemory, {.wordBytes = 4}, vmem, 16, vmem.size()});
    return shapes;
}

TEST(TextScan, AFaultAnywhereInTheWordsIsRefusedWhereItStands) {
    // One run from 0, long enough that the words are taken many at a time
    // up to the last few lines, which are read one word at a time.
    const TSparseImage image = RandomImage({{0, 240}}, 43);
    for (const TFastShape& shape : FastShapes(image)) {
        ASSERT_EQ(PiecesOf(ReadOk(shape.reader, shape.text, shape.options)), PiecesOf(image))
            << shape.name;
        int64_t line = 1, column = 1;
        for (size_t i = 0; i < shape.text.size(); ++i, ++column) {
            if (i >= shape.dataFrom && i < shape.dataTo) {
                std::string changed = shape.text;
                changed[i] = 'G';
                TStringStream stream(changed);
                TSparseImage read;
                TReaderReport report;
                EXPECT_FALSE(shape.reader(read, stream, shape.options, &report))
                    << shape.name << " at " << i;
                EXPECT_TRUE(report.reason == TDeclineReason::NotDigit ||
                            report.reason == TDeclineReason::Unexpected)
                    << shape.name << " at " << i;
                EXPECT_EQ(report.stoppedAt.line, line) << shape.name << " at " << i;
                EXPECT_EQ(report.stoppedAt.column, column) << shape.name << " at " << i;
            }
            if (shape.text[i] == '\n') {
                ++line;
                column = 0;
            }
        }
    }
}

TEST(TextScan, OtherSeparatorsAndCasesGiveTheSameImage) {
    // Where a word's separator is another blank, or a word is in lower
    // case, the many-at-a-time read passes on to the word-by-word one and
    // back: the image is the same.
    const TSparseImage image = RandomImage({{0, 240}}, 46);
    for (const TFastShape& shape : FastShapes(image)) {
        for (size_t i = shape.dataFrom; i < shape.dataTo; ++i) {
            const char c = shape.text[i];
            std::string changed = shape.text;
            if (c == ' ' || c == '\n')
                changed.replace(i, 1, c == ' ' ? "\t" : "\r\n");
            else if (c >= 'A' && c <= 'F')
                changed[i] = static_cast<char>(c - 'A' + 'a');
            else
                continue;
            EXPECT_EQ(PiecesOf(ReadOk(shape.reader, changed, shape.options)), PiecesOf(image))
                << shape.name << " at " << i;
        }
    }
}

}  // namespace
}  // namespace bq

namespace bq {
namespace {

using TPieces = std::vector<std::pair<int64_t, std::string>>;

// COUNT hex pairs from FIRST on, each after a blank.
std::string Pairs(int first, int count = 16) {
    std::string text;
    char pair[4];
    for (int k = 0; k < count; ++k) {
        std::snprintf(pair, sizeof pair, " %02X", (first + k) & 0xFF);
        text += pair;
    }
    return text;
}

std::string MifOf(int depth, const std::string& entries) {
    return "WIDTH=8;\nDEPTH=" + std::to_string(depth) +
           ";\nADDRESS_RADIX=HEX;\nDATA_RADIX=HEX;\nCONTENT BEGIN\n" + entries + "END;\n";
}

TEST(TextScan, EntriesAndAddressesBetweenWordsAreReadAsOneByOne) {
    // Where the words run on under a new address line, many are taken at
    // once; an address that jumps, goes back, has no words or reaches past
    // the depth is read as any other.
    const std::string lines = "0000:" + Pairs(0) + ";\n0010:" + Pairs(16) + ";\n";
    std::string pairs;
    for (int k = 0; k < 32; ++k) pairs += static_cast<char>(k);
    EXPECT_EQ(PiecesOf(ReadOk(ReadMif, MifOf(32, lines))), (TPieces{{0, pairs}}));
    EXPECT_EQ(
        PiecesOf(ReadOk(ReadMif, MifOf(64, "0000:" + Pairs(0) + ";\n0020:" + Pairs(16) + ";\n"))),
        (TPieces{{0, pairs.substr(0, 16)}, {0x20, pairs.substr(16)}}));
    {
        TStringStream stream(MifOf(32, "0000:" + Pairs(0) + ";\n0008:" + Pairs(16) + ";\n"));
        TSparseImage image;
        TReaderReport report;
        EXPECT_TRUE(ReadMif(image, stream, {}, &report));
        EXPECT_EQ(report.bytesRewritten, 8);
    }
    ExpectRefusals(
        ReadMif, TImageFormat::Mif,
        {
            {MifOf(32, "0000:" + Pairs(0) + ";\n0010: ;\n"), TDeclineReason::NotDigit, 7, 7,
             "';' is not a hex digit"},
            {MifOf(20, "0000:" + Pairs(0) + ";\n0010:" + Pairs(16) + ";\n"),
             TDeclineReason::PastDepth, 7, 19, "the address lies past the depth of 20 words"},
        });
    // TI-TXT and Verilog: an "@" that the run reaches, one that jumps, and
    // one with no bytes after it; each "@" is a record of TI-TXT.
    const std::string ti = "@0000\n" + Pairs(0).substr(1) + "\n@0010\n" + Pairs(16).substr(1) +
                           "\n@0030\n@0040\n" + Pairs(0).substr(1) + "\nq\n";
    TStringStream tiStream(ti);
    TSparseImage tiImage;
    TReaderReport tiReport;
    ASSERT_TRUE(ReadTiTxt(tiImage, tiStream, {}, &tiReport));
    EXPECT_EQ(PiecesOf(tiImage), (TPieces{{0, pairs}, {0x40, pairs.substr(0, 16)}}));
    EXPECT_EQ(tiReport.records, 4);
    std::string words;
    for (int k = 0; k < 16; ++k) words += " 000000" + Pairs(k, 1).substr(1);
    const std::string vmem =
        "@0" + words + "\n@10" + words + "\n@00_20" + words + "\n@30\n@40" + words + "\n";
    std::string word32;
    for (int k = 0; k < 16; ++k) word32 += "\0\0\0"s + static_cast<char>(k);
    EXPECT_EQ(PiecesOf(ReadOk(ReadVerilogMemory, vmem, {.wordBytes = 4})),
              (TPieces{{0, word32 + word32 + word32}, {0x100, word32}}));
}

}  // namespace
}  // namespace bq
