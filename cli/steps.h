// The operations on the merged image that the command line asks for, in
// the order given, and what they did.
#pragma once

#include <span>
#include <string>

#include "cli/options.h"

namespace bq::cli {

// Applies the image operations in order; what each did, a line each for
// the summary. Fill that --swap had to make is a warning.
std::string ApplySteps(const TOptions& options, std::span<const TStepOption> given,
                       TSparseImage& image);

// Whether --info is to check values that --crc or --checksum name.
bool ChecksStoredValues(const TOptions& options);

// --info with --crc or --checksum: each value compared with the one stored,
// the other operations applied in order before it; 1 when one differs.
int CheckStoredValues(const TOptions& options, TSparseImage& image);

}  // namespace bq::cli
