// bytequill-cli run as a script would run it: arguments, standard input,
// exit status, output bytes and messages.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "bytequill/crc.h"
#include "tests/test_support.h"

namespace bq {
namespace {

using test::ReadWholeFile;
using test::ScratchFolder;
using test::WriteWholeFile;

// Starts the converter as a child process in a scratch folder and checks its exit status, the
// bytes it writes and the words it prints. RunCli gives it standard input from a file and collects
// an Outcome; RunOnTerminal puts it behind a pseudo-terminal, for the questions it asks there.
// Expected results are literal text, come from the library's own writer through HexOf, or are made
// by srec_cat, objcopy and their relatives, in which case a test skips where the tool is not
// installed. The CliElf and CliCompare fixtures add ELF programs and files made from them.
struct Outcome {
    int status;
    std::string out, err;
};

// Runs the converter in FOLDER with ARGUMENTS and INPUT on standard input.
// OUTPUTPATH, when given, receives standard output in place of a capture;
// MEMORYHEADROOM, when not 0, limits the converter's address space to what
// it has at the start plus that much.
Outcome RunCli(const ScratchFolder& folder, const std::vector<std::string>& arguments,
               const std::string& input = "", const char* outputPath = nullptr,
               size_t memoryHeadroom = 0) {
    // The three streams go through dot files in the folder itself. They are removed before the
    // function returns, so a test that lists the folder sees only its own files and the
    // converter's. The child opens them after its chdir, so the folder's path has to be absolute.
    WriteWholeFile(folder / ".stdin", input);
    const std::string in = (folder / ".stdin").string();
    const std::string out = outputPath ? outputPath : (folder / ".stdout").string();
    const std::string err = (folder / ".stderr").string();
    std::vector<std::string> words{BYTEQUILL_CLI};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The pointers reach into the strings of words, which must not grow or change from here on.
    // execv needs the null pointer at the end.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // The child leaves only through execv or _exit, so it never runs the test framework's exit
    // code or flushes buffers it shares with the parent. 126 and 127 are the shell's codes for a
    // command that could not be run or found, apart from the 0, 1 and 2 the tests expect.
    const pid_t child = fork();
    if (child == 0) {
        // Relative operands name files in the scratch folder.
        if (chdir(folder.Path().c_str()) != 0) _exit(126);
        const int streams[3] = {open(in.c_str(), O_RDONLY),
                                open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                                open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
        // Puts the files in place of descriptors 0, 1 and 2. The converter's standard streams are
        // therefore no terminal, which is why messages in these tests can say that there is none
        // to ask.
        for (int i = 0; i < 3; ++i)
            if (streams[i] < 0 || dup2(streams[i], i) < 0) _exit(126);
        // Set after the fork, so the limit binds only the child, and it lasts through execv. The
        // sum is the headroom plus 64 MiB for the program itself: a headroom of 32 MiB gives an
        // address space of 96 MiB.
        if (memoryHeadroom != 0) {
            // The converter starts small: a few MiB of libraries and stack.
            const rlimit bound{memoryHeadroom + (64u << 20), memoryHeadroom + (64u << 20)};
            setrlimit(RLIMIT_AS, &bound);
        }
        execv(BYTEQUILL_CLI, argv.data());
        _exit(127);
    }
    EXPECT_GT(child, 0);
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal is reported as 128 plus the signal's number, as shells do, so
    // SIGKILL gives 137 and cannot pass for an ordinary exit status. With OUTPUTPATH given, out
    // stays empty.
    Outcome outcome{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                    outputPath ? std::string() : ReadWholeFile(out), ReadWholeFile(err)};
    // When OUTPUTPATH took the place of .stdout there is no such file, and remove passes over
    // that.
    std::filesystem::remove(folder / ".stdin");
    std::filesystem::remove(folder / ".stdout");
    std::filesystem::remove(folder / ".stderr");
    return outcome;
}

// A header, four bytes at 0x0000, two at 0x0010 and an end record. From address 0 that is 18
// bytes, 0x00 to 0x11, with 12 bytes of fill between the two pieces: 12 of 18 is the 66.7% that
// the summaries name.
const std::string kSRecords =
    "S00600004844521B\r\nS1070000112233444E\r\nS1050010AABB85\r\nS9030000FC\r\n";
// At the default of 32 bytes a record, and at 16.
const std::string kSRecordsAsHex =
    ":1200000011223344FFFFFFFFFFFFFFFFFFFFFFFFAABBEB\r\n:00000001FF\r\n";
// The same 18 bytes cut after 16: a full record at 0x0000, the last two bytes at 0x0010, and the
// end record.
const std::string kSRecordsAsHex16 =
    ":1000000011223344FFFFFFFFFFFFFFFFFFFFFFFF52\r\n:02001000AABB89\r\n:00000001FF\r\n";
// One byte, 0x41, at address 0. The bytes 01 00 00 00 41 add up to 0x42, which calls for the
// checksum 0xBE; the record holds 0xBF.
const std::string kBadChecksumHex = ":0100000041BF\r\n:00000001FF\r\n";
// What the writer makes of BYTES, as the converter must write it.
std::string HexOf(std::string_view bytes, int32_t dataSize) {
    // Lays the bytes out from address 0. Because the expected text comes from the library's
    // writer, it proves that the converter passes the right image and options to it; the format
    // itself is pinned by the literal records and by srec_cmp.
    TStringStream stream;
    WriteIntelHex(stream, test::ImageOf(bytes), {.dataSize = dataSize});
    return stream.DataString();
}

const std::string kHelpHint = "Try 'bytequill-cli --help' for more information.\n";

// "3:7: REASON" as "3:7: SEVERITY: REASON".
std::string WithSeverity(const std::string& located, const std::string& severity) {
    // The first colon followed by a blank ends the place, as the colon between line and column has
    // no blank after it. "1:12: checksum error" with "error" becomes "1:12: error: checksum
    // error". LOCATED must hold such a colon, since the result of find is used unchecked.
    const size_t colon = located.find(": ");
    return located.substr(0, colon + 2) + severity + ": " + located.substr(colon + 2);
}

TEST(Cli, ConvertsFilesAndSaysWhatItDid) {
    ScratchFolder folder;
    WriteWholeFile(folder / "fw.s19", kSRecords);
    const Outcome outcome = RunCli(folder, {"fw.s19", "fw.hex"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(ReadWholeFile(folder / "fw.hex"), kSRecordsAsHex);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              "fw.s19: S-record, 18 bytes, 0x00000000 to 0x00000011, 66.7% fill -> fw.hex: 2 "
              "records\n");
    EXPECT_EQ(ReadWholeFile(folder / "fw.s19"), kSRecords) << "the input is never changed";

    // Input and output are the same file, so the converter has to hold the whole input before it
    // replaces the output. -q leaves nothing on standard error even with --verify.
    const Outcome verified =
        RunCli(folder, {"--verify", "-q", "--data-size=1", "fw.hex", "fw.hex"});
    EXPECT_EQ(verified.status, 0);
    EXPECT_EQ(verified.err, "");
    const std::string reblocked = ReadWholeFile(folder / "fw.hex");
    // 18 data records of one byte each and the end record.
    EXPECT_EQ(std::count(reblocked.begin(), reblocked.end(), '\n'), 19);
}

TEST(Cli, ABinaryOnStandardInputConvertsAsTheSameFile) {
    ScratchFolder folder;
    // Across several of the pieces that standard input is read in.
    std::string bytes((3 << 20) + 12345, '\0');
    // i * 7 alone repeats every 256 bytes, so pieces lost or swapped at such a distance would not
    // show. Adding i >> 12 shifts the pattern at every 4096 bytes and makes the order of the
    // pieces visible.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 12));
    WriteWholeFile(folder / "in.bin", bytes);
    const Outcome piped = RunCli(folder, {"-q", "-", "-"}, bytes);
    const Outcome named = RunCli(folder, {"-q", "in.bin", "-"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    // A plain comparison rather than EXPECT_EQ keeps a failure from printing megabytes of records.
    EXPECT_TRUE(piped.out == named.out);
    EXPECT_TRUE(piped.out == HexOf(bytes, 32));
}

TEST(Cli, OperandFormsAndOptions) {
    // Standard output is compared whole, standard error only by its beginning; an empty errStart
    // asks for no message at all. The rows spell a data size of 16 in several ways: apart, glued,
    // after -q in one word, as $10, by a shortened long name and after the operands. In the last
    // row -- ends the options, so -q is the name of an input.
    const struct {
        std::vector<std::string> arguments;
        std::string input;
        std::string out;
        std::string errStart;
        // Rows that expect success leave the status out.
        int status = 0;
    } cases[] = {
        {{"-", "-"},
         kSRecords,
         kSRecordsAsHex,
         "standard input: S-record, 18 bytes, 0x00000000 to 0x00000011, 66.7% fill -> standard "
         "output: 2 records"},
        {{"-q", "DATA:" + kSRecords, "-"}, "", kSRecordsAsHex, ""},
        {{"-s", "16", "-q", "-", "-"}, kSRecords, kSRecordsAsHex16, ""},
        {{"-s16", "-q", "-", "-"}, kSRecords, kSRecordsAsHex16, ""},
        {{"-qs16", "-", "-"}, kSRecords, kSRecordsAsHex16, ""},
        {{"--data-size", "$10", "--quiet", "-", "-"}, kSRecords, kSRecordsAsHex16, ""},
        {{"--data-s=16", "-q", "-", "-"}, kSRecords, kSRecordsAsHex16, ""},
        {{"-", "-", "-q", "--data-size=16"}, kSRecords, kSRecordsAsHex16, ""},
        {{"-q", "-s", "0x2", "DATA:ABC", "-"}, "", HexOf("ABC", 2), ""},
        {{"-q", "-s", "1", "DATA:AB", "-"},
         "",
         ":0100000041BE\r\n:0100010042BC\r\n:00000001FF\r\n",
         ""},
        {{"-q", "--data-size=255", "DATA:AB", "-"}, "", HexOf("AB", 255), ""},
        {{"--checksum-errors=ignore", "-", "-"},
         kBadChecksumHex,
         ":0100000041BE\r\n:00000001FF\r\n",
         "standard input: Intel HEX, 1 byte,"},
        // Without a terminal a checksum error stops the reader, and a file
        // that looks like records is then refused, unless binary is asked for.
        {{"-s", "255", "-", "-"},
         kBadChecksumHex,
         "",
         // One line for the fault, by the reader that fits the input, then
         // a note with what would take it.
         "standard input:1:12: error: checksum error: the record's checksum is 0xBF; its bytes "
         "call for 0xBE; stopped: no terminal to ask (Intel HEX reader)\n"
         "bytequill-cli: note: standard input begins like records, but no reader took it; "
         "nothing was written; --checksum-errors=ignore passes over checksum errors; "
         "--fallback=binary takes the input byte for byte\n",
         1},
        {{"--checksum-errors", "stop", "-q", "--fallback=binary", "-", "-"},
         kBadChecksumHex,
         HexOf(kBadChecksumHex, 32),
         "standard input:1:12: warning: checksum error: the record's checksum is 0xBF; its "
         "bytes call for 0xBE; stopped by --checksum-errors=stop (Intel HEX reader); the input "
         "was taken as binary\n"},
        {{"-I", "binary", "-q", "-", "-"}, kSRecords, HexOf(kSRecords, 32), ""},
        {{"--input-format=s-records", "-q", "-", "-"}, kSRecords, kSRecordsAsHex, ""},
        {{"-Iintel-hex", "-", "-"},
         kSRecords,
         "",
         "standard input:1:1: error: the input does not begin with a record: it begins with 'S' "
         "(Intel HEX reader)\n"
         "bytequill-cli: note: standard input is not Intel HEX; nothing was written\n",
         1},
        // A file by the name the user gave, with the system's reason.
        {{"--", "-q", "-"}, "", "", "bytequill-cli: -q: No such file or directory\n", 1},
    };
    ScratchFolder folder;
    for (const auto& c : cases) {
        const Outcome outcome = RunCli(folder, c.arguments, c.input);
        const std::string call = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(outcome.out, c.out) << call;
        EXPECT_EQ(outcome.err.substr(0, c.errStart.size()), c.errStart) << call;
        // An empty beginning matches any text, so the comparison above would let an unexpected
        // message through for these rows.
        if (c.errStart.empty()) {
            EXPECT_EQ(outcome.err, "") << call;
        }
        EXPECT_EQ(outcome.status, c.status) << call;
    }
}

TEST(Cli, RefusesRecordFilesThatNoReaderTookAndSaysWhy) {
    if (!test::HaveSrecCat()) GTEST_SKIP() << "srec_cat (Debian package srecord) is needed";
    ScratchFolder folder;
    for (const auto& [name, file] : test::DeclinedFiles()) {
        // These entries are passed over, since the loop below expects the converter to refuse
        // every file it tries.
        if (file.onlyFlatDeclines) continue;
        WriteWholeFile(folder / name, file.text);
        const Outcome refused = RunCli(folder, {"-q", name, "out.hex"});
        EXPECT_EQ(refused.status, 1) << name;
        // Nobody was asked: there is no terminal. The reason comes first,
        // alone, in the form editors jump to; the note follows.
        std::string reason = file.reason;
        // The recorded reasons come from a reader that was told Cancel. Nobody can answer here, so
        // the 17 characters of "stopped by Cancel" give way to the words for a run without a
        // terminal. Only this copy changes; file.reason keeps its text for the checks further
        // down.
        if (const size_t cancel = reason.find("stopped by Cancel"); cancel != std::string::npos)
            reason.replace(cancel, 17, "stopped: no terminal to ask");
        EXPECT_TRUE(refused.err.starts_with(name + ":" + WithSeverity(reason, "error") + "\n"))
            << refused.err;
        EXPECT_NE(refused.err.find("\nbytequill-cli: note: " + name +
                                   " begins like records, but no reader took it; nothing was "
                                   "written; "),
                  std::string::npos)
            << refused.err;
        // Only the reader that fits the input's start speaks.
        if (file.reason.find("does not begin with a record") == std::string::npos) {
            // One line for the reason and one for the note.
            EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 2) << refused.err;
        }
        EXPECT_NE(refused.err.find("--fallback=binary takes the input byte for byte\n"),
                  std::string::npos);
        // --missing-end=accept is offered exactly when the end record is what the file lacks. For
        // another fault it would not help, and the note must not name it.
        const bool noEnd = file.reason.find("no end record") != std::string::npos;
        EXPECT_EQ(refused.err.find("--missing-end=accept") != std::string::npos, noEnd) << name;
        EXPECT_FALSE(std::filesystem::exists(folder / "out.hex")) << name;

        // Taken as binary on request, with a warning that -q does not hide.
        const Outcome binary = RunCli(folder, {"-q", "--fallback=binary", name, "-"});
        // The same file and the same reason, now with severity "warning" and exit 0. The output is
        // the text of the file itself, each character a byte, written as Intel HEX.
        EXPECT_EQ(binary.status, 0) << name;
        EXPECT_EQ(binary.out, HexOf(file.text, 32)) << name;
        EXPECT_TRUE(binary.err.starts_with(name + ":" + WithSeverity(reason, "warning") +
                                           "; the input was taken as binary\n"))
            << binary.err;
        // Without -q the summary tells the same story again: binary, with the reader and its
        // reason in brackets, and the size of the file in bytes.
        const Outcome summary = RunCli(folder, {"--fallback=binary", name, "out.hex"});
        EXPECT_NE(summary.err.find(name + ": binary ("), std::string::npos) << summary.err;
        EXPECT_NE(summary.err.find(" reader: "), std::string::npos) << summary.err;
        EXPECT_NE(
            summary.err.find("), " + std::to_string(file.text.size()) + " bytes -> out.hex: "),
            std::string::npos)
            << summary.err;
        // The next file is to be refused, and that check wants no out.hex in the folder.
        std::filesystem::remove(folder / "out.hex");
    }
    // Files that do not look like records stay binary without a word.
    const Outcome plain = RunCli(folder, {"DATA:Hello", "-"});
    // Five bytes fit one data record, and the end record makes it two.
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "inline data: binary, 5 bytes -> standard output: 2 records\n");
}

TEST(Cli, TakesRecordsWithoutAnEndRecordOnRequest) {
    ScratchFolder folder;
    // The records of kSRecords without header and end record, so once taken they must give the
    // same output.
    WriteWholeFile(folder / "cut.s19", "S1070000112233444E\r\nS1050010AABB85\r\n");
    const Outcome accepted = RunCli(folder, {"-q", "--missing-end=accept", "cut.s19", "-"});
    EXPECT_EQ(accepted.status, 0);
    EXPECT_EQ(accepted.out, kSRecordsAsHex);
    EXPECT_EQ(
        accepted.err,
        "bytequill-cli: warning: cut.s19: no end record; the 2 data records read were taken\n");
    const Outcome stopped = RunCli(folder, {"-q", "--missing-end=stop", "cut.s19", "-"});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_NE(stopped.err.find("cut.s19:3:1: error: no end record after 2 records "
                               "(S-record reader)\n"),
              std::string::npos)
        << stopped.err;
    // The warning counts data records as the question does: a header is
    // no data.
    WriteWholeFile(folder / "header.s19", "S00600004844521B\r\nS1070000112233444E\r\n");
    // Of the two records only the S1 record counts, which also brings out the singular form of the
    // sentence.
    EXPECT_EQ(RunCli(folder, {"-q", "--missing-end=accept", "header.s19", "-"}).err,
              "bytequill-cli: warning: header.s19: no end record; the 1 data record read was "
              "taken\n");
    const Outcome summary = RunCli(folder, {"--missing-end=accept", "cut.s19", "cut.hex"});
    EXPECT_NE(summary.err.find("\ncut.s19: S-record without an end record, 18 bytes, "),
              std::string::npos)
        << summary.err;
}

// srec_cat's own S-records end with a count record and no S9: they convert
// by default; --missing-end=stop keeps refusing them. Several start
// addresses are a warning that -q does not hide.
TEST(Cli, CountRecordsStartAddressesAndRecordsAfterTheEndAreTold) {
    if (!test::HaveSrecCat()) GTEST_SKIP() << "srec_cat (Debian package srecord) is needed";
    ScratchFolder folder;
    // srec_cat makes the file itself, so the test follows whatever the installed srec_cat writes
    // at the end of its S-records.
    ASSERT_EQ(std::system(("cd '" + folder.Path().string() +
                           "' && srec_cat -generate 0 0x40 -repeat-string bytequill -o fw.s19")
                              .c_str()),
              0);
    const Outcome taken = RunCli(folder, {"-q", "fw.s19", "fw.hex"});
    EXPECT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(taken.err, "");
    // "same" alone comes back only if srec_cmp exits with 0 and prints nothing of its own.
    EXPECT_EQ(test::ToolOutput("srec_cmp '" + (folder / "fw.s19").string() + "' '" +
                               (folder / "fw.hex").string() + "' -intel && echo same"),
              "same\n");
    const Outcome stopped = RunCli(folder, {"-q", "--missing-end=stop", "fw.s19", "out.hex"});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_NE(stopped.err.find("no end record after 4 records (S-record reader)"),
              std::string::npos)
        << stopped.err;

    // A type 5 record carries the start address in four bytes, the highest first: 08 00 00 43 is
    // 0x08000043. The strings are built with a length because they hold NUL bytes.
    WriteWholeFile(folder / "starts.hex",
                   test::IntelHexRecord(0, 0, "A") +
                       test::IntelHexRecord(5, 0, std::string("\x08\x00\x00\x43", 4)) +
                       test::IntelHexRecord(5, 0, std::string("\x08\x00\x01\x01", 4)) +
                       ":00000001FF\r\n");
    const Outcome starts = RunCli(folder, {"-q", "--start-address=keep", "starts.hex", "-"});
    EXPECT_EQ(starts.status, 0);
    EXPECT_EQ(starts.err,
              "bytequill-cli: warning: starts.hex: more than one start address: 0x08000043 "
              "first, 0x08000101 kept\n");
    // Type 05 with the address 0x08000101: of several start addresses the last is kept, and the
    // warning above names both.
    EXPECT_NE(starts.out.find(":0400000508000101"), std::string::npos) << starts.out;

    // Records after the end record are told, with where the first begins.
    WriteWholeFile(folder / "after.hex", test::IntelHexRecord(0, 0, "A") + ":00000001FF\r\n" +
                                             test::IntelHexRecord(0, 0x10, "B"));
    const Outcome after = RunCli(folder, {"-q", "after.hex", "-"});
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.err, "after.hex:3:1: warning: 1 record after the end record, not read\n");

    // Bytes written twice are told; the later record wins, as before.
    WriteWholeFile(folder / "overlap.hex",
                   ":040010001122334442\r\n:040012005566778830\r\n:00000001FF\r\n");
    // The first record writes 11 22 33 44 at 0x10 to 0x13, the second 55 66 77 88 at 0x12 to 0x15.
    // Only 0x12 and 0x13 are written twice, and the later values stand: 11 22 55 66 77 88, six
    // bytes from 0x10.
    const Outcome overlap = RunCli(folder, {"-q", "--fill=none", "overlap.hex", "-"});
    EXPECT_EQ(overlap.status, 0);
    EXPECT_EQ(overlap.out, ":06001000112255667788FD\r\n:00000001FF\r\n");
    EXPECT_EQ(overlap.err,
              "overlap.hex:2:1: warning: 2 bytes written twice, 2 with different values, first at "
              "0x00000012; the later records won\n");
}

// Vim with its default errorformat jumps to each reason and warning: the
// input's file, line and column; the note is no place.
TEST(Cli, EditorsJumpToTheReasonsAndWarnings) {
    if (std::system("command -v vim >/dev/null") != 0)
        GTEST_SKIP() << "vim (Debian package vim) is needed";
    ScratchFolder folder;
    // The second record calls for 0xBC and holds 0xBD. Its checksum begins at the twelfth
    // character, after the colon, eight digits of length, address and type, and two of data, so
    // the place is 2:12.
    WriteWholeFile(folder / "badcs.hex", ":0100000041BE\r\n:0100010042BD\r\n:00000001FF\r\n");
    WriteWholeFile(folder / "twice.hex",
                   ":040010001122334442\r\n:040012005566778830\r\n:00000001FF\r\n");
    // Three lines in all: the error and the note of the first run, then the warning of the second.
    // -q hides neither an error nor a warning.
    const std::string messages = RunCli(folder, {"-q", "badcs.hex", "out.hex"}).err +
                                 RunCli(folder, {"-q", "twice.hex", "out.hex"}).err;
    WriteWholeFile(folder / "messages", messages);
    // Vim reads the messages as compiler output, and the script writes each entry as
    // valid|file|line|column|text. An entry that Vim cannot tie to a place has 0 for valid, line
    // and column and no file name.
    ASSERT_EQ(std::system(("cd '" + folder.Path().string() +
                           "' && vim -es -N -u NONE -c 'cfile messages' -c 'call writefile(map("
                           "getqflist(), {_, e -> e.valid . \"|\" . bufname(e.bufnr) . \"|\" . "
                           "e.lnum . \"|\" . e.col . \"|\" . e.text}), \"places\")' -c 'qa!'")
                              .c_str()),
              0);
    std::istringstream places(ReadWholeFile(folder / "places"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(places, line);) lines.push_back(line);
    // Fixes the count before the entries are used by index.
    ASSERT_EQ(lines.size(), 3u) << messages;
    EXPECT_EQ(lines[0].substr(0, 39), "1|badcs.hex|2|12| error: checksum error") << lines[0];
    // The note names no file and line, so an editor steps over it and does not open a file called
    // bytequill-cli.
    EXPECT_EQ(lines[1].substr(0, 30), "0||0|0|bytequill-cli: note: ba") << lines[1];
    EXPECT_EQ(lines[2].substr(0, 35), "1|twice.hex|2|1| warning: 2 bytes w") << lines[2];
}

TEST(Cli, InfoPrintsTheReportAndWritesNothing) {
    ScratchFolder folder;
    // One byte at 0x08000000. Counted from address 0 the image is 134217728 + 1 bytes, all but the
    // last of them fill, although nothing of that size is written.
    WriteWholeFile(folder / "fw.hex", test::OneByteAt(0x08000000));
    const Outcome info = RunCli(folder, {"--info", "fw.hex"});
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.err, "");
    EXPECT_EQ(info.out,
              "input: fw.hex\n"
              "format: Intel HEX\n"
              "image: 134217729 bytes\n"
              "data records: 1\n"
              "written: 1 byte in 1 run, 0x08000000 to 0x08000000\n"
              "  run: 0x08000000 to 0x08000000, 1 byte\n"
              "fill: 134217728 bytes (100.0%)\n");
    // --info leaves no file behind. RunCli has already removed its own dot files, so the list
    // holds the input alone.
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"fw.hex"});

