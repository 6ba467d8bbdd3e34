#include "platform/terminal.h"

// windows.h first: the others build on its types.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "platform/windows/names.h"

namespace bq {

namespace {

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// The console's own input and output, whatever the standard streams are;
// none when the process has no console.
class TConsoleHandle {
  public:
    TConsoleHandle(const wchar_t* name, DWORD access)
        : FHandle(CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr)) {}
    ~TConsoleHandle() {
        if (FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
    }
    TConsoleHandle(const TConsoleHandle&) = delete;
    TConsoleHandle& operator=(const TConsoleHandle&) = delete;
    HANDLE Get() const { return FHandle; }
    bool Open() const { return IsConsole(FHandle); }

  private:
    HANDLE FHandle;
};

// A stream buffer that writes UTF-8 text to a console as UTF-16, with
// WriteConsoleW: a console shows every character so, whatever its code
// page, where bytes written to it are read in its code page. A character
// whose bytes are split over two flushes waits for the rest.
class TConsoleBuffer : public std::streambuf {
  public:
    explicit TConsoleBuffer(HANDLE console) : FConsole(console) {
        setp(FBuffer, FBuffer + sizeof FBuffer);
    }
    ~TConsoleBuffer() override { sync(); }
    TConsoleBuffer(const TConsoleBuffer&) = delete;
    TConsoleBuffer& operator=(const TConsoleBuffer&) = delete;

  protected:
    int_type overflow(int_type c) override {
        if (!Flush()) return traits_type::eof();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }
    int sync() override { return Flush() ? 0 : -1; }

  private:
    // Writes the whole characters held and keeps the bytes of one begun.
    bool Flush() {
        const auto held = static_cast<size_t>(pptr() - pbase());
        size_t whole = held;
        // Back over the continuation bytes of the last character, and its
        // lead byte if the character is not complete.
        size_t lead = held;
        while (lead > 0 && held - lead < 4 &&
               (static_cast<unsigned char>(FBuffer[lead - 1]) & 0xC0) == 0x80)
            --lead;
        if (lead > 0) {
            const auto first = static_cast<unsigned char>(FBuffer[lead - 1]);
            const size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
            if (held - (lead - 1) < length) whole = lead - 1;
        }
        bool written = true;
        if (whole > 0) {
            const std::wstring text = os::Wide(std::string_view(FBuffer, whole));
            for (size_t done = 0; done < text.size() && written;) {
                DWORD count = 0;
                written = WriteConsoleW(FConsole, text.data() + done,
                                        static_cast<DWORD>(text.size() - done), &count,
                                        nullptr) != 0 &&
                          count > 0;
                done += count;
            }
        }
        std::memmove(FBuffer, FBuffer + whole, held - whole);
        setp(FBuffer, FBuffer + sizeof FBuffer);
        pbump(static_cast<int>(held - whole));
        return written;
    }

    HANDLE FConsole;
    char FBuffer[4096];
};

}  // namespace

struct TStandardStreamsSetup::TConsoleStreams {
    std::unique_ptr<TConsoleBuffer> output, error;
    std::streambuf* outputBefore = nullptr;
    std::streambuf* errorBefore = nullptr;
};

std::vector<std::string> ProgramArguments(int, char**) {
    // The narrow argv is in the ANSI code page, which cannot spell every
    // file name; the wide command line can.
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(os::Utf8(words[i]));
    if (words != nullptr) LocalFree(words);
    // "/?" alone is how Windows programs are asked for their help.
    if (arguments.size() == 1 && arguments[0] == "/?") arguments[0] = "--help";
    return arguments;
}

TStandardStreamsSetup::TStandardStreamsSetup() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (IsConsole(output) || IsConsole(error)) {
        FConsoleOutputCodePage = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
        FConsoleStreams = std::make_unique<TConsoleStreams>();
    }
    if (IsConsole(output)) {
        std::cout.flush();
        FConsoleStreams->output = std::make_unique<TConsoleBuffer>(output);
        FConsoleStreams->outputBefore = std::cout.rdbuf(FConsoleStreams->output.get());
    }
    if (IsConsole(error)) {
        std::cerr.flush();
        FConsoleStreams->error = std::make_unique<TConsoleBuffer>(error);
        FConsoleStreams->errorBefore = std::cerr.rdbuf(FConsoleStreams->error.get());
    }
}

TStandardStreamsSetup::~TStandardStreamsSetup() {
    std::cout.flush();
    std::cerr.flush();
    if (FConsoleStreams && FConsoleStreams->output) std::cout.rdbuf(FConsoleStreams->outputBefore);
    if (FConsoleStreams && FConsoleStreams->error) std::cerr.rdbuf(FConsoleStreams->errorBefore);
    if (FConsoleOutputCodePage != 0) SetConsoleOutputCP(FConsoleOutputCodePage);
}

std::string_view EndOfInputKeys() {
    return "Ctrl-Z and Enter";
}

bool StandardInputIsTerminal() {
    return IsConsole(GetStdHandle(STD_INPUT_HANDLE));
}

bool StandardErrorIsTerminal() {
    return IsConsole(GetStdHandle(STD_ERROR_HANDLE));
}

std::unique_ptr<THandleStream> StandardInputStream() {
    return std::make_unique<THandleStream>(os::DescriptorOf(GetStdHandle(STD_INPUT_HANDLE)), false);
}

std::unique_ptr<THandleStream> StandardOutputStream() {
    return std::make_unique<THandleStream>(os::DescriptorOf(GetStdHandle(STD_OUTPUT_HANDLE)),
                                           false);
}

TTerminalAnswer AskOnTerminal(std::string_view prompt) {
    const TConsoleHandle input(L"CONIN$", GENERIC_READ | GENERIC_WRITE);
    const TConsoleHandle output(L"CONOUT$", GENERIC_READ | GENERIC_WRITE);
    if (!input.Open()) return {};
    std::cerr.flush();
    const std::wstring shown = os::Wide(prompt);
    DWORD written = 0;
    if (output.Open())
        WriteConsoleW(output.Get(), shown.data(), static_cast<DWORD>(shown.size()), &written,
                      nullptr);
    // One line, as the console's line editing hands it over.
    std::wstring line;
    for (;;) {
        wchar_t piece[64];
        DWORD got = 0;
        if (!ReadConsoleW(input.Get(), piece, 64, &got, nullptr) || got == 0) break;
        line.append(piece, got);
        if (line.find(L'\n') != std::wstring::npos) break;
    }
    // Ctrl-Z at the start of the line ends the input, as it does for a
    // program that reads the console to its end.
    if (line.empty() || line.front() == L'\x1A') return {true, std::nullopt};
    line.erase(std::min(line.find_first_of(L"\r\n"), line.size()));
    return {true, os::Utf8(line)};
}

}  // namespace bq
