// Detection on arbitrary bytes, once with a prompt that answers OK and once
// with one that answers Cancel. Whatever the bytes: no crash, no sanitizer
// report, and the properties every load has.
#include <cstring>

#include "conversion/fileformatreader.h"

namespace {

bool SameBytes(const uint8_t* a, const uint8_t* b, size_t size) {
    return size == 0 || std::memcmp(a, b, size) == 0;
}

// Stops the run with a message a fuzzer log shows.
void Require(bool condition, const char* what) {
    if (!condition) {
        __builtin_printf("property broken: %s\n", what);
        __builtin_trap();
    }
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
    TStringStream stream(std::string(reinterpret_cast<const char*>(data), size));
    TArrayOfByte image;
    TImageFormat format{};
    try {
        ReadImage(image, stream, prompt, &format);
    } catch (const EOutOfMemory&) {
        return;  // an address too high for the memory at hand
    } catch (const ERangeError&) {
        return;  // an address too high for any image
    }
    Require(intelPrompts <= 1 && motorolaPrompts <= 1, "one prompt per reader at most");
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
    Require(WriteIntelHex(text, image, 255) == 0, "writing into memory never falls short");
    text.SetPosition(0);
    TArrayOfByte again;
    Require(ReadIntelHex(again, text, TChecksumPrompt{}), "written text reads back");
    Require(again.Length() == image.Length() &&
                SameBytes(again.Data(), image.Data(), static_cast<size_t>(image.Length())),
            "written text reads back into the same image");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckLoad(data, size, true);
    CheckLoad(data, size, false);
    return 0;
}
