// What the fuzz targets share.
#pragma once

#include <cstdint>

#include "bytequill/stream.h"

namespace bq::fuzz {

// A stream that passes the five plain calls on to another and nothing
// else: its ReadNextAbove is the base's byte-at-a-time loop, and it holds
// nothing ahead, so that readers take every record the record-by-record
// way.
class TForwardingStream : public TStream {
  public:
    explicit TForwardingStream(TStream& inner) : FInner(inner) {}
    int64_t Size() override { return FInner.Size(); }
    int64_t Position() override { return FInner.Position(); }
    void SetPosition(int64_t position) override { FInner.SetPosition(position); }
    int32_t Read(void* buffer, int32_t count) override { return FInner.Read(buffer, count); }
    int32_t Write(const void* buffer, int32_t count) override {
        return FInner.Write(buffer, count);
    }

  protected:
    TStream& FInner;
};

// The same with the inner stream's own scan for blanks: what the readers
// take where the records lie must be what they take one record at a time.
class TNothingAheadStream : public TForwardingStream {
  public:
    using TForwardingStream::TForwardingStream;
    int ReadNextAbove(uint8_t limit) override { return FInner.ReadNextAbove(limit); }
};

// Stops the run with a message a fuzzer log shows.
inline void Require(bool condition, const char* what) {
    if (!condition) {
        __builtin_printf("property broken: %s\n", what);
        __builtin_trap();
    }
}

}  // namespace bq::fuzz
