// Detection on arbitrary bytes, once with a prompt that answers OK and once
// with one that answers Cancel. Whatever the bytes: no crash, no sanitizer
// report, and the properties every load has.
#include <cstring>

#include "bytequill/image_operations.h"
#include "conversion/fileformatreader.h"
#include "conversion/record_input.h"
#include "conversion/tried_reader.h"
#include "fuzz/fuzz_support.h"

namespace {

bool SameBytes(const uint8_t* a, const uint8_t* b, size_t size) {
    return size == 0 || std::memcmp(a, b, size) == 0;
}

using bq::fuzz::Require;

// The same load with a report and a missing-end question answered Cancel:
// the same image and format, and a report that agrees with them.
void CheckReport(const uint8_t* data, size_t size, const bq::TChecksumPrompt& prompt,
                 const bq::TArrayOfByte& image, bq::TImageFormat format) {
    using namespace bq;
    TStringStream stream(std::string(reinterpret_cast<const char*>(data), size));
    TArrayOfByte again;
    TLoadReport report;
    TLoadOptions options;
    options.checksumPrompt = prompt;
    options.missingEndPrompt = [](std::string_view, std::string_view) { return false; };
    options.fallback = TLoadFallback::Binary;
    Require(ReadImage(again, stream, options, &report) == format, "a report changes no format");
    Require(again.Length() == image.Length() &&
                SameBytes(again.Data(), image.Data(), static_cast<size_t>(image.Length())),
            "a report changes no image");
    Require(report.format == format && report.length == image.Length() && report.taken,
            "the report tells the format and the length");
    int64_t previousEnd = -1;
    for (const TAddressRun& run : report.runs) {
        Require(run.first > previousEnd && run.end > run.first && run.end <= report.length,
                "runs are sorted, apart and inside the image");
        previousEnd = run.end;
    }
    Require(report.FillBytes() >= 0, "no more bytes written than the image holds");
    for (const TDecline& decline : report.declines) {
        const TTextPosition& at = decline.reader.stoppedAt;
        Require(at.offset >= 0 && at.offset <= static_cast<int64_t>(size) && at.line >= 1 &&
                    at.column >= 1,
                "every decline has a place inside the input");
        Require(!DescribeDecline(decline.format, decline.reader).empty(),
                "every decline has words");
    }
    Require(format == TImageFormat::Binary || report.declines.size() <= 1,
            "a reader that took the input declined nothing after it");
}

void CheckLoad(const uint8_t* data, size_t size, bool answer) {
    using namespace bq;
    int intelPrompts = 0, motorolaPrompts = 0;
    const TChecksumPrompt prompt = [&](std::string_view caption, std::string_view text) {
        Require(caption == kChecksumCaption, "the prompt's caption");
        if (text == kIntelHexChecksumText)
            ++intelPrompts;
        else if (text == kSRecordChecksumText)
            ++motorolaPrompts;
        else
            Require(false, "the prompt's text");
        return answer;
    };
    // An ELF file is the ELF reader's target, whose images may lie anywhere;
    // so are the other formats found by their signature (UF2, DfuSe).
    TStringStream stream(std::string(reinterpret_cast<const char*>(data), size));
    for (const TFormatDescription* format : Formats())
        if (format->detection == TDetection::Signature && BeginsWithSignature(stream, *format))
            return;
    TArrayOfByte image;
    TImageFormat format{};
    try {
        format =
            ReadImage(image, stream, {.checksumPrompt = prompt, .fallback = TLoadFallback::Binary});
    } catch (const EOutOfMemory&) {
        return;  // an address too high for the memory at hand
    } catch (const ERangeError&) {
        return;  // an address too high for any image
    }
    Require(intelPrompts <= 1 && motorolaPrompts <= 1, "one prompt per reader at most");
    {
        // Records taken where they lie in memory, and one at a time.
        TStringStream inner(std::string(reinterpret_cast<const char*>(data), size));
        fuzz::TNothingAheadStream byRecord(inner);
        TArrayOfByte again;
        TLoadReport inPlace, oneByOne;
        TStringStream first(std::string(reinterpret_cast<const char*>(data), size));
        TArrayOfByte once;
        Require(
            ReadImage(once, first, {.checksumPrompt = prompt, .fallback = TLoadFallback::Binary},
                      &inPlace) == format &&
                ReadImage(again, byRecord,
                          {.checksumPrompt = prompt, .fallback = TLoadFallback::Binary},
                          &oneByOne) == format,
            "the format, whether records are taken in place or one at a time");
        Require(again.Length() == image.Length() &&
                    SameBytes(again.Data(), image.Data(), static_cast<size_t>(image.Length())),
                "the image, whether records are taken in place or one at a time");
        Require(inPlace.runs == oneByOne.runs &&
                    DescribeLoadReport(inPlace) == DescribeLoadReport(oneByOne),
                "the report, whether records are taken in place or one at a time");
    }
    CheckReport(data, size, prompt, image, format);
    if (format == TImageFormat::Binary) {
        Require(image.Length() == static_cast<int32_t>(size) && SameBytes(image.Data(), data, size),
                "a source no reader took is loaded as it stands");
        return;
    }
    // A Cancel stops the Intel HEX reader, and a text that reader asked
    // about begins with ':', which the S-record reader refuses.
    Require(answer || intelPrompts + motorolaPrompts == 0, "Cancel leads to the binary step");
    // What a reader took is written and read back into the same image.
    if (image.Length() > (1 << 20)) return;  // larger ones are the round-trip target's work
    TStringStream text;
    Require(WriteIntelHex(text, image, {.dataSize = 255}) == 0,
            "writing into memory never falls short");
    text.SetPosition(0);
    TArrayOfByte again;
    Require(ReadIntelHex(again, text, {}), "written text reads back");
    Require(again.Length() == image.Length() &&
                SameBytes(again.Data(), image.Data(), static_cast<size_t>(image.Length())),
            "written text reads back into the same image");
}

// Read in sections of a few bytes each: either what one read from the start
// takes, or nothing at all, with the stream where it stood.
void CheckSections(const uint8_t* data, size_t size) {
    using namespace bq;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const record_input::TRecordFormat* format :
         {&record_input::kIntelHexFormat, &record_input::kSRecordFormat}) {
        TStringStream stream(text);
        TSparseImage sectioned;
        TReaderReport inSections;
        std::optional<bool> taken;
        try {
            taken = record_input::ReadInSections(sectioned, *format, stream, {}, &inSections, 16);
        } catch (const EOutOfMemory&) {
            continue;
        }
        if (!taken) {
            Require(sectioned.Empty() && stream.Position() == 0,
                    "sections that give up leave nothing behind");
            continue;
        }
        TStringStream again(text);
        TSparseImage whole;
        TReaderReport inOne;
        record_input::TSparseStore store(whole);
        Require(format->body(store, again, {}, &inOne) == *taken &&
                    fuzz::ReaderFacts(inSections) == fuzz::ReaderFacts(inOne) &&
                    CompareImages(sectioned, whole).Same() && stream.Position() == again.Position(),
                "sections read what one read takes");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckSections(data, size);
    CheckLoad(data, size, true);
    CheckLoad(data, size, false);
    return 0;
}
