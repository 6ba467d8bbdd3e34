#include "window/dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "platform/sysutils.h"
#include "window/form_model.h"

namespace bq {

namespace {

class TQtFileDialog : public TFileDialog {
  public:
    TQtFileDialog(QWidget* owner, QFileDialog::AcceptMode mode) : FOwner(owner), FMode(mode) {}

    bool Execute() override {
        // No title or default extension of its own: Qt's defaults. The
        // filters name the formats: all files first for a load, which finds
        // the format out; Intel HEX first for a write, which writes it.
        QFileDialog dialog(FOwner);
        dialog.setAcceptMode(FMode);
        dialog.setFileMode(QFileDialog::AnyFile);
        const QStringList formats = {"Intel HEX (*.hex *.ihx *.ihex *.a43 *.a90)",
                                     "S-records (*.s19 *.s28 *.s37 *.srec *.mot)",
                                     "ELF (*.elf *.axf *.out)", "Binary (*.bin)"};
        const QString all = "All files (*)";
        dialog.setNameFilters(FMode == QFileDialog::AcceptOpen ? QStringList{all} + formats
                                                               : formats + QStringList{all});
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

namespace {

// The progress of one long command. The dialog is made only once the work
// has run for kShowAfter without a question in between, so that neither its
// clock nor its box can run on while the user reads a question.
class TProgressShown {
  public:
    TProgressShown(QWidget* owner, QString text) : FOwner(owner), FText(std::move(text)) {
        FClock.start();
    }

    void Tell(int64_t done, int64_t total) {
        const int value = total > 0 ? static_cast<int>(done * kSteps / total) : 0;
        if (!FDialog && FClock.isValid() && FClock.elapsed() >= kShowAfter) {
            FDialog = std::make_unique<QProgressDialog>(FText, "Cancel", 0, kSteps, FOwner);
            FDialog->setWindowModality(Qt::WindowModal);
            FDialog->setMinimumDuration(0);
            FDialog->setAutoReset(false);
            FDialog->setAutoClose(false);
            FDialog->show();
        }
        if (!FDialog) return;
        // Setting the value also lets the window repaint and the dialog
        // take its Cancel; a value that did not change (a disk catching up)
        // sets nothing, so the events are taken here.
        if (value == FDialog->value())
            QCoreApplication::processEvents();
        else
            FDialog->setValue(value);
        if (FDialog->wasCanceled()) throw EAbort();
    }

    // The box goes before a question opens, and comes back only once the
    // work has run another kShowAfter after the answer.
    void Pause() {
        FDialog.reset();
        FClock.invalidate();
    }
    void Resume() { FClock.start(); }

    void Retell(QString text) {
        FText = std::move(text);
        if (FDialog) FDialog->setLabelText(FText);
    }

  private:
    static constexpr int kSteps = 1000;
    static constexpr qint64 kShowAfter = 500;  // ms
    QWidget* FOwner;
    QString FText;
    QElapsedTimer FClock;
    std::unique_ptr<QProgressDialog> FDialog;
};

}  // namespace

TProgressDisplay ShowProgress(QWidget* owner, const std::string& text) {
    auto shown = std::make_shared<TProgressShown>(owner, FromBytes(text));
    return {[shown](int64_t done, int64_t total) { shown->Tell(done, total); },
            [shown] { shown->Pause(); }, [shown] { shown->Resume(); },
            [shown](const std::string& told) { shown->Retell(FromBytes(told)); }};
}

void KeepNoSettings() {
    // Files, not the registry that Windows' native format would use, and
    // those files on the device that keeps nothing.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, FromBytes(NullDeviceName()));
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

TSpanAnswer AskSpan(QWidget* owner, const std::string& text, bool fromAddressZeroPossible) {
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(), FromBytes(text),
                    QMessageBox::NoButton, owner);
    QPushButton* onlyData = box.addButton("Only the data", QMessageBox::AcceptRole);
    QPushButton* fromZero = fromAddressZeroPossible
                                ? box.addButton("From address 0", QMessageBox::DestructiveRole)
                                : nullptr;
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(onlyData);
    box.setEscapeButton(QMessageBox::Cancel);
    box.exec();
    if (box.clickedButton() == onlyData) return TSpanAnswer::OnlyTheData;
    if (fromZero != nullptr && box.clickedButton() == fromZero) return TSpanAnswer::FromAddressZero;
    return TSpanAnswer::Cancel;
}

namespace {

// The map: one band across the view, the data dark and the gaps light, to
// scale from the lowest address to the highest; a run too small for a
// pixel still gets one.
class TMemoryMap : public QWidget {
  public:
    TMemoryMap(std::vector<TAddressRun> runs, QWidget* parent)
        : QWidget(parent), FRuns(std::move(runs)) {
        setMinimumSize(360, 56);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect bar(4, 4, width() - 8, 24);
        painter.fillRect(bar, palette().color(QPalette::Base));
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(bar.adjusted(0, 0, -1, -1));
        if (FRuns.empty()) return;
        const int64_t first = FRuns.front().first, end = FRuns.back().end;
        const double scale = static_cast<double>(bar.width()) / static_cast<double>(end - first);
        for (const TAddressRun& run : FRuns) {
            const int left = bar.left() + static_cast<int>((run.first - first) * scale);
            const int right = bar.left() + static_cast<int>((run.end - first) * scale);
            painter.fillRect(QRect(left, bar.top(), std::max(1, right - left), bar.height()),
                             palette().color(QPalette::Highlight));
        }
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect below(bar.left(), bar.bottom() + 4, bar.width(), 20);
        painter.drawText(below, Qt::AlignLeft, FromBytes(HexAddress(first)));
        painter.drawText(below, Qt::AlignRight, FromBytes(HexAddress(end - 1)));
    }

  private:
    std::vector<TAddressRun> FRuns;
};

}  // namespace

void ShowDetails(QWidget* owner, const TDetails& details) {
    QDialog view(owner);
    view.setWindowTitle("Details");
    auto* layout = new QVBoxLayout(&view);
    layout->addWidget(new TMemoryMap(details.runs, &view));
    const std::string text = DetailsText(details);
    auto* report = new QPlainTextEdit(FromBytes(text), &view);
    report->setReadOnly(true);  // selectable, and copied with Ctrl+C
    report->setLineWrapMode(QPlainTextEdit::NoWrap);
    report->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(report);
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, &view);
    QObject::connect(close, &QDialogButtonBox::rejected, &view, &QDialog::reject);
    layout->addWidget(close);
    view.resize(560, 420);
    view.exec();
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
