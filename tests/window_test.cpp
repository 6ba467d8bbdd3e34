// The main window and its commands, offscreen: scripted dialogs and boxes
// for the command logic, and Qt's own widgets, dialogs and boxes driven as
// a user would drive them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <deque>
#include <tuple>

#include <gtest/gtest.h>

#include "tests/scripted_dialog.h"
#include "tests/test_support.h"
#include "window/u1.h"

namespace bq {
namespace {

using test::ReadWholeFile;
using test::ScratchFolder;
using test::WriteWholeFile;

using test::TScriptedDialog;

// Fixture for the tests of the main window. gtest builds a new one for each test, so every test
// starts with an empty scratch folder and a form into which nothing was loaded. The form gets its
// dialogs, boxes and progress as callables that record what they are told in the members below and
// answer from them, so no test that uses it waits for a person.
class Window : public ::testing::Test {
  protected:
    // The members are built before this body runs, so the lambdas may keep this and refer to any
    // of them. The form is made here, last, once all that it can call exists.
    Window() {
        auto open = std::make_unique<TScriptedDialog>();
        auto save = std::make_unique<TScriptedDialog>();
        // The plain pointers are taken before the moves further down, after which open and save
        // are empty. The environment owns the dialogs from then on; a test uses these pointers to
        // queue answers and to read what was proposed.
        openDialog = open.get();
        saveDialog = save.get();
        // The values go in by position, so they must stay in the order in which TFormEnvironment
        // takes them. Several have like signatures (errors and warnings both take one string), and
        // two of those exchanged would still compile.
        form = std::make_unique<TForm1>(TFormEnvironment{
            std::move(open), std::move(save), prompt.Callable(),
            [this](const std::string& message) { errors.push_back(message); },
            missingEnd.Callable(),
            [this](const std::string& message) { warnings.push_back(message); },
            [this](const std::string& text) -> TProgressDisplay {
                // The text a progress starts with and the texts it is told later land in the same
                // list. A write that has to wait therefore leaves two entries: "Writing ..." at 0
                // and the waiting text at 1.
                progressShown.push_back(text);
                return {[this](int64_t, int64_t) {
                            // Counts first and compares after: with cancelAfter 0 the first call
                            // throws, with 1 the first passes and the second throws. The count
                            // runs on from command to command, so a test that needs an exact call
                            // to throw sets progressCalls to 0 beforehand.
                            ++progressCalls;
                            if (cancelAfter >= 0 && progressCalls > cancelAfter) throw EAbort();
                        },
                        [this] { progressEvents += "pause "; },
                        [this] { progressEvents += "resume "; },
                        [this](const std::string& told) { progressShown.push_back(told); }};
            },
            [this](const std::string& text, bool possible) {
                // Notes the question together with whether writing from address 0 was possible at
                // all, then gives the prepared answer. An empty spanAsked after a write thus
                // proves that no question came.
                spanAsked.push_back({text, possible});
                return spanAnswer;
            },
            [this](const TDetails& details) { detailsShown.push_back(details); }});
    }

    // Queues the answer for the open dialog, then calls the command itself and not the button. An
    // error in the load then comes out as an exception in the test; tests that want it shown in
    // errors click Button1 instead.
    void Load(const std::filesystem::path& path) {
        openDialog->answers.push_back(path.string());
        form->Button1Click();
    }
    // Sets the record size, queues the target and presses the button. Each call queues one answer
    // for the save dialog, so a write that stops before that dialog opens should be started by a
    // plain click, or the answer waits for the next write.
    void Write(const std::filesystem::path& path, const char* dataSize = "32") {
        form->ComboBox1->setEditText(dataSize);
        saveDialog->answers.push_back(path.string());
        form->Button2->click();  // through the button, so errors reach the display
    }

    ScratchFolder folder;
    test::ScriptedPrompt prompt;
    // Answers Cancel unless a test says otherwise: a record file without an end record is then
    // taken as binary. Setting answer to true makes the same file load as records.
    test::ScriptedPrompt missingEnd{false};
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::vector<std::string> progressShown;
    int progressCalls = 0;
    std::string progressEvents;  // the pauses and resumes around questions
    int cancelAfter = -1;        // progress calls before Cancel; -1: never
    // The questions before a write from address 0, and what they answer.
    std::vector<std::pair<std::string, bool>> spanAsked;
    TSpanAnswer spanAnswer = TSpanAnswer::OnlyTheData;
    std::vector<TDetails> detailsShown;
    // Not owned: the objects went into the form's environment. A test that replaces the form must
    // set both pointers again, as TheStatusLineSaysWhatRunsWhileItRuns does.
    TScriptedDialog* openDialog;
    TScriptedDialog* saveDialog;
    // Declared last so that it is destroyed first. Its callables refer to the prompts and vectors
    // above, which therefore outlive it.
    std::unique_ptr<TForm1> form;
};

// Four bytes at address 0 and an end record. The count 07 covers two address bytes, four data
// bytes and the checksum; 07+00+00+11+22+33+44 is B1 in hex, whose ones' complement is the
// checksum 4E. The tests look for 11 22 33 44 as the sign that this file is loaded.
const std::string kSRecords = "S1070000112233444E\r\nS9030000FC\r\n";

TEST_F(Window, StartsAsDesigned) {
    EXPECT_EQ(form->windowTitle(), "bytequill");
    // 262 wide, or as much wider as the output's choices need to show
    // their longest text whole.
    EXPECT_EQ(form->size(), QSize(std::max(262, 124 + form->ComboBox3->width() + 18), 151));
    EXPECT_EQ(form->Button1->geometry(), QRect(24, 17, 75, 25));
    EXPECT_EQ(form->Button2->geometry(), QRect(24, 107, 75, 25));
    EXPECT_EQ(form->ComboBox1->geometry(), QRect(24, 67, 78, 21));
    EXPECT_EQ(form->Label3->pos(), QPoint(24, 48));
    // The width depends on the font, so it is compared with the size hint and not with a number;
    // only the position of the label is fixed.
    EXPECT_GE(form->Label3->width(), form->Label3->sizeHint().width()) << "the colon must show";
    EXPECT_EQ(form->Button1->text(), "Load file");
    EXPECT_EQ(form->Button2->text(), "Write file");
    EXPECT_EQ(form->Label3->text(), "New DS:");
    EXPECT_EQ(form->font().pixelSize(), 11);

    EXPECT_TRUE(form->ComboBox1->isEditable());
    QStringList items;
    for (int i = 0; i < form->ComboBox1->count(); ++i) items << form->ComboBox1->itemText(i);
    // The eleven sizes in list order; index 5 is the 32 that stands at the start.
    // RealClicksAndTabOrder counts on eleven as well, when it checks that a typed size is not
    // added.
    EXPECT_EQ(items.join(' '), "1 2 4 8 16 32 64 96 128 196 255");
    EXPECT_EQ(form->ComboBox1->currentIndex(), 5);
    EXPECT_EQ(form->ComboBox1->currentText(), "32");
    // With both properties off, neither button claims an Enter pressed in another control, such as
    // the Enter that ends a typed record size.
    for (QPushButton* button : {form->Button1, form->Button2}) {
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
    }
    EXPECT_TRUE(form->ImageData().empty());
    EXPECT_EQ(form->Label3->focusPolicy(), Qt::NoFocus);

    // The output's shape beside them: the first choices write as the
    // three controls alone always did.
    EXPECT_EQ(form->Label4->text(), "&Format:");
    EXPECT_EQ(form->Label4->pos(), QPoint(124, 48));
    EXPECT_EQ(form->ComboBox2->geometry(), QRect(124, 67, form->ComboBox3->width(), 21));
    EXPECT_EQ(form->Label5->text(), "&Span:");
    EXPECT_EQ(form->ComboBox3->geometry(), QRect(124, 109, form->ComboBox3->width(), 21));
    // With 120 here the window comes to 124 + 120 + 18 = 262, the width it has at least. A longer
    // choice text widens both boxes and the window by the same amount.
    EXPECT_GE(form->ComboBox3->width(), 120);
    // No choice is cut: each fits beside the arrow.
    for (QComboBox* choice : {form->ComboBox2, form->ComboBox3})
        for (int i = 0; i < choice->count(); ++i)
            EXPECT_LE(choice->fontMetrics().horizontalAdvance(choice->itemText(i)) + 20,
                      choice->width())
                << choice->itemText(i).toStdString();
    // The order of the texts matters beyond this test: others choose by index, with 0, 1 and 2 of
    // ComboBox2 as Intel HEX, S-records and Binary, and 2 of ComboBox3 as only the data. A format
    // inserted among the first three changes what those tests write.
    for (const auto& [choice, expected] :
         {std::pair{form->ComboBox2,
                    "Intel HEX|S-records|Binary|UF2|DfuSe|TI-TXT|Verilog memory|Intel "
                    "MIF|Xilinx COE|C array"},
          std::pair{form->ComboBox3, "From address 0|From the lowest address|Only the data"}}) {
        QStringList texts;
        for (int i = 0; i < choice->count(); ++i) texts << choice->itemText(i);
        EXPECT_EQ(texts.join('|').toStdString(), expected);
        EXPECT_EQ(choice->currentIndex(), 0);
        EXPECT_FALSE(choice->isEditable());
    }
}

// The line says what the last command did, the outcome first, so that the
// part the window's width shows keeps the news; after a failure it says what
// failed and what is still loaded, and its tooltip keeps the load's report.
TEST_F(Window, ACancelledCopyIntoAFileWithTwoLinksPutsItsContentBack) {
    WriteWholeFile(folder / "fw.s19", kSRecords);
    Load(folder / "fw.s19");
    // Two links: the write copies into the file, and is cancelled there.
    WriteWholeFile(folder / "out.hex", "old");
    // keep.hex is a second name of the same file. Reading through it shows what happened to the
    // file itself: had the write put a new file in the place of out.hex, keep.hex would still hold
    // the old text.
    std::filesystem::create_hard_link(folder / "out.hex", folder / "keep.hex");
    // The next progress call throws, whatever the load before it has counted. The limit is put
    // back to -1 directly after the write, so that the second write runs to its end.
    cancelAfter = 0;
    Write(folder / "out.hex");
    cancelAfter = -1;
    EXPECT_EQ(form->StatusText(), "Write cancelled; out.hex unchanged");
    EXPECT_EQ(ReadWholeFile(folder / "keep.hex"), "old");
    // The list of names shows that the cancelled write left no temporary file beside the target.
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"fw.s19", "keep.hex", "out.hex"}));
    // And written when not cancelled.
    Write(folder / "out.hex");
    // Equal contents under both names, and no longer "old", show that the write went into the
    // shared file and kept the link.
    EXPECT_EQ(ReadWholeFile(folder / "keep.hex"), ReadWholeFile(folder / "out.hex"));
    EXPECT_NE(ReadWholeFile(folder / "keep.hex"), "old");
}

