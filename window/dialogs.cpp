#include "window/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSettings>

namespace bq {

namespace {

class TQtFileDialog : public TFileDialog {
  public:
    TQtFileDialog(QWidget* owner, QFileDialog::AcceptMode mode) : FOwner(owner), FMode(mode) {}

    bool Execute() override {
        // No title, filter or default extension of its own: Qt's defaults.
        QFileDialog dialog(FOwner);
        dialog.setAcceptMode(FMode);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (FMode == QFileDialog::AcceptSave) dialog.setOption(QFileDialog::DontConfirmOverwrite);
        if (!FileName().empty()) dialog.selectFile(QString::fromStdString(FileName()));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        SetFileName(dialog.selectedFiles().constFirst().toStdString());
        return true;
    }

  private:
    QWidget* FOwner;
    QFileDialog::AcceptMode FMode;
};

}  // namespace

QString FromBytes(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

TProgress ShowProgress(QWidget* owner, const std::string& text) {
    auto dialog = std::make_shared<QProgressDialog>(FromBytes(text), "Cancel", 0, 1000, owner);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(500);
    dialog->setAutoReset(false);
    dialog->setValue(0);
    return [dialog](int64_t done, int64_t total) {
        // Setting the value also lets the window repaint and the dialog
        // take its Cancel.
        dialog->setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 0);
        if (dialog->wasCanceled()) throw EAbort();
    };
}

void KeepNoSettings() {
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, "/dev/null");
}

std::unique_ptr<TFileDialog> MakeOpenDialog(QWidget* owner) {
    return std::make_unique<TQtFileDialog>(owner, QFileDialog::AcceptOpen);
}

std::unique_ptr<TFileDialog> MakeSaveDialog(QWidget* owner) {
    return std::make_unique<TQtFileDialog>(owner, QFileDialog::AcceptSave);
}

bool ShowChecksumPrompt(std::string_view caption, std::string_view text) {
    QMessageBox box(QMessageBox::Warning, FromBytes(caption), FromBytes(text),
                    QMessageBox::Ok | QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

void ShowErrorMessage(QWidget* owner, const std::string& message) {
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), FromBytes(message),
                    QMessageBox::Ok, owner);
    box.exec();
}

void ShowWarningMessage(QWidget* owner, const std::string& message) {
    QMessageBox box(QMessageBox::Warning, QApplication::applicationName(), FromBytes(message),
                    QMessageBox::Ok, owner);
    box.exec();
}

}  // namespace bq