    // Runs past the sixteenth are counted, not listed; the totals stay.
    std::string scattered = test::IntelHexRecord(4, 0, std::string("\xF0\x00", 2));
    // Twenty runs of two bytes, 0x100 apart: 40 bytes, the last at 0xF0001300 and 0xF0001301.
    // Sixteen are listed, up to the one at 15 * 0x100 = 0xF00, which leaves the "4 more".
    for (uint32_t run = 0; run < 20; ++run) scattered += test::IntelHexRecord(0, run * 0x100, "ab");
    WriteWholeFile(folder / "scattered.hex", scattered + ":00000001FF\r\n");
    const Outcome many = RunCli(folder, {"--info", "scattered.hex"});
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_NE(many.out.find("written: 40 bytes in 20 runs, 0xF0000000 to 0xF0001301\n"
                            "  run: 0xF0000000 to 0xF0000001, 2 bytes\n"),
              std::string::npos)
        << many.out;
    EXPECT_NE(many.out.find("  run: 0xF0000F00 to 0xF0000F01, 2 bytes\n"
                            "  and 4 more runs\n"
                            "fill: "),
              std::string::npos)
        << many.out;

    // A good S-record file: the Intel HEX reader's decline is a fact of
    // the load, not an error in the compilers' form.
    WriteWholeFile(folder / "fw.s19", kSRecords);
    const Outcome good = RunCli(folder, {"--info", "fw.s19"});
    EXPECT_EQ(good.status, 0);
    EXPECT_NE(good.out.find("\nthe Intel HEX reader declined at line 1, column 1: the input does "
                            "not begin with a record: it begins with 'S'\n"),
              std::string::npos)
        << good.out;
    // The place in the form FILE:LINE:COLUMN would make an editor stop at a file that has nothing
    // wrong with it.
    EXPECT_EQ(good.out.find("fw.s19:1:1"), std::string::npos) << good.out;
    EXPECT_EQ(good.err, "");

    WriteWholeFile(folder / "cut.hex", ":0100000041BE\r\n");
    // An input that no reader takes is in no format: each reader's reason
    // as a fact on standard output, the refusal on standard error.
    const Outcome refused = RunCli(folder, {"--info", "cut.hex"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out,
              "input: cut.hex\nformat: none\n"
              "the Intel HEX reader declined at line 2, column 1: no end record after 1 record\n"
              "the S-record reader declined at line 1, column 1: the input does not begin with a "
              "record: it begins with ':'\n");
    EXPECT_EQ(refused.err,
              "cut.hex:2:1: error: no end record after 1 record (Intel HEX reader)\n"
              "bytequill-cli: note: cut.hex begins like records, but no reader took it; nothing "
              "was written; --missing-end=accept takes the records read; --fallback=binary takes "
              "the input byte for byte\n");
}

TEST(Cli, TheSummarySaysWhereTheDataLieAndHowMuchIsFill) {
    ScratchFolder folder;
    WriteWholeFile(folder / "fw.hex", test::OneByteAt(0x08000000));
    // Asked for: without --fill so much fill is not written (CliDefaults).
    const Outcome outcome = RunCli(folder, {"--fill=zero", "fw.hex", "out.hex"});
    EXPECT_EQ(outcome.status, 0);
    // The record count can be worked out. 134217729 bytes make 4194305 records of up to 32 bytes;
    // each 64 KiB block after the first needs an address record, 2048 in all; the end record is
    // the last one: 4194305 + 2048 + 1 = 4196354.
    EXPECT_EQ(outcome.err,
              "bytequill-cli: warning: out.hex: 100.0% of the 134217729-byte image is fill; "
              "--fill=none writes only the data, as objcopy and srec_cat do; --fill=gaps writes "
              "0x08000000 to 0x08000000\n"
              "fw.hex: Intel HEX, 134217729 bytes, 0x08000000 to 0x08000000, 100.0% fill -> "
              "out.hex: 4196354 records\n");
}

// Output without the fill, checked by srec_cmp against the input itself:
// the same data at the same addresses, fill only where the mode puts it.
TEST(CliFill, EachModeReadsBackAsItsInput) {
    if (!test::HaveSrecCat()) GTEST_SKIP() << "srec_cat (Debian package srecord) is needed";
    ScratchFolder folder;
    // Returns the exit status alone. What the tools print is dropped, so a failed assertion shows
    // the status and not the tool's reason.
    const auto run = [&](const std::string& command) {
        return std::system(
            ("cd " + folder.Path().string() + " && " + command + " >/dev/null 2>&1").c_str());
    };
    // Data only above 0x08000000, with an entry point, as an arm toolchain
    // gives it; runs across 64 KiB and 1 MiB; records that overlap.
    ASSERT_EQ(run("srec_cat -generate 0x08000000 0x08000281 -repeat-string arm "
                  "-execution-start-address=0x08000043 -o arm.s19 -motorola"),
              0);
    // srec_cat's ranges stop before their end: the runs cover 0xFFF0 to 0x1001F, across 64 KiB,
    // and 0xFFFF8 to 0x10000F, across 1 MiB. A third lies low, at 0x20 to 0x2F.
    ASSERT_EQ(run("srec_cat -generate 0xFFF0 0x10020 -constant 0x11 -generate 0xFFFF8 0x100010 "
                  "-constant 0x22 -generate 0x20 0x30 -constant 0x33 -o runs.hex -intel -obs=16"),
              0);
    // srec_cat refuses overlapping records: the later bytes win, as here.
    WriteWholeFile(folder / "overlap.hex",
                   ":040010001122334442\r\n:040012005566778830\r\n:00000001FF\r\n");
    // The overlap resolved by hand, the later bytes winning, to serve as the reference that
    // srec_cmp can read.
    WriteWholeFile(folder / "overlap-read.hex", ":06001000112255667788FD\r\n:00000001FF\r\n");
    // The field end is the address after the last byte, as srec_cat's fill wants it: 0x16 for data
    // up to 0x15. Where it is empty, the mode that fills from address 0 is left out for that
    // input.
    const struct {
        std::string input, reference, format, end;
    } inputs[] = {{"arm.s19", "arm.s19", "-motorola", ""},
                  {"runs.hex", "runs.hex", "-intel", "0x100010"},
                  {"overlap.hex", "overlap-read.hex", "-intel", "0x16"}};
    for (const auto& input : inputs) {
        for (const std::string fill : {"zero", "gaps", "none"}) {
            if (fill == "zero" && input.end.empty()) continue;  // 128 MiB of fill
            // Puts on the reference the fill that the mode puts on the output: nothing for none,
            // the holes between the data for gaps, everything from address 0 up to the end for
            // zero. srec_cmp then asks for equality of both data and extent.
            const std::string filter =
                fill == "none"   ? ""
                : fill == "gaps" ? " -fill 0xFF -over " + input.reference + " " + input.format
                                 : " -fill 0xFF 0 " + input.end;
            // 7 does not divide 64 KiB, which is 9362 * 7 + 2, so records of that size do not fall
            // on the block boundaries by themselves. 255 is the most a record's length byte can
            // say.
            for (const char* dataSize : {"7", "255"}) {
                const Outcome outcome = RunCli(folder, {"-q", "--verify", "--fill=" + fill, "-s",
                                                        dataSize, input.input, "out.hex"});
                ASSERT_EQ(outcome.status, 0) << input.input << " " << fill << outcome.err;
                EXPECT_EQ(
                    run("srec_cmp out.hex -intel " + input.reference + " " + input.format + filter),
                    0)
                    << input.input << " --fill=" << fill << " -s " << dataSize;
            }
        }
    }
    // Above 1 MiB the address records are linear, and none stands before block 0.
    ASSERT_EQ(RunCli(folder, {"-q", "--fill=none", "runs.hex", "none.hex"}).status, 0);
    const std::string none = ReadWholeFile(folder / "none.hex");
    // The first record is data already: 16 bytes at 0x0020, beginning with 0x33. No address record
    // stands before block 0.
    EXPECT_TRUE(none.starts_with(":1000200033")) << none;
    EXPECT_EQ(none.find(":02000002"), std::string::npos);
    // Type 04 with the value 0001 opens the block at 0x00010000. The check before it rules out
    // type 02, the segment form, since this file reaches above 1 MiB.
    EXPECT_NE(none.find(":020000040001F9\r\n"), std::string::npos);

    // The arm file's 641 bytes, not 128 MiB of fill.
    const Outcome gaps = RunCli(folder, {"--fill=gaps", "arm.s19", "arm.hex"});
    EXPECT_EQ(gaps.status, 0);
    EXPECT_EQ(gaps.err.find("warning"), std::string::npos) << gaps.err;
    // 641 bytes are twenty lines of 77 characters and one of 15. With the address record and the
    // end record that makes about 1.6 KB.
    EXPECT_LT(std::filesystem::file_size(folder / "arm.hex"), 2000u);

    // A binary input is one run from 0: every mode writes the same.
    WriteWholeFile(folder / "raw.bin", std::string("\x01\xFF\xFF\x02", 4));
    // The two middle bytes are 0xFF, the same value as the default fill. A mode that told fill by
    // its value and not by where data were written would drop them.
    for (const char* fill : {"--fill=gaps", "--fill=none"})
        EXPECT_EQ(RunCli(folder, {"-q", fill, "raw.bin", "-"}).out,
                  RunCli(folder, {"-q", "raw.bin", "-"}).out);
}

TEST(CliFill, StartAddressesAreKeptOnRequest) {
    if (!test::HaveSrecCat()) GTEST_SKIP() << "srec_cat (Debian package srecord) is needed";
    ScratchFolder folder;
    WriteWholeFile(folder / "arm.s19", test::ToolOutput("srec_cat -generate 0x08000000 0x08000004 "
                                                        "-constant 1 -execution-start-address="
                                                        "0x08000043 -o - -motorola"));
    // A type 3 record holds a segment and an offset, here 0000 and 3800. It has to come out as
    // type 3 again, not turned into a type 5 record with a linear address.
    WriteWholeFile(folder / "x86.hex", ":0100000041BE\r\n:0400000300003800C1\r\n:00000001FF\r\n");
    // Only the end of the output is compared. Without --start-address=keep the record of type 05
    // is absent, and plain data has no start address to keep, so the option adds nothing to it.
    const struct {
        std::vector<std::string> arguments;
        std::string tail;
    } cases[] = {
        {{"--fill=none", "--start-address=keep", "arm.s19"},
         ":020000040800F2\r\n:0400000001010101F8\r\n:0400000508000043AC\r\n:00000001FF\r\n"},
        {{"--fill=none", "arm.s19"}, ":0400000001010101F8\r\n:00000001FF\r\n"},
        {{"--start-address=keep", "x86.hex"},
         ":0100000041BE\r\n:0400000300003800C1\r\n:00000001FF\r\n"},
        {{"--start-address=keep", "--fill=none", "DATA:plain"},
         ":05000000706C61696EE7\r\n:00000001FF\r\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"-q"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.push_back("-");
        const Outcome outcome = RunCli(folder, arguments);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_TRUE(outcome.out.ends_with(c.tail)) << outcome.out;
    }
    // Lets srec_info find the start address too, with the gaps mode this time.
    ASSERT_EQ(
        RunCli(folder, {"-q", "--fill=gaps", "--start-address=keep", "arm.s19", "out.hex"}).status,
        0);
    EXPECT_NE(test::ToolOutput("srec_info " + (folder / "out.hex").string() + " -intel")
                  .find("Execution Start Address: 08000043"),
              std::string::npos);
}

// Output named by a descriptor is written where the descriptor stands: to
// the pipe, or into the log between the lines around it.
TEST(CliOutput, DescriptorNamesAreWrittenInPlace) {
    ScratchFolder folder;
    const std::string cli = BYTEQUILL_CLI;
    const std::string hex = HexOf("AB", 32);
    // The lines around the output show that it lands at the descriptor's current position: a file
    // opened anew and truncated would lose "before". Descriptor 3 is opened by the shell for
    // appending, and the row with cat puts a pipe in place of a file.
    const struct {
        std::string command, log;
    } cases[] = {
        {"{ echo before; '" + cli + "' -q DATA:AB /dev/stdout; echo after; } > log",
         "before\n" + hex + "after\n"},
        {"{ echo before; '" + cli + "' -q DATA:AB /proc/self/fd/1; echo after; } > log",
         "before\n" + hex + "after\n"},
        {"'" + cli + "' -q DATA:AB /dev/stdout | cat > log", hex},
        {"'" + cli + "' -q DATA:AB /dev/fd/3 3>> log", hex},
        {"'" + cli + "' -q DATA:AB /dev/stderr 2> log", hex},
    };
    for (const auto& c : cases) {
        // The >> row appends, so a log left by the row before would stay in front of its output.
        std::filesystem::remove(folder / "log");
        EXPECT_EQ(std::system(("cd '" + folder.Path().string() + "' && " + c.command).c_str()), 0)
            << c.command;
        EXPECT_EQ(ReadWholeFile(folder / "log"), c.log) << c.command;
        // Nothing but the log may be in the folder, so neither a temporary file nor a file named
        // after the descriptor was made.
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"log"}) << c.command;
    }
    const Outcome closed = RunCli(folder, {"DATA:AB", "/dev/fd/9"});
    EXPECT_EQ(closed.status, 1);
    EXPECT_EQ(closed.err, "bytequill-cli: /dev/fd/9: Bad file descriptor\n");
    // --no-sync changes nothing in the bytes that are written.
    const Outcome unsynced = RunCli(folder, {"-q", "--no-sync", "DATA:AB", "out.hex"});
    EXPECT_EQ(unsynced.status, 0);
    EXPECT_EQ(ReadWholeFile(folder / "out.hex"), hex);
}

TEST(CliFaults, AnInputThatCannotBeReadWholeWritesNothing) {
    // A file of the kernel's that says it holds 4096 bytes and gives fewer.
    const char* shrinking = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat status {};
    // Kernels without this file, or that report another size for it, cannot show the case, so the
    // test skips there.
    if (stat(shrinking, &status) != 0 || status.st_size != 4096)
        GTEST_SKIP() << "no sysfs file that reads shorter than its size";
    ScratchFolder folder;
    WriteWholeFile(folder / "out.hex", "the user's file");
    const Outcome outcome = RunCli(folder, {shrinking, "out.hex"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, std::string("bytequill-cli: ") + shrinking +
                               ": could not be read whole: it ended early; nothing was written\n");
    // The old output outlives the failure, so it must not be truncated before the input is known
    // to be whole.
    EXPECT_EQ(ReadWholeFile(folder / "out.hex"), "the user's file");
}

TEST(Cli, LinearAddressRecordsOnRequest) {
    ScratchFolder folder;
    // One byte more than 64 KiB, so exactly one byte lands in the second block and needs an
    // address record before it.
    WriteWholeFile(folder / "big.bin", std::string(0x10001, '\x5A'));
    const Outcome linear = RunCli(folder, {"-q", "--address-records=linear", "big.bin", "-"});
    EXPECT_EQ(linear.status, 0);
    // A type 4 record gives the upper 16 bits of the address, here 0001. The default for so small
    // an image is type 2, whose value counts in units of 16: 0x1000 * 16 is the same 0x10000.
    EXPECT_NE(linear.out.find(":020000040001F9\r\n:010000005AA5\r\n"), std::string::npos);
    const Outcome segment = RunCli(folder, {"-q", "--address-records=auto", "big.bin", "-"});
    EXPECT_NE(segment.out.find(":020000021000EC\r\n:010000005AA5\r\n"), std::string::npos);
}

TEST(Cli, ErrorsExitWithOneAndNameTheCause) {
    ScratchFolder folder;
    WriteWholeFile(folder / "fw.s19", kSRecords);
    // Two rows name this file as their output and fail on the input. It must still hold "old"
    // afterwards.
    WriteWholeFile(folder / "keep.hex", "old");
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        // Files by the names the user typed, as GNU tools name them.
        {{"missing.s19", "keep.hex"}, "bytequill-cli: missing.s19: No such file or directory\n"},
        {{"fw.s19", "no/such/out.hex"},
         "bytequill-cli: no/such/out.hex: No such file or directory\n"},
        {{".", "keep.hex"}, "bytequill-cli: .: Is a directory\n"},
        {{"fw.s19", "/dev/full"}, "bytequill-cli: /dev/full: No space left on device\n"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = RunCli(folder, c.arguments);
        EXPECT_EQ(outcome.status, 1) << c.err;
        EXPECT_EQ(outcome.err, c.err);
    }
    EXPECT_EQ(ReadWholeFile(folder / "keep.hex"), "old");
    // The listing is exact, so a temporary file left by any of the failed runs would show.
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"fw.s19", "keep.hex"}))
        << "nothing left behind";

    // Standard output itself is /dev/full here. The write error turns up at the latest when the
    // data are flushed, and must still end in exit 1 with a message that names the stream.
    const Outcome full = RunCli(folder, {"fw.s19", "-"}, "", "/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "bytequill-cli: standard output: No space left on device\n");
}