TEST_F(Window, AnotherProcesssLockIsWaitedForWithCancel) {
    WriteWholeFile(folder / "fw.s19", kSRecords);
    Load(folder / "fw.s19");
    WriteWholeFile(folder / "out.hex", "old");
    std::filesystem::create_hard_link(folder / "out.hex", folder / "keep.hex");
    // A lock taken with flock belongs to the open file description and not to the process. This
    // one therefore stands in the way of the form's own opening of the same file, although both
    // happen in one process.
    const int reader = open((folder / "out.hex").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(reader, LOCK_SH), 0);
    // Drops the text of the load, so that entry 0 is the start of the write and entry 1 the notice
    // about the lock.
    progressShown.clear();
    // Lets a few calls pass before the cancel, counted together with those of the load. The wait
    // must keep calling the progress while the lock is held; if it did not, the test would hang
    // here, because the lock is let go only after the write returns.
    cancelAfter = 3;
    Write(folder / "out.hex");
    cancelAfter = -1;
    // Closing the one descriptor of that description also drops its lock.
    close(reader);
    ASSERT_EQ(progressShown.size(), 2u);
    EXPECT_EQ(progressShown[1], "Waiting for another process to let go of its lock on " +
                                    (folder / "out.hex").string());
    EXPECT_EQ(form->StatusText(), "Write cancelled; out.hex unchanged");
    EXPECT_EQ(ReadWholeFile(folder / "keep.hex"), "old");
}

// Follows one question through its forms: from address 0 impossible, then possible but wasteful,
// then not asked because the choice was made beforehand.
TEST_F(Window, DataAnywhereLoadAndTheSpanIsAskedWhereAddressZeroCannotBe) {
    // Internal flash at 0x08000000, external at 0x90000000, loaded after an
    // image that stays until then.
    const std::string twoFlashes = test::IntelHexRecord(4, 0, std::string("\x08\x00", 2)) +
                                   test::IntelHexRecord(0, 0, "\x01\x02") +
                                   test::IntelHexRecord(4, 0, std::string("\x90\x00", 2)) +
                                   test::IntelHexRecord(0, 0x10, "\x03") +
                                   test::IntelHexRecord(1, 0, "");
    WriteWholeFile(folder / "boards.hex", twoFlashes);
    Load(folder / "boards.hex");
    EXPECT_TRUE(errors.empty() && warnings.empty());
    EXPECT_EQ(form->Image().First(), 0x08000000);
    // End is one past the last byte. The second extended address record gives the upper half
    // 0x9000, and the byte stands at offset 0x10, so the last address is 0x90000010 and the end
    // 0x90000011.
    EXPECT_EQ(form->Image().End(), 0x90000011);
    // From address 0 cannot be written: asked, with only the data offered.
    Write(folder / "out.hex");
    ASSERT_EQ(spanAsked.size(), 1u);
    // From address 0 the span would be 0x90000011 bytes, more than the 0x80000000 of 2 GiB, so the
    // question comes with that way marked as not possible.
    EXPECT_FALSE(spanAsked[0].second);
    EXPECT_EQ(spanAsked[0].first,
              "The data reach 0x90000010: from address 0 they span more than 2 GiB, which cannot "
              "be written.\n\nWrite only the data (3 bytes in 2 runs, 0x08000000 to "
              "0x90000010)?");
    // Only the data: the same records as the file loaded.
    EXPECT_EQ(ReadWholeFile(folder / "out.hex"), twoFlashes);
    EXPECT_EQ(form->StatusText().toStdString(), "Wrote out.hex: 3 bytes in 2 runs from 0x08000000");
    // Cancel: nothing is written, and no file is asked for.
    spanAnswer = TSpanAnswer::Cancel;
    WriteWholeFile(folder / "out.hex", "old");
    saveDialog->proposed.clear();
    // A plain click and not Write: the span question is cancelled before the save dialog opens,
    // and an answer queued for that dialog would be left over for the next write. The record size
    // stays at 32 from the write before.
    form->Button2->click();
    EXPECT_TRUE(saveDialog->proposed.empty());
    EXPECT_EQ(form->StatusText(), "Write cancelled");
    EXPECT_EQ(ReadWholeFile(folder / "out.hex"), "old");

    // 204 bytes at 0x08000000: from address 0 would be 128 MiB of fill.
    const std::string app(204, '\x5A');
    WriteWholeFile(folder / "app.hex", test::IntelHexRecord(4, 0, std::string("\x08\x00", 2)) +
                                           test::IntelHexRecord(0, 0, app) +
                                           test::IntelHexRecord(1, 0, ""));
    Load(folder / "app.hex");
    // Forgets the questions for the first file, so that index 0 below is the one about app.hex.
    // The answer is set again because the cancel above changed it.
    spanAsked.clear();
    spanAnswer = TSpanAnswer::OnlyTheData;
    Write(folder / "app-out.hex");
    ASSERT_EQ(spanAsked.size(), 1u);
    EXPECT_TRUE(spanAsked[0].second);
    // The 529 B can be counted: 204 bytes at 32 a record make seven records, each of 13 characters
    // besides its data digits, so 7 * 13 + 408 = 499; the extended address record adds 17 and the
    // end record 13. The last address is 0x08000000 + 203, which is 0x080000CB.
    EXPECT_EQ(spanAsked[0].first,
              "Written from address 0 as Intel HEX, the file would be 308 MiB: it would cover "
              "128 MiB of addresses, 100.0% of them fill (0xFF), for 204 bytes of data.\n\nWrite "
              "only the data (204 bytes in 1 run, 0x08000000 to 0x080000CB: 529 B) instead?\nFrom "
              "the lowest address, the file would be 529 B.");
    EXPECT_EQ(form->StatusText().toStdString(), "Wrote app-out.hex: 204 bytes at 0x08000000");
    // Read back by srec_cat's own comparison, as a programmer's tool chain
    // would read it.
    if (test::HaveSrecCat()) {
        // The status of std::system is 0 only if the shell ran and srec_cmp found the two files
        // equal. Without the tools this one comparison is left out and the rest of the test still
        // runs.
        EXPECT_EQ(std::system(("srec_cmp " + (folder / "app.hex").string() + " -intel " +
                               (folder / "app-out.hex").string() + " -intel")
                                  .c_str()),
                  0);
    }
    // The choices say the same without a question; binary holds the data
    // from the lowest address.
    form->ComboBox3->setCurrentIndex(2);
    // Index 2 here is Binary and index 2 of the span is only the data. The data are one run, so a
    // single file under the chosen name holds them, with no fill in front.
    form->ComboBox2->setCurrentIndex(2);
    spanAsked.clear();
    Write(folder / "app-out.bin");
    EXPECT_TRUE(spanAsked.empty());
    EXPECT_EQ(ReadWholeFile(folder / "app-out.bin"), app);
    EXPECT_EQ(form->StatusText().toStdString(), "Wrote app-out.bin: 204 bytes at 0x08000000");
    form->ComboBox2->setCurrentIndex(1);
    Write(folder / "app-out.s19");
    std::string sRecords;
    // Builds the expected S3 records, whose four address bytes are needed because 0x08000000 does
    // not fit in three. Offsets 0 to 192 give seven records; substr stops at the end of the
    // string, so the last holds 204 - 192 = 12 bytes. The S5 record below states the same seven.
    for (uint32_t offset = 0; offset < app.size(); offset += 32)
        sRecords += test::SRecord(3, 0x08000000 + offset, app.substr(offset, 32));
    EXPECT_EQ(ReadWholeFile(folder / "app-out.s19"), test::SRecord(0, 0, "app-out.s19") + sRecords +
                                                         test::SRecord(5, 7, "") +
                                                         test::SRecord(7, 0, ""));
    EXPECT_EQ(form->StatusText().toStdString(), "Wrote app-out.s19: 204 bytes at 0x08000000");
    // gtest evaluates what follows << only when the check has failed, so front() is not called on
    // an empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(Window, TheDetailsViewShowsTheReportAndTheMap) {
    // Two runs, a byte written twice and a record after the end.
    WriteWholeFile(folder / "patched.hex", test::IntelHexRecord(0, 0x10, "\x01\x02") +
                                               test::IntelHexRecord(0, 0x11, "\x03") +
                                               test::IntelHexRecord(0, 0x40, "\x05") +
                                               test::IntelHexRecord(1, 0, "") +
                                               test::IntelHexRecord(0, 0x20, "\x04"));
    Load(folder / "patched.hex");
    form->show();
    form->activateWindow();
    // Clicks and above all the shortcut further down need an active window, and activation arrives
    // through the event loop. Going on without it would make the key presses depend on timing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::mouseClick(form->StatusLine, Qt::LeftButton);
    ASSERT_EQ(detailsShown.size(), 1u);
    const TDetails& shown = detailsShown[0];
    EXPECT_TRUE(shown.text.starts_with("format: Intel HEX\n")) << shown.text;
    // The ends are exclusive. 0x11 is written twice but belongs to the run 0x10 to 0x12 once, and
    // the byte at 0x20 is absent because its record comes after the end record.
    EXPECT_EQ(shown.runs, (std::vector<TAddressRun>{{0x10, 0x12}, {0x40, 0x41}}));
    EXPECT_EQ(shown.marks, (std::vector<std::string>{"written twice: 1 byte, first at 0x00000011",
                                                     "after the end record: 1 record, not read"}));
    // Ctrl+I opens it too; after a write it tells of the write first.
    Write(folder / "out.hex");
    // Sent to the form, so the shortcut must work whichever control has the focus. The view it
    // opens is the second entry, after the one from the click.
    QTest::keyClick(form.get(), Qt::Key_I, Qt::ControlModifier);
    ASSERT_EQ(detailsShown.size(), 2u);
    EXPECT_TRUE(detailsShown[1].text.starts_with("wrote out.hex as Intel HEX, from address 0"))
        << detailsShown[1].text;
    // The report of the load is still there behind the text about the write; a write adds to the
    // details and does not replace them.
    EXPECT_NE(detailsShown[1].text.find("format: Intel HEX\n"), std::string::npos);
}

