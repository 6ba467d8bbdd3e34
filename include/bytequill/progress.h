// How a long load or write tells its caller how far it has come.
#pragma once

#include <cstdint>
#include <functional>

namespace bq {

// Told how far a long load or write has come (DONE of TOTAL bytes of its
// input or image), every few MiB. It may raise, EAbort for one, to stop the
// work; the load or write then ends as at any other error.
using TProgress = std::function<void(int64_t done, int64_t total)>;

}  // namespace bq
