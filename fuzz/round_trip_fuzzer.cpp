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
    const bool sparse = (data[2] & 1) != 0;
    const auto records = (data[2] & 2) != 0 ? TAddressRecords::Linear : TAddressRecords::Auto;
    // Up to 4 MiB below the bytes: past the 1 MiB where segment records end.
    const int32_t base = sparse ? (data[3] << 16 | data[4] << 8 | data[5]) % (4 << 20) : 0;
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
