// The text formats against the tools that define them in practice:
// srec_cat and srec_cmp (TI-TXT, Verilog memory, MIF), objcopy's Verilog
// output, Icarus Verilog's $readmemh, the published COE format, and C
// compilers for the C arrays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <regex>
#include <sstream>

#include "bytequill/formats.h"
#include "bytequill/memory_text.h"
#include "conversion/wording.h"
#include "tests/memory_text_support.h"
#include "tests/test_support.h"

namespace bq {
namespace {

using test::ReadWholeFile;
using test::ScratchFolder;
using test::WriteWholeFile;

// The shell's own lookup decides: "command -v" exits with 0 only for a name it can resolve, and
// system() passes that 0 on. TOOL goes into the command line unquoted, so it has to be a plain
// word.
bool Have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0;
}

// Runs COMMAND in a shell; its exit status, its output in OUTPUT.
int RunCommand(const std::string& command, std::string* output = nullptr) {
    std::string text;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    // A pipe that cannot be opened gives -1 and leaves OUTPUT untouched. Callers compare with 0,
    // so this counts as a failed run.
    if (pipe == nullptr) return -1;
    char buffer[4096];
    // The pipe is read to its end before pclose waits for the child; a command with more output
    // than the pipe holds would otherwise block on its write while this side waits.
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
    // pclose returns a wait status, not the bare exit code: on Linux an exit code of 1 arrives
    // here as 256. Only the comparison with 0 is meaningful to callers.
    const int status = pclose(pipe);
    if (output != nullptr) *output = text;
    return status;
}

// A macro, so that a failure is reported at the line of the test that ran the command. The
// do/while makes it one statement, which lets it stand under an "if" without braces. COMMAND is
// evaluated a second time when the run fails, for the message, so it should have no side effects.
#define EXPECT_RUNS(command)                                                         \
    do {                                                                             \
        std::string output_;                                                         \
        EXPECT_EQ(RunCommand(command, &output_), 0) << (command) << "\n" << output_; \
    } while (false)

using TWriter = test::TTextWriter;
using TReader = test::TTextReader;
using test::PiecesOf;
using test::RandomImage;

void WriteFile(TWriter writer, const TSparseImage& image, const TSaveOptions& options,
               const std::filesystem::path& path) {
    TStringStream stream;
    // ASSERT_EQ leaves only this helper: after a failed write the test goes on, and PATH keeps
    // whatever an earlier round put there.
    ASSERT_EQ(writer(stream, image, options, nullptr), 0);
    WriteWholeFile(path, stream.DataString());
}

// Writes the reference that srec_cat and srec_cmp take as the truth about an image. Linear address
// records reach runs such as the one at 0xFFFF0000, and without fill the gaps stay gaps, so a
// comparison also notices bytes that a text format adds between runs.
void WriteHexFile(const TSparseImage& image, const std::filesystem::path& path) {
    TStringStream stream;
    ASSERT_EQ(WriteIntelHex(stream, image,
                            {.addressRecords = TAddressRecords::Linear, .fill = TFillMode::None}),
              0);
    WriteWholeFile(path, stream.DataString());
}

// Reads PATH through a memory stream. The check is an EXPECT because ASSERT cannot be used in a
// function that returns a value; after a declined read the caller still gets the image as the
// reader left it, and its own comparison usually adds a second failure.
TSparseImage ReadFile(TReader reader, const std::filesystem::path& path,
                      const TLoadOptions& options = {}) {
    TStringStream stream(ReadWholeFile(path));
    TSparseImage image;
    TReaderReport report;
    EXPECT_TRUE(reader(image, stream, options, &report))
        << path << ": " << DescribeDecline(TImageFormat::VerilogMemory, report) << " at "
        << DescribePosition(report.stoppedAt);
    return image;
}

class Tools : public ::testing::Test {
  protected:
    void SetUp() override {
        // A missing srec_cat or srec_cmp fails the test, and a fatal failure in SetUp keeps the
        // body from running. The optional tools, objcopy and iverilog, lead to a skip inside the
        // tests instead.
        ASSERT_TRUE(Have("srec_cat") && Have("srec_cmp"))
            << "srec_cat (Debian package srecord) is needed; scripts/test installs it";
    }
    // googletest builds a new fixture object for each test, so each one has its own folder, and
    // the fixed seed gives them all the same image.
    ScratchFolder folder;
    // Runs across 64 KiB blocks and high in the address space; word-aligned.
    const TSparseImage image =
        RandomImage({{0, 1000}, {0x1F000, 0x5000}, {0x08000000, 3000}, {0xFFFF0000, 4096}}, 43);
};

TEST_F(Tools, TiTxtIsWhatSrecCatReadsAndWrites) {
    const auto ours = folder / "ours.txt", reference = folder / "ref.hex";
    const auto theirs = folder / "theirs.txt";
    WriteFile(WriteTiTxt, image, {.dataSize = 16, .fill = TFillMode::None}, ours);
    WriteHexFile(image, reference);
    // srec_cmp exits with 0 only if both files hold the same bytes at the same addresses, so this
    // checks the writer without using the project's reader. The two lines after it check the
    // reader on a file the project did not write.
    EXPECT_RUNS("srec_cmp " + ours.string() + " -ti-txt " + reference.string() + " -intel");
    EXPECT_RUNS("srec_cat " + reference.string() + " -intel -o " + theirs.string() + " -ti-txt");
    EXPECT_TRUE(PiecesOf(ReadFile(ReadTiTxt, theirs)) == PiecesOf(image));
}

TEST_F(Tools, VerilogMemoryIsWhatSrecCatAndObjcopyReadAndWrite) {
    const auto reference = folder / "ref.hex";
    WriteHexFile(image, reference);
    for (const int32_t bytes : {1, 2, 4, 8}) {
        const auto ours = folder / "ours.vmem", theirs = folder / "theirs.vmem";
        WriteFile(WriteVerilogMemory, image,
                  {.dataSize = 16, .fill = TFillMode::None, .wordBytes = bytes}, ours);
        // srec_cat's reader takes words of up to 32 bits, though its writer
        // writes 64.
        if (bytes <= 4)
            EXPECT_RUNS("srec_cmp " + ours.string() + " -vmem " + reference.string() + " -intel");
        EXPECT_RUNS("srec_cat " + reference.string() + " -intel -o " + theirs.string() + " -vmem " +
                    std::to_string(8 * bytes));
        // The reader is told the word size because the "@" addresses count words: with 4-byte
        // words, @7C00 is byte address 0x1F000. The runs' lengths are multiples of 8, so no width
        // needs padding, which would show up as extra bytes here.
        EXPECT_TRUE(PiecesOf(ReadFile(ReadVerilogMemory, theirs, {.wordBytes = bytes})) ==
                    PiecesOf(image))
            << bytes;
    }
    // objcopy writes the bytes of a binary file as words, the first byte
    // most significant, an "@" in words.
    if (!Have("objcopy")) GTEST_SKIP() << "objcopy (binutils) is missing";
    // A raw binary has no addresses, so objcopy gets a single run from 0. Its 4096 bytes divide
    // evenly into words of every width tried.
    const TSparseImage one = RandomImage({{0, 4096}}, 5);
    const auto binary = folder / "one.bin";
    WriteWholeFile(binary, PiecesOf(one)[0].second);
    for (const int32_t bytes : {1, 2, 4, 8}) {
        const auto theirs = folder / "objcopy.vmem";
        // Moving the data to 0x100 makes the address scale visible: with 4-byte words the file
        // says @40, and a reader that took this for a byte address would put the run at 0x40. At
        // address 0 both readings would agree.
        EXPECT_RUNS("objcopy -I binary -O verilog --verilog-data-width=" + std::to_string(bytes) +
                    " --change-addresses=0x100 " + binary.string() + " " + theirs.string());
        const TSparseImage read = ReadFile(ReadVerilogMemory, theirs, {.wordBytes = bytes});
        // Fatal, since the lines below index the first piece, which an empty image does not have.
        ASSERT_EQ(PiecesOf(read).size(), 1u) << bytes;
        EXPECT_EQ(PiecesOf(read)[0].first, 0x100) << bytes;
        EXPECT_TRUE(PiecesOf(read)[0].second == PiecesOf(one)[0].second) << bytes;
    }
}

TEST_F(Tools, IcarusReadmemhGivesTheImagesWords) {
    // The runs become words 16 to 79 and 1024 to 1039, all inside the bench's 2048-word memory.
    // $readmemh leaves the other words at x, and the bench prints only words that differ from
    // all-x; it needs "!==" for that, since "!=" against x yields x, which counts as false.
    if (!Have("iverilog") || !Have("vvp")) GTEST_SKIP() << "iverilog is missing";
    // 32-bit little-endian words, as a RISC-V soft core's memory holds
    // them, in two runs with a gap.
    const TSparseImage memory = RandomImage({{0x40, 256}, {0x1000, 64}}, 9);
    for (const bool bigEndian : {false, true}) {
        const auto vmem = folder / "mem.vmem";
        WriteFile(
            WriteVerilogMemory, memory,
            {.dataSize = 16, .fill = TFillMode::None, .wordBytes = 4, .wordBigEndian = bigEndian},
            vmem);
        const auto bench = folder / "bench.v";
        WriteWholeFile(bench,
                       "module bench;\n"
                       "  reg [31:0] mem [0:2047];\n"
                       "  integer i;\n"
                       "  initial begin\n"
                       "    $readmemh(\"" +
                           vmem.string() +
                           "\", mem);\n"
                           "    for (i = 0; i < 2048; i = i + 1)\n"
                           "      if (mem[i] !== 32'bx) $display(\"%0d %h\", i, mem[i]);\n"
                           "  end\n"
                           "endmodule\n");
        const auto compiled = folder / "bench.vvp";
        EXPECT_RUNS("iverilog -o " + compiled.string() + " " + bench.string());
        std::string output;
        // RunCommand merges stderr into the output, so a warning from vvp about the memory file
        // also breaks the comparison below.
        ASSERT_EQ(RunCommand("vvp -n " + compiled.string(), &output), 0) << output;
        std::string expected;
        for (const auto& [address, bytes] : PiecesOf(memory)) {
            for (size_t i = 0; i < bytes.size(); i += 4) {
                uint32_t word = 0;
                for (int k = 0; k < 4; ++k) {
                    // Without the cast a char of 0x80 or more could be sign-extended and set all
                    // the higher bits of the word.
                    const auto byte = static_cast<uint8_t>(bytes[i + static_cast<size_t>(k)]);
                    // Bytes 01 02 03 04 at 0x40 give the line "16 04030201" in little-endian order
                    // and "16 01020304" in big-endian order.
                    word |= uint32_t{byte} << (8 * (bigEndian ? 3 - k : k));
                }
                char line[32];
                std::snprintf(line, sizeof line, "%lld %08x\n",
                              static_cast<long long>((address + static_cast<int64_t>(i)) / 4),
                              word);
                expected += line;
            }
        }
        EXPECT_EQ(output, expected) << (bigEndian ? "big" : "little");
    }
}

TEST_F(Tools, MifIsWhatSrecCatReadsAndWrites) {
    const auto reference = folder / "ref.hex";
    // srec_cat writes one DEPTH from 0, so the image stays low.
    const TSparseImage low = RandomImage({{0, 1000}, {0x1F000, 0x5000}}, 11);
    WriteHexFile(low, reference);
    const auto ours = folder / "ours.mif";
    WriteFile(WriteMif, low, {.dataSize = 16, .fill = TFillMode::None}, ours);
    EXPECT_RUNS("srec_cmp " + ours.string() + " -mif " + reference.string() + " -intel");
    for (const int32_t bytes : {1, 2, 4}) {
        const auto theirs = folder / "theirs.mif";
        EXPECT_RUNS("srec_cat " + reference.string() + " -intel -o " + theirs.string() + " -mif " +
                    std::to_string(8 * bytes));
        // No word size is passed here, unlike for Verilog memory: a MIF file states its own WIDTH,
        // and the reader has to take all three widths from the file.
        EXPECT_TRUE(PiecesOf(ReadFile(ReadMif, theirs)) == PiecesOf(low)) << bytes;
    }
}

// The published COE format, checked line by line: comments, the radix,
// the vector's words apart by commas, the last one ended by ";".
void ExpectPublishedCoe(const std::string& text, const std::string& bytes, int32_t wordBytes) {
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    while (line.starts_with(";")) std::getline(lines, line);
    ASSERT_EQ(line, "memory_initialization_radix=16;");
    std::getline(lines, line);
    ASSERT_EQ(line, "memory_initialization_vector=");
    // regex_match must cover the whole value, so a blank, a lower-case digit or a word of the
    // wrong length fails. For 4-byte words that means exactly eight digits.
    const std::regex word("[0-9A-F]{" + std::to_string(2 * wordBytes) + "}");
    std::string values;
    bool ended = false;
    while (std::getline(lines, line)) {
        ASSERT_FALSE(ended) << "text after the vector's end: " << line;
        size_t start = 0;
        // Each value needs a "," or ";" right behind it, so a line that ends in a bare word, or an
        // empty line, fails. In "0011,2233," the second comma moves start to 10, the line's
        // length, and the vector goes on in the next line.
        for (;;) {
            const size_t stop = line.find_first_of(",;", start);
            ASSERT_NE(stop, std::string::npos) << line;
            const std::string value = line.substr(start, stop - start);
            ASSERT_TRUE(std::regex_match(value, word)) << "'" << value << "' in " << line;
            values += value;
            if (line[stop] == ';') {
                ended = true;
                ASSERT_EQ(stop + 1, line.size()) << line;
                break;
            }
            start = stop + 1;
            if (start == line.size()) break;
        }
    }
    // Catches a vector whose last word is followed by a comma, or that has no words at all.
    ASSERT_TRUE(ended);
    std::string expected;
    // substr(2) drops the two characters before the digits. Joining the bytes in memory order
    // expects the first byte of a word as its leftmost digits.
    for (const char byte : bytes) expected += HexByte(static_cast<uint8_t>(byte)).substr(2);
    // Compared as a bool so that a mismatch in the 1 MiB case prints two sizes and not millions of
    // digits.
    EXPECT_TRUE(values == expected) << values.size() << " digits against " << expected.size();
}

TEST(CoeFormat, FollowsThePublishedFormatAndReadsBack) {
    for (const size_t size : {size_t{25}, size_t{1} << 10, size_t{1} << 20}) {
        for (const int32_t bytes : {1, 4}) {
            const TSparseImage image = RandomImage({{0, size}}, static_cast<unsigned>(size));
            TStringStream stream;
            ASSERT_EQ(WriteCoe(stream, image, {.dataSize = 16, .wordBytes = bytes}), 0);
            const std::string original = PiecesOf(image)[0].second;
            // A last word that the image does not fill holds fill.
            std::string padded = original;
            // Rounds up to whole words: 25 bytes in 4-byte words become 28, with three bytes of
            // 0xFF at the end. Sizes that already fit stay as they are.
            padded.resize((size + static_cast<size_t>(bytes) - 1) / static_cast<size_t>(bytes) *
                              static_cast<size_t>(bytes),
                          '\xFF');
            ExpectPublishedCoe(stream.DataString(), padded, bytes);
            TStringStream in(stream.DataString());
            TSparseImage back;
            ASSERT_TRUE(ReadCoe(back, in, {.wordBytes = bytes}));
            // The text does not mark padding, so it comes back as data; the comparison is
            // therefore with the padded bytes, not the original ones.
            EXPECT_TRUE(PiecesOf(back)[0].second == padded) << size;
        }
    }
}

class CCompilers : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test's body from running.
        if (!Have("gcc") || !Have("g++")) GTEST_SKIP() << "gcc and g++ are needed";
    }
    ScratchFolder folder;
};

