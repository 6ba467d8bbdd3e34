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

namespace bq {

class TStream {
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

    // The bytes from the position on that the stream holds in memory
    // already, for a reader that parses them where they lie; empty where it
    // holds none (the next read then fetches more). Valid until the next
    // call on the stream.
    virtual std::span<const uint8_t> Ahead() { return {}; }
    // Moves the position COUNT bytes on, within what Ahead() gave.
    virtual void Pass(int32_t count) { SetPosition(Position() + count); }

    // Room for at least MINIMUM bytes at the position in the stream's own
    // buffer, for a writer that lays its text out there; empty where the
    // stream offers none or can take no more (the writer then calls
    // Write). Wrote(COUNT) takes the first COUNT bytes laid out there, as
    // a Write of them would.
    virtual std::span<uint8_t> WriteRoom(int32_t) { return {}; }
    virtual void Wrote(int32_t) {}
    // Whether what is written goes to the system (a file, a pipe), whose
    // writes cost about what making the text does: a long record write is
    // then made in parts on other threads while this one writes.
    virtual bool WritesToSystem() const { return false; }

    // A stream of its own that reads the same bytes from FIRST up to END,
    // its size, for a reader on another thread; several may be read at
    // once while this stream stands still. Null where the stream cannot
    // give one (the base stream; one that writes, or reads no regular file).
    virtual std::unique_ptr<TStream> Section(int64_t /*first*/, int64_t /*end*/) { return nullptr; }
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
