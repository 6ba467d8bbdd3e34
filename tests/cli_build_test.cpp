// bytequill-cli as build farms and factory lines run it: digests and
// lengths in the image, against the system's own tools.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

#include "tests/cli_support.h"

namespace bq {
namespace {

using test::ReadWholeFile;
using test::ScratchFolder;
using test::WriteWholeFile;

using test::Quoted;
using test::RunCli;
using test::RunShell;
using test::TRun;

using test::RandomBytes;

std::string HexDigits(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<uint8_t>(c);
        text += "0123456789abcdef"[byte >> 4];
        text += "0123456789abcdef"[byte & 15];
    }
    return text;
}

// The digest a system tool (sha256sum, md5sum, ...) gives of FILE.
std::string ToolDigest(const ScratchFolder& folder, const std::string& tool,
                       const std::string& file) {
    const TRun run = RunShell(folder, tool + " " + Quoted(file));
    EXPECT_EQ(run.status, 0) << tool << ": " << run.err;
    return run.out.substr(0, run.out.find(' '));
}

// Two inputs with a gap between them, so that the range holds fill; each
// digest is stored behind the data, the output written as binary, and the
// range cut out of it digested by the system's tool.
TEST(CliHash, StoredDigestsAreThoseOfTheSystemsTools) {
    ScratchFolder folder;
    WriteWholeFile(folder / "boot.bin", RandomBytes(3000, 1));
    WriteWholeFile(folder / "app.bin", RandomBytes(70001, 2));
    const struct {
        const char* name;
        const char* tool;
        size_t size;
    } digests[] = {{"sha256", "sha256sum", 32},
                   {"sha512", "sha512sum", 64},
                   {"sha1", "sha1sum", 20},
                   {"md5", "md5sum", 16}};
    for (const auto& digest : digests) {
        for (const char* fill : {"0xFF", "0x00"}) {
            const TRun run =
                RunCli(folder, {"-q", "--fill-byte", fill, "-O", "binary", "--place-at=0x08000000",
                                "boot.bin", "--place-at=0x08001000", "app.bin",
                                std::string("--hash=") + digest.name + ",at=0x08020000", "fw.bin"});
            ASSERT_EQ(run.status, 0) << run.err;
            const std::string written = ReadWholeFile(folder / "fw.bin");
            const size_t range = 0x20000;  // from the lowest byte up to the digest
            ASSERT_EQ(written.size(), range + digest.size);
            EXPECT_EQ(written[3000], static_cast<char>(std::stoi(fill, nullptr, 16)));
            WriteWholeFile(folder / "range.bin", written.substr(0, range));
            EXPECT_EQ(HexDigits(written.substr(range)),
                      ToolDigest(folder, digest.tool, "range.bin"))
                << digest.name << " with fill " << fill;
            // --info finds it in the last bytes and checks it: 0 when it
            // matches, 1 when a byte of the range changed.
            const std::vector<std::string> check = {"--info", "-I",
                                                    "binary", "--offset=0x08000000",
                                                    "fw.bin", std::string("--hash=") + digest.name};
            EXPECT_EQ(RunCli(folder, check).status, 0) << digest.name;
            std::string changed = written;
            changed[5000] = static_cast<char>(changed[5000] ^ 1);
            WriteWholeFile(folder / "fw.bin", changed);
            const TRun differs = RunCli(folder, check);
            EXPECT_EQ(differs.status, 1) << digest.name;
            EXPECT_NE(differs.out.find(": differs\n"), std::string::npos) << differs.out;
        }
    }
}

TEST(CliHash, RangesAndPlacesAreCheckedAsForCrcs) {
    ScratchFolder folder;
    WriteWholeFile(folder / "fw.bin", RandomBytes(256, 3));
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* message;
    } cases[] = {
        {{"--hash=sha3", "fw.bin", "out.hex"},
         2,
         "bytequill-cli: --hash=sha3 names no digest (expected sha256, sha512, sha1 or md5)\n"},
        {{"--hash=md5,at=0x10,over=0-0xFF", "fw.bin", "out.hex"},
         2,
         "bytequill-cli: --hash=md5,at=0x10,over=0-0xFF: its place 0x00000010 lies inside its "
         "range 0x00000000 to 0x000000FF\n"},
        {{"--hash=sha256,words=le32", "fw.bin", "out.hex"},
         2,
         "bytequill-cli: invalid part 'words=le32' of --hash=sha256,words=le32\n"},
        {{"--hash=sha256,at=0x80", "fw.bin", "out.hex"},
         1,
         "bytequill-cli: --hash: its place 0x00000080 to 0x0000009F lies on the data at "
         "0x00000000 to 0x000000FF; nothing was written\n"},
        {{"--length=u8", "fw.bin", "out.hex"},
         2,
         "bytequill-cli: --length=u8 names no size (expected u16 or u32)\n"},
        {{"--length=u16,over=0+0x10000,at=0x10000", "fw.bin", "out.hex"},
         1,
         "bytequill-cli: --length: its range 0x00000000 to 0x0000FFFF holds 65536 bytes, more "
         "than 16 bits hold; nothing was written\n"},
    };
    for (const auto& c : cases) {
        const TRun run = RunCli(folder, c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments[0];
        EXPECT_TRUE(run.err.starts_with(c.message)) << run.err;
        EXPECT_FALSE(std::filesystem::exists(folder / "out.hex"));
    }
}

// A length field before the data that counts itself, one that does not,
// and one after the data, each read back from the binary written.
TEST(CliLength, TheRangeSaysWhetherTheFieldCounts) {
    ScratchFolder folder;
    WriteWholeFile(folder / "app.bin", RandomBytes(1000, 4));
    const struct {
        std::string option;
        std::string start;  // the written file's first address, the field's
        std::string field;
    } cases[] = {
        {"--length=u32,at=0x0FF8,over=0x0FF8-0x13E7", "0x0FF8", std::string("\xF0\x03\0\0", 4)},
        {"--length=u32,at=0x0FF8,over=0x1000+1000,big-endian", "0x0FF8",
         std::string("\0\0\x03\xE8", 4)},
        {"--length=u16,at=0x0FFE,over=0x1000-0x13E7", "0x0FFE", std::string("\xE8\x03", 2)},
    };
    for (const auto& c : cases) {
        const TRun run = RunCli(folder, {"-q", "-O", "binary", "--place-at=0x1000", "app.bin",
                                         "--fill-range=0x0FF8-0x0FFF", c.option,
                                         "--exclude=0x0FF8+8", c.option, "fw.bin"});
        // The fill makes data where the field goes: it is refused there;
        // without the fill the same field is stored.
        EXPECT_EQ(run.status, 1) << c.option;
        const TRun stored = RunCli(
            folder, {"-q", "-O", "binary", "--place-at=0x1000", "app.bin", c.option, "fw.bin"});
        ASSERT_EQ(stored.status, 0) << stored.err;
        const std::string written = ReadWholeFile(folder / "fw.bin");
        EXPECT_EQ(written.substr(0, c.field.size()), c.field) << c.option;
        // Binary from the field on: the gap up to the data is fill.
        EXPECT_EQ(written.size(), 0x1000 - std::stoul(c.start, nullptr, 16) + 1000);
        const TRun info =
            RunCli(folder, {"--info", "-I", "binary", "--offset=" + c.start, "fw.bin", c.option});
        EXPECT_EQ(info.status, 0) << info.out << info.err;
        EXPECT_NE(info.out.find("length: u"), std::string::npos) << info.out;
    }
    // After the data, over all of it by default.
    const TRun after = RunCli(folder, {"-q", "-O", "binary", "app.bin", "--length=u16", "fw.bin"});
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(ReadWholeFile(folder / "fw.bin").substr(1000), "\xE8\x03");
}

// One image written in several formats in one run, each by the safe save
// path, its format from FORMAT:, -O or its extension; srec_cat reads each
// back to the same bytes.
TEST(CliOutputs, OneImageInSeveralFormatsAtOnce) {
    ScratchFolder folder;
    WriteWholeFile(folder / "app.bin", RandomBytes(3000, 5));
    const TRun run = RunCli(
        folder, {"--fill=gaps", "--place-at=0x08000000", "app.bin", "--crc=CRC-32", "-o", "fw.hex",
                 "-o", "fw.s19", "-o", "fw.bin", "-o", "srec:fw.mot.txt", "-o", "binary:fw.img"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The operation's note once, then a summary line for each output.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')).substr(0, 12), "--crc stored");
    for (const char* name : {"fw.hex", "fw.s19", "fw.bin", "fw.mot.txt", "fw.img"})
        EXPECT_NE(run.err.find("-> " + std::string(name) + ": "), std::string::npos) << run.err;
    const std::string binary = ReadWholeFile(folder / "fw.bin");
    EXPECT_EQ(binary.size(), 3004u);
    EXPECT_EQ(ReadWholeFile(folder / "fw.img"), binary);
    EXPECT_TRUE(ReadWholeFile(folder / "fw.hex").starts_with(":02000004"));
    EXPECT_TRUE(ReadWholeFile(folder / "fw.s19").starts_with("S0"));
    EXPECT_TRUE(ReadWholeFile(folder / "fw.mot.txt").starts_with("S0"));
    for (const auto& [name, kind] :
         {std::pair{"fw.hex", "-intel"}, std::pair{"fw.s19", "-motorola"},
          std::pair{"fw.mot.txt", "-motorola"}}) {
        const TRun back = RunShell(folder, std::string("srec_cat ") + name + " " + kind +
                                               " -offset -0x08000000 -o back.bin -binary");
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(ReadWholeFile(folder / "back.bin"), binary) << name;
    }
    // -O names the format of every OUTPUT without FORMAT:, whatever its
    // extension; --verify reads each back.
    const TRun chosen = RunCli(
        folder, {"-q", "--verify", "-O", "binary", "app.bin", "-o", "a.hex", "-o", "ihex:b.hex"});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(ReadWholeFile(folder / "a.hex"), ReadWholeFile(folder / "app.bin"));
    EXPECT_TRUE(ReadWholeFile(folder / "b.hex").starts_with(":20000000"));
}

