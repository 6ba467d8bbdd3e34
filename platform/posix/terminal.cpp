/*
 * Talks to the user on a POSIX system: arguments and standard streams are handed on as they are,
 * while a question goes to standard error and its answer comes from /dev/tty, so that neither
 * passes through redirected standard input or output.
 */
#include "platform/terminal.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace bq {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    // With an ARGC of 0 the range is empty instead of starting past its end.
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

// POSIX streams carry bytes as they are, and terminals take UTF-8.
struct TStandardStreamsSetup::TConsoleStreams {};

TStandardStreamsSetup::TStandardStreamsSetup() = default;
TStandardStreamsSetup::~TStandardStreamsSetup() = default;

std::string_view EndOfInputKeys() {
    return "Ctrl-D";
}

bool StandardInputIsTerminal() {
    return isatty(STDIN_FILENO) != 0;
}

bool StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}

std::unique_ptr<THandleStream> StandardInputStream() {
    // Not owned: closing the stream leaves descriptor 0 open.
    return std::make_unique<THandleStream>(STDIN_FILENO, false);
}

std::unique_ptr<THandleStream> StandardOutputStream() {
    return std::make_unique<THandleStream>(STDOUT_FILENO, false);
}

TTerminalAnswer AskOnTerminal(std::string_view prompt) {
    std::FILE* terminal = std::fopen("/dev/tty", "re");
    if (terminal == nullptr) return {};
    std::cerr << prompt << std::flush;
    char line[64] = {};
    const bool got = std::fgets(line, sizeof line, terminal) != nullptr;
    std::fclose(terminal);
    // Asked, but no line came (end of input or an error); a bare Enter gives an empty string
    // instead.
    if (!got) return {true, std::nullopt};
    std::string answer(line);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    return {true, answer};
}

}  // namespace bq
