// How the facts of loads and writes are worded for people: formats, counts,
// addresses, ranges, shares, the readers' reasons, ELF faults, load
// reports, the image operations' reports and why a write fell short. The
// window, the command line and the load report all say them through these,
// so that a program of one's own words them the same way. Each returns
// text in English, without a capital or a full stop where it is a phrase
// to put into a sentence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "bytequill/crc.h"
#include "bytequill/image_operations.h"
#include "bytequill/load_report.h"

namespace bq {

struct TWriteFailure;
struct TLeftover;

// The format's name as users know it: "Intel HEX", "S-record", "binary",
// "ELF".
const char* FormatName(TImageFormat format);

// COUNT and its UNIT, the unit in the plural but for exactly one:
// "1 byte", "2 bytes", "0 records", "1 data record".
std::string Counted(int64_t count, std::string_view unit);

// "0x0000FFFF", eight digits at least.
std::string HexAddress(int64_t address);

// "0x3C".
std::string HexByte(uint8_t value);

// "0x0376E6E7": VALUE in two digits for each of its BYTES.
std::string HexValue(uint64_t value, int32_t bytes);

// "0x00000000 to 0x0000FFFF": the addresses FIRST to LAST, both included.
std::string DescribeRange(int64_t first, int64_t last);

// A size in the unit that keeps it short: "877 B", "1.5 KiB", "128 MiB",
// "2.0 GiB" (one decimal below 10 of the unit).
std::string DescribeSize(int64_t bytes);

// "99.9%": PART of WHOLE (not 0), to a tenth of a percent.
std::string DescribeShare(int64_t part, int64_t whole);

// A start address as users read it: "0x08000043", or "0000:0100" for CS:IP.
std::string DescribeStartAddress(const TStartAddress& start);

// How a checksum error stopped a read where the question was put and
// answered Cancel; a front end that did not ask says why it did not.
inline constexpr std::string_view kStoppedByCancel = "stopped by Cancel";

// Why a reader of FORMAT declined, as one short sentence without a capital
// or a full stop: "'G' is not a hex digit", "no end record after 3 records",
// "checksum error: the record's checksum is 0x3C; its bytes call for 0x3D; stopped by
// Cancel" (CHECKSUMSTOP ends that one).
std::string DescribeDecline(TImageFormat format, const TReaderReport& reader,
                            std::string_view checksumStop = kStoppedByCancel);

// "line 3, column 7" or, where the place is not known, an empty string.
std::string DescribePosition(const TTextPosition& position);

// A diagnostic in the form compilers use, so that editors, build logs and
// CI annotations jump to the place: "fw.hex:3:7: error: MESSAGE", SOURCE
// naming the input as the user named it, SEVERITY "error", "warning" or
// "note"; without a known place "fw.hex: error: MESSAGE".
std::string DescribeDiagnostic(std::string_view source, const TTextPosition& at,
                               std::string_view severity, std::string_view message);

// The decline in that form: "fw.hex:3:7: error: 'G' is not a hex digit
// (Intel HEX reader)"; an empty SEVERITY leaves its word out.
std::string DescribeDeclineAt(const TDecline& decline, std::string_view source,
                              std::string_view severity = {},
                              std::string_view checksumStop = kStoppedByCancel);

// The decline as a fact of the load, not an error: "the Intel HEX reader
// declined at line 1, column 1: the input does not begin with a record:
// it begins with 'S'".
std::string DescribeDeclineLabelled(const TDecline& decline,
                                    std::string_view checksumStop = kStoppedByCancel);

// Why the binary step could not read the source whole: the system's reason,
// or that the source ended early.
std::string DescribeShortRead(const TLoadReport& report);

// "12 bytes written twice, 4 with different values, first at 0x0800FFF0"
// for a report with bytes written twice.
std::string DescribeRewrites(const TLoadReport& report);

// What a load passed over or decided without asking, in one line ("" when
// nothing): bytes written twice, records after the end record, several
// start addresses.
std::string DescribeLoadWarnings(const TLoadReport& report);

// Why an ELF file could not be read, naming the header field that leads
// outside and where it lies: "sh_offset of section 3 (.data), at offset
// 0x2C4: its bytes 0x00001000 to 0x00001FFF reach past the file's end
// (2048 bytes)".
std::string DescribeElfFault(const TElfFault& fault);
// Why a container's reader refused its input: "block 3, magicStart1
// (offset 0x00000604): is 0x00000000, not 0x9E5D5157".
std::string DescribeFormatFault(const TFormatFault& fault);

// The processor an ELF file's e_machine names: "ARM", "RISC-V", or
// "machine 0x1234" for one not known here.
std::string ElfMachineName(uint16_t machine);

// A run where two images differ, FIRSTNAME and SECONDNAME naming them:
// "0x08000010 to 0x0800001F: 16 bytes differ, first 0x12 against 0x34",
// "only in app.hex: 0x08004000 to 0x080047FF (2.0 KiB)".
std::string DescribeDifferenceRun(const TDifferenceRun& run, std::string_view firstName,
                                  std::string_view secondName);

// How many runs a load report lists; the rest are counted.
inline constexpr size_t kRunsListed = 16;

// The whole report, one fact a line, for people to read; the declines as
// DescribeDeclineLabelled words them.
std::string DescribeLoadReport(const TLoadReport& report,
                               std::string_view checksumStop = kStoppedByCancel);

// Why a load was not taken (REPORT.taken false), SOURCE naming the input:
// for an ELF file its fault ("fw.elf: e_shoff ... reaches past the file's
// end"); otherwise the reason of the reader whose record mark the input
// begins with, or of each reader when none fits, a line each in the form
// compilers use ("fw.hex:4:12: error: checksum error: ... (Intel HEX
// reader)"). Empty for a load that was taken.
std::string DescribeLoadFailure(const TLoadReport& report, std::string_view source);

// "0x08000000 to 0x0801FFFF, 0x08040000 to 0x08040FFF": RANGES as given.
std::string DescribeRanges(std::span<const TAddressRun> ranges);

// What a step did, as one short phrase that its name goes before: "kept
// 0x08000000 to 0x0801FFFF: 65536 bytes; 12 bytes outside dropped",
// "filled 3012 bytes", "reversed 512 words of 2 bytes".
std::string DescribeImageStep(const TImageStep& step, const TStepReport& report);

// A stored value as text: "0x15D6E96B", or a digest's bytes in lowercase
// hex digits, as sha256sum prints them.
std::string CheckValueText(const TCheckValueReport& report);

// Why a CRC or checksum could not be stored: "its place 0x08000100 to
// 0x08000103 lies inside its range 0x08000000 to 0x080001FF".
std::string DescribeCheckValueFault(const TCheckValueReport& report);

// A model with its parameters and check value, as --crc-models lists
// them: "CRC-16/MODBUS    width=16,poly=0x8005,...  check=0x4B37".
std::string DescribeCrcModel(const TCrcModel& model);

// A stored value checked, for --info: "CRC-32/ISO-HDLC width=32,...
// over 0x08000000 to 0x0801FFFB, at 0x0801FFFC: computed 0x15D6E96B, found
// 0x15D6E96B: matches".
std::string DescribeCheckValueCheck(const TCheckValueRequest& request,
                                    const TCheckValueCheck& check);

// Why TEXT names no CRC model: "unknown CRC model 'CRC-16/NOPE'".
std::string DescribeCrcModelFault(const TParsedCrcModel& parsed);

// Why a write fell short, and what became of the file: "No space left on
// device; the file keeps its old content", or "...; the file is incomplete;
// its old content is in "B"; the new content is in "N"" (TSaveReport's
// failure).
std::string DescribeWriteFailure(const TWriteFailure& failure);

// What became of a file that an earlier, stopped write left.
std::string DescribeLeftover(const TLeftover& leftover);

}  // namespace bq