// An S-record file named .s28 or .s37 has the records its name says, as
// programmers that check the name expect; --address-length still decides.
TEST(CliOutputs, AnSRecordNameSaysItsRecords) {
    ScratchFolder folder;
    WriteWholeFile(folder / "fw.bin", "firmware");
    const struct {
        std::vector<std::string> arguments;
        std::string output;
        char records;
    } cases[] = {
        {{"fw.bin", "fw.s19"}, "fw.s19", '1'},
        {{"fw.bin", "fw.s28"}, "fw.s28", '2'},
        {{"fw.bin", "FW.S37"}, "FW.S37", '3'},
        {{"-o", "s-records:fw-image", "fw.bin"}, "fw-image", '1'},
        {{"--address-length=2", "fw.bin", "short.s37"}, "short.s37", '1'},
        {{"-s", "252", "fw.bin", "long.s37"}, "long.s37", '1'},  // S3 takes at most 250
    };
    for (const auto& c : cases) {
        const TRun run = RunCli(folder, c.arguments);
        ASSERT_EQ(run.status, 0) << c.output << run.err;
        const std::string text = ReadWholeFile(folder / c.output);
        const size_t data = text.find("\nS", 0);
        ASSERT_NE(data, std::string::npos) << text;
        EXPECT_EQ(text[data + 2], c.records) << c.output << "\n" << text;
    }
}

