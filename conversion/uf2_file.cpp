// UF2: the 512-byte blocks that boot loaders take by drag and drop, each
// with its target address, up to 476 bytes of payload, its number in its
// series and, when its flag says so, the family of the chip it is for.
#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "bytequill/formats.h"
#include "bytequill/write.h"
#include "conversion/address_text.h"
#include "conversion/container_support.h"
#include "conversion/format_units.h"
#include "conversion/wording.h"

namespace bq {

namespace {

using container::Hex32;
using container::Le32;
using container::PutLe32;

constexpr uint32_t kMagicStart0 = 0x0A324655;  // "UF2\n"
constexpr uint32_t kMagicStart1 = 0x9E5D5157;
constexpr uint32_t kMagicEnd = 0x0AB16F30;

constexpr uint32_t kNotMainFlash = 0x00000001;
constexpr uint32_t kFileContainer = 0x00001000;
constexpr uint32_t kFamilyPresent = 0x00002000;
constexpr uint32_t kExtensionTags = 0x00008000;

// RP2350 images begin with a marker block of the family "rp2xxx-absolute":
// one block that calls itself the first of two, with a page of 0xEF at the
// top of the flash window. It works around the boot ROM's erratum E10 and
// is no data, so that a reader takes the file as its real family.
constexpr uint32_t kAbsoluteFamily = 0xE48BFF57;
constexpr uint8_t kMarkerFill = 0xEF;

constexpr int32_t kBlockSize = 512;
constexpr uint32_t kLargestPayload = 476;
// Boot loaders write flash a page of 256 bytes at a time: each block
// carries one page, at its page's address.
constexpr int64_t kPage = 256;

// Where each field of a block lies.
constexpr int32_t kFlagsAt = 8;
constexpr int32_t kTargetAt = 12;
constexpr int32_t kPayloadSizeAt = 16;
constexpr int32_t kBlockNoAt = 20;
constexpr int32_t kNumBlocksAt = 24;
constexpr int32_t kFamilyAt = 28;
constexpr int32_t kDataAt = 32;
constexpr int32_t kMagicEndAt = 508;

// Blocks read or written at a time.
constexpr int32_t kBlocksAPiece = container::kPiece / kBlockSize;

// The published list of families: the names as the list's short names,
// in lower case with '-' for '_'.
struct TFamily {
    std::string_view name;
    uint32_t id;
};
constexpr TFamily kFamilies[] = {
    {"rp2040", 0xE48BFF56},       {"rp2xxx-absolute", 0xE48BFF57},
    {"rp2xxx-data", 0xE48BFF58},  {"rp2350-arm-s", 0xE48BFF59},
    {"rp2350-riscv", 0xE48BFF5A}, {"rp2350-arm-ns", 0xE48BFF5B},
    {"samd21", 0x68ED2B88},       {"samd51", 0x55114460},
    {"saml21", 0x1851780A},       {"atmega32", 0x16573617},
    {"nrf52", 0x1B57745F},        {"nrf52820", 0x820D9A5F},
    {"nrf52832xxaa", 0x72721D4E}, {"nrf52832xxab", 0x6F752678},
    {"nrf52833", 0x621E937A},     {"nrf52840", 0xADA52840},
    {"stm32f0", 0x647824B6},      {"stm32f1", 0x5EE21072},
    {"stm32f2", 0x5D1A0A2E},      {"stm32f3", 0x6B846188},
    {"stm32f4", 0x57755A57},      {"stm32f407", 0x6D0922FA},
    {"stm32f407vg", 0x8FB060FE},  {"stm32f411xc", 0x06D1097B},
    {"stm32f411xe", 0x2DC309C5},  {"stm32f7", 0x53B80F00},
    {"stm32g0", 0x300F5633},      {"stm32g4", 0x4C71240A},
    {"stm32h5", 0x4E8F1C5D},      {"stm32h7", 0x6DB66082},
    {"stm32l0", 0x202E3A91},      {"stm32l1", 0x1E1F432D},
    {"stm32l4", 0x00FF6919},      {"stm32l5", 0x04240BDF},
    {"stm32wb", 0x70D16653},      {"stm32wl", 0x21460FF0},
    {"esp32", 0x1C5F21B0},        {"esp32s2", 0xBFDD4EEE},
    {"esp32s3", 0xC47E5767},      {"esp32c2", 0x2B88D29C},
    {"esp32c3", 0xD42BA06C},      {"esp32c5", 0xF71C0343},
    {"esp32c6", 0x540DDF62},      {"esp32c61", 0x77D850C4},
    {"esp32h2", 0x332726F6},      {"esp32h21", 0xB6DD00AF},
    {"esp32h4", 0x9E0BAA8A},      {"esp32p4", 0x3D308E94},
    {"esp8266", 0x7EAB61ED},      {"lpc55", 0x2ABC77EC},
    {"mimxrt10xx", 0x4FB2D5BD},   {"kl32l2", 0x7F83E793},
    {"gd32f350", 0x31D228C6},     {"gd32vf103", 0x9AF03E33},
    {"fx2", 0x5A18069B},          {"csk4", 0x4F6ACE52},
    {"csk6", 0x6E7348A8},         {"m0sense", 0x11DE784A},
    {"maixplay-u4", 0x4B684D71},  {"rza1lu", 0x9517422F},
    {"at32f415", 0xA0C97B8E},     {"ch32v", 0x699B62EC},
    {"ra4m1", 0x7BE8976D},        {"bl602", 0xDE1270B7},
    {"bk7231n", 0x7B3EF230},      {"bk7231u", 0x675A40B0},
    {"bk7251", 0x6A82CC42},       {"rtl8710a", 0x9FFFD543},
    {"rtl8710b", 0x22E0D6FC},     {"rtl8720c", 0xE08F7564},
    {"rtl8720d", 0x3379CFE2},     {"xr809", 0x51E903A8},
};

// The family names, for the shell to complete.
constexpr auto kFamilyNames = [] {
    std::array<std::string_view, std::size(kFamilies)> names{};
    for (size_t i = 0; i < names.size(); ++i) names[i] = kFamilies[i].name;
    return names;
}();

// "rp2040 (0xE48BFF56)", or the number alone for a family not listed.
std::string FamilyText(uint32_t id) {
    for (const TFamily& family : kFamilies)
        if (family.id == id) return std::string(family.name) + " (" + Hex32(id) + ")";
    return Hex32(id);
}

// A family by its name (either case, '_' for '-') or its number.
std::optional<uint32_t> ParseFamily(std::string_view text) {
    std::string name(text);
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == '_') c = '-';
    }
    for (const TFamily& family : kFamilies)
        if (family.name == name) return family.id;
    const std::optional<int64_t> number = ParseAddressNumber(text);
    if (number && *number <= 0xFFFFFFFF) return static_cast<uint32_t>(*number);
    return std::nullopt;
}

