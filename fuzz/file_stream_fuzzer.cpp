// Detection over a real file, compared with the same bytes read from
// memory: the same answer, format, image and kind of exception. A leading
// run of blanks, NULs or line ends puts the records across a refill of the
// file stream's read-ahead (at 1 MiB, a multiple of its size), where a
// buffered reader is most likely to go wrong.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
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
    return 0;
}
