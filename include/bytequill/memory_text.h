// The text formats of FPGA, DSP and MSP430 tool chains, and images as
// source code: TI-TXT, Verilog memory files ($readmemh), Intel MIF, Xilinx
// COE and C arrays; and Intel HEX and S-records whose addresses count
// words rather than bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bytequill/read.h"
#include "bytequill/sparse_image.h"
#include "bytequill/stream.h"
#include "bytequill/write.h"

namespace bq {

// The word sizes the word-organised formats take, in bytes.
inline constexpr bool IsWordBytes(int32_t bytes) {
    return bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8;
}

// The readers: each reads from the stream's position to the format's end
// into IMAGE (emptied first), with the bytes of a word of
// OPTIONS.wordBytes in OPTIONS.wordBigEndian's order. True when the whole
// text was read; false for anything else, REPORT (when given) then telling
// why and where, its place with line and column. Errors of the stream and
// of memory pass through.
//
// TI-TXT: "@ADDR" lines, lines of hex byte pairs, "q" at the end.
bool ReadTiTxt(TSparseImage& image, TStream& stream, const TLoadOptions& options,
               TReaderReport* report = nullptr);
// Verilog memory files as $readmemh reads them: "@ADDR" (in words), words
// of hex digits ("_" allowed inside), "//" and "/* */" comments.
bool ReadVerilogMemory(TSparseImage& image, TStream& stream, const TLoadOptions& options,
                       TReaderReport* report = nullptr);
// Intel MIF: WIDTH, DEPTH and the radixes, then CONTENT BEGIN ... END;
// with "a : v v ...;" and "[a..b] : v ...;" lines. A word of WIDTH bits
// takes the fewest bytes that hold it.
bool ReadMif(TSparseImage& image, TStream& stream, const TLoadOptions& options,
             TReaderReport* report = nullptr);
// Xilinx COE: memory_initialization_radix and memory_initialization_vector,
// the words from address 0 on, OPTIONS.wordBytes each.
bool ReadCoe(TSparseImage& image, TStream& stream, const TLoadOptions& options,
             TReaderReport* report = nullptr);

// Whether the text from the stream's position on begins like TI-TXT: blanks,
// then "@" and a hex digit. The position is left where it was.
bool BeginsLikeTiTxt(TStream& stream);

// The writers: 0 when all was written, -1 when a write fell short; LINES,
// when given, receives the number of lines written. What of
// the image is written follows OPTIONS.fill as for the record formats;
// partial words at the ends of a run are completed with OPTIONS.fillByte.
//
// TI-TXT: OPTIONS.dataSize bytes a line (1 to 255; TI's tools write 16),
// an "@ADDR" line before each run.
int32_t WriteTiTxt(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                   int64_t* lines = nullptr);
// Verilog memory: an "@ADDR" line in words before each run, then lines of
// words that hold OPTIONS.dataSize bytes (at least one word).
int32_t WriteVerilogMemory(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                           int64_t* lines = nullptr);
// Intel MIF of words of OPTIONS.wordBytes: DEPTH up to the image's end,
// hex addresses and data, stretches of one value as "[a..b] : v;", and
// gaps as ranges of fill unless OPTIONS.fill is None.
int32_t WriteMif(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                   int64_t* lines = nullptr);
// Xilinx COE of words of OPTIONS.wordBytes, hex, from BinaryOrigin on,
// gaps filled: COE has no addresses.
int32_t WriteCoe(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                   int64_t* lines = nullptr);
// C (and C++) source: an array of uint8_t (or wider words) for each run
// (OPTIONS.fill None) or one for the whole image from BinaryOrigin with
// its gaps filled, each with its address and length as macros, named after
// OPTIONS.cName; with a header guard when OPTIONS.cHeader.
int32_t WriteCArray(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                   int64_t* lines = nullptr);

// Whether NAME can begin the C identifiers that WriteCArray makes: a
// letter or "_", then letters, digits and "_", not a keyword of C or C++.
bool IsCIdentifier(std::string_view name);
// An identifier made of TEXT (a file's base name): every character that
// cannot stand in one becomes "_", and one that begins with a digit gets
// "_" before it; "image" for nothing usable.
std::string CIdentifierOf(std::string_view text);

// Intel HEX and S-records whose addresses count words of UNIT (2 or 4)
// bytes: the reader puts the bytes of a record at address A at A * UNIT
// onward; the writers give each record the address of its first byte
// divided by UNIT, records holding whole words and never crossing a 64 Ki
// word block (Intel HEX, with extended linear address records). The
// options' addressUnit is not looked at: UNIT is.
bool ReadIntelHexWords(TSparseImage& image, TStream& stream, const TLoadOptions& options,
                       int32_t unit, TReaderReport* report = nullptr);
bool ReadSRecordWords(TSparseImage& image, TStream& stream, const TLoadOptions& options,
                      int32_t unit, TReaderReport* report = nullptr);
int32_t WriteIntelHexWords(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                           int32_t unit, int64_t* records = nullptr);
int32_t WriteSRecordWords(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                          int32_t unit, int64_t* records = nullptr);

}  // namespace bq
