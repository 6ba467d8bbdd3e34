// What a load found out: the format taken, the addresses that records
// wrote, and for each reader that declined the input, where and why.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bytequill/format_options.h"

namespace bq {

enum class TImageFormat {
    IntelHex,
    SRecords,
    Binary,
    Elf,
    Uf2,
    DfuSe,
    TiTxt,
    VerilogMemory,
    Mif,
    Coe,
    CArray,
};

// Why a record reader gave up on its input.
enum class TDeclineReason : uint8_t {
    None,               // the reader took the input
    NoRecords,          // nothing but bytes 0x00 to 0x20, or nothing at all
    NoRecordAtStart,    // the first byte above 0x20 is not the format's record mark
    StrayCharacter,     // after records, a byte above 0x20 that is no record mark
    NotHexDigit,        // a field holds a character that is not a hex digit
    WrongCount,         // a record whose type fixes its length has another count
    AddressTooHigh,     // data at or above 2 GiB, which no image holds
    AddressPastTop,     // data past 0xFFFFFFFF, the top of the address space
    ChecksumCancelled,  // the user answered Cancel at the checksum prompt
    EndsInsideRecord,   // the input ends before the record does
    NoEndRecord,        // the input ends after records, with no end record
    // The text formats' own (TI-TXT, Verilog memory, MIF, COE):
    Unexpected,     // a byte (or the end) where EXPECTED must stand
    NotDigit,       // a character that is no digit of the value's radix
    ValueTooWide,   // a value with more bits than a word holds
    MissingHeader,  // the header lacks EXPECTED before the data
    PastDepth,      // an address at or past the depth that the header gives
};

// A place in the input: a byte offset from where reading began, and the
// line and column (both from 1; a line ends at LF, CR or CR LF) that
// ReadImage works out for it. Line 0 means not known.
struct TTextPosition {
    int64_t offset = 0;
    int64_t line = 0;
    int64_t column = 0;
};

// A run of addresses that records wrote: [first, end).
struct TAddressRun {
    int64_t first = 0;
    int64_t end = 0;
    bool operator==(const TAddressRun&) const = default;
};

// A start address that a file gives and that the image does not hold.
struct TStartAddress {
    enum class TKind {
        Segment,  // Intel HEX 03: CS in the high half of VALUE, IP in the low half
        Linear,   // Intel HEX 05
        SRecord,  // the address of an S7, S8 or S9 record
    };
    TKind kind = TKind::Linear;
    uint32_t value = 0;
    bool operator==(const TStartAddress&) const = default;
};

// The address a start address stands for: CS:IP as CS * 16 + IP.
uint32_t StartAddressValue(const TStartAddress& start);

// What the records that a reader read hold: how many of each kind, the
// addresses they wrote, the checksums they got wrong, the start address
// they gave, and the bytes written twice. A reader fills it as it reads;
// the load report takes it over from the reader that took the input.
struct TRecordsFound {
    int64_t records = 0;  // records read whole, of any type
    int64_t dataRecords = 0;
    // As written by the reader; merged and sorted in the load report.
    std::vector<TAddressRun> runs;
    int64_t checksumErrors = 0;  // records whose checksum was wrong (passed after an OK)
    TTextPosition firstChecksumError;
    std::optional<TStartAddress> startAddress;  // the last one given, which is kept
    // The first start address, when a later one differed from it.
    std::optional<TStartAddress> firstStartAddress;
    // S-records: the data record count that the last count record (S5 or
    // S6) gives.
    std::optional<int64_t> countRecord;
    // Bytes that a record wrote where an earlier one had written (the later
    // wins), how many of them got another value, the first address, and
    // where the record that first did so begins.
    int64_t bytesRewritten = 0;
    int64_t bytesRewrittenDiffering = 0;
    int64_t firstRewriteAddress = 0;
    TTextPosition firstRewrite;
};

// What one run of a record reader found: the records, and for a decline
// why and where it stopped.
struct TReaderReport : TRecordsFound {
    int64_t origin = 0;  // the address that the image's first byte stands for

