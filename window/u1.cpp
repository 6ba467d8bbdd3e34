#include "window/u1.h"

#include <QComboBox>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include "platform/sysutils.h"

namespace bq {

namespace {

// The client area's bottom band, under "Write file", holds the status line.
constexpr int kStatusLineHeight = 19;

TFormEnvironment QtEnvironment(QWidget* owner) {
    return {MakeOpenDialog(owner),
            MakeSaveDialog(owner),
            ShowChecksumPrompt,
            [owner](const std::string& message) { ShowErrorMessage(owner, message); },
            ShowChecksumPrompt,
            [owner](const std::string& message) { ShowWarningMessage(owner, message); },
            [owner](const std::string& text) { return ShowProgress(owner, text); }};
}

// What the status line says after a load.
std::string LoadStatus(const TLoadReport& report) {
    if (report.shortRead) return "binary: the file could not be read whole";
    // Only an empty file loads as no bytes at all.
    if (report.format == TImageFormat::Binary && report.length == 0)
        return "empty file: nothing loaded";
    std::string text =
        std::string(FormatName(report.format)) + ", " + Counted(report.length, "byte");
    if (report.missingEndAccepted) text += ", no end record";
    if (const TDecline* reason = report.BinaryReason()) text += ": " + DescribeDeclineAt(*reason);
    return text;
}

// The warning after a load that took a file as binary although it begins
// like records.
std::string BinaryWarning(const std::string& path, const TLoadReport& report) {
    std::string text = "\"" + ExpandFileName(path) +
                       "\" was taken as binary.\nIt begins like a record file, but no reader "
                       "took it, so \"Write file\" will write the file's own bytes, its text, "
                       "as data, not the data of its records.\n";
    for (const TDecline& decline : report.declines) text += "\n" + DescribeDeclineAt(decline);
    return text;
}

// The one local file that a drag brings, or an empty string when it brings
// anything else: several files, a remote address, text.
std::string DroppedFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) return {};
    const QUrl url = data->urls().constFirst();
    if (!url.isLocalFile()) return {};
    return url.toLocalFile().toStdString();
}

}  // namespace

TForm1::TForm1() : TForm1(QtEnvironment(this)) {}

