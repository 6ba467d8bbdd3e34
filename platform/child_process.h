// The command line's jobs run as processes of their own: this program
// again, with a job's arguments, its messages captured.
#pragma once

#include <string>
#include <vector>

namespace bq {

struct TChildRun {
    int status = 0;              // the exit status; 128 + the signal for one that was killed
    std::string output, errors;  // what it wrote to standard output and to standard error
};

// Runs this program with ARGUMENTS (after its name) and standard input
// empty, and waits for it. The platform's error when it cannot be started.
TChildRun RunThisProgram(const std::vector<std::string>& arguments);

}  // namespace bq