TEST(Cli, UsageErrorsExitWithTwoAndAHint) {
    // The operands a and b do not exist. That the status is 2 and not 1 shows that the command
    // line is judged before a file is opened. Limits follow from the formats: an S-record's count
    // byte covers address, data and checksum, so 255 - 2 - 1 = 252 data bytes fit an S1 record and
    // 255 - 4 - 1 = 250 an S3 record. --pad-to names the address after the last byte and may be
    // 0x100000000, while --place-at ends at 0xFFFFFFFF.
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--frobnicate", "a", "b"}, "unrecognized option '--frobnicate'"},
        {{"-x", "a", "b"}, "invalid option -- 'x'"},
        {{"-qx", "a", "b"}, "invalid option -- 'x'"},
        {{"--f=zero", "a", "b"},
         "option '--f' is ambiguous; possibilities: '--fallback' '--fill' '--fill-byte' "
         "'--fill-range'"},
        {{"--verify=yes", "a", "b"}, "option '--verify' doesn't allow an argument"},
        {{}, "missing INPUT and OUTPUT operands"},
        {{"a"}, "missing OUTPUT operand"},
        {{"--info"}, "missing INPUT operand"},
        {{"-s", "12x", "a", "b"}, "'12x' is not a valid integer value"},
        {{"--data-size=", "a", "b"}, "'' is not a valid integer value"},
        {{"-s", "1 ", "a", "b"}, "'1 ' is not a valid integer value"},
        {{"-s", "0", "a", "b"}, "invalid data size '0' (expected 1 to 255)"},
        {{"-s", "-5", "a", "b"}, "invalid data size '-5' (expected 1 to 255)"},
        {{"--data-size=300", "a", "b"}, "invalid data size '300' (expected 1 to 255)"},
        {{"-s", "$100", "a", "b"}, "invalid data size '$100' (expected 1 to 255)"},
        {{"a", "b", "-s"}, "option requires an argument -- 's'"},
        {{"a", "b", "--fill"}, "option '--fill' requires an argument"},
        {{"--checksum-errors=maybe", "a", "b"},
         "invalid value 'maybe' for --checksum-errors (expected ask|ignore|stop)"},
        {{"--address-records=segment", "a", "b"},
         "invalid value 'segment' for --address-records (expected auto|linear)"},
        {{"--missing-end=yes", "a", "b"},
         "invalid value 'yes' for --missing-end (expected ask|accept|stop)"},
        {{"--fallback=text", "a", "b"},
         "invalid value 'text' for --fallback (expected error|binary)"},
        {{"-O", "elf", "a", "b"},
         "invalid value 'elf' for --output-format (expected "
         "intel-hex|s-records|binary|uf2|dfuse|ti-txt|vmem|mif|coe|c-array)"},
        {{"-O", "s-records", "--address-length=2", "-s", "253", "a", "b"},
         "data size 253 does not fit an S1 record (at most 252 with 2-byte addresses)"},
        {{"--address-length=4", "-s", "251", "-O", "s-records", "a", "b"},
         "data size 251 does not fit an S3 record (at most 250 with 4-byte addresses)"},
        {{"--address-length=5", "a", "b"},
         "invalid value '5' for --address-length (expected 2|3|4)"},
        {{"-O", "binary", "--fill=none", "a", "b"},
         "--fill=none cannot be written as binary: a binary file has no gaps"},
        {{"--fill=none", "a", "b", "--output-format=binary"},
         "--fill=none cannot be written as binary: a binary file has no gaps"},
        {{"-O", "coe", "--fill=none", "a", "b"},
         "--fill=none cannot be written as COE: a COE file has no gaps"},
        {{"--word-width=12", "a", "b"},
         "invalid value '12' for --word-width (expected 8|16|32|64)"},
        {{"--byte-order=middle", "a", "b"},
         "invalid value 'middle' for --byte-order (expected big|little)"},
        {{"--address-unit=3", "a", "b"}, "invalid value '3' for --address-unit (expected 1|2|4)"},
        {{"-O", "c-array", "--c-name=2fw", "a", "b"},
         "invalid value '2fw' for --c-name (not a C identifier, or one of C's or C++'s "
         "keywords)"},
        {{"-O", "c-array", "--verify", "a", "b"},
         "--verify cannot read C array files back: bytequill has no reader for them"},
        {{"--fill-byte=256", "a", "b"}, "invalid fill byte '256' (expected 0 to 255)"},
        {{"--offset=0x100000000", "a", "b"},
         "invalid offset '0x100000000' (expected -0xFFFFFFFF to 0xFFFFFFFF)"},
        {{"--offset=12x", "a", "b"}, "invalid offset '12x' (expected -0xFFFFFFFF to 0xFFFFFFFF)"},
        {{"--offset=", "a", "b"}, "invalid offset '' (expected -0xFFFFFFFF to 0xFFFFFFFF)"},
        {{"--overlap=merge", "a", "b", "c"},
         "invalid value 'merge' for --overlap (expected error|last|first)"},
        {{"--fill-byte=-1", "a", "b"}, "invalid fill byte '-1' (expected 0 to 255)"},
        {{"-I", "coff", "a", "b"},
         "invalid value 'coff' for --input-format (expected "
         "auto|intel-hex|s-records|elf|binary|uf2|dfuse|ti-txt|vmem|mif|coe)"},
        {{"--elf-addresses=run", "a", "b"},
         "invalid value 'run' for --elf-addresses (expected physical|virtual)"},
        {{"--fill=all", "a", "b"}, "invalid value 'all' for --fill (expected zero|gaps|none)"},
        {{"--start-address=yes", "a", "b"},
         "invalid value 'yes' for --start-address (expected drop|keep|ADDRESS, an ADDRESS from 0 "
         "to 0xFFFFFFFF)"},
        {{"--start-address=0x100000000", "a", "b"},
         "invalid value '0x100000000' for --start-address (expected drop|keep|ADDRESS, an "
         "ADDRESS from 0 to 0xFFFFFFFF)"},
        // Ranges: one grammar, each fault quoted.
        {{"--crop=0x100", "a", "b"}, "invalid range '0x100' (expected START-END or START+LENGTH)"},
        {{"--crop=0x100-0xFFG", "a", "b"},
         "invalid range '0x100-0xFFG' (expected START-END or START+LENGTH)"},
        {{"--exclude=0x200-0x100", "a", "b"}, "invalid range '0x200-0x100' (END below START)"},
        {{"--fill-range=0x200+0", "a", "b"}, "invalid range '0x200+0' (it is empty)"},
        {{"--crop=0xFFFFFFFF+2", "a", "b"}, "invalid range '0xFFFFFFFF+2' (past 0xFFFFFFFF)"},
        {{"--crop=0-0x100000000", "a", "b"}, "invalid range '0-0x100000000' (past 0xFFFFFFFF)"},
        {{"--crop=0-4097M", "a", "b"},
         "invalid range '0-4097M' (expected START-END or START+LENGTH)"},
        {{"--pad-to=0x100000001", "a", "b"},
         "invalid address '0x100000001' for --pad-to (expected 0 to 0x100000000)"},
        {{"--place-at=-1", "a", "b"},
         "invalid address '-1' for --place-at (expected 0 to 0xFFFFFFFF)"},
        {{"--swap=3", "a", "b"}, "invalid value '3' for --swap (expected 2|4)"},
        {{"--crc=CRC-32,over=0x10-0x0", "a", "b"}, "invalid range '0x10-0x0' (END below START)"},
        {{"--crc=CRC-32,at=0x20,bogus=1", "a", "b"},
         "invalid part 'bogus=1' of --crc=CRC-32,at=0x20,bogus=1"},
        {{"--crc=width=16,poly=0x1021,poly=0x8005", "a", "b"},
         "invalid CRC parameter 'poly=0x8005' (expected each of width, poly, init, refin, refout, "
         "xorout at most once) in --crc=width=16,poly=0x1021,poly=0x8005"},
        {{"--checksum=sum12", "a", "b"}, "invalid part 'sum12' of --checksum=sum12"},
        {{"-", "x", "-", "b"}, "standard input (-) given as more than one INPUT"},
        {{"--verify", "a", "-"}, "--verify needs an OUTPUT file, not standard output"},
    };
    ScratchFolder folder;
    for (const auto& c : cases) {
        const Outcome outcome = RunCli(folder, c.arguments);
        EXPECT_EQ(outcome.status, 2) << c.message;
        // The whole text is compared: one message, then the hint, and no further complaint after
        // the first.
        EXPECT_EQ(outcome.err, "bytequill-cli: " + c.message + "\n" + kHelpHint);
        EXPECT_EQ(outcome.out, "");
    }
}