constexpr std::string_view kFamilyOption = "uf2-family";

std::string CheckUf2Option(std::string_view, std::string_view value) {
    return ParseFamily(value) ? ""
                              : "expected a family name, such as rp2040 or nrf52840, or a number "
                                "from 0 to 0xFFFFFFFF";
}

std::optional<uint32_t> FamilyOf(const TFormatOptionValues& options) {
    const std::optional<std::string> given = FormatOptionValue(options, kFamilyOption);
    if (!given) return std::nullopt;
    const std::optional<uint32_t> family = ParseFamily(*given);
    if (!family) throw Exception("invalid UF2 family '" + *given + "'");
    return family;
}

std::string FamilyList(const std::vector<uint32_t>& families) {
    std::string text;
    for (size_t i = 0; i < families.size(); ++i)
        text += (i == 0 ? "" : ", ") + FamilyText(families[i]);
    return text;
}

// What the read found, for the report.
struct TBlockCounts {
    int64_t blocks = 0;
    int64_t series = 0;
    int64_t taken = 0;         // blocks whose payload the image holds
    int64_t notMainFlash = 0;  // flagged so: left out
    int64_t fileContainer = 0;
    int64_t otherFamily = 0;  // of a family other than the one asked for
    uint32_t largestPayload = 0;
    int64_t markers = 0;  // RP2350 marker blocks: left out
    int64_t firstMarker = 0;
    uint32_t markerAddress = 0;
};

