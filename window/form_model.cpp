#include "window/form_model.h"

#include <algorithm>

#include "platform/sysutils.h"
#include "window/output_plan.h"
#include "window/run_files.h"

namespace bq {

namespace {

// Data from address 0 past this cannot be written.
constexpr int64_t kFromZeroLimit = int64_t{1} << 31;

// The run files a question lists by name; the rest are counted.
constexpr size_t kRunFilesListed = 8;

// A record image longer than this that is mostly fill has the size of its
// Intel HEX from address 0 told in the load's details.
constexpr int64_t kTellWrittenSizeAbove = 1 << 20;

// The ellipsis of "Loading NAME…", in UTF-8.
constexpr char kEllipsis[] = "\xE2\x80\xA6";

bool MostlyFill(const TLoadReport& report) {
    return report.format != TImageFormat::Binary && report.length > kTellWrittenSizeAbove &&
           2 * report.FillBytes() > report.length;
}

// The data size that the details assume: the one typed, or the default
// while the text is no number.
int32_t DataSizeForDetails(const std::string& text) {
    try {
        return StrToInt(text);
    } catch (const EConvertError&) {
        return 32;
    }
}

// The short reason for the status line of the exception being handled.
// Only to be called inside a catch block.
std::string ShortReason() {
    const std::string message = CurrentExceptionMessage();
    try {
        throw;
    } catch (const EConvertError&) {
        // "'abc' is not a valid integer value"
        return message.substr(0, message.rfind('\'') + 1) + " is no number";
    } catch (...) {
    }
    // "Cannot open file "PATH". REASON", "Could not write "PATH": REASON"
    const size_t quote = message.rfind('"');
    if (quote != std::string::npos && quote + 2 < message.size() &&
        (message[quote + 1] == '.' || message[quote + 1] == ':'))
        return message.substr(quote + 3);
    return message;
}

// The warning after a load that took a file as binary although it begins
// like records. A read the user stopped at a checksum error is said to be
// that, not a file that no reader took.
std::string BinaryWarning(const std::string& path, const TLoadReport& report) {
    const TDecline* reason = report.BinaryReason();
    const bool cancelled =
        reason != nullptr && reason->reader.reason == TDeclineReason::ChecksumCancelled;
    std::string text = "\"" + ExpandFileName(path) + "\" was taken as binary.\n" +
                       (cancelled ? "Its read as records was stopped by Cancel at a checksum error"
                                  : "It begins like a record file, but no reader took it") +
                       ", so \"Write file\" will write the file's own bytes, its text, as data, "
                       "not the data of its records.\n";
    // Each reader's reason in the form editors jump to, for the file's name.
    const std::string name = NameWithoutFolder(path);
    for (const TDecline& decline : report.declines) text += "\n" + DescribeDeclineAt(decline, name);
    return text;
}

// A question put while a long command runs: its progress goes while the
// question is open, and counts again from the answer on.
TChecksumPrompt AskingAside(const TChecksumPrompt& prompt, const TProgressDisplay& progress) {
    if (!prompt) return prompt;
    return [prompt, progress](std::string_view caption, std::string_view text) {
        if (progress.pause) progress.pause();
        const bool answer = prompt(caption, text);
        if (progress.resume) progress.resume();
        return answer;
    };
}

}  // namespace

const std::vector<std::string>& DataSizeItems() {
    static const std::vector<std::string> items = {"1",  "2",  "4",   "8",   "16", "32",
                                                   "64", "96", "128", "196", "255"};
    return items;
}

const std::vector<const TFormatDescription*>& WrittenFormats() {
    static const std::vector<const TFormatDescription*> formats = [] {
        std::vector<const TFormatDescription*> writable;
        for (const TFormatDescription* format : Formats())
            if (format->CanWrite()) writable.push_back(format);
        return writable;
    }();
    return formats;
}

TImageFormat WrittenFormatAt(int index) {
    const std::vector<const TFormatDescription*>& formats = WrittenFormats();
    return index > 0 && static_cast<size_t>(index) < formats.size()
               ? formats[static_cast<size_t>(index)]->format
               : formats.front()->format;
}

TSpanChoice SpanChoiceAt(int index) {
    return index > 0 && static_cast<size_t>(index) < SpanItems().size()
               ? static_cast<TSpanChoice>(index)
               : TSpanChoice::FromAddressZero;
}

const std::vector<std::string>& FormatItems() {
    static const std::vector<std::string> items = [] {
        std::vector<std::string> titles;
        for (const TFormatDescription* format : WrittenFormats())
            titles.emplace_back(format->title);
        return titles;
    }();
    return items;
}

std::vector<TFileFilter> FormatFilters(bool forWriting) {
    std::vector<TFileFilter> filters;
    for (const TFormatDescription* format : Formats()) {
        if (forWriting ? !format->CanWrite() : !format->CanRead()) continue;
        TFileFilter filter{std::string(format->title), {}};
        for (std::string_view extension : format->extensions)
            filter.patterns.push_back("*." + std::string(extension));
        filters.push_back(std::move(filter));
    }
    return filters;
}

const std::vector<std::string>& SpanItems() {
    static const std::vector<std::string> items = {"From address 0", "From the lowest address",
                                                   "Only the data"};
    return items;
}

std::string NameWithoutFolder(std::string_view path) {
    return ExtractFileName(path);
}

std::pair<TStatus, std::string> WriteStatus(const TWriteOutcome& outcome,
                                            const TSparseImage& image) {
    const std::vector<TAddressRun> runs = RunsToWrite(image, outcome.fill);
    const int64_t first = runs.empty() ? 0 : runs.front().first;
    const int64_t end = runs.empty() ? 0 : runs.back().end;
    const TFillMode fill = outcome.fill;
    const std::string span = fill == TFillMode::Zero   ? "from address 0"
                             : fill == TFillMode::Gaps ? "from the lowest address"
                                                       : "only the data";
    const TFormatDescription& written = FormatOf(outcome.format);
    TStatus status;
    // The news, then whether the start address is missing, then the data.
    status.news =
        "Wrote " + (outcome.runFiles.empty() ? outcome.target
                                             : Counted(int64_t(outcome.runFiles.size()), "file"));
    const std::vector<TAddressRun> data = image.Runs();
    status.size = DataSizePart(data);
    std::string details;
    if (!outcome.runFiles.empty()) {
        details = "wrote " + Counted(int64_t(outcome.runFiles.size()), "file") +
                  " as binary, only the data, one a run:\n";
        for (size_t i = 0; i < outcome.runFiles.size() && i < runs.size(); ++i)
            details += "  " + outcome.runFiles[i] + ": " +
                       DescribeRange(runs[i].first, runs[i].end - 1) + ", " +
                       Counted(runs[i].end - runs[i].first, "byte") + "\n";
    } else if (written.writer->countNoun.empty()) {
        const int64_t size = fill == TFillMode::Zero ? end : end - first;
        details = "wrote " + outcome.target + " as " + std::string(written.readerName) + ", " +
                  span + ": " + Counted(size, "byte") +
                  (runs.empty() ? "" : ", " + HexAddress(first) + " to " + HexAddress(end - 1)) +
                  "\n";
    } else {
        const int64_t records = DataRecordCount(runs, outcome.saved.dataSize);
        const std::string name(written.title);
        details = "wrote " + outcome.target + " as " + name + ", " + span + ": " +
                  Counted(records, "data record") + " of at most " +
                  Counted(outcome.saved.dataSize, "byte") + ", " +
                  Counted(outcome.saved.records, "record") + " in all";
        if (!runs.empty())
            details += ", " + HexAddress(first) + " to " + HexAddress(end - 1) + ", " +
                       Counted(RunBytes(runs), "byte");
        details += "\n";
        if (!outcome.header.empty()) details += "S0 header: \"" + outcome.header + "\"\n";
    }
    // An S-record file's termination record must hold an address; 0 there
    // is no start address worth a word when it is not written.
    const bool startMatters =
        outcome.loadedStart && (outcome.loadedStart->value != 0 ||
                                outcome.loadedStart->kind != TStartAddress::TKind::SRecord);
    if (startMatters) {
        const std::string start = DescribeStartAddress(*outcome.loadedStart);
        if (outcome.startWritten) {
            details += "start address: " + start + ", written\n";
        } else {
            status.warnings.push_back(
                {"start address " + start + " not written", "no start address"});
            details += "start address " + start + " not written: " +
                       (outcome.format == TImageFormat::IntelHex
                            ? std::string("Intel HEX from address 0 is written without one, as "
                                          "always; the other spans and S-records carry it")
                            : std::string(written.readerName) + " has no place for it") +
                       "\n";
        }
    }
    return {std::move(status), details};
}

TStatus LoadStatus(const TLoadReport& report, std::span<const TAddressRun> runs) {
    if (report.shortRead) return {"binary: the file could not be read whole", {}, {}};
    // Only an empty file loads as no bytes at all.
    if (report.format == TImageFormat::Binary && report.length == 0)
        return {"empty file: nothing loaded", {}, {}};
    TStatus status;
    status.news = FormatName(report.format);
    if (report.BinaryReason() != nullptr) status.news += ", records declined";
    // What the load let pass, the most serious first; the details tell more.
    status.warnings = LoadWarnings(report);
    status.size = DataSizePart(runs);
    return status;
}

std::string LoadDetails(const TLoadReport& report, std::string_view source, int32_t dataSize) {
    std::string text = DescribeLoadReport(report);
    if (const TDecline* reason = report.BinaryReason())
        text += "taken as binary: " + DescribeDeclineAt(*reason, source) + "\n";
    if (MostlyFill(report))
        text += "written as Intel HEX of " + Counted(dataSize, "byte") +
                " a record: " + DescribeSize(IntelHexTextSize(report.length, dataSize)) + "\n";
    return text;
}

namespace {

TFillMode FillOf(TSpanChoice span) {
    return span == TSpanChoice::FromTheLowest ? TFillMode::Gaps
           : span == TSpanChoice::OnlyTheData ? TFillMode::None
                                              : TFillMode::Zero;
}

// "Intel HEX", "S-records"; "binary" for bytes as they stand.
std::string FormatWords(TImageFormat format) {
    const TFormatDescription& written = FormatOf(format);
    return std::string(written.writer != nullptr && written.writer->countNoun.empty()
                           ? written.readerName
                           : written.title);
}

}  // namespace

std::optional<TSpanQuestionText> SpanQuestionFor(const TSparseImage& image,
                                                 const TFormChoices& choices) {
    if (image.Empty()) return std::nullopt;
    const std::vector<TAddressRun> runs = image.Runs();
    const TFillMode fill = FillOf(choices.span);
    const int32_t dataSize = DataSizeForDetails(choices.dataSize);
    const int64_t end = image.End(), data = RunBytes(runs);
    const bool possible = fill != TFillMode::Zero || end <= kFromZeroLimit;
    const TOutputEstimate chosen = EstimateOutput(choices.format, fill, runs, dataSize);
    if (possible && !AsksAboutFill(chosen)) return std::nullopt;
    // The ways around the fill: only the data, and the lowest address on
    // where that is not nearly all fill itself; then the span chosen.
    const bool binary = choices.format == TImageFormat::Binary;
    const TOutputEstimate onlyData =
        EstimateOutput(choices.format, TFillMode::None, runs, dataSize);
    const TOutputEstimate lowest = EstimateOutput(choices.format, TFillMode::Gaps, runs, dataSize);
    const bool lowestHelps = fill == TFillMode::Zero && !AsksAboutFill(lowest);
    TSpanQuestionText question{{}, possible, {}};
    question.choices.push_back({TWriteAnswer::OnlyTheData, "Only the data"});
    if (lowestHelps) question.choices.push_back({TWriteAnswer::FromTheLowest, SpanItems()[1]});
    if (possible)
        question.choices.push_back(
            {TWriteAnswer::AsChosen, SpanItems()[static_cast<size_t>(choices.span)]});
    const std::string runsText = Counted(data, "byte") + " in " +
                                 Counted(int64_t(runs.size()), "run") + ", " +
                                 HexAddress(image.First()) + " to " + HexAddress(end - 1);
    const std::string onlyDataText =
        binary && runs.size() > 1 ? Counted(int64_t(runs.size()), "file") + " of " +
                                        DescribeSize(onlyData.outputBytes) + " together, one a run"
                                  : DescribeSize(onlyData.outputBytes);
    std::string text;
    if (!possible) {
        text = "The data reach " + HexAddress(end - 1) +
               ": from address 0 they span more than 2 GiB, which cannot be written.\n\nWrite "
               "only the data (" +
               runsText + ")?";
    } else {
        const std::string span =
            fill == TFillMode::Zero ? "from address 0" : "from the lowest address";
        text = "Written " + span + " as " + FormatWords(choices.format) + ", the file would be " +
               DescribeSize(chosen.outputBytes) + ": it would cover " +
               DescribeSize(chosen.addresses) + " of addresses, " +
               DescribeShare(chosen.FillBytes(), chosen.addresses) + " of them fill (0xFF), for " +
               Counted(data, "byte") + " of data.\n\nWrite only the data (" + runsText + ": " +
               onlyDataText + ") instead?";
    }
    if (lowestHelps)
        text += "\nFrom the lowest address, the file would be " + DescribeSize(lowest.outputBytes) +
                ".";
    question.text = std::move(text);
    return question;
}

TSpanQuestionText RunFilesQuestion(const TSparseImage& image, const std::vector<std::string>& files,
                                   const std::string& target) {
    const std::vector<TAddressRun> runs = image.Runs();
    std::string text = "Only the data, as binary, is one file for each run: " +
                       Counted(int64_t(files.size()), "file") + ".\n\n";
    for (size_t i = 0; i < files.size() && i < runs.size(); ++i) {
        if (i == kRunFilesListed) {
            text += "and " + Counted(int64_t(files.size() - i), "file") + " more\n";
            break;
        }
        text += files[i] + ": " + DescribeSize(runs[i].end - runs[i].first) + "\n";
    }
    const int64_t lowest = image.End() - image.First();
    text += "\nFrom the lowest address, " + target + " would be one file of " +
            DescribeSize(lowest) + ", " + DescribeShare(lowest - RunBytes(runs), lowest) +
            " of it fill (0xFF).";
    return {text,
            false,
            {{TWriteAnswer::OnlyTheData, "Write " + Counted(int64_t(files.size()), "file")},
             {TWriteAnswer::FromTheLowest, SpanItems()[1]}}};
}

std::vector<std::string> MapBands(const std::vector<TAddressRun>& runs, size_t most) {
    std::vector<std::string> bands;
    const auto band = [&bands](const char* kind, int64_t first, int64_t end) {
        bands.push_back(std::string(kind) + " " + HexAddress(first) + " to " + HexAddress(end - 1) +
                        ": " + DescribeSize(end - first));
    };
    size_t shown = 0;
    for (size_t i = 0; i < runs.size() && shown < most; ++i) {
        if (i > 0 && runs[i].first > runs[i - 1].end && shown++ < most)
            band("gap ", runs[i - 1].end, runs[i].first);
        if (shown++ < most) band("data", runs[i].first, runs[i].end);
    }
    const size_t all = runs.empty() ? 0 : 2 * runs.size() - 1;
    if (all > bands.size()) bands.push_back(Counted(int64_t(all - bands.size()), "band") + " more");
    return bands;
}

std::string DetailsText(const TDetails& details) {
    std::string text;
    if (!details.runs.empty()) {
        // What each span would be of fill.
        const int64_t data = RunBytes(details.runs);
        const int64_t first = details.runs.front().first, end = details.runs.back().end;
        text += "fill: " + DescribeShare(end - data, end) + " from address 0, " +
                DescribeShare(end - first - data, end - first) + " from the lowest address\n";
    }
    for (const std::string& band : MapBands(details.runs, 64)) text += band + "\n";
    for (const std::string& mark : details.marks) text += mark + "\n";
    return text + "\n" + details.text;
}

std::string DetailsTitle(const TDetails& details) {
    return "Details: " + (details.fileName.empty() ? std::string("Nothing loaded")
                                                   : NameWithoutFolder(details.fileName));
}

std::string DetailsFileLine(const TDetails& details) {
    return details.fileName.empty() ? std::string("Nothing loaded") : "File: " + details.fileName;
}

TFormModel::TFormModel(TFormEnvironment environment)
    : FOpenDialog(std::move(environment.openDialog)),
      FSaveDialog(std::move(environment.saveDialog)),
      FChecksumPrompt(std::move(environment.checksumPrompt)),
      FMissingEndPrompt(std::move(environment.missingEndPrompt)),
      FShowError(std::move(environment.showError)),
      FShowWarning(std::move(environment.showWarning)),
      FMakeProgress(std::move(environment.makeProgress)),
      FSpanQuestion(std::move(environment.spanQuestion)),
      FShowDetails(std::move(environment.showDetails)),
      FAskWrite(std::move(environment.askWrite)) {}

std::string TFormModel::Kept() const {
    return FLoadedName.empty() ? std::string("nothing loaded") : FLoadedName + " kept";
}

void TFormModel::SetStatus(TStatus status, std::string details) {
    FStatus = std::move(status);
    FStatusText = bq::StatusText(FStatus);
    FStatusDetails = std::move(details);
    if (FStatusChanged) FStatusChanged();
}

TDetails TFormModel::Details() const {
    // After a write, the load's report follows the write's.
    std::string text = FStatusDetails;
    if (FWrote && !FLoadDetails.empty()) text += "\n" + FLoadDetails;
    return {text, FImage.Runs(), FLoadMarks, FLoadedPath, &FImage};
}

void TFormModel::ShowDetailsView() const {
    if (FShowDetails) FShowDetails(Details());
}

void TFormModel::Run(TCommandKind kind, const std::function<void()>& command) {
    // Every error of a command reaches the user here. The status line then
    // says what failed and what is still loaded; its details keep the
    // report of the load.
    const bool load = kind == TCommandKind::Load;
    const TStatusPart kept{Kept(), ""};
    try {
        command();
    } catch (const EAbort&) {
        // The user's own choice: nothing to show.
        TStatus status{load ? "Load cancelled" : "Write cancelled", {}, {}, "; "};
        if (load)
            status.warnings.push_back(kept);
        else if (!FWriteTarget.empty())
            status.warnings.push_back({FWriteTarget + " unchanged", "unchanged"});
        SetStatus(std::move(status), FStatusDetails);
    } catch (...) {
        const TStatusPart reason{ShortReason(), ""};
        // A write that failed says first whether the file it was to replace
        // is still as it was.
        TStatus status{load ? "Not loaded" : "Not written", {reason}, {}};
        if (load)
            status.warnings.push_back(kept);
        else if (FWriteReached && !FWriteIncomplete)
            status.warnings.insert(status.warnings.begin(),
                                   {FWriteTarget + " unchanged", "unchanged"});
        SetStatus(std::move(status), FStatusDetails);
        if (FShowError) FShowError(CurrentExceptionMessage());
    }
}

void TFormModel::RunLoad(const TFormChoices& choices) {
    Run(TCommandKind::Load, [&] { Button1Click(choices); });
}

void TFormModel::RunWrite(const TFormChoices& choices) {
    Run(TCommandKind::Write, [&] { Button2Click(choices); });
}

void TFormModel::OpenFile(const std::string& fileName, const TFormChoices& choices) {
    FOpenDialog->SetFileName(ExpandFileName(fileName));
    Run(TCommandKind::Load, [&] { LoadFile(FOpenDialog->FileName(), choices); });
}

void TFormModel::Button1Click(const TFormChoices& choices) {
    if (!FOpenDialog->Execute()) return;
    LoadFile(FOpenDialog->FileName(), choices);
}

void TFormModel::LoadFile(const std::string& fileName, const TFormChoices& choices) {
    // While it runs, the line says what runs; the outcome replaces it.
    SetStatus({"Loading " + NameWithoutFolder(fileName) + kEllipsis, {}, {}}, FStatusDetails);
    TLoadReport report;
    TSparseImage image;
    {
        // The progress goes with this scope, before any warning opens.
        const TProgressDisplay progress = FMakeProgress
                                              ? FMakeProgress("Loading " + ExpandFileName(fileName))
                                              : TProgressDisplay{};
        TLoadOptions options;
        options.checksumPrompt = AskingAside(FChecksumPrompt, progress);
        options.missingEndPrompt = AskingAside(FMissingEndPrompt, progress);
        options.progress = progress.tell;
        // A file that no reader took is loaded byte for byte, with a warning.
        options.fallback = TLoadFallback::Binary;
        LoadImage(fileName, image, options, &report);
    }
    // An ELF file whose headers lead outside it is no image at all: what
    // was loaded before stays.
    if (report.format == TImageFormat::Elf && !report.taken)
        throw Exception("\"" + ExpandFileName(fileName) +
                        "\": " + DescribeElfFault(report.elf.fault));
    // So is a UF2 or DfuSe file that its reader refuses.
    if (!report.taken)
        throw Exception("\"" + ExpandFileName(fileName) +
                        "\": " + DescribeFormatFault(report.fault));
    FImage = std::move(image);
    FWrittenWith = report.writtenWith;
    FLoadedName = NameWithoutFolder(fileName);
    FLoadedPath = ExpandFileName(fileName);
    FLoadedStart = report.startAddress;
    FWrote = false;
    FLoadMarks.clear();
    if (report.bytesRewritten > 0)
        FLoadMarks.push_back("written twice: " + Counted(report.bytesRewritten, "byte") +
                             ", first at " + HexAddress(report.firstRewriteAddress));
    if (report.recordsAfterEnd > 0)
        FLoadMarks.push_back("after the end record: " + Counted(report.recordsAfterEnd, "record") +
                             ", not read");
    if (!FImage.Empty()) FSaveDialog->SetFileName(fileName);
    FLoadDetails = LoadDetails(report, FLoadedName, DataSizeForDetails(choices.dataSize));
    SetStatus(LoadStatus(report, FImage.Runs()), FLoadDetails);
    if (!FShowWarning) return;
    if (report.shortRead) {
        FShowWarning("\"" + ExpandFileName(fileName) + "\" could not be read whole (" +
                     DescribeShortRead(report) + "), so nothing was loaded.");
    } else if (report.format == TImageFormat::Binary && report.beginsLikeRecords) {
        FShowWarning(BinaryWarning(fileName, report));
    }
}

std::string TFormModel::ImageData() const {
    std::string bytes(static_cast<size_t>(FImage.End()), '\xFF');
    FImage.Read(0, {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()});
    return bytes;
}

std::optional<TWriteAnswer> TFormModel::Ask(const TSpanQuestionText& question) {
    if (FAskWrite) {
        TWriteQuestion asked{question.text, {}};
        for (const auto& choice : question.choices) asked.choices.push_back(choice.second);
        const int answer = FAskWrite(asked);
        if (answer < 0 || static_cast<size_t>(answer) >= question.choices.size())
            return std::nullopt;
        return question.choices[static_cast<size_t>(answer)].first;
    }
    // A view with the span question alone: its "Only the data" is the
    // choice proposed, its "From address 0" the span chosen.
    const bool possible = question.fromAddressZeroPossible;
    const TSpanAnswer answer =
        FSpanQuestion ? FSpanQuestion(question.text, possible)
                      : (possible ? TSpanAnswer::FromAddressZero : TSpanAnswer::OnlyTheData);
    if (answer == TSpanAnswer::OnlyTheData) return question.choices.front().first;
    if (answer == TSpanAnswer::FromAddressZero && possible) return TWriteAnswer::AsChosen;
    return std::nullopt;
}

TFillMode TFormModel::SpanOfWrite(const TFormChoices& choices, bool& runFiles) {
    const TFillMode fill = FillOf(choices.span);
    const bool binary = choices.format == TImageFormat::Binary;
    runFiles = binary && fill == TFillMode::None;
    const std::optional<TSpanQuestionText> question = SpanQuestionFor(FImage, choices);
    if (!question) return fill;
    const std::optional<TWriteAnswer> answer = Ask(*question);
    if (!answer) throw EAbort();
    if (*answer == TWriteAnswer::AsChosen) return fill;
    runFiles = binary && *answer == TWriteAnswer::OnlyTheData;
    return *answer == TWriteAnswer::OnlyTheData ? TFillMode::None : TFillMode::Gaps;
}

// Binary of only the data: a file a run, named after the one chosen, once
// the user has seen their names (unless the question before already chose
// them); none where the user chose one file from the lowest address.
std::vector<TRunFile> TFormModel::RunFilesOfWrite(const TFormChoices& choices,
                                                  const std::string& fileName, TFillMode& fill) {
    std::vector<TRunFile> files = RunFiles(fileName, FImage.Runs());
    if (choices.span != TSpanChoice::OnlyTheData) return files;
    std::vector<std::string> names;
    for (const TRunFile& file : files) names.push_back(NameWithoutFolder(file.fileName));
    const std::optional<TWriteAnswer> answer = Ask(RunFilesQuestion(FImage, names, FWriteTarget));
    if (!answer) throw EAbort();
    if (*answer == TWriteAnswer::FromTheLowest) {
        files.clear();
        fill = TFillMode::Gaps;
    }
    return files;
}

TSaveOptions TFormModel::WriteOptions(const TFormChoices& choices, int32_t dataSize, TFillMode fill,
                                      const std::string& fileName) const {
    TSaveOptions options;
    options.dataSize = dataSize;
    options.fill = fill;
    options.startAddress = StartAddressWritten(choices.format, fill, FLoadedStart);
    // S-records begin with a header of the file's name, as the command
    // line writes them.
    if (choices.format == TImageFormat::SRecords) {
        options.writeHeader = true;
        options.header = FWriteTarget;
    }
    // A UF2 or DfuSe file is written back for the family and device it
    // was for.
    options.formatOptions = FWrittenWith;
    if (FMakeProgress) {
        const TProgressDisplay progress = FMakeProgress("Writing " + ExpandFileName(fileName));
        options.progress = progress.tell;
        // A lock held by another process is waited for with the box up, and
        // its Cancel ends the wait.
        if (progress.retell)
            options.waiting = [retell = progress.retell, fileName] {
                retell("Waiting for another process to let go of its lock on " +
                       ExpandFileName(fileName));
            };
    }
    return options;
}

// A file that fails stops the series; the line then names it, and the
// files before it stay written.
void TFormModel::SaveRunFiles(const std::vector<TRunFile>& files, const std::string& fileName,
                              const TSaveOptions& options, TSaveReport& saved) {
    TRunFilesReport runReport;
    const auto failing = [&] {
        const size_t done = runReport.written.size();
        return done < files.size() ? files[done].fileName : fileName;
    };
    int32_t result = 0;
    try {
        result = SaveBinaryRuns(files, FImage, options, &runReport);
    } catch (...) {
        FWriteTarget = NameWithoutFolder(failing());
        throw;
    }
    saved = runReport.failed;
    if (result != 0) {
        FWriteTarget = NameWithoutFolder(failing());
        FWriteIncomplete = saved.failure.incomplete;
        throw Exception(CouldNotWriteMessage(failing(), saved.failure));
    }
}

void TFormModel::Button2Click(const TFormChoices& choices) {
    FWriteTarget.clear();
    FWriteReached = false;
    bool runFiles = false;
    TFillMode fill = SpanOfWrite(choices, runFiles);
    // The name proposed has the format's extension, and the filter is the
    // format's: the file loaded is proposed only for output of its kind.
    if (!FSaveDialog->FileName().empty())
        FSaveDialog->SetFileName(ProposedSaveName(FSaveDialog->FileName(), choices.format));
    FSaveDialog->SetFilters(SaveFilters(choices.format));
    if (!FSaveDialog->Execute()) return;
    const int32_t dataSize = StrToInt(choices.dataSize);
    const std::string fileName = FSaveDialog->FileName();
    FWriteTarget = NameWithoutFolder(fileName);
    std::vector<TRunFile> files;
    if (runFiles && FImage.Runs().size() > 1) files = RunFilesOfWrite(choices, fileName, fill);
    const TSaveOptions options = WriteOptions(choices, dataSize, fill, fileName);
    TSaveReport saved;
    FWriteReached = true;
    SetStatus({"Writing " + FWriteTarget + kEllipsis, {}, {}}, FStatusDetails);
    if (!files.empty()) {
        SaveRunFiles(files, fileName, options, saved);
    } else if (SaveImageFile(fileName, FImage, FormatOf(choices.format), options, &saved) != 0) {
        // A write that fell short is an error like any other; the file
        // stays as it was before, unless the failure says otherwise.
        FWriteIncomplete = saved.failure.incomplete;
        throw Exception(CouldNotWriteMessage(fileName, saved.failure));
    }
    // The news first; the record size as the writer used it, the whole
    // count and the load's report in the details; and what stopped writes
    // left, named once.
    TWriteOutcome outcome{FWriteTarget,   choices.format,
                          fill,           saved,
                          FLoadedStart,   options.startAddress.has_value(),
                          options.header, {}};
    for (const TRunFile& file : files) outcome.runFiles.push_back(NameWithoutFolder(file.fileName));
    auto [status, details] = WriteStatus(outcome, FImage);
    for (const TLeftover& leftover : saved.leftovers)
        status.warnings.push_back({DescribeLeftover(leftover), ""});
    FWrote = true;
    SetStatus(std::move(status), details);
}

}  // namespace bq
