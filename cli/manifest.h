// --manifest=FILE: many conversions in one run, each job as one command
// line would run it, in parallel (-j N) and with results that do not
// depend on N.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace bq::cli {

// One job of a manifest: {"name": ..., "inputs": [...], "options": [...],
// "outputs": [...]}. INPUTS may hold the options that act on the inputs
// after them (--offset=0x8000), as on a command line.
struct TManifestJob {
    std::string name;  // its "name", or "job N" (from 1) with its first output
    std::vector<std::string> inputs, options, outputs;
};

// The jobs of the manifest TEXT, read from SOURCE (its name in messages);
// an Exception that says where for text that is no manifest.
std::vector<TManifestJob> ParseManifest(const std::string& text, const std::string& source);

// The options of the command line that belong to the manifest itself, and
// those given to every job.
struct TManifestCall {
    std::string manifest;
    std::optional<int> jobs;  // -j N; the processors by default
    bool keepGoing = false;
    std::optional<std::string> reportFile;  // as TOptions has it
    std::optional<std::string> depfile;
    bool quiet = false;
    std::vector<std::string> common;  // the rest, before each job's own
};

// ARGUMENTS split so, when they hold --manifest; none otherwise. Raises
// EUsageError for a manifest call that cannot be.
std::optional<TManifestCall> ManifestCallOf(const std::vector<std::string>& arguments);

// Runs the manifest's jobs; the exit status.
int RunManifest(const TManifestCall& call);

// Runs this program once for each of COMMANDLINES, JOBS at once, and hands
// each result to DONE on the calling thread in the order of COMMANDLINES,
// whatever finished first. After a failure no new one starts unless
// KEEPGOING; those not started are handed over with STARTED false.
void RunInOrder(const std::vector<std::vector<std::string>>& commandLines, size_t jobs,
                bool keepGoing,
                const std::function<void(size_t index, bool started, const TChildRun& run)>& done);

// The processors this program may use, as -j takes them by default.
size_t Processors();

}  // namespace bq::cli