// Whether BLOCK is the RP2350 marker block, as its makers write it: a
// family, maybe an extension tag, a page of 0xEF, numbered 0 of 2.
bool IsRp2350Marker(const uint8_t* block) {
    const auto field = [block](int32_t at) { return Le32(block + at); };
    return (field(kFlagsAt) & ~kExtensionTags) == kFamilyPresent &&
           field(kFamilyAt) == kAbsoluteFamily && field(kPayloadSizeAt) == kPage &&
           field(kBlockNoAt) == 0 && field(kNumBlocksAt) == 2 &&
           std::all_of(block + kDataAt, block + kDataAt + kPage,
                       [](uint8_t byte) { return byte == kMarkerFill; });
}

// A read of a UF2 file into an image, block by block, and what it found.
struct TUf2Read {
    TUf2Read(TSparseImage& into, TLoadReport& told, std::optional<uint32_t> family)
        : image(into), report(told), wanted(family) {}

    TSparseImage& image;
    TLoadReport& report;
    std::optional<uint32_t> wanted;  // the family asked for
    std::vector<uint32_t> families;  // as they come
    std::optional<uint32_t> taken;   // the family whose blocks the image takes
    bool several = false;
    TBlockCounts counts;
    // The series the blocks are numbered in: a file made of several (a
    // firmware and a file system) starts at block 0 again for each.
    int64_t seriesFirst = 0;
    uint32_t seriesTotal = 0;  // 0: none begun
    uint32_t expected = 0;
};

bool RefuseBlock(TLoadReport& report, int64_t block, std::string field, int32_t at,
                 std::string text) {
    return container::Refuse(report, "block " + std::to_string(block), std::move(field),
                             block * kBlockSize + at, std::move(text));
}

// Block INDEX's magic numbers, and its payload within the block and the
// address space.
bool CheckBlock(TLoadReport& report, int64_t index, const uint8_t* block) {
    const auto field = [block](int32_t at) { return Le32(block + at); };
    const auto isNot = [](uint32_t found, uint32_t magic) {
        return "is " + Hex32(found) + ", not " + Hex32(magic);
    };
    if (field(0) != kMagicStart0)
        return RefuseBlock(report, index, "magicStart0", 0, isNot(field(0), kMagicStart0));
    if (field(4) != kMagicStart1)
        return RefuseBlock(report, index, "magicStart1", 4, isNot(field(4), kMagicStart1));
    if (field(kMagicEndAt) != kMagicEnd)
        return RefuseBlock(report, index, "magicEnd", kMagicEndAt,
                           isNot(field(kMagicEndAt), kMagicEnd));
    const uint32_t target = field(kTargetAt);
    const uint32_t payload = field(kPayloadSizeAt);
    if (payload > kLargestPayload)
        return RefuseBlock(report, index, "payloadSize", kPayloadSizeAt,
                           "is " + std::to_string(payload) + ", more than the " +
                               std::to_string(kLargestPayload) + " bytes a block holds");
    if (int64_t{target} + payload > TSparseImage::kAddressLimit)
        return RefuseBlock(
            report, index, "targetAddr", kTargetAt,
            "is " + Hex32(target) + ": its " + Counted(payload, "byte") + " reach past 0xFFFFFFFF");
    return true;
}

// Why block INDEX, numbered NUMBER of TOTAL, does not follow in its series.
bool RefuseNumbering(const TUf2Read& read, int64_t index, uint32_t number, uint32_t total) {
    if (read.seriesTotal == 0 && number != 0)
        return RefuseBlock(read.report, index, "blockNo", kBlockNoAt,
                           "is " + std::to_string(number) +
                               ", expected 0: a series of blocks begins here" +
                               (index == 0 ? "" : ", after the last block of the one before"));
    if (read.seriesTotal == 0)
        return RefuseBlock(read.report, index, "numBlocks", kNumBlocksAt, "is 0");
    if (total != read.seriesTotal)
        return RefuseBlock(read.report, index, "numBlocks", kNumBlocksAt,
                           "is " + std::to_string(total) +
                               ", but the series that begins at "
                               "block " +
                               std::to_string(read.seriesFirst) + " has " +
                               std::to_string(read.seriesTotal));
    return RefuseBlock(read.report, index, "blockNo", kBlockNoAt,
                       "is " + std::to_string(number) + ", expected " +
                           std::to_string(read.expected) +
                           ": a block of the series that begins at block " +
                           std::to_string(read.seriesFirst) + " is missing or out of place");
}

