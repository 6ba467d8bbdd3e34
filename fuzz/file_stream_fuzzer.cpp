// Detection over a real file, compared with the same bytes read from
// memory: the same answer, format, image and kind of exception. A leading
// run of blanks, NULs or line ends puts the records across a refill of the
// file stream's read-ahead (at 1 MiB, a multiple of its size), where a
// buffered reader is most likely to go wrong. Then the input's bytes, as
// an image, are saved into a file with two links, whose old content is of
// a size the input chooses: the copy into it leaves exactly the text that
// the writer makes in memory, in both links, and nothing else in the
// folder.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "conversion/fileformatreader.h"
#include "fuzz/fuzz_support.h"

namespace {

using bq::fuzz::Require;

struct TOutcome {
    bq::TImageFormat format = bq::TImageFormat::Binary;
    std::string image;
    std::string exception;  // the kind, empty when none
};

TOutcome Load(bq::TStream& stream, bool answer) {
    using namespace bq;
    TOutcome outcome;
    TArrayOfByte image;
    TLoadOptions options;
    options.checksumPrompt = [answer](std::string_view, std::string_view) { return answer; };
    options.missingEndPrompt = options.checksumPrompt;
    try {
        outcome.format = ReadImage(image, stream, options);
        outcome.image.assign(reinterpret_cast<const char*>(image.Data()),
                             static_cast<size_t>(image.Length()));
    } catch (const EOutOfMemory&) {
        outcome.exception = "EOutOfMemory";
    } catch (const ERangeError&) {
        outcome.exception = "ERangeError";
    } catch (const EReadError&) {
        outcome.exception = "EReadError";
    }
    return outcome;
}

// A folder for one input, removed again: libFuzzer ends its runs without
// the program's exit handlers.
class TScratchFolder {
  public:
    TScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bq-fuzz-XXXXXX").string();
        Require(mkdtemp(pattern.data()) != nullptr, "a scratch folder can be made");
        FPath = pattern;
    }
    ~TScratchFolder() { std::filesystem::remove_all(FPath); }
    const std::filesystem::path& Path() const { return FPath; }

  private:
    std::filesystem::path FPath;
};

void CheckCopyIntoTarget(const uint8_t* bytes, size_t size, size_t oldSize) {
    using namespace bq;
    const TScratchFolder scratch;
    const std::filesystem::path& folder = scratch.Path();
    const std::string target = (folder / "a.hex").string();
    {
        TFileStream old(target, TFileMode::Create);
        const std::string content(oldSize, 'o');
        old.Write(content.data(), static_cast<int32_t>(content.size()));
    }
    std::filesystem::create_hard_link(target, folder / "b.hex");
    const TImageView image(std::span<const uint8_t>(bytes, size));
    TStringStream expected;
    WriteIntelHex(expected, image, {.dataSize = 16});
    Require(SaveIntelHexFile(target, image, {.dataSize = 16, .sync = false}) == 0,
            "the copy into a file with two links succeeds");
    for (const char* name : {"a.hex", "b.hex"}) {
        TFileStream back((folder / name).string(), TFileMode::OpenRead);
        std::string text(static_cast<size_t>(back.Size()), '\0');
        back.Read(text.data(), static_cast<int32_t>(text.size()));
        Require(text == expected.DataString(), "both links hold the text written");
    }
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++entries;
    }
    Require(entries == 2, "the copy leaves nothing else in the folder");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace bq;
    if (size < 3) return 0;
    // The prefix ends up to 512 bytes before or after a read-ahead refill.
    constexpr size_t kEdge = size_t{1} << 20;
    const size_t prefixLength = kEdge - 512 + (data[0] << 8 | data[1]) % 1024;
    static const char kBlanks[] = {' ', '\0', '\r', '\n', '\t'};
    std::string bytes(prefixLength, kBlanks[data[2] % sizeof kBlanks]);
    bytes.append(reinterpret_cast<const char*>(data + 3), size - 3);

    const int file = memfd_create("bytequill-fuzz", MFD_CLOEXEC);
    Require(file >= 0, "a memory file can be made");
    Require(write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
            "the memory file takes the input");
    {
        const bool answer = (data[2] & 0x80) != 0;
        lseek(file, 0, SEEK_SET);
        THandleStream fromFile(file, false);
        TStringStream fromMemory(bytes);
        const TOutcome a = Load(fromFile, answer);
        const TOutcome b = Load(fromMemory, answer);
        Require(a.exception == b.exception, "the same exception from a file and from memory");
        Require(a.format == b.format, "the same format from a file and from memory");
        Require(a.image == b.image, "the same image from a file and from memory");
    }
    close(file);
    CheckCopyIntoTarget(data + 3, size - 3, (data[0] << 8 | data[1]) * 37u % 100000);
    return 0;
}
