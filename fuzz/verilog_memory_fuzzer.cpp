// The Verilog memory reader on any text (see fuzz/text_format_fuzz.h).
#include "fuzz/text_format_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bq::fuzz::FuzzTextReader(data, size, bq::TImageFormat::VerilogMemory, bq::ReadVerilogMemory,
                             bq::WriteVerilogMemory, true);
    return 0;
}