TEST(CliOutputs, RefusalsAndAFailingOutput) {
    ScratchFolder folder;
    WriteWholeFile(folder / "app.bin", RandomBytes(100, 6));
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } refused[] = {
        {{"app.bin", "-o", "a.hex", "-o", "a.hex"}, "bytequill-cli: OUTPUT 'a.hex' given twice\n"},
        {{"app.bin", "-o", "-", "-o", "-"},
         "bytequill-cli: standard output (-) given as more than one OUTPUT\n"},
        {{"app.bin", "-o", "elf:a.elf"},
         "bytequill-cli: invalid OUTPUT 'elf:a.elf' (ELF cannot be written; "},
        {{"app.bin", "-o", "binary:"},
         "bytequill-cli: invalid OUTPUT 'binary:' (expected FORMAT:PATH)\n"},
        {{"--fill=none", "app.bin", "-o", "a.hex", "-o", "a.bin"},
         "bytequill-cli: --fill=none cannot be written as binary: a binary file has no gaps\n"},
        {{"--verify", "app.bin", "-o", "a.hex", "-o", "-"},
         "bytequill-cli: --verify needs an OUTPUT file, not standard output\n"},
        {{"--serial=0x10:1-2", "app.bin", "-o", "a-{serial}.hex", "-o", "a.bin"},
         "bytequill-cli: --serial needs an OUTPUT that holds {serial}"},
    };
    for (const auto& c : refused) {
        const TRun run = RunCli(folder, c.arguments);
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(c.arguments);
        EXPECT_TRUE(run.err.starts_with(c.message)) << run.err;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
    // An OUTPUT that cannot be written fails the run and names itself; the
    // ones before it are complete.
    const TRun failed = RunCli(folder, {"-q", "app.bin", "-o", "a.hex", "-o", "no/such/b.hex"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("no/such/b.hex"), std::string::npos) << failed.err;
    EXPECT_TRUE(ReadWholeFile(folder / "a.hex").ends_with(":00000001FF\r\n"));
}

// Two OUTPUTs of one run that lead to one file, by another spelling or a
// link, are refused before either is written: the file keeps what it held.
TEST(CliOutputs, TwoNamesOfOneFileAreRefused) {
    ScratchFolder folder;
    WriteWholeFile(folder / "app.bin", RandomBytes(100, 6));
    std::filesystem::create_directory(folder / "sub");
    WriteWholeFile(folder / "a.hex", "old");
    std::filesystem::create_symlink("a.hex", folder / "link.hex");
    const struct {
        std::vector<std::string> outputs;
        const char* message;
    } cases[] = {
        {{"a.hex", "binary:./a.hex"},
         "bytequill-cli: OUTPUT 'a.hex' and OUTPUT './a.hex' are the same file"},
        {{"a.hex", "sub/../a.hex"},
         "bytequill-cli: OUTPUT 'a.hex' and OUTPUT 'sub/../a.hex' are the same file"},
        {{"b.bin", "link.hex", "a.hex"},
         "bytequill-cli: OUTPUT 'link.hex' and OUTPUT 'a.hex' are the same file"},
        {{"new.hex", "sub/../new.hex"},
         "bytequill-cli: OUTPUT 'new.hex' and OUTPUT 'sub/../new.hex' are the same file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"-q", "app.bin"};
        for (const std::string& output : c.outputs)
            arguments.insert(arguments.end(), {"-o", output});
        const TRun run = RunCli(folder, arguments);
        EXPECT_EQ(run.status, 1) << ::testing::PrintToString(c.outputs);
        EXPECT_TRUE(run.err.starts_with(c.message)) << run.err;
        EXPECT_EQ(ReadWholeFile(folder / "a.hex"), "old");
        EXPECT_FALSE(std::filesystem::exists(folder / "b.bin"));
        EXPECT_FALSE(std::filesystem::exists(folder / "new.hex"));
    }
}

// A series writes each of its OUTPUTs for every number.
TEST(CliOutputs, ASeriesWritesEveryOutputOfEachNumber) {
    ScratchFolder folder;
    WriteWholeFile(folder / "app.bin", RandomBytes(64, 7));
    const TRun run = RunCli(folder, {"-q", "--serial=0x40:1-3", "--crc=CRC-32", "app.bin", "-o",
                                     "dev-{serial}.hex", "-o", "dev-{serial}.bin"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* number : {"1", "2", "3"}) {
        const std::string binary = ReadWholeFile(folder / ("dev-" + std::string(number) + ".bin"));
        ASSERT_EQ(binary.size(), 72u);
        EXPECT_EQ(binary[0x40], number[0] - '0');
        const TRun back = RunShell(
            folder, "srec_cat dev-" + std::string(number) + ".hex -intel -o back.bin -binary");
        ASSERT_EQ(back.status, 0);
        EXPECT_EQ(ReadWholeFile(folder / "back.bin"), binary) << number;
    }
}

// The files of FOLDER but the ones named in SKIP, by name, with their bytes.
std::map<std::string, std::string> FolderContent(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename().string()] = ReadWholeFile(entry.path());
    return files;
}

// 200 jobs, each two inputs placed apart and a CRC, written as Intel HEX
// and binary: the outputs and the report are the same bytes at -j 1, 4
// and 16.
TEST(CliManifest, TwoHundredJobsGiveTheSameBytesAtAnyParallelism) {
    ScratchFolder folder;
    std::filesystem::create_directory(folder / "in");
    std::string manifest = "{\"jobs\": [\n";
    for (int k = 0; k < 200; ++k) {
        const std::string n = std::to_string(k);
        WriteWholeFile(folder / "in" / (n + ".bin"),
                       RandomBytes(64 + static_cast<size_t>(k), static_cast<unsigned>(k)));
        manifest += std::string(k == 0 ? "" : ",\n") + "{\"name\": \"variant " + n +
                    "\", \"inputs\": [\"-I\", \"binary\", \"in/boot.bin\", \"--offset=" +
                    std::to_string(0x1000 + 16 * k) + "\", \"in/" + n +
                    ".bin\"], \"options\": [\"--fill=gaps\", \"--crc=CRC-32\"], " +
                    "\"outputs\": [\"OUT/" + n + ".hex\", \"OUT/" + n + ".bin\"]}";
    }
    manifest += "\n]}\n";
    WriteWholeFile(folder / "in" / "boot.bin", RandomBytes(512, 99));
    std::map<std::string, std::string> first;
    std::string firstReport, firstErrors;
    for (const char* jobs : {"1", "4", "16"}) {
        const std::string out = std::string("out-") + jobs;
        std::filesystem::create_directory(folder / out);
        std::string text = manifest;
        for (size_t at; (at = text.find("OUT/")) != std::string::npos;) text.replace(at, 3, out);
        WriteWholeFile(folder / "manifest.json", text);
        const TRun run = RunCli(folder, {"-q", "--manifest=manifest.json", "-j", jobs,
                                         "--report=json=report.json", "--depfile=all.d"});
        ASSERT_EQ(run.status, 0) << run.err;
        // The warnings of the gaps each CRC counts, in the manifest's order.
        std::string errors = run.err;
        for (size_t at; (at = errors.find(out)) != std::string::npos;)
            errors.replace(at, out.size(), "out");
        const std::map<std::string, std::string> files = FolderContent(folder / out);
        ASSERT_EQ(files.size(), 400u);
        std::string report = ReadWholeFile(folder / "report.json");
        for (size_t at; (at = report.find(out)) != std::string::npos;)
            report.replace(at, out.size(), "out");
        if (first.empty()) {
            first = files;
            firstReport = report;
            firstErrors = errors;
            EXPECT_NE(errors.find("--crc: "), std::string::npos);
            // The binary of a job is its boot loader, its own bytes behind
            // it, and the CRC: its size tells the input it took.
            EXPECT_EQ(files.at("7.bin").size(), 0x1000u + 16 * 7 + 64 + 7 + 4 - 0);
            continue;
        }
        EXPECT_TRUE(files == first) << "-j " << jobs;
        EXPECT_EQ(report, firstReport) << "-j " << jobs;
        EXPECT_EQ(errors, firstErrors) << "-j " << jobs;
    }
    const std::string depfile = ReadWholeFile(folder / "all.d");
    EXPECT_NE(depfile.find(" \\\n manifest.json \\\n in/0.bin"), std::string::npos)
        << depfile.substr(0, 300);
    EXPECT_NE(depfile.find("out-16/199.bin"), std::string::npos);
}

// A job that fails fails the run and is named; the jobs that ran are
// complete; without --keep-going no job starts after it (at -j 1 none
// after it), with --keep-going every other one runs.
TEST(CliManifest, AFailingJobIsNamedAndTheOthersAreComplete) {
    ScratchFolder folder;
    WriteWholeFile(folder / "a.bin", RandomBytes(100, 8));
    std::string manifest = "{\"jobs\": [";
    for (int k = 0; k < 6; ++k)
        manifest += std::string(k == 0 ? "" : ",") + "{\"inputs\": [\"" +
                    (k == 2 ? "missing.bin" : "a.bin") + "\"], \"outputs\": [\"" +
                    std::to_string(k) + ".hex\"]}";
    WriteWholeFile(folder / "m.json", manifest + "]}");
    const TRun stopped = RunCli(folder, {"-q", "--manifest", "m.json", "-j1"});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.err,
              "bytequill-cli: missing.bin: No such file or directory\n"
              "bytequill-cli: m.json: 1 of 6 jobs failed: job 3 (2.hex); 3 not run (--keep-going "
              "runs them)\n");
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(std::filesystem::exists(folder / (std::to_string(k) + ".hex")), k < 2) << k;
    const TRun going = RunCli(folder, {"-q", "--manifest=m.json", "-j", "3", "--keep-going"});
    EXPECT_EQ(going.status, 1);
    EXPECT_TRUE(going.err.ends_with("bytequill-cli: m.json: 1 of 6 jobs failed: job 3 (2.hex)\n"))
        << going.err;
    for (int k = 0; k < 6; ++k) {
        if (k != 2) {
            EXPECT_TRUE(
                ReadWholeFile(folder / (std::to_string(k) + ".hex")).ends_with(":00000001FF\r\n"));
        }
    }

    // Mistakes in the manifest stop the run before any job.
    const struct {
        const char* manifest;
        const char* message;
    } wrong[] = {
        {"{\"jobs\": [{\"outputs\": [\"x.hex\"], \"inputs\": [\"a.bin\"]},]}",
         "bytequill-cli: w.json:1:55: expected a value\n"},
        {"{\"jobs\": {}}", "bytequill-cli: w.json: expected {\"jobs\": [...]}\n"},
        {"{\"jobs\": [{\"inputs\": [\"a.bin\"]}]}",
         "bytequill-cli: w.json: job 1 has no \"outputs\"\n"},
        {"{\"jobs\": [{\"inputs\": [\"a.bin\"], \"outputs\": [\"x.hex\"], \"input\": []}]}",
         "bytequill-cli: w.json: job 1: unknown member \"input\" (expected name, inputs, options, "
         "outputs)\n"},
        {"{\"jobs\": [{\"inputs\": [\"a.bin\"], \"outputs\": [\"x.hex\"], \"options\": [\"-s\", "
         "\"300\"]}]}",
         "bytequill-cli: w.json: job 1 (x.hex): invalid data size '300' (expected 1 to 255)\n"},
        {"{\"jobs\": [{\"inputs\": [\"a.bin\"], \"outputs\": [\"x.hex\"]}, {\"inputs\": "
         "[\"a.bin\"], \"outputs\": [\"x.hex\"]}]}",
         "bytequill-cli: w.json: job 2 (x.hex): OUTPUT 'x.hex' is written by another job too\n"},
        {"{\"jobs\": [{\"inputs\": [\"a.bin\"], \"outputs\": [\"x.hex\"]}, {\"inputs\": "
         "[\"a.bin\"], \"outputs\": [\"./x.hex\"]}]}",
         "bytequill-cli: w.json: job 2 (./x.hex): OUTPUT './x.hex' is written by another job "
         "too\n"},
        // What only prints would write nothing and pass for done.
        {"{\"jobs\": [{\"inputs\": [\"a.bin\"], \"outputs\": [\"x.hex\"], \"options\": "
         "[\"--help\"]}]}",
         "bytequill-cli: w.json: job 1 (x.hex): a job cannot take --help\n"},
        {"{\"jobs\": [{\"inputs\": [\"a.bin\"], \"outputs\": [\"x.hex\"], \"options\": "
         "[\"--version\"]}]}",
         "bytequill-cli: w.json: job 1 (x.hex): a job cannot take --version\n"},
        {"{\"jobs\": [{\"inputs\": [\"a.bin\"], \"outputs\": [\"x.hex\"], \"options\": "
         "[\"--crc-models\"]}]}",
         "bytequill-cli: w.json: job 1 (x.hex): a job cannot take --crc-models\n"},
        // A job's process reads no standard input: it would pass for empty.
        {"{\"jobs\": [{\"inputs\": [\"-\"], \"outputs\": [\"x.hex\"]}]}",
         "bytequill-cli: w.json: job 1 (x.hex): a job cannot read standard input\n"},
    };
    for (const auto& c : wrong) {
        WriteWholeFile(folder / "w.json", c.manifest);
        const TRun run = RunCli(folder, {"--manifest=w.json"});
        EXPECT_NE(run.status, 0) << c.manifest;
        EXPECT_EQ(run.err, c.message);
        EXPECT_FALSE(std::filesystem::exists(folder / "x.hex"));
    }
    // An INPUT on the manifest's own command line would join every job.
    WriteWholeFile(folder / "w.json",
                   "{\"jobs\": [{\"inputs\": [\"a.bin\"], \"outputs\": [\"x.hex\"]}]}");
    // After '--' too, where it was once dropped unseen.
    for (const std::vector<std::string>& line :
         {std::vector<std::string>{"--manifest=w.json", "--offset=0x100", "a.bin"},
          std::vector<std::string>{"--manifest=w.json", "--offset=0x100", "--", "a.bin"}}) {
        const TRun operand = RunCli(folder, line);
        EXPECT_EQ(operand.status, 2) << line.back();
        EXPECT_EQ(operand.err,
                  "bytequill-cli: INPUT 'a.bin' given with --manifest (each job's INPUTs are in "
                  "the manifest)\n");
        EXPECT_FALSE(std::filesystem::exists(folder / "x.hex"));
    }
    // A report file left empty is refused, as without --manifest, and the
    // report does not go to standard output instead.
    const TRun noFile = RunCli(folder, {"--manifest=w.json", "--report=json="});
    EXPECT_EQ(noFile.status, 2);
    EXPECT_EQ(noFile.out, "");
    EXPECT_EQ(noFile.err,
              "bytequill-cli: --report=json= names no FILE\n"
              "Try 'bytequill-cli --help' for more information.\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "x.hex"));
}

// A factory's list: each row's number and columns stamped where the
// command line says, the same files and series.tsv at -j 1 and -j 4, and
// series.tsv telling each file's size and digest as sha256sum does.
TEST(CliSerialCsv, EachRowIsAFileAndTheListSaysWhatWasWritten) {
    ScratchFolder folder;
    WriteWholeFile(folder / "fw.bin", RandomBytes(256, 9));
    std::string csv = "serial,mac:mac,key:hex,batch:u16be\r\n";
    for (int k = 1; k <= 300; ++k) {
        char row[96];
        std::snprintf(row, sizeof row, "%d,02:00:5E:10:%02X:%02X,%08X00112233,%d\r\n", 1000 + k,
                      k >> 8, k & 0xFF, 0xA5000000u + static_cast<unsigned>(k), k % 7);
        csv += row;
    }
    WriteWholeFile(folder / "devices.csv", csv);
    std::map<std::string, std::string> first;
    for (const char* jobs : {"1", "4"}) {
        const std::string out = std::string("out-") + jobs;
        std::filesystem::create_directory(folder / out);
        const TRun run =
            RunCli(folder, {"-q", "-j", jobs, "-I", "binary", "fw.bin", "--serial=0x100,u16",
                            "--serial-csv=devices.csv", "--serial-column=mac@0x110",
                            "--serial-column=key@0x120", "--serial-column=batch@0x130",
                            "--crc=CRC-32", "-o", out + "/dev-{serial}.bin", "-o",
                            out + "/dev-{serial}.hex", "--depfile=" + out + ".d"});
        ASSERT_EQ(run.status, 0) << run.err;
        std::map<std::string, std::string> files = FolderContent(folder / out);
        ASSERT_EQ(files.size(), 601u);
        std::string& list = files.at("series.tsv");
        for (size_t at; (at = list.find(out)) != std::string::npos;)
            list.replace(at, out.size(), "out");
        if (first.empty()) {
            first = files;
            const std::string& device = files.at("dev-1042.bin");
            ASSERT_EQ(device.size(), 0x136u);
            EXPECT_EQ(device.substr(0x100, 2), std::string("\x12\x04", 2));  // 1042, u16
            EXPECT_EQ(device.substr(0x110, 6), std::string("\x02\x00\x5E\x10\x00\x2A", 6));
            EXPECT_EQ(device.substr(0x120, 8), std::string("\xA5\x00\x00\x2A\x00\x11\x22\x33", 8));
            EXPECT_EQ(device.substr(0x130, 2), std::string("\x00\x00", 2));
            continue;
        }
        EXPECT_TRUE(files == first) << "-j " << jobs;
    }
    // series.tsv against sha256sum and the files' sizes.
    const std::string list = first.at("series.tsv");
    EXPECT_TRUE(list.starts_with("number\tfile\tsize\tsha256\timage_crc32\n"));
    std::istringstream lines(list);
    std::string line;
    std::getline(lines, line);
    int checked = 0;
    for (; std::getline(lines, line); ++checked) {
        std::istringstream fields(line);
        std::string number, file, size, sha256, crc;
        std::getline(fields, number, '\t');
        std::getline(fields, file, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, sha256, '\t');
        std::getline(fields, crc, '\t');
        file.replace(0, 3, "out-4");
        if (checked % 50 == 0) {  // a sample: sha256sum is a process each
            EXPECT_EQ(sha256, ToolDigest(folder, "sha256sum", file)) << line;
        }
        EXPECT_EQ(std::stoul(size), std::filesystem::file_size(folder / file)) << line;
        EXPECT_EQ(crc.size(), 10u);
    }
    EXPECT_EQ(checked, 600);
    EXPECT_NE(ReadWholeFile(folder / "out-4.d").find(" \\\n devices.csv"), std::string::npos);

    const struct {
        std::string csv;
        std::vector<std::string> more;
        const char* message;
    } wrong[] = {
        {"serial,mac:mac\n1,02:00:5E:10:00\n",
         {"--serial-column=mac@0x10"},
         "bytequill-cli: list.csv:2: column mac: '02:00:5E:10:00' is no MAC address"},
        {"serial,mac:mac\n1,02:00:5E:10:00:01\n",
         {},
         "bytequill-cli: list.csv:1: column 2 'mac:mac': no --serial-column=mac@ADDRESS places it"},
        {"serial,key:base64\n1,AA\n",
         {"--serial-column=key@0x10"},
         "bytequill-cli: list.csv:1: column 2 'key:base64': unknown rule 'base64'"},
        {"serial\n1\n1\n",
         {},
         "bytequill-cli: list.csv:3: the number 1 stands in an earlier row too"},
        {"serial\n70000\n", {}, "bytequill-cli: list.csv:2: '70000' is no number of 16 bits"},
        {"serial,key:hex\n1,AA\n",
         {"--serial-column=key@0x10", "--serial-column=key@0x20"},
         "bytequill-cli: list.csv: --serial-column=key@... is given twice; a column is placed "
         "once"},
    };
    for (const auto& c : wrong) {
        WriteWholeFile(folder / "list.csv", c.csv);
        std::vector<std::string> arguments = {"-j",
                                              "1",
                                              "-I",
                                              "binary",
                                              "fw.bin",
                                              "--serial=0x100,u16",
                                              "--serial-csv=list.csv",
                                              "-o",
                                              "x-{serial}.hex"};
        arguments.insert(arguments.end(), c.more.begin(), c.more.end());
        const TRun run = RunCli(folder, arguments);
        EXPECT_EQ(run.status, 1) << c.csv;
        EXPECT_TRUE(run.err.starts_with(c.message)) << run.err;
        EXPECT_FALSE(std::filesystem::exists(folder / "x-1.hex"));
    }
}

// A list's series is one file for each row, as --serial's is: a name that
// is a link to another row's file, or two OUTPUTs of a row that lead to
// one file, are refused before anything is written, at any -j (where each
// job sees only its own rows).
TEST(CliSerialCsv, NamesThatLeadToOneFileAreRefusedBeforeAnyIsWritten) {
    ScratchFolder folder;
    WriteWholeFile(folder / "fw.bin", RandomBytes(64, 10));
    WriteWholeFile(folder / "list.csv", "serial\n1\n2\n3\n4\n5\n6\n7\n8\n");
    const struct {
        std::vector<std::string> outputs;
        bool link;  // o/dev-8.hex a link to o/dev-1.hex
        const char* message;
    } cases[] = {
        {{"o/dev-{serial}.hex"},
         true,
         "bytequill-cli: \"o/dev-1.hex\" and \"o/dev-8.hex\" are the same file"},
        {{"o/dev-{serial}.hex", "binary:o/./dev-{serial}.hex"},
         false,
         "bytequill-cli: \"o/dev-1.hex\" and \"o/./dev-1.hex\" are the same file"},
    };
    for (const auto& c : cases) {
        for (const char* jobs : {"1", "4"}) {
            std::filesystem::remove_all(folder / "o");
            std::filesystem::create_directory(folder / "o");
            if (c.link) std::filesystem::create_symlink("dev-1.hex", folder / "o/dev-8.hex");
            std::vector<std::string> arguments{"-q",
                                               "-j",
                                               jobs,
                                               "-I",
                                               "binary",
                                               "fw.bin",
                                               "--serial=0x10",
                                               "--serial-csv=list.csv"};
            for (const std::string& output : c.outputs)
                arguments.insert(arguments.end(), {"-o", output});
            const TRun run = RunCli(folder, arguments);
            EXPECT_EQ(run.status, 1) << jobs << " " << ::testing::PrintToString(c.outputs);
            EXPECT_TRUE(run.err.starts_with(c.message)) << run.err;
            EXPECT_NE(run.err.find("no file of the series was written"), std::string::npos)
                << run.err;
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "o"), {}),
                      c.link ? 1 : 0)
                << jobs;
        }
    }
}

