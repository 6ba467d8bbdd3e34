// bytequill-cli: the conversion for scripts and build servers.
#include <deque>
#include <iostream>
#include <optional>

#include "cli/load.h"
#include "cli/manifest.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/report.h"
#include "cli/series.h"
#include "cli/steps.h"
#include "cli/write.h"
#include "platform/sysutils.h"
#include "platform/terminal.h"

namespace bq::cli {
namespace {

// The conversion: each INPUT loaded and checked, merged into one image
// where there is more than one or it is moved or changed, then written to
// each OUTPUT, or as a series; --info tells what the loads found instead.
int Convert(const TOptions& options) {
    // Only one INPUT may be standard input; the image may refer to its
    // bytes, and to those of FIFOs and pipes, which therefore live as long
    // as the run.
    std::deque<TDynamicByteArray> standardInput;
    // One input where it lies is the image as loaded; several, one moved,
    // or one changed by operations are merged in order, each as soon as it
    // is loaded, so that memory holds the merge and one input.
    const bool merging = options.inputs.size() > 1 || options.inputs[0].Moves() ||
                         !options.steps.empty() || options.serial;
    TMerge merge;
    TLoadReport report;
    bool allElf = true;
    bool allContainers = true;  // ELF, UF2 or DfuSe: formats found by their signature
    for (size_t i = 0; i < options.inputs.size(); ++i) {
        const TInputOperand& input = options.inputs[i];
        TSparseImage image;
        TLoaded loaded = Load(input, options, image, standardInput, merge.image.BytesHeld());
        RecordInput(input, options, loaded, image);
        if (options.info) ShowLoadFacts(input, options, loaded, i == 0);
        CheckLoad(input, options, loaded);
        allElf = allElf && loaded.report.format == TImageFormat::Elf;
        allContainers =
            allContainers && FormatOf(loaded.report.format).detection == TDetection::Signature;
        // --info merges only to check what --crc and --checksum name.
        if (options.info && !ChecksStoredValues(options)) continue;
        if (!merging) {
            merge.image = std::move(image);
            report = std::move(loaded.report);
            break;
        }
        MergeLoaded(input, options, std::move(image), loaded.report, merge);
    }
    TSparseImage& image = merge.image;
    if (options.info) return ChecksStoredValues(options) ? CheckStoredValues(options, image) : 0;

    const TSummary summary{.merged = merging,
                           .input = SourceName(options.inputs[0].name),
                           .inputs = std::move(merge.summaries),
                           .common = merge.common,
                           .dataAtAddresses = merging || report.format != TImageFormat::Binary};
    if (merging) {
        report.startAddress = merge.start;
        report.writtenWith = std::move(merge.writtenWith);
    }
    if (options.startAddress)
        report.startAddress = TStartAddress{TStartAddress::TKind::Linear, *options.startAddress};
    const std::vector<TOptions> targets = OutputTargets(options, allElf, allContainers);
    CheckDroppedStartAddress(targets, merge.droppedStart);
    if (!options.serial) {
        CheckOutputsApart(targets);
        const std::string notes = merging ? ApplySteps(options, options.steps, image) : "";
        WriteOutputs(targets, image, std::move(report), summary, notes);
        return 0;
    }
    if (options.serialCsv)
        WriteCsvSeries(options, image, report, summary, targets);
    else
        WriteSeries(options, image, report, summary, targets);
    return 0;
}

// One side of --compare: loaded, checked, moved and changed as an input
// of a conversion would be.
struct TCompareSide {
    std::string name;
    TSparseImage image;
    std::optional<TStartAddress> start;
};

TCompareSide LoadSide(const TOptions& options, const TInputOperand& operand,
                      std::deque<TDynamicByteArray>& standardInput) {
    TCompareSide side{SourceName(operand.name), {}, {}};
    const TLoaded loaded = Load(operand, options, side.image, standardInput);
    RecordInput(operand, options, loaded, side.image);
    CheckLoad(operand, options, loaded);
    side.start = loaded.report.startAddress;
    // Compared, a start address moved out of the space is none.
    if (const std::string dropped = MoveInput(operand, side.image, side.start);
        !dropped.empty() && !options.ignoreStartAddress)
        Warn(dropped + "; it counts as none");
    std::vector<TImageStep> steps;
    for (const TStepOption& given : options.steps) steps.push_back(given.step);
    const std::vector<TStepReport> reports = ApplyImageSteps(side.image, steps, options.fillByte);
    if (!reports.empty() && !StepDone(reports.back()))
        throw Exception(side.name + ": " + options.steps[reports.size() - 1].option + ": " +
                        DescribeCheckValueFault(std::get<TCheckValueReport>(reports.back())));
    return side;
}

std::string StartAddressText(const std::optional<TStartAddress>& start) {
    return start ? DescribeStartAddress(*start) : "none";
}

// --compare: where the two INPUTs differ, on standard output as cmp and
// diff tell it; 0 when they are the same, 1 when not.
int Compare(const TOptions& options) {
    std::deque<TDynamicByteArray> standardInput;
    const TCompareSide first = LoadSide(options, options.inputs[0], standardInput);
    const TCompareSide second = LoadSide(options, options.inputs[1], standardInput);
    const TImageComparison found =
        CompareImages(first.image, second.image, {.empty = options.empty});
    // Start addresses are the same when they stand for the same address.
    const bool sameStart =
        options.ignoreStartAddress ||
        (first.start.has_value() == second.start.has_value() &&
         (!first.start || StartAddressValue(*first.start) == StartAddressValue(*second.start)));
    const bool same = found.Same() && sameStart;
    if (options.quiet) return same ? 0 : 1;
    std::string text;
    if (same) {
        text = first.name + " and " + second.name + " are the same: ";
        text += first.image.Empty() ? "no data"
                                    : Counted(first.image.BytesHeld(), "byte") + ", " +
                                          DescribeRange(first.image.First(), first.image.End() - 1);
        if (!options.ignoreStartAddress) text += ", start address " + StartAddressText(first.start);
        std::cout << text << "\n";
        return 0;
    }
    text = first.name + " and " + second.name + " differ:\n";
    for (const TDifferenceRun& run : found.runs)
        text += DescribeDifferenceRun(run, first.name, second.name) + "\n";
    if (found.runCount > static_cast<int64_t>(found.runs.size()))
        text += "and " +
                Counted(found.runCount - static_cast<int64_t>(found.runs.size()), "more run") +
                "\n";
    if (!found.Same())
        text += "in all: " + Counted(found.bytesDiffering, "byte") + " differing, " +
                Counted(found.bytesOnlyInFirst, "byte") + " only in " + first.name + ", " +
                Counted(found.bytesOnlyInSecond, "byte") + " only in " + second.name + "\n";
    if (!sameStart)
        text += "start address: " + StartAddressText(first.start) + " against " +
                StartAddressText(second.start) + "\n";
    std::cout << text;
    return 1;
}

// The refusal of a load: each reader's reason with its place, the note as
// the message that sums them up.
void RecordRefusal(TRunReport& record, const std::vector<std::string>& diagnostics,
                   const std::string& note) {
    for (const std::string& line : diagnostics) {
        std::string severity;
        record.AddError(ParseMessageLine(line, severity));
    }
    record.AddError(MessageOf(note));
}

// A command line that cannot be run, told as GNU tools tell it.
void TellUsageError(const std::string& message) {
    std::cerr << kProgram << ": " << message << "\nTry '" << kProgram
              << " --help' for more information.\n";
}

// A command line refused as it was read still gets the report it asked
// for, so that a build step finds why it failed where it looks.
void ReportRefusedCommandLine(const std::vector<std::string>& arguments,
                              const std::string& reason) {
    TOptions options;
    for (const std::string& argument : arguments) {
        if (argument == "--") break;
        if (argument == "--report=json") options.reportFile = "";
        if (argument.starts_with("--report=json=") && argument.size() > 14)
            options.reportFile = argument.substr(14);
    }
    if (!options.reportFile) return;
    TRunReport record;
    record.AddError(MessageOf(reason));
    record.SetExitStatus(2);
    WriteReport(options, record);
}

// Every error of a conversion reaches the user here, and only here: a
// file by the name the user gave, with the system's reason. Called while
// the error is handled, with the RECORD of the run where there is one;
// the exit status it calls for, TROUBLE but for a usage error.
int TellFailure(TRunReport* record, int trouble) {
    try {
        throw;
    } catch (const EUsageError& error) {
        // Found only once the input is known, as a data size too large for
        // the S-records that its addresses need.
        TellUsageError(error.Message());
        if (record) record->AddError(MessageOf(error.Message()));
        return 2;
    } catch (const ELoadRefused& refusal) {
        // The reasons stand in the form editors jump to, without the
        // program's name before them; what follows is a note.
        for (const std::string& line : refusal.Diagnostics()) std::cerr << line << "\n";
        PrintLines("note: ", refusal.Message());
        if (record) RecordRefusal(*record, refusal.Diagnostics(), refusal.Message());
    } catch (const EFileError& error) {
        PrintLines("", error.FileName() + ": " + error.Reason());
        if (record)
            record->AddError({error.FileName() + ": " + error.Reason(),
                              error.FileName(),
                              {},
                              {},
                              error.Reason()});
    } catch (const ENoted& noted) {
        PrintLines("", noted.Message());
        PrintLines("note: ", noted.Note());
        if (record) record->AddError(MessageOf(noted.Message() + "\n" + noted.Note()));
    } catch (...) {
        const std::string message = CurrentExceptionMessage();
        PrintLines("", message);
        if (record) record->AddError(MessageOf(message));
    }
    return trouble;
}

// The conversion or the comparison that OPTIONS ask for, with its report
// and its dependency file; the exit status.
int Run(TOptions& options) {
    // A comparison's trouble is 2, as cmp's: 1 says the INPUTs differ.
    const int trouble = options.compare ? 2 : 1;
    // --report: the run's facts gathered as it goes, the warnings from
    // what it prints.
    std::optional<TRunReport> record;
    std::optional<TStandardErrorTee> tee;
    if (options.reportFile || options.depfile || options.serialCsv) {
        record.emplace();
        if (options.reportFile) tee.emplace(std::cerr, *record);
        options.record = &*record;
    }
    int status = trouble;
    try {
        status = options.compare ? Compare(options) : Convert(options);
    } catch (...) {
        status = TellFailure(options.record, trouble);
    }
    if (!record) return status;
    tee.reset();
    // A failed run leaves the old dependency file: the build reruns it
    // anyway, as its outputs are older than what it read.
    if (options.depfile && status == 0 && !WriteDependencyFile(options, *record)) status = 1;
    record->SetExitStatus(status);
    if (options.reportFile && !WriteReport(options, *record)) status = std::max(status, 1);
    return status;
}

int Main(const std::vector<std::string>& arguments) {
    // --manifest: jobs, each a command line of its own.
    try {
        if (const std::optional<TManifestCall> manifest = ManifestCallOf(arguments))
            return RunManifest(*manifest);
    } catch (const EUsageError& error) {
        TellUsageError(error.Message());
        return 2;
    }
    TOptions options;
    try {
        options = ParseArguments(arguments);
    } catch (const EUsageError& error) {
        TellUsageError(error.Message());
        ReportRefusedCommandLine(arguments, error.Message());
        return 2;
    }
    if (options.help) {
        std::cout << UsageText();
        return 0;
    }
    if (options.version) {
        std::cout << ProgramVersionText();
        return 0;
    }
    // A series from a list runs in parallel where there is more than one
    // processor to run it on.
    if (options.serialCsv && !options.serialRows &&
        options.jobs.value_or(static_cast<int>(Processors())) > 1)
        return RunCsvSeriesInParallel(arguments, options);
    if (options.crcModels) {
        for (const TCrcModel& model : CrcCatalogue()) std::cout << DescribeCrcModel(model) << "\n";
        return 0;
    }
    return Run(options);
}

}  // namespace
}  // namespace bq::cli

int main(int argc, char** argv) {
    const bq::TStandardStreamsSetup standardStreams;
    return bq::cli::Main(bq::ProgramArguments(argc, argv));
}
