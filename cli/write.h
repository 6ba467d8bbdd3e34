// Writing the image of bytequill-cli: each OUTPUT in its format, with the
// choices that depend on the image, read back for --verify, told in the
// summary line and in the run's report.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cli/options.h"

namespace bq::cli {

// An error with a note after it that says what would do instead: the
// message as any error's, the note on lines of its own.
class ENoted : public Exception {
  public:
    ENoted(const std::string& message, std::string note)
        : Exception(message), FNote(std::move(note)) {}
    const std::string& Note() const { return FNote; }

  private:
    std::string FNote;
};

// What the write tells of the inputs that the image was made from.
struct TSummary {
    bool merged = false;
    std::string input;                // not merged: the one input, as messages name it
    std::vector<std::string> inputs;  // merged: "boot.hex: Intel HEX", one an input
    int64_t common = 0;               // bytes that several inputs wrote alike
    // Whether the inputs put their bytes at addresses of their own
    // (records, containers, a merge), so that the addresses between them
    // are fill, worth a warning where it is most of the output. One binary
    // input's bytes are the image: nothing of it is fill.
    bool dataAtAddresses = false;
};

// The options as each OUTPUT is written with them: its name, its format
// and the fill that goes with it. Inputs that are ALLELF, or ALLCONTAINERS
// of a boot loader, are written as their tool chains write them unless the
// options say otherwise.
std::vector<TOptions> OutputTargets(const TOptions& options, bool allElf, bool allContainers);

// Two OUTPUTs that lead to one file (a link, "./a.hex" and "a.hex") would
// leave only the last one written there: refused before any is written. A
// name that leads nowhere is left to its own write, which says why.
void CheckOutputsApart(std::span<const TOptions> targets);

// A start address that an input's move took out of the space is no reason
// to refuse where none is written (dropped, replaced, or an output format
// without one, such as binary); where an OUTPUT of TARGETS would write it,
// it is dropped with a warning, and only an explicit --start-address=keep
// refuses. DROPPED as MoveInput tells it.
void CheckDroppedStartAddress(std::span<const TOptions> targets, const std::string& dropped);

// Writes IMAGE to OPTIONS.output and tells what it did: NOTES of the
// operations, then the summary line. REPORT is the load's, or one made
// for a merge.
void WriteOutput(const TOptions& options, const TSparseImage& image, TLoadReport report,
                 const TSummary& summary, const std::string& notes);

// Writes IMAGE to each OUTPUT of TARGETS in turn, as WriteOutput does; the
// operations' NOTES go with the first one's summary.
void WriteOutputs(std::span<const TOptions> targets, const TSparseImage& image, TLoadReport report,
                  const TSummary& summary, const std::string& notes);

// A small text file (the report, the dependency file, a series' list) by
// the safe save path; false, after saying why, when it could not be
// written.
bool WriteTextFile(const TOptions& options, const std::string& fileName, const std::string& text);

// The report to its file, by the safe save path, or to standard output;
// false, after saying why, when it could not be written.
bool WriteReport(const TOptions& options, const TRunReport& record);

// --depfile: the outputs written, then the files they were made from (the
// INPUTs that are files, and whatever else the run read).
bool WriteDependencyFile(const TOptions& options, const TRunReport& record);

}  // namespace bq::cli
