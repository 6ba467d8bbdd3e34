/*
 * Runs this same program again as a child and collects its two output streams and exit status. The
 * arguments are quoted into one command line, the child is started on two pipes and an empty
 * input, and both pipes are read to their end before the exit status is asked for. The call blocks
 * until the child has ended; a failure to set up or start it raises an Exception with the system's
 * reason.
 */
#include "platform/child_process.h"

#include <windows.h>

#include <thread>

#include "bytequill/errors.h"
#include "platform/sysutils.h"
#include "platform/windows/names.h"

namespace bq {

namespace {

// ARGUMENT quoted as CommandLineToArgvW and the C run-time split it again:
// backslashes doubled before a quote, quotes escaped.
std::wstring Quoted(const std::wstring& argument) {
    // An empty argument still needs its quotes, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // For a"b with one backslash before the quote, 2 * 1 + 1 = 3 backslashes go out: two stand
        // for the one, the third escapes the quote.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // Trailing backslashes are doubled too, or the last would escape the closing quote.
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

// Owns its handle; a copy would close the same one twice.
struct THandle {
    HANDLE handle = nullptr;
    ~THandle() {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

[[noreturn]] void Fail(const std::string& what) {
    throw Exception(what + ": " + SysErrorMessage(static_cast<int>(GetLastError())));
}

}  // namespace

TChildRun RunThisProgram(const std::vector<std::string>& arguments) {
    std::wstring program(32768, L'\0');
    const DWORD length =
        GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (length == 0) Fail("Could not find the program's own file");
    program.resize(length);
    std::wstring commandLine = Quoted(program);
    for (const std::string& argument : arguments) commandLine += L" " + Quoted(os::Wide(argument));

    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    THandle outputRead, outputWrite, errorRead, errorWrite, nothing;
    if (!CreatePipe(&outputRead.handle, &outputWrite.handle, &inherited, 0) ||
        !CreatePipe(&errorRead.handle, &errorWrite.handle, &inherited, 0))
        Fail("Could not make a pipe");
    // The child inherits every inheritable handle, so the ends that this process reads from are
    // taken out.
    SetHandleInformation(outputRead.handle, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errorRead.handle, HANDLE_FLAG_INHERIT, 0);
    nothing.handle = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherited, OPEN_EXISTING, 0, nullptr);
    if (nothing.handle == INVALID_HANDLE_VALUE) Fail("Could not open NUL");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing.handle;
    startup.hStdOutput = outputWrite.handle;
    startup.hStdError = errorWrite.handle;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, hence the mutable data().
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process))
        Fail("Could not start " + os::Utf8(program));
    THandle processHandle{process.hProcess}, threadHandle{process.hThread};
    // While this process kept a write end open, the reads below would never see the end of the
    // pipe. Clearing the handle keeps the destructor from closing it again.
    CloseHandle(outputWrite.handle);
    outputWrite.handle = nullptr;
    CloseHandle(errorWrite.handle);
    errorWrite.handle = nullptr;

    // Both pipes at once, so that neither fills while the other is read.
    TChildRun run;
    const auto drain = [](HANDLE pipe, std::string& text) {
        char buffer[1 << 16];
        for (DWORD got = 0; ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0;)
            text.append(buffer, got);
    };
    std::thread errors(drain, errorRead.handle, std::ref(run.errors));
    drain(outputRead.handle, run.output);
    errors.join();
    // Waiting comes after the reading, since a child blocked on a full pipe would never end. It is
    // still needed: a child can close its outputs before it exits.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    // Large codes turn negative: 0xC0000005 becomes -1073741819.
    run.status = static_cast<int>(status);
    return run;
}

}  // namespace bq
