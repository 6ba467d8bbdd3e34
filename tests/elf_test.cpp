// The ELF reader, on programs that real tool chains built (tests/fixtures/
// elf, made by make-fixtures there) and on those files with one header
// field broken.
#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace bq {
namespace {

using test::ReadWholeFile;

// Joins the name to the fixture folder. BYTEQUILL_ELF_FIXTURES is a macro that the build has to
// define as a path string; wrapping it in std::string makes the first + a concatenation and not
// pointer arithmetic.
std::string Fixture(const std::string& name) {
    return ReadWholeFile(std::string(BYTEQUILL_ELF_FIXTURES) + "/" + name);
}

// What one load yields, kept together so that a test can look at the detected format, the bytes
// placed and the report of the same run.
struct TLoaded {
    TImageFormat format = TImageFormat::Binary;
    TSparseImage image;
    TLoadReport report;
};

// Runs ReadImage over bytes held in memory, so a test can patch or cut a fixture without writing a
// file. With default options the reader picks the format itself. A refused file still returns
// normally; callers tell by report.taken.
TLoaded LoadBytes(const std::string& bytes, TLoadOptions options = {}) {
    TLoaded loaded;
    TStringStream stream(bytes);
    loaded.format = ReadImage(loaded.image, stream, options, &loaded.report);
    return loaded;
}

// The string is sized first because Read writes through its buffer; count is therefore exactly the
// number of bytes asked for.
std::string BytesAt(const TSparseImage& image, int64_t first, size_t count) {
    std::string bytes(count, '\0');
    image.Read(first, {reinterpret_cast<uint8_t*>(bytes.data()), count});
    return bytes;
}

// The pieces of IMAGE as (address, bytes), for comparing two images.
std::vector<std::pair<int64_t, std::string>> Contents(const TSparseImage& image) {
    std::vector<std::pair<int64_t, std::string>> contents;
    // A run's end is exclusive, so end minus first is its length: 0x08000000 to 0x0800010C gives
    // 268 bytes. Comparing runs as well as bytes means that a gap in one image and not in the
    // other counts as a difference.
    for (const TAddressRun& run : image.Runs())
        contents.emplace_back(run.first,
                              BytesAt(image, run.first, static_cast<size_t>(run.end - run.first)));
    return contents;
}

// Starts at the highest of the four bytes and shifts it up, so 78 56 34 12 gives 0x12345678. The
// cast to uint8_t matters where char is signed: a byte of 0x80 or more would otherwise be
// sign-extended and overwrite the upper bits. The caller must keep at + 3 inside the string.
uint32_t Little32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// Upper case without padding, to match the offsets in the reader's messages. The longest result,
// 0x and 16 digits with the terminator, takes 19 of the 24 characters.
std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Overwrites size bytes in place, lowest first, and never lengthens the string: 0x2F00 in 4 bytes
// becomes 00 2F 00 00. Size may be at most 8, as a larger one would shift by 64 bits or more.
void PutLittle(std::string& bytes, size_t at, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The Intel HEX file serves as the independent answer: both files go through LoadBytes and must
// give the same runs, bytes and start address. A failed ASSERT leaves the whole test, not just
// this round, so the tool chains after it are not tried.
TEST(ElfReader, TakesWhatEachToolChainsObjcopyWritesAsIntelHex) {
    for (const char* name : {"cortex_m", "riscv64", "powerpc", "powerpc64"}) {
        SCOPED_TRACE(name);
        const TLoaded elf = LoadBytes(Fixture(std::string(name) + ".elf"));
        const TLoaded hex = LoadBytes(Fixture(std::string(name) + ".objcopy.hex"));
        ASSERT_EQ(elf.format, TImageFormat::Elf);
        ASSERT_TRUE(elf.report.taken) << DescribeElfFault(elf.report.elf.fault);
        ASSERT_EQ(hex.format, TImageFormat::IntelHex);
        EXPECT_EQ(Contents(elf.image), Contents(hex.image));
        EXPECT_EQ(elf.report.runs, hex.report.runs);
        // Both must hold a value before the next check dereferences them.
        ASSERT_TRUE(elf.report.startAddress && hex.report.startAddress);
        EXPECT_EQ(StartAddressValue(*elf.report.startAddress),
                  StartAddressValue(*hex.report.startAddress));
    }
}

TEST(ElfReader, PlacesInitialisedDataAfterTheCodeInFlashAndLeavesZeroedDataOut) {
    const std::string file = Fixture("cortex_m.elf");
    const TLoaded loaded = LoadBytes(file);
    const TElfReport& elf = loaded.report.elf;
    EXPECT_EQ(elf.bits, 32);
    EXPECT_FALSE(elf.bigEndian);
    EXPECT_EQ(ElfMachineName(elf.machine), "ARM");
    // The lowest bit marks Thumb state and is kept as the file has it; the instruction itself lies
    // at 0x08000044.
    EXPECT_EQ(elf.entry, 0x08000045u);  // Reset_Handler, a Thumb address
    std::vector<std::string> names;
    for (const TElfPart& part : elf.parts) names.push_back(part.name);
    EXPECT_EQ(names, (std::vector<std::string>{".isr_vector", ".text", ".rodata", ".data"}));
    const TElfPart& data = elf.parts.back();
    EXPECT_EQ(data.loadAddress, 0x08000100);
    EXPECT_EQ(data.runAddress, 0x20000000);
    // counter = 0x12345678, then pattern 1 to 8: in flash, nothing in RAM.
    EXPECT_EQ(BytesAt(loaded.image, 0x08000100, 12),
              std::string("\x78\x56\x34\x12\x01\x02\x03\x04\x05\x06\x07\x08", 12));
    // Four parts but a single run, since they adjoin: .data starts at 0x08000100 and its 12 bytes
    // end at 0x0800010C. Zeroed data would show up here as a further run in RAM.
    EXPECT_EQ(loaded.report.runs, (std::vector<TAddressRun>{{0x08000000, 0x0800010C}}));

    // The same file placed by run address: .data leaves flash for 0x20000000, so the first run now
    // stops at 0x08000100 and a second one of 12 bytes appears.
    TLoadOptions virtualAddresses;
    virtualAddresses.elfRunAddresses = true;
    const TLoaded running = LoadBytes(file, virtualAddresses);
    EXPECT_EQ(running.report.runs,
              (std::vector<TAddressRun>{{0x08000000, 0x08000100}, {0x20000000, 0x2000000C}}));
    EXPECT_EQ(BytesAt(running.image, 0x20000000, 4), "\x78\x56\x34\x12");
}

TEST(ElfReader, WithoutSectionHeadersTakesTheLoadableSegments) {
    // As a stripper that drops the section header table leaves the file.
    std::string file = Fixture("cortex_m.elf");
    // All three fields are cleared together, so that the header consistently says there is no
    // section table and no name section, and the reader turns to the program headers.
    PutLittle(file, 32, 0, 4);  // e_shoff
    PutLittle(file, 48, 0, 2);  // e_shnum
    PutLittle(file, 50, 0, 2);  // e_shstrndx
    const TLoaded loaded = LoadBytes(file);
    ASSERT_TRUE(loaded.report.taken) << DescribeElfFault(loaded.report.elf.fault);
    EXPECT_TRUE(loaded.report.elf.fromSegments);
    ASSERT_EQ(loaded.report.elf.parts.size(), 2u);
    EXPECT_EQ(loaded.report.elf.parts[1].name, "segment 1");
    // The flash segment holds its sections and their padding; the data
    // segment follows it at its physical address.
    EXPECT_EQ(loaded.report.runs, (std::vector<TAddressRun>{{0x08000000, 0x0800010C}}));
    // Loading by segments has to place the same bytes as loading by sections does.
    EXPECT_EQ(Contents(loaded.image), Contents(LoadBytes(Fixture("cortex_m.elf")).image));
}

TEST(ElfReader, DetectionAndTheFormatsAskedFor) {
    const std::string file = Fixture("riscv64.elf");
    TLoadOptions binary;
    binary.onlyFormat = TImageFormat::Binary;
    const TLoaded asBytes = LoadBytes(file, binary);
    EXPECT_EQ(asBytes.format, TImageFormat::Binary);
    EXPECT_EQ(asBytes.report.length, static_cast<int64_t>(file.size()));

    TLoadOptions elfOnly;
    elfOnly.onlyFormat = TImageFormat::Elf;
    EXPECT_TRUE(LoadBytes(file, elfOnly).report.taken);
    // This is a valid Intel HEX end record, yet onlyFormat keeps the reader from trying that
    // format: it reports the lacking ELF signature instead.
    const TLoaded hex = LoadBytes(":00000001FF\n", elfOnly);
    EXPECT_FALSE(hex.report.taken);
    EXPECT_TRUE(hex.image.Empty());
    EXPECT_EQ(hex.report.elf.fault.kind, TElfFault::TKind::NoSignature);

    // Only the signature makes an ELF file; a text that begins with it
    // is refused, not taken as binary.
    const TLoaded text = LoadBytes(
        "\x7F"
        "ELF and then some words");
    // The byte after the signature is EI_CLASS, here the space, 0x20, which is neither 1 nor 2.
    // The literal above is split because E is a hex digit and would otherwise be read as part of
    // the \x7F escape.
    EXPECT_EQ(text.format, TImageFormat::Elf);
    EXPECT_FALSE(text.report.taken);
    EXPECT_EQ(text.report.elf.fault.kind, TElfFault::TKind::BadClass);
}

TEST(ElfReader, TheFlatImageTakesOnlyWhatLiesBelow2GiB) {
    TArrayOfByte image;
    TStringStream cortex(Fixture("cortex_m.elf"));
    TLoadReport report;
    EXPECT_EQ(ReadImage(image, cortex, {}, &report), TImageFormat::Elf);
    // The flat image is indexed from address 0, so its length is the end address of the last byte
    // loaded, about 128 MiB for 268 bytes of content. Addresses below the first part read as 0xFF.
    ASSERT_EQ(image.Length(), 0x0800010C);
    EXPECT_EQ(image[0x08000100], 0x78);
    EXPECT_EQ(image[0x07FFFFFF], 0xFF);

    // Image and report are reused on purpose of the checks below: after the refusal the length is
    // 0, so the bytes of the earlier load are gone.
    TStringStream riscv(Fixture("riscv64.elf"));
    EXPECT_EQ(ReadImage(image, riscv, {}, &report), TImageFormat::Elf);
    EXPECT_FALSE(report.taken);
    EXPECT_EQ(image.Length(), 0);
    EXPECT_EQ(DescribeElfFault(report.elf.fault),
              ".data reaches 0x8000105F, above the addresses below 0x80000000 that this image "
              "holds");
}

// ELF uses an e_entry of 0 to say that there is no entry point, so the file loads but startAddress
// stays empty.
TEST(ElfReader, AnEntryPointOfZeroIsNone) {
    std::string file = Fixture("cortex_m.elf");
    PutLittle(file, 24, 0, 4);  // e_entry
    const TLoaded loaded = LoadBytes(file);
    EXPECT_TRUE(loaded.report.taken);
    EXPECT_FALSE(loaded.report.startAddress);
}

// Each broken field is named with its offset, and nothing outside the file
// is read (the sanitizer build watches the reads).
TEST(ElfReader, BrokenHeadersAreRefusedByFieldAndOffset) {
    const std::string cortex = Fixture("cortex_m.elf");
    const uint32_t sections = Little32(cortex, 32);  // e_shoff
    const uint32_t segments = Little32(cortex, 28);  // e_phoff
    // These turn an entry's index and a byte offset within it into a file offset, for 32-bit
    // entries of 40 and 32 bytes. In a section, 0 is sh_name, 16 sh_offset and 20 sh_size; in a
    // segment, 12 is p_paddr and 16 p_filesz.
    const auto section = [&](int index, int field) { return sections + 40 * index + field; };
    const auto segment = [&](int index, int field) { return segments + 32 * index + field; };
    const std::string riscv = Fixture("riscv64.elf");
    const uint64_t riscvSections = Little32(riscv, 40);  // e_shoff, below 4 GiB
    // Each case overwrites one field; an empty message leaves the wording unchecked. Several
    // values probe overflow. The section table at 0xFFFFFF00 has 19 entries of 40 bytes and ends
    // at 0x1000001F7; a 32-bit sum would wrap to 0x1F7, inside the file. The last case sets a
    // 64-bit sh_offset just 16 bytes below the wrap.
    const struct {
        const char* what;
        const std::string* file;
        size_t at;
        uint64_t value;
        int size;
        std::string message;
    } cases[] = {
        {"class", &cortex, 4, 3, 1,
         "EI_CLASS, at offset 0x4: 3 is neither 1 (32-bit) nor 2 (64-bit)"},
        {"byte order", &cortex, 5, 0, 1,
         "EI_DATA, at offset 0x5: 0 is neither 1 (little-endian) nor 2 (big-endian)"},
        {"section table", &cortex, 32, 0xFFFFFF00, 4,
         "e_shoff and e_shnum, at offsets 0x20 and 0x30: the section header table, bytes "
         "0xFFFFFF00 to 0x1000001F7, "
         "reaches past the file's end (12004 bytes)"},
        {"entry size", &cortex, 46, 20, 2,
         "e_shentsize, at offset 0x2E: entries of 20 bytes, not the 40 of the section header "
         "table's"},
        {"section contents", &cortex, section(4, 16), 0x2F00, 4,
         "sh_offset and sh_size of section 4 (.data), at offsets " + Hex(section(4, 16)) + " and " +
             Hex(section(4, 20)) +
             ": its bytes 0x00002F00 to 0x00002F0B reach past the file's end (12004 bytes)"},
        {"segment contents", &cortex, segment(1, 16), 0x10000, 4, ""},
        {"section name", &cortex, section(2, 0), 0x7FFFFFFF, 4, ""},
        {"address past the top", &cortex, segment(0, 12), 0xFFFFFF80, 4, ""},
        {"sizes that overflow", &riscv, riscvSections + 64 * 1 + 24, 0xFFFFFFFFFFFFFFF0, 8, ""},
    };
    for (const auto& broken : cases) {
        SCOPED_TRACE(broken.what);
        std::string file = *broken.file;
        PutLittle(file, broken.at, broken.value, broken.size);
        const TLoaded loaded = LoadBytes(file);
        EXPECT_EQ(loaded.format, TImageFormat::Elf);
        EXPECT_FALSE(loaded.report.taken);
        // A refusal must leave no parts behind, even those that precede the broken one.
        EXPECT_TRUE(loaded.image.Empty());
        const TElfFault& fault = loaded.report.elf.fault;
        EXPECT_NE(fault.kind, TElfFault::TKind::None);
        const std::string message = DescribeElfFault(fault);
        if (!broken.message.empty()) {
            EXPECT_EQ(message, broken.message);
        }
        // Every message names the field it blames and where that lies.
        EXPECT_NE(message.find(", at offset"), std::string::npos) << message;
        EXPECT_GE(fault.fieldOffset, 0);
        EXPECT_LT(fault.fieldOffset, static_cast<int64_t>(file.size()));
    }
}

TEST(ElfReader, ShortFilesAndOverlappingParts) {
    // Three bytes of the signature are no ELF file, but bytes.
    EXPECT_EQ(LoadBytes(Fixture("cortex_m.elf").substr(0, 3)).format, TImageFormat::Binary);
    // Ten bytes end inside the identification bytes, forty inside the rest of the 52-byte header;
    // both have the full signature, so they count as broken ELF files and not as binary.
    for (const size_t length : {size_t{10}, size_t{40}}) {
        const TLoaded loaded = LoadBytes(Fixture("cortex_m.elf").substr(0, length));
        EXPECT_FALSE(loaded.report.taken) << length;
        EXPECT_EQ(loaded.report.elf.fault.kind, TElfFault::TKind::Truncated);
    }
    EXPECT_EQ(DescribeElfFault(LoadBytes(Fixture("cortex_m.elf").substr(0, 40)).report.elf.fault),
              "the file ends after 40 bytes, inside its 52-byte file header");
    // The file's end is checked against each part too: cut inside .data.
    const TLoaded cut = LoadBytes(Fixture("cortex_m.elf").substr(0, 0x2006));
    EXPECT_EQ(cut.report.elf.fault.kind, TElfFault::TKind::PastEnd);

    // .rodata moved onto .text, where the image would have to choose.
    std::string file = Fixture("cortex_m.elf");
    const uint32_t sections = Little32(file, 32);
    PutLittle(file, sections + 40 * 3 + 12, 0x08000050, 4);  // sh_addr of .rodata
    // Run addresses are needed for the changed sh_addr to decide the placement. The message gives
    // the shared range with its last byte included: 0x08000050 to 0x0800006B is 28 bytes.
    TLoadOptions running;
    running.elfRunAddresses = true;
    const TLoaded overlapping = LoadBytes(file, running);
    EXPECT_FALSE(overlapping.report.taken);
    EXPECT_EQ(DescribeElfFault(overlapping.report.elf.fault),
              ".rodata and .text both load at 0x08000050 to 0x0800006B");
}

}  // namespace
}  // namespace bq
