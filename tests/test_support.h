// Helpers the tests share: images from bytes, a scripted checksum prompt,
// scratch folders.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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

// COUNT bytes drawn from SEED, the same for the same seed.
inline std::string RandomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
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
    // A load that asks only this prompt and, as the window does, takes a
    // file that no reader took byte for byte.
    TLoadOptions Options() {
        return {.checksumPrompt = Callable(), .fallback = TLoadFallback::Binary};
    }
};

// One row of a reader's checksum-prompt table: the input, the user's answer,
// whether the read is then accepted, and the image it gives.
struct TChecksumPromptCase {
    std::string input;
    bool answer;
    bool accepted;
    std::string image;
};

// Reads each row with READ (bool(TArrayOfByte&, TStream&, const TLoadOptions&))
// and checks that the prompt came exactly once, with CAPTION "HEX loader"
// and TEXT, and that the answer decided the outcome.
template <typename TRead>
void ExpectChecksumPromptOnce(TRead read, const std::string& text,
                              const std::vector<TChecksumPromptCase>& cases) {
    for (const TChecksumPromptCase& c : cases) {
        TStringStream stream(c.input);
        TArrayOfByte image;
        ScriptedPrompt prompt(c.answer);
        EXPECT_EQ(read(image, stream, prompt.Options()), c.accepted) << c.input;
        if (c.accepted) {
            EXPECT_EQ(StringOf(image), c.image) << c.input;
        }
        ASSERT_EQ(prompt.shown.size(), 1u) << c.input;
        EXPECT_EQ(prompt.shown[0], "HEX loader|" + text);
    }
}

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
        std::random_device random;
        do {
            FPath = std::filesystem::temp_directory_path() /
                    ("bytequill-test-" + std::to_string(random()));
        } while (!std::filesystem::create_directory(FPath));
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

#if !defined(_WIN32)
// A tmpfs of SIZE bytes mounted on a new folder, so that a disk can be
// filled on purpose. Mounting needs root; Mounted() says whether it worked.
class SmallTmpfs {
  public:
    // MORE: further mount options (",nr_inodes=4").
    SmallTmpfs(const std::filesystem::path& where, size_t size, const std::string& more = "")
        : FPath(where) {
        std::filesystem::create_directory(FPath);
        const std::string options = "size=" + std::to_string(size) + more;
        FMounted =
            geteuid() == 0 && mount("tmpfs", FPath.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallTmpfs() {
        if (FMounted) umount(FPath.c_str());
    }
    bool Mounted() const { return FMounted; }
    std::filesystem::path operator/(std::string_view name) const { return FPath / name; }

  private:
    std::filesystem::path FPath;
    bool FMounted = false;
};

// True in builds whose sanitizers reserve more address space than a memory
// limit would leave.
constexpr bool kAddressSanitizer =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

// Limits this process's address space to what it uses now plus HEADROOM.
inline void LimitAddressSpace(size_t headroom) {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    const rlim_t limit = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + headroom;
    const rlimit bound{limit, limit};
    setrlimit(RLIMIT_AS, &bound);
}
#endif

// One Intel HEX record of TYPE at OFFSET carrying DATA, with its right
// checksum and a CR LF.
inline std::string IntelHexRecord(uint32_t type, uint32_t offset, std::string_view data) {
    char digits[9];
    std::string line = ":";
    EncodeHex(digits, static_cast<int32_t>(data.size()), 2);
    EncodeHex(digits + 2, static_cast<int32_t>(offset), 4);
    EncodeHex(digits + 6, static_cast<int32_t>(type), 2);
    line.append(digits, 8);
    uint32_t sum = static_cast<uint32_t>(data.size()) + (offset >> 8) + offset + type;
    for (const char c : data) {
        EncodeHex(digits, static_cast<uint8_t>(c), 2);
        line.append(digits, 2);
        sum += static_cast<uint8_t>(c);
    }
    EncodeHex(digits, -static_cast<int32_t>(sum), 2);
    return line.append(digits, 2) + "\r\n";
}

// One S-record of TYPE (0 to 9) with ADDRESS in the width its type gives
// (2 bytes for S0, S1, S5, S9; 3 for S2, S6, S8; 4 for S3, S7) and DATA.
inline std::string SRecord(int type, uint32_t address, std::string_view data) {
    const int width = type == 2 || type == 6 || type == 8 ? 3 : type == 3 || type == 7 ? 4 : 2;
    std::string body;
    for (int i = width - 1; i >= 0; --i) body += static_cast<char>(address >> (8 * i));
    body += data;
    char digits[3];
    std::string line = "S" + std::to_string(type);
    uint32_t sum = static_cast<uint32_t>(body.size()) + 1;
    EncodeHex(digits, static_cast<int32_t>(sum), 2);
    line.append(digits, 2);
    for (const char c : body) {
        EncodeHex(digits, static_cast<uint8_t>(c), 2);
        line.append(digits, 2);
        sum += static_cast<uint8_t>(c);
    }
    EncodeHex(digits, static_cast<int32_t>(~sum), 2);
    return line.append(digits, 2) + "\r\n";
}

// A settled sparse image of the BYTES stored at each address, in order.
inline TSparseImage SparseImageOf(std::initializer_list<std::pair<int64_t, std::string>> stores) {
    TSparseImage image;
    for (const auto& [address, bytes] : stores)
        image.Store(address, reinterpret_cast<const uint8_t*>(bytes.data()),
                    static_cast<int32_t>(bytes.size()));
    image.Settle();
    return image;
}

// The width of TEXT (UTF-8) with every character 6 pixels wide, about as
// DejaVu Sans at 11 pixels is: for layouts tested without a toolkit.
inline int FixedTextWidth(std::string_view text) {
    int characters = 0;
    for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return 6 * characters;
}

// The text of an Intel HEX file with one data byte at ADDRESS.
inline std::string OneByteAt(uint32_t address) {
    const char upper[2] = {static_cast<char>(address >> 24), static_cast<char>(address >> 16)};
    return IntelHexRecord(4, 0, std::string_view(upper, 2)) +
           IntelHexRecord(0, address & 0xFFFF, "A") + ":00000001FF\r\n";
}

#if defined(_WIN32)
inline int OpenDescriptorCount() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return static_cast<int>(count);
}

// What COMMAND, a Linux shell command, prints on standard output; empty
// when it cannot run. Wine starts Linux programs but gives no handle to
// wait on, so the shell says when it is done by a file of its own, and
// Wine's drive Z: shows the Linux file system.
inline std::string ToolOutput(const std::string& command) {
    static int calls = 0;
    const std::string base = "/tmp/bytequill-wine-tool-" + std::to_string(GetCurrentProcessId()) +
                             "-" + std::to_string(++calls);
    std::wstring line = L"/bin/sh -c \"PATH=/usr/bin:/bin; (" +
                        std::wstring(command.begin(), command.end()) + L") > " +
                        std::wstring(base.begin(), base.end()) + L".out; : > " +
                        std::wstring(base.begin(), base.end()) + L".done\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return {};
    const std::filesystem::path done = "Z:" + base + ".done", out = "Z:" + base + ".out";
    for (int waited = 0; !std::filesystem::exists(done) && waited < 6000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string output = ReadWholeFile(out);
    std::error_code ignored;
    std::filesystem::remove(done, ignored);
    std::filesystem::remove(out, ignored);
    return output;
}

inline bool HaveSrecCat() {
    return std::filesystem::exists("Z:/usr/bin/srec_cat");
}

// A descriptor open for reading and writing on a new file, for a stream
// to be made on.
inline int CreateReadWrite(const std::filesystem::path& path) {
    const HANDLE handle = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle == INVALID_HANDLE_VALUE ? -1 : static_cast<int>(HandleToLong(handle));
}
#else
inline int OpenDescriptorCount() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                          std::filesystem::directory_iterator{}));
}

