// The UF2 reader on any bytes, as 512-byte blocks whose magics are set
// right or left as they come (the first byte chooses), with or without a
// family asked for. No crash, no read outside the input; a refusal has
// words and names a place inside the file; what is taken lies below 4 GiB
// and is written again as UF2 that reads back the same.
#include <cstring>

#include "conversion/fileformatreader.h"
#include "fuzz/container_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace bq;
    using bq::fuzz::Require;
    if (size < 1) return 0;
    const uint8_t control = data[0];
    std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((control & 1) != 0) {
        // Blocks that pass the magics, so that the fields behind them are
        // what the fuzzer varies.
        for (size_t at = 0; at + 512 <= file.size(); at += 512) {
            std::memcpy(&file[at], "UF2\nWQ]\x9E", 8);
            std::memcpy(&file[at + 508], "0o\xB1\n", 4);
        }
    }
    TLoadOptions options;
    if ((control & 2) != 0) options.formatOptions = {{"uf2-family", "rp2040"}};
    const TFormatDescription& uf2 = FormatOf(TImageFormat::Uf2);
    TSparseImage image;
    TLoadReport report;
    TStringStream stream(file);
    if (!uf2.read(image, stream, options, report)) {
        bq::fuzz::RequireRefusalInside(report, file.size());
        return 0;
    }
    Require(image.End() <= TSparseImage::kAddressLimit, "below 4 GiB");
    Require(image.BytesHeld() <= static_cast<int64_t>(file.size() / 512 * 476),
            "no more bytes than the blocks carry");
    bq::fuzz::RequireWritesBack(uf2, image, report, {});
    return 0;
}
