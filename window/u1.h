// The main window: "Load file", "New DS:", "Write file", and the content
// that lives between the two commands.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "window/dialogs.h"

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

    QPushButton* Button1;  // "Load file"
    QPushButton* Button2;  // "Write file"
    QComboBox* ComboBox1;  // the data size
    QLabel* Label3;        // "New DS:"
    std::unique_ptr<TFileDialog> OpenDialog1;
    std::unique_ptr<TFileDialog> SaveDialog1;

    // The Load file and Write file commands.
    void Button1Click();
    void Button2Click();

    const std::string& ImageData() const { return FImageData; }

  private:
    // Runs COMMAND; an error that escapes it is shown, and the window goes on.
    template <typename Command>
    void RunCommand(Command command);

    TChecksumPrompt FChecksumPrompt;
    std::function<void(const std::string&)> FShowError;
    std::string FImageData;  // the bytes of the last load
};

}  // namespace bq