// What COMMAND prints on standard output; empty when it cannot run.
inline std::string ToolOutput(const std::string& command) {
    std::string output;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, got);
    pclose(pipe);
    return output;
}

inline bool HaveSrecCat() {
    return std::system("command -v srec_cat >/dev/null 2>&1") == 0;
}

inline int CreateReadWrite(const std::filesystem::path& path) {
    return open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}
#endif

// Record files that users meet and that no reader takes as they stand,
// made the way real tools make them, with where and why each reader stops.
struct DeclinedFile {
    std::string text;
    TImageFormat reader;  // the reader whose record mark the file begins with
    // As the readers' lines give it after the file's name: "LINE:COLUMN: why
    // (READER reader)"; a checksum error ends "stopped by Cancel".
    std::string reason;
    bool answerChecksum = true;
    // Only the flat image declines it: the sparse one holds every address.
    bool onlyFlatDeclines = false;
};

inline std::map<std::string, DeclinedFile> DeclinedFiles() {
    const std::string generate = "srec_cat -generate 0 0x40 -repeat-string bytequill -o - ";
    // srec_cat writes S0, two S1 and an S5 record, and no S9 when it knows no
    // start address, which is its default; without its S5 it is cut short.
    const std::string sRecords = ToolOutput(generate + "-motorola");
    const std::string sRecordsCut = sRecords.substr(0, sRecords.rfind("S5"));
    // An 04 record, two data records and the end-of-file record, a line each.
    const std::string intelHex = ToolOutput(generate + "-intel");
    const size_t secondLineEnd = intelHex.find('\n', intelHex.find('\n') + 1) + 1;
    std::string badChecksum = intelHex;
    badChecksum[secondLineEnd - 2] = badChecksum[secondLineEnd - 2] == '0' ? '1' : '0';
    // The second line's checksum, as written and as damaged, and its column.
    const size_t secondLineStart = intelHex.find('\n') + 1;
    const std::string rightSum = intelHex.substr(secondLineEnd - 3, 2);
    const std::string wrongSum = badChecksum.substr(secondLineEnd - 3, 2);
    const std::string sumColumn = std::to_string(secondLineEnd - 3 - secondLineStart + 1);
    const std::string high =
        ToolOutput("srec_cat -generate 0x90000000 0x90000010 -repeat-string ext -o - -intel");
    return {
        {"srec_cat-cut.s19",
         {sRecordsCut, TImageFormat::SRecords,
          "4:1: no end record after 3 records (S-record reader)"}},
        {"cut-after-record.hex",
         {intelHex.substr(0, secondLineEnd), TImageFormat::IntelHex,
          "3:1: no end record after 2 records (Intel HEX reader)"}},
        {"cut-mid-record.hex",
         {intelHex.substr(0, secondLineEnd + 20), TImageFormat::IntelHex,
          "3:1: the input ends inside a record (Intel HEX reader)"}},
        {"bom.hex",
         {"\xEF\xBB\xBF" + intelHex, TImageFormat::IntelHex,
          "1:1: the input does not begin with a record: it begins with a UTF-8 byte-order mark "
          "(Intel HEX reader)"}},
        {"external-flash.hex",
         {high, TImageFormat::IntelHex,
          "2:1: the record's data lie at or above 2 GiB (Intel HEX reader)", true, true}},
        {"bad-checksum.hex",
         {badChecksum, TImageFormat::IntelHex,
          "2:" + sumColumn + ": checksum error: the record's checksum is 0x" + wrongSum +
              "; its bytes call for 0x" + rightSum + "; stopped by Cancel (Intel HEX reader)",
          false}},
    };
}

}  // namespace bq::test
