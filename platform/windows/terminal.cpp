#include "platform/terminal.h"

// windows.h first: the others build on its types.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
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

}  // namespace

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
    if (IsConsole(GetStdHandle(STD_OUTPUT_HANDLE)) || IsConsole(GetStdHandle(STD_ERROR_HANDLE))) {
        FConsoleOutputCodePage = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
    }
}

TStandardStreamsSetup::~TStandardStreamsSetup() {
    std::cout.flush();
    std::cerr.flush();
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
