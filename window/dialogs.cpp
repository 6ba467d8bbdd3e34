#include "window/dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "platform/sysutils.h"
#include "window/form_model.h"
#include "window/hex_view.h"
#include "window/map_view.h"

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
        QStringList formats;
        for (const TFileFilter& filter : FormatFilters(FMode == QFileDialog::AcceptSave)) {
            QStringList patterns;
            for (const std::string& pattern : filter.patterns) patterns += FromBytes(pattern);
            formats += FromBytes(filter.name) + " (" + patterns.join(' ') + ")";
        }
        const QString all = "All files (*)";
        dialog.setNameFilters(FMode == QFileDialog::AcceptOpen ? QStringList{all} + formats
                                                               : formats + QStringList{all});
        // Filters the form gives, its format's first: a save proposes them.
        if (!Filters().empty()) {
            QStringList given;
            for (const std::string& filter : Filters()) given << FromBytes(filter);
            dialog.setNameFilters(given);
            dialog.selectNameFilter(given.constFirst());
        }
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

int AskWrite(QWidget* owner, const TWriteQuestion& question) {
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(),
                    FromBytes(question.text), QMessageBox::NoButton, owner);
    std::vector<QPushButton*> buttons;
    for (const std::string& choice : question.choices)
        buttons.push_back(box.addButton(FromBytes(choice), QMessageBox::AcceptRole));
    box.addButton(QMessageBox::Cancel);
    if (!buttons.empty()) box.setDefaultButton(buttons.front());
    box.setEscapeButton(QMessageBox::Cancel);
    box.exec();
    const auto chosen = std::find(buttons.begin(), buttons.end(), box.clickedButton());
    return chosen == buttons.end() ? -1 : static_cast<int>(chosen - buttons.begin());
}

std::unique_ptr<QDialog> MakeDetailsView(QWidget* owner, const TDetails& details) {
    auto view = std::make_unique<QDialog>(owner);
    view->setObjectName("Details");
    view->setWindowTitle(FromBytes(DetailsTitle(details)));
    auto* layout = new QVBoxLayout(view.get());
    // The file in full, wrapped rather than cut.
    auto* file = new QLabel(FromBytes(DetailsFileLine(details)), view.get());
    file->setObjectName("FileName");
    file->setWordWrap(true);
    file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(file);
    auto* map = new TMemoryMapView(details.runs, view.get());
    map->setObjectName("MemoryMap");
    layout->addWidget(map);

    auto* tabs = new QTabWidget(view.get());
    tabs->setObjectName("DetailsTabs");
    auto* report = new QPlainTextEdit(FromBytes(DetailsText(details)), tabs);
    report->setObjectName("Report");
    report->setReadOnly(true);  // selectable, and copied with Ctrl+C
    // Wrapped at the view's width, so that no line is cut.
    report->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    report->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    report->setAccessibleName("Report");
    tabs->addTab(report, "&Report");
    if (details.image != nullptr) {
        auto* bytes = new QWidget(tabs);
        auto* column = new QVBoxLayout(bytes);
        column->setContentsMargins(0, 0, 0, 0);
        auto* row = new QHBoxLayout;
        auto* label = new QLabel("&Go to address:", bytes);
        auto* address = new QLineEdit(bytes);
        address->setObjectName("GoToAddress");
        address->setAccessibleName("Go to address");
        address->setPlaceholderText("0x08000000");
        label->setBuddy(address);
        auto* said = new QLabel(bytes);
        said->setObjectName("GoToSaid");
        row->addWidget(label);
        row->addWidget(address, 1);
        row->addWidget(said, 1);
        column->addLayout(row);
        auto* hex = new THexView(*details.image, bytes);
        hex->setObjectName("HexView");
        column->addWidget(hex, 1);
        tabs->addTab(bytes, "&Bytes");
        QObject::connect(address, &QLineEdit::returnPressed, hex, [address, hex, said] {
            const std::optional<int64_t> at = ParseAddress(address->text().toStdString());
            said->setText(at ? QString() : QString("not an address"));
            if (at) hex->GoTo(*at);
        });
        // A band chosen in the map shows its bytes.
        map->onSelect = [tabs, bytes, hex](int64_t first) {
            tabs->setCurrentWidget(bytes);
            hex->GoTo(first);
        };
    }
    layout->addWidget(tabs, 1);
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, view.get());
    QObject::connect(close, &QDialogButtonBox::rejected, view.get(), &QDialog::reject);
    layout->addWidget(close);
    // As large as the report wants, never larger than the screen that
    // shows it (1280x800 at twice the pixels leaves 640x400).
    QSize size(600, 380);
    if (const QScreen* screen =
            owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    view->resize(size.expandedTo(view->minimumSizeHint()));
    return view;
}

void ShowDetails(QWidget* owner, const TDetails& details) {
    MakeDetailsView(owner, details)->exec();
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
