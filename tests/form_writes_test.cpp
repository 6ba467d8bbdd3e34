// What the form writes and says of it, with no toolkit: the start address
// in each output, binary of only the data a file a run, the one question
// before output of nearly all fill, and the status line of each outcome at
// the window's width.
#include <algorithm>
#include <deque>
#include <optional>

#include <gtest/gtest.h>

#include "tests/scripted_dialog.h"
#include "tests/test_support.h"
#include "window/form_model.h"

namespace bq {
namespace {

using test::ReadWholeFile;
using test::ScratchFolder;
using test::WriteWholeFile;

using test::TScriptedDialog;

constexpr auto FixedWidth = test::FixedTextWidth;

class FormWrites : public ::testing::Test {
  protected:
    FormWrites() {
        auto open = std::make_unique<TScriptedDialog>();
        auto save = std::make_unique<TScriptedDialog>();
        openDialog = open.get();
        saveDialog = save.get();
        TFormEnvironment environment;
        environment.openDialog = std::move(open);
        environment.saveDialog = std::move(save);
        environment.checksumPrompt = [this](std::string_view, std::string_view) {
            return checksumAnswer;
        };
        environment.missingEndPrompt = [this](std::string_view, std::string_view) {
            return missingEndAnswer;
        };
        environment.showError = [this](const std::string& message) { errors.push_back(message); };
        environment.showWarning = [this](const std::string& message) {
            warnings.push_back(message);
        };
        environment.askWrite = [this](const TWriteQuestion& question) {
            asked.push_back(question);
            const auto chosen = std::find(question.choices.begin(), question.choices.end(), answer);
            return chosen == question.choices.end()
                       ? -1
                       : static_cast<int>(chosen - question.choices.begin());
        };
        form = std::make_unique<TFormModel>(std::move(environment));
    }

    void Load(const std::filesystem::path& path) {
        openDialog->answers.push_back(path.string());
        form->RunLoad(choices);
    }
    // A write whose question was cancelled leaves its dialog's answer
    // untaken: each write answers with its own path.
    void Write(const std::filesystem::path& path) {
        saveDialog->answers = {path.string()};
        form->RunWrite(choices);
    }
    // The status line at the window's width.
    std::string Shown() const { return FitStatus(form->Status(), 256, FixedWidth); }

