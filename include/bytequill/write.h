// The write side: how an image is written, the writers of each format,
// the check that reads a written file back, and the saves that replace a
// file only once its new content is complete.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bytequill/flat_image.h"
#include "bytequill/format_options.h"
#include "bytequill/load_report.h"
#include "bytequill/progress.h"
#include "bytequill/save_report.h"
#include "bytequill/sparse_image.h"
#include "bytequill/stream.h"

namespace bq {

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
    // Only what records wrote, by default: a few KiB at 0x08000000 are 128
    // MiB from address 0. Zero writes from address 0 (the window's, for a
    // flat image the same), Gaps from the lowest address; the save report
    // says how much fill was written. A flat image is written whole.
    TFillMode fill = TFillMode::None;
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
    // Word-organised formats (Verilog memory, MIF, COE, C arrays): the
    // bytes of a word (1, 2, 4 or 8), and whether its most significant
    // byte lies at the lowest address.
    int32_t wordBytes = 1;
    bool wordBigEndian = true;
    // Intel HEX and S-records whose addresses count words of this many
    // bytes (1, 2 or 4).
    int32_t addressUnit = 1;
    // C arrays: what their identifiers begin with, and whether the text is
    // a header, with a guard.
    std::string cName = "image";
    bool cHeader = false;
    // The options of the formats' own writers (UF2's family, DfuSe's
    // target names); each writer looks only at its own.
    TFormatOptionValues formatOptions{};
    // While a save runs, SIGINT, SIGTERM and SIGHUP (on Windows Ctrl+C,
    // Ctrl+Break and the console closing) remove the file of its own or
    // put a target's old content back before they end the process; their
    // handlers are installed only where the program has none of its own
    // (the default action) and are taken away again before the save
    // returns. False leaves the signals alone, for a host program that owns
    // them: a signal may then leave a temporary file (".bytequill-PID-*")
    // that the next save into that folder removes.
    bool handleSignals = true;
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
    NotReadable,        // the reader of the format written does not take it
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
TReadBackComparison CompareIntelHexReadBack(
    TStream& stream, const TSparseImage& image, std::span<const TAddressRun> runs,
    uint8_t fillByte = 0xFF, const std::optional<TStartAddress>& start = std::nullopt);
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

// Threads: the saves below, and the writers on a stream that writes to the
// system (WritesToSystem), lay long record writes out in parts on threads
// of their own, and the file's stream hands full buffers of a long write
// to a thread of its own; all of them end before the call returns, and the
// options' callables are called on the calling thread only. Saves of
// different images to different files may run on several threads at once
// (an image only read may be written by several at once); signal handlers
// (TSaveOptions::handleSignals) are shared by the saves of one process.
//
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

// How a format is written, for its entry in the table of formats
// (bytequill/formats.h).
struct TFormatWriter {
    // Writes the runs of IMAGE that OPTIONS.fill chooses; 0, or -1 when a
    // write fell short. RECORDS, when given, receives what it wrote as
    // COUNTNOUN says.
    int32_t (*write)(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                     int64_t* records) = nullptr;
    // Reads a file that WRITE wrote of IMAGE with OPTIONS and compares it.
    TReadBackComparison (*readBack)(TStream& stream, const TSparseImage& image,
                                    const TSaveOptions& options) = nullptr;
    // The data size the output has (the data bytes a record or block
    // holds), 0 for a format that is bytes as they stand.
    int32_t (*dataSize)(const TSparseImage& image, const TSaveOptions& options) = nullptr;
    // What RECORDS counts ("record", "block", "element"); empty for a
    // format that is bytes as they stand.
    std::string_view countNoun{};
    // The data size (-s) sets how many data bytes a record holds.
    bool takesDataSize = false;
    // The span written when none is asked for; whether it can leave gaps.
    TFillMode defaultFill = TFillMode::Zero;
    bool keepsGaps = true;
    // The data size when none is asked for (0: the front end's own): TI-TXT
    // lines hold 16 bytes as TI's tools write them.
    int32_t defaultDataSize = 0;
};

struct TFormatDescription;

// Writes IMAGE in FORMAT, as its writer does; 0, or -1 when a write fell
// short. A format that is only read raises Exception.
int32_t WriteImage(TStream& stream, const TSparseImage& image, const TFormatDescription& format,
                   const TSaveOptions& options, int64_t* records = nullptr);
// Writes IMAGE in FORMAT to the file FILENAME by the save path that
// replaces a file only once its new content is complete (as
// SaveIntelHexFile does).
int32_t SaveImageFile(const std::string& fileName, const TSparseImage& image,
                      const TFormatDescription& format, const TSaveOptions& options,
                      TSaveReport* report = nullptr);
// Reads a file written of IMAGE in FORMAT back and compares it.
TReadBackComparison CompareReadBack(TStream& stream, const TSparseImage& image,
                                    const TFormatDescription& format, const TSaveOptions& options);

}  // namespace bq
