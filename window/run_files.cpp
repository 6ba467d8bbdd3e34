/*
 * Splits a binary write into one file per run. RunFiles pairs each run with a file name, built on
 * SplitExtension, and SaveBinaryRuns then writes the pairs in order, giving each save a small
 * image that holds just that run.
 */
#include "window/run_files.h"

#include <algorithm>

#include "conversion/wording.h"

namespace bq {

namespace {

size_t NameStart(const std::string& path) {
#ifdef _WIN32
    // The colon counts too, so that in "C:fw.bin" the name starts after the drive.
    const size_t separator = path.find_last_of("/\\:");
#else
    const size_t separator = path.rfind('/');
#endif
    return separator == std::string::npos ? 0 : separator + 1;
}

}  // namespace

std::pair<std::string, std::string> SplitExtension(const std::string& path) {
    const size_t name = NameStart(path);
    const size_t dot = path.rfind('.');
    // The dot has to lie inside the name: in "dir.d/fw" it is at 3 and the name starts at 6, so
    // there is no extension.
    if (dot == std::string::npos || dot <= name) return {path, ""};
    return {path.substr(0, dot), path.substr(dot)};
}

std::string RunFileName(const std::string& fileName, int64_t first) {
    const auto [stem, extension] = SplitExtension(fileName);
    return stem + "-" + HexAddress(first) + (extension.empty() ? ".bin" : extension);
}

std::vector<TRunFile> RunFiles(const std::string& fileName, std::span<const TAddressRun> runs) {
    std::vector<TRunFile> files;
    if (runs.size() == 1) return {{fileName, runs.front()}};
    files.reserve(runs.size());
    for (const TAddressRun& run : runs) files.push_back({RunFileName(fileName, run.first), run});
    return files;
}

int32_t SaveBinaryRuns(std::span<const TRunFile> files, const TSparseImage& image,
                       const TSaveOptions& options, TRunFilesReport* report) {
    TRunFilesReport local;
    TRunFilesReport& done = report != nullptr ? *report : local;
    // Cleared first, so that a report used before does not carry old entries over.
    done = {};
    TSaveOptions runOptions = options;
    // Replaces the caller's fill: filling from address 0 would put everything below the run into
    // its file.
    runOptions.fill = TFillMode::Gaps;
    const std::span<const TSparseImage::TPiece> pieces = image.Pieces();
    for (const TRunFile& file : files) {
        // The run's pieces, referred to where they lie: nothing is copied.
        TSparseImage run;
        // Finds the first piece that ends after the run's start, which relies on the pieces being
        // in address order. A piece ending exactly there is passed over, as ends are exclusive.
        auto piece = std::lower_bound(
            pieces.begin(), pieces.end(), file.run.first,
            [](const TSparseImage::TPiece& p, int64_t address) { return p.end <= address; });
        for (; piece != pieces.end() && piece->first < file.run.end; ++piece) {
            // Clips the piece to the run: for run 0x100-0x180 and piece 0xF0-0x140, 64 bytes are
            // taken from 0x10 into the piece.
            const int64_t from = std::max(piece->first, file.run.first);
            const int64_t to = std::min(piece->end, file.run.end);
            run.Refer(from, {piece->bytes + (from - piece->first), static_cast<size_t>(to - from)});
        }
        TSaveReport saved;
        if (SaveBinaryFile(file.fileName, run, runOptions, &saved) != 0) {
            done.failed = std::move(saved);
            return -1;
        }
        // Listed only after its save succeeded, so the list holds true even if a later save
        // throws.
        done.written.push_back(file);
    }
    return 0;
}

}  // namespace bq