TForm1::TForm1(TFormEnvironment environment)
    : OpenDialog1(std::move(environment.openDialog)),
      SaveDialog1(std::move(environment.saveDialog)),
      FChecksumPrompt(std::move(environment.checksumPrompt)),
      FMissingEndPrompt(std::move(environment.missingEndPrompt)),
      FShowError(std::move(environment.showError)),
      FShowWarning(std::move(environment.showWarning)),
      FMakeProgress(std::move(environment.makeProgress)) {
    setWindowTitle("bytequill");
    // Tahoma at 8 points (11 pixels at 96 dpi); the system's substitute
    // where it is not installed.
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);
    resize(121, 151);
    // Never smaller than the design, so that every control stays whole.
    setMinimumSize(121, 151);
    setAcceptDrops(true);

    // Fixed places, as designed: resizing the window leaves them there.
    Button1 = new QPushButton("Load file", this);
    Button1->setGeometry(24, 17, 75, 25);
    Label3 = new QLabel("New DS:", this);
    Label3->move(24, 48);
    Label3->adjustSize();  // as wide as its text needs, so the colon shows in any font
    ComboBox1 = new QComboBox(this);
    ComboBox1->setGeometry(24, 67, 78, 21);
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);  // typing a size does not add it to the list
    ComboBox1->addItems({"1", "2", "4", "8", "16", "32", "64", "96", "128", "196", "255"});
    ComboBox1->setCurrentIndex(5);
    Button2 = new QPushButton("Write file", this);
    Button2->setGeometry(24, 107, 75, 25);
    // A file dropped on the data size loads, as anywhere on the window;
    // its name never becomes the data size.
    ComboBox1->setAcceptDrops(false);
    ComboBox1->lineEdit()->setAcceptDrops(false);

    for (QPushButton* button : {Button1, Button2}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    StatusLine = new QLabel(this);
    StatusLine->setFocusPolicy(Qt::NoFocus);
    StatusLine->setContentsMargins(3, 0, 3, 0);
    PlaceStatusLine();
    Button1->setObjectName("Button1");
    Button2->setObjectName("Button2");
    ComboBox1->setObjectName("ComboBox1");
    Label3->setObjectName("Label3");
    StatusLine->setObjectName("StatusLine");

    setTabOrder(Button1, Button2);
    setTabOrder(Button2, ComboBox1);

    connect(Button1, &QPushButton::clicked, this,
            [this] { RunCommand([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { RunCommand([this] { Button2Click(); }); });
}

TForm1::~TForm1() = default;

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceStatusLine();
}

// The line spans the window's bottom band; text that does not fit is cut
// with an ellipsis, and the tooltip holds the whole report.
void TForm1::PlaceStatusLine() {
    StatusLine->setGeometry(0, height() - kStatusLineHeight, width(), kStatusLineHeight);
    StatusLine->setText(
        StatusLine->fontMetrics().elidedText(FStatusText, Qt::ElideRight, StatusLine->width() - 4));
}

void TForm1::SetStatus(const QString& text, const QString& details) {
    FStatusText = text;
    StatusLine->setToolTip(details.isEmpty() ? text : details);
    PlaceStatusLine();
}

template <typename Command>
void TForm1::RunCommand(Command command) {
    // Qt lets no exception cross its event loop: catch here, show, go on.
    // Every error of a command reaches the user here.
    try {
        command();
    } catch (const EAbort&) {
        SetStatus("Cancelled");  // the user's own choice: nothing to show
    } catch (...) {
        FShowError(CurrentExceptionMessage());
    }
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedFile(event->mimeData()).empty()) event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    if (!DroppedFile(event->mimeData()).empty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    const std::string fileName = DroppedFile(event->mimeData());
    if (fileName.empty()) return;
    event->acceptProposedAction();
    OpenFile(fileName);
}

void TForm1::OpenFile(const std::string& fileName) {
    OpenDialog1->SetFileName(ExpandFileName(fileName));
    RunCommand([this] { LoadFile(OpenDialog1->FileName()); });
}

void TForm1::Button1Click() {
    if (!OpenDialog1->Execute()) return;
    LoadFile(OpenDialog1->FileName());
}

void TForm1::LoadFile(const std::string& fileName) {
    TLoadReport report;
    TLoadOptions options;
    options.checksumPrompt = FChecksumPrompt;
    options.missingEndPrompt = FMissingEndPrompt;
    if (FMakeProgress) options.progress = FMakeProgress("Loading " + ExpandFileName(fileName));
    TArrayOfByte image;
    LoadImage(fileName, image, options, &report);
    FImageData = std::move(image);
    if (FImageData.Length() > 0) SaveDialog1->SetFileName(fileName);
    SetStatus(FromBytes(LoadStatus(report)), FromBytes(DescribeLoadReport(report)));
    if (!FShowWarning) return;
    if (report.shortRead) {
        FShowWarning("\"" + ExpandFileName(fileName) + "\" could not be read whole (" +
                     DescribeShortRead(report) + "), so nothing was loaded.");
    } else if (report.format == TImageFormat::Binary && report.beginsLikeRecords) {
        FShowWarning(BinaryWarning(fileName, report));
    }
}

void TForm1::Button2Click() {
    if (!SaveDialog1->Execute()) return;
    const int32_t dataSize = StrToInt(ComboBox1->currentText().toStdString());
    const std::string& fileName = SaveDialog1->FileName();
    TSaveOptions options;
    options.dataSize = dataSize;
    if (FMakeProgress) options.progress = FMakeProgress("Writing " + ExpandFileName(fileName));
    TSaveReport saved;
    // A write that fell short is an error like any other; the file stays
    // as it was before.
    if (SaveIntelHexFile(fileName, FImageData, options, &saved) != 0)
        throw Exception(CouldNotWriteMessage(fileName, saved.failure));
    SetStatus("Wrote " + QFileInfo(FromBytes(fileName)).fileName() + ": " +
              FromBytes(Counted(saved.records, "record")));
}

}  // namespace bq