TEST(MemoryMap, ListsEveryRunAndGapWithItsAddresses) {
    // Each run is a first address and an exclusive end, while the texts show the last address
    // inside: 0x08000400 as an end becomes 0x080003FF. The gap is 0x90000000 - 0x08000400 =
    // 0x87FFFC00 bytes, shown as 2.1 GiB.
    const std::vector<TAddressRun> runs = {{0x08000000, 0x08000400}, {0x90000000, 0x90000001}};
    EXPECT_EQ(MapBands(runs, 64),
              (std::vector<std::string>{"data 0x08000000 to 0x080003FF: 1.0 KiB",
                                        "gap  0x08000400 to 0x8FFFFFFF: 2.1 GiB",
                                        "data 0x90000000 to 0x90000000: 1 B"}));
    // The limit counts bands of both kinds. Of the three here one is listed, and the last line
    // counts the other two instead of dropping them silently.
    EXPECT_EQ(MapBands(runs, 1),
              (std::vector<std::string>{"data 0x08000000 to 0x080003FF: 1.0 KiB", "2 bands more"}));
    EXPECT_TRUE(MapBands({}, 64).empty());
}

TEST_F(Window, TheStatusLineLeadsWithTheNews) {
    // The band under "Write file", the window's width, growing with it.
    EXPECT_EQ(form->StatusLine->geometry(), QRect(0, 132, form->width(), 19));
    EXPECT_EQ(form->StatusLine->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(form->StatusText(), "");
    WriteWholeFile(folder / "fw.s19", kSRecords);
    WriteWholeFile(folder / "empty.bin", "");
    WriteWholeFile(folder / "plain.bin", "Hello");
    // Two good data records and no end record. The text is 20 + 16 = 36 characters with its line
    // ends, which is the 36 bytes reported when the file is taken as binary; taken as records it
    // holds six bytes.
    WriteWholeFile(folder / "cut.s19", "S1070000112233444E\r\nS1050010AABB85\r\n");
    // One byte above 80 MiB of addresses that hold nothing. It separates the size of the data,
    // which the line must show, from the size of the output, which the tooltip gives.
    WriteWholeFile(folder / "high.hex", test::OneByteAt(0x05000000));
    // Large enough that loading it reports progress, since the scripted cancel can strike only in
    // a progress call.
    WriteWholeFile(folder / "big.bin", std::string(16 << 20, 'b'));
    // A byte written twice with another value, and a record after the end.
    WriteWholeFile(folder / "patched.hex", test::IntelHexRecord(0, 0x10, "\x01\x02") +
                                               test::IntelHexRecord(0, 0x11, "\x03") +
                                               test::IntelHexRecord(1, 0, "") +
                                               test::IntelHexRecord(0, 0x20, "\x04"));
    // Returns a command to be run later in the table's loop. The inner lambda copies the name
    // pointer because the parameter is gone by then; the names are string literals, so the pointer
    // stays valid.
    const auto load = [&](const char* name) { return [this, name] { Load(folder / name); }; };
    const auto write = [&](const char* dataSize) {
        return [this, dataSize] { Write(folder / "fw.hex", dataSize); };
    };
    // The steps build on each other and must stay in this order. After the failed write of 'abc'
    // the tooltip still tells of the write before it, and the load of missing.hex reports high.hex
    // as kept because that was loaded a few steps earlier.
    const struct {
        std::function<void()> command;
        // The whole text, as StatusText gives it. The label may show a shortened form, which is
        // checked against news.
        std::string text;
        std::string news;  // what the part that fits the width must show
        std::string tooltipStart;
    } steps[] = {
        {load("fw.s19"), "S-record: 4 bytes at 0x00000000", "S-record: 4 bytes at 0x00000000",
         "format: S-record\nimage: 4 bytes\n"},
        // The news fits; the record size as the writer used it, and the
        // count of every record, are in the details, which after a write
        // tell of the write alone.
        {write("16"), "Wrote fw.hex: 4 bytes at 0x00000000", "Wrote fw.hex: 4 bytes at 0x00000000",
         "wrote fw.hex as Intel HEX, from address 0: 1 data record of at most 16 bytes, 2 "
         "records in all, 0x00000000 to 0x00000003, 4 bytes\n"},
        {write("300"), "Wrote fw.hex: 4 bytes at 0x00000000", "Wrote fw.hex: 4 bytes",
         "wrote fw.hex as Intel HEX, from address 0: 1 data record of at most 255 bytes"},
        {write("abc"), "Not written: 'abc' is no number", "Not written",
         "wrote fw.hex as Intel HEX"},
        // S-records of 2-byte addresses hold 252 data bytes at most: the
        // writer's own size, not the one asked for.
        {[&] {
             // The format is chosen for this step alone and set back, because the later writes
             // expect Intel HEX. The limit of 252 comes from the count byte: 255 less two address
             // bytes and one checksum byte.
             form->ComboBox2->setCurrentIndex(1);
             Write(folder / "fw.s19", "255");
             form->ComboBox2->setCurrentIndex(0);
         },
         "Wrote fw.s19: 4 bytes at 0x00000000", "Wrote fw.s19: 4 bytes",
         "wrote fw.s19 as S-records, from address 0: 1 data record of at most 252 bytes"},
        // The warnings before the size; those that do not fit are counted.
        {load("patched.hex"),
         "Intel HEX: 1 byte written twice, 1 with different values, first at 0x00000011; 1 "
         "record after the end record, not read; 2 bytes at 0x00000010",
         "Intel HEX: written twice", "format: Intel HEX\n"},
        {load("empty.bin"), "empty file: nothing loaded", "empty file", "format: binary\n"},
        {write("32"), "Wrote fw.hex: no data", "Wrote fw.hex: no data",
         "wrote fw.hex as Intel HEX, from address 0: 0 data records of at most 32 bytes, 1 "
         "record in all\n"},
        {load("plain.bin"), "binary: 5 bytes at 0x00000000", "binary: 5 bytes at 0x00000000",
         "format: binary\n"},
        {load("cut.s19"), "binary, records declined: 36 bytes at 0x00000000",
         "binary, records declined", "format: binary\n"},
        // A file cut short that the user took says so first.
        {[&] {
             // The answer stays true for the remaining steps, none of which loads a file that
             // raises this question again. The two runs are the four bytes at 0x00 and the two at
             // 0x10.
             missingEnd.answer = true;
             Load(folder / "cut.s19");
         },
         "S-record: no end record; 6 bytes in 2 runs from 0x00000000", "S-record: no end record",
         "format: S-record\n"},
        // The data's size, not the span of fill from address 0.
        {load("high.hex"), "Intel HEX: 1 byte at 0x05000000", "Intel HEX: 1 byte at 0x05000000",
         "format: Intel HEX\n"},
        {[&] {
             // The cancel has to come from inside the load, so it is armed just for this click.
             // The button is used so that the form itself deals with the cancel and then states it
             // in the line.
             cancelAfter = 0;
             openDialog->answers.push_back((folder / "big.bin").string());
             form->Button1->click();
             cancelAfter = -1;
         },
         "Load cancelled; high.hex kept", "Load cancelled", "format: Intel HEX\n"},
        {[&] {
             // Through the button again: Button1Click lets the open error out to its caller, which
             // would end the loop here.
             openDialog->answers.push_back((folder / "missing.hex").string());
             form->Button1->click();
         },
         "Not loaded: No such file or directory; high.hex kept", "Not loaded: No such file",
         "format: Intel HEX\n"},
        {[&] {
             cancelAfter = 0;
             Write(folder / "out.hex");
             cancelAfter = -1;
         },
         "Write cancelled; out.hex unchanged", "Write cancelled", "format: Intel HEX\n"},
    };
    for (const auto& step : steps) {
        step.command();
        EXPECT_EQ(form->StatusText().toStdString(), step.text);
        const std::string shown = form->StatusLine->text().toStdString();
        EXPECT_TRUE(shown.starts_with(step.news)) << "shown: " << shown;
        // Within the line at the window's default width.
        EXPECT_LE(form->StatusLine->fontMetrics().horizontalAdvance(form->StatusLine->text()),
                  form->StatusLine->contentsRect().width())
            << shown;
        // The tooltip keeps the full report where the line is too narrow for it. Only its start is
        // compared, as the rest goes into details that other tests cover.
        const std::string tooltip = form->StatusLine->toolTip().toStdString();
        EXPECT_TRUE(tooltip.starts_with(step.tooltipStart)) << step.text << ": " << tooltip;
    }
    // The tooltip of an image mostly of fill says what its output weighs.
    EXPECT_NE(form->StatusLine->toolTip().toStdString().find(
                  "written as Intel HEX of 32 bytes a record: 193 MiB\n"),
              std::string::npos)
        << form->StatusLine->toolTip().toStdString();
    // One for the size 'abc' and one for missing.hex. The cancelled load and the cancelled write
    // add nothing, since a cancel is no error.
    EXPECT_EQ(errors.size(), 2u) << "the failures are shown in full as well";
    Load(folder / "patched.hex");
    // The warnings of this file are too long for the default width, so the label differs from the
    // full text. That makes the comparison after the resize meaningful.
    EXPECT_NE(form->StatusLine->text(), form->StatusText());
    // A hidden Qt widget gets its resize event when it is shown. Showing the form first makes the
    // resize take effect at once, so the geometry below is already the new one: 200 - 19 = 181.
    form->show();
    form->resize(900, 200);
    EXPECT_EQ(form->StatusLine->geometry(), QRect(0, 181, 900, 19));
    EXPECT_EQ(form->StatusLine->text(), form->StatusText());
    EXPECT_EQ(form->Button2->geometry(), QRect(24, 107, 75, 25)) << "the controls stay";
}

TEST_F(Window, RecordFilesTakenAsBinaryAreNamedWithTheReason) {
    if (!test::HaveSrecCat()) GTEST_SKIP() << "srec_cat (Debian package srecord) is needed";
    for (const auto& [name, file] : test::DeclinedFiles()) {
        // Those files are declined only when an image has to be held flat from address 0, so in
        // the window they load as records and would fail the checks below.
        if (file.onlyFlatDeclines) continue;  // the window holds every address
        // Cleared for each file, so that exactly one warning is counted per file and warnings[0]
        // belongs to the current one.
        warnings.clear();
        // Some of the files reach the checksum question before they are declined, and which answer
        // leads to the decline differs from file to file.
        prompt.answer = file.answerChecksum;
        WriteWholeFile(folder / name, file.text);
        Load(folder / name);
        // Taken as binary, the content is the text of the file byte for byte, with no record
        // decoded.
        EXPECT_EQ(form->ImageData(), file.text) << name;
        EXPECT_EQ(form->StatusText().toStdString(),
                  "binary, records declined: " +
                      Counted(static_cast<int64_t>(file.text.size()), "byte") + " at 0x00000000");
        EXPECT_NE(form->StatusLine->toolTip().toStdString().find("taken as binary: " + name + ":" +
                                                                 file.reason),
                  std::string::npos);
        ASSERT_EQ(warnings.size(), 1u) << name;
        const std::string& warning = warnings[0];
        EXPECT_TRUE(
            warning.starts_with("\"" + (folder / name).string() + "\" was taken as binary.\n"))
            << warning;
        EXPECT_NE(warning.find("\"Write file\" will write the file's own bytes"),
                  std::string::npos);
        EXPECT_NE(warning.find("\n" + name + ":" + file.reason), std::string::npos) << warning;
    }
    prompt.answer = true;
}

TEST_F(Window, AMissingEndRecordIsAQuestion) {
    // A header and two data records: the question counts the data.
    const std::string text = "S00600004844521B\r\nS1070000112233444E\r\nS1050010AABB85\r\n";
    WriteWholeFile(folder / "cut.s19", text);
    Load(folder / "cut.s19");
    // The checks below read shown[0], so this one stops the test if the question did not come. The
    // count in the question is 2 although the file has three records, because the S0 header
    // carries no data of the image.
    ASSERT_EQ(missingEnd.shown.size(), 1u);
    EXPECT_EQ(missingEnd.shown[0],
              "HEX loader|The file ends without an end record.\npress OK to load the 2 data "
              "records read, CANCEL to take the file as binary.\nloader mode = motorola/");
    EXPECT_EQ(form->ImageData(), text);
    EXPECT_EQ(warnings.size(), 1u) << "Cancel: binary, with the warning";

    // The whole list is compared: one pause and one resume in that order, with the question
    // between them. A pause without its resume would keep the progress away for the rest of the
    // load.
    EXPECT_EQ(progressEvents, "pause resume ") << "the progress steps aside for the question";

    // The same file again with the other answer. The warnings are cleared to show that loading it
    // as records gives none; the missing end is told in the status line instead.
    missingEnd.answer = true;
    warnings.clear();
    Load(folder / "cut.s19");
    // ImageData is the image from address 0 with 0xFF where nothing was written: four bytes,
    // twelve of fill up to 0x10, then the two bytes of the second record.
    EXPECT_EQ(form->ImageData(), "\x11\x22\x33\x44" + std::string(12, '\xFF') + "\xAA\xBB");
    EXPECT_EQ(form->StatusText(), "S-record: no end record; 6 bytes in 2 runs from 0x00000000");
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(prompt.shown.empty());
}

// A count record that matches the data records ends the file: no question.
TEST_F(Window, ACountRecordEndsTheFileWithoutAQuestion) {
    // The S5 record counts one data record and there is one, so the file is known to be whole
    // although no S9 follows. Its checksum is FB because 03 + 00 + 01 is 04.
    WriteWholeFile(folder / "counted.s19", "S1070000112233444E\r\nS5030001FB\r\n");
    Load(folder / "counted.s19");
    EXPECT_TRUE(missingEnd.shown.empty());
    EXPECT_EQ(form->ImageData(), "\x11\x22\x33\x44");
    EXPECT_EQ(form->StatusText(), "S-record: 4 bytes at 0x00000000");
    EXPECT_NE(form->StatusLine->toolTip().toStdString().find(
                  "end record: count record matches; no end record"),
              std::string::npos);
}

TEST_F(Window, AnElfProgramLoadsItsSectionsAndABrokenOneKeepsWhatWasLoaded) {
    const std::string fixtures = BYTEQUILL_ELF_FIXTURES;
    Load(fixtures + "/powerpc.elf");
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(warnings.empty());
    // .text at 0x00100000, .data at 0x00101044, as the objcopy of its tool
    // chain places them; 0xFF below and between.
    const std::string image(form->ImageData());
    // The last section starts at 0x00101044 and holds four bytes, so the flat image ends at
    // 0x00101048. An assert, because the substr calls below would throw on a shorter string.
    ASSERT_EQ(image.size(), 0x101048u);
    EXPECT_EQ(image.substr(0x101044), "\xDE\xAD\xBE\xEF");
    EXPECT_EQ(image.substr(0, 4), "\xFF\xFF\xFF\xFF");
    EXPECT_EQ(form->StatusText().toStdString(), "ELF: 70 bytes in 2 runs from 0x00100000");
    EXPECT_NE(form->StatusLine->toolTip().toStdString().find("machine: PowerPC\n"),
              std::string::npos);
    // The details view lists the sections, and maps the two runs.
    form->ShowDetailsView();
    ASSERT_EQ(detailsShown.size(), 1u);
    EXPECT_NE(detailsShown[0].text.find("loaded sections: 3\n  .text: load 0x00100000"),
              std::string::npos)
        << detailsShown[0].text;
    // Two runs for three loaded sections: sections that adjoin are one run, so the map can have
    // fewer bands than the list has sections.
    EXPECT_EQ(detailsShown[0].runs.size(), 2u);

    std::string broken = ReadWholeFile(fixtures + "/cortex_m.elf");
    // Byte 4 of an ELF file tells its class, 1 for 32-bit and 2 for 64-bit. The 9 makes the header
    // invalid while the file is still plainly ELF, so it must be refused with a reason and not
    // taken as binary.
    broken[4] = 9;  // EI_CLASS
    WriteWholeFile(folder / "broken.elf", broken);
    form->OpenFile((folder / "broken.elf").string());  // through the command, as a drop
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("EI_CLASS, at offset 0x4: 9 is neither 1 (32-bit) nor 2 (64-bit)"),
              std::string::npos)
        << errors[0];
    // The image from powerpc.elf is unchanged, so the new file is checked before the old content
    // is given up.
    EXPECT_EQ(form->ImageData(), image);
    EXPECT_EQ(form->StatusText(),
              "Not loaded: EI_CLASS, at offset 0x4: 9 is neither 1 (32-bit) nor 2 (64-bit); "
              "powerpc.elf kept");
}

