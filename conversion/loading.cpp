#include <string>

#include "conversion/fileformatreader.h"
#include "platform/sysutils.h"

namespace bq {

namespace {

constexpr std::string_view kInlinePrefix = "DATA:";

}  // namespace

void CheckSourceSize(int64_t size, std::string_view description) {
    if (size > INT32_MAX) {
        throw ESourceTooLarge(std::string(description) + " is too large: " + std::to_string(size) +
                              " bytes, at most " + std::to_string(INT32_MAX) +
                              " bytes can be loaded");
    }
}

void ReadImage(TArrayOfByte& image, TStream& stream, const TChecksumPrompt& prompt,
               TImageFormat* format) {
    const int64_t start = stream.Position();
    const int64_t remaining = stream.Size() - start;
    CheckSourceSize(remaining, "The source");
    const auto found = [format](TImageFormat step) {
        if (format != nullptr) *format = step;
    };

    stream.SetPosition(start);
    if (ReadIntelHex(image, stream, prompt)) return found(TImageFormat::IntelHex);
    stream.SetPosition(start);
    if (ReadSRecords(image, stream, prompt)) return found(TImageFormat::SRecords);

    // Binary: the bytes as they stand, sized once and read in one piece.
    stream.SetPosition(start);
    image.SetLength(0);  // the failed readers' growth goes before the file comes in
    const auto length = static_cast<int32_t>(remaining > 0 ? remaining : 0);
    image.SetLength(length);
    if (stream.Read(image.Data(), length) != length) image.SetLength(0);
    found(TImageFormat::Binary);
}

void LoadImage(const std::string& source, TArrayOfByte& image, const TChecksumPrompt& prompt,
               TImageFormat* format) {
    if (source.starts_with(kInlinePrefix)) {
        TStringStream stream(source.substr(kInlinePrefix.size()));
        ReadImage(image, stream, prompt, format);
        return;
    }
    TFileStream stream(source, fmOpenRead);
    CheckSourceSize(stream.Size(), "File \"" + ExpandFileName(source) + "\"");
    ReadImage(image, stream, prompt, format);
}

std::string LoadFileImage(const std::string& source, const TChecksumPrompt& prompt,
                          TImageFormat* format) {
    TArrayOfByte image;
    LoadImage(source, image, prompt, format);
    if (image.Length() == 0) return {};
    const auto* bytes = reinterpret_cast<const char*>(image.Data());
    return std::string(bytes, static_cast<size_t>(image.Length()));
}

}  // namespace bq
