// The main window: "Load file", "New DS:", "Write file", and the content
// that lives between the two commands.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "window/dialogs.h"
#include "window/form_model.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace bq {

class TForm1 : public QWidget {
  public:
    // The window with Qt's own dialogs and message boxes.
    TForm1();
    // The window with the dialogs and boxes that ENVIRONMENT brings.
    explicit TForm1(TFormEnvironment environment);
    ~TForm1() override;

    QPushButton* Button1;      // "Load file"
    QPushButton* Button2;      // "Write file"
    QComboBox* ComboBox1;      // the data size
    QLabel* Label3;            // "New DS:"
    QComboBox* ComboBox2;      // the format written: Intel HEX, S-records, binary
    QLabel* Label4;            // "Format:"
    QComboBox* ComboBox3;      // what a write spans: from address 0, from the lowest, only the data
    QLabel* Label5;            // "Span:"
    QLabel* StatusLine;        // what the last command did, in the band under "Write file"
    TFileDialog* OpenDialog1;  // the form's dialogs
    TFileDialog* SaveDialog1;

    // The Load file and Write file commands.
    void Button1Click();
    void Button2Click();

    // Loads FILENAME as the Load file command does once its dialog was
    // accepted, which then proposes it; errors are shown as the command's
    // are. For a file named when the program starts, or dropped on the window.
    void OpenFile(const std::string& fileName);

    // The content as "From address 0" writes it: from address 0 to its end,
    // 0xFF where nothing was loaded.
    std::string ImageData() const { return FModel.ImageData(); }
    const TSparseImage& Image() const { return FModel.Image(); }
    // The details view: the last command's report and the content's map.
    // Opened by a click on the status line, or Ctrl+I.
    void ShowDetailsView();

    // The status line's whole text, which the line itself may cut short.
    const QString& StatusText() const { return FStatusText; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    // Enter presses the button that has the focus, as Space does.
    void keyPressEvent(QKeyEvent* event) override;
    // One local file may be dropped anywhere on the window.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // A click on the status line opens the details view.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // What the controls hold now, for the next command.
    TFormChoices Choices() const;
    // The line and its tooltip take the form's status.
    void ShowStatus();
    void PlaceStatusLine();
    // The constructor's steps: the controls at their places, their names,
    // and what they do.
    void MakeControls();
    void NameControls();
    void ConnectControls();

    TFormModel FModel;
    QString FStatusText;
};

}  // namespace bq