TEST_F(Window, AFileNamedAtStartLoadsAsLoadFileWould) {
    WriteWholeFile(folder / "fw.s19", kSRecords);
    form->OpenFile((folder / "fw.s19").string());
    EXPECT_EQ(form->ImageData(), "\x11\x22\x33\x44");
    EXPECT_EQ(saveDialog->FileName(), (folder / "fw.s19").string());
    EXPECT_EQ(form->StatusText(), "S-record: 4 bytes at 0x00000000");
    // The open dialog then proposes it.
    openDialog->answers.push_back(std::nullopt);
    // The dialog is cancelled by the empty answer, but what it was opened with is still recorded
    // in proposed. That gives a look at the proposal without loading anything.
    form->Button1Click();
    EXPECT_EQ(openDialog->proposed.back(), (folder / "fw.s19").string());

    // Errors are shown as the command shows them; the content stays.
    form->OpenFile((folder / "missing.hex").string());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Cannot open file \"" + (folder / "missing.hex").string() +
                             "\". No such file or directory");
    EXPECT_EQ(form->ImageData(), "\x11\x22\x33\x44");
}

// A drag of URLS onto WIDGET: whether it was taken, and whether the drop was.
// Whether the drag was accepted on entering and on the drop, and the action
// the drop was taken as.
struct TDragOutcome {
    bool entered;
    bool dropped;
    Qt::DropAction action;
};

