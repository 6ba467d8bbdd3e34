#include "window/u1.h"

#include <QComboBox>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <algorithm>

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
            [owner](const std::string& text) { return ShowProgress(owner, text); },
            [owner](const std::string& text, bool fromAddressZeroPossible) {
                return AskSpan(owner, text, fromAddressZeroPossible);
            },
            [owner](const TDetails& details) { ShowDetails(owner, details); }};
}

// The window's width with the output choices beside the seed's controls.
constexpr int kWindowWidth = 262;

// A write from address 0 of more than this, nearly all fill, is asked
// about first.
constexpr int64_t kLargeWrite = int64_t{64} << 20;

// The choices of ComboBox2, in its order.
enum class TWrittenFormat { IntelHex, SRecords, Binary };

// How a write goes: the format and the span.
struct TWritePlan {
    TWrittenFormat format;
    TFillMode fill;
};

// What the status line and its details say after a write.
std::pair<std::string, std::string> WriteStatus(const std::string& target, const TWritePlan& plan,
                                                const TSparseImage& image,
                                                const TSaveReport& saved) {
    const std::vector<TAddressRun> runs = RunsToWrite(image, plan.fill);
    const int64_t first = runs.empty() ? 0 : runs.front().first;
    const int64_t end = runs.empty() ? 0 : runs.back().end;
    const std::string span = plan.fill == TFillMode::Zero   ? "from address 0"
                             : plan.fill == TFillMode::Gaps ? "from the lowest address"
                                                            : "only the data";
    if (plan.format == TWrittenFormat::Binary) {
        const int64_t size = plan.fill == TFillMode::Zero ? end : end - first;
        return {"Wrote " + target + ": " + DescribeSize(size),
                "wrote " + target + " as binary, " + span + ": " + Counted(size, "byte") +
                    (runs.empty() ? "" : ", " + HexAddress(first) + " to " + HexAddress(end - 1)) +
                    "\n"};
    }
    const int64_t data = DataRecordCount(runs, saved.recordSize);
    const std::string format = plan.format == TWrittenFormat::SRecords ? "S-records" : "Intel HEX";
    std::string details = "wrote " + target + " as " + format + ", " + span + ": " +
                          Counted(data, "data record") + " of at most " +
                          Counted(saved.recordSize, "byte") + ", " +
                          Counted(saved.records, "record") + " in all";
    if (!runs.empty())
        details += ", " + HexAddress(first) + " to " + HexAddress(end - 1) + ", " +
                   Counted(RunBytes(runs), "byte");
    return {"Wrote " + target + ": " + Counted(data, "data record"), details + "\n"};
}

// Images larger than this that are mostly fill are said to be so first.
constexpr int64_t kLargeImage = 1 << 20;

bool MostlyFill(const TLoadReport& report) {
    return report.format != TImageFormat::Binary && report.length > kLargeImage &&
           2 * report.FillBytes() > report.length;
}

// What the status line says after a load: the outcome first, then the
// size, so that a line cut short at the window's width keeps the news.
std::string LoadStatus(const TLoadReport& report) {
    if (report.shortRead) return "binary: the file could not be read whole";
    // Only an empty file loads as no bytes at all.
    if (report.format == TImageFormat::Binary && report.length == 0)
        return "empty file: nothing loaded";
    const std::string size = DescribeSize(report.length);
    const std::string format = FormatName(report.format);
    std::string status = format + ", " + size;
    if (MostlyFill(report))
        status =
            DescribeShare(report.FillBytes(), report.length) + " fill, " + size + ", " + format;
    else if (report.missingEndAccepted)
        status = format + ": no end record, " + size;
    else if (report.BinaryReason() != nullptr)
        status = format + ", records declined: " + size;
    // What the load let pass goes on the same line, a checksum error
    // passed with OK first; the details tell more.
    std::string warnings = DescribeLoadWarnings(report);
    if (report.checksumErrors > 0)
        warnings = Counted(report.checksumErrors, "checksum error") + " passed" +
                   (warnings.empty() ? "" : "; " + warnings);
    return warnings.empty() ? status : status + "; " + warnings;
}

// The status line's tooltip after a load: the whole report and, for an
// image mostly of fill, what writing it will weigh.
// SOURCE names the file in the readers' lines.
std::string LoadDetails(const TLoadReport& report, std::string_view source, int32_t dataSize) {
    std::string text = DescribeLoadReport(report);
    if (const TDecline* reason = report.BinaryReason())
        text += "taken as binary: " + DescribeDeclineAt(*reason, source) + "\n";
    if (MostlyFill(report))
        text += "written as Intel HEX of " + Counted(dataSize, "byte") +
                " a record: " + DescribeSize(IntelHexTextSize(report.length, dataSize)) + "\n";
    return text;
}

