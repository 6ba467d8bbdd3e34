// The form: the Load file and Write file commands, the content that lives
// between them, the output's shape (data size, format, span), and every
// text the window shows of them (the status line, the details view, the
// memory map's bands, the span question). It reaches the screen only
// through its TFormEnvironment, so that the Qt window and the Win32 window
// are views over the same form, and tests can run it with no screen.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bytequill/formats.h"
#include "window/form_environment.h"
#include "window/run_files.h"
#include "window/status_text.h"

namespace bq {

// The choices of "Format:", in their order: the formats that can be
// written.
const std::vector<const TFormatDescription*>& WrittenFormats();
// The format of the item at INDEX of "Format:"; the first for none.
TImageFormat WrittenFormatAt(int index);
// The choices of "Span:", in their order.
enum class TSpanChoice { FromAddressZero, FromTheLowest, OnlyTheData };
// The span of the item at INDEX of "Span:"; the first for none.
TSpanChoice SpanChoiceAt(int index);

// The items of "New DS:" (the one at kDataSizeStart is chosen at start),
// "Format:" and "Span:", as every view lists them.
const std::vector<std::string>& DataSizeItems();
constexpr int kDataSizeStart = 5;  // "32"
const std::vector<std::string>& FormatItems();
const std::vector<std::string>& SpanItems();

// A file dialog's filter: its name and the patterns it shows.
struct TFileFilter {
    std::string name;                   // "Intel HEX"
    std::vector<std::string> patterns;  // "*.hex"
};
// The filters of the open dialog (the formats that can be read) or of the
// save dialog (those that can be written), in their order.
std::vector<TFileFilter> FormatFilters(bool forWriting);

// What the controls hold when a command runs.
struct TFormChoices {
    std::string dataSize = "32";  // the text of "New DS:", as typed or picked
    TImageFormat format = TImageFormat::IntelHex;
    TSpanChoice span = TSpanChoice::FromAddressZero;
};

// The status line after a load: the outcome first, then what the load let
// pass, then the data's size, so that a line cut short at the window's
// width keeps the news. RUNS are the image's.
TStatus LoadStatus(const TLoadReport& report, std::span<const TAddressRun> runs);
// The details after a load: the whole report and, for an image mostly of
// fill, what writing it will weigh. SOURCE names the file in the readers'
// lines; DATASIZE is the one "New DS:" holds.
std::string LoadDetails(const TLoadReport& report, std::string_view source, int32_t dataSize);
// What a write wrote, for its status and details.
struct TWriteOutcome {
    std::string target;  // the file's name without its folder
    TImageFormat format = TImageFormat::IntelHex;
    TFillMode fill = TFillMode::Zero;
    TSaveReport saved;
    // The start address that the load gave, and whether the output holds it.
    std::optional<TStartAddress> loadedStart;
    bool startWritten = false;
    std::string header;  // the S0 record's text; empty: none
    // Binary of only the data in several files: their names (without
    // their folder) and runs.
    std::vector<std::string> runFiles;
};
// The status line and its details after a write of IMAGE.
std::pair<TStatus, std::string> WriteStatus(const TWriteOutcome& outcome,
                                            const TSparseImage& image);

// What the question before a write offers instead of the span chosen.
enum class TWriteAnswer {
    AsChosen,       // the span chosen after all
    OnlyTheData,    // records of only the data; binary: a file a run
    FromTheLowest,  // from the lowest address, fill in the gaps
};
// The question's rule, one for every format and span: nothing to ask when
// IMAGE can be written as CHOICES say and the output would not be above
// 64 MiB and 99% fill; else the question's text with the sizes, and the
// choices that avoid the fill (and the span chosen, where it can be
// written at all), the one proposed first.
struct TSpanQuestionText {
    std::string text;
    bool fromAddressZeroPossible;  // the span chosen is among the choices
    std::vector<std::pair<TWriteAnswer, std::string>> choices;
};
std::optional<TSpanQuestionText> SpanQuestionFor(const TSparseImage& image,
                                                 const TFormChoices& choices = {});
// The question before binary output of only the data in several FILES
// (names without their folder) of IMAGE: it lists them and offers one file
// from the lowest address, with its size, instead.
TSpanQuestionText RunFilesQuestion(const TSparseImage& image, const std::vector<std::string>& files,
                                   const std::string& target);

// The map's bands, runs and gaps alike, with their first and last
// addresses, as the view lists them; at most MOST, then how many more.
std::vector<std::string> MapBands(const std::vector<TAddressRun>& runs, size_t most);
// The details view's text: the fill of each span, the bands, the marks,
// then the report.
std::string DetailsText(const TDetails& details);
// The details view's title, "Details: fw.hex", and the line above its map
// that names the file in full; "Nothing loaded" before a load.
std::string DetailsTitle(const TDetails& details);
std::string DetailsFileLine(const TDetails& details);

// The last part of a path, for the status line.
std::string NameWithoutFolder(std::string_view path);

class TFormModel {
  public:
    explicit TFormModel(TFormEnvironment environment);

