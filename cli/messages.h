// How bytequill-cli tells its user what happened: on standard error, each
// line after the program's name, as GNU tools print them.
#pragma once

#include <string>
#include <string_view>

namespace bq::cli {

inline constexpr const char* kProgram = "bytequill-cli";

// Every line of TEXT after PREFIX ("warning: ", "note: " or none).
void PrintLines(std::string_view prefix, std::string_view text);

void Warn(const std::string& text);

}  // namespace bq::cli
