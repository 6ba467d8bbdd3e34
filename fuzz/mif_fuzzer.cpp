// The MIF reader on any text (see fuzz/text_format_fuzz.h). A DEPTH or a
// range may ask for any amount of memory in a few characters: inputs with
// numbers above 65536 are passed over.
#include "fuzz/text_format_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (bq::fuzz::HasNumberAbove(std::string(reinterpret_cast<const char*>(data), size), 65536))
        return 0;
    bq::fuzz::FuzzTextReader(data, size, bq::TImageFormat::Mif, bq::ReadMif, bq::WriteMif, false);
    return 0;
}
