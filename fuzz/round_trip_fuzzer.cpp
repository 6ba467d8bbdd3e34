// Any image, written with any data size from -1000 to 1000 and either kind
// of address record, reads back with ReadIntelHex into the same bytes.
// Images past 1 MiB come from a sparse shape: the fuzzer's bytes placed
// high up, 0xFF below.
#include <cstring>

#include "conversion/fileformatreader.h"

namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        __builtin_printf("property broken: %s\n", what);
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace bq;
    if (size < 6) return 0;
    const int32_t dataSize = (data[0] << 8 | data[1]) % 2001 - 1000;
    const auto records = (data[2] & 4) != 0 ? TAddressRecords::Linear : TAddressRecords::Auto;
    // Where the bytes start: at 0, within the first two 64 KiB blocks, or
    // across 1 MiB, where segment records give way to linear ones. Every
    // byte of fill is written and read back, so the shapes stay near the
    // boundaries that matter, and the one past 1 MiB comes with records of
    // 16 bytes or more only.
    const int32_t where = data[3] << 16 | data[4] << 8 | data[5];
    const int shape = (data[2] & 3) == 2 && dataSize < 16 ? 1 : data[2] & 3;
    const int32_t base = shape == 0   ? 0
                         : shape == 1 ? where % 0x20000
                         : shape == 2 ? 0xF0000 + where % 0x20000
                                      : where % 0x200;
    const size_t payload = size - 6;

    TArrayOfByte image;
    image.SetLength(base + static_cast<int32_t>(payload), 0xFF);
    if (payload > 0) std::memcpy(image.Data() + base, data + 6, payload);

    TStringStream text;
    Require(WriteIntelHex(text, image, dataSize, records) == 0,
            "writing into memory never falls short");
    text.SetPosition(0);
    TArrayOfByte again;
    Require(ReadIntelHex(again, text, TChecksumPrompt{}),
            "written text reads back without a prompt");
    Require(again.Length() == image.Length() &&
                (image.Length() == 0 ||
                 std::memcmp(again.Data(), image.Data(), static_cast<size_t>(image.Length())) == 0),
            "written text reads back into the same image");
    return 0;
}
