// The table of formats: one entry for each, in the order lists show them,
// and the choice of reader, writer and read-back made from it once.
#include <algorithm>
#include <cctype>

#include "bytequill/formats.h"
#include "conversion/fileformatreader.h"
#include "conversion/format_units.h"
#include "conversion/memory_text_formats.h"
#include "conversion/tried_reader.h"

namespace bq {

namespace {

using TFlatRead = bool (*)(TArrayOfByte&, TStream&, const TLoadOptions&, TReaderReport*);
using TSparseRead = bool (*)(TSparseImage&, TStream&, const TLoadOptions&, TReaderReport*);

// A hex digit at OFFSET.
constexpr TSignatureByte HexDigitAt(int32_t offset) {
    return {offset, 0, 0, true};
}

// ---- Intel HEX

constexpr std::string_view kIntelHexAliases[] = {"ihex"};
// Extensions stand without their dot and match in either case; FormatOfFileName returns the first
// table entry that holds one, so an extension repeated in a later format would never lead there.
constexpr std::string_view kIntelHexExtensions[] = {"hex", "ihx", "ihex", "a43", "a90"};
// ':', hex digits for the count and the address, and a record type 00 to
// 07, so that text that only begins with a colon is no Intel HEX.
constexpr TSignatureByte kIntelHexSignature[] = {{0, ':'},      HexDigitAt(1), HexDigitAt(2),
                                                 HexDigitAt(3), HexDigitAt(4), HexDigitAt(5),
                                                 HexDigitAt(6), {7, '0'},      {8, '0', 0xF8}};
// Addresses that count words (--address-unit) are read and written by
// the units of word-addressed records.
bool ReadIntelHexSparse(TSparseImage& image, TStream& stream, const TLoadOptions& options,
                        TReaderReport* report) {
    // The address unit is tested on the copy that WithTextFormatOptions returns, not on the
    // caller's options. A unit of 2 or more goes to the word reader with that copy, anything lower
    // to the byte reader with the options as they came.
    const TLoadOptions taken = WithTextFormatOptions(options);
    if (taken.addressUnit > 1)
        return ReadIntelHexWords(image, stream, taken, taken.addressUnit, report);
    return ReadIntelHex(image, stream, options, report);
}
// ReadIntelHex is overloaded on the kind of image, so the cast picks the flat overload by its
// signature; the sparse one is reached through ReadIntelHexSparse, which chooses between bytes and
// words first.
const detail::TTriedReader kIntelHexReader{
    static_cast<TFlatRead>(ReadIntelHex), ReadIntelHexSparse, record_input::ReadIntelHexRecords,
    kIntelHexChecksumText};

// Makes the same choice of unit as the reader and the read-back. The three have to agree, or a
// file written in words would be read or compared with byte addresses.
int32_t WriteIntelHexFile(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                          int64_t* records) {
    const TSaveOptions taken = WithTextFormatOptions(options);
    if (taken.addressUnit > 1)
        return WriteIntelHexWords(stream, image, taken, taken.addressUnit, records);
    return WriteIntelHex(stream, image, options, records);
}
TReadBackComparison ReadBackIntelHex(TStream& stream, const TSparseImage& image,
                                     const TSaveOptions& options) {
    const TSaveOptions taken = WithTextFormatOptions(options);
    if (taken.addressUnit > 1) return CompareWordReadBack(stream, image, taken, true);
    // The byte comparison needs the runs as they were written, so they are worked out again from
    // the image with the save's fill mode, and the fill byte and start address go along.
    return CompareIntelHexReadBack(stream, image, RunsToWrite(image, options.fill),
                                   options.fillByte, options.startAddress);
}
// The image is not needed here, as the record size follows from the format and the requested data
// size alone; SRecordRecordSize has the same signature and does look at the image.
int32_t IntelHexRecordSize(const TSparseImage&, const TSaveOptions& options) {
    return RecordDataSize(TRecordFormat::IntelHex, options.dataSize);
}

const TFormatWriter kIntelHexWriter{.write = WriteIntelHexFile,
                                    .readBack = ReadBackIntelHex,
                                    .dataSize = IntelHexRecordSize,
                                    .countNoun = "record",
                                    .takesDataSize = true};

// The entry holds views of the constant arrays above and pointers to the reader and writer, so
// these have to live as long as the table. As this entry comes first in kFormats, FormatOfOption
// answers with it for every name in kAddressUnitOptions, although the S-record functions below
// take an address unit too.
const TFormatDescription kIntelHex{
    .format = TImageFormat::IntelHex,
    .name = "intel-hex",
    .aliases = kIntelHexAliases,
    .title = "Intel HEX",
    .readerName = "Intel HEX",
    .extensions = kIntelHexExtensions,
    .mimeType = "text/x-ihex",
    .mimeComment = "Intel HEX memory image",
    .mimeAcronym = "HEX",
    .mimeDefinedHere = true,
    .text = true,
    .detection = TDetection::Tried,
    .signature = kIntelHexSignature,
    .tried = &kIntelHexReader,
    .writer = &kIntelHexWriter,
    .options = kAddressUnitOptions,
    .checkOption = CheckTextFormatOption,
};

// ---- Motorola S-records

constexpr std::string_view kSRecordAliases[] = {"srec"};
constexpr std::string_view kSRecordExtensions[] = {"s19", "s28", "s37", "srec", "mot"};
// 'S', a digit, then hex digits for the count and the start of the
// address, so that "S100 bus cards" stays text.
constexpr TSignatureByte kSRecordSignature[] = {
    {0, 'S'},      {1, '0', 0xF0}, HexDigitAt(2), HexDigitAt(3), HexDigitAt(4),
    HexDigitAt(5), HexDigitAt(6),  HexDigitAt(7), HexDigitAt(8), HexDigitAt(9)};
bool ReadSRecordsSparse(TSparseImage& image, TStream& stream, const TLoadOptions& options,
                        TReaderReport* report) {
    // Same split as for Intel HEX: the unit is looked up in the adjusted copy, and only the word
    // reader receives that copy.
    const TLoadOptions taken = WithTextFormatOptions(options);
    if (taken.addressUnit > 1)
        return ReadSRecordWords(image, stream, taken, taken.addressUnit, report);
    return ReadSRecords(image, stream, options, report);
}
const detail::TTriedReader kSRecordReader{static_cast<TFlatRead>(ReadSRecords),
                                          ReadSRecordsSparse, record_input::ReadSRecordRecords,
                                          kSRecordChecksumText};

int32_t WriteSRecordFile(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                         int64_t* records) {
    const TSaveOptions taken = WithTextFormatOptions(options);
    if (taken.addressUnit > 1)
        return WriteSRecordWords(stream, image, taken, taken.addressUnit, records);
    return WriteSRecords(stream, image, options, records);
}
// Mirrors WriteSRecordFile, so that a file is compared in the unit it was written in. The last
// argument of the word comparison is false here and true for Intel HEX; the rest of that call is
// the same.
TReadBackComparison ReadBackSRecords(TStream& stream, const TSparseImage& image,
                                     const TSaveOptions& options) {
    const TSaveOptions taken = WithTextFormatOptions(options);
    if (taken.addressUnit > 1) return CompareWordReadBack(stream, image, taken, false);
    return CompareSRecordReadBack(stream, image, RunsToWrite(image, options.fill), options.fillByte,
                                  options.startAddress);
}
// S-record addresses differ in length, so the length chosen for this image and these options goes
// into the size. The same requested data size can therefore be judged differently for two images.
int32_t SRecordRecordSize(const TSparseImage& image, const TSaveOptions& options) {
    return RecordDataSize(TRecordFormat::SRecords, options.dataSize,
                          SRecordAddressLength(image, options));
}

const TFormatWriter kSRecordWriter{.write = WriteSRecordFile,
                                   .readBack = ReadBackSRecords,
                                   .dataSize = SRecordRecordSize,
                                   .countNoun = "record",
                                   .takesDataSize = true};

const TFormatDescription kSRecords{
    .format = TImageFormat::SRecords,
    .name = "s-records",
    .aliases = kSRecordAliases,
    .title = "S-records",
    .readerName = "S-record",
    .extensions = kSRecordExtensions,
    .mimeType = "text/x-srecord",
    .mimeComment = "Motorola S-record memory image",
    .mimeDefinedHere = true,
    .text = true,
    .detection = TDetection::Tried,
    .signature = kSRecordSignature,
    .tried = &kSRecordReader,
    .writer = &kSRecordWriter,
};

// ---- ELF

constexpr std::string_view kElfExtensions[] = {"elf", "axf", "out"};
// The four magic bytes every ELF file starts with.
constexpr TSignatureByte kElfSignature[] = {{0, 0x7F}, {1, 'E'}, {2, 'L'}, {3, 'F'}};

using TSparseTake = bool (*)(TSparseImage&, TStream&, const TLoadOptions&, TLoadReport&);
using TFlatTake = bool (*)(TArrayOfByte&, TStream&, const TLoadOptions&, TLoadReport&);

// No writer is set, so ELF is a format to read only. TakeElfFile is overloaded as well, and each
// cast picks the overload for a sparse or a flat image.
const TFormatDescription kElf{
    .format = TImageFormat::Elf,
    .name = "elf",
    .title = "ELF",
    .readerName = "ELF",
    .extensions = kElfExtensions,
    .mimeType = "application/x-executable",
    .detection = TDetection::Signature,
    .signature = kElfSignature,
    .read = static_cast<TSparseTake>(TakeElfFile),
    .readFlat = static_cast<TFlatTake>(TakeElfFile),
};

// ---- Binary

constexpr std::string_view kBinaryExtensions[] = {"bin"};

// The record count parameter is unnamed because a binary file has no records; whatever the
// caller's counter holds is left as it was.
int32_t WriteBinaryFile(TStream& stream, const TSparseImage& image, const TSaveOptions& options,
                        int64_t*) {
    return WriteBinary(stream, image, options);
}
int32_t NoRecords(const TSparseImage&, const TSaveOptions&) {
    return 0;
}

// A plain binary file carries no addresses, so a gap can only be kept as filler bytes; hence gaps
// are filled by default and the format is marked as not keeping them.
const TFormatWriter kBinaryWriter{.write = WriteBinaryFile,
                                  .readBack = CompareBinaryReadBack,
                                  .dataSize = NoRecords,
                                  .defaultFill = TFillMode::Gaps,
                                  .keepsGaps = false};

// Any bytes at all make a valid binary file, so there is no signature to test and the entry serves
// as the fallback of detection.
const TFormatDescription kBinary{
    .format = TImageFormat::Binary,
    .name = "binary",
    .title = "Binary",
    .readerName = "binary",
    .extensions = kBinaryExtensions,
    .mimeType = "application/octet-stream",
    .detection = TDetection::Fallback,
    .writer = &kBinaryWriter,
};

// The table, in the order lists show the formats; detection takes them
// by their kind of detection and, within one kind, in this order.
const TFormatDescription* const kFormats[] = {
    &kIntelHex,    &kSRecords,           &kElf,       &kBinary,    &kUf2Format,   &kDfuSeFormat,
    &kTiTxtFormat, &kVerilogMemoryFormat, &kMifFormat, &kCoeFormat, &kCArrayFormat};

// The sizes are compared first because std::equal takes the length from a alone and would run past
// the end of a shorter b. The casts to unsigned char are needed since std::tolower is undefined
// for negative values other than EOF.
bool SameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<std::string> FormatOptionValue(const TFormatOptionValues& values,
                                             std::string_view name) {
    // Searched from the back, so that the last value given for a name wins: with "1" and then "2"
    // under one name, the result is "2". A name not given yields nullopt, which stays distinct
    // from an empty value.
    for (auto given = values.rbegin(); given != values.rend(); ++given)
        if (given->name == name) return given->value;
    return std::nullopt;
}

std::vector<std::string> FormatOptionValues(const TFormatOptionValues& values,
                                            std::string_view name) {
    // Keeps every value of a repeated name in the order given, where FormatOptionValue keeps just
    // the last.
    std::vector<std::string> found;
    for (const TFormatOptionValue& given : values)
        if (given.name == name) found.push_back(given.value);
    return found;
}

std::span<const TFormatDescription* const> Formats() {
    return kFormats;
}

std::string ValueTextOf(const TFormatOption& option) {
    // A described argument takes precedence; otherwise the allowed words are joined, so "a" and
    // "b" become "a|b".
    if (!option.argument.empty()) return std::string(option.argument);
    std::string text;
    for (std::string_view word : option.words)
        text += (text.empty() ? "" : "|") + std::string(word);
    return text;
}

const TFormatDescription& FormatOf(TImageFormat format) {
    for (const TFormatDescription* described : kFormats)
        if (described->format == format) return *described;
    // Falls back to binary, so the returned reference is valid even for a format that has no table
    // entry.
    return kBinary;
}

// Names and aliases must match exactly, case included, unlike file extensions. Returns null for an
// unknown word.
const TFormatDescription* FindFormat(std::string_view word) {
    for (const TFormatDescription* format : kFormats) {
        if (format->name == word) return format;
        for (std::string_view alias : format->aliases)
            if (alias == word) return format;
    }
    return nullptr;
}

const TFormatDescription* FormatOfFileName(std::string_view fileName) {
    const size_t dot = fileName.rfind('.');
    const size_t slash = fileName.find_last_of("/\\");
    // A dot before the last separator belongs to a directory: in "build.hex/image" the dot is at 5
    // and the slash at 9, so the file has no extension. Both kinds of slash count on every
    // platform.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot))
        return nullptr;
    const std::string_view extension = fileName.substr(dot + 1);
    for (const TFormatDescription* format : kFormats)
        for (std::string_view known : format->extensions)
            if (SameLetters(known, extension)) return format;
    return nullptr;
}

const TFormatDescription* FormatOfOption(std::string_view name) {
    for (const TFormatDescription* format : kFormats)
        for (const TFormatOption& option : format->options)
            if (option.name == name) return format;
    return nullptr;
}

// Adjusts option values for an image moved by offset, through the moveOption hook of the format
// that owns each name. Order and repeats are kept, which matters because FormatOptionValue takes
// the last. Values pass unchanged when the offset is 0, no format owns the name or its format has
// no hook.
TFormatOptionValues MovedFormatOptions(const TFormatOptionValues& values, int64_t offset) {
    TFormatOptionValues moved;
    for (const TFormatOptionValue& value : values) {
        const TFormatDescription* format = FormatOfOption(value.name);
        if (offset == 0 || format == nullptr || format->moveOption == nullptr) {
            moved.push_back(value);
            continue;
        }
        std::string text = format->moveOption(value.name, value.value, offset);
        // An empty text from the hook drops the option from the result.
        if (!text.empty()) moved.push_back({value.name, std::move(text)});
    }
    return moved;
}

int32_t WriteImage(TStream& stream, const TSparseImage& image, const TFormatDescription& format,
                   const TSaveOptions& options, int64_t* records) {
    // Checked before anything reaches the stream, and before the writer pointer is followed, which
    // is null for ELF.
    if (!format.CanWrite())
        throw Exception(std::string(format.title) + " files cannot be written, only read");
    return format.writer->write(stream, image, options, records);
}

TReadBackComparison CompareReadBack(TStream& stream, const TSparseImage& image,
                                    const TFormatDescription& format, const TSaveOptions& options) {
    // Unlike WriteImage, this reports a missing writer or read-back as an outcome instead of
    // throwing. The order of the tests matters, as the second one follows the writer pointer.
    if (!format.CanWrite() || format.writer->readBack == nullptr)
        return {TReadBackOutcome::NotReadable, 0};
    return format.writer->readBack(stream, image, options);
}

}  // namespace bq
