// The conversion core: the byte image, the Intel HEX writer, the Intel HEX
// and S-record readers, format detection and loading.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/en_de_hex.h"
#include "conversion/load_report.h"
#include "conversion/record_formats.h"
#include "conversion/sparse_image.h"
#include "conversion/wording.h"
#include "platform/dynarray.h"
#include "platform/errors.h"
#include "platform/replacing_file_stream.h"
#include "platform/streams.h"

namespace bq {

// A byte image: the index is the address, from 0; bytes that no record wrote
// hold 0xFF.
using TArrayOfByte = TDynamicByteArray;

// The image holds addresses below 2 GiB: its length is a signed 32-bit count.
inline constexpr int64_t kImageLimit = int64_t{1} << 31;
// How far past an address that does not fit ReserveByte grows the image.
inline constexpr int32_t kGrowthSlack = 0x4000;
// The highest address whose growth still fits a signed 32-bit length.
inline constexpr int32_t kHighestReservableAddress = INT32_MAX - kGrowthSlack;

// The value of DIGITS (1 to 8) hex digits at SOURCE, either case, or -1 at
// the first character that is no hex digit. Eight digits are taken as a
// signed 32-bit value, so FFFFFFFF also gives -1.
inline int32_t DecodeHex(const char* source, int digits) {
    uint32_t result = 0;
    for (int i = 0; i < digits; ++i) {
        const uint8_t value = hex_tables::kDigitValues[static_cast<uint8_t>(source[i])];
        if (value == 0xFF) return -1;
        result = result << 4 | value;
    }
    return static_cast<int32_t>(result);
}

[[noreturn]] void RaiseAddressRange(int32_t address);
void GrowImage(TArrayOfByte& image, int32_t address);

// Makes ADDRESS of IMAGE writable and raises EXTENT past it. An address that
// does not fit grows the image to address + kGrowthSlack, the new bytes
// 0xFF. A negative address or one above kHighestReservableAddress raises
// ERangeError; memory that runs out raises EOutOfMemory. Stores nothing else.
inline void ReserveByte(TArrayOfByte& image, int32_t address, int32_t& extent) {
    if (address < 0 || address > kHighestReservableAddress) RaiseAddressRange(address);
    if (address >= extent) extent = address + 1;
    if (address >= image.Length()) GrowImage(image, address);
}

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

// Told how far a long load or write has come (DONE of TOTAL bytes of its
// input or image), every few MiB. It may raise, EAbort for one, to stop the
// work; the load or write then ends as at any other error.
using TProgress = std::function<void(int64_t done, int64_t total)>;

// The question put when a record file ends without its end record: the
// same caption and answers as the checksum prompt; true for OK, which
// takes the records read. An empty one answers Cancel.
using TMissingEndPrompt = TChecksumPrompt;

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

// A source whose bytes cannot be held by one image (2 GiB or more).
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
// not taken). The result tells which step took it. A record
// reader that read records and found no end record asks
// OPTIONS.missingEndPrompt whether to take them (once per load, for the
// reader whose record mark the input begins with). REPORT, when given,
// receives the whole account of the load.
TImageFormat ReadImage(TArrayOfByte& image, TStream& stream, const TLoadOptions& options,
                       TLoadReport* report = nullptr);
// The same into a sparse image: a binary input lies at address 0 on, and
// the report's image runs from address 0 to the end of the data.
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

// Which address records carry the image past 64 KiB: Auto writes extended
// segment records (02) up to 1 MiB and extended linear ones (04) above,
// Linear always writes 04 records.
enum class TAddressRecords { Auto, Linear };

// What of an image is written: all of it from its first byte (from address
// 0 for an image that starts there), the span that records wrote with fill
// in its gaps, or only what records wrote.
enum class TFillMode { Zero, Gaps, None };

// An image as the writer takes it: its bytes, the address of the first, and
// which of them records wrote. An image made from bytes alone counts as
// written whole, as a binary file's is; one made with WRITTENRUNS (sorted,
// apart, perhaps none) holds fill everywhere else.
struct TImageView {
    TImageView(std::span<const uint8_t> imageBytes) : bytes(imageBytes) {}
    TImageView(std::span<const uint8_t> imageBytes, int64_t imageOrigin,
               std::span<const TAddressRun> writtenRuns)
        : bytes(imageBytes), origin(imageOrigin), written(writtenRuns), writtenWhole(false) {}
    TImageView(const TArrayOfByte& image) : TImageView(image.Bytes()) {}
    // The content as a byte string: byte i is the one at address i.
    TImageView(const std::string& content)
        : TImageView(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(content.data()),
                                              content.size())) {}

