// bytequill-cli: the conversion for scripts and build servers.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <new>

#include "cli/options.h"
#include "platform/sysutils.h"

namespace bq::cli {
namespace {

constexpr const char* kProgram = "bytequill-cli";

// The checksum prompt of a command line: answered by the chosen mode, and
// remembering whether it stopped a read.
class TCommandLinePrompt {
  public:
    explicit TCommandLinePrompt(TChecksumMode mode) : FMode(mode) {}

    TChecksumPrompt Callable() {
        return [this](std::string_view caption, std::string_view text) {
            const bool ok = Answer(caption, text);
            FCancelled |= !ok;
            return ok;
        };
    }
    bool Cancelled() const { return FCancelled; }

  private:
    bool Answer(std::string_view caption, std::string_view text) const {
        if (FMode != TChecksumMode::Ask) return FMode == TChecksumMode::Ignore;
        std::cerr << caption << ": " << text << "\n[OK/Cancel]? " << std::flush;
        // The answer comes from the terminal, whatever standard input is.
        std::FILE* terminal = std::fopen("/dev/tty", "re");
        if (terminal == nullptr) return false;
        char line[64] = {};
        const bool got = std::fgets(line, sizeof line, terminal) != nullptr;
        std::fclose(terminal);
        if (!got) return false;
        std::string answer(line);
        while (!answer.empty() &&
               (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' '))
            answer.pop_back();
        for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return answer == "ok" || answer == "o" || answer == "y" || answer == "yes";
    }

    TChecksumMode FMode;
    bool FCancelled = false;
};

TChecksumMode DefaultChecksumMode(const TOptions& options) {
    const bool interactive = isatty(STDIN_FILENO) && isatty(STDERR_FILENO) && options.input != "-";
    return interactive ? TChecksumMode::Ask : TChecksumMode::Stop;
}

// The whole of standard input, as the content of a source.
std::string ReadStandardInput() {
    std::string content;
    THandleStream input(STDIN_FILENO, false);
    char chunk[1 << 16];
    for (;;) {
        const int32_t got = input.Read(chunk, sizeof chunk);
        if (got <= 0) break;
        content.append(chunk, static_cast<size_t>(got));
        CheckSourceSize(static_cast<int64_t>(content.size()), "Standard input");
    }
    if (input.LastError() != 0)
        throw Exception("Could not read standard input: " + SysErrorMessage(input.LastError()));
    return content;
}

std::string SourceName(const std::string& input) {
    if (input == "-") return "standard input";
    if (input.starts_with("DATA:")) return "inline data";
    return input;
}

const char* FormatName(TImageFormat format) {
    switch (format) {
        case TImageFormat::IntelHex:
            return "Intel HEX";
        case TImageFormat::SRecords:
            return "S-record";
        case TImageFormat::Binary:
            break;
    }
    return "binary";
}

void WriteToStandardOutput(const TArrayOfByte& image, const TOptions& options) {
    THandleStream output(STDOUT_FILENO, false);
    const bool written =
        WriteIntelHex(output, image, options.dataSize, options.addressRecords) == 0;
    if (!output.Flush() || !written)
        throw Exception("Could not write standard output: " + SysErrorMessage(output.LastError()));
}

void WriteToFile(const TArrayOfByte& image, const TOptions& options) {
    int error = 0;
    if (SaveIntelHexImage(options.output, image, options.dataSize, options.addressRecords,
                          &error) != 0)
        throw Exception("Could not write \"" + ExpandFileName(options.output) +
                        "\": " + SysErrorMessage(error));
}

// Reads the written file back with the Intel HEX reader and compares.
void Verify(const TArrayOfByte& image, const std::string& fileName) {
    TArrayOfByte readBack;
    TFileStream stream(fileName, fmOpenRead);
    const std::string name = "\"" + ExpandFileName(fileName) + "\"";
    if (!ReadIntelHex(readBack, stream, TChecksumPrompt{}))
        throw Exception("Verification failed: " + name + " does not read back as Intel HEX");
    const std::span<const uint8_t> written = image, read = readBack;
    const auto differs = std::mismatch(written.begin(), written.end(), read.begin(), read.end());
    if (differs.first != written.end() || written.size() != read.size()) {
        char hex[9] = {};
        EncodeHex(hex, static_cast<int32_t>(differs.first - written.begin()), 8);
        throw Exception("Verification failed: " + name + " differs from the image at address 0x" +
                        hex);
    }
}

int Convert(const TOptions& options) {
    TCommandLinePrompt prompt(options.checksumMode.value_or(DefaultChecksumMode(options)));
    TArrayOfByte image;
    TImageFormat format{};
    if (options.input == "-") {
        TStringStream stream(ReadStandardInput());
        ReadImage(image, stream, prompt.Callable(), &format);
    } else {
        LoadImage(options.input, image, prompt.Callable(), &format);
    }

    if (options.output == "-") {
        WriteToStandardOutput(image, options);
    } else {
        WriteToFile(image, options);
        if (options.verify) Verify(image, options.output);
    }

    if (!options.quiet) {
        std::string taken = FormatName(format);
        if (format == TImageFormat::Binary && prompt.Cancelled())
            taken += " (a checksum error stopped the record reader)";
        std::cerr << SourceName(options.input) << ": " << taken << ", " << image.Length()
                  << " bytes -> " << (options.output == "-" ? "standard output" : options.output)
                  << ": " << IntelHexRecordCount(image.Length(), options.dataSize) << " records"
                  << (options.verify ? ", verified" : "") << "\n";
    }
    return 0;
}

int Main(const std::vector<std::string>& arguments) {
    TOptions options;
    try {
        options = ParseArguments(arguments);
    } catch (const EUsageError& error) {
        std::cerr << kProgram << ": " << error.Message() << "\nTry '" << kProgram
                  << " --help' for more information.\n";
        return 2;
    }
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }
    if (options.version) {
        std::cout << kProgram << " " << BYTEQUILL_VERSION << "\n";
        return 0;
    }
    try {
        return Convert(options);
    } catch (const Exception& error) {
        std::cerr << kProgram << ": " << error.Message() << "\n";
    } catch (const std::bad_alloc&) {
        std::cerr << kProgram << ": " << EOutOfMemory().Message() << "\n";
    }
    return 1;
}

}  // namespace
}  // namespace bq::cli

int main(int argc, char** argv) {
    return bq::cli::Main(std::vector<std::string>(argv + 1, argv + argc));
}