    TDeclineReason reason = TDeclineReason::None;
    TTextPosition stoppedAt;     // where the reader stopped, for a decline
    uint8_t character = 0;       // the byte it stopped at (NoRecordAtStart,
                                 // StrayCharacter, NotHexDigit)
    bool byteOrderMark = false;  // NoRecordAtStart: the input begins with EF BB BF
    int32_t recordType = 0;      // WrongCount: the record's type
    int32_t extent = 0;          // one past the highest index of the image written
    // The first wrong checksum: the one the record gives, and the one its
    // other bytes call for.
    uint8_t checksumGiven = 0;
    uint8_t checksumExpected = 0;
    // The text formats: what must stand where the reader stopped (a phrase
    // such as "';'"), the radix of a value, the bits of a word, the depth.
    const char* expected = nullptr;
    int32_t radix = 16;
    int32_t wordBits = 0;
    int64_t depth = 0;
    bool atEnd = false;  // Unexpected: the input ended there
};

// A part of an ELF file that a load takes: an allocated section with
// contents, or a loadable segment of a file without section headers.
struct TElfPart {
    std::string name;  // ".text", or "segment 2"
    // Where it is loaded from (the physical address) and where it runs (the
    // virtual one); -1 for one past 0xFFFFFFFF that the image did not take.
    int64_t loadAddress = 0;
    int64_t runAddress = 0;
    int64_t size = 0;
};

// Why an ELF file could not be loaded. FIELD names the header field that
// leads outside the file or the address space, FIELDOFFSET where it lies
// in the file, SUBJECT what it belongs to ("section 3 (.data)").
struct TElfFault {
    enum class TKind {
        None,
        NoSignature,      // the input does not begin with 7F 'E' 'L' 'F'
        Truncated,        // the file ends inside its file header
        BadClass,         // EI_CLASS is neither 32-bit nor 64-bit
        BadByteOrder,     // EI_DATA is neither little- nor big-endian
        BadEntrySize,     // a table's entries are not the size of their header
        PastEnd,          // a table or contents reach past the file's end
        BadName,          // a section's name lies outside the name table
        PastTop,          // contents reach past 0xFFFFFFFF
        EntryPastTop,     // the entry point lies past 0xFFFFFFFF
        Overlap,          // two parts load at the same address
        BeyondFlatImage,  // contents at or above 2 GiB, which a flat image cannot hold
    };
    TKind kind = TKind::None;
    std::string field;
    int64_t fieldOffset = 0;
    // PastEnd: the field of the size or count that goes with FIELD, either
    // of which may be the broken one.
    std::string sizeField;
    int64_t sizeFieldOffset = 0;
    std::string subject;
    std::string other;  // Overlap: the part loaded first
    uint64_t value = 0;
    // PastEnd, PastTop, Overlap, BeyondFlatImage: the bytes or addresses
    // concerned, FIRST to LAST; BadEntrySize, BadName: the size expected or
    // held; PastEnd also the file's size.
    uint64_t first = 0, last = 0;
    uint64_t limit = 0;
};

// What the ELF step found out about its input.
struct TElfReport {
    int32_t bits = 0;  // 32 or 64; 0 while the class is not known
    bool bigEndian = false;
    uint16_t type = 0;     // e_type
    uint16_t machine = 0;  // e_machine
    uint64_t entry = 0;
    // The image took the parts at their run-time addresses instead of their
    // load addresses.
    bool runAddresses = false;
    // The file has no section headers: the parts are its loadable segments.
    bool fromSegments = false;
    std::vector<TElfPart> parts;  // by the address the image took them at
    TElfFault fault;
    int64_t AddressTaken(const TElfPart& part) const {
        return runAddresses ? part.runAddress : part.loadAddress;
    }
};

// Why the reader of a container format (UF2, DfuSe) refused its input:
// the part of the file (a block, an element, the suffix), the field of it
// at fault and the field's offset in the file, and what is wrong.
struct TFormatFault {
    std::string place;  // "block 3"
    std::string field;  // "magicStart1"
    int64_t offset = 0;
    std::string text;  // "is 0x00000000, not 0x0A324655"
};

// A fact a format's reader tells of its input beyond the runs: "family",
// "rp2040 (0xE48BFF56)".
struct TFormatFact {
    std::string label;
    std::string value;
};

// A reader that declined the input, and why.
struct TDecline {
    TImageFormat format = TImageFormat::IntelHex;
    TReaderReport reader;
};

// The whole account of one load; for a record format, what the records of
// the reader that took the input hold.
struct TLoadReport : TRecordsFound {
    TImageFormat format = TImageFormat::Binary;
    int64_t length = 0;
    // The address of the image's first byte: 0 but for a load asked to
    // start the image where the data start (TLoadOptions::floatingOrigin).
    int64_t origin = 0;
    // False only when a single reader was asked for and it declined, for an
    // ELF file that could not be read, or for an input that begins like
    // records that no reader took, refused (TLoadOptions::fallback).
    bool taken = true;
    // The records were taken although the input has no end record: the
    // user accepted that (the missing-end question).
    bool missingEndAccepted = false;
    // The records were taken without an end record because the input's
    // count record gives the number of data records read, as S-record
    // files made without a start address end.
    bool endedByCountRecord = false;
    // The input's first byte above 0x20 (after a UTF-8 byte-order mark)
    // is ':' and a hex digit, or 'S' and a digit.
    bool beginsLikeRecords = false;
    // The binary step read fewer bytes than the source holds; the image is
    // then empty.
    bool shortRead = false;
    int readError = 0;  // the system's errno of that read, 0 when the source just ended

    // Records of the same format after the end record, which the read
    // never reaches, and where the first of them begins.
    int64_t recordsAfterEnd = 0;
    TTextPosition firstAfterEnd;

    // The readers that declined, in the order they were tried.
    std::vector<TDecline> declines;
    // For an input that begins with the ELF signature: what the ELF step
    // found, and for a refused one why.
    TElfReport elf;
    // For a container format: why its reader refused the input, what it
    // tells of it, and what it passed over that the user should hear of.
    TFormatFault fault;
    std::vector<TFormatFact> facts;
    std::vector<std::string> formatWarnings;
    // The format's own options that write the input back as it was (UF2's
    // family, DfuSe's identifiers and target names), for a writer of the
    // same format that was told none.
    TFormatOptionValues writtenWith;

    int64_t BytesWritten() const;
    int64_t LowestAddress() const { return runs.empty() ? 0 : runs.front().first; }
    int64_t HighestAddress() const { return runs.empty() ? -1 : runs.back().end - 1; }
    int64_t FillBytes() const { return length - BytesWritten(); }
    // The decline of the reader whose record mark the input begins with,
    // or null when there is none.
    const TDecline* RelevantDecline() const;
    // For an input taken as binary: the decline that tells users why, when
    // the input looked like records; null for an input that did not.
    const TDecline* BinaryReason() const;
};

// Sorts RUNS and merges those that overlap or touch.
void MergeRuns(std::vector<TAddressRun>& runs);
// The bytes that RUNS (apart from each other) hold.
int64_t RunBytes(std::span<const TAddressRun> runs);

}  // namespace bq
