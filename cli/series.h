// --serial and --serial-csv: a series of outputs from one image, each
// stamped with its own number (and the further columns of a list), and a
// list's rows run in parallel by processes of this program.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/write.h"

namespace bq::cli {

// --serial: the operations before it once, then for each number a copy
// stamped with it, the operations after it, and its own OUTPUT. A failure
// stops the series and says which files are complete.
void WriteSeries(const TOptions& options, TSparseImage& image, const TLoadReport& report,
                 const TSummary& summary, std::span<const TOptions> targets);

// --serial-csv: as --serial, a row of the list for each number, its
// further columns stamped too; then series.tsv beside the first OUTPUT
// (or, for --serial-rows, its lines on standard output).
void WriteCsvSeries(const TOptions& options, TSparseImage& image, const TLoadReport& report,
                    const TSummary& summary, std::span<const TOptions> targets);

// --serial-csv with -j: the rows in blocks, each block a process of this
// program with --serial-rows; their lists of files joined in the rows'
// order into series.tsv, their messages passed on in that order.
int RunCsvSeriesInParallel(const std::vector<std::string>& arguments, const TOptions& options);

}  // namespace bq::cli
