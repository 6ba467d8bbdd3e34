#include "cli/messages.h"

#include <algorithm>
#include <iostream>

namespace bq::cli {

// A message of several lines carries the program's name on each, so that
// every line says where it comes from.
void PrintLines(std::string_view prefix, std::string_view text) {
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::cerr << kProgram << ": " << prefix << text.substr(start, end - start) << "\n";
        start = end + 1;
    }
}

void Warn(const std::string& text) {
    PrintLines("warning: ", text);
}

}  // namespace bq::cli