// The data size that the tooltip assumes: the one typed, or the default
// while the text is no number.
int32_t DataSizeForDetails(const QString& text) {
    try {
        return StrToInt(text.toStdString());
    } catch (const EConvertError&) {
        return 32;
    }
}

// The short reason for the status line of the exception being handled.
// Only to be called inside a catch block.
std::string ShortReason() {
    const std::string message = CurrentExceptionMessage();
    try {
        throw;
    } catch (const EConvertError&) {
        // "'abc' is not a valid integer value"
        return message.substr(0, message.rfind('\'') + 1) + " is no number";
    } catch (...) {
    }
    // "Cannot open file "PATH". REASON", "Could not write "PATH": REASON"
    const size_t quote = message.rfind('"');
    if (quote != std::string::npos && quote + 2 < message.size() &&
        (message[quote + 1] == '.' || message[quote + 1] == ':'))
        return message.substr(quote + 3);
    return message;
}

// The warning after a load that took a file as binary although it begins
// like records.
std::string BinaryWarning(const std::string& path, const TLoadReport& report) {
    std::string text = "\"" + ExpandFileName(path) +
                       "\" was taken as binary.\nIt begins like a record file, but no reader "
                       "took it, so \"Write file\" will write the file's own bytes, its text, "
                       "as data, not the data of its records.\n";
    // Each reader's reason in the form editors jump to, for the file's name.
    const std::string name = QFileInfo(FromBytes(path)).fileName().toStdString();
    for (const TDecline& decline : report.declines) text += "\n" + DescribeDeclineAt(decline, name);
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

// What is loaded, for a status line that tells of a failure.
QString TForm1::Kept() const {
    return FLoadedName.isEmpty() ? QString("nothing loaded") : FLoadedName + " kept";
}

TForm1::TForm1(TFormEnvironment environment)
    : OpenDialog1(std::move(environment.openDialog)),
      SaveDialog1(std::move(environment.saveDialog)),
      FChecksumPrompt(std::move(environment.checksumPrompt)),
      FMissingEndPrompt(std::move(environment.missingEndPrompt)),
      FShowError(std::move(environment.showError)),
      FShowWarning(std::move(environment.showWarning)),
      FMakeProgress(std::move(environment.makeProgress)),
      FSpanQuestion(std::move(environment.spanQuestion)),
      FShowDetails(std::move(environment.showDetails)) {
    setWindowTitle("bytequill");
    // Tahoma at 8 points (11 pixels at 96 dpi); the system's substitute
    // where it is not installed.
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);
    resize(kWindowWidth, 151);
    // Never smaller than the design, so that every control stays whole.
    setMinimumSize(kWindowWidth, 151);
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
    // The output's shape, beside: the format under its label as the data
    // size is, and the span beside "Write file". With the first choices,
    // "Write file" writes as it always did.
    Label4 = new QLabel("Format:", this);
    Label4->move(124, 48);
    Label4->adjustSize();
    ComboBox2 = new QComboBox(this);
    ComboBox2->setGeometry(124, 67, 120, 21);
    ComboBox2->addItems({"Intel HEX", "S-records", "Binary"});
    Label5 = new QLabel("Span:", this);
    Label5->move(124, 91);
    Label5->adjustSize();
    ComboBox3 = new QComboBox(this);
    ComboBox3->setGeometry(124, 109, 120, 21);
    ComboBox3->addItems({"From address 0", "From the lowest address", "Only the data"});
    for (QComboBox* choice : {ComboBox2, ComboBox3}) choice->setAcceptDrops(false);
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
    ComboBox2->setObjectName("ComboBox2");
    Label4->setObjectName("Label4");
    ComboBox3->setObjectName("ComboBox3");
    Label5->setObjectName("Label5");
    StatusLine->setObjectName("StatusLine");

    setTabOrder(Button1, Button2);
    setTabOrder(Button2, ComboBox1);
    setTabOrder(ComboBox1, ComboBox2);
    setTabOrder(ComboBox2, ComboBox3);

    connect(Button1, &QPushButton::clicked, this,
            [this] { RunCommand(TCommandKind::Load, [this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { RunCommand(TCommandKind::Write, [this] { Button2Click(); }); });
    // The desktop's keys for open and save press the buttons; their
    // captions stay as they are.
    connect(new QShortcut(QKeySequence::Open, this), &QShortcut::activated, Button1,
            &QPushButton::click);
    connect(new QShortcut(QKeySequence::Save, this), &QShortcut::activated, Button2,
            &QPushButton::click);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_I), this), &QShortcut::activated, this,
            &TForm1::ShowDetailsView);
    StatusLine->installEventFilter(this);
    StatusLine->setCursor(Qt::PointingHandCursor);
    // The keyboard starts on the first command.
    Button1->setFocus();
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier) {
        for (QPushButton* button : {Button1, Button2}) {
            if (button->hasFocus()) {
                button->click();
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
}

TForm1::~TForm1() = default;

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == StatusLine && event->type() == QEvent::MouseButtonRelease) {
        ShowDetailsView();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::ShowDetailsView() {
    if (FShowDetails) FShowDetails({FStatusDetails.toStdString(), FImage.Runs(), FLoadMarks});
}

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
    FStatusDetails = details;
    StatusLine->setToolTip(details.isEmpty() ? text : details);
    PlaceStatusLine();
}

template <typename Command>
void TForm1::RunCommand(TCommandKind kind, Command command) {
    // Qt lets no exception cross its event loop: catch here, show, go on.
    // Every error of a command reaches the user here. The status line then
    // says what failed and what is still loaded; its tooltip keeps the
    // report of the load.
    const bool load = kind == TCommandKind::Load;
    try {
        command();
    } catch (const EAbort&) {
        // The user's own choice: nothing to show.
        SetStatus(load                     ? "Load cancelled; " + Kept()
                  : FWriteTarget.isEmpty() ? QString("Write cancelled")
                                           : "Write cancelled; " + FWriteTarget + " unchanged",
                  FStatusDetails);
    } catch (...) {
        const QString reason = FromBytes(ShortReason());
        // A write that failed says whether the file it was to replace is
        // still as it was.
        QString written = "Not written: " + reason;
        if (FWriteReached && !FWriteIncomplete) written += "; " + FWriteTarget + " unchanged";
        SetStatus(load ? "Not loaded: " + reason + "; " + Kept() : written, FStatusDetails);
        FShowError(CurrentExceptionMessage());
    }
}

// A drop is taken as a copy, never as a move: a file manager that honours
// the action would otherwise delete the user's file after the drop.
bool AcceptAsCopy(QDropEvent* event) {
    if (DroppedFile(event->mimeData()).empty() || !(event->possibleActions() & Qt::CopyAction))
        return false;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    AcceptAsCopy(event);
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    AcceptAsCopy(event);
}

void TForm1::dropEvent(QDropEvent* event) {
    if (AcceptAsCopy(event)) OpenFile(DroppedFile(event->mimeData()));
}

void TForm1::OpenFile(const std::string& fileName) {
    OpenDialog1->SetFileName(ExpandFileName(fileName));
    RunCommand(TCommandKind::Load, [this] { LoadFile(OpenDialog1->FileName()); });
}

void TForm1::Button1Click() {
    if (!OpenDialog1->Execute()) return;
    LoadFile(OpenDialog1->FileName());
}

// A question put while a long command runs: its progress goes while the
// question is open, and counts again from the answer on.
TChecksumPrompt AskingAside(const TChecksumPrompt& prompt, const TProgressDisplay& progress) {
    if (!prompt) return prompt;
    return [prompt, progress](std::string_view caption, std::string_view text) {
        if (progress.pause) progress.pause();
        const bool answer = prompt(caption, text);
        if (progress.resume) progress.resume();
        return answer;
    };
}

void TForm1::LoadFile(const std::string& fileName) {
    // While it runs, the line says what runs; the outcome replaces it.
    SetStatus("Loading " + QFileInfo(FromBytes(fileName)).fileName() + QChar(0x2026),
              FStatusDetails);
    TLoadReport report;
    TSparseImage image;
    {
        // The progress goes with this scope, before any warning opens.
        const TProgressDisplay progress = FMakeProgress
                                              ? FMakeProgress("Loading " + ExpandFileName(fileName))
                                              : TProgressDisplay{};
        TLoadOptions options;
        options.checksumPrompt = AskingAside(FChecksumPrompt, progress);
        options.missingEndPrompt = AskingAside(FMissingEndPrompt, progress);
        options.progress = progress.tell;
        // A file that no reader took is loaded byte for byte, with a warning.
        options.fallback = TLoadFallback::Binary;
        LoadImage(fileName, image, options, &report);
    }
    // An ELF file whose headers lead outside it is no image at all: what
    // was loaded before stays.
    if (report.format == TImageFormat::Elf && !report.taken)
        throw Exception("\"" + ExpandFileName(fileName) +
                        "\": " + DescribeElfFault(report.elf.fault));
    FImage = std::move(image);
    FLoadedName = QFileInfo(FromBytes(fileName)).fileName();
    FLoadMarks.clear();
    if (report.bytesRewritten > 0)
        FLoadMarks.push_back("written twice: " + Counted(report.bytesRewritten, "byte") +
                             ", first at " + HexAddress(report.firstRewriteAddress));
    if (report.recordsAfterEnd > 0)
        FLoadMarks.push_back("after the end record: " + Counted(report.recordsAfterEnd, "record") +
                             ", not read");
    if (!FImage.Empty()) SaveDialog1->SetFileName(fileName);
    FLoadDetails = FromBytes(LoadDetails(report, FLoadedName.toStdString(),
                                         DataSizeForDetails(ComboBox1->currentText())));
    SetStatus(FromBytes(LoadStatus(report)), FLoadDetails);
    if (!FShowWarning) return;
    if (report.shortRead) {
        FShowWarning("\"" + ExpandFileName(fileName) + "\" could not be read whole (" +
                     DescribeShortRead(report) + "), so nothing was loaded.");
    } else if (report.format == TImageFormat::Binary && report.beginsLikeRecords) {
        FShowWarning(BinaryWarning(fileName, report));
    }
}

std::string TForm1::ImageData() const {
    std::string bytes(static_cast<size_t>(FImage.End()), '\xFF');
    FImage.Read(0, {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()});
    return bytes;
}

TFillMode TForm1::SpanOfWrite() {
    if (ComboBox3->currentIndex() == 1) return TFillMode::Gaps;
    if (ComboBox3->currentIndex() == 2) return TFillMode::None;
    if (FImage.Empty()) return TFillMode::Zero;
    const std::vector<TAddressRun> runs = FImage.Runs();
    const int64_t end = FImage.End(), data = RunBytes(runs);
    const bool possible = end <= int64_t{1} << 31;
    const bool mostlyFill = end > kLargeWrite && (end - data) * 100 >= end * 99;
    if (possible && !mostlyFill) return TFillMode::Zero;
    const std::string onlyData = Counted(data, "byte") + " in " +
                                 Counted(int64_t(runs.size()), "run") + ", " +
                                 HexAddress(FImage.First()) + " to " + HexAddress(end - 1);
    const std::string text =
        possible ? "Written from address 0, the file would cover " + DescribeSize(end) +
                       " of addresses, " + DescribeShare(end - data, end) +
                       " of them fill (0xFF), for " + Counted(data, "byte") +
                       " of data.\n\nWrite only the data (" + onlyData + ") instead?"
                 : "The data reach " + HexAddress(end - 1) +
                       ": from address 0 they span more than 2 GiB, which cannot be "
                       "written.\n\nWrite only the data (" +
                       onlyData + ")?";
    const TSpanAnswer answer =
        FSpanQuestion ? FSpanQuestion(text, possible)
                      : (possible ? TSpanAnswer::FromAddressZero : TSpanAnswer::OnlyTheData);
    if (answer == TSpanAnswer::Cancel || (answer == TSpanAnswer::FromAddressZero && !possible))
        throw EAbort();
    return answer == TSpanAnswer::OnlyTheData ? TFillMode::None : TFillMode::Zero;
}

void TForm1::Button2Click() {
    FWriteTarget.clear();
    FWriteReached = false;
    const TFillMode fill = SpanOfWrite();
    if (!SaveDialog1->Execute()) return;
    const int32_t dataSize = StrToInt(ComboBox1->currentText().toStdString());
    const std::string& fileName = SaveDialog1->FileName();
    FWriteTarget = QFileInfo(FromBytes(fileName)).fileName();
    TSaveOptions options;
    options.dataSize = dataSize;
    options.fill = fill;
    const auto format = static_cast<TWrittenFormat>(std::max(0, ComboBox2->currentIndex()));
    const TWritePlan plan{format, fill};
    if (FMakeProgress) {
        const TProgressDisplay progress = FMakeProgress("Writing " + ExpandFileName(fileName));
        options.progress = progress.tell;
        // A lock held by another process is waited for with the box up, and
        // its Cancel ends the wait.
        if (progress.retell)
            options.waiting = [retell = progress.retell, fileName] {
                retell("Waiting for another process to let go of its lock on " +
                       ExpandFileName(fileName));
            };
    }
    TSaveReport saved;
    FWriteReached = true;
    SetStatus("Writing " + FWriteTarget + QChar(0x2026), FStatusDetails);
    const int32_t result =
        format == TWrittenFormat::Binary     ? SaveBinaryFile(fileName, FImage, options, &saved)
        : format == TWrittenFormat::SRecords ? SaveSRecordFile(fileName, FImage, options, &saved)
                                             : SaveIntelHexFile(fileName, FImage, options, &saved);
    // A write that fell short is an error like any other; the file stays
    // as it was before, unless the failure says otherwise.
    if (result != 0) {
        FWriteIncomplete = saved.failure.incomplete;
        throw Exception(CouldNotWriteMessage(fileName, saved.failure));
    }
    // The news first; the record size as the writer used it, the whole
    // count and the load's report in the details; and what stopped writes
    // left, named once.
    auto [status, details] = WriteStatus(FWriteTarget.toStdString(), plan, FImage, saved);
    for (const TLeftover& leftover : saved.leftovers) status += "; " + DescribeLeftover(leftover);
    SetStatus(FromBytes(status), FromBytes(details) + "\n" + FLoadDetails);
}

}  // namespace bq
