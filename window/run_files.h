// Binary output of only the data: one file for each run of the image,
// named after the file chosen and the run's first address, so that no
// gap is ever written as fill under that name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bytequill/write.h"

namespace bq {

// PATH as the part before its extension and the extension with its dot
// ("dir/fw", ".bin"); a name without one, or a dot that begins the name
// (".profile"), has an empty extension.
std::pair<std::string, std::string> SplitExtension(const std::string& path);

// The file of the run at FIRST for a binary write to FILENAME:
// "dir/fw-0x08000000.bin" for "dir/fw.bin", ".bin" where FILENAME has no
// extension.
std::string RunFileName(const std::string& fileName, int64_t first);

// One file of a binary write of only the data: its name and run.
struct TRunFile {
    std::string fileName;
    TAddressRun run;
};

// The files a binary write of only the data makes of RUNS for FILENAME:
// FILENAME itself for one run, whose bytes hold no gap; else one each.
std::vector<TRunFile> RunFiles(const std::string& fileName, std::span<const TAddressRun> runs);

// What SaveBinaryRuns did: the files written whole, in order, and for the
// one that failed its report.
struct TRunFilesReport {
    std::vector<TRunFile> written;
    TSaveReport failed;  // for the file after the last written, when one failed
};

// Writes each of FILES (from RunFiles for IMAGE) through the save that
// replaces a file only once its new content is complete, the run's bytes
// straight from IMAGE. Stops at the first that fails: -1, and the files
// before it stay written; 0 when all were. Raises as SaveBinaryFile does;
// REPORT then still lists what was written before.
int32_t SaveBinaryRuns(std::span<const TRunFile> files, const TSparseImage& image,
                       const TSaveOptions& options, TRunFilesReport* report = nullptr);

}  // namespace bq