// Sends the two events straight to the widget, with no real drag under way. The drop is sent even
// if the entry was refused, which a real drag would not do, so that a test can see both refusals
// separately.
TDragOutcome Drag(QWidget* widget, const QList<QUrl>& urls,
                  Qt::DropActions offered = Qt::CopyAction) {
    QMimeData data;
    data.setUrls(urls);
    // The same data also carry text, as a drag of a file often does. A line edit takes dropped
    // text by itself, so without the form's own handling the name would end up in the size box.
    // With no URL the text is "32", and that drag must be refused too.
    data.setText(urls.isEmpty() ? "32" : urls.constFirst().toString());
    QDragEnterEvent enter(QPoint(5, 5), offered, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent returns after the widget has handled the event, so the event and the data may live
    // on the stack.
    QApplication::sendEvent(widget, &enter);
    QDropEvent drop(QPointF(5, 5), offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &drop);
    return {enter.isAccepted(), drop.isAccepted(), drop.dropAction()};
}

TEST_F(Window, OneLocalFileDroppedAnywhereLoads) {
    WriteWholeFile(folder / "fw.s19", kSRecords);
    WriteWholeFile(folder / "app.s19", kSRecords);
    const QUrl file = QUrl::fromLocalFile(QString::fromStdString((folder / "fw.s19").string()));
    EXPECT_TRUE(form->acceptDrops());
    // The list type is written out because the three pointers have different types and nothing
    // could be deduced from them. The inner line edit is tried by itself, since it is the widget
    // under the pointer when a file is dropped on the size box.
    for (QWidget* target : std::initializer_list<QWidget*>{form.get(), form->ComboBox1,
                                                           form->ComboBox1->lineEdit()}) {
        form->ComboBox1->setEditText("32");
        const auto [entered, dropped, action] = Drag(target, {file});
        EXPECT_TRUE(entered && dropped) << target->metaObject()->className();
        EXPECT_EQ(action, Qt::CopyAction);
        EXPECT_EQ(form->ImageData(), "\x11\x22\x33\x44");
        EXPECT_EQ(form->ComboBox1->currentText(), "32") << "a dropped name is never the data size";
    }
    EXPECT_EQ(saveDialog->FileName(), (folder / "fw.s19").string());

    const QUrl other = QUrl::fromLocalFile(QString::fromStdString((folder / "app.s19").string()));
    // Two files at once, a file that is not local, and no URL at all. None of them says which one
    // local file to load, and each must be refused on entering as well as on the drop.
    for (const QList<QUrl>& refused :
         {QList<QUrl>{file, other}, QList<QUrl>{QUrl("https://example.org/fw.hex")},
          QList<QUrl>{}}) {
        const auto [entered, dropped, action] = Drag(form->ComboBox1, refused);
        EXPECT_FALSE(entered);
        EXPECT_FALSE(dropped);
    }
    EXPECT_EQ(form->ComboBox1->currentText(), "32");
    EXPECT_TRUE(errors.empty());

    // A drag that proposes a move (a file manager's default within one
    // disk) is taken as a copy, so that the source file is never removed;
    // one that offers no copy at all is refused.
    const auto moved = Drag(form.get(), {file}, Qt::MoveAction | Qt::CopyAction);
    EXPECT_TRUE(moved.dropped);
    EXPECT_EQ(moved.action, Qt::CopyAction);
    // Without a copy among the offered actions, the source would expect to be moved or linked,
    // which a load does neither of.
    for (const Qt::DropActions offered :
         {Qt::DropActions(Qt::MoveAction), Qt::DropActions(Qt::LinkAction)}) {
        const auto refused = Drag(form.get(), {file}, offered);
        EXPECT_FALSE(refused.entered || refused.dropped);
    }
}

TEST_F(Window, KeepsEveryControlWholeAndNamed) {
    // The smallest size is the size at the start, so the window can grow but cannot be made so
    // small that a control is cut off.
    EXPECT_EQ(form->minimumSize(), QSize(form->width(), 151));
    // The controls are compared with the form's own rectangle at the size it starts with, which is
    // also its minimum; a failure names the control through its object name.
    for (QWidget* control : std::initializer_list<QWidget*>{
             form->Button1, form->Button2, form->ComboBox1, form->Label3, form->ComboBox2,
             form->Label4, form->ComboBox3, form->Label5, form->StatusLine})
        EXPECT_TRUE(form->rect().contains(control->geometry()))
            << control->objectName().toStdString();
    EXPECT_EQ(form->Button1->objectName(), "Button1");
    EXPECT_EQ(form->Button2->objectName(), "Button2");
    EXPECT_EQ(form->ComboBox1->objectName(), "ComboBox1");
    EXPECT_EQ(form->Label3->objectName(), "Label3");
    // Finds the button by its object name, which shows that the name and the member belong to the
    // same widget.
    EXPECT_EQ(form->findChild<QPushButton*>("Button1"), form->Button1);
}

TEST_F(Window, AFileThatCannotBeReadWholeIsSaidSo) {
    // Files in sysfs state a size of one page, 4096 bytes, but reading them ends after their short
    // text. That gives a file that ends early without a race against another process.
    const char* shrinking = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat status {};
    if (stat(shrinking, &status) != 0 || status.st_size != 4096)
        GTEST_SKIP() << "no sysfs file that reads shorter than its size";
    Load(shrinking);
    // Nothing is kept of the part that was read. Unlike a file that cannot be opened, this comes
    // as a warning and not as an error.
    EXPECT_EQ(form->ImageData(), "");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              std::string("\"") + shrinking +
                  "\" could not be read whole (it ended early), so nothing was loaded.");
    EXPECT_EQ(form->StatusText(), "binary: the file could not be read whole");
}

TEST_F(Window, LongWorkCanBeFollowedAndCancelled) {
    WriteWholeFile(folder / "fw.s19", kSRecords);
    Load(folder / "fw.s19");
    // 20 MiB, enough for more than one progress call in the load and in the write; the check for
    // at least two calls below depends on it.
    const std::string big(20 << 20, '\x5A');
    WriteWholeFile(folder / "big.bin", big);
    WriteWholeFile(folder / "out.hex", "the user's file");

    // A cancelled load leaves the content and the proposed name as they were.
    cancelAfter = 0;
    openDialog->answers.push_back((folder / "big.bin").string());
    form->Button1->click();  // through the button, as a user's Cancel goes
    EXPECT_EQ(progressShown.back(), "Loading " + (folder / "big.bin").string());
    EXPECT_EQ(form->ImageData(), "\x11\x22\x33\x44");
    // The proposal follows a load that succeeded. If it were set before the reading, a cancelled
    // load would offer big.bin for content that came from fw.s19.
    EXPECT_EQ(saveDialog->FileName(), (folder / "fw.s19").string());
    EXPECT_EQ(form->StatusText(), "Load cancelled; fw.s19 kept");
    EXPECT_TRUE(errors.empty());

    cancelAfter = -1;
    // Counts from zero again, so that the check below measures this load alone.
    progressCalls = 0;
    Load(folder / "big.bin");
    EXPECT_GE(progressCalls, 2);
    EXPECT_EQ(form->ImageData().size(), big.size());

    // A cancelled write leaves the target as it was, and nothing beside it.
    cancelAfter = 1;
    // With the count at zero and a limit of 1, the write gets past its first call and stops at the
    // second, after it has started. Without the reset it would be cancelled at once.
    progressCalls = 0;
    Write(folder / "out.hex");
    EXPECT_EQ(progressShown.back(), "Writing " + (folder / "out.hex").string());
    EXPECT_EQ(ReadWholeFile(folder / "out.hex"), "the user's file");
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"big.bin", "fw.s19", "out.hex"}));
    EXPECT_EQ(form->StatusText(), "Write cancelled; out.hex unchanged");
    EXPECT_TRUE(errors.empty());
}

TEST_F(Window, LoadKeepsTheContentAndProposesTheLoadedPath) {
    WriteWholeFile(folder / "fw.s19", kSRecords);
    Load(folder / "fw.s19");
    EXPECT_EQ(form->ImageData(), "\x11\x22\x33\x44");
    EXPECT_EQ(saveDialog->FileName(), (folder / "fw.s19").string());

    // Intel HEX is never proposed under the S-record file's own name: the
    // name takes the format's extension, and the dialog its filter.
    saveDialog->answers.push_back(std::nullopt);
    // The command is called directly and the dialog cancelled, so nothing is written: the test is
    // after the proposal and the filters that the dialog got.
    form->Button2Click();
    EXPECT_EQ(saveDialog->proposed.back(), (folder / "fw.hex").string());
    EXPECT_EQ(saveDialog->Filters().front(), "Intel HEX (*.hex *.ihx *.ihex *.a43 *.a90)");
    // Walks through the formats by their index in ComboBox2. S-records give back the loaded name,
    // as .s19 is one of their extensions. Index 0 comes last, so Intel HEX is chosen again for the
    // write below.
    for (const auto& [format, name, filter] :
         {std::tuple{1, "fw.s19", "S-records (*.s19 *.s28 *.s37 *.srec *.mot)"},
          std::tuple{2, "fw.bin", "Binary (*.bin)"}, std::tuple{0, "fw.hex", "Intel HEX"}}) {
        form->ComboBox2->setCurrentIndex(format);
        saveDialog->answers.push_back(std::nullopt);
        form->Button2Click();
        EXPECT_EQ(saveDialog->proposed.back(), (folder / name).string());
        EXPECT_TRUE(saveDialog->Filters().front().starts_with(filter));
    }
    // Accepting the proposal for a file of the format replaces the loaded
    // file with its new form.
    Write(folder / "fw.s19");
    // The .s19 name now holds Intel HEX, because the chosen format decides and not the extension.
    // The checksum 52 brings 04 + 11 + 22 + 33 + 44 up to a multiple of 256.
    EXPECT_EQ(ReadWholeFile(folder / "fw.s19"), ":040000001122334452\r\n:00000001FF\r\n");
    EXPECT_EQ(form->ImageData(), "\x11\x22\x33\x44") << "a write leaves the content";
    EXPECT_TRUE(errors.empty());
    WriteWholeFile(folder / "cut.hex", ":0100000041BE\r\n:00000001FF\r\n");
    Load(folder / "cut.hex");
    saveDialog->answers.push_back(std::nullopt);
    form->Button2Click();
    // .hex is an extension of the chosen format, so the loaded name is proposed unchanged.
    EXPECT_EQ(saveDialog->proposed.back(), (folder / "cut.hex").string());
}

