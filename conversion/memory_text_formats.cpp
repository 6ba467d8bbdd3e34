// The text formats' entries of the table: each unit's reader and writer
// with the options that the command line gives by name taken into the
// fields the units read, the read-back that reads a written file with the
// format's own reader, and the options themselves.
#include "conversion/memory_text_formats.h"

#include <charconv>

#include "bytequill/memory_text.h"
#include "conversion/text_out.h"
#include "conversion/tried_reader.h"

namespace bq {

namespace {

using TSparseRead = bool (*)(TSparseImage&, TStream&, const TLoadOptions&, TReaderReport*);
using TTextWrite = int32_t (*)(TStream&, const TSparseImage&, const TSaveOptions&, int64_t*);

// The same list is offered as an option's .words and tested by CheckTextFormatOption, so a width
// added here is both shown and accepted. The values are matched as text.
constexpr std::string_view kWordWidths[] = {"8", "16", "32", "64"};
constexpr std::string_view kByteOrders[] = {"big", "little"};
constexpr std::string_view kAddressUnits[] = {"1", "2", "4"};

// Declared by the Verilog entry alone, though the help speaks for other formats too: MIF, COE and
// C arrays find the same two names through WithTextFormatOptions.
constexpr TFormatOption kWordOptions[] = {
    {.name = "word-width",
     .help = "Verilog memory, MIF, COE and C arrays: the bits\nof a word (default 8)",
     .words = kWordWidths},
    {.name = "byte-order",
     .help = "the order of a word's bytes: big puts the byte at\nthe lowest address in its high "
             "bits (default big)",
     .words = kByteOrders},
};
constexpr TFormatOption kCNameOptions[] = {
    {.name = "c-name",
     .argument = "NAME",
     .help = "C arrays: what their identifiers begin with\n(default: OUTPUT's base name)"},
};

// The number that the whole of TEXT spells in decimal. Empty text, a leading blank or "+", a value
// past int32_t and anything after the digits ("16x") all give nullopt, never a partial number.
std::optional<int32_t> NumberOf(std::string_view text) {
    int32_t value = 0;
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops without a fault at the first character that is no digit, so the end must be
    // compared too.
    if (fault != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// What FORMATOPTIONS give, into the fields of OPTIONS (a load's or a
// save's).
template <class TOptions>
void TakeWordOptions(TOptions& options) {
    // A field changes only where its option is given. Bits become bytes, "32" giving 4; text that
    // is no number counts as 8 bits and gives 1. The division drops a remainder, so users of the
    // field still ask IsWordBytes.
    if (const auto width = FormatOptionValue(options.formatOptions, "word-width"))
        options.wordBytes = NumberOf(*width).value_or(8) / 8;
    // Any value but "little" means big; CheckTextFormatOption is what turns other words down.
    if (const auto order = FormatOptionValue(options.formatOptions, "byte-order"))
        options.wordBigEndian = *order != "little";
    if (const auto unit = FormatOptionValue(options.formatOptions, "address-unit"))
        options.addressUnit = NumberOf(*unit).value_or(1);
}

// A flat image of what READ puts in a sparse one: from address 0 (or, with
// a floating origin, from the 64 KiB block of the lowest data) to its end,
// 0xFF in the gaps; refused where that passes what a flat image holds.
template <TSparseRead Read>
bool ReadFlat(TArrayOfByte& image, TStream& stream, const TLoadOptions& options,
              TReaderReport* report) {
    // Stands in for a null REPORT, so that the reader and the steps below can write to a report
    // without asking each time.
    TReaderReport own;
    TReaderReport& told = report != nullptr ? *report : own;
    TSparseImage sparse;
    // Emptied before the read, so a refused file leaves no bytes of an earlier image behind.
    image.SetLength(0);
    if (!Read(sparse, stream, options, &told)) return false;
    // Clearing the low 16 bits gives the start of the 64 KiB block: lowest data at 0x08001234
    // gives the origin 0x08000000.
    const int64_t origin = options.floatingOrigin ? sparse.First() & ~int64_t{0xFFFF} : 0;
    // Must come before the cast to int32_t below. It measures from the origin, so with a floating
    // origin data at high addresses still fits if its span is small enough.
    if (sparse.End() - origin > kImageLimit - 1) {
        told.reason = TDeclineReason::AddressTooHigh;
        return false;
    }
    image.SetLength(static_cast<int32_t>(sparse.End() - origin));
    sparse.Read(origin, {image.Data(), static_cast<size_t>(image.Length())}, 0xFF);
    // Set last, once the image is filled, as only here are the origin and the flat length both
    // known.
    told.origin = origin;
    told.extent = image.Length();
    return true;
}

// Has the signature of TSparseRead itself, so it can be given to ReadFlat as its template
// argument. The reader is a template argument because the table holds plain function pointers,
// which have no place for captured state.
template <TSparseRead Read>
bool ReadWithOptions(TSparseImage& image, TStream& stream, const TLoadOptions& options,
                     TReaderReport* report) {
    return Read(image, stream, WithTextFormatOptions(options), report);
}

// The writer's counterpart: WRITE sees the options given by name already in their fields, while
// RECORDS goes through untouched.
template <TTextWrite Write>
int32_t WriteWithOptions(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                         int64_t* records) {
    return Write(stream, image, WithTextFormatOptions(options), records);
}

// Compares BACK, as read from a written file, with the runs RUNS of IMAGE
// (FILL in their gaps), which the file holds OFFSET lower.
TReadBackComparison CompareImages(const TSparseImage& back, const TSparseImage& image,
                                  const std::vector<TAddressRun>& runs, int64_t offset,
                                  uint8_t fill) {
    // The runs must agree in number and bounds before any byte is compared. With OFFSET 0x100, a
    // run found at [0, 8) matches one of [0x100, 0x108). Addresses handed back are the image's,
    // not the file's.
    const std::vector<TAddressRun> found = back.Runs();
    // Goes to the longer of the two lists, so both a run missing from the file and one too many
    // are noticed; the tests on i come before the element they guard.
    for (size_t i = 0; i < std::max(found.size(), runs.size()); ++i) {
        if (i >= found.size()) return {TReadBackOutcome::OtherAddresses, runs[i].first};
        if (i >= runs.size() || found[i].first + offset != runs[i].first ||
            found[i].end + offset != runs[i].end)
            return {TReadBackOutcome::OtherAddresses, found[i].first + offset};
    }
    // Runs are compared 1 MiB at a time, which bounds both buffers however long a run is; its last
    // piece may be shorter.
    constexpr int64_t kPiece = int64_t{1} << 20;
    std::vector<uint8_t> expected, got;
    for (const TAddressRun& run : runs) {
        for (int64_t at = run.first; at < run.end; at += kPiece) {
            const auto count = static_cast<size_t>(std::min(kPiece, run.end - at));
            expected.resize(count);
            got.resize(count);
            // FILL stands for bytes of a run that the image has no data for, such as those that
            // round it out to whole words.
            image.Read(at, expected, fill);
            back.Read(at - offset, got, fill);
            if (expected != got) {
                // Needs no bound: the vectors have the same length and are known to differ, so the
                // loop stops at the first differing byte.
                size_t k = 0;
                while (expected[k] == got[k]) ++k;
                return {TReadBackOutcome::Differs, at + static_cast<int64_t>(k)};
            }
        }
    }
    return {};
}

// The same for a file that READ reads.
TReadBackComparison CompareByReading(TSparseRead read, TStream& stream, const TSparseImage& image,
                                     const std::vector<TAddressRun>& runs, int64_t offset,
                                     uint8_t fill, const TLoadOptions& load) {
    TSparseImage back;
    // The null report drops the reader's reason; a file that cannot be read gives address 0, which
    // points at nothing.
    if (!read(back, stream, load, nullptr)) return {TReadBackOutcome::NotReadable, 0};
    return CompareImages(back, image, runs, offset, fill);
}

// SAVE must have been through WithTextFormatOptions. Its formatOptions are not carried over, so a
// reader wrapped in ReadWithOptions finds no names to take and keeps these two fields.
TLoadOptions LoadLike(const TSaveOptions& save) {
    return {.wordBytes = save.wordBytes, .wordBigEndian = save.wordBigEndian};
}

// WORDS tells whether the format writes whole words; without it the runs are taken byte by byte,
// as for TI-TXT. The file keeps its own addresses, so the offset is 0.
template <TSparseRead Read, bool Words>
TReadBackComparison ReadBackRuns(TStream& stream, const TSparseImage& image,
                                 const TSaveOptions& given) {
    const TSaveOptions options = WithTextFormatOptions(given);
    // The fallback to 1 and the call of WordRuns are the same as in WriteMif, so that the runs
    // expected are the runs written; a change to one needs the other.
    const int32_t bytes = Words && IsWordBytes(options.wordBytes) ? options.wordBytes : 1;
    return CompareByReading(Read, stream, image, text_out::WordRuns(image, options.fill, bytes), 0,
                            options.fillByte, LoadLike(options));
}

// COE holds the words from BinaryOrigin on, at 0 in the file.
TReadBackComparison ReadBackCoe(TStream& stream, const TSparseImage& image,
                                const TSaveOptions& given) {
    const TSaveOptions options = WithTextFormatOptions(given);
    const int32_t bytes = IsWordBytes(options.wordBytes) ? options.wordBytes : 1;
    std::vector<TAddressRun> runs;
    // COE gives no addresses, so the whole image is one run with its gaps filled, its end rounded
    // up to a word. From origin 0x100 to an end of 0x105 with 4-byte words: (5 + 3) / 4 * 4 = 8,
    // so the run ends at 0x108. An empty image has no run and the offset stays 0.
    if (!image.Empty()) {
        const int64_t origin = BinaryOrigin(image, options.fill);
        runs.push_back({origin, origin + (image.End() - origin + bytes - 1) / bytes * bytes});
    }
    return CompareByReading(ReadCoe, stream, image, runs, runs.empty() ? 0 : runs.front().first,
                            options.fillByte, LoadLike(options));
}

// TI-TXT has no words, so the data size is the line's bytes, held to 1 to 255.
int32_t LineBytes(const TSparseImage&, const TSaveOptions& options) {
    return std::clamp(options.dataSize, 1, 255);
}
// The answer is in bytes, not words, though text_out::LineWords counts words. The width may come
// by name, so the options are taken first.
int32_t LineWords(const TSparseImage&, const TSaveOptions& given) {
    const TSaveOptions options = WithTextFormatOptions(given);
    const int32_t bytes = IsWordBytes(options.wordBytes) ? options.wordBytes : 1;
    return text_out::LineWords(options.dataSize, bytes) * bytes;
}
// For the writers that report no size of line and name no countNoun: COE and C arrays.
int32_t NoRecords(const TSparseImage&, const TSaveOptions&) {
    return 0;
}

constexpr TSignatureByte kTiTxtSignature[] = {{0, '@'}, {1, 0, 0, true}};
constexpr std::string_view kTiTxtAliases[] = {"titxt"};
constexpr std::string_view kTiTxtExtensions[] = {"txt"};
constexpr std::string_view kVerilogAliases[] = {"verilog"};
constexpr std::string_view kVerilogExtensions[] = {"vmem", "mem"};
constexpr std::string_view kMifExtensions[] = {"mif"};
constexpr std::string_view kCoeExtensions[] = {"coe"};
constexpr std::string_view kCArrayAliases[] = {"c"};
constexpr std::string_view kCArrayExtensions[] = {"c", "h"};

// TI-TXT uses none of the options given by name, so its reader goes in without ReadWithOptions.
// The first function reads to a flat image, the second to a sparse one.
const detail::TTriedReader kTiTxtReader{ReadFlat<ReadTiTxt>, ReadTiTxt, nullptr, "",
                                        BeginsLikeTiTxt};
const detail::TTriedReader kVerilogReader{ReadFlat<ReadWithOptions<ReadVerilogMemory>>,
                                          ReadWithOptions<ReadVerilogMemory>, nullptr, ""};
const detail::TTriedReader kMifReader{ReadFlat<ReadWithOptions<ReadMif>>, ReadWithOptions<ReadMif>,
                                      nullptr, ""};
const detail::TTriedReader kCoeReader{ReadFlat<ReadWithOptions<ReadCoe>>, ReadWithOptions<ReadCoe>,
                                      nullptr, ""};

// With no fill by default, gaps stay gaps, as the file's addresses can step over them.
const TFormatWriter kTiTxtWriter{.write = WriteTiTxt,
                                 .readBack = ReadBackRuns<ReadTiTxt, false>,
                                 .dataSize = LineBytes,
                                 .countNoun = "line",
                                 .takesDataSize = true,
                                 .defaultFill = TFillMode::None,
                                 .defaultDataSize = 16};
const TFormatWriter kVerilogWriter{
    .write = WriteWithOptions<WriteVerilogMemory>,
    .readBack = ReadBackRuns<ReadWithOptions<ReadVerilogMemory>, true>,
    .dataSize = LineWords,
    .countNoun = "line",
    .takesDataSize = true,
    .defaultFill = TFillMode::None,
    .defaultDataSize = 16};
const TFormatWriter kMifWriter{.write = WriteWithOptions<WriteMif>,
                               .readBack = ReadBackRuns<ReadWithOptions<ReadMif>, true>,
                               .dataSize = LineWords,
                               .countNoun = "line",
                               .takesDataSize = true,
                               .defaultFill = TFillMode::None,
                               .defaultDataSize = 16};
// Words follow each other without addresses, so a gap can only be written as filler: hence the
// fill by default and keepsGaps false. Reading back takes ReadBackCoe for the same reason.
const TFormatWriter kCoeWriter{.write = WriteWithOptions<WriteCoe>,
                               .readBack = ReadBackCoe,
                               .dataSize = NoRecords,
                               .takesDataSize = true,
                               .defaultFill = TFillMode::Gaps,
                               .keepsGaps = false,
                               .defaultDataSize = 16};
// No reader takes C back: there is nothing to compare.
const TFormatWriter kCArrayWriter{.write = WriteWithOptions<WriteCArray>,
                                  .dataSize = NoRecords,
                                  .takesDataSize = true,
                                  .defaultFill = TFillMode::Gaps,
                                  .defaultDataSize = 16};

}  // namespace

const TFormatOption kAddressUnitOptions[1] = {
    {.name = "address-unit",
     .help = "Intel HEX and S-records whose addresses count\nwords of 2 or 4 bytes (default 1)",
     .words = kAddressUnits},
};

// Works on a copy, leaving the caller's options alone. The copy keeps formatOptions, so taking it
// again gives the same fields.
TLoadOptions WithTextFormatOptions(const TLoadOptions& options) {
    TLoadOptions taken = options;
    TakeWordOptions(taken);
    return taken;
}

TSaveOptions WithTextFormatOptions(const TSaveOptions& options) {
    TSaveOptions taken = options;
    TakeWordOptions(taken);
    // Only a save has a name to give, so this is not in TakeWordOptions, which loads share.
    if (const auto name = FormatOptionValue(options.formatOptions, "c-name")) taken.cName = *name;
    return taken;
}

// Gives the reason as text: "24" for word-width gives "expected 8|16|32|64".
std::string CheckTextFormatOption(std::string_view name, std::string_view value) {
    const auto oneOf = [&](std::span<const std::string_view> words) {
        std::string expected;
        for (std::string_view word : words) {
            if (value == word) return std::string();
            expected += (expected.empty() ? "" : "|") + std::string(word);
        }
        return "expected " + expected;
    };
    if (name == "word-width") return oneOf(kWordWidths);
    if (name == "byte-order") return oneOf(kByteOrders);
    if (name == "address-unit") return oneOf(kAddressUnits);
    // A good c-name falls through to the empty string below, and so does a name that is not known
    // here.
    if (name == "c-name" && !IsCIdentifier(value))
        return "not a C identifier, or one of C's or C++'s keywords";
    return {};
}

// Reads addressUnit as it stands, unlike the other read-backs: an address-unit given by name
// counts only if the caller has already passed OPTIONS through WithTextFormatOptions.
TReadBackComparison CompareWordReadBack(TStream& stream, const TSparseImage& image,
                                        const TSaveOptions& options, bool intelHex) {
    const int32_t unit = options.addressUnit;
    TSparseImage back;
    const bool read = intelHex ? ReadIntelHexWords(back, stream, {}, unit)
                               : ReadSRecordWords(back, stream, {}, unit);
    if (!read) return {TReadBackOutcome::NotReadable, 0};
    // The offset is 0, so the word readers must give back byte addresses; UNIT also sets the words
    // that the runs are rounded to.
    return CompareImages(back, image, text_out::WordRuns(image, options.fill, unit), 0,
                         options.fillByte);
}

// The one entry here that is tried when the format is not named; Verilog memory, MIF and COE are
// read on request.
const TFormatDescription kTiTxtFormat{
    .format = TImageFormat::TiTxt,
    .name = "ti-txt",
    .aliases = kTiTxtAliases,
    .title = "TI-TXT",
    .readerName = "TI-TXT",
    .extensions = kTiTxtExtensions,
    .mimeType = "text/plain",
    .text = true,
    .detection = TDetection::Tried,
    .signature = kTiTxtSignature,
    .tried = &kTiTxtReader,
    .writer = &kTiTxtWriter,
};

const TFormatDescription kVerilogMemoryFormat{
    .format = TImageFormat::VerilogMemory,
    .name = "vmem",
    .aliases = kVerilogAliases,
    .title = "Verilog memory",
    .readerName = "Verilog memory",
    .extensions = kVerilogExtensions,
    .mimeType = "text/plain",
    .text = true,
    .detection = TDetection::OnRequest,
    .tried = &kVerilogReader,
    .writer = &kVerilogWriter,
    .options = kWordOptions,
    .checkOption = CheckTextFormatOption,
};

// Lists no options of its own, yet word-width and byte-order still reach its reader and writer
// through the wrappers around them.
const TFormatDescription kMifFormat{
    .format = TImageFormat::Mif,
    .name = "mif",
    .title = "Intel MIF",
    .readerName = "MIF",
    .extensions = kMifExtensions,
    .mimeType = "text/plain",
    .text = true,
    .detection = TDetection::OnRequest,
    .tried = &kMifReader,
    .writer = &kMifWriter,
};

const TFormatDescription kCoeFormat{
    .format = TImageFormat::Coe,
    .name = "coe",
    .title = "Xilinx COE",
    .readerName = "COE",
    .extensions = kCoeExtensions,
    .mimeType = "text/plain",
    .text = true,
    .detection = TDetection::OnRequest,
    .tried = &kCoeReader,
    .writer = &kCoeWriter,
};

// Without .tried there is no way to load this format; it is for writing only.
const TFormatDescription kCArrayFormat{
    .format = TImageFormat::CArray,
    .name = "c-array",
    .aliases = kCArrayAliases,
    .title = "C array",
    .readerName = "C array",
    .extensions = kCArrayExtensions,
    .mimeType = "text/x-csrc",
    .text = true,
    .writer = &kCArrayWriter,
    .options = kCNameOptions,
    .checkOption = CheckTextFormatOption,
};

}  // namespace bq
