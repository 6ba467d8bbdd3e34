#include "cli/load.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <iostream>
#include <memory>

#include "bytequill/memory_text.h"
#include "cli/messages.h"
#include "cli/report.h"
#include "platform/sysutils.h"
#include "platform/terminal.h"

namespace bq::cli {
namespace {

// A question of the load (the checksum prompt, the missing-end question),
// answered by the chosen mode. It remembers why it last answered Cancel,
// so that a refusal says so: the user's answer, the option, or that there
// was no terminal to ask.
class TCommandLineQuestion {
  public:
    // MODE as chosen by OPTION ("--checksum-errors"), or by default when
    // the option was not given.
    TCommandLineQuestion(std::optional<TAnswerMode> chosen, TAnswerMode byDefault,
                         std::string option)
        : FMode(chosen.value_or(byDefault)),
          FChosen(chosen.has_value()),
          FOption(std::move(option)) {}

    TChecksumPrompt Callable() const {
        return [this](std::string_view caption, std::string_view text) {
            return Answer(caption, text);
        };
    }

    // The same for the checksum prompt, with a line after its own that
    // names the record: "fw.hex:2:12: the record's checksum is 0xBD; its
    // bytes call for 0xBC". LOCATE gives the line and column of an offset.
    TChecksumQuestion Question(std::string source,
                               std::function<TTextPosition(int64_t)> locate) const {
        return [this, source = std::move(source), locate = std::move(locate)](
                   std::string_view caption, std::string_view text, const TChecksumFault& fault) {
            const std::string place =
                DescribeDiagnostic(source, locate(fault.offset), "",
                                   "the record's checksum is " + HexByte(fault.given) +
                                       "; its bytes call for " + HexByte(fault.expected));
            return Answer(caption, std::string(text) + "\n" + place);
        };
    }

    const std::string& StopCause() const { return FStopCause; }

  private:
    bool Answer(std::string_view caption, std::string_view text) const {
        if (FMode == TAnswerMode::Accept) return true;
        FStopCause = FChosen && FMode == TAnswerMode::Stop ? "stopped by " + FOption + "=stop"
                                                           : "stopped: no terminal to ask";
        if (FMode == TAnswerMode::Stop) return false;
        // The answer comes from the terminal, whatever standard input is.
        const TTerminalAnswer asked =
            AskOnTerminal(std::string(caption) + ": " + std::string(text) + "\n[OK/Cancel]? ");
        if (!asked.reached) return false;
        FStopCause = std::string(kStoppedByCancel);
        if (!asked.line) return false;
        std::string answer = *asked.line;
        for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return answer == "ok" || answer == "o" || answer == "y" || answer == "yes";
    }