    TFileDialog& OpenDialog() { return *FOpenDialog; }
    TFileDialog& SaveDialog() { return *FSaveDialog; }

    // The commands themselves: errors pass out of them.
    void Button1Click(const TFormChoices& choices);
    void Button2Click(const TFormChoices& choices);

    // The commands as their buttons run them: an error that escapes is
    // shown, the status line says what failed and what is kept, and the
    // form goes on.
    void RunLoad(const TFormChoices& choices);
    void RunWrite(const TFormChoices& choices);
    // Loads FILENAME as "Load file" does once its dialog was accepted,
    // which then proposes it; errors are shown as the command's are. For a
    // file named when the program starts, or dropped on the window.
    void OpenFile(const std::string& fileName, const TFormChoices& choices);

    // The status line's whole text, its parts for a line that fits them to
    // its width (FitStatus), and its details (the tooltip).
    const std::string& StatusText() const { return FStatusText; }
    const TStatus& Status() const { return FStatus; }
    const std::string& StatusDetails() const { return FStatusDetails; }
    // Called whenever the status changes, on the thread of the command.
    void OnStatusChanged(std::function<void()> listener) { FStatusChanged = std::move(listener); }

    // What the details view shows now, and the view itself.
    TDetails Details() const;
    void ShowDetailsView() const;

    const TSparseImage& Image() const { return FImage; }
    // The content as "From address 0" writes it: from address 0 to its end,
    // 0xFF where nothing was loaded.
    std::string ImageData() const;

  private:
    enum class TCommandKind { Load, Write };
    void Run(TCommandKind kind, const std::function<void()>& command);
    void LoadFile(const std::string& fileName, const TFormChoices& choices);
    void SetStatus(TStatus status, std::string details);
    // Puts QUESTION through the view's question, or its span question
    // where it has no other; the answer, nullopt for Cancel.
    std::optional<TWriteAnswer> Ask(const TSpanQuestionText& question);
    std::string Kept() const;
    // The span of the next write; asks first where "From address 0" cannot
    // be written or would be nearly all fill.
    TFillMode SpanOfWrite(const TFormChoices& choices, bool& runFiles);
    // The steps of a write: the files of binary of only the data, the
    // writer's options, and the writing of a file a run.
    std::vector<TRunFile> RunFilesOfWrite(const TFormChoices& choices, const std::string& fileName,
                                          TFillMode& fill);
    TSaveOptions WriteOptions(const TFormChoices& choices, int32_t dataSize, TFillMode fill,
                              const std::string& fileName) const;
    void SaveRunFiles(const std::vector<TRunFile>& files, const std::string& fileName,
                      const TSaveOptions& options, TSaveReport& saved);

    std::unique_ptr<TFileDialog> FOpenDialog;
    std::unique_ptr<TFileDialog> FSaveDialog;
    TChecksumPrompt FChecksumPrompt;
    TMissingEndPrompt FMissingEndPrompt;
    std::function<void(const std::string&)> FShowError;
    std::function<void(const std::string&)> FShowWarning;
    TProgressFactory FMakeProgress;
    TSpanQuestion FSpanQuestion;
    std::function<void(const TDetails&)> FShowDetails;
    TWriteAsk FAskWrite;
    std::function<void()> FStatusChanged;

    std::vector<std::string> FLoadMarks;  // what the map marks of the last load
    TStatus FStatus;
    std::string FStatusText;
    std::string FStatusDetails;  // the tooltip: the last command's details
    std::string FLoadDetails;    // the last load's report
    std::string FLoadedName;     // the file the content came from, without its folder
    std::string FLoadedPath;     // and in full
    std::optional<TStartAddress> FLoadedStart;  // the start address it gave
    bool FWrote = false;                        // the status tells of a write
    std::string FWriteTarget;                   // the file of the last write, without its folder
    bool FWriteReached = false;                 // the last write began on its file
    bool FWriteIncomplete = false;              // and left it incomplete
    // What the last load wrote, anywhere below 4 GiB; memory follows the
    // data, not their addresses.
    TSparseImage FImage;
    // The loaded file's own format options (UF2's family, DfuSe's IDs).
    TFormatOptionValues FWrittenWith;
};

}  // namespace bq