    ScratchFolder folder;
    bool checksumAnswer = true;
    bool missingEndAnswer = false;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::vector<TWriteQuestion> asked;
    std::string answer = "Only the data";  // the choice the question is answered with
    TFormChoices choices;
    TScriptedDialog* openDialog;
    TScriptedDialog* saveDialog;
    std::unique_ptr<TFormModel> form;
};

// Internal flash at 0x08000000 (64 KiB), external at 0x90000000 (8 KiB).
std::string TwoBanks(uint32_t second = 0x9000) {
    std::string text = test::IntelHexRecord(4, 0, std::string("\x08\x00", 2));
    for (uint32_t offset = 0; offset < 0x10000; offset += 0x80)
        text += test::IntelHexRecord(0, offset,
                                     std::string(0x80, static_cast<char>('i' + offset / 0x4000)));
    text += test::IntelHexRecord(
        4, 0, std::string{static_cast<char>(second >> 8), static_cast<char>(second & 0xFF)});
    for (uint32_t offset = 0; offset < 0x2000; offset += 0x80)
        text += test::IntelHexRecord(0, offset, std::string(0x80, 'e'));
    return text + test::IntelHexRecord(1, 0, "");
}

TEST_F(FormWrites, TheEntryPointReachesEveryOutputThatHasAPlaceForIt) {
    // A Cortex-M program (entry 0x08000045) for the spans from its lowest
    // address, and a small file with a 05 record for those from address 0,
    // whose fill would otherwise be 128 MiB.
    const std::string elf = std::string(BYTEQUILL_ELF_FIXTURES) + "/cortex_m.elf";
    WriteWholeFile(folder / "low.hex",
                   test::IntelHexRecord(0, 0x100, "low") +
                       test::IntelHexRecord(5, 0, std::string("\0\0\x01\x23", 4)) +
                       test::IntelHexRecord(1, 0, ""));
    const std::string low = (folder / "low.hex").string();
    const struct {
        std::string input;
        TImageFormat format;
        TSpanChoice span;
        const char* name;
        std::string ending;  // what the file ends with; empty: binary
        bool written;
    } cases[] = {
        {low, TImageFormat::IntelHex, TSpanChoice::FromAddressZero, "zero.hex",
         "\r\n:00000001FF\r\n", false},
        {elf, TImageFormat::IntelHex, TSpanChoice::FromTheLowest, "lowest.hex",
         ":0400000508000045AA\r\n:00000001FF\r\n", true},
        {elf, TImageFormat::IntelHex, TSpanChoice::OnlyTheData, "data.hex",
         ":0400000508000045AA\r\n:00000001FF\r\n", true},
        {low, TImageFormat::SRecords, TSpanChoice::FromAddressZero, "zero.s19", "S9030123D8\r\n",
         true},
        {elf, TImageFormat::SRecords, TSpanChoice::OnlyTheData, "data.s19", "S70508000045AD\r\n",
         true},
        {elf, TImageFormat::Binary, TSpanChoice::FromTheLowest, "lowest.bin", "", false},
    };
    for (const auto& c : cases) {
        Load(c.input);
        ASSERT_TRUE(errors.empty()) << errors.front();
        const std::string start = c.input == low ? "0x00000123" : "0x08000045";
        choices.format = c.format;
        choices.span = c.span;
        Write(folder / c.name);
        ASSERT_TRUE(errors.empty()) << c.name << ": " << errors.front();
        const std::string text = ReadWholeFile(folder / c.name);
        EXPECT_TRUE(text.ends_with(c.ending)) << c.name;
        if (c.format == TImageFormat::IntelHex && !c.written) {
            EXPECT_EQ(text.find(":04000005"), std::string::npos) << "the seed's own output";
        }
        const std::string status = form->StatusText();
        const bool said =
            status.find("start address " + start + " not written") != std::string::npos;
        EXPECT_EQ(said, !c.written) << c.name << ": " << status;
        EXPECT_NE(form->StatusDetails().find(c.written ? "start address: " + start + ", written"
                                                       : "start address " + start + " not written"),
                  std::string::npos)
            << form->StatusDetails();
        if (!c.written) {
            EXPECT_TRUE(Shown().find("start address") != std::string::npos) << Shown();
        }
    }
    // S-records begin with a header of the file's name, as the command line writes them.
    EXPECT_TRUE(ReadWholeFile(folder / "data.s19").starts_with(test::SRecord(0, 0, "data.s19")));
#ifndef _WIN32
    if (test::HaveSrecCat()) {
        // srec_cat reads the entry point back as the tool chain wrote it.
        EXPECT_NE(test::ToolOutput("srec_info " + (folder / "data.s19").string() + " 2>&1")
                      .find("Execution Start Address: 08000045"),
                  std::string::npos);
    }
#endif
}

TEST_F(FormWrites, BinaryOfOnlyTheDataIsAFileARunAfterAQuestionThatNamesThem) {
    WriteWholeFile(folder / "banks.hex", TwoBanks());
    Load(folder / "banks.hex");
    choices.format = TImageFormat::Binary;
    choices.span = TSpanChoice::OnlyTheData;
    answer = "Write 2 files";
    Write(folder / "fw.bin");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].choices,
              (std::vector<std::string>{"Write 2 files", "From the lowest address"}));
    EXPECT_NE(asked[0].text.find("fw-0x08000000.bin: 64 KiB\nfw-0x90000000.bin: 8.0 KiB\n"),
              std::string::npos)
        << asked[0].text;
    EXPECT_NE(asked[0].text.find("fw.bin would be one file of 2.1 GiB"), std::string::npos)
        << asked[0].text;
    EXPECT_EQ(folder.Names(),
              (std::vector<std::string>{"banks.hex", "fw-0x08000000.bin", "fw-0x90000000.bin"}));
    EXPECT_EQ(ReadWholeFile(folder / "fw-0x90000000.bin"), std::string(0x2000, 'e'));
    EXPECT_EQ(ReadWholeFile(folder / "fw-0x08000000.bin").size(), 0x10000u);
    EXPECT_EQ(form->StatusText(), "Wrote 2 files: 73728 bytes in 2 runs from 0x08000000");
    EXPECT_NE(
        form->StatusDetails().find("  fw-0x90000000.bin: 0x90000000 to 0x90001FFF, 8192 bytes"),
        std::string::npos);
    // Cancel writes nothing.
    answer = "";
    Write(folder / "none.bin");
    EXPECT_EQ(folder.Names().size(), 3u);
    EXPECT_EQ(form->StatusText(), "Write cancelled; none.bin unchanged");

