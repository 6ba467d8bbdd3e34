// The read side: how a load runs and what it may ask, the readers of each
// format, detection, and loading from a file or from text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bytequill/errors.h"
#include "bytequill/flat_image.h"
#include "bytequill/format_options.h"
#include "bytequill/load_report.h"
#include "bytequill/progress.h"
#include "bytequill/sparse_image.h"
#include "bytequill/stream.h"

namespace bq {

// The checksum prompt: shown with its caption and its text of three lines;
// true for OK, false for every other answer. An empty prompt answers false.
using TChecksumPrompt = std::function<bool(std::string_view caption, std::string_view text)>;

inline constexpr std::string_view kChecksumCaption = "HEX loader";
inline constexpr std::string_view kIntelHexChecksumText =
    "A checksum error was encountered.\npress OK to ignore errors, CANCEL to stop now.\n"
    "loader mode = intel/8";
inline constexpr std::string_view kSRecordChecksumText =
    "A checksum error was encountered.\npress OK to ignore errors, CANCEL to stop now.\n"
    "loader mode = motorola/";

// The record that the checksum prompt asks about: the offset of its
// checksum field from where the load began, the checksum it gives and the
// one its bytes call for.
struct TChecksumFault {
    int64_t offset = 0;
    uint8_t given = 0, expected = 0;
};

// The checksum prompt with the record it asks about, for a front end that
// names the place beside the prompt's lines.
using TChecksumQuestion = std::function<bool(std::string_view caption, std::string_view text,
                                             const TChecksumFault& fault)>;

// The question put when a record file ends without its end record: the
// same caption and answers as the checksum prompt; true for OK, which
// takes the records read. An empty one answers Cancel.
using TMissingEndPrompt = TChecksumPrompt;

// What becomes of an input that begins like records (':' and a hex digit,
// or 'S' and a digit, after blanks and a UTF-8 byte-order mark) but that no
// record reader took, such as a damaged Intel HEX file.
enum class TLoadFallback {
    // The load fails: the image is left empty, the report is not taken,
    // and its declines say where and why each reader stopped
    // (DescribeLoadReport, DescribeDeclineAt word them).
    Refuse,
    // The input is taken byte for byte as binary, as the window takes it;
    // the report's BinaryReason() tells why.
    Binary,
};

// How a load runs: what it may ask the user, which steps it takes, where
// the image starts. Where it reports what it did is the caller's REPORT.
struct TLoadOptions {
    TChecksumPrompt checksumPrompt{};
    // When set, asked instead of CHECKSUMPROMPT.
    TChecksumQuestion checksumQuestion{};
    TMissingEndPrompt missingEndPrompt{};
    // When set, only that step runs. A record reader that declines then
    // leaves the image empty, and the report says the input was not taken.
    std::optional<TImageFormat> onlyFormat{};
    // The image of a record format starts at the 64 KiB block of its lowest
    // data rather than at address 0 (the report's origin tells where), so
    // that data high up cost no fill.
    bool floatingOrigin = false;
    TProgress progress{};
    // S-records that end without a termination record but with a count
    // record that gives the number of data records read are complete: they
    // are taken without the missing-end question. False keeps the question
    // for them too.
    bool countRecordEnds = true;
    // ELF files: each part at its run-time (virtual) address rather than
    // at the address it is loaded from, as a programmer writes it.
    bool elfRunAddresses = false;
    // Told, before any of the data's memory is taken, how many bytes of
    // data an input whose parts its own headers describe (an ELF file)
    // will hold, and the input's size: an ELF file can describe far more
    // than it holds by reusing its bytes. It may raise to refuse the load.
    std::function<void(int64_t data, int64_t input)> expectedData{};
    // The options of the formats' own readers (UF2's family, DfuSe's
    // target); each reader looks only at its own.
    TFormatOptionValues formatOptions{};
    // A file that begins like records but that no reader took is refused
    // unless this says Binary: its text is no image. (Without ONLYFORMAT.)
    TLoadFallback fallback = TLoadFallback::Refuse;
    // Word-organised text formats (Verilog memory, MIF, COE): the bytes of
    // a word (1, 2, 4 or 8), and whether its most significant byte lies at
    // the lowest address. A MIF's own WIDTH sets its words' size.
    int32_t wordBytes = 1;
    bool wordBigEndian = true;
    // Intel HEX and S-records whose addresses count words of this many
    // bytes (1, 2 or 4).
    int32_t addressUnit = 1;
};

// Read Intel HEX or S-record text from the stream's position into IMAGE.
// True when the format's end record was read and accepted; IMAGE is then
// cut to its extent and the stream stands right after that record. False
// for anything else; IMAGE is then of no use, except that a reader which
// stops only because the input ended before an end record keeps what it
// read (REPORT then tells its extent). Errors of the stream and of the
// image's growth pass through. REPORT, when given, receives what the reader
// found and, for a decline, why and where (as a byte offset; the line is
// ReadImage's work).
bool ReadIntelHex(TArrayOfByte& image, TStream& stream, const TLoadOptions& options,
                  TReaderReport* report = nullptr);
bool ReadSRecords(TArrayOfByte& image, TStream& stream, const TLoadOptions& options,
                  TReaderReport* report = nullptr);
// The same into a sparse image, which takes data anywhere below 4 GiB
// (OPTIONS.floatingOrigin has nothing to do there); a decline leaves in it
// what was read.
bool ReadIntelHex(TSparseImage& image, TStream& stream, const TLoadOptions& options,
                  TReaderReport* report = nullptr);
bool ReadSRecords(TSparseImage& image, TStream& stream, const TLoadOptions& options,
                  TReaderReport* report = nullptr);

// Reads the ELF file that begins at the stream's position: its allocated
// contents, each at its load address (or run-time address, as OPTIONS
// asks) into IMAGE, which must be empty. True when the file could be read;
// false, with REPORT's fault telling which field leads where, for a file
// that is no ELF file or whose headers point outside it or outside the
// address space: nothing is then read outside the file, and IMAGE is of no
// use. A flat image takes the file only when its contents lie below 2 GiB.
// Errors of the stream pass through.
bool ReadElf(TSparseImage& image, TStream& stream, const TLoadOptions& options,
             TElfReport* report = nullptr);
bool ReadElf(TArrayOfByte& image, TStream& stream, const TLoadOptions& options,
             TElfReport* report = nullptr);

// The line and column of OFFSET, counted from the stream's position, whose
// lines end at LF, CR or CR LF; line 0 where the stream ends before it.
// The position is left where it was.
TTextPosition LocateOffset(TStream& stream, int64_t offset);

// Whether the bytes from the stream's position on begin with the ELF
// signature. The position is left where it was.
bool BeginsWithElfSignature(TStream& stream);

// The missing-end question's text for a reader (its checksum prompt's
// TEXT gives the loader mode line) that read DATARECORDS data records:
// headers, counts and address records are no data to load.
std::string MissingEndText(std::string_view checksumText, int64_t dataRecords);

// A source too large for the image it is loaded into: 2 GiB or more for
// a flat image, which holds the whole source; a binary file of more than 4
// GiB for a sparse one, which holds only the data.
class ESourceTooLarge : public Exception {
    using Exception::Exception;
};

// Raises ESourceTooLarge, naming the source as DESCRIPTION, when SIZE bytes
// do not fit an image.
void CheckSourceSize(int64_t size, std::string_view description);

// Detection: an ELF file by its signature, Intel HEX, then S-records, then
// the stream's bytes as they stand, each from the stream's position on
// entry. IMAGE is empty when the binary read came up short, or when the
// input begins like an ELF file that cannot be read (the report is then
// not taken). An input that begins like records that no reader took is
// refused unless OPTIONS.fallback says Binary: IMAGE is then empty, the
// result is the format whose record mark the input begins with, and the
// report is not taken. The result tells which step took it. A record
// reader that read records and found no end record asks
// OPTIONS.missingEndPrompt whether to take them (once per load, for the
// reader whose record mark the input begins with). REPORT, when given,
// receives the whole account of the load.
TImageFormat ReadImage(TArrayOfByte& image, TStream& stream, const TLoadOptions& options,
                       TLoadReport* report = nullptr);
// The same into a sparse image: a binary input lies at address 0 on, and
// the report's image runs from address 0 to the end of the data.
//
// Threads: a large record file (many MiB) read into a sparse image from a
// stream that gives sections (a file, memory, a string) is read in up to
// eight sections at once, each on a thread of its own that ends before the
// call returns; the options' callables (prompts, questions, progress) are
// called on the calling thread only. Loads of different images from
// different streams may run on several threads at once; an image, a
// stream or a report is never to be used by two calls at once.
TImageFormat ReadImage(TSparseImage& image, TStream& stream, const TLoadOptions& options,
                       TLoadReport* report = nullptr);

// Loads SOURCE: the content itself after "DATA:", otherwise a file path
// (EFOpenError when it cannot be opened). The file is closed again on every
// way out.
TImageFormat LoadImage(const std::string& source, TArrayOfByte& image, const TLoadOptions& options,
                       TLoadReport* report = nullptr);
TImageFormat LoadImage(const std::string& source, TSparseImage& image, const TLoadOptions& options,
                       TLoadReport* report = nullptr);

// LoadImage, with the image handed back as a byte string.
std::string LoadFileImage(const std::string& source, const TLoadOptions& options,
                          TLoadReport* report = nullptr);

}  // namespace bq
