// Any image, written with any data size from -1000 to 1000 and either kind
// of address record, reads back with ReadIntelHex into the same bytes; and
// runs of bytes written alone (the command line's output without the fill)
// read back into the same bytes at the same addresses. Shapes stay near the
// 64 KiB and 1 MiB boundaries; only the runs shape goes past 1 MiB, since
// it writes no fill there, which keeps every input cheap.
#include <cstring>

#include "conversion/fileformatreader.h"
#include "fuzz/fuzz_support.h"

namespace {

using bq::fuzz::Require;

bool Same(const uint8_t* a, const uint8_t* b, size_t size) {
    return size == 0 || std::memcmp(a, b, size) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace bq;
    if (size < 7) return 0;
    const int32_t dataSize = (data[0] << 8 | data[1]) % 2001 - 1000;
    const auto records = (data[2] & 4) != 0 ? TAddressRecords::Linear : TAddressRecords::Auto;
    const int32_t where = data[3] << 8 | data[4];
    const int shape = data[2] & 3;
    const size_t payload = size - 7;

    if (shape == 2) {
        // Two runs across 1 MiB, split where the input says, written alone.
        const int32_t first = 0xFFE00 + where % 0x400;
        const auto split = static_cast<int32_t>(payload == 0 ? 0 : data[5] % (payload + 1));
        const int32_t gap = data[6] % 64;
        TArrayOfByte image;
        image.SetLength(first + static_cast<int32_t>(payload) + gap, 0xFF);
        std::vector<TAddressRun> runs;
        if (split > 0) runs.push_back({first, first + split});
        if (static_cast<size_t>(split) < payload)
            runs.push_back({first + split + gap, first + static_cast<int32_t>(payload) + gap});
        if (split > 0) std::memcpy(image.Data() + first, data + 7, static_cast<size_t>(split));
        if (static_cast<size_t>(split) < payload)
            std::memcpy(image.Data() + first + split + gap, data + 7 + split, payload - split);
        MergeRuns(runs);
        TStringStream text;
        Require(
            WriteIntelHex(
                text, {image, 0, runs},
                {.dataSize = dataSize, .addressRecords = records, .fill = TFillMode::None}) == 0,
            "writing runs into memory never falls short");
        text.SetPosition(0);
        TArrayOfByte again;
        TReaderReport found;
        Require(ReadIntelHex(again, text, {}, &found), "written runs read back");
        MergeRuns(found.runs);
        Require(found.runs == runs, "written runs read back at their addresses");
        for (const TAddressRun& run : runs)
            Require(Same(again.Data() + run.first, image.Data() + run.first,
                         static_cast<size_t>(run.end - run.first)),
                    "written runs read back into the same bytes");
        return 0;
    }

    // The whole image from 0: at 0, across the first 64 KiB boundary (with
    // records of 16 bytes or more, so that the fill stays a few thousand
    // records), or a little way in.
    const int32_t base = shape == 0                     ? 0
                         : shape == 1 && dataSize >= 16 ? 0xFE00 + where % 0x400
                                                        : where % 0x200;
    TArrayOfByte image;
    image.SetLength(base + static_cast<int32_t>(payload), 0xFF);
    if (payload > 0) std::memcpy(image.Data() + base, data + 7, payload);

    TStringStream text;
    Require(WriteIntelHex(text, image, {.dataSize = dataSize, .addressRecords = records}) == 0,
            "writing into memory never falls short");
    text.SetPosition(0);
    TArrayOfByte again;
    Require(ReadIntelHex(again, text, {}), "written text reads back without a prompt");
    Require(again.Length() == image.Length() &&
                Same(again.Data(), image.Data(), static_cast<size_t>(image.Length())),
            "written text reads back into the same image");
    return 0;
}