// Block INDEX in its series: the first of one, numbered 0, or the next of
// the one begun. The refusals are worded apart, so that this stays small
// enough to go inline into the loop over the blocks.
bool FollowSeries(TUf2Read& read, int64_t index, uint32_t number, uint32_t total) {
    if (read.seriesTotal == 0) {
        if (number != 0 || total == 0) return RefuseNumbering(read, index, number, total);
        read.seriesFirst = index;
        read.seriesTotal = total;
        read.expected = 0;
        ++read.counts.series;
    } else if (total != read.seriesTotal || number != read.expected) {
        return RefuseNumbering(read, index, number, total);
    }
    if (++read.expected == read.seriesTotal) read.seriesTotal = 0;
    return true;
}

// The payload of BLOCK into the image, unless its flags or its family
// leave it out.
void TakePayload(TUf2Read& read, const uint8_t* block) {
    const uint32_t flags = Le32(block + kFlagsAt);
    if ((flags & kFileContainer) != 0) {
        ++read.counts.fileContainer;
        return;
    }
    if ((flags & kNotMainFlash) != 0) {
        ++read.counts.notMainFlash;
        return;
    }
    if ((flags & kFamilyPresent) != 0) {
        const uint32_t family = Le32(block + kFamilyAt);
        if (std::find(read.families.begin(), read.families.end(), family) == read.families.end())
            read.families.push_back(family);
        if (read.wanted && family != *read.wanted) {
            ++read.counts.otherFamily;
            return;
        }
        if (!read.taken) read.taken = family;
        read.several = read.several || family != *read.taken;
    }
    const uint32_t payload = Le32(block + kPayloadSizeAt);
    read.image.Store(Le32(block + kTargetAt), block + kDataAt, static_cast<int32_t>(payload));
    ++read.counts.taken;
    read.counts.largestPayload = std::max(read.counts.largestPayload, payload);
}

bool ReadBlock(TUf2Read& read, int64_t index, const uint8_t* block) {
    if (!CheckBlock(read.report, index, block)) return false;
    // Between series, where its makers put it, a marker block is passed
    // over: the series that follows begins at 0 again.
    if (read.seriesTotal == 0 && IsRp2350Marker(block)) {
        if (read.counts.markers++ == 0) {
            read.counts.firstMarker = index;
            read.counts.markerAddress = Le32(block + kTargetAt);
        }
        return true;
    }
    if (!FollowSeries(read, index, Le32(block + kBlockNoAt), Le32(block + kNumBlocksAt)))
        return false;
    TakePayload(read, block);
    return true;
}

// Once every block is read: the last series complete, and one family.
bool CheckWhole(const TUf2Read& read) {
    if (read.seriesTotal != 0)
        return RefuseBlock(read.report, read.seriesFirst, "numBlocks", kNumBlocksAt,
                           "is " + std::to_string(read.seriesTotal) +
                               ", but the file ends after block " +
                               std::to_string(read.expected - 1) + " of the series");
    if (read.several)
        return container::Refuse(
            read.report, "", "", 0,
            "the file holds blocks of several families: " + FamilyList(read.families) +
                "; --uf2-family chooses the one to load");
    if (read.wanted && !read.taken && !read.families.empty())
        return container::Refuse(read.report, "", "", 0,
                                 "no block is of the family " + FamilyText(*read.wanted) +
                                     "; the file holds " + FamilyList(read.families));
    return true;
}

