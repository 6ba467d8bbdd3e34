// The form without any toolkit: the commands, the span question's rule and
// every text the views show, with scripted dialogs and boxes. The same
// tests run in the Windows build, where the Win32 window shows this form.
#include <gtest/gtest.h>

#include "tests/scripted_dialog.h"
#include "tests/test_support.h"
#include "window/form_model.h"

namespace bq {
namespace {

using test::ReadWholeFile;
using test::ScratchFolder;
using test::WriteWholeFile;

// Runs a TFormModel whose dialogs, questions and message boxes are replaced by members of this
// fixture. A test sets the answers first, runs a command, then reads what was recorded. The
// choices a window would pass along are kept in a member and handed over with each command.
class Form : public ::testing::Test {
  protected:
    Form() {
        // The form takes ownership of both dialogs, so the plain pointers must be fetched before
        // the moves below; afterwards these two locals are empty.
        auto open = std::make_unique<test::TScriptedDialog>();
        auto save = std::make_unique<test::TScriptedDialog>();
        openDialog = open.get();
        saveDialog = save.get();
        form = std::make_unique<TFormModel>(
            TFormEnvironment{std::move(open), std::move(save), checksum.Callable(),
                             [this](const std::string& message) { errors.push_back(message); },
                             missingEnd.Callable(),
                             [this](const std::string& message) { warnings.push_back(message); },
                             [this](const std::string&) -> TProgressDisplay {
                                 // The first callable is the progress report, and throwing EAbort
                                 // from it is how a test presses Cancel. The flag is read at each
                                 // report, so a test can switch it between commands.
                                 return {[this](int64_t, int64_t) {
                                             if (cancel) throw EAbort();
                                         },
                                         {},
                                         {},
                                         {}};
                             },
                             [this](const std::string& text, bool possible) {
                                 // Each question is recorded before it is answered, so a test can
                                 // count the questions and see whether "From address 0" was
                                 // offered as possible.
                                 spanAsked.push_back({text, possible});
                                 return spanAnswer;
                             },
                             [this](const TDetails& details) { detailsShown.push_back(details); }});
        // Keeps every text the status line takes, since StatusText alone gives just the latest one
        // and the "Loading" line would be lost by the time a command returns.
        form->OnStatusChanged([this] { statuses.push_back(form->StatusText()); });
    }

    // The answer has to be queued before the command runs, because the command asks the dialog for
    // the path. RunLoad shows a failure through the error callback instead of throwing it, so a
    // test goes on after a failed load.
    void Load(const std::filesystem::path& path) {
        openDialog->answers.push_back(path.string());
        form->RunLoad(choices);
    }
    // Works as Load does, with the save dialog. If the command stops before the dialog is shown,
    // the queued path has not been asked for.
    void Write(const std::filesystem::path& path) {
        saveDialog->answers.push_back(path.string());
        form->RunWrite(choices);
    }

