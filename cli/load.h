// Loading the INPUTs of bytequill-cli: each read as its operand says, the
// load's questions answered as the options say, what it found checked
// before anything is written, and the inputs merged in order into one
// image.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"

namespace bq::cli {

// INPUT as messages name it: "standard input", "inline data" or its path.
std::string SourceName(const std::string& input);

// What a load found, and how its checksum question was answered.
struct TLoaded {
    TLoadReport report;
    std::string checksumStop;  // why a checksum error stopped a reader
};

// Loads INPUT into IMAGE. A stream (standard input, a FIFO) is read whole
// into STREAMINPUTS first, which must outlive the image that refers to it;
// HELD bytes of the inputs before it count towards --max-image.
TLoaded Load(const TInputOperand& input, const TOptions& options, TSparseImage& image,
             std::deque<TDynamicByteArray>& streamInputs, int64_t held = 0);

// A load refused: the readers' reasons as diagnostics in the form editors
// jump to, then a note of what that means and what would take the input.
class ELoadRefused : public Exception {
  public:
    ELoadRefused(std::vector<std::string> diagnostics, const std::string& note)
        : Exception(note), FDiagnostics(std::move(diagnostics)) {}
    const std::vector<std::string>& Diagnostics() const { return FDiagnostics; }

  private:
    std::vector<std::string> FDiagnostics;
};

// Whether the load of INPUT is refused: a reader asked for alone declined,
// an ELF file could not be read, or the input begins like records that no
// reader took and the fallback is an error.
bool Refused(const TInputOperand& input, const TOptions& options, const TLoadReport& report);

// Raises the refusal of a load that Refused says is refused.
[[noreturn]] void Refuse(const TInputOperand& input, const TLoaded& loaded);

// Refuses or warns about what the load made of INPUT, before anything is
// written.
void CheckLoad(const TInputOperand& input, const TOptions& options, const TLoaded& loaded);

// --info: what the load of INPUT found, on standard output, a blank line
// before each input but the FIRST; an input that would be refused is in no
// format, and is refused after its readers' reasons.
void ShowLoadFacts(const TInputOperand& input, const TOptions& options, const TLoaded& loaded,
                   bool first);

// What the report tells of INPUT as it was loaded into IMAGE, before any
// move; nothing without a report.
void RecordInput(const TInputOperand& input, const TOptions& options, const TLoaded& loaded,
                 const TSparseImage& image);

// Moves INPUT's IMAGE and its START address as its --offset or --place-at
// asks; an error where that moves data out of the address space. A start
// address that it moves out is dropped: what was dropped comes back, for
// the caller to tell or to refuse where it was to be written ("" for
// none).
std::string MoveInput(const TInputOperand& input, TSparseImage& image,
                      std::optional<TStartAddress>& start);

// The inputs merged so far, in order, and what the write tells of them.
struct TMerge {
    TSparseImage image;
    std::string names;                   // "boot.hex, app.bin"
    std::vector<std::string> summaries;  // "boot.hex: Intel HEX", one an input
    int64_t common = 0;                  // bytes that several inputs wrote alike
    std::optional<TStartAddress> start;  // the first one given
    std::string startFrom;               // the input that gave it
    std::string droppedStart;            // the first start address a move took out of the space
    TFormatOptionValues writtenWith;     // the inputs' own format options, the first's first
};

// Moves INPUT's IMAGE, as loaded with REPORT, and merges it into MERGE by
// the --overlap rule.
void MergeLoaded(const TInputOperand& input, const TOptions& options, TSparseImage&& image,
                 TLoadReport& report, TMerge& merge);

}  // namespace bq::cli