// Names with spaces, '$', '#', ':' and a backslash before a space, in a
// dependency file that Make and Ninja each read back: both find every
// input by its name, and each input touched makes the output out of date.
TEST(CliDepfile, MakeAndNinjaReadBackEveryName) {
    if (RunShell(ScratchFolder(), "command -v make && command -v ninja").status != 0)
        GTEST_SKIP() << "no make or ninja";
    ScratchFolder folder;
    const std::vector<std::string> inputs = {"in $x #1:a.hex", "b\\ c.bin", "C:d.bin"};
    WriteWholeFile(folder / inputs[0], ":0400000001020304F2\r\n:00000001FF\r\n");
    WriteWholeFile(folder / inputs[1], "bb");
    WriteWholeFile(folder / inputs[2], "dd");
    const std::string output = "o $y #:2.hex";
    const TRun run = RunCli(folder, {"-q", "--depfile=o.d", inputs[0], "--offset=0x10", inputs[1],
                                     "--offset=0x20", inputs[2], "-o", output});
    ASSERT_EQ(run.status, 0) << run.err;

    // Make: the dependency file's rule the goal, its recipe from a pattern.
    WriteWholeFile(folder / "Makefile", "include o.d\n%.hex:\n\t@echo remade\n");
    const std::string past = "touch -d @1700000000 ";
    std::string all = Quoted(output);
    for (const std::string& input : inputs) all += " " + Quoted(input);
    ASSERT_EQ(RunShell(folder, past + all).status, 0);
    const TRun current = RunShell(folder, "make -q");
    EXPECT_EQ(current.status, 0) << current.out << current.err << ReadWholeFile(folder / "o.d");
    for (const std::string& input : inputs) {
        ASSERT_EQ(RunShell(folder, past + all + " && touch " + Quoted(input)).status, 0);
        const TRun stale = RunShell(folder, "make -q");
        EXPECT_EQ(stale.status, 1) << input << ": " << stale.out << stale.err;
    }

    // Ninja: a step whose dependency file is this one; what Ninja keeps of
    // it, one name a line.
    std::string escaped;
    for (const char c : output)
        escaped += c == ' ' || c == ':' || c == '$' ? std::string("$") + c : std::string(1, c);
    WriteWholeFile(folder / "made.d", ReadWholeFile(folder / "o.d"));
    WriteWholeFile(folder / "build.ninja",
                   "rule step\n  command = cp made.d o.d\n  depfile = o.d\n"
                   "  deps = gcc\nbuild " +
                       escaped + ": step\n");
    std::filesystem::remove(folder / output);
    const TRun built = RunShell(folder, "ninja && ninja -t deps");
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    std::string expected = output + ": #deps 3";
    EXPECT_NE(built.out.find(expected), std::string::npos) << built.out;
    for (const std::string& input : inputs)
        EXPECT_NE(built.out.find("\n    " + input + "\n"), std::string::npos) << input << built.out;
}

