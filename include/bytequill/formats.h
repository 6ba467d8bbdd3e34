// The formats bytequill reads and writes, each described once: its names,
// its files, how detection finds it, its reader, and its writer with the
// check that reads a written file back (declared with the write side). Front ends list, parse and
// offer the formats from these descriptions alone, so that a format is one unit of the core and one
// entry of the table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bytequill/format_options.h"
#include "bytequill/load_report.h"
#include "bytequill/read.h"
#include "bytequill/sparse_image.h"
#include "bytequill/stream.h"

namespace bq {

// How detection finds a format out, in this order: formats with a
// signature by the bytes they begin with; then the readers that are tried
// and decline what they do not take, in the table's order; then whatever
// is left is taken byte for byte.
enum class TDetection {
    Signature,
    Tried,
    Fallback,
    // Read only when asked for: nothing tells such a file from text.
    OnRequest,
};

// A byte of a format's signature at OFFSET: the byte under MASK is VALUE,
// or, for HEXDIGIT, it is a hex digit of either case. The desktop's MIME
// data are made from these.
struct TSignatureByte {
    int32_t offset = 0;
    uint8_t value = 0;
    uint8_t mask = 0xFF;
    bool hexDigit = false;
};

// An option that belongs to one format, given on the command line as
// --NAME=VALUE: UF2's family, DfuSe's target.
struct TFormatOption {
    std::string_view name{};      // "uf2-family"
    // Its value as the help names it ("NAME|0xID"); none where its words
    // alone name it (8|16|32|64): see ValueTextOf.
    std::string_view argument{};
    std::string_view help{};      // lines after the first end in '\n'
    // The values a shell offers to complete; placeholders are not among them.
    std::span<const std::string_view> words{};
    bool repeatable = false;  // each one given counts, not only the last
};

namespace detail {
// How a tried reader is run for each kind of image; the core's own.
struct TTriedReader;
}  // namespace detail

// How a format is written: the write side's (bytequill/write.h), which
// readers never need.
struct TFormatWriter;

// One format.
struct TFormatDescription {
    TImageFormat format = TImageFormat::Binary;
    // The word of -I and -O, and the other words taken for it.
    std::string_view name{};
    std::span<const std::string_view> aliases{};
    // As lists and file filters name it ("S-records"), and as messages name
    // its reader or what it found ("S-record").
    std::string_view title{};
    std::string_view readerName{};
    // File name extensions without the dot, the usual one first.
    std::span<const std::string_view> extensions{};
    std::string_view mimeType{};
    std::string_view mimeComment{};
    std::string_view mimeAcronym{};
    // The MIME type is bytequill's own to define, and the desktop entry
    // offers to open it; else the system knows it, or there is none.
    bool mimeDefinedHere = false;
    bool text = false;  // its files are text
    TDetection detection = TDetection::Tried;
    std::span<const TSignatureByte> signature{};

    // Signature formats: reads the whole file from the stream's position
    // into IMAGE, which is empty. False, with REPORT's fault telling why,
    // for a file it cannot read: IMAGE is then of no use. REPORT is the
    // load's, and the reader fills in what it found.
    bool (*read)(TSparseImage& image, TStream& stream, const TLoadOptions& options,
                 TLoadReport& report) = nullptr;
    // The same into a flat image; when null, a flat image is made of what
    // READ puts in a sparse one.
    bool (*readFlat)(TArrayOfByte& image, TStream& stream, const TLoadOptions& options,
                     TLoadReport& report) = nullptr;
    // Tried formats: the record readers, which detection runs in turn.
    const detail::TTriedReader* tried = nullptr;

    // Its writer, for a format that can be written (bytequill/write.h).
    const TFormatWriter* writer = nullptr;

    // The format's own options, and the check of a value given: empty when
    // it is fine, else why not ("unknown family 'x'").
    std::span<const TFormatOption> options{};
    std::string (*checkOption)(std::string_view name, std::string_view value) = nullptr;
    // The value of the option NAME that a load of this format handed on, for
    // the image moved by OFFSET bytes (DfuSe's address ranges move with
    // their bytes); empty to drop it. When null, values stay as they are.
    std::string (*moveOption)(std::string_view name, std::string_view value,
                              int64_t offset) = nullptr;

    bool CanRead() const {
        return detection == TDetection::Fallback || read != nullptr || tried != nullptr;
    }
    bool CanWrite() const { return writer != nullptr; }
};

// Every format, in the order lists show them.
std::span<const TFormatDescription* const> Formats();
// The format of a load's result.
const TFormatDescription& FormatOf(TImageFormat format);
// The format that WORD (a name or an alias) names, or null.
const TFormatDescription* FindFormat(std::string_view word);
// The format whose extension FILENAME ends with (case-insensitive), or null.
const TFormatDescription* FormatOfFileName(std::string_view fileName);
// The format that declares the option NAME, or null.
const TFormatDescription* FormatOfOption(std::string_view name);
// OPTION's value as the help names it: its argument, else its words.
std::string ValueTextOf(const TFormatOption& option);

// The format options a load handed on (TLoadReport::writtenWith) for its
// image moved by OFFSET bytes: those that name addresses move with it.
TFormatOptionValues MovedFormatOptions(const TFormatOptionValues& values, int64_t offset);

}  // namespace bq
