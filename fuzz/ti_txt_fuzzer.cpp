// The TI-TXT reader on any text (see fuzz/text_format_fuzz.h).
#include "fuzz/text_format_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bq::fuzz::FuzzTextReader(data, size, bq::TImageFormat::TiTxt, bq::ReadTiTxt, bq::WriteTiTxt,
                             false);
    return 0;
}
