// Digests: the standards' own examples, pieces of every size, the portable
// SHA-256 against the processor's instructions, and digests and lengths
// stored in an image.
#include <gtest/gtest.h>

#include <random>

#include "bytequill/digest.h"
#include "bytequill/image_operations.h"
#include "conversion/wording.h"
#include "tests/test_support.h"

namespace bq {
namespace {

// Writes the high half of each byte first and in lower case, so 0xBA becomes "ba" and the text can
// be compared directly with the published digests below and with CheckValueText.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (const uint8_t byte : bytes) {
        text += "0123456789abcdef"[byte >> 4];
        text += "0123456789abcdef"[byte & 15];
    }
    return text;
}

// The span points into the caller's text and copies nothing, so that text must outlive it. The
// length comes from the view and not from a closing zero, so an empty text gives an empty span.
std::span<const uint8_t> BytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(Digest, TheStandardsExamples) {
    const struct {
        TDigestKind kind;
        std::string_view input;
        const char* digest;
    } cases[] = {
        {TDigestKind::Sha256, "abc",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {TDigestKind::Sha256, "",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {TDigestKind::Sha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a"
         "3"
         "feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {TDigestKind::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {TDigestKind::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {TDigestKind::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(ComputeDigest(c.kind, BytesOf(c.input))), c.digest)
            << DigestName(c.kind) << " of '" << c.input << "'";
        // Each byte takes two hex digits, so the 64 digits of a SHA-256 literal stand for a
        // DigestSize of 32.
        EXPECT_EQ(DigestSize(c.kind) * 2, static_cast<int32_t>(std::string_view(c.digest).size()));
        // The name goes back through FindDigest, so the names that are printed are also names that
        // are accepted.
        EXPECT_EQ(FindDigest(DigestName(c.kind)), c.kind);
    }
    // A million 'a's: many blocks, through one call.
    EXPECT_EQ(Hex(ComputeDigest(TDigestKind::Sha256, std::vector<uint8_t>(1000000, 'a'))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(FindDigest("SHA256"), TDigestKind::Sha256);
    EXPECT_EQ(FindDigest("sha3"), std::nullopt);
    // Only letters have a case: a control character is no digit.
    EXPECT_EQ(FindDigest("sha\x12\x15\x16"), std::nullopt);
    // 0x15 with the bit 0x20 set is 0x35, the character '5', so a lookup that ignores case by
    // setting that bit in every character would take this for "md5".
    EXPECT_EQ(FindDigest("md\x15"), std::nullopt);
    EXPECT_EQ(FindDigest("Md5"), TDigestKind::Md5);
}

// SHA-256, SHA-1 and MD5 pad with one byte and an 8-byte length in 64-byte blocks: 55 bytes still
// fit one block (55 + 1 + 8 = 64), 56 need a second. SHA-512 has 128-byte blocks and a 16-byte
// length, so its turn comes between 111 and 112.
TEST(Digest, PiecesOfEverySizeAndBothWaysToSha256GiveOneDigest) {
    // The fixed seed gives the same bytes on every run, so a failing length can be repeated.
    std::mt19937 random(47);
    // Lengths around each block's end, where the padding takes a block more.
    for (const size_t length :
         std::initializer_list<size_t>{0, 1, 55, 56, 63, 64, 111, 112, 127, 128, 129, 1000, 4099}) {
        std::vector<uint8_t> bytes(length);
        for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
        EXPECT_EQ(detail::PortableSha256(bytes), ComputeDigest(TDigestKind::Sha256, bytes))
            << length;
        for (const TDigestKind kind :
             {TDigestKind::Sha256, TDigestKind::Sha512, TDigestKind::Sha1, TDigestKind::Md5}) {
            TDigest pieces(kind);
            // The pieces are 1, 8, 15 and so on up to 155 bytes, then 12, 19 and onward, so they
            // start and end at changing places within a block. The last one is cut to what is
            // left. For length 0 the loop does not run, and Finish must give the digest of no
            // data.
            for (size_t at = 0, step = 1; at < length; at += step, step = step % 150 + 7)
                pieces.Update(bytes.data() + at, std::min(step, length - at));
            EXPECT_EQ(pieces.Finish(), ComputeDigest(kind, bytes))
                << DigestName(kind) << " " << length;
        }
    }
}

TEST(Digest, StoredAfterTheDataOverItsRangeWithGapsAsTheFill) {
    // Data lies at 0x1000 to 0x1002 and at 0x1005, which leaves the two bytes 0x1003 and 0x1004 as
    // the gap. With no place in the request, the digest goes right behind the last byte, to
    // 0x1006.
    TSparseImage image = test::SparseImageOf({{0x1000, "abc"}});
    image.Store(0x1005, reinterpret_cast<const uint8_t*>("z"), 1);
    TCheckValueRequest request;
    request.kind = TCheckValueRequest::TKind::Digest;
    request.digest = TDigestKind::Sha256;
    TCheckValueReport report;
    ASSERT_TRUE(StoreCheckValue(image, request, 0xEE, &report));
    EXPECT_EQ(report.at, 0x1006);
    EXPECT_EQ(report.size, 32);
    EXPECT_EQ(report.gapBytes, 2);
    const std::string flash = std::string("abc") + "\xEE\xEE" + "z";
    EXPECT_EQ(report.digest, ComputeDigest(TDigestKind::Sha256, BytesOf(flash)));
    std::vector<uint8_t> stored(32);
    image.Read(0x1006, stored);
    EXPECT_EQ(stored, report.digest) << "a digest is stored in its own byte order";
    EXPECT_EQ(CheckValueText(report), Hex(report.digest));

    // The image now reaches to 0x1025 because it holds the digest itself. The same request must
    // still find the digest at 0x1006 and leave it out of the range, or the check could not match.
    const TCheckValueCheck check = CheckStoredValue(image, request, 0xEE);
    EXPECT_TRUE(check.Matches());
    image.Store(0x1001, reinterpret_cast<const uint8_t*>("B"), 1);
    EXPECT_FALSE(CheckStoredValue(image, request, 0xEE).Matches());
    EXPECT_FALSE(CheckStoredValue(image, request, 0xFF).Matches()) << "the fill counts";
}

TEST(Length, CountsItsRangeWithOrWithoutItsOwnField) {
    const struct {
        int32_t size;
        bool bigEndian;
        std::optional<int64_t> at;
        // The end of a run is not part of it: 0x1FFC to 0x2100 is 0x104 bytes, stored with the low
        // byte first as 04 01 00 00.
        std::optional<TAddressRun> over;
        int64_t expectedAt;
        // The bytes as they lie in the image, in the byte order the case asks for.
        std::vector<uint8_t> field;
    } cases[] = {
        // After the data, over the data: the field is not counted.
        {4, false, std::nullopt, std::nullopt, 0x2100, {0x00, 0x01, 0x00, 0x00}},
        {2, true, std::nullopt, std::nullopt, 0x2100, {0x01, 0x00}},
        // A header field before the data, inside its range: counted.
        {4, false, 0x1FFC, TAddressRun{0x1FFC, 0x2100}, 0x1FFC, {0x04, 0x01, 0x00, 0x00}},
        // The same field outside the range it counts.
        {2, false, 0x1FFC, TAddressRun{0x2000, 0x2100}, 0x1FFC, {0x00, 0x01}},
    };
    for (const auto& c : cases) {
        // 256 bytes at 0x2000 to 0x20FF, so a field without a place of its own lands at 0x2100.
        TSparseImage image = test::SparseImageOf({{0x2000, std::string(0x100, 'x')}});
        TCheckValueRequest request;
        request.kind = TCheckValueRequest::TKind::Length;
        request.lengthSize = c.size;
        request.bigEndian = c.bigEndian;
        request.at = c.at;
        request.over = c.over;
        TCheckValueReport report;
        ASSERT_TRUE(StoreCheckValue(image, request, 0xFF, &report))
            << DescribeCheckValueFault(report);
        EXPECT_EQ(report.at, c.expectedAt);
        std::vector<uint8_t> field(static_cast<size_t>(c.size));
        image.Read(c.expectedAt, field);
        EXPECT_EQ(field, c.field) << c.expectedAt;
        EXPECT_TRUE(CheckStoredValue(image, request, 0xFF).Matches());
    }
    // 65536 bytes do not fit 16 bits; 65535 do.
    TSparseImage image = test::SparseImageOf({{0, std::string(0x10000, 'x')}});
    TCheckValueRequest request;
    request.kind = TCheckValueRequest::TKind::Length;
    request.lengthSize = 2;
    TCheckValueReport report;
    EXPECT_FALSE(StoreCheckValue(image, request, 0xFF, &report));
    EXPECT_EQ(report.fault, TCheckValueFault::TooLong);
    // The message names the last address inside the range, 0x0000FFFF, where a TAddressRun would
    // hold the end 0x10000.
    EXPECT_EQ(DescribeCheckValueFault(report),
              "its range 0x00000000 to 0x0000FFFF holds 65536 bytes, more than 16 bits hold");
    // Leaving out address 0 gives 0x10000 - 1 = 65535 bytes, the largest count that 16 bits hold.
    request.over = TAddressRun{1, 0x10000};
    EXPECT_TRUE(StoreCheckValue(image, request, 0xFF, &report));
    EXPECT_EQ(report.value, 0xFFFFu);
}

}  // namespace
}  // namespace bq