TEST(Cli, HelpAndVersion) {
    ScratchFolder folder;
    // --he is a shortened --help, which works as long as no other option begins that way.
    for (const char* option : {"--help", "-h", "--he"}) {
        const Outcome help = RunCli(folder, {option});
        EXPECT_EQ(help.status, 0);
        for (const char* word :
             {"Usage: bytequill-cli", "--data-size", "--checksum-errors", "--missing-end",
              "--fallback", "--input-format", "--fill", "--start-address", "--address-records",
              "--verify", "--info", "--quiet", "--version", "Exit status"})
            EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
    const Outcome version = RunCli(folder, {"--version"});
    EXPECT_EQ(version.status, 0);
    // The version comes from the build through BYTEQUILL_VERSION, so this line needs no change at
    // a release.
    EXPECT_TRUE(version.out.starts_with(std::string("bytequill-cli (bytequill) ") +
                                        BYTEQUILL_VERSION + "\nCopyright (C) "))
        << version.out;
    EXPECT_NE(version.out.find("\nLicense MIT"), std::string::npos);
}

// The names srec_cat and objcopy users type write the same bytes as the
// options they stand for.
TEST(Cli, ThePeersOptionNamesMeanTheirOptions) {
    ScratchFolder folder;
    WriteWholeFile(folder / "fw.s19", kSRecords);
    WriteWholeFile(folder / "fw.bin", "ABCDEFGH");
    // Each row pairs a command line in the peers' words with the same request in the converter's
    // own. DATA::00000001FF is inline data whose text is ":00000001FF", a lone Intel HEX end
    // record; the second colon belongs to the data.
    const struct {
        std::vector<std::string> alias, own;
    } cases[] = {
        {{"-o", "out.hex", "fw.s19"}, {"fw.s19", "out.hex"}},
        {{"-O", "srec", "-I", "srec", "fw.s19", "out.hex"},
         {"-O", "s-records", "-I", "s-records", "fw.s19", "out.hex"}},
        {{"-I", "ihex", "-O", "ihex", "DATA::00000001FF", "out.hex"},
         {"-I", "intel-hex", "DATA::00000001FF", "out.hex"}},
        {{"--gap-fill=0x00", "fw.s19", "out.hex"},
         {"--fill=gaps", "--fill-byte=0x00", "fw.s19", "out.hex"}},
        {{"--change-addresses=0x1000", "fw.s19", "out.hex"},
         {"--offset=0x1000", "fw.s19", "out.hex"}},
        {{"--srec-len=16", "-O", "srec", "fw.bin", "out.hex"},
         {"-s", "16", "-O", "s-records", "fw.bin", "out.hex"}},
        {{"--srec-forceS3", "-O", "srec", "fw.bin", "out.hex"},
         {"--address-length=4", "-O", "s-records", "fw.bin", "out.hex"}},
        {{"-o", "out.hex", "fw.s19", "--offset=0x100", "fw.bin"},
         {"fw.s19", "--offset=0x100", "fw.bin", "out.hex"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> alias = c.alias, own = c.own;
        alias.insert(alias.begin(), "-q");
        own.insert(own.begin(), "-q");
        const Outcome aliased = RunCli(folder, alias);
        // Read before the second run, which writes the same out.hex over it.
        const std::string aliasOutput = ReadWholeFile(folder / "out.hex");
        const Outcome plain = RunCli(folder, own);
        EXPECT_EQ(aliased.status, 0) << aliased.err;
        EXPECT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(aliasOutput, ReadWholeFile(folder / "out.hex"))
            << ::testing::PrintToString(c.alias);
    }
    const Outcome version = RunCli(folder, {"-V"});
    EXPECT_EQ(version.out, RunCli(folder, {"--version"}).out);
    // -o again is one more OUTPUT; the same one twice is refused.
    const Outcome twice = RunCli(folder, {"-q", "-o", "a.hex", "-o", "b.hex", "fw.s19"});
    EXPECT_EQ(twice.status, 0);
    EXPECT_EQ(ReadWholeFile(folder / "a.hex"), ReadWholeFile(folder / "b.hex"));
    const Outcome same = RunCli(folder, {"-o", "a.hex", "-o", "a.hex", "fw.s19"});
    EXPECT_EQ(same.status, 2);
    EXPECT_EQ(same.err, "bytequill-cli: OUTPUT 'a.hex' given twice\n" + kHelpHint);
    EXPECT_NE(RunCli(folder, {"--help"}).out.find("\nThe names srec_cat and objcopy use"),
              std::string::npos);
}

// The options --help lists, each as its long name and the value it shows
// ("" for none).
std::vector<std::pair<std::string, std::string>> HelpOptions(const std::string& help) {
    // Takes lines that begin with two blanks and then either a short option such as "-s, " or four
    // more blanks, and keeps the long name and what follows its "=" up to the next blank. The
    // anchor allows one option a line: "      --adjust-vma=N       --offset=N" gives --adjust-vma
    // with N.
    const std::regex optionLine(R"(^  (?:-\w, |    )(--[a-zA-Z0-9-]+)(?:=(\S+))?)");
    std::vector<std::pair<std::string, std::string>> options;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        // The second group is empty where the option takes no value, which gives the "" described
        // above.
        if (std::regex_search(line, match, optionLine)) options.emplace_back(match[1], match[2]);
    }
    return options;
}

// The bash completion offers every long option that --help names, and for
// each option with a fixed set of values those values.
TEST(Cli, TheCompletionFollowsTheHelp) {
    ScratchFolder folder;
    const std::string help = RunCli(folder, {"--help"}).out;
    const std::string completion = test::ReadWholeFile(BYTEQUILL_COMPLETION);
    int options = 0;
    for (const auto& [name, value] : HelpOptions(help)) {
        ++options;
        // An option with a value is offered with its "=", so that the value can be typed straight
        // on.
        const std::string offered = value.empty() ? name : name + "=";
        // The characters required on both sides keep --fill from being found inside --fill-byte.
        // The names hold only letters, digits and dashes, so none of them needs escaping in the
        // pattern.
        EXPECT_TRUE(std::regex_search(completion, std::regex("[ ']" + offered + "[ '\n]")))
            << offered << " is not completed";
        // A bar in the value marks a fixed set of words; a value such as N is free and has none to
        // offer.
        if (value.find('|') == std::string::npos) continue;
        // Placeholders in capitals (ADDRESS) are no words to complete.
        std::string words = std::regex_replace(value, std::regex(R"(\|[A-Z]+)"), "");
        // "drop|keep|ADDRESS" has become "drop|keep" and now turns into "drop keep", the list as
        // compgen takes it.
        std::replace(words.begin(), words.end(), '|', ' ');
        // Line break and indentation are part of what is looked for, so the completion script has
        // to keep this layout for its value lists.
        EXPECT_NE(completion.find(name + ")\n            COMPREPLY=($(compgen -W '" + words + "'"),
                  std::string::npos)
            << "the values of " << name;
    }
    // A help text whose layout no longer fits the pattern would give no options, and the loop
    // would pass without checking one. The lower bound makes that fail.
    EXPECT_GE(options, 14) << help;
}

// An option whose value is one of a few words takes each word --help lists
// for it, and refuses any other with that same list.
TEST(Cli, EveryOptionTakesTheWordsTheHelpListsAndNoOther) {
    ScratchFolder folder;
    const std::string help = RunCli(folder, {"--help"}).out;
    int options = 0;
    for (const auto& [name, value] : HelpOptions(help)) {
        if (value.find('|') == std::string::npos) continue;
        ++options;
        const Outcome other = RunCli(folder, {name + "=nonsense", "DATA:00", "out.hex"});
        EXPECT_EQ(other.status, 2) << name;
        // rfind with position 0 tests only the beginning. The message may go on after the list, as
        // it does for --start-address, where it also gives the bounds of ADDRESS.
        EXPECT_EQ(
            other.err.rfind(
                "bytequill-cli: invalid value 'nonsense' for " + name + " (expected " + value, 0),
            0u)
            << other.err;
        // Splits the list at its bars, so "error|last|first" gives three runs.
        std::istringstream words(value);
        for (std::string word; std::getline(words, word, '|');) {
            // Placeholders in capitals (ADDRESS) are no words to take.
            if (std::isupper(static_cast<unsigned char>(word[0]))) continue;
            const Outcome taken = RunCli(folder, {name + "=" + word, "DATA:00", "out.hex"});
            // Only the refusal of the word is ruled out, not every failure: --input-format=elf is
            // a known word, though the two characters of DATA:00 are no ELF file.
            EXPECT_EQ(taken.err.find("invalid value"), std::string::npos) << taken.err;
        }
    }
    // As with the completion, a help text that yields no lists would otherwise pass unseen.
    EXPECT_GE(options, 12) << help;
}

TEST(CliFaults, AFullDiskKeepsTheTargetAndLeavesNoTemporaryFile) {
    ScratchFolder folder;
    // The small file system is mounted inside the scratch folder. Declared after folder, disk is
    // destroyed before it.
    test::SmallTmpfs disk(folder / "disk", 64 << 10);
    if (!disk.Mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    // 100000 bytes make 3125 records of 77 characters, about 240 KB, which cannot fit in the 64
    // KiB of the disk.
    WriteWholeFile(folder / "big.bin", std::string(100000, 'x'));
    WriteWholeFile(disk / "out.hex", "the user's file");
    const Outcome outcome = RunCli(folder, {"big.bin", "disk/out.hex"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "bytequill-cli: disk/out.hex: No space left on device\n");
    EXPECT_EQ(ReadWholeFile(disk / "out.hex"), "the user's file");
    // The one entry is out.hex itself. A temporary file left beside it would make two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "disk"), {}), 1);
}

TEST(CliFaults, FoldersAndFilesWithoutAccess) {
    // Root passes over the permission bits, so neither refusal would happen.
    if (geteuid() == 0) GTEST_SKIP() << "root may read and write anyway";
    ScratchFolder folder;
    std::filesystem::create_directory(folder / "locked");
    WriteWholeFile(folder / "secret.s19", kSRecords);
    // 0555 still lets the folder be entered and listed but not written to, so creating the output
    // fails. Mode 0 on the input makes opening it fail.
    chmod((folder / "locked").c_str(), 0555);
    chmod((folder / "secret.s19").c_str(), 0);
    const Outcome unwritable = RunCli(folder, {"DATA:x", "locked/out.hex"});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.err, "bytequill-cli: locked/out.hex: Permission denied\n");
    const Outcome unreadable = RunCli(folder, {"secret.s19", "out.hex"});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.err, "bytequill-cli: secret.s19: Permission denied\n");
}

// A FIFO, a pipe or a device is read to its end as standard input is; a
// folder is refused at once.
TEST(CliFaults, InputsThatAreNoRegularFileAreReadAsStandardInputIs) {
    ScratchFolder folder;
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
    // Opening a FIFO for writing waits until somebody opens it for reading, so the writer needs a
    // process of its own. It leaves through _exit and never returns into the test.
    const pid_t writer = fork();
    if (writer == 0) {
        const int pipe = open((folder / "pipe").c_str(), O_WRONLY);
        _exit(pipe >= 0 && write(pipe, kSRecords.data(), kSRecords.size()) ==
                               static_cast<ssize_t>(kSRecords.size())
                  ? 0
                  : 1);
    }
    const Outcome piped = RunCli(folder, {"pipe", "out.hex"});
    int status = 0;
    // Collects the writer, which would otherwise stay behind as a zombie.
    waitpid(writer, &status, 0);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(ReadWholeFile(folder / "out.hex"), kSRecordsAsHex);
    // "standard input" is 14 characters long. With that name replaced by "pipe" the two messages
    // have to be equal, so a FIFO is treated and reported as standard input is.
    EXPECT_EQ(piped.err, RunCli(folder, {"-", "out.hex"}, kSRecords).err.replace(0, 14, "pipe"));
    const Outcome device = RunCli(folder, {"/dev/null", "empty.hex"});
    EXPECT_EQ(device.status, 0) << device.err;
    // An empty input is no error and gives an end record alone.
    EXPECT_EQ(ReadWholeFile(folder / "empty.hex"), ":00000001FF\r\n");
    const Outcome folderInput = RunCli(folder, {".", "none.hex"});
    EXPECT_EQ(folderInput.status, 1);
    EXPECT_NE(folderInput.err.find("Is a directory"), std::string::npos) << folderInput.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "none.hex"));
}

TEST(Cli, DataAnywhereBelow4GiBReadBackBySrecCat) {
    if (!test::HaveSrecCat()) GTEST_SKIP() << "srec_cat (Debian package srecord) is needed";
    ScratchFolder folder;
    const std::string generate = "srec_cat -generate ";
    // SDRAM at 2 GiB; internal flash and external QSPI flash, 2 GiB apart;
    // the last 257 bytes of the space, by hand: srec_cat cannot make them.
    WriteWholeFile(folder / "sdram.s37",
                   test::ToolOutput(generate + "0x80000000 0x80011000 -repeat-string sdram -o - "
                                               "-motorola --address-length=4"));
    WriteWholeFile(folder / "flash.s37",
                   test::ToolOutput(generate + "0x08000000 0x08010010 -repeat-string boot " +
                                    "-generate 0x90000000 0x90020000 -repeat-string qspi -o - "
                                    "-motorola --address-length=4"));
    // The ramp fills 0xFFFFFF00 onwards and the "B" sits on 0xFFFFFFFF. The address after the last
    // byte is then 0x100000000, which does not fit 32 bits, so this input finds places that
    // compute an end in too narrow a type.
    std::string ramp(255, '\0');
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<char>(i);
    WriteWholeFile(folder / "top.hex",
                   test::IntelHexRecord(4, 0, "\xFF\xFF") + test::IntelHexRecord(0, 0xFF00, ramp) +
                       test::IntelHexRecord(0, 0xFFFF, "B") + ":00000001FF\r\n");
    const struct {
        const char* input;
        const char* format;  // srec_cat's
        std::vector<std::string> fills;
    } cases[] = {{"sdram.s37", "-motorola", {"gaps", "none"}},
                 // With the gap filled, 5.4 GB: only without it.
                 {"flash.s37", "-motorola", {"none"}},
                 {"top.hex", "-intel", {"gaps", "none"}}};
    for (const auto& c : cases) {
        for (const std::string& fill : c.fills) {
            // Both rules for address records have to give the same data. At these addresses a
            // segment record cannot reach, as it ends a little above 1 MiB.
            for (const char* rule : {"auto", "linear"}) {
                const std::string what = std::string(c.input) + " --fill=" + fill + " " + rule;
                const Outcome outcome =
                    RunCli(folder, {"-q", "--verify", "--fill=" + fill,
                                    std::string("--address-records=") + rule, c.input, "out.hex"});
                ASSERT_EQ(outcome.status, 0) << what << "\n" << outcome.err;
                // With the gaps filled, the input with the same fill.
                std::string compare = "cd " + folder.Path().string() +
                                      " && srec_cmp out.hex -intel " + c.input + " " + c.format;
                // -over limits the fill to the extent of the input's own data, which is what the
                // gaps mode does on the other side.
                if (fill == "gaps")
                    compare += " -fill 0xFF -over " + std::string(c.input) + " " + c.format;
                EXPECT_EQ(std::system((compare + " >/dev/null 2>&1").c_str()), 0) << compare;
            }
        }
    }
    // The summary tells where the data lie.
    const Outcome summary = RunCli(folder, {"--fill=none", "flash.s37", "out.hex"});
    // The first byte of the internal flash to the last of the external one; srec_cat's end
    // 0x90020000 is not part of the data.
    EXPECT_NE(summary.err.find("0x08000000 to 0x9001FFFF"), std::string::npos) << summary.err;
}

TEST(Cli, BinaryOutputAsSrecCatWritesIt) {
    if (!test::HaveSrecCat()) GTEST_SKIP() << "srec_cat (Debian package srecord) is needed";
    ScratchFolder folder;
    // Two regions with a gap between, at 1 MiB.
    WriteWholeFile(folder / "fw.hex",
                   test::ToolOutput("srec_cat -generate 0x00100000 0x00101010 -repeat-string boot "
                                    "-generate 0x00104000 0x00106000 -repeat-string app -o - "
                                    "-intel"));
    const std::string in = (folder / "fw.hex").string();
    // The reference column spells out what each option means. Filling from 0x00100000 to
    // 0x00106000 and moving down by 0x00100000 gives a file that begins with the lowest data byte,
    // while --fill=zero keeps the 1 MiB before it.
    const struct {
        std::vector<std::string> options;
        std::string reference;  // srec_cat's filters for the same bytes
        std::string from;       // where the summary says the file begins
    } cases[] = {
        // --fill=gaps is the default for binary: from the lowest address.
        {{}, "-fill 0xFF 0x00100000 0x00106000 -offset -0x00100000", "0x00100000"},
        {{"--fill-byte=0"}, "-fill 0x00 0x00100000 0x00106000 -offset -0x00100000", "0x00100000"},
        {{"--fill=zero"}, "-fill 0xFF 0 0x00106000", "0x00000000"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"-O", "binary", "--verify"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"fw.hex", "out.bin"});
        const Outcome outcome = RunCli(folder, arguments);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        // The summary names the address of the file's first byte, since a binary file cannot hold
        // it itself.
        EXPECT_NE(outcome.err.find(" bytes from " + c.from + ", verified\n"), std::string::npos)
            << outcome.err;
        const std::string expected =
            test::ToolOutput("srec_cat " + in + " -intel " + c.reference + " -o - -binary");
        EXPECT_TRUE(ReadWholeFile(folder / "out.bin") == expected) << c.reference;
        // Standard output gets the same bytes.
        arguments.erase(arguments.begin() + 2);  // --verify needs a file
        // The last word is OUTPUT. With --verify taken out above, the same request can go to
        // standard output.
        arguments.back() = "-";
        EXPECT_TRUE(RunCli(folder, arguments).out == expected) << c.reference;
    }
    // The fill byte fills Intel HEX output too.
    ASSERT_EQ(
        RunCli(folder, {"-q", "--verify", "--fill=gaps", "--fill-byte=0x00", "fw.hex", "zero.hex"})
            .status,
        0);
    // Both sides are turned into binary from the same lowest address, so the comparison covers the
    // fill bytes as well as the data.
    EXPECT_TRUE(test::ToolOutput("srec_cat " + (folder / "zero.hex").string() +
                                 " -intel -offset -0x00100000 -o - -binary") ==
                test::ToolOutput("srec_cat " + in +
                                 " -intel -fill 0x00 0x00100000 0x00106000 -offset -0x00100000 "
                                 "-o - -binary"));
}

