// The values of options that belong to one format (UF2's family, DfuSe's
// target), as the load and the save carry them to its reader and writer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bq {

// A format option given, by its name without "--".
struct TFormatOptionValue {
    std::string name;
    std::string value;
    bool operator==(const TFormatOptionValue&) const = default;
};
// The format options given, in order.
using TFormatOptionValues = std::vector<TFormatOptionValue>;

// The last value given for the option NAME, or none.
std::optional<std::string> FormatOptionValue(const TFormatOptionValues& values,
                                             std::string_view name);
// Every value given for NAME, in order.
std::vector<std::string> FormatOptionValues(const TFormatOptionValues& values,
                                            std::string_view name);

}  // namespace bq