    std::span<const uint8_t> bytes;
    int64_t origin = 0;
    std::span<const TAddressRun> written;
    bool writtenWhole = true;
};

// The runs of IMAGE that FILL writes.
std::vector<TAddressRun> RunsToWrite(const TImageView& image, TFillMode fill);
// For a sparse image: from address 0 (Zero) or from its lowest address
// (Gaps) to its end, or its runs (None).
std::vector<TAddressRun> RunsToWrite(const TSparseImage& image, TFillMode fill);

// The data records that the record writers lay RUNS out in, RECORDSIZE
// bytes each: every run from its own first address on, cut at every 64 KiB
// boundary.
int64_t DataRecordCount(std::span<const TAddressRun> runs, int32_t recordSize);

// How an image is written.
struct TSaveOptions {
    int32_t dataSize = 32;  // data bytes per record, limited to 1 to 255
    TAddressRecords addressRecords = TAddressRecords::Auto;
    TFillMode fill = TFillMode::Zero;
    // The byte that fills the gaps of a sparse image; a flat image holds
    // its own (0xFF).
    uint8_t fillByte = 0xFF;
    // When given, written as a record of type 03 (for a segment start
    // address) or 05 before the end-of-file record.
    std::optional<TStartAddress> startAddress{};
    // S-records: the S0 record and its text, and the address length of the
    // data records (2, 3 or 4 bytes; 0 chooses by the highest address).
    bool writeHeader = false;
    std::string header{};
    int32_t addressLength = 0;
    // Whether a file is flushed to the disk before it replaces the target.
    bool sync = true;
    // Hears of every 4 MiB of addresses, then of every MiB of a copy into
    // the target.
    TProgress progress{};
    // Told once when another process holds a lock on the file, before
    // this one waits for it, at most WAITSECONDS; the progress keeps
    // hearing meanwhile, and may raise to stop the wait.
    std::function<void()> waiting{};
    int waitSeconds = 30;
};

// Writes the runs of IMAGE that OPTIONS.fill chooses as Intel HEX records
// of the data size, one write call per line: each run in records from its
// first address on, never across a 64 KiB boundary, with an address record
// (02, or 04 under the address-record rule for the highest address written)
// wherever a record lies in another block than the one before, none before
// block 0; then the start address record, if any, and the end-of-file
// record. 0 when every line was written in full; -1 when a write fell
// short, writing stopped there. RECORDS, when given, receives the number
// of records written.
int32_t WriteIntelHex(TStream& stream, const TImageView& image, const TSaveOptions& options,
                      int64_t* records = nullptr);
// The same for a sparse image, whose gaps become records of fill text
// without ever being held; the text is the same as for a flat image of
// the same bytes.
int32_t WriteIntelHex(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                      int64_t* records = nullptr);

// How a file written from an image reads back.
enum class TReadBackOutcome {
    Same,               // the runs written, each byte as written
    NotIntelHex,        // the reader of the format written does not take it
    OtherAddresses,     // its records cover other addresses than the runs written
    Differs,            // a byte differs from the image's
    OtherStartAddress,  // the bytes are right, the start address is not
};
struct TReadBackComparison {
    TReadBackOutcome outcome = TReadBackOutcome::Same;
    int64_t address = 0;  // where it first differs
};

// Reads Intel HEX from STREAM and compares it, record by record, with the
// RUNS of IMAGE that were written, FILLBYTE in its gaps, and its start
// address with START (none written: none read); nothing read is kept.
TReadBackComparison CompareReadBack(TStream& stream, const TSparseImage& image,
                                    std::span<const TAddressRun> runs, uint8_t fillByte = 0xFF,
                                    const std::optional<TStartAddress>& start = std::nullopt);
