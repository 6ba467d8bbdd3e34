#include "window/u1.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <algorithm>
#include <tuple>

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
            [owner](const TDetails& details) { ShowDetails(owner, details); },
            [owner](const TWriteQuestion& question) { return AskWrite(owner, question); }};
}

// The main window is a window to assistive technology, not a filler pane
// as a plain widget would be.
QAccessibleInterface* MainWindowAccessible(const QString&, QObject* object) {
    auto* form = dynamic_cast<TForm1*>(object);
    return form != nullptr ? new QAccessibleWidget(form, QAccessible::Window) : nullptr;
}

// The window's width with the output choices beside the seed's controls.
constexpr int kWindowWidth = 262;

QStringList Items(const std::vector<std::string>& items) {
    QStringList list;
    for (const std::string& item : items) list << FromBytes(item);
    return list;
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

TForm1::TForm1(TFormEnvironment environment) : FModel(std::move(environment)) {
    OpenDialog1 = &FModel.OpenDialog();
    SaveDialog1 = &FModel.SaveDialog();
    FModel.OnStatusChanged([this] { ShowStatus(); });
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

    MakeControls();
    NameControls();
    ConnectControls();
    // The keyboard starts on the first command.
    Button1->setFocus();
}

void TForm1::MakeControls() {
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
    ComboBox1->addItems(Items(DataSizeItems()));
    ComboBox1->setCurrentIndex(kDataSizeStart);
    Button2 = new QPushButton("Write file", this);
    Button2->setGeometry(24, 107, 75, 25);
    // The output's shape, beside: the format under its label as the data
    // size is, and the span beside "Write file". The first choices, Intel
    // HEX from address 0, are the window's output when none is chosen.
    // The labels of the output's shape have Alt mnemonics; the seed's
    // caption stays as it is.
    Label4 = new QLabel("&Format:", this);
    Label4->move(124, 48);
    Label4->adjustSize();
    ComboBox2 = new QComboBox(this);
    ComboBox2->setGeometry(124, 67, 120, 21);
    ComboBox2->addItems(Items(FormatItems()));
    Label5 = new QLabel("&Span:", this);
    Label5->move(124, 91);
    Label5->adjustSize();
    ComboBox3 = new QComboBox(this);
    ComboBox3->setGeometry(124, 109, 120, 21);
    ComboBox3->addItems(Items(SpanItems()));
    for (QComboBox* choice : {ComboBox2, ComboBox3}) choice->setAcceptDrops(false);
    // As wide as their longest choice in the font at hand, so that "From
    // the lowest address" is never cut; the window widens to hold them.
    const int choiceWidth =
        std::max({120, ComboBox2->sizeHint().width(), ComboBox3->sizeHint().width()});
    ComboBox2->resize(choiceWidth, 21);
    ComboBox3->resize(choiceWidth, 21);
    const int windowWidth = std::max(kWindowWidth, 124 + choiceWidth + 18);
    resize(windowWidth, 151);
    setMinimumSize(windowWidth, 151);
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
}

// The names tests and assistive technology know the controls by.
void TForm1::NameControls() {
    Button1->setObjectName("Button1");
    Button2->setObjectName("Button2");
    ComboBox1->setObjectName("ComboBox1");
    Label3->setObjectName("Label3");
    ComboBox2->setObjectName("ComboBox2");
    Label4->setObjectName("Label4");
    ComboBox3->setObjectName("ComboBox3");
    Label5->setObjectName("Label5");
    StatusLine->setObjectName("StatusLine");
    // Each choice is heard by its label's name, not by its value.
    for (const auto& [label, choice, name] :
         {std::tuple{Label3, ComboBox1, "New DS"}, std::tuple{Label4, ComboBox2, "Format"},
          std::tuple{Label5, ComboBox3, "Span"}}) {
        label->setBuddy(choice);
        choice->setAccessibleName(name);
    }
    StatusLine->setAccessibleName("Status");
    static const bool roleInstalled = [] {
        QAccessible::installFactory(MainWindowAccessible);
        return true;
    }();
    (void)roleInstalled;
}

// The tab order, the commands and the keys.
void TForm1::ConnectControls() {
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, ComboBox1);
    setTabOrder(ComboBox1, ComboBox2);
    setTabOrder(ComboBox2, ComboBox3);

    connect(Button1, &QPushButton::clicked, this, [this] { FModel.RunLoad(Choices()); });
    connect(Button2, &QPushButton::clicked, this, [this] { FModel.RunWrite(Choices()); });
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
    FModel.ShowDetailsView();
}

TFormChoices TForm1::Choices() const {
    TFormChoices choices;
    choices.dataSize = ComboBox1->currentText().toStdString();
    choices.format = WrittenFormatAt(ComboBox2->currentIndex());
    choices.span = SpanChoiceAt(ComboBox3->currentIndex());
    return choices;
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceStatusLine();
}

// The line spans the window's bottom band; what does not fit gives way by
// the form's order (the size, then the warnings that matter least, said
// by their count), and the tooltip holds the whole report.
void TForm1::PlaceStatusLine() {
    StatusLine->setGeometry(0, height() - kStatusLineHeight, width(), kStatusLineHeight);
    const QFontMetrics metrics = StatusLine->fontMetrics();
    const int room = StatusLine->contentsRect().width() - 4;
    StatusLine->setText(
        FromBytes(FitStatus(FModel.Status(), room, [&metrics](std::string_view text) {
            return metrics.horizontalAdvance(FromBytes(text));
        })));
}

void TForm1::ShowStatus() {
    FStatusText = FromBytes(FModel.StatusText());
    const QString details = FromBytes(FModel.StatusDetails());
    StatusLine->setToolTip(details.isEmpty() ? FStatusText : details);
    PlaceStatusLine();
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
    FModel.OpenFile(fileName, Choices());
}

void TForm1::Button1Click() {
    FModel.Button1Click(Choices());
}

void TForm1::Button2Click() {
    FModel.Button2Click(Choices());
}

}  // namespace bq