TEST_F(Window, StateAfterEachKindOfLoad) {
    WriteWholeFile(folder / "fw.s19", kSRecords);
    WriteWholeFile(folder / "empty.bin", "");
    Load(folder / "fw.s19");
    // A copy, so that the later comparisons are made with the content as it was here and not with
    // whatever the form holds by then.
    const std::string loaded(form->ImageData());

    openDialog->answers.push_back(std::nullopt);  // Cancel: nothing changes
    form->Button1->click();
    EXPECT_EQ(form->ImageData(), loaded);
    EXPECT_EQ(saveDialog->FileName(), (folder / "fw.s19").string());

    // An error: Button1Click lets it through, the button's wrapper shows it,
    // and content and proposal stay.
    openDialog->answers.push_back((folder / "missing.hex").string());
    // The two ways into one command: called directly it throws, clicked it puts the message into
    // errors. That errors has one entry afterwards shows that the direct call did not display
    // anything.
    EXPECT_THROW(form->Button1Click(), EFOpenError);
    openDialog->answers.push_back((folder / "missing.hex").string());
    form->Button1->click();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Cannot open file \"" + (folder / "missing.hex").string() +
                             "\". No such file or directory");
    EXPECT_EQ(form->ImageData(), loaded);
    EXPECT_EQ(saveDialog->FileName(), (folder / "fw.s19").string());

    // An empty file does replace the content, so it counts as a load. It gives no new proposal,
    // and the save dialog keeps the name from before.
    Load(folder / "empty.bin");  // empty: content empty, proposal kept
    EXPECT_TRUE(form->ImageData().empty());
    EXPECT_EQ(saveDialog->FileName(), (folder / "fw.s19").string());
}

TEST_F(Window, WritesWithTheTypedDataSize) {
    WriteWholeFile(folder / "ramp.bin", std::string(600, 'x'));
    Load(folder / "ramp.bin");
    // Reads the byte count of every record: the two hex digits after each colon. The search moves
    // on by one after a hit, so it finds the next colon. The end record is included with a count
    // of 0.
    const auto recordsOf = [](const std::string& text) {
        std::vector<size_t> counts;
        for (size_t at = 0; (at = text.find(':', at)) != std::string::npos; ++at)
            counts.push_back(static_cast<size_t>(DecodeHex(&text[at + 1], 2)));
        return counts;
    };
    // Sizes are held within 1 and 255, and $ marks a hexadecimal number. For the 600 bytes, 300
    // becomes 255 and gives 255 + 255 + 90 and the end record, so 4; $10 is 16 and gives 38
    // records and the end, so 39; 0 and -5 become 1 and give 601.
    const struct {
        const char* typed;
        size_t firstRecord, records;
    } cases[] = {{"300", 255, 4}, {"255", 255, 4}, {"0", 1, 601},
                 {"-5", 1, 601},  {"$10", 16, 39}, {" 64", 64, 11}};
    for (const auto& c : cases) {
        Write(folder / "out.hex", c.typed);
        const std::vector<size_t> counts = recordsOf(ReadWholeFile(folder / "out.hex"));
        ASSERT_EQ(counts.size(), c.records) << c.typed;
        EXPECT_EQ(counts[0], c.firstRecord) << c.typed;
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(Window, WriteBeforeAnyLoadWritesOnlyTheEndRecord) {
    // With nothing loaded the writer still makes a valid file, and an image without data has no
    // span to ask about.
    Write(folder / "out.hex");
    EXPECT_EQ(ReadWholeFile(folder / "out.hex"), ":00000001FF\r\n");
}

TEST_F(Window, ANonNumberStopsTheWriteBeforeAnyFileIsTouched) {
    WriteWholeFile(folder / "keep.hex", "old");
    // Three texts with two targets each make the six errors. One target exists and one does not,
    // so both harms would show: a file emptied and a file made for nothing. Entries 0 and 1 belong
    // to "abc", 2 and 3 to the empty text.
    for (const char* typed : {"abc", "", "1 2"}) {
        Write(folder / "keep.hex", typed);
        Write(folder / "new.hex", typed);
    }
    ASSERT_EQ(errors.size(), 6u);
    EXPECT_EQ(errors[0], "'abc' is not a valid integer value");
    EXPECT_EQ(errors[2], "'' is not a valid integer value");
    EXPECT_EQ(ReadWholeFile(folder / "keep.hex"), "old");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"keep.hex"});

    // Cancel in the save dialog: nothing is converted, so nothing is shown.
    form->ComboBox1->setEditText("abc");
    // The save dialog comes before the size is converted. Cancelling it ends the command there, so
    // the bad size is not complained about.
    saveDialog->answers.push_back(std::nullopt);
    form->Button2->click();
    EXPECT_EQ(errors.size(), 6u);
}

TEST_F(Window, AWriteThatFallsShortIsShownWithItsReason) {
    WriteWholeFile(folder / "fw.s19", kSRecords);
    Load(folder / "fw.s19");
    // On Linux this device can be opened, but every write to it fails for want of space. The error
    // thus comes while writing, where the one below comes from creating the file.
    Write("/dev/full");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Could not write \"/dev/full\": No space left on device");
    Write(folder / "no/such/folder/out.hex");
    ASSERT_EQ(errors.size(), 2u);
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the text. The system's reason behind it is left open.
    EXPECT_EQ(errors[1].rfind("Cannot create file \"", 0), 0u) << errors[1];
    EXPECT_EQ(form->ImageData(), "\x11\x22\x33\x44");
}

TEST_F(Window, TheLoaderAsksThroughTheChecksumPrompt) {
    const std::string text = ":0100000041BF\r\n:00000001FF\r\n";
    WriteWholeFile(folder / "bad.hex", text);
    // The right checksum would be BE, since 01 + 41 + BE is 100 in hex; the file has BF. Cancel
    // takes it as binary, and OK further down loads the byte 41, which is "A".
    prompt.answer = false;
    Load(folder / "bad.hex");
    EXPECT_EQ(form->ImageData(), text) << "Cancel: the file is taken as it stands";
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0].substr(0, 11), "HEX loader|");
    prompt.answer = true;
    Load(folder / "bad.hex");
    EXPECT_EQ(form->ImageData(), "A");
    EXPECT_EQ(form->StatusText().toStdString(),
              "Intel HEX: 1 checksum error passed; 1 byte at 0x00000000");
}

TEST_F(Window, TheStatusLineSaysWhatRunsWhileItRuns) {
    WriteWholeFile(folder / "big.bin", std::string(20 << 20, 'b'));
    std::vector<std::string> during;
    // The old form goes first, while the dialogs and callables it was built with are still in
    // place. The two pointers below are then set to the dialogs of its successor.
    form.reset();
    // A progress that notes the line as it is told.
    auto open = std::make_unique<TScriptedDialog>();
    auto save = std::make_unique<TScriptedDialog>();
    openDialog = open.get();
    saveDialog = save.get();
    // Only the two dialogs and the progress are set. A binary file that starts at address 0 gives
    // no cause for a prompt, a warning or a span question, so the other callables may stay empty.
    TFormEnvironment environment;
    environment.openDialog = std::move(open);
    environment.saveDialog = std::move(save);
    environment.makeProgress = [&](const std::string&) {
        TProgressDisplay display;
        display.tell = [&](int64_t, int64_t) {
            // The form is looked up when the progress is told something, which is after the new
            // form was assigned below. It reads the line from inside the running command.
            during.push_back(form->StatusText().toStdString());
        };
        return display;
    };
    form = std::make_unique<TForm1>(std::move(environment));
    Load(folder / "big.bin");
    ASSERT_FALSE(during.empty());
    // The first note counts: the line must name the work by the time of the first progress call,
    // not just at some point during it.
    EXPECT_EQ(during.front(), "Loading big.bin\u2026");
    during.clear();
    Write(folder / "out.hex");
    ASSERT_FALSE(during.empty());
    EXPECT_EQ(during.front(), "Writing out.hex\u2026");
    EXPECT_EQ(form->StatusText().toStdString(), "Wrote out.hex: 20971520 bytes at 0x00000000");
}

// Faults from outside: each is shown, and the content stays as it was.
class WindowFaults : public Window {
  protected:
    // Runs before each test of this class, so there is content to lose and a proposal to keep when
    // the fault strikes.
    void SetUp() override {
        WriteWholeFile(folder / "fw.s19", kSRecords);
        Load(folder / "fw.s19");
    }
    // Content and proposal are checked together, because a load that fails half way could have
    // changed one of them and not the other.
    void ExpectContentKept() {
        EXPECT_EQ(form->ImageData(), "\x11\x22\x33\x44");
        EXPECT_EQ(saveDialog->FileName(), (folder / "fw.s19").string());
    }
    // Unlike Load, it clicks the button, so a failure lands in errors and the test can go on to
    // the next input.
    void LoadByButton(const std::filesystem::path& path) {
        openDialog->answers.push_back(path.string());
        form->Button1->click();
    }
};

TEST_F(WindowFaults, AFullDiskKeepsTheTarget) {
    // A file system of 64 KiB. The 100000 bytes become more than 200000 characters of Intel HEX,
    // so the space runs out during the write.
    test::SmallTmpfs disk(folder / "disk", 64 << 10);
    if (!disk.Mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    WriteWholeFile(folder / "big.bin", std::string(100000, 'x'));
    // Replaces the content from SetUp with the large one; a write of the four bytes would fit on
    // the small disk.
    Load(folder / "big.bin");
    WriteWholeFile(disk / "out.hex", "the user's file");
    Write(disk / "out.hex");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "Could not write \"" + (disk / "out.hex").string() + "\": No space left on device");
    EXPECT_EQ(form->StatusText().toStdString(),
              "Not written: out.hex unchanged; No space left on device");
    // At the window's width the line keeps the file's fate first.
    EXPECT_TRUE(form->StatusLine->text().startsWith("Not written: ") &&
                form->StatusLine->text().contains("unchanged"))
        << form->StatusLine->text().toStdString();
    EXPECT_EQ(ReadWholeFile(disk / "out.hex"), "the user's file");
    // The disk holds one entry, the target with its old text: what had been written before the
    // space ran out was removed again.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "disk"), {}), 1);
}