TEST_F(CCompilers, CArraysCompileCleanlyAndHoldTheImage) {
    // The 37-byte run fills no whole number of 2-, 4- or 8-byte words, so its last word needs
    // padding. Padded to 40 bytes at most, it still ends well before the next run at 0x08001100.
    const TSparseImage image =
        RandomImage({{0x08000000, 1000}, {0x08001000, 37}, {0x08001100, 8}}, 3);
    for (const int32_t bytes : {1, 2, 4, 8}) {
        // Two settings change together: a source file with one array per run, and a header with
        // one array across the filled gaps.
        for (const bool perRun : {true, false}) {
            const bool header = !perRun;
            const auto source = folder / (header ? "fw.h" : "fw.c");
            WriteFile(WriteCArray, image,
                      {.dataSize = 16,
                       .fill = perRun ? TFillMode::None : TFillMode::Gaps,
                       .fillByte = 0xA5,
                       .wordBytes = bytes,
                       .cName = "fw",
                       .cHeader = header},
                      source);
            // "-x" names the language, as otherwise gcc would treat fw.h as a header to
            // precompile. -Werror turns any warning about the generated text into a failure.
            const std::string flags = " -Wall -Wextra -Werror -c -o /dev/null ";
            EXPECT_RUNS("gcc -x c -std=c11" + flags + source.string());
            EXPECT_RUNS("g++ -x c++ -std=c++17" + flags + source.string());
            // A program that prints the arrays' bytes in address order, as
            // the image holds them in memory order of its words.
            std::string program = "#include <stdio.h>\n#include \"" + source.string() +
                                  "\"\nstatic void show(unsigned long address, const void* "
                                  "words, unsigned long length) {\n"
                                  "  const unsigned char* p = (const unsigned char*)words;\n"
                                  "  for (unsigned long i = 0; i < length; ++i)\n"
                                  "    printf(\"%08lX %02X\\n\", address + i, p[i]);\n}\n"
                                  "int main(void) {\n";
            if (perRun) {
                // The count must match the runs of the image above; a run added there would be
                // missing from the program's output but present in the expected text.
                for (int k = 0; k < 3; ++k) {
                    const std::string run = "FW_RUN" + std::to_string(k);
                    program += "  show(" + run + "_ADDRESS, fw_run" + std::to_string(k) + ", " +
                               run + "_LENGTH);\n";
                }
            } else {
                program += "  show(FW_ADDRESS, fw, FW_LENGTH);\n";
            }
            program += "  return 0;\n}\n";
            const auto main = folder / "main.c";
            WriteWholeFile(main, program);
            const auto executable = folder / "show";
            EXPECT_RUNS("gcc -std=c11 -Wall -Wextra -Werror -o " + executable.string() + " " +
                        main.string());
            std::string output;
            ASSERT_EQ(RunCommand(executable.string(), &output), 0) << output;
            // The expected bytes: each word's bytes in the machine's order
            // (little-endian here) of the value that the word's bytes make
            // big-endian, as written by default.
            std::string expected;
            std::vector<TAddressRun> runs = image.Runs();
            // One array covers everything from the first run's start to the last run's end, gaps
            // included.
            if (!perRun) runs = {{runs.front().first, runs.back().end}};
            for (const TAddressRun& run : runs) {
                // Rounded up to whole words, as in the array: 37 bytes take 40 with 8-byte words.
                // The program prints as many bytes as the _LENGTH macro says, so the macro has to
                // count bytes and include the padding.
                const int64_t end = run.first + (run.end - run.first + bytes - 1) / bytes * bytes;
                std::vector<uint8_t> data(static_cast<size_t>(end - run.first));
                // 0xA5 equals the fillByte given to the writer; it stands in both for gaps and for
                // the padding of a last word.
                image.Read(run.first, data, 0xA5);
                for (size_t i = 0; i < data.size(); ++i) {
                    const size_t word = i / static_cast<size_t>(bytes) * static_cast<size_t>(bytes);
                    const size_t inWord = i % static_cast<size_t>(bytes);
                    // Mirrors the byte within its word. With 4-byte words, i = 5 lies in the word
                    // at 4 with inWord 1, so the program prints data[6] there. With 1-byte words
                    // nothing moves.
                    const uint8_t byte = data[word + static_cast<size_t>(bytes) - 1 - inWord];
                    char line[32];
                    std::snprintf(
                        line, sizeof line, "%08llX %02X\n",
                        static_cast<unsigned long long>(run.first + static_cast<int64_t>(i)), byte);
                    expected += line;
                }
            }
            EXPECT_TRUE(output == expected) << bytes << (perRun ? " per run" : " one array") << "\n"
                                            << output.substr(0, 300);
        }
    }
}

