#include "window/u1.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <new>

#include "platform/sysutils.h"

namespace bq {

namespace {

TFormEnvironment QtEnvironment(QWidget* owner) {
    return {MakeOpenDialog(owner), MakeSaveDialog(owner), ShowChecksumPrompt,
            [owner](const std::string& message) { ShowErrorMessage(owner, message); }};
}

}  // namespace

TForm1::TForm1() : TForm1(QtEnvironment(this)) {}

TForm1::TForm1(TFormEnvironment environment)
    : OpenDialog1(std::move(environment.openDialog)),
      SaveDialog1(std::move(environment.saveDialog)),
      FChecksumPrompt(std::move(environment.checksumPrompt)),
      FShowError(std::move(environment.showError)) {
    setWindowTitle("bytequill");
    // Tahoma at 8 points (11 pixels at 96 dpi); the system's substitute
    // where it is not installed.
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);
    resize(121, 151);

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

    for (QPushButton* button : {Button1, Button2}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, ComboBox1);

    connect(Button1, &QPushButton::clicked, this,
            [this] { RunCommand([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { RunCommand([this] { Button2Click(); }); });
}

TForm1::~TForm1() = default;

template <typename Command>
void TForm1::RunCommand(Command command) {
    // Qt lets no exception cross its event loop: catch here, show, go on.
    try {
        command();
    } catch (const Exception& error) {
        FShowError(error.Message());
    } catch (const std::bad_alloc&) {
        FShowError(EOutOfMemory().Message());
    } catch (const std::exception& error) {
        FShowError(error.what());
    }
}

void TForm1::Button1Click() {
    if (!OpenDialog1->Execute()) return;
    FImageData = LoadFileImage(OpenDialog1->FileName(), FChecksumPrompt);
    if (!FImageData.empty()) SaveDialog1->SetFileName(OpenDialog1->FileName());
}

void TForm1::Button2Click() {
    if (!SaveDialog1->Execute()) return;
    const int32_t dataSize = StrToInt(ComboBox1->currentText().toStdString());
    const std::string& fileName = SaveDialog1->FileName();
    int error = 0;
    // A write that fell short is an error like any other; the file stays
    // as it was before.
    if (SaveIntelHexFile(fileName, FImageData, dataSize, &error) != 0)
        throw Exception("Could not write \"" + ExpandFileName(fileName) +
                        "\": " + SysErrorMessage(error));
}

}  // namespace bq