    ScratchFolder folder;
    test::ScriptedPrompt checksum;
    test::ScriptedPrompt missingEnd{false};
    std::vector<std::string> errors, warnings, statuses;
    std::vector<std::pair<std::string, bool>> spanAsked;
    // The answer given unless a test changes it before the write.
    TSpanAnswer spanAnswer = TSpanAnswer::OnlyTheData;
    std::vector<TDetails> detailsShown;
    bool cancel = false;
    TFormChoices choices;
    // Not owned: the form holds both dialogs, so these pointers are good only while the form
    // lives.
    test::TScriptedDialog* openDialog;
    test::TScriptedDialog* saveDialog;
    // Declared last and so destroyed first, while the prompts and lists its callbacks refer to
    // still exist.
    std::unique_ptr<TFormModel> form;
};

TEST(FormChoices, ListTheSeedsSizesAndTheOutputsShapes) {
    EXPECT_EQ(DataSizeItems(), (std::vector<std::string>{"1", "2", "4", "8", "16", "32", "64", "96",
                                                         "128", "196", "255"}));
    // The index a view selects at the start and the text in a fresh TFormChoices are set
    // separately, so both are held to "32" here.
    EXPECT_EQ(DataSizeItems()[kDataSizeStart], "32");
    EXPECT_EQ(TFormChoices{}.dataSize, "32");
    EXPECT_EQ(FormatItems(),
              (std::vector<std::string>{"Intel HEX", "S-records", "Binary", "UF2", "DfuSe",
                                        "TI-TXT", "Verilog memory", "Intel MIF", "Xilinx COE",
                                        "C array"}));
    EXPECT_EQ(SpanItems(), (std::vector<std::string>{"From address 0", "From the lowest address",
                                                     "Only the data"}));
    // Each item stands for its span; no item (-1) or one past them, the first.
    EXPECT_EQ(SpanChoiceAt(1), TSpanChoice::FromTheLowest);
    EXPECT_EQ(SpanChoiceAt(2), TSpanChoice::OnlyTheData);
    EXPECT_EQ(SpanChoiceAt(-1), TSpanChoice::FromAddressZero);
    EXPECT_EQ(SpanChoiceAt(3), TSpanChoice::FromAddressZero);
}

// The span question's rule: asked only where "From address 0" cannot be
// written (past 2 GiB) or where the output would be above 64 MiB and 99%
// fill, whatever the format and span.
TEST(SpanQuestion, IsAskedOnlyWhereAddressZeroCannotOrShouldNotBe) {
    // Each case stores a block of bytes at one address and says whether the question comes and
    // whether address 0 is then offered. Without choices of its own, a case uses those of a fresh
    // TFormChoices.
    struct Case {
        int64_t address;
        int64_t bytes;
        bool asked;
        bool possible;
        TFormChoices choices{};
    };
    // One byte at 0x03FFFFFF makes a binary of exactly 64 MiB from address 0, which is not above
    // the limit; at 0x04000000 it is one byte more, and the question comes.
    const TFormChoices binary{"32", TImageFormat::Binary, TSpanChoice::FromAddressZero};
    // Starting from the lowest address leaves no fill before the data, so even a byte at
    // 0xFFFFFFFF raises no question.
    const TFormChoices lowest{"32", TImageFormat::SRecords, TSpanChoice::FromTheLowest};
    for (const Case& c :
         {Case{0, 16, false, false}, Case{0x00010000, 1, false, false},
          // 16 MiB from address 0: 45 MiB of Intel HEX.
          Case{0x00FFFFFF, 1, false, false},
          // 64 MiB from address 0: 180 MiB of Intel HEX, 64 MiB of binary.
          Case{0x03FFFFFF, 1, true, true}, Case{0x03FFFFFF, 1, false, false, binary},
          Case{0x04000000, 1, true, true, binary}, Case{0x08000000, 204, true, true},
          Case{0x7FFFFFFF, 1, true, true}, Case{0x80000000, 1, true, false},
          Case{0x90000000, 1, true, false}, Case{0xFFFFFFFF, 1, true, false},
          Case{0xFFFFFFFF, 1, false, false, lowest}}) {
        TSparseImage image;
        const std::string bytes(static_cast<size_t>(c.bytes), '\x5A');
        image.Store(c.address, reinterpret_cast<const uint8_t*>(bytes.data()),
                    static_cast<int32_t>(bytes.size()));
        image.Settle();
        const std::optional<TSpanQuestionText> question = SpanQuestionFor(image, c.choices);
        EXPECT_EQ(question.has_value(), c.asked) << std::hex << c.address;
        // Where no question is asked there is nothing to compare, so the last flag of those cases
        // has no effect. Address 0 is possible up to a byte at 0x7FFFFFFF, which makes exactly 2
        // GiB, and no longer at 0x80000000.
        if (question) {
            EXPECT_EQ(question->fromAddressZeroPossible, c.possible) << std::hex << c.address;
        }
    }
    EXPECT_FALSE(SpanQuestionFor(TSparseImage{}).has_value()) << "nothing loaded writes the end";
}

TEST_F(Form, LoadsAndWritesWithTheChoicesAndSaysSo) {
    WriteWholeFile(folder / "fw.s19",
                   test::SRecord(1, 0, "\x11\x22\x33\x44") + test::SRecord(9, 0, ""));
    Load(folder / "fw.s19");
    EXPECT_EQ(form->ImageData(), "\x11\x22\x33\x44");
    EXPECT_EQ(form->StatusText(), "S-record: 4 bytes at 0x00000000");
    // One text at the start and one at the end are the least a load must show; the first is
    // checked next, the last was checked above.
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses.front(), "Loading fw.s19\xE2\x80\xA6") << "the line says what runs";
    EXPECT_EQ(saveDialog->FileName(), (folder / "fw.s19").string())
        << "the loaded path is proposed";

