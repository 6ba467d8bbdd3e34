// The command line with UF2 and DfuSe, and the command line's lists of
// formats against the table of formats.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "bytequill/formats.h"
#include "tests/cli_support.h"

namespace bq {
namespace {

using test::ReadWholeFile;
using test::ScratchFolder;
using test::WriteWholeFile;

using test::TRun;

using test::RunCli;

// The shell's `command -v` exits with 0 when it finds the tool, so the answer follows the PATH of
// the test run. The name goes into the shell line unquoted and must be a plain word.
bool Have(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// A binary of LENGTH bytes, none alike in a row.
std::string Pattern(size_t length, uint8_t seed) {
    std::string bytes(length, '\0');
    // The sum is cut to its low byte. Without i / 256 the bytes would repeat every 256; with it,
    // seed 5 gives 5 at index 0 and 6 at index 256, so a swapped or repeated 256-byte payload
    // shows up in a comparison.
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 13 + seed + i / 256);
    return bytes;
}

// Reads four bytes as a little-endian number, starting from the highest one. The caller must make
// sure that at + 4 does not pass the end, as the index is not checked. The cast to uint8_t keeps a
// byte of 0x80 or more from being sign-extended over the bits already gathered.
uint32_t Le32At(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

// A firmware (Intel HEX, as srec_cat writes it) and a file system image
// (binary) at its place in flash: one UF2 of one series, which reads back
// as the two.
TEST(CliUf2, AFirmwareAndAFileSystemFromTwoInputsMakeOneFile) {
    if (!Have("srec_cat")) GTEST_SKIP() << "no srec_cat (Debian: srecord)";
    ScratchFolder folder;
    // The end address of a srec_cat range is exclusive, so this makes 0x400 = 1024 bytes. The cd
    // puts fw.hex in the scratch folder, where the later runs look for it.
    ASSERT_EQ(std::system(("cd '" + folder.Path().string() +
                           "' && srec_cat -generate 0x10000000 0x10000400 -repeat-string firmware "
                           "-o fw.hex -intel")
                              .c_str()),
              0);
    WriteWholeFile(folder / "fs.bin", Pattern(0x1000, 5));
    // The --offset stands right before fs.bin and moves that input alone; fw.hex keeps the
    // addresses in its records. The sizes give the expected count: 1024 + 4096 = 5120 bytes, and
    // 5120 / 256 = 20 blocks.
    const TRun run = RunCli(folder, {"-O", "uf2", "--uf2-family=rp2040", "fw.hex",
                                     "--offset=0x10100000", "fs.bin", "out.uf2"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              "fw.hex: Intel HEX, fs.bin: binary; 5120 bytes, 0x10000000 to 0x10100FFF -> "
              "out.uf2: 20 blocks\n");
    const std::string file = ReadWholeFile(folder / "out.uf2");
    ASSERT_EQ(file.size(), 20u * 512);
    // In a UF2 block, offset 20 holds the block's number, 24 the total and 28 the family. The
    // numbers must run on across the gap between the inputs: blocks 0 to 3 carry the firmware and
    // 4 to 19 the file system, all with a total of 20.
    for (uint32_t i = 0; i < 20; ++i) {
        EXPECT_EQ(Le32At(file, i * 512 + 20), i);
        EXPECT_EQ(Le32At(file, i * 512 + 24), 20u);
        EXPECT_EQ(Le32At(file, i * 512 + 28), 0xE48BFF56u);
    }
    const TRun info = RunCli(folder, {"--info", "out.uf2"});
    EXPECT_EQ(info.status, 0) << info.err;
    // The image size counts from address 0 to the last byte, 0x10101000 = 269488128. Less the 5120
    // written bytes, that leaves 269483008 bytes of fill, which rounds to 100.0%.
    EXPECT_EQ(info.out,
              "input: out.uf2\n"
              "format: UF2\n"
              "image: 269488128 bytes\n"
              "family: rp2040 (0xE48BFF56)\n"
              "blocks: 20 in 1 series, 20 with data for the image, payloads of up to 256 bytes\n"
              "written: 5120 bytes in 2 runs, 0x10000000 to 0x10100FFF\n"
              "  run: 0x10000000 to 0x100003FF, 1024 bytes\n"
              "  run: 0x10100000 to 0x10100FFF, 4096 bytes\n"
              "fill: 269483008 bytes (100.0%)\n");
    // The same two inputs are merged into Intel HEX without passing through UF2, which gives the
    // comparison a reference that does not depend on the UF2 writer or reader.
    const TRun merged = RunCli(
        folder, {"-q", "--fill=none", "fw.hex", "--offset=0x10100000", "fs.bin", "both.hex"});
    ASSERT_EQ(merged.status, 0) << merged.err;
    const TRun compared = RunCli(folder, {"--compare", "out.uf2", "both.hex"});
    EXPECT_EQ(compared.status, 0) << compared.out << compared.err;

    // Written again as UF2 without a family, it keeps the one it had.
    const TRun again = RunCli(folder, {"-q", "-O", "uf2", "out.uf2", "again.uf2"});
    ASSERT_EQ(again.status, 0) << again.err;
    // Comparing whole files covers the block numbers, the totals and the split into payloads as
    // well as the family.
    EXPECT_EQ(ReadWholeFile(folder / "again.uf2"), file);
}

TEST(CliUf2, AMalformedBlockIsRefusedWithItsPlaceAndNothingIsWritten) {
    ScratchFolder folder;
    WriteWholeFile(folder / "fw.bin", Pattern(0x800, 1));
    ASSERT_EQ(RunCli(folder, {"-q", "-O", "uf2", "fw.bin", "fw.uf2"}).status, 0);
    std::string file = ReadWholeFile(folder / "fw.uf2");
    // Byte 5 of block 3, counting blocks from 0, is the second byte of the second magic word: 0x51
    // becomes 0, so 0x9E5D5157 reads as 0x9E5D0057. The changed byte is at 0x605, but the message
    // gives the start of its word, 3 * 512 + 4 = 0x604. The 0x800 bytes of input make 8 blocks, so
    // block 3 exists.
    file[3 * 512 + 5] = 0;
    WriteWholeFile(folder / "bad.uf2", file);
    const TRun run = RunCli(folder, {"bad.uf2", "out.hex"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "bytequill-cli: bad.uf2: block 3, magicStart1 (offset 0x00000604): is 0x9E5D0057, "
              "not 0x9E5D5157; nothing was written; -I binary takes the file byte for byte\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "out.hex"));
    // With --info the damaged file still gets a report on standard output, with no format
    // recognised, while the status tells of the failure.
    const TRun info = RunCli(folder, {"--info", "bad.uf2"});
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.out, "input: bad.uf2\nformat: none\n");
    // Taken as its bytes when asked.
    EXPECT_EQ(RunCli(folder, {"-q", "-I", "binary", "bad.uf2", "out.hex"}).status, 0);
}

// Two runs of flash, at 0x08000000 and 0x08100000 (the second bank), as
// srec_cat writes them: two elements of one target, a suffix that
// dfu-suffix checks, and the same data read back.
TEST(CliDfuSe, TwoRunsInTwoBanksWrittenAndReadBack) {
    if (!Have("srec_cat")) GTEST_SKIP() << "no srec_cat (Debian: srecord)";
    ScratchFolder folder;
    // The exclusive ends give runs of 0x2000 = 8192 and 0x100 = 256 bytes, together the 8448 that
    // the messages below expect.
    ASSERT_EQ(std::system(("cd '" + folder.Path().string() +
                           "' && srec_cat -generate 0x08000000 0x08002000 -repeat-string bank1 "
                           "-generate 0x08100000 0x08100100 -repeat-string bank2 -o fw.hex -intel")
                              .c_str()),
              0);
    const TRun run = RunCli(folder, {"-O", "dfuse", "--dfu-vid=0x0483", "--dfu-pid=0xDF11",
                                     "--verify", "fw.hex", "fw.dfu"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              "fw.hex: Intel HEX, 8448 bytes, 0x08000000 to 0x081000FF -> fw.dfu: 2 elements, "
              "verified\n");
    // Unlike srec_cat, without which there is no input, dfu-suffix is an extra check: when it is
    // absent the rest of the test still runs.
    if (Have("dfu-suffix")) {
        EXPECT_EQ(std::system(
                      ("dfu-suffix -c '" + (folder / "fw.dfu").string() + "' >/dev/null").c_str()),
                  0);
    }
    const TRun info = RunCli(folder, {"--info", "fw.dfu"});
    EXPECT_EQ(info.status, 0) << info.err;
    // The CRC is the last four bytes of the DFU suffix, little-endian. It is taken from the file
    // to fill in the expected text, so the check of its value rests on the word "(right)" in the
    // report and on dfu-suffix above. The text needs 11 bytes with its terminator and fits in 12.
    const std::string crc = [&] {
        char text[12];
        const std::string file = ReadWholeFile(folder / "fw.dfu");
        std::snprintf(text, sizeof text, "0x%08X", Le32At(file, file.size() - 4));
        return std::string(text);
    }();
    // The image again counts from address 0: 0x08100100 = 135266560 bytes, of which 8448 are
    // written and 135258112 are fill. No device number was given on the command line, and 0xFFFF
    // is expected for it.
    EXPECT_EQ(info.out,
              "input: fw.dfu\n"
              "format: DfuSe\n"
              "image: 135266560 bytes\n"
              "target: alternate setting 0, \"Internal Flash\", 2 elements, 8448 bytes\n"
              "element: target 0 element 0: 0x08000000 to 0x08001FFF, 8192 bytes\n"
              "element: target 0 element 1: 0x08100000 to 0x081000FF, 256 bytes\n"
              "suffix: device 0xFFFF, product 0xDF11, vendor 0x0483, DFU 0x011A, CRC " +
                  crc +
                  " (right)\n"
                  "written: 8448 bytes in 2 runs, 0x08000000 to 0x081000FF\n"
                  "  run: 0x08000000 to 0x08001FFF, 8192 bytes\n"
                  "  run: 0x08100000 to 0x081000FF, 256 bytes\n"
                  "fill: 135258112 bytes (100.0%)\n");
    const TRun compared = RunCli(folder, {"--compare", "fw.dfu", "fw.hex"});
    EXPECT_EQ(compared.status, 0) << compared.out;
    // Written again from itself: the same file, identifiers and all.
    ASSERT_EQ(RunCli(folder, {"-q", "-O", "dfuse", "fw.dfu", "again.dfu"}).status, 0);
    // The second run names no vendor or product, so the files can match only if both identifiers
    // were carried over from the input's suffix.
    EXPECT_EQ(ReadWholeFile(folder / "again.dfu"), ReadWholeFile(folder / "fw.dfu"));
}

TEST(CliDfuSe, OptionBytesGoToTheirOwnTargetAndOneIsChosenOnReading) {
    ScratchFolder folder;
    WriteWholeFile(folder / "app.bin", Pattern(0x400, 2));
    WriteWholeFile(folder / "ob.bin", Pattern(16, 3));
    // The value of --dfu-alt reads as start, length and alternate setting: 16 bytes from
    // 0x1FFFF800 go to setting 1, exactly where ob.bin is placed. The application lies outside
    // that range and lands in setting 0. Each --offset belongs to the input after it.
    ASSERT_EQ(RunCli(folder,
                     {"-q", "-O", "dfuse", "--dfu-alt=0x1FFFF800+16:1", "--dfu-name=1:Option Bytes",
                      "--offset=0x08000000", "app.bin", "--offset=0x1FFFF800", "ob.bin", "fw.dfu"})
                  .status,
              0);
    // With two targets in the file and no --dfu-target, the reader must not pick one by itself.
    // The status is 1, as for a malformed input.
    const TRun refused = RunCli(folder, {"fw.dfu", "out.hex"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "bytequill-cli: fw.dfu: the file holds targets for the alternate settings 0 "
              "(\"Internal Flash\"), 1 (\"Option Bytes\"); --dfu-target=N chooses one, "
              "--dfu-target=all takes them all; nothing was written; -I binary takes the file "
              "byte for byte\n");
    // Equality with app.bin shows two things: no option bytes are mixed in, and the binary output
    // starts at the first byte of data, with nothing in front for the addresses below 0x08000000.
    const TRun flash =
        RunCli(folder, {"-q", "--dfu-target=0", "-O", "binary", "fw.dfu", "app2.bin"});
    ASSERT_EQ(flash.status, 0) << flash.err;
    EXPECT_EQ(ReadWholeFile(folder / "app2.bin"), ReadWholeFile(folder / "app.bin"));
    const TRun ob = RunCli(folder, {"-q", "--dfu-target=1", "-O", "binary", "fw.dfu", "ob2.bin"});
    ASSERT_EQ(ob.status, 0) << ob.err;
    EXPECT_EQ(ReadWholeFile(folder / "ob2.bin"), ReadWholeFile(folder / "ob.bin"));
    // The value lacks the colon and the setting. A wrong option ends with status 2, unlike the 1
    // of a refused input, and the message points to --help.
    const TRun bad = RunCli(folder, {"--dfu-alt=0x100", "app.bin", "x.dfu"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err,
              "bytequill-cli: invalid value '0x100' for --dfu-alt (expected RANGE:N, a range as "
              "for --crop and an alternate setting N from 0 to 255)\nTry 'bytequill-cli --help' "
              "for more information.\n");
    const TRun family = RunCli(folder, {"--uf2-family=z80", "app.bin", "x.uf2"});
    EXPECT_EQ(family.status, 2);
    // A search for part of the message leaves the rest of its wording free to change.
    EXPECT_NE(family.err.find("invalid value 'z80' for --uf2-family"), std::string::npos);
}

// A DfuSe input moved by --offset or --place-at keeps its option bytes in
// their own alternate setting: the ranges it hands on move with its bytes,
// and those that leave the address space are cut or dropped.
TEST(CliDfuSe, TheTargetsOfAMovedInputMoveWithItsBytes) {
    ScratchFolder folder;
    WriteWholeFile(folder / "app.bin", Pattern(0x100, 4));
    WriteWholeFile(folder / "ob.bin", Pattern(16, 5));
    ASSERT_EQ(
        RunCli(folder, {"-q", "-O", "dfuse", "--dfu-alt=0x1FFFF800+16:1", "--offset=0x08000000",
                        "app.bin", "--offset=0x1FFFF800", "ob.bin", "fw.dfu"})
            .status,
        0);
    // These lines hold no addresses, so they are the same for every case below. The input was
    // written without --dfu-name, hence the plain "Alternate setting 1" as the name of the second
    // target.
    const std::string targets =
        "target: alternate setting 0, \"Internal Flash\", 1 element, "
        "256 bytes\ntarget: alternate setting 1, \"Alternate setting "
        "1\", 1 element, 16 bytes\n";
    // One way of moving the input, with the element lines expected after it. The lowest address is
    // 0x08000000, so --place-at=0 moves everything by -0x08000000 and must give the same as the
    // second case: 0x1FFFF800 becomes 0x17FFF800.
    struct TCase {
        std::vector<std::string> move;
        std::string elements;
    } cases[] = {
        {{"--offset=0x100"},
         "element: target 0 element 0: 0x08000100 to 0x080001FF, 256 bytes\n"
         "element: target 1 element 0: 0x1FFFF900 to 0x1FFFF90F, 16 bytes\n"},
        {{"--offset=-0x08000000"},
         "element: target 0 element 0: 0x00000000 to 0x000000FF, 256 bytes\n"
         "element: target 1 element 0: 0x17FFF800 to 0x17FFF80F, 16 bytes\n"},
        {{"--place-at=0"},
         "element: target 0 element 0: 0x00000000 to 0x000000FF, 256 bytes\n"
         "element: target 1 element 0: 0x17FFF800 to 0x17FFF80F, 16 bytes\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.move[0]);
        // No --dfu-alt is passed here: the setting of the option bytes has to come from fw.dfu
        // itself. Both targets must be asked for, since a file with two is refused otherwise.
        std::vector<std::string> words = {"-q", "--dfu-target=all", "-O", "dfuse"};
        words.insert(words.end(), c.move.begin(), c.move.end());
        // The input's name goes in after the move options, because they act on the input that
        // follows them.
        words.insert(words.end(), {"fw.dfu", "moved.dfu"});
        const TRun moved = RunCli(folder, words);
        ASSERT_EQ(moved.status, 0) << moved.err;
        const TRun info = RunCli(folder, {"--info", "--dfu-target=all", "moved.dfu"});
        ASSERT_EQ(info.status, 0) << info.err;
        // The search is for one joined text, so the element lines must directly follow the two
        // target lines, in this order.
        EXPECT_NE(info.out.find(targets + c.elements), std::string::npos) << info.out;
    }
}

TEST(DfuSeOptions, RangesHandedOnMoveWithTheImage) {
    const TFormatOptionValues given = {{"dfu-vid", "0x0483"},
                                       {"dfu-alt", "0x1FFFF800+16:1"},
                                       {"dfu-alt", "0xFFFFFFF0-0xFFFFFFFF:2"},
                                       {"uf2-family", "rp2040"}};
    // A move by 0 leaves even the spelling alone: the range written as first-last is not turned
    // into start+length.
    EXPECT_EQ(MovedFormatOptions(given, 0), given);
    // Moved by 8, the second range would run from 0xFFFFFFF8 to 0x100000007. The 8 bytes past the
    // 32-bit address space are cut off and 8 remain. Options that are not ranges pass through, and
    // the order is kept.
    EXPECT_EQ(MovedFormatOptions(given, 8), (TFormatOptionValues{{"dfu-vid", "0x0483"},
                                                                 {"dfu-alt", "0x1FFFF808+16:1"},
                                                                 {"dfu-alt", "0xFFFFFFF8+8:2"},
                                                                 {"uf2-family", "rp2040"}}));
    // Moved by 16, the second range would start at 0x100000000, with no byte left inside the
    // address space, so the whole option goes away.
    EXPECT_EQ(MovedFormatOptions(given, 16), (TFormatOptionValues{{"dfu-vid", "0x0483"},
                                                                  {"dfu-alt", "0x1FFFF810+16:1"},
                                                                  {"uf2-family", "rp2040"}}));
    // Cutting works at the low end too: 0x1FFFF800 moves to -8, so the first 8 of its 16 bytes are
    // lost and the rest start at 0. The other range stays whole at 0xE00007E8. The literal fits a
    // signed int; one above 0x7FFFFFFF would be unsigned, and its minus sign would wrap.
    EXPECT_EQ(MovedFormatOptions(given, -0x1FFFF808),
              (TFormatOptionValues{{"dfu-vid", "0x0483"},
                                   {"dfu-alt", "0x00000000+8:1"},
                                   {"dfu-alt", "0xE00007E8+16:2"},
                                   {"uf2-family", "rp2040"}}));
}

// --help, the bash completion and the formats' options name the formats
// of the table, no more and no fewer.
TEST(FormatTable, TheHelpAndTheCompletionNameTheTablesFormats) {
    // "auto" is a choice for reading but not an entry of the table, so it is put in by hand. As
    // readable is never empty, each name can bring its own bar, while writable needs the test for
    // the first one.
    std::string readable = "auto", writable;
    for (const TFormatDescription* format : Formats()) {
        if (format->CanRead()) readable += "|" + std::string(format->name);
        if (format->CanWrite())
            writable += (writable.empty() ? "" : "|") + std::string(format->name);
    }
    ScratchFolder folder;
    const std::string help = RunCli(folder, {"--help"}).out;
    // The line break at the end of the searched text makes a surplus format in the help fail the
    // test, not just a lacking one. The order must be that of the table as well.
    EXPECT_NE(help.find("  -I, --input-format=" + readable + "\n"), std::string::npos) << help;
    EXPECT_NE(help.find("  -O, --output-format=" + writable + "\n"), std::string::npos) << help;
    const std::string completion = ReadWholeFile(BYTEQUILL_COMPLETION);
    // compgen -W takes its words separated by spaces, while the help puts bars between them. The
    // list is passed by value, so readable and writable stay as they were.
    const auto words = [](std::string list) {
        std::replace(list.begin(), list.end(), '|', ' ');
        return list;
    };
    // The closing quote ends the list, so a surplus word fails. The line break and the indentation
    // of the script are part of the match: laying out the completion script anew breaks this test.
    EXPECT_NE(completion.find("-I | --input-format)\n            COMPREPLY=($(compgen -W '" +
                              words(readable) + "'"),
              std::string::npos);
    EXPECT_NE(completion.find("-O | --output-format)\n            COMPREPLY=($(compgen -W '" +
                              words(writable) + "'"),
              std::string::npos);
    int options = 0;
    for (const TFormatDescription* format : Formats()) {
        for (const TFormatOption& option : format->options) {
            ++options;
            const std::string name = "--" + std::string(option.name);
            // An option has to appear in three places: in the help with the text for its value, in
            // the completion among the words offered, with "=", and as a case branch of its own,
            // indented by eight spaces.
            EXPECT_NE(help.find(name + "=" + ValueTextOf(option)), std::string::npos) << name;
            EXPECT_NE(completion.find(" " + name + "="), std::string::npos) << name;
            EXPECT_NE(completion.find("        " + name + ")\n"), std::string::npos) << name;
        }
    }
    // With an empty table or empty option lists the loops above would check nothing and pass; this
    // lower bound rules that out, and still lets options be added.
    EXPECT_GE(options, 7);
    // Every family of the list is offered after --uf2-family.
    EXPECT_NE(completion.find("rp2040 rp2xxx-absolute rp2xxx-data rp2350-arm-s rp2350-riscv "
                              "rp2350-arm-ns samd21 samd51"),
              std::string::npos);
    // Each extension of each format is known by name.
    for (const TFormatDescription* format : Formats())
        for (std::string_view extension : format->extensions)
            EXPECT_EQ(FormatOfFileName("fw." + std::string(extension)), format) << extension;
}

}  // namespace
}  // namespace bq
