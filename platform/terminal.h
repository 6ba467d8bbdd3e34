// The process's standard streams and its terminal, as the command line
// uses them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/streams.h"

namespace bq {

// The program's arguments after its name, in UTF-8 whatever the system
// hands them over in; on Windows a lone "/?" asks for the help, as
// "--help" does.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// While it lives, the standard streams carry bytes as they are (no line
// ends changed on the way) and a console shows this program's UTF-8 text:
// on Windows, what std::cout and std::cerr write to a console goes to it
// as UTF-16, as the console's own calls take text, while pipes and files
// get the UTF-8 bytes; the console gets its own setting back at the end.
class TStandardStreamsSetup {
  public:
    TStandardStreamsSetup();
    ~TStandardStreamsSetup();
    TStandardStreamsSetup(const TStandardStreamsSetup&) = delete;
    TStandardStreamsSetup& operator=(const TStandardStreamsSetup&) = delete;

  private:
    [[maybe_unused]] unsigned FConsoleOutputCodePage = 0;  // Windows: the console's own
    // Windows: the streams' buffers that write to a console, and the ones
    // they stand in for.
    struct TConsoleStreams;
    std::unique_ptr<TConsoleStreams> FConsoleStreams;
};

// The keys that end input typed on the terminal ("Ctrl-D").
std::string_view EndOfInputKeys();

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