    // Two bytes to a record split the four bytes into records at 0 and 2, which with the end
    // record makes the three that the details count.
    choices.dataSize = "2";
    Write(folder / "out.hex");
    EXPECT_EQ(ReadWholeFile(folder / "out.hex"), test::IntelHexRecord(0, 0, "\x11\x22") +
                                                     test::IntelHexRecord(0, 2, "\x33\x44") +
                                                     test::IntelHexRecord(1, 0, ""));
    EXPECT_EQ(form->StatusText(), "Wrote out.hex: 4 bytes at 0x00000000");
    // Only the first 95 characters, up to "in all", are compared; what the details say after that
    // is left open.
    EXPECT_EQ(form->StatusDetails().substr(0, 95),
              "wrote out.hex as Intel HEX, from address 0: 2 data records of at most 2 bytes, 3 "
              "records in all");
    // The data size is still "2", but a binary has no records to split, so the file is just the
    // four bytes.
    choices.format = TImageFormat::Binary;
    Write(folder / "out.bin");
    EXPECT_EQ(ReadWholeFile(folder / "out.bin"), "\x11\x22\x33\x44");
    EXPECT_EQ(form->StatusText(), "Wrote out.bin: 4 bytes at 0x00000000");
    EXPECT_TRUE(errors.empty() && warnings.empty() && spanAsked.empty());
}

TEST_F(Form, TheSpanQuestionsAnswersDecideTheWrite) {
    // The length is given because the second byte is zero and would end a plain literal. The
    // record sets the upper half of the address to 0x9000, so the data byte lies at 0x90000010,
    // past 2 GiB.
    WriteWholeFile(folder / "high.hex", test::IntelHexRecord(4, 0, std::string("\x90\x00", 2)) +
                                            test::IntelHexRecord(0, 0x10, "\x03") +
                                            test::IntelHexRecord(1, 0, ""));
    Load(folder / "high.hex");
    WriteWholeFile(folder / "out.hex", "old");
    spanAnswer = TSpanAnswer::Cancel;
    Write(folder / "out.hex");
    // The dialog has not run, so the path that Write queued was not asked for. All three writes
    // name the same path, so it does not matter which of the queued answers a later one takes.
    EXPECT_TRUE(saveDialog->proposed.empty()) << "the question comes before the dialog";
    EXPECT_EQ(form->StatusText(), "Write cancelled");
    // "From address 0" cannot be had past 2 GiB, whatever a view answers.
    spanAnswer = TSpanAnswer::FromAddressZero;
    Write(folder / "out.hex");
    EXPECT_EQ(ReadWholeFile(folder / "out.hex"), "old");
    spanAnswer = TSpanAnswer::OnlyTheData;
    Write(folder / "out.hex");
    // The single byte is written back at its high address with no fill, so the output is the input
    // again, byte for byte.
    EXPECT_EQ(ReadWholeFile(folder / "out.hex"), ReadWholeFile(folder / "high.hex"));
    // Each write asks anew, the cancelled one included; no answer is remembered.
    ASSERT_EQ(spanAsked.size(), 3u);
    EXPECT_FALSE(spanAsked[0].second);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Form, FailuresAreShownOnceAndKeepContentAndFile) {
    WriteWholeFile(folder / "fw.hex",
                   test::IntelHexRecord(0, 0, "\xAB") + test::IntelHexRecord(1, 0, ""));
    Load(folder / "fw.hex");
    // A load of a file that is not there: the content stays.
    Load(folder / "missing.hex");
    EXPECT_EQ(form->ImageData(), "\xAB");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("missing.hex"), std::string::npos) << errors[0];
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // beginning of the line. The reason in the middle is left open, and the ending is checked
    // next.
    EXPECT_EQ(form->StatusText().rfind("Not loaded: ", 0), 0u) << form->StatusText();
    EXPECT_NE(form->StatusText().find("; fw.hex kept"), std::string::npos) << form->StatusText();
    // A data size that is no number: no file is touched.
    WriteWholeFile(folder / "out.hex", "old");
    // The size is kept as text and read as a number only when a write runs, so a bad entry shows
    // up there. The status line and the error box word it differently, and both are checked.
    choices.dataSize = "abc";
    Write(folder / "out.hex");
    EXPECT_EQ(ReadWholeFile(folder / "out.hex"), "old");
    EXPECT_EQ(form->StatusText(), "Not written: 'abc' is no number");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "'abc' is not a valid integer value");
    // Cancel in the progress: the content stays, the file keeps its
    // content, and the line says so.
    choices.dataSize = "32";
    // The cancel can act only from a progress report, so the file is made 8 MiB, large enough for
    // the load to report at least once.
    WriteWholeFile(folder / "big.bin", std::string(size_t{8} << 20, '\x5A'));
    cancel = true;
    Load(folder / "big.bin");
    EXPECT_EQ(form->ImageData(), "\xAB");
    EXPECT_EQ(form->StatusText(), "Load cancelled; fw.hex kept");
    // This load must go through, so that the write after it has 8 MiB to report on and can be
    // cancelled in its turn.
    cancel = false;
    Load(folder / "big.bin");
    cancel = true;
    Write(folder / "out.hex");
    EXPECT_EQ(ReadWholeFile(folder / "out.hex"), "old");
    EXPECT_EQ(form->StatusText(), "Write cancelled; out.hex unchanged");
    EXPECT_EQ(errors.size(), 2u) << "a Cancel is the user's own choice";
    // The commands themselves let errors pass, for a caller of its own.
    openDialog->answers.push_back((folder / "missing.hex").string());
    // The path is queued by hand because the Load helper goes through RunLoad, which would turn
    // the exception into an error box.
    EXPECT_THROW(form->Button1Click(choices), EFOpenError);
}

