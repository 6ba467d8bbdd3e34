// The text formats' entries of the table of formats (TI-TXT, Verilog
// memory, MIF, COE, C arrays), and what the Intel HEX and S-record entries
// need of --address-unit: the options as the command line gives them,
// taken into the load's and the save's own fields.
#pragma once

#include "bytequill/formats.h"
#include "bytequill/memory_text.h"
#include "bytequill/write.h"

namespace bq {

extern const TFormatDescription kTiTxtFormat;
extern const TFormatDescription kVerilogMemoryFormat;
extern const TFormatDescription kMifFormat;
extern const TFormatDescription kCoeFormat;
extern const TFormatDescription kCArrayFormat;

// The options that --word-width, --byte-order, --c-name and
// --address-unit give among OPTIONS.formatOptions, in the fields the
// units read; the fields as they were where none is given.
TLoadOptions WithTextFormatOptions(const TLoadOptions& options);
TSaveOptions WithTextFormatOptions(const TSaveOptions& options);

// --address-unit, declared by the Intel HEX entry for both record formats.
extern const TFormatOption kAddressUnitOptions[1];
// Empty when VALUE is fine for the option NAME of a text format or of
// --address-unit, else why not.
std::string CheckTextFormatOption(std::string_view name, std::string_view value);

// How a file written as words of UNIT bytes addressed reads back: READ
// (a word-addressed reader) compared with what WriteIntelHexWords or
// WriteSRecordWords wrote of IMAGE.
TReadBackComparison CompareWordReadBack(TStream& stream, const TSparseImage& image,
                                        const TSaveOptions& options, bool intelHex);

}  // namespace bq
