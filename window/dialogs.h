// The file dialogs of the window and the message boxes of the program,
// behind small interfaces so that the commands can run with scripted
// stand-ins where no one is there to answer.
#pragma once

#include <memory>
#include <string>

#include "window/form_environment.h"

class QDialog;
class QString;
class QWidget;

namespace bq {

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

// A modal progress dialog with Cancel, shown once the work has run for
// half a second; it goes while a question is open, and its clock starts
// again after the answer. It closes when the last copy of the display goes.
TProgressDisplay ShowProgress(QWidget* owner, const std::string& text);

// Nothing is stored between runs: Qt's file dialog keeps its history and
// last folder in the user's settings, so those are pointed where nothing
// can be written. Called before the application object is made.
void KeepNoSettings();

// The question before a write that cannot or should not be made from
// address 0, as a box with "Only the data", "From address 0" and Cancel.
TSpanAnswer AskSpan(QWidget* owner, const std::string& text, bool fromAddressZeroPossible);

// The question before a write as a box with a button for each choice,
// the first the default, and Cancel: the index chosen, -1 for Cancel.
int AskWrite(QWidget* owner, const TWriteQuestion& question);

// A window of its own with the file's name, the memory map, the report
// (selectable) and the bytes; MakeDetailsView makes it for a caller that
// shows it itself.
std::unique_ptr<QDialog> MakeDetailsView(QWidget* owner, const TDetails& details);
void ShowDetails(QWidget* owner, const TDetails& details);

}  // namespace bq