// The first record adds up to 0x42 and needs the checksum BE, the second to 0x44 and needs BC, yet
// both carry BF; the end record is right. Two errors must still lead to one question. Accepted,
// the data bytes 0x41 and 0x42 read as "AB".
TEST_F(Form, TheChecksumQuestionIsPutOncePerLoad) {
    const std::string bad = ":0100000041BF\r\n:0100010042BF\r\n:00000001FF\r\n";
    WriteWholeFile(folder / "bad.hex", bad);
    Load(folder / "bad.hex");
    EXPECT_EQ(checksum.shown.size(), 1u);
    // The first 11 characters are the title and the bar behind it, so the wording of the question
    // itself may change.
    EXPECT_EQ(checksum.shown[0].substr(0, 11), "HEX loader|");
    EXPECT_EQ(form->ImageData(), "AB");
    EXPECT_EQ(form->StatusText(), "Intel HEX: 2 checksum errors passed; 2 bytes at 0x00000000");
    // A second load of the same file must ask again. With the answer no, the records are not
    // decoded, and the image holds the text of the file itself.
    checksum.answer = false;
    Load(folder / "bad.hex");
    EXPECT_EQ(checksum.shown.size(), 2u);
    EXPECT_EQ(form->ImageData(), bad) << "declined records load as binary";
}

