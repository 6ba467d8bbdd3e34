#include "window/form_model.h"

#include <algorithm>

#include "platform/sysutils.h"

namespace bq {

namespace {

// A write from address 0 of more than this, nearly all fill, is asked
// about first.
constexpr int64_t kLargeWrite = int64_t{64} << 20;

// Images larger than this that are mostly fill are said to be so first.
constexpr int64_t kLargeImage = 1 << 20;

// The ellipsis of "Loading NAME…", in UTF-8.
constexpr char kEllipsis[] = "\xE2\x80\xA6";

bool MostlyFill(const TLoadReport& report) {
    return report.format != TImageFormat::Binary && report.length > kLargeImage &&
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
// like records.
std::string BinaryWarning(const std::string& path, const TLoadReport& report) {
    std::string text = "\"" + ExpandFileName(path) +
                       "\" was taken as binary.\nIt begins like a record file, but no reader "
                       "took it, so \"Write file\" will write the file's own bytes, its text, "
                       "as data, not the data of its records.\n";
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

std::pair<std::string, std::string> WriteStatus(const std::string& target, TImageFormat format,
                                                TFillMode fill, const TSparseImage& image,
                                                const TSaveReport& saved) {
    const std::vector<TAddressRun> runs = RunsToWrite(image, fill);
    const int64_t first = runs.empty() ? 0 : runs.front().first;
    const int64_t end = runs.empty() ? 0 : runs.back().end;
    const std::string span = fill == TFillMode::Zero   ? "from address 0"
                             : fill == TFillMode::Gaps ? "from the lowest address"
                                                       : "only the data";
    const TFormatDescription& written = FormatOf(format);
    if (written.writer->countNoun.empty()) {
        const int64_t size = fill == TFillMode::Zero ? end : end - first;
        return {"Wrote " + target + ": " + DescribeSize(size),
                "wrote " + target + " as " + std::string(written.readerName) + ", " + span + ": " +
                    Counted(size, "byte") +
                    (runs.empty() ? "" : ", " + HexAddress(first) + " to " + HexAddress(end - 1)) +
                    "\n"};
    }
    const int64_t data = DataRecordCount(runs, saved.recordSize);
    const std::string name(written.title);
    std::string details = "wrote " + target + " as " + name + ", " + span + ": " +
                          Counted(data, "data record") + " of at most " +
                          Counted(saved.recordSize, "byte") + ", " +
                          Counted(saved.records, "record") + " in all";
    if (!runs.empty())
        details += ", " + HexAddress(first) + " to " + HexAddress(end - 1) + ", " +
                   Counted(RunBytes(runs), "byte");
    return {"Wrote " + target + ": " + Counted(data, "data record"), details + "\n"};
}

std::string LoadStatus(const TLoadReport& report) {
    if (report.shortRead) return "binary: the file could not be read whole";
    // Only an empty file loads as no bytes at all.
    if (report.format == TImageFormat::Binary && report.length == 0)
        return "empty file: nothing loaded";
    const std::string size = DescribeSize(report.length);
    const std::string format = FormatName(report.format);
    std::string status = format + ", " + size;
    if (MostlyFill(report))
        status =
            DescribeShare(report.FillBytes(), report.length) + " fill, " + size + ", " + format;
    else if (report.missingEndAccepted)
        status = format + ": no end record, " + size;
    else if (report.BinaryReason() != nullptr)
        status = format + ", records declined: " + size;
    // What the load let pass goes on the same line, a checksum error
    // passed with OK first; the details tell more.
    std::string warnings = DescribeLoadWarnings(report);
    if (report.checksumErrors > 0)
        warnings = Counted(report.checksumErrors, "checksum error") + " passed" +
                   (warnings.empty() ? "" : "; " + warnings);
    return warnings.empty() ? status : status + "; " + warnings;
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

std::optional<TSpanQuestionText> SpanQuestionFor(const TSparseImage& image) {
    if (image.Empty()) return std::nullopt;
    const std::vector<TAddressRun> runs = image.Runs();
    const int64_t end = image.End(), data = RunBytes(runs);
    const bool possible = end <= int64_t{1} << 31;
    const bool mostlyFill = end > kLargeWrite && (end - data) * 100 >= end * 99;
    if (possible && !mostlyFill) return std::nullopt;
    const std::string onlyData = Counted(data, "byte") + " in " +
                                 Counted(int64_t(runs.size()), "run") + ", " +
                                 HexAddress(image.First()) + " to " + HexAddress(end - 1);
    std::string text = possible
                           ? "Written from address 0, the file would cover " + DescribeSize(end) +
                                 " of addresses, " + DescribeShare(end - data, end) +
                                 " of them fill (0xFF), for " + Counted(data, "byte") +
                                 " of data.\n\nWrite only the data (" + onlyData + ") instead?"
                           : "The data reach " + HexAddress(end - 1) +
                                 ": from address 0 they span more than 2 GiB, which cannot be "
                                 "written.\n\nWrite only the data (" +
                                 onlyData + ")?";
    return TSpanQuestionText{std::move(text), possible};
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

TFormModel::TFormModel(TFormEnvironment environment)
    : FOpenDialog(std::move(environment.openDialog)),
      FSaveDialog(std::move(environment.saveDialog)),
      FChecksumPrompt(std::move(environment.checksumPrompt)),
      FMissingEndPrompt(std::move(environment.missingEndPrompt)),
      FShowError(std::move(environment.showError)),
      FShowWarning(std::move(environment.showWarning)),
      FMakeProgress(std::move(environment.makeProgress)),
      FSpanQuestion(std::move(environment.spanQuestion)),
      FShowDetails(std::move(environment.showDetails)) {}

std::string TFormModel::Kept() const {
    return FLoadedName.empty() ? std::string("nothing loaded") : FLoadedName + " kept";
}

void TFormModel::SetStatus(std::string text, std::string details) {
    FStatusText = std::move(text);
    FStatusDetails = std::move(details);
    if (FStatusChanged) FStatusChanged();
}

TDetails TFormModel::Details() const {
    return {FStatusDetails, FImage.Runs(), FLoadMarks};
}

void TFormModel::ShowDetailsView() const {
    if (FShowDetails) FShowDetails(Details());
}

void TFormModel::Run(TCommandKind kind, const std::function<void()>& command) {
    // Every error of a command reaches the user here. The status line then
    // says what failed and what is still loaded; its details keep the
    // report of the load.
    const bool load = kind == TCommandKind::Load;
    try {
        command();
    } catch (const EAbort&) {
        // The user's own choice: nothing to show.
        SetStatus(load                   ? "Load cancelled; " + Kept()
                  : FWriteTarget.empty() ? std::string("Write cancelled")
                                         : "Write cancelled; " + FWriteTarget + " unchanged",
                  FStatusDetails);
    } catch (...) {
        const std::string reason = ShortReason();
        // A write that failed says whether the file it was to replace is
        // still as it was.
        std::string written = "Not written: " + reason;
        if (FWriteReached && !FWriteIncomplete) written += "; " + FWriteTarget + " unchanged";
        SetStatus(load ? "Not loaded: " + reason + "; " + Kept() : written, FStatusDetails);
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
    SetStatus("Loading " + NameWithoutFolder(fileName) + kEllipsis, FStatusDetails);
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
    FLoadMarks.clear();
    if (report.bytesRewritten > 0)
        FLoadMarks.push_back("written twice: " + Counted(report.bytesRewritten, "byte") +
                             ", first at " + HexAddress(report.firstRewriteAddress));
    if (report.recordsAfterEnd > 0)
        FLoadMarks.push_back("after the end record: " + Counted(report.recordsAfterEnd, "record") +
                             ", not read");
    if (!FImage.Empty()) FSaveDialog->SetFileName(fileName);
    FLoadDetails = LoadDetails(report, FLoadedName, DataSizeForDetails(choices.dataSize));
    SetStatus(LoadStatus(report), FLoadDetails);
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

TFillMode TFormModel::SpanOfWrite(TSpanChoice choice) {
    if (choice == TSpanChoice::FromTheLowest) return TFillMode::Gaps;
    if (choice == TSpanChoice::OnlyTheData) return TFillMode::None;
    const std::optional<TSpanQuestionText> question = SpanQuestionFor(FImage);
    if (!question) return TFillMode::Zero;
    const bool possible = question->fromAddressZeroPossible;
    const TSpanAnswer answer =
        FSpanQuestion ? FSpanQuestion(question->text, possible)
                      : (possible ? TSpanAnswer::FromAddressZero : TSpanAnswer::OnlyTheData);
    if (answer == TSpanAnswer::Cancel || (answer == TSpanAnswer::FromAddressZero && !possible))
        throw EAbort();
    return answer == TSpanAnswer::OnlyTheData ? TFillMode::None : TFillMode::Zero;
}

void TFormModel::Button2Click(const TFormChoices& choices) {
    FWriteTarget.clear();
    FWriteReached = false;
    const TFillMode fill = SpanOfWrite(choices.span);
    if (!FSaveDialog->Execute()) return;
    const int32_t dataSize = StrToInt(choices.dataSize);
    const std::string& fileName = FSaveDialog->FileName();
    FWriteTarget = NameWithoutFolder(fileName);
    TSaveOptions options;
    options.dataSize = dataSize;
    options.fill = fill;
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
    TSaveReport saved;
    FWriteReached = true;
    SetStatus("Writing " + FWriteTarget + kEllipsis, FStatusDetails);
    const int32_t result =
        SaveImageFile(fileName, FImage, FormatOf(choices.format), options, &saved);
    // A write that fell short is an error like any other; the file stays
    // as it was before, unless the failure says otherwise.
    if (result != 0) {
        FWriteIncomplete = saved.failure.incomplete;
        throw Exception(CouldNotWriteMessage(fileName, saved.failure));
    }
    // The news first; the record size as the writer used it, the whole
    // count and the load's report in the details; and what stopped writes
    // left, named once.
    auto [status, details] = WriteStatus(FWriteTarget, choices.format, fill, FImage, saved);
    for (const TLeftover& leftover : saved.leftovers) status += "; " + DescribeLeftover(leftover);
    SetStatus(status, details + "\n" + FLoadDetails);
}

}  // namespace bq
