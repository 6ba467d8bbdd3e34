// How facts are worded: one plural rule and one form for addresses, ranges
// and shares, whichever front end says them.
#include <gtest/gtest.h>

#include "conversion/wording.h"
#include "tests/test_support.h"

namespace bq {
namespace {

// One row for each boundary of the wording. Only exactly 1 takes the singular, so 0 and -1 read as
// plurals; addresses are padded to eight digits but grow to nine from 0x100000000 on; a range
// names its last address, not the one after it.
TEST(Wording, CountsAddressesRangesAndShares) {
    const struct {
        std::string said;
        std::string expected;
    } cases[] = {
        {Counted(0, "byte"), "0 bytes"},
        {Counted(1, "byte"), "1 byte"},
        {Counted(2, "byte"), "2 bytes"},
        {Counted(1, "record"), "1 record"},
        {Counted(1, "data record"), "1 data record"},
        {Counted(3, "data record"), "3 data records"},
        {Counted(-1, "run"), "-1 runs"},
        {HexAddress(0), "0x00000000"},
        {HexAddress(0xFFFFFFFF), "0xFFFFFFFF"},
        {HexAddress(0x100000000), "0x100000000"},
        {DescribeRange(0x08000000, 0x0800FFFF), "0x08000000 to 0x0800FFFF"},
        {DescribeShare(999, 1000), "99.9%"},
        {DescribeShare(1, 3), "33.3%"},
    };
    // EXPECT rather than ASSERT, so one wrong wording does not hide the rows after it.
    for (const auto& c : cases) EXPECT_EQ(c.said, c.expected);
}

TEST(Wording, TheReportSaysOneInTheSingular) {
    TLoadReport report;
    report.format = TImageFormat::IntelHex;
    report.length = 1;
    report.records = 2;
    report.dataRecords = 1;
    // The run's end is exclusive: {0, 1} is the single byte at 0, worded as 0x00000000 to
    // 0x00000000. It covers the whole length of 1, hence no fill.
    report.runs = {{0, 1}};
    report.checksumErrors = 1;
    const std::string text = DescribeLoadReport(report);
    // The newline closing each text matters: without it, "image: 1 byte" would also be found in
    // "image: 1 bytes".
    for (const char* line :
         {"image: 1 byte\n", "written: 1 byte in 1 run, 0x00000000 to 0x00000000\n",
          "fill: 0 bytes (0.0%)\n", "checksum errors passed: 1 record\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
}

// A digest checked reads as sha256sum prints digests, computed and found
// alike, and has no byte order to name.
TEST(Wording, ADigestCheckedIsWordedInLowercaseHexBothWays) {
    TSparseImage image = test::SparseImageOf({{0, "abc"}});
    TCheckValueRequest request;
    request.kind = TCheckValueRequest::TKind::Digest;
    request.digest = TDigestKind::Md5;
    request.over = TAddressRun{0, 3};
    // Outside the range digested, so storing the 16 bytes at 0x10 to 0x1F leaves the computed
    // value as it was.
    request.at = 0x10;
    const std::string abc = "900150983cd24fb0d6963f7d28e17f72";
    ASSERT_TRUE(StoreCheckValue(image, request, 0xFF));
    EXPECT_EQ(DescribeCheckValueCheck(request, CheckStoredValue(image, request, 0xFF)),
              "md5, over 0x00000000 to 0x00000002, at 0x00000010: computed " + abc + ", found " +
                  abc + ": matches");
    // One byte is two hex digits: the leading 90 of the stored digest becomes 00, and the rest,
    // substr(2), still matches.
    const uint8_t other = 0x00;
    image.Store(0x10, &other, 1);
    image.Settle();
    EXPECT_EQ(DescribeCheckValueCheck(request, CheckStoredValue(image, request, 0xFF)),
              "md5, over 0x00000000 to 0x00000002, at 0x00000010: computed " + abc + ", found 00" +
                  abc.substr(2) + ": differs");
}

}  // namespace
}  // namespace bq