    // Banks 1 MiB apart: the question's other choice writes one file with
    // the gap filled, under the name chosen.
    WriteWholeFile(folder / "near.hex", TwoBanks(0x0810));
    Load(folder / "near.hex");
    answer = "From the lowest address";
    Write(folder / "one.bin");
    const std::string one = ReadWholeFile(folder / "one.bin");
    ASSERT_EQ(one.size(), 0x102000u);
    EXPECT_EQ(one.substr(0x10000, 4), "\xFF\xFF\xFF\xFF");
    EXPECT_EQ(one.substr(0x100000), std::string(0x2000, 'e'));
    // One run needs no question: its file is the one chosen.
    WriteWholeFile(folder / "app.hex",
                   test::IntelHexRecord(0, 0x100, "app") + test::IntelHexRecord(1, 0, ""));
    Load(folder / "app.hex");
    asked.clear();
    Write(folder / "app.bin");
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(ReadWholeFile(folder / "app.bin"), "app");
}

TEST_F(FormWrites, OneRuleAsksBeforeAnyOutputOfNearlyAllFill) {
    WriteWholeFile(folder / "banks.hex", TwoBanks(0x0C00));  // 0x08000000 and 0x0C000000
    Load(folder / "banks.hex");
    const struct {
        TImageFormat format;
        TSpanChoice span;
        bool asked;
    } cases[] = {
        {TImageFormat::IntelHex, TSpanChoice::FromAddressZero, true},
        {TImageFormat::IntelHex, TSpanChoice::FromTheLowest, true},
        {TImageFormat::IntelHex, TSpanChoice::OnlyTheData, false},
        {TImageFormat::SRecords, TSpanChoice::FromTheLowest, true},
        {TImageFormat::SRecords, TSpanChoice::OnlyTheData, false},
        {TImageFormat::Binary, TSpanChoice::FromAddressZero, true},
        {TImageFormat::Binary, TSpanChoice::FromTheLowest, true},
    };
    answer = "";  // Cancel: nothing is written, and no file is asked for
    for (const auto& c : cases) {
        asked.clear();
        saveDialog->proposed.clear();
        choices.format = c.format;
        choices.span = c.span;
        Write(folder / "out");
        EXPECT_EQ(asked.size(), c.asked ? 1u : 0u)
            << static_cast<int>(c.format) << " " << static_cast<int>(c.span);
        if (!c.asked) continue;
        EXPECT_TRUE(saveDialog->proposed.empty());
        // The sizes, and the choices that avoid the fill first.
        EXPECT_EQ(asked[0].choices.front(), "Only the data");
        EXPECT_NE(asked[0].text.find("for 73728 bytes of data"), std::string::npos)
            << asked[0].text;
        EXPECT_NE(asked[0].text.find("% of them fill (0xFF)"), std::string::npos) << asked[0].text;
        EXPECT_EQ(std::count(asked[0].choices.begin(), asked[0].choices.end(),
                             SpanItems()[static_cast<size_t>(c.span)]),
                  1)
            << "the span chosen can still be had";
    }
    std::filesystem::remove(folder / "out");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"banks.hex"});
    // Answered, the choice is written: only the data, as records.
    choices = {"128", TImageFormat::IntelHex, TSpanChoice::FromTheLowest};
    answer = "Only the data";
    Write(folder / "out.hex");
    EXPECT_EQ(ReadWholeFile(folder / "out.hex"), ReadWholeFile(folder / "banks.hex"));
}

