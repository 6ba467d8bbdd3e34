// The process's standard streams and its terminal, as the command line
// uses them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/streams.h"

namespace bq {

// Whether standard input, or standard error, is a terminal.
bool StandardInputIsTerminal();
bool StandardErrorIsTerminal();

// Streams over standard input and standard output, which they leave open.
std::unique_ptr<THandleStream> StandardInputStream();
std::unique_ptr<THandleStream> StandardOutputStream();

// A question put on the terminal, whatever standard input is: REACHED is
// false when the process has no terminal (PROMPT is then not shown); LINE
// is the answer without its line end and trailing blanks, none when the
// terminal ended first.
struct TTerminalAnswer {
    bool reached = false;
    std::optional<std::string> line;
};
TTerminalAnswer AskOnTerminal(std::string_view prompt);

}  // namespace bq