// A long write to a file is laid out in parts at once: the text is the
// same as one walk's, for each text format, with runs and gaps.
TEST(TextFormatParts, AFileGetsTheTextOfOneWalk) {
    ScratchFolder folder;
    // The second run starts 3 bytes past a 4-byte word boundary, so its first word also needs
    // bytes that the image does not hold.
    const TSparseImage image =
        RandomImage({{0x100, 5 << 20}, {0x00600003, 3 << 20}, {0x00A00000, 1000}}, 21);
    for (const TImageFormat format : {TImageFormat::TiTxt, TImageFormat::VerilogMemory,
                                      TImageFormat::Mif, TImageFormat::Coe, TImageFormat::CArray}) {
        const TFormatDescription& description = FormatOf(format);
        TSaveOptions options{
            .dataSize = 16, .fill = description.writer->defaultFill, .sync = false, .wordBytes = 4};
        // A COE vector carries no addresses, so a gap has to be written out as fill for the later
        // words to keep their places.
        if (format == TImageFormat::Coe) options.fill = TFillMode::Gaps;
        TStringStream walked;
        // The text written to a memory stream is the reference for the file that SaveImageFile
        // writes from the same image and options.
        ASSERT_EQ(WriteImage(walked, image, description, options), 0);
        const auto path = folder / "out";
        ASSERT_EQ(SaveImageFile(path.string(), image, description, options), 0);
        EXPECT_TRUE(ReadWholeFile(path) == walked.DataString()) << description.name;
    }
}

}  // namespace
}  // namespace bq