TEST(Cli, SRecordOutputReadsBackBySrecCat) {
    if (!test::HaveSrecCat()) GTEST_SKIP() << "srec_cat (Debian package srecord) is needed";
    ScratchFolder folder;
    // Each range needs one address length more than the one before: below 0x10000 two bytes do,
    // 0x1010FF needs three, and 0x08000000 four.
    const struct {
        const char* input;
        const char* range;  // for srec_cat -generate
        int32_t addressLength;
    } inputs[] = {{"s1.hex", "0x1000 0x1800", 2},
                  {"s2.hex", "0x0FFF00 0x101100", 3},
                  {"s3.hex", "0x08000000 0x08000900", 4}};
    for (const auto& input : inputs) {
        WriteWholeFile(folder / input.input,
                       test::ToolOutput(std::string("srec_cat -generate ") + input.range +
                                        " -repeat-string motorola -execution-start-address=" +
                                        "0x1234 -o - -intel"));
        // The count byte covers the address, the data and one byte of checksum, so the three
        // inputs allow 252, 251 and 250 data bytes. That size is tried here, and one byte more is
        // refused below.
        const int32_t largest = 255 - input.addressLength - 1;
        for (const int32_t dataSize : {1, 16, 32, largest}) {
            const std::string what = std::string(input.input) + " -s " + std::to_string(dataSize);
            const Outcome outcome = RunCli(
                folder, {"-q", "--verify", "-O", "s-records", "--fill=none", "--start-address=keep",
                         "-s", std::to_string(dataSize), input.input, "out.srec"});
            ASSERT_EQ(outcome.status, 0) << what << "\n" << outcome.err;
            const std::string text = ReadWholeFile(folder / "out.srec");
            // S0 with the file's name; data records of the right type; the
            // count; the start address in the matching termination.
            EXPECT_TRUE(text.starts_with("S00B00006F75742E73726563")) << what;
            // Two address bytes go with S1, three with S2 and four with S3. The first line is the
            // header, so the second shows the type of the data records.
            const char dataType = static_cast<char>('0' + input.addressLength - 1);
            EXPECT_EQ(text.substr(text.find('\n') + 1, 2), std::string("S") + dataType) << what;
            EXPECT_NE(text.find("\nS5"), std::string::npos) << what;
            const std::string last = text.substr(text.rfind("\nS") + 1);
            // Data types 1, 2 and 3 pair with the end records S9, S8 and S7: the two digits add up
            // to 10.
            EXPECT_EQ(last[1], static_cast<char>('0' + 10 - (input.addressLength - 1))) << what;
            EXPECT_NE(last.find("1234"), std::string::npos) << what;
            // srec_cat reads it without a word and finds the input's data.
            const std::string compare = "cd " + folder.Path().string() +
                                        " && srec_cmp out.srec -motorola " + input.input +
                                        " -intel 2>&1";
            // Standard error is joined to standard output in the command, so a warning about the
            // file's form would break the empty string as well.
            EXPECT_EQ(test::ToolOutput(compare), "") << compare;
            EXPECT_EQ(std::system((compare + " >/dev/null").c_str()), 0) << compare;
        }
        const Outcome tooLarge =
            RunCli(folder,
                   {"-O", "s-records", "-s", std::to_string(largest + 1), input.input, "out.srec"});
        // No --address-length is given here, so the limit follows from the addresses in the input.
        // The refusal still counts as a usage error, 2.
        EXPECT_EQ(tooLarge.status, 2) << tooLarge.err;
        EXPECT_NE(tooLarge.err.find("(at most " + std::to_string(largest) + " with"),
                  std::string::npos)
            << tooLarge.err;
    }
    // Without a header, and data beyond a forced address length.
    const Outcome bare =
        RunCli(folder, {"-q", "-O", "s-records", "--no-header", "--fill=none", "s1.hex", "-"});
    EXPECT_TRUE(bare.out.starts_with("S1")) << bare.out;
    const Outcome beyond =
        RunCli(folder, {"-O", "s-records", "--address-length=2", "--fill=none", "s2.hex", "-"});
    // The option alone is fine and only the data do not fit it, so the status is 1 and not 2.
    EXPECT_EQ(beyond.status, 1);
    EXPECT_NE(beyond.err.find("beyond S-records with 2-byte addresses"), std::string::npos)
        << beyond.err;
}

