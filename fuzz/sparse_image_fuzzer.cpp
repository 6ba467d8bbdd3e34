// Any input loads into the sparse image as into the flat one, and both are
// written to the same Intel HEX text: the first byte chooses the fill, the
// address-record rule and the data size, the rest is the file. Inputs whose
// image from the flat origin would be large are passed over after the
// sparse load, which holds only the data.
#include "bytequill/formats.h"
#include "conversion/fileformatreader.h"
#include "fuzz/fuzz_support.h"

namespace {

using bq::fuzz::Require;

bool Accept(std::string_view, std::string_view) {
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace bq;
    if (size < 1) return 0;
    const TFillMode fill = data[0] % 3 == 0   ? TFillMode::Zero
                           : data[0] % 3 == 1 ? TFillMode::Gaps
                                              : TFillMode::None;
    const TSaveOptions save{
        .dataSize = 1 + (data[0] >> 3) * 8,
        .addressRecords = (data[0] & 4) != 0 ? TAddressRecords::Linear : TAddressRecords::Auto,
        .fill = fill};
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const TLoadOptions load{.checksumPrompt = Accept, .missingEndPrompt = Accept};

    TSparseImage sparse;
    TLoadReport sparseReport;
    TStringStream sparseInput(input);
    const TImageFormat sparseFormat = ReadImage(sparse, sparseInput, load, &sparseReport);
    // Both images of an ELF file are the ELF reader's target; those of the
    // other formats found by their signature (UF2, DfuSe), their readers'.
    if (FormatOf(sparseFormat).detection == TDetection::Signature) return 0;
    // The flat image from its origin: address 0, or the lowest data's block.
    const int64_t origin = fill == TFillMode::Zero ? 0 : sparse.First() & ~int64_t{0xFFFF};
    if (sparse.End() - origin > (int64_t{1} << 20)) return 0;

    TArrayOfByte flat;
    TLoadReport flatReport;
    TStringStream flatInput(input);
    TLoadOptions flatLoad = load;
    flatLoad.floatingOrigin = fill != TFillMode::Zero;
    TImageFormat flatFormat;
    try {
        flatFormat = ReadImage(flat, flatInput, flatLoad, &flatReport);
    } catch (const EOutOfMemory&) {
        // Data far apart that a reader declined later on: the flat image
        // had to hold their span before the decline.
        return 0;
    }
    // Data at or above 2 GiB, which only the sparse image holds.
    for (const TDecline& decline : flatReport.declines)
        if (decline.reader.reason == TDeclineReason::AddressTooHigh) return 0;
    Require(flatFormat == sparseFormat, "both images take the input in the same format");
    Require(flatReport.runs == sparseReport.runs, "both images hold the same runs");
    Require(flatReport.bytesRewritten == sparseReport.bytesRewritten &&
                flatReport.bytesRewrittenDiffering == sparseReport.bytesRewrittenDiffering &&
                flatReport.firstRewriteAddress == sparseReport.firstRewriteAddress,
            "both images count the same bytes written twice");
    for (const TAddressRun& run : flatReport.runs) {
        for (int64_t address = run.first; address < run.end; ++address) {
            uint8_t byte = 0;
            sparse.Read(address, {&byte, 1});
            Require(byte == flat[static_cast<int32_t>(address - flatReport.origin)],
                    "both images hold the same bytes");
        }
    }

    const TImageView view = flatFormat == TImageFormat::Binary
                                ? TImageView(flat)
                                : TImageView(flat, flatReport.origin, flatReport.runs);
    TStringStream flatText, sparseText;
    Require(WriteIntelHex(flatText, view, save) == 0, "writing into memory never falls short");
    Require(WriteIntelHex(sparseText, sparse, save) == 0, "writing into memory never falls short");
    Require(flatText.DataString() == sparseText.DataString(),
            "both images are written as the same text");
    return 0;
}
