// The byte stream that the readers read from and the writers write to,
// and two streams over memory: one over a byte string of its own, one that
// reads bytes held elsewhere. Files come as streams from the loading and
// saving functions; a program may hand in a stream of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "bytequill/detail/stream_fast_paths.h"

namespace bq {

// The readers' and writers' fast paths (Ahead, Pass, WriteRoom, Wrote,
// WritesToSystem, Section) live in the detail face, which a stream of one's
// own need not know.
class TStream : public detail::TStreamFastPaths {
  public:
    virtual ~TStream() = default;

    virtual int64_t Size() = 0;
    virtual int64_t Position() = 0;
    virtual void SetPosition(int64_t position) = 0;

    // Counted read: delivers at most COUNT bytes and returns how many.
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    // Counted write: returns how many bytes were accepted; fewer than COUNT
    // means the stream could not take them.
    virtual int32_t Write(const void* buffer, int32_t count) = 0;

    // Exact read: delivers COUNT bytes or raises EReadError.
    void ReadBuffer(void* buffer, int32_t count);

    // Reads byte after byte, exact reads each after a comparison of position
    // and size, until one above LIMIT (below 0x80) comes, and returns it;
    // -1 when the position reaches the size first. Buffered streams scan
    // their buffer instead of making a call per byte.
    virtual int ReadNextAbove(uint8_t limit);
};

// A stream over a byte string of its own; writes replace or extend it.
class TStringStream : public TStream {
  public:
    explicit TStringStream(std::string data = {}) : FData(std::move(data)) {}

    int64_t Size() override { return static_cast<int64_t>(FData.size()); }
    int64_t Position() override { return FPosition; }
    void SetPosition(int64_t position) override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int ReadNextAbove(uint8_t limit) override;
    std::span<const uint8_t> Ahead() override;
    void Pass(int32_t count) override { FPosition += count; }
    // The string must not change while a section is read.
    std::unique_ptr<TStream> Section(int64_t first, int64_t end) override;

    const std::string& DataString() const noexcept { return FData; }

  private:
    std::string FData;
    int64_t FPosition = 0;
};

// A stream that reads bytes held elsewhere, which must outlive it; it
// takes no writes.
class TMemoryStream : public TStream {
  public:
    explicit TMemoryStream(std::span<uint8_t> bytes) : FBytes(bytes) {}

    int64_t Size() override { return static_cast<int64_t>(FBytes.size()); }
    int64_t Position() override { return FPosition; }
    void SetPosition(int64_t position) override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void*, int32_t) override { return 0; }
    int ReadNextAbove(uint8_t limit) override;
    std::span<const uint8_t> Ahead() override;
    void Pass(int32_t count) override { FPosition += count; }
    std::unique_ptr<TStream> Section(int64_t first, int64_t end) override;

    std::span<uint8_t> Bytes() const noexcept { return FBytes; }

  private:
    std::span<uint8_t> FBytes;
    int64_t FPosition = 0;
};

}  // namespace bq
