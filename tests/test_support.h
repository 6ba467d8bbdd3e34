// Helpers the tests share: images from bytes, a scripted checksum prompt,
// scratch folders.
#pragma once

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/fileformatreader.h"

namespace bq::test {

inline TArrayOfByte ImageOf(std::string_view bytes) {
    TArrayOfByte image;
    image.SetLength(static_cast<int32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(image.Data(), bytes.data(), bytes.size());
    return image;
}

inline std::string StringOf(const TArrayOfByte& image) {
    return std::string(reinterpret_cast<const char*>(image.Data()),
                       static_cast<size_t>(image.Length()));
}

// Byte i holds i modulo 256.
inline TArrayOfByte Ramp(int32_t length) {
    TArrayOfByte image;
    image.SetLength(length);
    for (int32_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(i);
    return image;
}

// A checksum prompt that answers from a script and remembers what it was shown.
struct ScriptedPrompt {
    explicit ScriptedPrompt(bool answerWith = true) : answer(answerWith) {}
    bool answer;
    std::vector<std::string> shown;  // caption + "|" + text, one per showing

    TChecksumPrompt Callable() {
        return [this](std::string_view caption, std::string_view text) {
            shown.push_back(std::string(caption) + "|" + std::string(text));
            return answer;
        };
    }
};

inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder under the system's temporary folder, removed again at the end.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "bytequill-test-XXXXXX").string();
        FPath = mkdtemp(pattern.data());
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(FPath, ignored);
    }
    const std::filesystem::path& Path() const { return FPath; }
    std::filesystem::path operator/(std::string_view name) const { return FPath / name; }
    // The names in the folder, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(FPath))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::filesystem::path FPath;
};

inline int OpenDescriptorCount() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                          std::filesystem::directory_iterator{}));
}

}  // namespace bq::test
