// The run's facts for --report=json: what each input held, what each
// operation did, what each output became, and the warnings and errors
// with the fields of their messages. The human summary on standard error
// is unchanged; the report is made beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "bytequill/image_operations.h"
#include "bytequill/load_report.h"

namespace bq::cli {

// The version of the report's layout: a reader checks it before anything
// else. It grows by one whenever a field changes meaning or goes away;
// fields may be added within one version.
inline constexpr int kReportVersion = 1;

// A warning or an error, split as its message is laid out: "FILE:LINE:
// COLUMN: error: REASON", or "FILE: REASON", or a message alone.
struct TReportMessage {
    std::string message;  // the whole text, as standard error shows it
    std::optional<std::string> file;
    std::optional<int64_t> line, column;
    std::optional<std::string> reason;
};

// A message without a place of its own.
inline TReportMessage MessageOf(std::string text) {
    return {std::move(text), {}, {}, {}, {}};
}

// Splits a line of standard error ("bytequill-cli: warning: ..." or
// "fw.hex:3:1: warning: ...") into its fields; SEVERITY receives
// "warning", "error", "note" or "" for the summary's lines.
TReportMessage ParseMessageLine(const std::string& line, std::string& severity);

struct TReportInput {
    std::string name;    // as the messages name it
    std::string format;  // "intel-hex", "s-records", "binary", "elf"
    std::vector<TAddressRun> runs;
    int64_t runCount = 0;
    int64_t bytes = 0;
    std::optional<TStartAddress> startAddress;
    std::vector<TReportMessage> warnings;
};

struct TReportOperation {
    std::string option;  // "--crc"
    TImageStep step;
    TStepReport report;
    std::optional<int64_t> serial;  // --serial: the number of the file it was applied for
    std::optional<bool> matches;    // --info: whether the value stored is the one computed
};

struct TReportOutput {
    std::string path;                   // as given; "-" for standard output
    std::string format;                 // as for inputs
    std::optional<int64_t> size;        // the file's bytes; none for standard output
    std::optional<int64_t> records;     // none for binary
    int64_t dataBytes = 0;              // the image's bytes written, fill inside the runs included
    std::optional<std::string> sha256;  // of the file, as sha256sum prints it
    uint32_t imageCrc32 = 0;            // CRC-32 of those bytes in address order
    std::optional<int64_t> serial;      // --serial: the number stamped
};

// What one run found and did. Filled by the conversion as it goes; the
// warnings come from the lines of standard error (TStandardErrorTee).
class TRunReport {
  public:
    void AddInput(TReportInput input) { FInputs.push_back(std::move(input)); }
    void AddOperation(TReportOperation operation) {
        if (!operation.serial) operation.serial = FSerial;
        FOperations.push_back(std::move(operation));
    }
    void AddOutput(TReportOutput output) {
        if (!output.serial) output.serial = FSerial;
        FOutputs.push_back(std::move(output));
    }
    // A file read besides the INPUTs (a list of numbers, a manifest).
    void AddDependency(std::string path) { FDependencies.push_back(std::move(path)); }
    const std::vector<std::string>& Dependencies() const { return FDependencies; }
    const std::vector<TReportOutput>& Outputs() const { return FOutputs; }
    // The number of the series' file that what follows is for.
    void SetSerial(std::optional<int64_t> serial) { FSerial = serial; }
    void AddError(TReportMessage error) { FErrors.push_back(std::move(error)); }
    // A line of standard error: its warnings and errors are kept.
    void TakeLine(const std::string& line);
    void SetExitStatus(int status) { FExitStatus = status; }

    // The report as JSON text, ending in a newline.
    std::string Json() const;

  private:
    std::vector<TReportInput> FInputs;
    std::vector<TReportOperation> FOperations;
    std::vector<TReportOutput> FOutputs;
    std::vector<TReportMessage> FWarnings, FErrors;
    int FExitStatus = 0;
    std::optional<int64_t> FSerial;
    std::vector<std::string> FDependencies;
};

// While it lives, what is written to STREAM also goes, a line at a time,
// to REPORT.
class TStandardErrorTee : public std::streambuf {
  public:
    TStandardErrorTee(std::ostream& stream, TRunReport& report);
    ~TStandardErrorTee() override;
    TStandardErrorTee(const TStandardErrorTee&) = delete;
    TStandardErrorTee& operator=(const TStandardErrorTee&) = delete;

  protected:
    int overflow(int c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

  private:
    std::ostream& FStream;
    std::streambuf* FOriginal;
    TRunReport& FReport;
    std::string FLine;
};

// The rule of a dependency file, "TARGETS: PREREQUISITES", with the
// characters that Make and Ninja read otherwise escaped.
std::string DependencyRule(const std::vector<std::string>& targets,
                           const std::vector<std::string>& prerequisites);

// A JSON string of TEXT: quotes, backslashes and control characters
// escaped, bytes that are no UTF-8 as U+FFFD.
std::string JsonString(std::string_view text);

// "intel-hex", as the report and -I/-O name FORMAT.
std::string FormatKeyword(TImageFormat format);

}  // namespace bq::cli