// What the status line shows at the window's width after each outcome:
// the news, then what matters most, then the data's size.
TEST_F(FormWrites, TheStatusLineOfTwelveOutcomesAtTheWindowsWidth) {
    const std::string app(464, 'a');
    std::string cutShort = test::IntelHexRecord(4, 0, std::string("\x08\x00", 2));
    for (uint32_t offset = 0; offset < app.size(); offset += 16)
        cutShort += test::IntelHexRecord(0, offset, app.substr(offset, 16));
    WriteWholeFile(folder / "cut.hex", cutShort);
    WriteWholeFile(folder / "app.hex", cutShort + test::IntelHexRecord(1, 0, ""));
    WriteWholeFile(folder / "bad.hex", ":0100000041BF\r\n:00000001FF\r\n");
    WriteWholeFile(folder / "twice.hex", test::IntelHexRecord(0, 0x10, "\x01\x02") +
                                             test::IntelHexRecord(0, 0x11, "\x03") +
                                             test::IntelHexRecord(1, 0, ""));
    WriteWholeFile(folder / "both.hex", ":0100000041BF\r\n" + test::IntelHexRecord(0, 0, "B"));
    WriteWholeFile(folder / "empty.bin", "");
    const auto load = [this](const char* name) { return [this, name] { Load(folder / name); }; };
    const struct {
        std::function<void()> command;
        std::string shown;
    } outcomes[] = {
        {load("app.hex"), "Intel HEX: 464 bytes at 0x08000000"},
        {[&] {
             missingEndAnswer = true;
             Load(folder / "cut.hex");
         },
         "Intel HEX: no end record; 464 bytes"},
        {load("bad.hex"), "Intel HEX: 1 checksum error passed; 1 byte"},
        {load("twice.hex"), "Intel HEX: written twice; 2 bytes"},
        {load("both.hex"), "Intel HEX: no end record; +2 more"},
        {load("empty.bin"), "empty file: nothing loaded"},
    // The system's own reason, as short as it says it.
#ifdef _WIN32
        {load("missing.hex"), "Not loaded: File not found; empty.bin kept"},
#else
        {load("missing.hex"), "Not loaded: No such file or directory"},
#endif
        {[&] {
             Load(folder / "app.hex");
             choices.span = TSpanChoice::OnlyTheData;
             Write(folder / "out.hex");
         },
         "Wrote out.hex: 464 bytes at 0x08000000"},
        {[&] {
             choices.format = TImageFormat::SRecords;
             Write(folder / "out.s19");
         },
         "Wrote out.s19: 464 bytes at 0x08000000"},
        {[&] {
             choices.dataSize = "many";
             Write(folder / "out.hex");
             choices.dataSize = "32";
         },
         "Not written: 'many' is no number"},
        {[&] {
             answer = "";
             choices.span = TSpanChoice::FromAddressZero;
             Write(folder / "out.hex");
         },
         "Write cancelled"},
        {[&] {
             Load(std::string(BYTEQUILL_ELF_FIXTURES) + "/cortex_m.elf");
             choices = {"32", TImageFormat::Binary, TSpanChoice::FromTheLowest};
             Write(folder / "fw.bin");
         },
         "Wrote fw.bin: no start address; 268 bytes"},
    };
    for (const auto& outcome : outcomes) {
        outcome.command();
        EXPECT_EQ(Shown(), outcome.shown) << form->StatusText();
        EXPECT_LE(FixedWidth(Shown()), 256);
    }
    // After a write the tooltip tells of the write, and the details of the
    // write and then of the load.
    EXPECT_TRUE(form->StatusDetails().starts_with("wrote fw.bin as binary"))
        << form->StatusDetails();
    EXPECT_EQ(form->StatusDetails().find("format: ELF"), std::string::npos);
    EXPECT_NE(form->Details().text.find("format: ELF"), std::string::npos);
}

// A read the user stopped at a checksum error is not a file that no reader
// took: the warning says what happened.
TEST_F(FormWrites, ACancelAtAChecksumErrorIsSaidToBeTheUsersOwn) {
    WriteWholeFile(folder / "bad.hex", ":0100000041BF\r\n:00000001FF\r\n");
    checksumAnswer = false;
    Load(folder / "bad.hex");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Its read as records was stopped by Cancel at a checksum error"),
              std::string::npos)
        << warnings[0];
    EXPECT_EQ(warnings[0].find("no reader took it"), std::string::npos) << warnings[0];
    // A file that no reader takes is still said to be that.
    WriteWholeFile(folder / "odd.hex", ":0100000041BE\r\n:G\r\n");
    Load(folder / "odd.hex");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[1].find("no reader took it"), std::string::npos) << warnings[1];
}

TEST_F(FormWrites, TheDetailsNameTheFileAndSayWhenNothingIsLoaded) {
    TDetails details = form->Details();
    EXPECT_TRUE(details.fileName.empty());
    EXPECT_TRUE(details.runs.empty());
    WriteWholeFile(folder / "fw.hex",
                   test::IntelHexRecord(0, 0, "A") + test::IntelHexRecord(1, 0, ""));
    Load(folder / "fw.hex");
    details = form->Details();
    EXPECT_EQ(details.fileName, (folder / "fw.hex").string());
    ASSERT_NE(details.image, nullptr);
    EXPECT_EQ(details.image->End(), 1);
}

}  // namespace
}  // namespace bq
