#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "bytequill/read.h"
#include "conversion/record_input.h"
#include "conversion/tried_reader.h"
#include "conversion/wording.h"
#include "platform/streams.h"
#include "platform/sysutils.h"

namespace bq {

namespace {

constexpr std::string_view kInlinePrefix = "DATA:";

// Works out the line and column of each of PLACES, offsets from START, in
// one pass over the stream. The stream's position is left where it was.
void LocatePlaces(TStream& stream, int64_t start, std::vector<TTextPosition*> places) {
    if (places.empty()) return;
    std::sort(places.begin(), places.end(),
              [](const TTextPosition* a, const TTextPosition* b) { return a->offset < b->offset; });
    const int64_t position = stream.Position();
    stream.SetPosition(start);
    int64_t line = 1, lineStart = 0, offset = 0;
    bool afterCarriageReturn = false;
    char buffer[1 << 16];
    for (size_t next = 0;;) {
        for (; next < places.size() && places[next]->offset <= offset; ++next) {
            places[next]->line = line;
            places[next]->column = places[next]->offset - lineStart + 1;
        }
        if (next == places.size()) break;
        const auto wanted =
            static_cast<int32_t>(std::min<int64_t>(sizeof buffer, places[next]->offset - offset));
        const int32_t got = stream.Read(buffer, wanted);
        if (got <= 0) break;  // the source changed under us; those places stay unknown
        for (int32_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (c == '\n' || c == '\r') {
                // LF right after CR ends no second line.
                if (!(c == '\n' && afterCarriageReturn)) ++line;
                lineStart = offset + i + 1;
            }
            afterCarriageReturn = c == '\r';
        }
        offset += got;
    }
    stream.SetPosition(position);
}

struct TInputStart {
    bool byteOrderMark = false;
    bool likeRecords = false;
    bool sRecordMark = false;  // like records, by the S-record mark
};

// Looks at how the input begins: its first byte above 0x20, after a UTF-8
// byte-order mark if there is one, is ':' and a hex digit, or 'S' and a
// digit. The stream's position is left where it was.
TInputStart InspectStart(TStream& stream, int64_t start) {
    const int64_t position = stream.Position();
    stream.SetPosition(start);
    TInputStart found;
    int first = stream.ReadNextAbove(0x20);
    if (first == 0xEF) {
        char rest[2];
        if (stream.Read(rest, 2) == 2 && rest[0] == '\xBB' && rest[1] == '\xBF') {
            found.byteOrderMark = true;
            first = stream.ReadNextAbove(0x20);
        }
    }
    char second = 0;
    if (first >= 0 && stream.Read(&second, 1) == 1) {
        found.sRecordMark = first == srecord::kRecordMark && second >= '0' && second <= '9';
        found.likeRecords =
            (first == intel_hex::kRecordMark && DecodeHex(&second, 1) >= 0) || found.sRecordMark;
    }
    stream.SetPosition(position);
    return found;
}

// Fills REPORT once the load has ended: the lines of every place it names.
void FinishReport(TLoadReport& report, TStream& stream, int64_t start) {
    std::vector<TTextPosition*> places;
    for (TDecline& decline : report.declines) places.push_back(&decline.reader.stoppedAt);
    if (report.checksumErrors > 0) places.push_back(&report.firstChecksumError);
    if (report.recordsAfterEnd > 0) places.push_back(&report.firstAfterEnd);
    if (report.bytesRewritten > 0) places.push_back(&report.firstRewrite);
    LocatePlaces(stream, start, std::move(places));
    if ((report.taken && report.format != TImageFormat::Binary) || report.declines.empty()) return;
    const TInputStart inputStart = InspectStart(stream, start);
    report.beginsLikeRecords = inputStart.likeRecords;
    for (TDecline& decline : report.declines) {
        TReaderReport& reader = decline.reader;
        reader.byteOrderMark = reader.reason == TDeclineReason::NoRecordAtStart &&
                               reader.character == 0xEF && inputStart.byteOrderMark;
    }
}

using TReaderBody = bool (*)(record_input::TByteStore&, TStream&, const TLoadOptions&,
                             TReaderReport*);

// Records that follow the end record are never read; they are counted, by
// the same reader from there on into a store that keeps nothing, so that
// the report can say they are there. The stream's position is left where
// it was.
void CountRecordsAfterEnd(TLoadReport& report, TReaderBody read, TStream& stream, int64_t start) {
    const int64_t end = stream.Position();
    if (end >= stream.Size()) return;
    // A reader's first record, if any, begins at the first byte above 0x20.
    const bool more = stream.ReadNextAbove(0x20) >= 0;
    const int64_t firstRecord = stream.Position() - 1;
    stream.SetPosition(end);
    if (!more) return;
    record_input::TDiscardingStore nowhere;
    TReaderReport rest;
    read(nowhere, stream, {}, &rest);
    report.recordsAfterEnd = rest.records;
    report.firstAfterEnd.offset = firstRecord - start;
    stream.SetPosition(end);
}

// What differs between the flat image and the sparse one for a load.
void Empty(TArrayOfByte& image) {
    image.SetLength(0);
}
void Empty(TSparseImage& image) {
    image.Clear();
}
// A read that stopped short but is taken keeps what it stored; the flat
// image loses its growth slack.
void KeepStored(TArrayOfByte& image, const TReaderReport& reader) {
    image.SetLength(reader.extent);
}
void KeepStored(TSparseImage&, const TReaderReport&) {}
// The image's length: of the flat one from its origin, of the sparse one
// from address 0.
int64_t ImageLength(const TArrayOfByte& image) {
    return image.Length();
}
int64_t ImageLength(const TSparseImage& image) {
    return image.End();
}
// Room for COUNT bytes of a binary input at address FIRST on, in an image
// that holds what came before FIRST; a flat image takes one piece, from 0,
// a sparse one pieces of a memory chunk each.
int64_t LargestBinaryPiece(const TArrayOfByte&) {
    return INT32_MAX;
}
int64_t LargestBinaryPiece(const TSparseImage&) {
    return int64_t{1} << 30;
}
uint8_t* BinaryBytes(TArrayOfByte& image, int64_t, int64_t count) {
    image.SetLength(static_cast<int32_t>(count));
    return image.Data();
}
uint8_t* BinaryBytes(TSparseImage& image, int64_t first, int64_t count) {
    return image.Place(first, count);
}

// How large a source each image takes. A flat image holds the whole
// source, whatever its format: at most 2 GiB - 1. A sparse one holds only
// the data, so a record file of any size whose data fit the address space
// loads, and a binary file of up to 4 GiB, the whole space.
void CheckWholeSource(const TArrayOfByte&, int64_t size, std::string_view description) {
    CheckSourceSize(size, description);
}
void CheckWholeSource(const TSparseImage&, int64_t, std::string_view) {}
void CheckBinarySource(const TArrayOfByte&, int64_t, std::string_view) {}
void CheckBinarySource(const TSparseImage&, int64_t size, std::string_view description) {
    if (size > TSparseImage::kAddressLimit)
        throw ESourceTooLarge(
            std::string(description) + " is too large for a binary image: " + std::to_string(size) +
            " bytes, more than the " + std::to_string(TSparseImage::kAddressLimit) +
            " bytes (4 GiB) of the 32-bit address space");
}

// A binary input that is already in memory: the sparse image refers to
// it, the flat one holds its own copy.
bool ReferTo(TArrayOfByte&, std::span<uint8_t>) {
    return false;
}
bool ReferTo(TSparseImage& image, std::span<uint8_t> bytes) {
    image.Refer(0, bytes);
    return true;
}

// What the records of the reader that took the input wrote.
template <class TImage>
void TakeRecords(TLoadReport& report, TImageFormat format, TReaderReport& reader,
                 const TImage& image) {
    report.format = format;
    report.length = ImageLength(image);
    report.origin = reader.origin;
    static_cast<TRecordsFound&>(report) = std::move(static_cast<TRecordsFound&>(reader));
    MergeRuns(report.runs);
}

// An input that begins with the ELF signature, or that was asked to be
// read as ELF: it is an ELF file or none, never records or bytes.
template <class TImage>
bool TakeElfInto(TImage& image, TStream& stream, const TLoadOptions& options, TLoadReport& report) {
    TElfReport elf;
    const bool read = ReadElf(image, stream, options, &elf);
    if (read) {
        for (const TElfPart& part : elf.parts)
            report.runs.push_back({elf.AddressTaken(part), elf.AddressTaken(part) + part.size});
        MergeRuns(report.runs);
        // An entry point of 0 stands for none.
        if (elf.entry != 0)
            report.startAddress =
                TStartAddress{TStartAddress::TKind::Linear, static_cast<uint32_t>(elf.entry)};
    }
    report.elf = std::move(elf);
    return read;
}

// A flat image of what a container format's reader put in a sparse one:
// from address 0 to its end, the gaps 0xFF; refused past what a flat
// image holds.
bool ReadSignatureFormat(TArrayOfByte& image, TStream& stream, const TLoadOptions& options,
                         TLoadReport& report, const TFormatDescription& format) {
    if (format.readFlat != nullptr) return format.readFlat(image, stream, options, report);
    TSparseImage sparse;
    if (!format.read(sparse, stream, options, report)) return false;
    if (sparse.End() > INT32_MAX) {
        report.fault = {"", "", 0,
                        "its data reach " + HexAddress(sparse.End() - 1) +
                            ", beyond the 2 GiB an image from address 0 holds"};
        return false;
    }
    image.SetLength(static_cast<int32_t>(sparse.End()));
    sparse.Read(0, {image.Data(), static_cast<size_t>(image.Length())}, 0xFF);
    return true;
}
bool ReadSignatureFormat(TSparseImage& image, TStream& stream, const TLoadOptions& options,
                         TLoadReport& report, const TFormatDescription& format) {
    return format.read(image, stream, options, report);
}

// An input that begins with the signature of a format, or that was asked
// to be read as one: it is a file of that format or none, never records
// or bytes.
template <class TImage>
TImageFormat TakeSignatureFormat(TImage& image, TStream& stream, const TLoadOptions& options,
                                 TLoadReport* report, const TFormatDescription& format) {
    Empty(image);
    TLoadReport own;
    TLoadReport& told = report != nullptr ? *report : own;
    const bool read = ReadSignatureFormat(image, stream, options, told, format);
    if (!read) Empty(image);
    told.format = format.format;
    told.taken = read;
    told.length = ImageLength(image);
    return format.format;
}

}  // namespace

void CheckSourceSize(int64_t size, std::string_view description) {
    if (size > INT32_MAX) {
        throw ESourceTooLarge(std::string(description) + " is too large: " + std::to_string(size) +
                              " bytes, at most " + std::to_string(INT32_MAX) +
                              " bytes can be loaded");
    }
}

std::string MissingEndText(std::string_view checksumText, int64_t dataRecords) {
    const std::string_view modeLine = checksumText.substr(checksumText.rfind('\n') + 1);
    return "The file ends without an end record.\npress OK to load the " +
           Counted(dataRecords, "data record") + " read, CANCEL to take the file as binary.\n" +
           std::string(modeLine);
}

namespace {

// A reader that is tried in turn, as an image of TIMAGE takes it.
template <class TImage>
struct TTriedStep {
    TImageFormat format;
    bool (*read)(TImage&, TStream&, const TLoadOptions&, TReaderReport*);
    TReaderBody body;  // the same reader, for the records after the end
    std::string_view checksumText;
    bool (*beginsLike)(TStream&);
    bool onRequest;
};

// The readers that are tried in turn: those that look at how an input
// begins come first; those read only on request are there for -I.
template <class TImage>
std::vector<TTriedStep<TImage>> TriedSteps() {
    std::vector<TTriedStep<TImage>> steps;
    for (const bool looking : {true, false}) {
        for (const TFormatDescription* format : Formats()) {
            if ((format->detection != TDetection::Tried &&
                 format->detection != TDetection::OnRequest) ||
                format->tried == nullptr)
                continue;
            const detail::TTriedReader& tried = *format->tried;
            if ((tried.beginsLike != nullptr) != looking) continue;
            const bool onRequest = format->detection == TDetection::OnRequest;
            if constexpr (std::is_same_v<TImage, TSparseImage>)
                steps.push_back({format->format, tried.readSparse, tried.body, tried.checksumText,
                                 tried.beginsLike, onRequest});
            else
                steps.push_back({format->format, tried.readFlat, tried.body, tried.checksumText,
                                 tried.beginsLike, onRequest});
        }
    }
    return steps;
}

// Whether STEP's reader is to read the input at START: the one asked for,
// or, with none asked for, one that is tried and that the input begins
// like.
template <class TImage>
bool ToTry(const TTriedStep<TImage>& step, TStream& stream, int64_t start,
           const TLoadOptions& options) {
    if (options.onlyFormat) return *options.onlyFormat == step.format;
    if (step.onRequest) return false;
    stream.SetPosition(start);
    return step.beginsLike == nullptr || step.beginsLike(stream);
}

// Reads the input at START with STEP's reader into READER; whether it is
// taken. Records without an end record are taken when their count record
// says they are complete, or when the user says so: asked once a load,
// as ASKED tells.
template <class TImage>
bool TakenBy(const TTriedStep<TImage>& step, TImage& image, TStream& stream, int64_t start,
             const TLoadOptions& options, TLoadReport* report, TReaderReport& reader, bool& asked) {
    stream.SetPosition(start);
    if (step.read(image, stream, options, &reader)) return true;
    if (reader.reason != TDeclineReason::NoEndRecord) return false;
    if (options.countRecordEnds && reader.countRecord == reader.dataRecords) {
        // Complete by its own count: no question to put.
        KeepStored(image, reader);
        if (report != nullptr) report->endedByCountRecord = true;
        return true;
    }
    if (asked || reader.records <= 0 || !options.missingEndPrompt) return false;
    asked = true;
    if (!options.missingEndPrompt(kChecksumCaption,
                                  MissingEndText(step.checksumText, reader.dataRecords)))
        return false;
    // The reader kept what it read; only its growth slack goes.
    KeepStored(image, reader);
    if (report != nullptr) report->missingEndAccepted = true;
    return true;
}

// An input that no reader took, said to be of FORMAT.
template <class TImage>
TImageFormat NoneTook(TImage& image, TImageFormat format, TStream& stream, int64_t start,
                      TLoadReport* report) {
    Empty(image);
    if (report != nullptr) {
        report->format = format;
        report->taken = false;
        FinishReport(*report, stream, start);
    }
    return format;
}

// The readers that are tried in turn, on the input at START: the format of
// the one that took it, or of the one asked for that did not; none when
// none was asked for and none took it.
template <class TImage>
std::optional<TImageFormat> TryReaders(TImage& image, TStream& stream, int64_t start,
                                       const TLoadOptions& options, TLoadReport* report) {
    bool asked = false;
    for (const TTriedStep<TImage>& step : TriedSteps<TImage>()) {
        if (!ToTry(step, stream, start, options)) continue;
        TReaderReport reader;
        if (TakenBy(step, image, stream, start, options, report, reader, asked)) {
            if (report != nullptr) {
                TakeRecords(*report, step.format, reader, image);
                if (reader.reason == TDeclineReason::None && step.body != nullptr)
                    CountRecordsAfterEnd(*report, step.body, stream, start);
                FinishReport(*report, stream, start);
            }
            return step.format;
        }
        if (report != nullptr) report->declines.push_back({step.format, std::move(reader)});
        if (options.onlyFormat) return NoneTook(image, step.format, stream, start, report);
    }
    return std::nullopt;
}

// Reads LENGTH bytes from the stream's position into IMAGE from address 0
// on: in pieces as large as the image's memory takes at once, each read in
// pieces of its own where a long read is to be followed and stopped (a
// read's count has 32 bits). Whether every byte came.
template <class TImage>
bool ReadBinaryBytes(TImage& image, TStream& stream, int64_t length, const TLoadOptions& options) {
    bool whole = true;
    for (int64_t placed = 0; placed < length && whole;) {
        const int64_t count = std::min(length - placed, LargestBinaryPiece(image));
        uint8_t* bytes = BinaryBytes(image, placed, count);
        if (!options.progress && count <= INT32_MAX) {
            whole = stream.Read(bytes, static_cast<int32_t>(count)) == count;
        } else {
            constexpr int64_t kPiece = 8 << 20;
            for (int64_t done = 0; done < count && whole;) {
                const auto piece = static_cast<int32_t>(std::min(kPiece, count - done));
                whole = stream.Read(bytes + done, piece) == piece;
                done += piece;
                if (options.progress) options.progress(placed + done, length);
            }
        }
        placed += count;
    }
    return whole;
}

// Binary: the REMAINING bytes from START as they stand, sized once and
// read in one piece.
template <class TImage>
TImageFormat ReadBinary(TImage& image, TStream& stream, int64_t start, int64_t remaining,
                        const TLoadOptions& options, TLoadReport* report,
                        std::string_view description) {
    CheckBinarySource(image, remaining, description);
    stream.SetPosition(start);
    Empty(image);  // the failed readers' growth goes before the file comes in
    const int64_t length = remaining > 0 ? remaining : 0;
    bool whole = true;
    auto* memory = dynamic_cast<TMemoryStream*>(&stream);
    // Bytes already in memory, such as standard input, are not held twice
    // where the image can refer to them.
    if (memory == nullptr || !ReferTo(image, memory->Bytes().subspan(static_cast<size_t>(start))))
        whole = ReadBinaryBytes(image, stream, length, options);
    if (!whole) Empty(image);
    if (report != nullptr) {
        report->format = TImageFormat::Binary;
        report->length = ImageLength(image);
        report->shortRead = !whole;
        if (const auto* handle = dynamic_cast<const THandleStream*>(&stream); handle && !whole)
            report->readError = handle->LastError();
        FinishReport(*report, stream, start);
    }
    return TImageFormat::Binary;
}

// DESCRIPTION names the source in a refusal of its size.
template <class TImage>
TImageFormat ReadInto(TImage& image, TStream& stream, const TLoadOptions& options,
                      TLoadReport* report, std::string_view description = "The source") {
    const int64_t start = stream.Position();
    const int64_t remaining = stream.Size() - start;
    CheckWholeSource(image, remaining, description);
    if (report != nullptr) *report = TLoadReport{};
    // Formats with a signature first, by the bytes they begin with.
    for (const TFormatDescription* format : Formats()) {
        if (format->detection != TDetection::Signature || !format->CanRead()) continue;
        if (options.onlyFormat ? *options.onlyFormat == format->format
                               : BeginsWithSignature(stream, *format))
            return TakeSignatureFormat(image, stream, options, report, *format);
    }
    // Then the readers that are tried in turn.
    if (const std::optional<TImageFormat> tried = TryReaders(image, stream, start, options, report))
        return *tried;
    // A file that begins like records but that no reader took is damaged
    // records, not a binary image, unless the caller takes it as one.
    if (const TInputStart begins =
            options.fallback == TLoadFallback::Refuse ? InspectStart(stream, start) : TInputStart{};
        begins.likeRecords)
        return NoneTook(image, begins.sRecordMark ? TImageFormat::SRecords : TImageFormat::IntelHex,
                        stream, start, report);
    return ReadBinary(image, stream, start, remaining, options, report, description);
}

template <class TImage>
TImageFormat LoadInto(const std::string& source, TImage& image, const TLoadOptions& options,
                      TLoadReport* report) {
    if (source.starts_with(kInlinePrefix)) {
        TStringStream stream(source.substr(kInlinePrefix.size()));
        return ReadImage(image, stream, options, report);
    }
    TFileStream stream(source, TFileMode::OpenRead);
    std::string name = ExpandFileName(source);
    name.insert(0, 1, '"').push_back('"');
    try {
        // ReadInto checks the file's size, naming it.
        return ReadInto(image, stream, options, report, std::string("File ").append(name));
    } catch (const EReadError&) {
        // Only a file that shrinks while it is read runs out under a reader.
        throw EReadError(name + " ended while it was read");
    }
}

}  // namespace

bool TakeElfFile(TSparseImage& image, TStream& stream, const TLoadOptions& options,
                 TLoadReport& report) {
    return TakeElfInto(image, stream, options, report);
}

bool TakeElfFile(TArrayOfByte& image, TStream& stream, const TLoadOptions& options,
                 TLoadReport& report) {
    return TakeElfInto(image, stream, options, report);
}

bool BeginsWithSignature(TStream& stream, const TFormatDescription& format) {
    if (format.signature.empty()) return false;
    int32_t length = 0;
    for (const TSignatureByte& byte : format.signature) length = std::max(length, byte.offset + 1);
    const int64_t position = stream.Position();
    std::vector<uint8_t> head(static_cast<size_t>(length));
    const int32_t got = stream.Read(head.data(), length);
    stream.SetPosition(position);
    if (got != length) return false;
    for (const TSignatureByte& byte : format.signature) {
        const uint8_t found = head[static_cast<size_t>(byte.offset)];
        const bool matches = byte.hexDigit
                                 ? DecodeHex(reinterpret_cast<const char*>(&found), 1) >= 0
                                 : (found & byte.mask) == byte.value;
        if (!matches) return false;
    }
    return true;
}

TTextPosition LocateOffset(TStream& stream, int64_t offset) {
    TTextPosition place{offset};
    LocatePlaces(stream, stream.Position(), {&place});
    return place;
}

TImageFormat ReadImage(TArrayOfByte& image, TStream& stream, const TLoadOptions& options,
                       TLoadReport* report) {
    return ReadInto(image, stream, options, report);
}

TImageFormat ReadImage(TSparseImage& image, TStream& stream, const TLoadOptions& options,
                       TLoadReport* report) {
    return ReadInto(image, stream, options, report);
}

TImageFormat LoadImage(const std::string& source, TArrayOfByte& image, const TLoadOptions& options,
                       TLoadReport* report) {
    return LoadInto(source, image, options, report);
}

TImageFormat LoadImage(const std::string& source, TSparseImage& image, const TLoadOptions& options,
                       TLoadReport* report) {
    return LoadInto(source, image, options, report);
}

std::string LoadFileImage(const std::string& source, const TLoadOptions& options,
                          TLoadReport* report) {
    TArrayOfByte image;
    LoadImage(source, image, options, report);
    if (image.Length() == 0) return {};
    const auto* bytes = reinterpret_cast<const char*>(image.Data());
    return std::string(bytes, static_cast<size_t>(image.Length()));
}

}  // namespace bq
