// The ELF reader on any bytes after the signature, into the sparse image and
// the flat one. Whatever the headers say: no crash, no read outside the
// input (the sanitizers watch), a refusal that has words and names a place
// inside the file, and parts that are sorted, apart and below 4 GiB.
#include <cstring>

#include "conversion/fileformatreader.h"
#include "fuzz/fuzz_support.h"

namespace {

using bq::fuzz::Require;

// Parts may share the file's bytes, so that a small file can describe 4 GiB
// of contents: a load is stopped once it passes this.
constexpr int64_t kMostBytes = 16 << 20;

void StopLargeLoads(int64_t, int64_t total) {
    if (total > kMostBytes) throw bq::EAbort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace bq;
    // The signature comes first in every ELF file; the fuzzer need not find it.
    std::string input(
        "\x7F"
        "ELF",
        4);
    input.append(reinterpret_cast<const char*>(data), size);
    const TLoadOptions options{.progress = StopLargeLoads,
                               .elfRunAddresses = size > 0 && (data[0] & 0x80) != 0};

    TSparseImage sparse;
    TElfReport report;
    TStringStream stream(input);
    bool read = false;
    try {
        read = ReadElf(sparse, stream, options, &report);
    } catch (const EAbort&) {
        return 0;
    }
    if (!read) {
        Require(report.fault.kind != TElfFault::TKind::None, "a refusal has a reason");
        Require(!DescribeElfFault(report.fault).empty(), "a refusal has words");
        Require(report.fault.fieldOffset < static_cast<int64_t>(input.size()),
                "the field blamed lies inside the file");
        return 0;
    }
    int64_t previousEnd = -1, bytes = 0;
    for (const TElfPart& part : report.parts) {
        const int64_t address = report.AddressTaken(part);
        Require(part.size > 0 && part.size <= static_cast<int64_t>(input.size()),
                "a part's bytes lie in the file");
        Require(address >= previousEnd && address + part.size <= (int64_t{1} << 32),
                "parts are sorted, apart and below 4 GiB");
        previousEnd = address + part.size;
        bytes += part.size;
    }
    Require(sparse.BytesHeld() == bytes, "the image holds the parts' bytes");

    // The flat image holds the same bytes from address 0, where it can.
    if (sparse.End() > (int64_t{1} << 20)) return 0;
    TArrayOfByte flat;
    TStringStream again(input);
    TElfReport flatReport;
    Require(ReadElf(flat, again, options, &flatReport), "the flat image takes what lies low");
    Require(flat.Length() == sparse.End(), "the flat image ends where the data do");
    for (const TSparseImage::TPiece& piece : sparse.Pieces())
        Require(std::memcmp(flat.Data() + piece.first, piece.bytes,
                            static_cast<size_t>(piece.end - piece.first)) == 0,
                "both images hold the same bytes");
    return 0;
}
