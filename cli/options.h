// The command line of bytequill-cli: what it asks for, and how it is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conversion/fileformatreader.h"

namespace bq::cli {

enum class TChecksumMode { Ask, Ignore, Stop };

struct TOptions {
    std::string input;
    std::string output;
    int32_t dataSize = 32;
    std::optional<TChecksumMode> checksumMode;  // unset: decided by the terminals at hand
    TAddressRecords addressRecords = TAddressRecords::Auto;
    bool verify = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// A command line that asks for something that cannot be done.
class EUsageError : public Exception {
    using Exception::Exception;
};

// Reads ARGUMENTS (without the program name); EUsageError for anything
// that is not a valid call.
TOptions ParseArguments(const std::vector<std::string>& arguments);

extern const char kUsage[];

}  // namespace bq::cli
