// The command line of bytequill-cli: what it asks for, and how it is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytequill/formats.h"
#include "bytequill/image_operations.h"
#include "cli/serial_csv.h"
#include "conversion/fileformatreader.h"

namespace bq::cli {

class TRunReport;

// What to do at a question the load puts: ask on the terminal, take the
// records (OK), or stop reading that format (Cancel).
enum class TAnswerMode { Ask, Accept, Stop };

// What to do with a file that begins like records that no reader took.
enum class TFallbackMode { Error, Binary };

// One input as the command line gave it, with the --offset or --place-at
// and the -I in effect there.
struct TInputOperand {
    std::string name;
    int64_t offset = 0;
    std::optional<int64_t> placeAt;  // where its lowest byte goes, instead of OFFSET
    // The format it is read as; none finds it out.
    std::optional<TImageFormat> format;
    bool Moves() const { return offset != 0 || placeAt.has_value(); }
    // Read from a file of that name: not standard input, not inline data.
    bool NamesFile() const { return name != "-" && !name.starts_with("DATA:"); }
};

// An OUTPUT as the command line gave it: FORMAT:PATH, or a path written
// as -O says, else as its extension says, else as Intel HEX.
struct TOutputOperand {
    std::string name;
    TImageFormat format = TImageFormat::IntelHex;
    TFillMode fill = TFillMode::Zero;  // --fill, else the format's own default
};

// An operation on the merged image and the option that asked for it.
struct TStepOption {
    std::string option;  // "--crop", as the messages name it
    TImageStep step;
};

// --serial=ADDRESS:FIRST-LAST: one output for each number, stamped at
// ADDRESS before the operations that follow it.
struct TSerialOption {
    int64_t address = 0;
    int64_t first = 0, last = 0;
    int32_t size = 4;  // bytes of each number
    bool bigEndian = false;
    size_t stepsBefore = 0;  // the operations given before it, applied once
    bool numbersGiven = true;  // false for --serial=ADDRESS, whose numbers --serial-csv gives
};

struct TOptions {
    // Every input, in order.
    std::vector<TInputOperand> inputs;
    TOverlapMode overlap = TOverlapMode::Error;
    std::string output;
    // Every OUTPUT (-o may be given several times), the first of which
    // OUTPUT and OUTPUTFORMAT are; empty for --info and --compare.
    std::vector<TOutputOperand> outputs;
    int32_t dataSize = 32;
    bool dataSizeGiven = false;  // -s: else the output format's own, where it has one
    // Unset: decided by the terminals at hand.
    std::optional<TAnswerMode> checksumMode;
    std::optional<TAnswerMode> missingEndMode;
    TFallbackMode fallback = TFallbackMode::Error;
    // ELF INPUTs: at their run-time addresses instead of their load ones.
    bool elfRunAddresses = false;
    TAddressRecords addressRecords = TAddressRecords::Auto;
    TImageFormat outputFormat = TImageFormat::IntelHex;
    // The formats' own options (--uf2-family), for their readers and
    // writers.
    TFormatOptionValues formatOptions;
    // Zero for Intel HEX, gaps for binary, unless --fill chose; none for
    // records from ELF INPUTs alone, as their tool chains write them.
    TFillMode fill = TFillMode::Zero;
    bool fillGiven = false;
    uint8_t fillByte = 0xFF;
    // S-records: an S0 header of OUTPUT's base name, and the address
    // length (0: by the highest address).
    bool header = true;
    int32_t addressLength = 0;
    // Dropped unless --start-address asks, but kept for ELF INPUTs alone:
    // their entry point.
    bool keepStartAddress = false;
    bool startAddressGiven = false;
    std::optional<uint32_t> startAddress;  // --start-address=ADDRESS
    // In the order given.
    std::vector<TStepOption> steps;
    std::optional<TSerialOption> serial;
    bool verify = false;
    bool sync = true;      // flush the output to the disk before it replaces the target
    int waitSeconds = 30;  // --wait: for another process's lock on the output
    int64_t maxImage = 0;  // --max-image: the most bytes an input's data may take; 0: the machine's
    bool info = false;     // report what the load found and write nothing
    // --compare: load the two INPUTs and tell where they differ.
    bool compare = false;
    std::optional<uint8_t> empty;  // --empty: a value that counts as absent
    bool ignoreStartAddress = false;
    bool quiet = false;
    // Whether a write tells of an output that is mostly fill: a series
    // tells it of its first number only.
    bool fillWarning = true;
    bool help = false;
    bool crcModels = false;  // --crc-models: list them and exit
    bool version = false;
    // --report=json[=FILE]: the run's facts as JSON, to FILE or ("")
    // standard output.
    std::optional<std::string> reportFile;
    // --depfile=FILE: the outputs and the files they were made from, as
    // Make and Ninja read them.
    std::optional<std::string> depfile;
    // --serial-csv=FILE: the numbers and the further columns of a series,
    // a row for each output; --serial-column places the columns,
    // --serial-rows takes some rows only (from 1), as the jobs of -j do.
    std::optional<std::string> serialCsv;
    std::vector<TSerialColumn> serialColumns;
    std::optional<std::pair<int64_t, int64_t>> serialRows;
    std::optional<int> jobs;  // -j N
    // Where the conversion tells those facts while it runs; set by the
    // program, not by the command line.
    TRunReport* record = nullptr;
};

// A command line that asks for something that cannot be done.
class EUsageError : public Exception {
    using Exception::Exception;
};

// Reads ARGUMENTS (without the program name) as GNU tools do; EUsageError
// for anything that is not a valid call.
TOptions ParseArguments(const std::vector<std::string>& arguments);

// EUsageError when records of DATASIZE bytes do not fit S-records with
// ADDRESSLENGTH address bytes.
void CheckSRecordDataSize(int32_t dataSize, int32_t addressLength);

// The texts of --help and --version, made when first asked for rather than
// before every run.
const std::string& UsageText();
const std::string& ProgramVersionText();

}  // namespace bq::cli
