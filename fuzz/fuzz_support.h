// What the fuzz targets share.
#pragma once

namespace bq::fuzz {

// Stops the run with a message a fuzzer log shows.
inline void Require(bool condition, const char* what) {
    if (!condition) {
        __builtin_printf("property broken: %s\n", what);
        __builtin_trap();
    }
}

}  // namespace bq::fuzz