// The same for S-records, whose termination record holds START's address,
// or 0 when none was written.
TReadBackComparison CompareSRecordReadBack(
    TStream& stream, const TSparseImage& image, std::span<const TAddressRun> runs, uint8_t fillByte,
    const std::optional<TStartAddress>& start = std::nullopt);

// The address length of the S-records that WriteSRecords writes of IMAGE:
// OPTIONS.addressLength, else 2 up to 0xFFFF, 3 up to 0xFFFFFF, 4 above.
int32_t SRecordAddressLength(const TSparseImage& image, const TSaveOptions& options);
// The most data bytes an S-record with ADDRESSLENGTH address bytes holds.
int32_t LargestSRecordData(int32_t addressLength);

// The record formats, for the one rule of their data size.
enum class TRecordFormat { IntelHex, SRecords };
// The data bytes per record a writer of FORMAT uses when DATASIZE is asked
// for: DATASIZE within 1 to 255 for Intel HEX; for S-records within 1 to
// what a record with ADDRESSLENGTH-byte addresses holds (252, 251 or 250).
// Every writer and front end asks this, and no other rule.
int32_t RecordDataSize(TRecordFormat format, int32_t dataSize, int32_t addressLength = 2);

// Writes the runs of IMAGE that OPTIONS.fill chooses as S-records: the S0
// header if asked for, data records of the data size on the same grid as
// WriteIntelHex (never across a 64 KiB boundary), an S5 or S6 count record,
// and the S9, S8 or S7 record that matches the data records, with the start
// address or 0. 0, or -1 when a write fell short.
int32_t WriteSRecords(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                      int64_t* records = nullptr);

// Where a binary file of IMAGE begins: address 0 for FILL Zero, else its
// lowest address.
int64_t BinaryOrigin(const TSparseImage& image, TFillMode fill);

// Writes IMAGE as its bytes from BinaryOrigin to its end, OPTIONS.fillByte
// in its gaps (OPTIONS.fill None counts as Gaps). 0 when every byte was
// written, -1 when a write fell short.
int32_t WriteBinary(TStream& stream, const TSparseImage& image, const TSaveOptions& options);

// Reads a binary file from STREAM and compares it with what WriteBinary
// writes of IMAGE with OPTIONS.
TReadBackComparison CompareBinaryReadBack(TStream& stream, const TSparseImage& image,
                                          const TSaveOptions& options);

// How many bytes of text WriteIntelHex writes for a whole image of LENGTH
// bytes from address 0 in records of DATASIZE bytes.
int64_t IntelHexTextSize(int64_t length, int32_t dataSize);

// What a save did.
struct TSaveReport {
    int64_t records = 0;
    // The data bytes per record that the writer used (RecordDataSize); 0
    // for binary.
    int32_t recordSize = 0;
    TWriteFailure failure;  // why a write fell short
    // What earlier writes that were stopped left in the target's folder.
    std::vector<TLeftover> leftovers;
};

// Writes IMAGE to the file FILENAME as WriteIntelHex does. The text goes to
// a new file beside the target that replaces it only once all of it was
// written and (with OPTIONS.sync) synced to the disk, so a failed write
// leaves the target as it was (TReplacingFileStream tells the exceptions).
// 0 or -1 as WriteIntelHex. A file that cannot be created raises
// EFCreateError naming FILENAME. The bytes are written straight from IMAGE,
// which the call does not change: a copy would only cost time and memory.
int32_t SaveIntelHexFile(const std::string& fileName, const TImageView& image,
                         const TSaveOptions& options, TSaveReport* report = nullptr);
int32_t SaveIntelHexFile(const std::string& fileName, const TSparseImage& image,
                         const TSaveOptions& options, TSaveReport* report = nullptr);
// The same for WriteSRecords and WriteBinary.
int32_t SaveSRecordFile(const std::string& fileName, const TSparseImage& image,
                        const TSaveOptions& options, TSaveReport* report = nullptr);
int32_t SaveBinaryFile(const std::string& fileName, const TSparseImage& image,
                       const TSaveOptions& options, TSaveReport* report = nullptr);

}  // namespace bq
