// The DfuSe reader on any bytes, with the prefix's signature, the suffix's
// and its CRC set right or left as they come (the first byte chooses), and
// one target, every target or none asked for. No crash, no read outside
// the input; a refusal has words and names a place inside the file; what
// is taken is written again as DfuSe with what the reader told of it, and
// reads back the same.
#include <cstring>

#include "bytequill/crc.h"
#include "conversion/fileformatreader.h"
#include "fuzz/container_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace bq;
    using bq::fuzz::Require;
    if (size < 1) return 0;
    const uint8_t control = data[0];
    std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((control & 1) != 0 && file.size() >= 27) {
        std::memcpy(&file[0], "DfuSe", 5);
        std::memcpy(&file[file.size() - 8], "UFD\x10", 4);
    }
    if ((control & 2) != 0 && file.size() >= 4) {
        // The suffix's CRC as the bytes call for it.
        const TCrcModel dfu{"", 32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0, 0};
        const auto crc = static_cast<uint32_t>(
            ComputeCrc(dfu, {reinterpret_cast<const uint8_t*>(file.data()), file.size() - 4}));
        for (int i = 0; i < 4; ++i)
            file[file.size() - 4 + static_cast<size_t>(i)] = static_cast<char>(crc >> (8 * i));
    }
    TLoadOptions options;
    if ((control & 4) != 0) options.formatOptions = {{"dfu-target", "all"}};
    if ((control & 8) != 0) options.formatOptions = {{"dfu-target", "0"}};
    const TFormatDescription& dfuse = FormatOf(TImageFormat::DfuSe);
    TSparseImage image;
    TLoadReport report;
    TStringStream stream(file);
    if (!dfuse.read(image, stream, options, report)) {
        bq::fuzz::RequireRefusalInside(report, file.size());
        return 0;
    }
    Require(image.BytesHeld() <= static_cast<int64_t>(file.size()),
            "no more bytes than the file holds");
    TLoadOptions all;
    all.formatOptions = {{"dfu-target", "all"}};
    bq::fuzz::RequireWritesBack(dfuse, image, report, all);
    return 0;
}