TEST_F(WindowFaults, AFolderWithoutWritePermission) {
    // The permission bits do not bind root, so the write would succeed and there would be nothing
    // to check.
    if (geteuid() == 0) GTEST_SKIP() << "root may write anyway";
    std::filesystem::create_directory(folder / "locked");
    // Reading and entering stay allowed and writing does not, so the failure comes from creating
    // the file and not from finding its folder.
    chmod((folder / "locked").c_str(), 0555);
    Write(folder / "locked/out.hex");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Cannot create file \"" + (folder / "locked/out.hex").string() +
                             "\". Permission denied");
}

TEST_F(WindowFaults, InputsThatCannotBeRead) {
    // Opening a pipe for reading normally blocks until some process opens it for writing, and none
    // does here. The load has to see what kind of file it is before it waits for data.
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
    WriteWholeFile(folder / "going.hex", ":0100000041BE\r\n:00000001FF\r\n");
    LoadByButton(folder / "pipe");  // must not hang
    // This device can be read without end, so a load that read until the end of the file would not
    // return.
    LoadByButton("/dev/zero");
    LoadByButton(folder.Path());
    // Gone between the dialog and the load.
    openDialog->onExecute = [&] { std::filesystem::remove(folder / "going.hex"); };
    LoadByButton(folder / "going.hex");
    // One error for each of the four inputs, in the order of the loads, so each index below stands
    // for one kind of input.
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_NE(errors[0].find("Is a named pipe"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("Is a device"), std::string::npos) << errors[1];
    EXPECT_NE(errors[2].find("Is a directory"), std::string::npos) << errors[2];
    EXPECT_NE(errors[3].find("No such file or directory"), std::string::npos) << errors[3];
    ExpectContentKept();
}

TEST_F(WindowFaults, MemoryFollowsTheDataNotTheirAddresses) {
    // Such a build reserves large parts of the address space for its own records and could not run
    // under the limit set below.
    if (test::kAddressSanitizer)
        GTEST_SKIP() << "the sanitizers need more address space than the limit";
    WriteWholeFile(folder / "high.hex", test::OneByteAt(0x08000000));
    // In a child whose address space may grow by 32 MiB only: a byte at
    // 128 MiB loads, and is written from address 0 after the question.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The code for an exception, such as failed memory, unless the lines below replace it: 0
        // if all is as expected, 1 if there was an error, a wrong number of questions or a wrong
        // file size.
        int code = 2;
        try {
            test::LimitAddressSpace(32u << 20);
            // Chooses the way that writes all the fill. The output covers 0x08000001 addresses,
            // 128 MiB and one byte, while the process may grow by 32 MiB, so the fill must be made
            // as it is written.
            spanAnswer = TSpanAnswer::FromAddressZero;
            Load(folder / "high.hex");
            Write(folder / "out.hex");
            const bool written = std::filesystem::file_size(folder / "out.hex") ==
                                 static_cast<uintmax_t>(IntelHexTextSize(0x08000001, 32));
            code = errors.empty() && spanAsked.size() == 1 && written ? 0 : 1;
        } catch (...) {
        }
        // Ends the child without running destructors or exit handlers and without flushing buffers
        // copied from the parent. A normal return would go on with the other tests in a second
        // process.
        _exit(code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // False if a signal ended the child, in which case there is no exit code to look at.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "an error, no question, or the wrong output";
}

// Clicks, keys and geometry on the real widgets.
TEST_F(Window, RealClicksAndTabOrder) {
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    WriteWholeFile(folder / "fw.s19", kSRecords);
    openDialog->answers.push_back((folder / "fw.s19").string());
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_EQ(form->ImageData(), "\x11\x22\x33\x44");
    saveDialog->answers.push_back((folder / "out.hex").string());
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(ReadWholeFile(folder / "out.hex"), ":040000001122334452\r\n:00000001FF\r\n");

    form->Button1->setFocus();
    // Asks anew at each call, because the focus moves with every Tab.
    const auto focused = [] { return QApplication::focusWidget(); };
    ASSERT_EQ(focused(), form->Button1);
    QTest::keyClick(focused(), Qt::Key_Tab);
    EXPECT_EQ(focused(), form->Button2);
    QTest::keyClick(focused(), Qt::Key_Tab);
    // An editable combo box can pass the focus to the line edit inside it, so either of the two
    // counts as having arrived.
    EXPECT_TRUE(focused() == form->ComboBox1 || form->ComboBox1->isAncestorOf(focused()));

    // Typing a size does not add it to the list.
    form->ComboBox1->lineEdit()->selectAll();
    // The old text was selected, so the typed digits replace it. Enter is pressed as well because
    // that is when an editable Qt combo box would by default add the text to its list.
    QTest::keyClicks(form->ComboBox1->lineEdit(), "77");
    QTest::keyClick(form->ComboBox1->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(form->ComboBox1->currentText(), "77");
    EXPECT_EQ(form->ComboBox1->count(), 11);

    form->resize(300, 300);
    EXPECT_EQ(form->Button2->geometry(), QRect(24, 107, 75, 25)) << "controls keep their places";
}

// The keyboard alone: the first button has the focus at the start, Enter
// and Space press the focused button, Ctrl+O loads and Ctrl+S writes.
TEST_F(Window, TheKeyboardReachesEveryCommand) {
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const auto focused = [] { return QApplication::focusWidget(); };
    EXPECT_EQ(focused(), form->Button1);

    WriteWholeFile(folder / "fw.s19", kSRecords);
    openDialog->answers.push_back((folder / "fw.s19").string());
    // The key goes to whatever has the focus and not to a named button, so the test fails if the
    // focus is elsewhere. A Qt button takes Space by itself, while Enter needs handling of its
    // own.
    QTest::keyClick(focused(), Qt::Key_Return);
    EXPECT_EQ(form->ImageData(), "\x11\x22\x33\x44") << "Enter on Load file";
    QTest::keyClick(focused(), Qt::Key_Tab);
    ASSERT_EQ(focused(), form->Button2);
    saveDialog->answers.push_back((folder / "space.hex").string());
    QTest::keyClick(focused(), Qt::Key_Space);
    EXPECT_TRUE(std::filesystem::exists(folder / "space.hex")) << "Space on Write file";

    // Another two bytes, so that the shortcut's load can be told from the earlier one. The
    // S-record checksum 82 is the ones' complement of the low byte of 05 + AB + CD; for the same
    // data the Intel HEX checksum below is 86, the two's complement with a count of 02.
    WriteWholeFile(folder / "other.s19", "S1050000ABCD82\r\nS9030000FC\r\n");
    openDialog->answers.push_back((folder / "other.s19").string());
    QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(form->ImageData(), "\xAB\xCD") << "Ctrl+O";
    saveDialog->answers.push_back((folder / "keys.hex").string());
    QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(ReadWholeFile(folder / "keys.hex"), ":02000000ABCD86\r\n:00000001FF\r\n") << "Ctrl+S";
    // The captions still have no shortcut letter or key name in them.
    EXPECT_EQ(form->Button1->text(), "Load file");
    EXPECT_EQ(form->Button2->text(), "Write file");
}

// Runs ACT once the next modal box or dialog is up, then returns what BODY gave.
template <typename Body>
auto WithModal(std::function<void(QWidget*)> act, Body body) {
    // body blocks in the modal event loop, so the action has to be queued before it. A timer of
    // zero fires once that loop runs, and by then the box is the active modal widget. If there is
    // none, act is not run, and the variables it should have set keep their first values.
    QTimer::singleShot(0, [act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr) act(modal);
    });
    return body();
}

TEST(MessageBoxes, ChecksumPromptIsAWarningWithOkAndCancel) {
    QString title, text;
    QMessageBox::Icon icon{};
    bool hasCancel = false;
    // The lambda copies the texts out while the box exists; after the click the call returns and
    // the box may be gone. The checks therefore come after it, on the copies.
    const bool answeredOk = WithModal(
        [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            hasCancel = box->button(QMessageBox::Cancel) != nullptr;
            box->button(QMessageBox::Ok)->click();
        },
        [] { return ShowChecksumPrompt(kChecksumCaption, kIntelHexChecksumText); });
    EXPECT_TRUE(answeredOk);
    EXPECT_EQ(title, "HEX loader");
    EXPECT_EQ(text.toStdString(), kIntelHexChecksumText);
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_TRUE(hasCancel);

    EXPECT_FALSE(WithModal(
        [](QWidget* modal) {
            qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Cancel)->click();
        },
        [] { return ShowChecksumPrompt("HEX loader", "x"); }));
    // Escape must count as Cancel: closing the question without an answer may not load a file
    // whose checksums are wrong.
    EXPECT_FALSE(WithModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); },
                           [] { return ShowChecksumPrompt("HEX loader", "x"); }));
}

TEST(MessageBoxes, ErrorAndWarningBoxesHaveOneOk) {
    // Both functions are run through the same steps; they differ in the icon alone. One button
    // means that these boxes inform and leave nothing to decide.
    for (const auto& [show, expectedIcon] :
         {std::pair{&ShowErrorMessage, QMessageBox::Critical},
          std::pair{&ShowWarningMessage, QMessageBox::Warning}}) {
        QString title, text;
        QMessageBox::Icon icon{};
        int buttons = 0;
        WithModal(
            [&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                title = box->windowTitle();
                text = box->text();
                icon = box->icon();
                buttons = static_cast<int>(box->buttons().size());
                box->button(QMessageBox::Ok)->click();
            },
            [show = show] {
                show(nullptr, "Cannot open file \"/x\". No such file or directory");
                return 0;
            });
        EXPECT_EQ(title, "bytequill");
        EXPECT_EQ(text, "Cannot open file \"/x\". No such file or directory");
        EXPECT_EQ(icon, expectedIcon);
        EXPECT_EQ(buttons, 1);
    }
}

