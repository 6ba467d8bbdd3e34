// --manifest=FILE: many conversions in one run, each job as one command
// line would run it, in parallel (-j N) and with results that do not
// depend on N.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

}  // namespace bq::cli
