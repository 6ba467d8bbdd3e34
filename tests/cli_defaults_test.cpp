// The command line's defaults and the numbers and words it takes, as users
// of srec_cat and objcopy type them: what is refused, with which exit
// status and message, and what is written.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli_support.h"

namespace bq {
namespace {

using test::ReadWholeFile;
using test::ScratchFolder;
using test::WriteWholeFile;

using test::TRun;

using test::RunCli;

// Runs the converter through the shell on small files in a scratch folder and compares its exit
// status, its standard error and the files it leaves with fixed expectations. The fixture writes a
// fresh fw.hex for each test, and the command lines are built around it. Tables hold the cases;
// their rows share one folder, so a loop removes what a successful row wrote before the next row
// looks. Two tests also run objcopy or srec_cat and skip where the tool is not installed.
const std::string kProgram = "bytequill-cli: ";
// The leading newline ends the message line, so a whole usage error is kProgram + message + kHint
// with nothing added between them.
const std::string kHint = "\nTry 'bytequill-cli --help' for more information.\n";

// 4 KiB at 0x08000000: from address 0 it is 128 MiB of addresses.
class CliDefaults : public ::testing::Test {
  protected:
    // Builds 256 records of 16 bytes. The type 4 record in front supplies the upper half of the
    // address, 0x0800, so that the offsets 0x0000 to 0x0FF0 land at 0x08000000 to 0x08000FF0.
    void SetUp() override {
        std::string text;
        // Each record is filled with its own number: the one at offset 0x0120 holds sixteen bytes
        // of 0x12, so a record that went astray would show.
        for (uint32_t at = 0; at < 4096; at += 16)
            text += test::IntelHexRecord(0, at, std::string(16, static_cast<char>(at >> 4)));
        // The length 2 is needed: the string holds a NUL, and built from the bare literal it would
        // end after the first byte.
        WriteWholeFile(folder / "fw.hex", test::IntelHexRecord(4, 0, std::string("\x08\x00", 2)) +
                                              text + ":00000001FF\r\n");
    }
    ScratchFolder folder;
};

// From address 0 the image is 0x08001000 bytes, 134217728 of them fill: 99.997%, which the message
// rounds to 100.0%. The refusal is exit 1, not the 2 of a usage error.
TEST_F(CliDefaults, MostlyFillIsNotWrittenUnlessAskedFor) {
    const std::string cover =
        "the output would cover 128 MiB of addresses, 100.0% of them fill, "
        "for 4096 bytes, 0x08000000 to 0x08000FFF; nothing was written\n";
    const std::string recordsNote =
        kProgram +
        "note: --fill=none writes only the data (4096 bytes, 0x08000000 to 0x08000FFF), as "
        "objcopy and srec_cat write them; --fill=zero writes from address 0 all the same\n";
    // DATA:x lands at address 0, so even a binary file that begins at its lowest address would
    // span 128 MiB; 1 + 4096 bytes make the 4097. In the series row the stamp at 0x08000FFC to
    // 0x08000FFF covers data already there, so the count stays 4096, and the four digits of 1000
    // make the first name dev-0001.
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } refused[] = {
        {{"fw.hex", "out.hex"},
         kProgram + "out.hex: written from address 0, " + cover + recordsNote},
        {{"-I", "ihex", "-O", "srec", "--srec-len=16", "fw.hex", "out.s19"},
         kProgram + "out.s19: written from address 0, " + cover + recordsNote},
        {{"-O", "binary", "DATA:x", "fw.hex", "out.bin"},
         kProgram + "out.bin: written from the lowest address, " +
             "the output would cover 128 MiB of addresses, 100.0% of them fill, for 4097 bytes, "
             "0x00000000 to 0x08000FFF; nothing was written\n" +
             kProgram +
             "note: a binary file has no gaps: -O intel-hex or -O s-records with --fill=none "
             "writes only the data; --fill=gaps writes the binary file all the same\n"},
        {{"--serial=0x08000FFC:1-1000", "fw.hex", "dev-{serial}.hex"},
         kProgram + "dev-0001.hex: written from address 0, " + cover +
             "bytequill-cli: no file of the series was written\n" + recordsNote},
    };
    for (const auto& c : refused) {
        const TRun run = RunCli(folder, c.arguments);
        EXPECT_EQ(run.status, 1) << c.arguments.back();
        EXPECT_EQ(run.err, c.err);
        EXPECT_FALSE(std::filesystem::exists(folder / c.arguments.back())) << c.arguments.back();
    }
    // For the series the loop looked for the literal name dev-{serial}.hex; this is the first name
    // the series would have made.
    EXPECT_FALSE(std::filesystem::exists(folder / "dev-0001.hex"));