// A manifest's dependency file names the files its series wrote, not the
// OUTPUTs with {serial} in them, and a series' list among what was read.
TEST(CliDepfile, AManifestNamesEveryFileOfItsSeries) {
    ScratchFolder folder;
    WriteWholeFile(folder / "fw.bin", RandomBytes(64, 11));
    WriteWholeFile(folder / "list.csv", "serial\n7\n12\n");
    WriteWholeFile(folder / "m.json",
                   "{\"jobs\": [{\"inputs\": [\"fw.bin\"], \"options\": [\"--serial=0x10\", "
                   "\"--serial-csv=list.csv\"], \"outputs\": [\"d{serial}.hex\"]}, {\"inputs\": "
                   "[\"fw.bin\"], \"options\": [\"--serial=0x10:9-10\"], \"outputs\": "
                   "[\"g{serial}.hex\", \"g{serial}.bin\"]}]}");
    const TRun run = RunCli(folder, {"-q", "--manifest=m.json", "--depfile=m.d", "-j2"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadWholeFile(folder / "m.d"),
              "d7.hex d12.hex g09.hex g09.bin g10.hex g10.bin: \\\n m.json \\\n fw.bin \\\n "
              "list.csv\n");
    for (const char* file : {"d7.hex", "d12.hex", "g09.hex", "g10.bin"})
        EXPECT_TRUE(std::filesystem::exists(folder / file)) << file;
}

}  // namespace
}  // namespace bq
