// bytequill-cli: the conversion for scripts and build servers.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <iostream>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "bytequill/memory_text.h"
#include "cli/manifest.h"
#include "cli/options.h"
#include "cli/report.h"
#include "platform/replacing_file_stream.h"
#include "platform/sysutils.h"
#include "platform/terminal.h"

namespace bq::cli {
namespace {

constexpr const char* kProgram = "bytequill-cli";

// Every line of TEXT after PREFIX, so that each line of a message carries
// the program's name, as GNU tools print them.
void PrintLines(std::string_view prefix, std::string_view text) {
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::cerr << kProgram << ": " << prefix << text.substr(start, end - start) << "\n";
        start = end + 1;
    }
}

void Warn(const std::string& text) {
    PrintLines("warning: ", text);
}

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
TAnswerMode DefaultAnswerMode(const TOptions& options) {
    const bool interactive =
        StandardInputIsTerminal() && StandardErrorIsTerminal() && options.input != "-";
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

std::string SourceName(const std::string& input) {
    if (input == "-") return "standard input";
    if (input.starts_with("DATA:")) return "inline data";
    return input;
}

std::string OutputName(const std::string& output) {
    return output == "-" ? "standard output" : output;
}

// What a load found, and how its checksum question was answered.
struct TLoaded {
    TLoadReport report;
    std::string checksumStop;  // why a checksum error stopped a reader
};

// Whether INPUT is read whole into memory first, as standard input is.
bool ReadAsAStream(const std::string& input) {
    return input == "-" || (!input.starts_with("DATA:") && os::IsStreamFile(input));
}

// An input that describes more data than it holds (an ELF file whose parts
// reuse its bytes) is told of; one whose data, with the HELD bytes of the
// inputs before it, would take more than --max-image is refused before the
// memory is taken.
void CheckExpectedData(const TOptions& options, int64_t held, int64_t data, int64_t input) {
    constexpr int64_t kNoteworthy = int64_t{256} << 20;
    const std::string name = SourceName(options.input);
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

TLoaded Load(const TOptions& options, TSparseImage& image,
             std::deque<TDynamicByteArray>& streamInputs, int64_t held = 0) {
    const bool whole = ReadAsAStream(options.input);
    // The image may refer to the input: both live as long as the run.
    if (whole) streamInputs.push_back(ReadStandardInput(options.input));
    TDynamicByteArray* const standardInput = whole ? &streamInputs.back() : nullptr;
    const TCommandLineQuestion checksum(options.checksumMode, DefaultAnswerMode(options),
                                        "--checksum-errors");
    const TCommandLineQuestion missingEnd(options.missingEndMode, DefaultAnswerMode(options),
                                          "--missing-end");
    TLoadReport report;
    TLoadOptions load;
    // The question names the record's place, counted in the input anew:
    // the reader's own stream is not to be moved under it.
    const auto locate = [&options, standardInput](int64_t offset) {
        if (standardInput != nullptr) {
            TMemoryStream stream(
                {standardInput->Data(), static_cast<size_t>(standardInput->Length())});
            return LocateOffset(stream, offset);
        }
        if (options.input.starts_with("DATA:")) {
            TStringStream stream(options.input.substr(5));
            return LocateOffset(stream, offset);
        }
        TFileStream stream(options.input, TFileMode::OpenRead);
        return LocateOffset(stream, offset);
    };
    load.checksumQuestion = checksum.Question(SourceName(options.input), locate);
    load.missingEndPrompt = missingEnd.Callable();
    load.onlyFormat = options.inputFormat;
    load.formatOptions = options.formatOptions;
    // Only an explicit --missing-end=stop refuses what a count record ends.
    load.countRecordEnds = options.missingEndMode != TAnswerMode::Stop;
    load.elfRunAddresses = options.elfRunAddresses;
    // Refused or taken as binary is decided by --fallback, from the report.
    load.fallback = TLoadFallback::Binary;
    load.expectedData = [&options, held](int64_t data, int64_t input) {
        CheckExpectedData(options, held, data, input);
    };
    if (standardInput != nullptr) {
        TMemoryStream stream({standardInput->Data(), static_cast<size_t>(standardInput->Length())});
        ReadImage(image, stream, load, &report);
    } else {
        LoadImage(options.input, image, load, &report);
    }
    return {std::move(report), checksum.StopCause()};
}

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
std::vector<std::string> DeclineDiagnostics(const TOptions& options, const TLoaded& loaded,
                                            std::string_view severity,
                                            const std::string& tail = "") {
    std::vector<std::string> lines;
    for (const TDecline* decline : SpeakingDeclines(loaded.report))
        lines.push_back(
            DescribeDeclineAt(*decline, SourceName(options.input), severity, loaded.checksumStop) +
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

// Whether the load of INPUT is refused: a reader asked for alone declined,
// an ELF file could not be read, or the input begins like records that no
// reader took and the fallback is an error.
bool Refused(const TOptions& options, const TLoadReport& report) {
    return !report.taken || (report.format == TImageFormat::Binary && report.beginsLikeRecords &&
                             options.inputFormat != TImageFormat::Binary &&
                             options.fallback == TFallbackMode::Error);
}

// Raises the refusal of a load that Refused says is refused.
[[noreturn]] void Refuse(const TOptions& options, const TLoaded& loaded) {
    const TLoadReport& report = loaded.report;
    const std::string name = SourceName(options.input);
    const TFormatDescription& format = FormatOf(report.format);
    if (format.detection == TDetection::Signature && report.format != TImageFormat::Elf) {
        // A container's faults lie in its blocks and headers, not at a line.
        std::string message =
            name + ": " + DescribeFormatFault(report.fault) + "; nothing was written";
        if (!options.inputFormat) message += "; -I binary takes the file byte for byte";
        throw Exception(message);
    }
    if (report.format == TImageFormat::Elf) {
        // An ELF file's faults lie in its headers, not at a line.
        std::string message =
            name + ": " + DescribeElfFault(report.elf.fault) + "; nothing was written";
        if (options.inputFormat != TImageFormat::Elf)
            message += "; -I binary takes the file byte for byte";
        throw Exception(message);
    }
    if (!report.taken)
        throw ELoadRefused(DeclineDiagnostics(options, loaded, "error"),
                           name + " is not " + FormatName(report.format) + "; nothing was written");
    throw ELoadRefused(DeclineDiagnostics(options, loaded, "error"),
                       name + " begins like records, but no reader took it; nothing was written; " +
                           FallbackHints(report));
}

// Refuses or warns about what the load made of the input, before anything
// is written.
void CheckLoad(const TOptions& options, const TLoaded& loaded) {
    const TLoadReport& report = loaded.report;
    const std::string name = SourceName(options.input);
    if (Refused(options, report)) Refuse(options, loaded);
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
        options.inputFormat == TImageFormat::Binary)
        return;
    for (const std::string& line :
         DeclineDiagnostics(options, loaded, "warning", "; the input was taken as binary"))
        std::cerr << line << "\n";
}

// Reads the written file back with the reader of its format and compares
// it with what was written: the same runs of addresses, and the same bytes
// in them.
void Verify(const TSparseImage& image, const TFormatDescription& format, const TSaveOptions& save,
            const std::string& fileName) {
    TFileStream stream(fileName, TFileMode::OpenRead);
    const std::string name = "\"" + ExpandFileName(fileName) + "\"";
    const TReadBackComparison found = CompareReadBack(stream, image, format, save);
    switch (found.outcome) {
        case TReadBackOutcome::Same:
            return;
        case TReadBackOutcome::NotReadable:
            throw Exception("Verification failed: " + name + " does not read back as " +
                            std::string(format.title));
        case TReadBackOutcome::OtherAddresses:
            // Bytes as they stand have no addresses of their own: only
            // their length can be other.
            throw Exception("Verification failed: " + name +
                            (format.writer->countNoun.empty()
                                 ? " has another length than written"
                                 : " holds other addresses than those written"));
        case TReadBackOutcome::OtherStartAddress:
            throw Exception("Verification failed: " + name + " holds another start address than " +
                            (save.startAddress ? DescribeStartAddress(*save.startAddress)
                                               : std::string("none")));
        case TReadBackOutcome::Differs:
            break;
    }
    throw Exception("Verification failed: " + name + " differs from the image at address " +
                    HexAddress(found.address));
}

// Writes the runs of IMAGE that SAVE.fill chooses in the output format;
// --verify reads them back.
void Write(const TOptions& options, const TSparseImage& image, const TSaveOptions& save,
           int64_t& records) {
    const TFormatDescription& format = FormatOf(options.outputFormat);
    if (options.output == "-") {
        const std::unique_ptr<THandleStream> stream = StandardOutputStream();
        THandleStream& output = *stream;
        const bool written = WriteImage(output, image, format, save, &records) == 0;
        if (!output.Flush() || !written)
            throw Exception("standard output: " + SysErrorMessage(output.LastError()));
        return;
    }
    TSaveReport saved;
    TSaveOptions withNotes = save;
    withNotes.waiting = [&options] {
        PrintLines("", options.output + ": another process holds a lock on it; waiting at most " +
                           std::to_string(options.waitSeconds) + " s");
    };
    const int32_t result = SaveImageFile(options.output, image, format, withNotes, &saved);
    for (const TLeftover& leftover : saved.leftovers) Warn(DescribeLeftover(leftover));
    records = saved.records;
    if (result != 0) throw Exception(options.output + ": " + DescribeWriteFailure(saved.failure));
    if (options.verify) Verify(image, format, save, options.output);
}

// " -> fw.hex: 2 records", the end of a summary line.
std::string OutputPart(const TOptions& options, const TSparseImage& image, int64_t records) {
    std::string part = " -> " + OutputName(options.output) + ": ";
    const TFormatDescription& format = FormatOf(options.outputFormat);
    if (format.writer->countNoun.empty()) {
        const int64_t origin = BinaryOrigin(image, options.fill);
        part += Counted(image.End() - origin, "byte") + " from " + HexAddress(origin);
    } else {
        part += Counted(records, format.writer->countNoun);
    }
    if (options.verify) part += ", verified";
    return part;
}

// "fw.s19: S-record, 18 bytes, 0x00000000 to 0x00000011", the summary's
// part before the output's.
std::string LoadPart(const TOptions& options, const TLoadReport& report,
                     const TSparseImage& image) {
    std::string line = SourceName(options.input) + ": " + FormatName(report.format);
    if (report.missingEndAccepted) line += " without an end record";
    if (const TDecline* reason = report.BinaryReason())
        line += " (" + std::string(FormatName(reason->format)) +
                " reader: " + DescribeDecline(reason->format, reason->reader) + ")";
    // Without the fill, the bytes that records wrote; else the image's.
    line += ", " + Counted(options.fill == TFillMode::Zero || report.format == TImageFormat::Binary
                               ? report.length
                               : report.BytesWritten(),
                           "byte");
    if (report.format != TImageFormat::Binary && !report.runs.empty()) {
        line += ", " + DescribeRange(report.LowestAddress(), report.HighestAddress());
        // The share of what is written that no record wrote.
        const int64_t output = options.fill == TFillMode::Zero   ? image.End()
                               : options.fill == TFillMode::Gaps ? image.End() - image.First()
                                                                 : image.BytesHeld();
        const int64_t fill = output - report.BytesWritten();
        if (2 * fill > output) line += ", " + DescribeShare(fill, output) + " fill";
    }
    return line;
}

// Several inputs, or one moved: "boot.hex: Intel HEX, app.bin: binary;
// 2048 bytes, 0x08000000 to 0x080007FF -> fw.hex: 66 records"
std::string MergedSummaryLine(const TOptions& options, const std::vector<std::string>& inputs,
                              const TSparseImage& image, int64_t common, int64_t records) {
    std::string line;
    for (const std::string& input : inputs) line += (line.empty() ? "" : ", ") + input;
    line += "; " + Counted(image.BytesHeld(), "byte");
    if (!image.Empty()) line += ", " + DescribeRange(image.First(), image.End() - 1);
    // Bytes that several inputs write alike need no choice, but are told.
    if (common > 0) line += ", " + Counted(common, "byte") + " written alike by two inputs";
    return line + OutputPart(options, image, records);
}

// Data at or above 2 GiB are too far from address 0 to be written from there.
void CheckFillFromZero(const TOptions& options, const TLoadReport& report) {
    if (options.fill != TFillMode::Zero || report.length <= kImageLimit) return;
    throw Exception(
        OutputName(options.output) + ": the data reach " + HexAddress(report.HighestAddress()) +
        "; written with --fill=zero from address 0 the output would be " +
        DescribeSize(options.outputFormat == TImageFormat::Binary
                         ? report.length
                         : IntelHexTextSize(report.length, options.dataSize)) +
        "; --fill=gaps writes only " +
        DescribeRange(report.LowestAddress(), report.HighestAddress()) + "; nothing was written");
}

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

// Without --fill, an output that would cover more than 64 MiB of
// addresses, 99% of them fill, is not written: a few KiB at 0x08000000 are
// 128 MiB from address 0, which nobody who left the choice to the default
// meant. The window asks at the same point; here the note names the
// choices, and an explicit --fill writes what it says.
void CheckMostlyFill(const TOptions& options, const TSparseImage& image) {
    constexpr int64_t kLargeOutput = int64_t{64} << 20;
    if (options.fillGiven || options.fill == TFillMode::None || image.Empty()) return;
    const bool fromZero = options.fill == TFillMode::Zero;
    const int64_t span = image.End() - (fromZero ? 0 : image.First());
    const int64_t data = image.BytesHeld();
    if (span <= kLargeOutput || (span - data) * 100 < span * 99) return;
    const std::string onlyData =
        Counted(data, "byte") + ", " + DescribeRange(image.First(), image.End() - 1);
    const TFormatDescription& format = FormatOf(options.outputFormat);
    const bool noGaps = format.writer != nullptr && !format.writer->keepsGaps;
    throw ENoted(
        OutputName(options.output) + ": written " +
            (fromZero ? "from address 0" : "from the lowest address") +
            ", the output would cover " + DescribeSize(span) + " of addresses, " +
            DescribeShare(span - data, span) + " of them fill, for " + onlyData +
            "; nothing was written",
        noGaps ? "a " + std::string(format.name) +
                     " file has no gaps: -O intel-hex or -O s-records with --fill=none "
                     "writes only the data; --fill=gaps writes the " +
                     std::string(format.name) + " file all the same"
               : "--fill=none writes only the data (" + onlyData +
                     "), as objcopy and srec_cat write them; --fill=zero writes from address 0 "
                     "all the same");
}

// The S-record choices that depend on the image: the address length, and
// whether the data size fits it.
void SetUpSRecords(const TOptions& options, const TSparseImage& image, TSaveOptions& save) {
    save.writeHeader = options.header;
    if (options.output != "-") save.header = ExtractFileName(options.output);
    save.addressLength = options.addressLength;
    // A name that says its records (.s28 for S2, .s37 for S3) gets them at
    // least, where the data size fits them; --address-length says otherwise.
    if (options.addressLength == 0 && options.output != "-") {
        const std::string name = ExtractFileName(options.output);
        const size_t dot = name.rfind('.');
        std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const int32_t named = extension == "s28" ? 3 : extension == "s37" ? 4 : 0;
        if (named > SRecordAddressLength(image, save) &&
            options.dataSize <= LargestSRecordData(named))
            save.addressLength = named;
    }
    const int32_t length = SRecordAddressLength(image, save);
    if (!image.Empty() && image.End() - 1 > (int64_t{1} << (8 * length)) - 1)
        throw Exception(OutputName(options.output) + ": the data reach " +
                        HexAddress(image.End() - 1) + ", beyond S-records with " +
                        std::to_string(length) + "-byte addresses; nothing was written");
    CheckSRecordDataSize(options.dataSize, length);
}

// C arrays: named after OUTPUT unless --c-name names them, and a header
// with its guard where OUTPUT is one.
void SetUpCArray(const TOptions& options, TSaveOptions& save) {
    if (options.output == "-") return;
    std::string base = ExtractFileName(options.output);
    const size_t dot = base.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : base.substr(dot + 1);
    save.cHeader = extension == "h" || extension == "hh" || extension == "hpp";
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    save.cName = CIdentifierOf(base);
}

// Moves INPUT's IMAGE and its START address as its --offset or --place-at
// asks; an error where that moves data out of the address space. A start
// address that it moves out is dropped: what was dropped comes back, for
// the caller to tell or to refuse where it was to be written ("" for
// none).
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

// A start address that an input's move took out of the space is no reason
// to refuse where none is written (dropped, replaced, or an output format
// without one, such as binary); where an OUTPUT of TARGETS would write it,
// it is dropped with a warning, and only an explicit --start-address=keep
// refuses. DROPPED as MoveInput tells it.
void CheckDroppedStartAddress(std::span<const TOptions> targets, const std::string& dropped) {
    const auto writes = [](const TOptions& target) {
        return target.keepStartAddress && !target.startAddress &&
               (target.outputFormat == TImageFormat::IntelHex ||
                target.outputFormat == TImageFormat::SRecords);
    };
    const auto writing = std::find_if(targets.begin(), targets.end(), writes);
    if (dropped.empty() || writing == targets.end()) return;
    if (writing->startAddressGiven) throw Exception(dropped + "; nothing was written");
    Warn(dropped + ", so the output has none of it (--start-address=keep refuses instead)");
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

// Applies the image operations in order; what each did, a line each for
// the summary. Fill that --swap had to make is a warning.
std::string ApplySteps(const TOptions& options, std::span<const TStepOption> given,
                       TSparseImage& image) {
    std::vector<TImageStep> steps;
    for (const TStepOption& option : given) steps.push_back(option.step);
    const std::vector<TStepReport> reports = ApplyImageSteps(image, steps, options.fillByte);
    std::string notes;
    for (size_t i = 0; i < reports.size(); ++i) {
        const TStepOption& option = given[i];
        if (options.record && StepDone(reports[i]))
            options.record->AddOperation({option.option, steps[i], reports[i], {}, {}});
        const auto* check = std::get_if<TCheckValueReport>(&reports[i]);
        if (!StepDone(reports[i]))
            throw Exception(option.option + ": " + DescribeCheckValueFault(*check) +
                            "; nothing was written");
        if (check != nullptr && check->gapBytes > 0)
            Warn(option.option + ": " + Counted(check->gapBytes, "gap byte") +
                 " inside its range " + DescribeRange(check->over.first, check->over.end - 1) +
                 (check->gapBytes == 1 ? " was" : " were") + " counted as " +
                 HexByte(options.fillByte));
        if (const auto* swapped = std::get_if<TSwapReport>(&reports[i]);
            swapped && swapped->filled > 0)
            Warn(option.option + "=" + std::to_string(std::get<TSwapStep>(steps[i]).width) + ": " +
                 Counted(swapped->filled, "unwritten byte") +
                 " in partly written words filled with " + HexByte(options.fillByte));
        notes += option.option + " " + DescribeImageStep(steps[i], reports[i]) + "\n";
    }
    return notes;
}

// What the report tells of an output once it is written: its size and
// SHA-256 read back from the file, the CRC-32 of the image's bytes that it
// holds.
void RecordOutput(const TOptions& options, const TSparseImage& image, const TSaveOptions& save,
                  int64_t records) {
    const TFormatDescription& format = FormatOf(options.outputFormat);
    // A format of bytes as they stand holds them from its origin on.
    const bool binary = format.writer->countNoun.empty();
    TReportOutput output;
    output.path = options.output;
    // The dependency file needs only the names; a report and a series'
    // list the facts.
    if (!options.reportFile && !options.serialCsv)
        return options.record->AddOutput(std::move(output));
    output.format = std::string(format.name);
    if (!binary) output.records = records;
    std::vector<TAddressRun> runs;
    if (binary && !image.Empty())
        runs.push_back({BinaryOrigin(image, save.fill), image.End()});
    else if (!binary)
        runs = RunsToWrite(image, save.fill);
    TCrc crc(*FindCrcModel("CRC-32"));
    std::vector<uint8_t> block(1 << 16);
    for (const TAddressRun& run : runs) {
        output.dataBytes += run.end - run.first;
        for (int64_t at = run.first; at < run.end;) {
            const auto count = static_cast<size_t>(
                std::min<int64_t>(static_cast<int64_t>(block.size()), run.end - at));
            image.Read(at, {block.data(), count}, save.fillByte);
            crc.Update(block.data(), count);
            at += static_cast<int64_t>(count);
        }
    }
    output.imageCrc32 = static_cast<uint32_t>(crc.Value());
    if (options.output != "-") {
        TFileStream stream(options.output, TFileMode::OpenRead);
        TDigest digest(TDigestKind::Sha256);
        int64_t size = 0;
        for (;;) {
            const int32_t got =
                stream.Read(block.data(), static_cast<int32_t>(block.size()));
            if (got <= 0) break;
            digest.Update(block.data(), static_cast<size_t>(got));
            size += got;
        }
        output.size = size;
        TCheckValueReport value;
        value.digest = digest.Finish();
        output.sha256 = CheckValueText(value);
    }
    options.record->AddOutput(std::move(output));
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
    input.runs.assign(runs.begin(),
                      runs.begin() + static_cast<std::ptrdiff_t>(std::min(runs.size(), kRunsListed)));
    input.bytes = image.BytesHeld();
    return input;
}

// A small text file (the report, the dependency file) by the safe save
// path; false, after saying why, when it could not be written.
bool WriteTextFile(const TOptions& options, const std::string& fileName, const std::string& text) {
    try {
        TReplacingFileStream stream(fileName, options.sync, {}, {}, options.waitSeconds);
        const bool written =
            stream.Write(text.data(), static_cast<int32_t>(text.size())) ==
            static_cast<int32_t>(text.size());
        if (stream.Commit() && written) return true;
        PrintLines("", fileName + ": " + DescribeWriteFailure(stream.Failure()));
    } catch (const EFileError& error) {
        PrintLines("", error.FileName() + ": " + error.Reason());
    } catch (...) {
        PrintLines("", fileName + ": " + CurrentExceptionMessage());
    }
    return false;
}

// What the summary line tells of the inputs.
struct TSummary {
    bool merged = false;
    std::vector<std::string> inputs;  // "boot.hex: Intel HEX"
    int64_t common = 0;               // bytes that several inputs wrote alike
};

// Writes IMAGE to OPTIONS.output and tells what it did: NOTES of the
// operations, then the summary line. REPORT is the load's, or one made
// for a merge.
void WriteOutput(const TOptions& options, const TSparseImage& image, TLoadReport report,
                 const TSummary& summary, const std::string& notes) {
    if (summary.merged) {
        report.runs = image.Runs();
        report.length = image.End();
    }
    CheckFillFromZero(options, report);
    // A data size too large for the S-records is a usage error: told first.
    if (options.outputFormat == TImageFormat::SRecords)
        CheckSRecordDataSize(options.dataSize,
                             SRecordAddressLength(image, {.addressLength = options.addressLength}));
    CheckMostlyFill(options, image);
    if (options.fillWarning && options.fill == TFillMode::Zero &&
        report.format != TImageFormat::Binary && report.length > (1 << 20) &&
        2 * report.FillBytes() > report.length)
        Warn(OutputName(options.output) + ": " + DescribeShare(report.FillBytes(), report.length) +
             " of the " + std::to_string(report.length) +
             "-byte image is fill; --fill=none writes only the data, as objcopy and srec_cat "
             "do; --fill=gaps writes " +
             DescribeRange(report.LowestAddress(), report.HighestAddress()));
    TSaveOptions save;
    // The data size asked for, else the format's own (TI-TXT's 16 a line).
    const int32_t ownDataSize = FormatOf(options.outputFormat).writer->defaultDataSize;
    save.dataSize = options.dataSizeGiven || ownDataSize == 0 ? options.dataSize : ownDataSize;
    save.addressRecords = options.addressRecords;
    save.fill = options.fill;
    save.fillByte = options.fillByte;
    if (options.outputFormat == TImageFormat::SRecords) SetUpSRecords(options, image, save);
    if (options.outputFormat == TImageFormat::CArray) SetUpCArray(options, save);
    if (options.keepStartAddress) save.startAddress = report.startAddress;
    save.sync = options.sync;
    save.waitSeconds = options.waitSeconds;
    // What the inputs' own format options were, unless given anew.
    save.formatOptions = report.writtenWith;
    save.formatOptions.insert(save.formatOptions.end(), options.formatOptions.begin(),
                              options.formatOptions.end());
    // The summary's part of the load needs the runs, which scattered
    // records make as many as the image's pieces: it is made now, and the
    // runs go before the write's buffers come.
    const std::string loaded =
        options.quiet || summary.merged ? "" : LoadPart(options, report, image);
    std::vector<TAddressRun>().swap(report.runs);
    int64_t records = 0;
    Write(options, image, save, records);
    if (options.record) RecordOutput(options, image, save, records);
    if (!options.quiet)
        std::cerr << notes
                  << (summary.merged ? MergedSummaryLine(options, summary.inputs, image,
                                                         summary.common, records)
                                     : loaded + OutputPart(options, image, records))
                  << "\n";
}

// What a series that stopped leaves: the files written before.
std::string SeriesLeft(const std::string& written) {
    return written.empty() ? "no file of the series was written"
                           : "the series stopped; written: " + written;
}

// One file for each name of a series: names that lead to the same file (a
// link, a hard link, "..") would write one number over another. NAMESOF
// gives the OUTPUTs of each of the COUNT numbers; the refusal comes before
// anything is written.
void CheckSeriesNamesApart(size_t count,
                           const std::function<std::vector<std::string>(size_t)>& namesOf) {
    std::map<std::string, std::string> files;  // each name by the file it leads to
    for (size_t k = 0; k < count; ++k) {
        for (const std::string& name : namesOf(k)) {
            std::string file;
            try {
                file = TargetIdentity(name);
            } catch (const EFileError& error) {
                throw Exception(error.FileName() + ": " + error.Reason() + "\n" + SeriesLeft(""));
            }
            if (const auto [where, added] = files.emplace(file, name); !added)
                throw Exception("\"" + where->second + "\" and \"" + name +
                                "\" are the same file; --serial writes a file of its own for each "
                                "number\n" +
                                SeriesLeft(""));
        }
    }
}

// The files a series wrote, by what they are: a name made a link to one
// of them while the series runs is refused, not written over.
class TSeriesFiles {
  public:
    void CheckNotWritten(const std::string& name) const {
        if (FFiles.contains(TargetIdentity(name)))
            throw Exception("\"" + name +
                            "\" now leads to a file that this series wrote before; it is not "
                            "written over");
    }
    void Add(const std::string& name) {
        try {
            FFiles.insert(TargetIdentity(name));
        } catch (const EFileError&) {
            // gone again at once: nothing of this series to write over
        }
    }

  private:
    std::set<std::string> FFiles;
};

// Each OUTPUT of TARGETS with {serial} as TEXT.
std::vector<std::string> SeriesNames(std::span<const TOptions> targets, const std::string& text) {
    std::vector<std::string> names;
    for (const TOptions& target : targets) {
        std::string name = target.output;
        for (size_t at; (at = name.find("{serial}")) != std::string::npos;)
            name.replace(at, 8, text);
        names.push_back(std::move(name));
    }
    return names;
}

// --serial: the operations before it once, then for each number a copy
// stamped with it, the operations after it, and its own OUTPUT. A failure
// stops the series and says which files are complete.
void WriteSeries(const TOptions& options, TSparseImage& image, const TLoadReport& report,
                 const TSummary& summary, std::span<const TOptions> targets) {
    const TSerialOption& serial = *options.serial;
    const std::span<const TStepOption> steps = options.steps;
    const std::string notes = ApplySteps(options, steps.first(serial.stepsBefore), image);
    if (!options.quiet) std::cerr << notes;
    const size_t digits = std::to_string(serial.last).size();
    const auto textOf = [&](int64_t number) {
        std::string text = std::to_string(number);
        text.insert(0, digits - text.size(), '0');
        return text;
    };
    // Each OUTPUT of the number.
    const auto outputsOf = [&](const std::string& text) {
        std::vector<TOptions> each(targets.begin(), targets.end());
        for (TOptions& target : each)
            for (size_t at; (at = target.output.find("{serial}")) != std::string::npos;)
                target.output.replace(at, 8, text);
        return each;
    };
    CheckSeriesNamesApart(static_cast<size_t>(serial.last - serial.first + 1), [&](size_t k) {
        return SeriesNames(targets, textOf(serial.first + static_cast<int64_t>(k)));
    });
    TSeriesFiles writtenFiles;
    std::string written;
    for (int64_t number = serial.first; number <= serial.last; ++number) {
        const std::string text = textOf(number);
        std::vector<TOptions> each = outputsOf(text);
        for (TOptions& target : each) target.fillWarning = number == serial.first;
        try {
            TSparseImage stamped = CopyImage(image);
            uint8_t bytes[4];
            for (int32_t k = 0; k < serial.size; ++k)
                bytes[k] = static_cast<uint8_t>(number >>
                                                (8 * (serial.bigEndian ? serial.size - 1 - k : k)));
            StampImage(stamped, serial.address, {bytes, static_cast<size_t>(serial.size)});
            if (options.record) options.record->SetSerial(number);
            const std::string own = "--serial wrote " + text + " at " + HexAddress(serial.address) +
                                    "\n" +
                                    ApplySteps(each[0], steps.subspan(serial.stepsBefore), stamped);
            for (size_t i = 0; i < each.size(); ++i) {
                writtenFiles.CheckNotWritten(each[i].output);
                WriteOutput(each[i], stamped, report, summary, i == 0 ? own : "");
                written += (written.empty() ? "" : ", ") + each[i].output;
                writtenFiles.Add(each[i].output);
            }
        } catch (const EFileError& error) {
            throw Exception(error.FileName() + ": " + error.Reason() + "\n" + SeriesLeft(written));
        } catch (const ENoted& noted) {
            throw ENoted(noted.Message() + "\n" + SeriesLeft(written), noted.Note());
        } catch (...) {
            throw Exception(CurrentExceptionMessage() + "\n" + SeriesLeft(written));
        }
    }
}

// --serial-csv: as --serial, a row of the list for each number, its
// further columns stamped too; then series.tsv beside the first OUTPUT
// (or, for --serial-rows, its lines on standard output).
void WriteCsvSeries(const TOptions& options, TSparseImage& image, const TLoadReport& report,
                    const TSummary& summary, std::span<const TOptions> targets) {
    const TSerialOption& serial = *options.serial;
    const std::vector<TSerialRow> rows = ParseSerialCsv(
        ReadTextFile(*options.serialCsv), *options.serialCsv, serial.size, options.serialColumns);
    options.record->AddDependency(*options.serialCsv);
    const size_t first = options.serialRows ? static_cast<size_t>(options.serialRows->first) : 1;
    const size_t last = options.serialRows
                            ? std::min(rows.size(), static_cast<size_t>(options.serialRows->second))
                            : rows.size();
    if (first > rows.size())
        throw Exception(*options.serialCsv + " has " + Counted(static_cast<int64_t>(rows.size()), "row") +
                        ", not row " + std::to_string(first));
    const std::span<const TStepOption> steps = options.steps;
    const std::string notes = ApplySteps(options, steps.first(serial.stepsBefore), image);
    if (!options.quiet) std::cerr << notes;
    CheckSeriesNamesApart(last - first + 1,
                          [&](size_t k) { return SeriesNames(targets, rows[first - 1 + k].text); });
    TSeriesFiles writtenFiles;
    std::string lines, written;
    std::filesystem::path list;
    const auto writeList = [&] {
        if (options.serialRows) {
            std::cout << lines << std::flush;
        } else if (!WriteTextFile(options, list.string(), kSeriesHeader + lines)) {
            throw Exception(list.string() + " could not be written");
        }
    };
    for (size_t r = first; r <= last; ++r) {
        const TSerialRow& row = rows[r - 1];
        std::vector<TOptions> each(targets.begin(), targets.end());
        for (TOptions& target : each) target.fillWarning = r == first;
        for (TOptions& target : each)
            for (size_t at; (at = target.output.find("{serial}")) != std::string::npos;)
                target.output.replace(at, 8, row.text);
        if (r == first) list = std::filesystem::path(each[0].output).parent_path() / "series.tsv";
        try {
            TSparseImage stamped = CopyImage(image);
            uint8_t bytes[4];
            for (int32_t k = 0; k < serial.size; ++k)
                bytes[k] = static_cast<uint8_t>(
                    row.number >> (8 * (serial.bigEndian ? serial.size - 1 - k : k)));
            StampImage(stamped, serial.address, {bytes, static_cast<size_t>(serial.size)});
            for (const auto& [address, column] : row.stamps) StampImage(stamped, address, column);
            options.record->SetSerial(row.number);
            const std::string own = "--serial wrote " + row.text + " at " +
                                    HexAddress(serial.address) + "\n" +
                                    ApplySteps(each[0], steps.subspan(serial.stepsBefore), stamped);
            for (size_t i = 0; i < each.size(); ++i) {
                writtenFiles.CheckNotWritten(each[i].output);
                WriteOutput(each[i], stamped, report, summary, i == 0 ? own : "");
                writtenFiles.Add(each[i].output);
                const TReportOutput& facts = options.record->Outputs().back();
                lines += SeriesLine(row.text, facts.path, facts.size.value_or(0),
                                    facts.sha256.value_or(""), HexValue(facts.imageCrc32, 4));
                written += (written.empty() ? "" : ", ") + each[i].output;
            }
        } catch (...) {
            std::string message;
            try {
                throw;
            } catch (const EFileError& error) {
                message = error.FileName() + ": " + error.Reason();
            } catch (...) {
                message = CurrentExceptionMessage();
            }
            // The list tells what is complete, also when the series stopped.
            try {
                if (!lines.empty()) writeList();
            } catch (...) {
            }
            throw Exception(*options.serialCsv + ":" + std::to_string(row.line) + ": " + message +
                            "\n" + SeriesLeft(written));
        }
    }
    writeList();
}

bool ChecksStoredValues(const TOptions& options) {
    return options.info &&
           std::any_of(options.steps.begin(), options.steps.end(), [](const TStepOption& given) {
               return std::holds_alternative<TCheckValueStep>(given.step);
           });
}

// --info with --crc or --checksum: each value compared with the one stored,
// the other operations applied in order before it; 1 when one differs.
int CheckStoredValues(const TOptions& options, TSparseImage& image) {
    bool differs = false;
    for (const TStepOption& given : options.steps) {
        const auto* checkValue = std::get_if<TCheckValueStep>(&given.step);
        if (checkValue == nullptr) {
            ApplyImageSteps(image, {&given.step, 1}, options.fillByte);
            continue;
        }
        const TCheckValueCheck check =
            CheckStoredValue(image, checkValue->request, options.fillByte);
        if (check.computed.fault != TCheckValueFault::None)
            throw Exception(given.option + ": " + DescribeCheckValueFault(check.computed));
        if (options.record) {
            options.record->AddOperation(
                {given.option, given.step, check.computed, {}, check.Matches()});
        }
        std::cout << "\n"
                  << given.option.substr(2) << ": "
                  << DescribeCheckValueCheck(checkValue->request, check) << "\n"
                  << std::flush;
        differs = differs || !check.Matches();
    }
    return differs ? 1 : 0;
}

// ELF INPUTs alone are written as their tool chains write them: only the
// sections' bytes, with the entry point, unless the options say otherwise.
// Inputs that are all containers of a boot loader (UF2, DfuSe), or such
// containers and ELF files, hold only their data, far from address 0:
// they are written so too, unless the options say otherwise.
TOptions WithContainerDefaults(const TOptions& given) {
    TOptions options = given;
    if (!options.fillGiven && FormatOf(options.outputFormat).writer->keepsGaps)
        options.fill = TFillMode::None;
    return options;
}

TOptions WithElfDefaults(const TOptions& given) {
    TOptions options = WithContainerDefaults(given);
    if (!options.startAddressGiven) options.keepStartAddress = true;
    return options;
}

// The options as each OUTPUT is written with them: its name, its format
// and the fill that goes with it.
std::vector<TOptions> OutputTargets(const TOptions& options, bool allElf, bool allContainers) {
    std::vector<TOptions> targets;
    for (const TOutputOperand& output : options.outputs) {
        TOptions target = options;
        target.inputs.clear();
        target.output = output.name;
        target.outputFormat = output.format;
        target.fill = output.fill;
        targets.push_back(allElf          ? WithElfDefaults(target)
                          : allContainers ? WithContainerDefaults(target)
                                          : std::move(target));
    }
    return targets;
}

// Two OUTPUTs that lead to one file (a link, "./a.hex" and "a.hex") would
// leave only the last one written there: refused before any is written. A
// name that leads nowhere is left to its own write, which says why.
void CheckOutputsApart(std::span<const TOptions> targets) {
    std::map<std::string, std::string> files;  // each name by the file it leads to
    for (const TOptions& target : targets) {
        if (target.output == "-") continue;
        std::string file;
        try {
            file = TargetIdentity(target.output);
        } catch (const EFileError&) {
            continue;
        }
        if (const auto [where, added] = files.emplace(file, target.output); !added)
            throw Exception("OUTPUT '" + where->second + "' and OUTPUT '" + target.output +
                            "' are the same file; nothing was written");
    }
}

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
    TSparseImage image;
    TLoadReport report;
    int64_t common = 0;
    std::vector<std::string> summaries;
    std::string earlier;
    std::optional<TStartAddress> start;
    std::string startFrom;
    std::string droppedStart;  // the first start address a move took out of the space
    TFormatOptionValues writtenWith;
    bool allElf = true;
    bool allContainers = true;  // ELF, UF2 or DfuSe: formats found by their signature
    // The options as each input's load sees them, without the list of all
    // inputs, which a copy per input would make quadratic.
    TOptions inputOptions = options;
    inputOptions.inputs.clear();
    for (size_t i = 0; i < options.inputs.size(); ++i) {
        const TInputOperand& operand = options.inputs[i];
        inputOptions.input = operand.name;
        inputOptions.inputFormat = operand.format;
        TSparseImage input;
        TLoaded loaded = Load(inputOptions, input, standardInput, image.BytesHeld());
        const std::string name = SourceName(operand.name);
        if (options.record) options.record->AddInput(
                ReportInputOf(name, loaded.report, input, Refused(inputOptions, loaded.report)));
        if (options.info) {
            if (i > 0) std::cout << "\n";
            std::cout << "input: " << name << "\n";
            // An input that would be refused is in no format; the reasons say
            // why, and the refusal follows as the error.
            if (Refused(inputOptions, loaded.report)) {
                std::cout << "format: none" << DeclineFacts(loaded) << "\n" << std::flush;
                Refuse(inputOptions, loaded);
            }
            std::cout << DescribeLoadReport(loaded.report, loaded.checksumStop) << std::flush;
        }
        CheckLoad(inputOptions, loaded);
        allElf = allElf && loaded.report.format == TImageFormat::Elf;
        allContainers =
            allContainers && FormatOf(loaded.report.format).detection == TDetection::Signature;
        // --info merges only to check what --crc and --checksum name.
        if (options.info && !ChecksStoredValues(options)) continue;
        if (!merging) {
            image = std::move(input);
            report = std::move(loaded.report);
            break;
        }
        std::optional<TStartAddress> given = loaded.report.startAddress;
        // The format options that name addresses move with the input.
        const int64_t moved =
            operand.placeAt ? PlacementOffset(input, *operand.placeAt) : operand.offset;
        loaded.report.writtenWith = MovedFormatOptions(loaded.report.writtenWith, moved);
        const std::string dropped = MoveInput(operand, input, given);
        if (droppedStart.empty()) droppedStart = dropped;
        MergeInput(options, image, std::move(input), name, earlier, common);
        earlier += (earlier.empty() ? "" : ", ") + name;
        summaries.push_back(name + ": " + FormatName(loaded.report.format));
        // The first input's options win where several give one.
        writtenWith.insert(writtenWith.begin(), loaded.report.writtenWith.begin(),
                           loaded.report.writtenWith.end());
        // The first start address given is kept; another later is told.
        if (given && !start) {
            start = given;
            startFrom = name;
        } else if (given && *given != *start) {
            Warn(name + ": start address " + DescribeStartAddress(*given) + " passed over; " +
                 DescribeStartAddress(*start) + " of " + startFrom + " kept");
        }
    }
    if (options.info) return ChecksStoredValues(options) ? CheckStoredValues(options, image) : 0;

    if (merging) {
        report.startAddress = start;
        report.writtenWith = std::move(writtenWith);
        report.format = TImageFormat::IntelHex;  // records: the fill counts
    }
    if (options.startAddress)
        report.startAddress = TStartAddress{TStartAddress::TKind::Linear, *options.startAddress};
    const TSummary summary{merging, summaries, common};
    const TOptions& writing = allElf          ? WithElfDefaults(options)
                              : allContainers ? WithContainerDefaults(options)
                                              : options;
    const std::vector<TOptions> targets = OutputTargets(options, allElf, allContainers);
    CheckDroppedStartAddress(targets, droppedStart);
    if (!writing.serial) {
        CheckOutputsApart(targets);
        const std::string notes = merging ? ApplySteps(writing, writing.steps, image) : "";
        // The operations' notes go with the first OUTPUT's summary.
        for (size_t i = 0; i < targets.size(); ++i)
            WriteOutput(targets[i], image, i + 1 == targets.size() ? std::move(report) : report,
                        summary, i == 0 ? notes : "");
        return 0;
    }
    if (writing.serialCsv)
        WriteCsvSeries(writing, image, report, summary, targets);
    else
        WriteSeries(writing, image, report, summary, targets);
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
    TOptions inputOptions = options;
    inputOptions.inputs.clear();
    inputOptions.input = operand.name;
    inputOptions.inputFormat = operand.format;
    TCompareSide side{SourceName(operand.name), {}, {}};
    const TLoaded loaded = Load(inputOptions, side.image, standardInput);
    if (options.record) options.record->AddInput(ReportInputOf(side.name, loaded.report, side.image,
                                                Refused(inputOptions, loaded.report)));
    CheckLoad(inputOptions, loaded);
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

// The report to its file, by the safe save path, or to standard output;
// false, after saying why, when it could not be written.
bool WriteReport(const TOptions& options, const TRunReport& record) {
    const std::string json = record.Json();
    if (options.reportFile->empty()) {
        std::cout << json << std::flush;
        return static_cast<bool>(std::cout);
    }
    return WriteTextFile(options, *options.reportFile, json);
}

// --depfile: the outputs written, then the files they were made from (the
// INPUTs that are files, and whatever else the run read).
bool WriteDependencyFile(const TOptions& options, const TRunReport& record) {
    std::vector<std::string> targets, prerequisites;
    for (const TReportOutput& output : record.Outputs())
        if (output.path != "-") targets.push_back(output.path);
    for (const TInputOperand& input : options.inputs)
        if (input.name != "-" && !input.name.starts_with("DATA:"))
            prerequisites.push_back(input.name);
    for (const std::string& read : record.Dependencies()) prerequisites.push_back(read);
    return WriteTextFile(options, *options.depfile, DependencyRule(targets, prerequisites));
}

// --serial-csv with -j: the rows in blocks, each block a process of this
// program with --serial-rows; their lists of files joined in the rows'
// order into series.tsv, their messages passed on in that order.
int RunCsvSeriesInParallel(const std::vector<std::string>& arguments, const TOptions& options) {
    size_t rows = 0;
    std::string list;
    try {
        const std::vector<TSerialRow> parsed =
            ParseSerialCsv(ReadTextFile(*options.serialCsv), *options.serialCsv,
                           options.serial->size, options.serialColumns);
        rows = parsed.size();
        // Each job sees only its own rows: the names of all are checked here.
        const std::vector<TOptions> targets = OutputTargets(options, false, false);
        CheckSeriesNamesApart(rows, [&](size_t k) { return SeriesNames(targets, parsed[k].text); });
    } catch (const EFileError& error) {
        PrintLines("", error.FileName() + ": " + error.Reason());
        return 1;
    } catch (...) {
        PrintLines("", CurrentExceptionMessage());
        return 1;
    }
    const size_t jobs = static_cast<size_t>(options.jobs.value_or(static_cast<int>(Processors())));
    // Four blocks a job, so that a slow one holds up little.
    const size_t blocks = std::min(rows, 4 * jobs);
    std::vector<std::string> common;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "-j" || argument == "--jobs" || argument == "--depfile") {
            ++i;
        } else if (!(argument.starts_with("-j") && !argument.starts_with("--")) &&
                   !argument.starts_with("--jobs=") && !argument.starts_with("--depfile=")) {
            common.push_back(argument);
        }
    }
    std::vector<std::vector<std::string>> commandLines;
    for (size_t b = 0; b < blocks; ++b) {
        const size_t first = b * rows / blocks + 1, last = (b + 1) * rows / blocks;
        std::vector<std::string> line = common;
        line.push_back("--serial-rows=" + std::to_string(first) + "-" + std::to_string(last));
        commandLines.push_back(std::move(line));
    }
    int status = 0;
    RunInOrder(commandLines, jobs, false, [&](size_t, bool started, const TChildRun& run) {
        if (!started) return;
        std::cerr << run.errors << std::flush;
        list += run.output;
        if (run.status != 0) status = std::max(status, run.status);
    });
    // The list's place: beside the first row's first OUTPUT.
    std::string firstFile = list.substr(0, list.find('\n'));
    std::filesystem::path where = options.outputs[0].name;
    if (!firstFile.empty()) {
        const size_t tab = firstFile.find('\t');
        where = firstFile.substr(tab + 1, firstFile.find('\t', tab + 1) - tab - 1);
    }
    if (!list.empty() || status == 0)
        if (!WriteTextFile(options, (where.parent_path() / "series.tsv").string(), kSeriesHeader + list))
            status = std::max(status, 1);
    if (options.depfile && status == 0) {
        std::vector<std::string> targets, prerequisites{*options.serialCsv};
        for (size_t at = 0; at < list.size();) {
            const size_t end = list.find('\n', at);
            const std::string line = list.substr(at, end - at);
            const size_t tab = line.find('\t');
            targets.push_back(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
            at = end + 1;
        }
        for (const TInputOperand& input : options.inputs)
            if (input.name != "-" && !input.name.starts_with("DATA:"))
                prerequisites.push_back(input.name);
        if (!WriteTextFile(options, *options.depfile, DependencyRule(targets, prerequisites)))
            status = 1;
    }
    return status;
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

int Main(const std::vector<std::string>& arguments) {
    // --manifest: jobs, each a command line of its own.
    try {
        if (const std::optional<TManifestCall> manifest = ManifestCallOf(arguments))
            return RunManifest(*manifest);
    } catch (const EUsageError& error) {
        std::cerr << kProgram << ": " << error.Message() << "\nTry '" << kProgram
                  << " --help' for more information.\n";
        return 2;
    }
    TOptions options;
    try {
        options = ParseArguments(arguments);
    } catch (const EUsageError& error) {
        std::cerr << kProgram << ": " << error.Message() << "\nTry '" << kProgram
                  << " --help' for more information.\n";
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
    // Every error of a conversion reaches the user here, and only here: a
    // file by the name the user gave, with the system's reason.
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
    } catch (const EUsageError& error) {
        // Found only once the input is known, as a data size too large for
        // the S-records that its addresses need.
        std::cerr << kProgram << ": " << error.Message() << "\nTry '" << kProgram
                  << " --help' for more information.\n";
        if (record) record->AddError(MessageOf(error.Message()));
        status = 2;
    } catch (const ELoadRefused& refusal) {
        // The reasons stand in the form editors jump to, without the
        // program's name before them; what follows is a note.
        for (const std::string& line : refusal.Diagnostics()) std::cerr << line << "\n";
        PrintLines("note: ", refusal.Message());
        if (record) RecordRefusal(*record, refusal.Diagnostics(), refusal.Message());
    } catch (const EFileError& error) {
        PrintLines("", error.FileName() + ": " + error.Reason());
        if (record)
            record->AddError(
                {error.FileName() + ": " + error.Reason(), error.FileName(), {}, {}, error.Reason()});
    } catch (const ENoted& noted) {
        PrintLines("", noted.Message());
        PrintLines("note: ", noted.Note());
        if (record) record->AddError(MessageOf(noted.Message() + "\n" + noted.Note()));
    } catch (...) {
        const std::string message = CurrentExceptionMessage();
        PrintLines("", message);
        if (record) record->AddError(MessageOf(message));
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

}  // namespace
}  // namespace bq::cli

int main(int argc, char** argv) {
    const bq::TStandardStreamsSetup standardStreams;
    return bq::cli::Main(bq::ProgramArguments(argc, argv));
}