TEST(Cli, SeveralInputsMergeAsSrecCatMergesThem) {
    if (!test::HaveSrecCat()) GTEST_SKIP() << "srec_cat (Debian package srecord) is needed";
    ScratchFolder folder;
    // The names end in .hex because the files are Intel HEX; srec_cat's ranges stop before their
    // second address.
    const auto generate = [&](const char* name, const std::string& how) {
        WriteWholeFile(folder / name,
                       test::ToolOutput("srec_cat -generate " + how + " -o - -intel"));
    };
    generate("boot.hex",
             "0x08000000 0x08002000 -repeat-string boot -execution-start-address=0x08000101");
    generate("app.hex",
             "0x08004000 0x08007000 -repeat-string app -execution-start-address=0x08004101");
    generate("patch.hex", "0x08001000 0x08001010 -repeat-string PATCH");
    std::string bytes(5000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
    WriteWholeFile(folder / "app.bin", bytes);
    const std::string dir = "cd " + folder.Path().string() + " && ";
    // srec_cat's own join of REFERENCE, compared with out.hex.
    const auto same = [&](const std::string& reference) {
        // srec_cat builds ref.hex and srec_cmp compares it with the out.hex of the last run. The
        // && makes a failure of either tool count as "not the same".
        const std::string command = dir + "srec_cat " + reference +
                                    " -o ref.hex -intel 2>/dev/null && srec_cmp out.hex -intel "
                                    "ref.hex -intel >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    };

    // The boot loader and the application in one file, as srec_cat joins them.
    Outcome outcome =
        RunCli(folder, {"--fill=none", "--start-address=keep", "boot.hex", "app.hex", "out.hex"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(same("boot.hex -intel app.hex -intel"));
    // 0x2000 bytes of boot loader and 0x3000 of application are 20480. The gap between them,
    // 0x08002000 to 0x08003FFF, is not counted.
    EXPECT_NE(outcome.err.find("boot.hex: Intel HEX, app.hex: Intel HEX; 20480 bytes, "
                               "0x08000000 to 0x08006FFF -> out.hex: "),
              std::string::npos)
        << outcome.err;
    // The first start address is kept, the other told of.
    EXPECT_NE(outcome.err.find("warning: app.hex: start address 0x08004101 passed over; "
                               "0x08000101 of boot.hex kept"),
              std::string::npos)
        << outcome.err;
    EXPECT_NE(ReadWholeFile(folder / "out.hex").find(":0400000508000101"), std::string::npos);

    // A patch over the boot loader with other bytes: an error by default.
    outcome = RunCli(folder, {"--fill=none", "boot.hex", "patch.hex", "out2.hex"});
    EXPECT_EQ(outcome.status, 1);
    // 0x50 is the "P" that PATCH begins with. The message gives the first address in conflict and
    // both values, the later input's first.
    EXPECT_TRUE(
        outcome.err.starts_with("bytequill-cli: patch.hex writes 0x08001000 with "
                                "another byte than boot.hex: 0x50 against "))
        << outcome.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "out2.hex"));
    // --overlap=last: the patch wins, as srec_cat's -multiple with the patch last.
    outcome = RunCli(folder, {"--fill=none", "--overlap=last", "boot.hex", "patch.hex", "out.hex"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.err.find("warning: patch.hex: 16 bytes also written by boot.hex, "),
              std::string::npos)
        << outcome.err;
    // Cutting the patch's range out of the boot loader before joining gives what "the last one
    // wins" means, without srec_cat having to settle an overlap.
    EXPECT_TRUE(same("boot.hex -intel -exclude 0x08001000 0x08001010 patch.hex -intel"));
    outcome =
        RunCli(folder, {"--fill=none", "--overlap=first", "boot.hex", "patch.hex", "out.hex"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(same("boot.hex -intel"));
    // The same bytes twice are no overlap to choose about, only told.
    outcome = RunCli(folder, {"--fill=none", "boot.hex", "boot.hex", "out.hex"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // 8192 is the whole of boot.hex. Equal bytes cause no conflict, so the default --overlap does
    // not refuse them.
    EXPECT_NE(outcome.err.find(", 8192 bytes written alike by two inputs -> out.hex"),
              std::string::npos)
        << outcome.err;

    // A binary placed at 0x08000000, and moved there after a record file.
    outcome = RunCli(folder, {"--fill=none", "--offset=0x08000000", "app.bin", "out.hex"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(same("app.bin -binary -offset 0x08000000"));
    outcome =
        RunCli(folder, {"--fill=none", "app.hex", "--offset=0x08010000", "app.bin", "out.hex"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // The offset stands between the two inputs and moves only the binary after it; the records of
    // app.hex stay where they are.
    EXPECT_TRUE(same("app.hex -intel app.bin -binary -offset 0x08010000"));
    outcome = RunCli(folder, {"--fill=none", "--offset=-0x08000000", "boot.hex", "out.hex"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(same("boot.hex -intel -offset -0x08000000"));
    // Out of the address space: an error naming the input and the address.
    outcome = RunCli(folder, {"--offset=-0x08000001", "boot.hex", "out3.hex"});
    // 0x08000000 - 0x08000001 is -1. The offset appears in decimal in the message, the address in
    // hexadecimal.
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "bytequill-cli: boot.hex: --offset=-134217729 moves 0x08000000 below 0; nothing "
              "was written\n");
    outcome = RunCli(folder, {"--offset=0xF8000000", "app.hex", "out3.hex"});
    EXPECT_EQ(outcome.status, 1);
    // The lowest address, 0x08004000, would land at 0x100004000, past the last one that 32 bits
    // can hold.
    EXPECT_NE(outcome.err.find("above 0xFFFFFFFF"), std::string::npos) << outcome.err;
}

// Scattered runs at 0x08000000, above 0x80000000 and below 0xFFFFFFFF, made
// by srec_cat from a seed: the input of the operations' peer checks. EVEN
// keeps every run on even addresses and of even length.
std::string ScatteredRuns(unsigned seed, bool even, bool lowOnly = false) {
    // The C++ standard fixes the sequence of mt19937, and only remainders are taken from it, so a
    // seed gives the same runs on every machine.
    std::mt19937 random(seed);
    std::string command = "srec_cat";
    const int64_t bases[] = {0x08000000, 0x80000000, 0xFFFF0000};
    for (const int64_t base : bases) {
        // LOWONLY keeps just the runs at 0x08000000.
        if (lowOnly && base != bases[0]) break;
        // A run is at most 300 bytes and a gap at most 2000, so six of them stay within about
        // 14000 bytes of the base. The runs from 0xFFFF0000 therefore end below the top of the
        // space, and the low ones well inside the 64 KiB that other checks fill or pad.
        int64_t at = base + random() % 64;
        for (int run = 0; run < 6; ++run) {
            int64_t length = 1 + random() % 300;
            // The start is rounded down and the length up, so 5 bytes from an odd address become 6
            // from the even one before it. The bases are even, so a start never falls below its
            // base.
            if (even) {
                at &= ~int64_t{1};
                length = (length + 1) & ~int64_t{1};
            }
            command += " -generate " + HexAddress(at) + " " + HexAddress(at + length) +
                       " -repeat-string R" + std::to_string(run) + "x" + std::to_string(random());
            // At least one address stays free after each run, so two runs never touch and merge
            // into one.
            at += length + 1 + random() % 2000;
            if (even) at = (at + 1) & ~int64_t{1};
        }
    }
    return test::ToolOutput(command + " -execution-start-address=0x08000101 -o - -intel");
}

TEST(CliOperations, EachOperationAsThePeerThatDoesIt) {
    if (!test::HaveSrecCat()) GTEST_SKIP() << "srec_cat (Debian package srecord) is needed";
    ScratchFolder folder;
    const std::string dir = "cd " + folder.Path().string() + " && ";
    // Our output and the peer's the same data by srec_cmp.
    const auto same = [&](const std::string& ours, const std::string& peer) {
        return std::system((dir + "srec_cmp " + ours + " " + peer + " >/dev/null 2>&1").c_str()) ==
               0;
    };
    // The seed is also printed with each failure, so the same input can be made again.
    for (const unsigned seed : {1u, 2u, 3u}) {
        WriteWholeFile(folder / "in.hex", ScatteredRuns(seed, false));
        // A range START-END here includes END, while srec_cat's stops before its second number:
        // 0x080007FF on the left is 0x08000800 on the right, and +2K from 0x08000100 ends at
        // 0x08000900. Several --crop options side by side keep the union of their ranges. The two
        // rows with crop and fill in different orders must not give the same result.
        const struct {
            std::vector<std::string> ours;
            std::string srecCat;  // its filters after the input
        } cases[] = {
            {{"--crop=0x08000100-0x080007FF"}, "-crop 0x08000100 0x08000800"},
            {{"--crop=0x08000100+2K", "--crop=0x80000000-0x8000FFFF"},
             "-crop 0x08000100 0x08000900 0x80000000 0x80010000"},
            {{"--crop=0xFFFF0100-0xFFFFFFFF"}, "-crop 0xFFFF0100 0x100000000"},
            {{"--exclude=0x08000100+0x300", "--exclude=0x80000000-0xFFFF00FF"},
             "-exclude 0x08000100 0x08000400 -exclude 0x80000000 0xFFFF0100"},
            {{"--fill-range=0x08000000+64K"}, "-fill 0xFF 0x08000000 0x08010000"},
            {{"--fill-byte=0", "--fill-range=0xFFFFF000-0xFFFFFEFF"},
             "-fill 0x00 0xFFFFF000 0xFFFFFF00"},  // srec_cat never ends a fill at the top
            // In the order given: filled then cropped, or cropped then filled.
            {{"--fill-range=0x08000000+64K", "--crop=0x08000200+0x100"},
             "-fill 0xFF 0x08000000 0x08010000 -crop 0x08000200 0x08000300"},
            {{"--crop=0x08000000+0x400", "--fill-range=0x08000000+0x800"},
             "-crop 0x08000000 0x08000400 -fill 0xFF 0x08000000 0x08000800"},
            {{"--offset=-0x08000000"}, "-offset -0x08000000"},
            {{"--offset=0x100"}, "-offset 0x100"},
        };
        for (const auto& c : cases) {
            // --fill=none writes just the data and the ranges filled on request, so srec_cmp sees
            // what the operations did and no other fill.
            std::vector<std::string> arguments = {"-q", "--fill=none", "--start-address=keep"};
            arguments.insert(arguments.end(), c.ours.begin(), c.ours.end());
            arguments.insert(arguments.end(), {"in.hex", "out.hex"});
            const std::string what = std::to_string(seed) + ": " + c.srecCat;
            const Outcome outcome = RunCli(folder, arguments);
            ASSERT_EQ(outcome.status, 0) << what << "\n" << outcome.err;
            ASSERT_EQ(std::system((dir + "srec_cat in.hex -intel " + c.srecCat +
                                   " -o ref.hex -intel >/dev/null 2>&1")
                                      .c_str()),
                      0)
                << what;
            EXPECT_TRUE(same("out.hex -intel", "ref.hex -intel")) << what;
            // The start address moves with the data, as srec_cat moves it;
            // a crop keeps it, where srec_cat drops one outside the range.
            const auto start = [&](const char* file) {
                const std::string info = test::ToolOutput(dir + "srec_info " + file + " -intel");
                const size_t at = info.find("Execution Start Address: ");
                // 25 is the length of the label with its blank, and the 8 characters after it are
                // the address. No label gives an empty string.
                return at == std::string::npos ? std::string() : info.substr(at + 25, 8);
            };
            const std::string theirs = start("ref.hex");
            // An empty answer from the peer means that it dropped the start address. The output
            // must then still have the original, 0x08000101.
            EXPECT_EQ(start("out.hex"), theirs.empty() ? "08000101" : theirs) << what;
        }

        // Against objcopy: a .bin of the flash's size, and 16-bit words swapped.
        WriteWholeFile(folder / "low.hex", ScatteredRuns(seed, true, true));
        // The binary begins at the lowest data byte on both sides and is filled with 0xFF up to,
        // but not including, 0x08010000.
        Outcome outcome = RunCli(folder, {"-q", "--verify", "-O", "binary", "--pad-to=0x08010000",
                                          "low.hex", "out.bin"});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        ASSERT_EQ(std::system((dir + "objcopy -I ihex -O binary --gap-fill 0xFF --pad-to "
                                     "0x08010000 low.hex ref.bin")
                                  .c_str()),
                  0);
        EXPECT_TRUE(ReadWholeFile(folder / "out.bin") == ReadWholeFile(folder / "ref.bin"));
        outcome = RunCli(folder, {"--fill=none", "--swap=2", "low.hex", "out.hex"});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        // The runs of low.hex begin on even addresses and have even lengths, so each byte has its
        // partner for the swap and there is nothing to warn about.
        EXPECT_EQ(outcome.err.find("warning"), std::string::npos) << outcome.err;
        ASSERT_EQ(std::system(
                      (dir + "objcopy -I ihex -O ihex --reverse-bytes=2 low.hex ref.hex").c_str()),
                  0);
        EXPECT_TRUE(same("out.hex -intel", "ref.hex -intel")) << seed;
    }
}

TEST(CliOperations, PlacedInputsAndTheStartAddressAsAsked) {
    ScratchFolder folder;
    // "A" is at 0x08000010, "B" at 0x08000011, and the start address points at the "B".
    WriteWholeFile(folder / "app.hex",
                   test::IntelHexRecord(4, 0, std::string("\x08\x00", 2)) +
                       test::IntelHexRecord(0, 0x10, "AB") +
                       test::IntelHexRecord(5, 0, std::string("\x08\x00\x00\x11", 4)) +
                       ":00000001FF\r\n");
    WriteWholeFile(folder / "b.bin", "CD");
    // With --place-at=0x100 the lowest address, 0x08000010, becomes 0x100, and the start address
    // moves by the same distance to 0x101. In the second row the first b.bin takes the later
    // --place-at and lands at 0x100, the second takes --offset=0x10; the output is in order of
    // address, not of input.
    const struct {
        std::vector<std::string> arguments;
        std::string out;
    } cases[] = {
        // The lowest address lands at ADDRESS; the start address comes along.
        {{"--place-at=0x100", "app.hex"},
         test::IntelHexRecord(0, 0x100, "AB") +
             test::IntelHexRecord(5, 0, std::string("\0\0\x01\x01", 4))},
        // The later of --offset and --place-at reaches the inputs after it.
        {{"--offset=0x20", "--place-at=0x100", "b.bin", "--offset=0x10", "b.bin"},
         test::IntelHexRecord(0, 0x10, "CD") + test::IntelHexRecord(0, 0x100, "CD")},
        {{"--start-address=0x1234", "b.bin"},
         test::IntelHexRecord(0, 0, "CD") +
             test::IntelHexRecord(5, 0, std::string("\0\0\x12\x34", 4))},
        {{"--start-address=keep", "--start-address=drop", "app.hex"},
         test::IntelHexRecord(4, 0, std::string("\x08\x00", 2)) +
             test::IntelHexRecord(0, 0x10, "AB")},
    };
    for (const auto& c : cases) {
        // --start-address=keep comes first here, so a row that gives the option again shows that
        // the last one counts.
        std::vector<std::string> arguments = {"-q", "--fill=none", "--start-address=keep"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.push_back("-");
        const Outcome outcome = RunCli(folder, arguments);
        EXPECT_EQ(outcome.status, 0) << c.arguments[0] << outcome.err;
        EXPECT_EQ(outcome.out, c.out + ":00000001FF\r\n") << c.arguments[0];
    }
    // What each operation did is in the summary; a start address moved out
    // of the space is an error.
    Outcome outcome = RunCli(folder, {"--fill=none", "--crop=0x08000000+0x11",
                                      "--pad-to=0x08000020", "app.hex", "out.hex"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The crop to 0x08000010 keeps the "A" and drops the "B". Padding then fills 0x08000011 to
    // 0x0800001F, 15 bytes, which makes 16 with the "A". The three records are address, data and
    // end, as the start address is not written by default.
    EXPECT_EQ(outcome.err,
              "--crop kept 0x08000000 to 0x08000010: 1 byte; 1 byte outside dropped\n"
              "--pad-to filled 15 bytes\n"
              "app.hex: Intel HEX; 16 bytes, 0x08000010 to 0x0800001F -> out.hex: 3 records\n");
    WriteWholeFile(folder / "late.hex",
                   test::IntelHexRecord(0, 0x10, "AB") +
                       test::IntelHexRecord(5, 0, std::string("\0\0\0\x01", 4)) +
                       ":00000001FF\r\n");
    // Not written, the start address moved out is no reason to refuse;
    // asked to be kept, it is.
    outcome = RunCli(folder, {"--offset=-0x10", "late.hex", "out.hex"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    outcome = RunCli(folder, {"--start-address=keep", "--offset=-0x10", "late.hex", "out.hex"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "bytequill-cli: late.hex: --offset=-16 moves the start address 0x00000001 out of "
              "0x00000000 to 0xFFFFFFFF; nothing was written\n");
    outcome = RunCli(folder, {"--place-at=0xFFFFFFFF", "b.bin", "out.hex"});
    EXPECT_EQ(outcome.status, 1);
    // The lowest byte would fit at the last address; the second, at 0x00000001 before the move, is
    // the one that goes over the end.
    EXPECT_EQ(outcome.err,
              "bytequill-cli: b.bin: --place-at=0xFFFFFFFF moves 0x00000001 above 0xFFFFFFFF; "
              "nothing was written\n");
}

// The termination record holds the whole start address, whatever the data
// records' address length, as srec_cat writes it.
TEST(CliOperations, SRecordTerminationAsWideAsTheStartAddress) {
    if (!test::HaveSrecCat()) GTEST_SKIP() << "srec_cat (Debian package srecord) is needed";
    ScratchFolder folder;
    // The three data addresses call for S1, S2 and S3 records, and the start addresses run from
    // one significant byte to four, so the termination is at times wider, at times narrower than
    // the data records.
    for (const char* data : {"0x0000", "0x123400", "0x12345600"}) {
        for (const char* start : {"0x12", "0x1234", "0x123456", "0x12345678", "0xFFFFFFFF"}) {
            const std::string what = std::string(data) + " " + start;
            WriteWholeFile(folder / "in.hex",
                           test::ToolOutput(std::string("srec_cat -generate ") + data + " " +
                                            HexAddress(std::stoll(data, nullptr, 16) + 4) +
                                            " -constant 0x5A -execution-start-address=" + start +
                                            " -o - -intel"));
            const Outcome outcome =
                RunCli(folder, {"-q", "--verify", "--fill=none", "--start-address=keep", "-O",
                                "s-records", "in.hex", "out.srec"});
            ASSERT_EQ(outcome.status, 0) << what << outcome.err;
            // Where the start address is the wider, srec_cat's termination;
            // else the one that matches the data records, which srec_cat
            // would narrow to the start address.
            const std::string ours = ReadWholeFile(folder / "out.srec");
            const std::string theirs = test::ToolOutput("srec_cat " + (folder / "in.hex").string() +
                                                        " -intel -o - -motorola");
            // The last record begins after the last line break that has an S behind it; the file's
            // final line break has none.
            const std::string last = ours.substr(ours.rfind("\nS") + 1);
            const std::string theirLast = theirs.substr(theirs.rfind("\nS") + 1);
            // S7 is the widest, S9 the narrowest; S1 data go with S9.
            const char matching = static_cast<char>('0' + 10 - (ours[ours.find('\n') + 2] - '0'));
            // A smaller digit means a wider address. For data at 0 and the start address 0x123456,
            // srec_cat writes S8 where S1 data would take S9, and the output must be that same
            // record with CR LF in place of its LF. For data at 0x12345600 and the start address
            // 0x12 it writes S9, but here S7 has to stand.
            if (theirLast[1] <= matching)
                EXPECT_EQ(last, theirLast.substr(0, theirLast.size() - 1) + "\r\n") << what;
            else
                EXPECT_EQ(last[1], matching) << what;
            const std::string info =
                test::ToolOutput("srec_info " + (folder / "out.srec").string());
            EXPECT_NE(info.find("Execution Start Address: " +
                                HexAddress(std::stoll(start, nullptr, 16)).substr(2)),
                      std::string::npos)
                << what << "\n"
                << info;
        }
    }
}

// CRCs and checksums over a range with gaps, as srec_cat computes them
// over the same range filled with 0xFF.
TEST(CliOperations, CrcsAndChecksumsAsSrecCatComputesThem) {
    if (!test::HaveSrecCat()) GTEST_SKIP() << "srec_cat (Debian package srecord) is needed";
    ScratchFolder folder;
    WriteWholeFile(folder / "in.hex", ScatteredRuns(4, false, true));
    const std::string dir = "cd " + folder.Path().string() + " && ";
    const std::string range = "0x08000000 0x08001000", at = "0x08002000";
    // Each row pairs an option with srec_cat's filter for the same sum. negate is the two's
    // complement and complement the inverted bits. The ending l-e or b-e is the byte order in
    // which the value is stored.
    const struct {
        std::string ours;
        std::string srecCat;
        int size;
    } cases[] = {
        {"--crc=CRC-32", "-crc32-l-e", 4},
        {"--crc=crc-32/iso-hdlc,big-endian", "-crc32-b-e", 4},
        {"--crc=CRC-32/MPEG-2,words=le32", "-stm32-l-e", 4},
        {"--checksum=sum8", "-checksum-positive-l-e", 1},
        {"--checksum=sum16,negate", "-checksum-negative-l-e", 2},
        {"--checksum=sum32,complement,big-endian", "-checksum-bitnot-b-e", 4},
    };
    for (const auto& c : cases) {
        const Outcome outcome = RunCli(
            folder,
            {"--fill=none", c.ours + ",at=" + at + ",over=0x08000000+4K", "in.hex", "out.hex"});
        ASSERT_EQ(outcome.status, 0) << c.ours << outcome.err;
        EXPECT_NE(outcome.err.find("gap bytes inside its range 0x08000000 to 0x08000FFF were "
                                   "counted as 0xFF"),
                  std::string::npos)
            << outcome.err;
        // srec_cat's checksum filters also need the length of the result and the width of the
        // units they add, here single bytes. The CRC filters need only the address.
        const std::string checksum = c.srecCat.starts_with("-checksum") ? " 1" : "";
        const std::string reference =
            "in.hex -intel -crop " + range + " -fill 0xFF " + range + " " + c.srecCat + " " + at +
            (checksum.empty() ? "" : " " + std::to_string(c.size) + checksum);
        // Cuts both files down to the stored value, so the dumps compare its bytes and its place
        // and nothing of the rest.
        const std::string dump =
            " -crop " + at + " " + HexAddress(0x08002000 + c.size) + " -o - -hex-dump";
        const std::string theirs =
            test::ToolOutput(dir + "srec_cat '(' " + reference + " ')'" + dump);
        // Two commands that both failed would give two empty dumps, and those would be equal.
        EXPECT_FALSE(theirs.empty()) << reference;
        EXPECT_EQ(test::ToolOutput(dir + "srec_cat out.hex -intel" + dump), theirs) << c.ours;
    }
    // A CRC inside its own range, a bad model: usage errors; a CRC on data
    // that is there already: an error that names both.
    Outcome outcome =
        RunCli(folder, {"--crc=CRC-32,at=0x08000100,over=0x08000000+4K", "in.hex", "out2.hex"});
    // The conflict is visible in the option itself, before a file is read, so it is a usage error:
    // 2.
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err,
              "bytequill-cli: --crc=CRC-32,at=0x08000100,over=0x08000000+4K: its place "
              "0x08000100 lies inside its range 0x08000000 to 0x08000FFF\n" +
                  kHelpHint);
    outcome = RunCli(folder, {"--crc=CRC-17/NOPE", "in.hex", "out2.hex"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find("unknown CRC model 'CRC-17/NOPE'"), std::string::npos);
    WriteWholeFile(folder / "data.bin", "0123456789ABCDEF");
    outcome = RunCli(folder, {"--crc=CRC-16/MODBUS,at=4,over=0x100+16", "data.bin", "out2.hex"});
    // The 16 bytes of data.bin lie at 0x0 to 0xF, and a two-byte CRC at 4 would write over two of
    // them. This depends on the data, so the status is 1.
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "bytequill-cli: --crc: its place 0x00000004 to 0x00000005 lies on the data at "
              "0x00000000 to 0x0000000F; nothing was written\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "out2.hex"));
}

// Stamps over data and gaps, and a CRC that --info checks afterwards: a
// value that no longer matches is exit 1.
TEST(CliOperations, StampsAndTheirCrcCheckedByInfo) {
    ScratchFolder folder;
    // Eight bytes at 0 to 7. The --set below puts three at 6 to 8: two replace "G" and "H", the
    // third is new, hence "2 bytes of the data there changed".
    WriteWholeFile(folder / "app.bin", "ABCDEFGH");
    Outcome outcome =
        RunCli(folder, {"--fill=none", "--set=0x6:5A5B5C", "--set-u16=0x10:0x1234,big-endian",
                        "--set-u32=0x14:305419896", "--set-text=0x18:v1\\0", "--crc=CRC-16/MODBUS",
                        "app.bin", "out.hex"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.err.find("--set wrote 3 bytes at 0x00000006, 2 bytes of the data there "
                               "changed\n"),
              std::string::npos)
        << outcome.err;
    TSparseImage image;
    ASSERT_EQ(LoadImage((folder / "out.hex").string(), image, {}), TImageFormat::IntelHex);
    // 0x1B bytes of data and stamps, then the CRC's two. The buffer starts out as zeros, so the
    // 0xFF expected in the gaps can come only from Read.
    std::string bytes(0x1D, '\0');
    image.Read(0, {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()});
    // Traced by address: the stamp 5A 5B 5C at 6 to 8; 0x1234 with its high byte first at 0x10;
    // 305419896, which is 0x12345678, with its low byte first at 0x14; "v1" and the NUL of \0 at
    // 0x18 to 0x1A. The lengths 16 and 11 are needed for that NUL.
    const std::string data = std::string("ABCDEFZ[\\\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 16) +
                             std::string("\x12\x34\xFF\xFF\x78\x56\x34\x12v1\0", 11);
    EXPECT_EQ(bytes.substr(0, 0x1B), data);
    const uint64_t crc = ComputeCrc(*FindCrcModel("CRC-16/MODBUS"),
                                    {reinterpret_cast<const uint8_t*>(data.data()), data.size()});
    // Without a place of its own the CRC follows the last data byte, 0x1A, with the low byte
    // first.
    EXPECT_EQ(uint8_t(bytes[0x1B]) | uint8_t(bytes[0x1C]) << 8, crc);

    // With --info the same option checks and does not write. The file now ends at 0x1C, and the
    // last two bytes are taken as the value over those before them.
    outcome = RunCli(folder, {"--info", "--crc=CRC-16/MODBUS", "out.hex"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("\ncrc: CRC-16/MODBUS width=16,"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find(", over 0x00000000 to 0x0000001A, at 0x0000001B little-endian: "
                               "computed " +
                               HexValue(crc, 2) + ", found " + HexValue(crc, 2) + ": matches\n"),
              std::string::npos)
        << outcome.out;
    // --set changes the first byte from 0x41 to 0x00 before the check, in memory only, so the CRC
    // found no longer fits.
    outcome = RunCli(folder, {"--info", "--set=0:00", "--crc=CRC-16/MODBUS", "out.hex"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.out.find(": differs\n"), std::string::npos) << outcome.out;

    // Each of these is a fault of the command line and exits with 2. --set-u32 at 0xFFFFFFFE would
    // need four addresses where two are left. negate and complement are refused together in either
    // order, also with another part between them.
    const struct {
        const char* argument;
        const char* message;
    } refused[] = {
        {"--set=0x10:ABC",
         "invalid value '0x10:ABC' for --set (expected an even number of hex "
         "digits)"},
        {"--set=0x10:GG", "invalid value '0x10:GG' for --set (expected hex digits)"},
        {"--set=10", "invalid value '10' for --set (expected ADDRESS:...)"},
        {"--set-u16=0:0x10000",
         "invalid value '0:0x10000' for --set-u16 (expected a NUMBER from "
         "0 to 0xFFFF)"},
        {"--serial=0x10:5-3",
         "invalid value '0x10:5-3' for --serial (expected FIRST-LAST, FIRST "
         "at most LAST, LAST at most 0xFFFFFFFF)"},
        {"--serial=0x10:1-2",
         "--serial needs an OUTPUT that holds {serial}, such as "
         "fw-{serial}.hex"},
        {"--set-u32=0xFFFFFFFE:1",
         "invalid value '0xFFFFFFFE:1' for --set-u32 (it reaches past "
         "0xFFFFFFFF)"},
        {"--checksum=sum8,negate,complement",
         "--checksum=sum8,negate,complement: negate and complement are two forms of the sum; "
         "give one"},
        {"--checksum=sum16,complement,at=0x40,negate",
         "--checksum=sum16,complement,at=0x40,negate: negate and complement are two forms of "
         "the sum; give one"},
    };
    for (const auto& c : refused) {
        outcome = RunCli(folder, {c.argument, "app.bin", "x.hex"});
        EXPECT_EQ(outcome.status, 2) << c.argument;
        EXPECT_EQ(outcome.err, "bytequill-cli: " + std::string(c.message) + "\n" + kHelpHint);
    }
}

// A series whose files are mostly fill tells so once, not once a file.
TEST(CliOperations, ASeriesTellsOfMostlyFillOnce) {
    ScratchFolder folder;
    // One byte at 2 MiB: written from address 0, nearly the whole of each file is fill, which is
    // what calls for the warning.
    WriteWholeFile(folder / "fw.hex", test::OneByteAt(0x00200000));
    const Outcome outcome =
        RunCli(folder, {"--fill=zero", "--serial=0x10:1-3", "fw.hex", "dev-{serial}.hex"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::string warning = "bytequill-cli: warning: dev-1.hex: ";
    ASSERT_NE(outcome.err.find(warning), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("--fill=none writes only the data"), std::string::npos);
    // The second and third file are just as full of fill and get no warning of their own.
    EXPECT_EQ(outcome.err.find("warning: dev-2.hex"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("warning: dev-3.hex"), std::string::npos) << outcome.err;
}

// A series for production: each file holds its own number and a CRC over
// it that --info finds matching; a file that cannot be written stops the
// series, which names what was written.
TEST(CliOperations, ASerialSeriesWritesOneFileANumber) {
    ScratchFolder folder;
    WriteWholeFile(folder / "app.bin", "application");
    // The number lies at 0x20 to 0x23 and so inside the CRC's range, 0x00 to 0x2F. The CRC stands
    // just behind that range, at 0x30, where it does not count itself.
    const std::vector<std::string> series = {"-q", "--fill=none", "--serial=0x20:98-100,big-endian",
                                             "--crc=CRC-32,at=0x30,over=0-0x2F", "app.bin"};
    std::vector<std::string> arguments = series;
    arguments.push_back("dev-{serial}.hex");
    Outcome outcome = RunCli(folder, arguments);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::set<uint64_t> crcs;
    for (const int number : {98, 99, 100}) {
        // The names are padded to the digits of the last number, 100, so 98 becomes dev-098.hex.
        const std::string name =
            "dev-" + std::string(number < 100 ? "0" : "") + std::to_string(number) + ".hex";
        TSparseImage image;
        ASSERT_EQ(LoadImage((folder / name).string(), image, {}), TImageFormat::IntelHex) << name;
        uint8_t stamp[4];
        image.Read(0x20, stamp);
        // Puts the four bytes together with the highest first, as big-endian in the --serial
        // option asks.
        EXPECT_EQ(stamp[0] << 24 | stamp[1] << 16 | stamp[2] << 8 | stamp[3], number) << name;
        uint8_t crc[4];
        image.Read(0x30, crc);
        crcs.insert(uint64_t{crc[0]} | uint64_t{crc[1]} << 8 | uint64_t{crc[2]} << 16 |
                    uint64_t{crc[3]} << 24);
        const Outcome checked =
            RunCli(folder, {"--info", "--crc=CRC-32,at=0x30,over=0-0x2F", name});
        EXPECT_EQ(checked.status, 0) << name << checked.err;
        EXPECT_NE(checked.out.find(": matches\n"), std::string::npos) << checked.out;
    }
    // Three different values show that the CRC is computed anew after each number is stamped, and
    // not once for the series.
    EXPECT_EQ(crcs.size(), 3u) << "each file has the CRC of its own number";

    // A folder under the name of the second file makes the converter fail there, after the first
    // file is done.
    std::filesystem::create_directory(folder / "run-099.hex");
    arguments = series;
    arguments.push_back("run-{serial}.hex");
    outcome = RunCli(folder, arguments);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("\nbytequill-cli: the series stopped; written: run-098.hex\n"),
              std::string::npos)
        << outcome.err;
    EXPECT_TRUE(std::filesystem::exists(folder / "run-098.hex"));
    // The series does not go on past the failure to the files that could still be written.
    EXPECT_FALSE(std::filesystem::exists(folder / "run-100.hex"));
}

TEST(Cli, OffsetAndInputFormatReachTheInputsThatFollow) {
    ScratchFolder folder;
    WriteWholeFile(folder / "a.bin", "AB");
    WriteWholeFile(folder / "b.bin", "CD");
    // In the last row both inputs follow --offset=2, which has replaced --offset=4, and so lie on
    // the same two bytes; --overlap=last leaves the "CD" of the later one. The output is in order
    // of address, so the input with the lower offset comes first.
    const struct {
        std::vector<std::string> arguments;
        std::string out;
    } cases[] = {
        // One input takes them wherever they stand, as before.
        {{"--offset=0x10", "a.bin", "-"}, test::IntelHexRecord(0, 0x10, "AB") + ":00000001FF\r\n"},
        {{"a.bin", "-", "--offset=0x10"}, test::IntelHexRecord(0, 0x10, "AB") + ":00000001FF\r\n"},
        // Several: each input takes the last one before it.
        {{"a.bin", "--offset=0x10", "b.bin", "-"},
         test::IntelHexRecord(0, 0, "AB") + test::IntelHexRecord(0, 0x10, "CD") +
             ":00000001FF\r\n"},
        {{"--offset=0x20", "a.bin", "--offset=0x10", "b.bin", "-"},
         test::IntelHexRecord(0, 0x10, "CD") + test::IntelHexRecord(0, 0x20, "AB") +
             ":00000001FF\r\n"},
        {{"--offset=4", "--offset=2", "a.bin", "b.bin", "-"},
         test::IntelHexRecord(0, 2, "CD") + ":00000001FF\r\n"},
    };
    for (const auto& c : cases) {
        // Without the fill the output shows just the bytes and where they went.
        std::vector<std::string> arguments = {"-q", "--fill=none", "--overlap=last"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const Outcome outcome = RunCli(folder, arguments);
        std::string call;
        for (const std::string& word : c.arguments) call += word + " ";
        EXPECT_EQ(outcome.status, 0) << call << outcome.err;
        EXPECT_EQ(outcome.out, c.out) << call;
    }
    // -I reaches only what follows it: a record-like text read as binary.
    WriteWholeFile(folder / "text.hex", ":00000001FF\r\n");
    const Outcome typed = RunCli(
        folder, {"-q", "--fill=none", "a.bin", "-I", "binary", "--offset=0x100", "text.hex", "-"});
    EXPECT_EQ(typed.status, 0) << typed.err;
    // The eleven characters and the line end of text.hex appear as data at 0x100; detected by its
    // content, the same file would have given no data at all.
    EXPECT_EQ(typed.out, test::IntelHexRecord(0, 0, "AB") +
                             test::IntelHexRecord(0, 0x100, ":00000001FF\r\n") + ":00000001FF\r\n");
}

TEST(CliFaults, DataAtOrAbove2GiBAreNotWrittenFromAddressZero) {
    ScratchFolder folder;
    // 0x80000000 is 2 GiB. The image from address 0 would be 2^31 + 1 bytes, about 67 million
    // lines of 77 characters, which is the 4.8 GiB in the message.
    WriteWholeFile(folder / "top.hex", test::OneByteAt(0x80000000));
    const Outcome refused = RunCli(folder, {"top.hex", "out.hex"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "bytequill-cli: out.hex: the data reach 0x80000000; written with --fill=zero from "
              "address 0 the output would be 4.8 GiB; --fill=gaps writes only 0x80000000 to "
              "0x80000000; nothing was written\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "out.hex"));
    // One byte lower fits an image from address 0; without the fill it is
    // one record.
    WriteWholeFile(folder / "below.hex", test::OneByteAt(0x7FFFFFFF));
    const Outcome below = RunCli(folder, {"-q", "--fill=gaps", "below.hex", "-"});
    EXPECT_EQ(below.status, 0) << below.err;
    // The highest address below the limit, 0x7FFFFFFF: upper half 7FFF in the type 4 record,
    // offset FFFF in the data record.
    EXPECT_EQ(below.out, test::IntelHexRecord(4, 0, "\x7F\xFF") +
                             test::IntelHexRecord(0, 0xFFFF, "A") + ":00000001FF\r\n");
}

TEST(CliFaults, AnImageLargerThanTheMemoryIsRefused) {
    if (test::kAddressSanitizer)
        GTEST_SKIP() << "the sanitizers need more address space than the limit";
    ScratchFolder folder;
    // A 128 MiB binary where 96 MiB of address space may be had.
    WriteWholeFile(folder / "big.bin", std::string(128u << 20, '\x5A'));
    // RunCli adds 64 MiB to the 32 MiB given here. The failed allocation has to end in a message
    // and exit 1, not in a signal, which would show as 128 or more.
    const Outcome memory = RunCli(folder, {"big.bin", "out.hex"}, "", nullptr, 32u << 20);
    EXPECT_EQ(memory.status, 1);
    EXPECT_EQ(memory.err, "bytequill-cli: Out of memory\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "out.hex"));
}

struct TerminalRun {
    std::string screen;
    // Stays false when the prompt never came or the text could not be written whole.
    bool typed = false;
    int status = -1;
};

// Runs the converter in FOLDER with ARGUMENTS on a pseudo-terminal; once
// PROMPT shows there, types TEXT, then reads until the converter is done.
// Nothing when no pseudo-terminal can be had.
std::optional<TerminalRun> RunOnTerminal(const ScratchFolder& folder,
                                         std::vector<std::string> arguments,
                                         const std::string& prompt, const std::string& text) {
    // ARGUMENTS is taken by value because argv needs pointers to characters that are not const.
    int terminal = -1;
    // forkpty makes the new terminal the child's controlling terminal and its three standard
    // streams, so questions and messages come out together on one screen.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) return std::nullopt;
    if (child == 0) {
        if (chdir(folder.Path().c_str()) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(BYTEQUILL_CLI)};
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(BYTEQUILL_CLI, argv.data());
        _exit(127);
    }
    TerminalRun run;
    for (;;) {
        pollfd ready{terminal, POLLIN, 0};
        // The 10 seconds count from the last output and not from the start, so a long run that
        // keeps printing is not cut off. After a kill the status below is 137.
        if (poll(&ready, 1, 10000) <= 0) {
            kill(child, SIGKILL);  // still waiting after 10 s: it would never end
            break;
        }
        char buffer[256];
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        // Once the child has gone and its side is closed, Linux answers the read with an error and
        // not with 0; both end the loop.
        if (got <= 0) break;
        run.screen.append(buffer, static_cast<size_t>(got));
        // The prompt is looked for in all that has come so far, since a single read may bring only
        // part of it. typed keeps the text from being sent a second time.
        if (!run.typed && run.screen.find(prompt) != std::string::npos) {
            run.typed =
                write(terminal, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(terminal);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// On a terminal the converter asks at a checksum error, and takes the answer
// typed there.
TEST(Cli, AsksOnTheTerminalByDefault) {
    ScratchFolder folder;
    WriteWholeFile(folder / "bad.hex", kBadChecksumHex);
    // "ok" passes over the checksum error, so the image is the one byte "A". "n" is a Cancel: the
    // reader stops, and --fallback=binary takes the text of the file byte for byte.
    for (const auto& [typed, expected] :
         {std::pair{"ok\n", std::string("A")}, std::pair{"n\n", kBadChecksumHex}}) {
        const std::optional<TerminalRun> run =
            RunOnTerminal(folder, {"-q", "-s", "255", "--fallback=binary", "bad.hex", "out.hex"},
                          "[OK/Cancel]? ", typed);
        if (!run) GTEST_SKIP() << "no pseudo-terminal to be had here";
        EXPECT_TRUE(run->typed) << run->screen;
        EXPECT_NE(run->screen.find("HEX loader: A checksum error was encountered."),
                  std::string::npos)
            << run->screen;
        // After the prompt's own lines, the record it asks about.
        EXPECT_NE(run->screen.find("loader mode = intel/8\r\nbad.hex:1:12: the record's checksum "
                                   "is 0xBF; its bytes call for 0xBE\r\n[OK/Cancel]? "),
                  std::string::npos)
            << run->screen;
        EXPECT_EQ(run->status, 0);
        EXPECT_EQ(ReadWholeFile(folder / "out.hex"), HexOf(expected, 255)) << typed;
        // Only an answer of Cancel is told as one.
        EXPECT_EQ(run->screen.find("stopped by Cancel (Intel HEX reader)") != std::string::npos,
                  expected == kBadChecksumHex)
            << run->screen;
    }
}

// Standard input from a terminal ends at one Ctrl-D, and the converter
// says once that it reads there.
TEST(Cli, OneCtrlDEndsInputFromATerminal) {
    ScratchFolder folder;
    // \x04 is Ctrl-D. At the start of a line it ends the input, so it follows the line feed; in
    // the middle of a line it would only hand over what was typed up to there.
    const std::optional<TerminalRun> run =
        RunOnTerminal(folder, {"-q", "-", "out.hex"}, "end it with Ctrl-D", "AB\n\x04");
    if (!run) GTEST_SKIP() << "no pseudo-terminal to be had here";
    EXPECT_TRUE(run->typed) << run->screen;
    EXPECT_EQ(run->status, 0);
    // Three bytes: the line feed typed is data, the Ctrl-D is not.
    EXPECT_EQ(ReadWholeFile(folder / "out.hex"), HexOf("AB\n", 32));
}

// ELF programs that real tool chains built, converted as their objcopy
// converts them.
class CliElf : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test's body from running but returns only from this function,
        // so a derived SetUp has to ask IsSkipped itself.
        if (std::system("command -v srec_cmp >/dev/null") != 0)
            GTEST_SKIP() << "srec_cmp (Debian package srecord) is needed";
    }
    static std::string Fixture(const std::string& name) {
        return std::string(BYTEQUILL_ELF_FIXTURES) + "/" + name;
    }
    // Whether srec_cmp finds the same data in both Intel HEX files, and
    // the reader the same start address.
    void ExpectSame(const std::filesystem::path& ours, const std::string& reference) {
        // srec_cmp looks only at the data, so the start addresses are compared apart from it,
        // through the library's own reader.
        EXPECT_EQ(
            std::system(
                ("srec_cmp '" + ours.string() + "' -intel '" + reference + "' -intel").c_str()),
            0)
            << ours << " against " << reference;
        // One image serves both loads because its content is not looked at; only the two reports
        // are.
        TSparseImage image;
        TLoadReport mine, theirs;
        LoadImage(ours.string(), image, {}, &mine);
        LoadImage(reference, image, {}, &theirs);
        // Either both files have a start address or neither has. The value is looked at only when
        // there is one.
        ASSERT_EQ(mine.startAddress.has_value(), theirs.startAddress.has_value());
        if (mine.startAddress) {
            EXPECT_EQ(StartAddressValue(*mine.startAddress),
                      StartAddressValue(*theirs.startAddress));
        }
    }
    ScratchFolder folder;
};

TEST_F(CliElf, ConvertsLikeEachToolChainsObjcopy) {
    // No option asks for --fill=none or for the start address to be kept: for ELF input both are
    // the default, or the comparison with objcopy's files would fail.
    for (const char* name : {"cortex_m", "riscv64", "powerpc", "powerpc64"}) {
        SCOPED_TRACE(name);
        const std::string out = std::string(name) + ".hex";
        const Outcome outcome =
            RunCli(folder, {"-s", "16", Fixture(std::string(name) + ".elf"), out});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        ExpectSame(folder / out, Fixture(std::string(name) + ".objcopy.hex"));
    }
    // Only the sections' bytes and the entry point, as objcopy writes them.
    const Outcome cortex = RunCli(folder, {Fixture("cortex_m.elf"), "fw.hex"});
    // 268 bytes take nine records of up to 32. The address record, the start address and the end
    // record bring them to 12.
    EXPECT_EQ(cortex.err, Fixture("cortex_m.elf") +
                              ": ELF, 268 bytes, 0x08000000 to 0x0800010B -> fw.hex: 12 records\n");
    const std::string hex = ReadWholeFile(folder / "fw.hex");
    EXPECT_NE(hex.find(":0400000508000045AA\r\n"), std::string::npos) << hex;
    // The options still choose: from address 0, without the start address.
    EXPECT_EQ(
        RunCli(folder, {"--fill=gaps", "--start-address=drop", Fixture("cortex_m.elf"), "gaps.hex"})
            .status,
        0);
    EXPECT_EQ(ReadWholeFile(folder / "gaps.hex").find(":04000005"), std::string::npos);
}

TEST_F(CliElf, ConvertsThisMachinesExecutableStrippedOrNot) {
    if (std::system("command -v gcc >/dev/null && command -v objcopy >/dev/null") != 0)
        GTEST_SKIP() << "gcc and objcopy are needed";
    // A small program with code, a constant text and an initialized variable.
    WriteWholeFile(folder / "hello.c",
                   "#include <stdio.h>\nconst char text[] = \"bytequill\";\nint counter = 5;\n"
                   "int main(void) { puts(text); return counter; }\n");
    const std::string in = "cd '" + folder.Path().string() + "' && ";
    // One reference serves both programs: strip removes symbols and the like, not the bytes that
    // are loaded.
    ASSERT_EQ(std::system((in + "gcc -O2 hello.c -o hello && strip -o hello.stripped hello && "
                                "objcopy -O ihex hello hello.objcopy.hex")
                              .c_str()),
              0);
    for (const char* name : {"hello", "hello.stripped"}) {
        SCOPED_TRACE(name);
        const Outcome outcome = RunCli(folder, {name, "out.hex"});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        ExpectSame(folder / "out.hex", (folder / "hello.objcopy.hex").string());
    }
}

TEST_F(CliElf, InfoTellsTheMachineAndEachPart) {
    const Outcome outcome = RunCli(folder, {"--info", Fixture("cortex_m.elf")});
    EXPECT_EQ(outcome.status, 0);
    // .data is the section whose two addresses differ: it is stored in flash at 0x08000100 and
    // runs in RAM at 0x20000000. The converter places it by the load address unless
    // --elf-addresses=virtual asks for the other.
    for (const char* line :
         {"format: ELF\n", "machine: ARM\n", "class: ELF32, little-endian, executable\n",
          "entry point: 0x08000045\n", "loaded sections: 4\n",
          "  .data: load 0x08000100, run 0x20000000, 12 bytes\n", "start address: 0x08000045\n"})
        EXPECT_NE(outcome.out.find(line), std::string::npos) << line << outcome.out;
    const Outcome running =
        RunCli(folder, {"--info", "--elf-addresses=virtual", Fixture("powerpc64.elf")});
    EXPECT_NE(running.out.find("class: ELF64, big-endian, executable\n"), std::string::npos)
        << running.out;
    EXPECT_NE(running.out.find("addresses: run-time (virtual)\n"), std::string::npos);
}

TEST_F(CliElf, BrokenFilesAreRefusedAndBinaryStillTakesAnyFile) {
    // In a 32-bit ELF header e_phoff is the four bytes at offset 28, or 0x1C. This file is
    // big-endian, so the first of them is the highest: 0x7F there makes the offset at least
    // 0x7F000000, far past the end of so small a file.
    std::string file = ReadWholeFile(Fixture("powerpc.elf"));
    // e_phoff, big-endian, pointed past the end.
    file[28] = '\x7F';
    WriteWholeFile(folder / "broken.elf", file);
    const Outcome refused = RunCli(folder, {"broken.elf", "out.hex"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err.rfind("bytequill-cli: broken.elf: e_phoff and e_phnum, at offsets 0x1C "
                                "and 0x2C: the program header table, bytes ",
                                0),
              0)
        << refused.err;
    EXPECT_NE(refused.err.find("; nothing was written; -I binary takes the file byte for byte\n"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "out.hex"));

    const Outcome bytes = RunCli(folder, {"-I", "binary", "-q", "broken.elf", "out.hex"});
    EXPECT_EQ(bytes.status, 0) << bytes.err;
    // With -I binary the ELF header is not looked at, so the damage is no obstacle and the bytes
    // come out as they are.
    EXPECT_EQ(ReadWholeFile(folder / "out.hex"), HexOf(file, 32));

    WriteWholeFile(folder / "fw.hex", kSRecordsAsHex);
    const Outcome notElf = RunCli(folder, {"--input-format=elf", "fw.hex", "out.elf.hex"});
    EXPECT_EQ(notElf.status, 1);
    // An -I that names a format is binding: a good Intel HEX file is refused and not detected as
    // what it is.
    EXPECT_EQ(notElf.err,
              "bytequill-cli: fw.hex: not an ELF file: it does not begin with 0x7F 'E' 'L' 'F'; "
              "nothing was written\n");
}

// --compare against srec_cmp, the peer users are sent to, on the Cortex-M
// program and files made from it.
class CliCompare : public CliElf {
  protected:
    void SetUp() override {
        CliElf::SetUp();
        // The skip in the base class returns here and not out of the test, so without this line
        // the work below would go on without the tools.
        if (IsSkipped()) return;
        const std::string elf = Fixture("cortex_m.elf");
        // The same data as S-records of 7 bytes, and as Intel HEX changed
        // in one byte, in a run, in the start address, and with a run more.
        for (const auto& [name, options] : std::vector<std::pair<std::string, std::string>>{
                 {"same.s19", "-O s-records -s 7"},
                 {"byte.hex", "--set=0x08000101:00"},
                 {"run.hex", "--set=0x08000010:A5A5A5A5A5A5A5A5"},
                 {"start.hex", "--start-address=drop"},
                 {"more.hex", "--fill-range=0x08000200+0x800"},
                 {"erased.hex", "--fill-range=0x0800010C+0xF4"},
             }) {
            // The options are split at blanks, so no value in the table above may hold one.
            std::vector<std::string> arguments{"-q"};
            std::istringstream words(options);
            for (std::string word; words >> word;) arguments.push_back(word);
            arguments.insert(arguments.end(), {elf, name});
            ASSERT_EQ(RunCli(folder, arguments).status, 0) << name;
        }
        // A copy under a short name, so the expected messages do not hold the path of the fixture.
        WriteWholeFile(folder / "fw.elf", ReadWholeFile(elf));
    }
    // Whether srec_cmp finds the data of both the same.
    bool SrecCmpSame(const std::string& a, const std::string& b) {
        // srec_cmp does not detect formats and takes a file as S-records unless told otherwise, so
        // the ending of the name chooses the flag.
        const auto format = [](const std::string& name) {
            return name.ends_with(".s19") ? " -motorola" : name.ends_with(".hex") ? " -intel" : "";
        };
        const std::string command = "cd '" + folder.Path().string() + "' && srec_cmp " + a +
                                    format(a) + " " + b + format(b) + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
};

TEST_F(CliCompare, AgreesWithSrecCmpAndSaysWhereTheFilesDiffer) {
    // Standard output is compared by its beginning, so run.hex needs only its range and not the
    // sixteen byte values. more.hex has 0x800 bytes from 0x08000200 that fw.hex has not: 2048
    // bytes, or 2.0 KiB.
    const struct {
        const char* other;
        int status;
        std::string out;
    } cases[] = {
        {"same.s19", 0,
         "fw.hex and same.s19 are the same: 268 bytes, 0x08000000 to 0x0800010B, start "
         "address 0x08000045\n"},
        {"byte.hex", 1,
         "fw.hex and byte.hex differ:\n0x08000101: 1 byte differs, 0x56 against 0x00\n"},
        {"run.hex", 1, "fw.hex and run.hex differ:\n0x08000010 to 0x08000017: "},
        {"start.hex", 1, "fw.hex and start.hex differ:\nstart address: 0x08000045 against none\n"},
        {"more.hex", 1,
         "fw.hex and more.hex differ:\nonly in more.hex: 0x08000200 to 0x080009FF (2.0 KiB)\n"
         "in all: 0 bytes differing, 0 bytes only in fw.hex, 2048 bytes only in more.hex\n"},
    };
    ASSERT_EQ(RunCli(folder, {"-q", "fw.elf", "fw.hex"}).status, 0);
    for (const auto& pair : cases) {
        SCOPED_TRACE(pair.other);
        const Outcome outcome = RunCli(folder, {"--compare", "fw.hex", pair.other});
        EXPECT_EQ(outcome.status, pair.status) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.out.substr(0, pair.out.size()), pair.out);
        // srec_cmp compares only the data.
        if (pair.other != std::string("start.hex")) {
            // The peer's verdict has to agree with the status. start.hex is left out because it
            // has the same data and differs only in what srec_cmp does not look at.
            EXPECT_EQ(SrecCmpSame("fw.hex", pair.other), pair.status == 0);
        }
        // -q takes away the text but not the answer, which is still in the exit status.
        EXPECT_EQ(RunCli(folder, {"--compare", "-q", "fw.hex", pair.other}).out, "");
        EXPECT_EQ(RunCli(folder, {"--compare", "-q", "fw.hex", pair.other}).status, pair.status);
    }
    // The ELF file itself, with its own detection, against what it became.
    EXPECT_EQ(RunCli(folder, {"--compare", "fw.elf", "same.s19"}).status, 0);
    EXPECT_EQ(RunCli(folder, {"--compare", "--ignore-start-address", "fw.hex", "start.hex"}).status,
              0);
}

TEST_F(CliCompare, EmptyBytesCountAsAbsentAndPerInputOptionsApply) {
    // The erased rest of a flash page written as 0xFF or not written.
    const Outcome plain = RunCli(folder, {"--compare", "fw.elf", "erased.hex"});
    EXPECT_EQ(plain.status, 1);
    // The filled range begins just after the program, at 0x0800010C, and 0xF4 bytes take it to
    // 0x080001FF, the end of a 512-byte stretch.
    EXPECT_NE(plain.out.find("only in erased.hex: 0x0800010C to 0x080001FF (244 bytes)\n"),
              std::string::npos)
        << plain.out;
    // The 244 extra bytes are all 0xFF, so with that value taken as empty nothing is left to
    // differ.
    EXPECT_EQ(RunCli(folder, {"--compare", "--empty=0xFF", "fw.elf", "erased.hex"}).status, 0);

    // Each side has the -I and --place-at that stand before it: the ELF
    // file's own bytes, moved, against the same bytes as binary.
    const Outcome moved = RunCli(folder, {"--compare", "-I", "binary", "--place-at=0x1000",
                                          "fw.elf", "--place-at=0x1000", "fw.elf"});
    EXPECT_EQ(moved.status, 0) << moved.err;
    // 12004 bytes from 0x1000 end at 0x1000 + 0x2EE3 = 0x3EE3. Read as binary, the file has no
    // entry point, so there is no start address.
    EXPECT_EQ(moved.out,
              "fw.elf and fw.elf are the same: 12004 bytes, 0x00001000 to 0x00003EE3, "
              "start address none\n");
    const Outcome limited =
        RunCli(folder, {"--compare", "--crop=0x08000000+0x100", "fw.elf", "erased.hex"});
    // The crop applies to both inputs and ends at 0x080000FF, before the place where the two begin
    // to differ.
    EXPECT_EQ(limited.status, 0) << limited.out;
}

TEST_F(CliCompare, TroubleIsTwoAndUsageIsChecked) {
    // Status 1 means "they differ" under --compare, so a script can tell that answer from a
    // mistake in the command, which is 2.
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--compare", "fw.elf"}, "--compare needs two INPUT operands"},
        {{"--compare", "fw.elf", "a", "b"}, "--compare takes two INPUT operands, not 3"},
        {{"--compare", "--info", "fw.elf", "same.s19"}, "--compare cannot go with --info"},
        {{"--empty=0xFF", "fw.elf", "out.hex"}, "--empty is an option of --compare"},
        {{"--compare", "--empty=256", "fw.elf", "same.s19"},
         "invalid empty byte '256' (expected 0 to 255)"},
    };
    for (const auto& usage : cases) {
        const Outcome outcome = RunCli(folder, usage.arguments);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err, "bytequill-cli: " + usage.message + "\n" + kHelpHint);
    }
    // A file that cannot be read is no difference: 2, as cmp says it.
    const Outcome missing = RunCli(folder, {"--compare", "fw.elf", "missing.hex"});
    // Elsewhere a file that cannot be opened gives 1. Here it has to be 2, or it would look like a
    // difference.
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "bytequill-cli: missing.hex: No such file or directory\n");
}

// Two images of 1 GiB each, half at 0x08000000 and half at 0x90000000,
// one byte apart: the comparison holds their data, not their span from
// address 0 (which would be 2.3 GiB a side).
TEST_F(CliCompare, TwoGibibytesFarApartCompareInTheMemoryOfTheirData) {
    // The sanitizers reserve more address space than any such limit: there
    // the comparison runs at the same size without it.
    const size_t limit = test::kAddressSanitizer ? 0 : (size_t{2} << 30) + (256u << 20);
    // The first file has no data of its own, so everything on its side comes from the two
    // --fill-range options, which apply to both inputs.
    WriteWholeFile(folder / "empty.hex", ":00000001FF\r\n");
    WriteWholeFile(folder / "one.hex", test::OneByteAt(0x91234567));
    // 0x91234567 lies inside the second range. Filling leaves data that are already there alone,
    // so one side keeps its 0x41 and the other has the fill byte 0xFF. RunCli adds its 64 MiB to
    // the limit, and a limit of 0 sets none.
    const Outcome outcome = RunCli(folder,
                                   {"--compare", "--fill-range=0x08000000+512M",
                                    "--fill-range=0x90000000+512M", "empty.hex", "one.hex"},
                                   "", nullptr, limit);
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(outcome.out,
              "empty.hex and one.hex differ:\n0x91234567: 1 byte differs, 0xFF against 0x41\n"
              "in all: 1 byte differing, 0 bytes only in empty.hex, 0 bytes only in one.hex\n");
}

// The text formats: TI-TXT found by how it begins, the others read when
// asked for, each written with its options, refusals named by place.
TEST(CliTextFormats, DetectTiTxtReadOthersOnRequestAndWriteEach) {
    ScratchFolder folder;
    // TI-TXT gives an address after @, then bytes, and ends with q. No -I is given, so the
    // beginning of the file has to be enough to recognize it.
    WriteWholeFile(folder / "fw.txt", "@F000\n31 40 00 03\n@FFFE\n00 F0\nq\n");
    Outcome outcome = RunCli(folder, {"fw.txt", "-O", "s-records", "--fill=none", "fw.s19"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.err.find("fw.txt: TI-TXT"), std::string::npos) << outcome.err;
    // The same four bytes as an S1 record: count 07, address F000, data 31 40 00 03, checksum 94.
    EXPECT_NE(ReadWholeFile(folder / "fw.s19").find("S107F0003140000394"), std::string::npos);

    // TI-TXT lines hold 16 bytes unless -s says otherwise.
    std::string bytes;
    // The bytes 0 to 19, each equal to its address, so the expected lines can be checked by eye.
    for (int i = 0; i < 20; ++i) bytes += static_cast<char>(i);
    WriteWholeFile(folder / "in.bin", bytes);
    ASSERT_EQ(RunCli(folder, {"-O", "ti-txt", "in.bin", "a.txt"}).status, 0);
    EXPECT_EQ(ReadWholeFile(folder / "a.txt"),
              "@0000\n00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n10 11 12 13\nq\n");
    ASSERT_EQ(RunCli(folder, {"-O", "ti-txt", "-s", "8", "in.bin", "b.txt"}).status, 0);
    EXPECT_EQ(ReadWholeFile(folder / "b.txt"),
              "@0000\n00 01 02 03 04 05 06 07\n08 09 0A 0B 0C 0D 0E 0F\n10 11 12 13\nq\n");

    // A Verilog memory file of little-endian words, read back as bytes.
    WriteWholeFile(folder / "mem.vmem", "// boot\n@1\n03020100 07060504\n");
    // @1 counts words, so the data begin at byte address 4, and a binary file starts at its lowest
    // address, without those four. With the low byte first, 03020100 gives the bytes 00 01 02 03.
    outcome = RunCli(folder, {"-I", "vmem", "--word-width=32", "--byte-order=little", "mem.vmem",
                              "-O", "binary", "mem.bin"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(ReadWholeFile(folder / "mem.bin"), bytes.substr(0, 8));
    // Without -I nothing tells it from text.
    outcome = RunCli(folder, {"--info", "mem.vmem"});
    EXPECT_NE(outcome.out.find("format: binary"), std::string::npos) << outcome.out;

    // C: a header named after its file, with its guard; --verify reads MIF
    // and COE back.
    ASSERT_EQ(RunCli(folder, {"-O", "c-array", "in.bin", "boot-rom.h"}).status, 0);
    const std::string header = ReadWholeFile(folder / "boot-rom.h");
    // The hyphen of boot-rom.h cannot stand in a C name and becomes an underscore, in the guard
    // and in the array's name alike.
    EXPECT_NE(header.find("#ifndef BOOT_ROM_H"), std::string::npos) << header;
    EXPECT_NE(header.find("const uint8_t boot_rom[20] = {"), std::string::npos) << header;
    for (const char* format : {"mif", "coe", "vmem", "ti-txt"}) {
        // 20 bytes are ten whole words of 16 bits, so no format needs to fill up a last word and
        // the data read back are exactly the input's.
        outcome = RunCli(folder, {"-O", format, "--word-width=16", "--verify", "in.bin", "out"});
        EXPECT_EQ(outcome.status, 0) << format << ": " << outcome.err;
        EXPECT_NE(outcome.err.find("verified"), std::string::npos) << outcome.err;
    }

    // A refusal names its place, as compilers do.
    WriteWholeFile(folder / "broken.txt", "@F000\n31 4G\nq\n");
    outcome = RunCli(folder, {"-I", "ti-txt", "broken.txt", "out.hex"});
    EXPECT_EQ(outcome.status, 1);
    // Column 5 is the "G" itself and not the start of the byte "4G", which is at column 4.
    EXPECT_NE(outcome.err.find("broken.txt:2:5: error: 'G' is not a hex digit (TI-TXT reader)"),
              std::string::npos)
        << outcome.err;
    WriteWholeFile(folder / "broken.mif", "WIDTH=8;\nDEPTH=4;\nCONTENT BEGIN\n4 : 00;\nEND;\n");
    outcome = RunCli(folder, {"-I", "mif", "broken.mif", "out.hex"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("broken.mif:4:1: error: the address lies past the depth of 4 "
                               "words (MIF reader)"),
              std::string::npos)
        << outcome.err;

    // Records that do not begin like TI-TXT meet no TI-TXT reader.
    WriteWholeFile(folder / "plain.hex", ":0100000055AA\n:00000001FF\n");
    outcome = RunCli(folder, {"--info", "plain.hex"});
    // --info lists the readers that declined. TI-TXT must not be among them, since this file was
    // never offered to its reader.
    EXPECT_EQ(outcome.out.find("TI-TXT"), std::string::npos) << outcome.out;
}

TEST(CliTextFormats, WordAddressedRecordsBothWays) {
    ScratchFolder folder;
    // 8 words a record, the next record 8 addresses on: as bytes the
    // records overlap.
    std::string bytes;
    for (int i = 0; i < 32; ++i) bytes += static_cast<char>(i);
    // Addresses count 16-bit words: 0x0100 is byte 0x200, and the 16 bytes of the first record end
    // where 0x0108, byte 0x210, begins. Read as byte addresses, the second record would lie over
    // the second half of the first.
    const std::string words = test::IntelHexRecord(0, 0x0100, bytes.substr(0, 16)) +
                              test::IntelHexRecord(0, 0x0108, bytes.substr(16, 16)) +
                              ":00000001FF\r\n";
    WriteWholeFile(folder / "c2000.hex", words);
    // The unit stands before the input and tells how to read it. The summary and the binary output
    // are in bytes, 0x200 to 0x21F.
    Outcome outcome = RunCli(folder, {"-I", "ihex", "--address-unit=2", "c2000.hex", "-O",
                                      "binary", "--fill=gaps", "image.bin"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(ReadWholeFile(folder / "image.bin"), bytes);
    EXPECT_NE(outcome.err.find("0x00000200 to 0x0000021F"), std::string::npos) << outcome.err;
    // The option is given twice: before the input for reading, after it for writing. With 16 bytes
    // a record the output must be the very text it started from.
    outcome = RunCli(folder, {"-I", "ihex", "--address-unit=2", "c2000.hex", "--address-unit=2",
                              "-s", "16", "--fill=none", "--verify", "again.hex"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(ReadWholeFile(folder / "again.hex"), words);
    outcome = RunCli(folder, {"-I", "ihex", "--address-unit=2", "c2000.hex", "-O", "s-records",
                              "--address-unit=2", "--fill=none", "--verify", "again.s19"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // Count 0x23 is 35: two address bytes, 32 of data and the checksum. The address is 0100 again,
    // in words, not 0200.
    EXPECT_NE(ReadWholeFile(folder / "again.s19").find("S1230100"), std::string::npos);
}

}  // namespace
}  // namespace bq
