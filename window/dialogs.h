// The file dialogs of the window and the message boxes of the program,
// behind small interfaces so that the commands can run with scripted
// stand-ins where no one is there to answer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conversion/fileformatreader.h"

class QString;
class QWidget;

namespace bq {

// A modal file dialog: Execute() shows it, proposing FileName(); true when
// the user accepted a name, which FileName() then holds in full.
class TFileDialog {
  public:
    virtual ~TFileDialog() = default;
    virtual bool Execute() = 0;
    const std::string& FileName() const { return FFileName; }
    void SetFileName(std::string fileName) { FFileName = std::move(fileName); }

  private:
    std::string FFileName;
};

// The program's texts (UTF-8 bytes) as Qt shows them.
QString FromBytes(std::string_view text);

// The open dialog: any name is accepted, also one that does not exist.
std::unique_ptr<TFileDialog> MakeOpenDialog(QWidget* owner);
// The save dialog: it asks before an existing file is replaced.
std::unique_ptr<TFileDialog> MakeSaveDialog(QWidget* owner);

// The checksum prompt as a warning box with no owner: OK and Cancel.
bool ShowChecksumPrompt(std::string_view caption, std::string_view text);

// The application's error display: an error box with the message, one OK
// button, the application's title as caption.
void ShowErrorMessage(QWidget* owner, const std::string& message);

// A warning box with the message, one OK button, the application's title
// as caption.
void ShowWarningMessage(QWidget* owner, const std::string& message);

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

// A modal progress dialog with Cancel, shown once the work has run for
// half a second; it goes while a question is open, and its clock starts
// again after the answer. It closes when the last copy of the display goes.
TProgressDisplay ShowProgress(QWidget* owner, const std::string& text);

// Nothing is stored between runs: Qt's file dialog keeps its history and
// last folder in the user's settings, so those are pointed where nothing
// can be written. Called before the application object is made.
void KeepNoSettings();

// The question before a write from address 0 that cannot be made (data at
// or above 2 GiB) or that would be nearly all fill: write only the data,
// write from address 0 after all (offered only where it can be), or
// nothing.
enum class TSpanAnswer { OnlyTheData, FromAddressZero, Cancel };
using TSpanQuestion =
    std::function<TSpanAnswer(const std::string& text, bool fromAddressZeroPossible)>;
TSpanAnswer AskSpan(QWidget* owner, const std::string& text, bool fromAddressZeroPossible);

// What the details view shows: the last command's report as text, and the
// loaded content's map, to scale from its lowest to its highest address.
struct TDetails {
    std::string text;
    std::vector<TAddressRun> runs;  // what the load wrote, in address order
    // What the map marks beside the runs: bytes written twice, records
    // after the end record.
    std::vector<std::string> marks;
};
// A window of its own with the text (selectable) and the map.
void ShowDetails(QWidget* owner, const TDetails& details);
// The map's bands, runs and gaps alike, with their first and last
// addresses, as the view lists them.
std::vector<std::string> MapBands(const std::vector<TAddressRun>& runs, size_t most);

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
};

}  // namespace bq
