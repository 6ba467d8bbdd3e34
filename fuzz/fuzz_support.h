// What the fuzz targets share.
#pragma once

#include <cstdint>

#include "bytequill/stream.h"

namespace bq::fuzz {

// A stream that passes every call on to another but holds nothing ahead,
// so that the readers take every record the record-by-record way: what
// they take where the records lie must be the same.
class TNothingAheadStream : public TStream {
  public:
    explicit TNothingAheadStream(TStream& inner) : FInner(inner) {}
    int64_t Size() override { return FInner.Size(); }
    int64_t Position() override { return FInner.Position(); }
    void SetPosition(int64_t position) override { FInner.SetPosition(position); }
    int32_t Read(void* buffer, int32_t count) override { return FInner.Read(buffer, count); }
    int32_t Write(const void* buffer, int32_t count) override {
        return FInner.Write(buffer, count);
    }
    int ReadNextAbove(uint8_t limit) override { return FInner.ReadNextAbove(limit); }

  private:
    TStream& FInner;
};

// Stops the run with a message a fuzzer log shows.
inline void Require(bool condition, const char* what) {
    if (!condition) {
        __builtin_printf("property broken: %s\n", what);
        __builtin_trap();
    }
}

}  // namespace bq::fuzz