// The data covers 0 and 1 and then 0x10, so 14 of the 17 bytes are gap: 14 / 17 = 82.4%. The
// lowest address is 0 here, which is why both figures are the same.
TEST_F(Form, TheDetailsHoldTheReportAndTheMap) {
    WriteWholeFile(folder / "two.hex", test::IntelHexRecord(0, 0, "\x01\x02") +
                                           test::IntelHexRecord(0, 0x10, "\x03") +
                                           test::IntelHexRecord(1, 0, ""));
    Load(folder / "two.hex");
    form->ShowDetailsView();
    ASSERT_EQ(detailsShown.size(), 1u);
    const TDetails& details = detailsShown[0];
    EXPECT_EQ(details.runs.size(), 2u);
    EXPECT_EQ(details.text, form->StatusDetails());
    const std::string text = DetailsText(details);
    // Cuts the text behind the line of the second data run: the inner search finds that line, the
    // outer one its line break, and the 1 keeps the break. The check thus covers the map at the
    // top and not the report, which is looked for below.
    EXPECT_EQ(text.substr(0, text.find('\n', text.find("data 0x00000010")) + 1),
              "fill: 82.4% from address 0, 82.4% from the lowest address\n"
              "data 0x00000000 to 0x00000001: 2 B\n"
              "gap  0x00000002 to 0x0000000F: 14 B\n"
              "data 0x00000010 to 0x00000010: 1 B\n");
    EXPECT_NE(text.find(details.text), std::string::npos);
}

// "Format:" and the file dialogs' filters list the formats of the table:
// every one that can be written, every one that can be read, each with
// its extensions, in the table's order.
TEST(FormChoices, TheFormatListAndTheFiltersFollowTheFormatTable) {
    // The expected lists are built from the table itself, so a format added there needs no change
    // here; the test above that spells out the titles does.
    std::vector<std::string> written, read;
    for (const TFormatDescription* format : Formats()) {
        if (format->CanWrite()) written.emplace_back(format->title);
        if (format->CanRead()) read.emplace_back(format->title);
    }
    EXPECT_EQ(FormatItems(), written);
    for (size_t i = 0; i < written.size(); ++i)
        EXPECT_EQ(FormatOf(WrittenFormatAt(static_cast<int>(i))).title, written[i]);
    // With no item selected the index is -1, which gives the same format as the first item.
    EXPECT_EQ(WrittenFormatAt(-1), TImageFormat::IntelHex);
    // Checks the patterns of each filter against the table and returns the filter names, so that
    // the two comparisons below also cover the order and catch a missing or extra filter.
    const auto names = [](const std::vector<TFileFilter>& filters) {
        std::vector<std::string> all;
        for (const TFileFilter& filter : filters) {
            const TFormatDescription* format = nullptr;
            for (const TFormatDescription* known : Formats())
                if (known->title == filter.name) format = known;
            EXPECT_NE(format, nullptr) << filter.name;
            // EXPECT_NE notes the failure but does not stop, so an unknown name has to be passed
            // over before the pointer is used.
            if (format == nullptr) continue;
            std::vector<std::string> patterns;
            for (std::string_view extension : format->extensions)
                patterns.push_back("*." + std::string(extension));
            EXPECT_EQ(filter.patterns, patterns) << filter.name;
            all.push_back(filter.name);
        }
        return all;
    };
    // The flag picks the list: false gives the filters for the formats that can be read, true
    // those for the formats that can be written.
    EXPECT_EQ(names(FormatFilters(false)), read);
    EXPECT_EQ(names(FormatFilters(true)), written);
}

}  // namespace
}  // namespace bq