TEST(FileDialogs, OpenAcceptsANameThatDoesNotExistAndSaveProposesItsName) {
    ScratchFolder folder;
    const std::string missing = (folder / "not-there.hex").string();
    // Makes an action that types a name and accepts. fileNameEdit is the object name of the line
    // edit in Qt's own file dialog, so this works with that dialog and not with one of the
    // desktop. accept is called through QDialog because QFileDialog declares it protected.
    const auto acceptWith = [](const std::string& name) {
        return [name](QWidget* modal) {
            modal->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(name));
            static_cast<QDialog*>(modal)->accept();
        };
    };
    auto open = MakeOpenDialog(nullptr);
    // Accepted although the file does not exist: the open dialog does not check, and the load then
    // gives the error with the system's reason.
    EXPECT_TRUE(WithModal(acceptWith(missing), [&] { return open->Execute(); }));
    EXPECT_EQ(open->FileName(), missing);
    // The formats as filters: all files first for a load, Intel HEX first
    // for a write.
    QStringList openFilters, saveFilters;
    // The filters are copied before reject, while the dialog is up. The dialogs made below are
    // temporaries that last until Execute has returned.
    const auto filtersInto = [](QStringList& filters) {
        return [&filters](QWidget* modal) {
            filters = static_cast<QFileDialog*>(modal)->nameFilters();
            static_cast<QDialog*>(modal)->reject();
        };
    };
    WithModal(filtersInto(openFilters), [&] { return MakeOpenDialog(nullptr)->Execute(); });
    WithModal(filtersInto(saveFilters), [&] { return MakeSaveDialog(nullptr)->Execute(); });
    // The C array is not in this list although it is among the formats of ComboBox2: it can be
    // written but not loaded. ELF is the other way round.
    EXPECT_EQ(openFilters,
              (QStringList{"All files (*)", "Intel HEX (*.hex *.ihx *.ihex *.a43 *.a90)",
                           "S-records (*.s19 *.s28 *.s37 *.srec *.mot)", "ELF (*.elf *.axf *.out)",
                           "Binary (*.bin)", "UF2 (*.uf2)", "DfuSe (*.dfu)", "TI-TXT (*.txt)",
                           "Verilog memory (*.vmem *.mem)", "Intel MIF (*.mif)",
                           "Xilinx COE (*.coe)"}));
    ASSERT_FALSE(saveFilters.isEmpty());
    EXPECT_EQ(saveFilters.first(), "Intel HEX (*.hex *.ihx *.ihex *.a43 *.a90)");
    EXPECT_EQ(saveFilters.last(), "All files (*)");

    auto save = MakeSaveDialog(nullptr);
    save->SetFileName(missing);
    QString proposed;
    EXPECT_FALSE(WithModal(
        [&](QWidget* modal) {
            proposed = modal->findChild<QLineEdit*>("fileNameEdit")->text();
            static_cast<QDialog*>(modal)->reject();
        },
        [&] { return save->Execute(); }));
    // The field shows the name without its folder, since the dialog has moved to that folder
    // itself.
    EXPECT_EQ(proposed, "not-there.hex");
}

// The save dialog proposes the loaded file, so accepting its proposal must
// not replace that file unasked: Qt's own question comes, with the save
// dialog's caption, and No leaves the dialog open for another name.
TEST(FileDialogs, SaveAsksBeforeItReplacesAFile) {
    ScratchFolder folder;
    const std::string existing = (folder / "fw.bin").string();
    WriteWholeFile(existing, "the user's binary");
    // Both answers on the same file: No must end in a dialog that was not accepted, Yes in one
    // that was, and in neither case may the file have changed yet.
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        auto save = MakeSaveDialog(nullptr);
        save->SetFileName(existing);
        QString question, caption, dialogCaption;
        const bool accepted = WithModal(
            [&](QWidget* dialog) {
                dialogCaption = dialog->windowTitle();
                // accept below opens the question and does not return until it is answered. The
                // click must therefore be queued first; queued after accept, it would come too
                // late.
                QTimer::singleShot(0, [&, dialog] {
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    // Without a question there is nothing to click; the empty question text then
                    // fails the check below instead of the test crashing.
                    if (box == nullptr) return;
                    question = box->text();
                    caption = box->windowTitle();
                    box->button(answer)->click();
                    // After No the dialog is still there: the user cancels it.
                    if (answer == QMessageBox::No)
                        QTimer::singleShot(0,
                                           [dialog] { static_cast<QDialog*>(dialog)->reject(); });
                });
                static_cast<QDialog*>(dialog)->accept();
            },
            [&] { return save->Execute(); });
        EXPECT_EQ(accepted, answer == QMessageBox::Yes);
        EXPECT_TRUE(question.contains("already exists")) << question.toStdString();
        // Qt titles its question with the caption of the dialog, so this compares with the caption
        // read above and not with a fixed text.
        EXPECT_EQ(caption, dialogCaption);
        EXPECT_EQ(ReadWholeFile(existing), "the user's binary")
            << "the dialog itself writes nothing";
    }
}

// Looks through all top-level windows, because ShowProgress returns callables and not the dialog.
// A dialog that exists but is hidden counts as none, which is the difference the test below is
// about.
QProgressDialog* VisibleProgressDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<QProgressDialog*>(widget); found && found->isVisible())
            return found;
    return nullptr;
}

// The dialog shows once the work has run half a second, never while a
// question is open, and its clock starts again after the answer.
TEST(ProgressDialog, ItsClockRunsOnlyWhileTheWorkRuns) {
    TProgressDisplay progress = ShowProgress(nullptr, "Loading x");
    progress.tell(1, 10);
    EXPECT_EQ(VisibleProgressDialog(), nullptr) << "not before half a second";
    QTest::qWait(600);
    // The wait is longer than half a second, and the call after it brings the dialog up. Until a
    // call comes there is no progress to show.
    progress.tell(2, 10);
    QProgressDialog* dialog = VisibleProgressDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->labelText(), "Loading x");
    // 2 of 10 shown as 200: the bar counts in thousandths, whatever the size of the work.
    EXPECT_EQ(dialog->value(), 200);

    // A question that the user reads for 0.7 s: the box goes before it
    // opens and stays away while it is open and right after the answer.
    progress.pause();
    EXPECT_EQ(VisibleProgressDialog(), nullptr);
    QTest::qWait(700);
    EXPECT_EQ(VisibleProgressDialog(), nullptr) << "the time of a question counts for nothing";
    progress.resume();
    // By now 1.3 seconds have passed since the start, but the clock began again at resume, so this
    // call must not bring the box back. The next one, 0.6 seconds later, does.
    progress.tell(3, 10);
    EXPECT_EQ(VisibleProgressDialog(), nullptr);
    QTest::qWait(600);
    progress.tell(4, 10);
    // Looked up again, because the box may be another object after the pause.
    dialog = VisibleProgressDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->cancel();
    // Cancelling the box does not stop anything by itself. The next tell throws EAbort, so work
    // that is to be cancelled has to keep calling it.
    EXPECT_THROW(progress.tell(5, 10), EAbort);
    // Assigning an empty display destroys the old callables, and the box goes with what they held.
    // A command that ends in any way therefore leaves no box behind.
    progress = {};
    EXPECT_EQ(VisibleProgressDialog(), nullptr) << "the box goes with the display";
}

// Qt's file dialog keeps no history between runs.
TEST(FileDialogs, StoreNothingBetweenRuns) {
    // Where Qt would keep the state of its file dialogs, given the XDG_CONFIG_HOME that main sets.
    // The file is removed first, so that finding it later means that this test made it.
    const std::filesystem::path settings =
        std::filesystem::path(BYTEQUILL_TEST_STATE_DIR) / "xdg-config" / "QtProject.conf";
    std::filesystem::remove(settings);
    {
        // In a block of its own, because QFileDialog saves its state when it is destroyed. A check
        // made while it lives would pass without proving anything.
        QFileDialog dialog;
        dialog.setDirectory(QDir::tempPath());
        dialog.show();
        QApplication::processEvents();
    }
    EXPECT_FALSE(std::filesystem::exists(settings));
}

}  // namespace
}  // namespace bq

// The environment and the settings are prepared before the QApplication, which reads the platform
// in its constructor. The application then lives until every test has run, as widgets need it.
int main(int argc, char** argv) {
    // Never a real display, also when the test list is read at build time;
    // Qt's state and the file dialogs' history stay inside the build tree.
    const std::string state = BYTEQUILL_TEST_STATE_DIR;
    // Set only where the caller has given no value, so a person can still run the tests on another
    // platform by setting the variable.
    for (const auto& [name, value] : {std::pair{"QT_QPA_PLATFORM", std::string("offscreen")},
                                      std::pair{"XDG_RUNTIME_DIR", state + "/xdg-runtime"},
                                      std::pair{"XDG_CONFIG_HOME", state + "/xdg-config"},
                                      std::pair{"XDG_CACHE_HOME", state + "/xdg-cache"}})
        if (qEnvironmentVariableIsEmpty(name)) qputenv(name, QByteArray::fromStdString(value));
    // The offscreen platform says this once per real dialog; it means nothing here.
    static const QtMessageHandler passOn = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (message != "This plugin does not support propagateSizeHints()")
                passOn(type, context, message);
        });
    bq::KeepNoSettings();
    // Takes the options that Qt knows out of argc and argv. gtest then takes out its own from what
    // is left.
    QApplication application(argc, argv);
    QApplication::setApplicationName("bytequill");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