// What the read found, in its report.
void Describe(TUf2Read& read) {
    TLoadReport& report = read.report;
    const TBlockCounts& counts = read.counts;
    container::NoteImage(report, read.image);
    report.facts.push_back({"family", read.taken ? FamilyText(*read.taken) : "none given"});
    if (read.families.size() > 1)
        report.facts.push_back({"families in the file", FamilyList(read.families)});
    std::string blocks = std::to_string(counts.blocks) + " in " + std::to_string(counts.series) +
                         " series, " + std::to_string(counts.taken) + " with data for the image";
    if (counts.taken > 0) blocks += ", payloads of up to " + Counted(counts.largestPayload, "byte");
    report.facts.push_back({"blocks", blocks});
    if (counts.otherFamily > 0)
        report.facts.push_back(
            {"left out", Counted(counts.otherFamily, "block") + " of other families"});
    if (counts.markers > 0)
        report.facts.push_back(
            {"left out", (counts.markers == 1 ? "block " + std::to_string(counts.firstMarker)
                                              : Counted(counts.markers, "block") + " from block " +
                                                    std::to_string(counts.firstMarker)) +
                             ": the RP2350 marker block of the family " +
                             FamilyText(kAbsoluteFamily) + " at " + Hex32(counts.markerAddress) +
                             ", which holds no data"});
    if (counts.notMainFlash > 0)
        report.formatWarnings.push_back(Counted(counts.notMainFlash, "block") +
                                        " flagged \"not main flash\" left out");
    if (counts.fileContainer > 0)
        report.formatWarnings.push_back(Counted(counts.fileContainer, "block") +
                                        " of files in a file container left out");
    if (read.taken) report.writtenWith.push_back({std::string(kFamilyOption), Hex32(*read.taken)});
}

bool ReadUf2(TSparseImage& image, TStream& stream, const TLoadOptions& options,
             TLoadReport& report) {
    const int64_t size = stream.Size() - stream.Position();
    if (size % kBlockSize != 0)
        return RefuseBlock(report, size / kBlockSize, "", 0,
                           "the file ends " + Counted(size % kBlockSize, "byte") +
                               " into it; a UF2 file is blocks of 512 bytes");
    TUf2Read read(image, report, FamilyOf(options.formatOptions));
    read.counts.blocks = size / kBlockSize;
    std::vector<uint8_t> piece(static_cast<size_t>(kBlocksAPiece) * kBlockSize);
    for (int64_t first = 0; first < read.counts.blocks; first += kBlocksAPiece) {
        const int64_t inPiece = std::min<int64_t>(kBlocksAPiece, read.counts.blocks - first);
        if (!container::ReadExactly(stream, piece.data(), inPiece * kBlockSize))
            return RefuseBlock(report, first, "", 0, "the file ended while it was read");
        for (int64_t k = 0; k < inPiece; ++k)
            if (!ReadBlock(read, first + k, piece.data() + k * kBlockSize)) return false;
    }
    if (!CheckWhole(read)) return false;
    Describe(read);
    return true;
}

// Calls PAGE(address) for each page that the runs touch, in order.
template <class TPageCall>
bool ForEachPage(std::span<const TAddressRun> runs, TPageCall&& page) {
    int64_t next = 0;  // the first page not yet given
    for (const TAddressRun& run : runs) {
        for (int64_t at = std::max(run.first / kPage * kPage, next); at < run.end; at += kPage) {
            if (!page(at)) return false;
            next = at + kPage;
        }
    }
    return true;
}

int64_t PageCount(std::span<const TAddressRun> runs) {
    int64_t pages = 0;
    ForEachPage(runs, [&pages](int64_t) { return ++pages > 0; });
    return pages;
}

