// What the form asks of the screen it is shown on: its file dialogs, its
// questions and boxes, the progress of long commands and the details view.
// Nothing here belongs to a toolkit, so that every view of the form (Qt on
// Linux, Win32 on Windows) and the tests' scripted stand-ins give the same
// things.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conversion/fileformatreader.h"

namespace bq {

// A modal file dialog: Execute() shows it, proposing FileName(); true when
// the user accepted a name, which FileName() then holds in full.
class TFileDialog {
  public:
    virtual ~TFileDialog() = default;
    virtual bool Execute() = 0;
    const std::string& FileName() const { return FFileName; }
    void SetFileName(std::string fileName) { FFileName = std::move(fileName); }
    // The name filters the dialog offers, the one chosen first ("Binary
    // (*.bin)"); none given: the dialog's own.
    const std::vector<std::string>& Filters() const { return FFilters; }
    void SetFilters(std::vector<std::string> filters) { FFilters = std::move(filters); }

  private:
    std::string FFileName;
    std::vector<std::string> FFilters;
};

// What follows one long command: TELL hears how far the work has come and
// raises EAbort once the user asked to stop; PAUSE comes before each
// question the command puts to the user and RESUME after its answer, so
// that the progress never covers a question and its clock counts only the
// time the work runs.
struct TProgressDisplay {
    TProgress tell;
    std::function<void()> pause;
    std::function<void()> resume;
    // Says what the work does now, in place of the text it was made with.
    std::function<void(const std::string& text)> retell;
};

// Makes the display of one long command, which its TEXT names.
using TProgressFactory = std::function<TProgressDisplay(const std::string& text)>;

// The question before a write from address 0 that cannot be made (data at
// or above 2 GiB) or that would be nearly all fill: write only the data,
// write from address 0 after all (offered only where it can be), or
// nothing.
enum class TSpanAnswer { OnlyTheData, FromAddressZero, Cancel };
using TSpanQuestion =
    std::function<TSpanAnswer(const std::string& text, bool fromAddressZeroPossible)>;

// The question before a write that would be nearly all fill, or that
// binary output of only the data makes several files of: its text and the
// choices it offers, the first the one proposed; Cancel comes besides.
struct TWriteQuestion {
    std::string text;
    std::vector<std::string> choices;
};
// The index of the choice taken, or -1 for Cancel.
using TWriteAsk = std::function<int(const TWriteQuestion& question)>;

// What the details view shows: the last command's report as text, and the
// loaded content's map, to scale from its lowest to its highest address.
struct TDetails {
    std::string text;
    std::vector<TAddressRun> runs;  // what the load wrote, in address order
    // What the map marks beside the runs: bytes written twice, records
    // after the end record.
    std::vector<std::string> marks;
    // The file loaded, in full; empty before any load.
    std::string fileName{};
    // The content, for the view of its bytes; it lives as long as the form
    // and stays as it is while the view is open.
    const TSparseImage* image = nullptr;
};

// What the window needs from its surroundings; tests put scripted ones in.
struct TFormEnvironment {
    std::unique_ptr<TFileDialog> openDialog;
    std::unique_ptr<TFileDialog> saveDialog;
    TChecksumPrompt checksumPrompt;
    std::function<void(const std::string& message)> showError;
    // The question when a record file has no end record; a box like the
    // checksum prompt.
    TMissingEndPrompt missingEndPrompt;
    std::function<void(const std::string& message)> showWarning;
    TProgressFactory makeProgress;
    TSpanQuestion spanQuestion;
    std::function<void(const TDetails& details)> showDetails;
    // The question before a write, with choices of its own; where a view
    // gives none, SPANQUESTION is asked instead (its "From address 0"
    // standing for the span chosen).
    TWriteAsk askWrite{};
};

}  // namespace bq