    TAnswerMode FMode;
    bool FChosen;
    std::string FOption;
    mutable std::string FStopCause = std::string(kStoppedByCancel);
};

// Questions are asked only where someone can answer them.
TAnswerMode DefaultAnswerMode(const TInputOperand& input) {
    const bool interactive =
        StandardInputIsTerminal() && StandardErrorIsTerminal() && input.name != "-";
    return interactive ? TAnswerMode::Ask : TAnswerMode::Stop;
}

// The whole of standard input, or of INPUT when it is a FIFO, a pipe or a
// device (a stream of unknown length), read into memory that grows in place.
TDynamicByteArray ReadStandardInput(const std::string& inputName = "-") {
    const bool standard = inputName == "-";
    if (standard && StandardInputIsTerminal())
        std::cerr << kProgram << ": reading standard input from the terminal; end it with "
                  << EndOfInputKeys() << "\n";
    const std::unique_ptr<THandleStream> stream =
        standard ? StandardInputStream()
                 : std::make_unique<THandleStream>(os::OpenStreamFile(inputName), true);
    THandleStream& input = *stream;
    const std::string shown = standard ? "Standard input" : "\"" + inputName + "\"";
    TDynamicByteArray content;
    constexpr int64_t kPiece = 1 << 20;
    for (int32_t length = 0;;) {
        const auto piece = static_cast<int32_t>(std::min<int64_t>(kPiece, INT32_MAX - length));
        if (piece == 0) {
            // As much as an image holds: one byte more is too much.
            char more;
            if (input.Read(&more, 1) == 1) CheckSourceSize(int64_t{INT32_MAX} + 1, shown);
            break;
        }
        content.SetLengthForOverwrite(length + piece);
        const int32_t got = std::max(input.Read(content.Data() + length, piece), 0);
        length += got;
        // The stream fills a read until the input ends: a short one is the
        // end, so ending it once on a terminal is enough.
        if (got < piece) {
            content.SetLength(length);
            break;
        }
    }
    if (input.LastError() != 0)
        throw Exception((standard ? "Could not read standard input: "
                                  : "Could not read \"" + inputName + "\": ") +
                        SysErrorMessage(input.LastError()));
    return content;
}

// Whether INPUT is read whole into memory first, as standard input is.
bool ReadAsAStream(const std::string& input) {
    return input == "-" || (!input.starts_with("DATA:") && os::IsStreamFile(input));
}

// An input (NAME in messages) that describes more data than it holds (an
// ELF file whose parts reuse its bytes) is told of; one whose data, with the HELD bytes of the
// inputs before it, would take more than --max-image is refused before the
// memory is taken.
void CheckExpectedData(const TOptions& options, const std::string& name, int64_t held, int64_t data,
                       int64_t input) {
    constexpr int64_t kNoteworthy = int64_t{256} << 20;
    if (data > kNoteworthy && data / 16 > input)
        Warn(name + ": its " + std::to_string(input) + " bytes describe " + std::to_string(data) +
             " bytes of data");
    const int64_t limit = options.maxImage > 0 ? options.maxImage : os::MemoryForImages();
    if (data > limit - held)
        throw Exception(
            name + ": its " + std::to_string(data) + " bytes of data" +
            (held > 0 ? ", with the " + std::to_string(held) + " of the inputs before it," : "") +
            " would take more than --max-image allows (" + std::to_string(limit) +
            (options.maxImage > 0 ? " bytes" : " bytes: the machine's memory less 1 GiB") +
            "); nothing was loaded");
}

// The declines that explain the load: the one of the reader whose record
// mark the input begins with, or each when none fits its start.
std::vector<const TDecline*> SpeakingDeclines(const TLoadReport& report) {
    if (const TDecline* relevant = report.RelevantDecline()) return {relevant};
    std::vector<const TDecline*> all;
    for (const TDecline& decline : report.declines) all.push_back(&decline);
    return all;
}

// Those declines in the form editors jump to, as SEVERITY, with TAIL after
// each.
std::vector<std::string> DeclineDiagnostics(const TInputOperand& input, const TLoaded& loaded,
                                            std::string_view severity,
                                            const std::string& tail = "") {
    std::vector<std::string> lines;
    for (const TDecline* decline : SpeakingDeclines(loaded.report))
        lines.push_back(
            DescribeDeclineAt(*decline, SourceName(input.name), severity, loaded.checksumStop) +
            tail);
    return lines;
}

// Each reader's reason as a fact of the load, for --info: a line each.
std::string DeclineFacts(const TLoaded& loaded) {
    std::string lines;
    for (const TDecline& decline : loaded.report.declines)
        lines.append("\n").append(DescribeDeclineLabelled(decline, loaded.checksumStop));
    return lines;
}

// A warning at a place of the input, in the form editors jump to.
void WarnAt(const std::string& source, const TTextPosition& at, const std::string& text) {
    std::cerr << DescribeDiagnostic(source, at, "warning", text) << "\n";
}

// The options that would take an input that no reader took.
std::string FallbackHints(const TLoadReport& report) {
    std::string hints;
    if (const TDecline* decline = report.RelevantDecline()) {
        if (decline->reader.reason == TDeclineReason::NoEndRecord)
            hints += "--missing-end=accept takes the records read; ";
        if (decline->reader.reason == TDeclineReason::ChecksumCancelled)
            hints += "--checksum-errors=ignore passes over checksum errors; ";
    }
    return hints + "--fallback=binary takes the input byte for byte";
}

// What the report tells of an input as it was loaded into IMAGE, before
// any move.
TReportInput ReportInputOf(const std::string& name, const TLoadReport& report,
                           const TSparseImage& image, bool refused) {
    TReportInput input;
    input.name = name;
    input.startAddress = report.startAddress;
    // A refused input is in no format; the errors say why.
    input.format = refused ? "none" : FormatKeyword(report.format);
    if (refused) return input;
    const std::vector<TAddressRun> runs = image.Runs();
    input.runCount = static_cast<int64_t>(runs.size());
    // Scattered records make runs by the million: the first are listed.
    constexpr size_t kRunsListed = 1000;
    input.runs.assign(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(
                                                       std::min(runs.size(), kRunsListed)));
    input.bytes = image.BytesHeld();
    return input;
}

// MERGED takes what IMAGE (from INPUT) writes, by the --overlap rule; the
// bytes both write alike are added to COMMON.
void MergeInput(const TOptions& options, TSparseImage& merged, TSparseImage&& image,
                const std::string& input, const std::string& earlierInputs, int64_t& common) {
    TOverlap overlap;
    if (!MergeImage(merged, std::move(image), options.overlap, &overlap))
        throw Exception(input + " writes " + HexAddress(overlap.firstAddress) +
                        " with another byte than " + earlierInputs + ": " + HexByte(overlap.later) +
                        " against " + HexByte(overlap.earlier) + " (" +
                        Counted(overlap.differing, "byte") +
                        " differ); --overlap=last or --overlap=first chooses; nothing was "
                        "written");
    common += overlap.bytes - overlap.differing;
    if (overlap.differing > 0)
        Warn(input + ": " + Counted(overlap.bytes, "byte") + " also written by " + earlierInputs +
             ", " + std::to_string(overlap.differing) + " with different values, first at " +
             HexAddress(overlap.firstAddress) +
             (options.overlap == TOverlapMode::Last ? "; the later input won"
                                                    : "; the earlier input kept"));
}

}  // namespace

std::string SourceName(const std::string& input) {
    if (input == "-") return "standard input";
    if (input.starts_with("DATA:")) return "inline data";
    return input;
}

TLoaded Load(const TInputOperand& input, const TOptions& options, TSparseImage& image,
             std::deque<TDynamicByteArray>& streamInputs, int64_t held) {
    const bool whole = ReadAsAStream(input.name);
    // The image may refer to the input: both live as long as the run.
    if (whole) streamInputs.push_back(ReadStandardInput(input.name));
    TDynamicByteArray* const standardInput = whole ? &streamInputs.back() : nullptr;
    const TCommandLineQuestion checksum(options.checksumMode, DefaultAnswerMode(input),
                                        "--checksum-errors");
    const TCommandLineQuestion missingEnd(options.missingEndMode, DefaultAnswerMode(input),
                                          "--missing-end");
    TLoadReport report;
    TLoadOptions load;
    // The question names the record's place, counted in the input anew:
    // the reader's own stream is not to be moved under it.
    const auto locate = [&input, standardInput](int64_t offset) {
        if (standardInput != nullptr) {
            TMemoryStream stream(
                {standardInput->Data(), static_cast<size_t>(standardInput->Length())});
            return LocateOffset(stream, offset);
        }
        if (input.name.starts_with("DATA:")) {
            TStringStream stream(input.name.substr(5));
            return LocateOffset(stream, offset);
        }
        TFileStream stream(input.name, TFileMode::OpenRead);
        return LocateOffset(stream, offset);
    };
    load.checksumQuestion = checksum.Question(SourceName(input.name), locate);
    load.missingEndPrompt = missingEnd.Callable();
    load.onlyFormat = input.format;
    load.formatOptions = options.formatOptions;
    // Only an explicit --missing-end=stop refuses what a count record ends.
    load.countRecordEnds = options.missingEndMode != TAnswerMode::Stop;
    load.elfRunAddresses = options.elfRunAddresses;
    // Refused or taken as binary is decided by --fallback, from the report.
    load.fallback = TLoadFallback::Binary;
    load.expectedData = [&options, name = SourceName(input.name), held](int64_t data,
                                                                        int64_t bytes) {
        CheckExpectedData(options, name, held, data, bytes);
    };
    if (standardInput != nullptr) {
        TMemoryStream stream({standardInput->Data(), static_cast<size_t>(standardInput->Length())});
        ReadImage(image, stream, load, &report);
    } else {
        LoadImage(input.name, image, load, &report);
    }
    return {std::move(report), checksum.StopCause()};
}

bool Refused(const TInputOperand& input, const TOptions& options, const TLoadReport& report) {
    return !report.taken ||
           (report.format == TImageFormat::Binary && report.beginsLikeRecords &&
            input.format != TImageFormat::Binary && options.fallback == TFallbackMode::Error);
}

void Refuse(const TInputOperand& input, const TLoaded& loaded) {
    const TLoadReport& report = loaded.report;
    const std::string name = SourceName(input.name);
    const TFormatDescription& format = FormatOf(report.format);
    if (format.detection == TDetection::Signature && report.format != TImageFormat::Elf) {
        // A container's faults lie in its blocks and headers, not at a line.
        std::string message =
            name + ": " + DescribeFormatFault(report.fault) + "; nothing was written";
        if (!input.format) message += "; -I binary takes the file byte for byte";
        throw Exception(message);
    }
    if (report.format == TImageFormat::Elf) {
        // An ELF file's faults lie in its headers, not at a line.
        std::string message =
            name + ": " + DescribeElfFault(report.elf.fault) + "; nothing was written";
        if (input.format != TImageFormat::Elf)
            message += "; -I binary takes the file byte for byte";
        throw Exception(message);
    }
    if (!report.taken)
        throw ELoadRefused(DeclineDiagnostics(input, loaded, "error"),
                           name + " is not " + FormatName(report.format) + "; nothing was written");
    throw ELoadRefused(DeclineDiagnostics(input, loaded, "error"),
                       name + " begins like records, but no reader took it; nothing was written; " +
                           FallbackHints(report));
}

void CheckLoad(const TInputOperand& input, const TOptions& options, const TLoaded& loaded) {
    const TLoadReport& report = loaded.report;
    const std::string name = SourceName(input.name);
    if (Refused(input, options, report)) Refuse(input, loaded);
    if (report.shortRead)
        throw Exception(name + ": could not be read whole: " + DescribeShortRead(report) +
                        "; nothing was written");
    for (const std::string& warning : report.formatWarnings) Warn(name + ": " + warning);
    if (report.missingEndAccepted)
        Warn(name + ": no end record; the " + Counted(report.dataRecords, "data record") +
             (report.dataRecords == 1 ? " read was taken" : " read were taken"));
    if (report.bytesRewritten > 0)
        WarnAt(name, report.firstRewrite, DescribeRewrites(report) + "; the later records won");
    if (report.recordsAfterEnd > 0)
        WarnAt(name, report.firstAfterEnd,
               Counted(report.recordsAfterEnd, "record") + " after the end record, not read");
    if (report.firstStartAddress)
        Warn(name +
             ": more than one start address: " + DescribeStartAddress(*report.firstStartAddress) +
             " first, " + DescribeStartAddress(*report.startAddress) + " kept");
    if (report.format != TImageFormat::Binary || !report.beginsLikeRecords ||
        input.format == TImageFormat::Binary)
        return;
    for (const std::string& line :
         DeclineDiagnostics(input, loaded, "warning", "; the input was taken as binary"))
        std::cerr << line << "\n";
}

void ShowLoadFacts(const TInputOperand& input, const TOptions& options, const TLoaded& loaded,
                   bool first) {
    if (!first) std::cout << "\n";
    std::cout << "input: " << SourceName(input.name) << "\n";
    if (Refused(input, options, loaded.report)) {
        std::cout << "format: none" << DeclineFacts(loaded) << "\n" << std::flush;
        Refuse(input, loaded);
    }
    std::cout << DescribeLoadReport(loaded.report, loaded.checksumStop) << std::flush;
}

void RecordInput(const TInputOperand& input, const TOptions& options, const TLoaded& loaded,
                 const TSparseImage& image) {
    if (options.record)
        options.record->AddInput(ReportInputOf(SourceName(input.name), loaded.report, image,
                                               Refused(input, options, loaded.report)));
}

std::string MoveInput(const TInputOperand& input, TSparseImage& image,
                      std::optional<TStartAddress>& start) {
    const int64_t offset = input.placeAt ? PlacementOffset(image, *input.placeAt) : input.offset;
    const std::string option = input.placeAt ? "--place-at=" + HexAddress(*input.placeAt)
                                             : "--offset=" + std::to_string(input.offset);
    const std::string name = SourceName(input.name);
    TMoveFailure failure;
    if (!MoveImage(image, offset, &failure))
        throw Exception(name + ": " + option + " moves " + HexAddress(failure.address) +
                        (failure.belowZero ? " below 0" : " above 0xFFFFFFFF") +
                        "; nothing was written");
    const std::optional<TStartAddress> given = start;
    if (MoveStartAddress(start, offset)) return {};
    start.reset();
    return name + ": " + option + " moves the start address " + DescribeStartAddress(*given) +
           " out of 0x00000000 to 0xFFFFFFFF";
}

void MergeLoaded(const TInputOperand& input, const TOptions& options, TSparseImage&& image,
                 TLoadReport& report, TMerge& merge) {
    const std::string name = SourceName(input.name);
    std::optional<TStartAddress> given = report.startAddress;
    // The format options that name addresses move with the input.
    const int64_t moved = input.placeAt ? PlacementOffset(image, *input.placeAt) : input.offset;
    report.writtenWith = MovedFormatOptions(report.writtenWith, moved);
    const std::string dropped = MoveInput(input, image, given);
    if (merge.droppedStart.empty()) merge.droppedStart = dropped;
    MergeInput(options, merge.image, std::move(image), name, merge.names, merge.common);
    merge.names += (merge.names.empty() ? "" : ", ") + name;
    merge.summaries.push_back(name + ": " + FormatName(report.format));
    // The first input's options win where several give one.
    merge.writtenWith.insert(merge.writtenWith.begin(), report.writtenWith.begin(),
                             report.writtenWith.end());
    switch (MergeStartAddress(merge.start, given)) {
        case TMergedStart::Taken:
            merge.startFrom = name;
            break;
        case TMergedStart::PassedOver:
            Warn(name + ": start address " + DescribeStartAddress(*given) + " passed over; " +
                 DescribeStartAddress(*merge.start) + " of " + merge.startFrom + " kept");
            break;
        case TMergedStart::None:
        case TMergedStart::Same:
            break;
    }
}

}  // namespace bq::cli