// Writes the blocks of IMAGE: a page of 256 bytes each, the page's bytes
// that no run holds the fill byte, numbered in one series.
int32_t WriteUf2Blocks(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                       int64_t* records, container::TComparingStream* comparing = nullptr) {
    const std::optional<uint32_t> family = FamilyOf(options.formatOptions);
    const std::vector<TAddressRun> runs = RunsToWrite(image, options.fill);
    const int64_t pages = PageCount(runs);
    if (pages > 0xFFFFFFFF) throw Exception("too many UF2 blocks");
    std::vector<uint8_t> piece(static_cast<size_t>(kBlocksAPiece) * kBlockSize);
    int64_t done = 0, inPiece = 0;
    const auto flush = [&] {
        const bool written = container::WriteAll(stream, piece.data(), inPiece * kBlockSize);
        inPiece = 0;
        if (options.progress) options.progress(done, pages);
        return written;
    };
    const bool whole = ForEachPage(runs, [&](int64_t address) {
        uint8_t* block = piece.data() + inPiece * kBlockSize;
        std::fill(block, block + kBlockSize, uint8_t{0});
        PutLe32(block, kMagicStart0);
        PutLe32(block + 4, kMagicStart1);
        PutLe32(block + kFlagsAt, family ? kFamilyPresent : 0);
        PutLe32(block + kTargetAt, static_cast<uint32_t>(address));
        PutLe32(block + kPayloadSizeAt, static_cast<uint32_t>(kPage));
        PutLe32(block + kBlockNoAt, static_cast<uint32_t>(done));
        PutLe32(block + kNumBlocksAt, static_cast<uint32_t>(pages));
        PutLe32(block + kFamilyAt, family.value_or(0));
        image.Read(address, {block + kDataAt, static_cast<size_t>(kPage)}, options.fillByte);
        PutLe32(block + kMagicEndAt, kMagicEnd);
        ++done;
        // A read-back compares block by block, so that a difference has the
        // address of its page.
        if (comparing != nullptr) {
            comparing->NoteAddress(address);
            ++inPiece;
            return flush();
        }
        return ++inPiece < kBlocksAPiece || flush();
    });
    if (!whole || (inPiece > 0 && !flush())) return -1;
    if (records != nullptr) *records = done;
    return 0;
}

int32_t WriteUf2(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                 int64_t* records) {
    return WriteUf2Blocks(stream, image, options, records);
}

TReadBackComparison ReadBackUf2(TStream& stream, const TSparseImage& image,
                                const TSaveOptions& options) {
    container::TComparingStream comparing(stream);
    TSaveOptions quiet = options;
    quiet.progress = nullptr;
    WriteUf2Blocks(comparing, image, quiet, nullptr, &comparing);
    if (!comparing.Same()) return {TReadBackOutcome::Differs, comparing.DifferenceAddress()};
    if (!comparing.EndsTogether())
        return {TReadBackOutcome::OtherAddresses, comparing.DifferenceAddress()};
    return {};
}

int32_t Uf2PageSize(const TSparseImage&, const TSaveOptions&) {
    return static_cast<int32_t>(kPage);
}

constexpr std::string_view kUf2Extensions[] = {"uf2"};
constexpr TSignatureByte kUf2Signature[] = {{0, 'U'},  {1, 'F'},  {2, '2'},  {3, '\n'},
                                            {4, 0x57}, {5, 0x51}, {6, 0x5D}, {7, 0x9E}};
constexpr TFormatOption kUf2Options[] = {
    {.name = kFamilyOption,
     .argument = "FAMILY",
     .help = "UF2: the family the blocks written are for (a\nname of the published list, such as "
             "rp2040,\nrp2350-arm-s, samd51, nrf52840, stm32f4 or esp32s3,\nor its number, "
             "0xE48BFF56); read, the family to\nload from a file that holds several",
     .words = kFamilyNames},
};

const TFormatWriter kUf2Writer{.write = WriteUf2,
                               .readBack = ReadBackUf2,
                               .dataSize = Uf2PageSize,
                               .countNoun = "block",
                               .defaultFill = TFillMode::None};

}  // namespace

const TFormatDescription kUf2Format{
    .format = TImageFormat::Uf2,
    .name = "uf2",
    .title = "UF2",
    .readerName = "UF2",
    .extensions = kUf2Extensions,
    .mimeType = "application/x-uf2",
    .mimeComment = "UF2 firmware image",
    .mimeAcronym = "UF2",
    .mimeDefinedHere = true,
    .detection = TDetection::Signature,
    .signature = kUf2Signature,
    .read = ReadUf2,
    .writer = &kUf2Writer,
    .options = kUf2Options,
    .checkOption = CheckUf2Option,
};

}  // namespace bq
