// Running the converter as a user does, through the shell, for the command
// line's tests: what it printed and how it ended.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace bq::test {

struct TRun {
    int status = -1;
    std::string out, err;
};

// WORD in single quotes for the shell.
inline std::string Quoted(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// COMMAND run by the shell in FOLDER with no input: standard output and
// error captured, the exit status as the shell gives it.
inline TRun RunShell(const ScratchFolder& folder, const std::string& command) {
    const std::string out = (folder / ".out").string(), err = (folder / ".err").string();
    const std::string line = "cd " + Quoted(folder.Path().string()) + " && { " + command +
                             "; } < /dev/null > " + Quoted(out) + " 2> " + Quoted(err);
    const int status = std::system(line.c_str());
    TRun run{WIFEXITED(status) ? WEXITSTATUS(status) : 128, ReadWholeFile(out), ReadWholeFile(err)};
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return run;
}

// The converter run in FOLDER with ARGUMENTS, each passed as it stands.
inline TRun RunCli(const ScratchFolder& folder, const std::vector<std::string>& arguments) {
    std::string command = Quoted(BYTEQUILL_CLI);
    for (const std::string& argument : arguments) command += " " + Quoted(argument);
    return RunShell(folder, command);
}

}  // namespace bq::test