    // Asked for, or small enough, it is written as before.
    TRun run = RunCli(folder, {"-q", "--fill=zero", "-O", "binary", "fw.hex", "zero.bin"});
    EXPECT_EQ(run.status, 0) << run.err;
    // One more than the last address, 0x08000FFF, since the file begins at address 0.
    EXPECT_EQ(std::filesystem::file_size(folder / "zero.bin"), 0x08001000u);
    std::filesystem::remove(folder / "zero.bin");
    // The numbers have one digit here, so the names are dev-1 to dev-3. The last one stands only
    // if the series ran to its end.
    run = RunCli(folder,
                 {"-q", "--fill=none", "--serial=0x08000FFC:1-3", "fw.hex", "dev-{serial}.hex"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(folder / "dev-3.hex"));
    run = RunCli(folder, {"-q", "--gap-fill=0", "-O", "srec", "fw.hex", "gaps.s19"});
    EXPECT_EQ(run.status, 0) << run.err;
    // 0x08000000 - 0x07FF0000 is 0x00010000: 64 KiB of fill before 4 KiB of data, about 94% fill.
    // A high share of fill alone is therefore no reason to refuse; the size counts too.
    run = RunCli(folder, {"-q", "--offset=-0x07FF0000", "fw.hex", "near.hex"});
    EXPECT_EQ(run.status, 0) << "64 KiB from address 0 is no surprise: " << run.err;
}

TEST_F(CliDefaults, NumbersWordsAndKeysAsUsersTypeThem) {
    // Stands in for a user's file. No row may change it, whether its command succeeds or is
    // refused.
    WriteWholeFile(folder / "out.hex", "left by an earlier run");
    // Rows of status 0 leave the message empty, and it is not compared for them. RunCli puts every
    // word in single quotes, so $10 reaches the converter as typed and is not expanded by the
    // shell.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string message;  // the first line of standard error
    } cases[] = {
        // Leading zeros: octal to some, decimal to others.
        {{"--offset=08000000"},
         2,
         "ambiguous offset '08000000' (hex 0x08000000 or decimal 8000000?)"},
        {{"--offset=-010"}, 2, "ambiguous offset '-010' (hex -0x010 or decimal -10?)"},
        {{"-s", "010"}, 2, "ambiguous data size '010' (hex 0x010 or decimal 10?)"},
        {{"--place-at=0100"},
         2,
         "ambiguous address '0100' for --place-at (hex 0x0100 or decimal 100?)"},
        {{"--crop=0x08000000+064K"},
         2,
         "ambiguous number '064K' for range '0x08000000+064K' (hex 0x064K or decimal 64K?)"},
        {{"--fill-byte=00"}, 2, "ambiguous fill byte '00' (hex 0x00 or decimal 0?)"},
        {{"--serial=0x08000FFC:001-100", "--fill=none"},
         2,
         "ambiguous number '001' for --serial (hex 0x001 or decimal 1?)"},
        {{"--crc=width=16,poly=01021"},
         2,
         "ambiguous number '01021' for 'poly' of --crc (hex 0x01021 or decimal 1021?)"},
        {{"--start-address=0100"},
         2,
         "ambiguous address '0100' for --start-address (hex 0x0100 or decimal 100?)"},
        // Plain numbers stay: 0, decimal, 0x and $, in CRC parameters too.
        {{"--offset=0", "--fill=none"}, 0, ""},
        {{"--offset=$10", "--fill-byte=0", "-s", "$10", "--fill=none"}, 0, ""},
        {{"--crc=width=16,poly=$1021,init=$FFFF", "--fill=none"}, 0, ""},
        // srec_cat's words glued to -o.
        {{"-obs=16"},
         2,
         "-obs=16 is srec_cat's -Output_Block_Size, which bytequill-cli spells -s 16 "
         "(--data-size=16); glued to -o it would name OUTPUT"},
        {{"-offset"},
         2,
         "-offset is srec_cat's -OFfset, which bytequill-cli spells --offset=N; glued to -o it "
         "would name OUTPUT"},
        {{"-output"},
         2,
         "-output is srec_cat's -Output, which bytequill-cli spells -o FILE (--output=FILE); "
         "glued to -o it would name OUTPUT"},
        {{"-oline-length=44"},
         2,
         "-oline-length=44 looks like an option of srec_cat's, not a file name; -o takes the "
         "name of OUTPUT (-o FILE or --output=FILE)"},
        // Keys given twice, escapes not known.
        {{"--crc=CRC-32,at=0x08001000,at=0x08002000"},
         2,
         "'at' given twice in --crc=CRC-32,at=0x08001000,at=0x08002000"},
        {{"--crc=CRC-32,big-endian,big-endian"},
         2,
         "'big-endian' given twice in --crc=CRC-32,big-endian,big-endian"},
        {{"--checksum=sum8,sum16"}, 2, "'sum' given twice in --checksum=sum8,sum16"},
        {{"--checksum=sum8,negate,negate"},
         2,
         "'negate' given twice in --checksum=sum8,negate,negate"},
        {{"--serial=0x08000FFC:1-2,u16,u32"},
         2,
         "invalid value '0x08000FFC:1-2,u16,u32' for --serial (the size, u16 or u32, given "
         "twice)"},
        {{"--set-text=0x08000000:v1\\x"},
         2,
         "invalid value '0x08000000:v1\\x' for --set-text (unknown escape '\\x': \\0 writes a "
         "NUL, \\\\ a backslash)"},
        {{"--set-text=0x08000000:v1\\"},
         2,
         "invalid value '0x08000000:v1\\' for --set-text (unknown escape '\\': \\0 writes a "
         "NUL, \\\\ a backslash)"},
        {{"--set-text=0x08000000:v1\\0\\\\", "--fill=none"}, 0, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        // Finds the words that a parser could take as -o with a value glued to it. --offset begins
        // with two dashes and does not count. Glued rows name the existing out.hex as their second
        // operand, the others new.hex.
        const bool glued = arguments[0].starts_with("-o") && arguments[0] != "-o";
        arguments.insert(arguments.end(), {"fw.hex", glued ? "out.hex" : "new.hex"});
        const TRun run = RunCli(folder, arguments);
        EXPECT_EQ(run.status, c.status) << arguments[0] << ": " << run.err;
        if (c.status == 2) {
            EXPECT_EQ(run.err, kProgram + c.message + kHint);
        }
        EXPECT_EQ(ReadWholeFile(folder / "out.hex"), "left by an earlier run") << arguments[0];
        // Only rows of status 0 have written it; for the others the removal finds nothing and does
        // no harm.
        std::filesystem::remove(folder / "new.hex");
    }
    // Catches output under an unexpected name: -obs=16 read as -o with the value bs=16 would leave
    // a file called bs=16 here.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        EXPECT_TRUE(entry.path().filename() == "fw.hex" || entry.path().filename() == "out.hex")
            << entry.path() << " was written";

    // objcopy's name of --offset, and what the help says of the peers' habits.
    ASSERT_EQ(RunCli(folder, {"--adjust-vma=-0x08000000", "fw.hex", "a.hex"}).status, 0);
    ASSERT_EQ(RunCli(folder, {"--change-addresses=-0x08000000", "fw.hex", "c.hex"}).status, 0);
    EXPECT_EQ(ReadWholeFile(folder / "a.hex"), ReadWholeFile(folder / "c.hex"));
    const std::string help = test::ToolOutput("'" BYTEQUILL_CLI "' --help");
    // The text is matched with its column spacing, so a change to the layout of the help has to be
    // made here as well.
    EXPECT_NE(help.find("      --adjust-vma=N       --offset=N\n"), std::string::npos) << help;
    EXPECT_NE(help.find("A RANGE START-END includes END, where srec_cat's ranges stop before it;\n"
                        "START+LENGTH means the same as srec_cat's START START+LENGTH.\n"
                        "Binary gaps are 0xFF, where objcopy and srec_cat write 0x00: "
                        "--gap-fill=0\nwrites their bytes.\n"),
              std::string::npos)
        << help;
}

// A start address that a move takes out of the space is refused only
// where it is to be written and was asked to be kept.
TEST_F(CliDefaults, AStartAddressMovedOutOfTheSpaceIsDroppedUnlessKept) {
    // The data lie at 0x10 and 0x11 and the start address at 1. Moved down by 16, the data fit at
    // 0 and 1 while the start address would be -15, so it alone leaves the space.
    WriteWholeFile(folder / "late.hex",
                   test::IntelHexRecord(0, 0x10, "AB") +
                       test::IntelHexRecord(5, 0, std::string("\0\0\0\x01", 4)) +
                       ":00000001FF\r\n");
    // The message gives the offset in decimal, although the command line below spells it -0x10.
    const std::string moved =
        "late.hex: --offset=-16 moves the start address 0x00000001 out of "
        "0x00000000 to 0xFFFFFFFF";
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    } cases[] = {
        {{}, 0, ""},
        {{"--start-address=drop"}, 0, ""},
        {{"--start-address=0x100"}, 0, ""},
        {{"-O", "binary"}, 0, ""},
        {{"-O", "binary", "--start-address=keep"}, 0, ""},
        {{"--start-address=keep"}, 1, kProgram + moved + "; nothing was written\n"},
        {{"-O", "srec", "--start-address=keep"}, 1, kProgram + moved + "; nothing was written\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        // After this the list has a first word even for the empty row, which the messages below
        // rely on.
        arguments.insert(arguments.end(), {"-q", "--offset=-0x10", "late.hex", "out"});
        const TRun run = RunCli(folder, arguments);
        EXPECT_EQ(run.status, c.status) << arguments[0];
        EXPECT_EQ(run.err, c.err) << arguments[0];
        EXPECT_EQ(std::filesystem::exists(folder / "out"), c.status == 0) << arguments[0];
        // Without this a refused row would find the file of the row before and fail the check
        // above.
        std::filesystem::remove(folder / "out");
    }
    // An ELF file's entry point is kept by default: moved out, it goes with
    // a warning that names it.
    WriteWholeFile(folder / "code.bin", std::string(32, '\x55'));
    // Makes an ELF file with its bytes at 0x08000000 and its entry point at 0x10, far below them.
    // Placed at 0, everything moves down by 0x08000000, which takes the entry point below zero.
    if (std::system(("cd '" + folder.Path().string() +
                     "' && objcopy -I binary -O elf32-i386 -B i386 --change-section-address "
                     ".data=0x08000000 --rename-section .data=.text,alloc,load,contents "
                     "--set-start=0x10 code.bin code.elf")
                        .c_str()) != 0)
        GTEST_SKIP() << "objcopy (Debian package binutils) is needed";
    // The default keeps the entry point where it can and gives only a warning where it cannot:
    // exit 0, and -q does not hide the warning.
    const TRun run = RunCli(folder, {"-q", "--place-at=0", "code.elf", "out.hex"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, kProgram +
                           "warning: code.elf: --place-at=0x00000000 moves the start address "
                           "0x00000010 out of 0x00000000 to 0xFFFFFFFF, so the output has none "
                           "of it (--start-address=keep refuses instead)\n");
}

// Its own S-record file ends in S7 0x00000000 when it has no start
// address; rebased to 0 it gives the bytes srec_cat gives.
TEST_F(CliDefaults, ItsOwnSRecordsAt0x08000000RebaseAsSrecCatRebasesThem) {
    if (!test::HaveSrecCat()) GTEST_SKIP() << "srec_cat (Debian package srecord) is needed";
    ASSERT_EQ(RunCli(folder, {"-q", "-O", "s-records", "--fill=none", "fw.hex", "fw.s37"}).status,
              0);
    // Count 05, four address bytes of zero, and the checksum FA, the complement of 05. Read back,
    // it names start address 0, which the move to 0 below would take out of the space.
    ASSERT_NE(ReadWholeFile(folder / "fw.s37").find("S70500000000FA"), std::string::npos);
    const TRun run = RunCli(folder, {"-q", "-O", "binary", "--place-at=0", "fw.s37", "fw.bin"});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(std::system(("cd '" + folder.Path().string() +
                           "' && srec_cat fw.s37 -offset -0x08000000 -o peer.bin -binary")
                              .c_str()),
              0);
    EXPECT_EQ(ReadWholeFile(folder / "fw.bin"), ReadWholeFile(folder / "peer.bin"));
    // Rules out two files that are equal because both are empty or cut short.
    EXPECT_EQ(ReadWholeFile(folder / "fw.bin").size(), 4096u);
}

}  // namespace
}  // namespace bq
