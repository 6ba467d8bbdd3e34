// The run-time's streams: an abstract byte stream, a buffered stream over a
// file descriptor, a file stream that opens by name, and a stream over a
// byte string held in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/system.h"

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
};

// A buffered stream over an open file descriptor (on Windows, a file
// handle held in an int, as the system allows). Reads and writes go
// through one buffer, so taking a byte at a time or writing one line at a
// time costs no system call each. A write that the system refuses, also
// one that is only found out when the buffer is flushed, makes that and
// every later write come up short, and LastError() keeps the system's
// reason. Once a long write has put out several MiB, full buffers are
// handed to a thread of the stream's own that writes them while the next
// one fills; every other use of the descriptor waits for it first.
class THandleStream : public TStream {
  public:
    // OWNSHANDLE: close the descriptor when the stream goes.
    THandleStream(int handle, bool ownsHandle);
    ~THandleStream() override;
    THandleStream(const THandleStream&) = delete;
    THandleStream& operator=(const THandleStream&) = delete;

    int64_t Size() override;
    int64_t Position() override;
    void SetPosition(int64_t position) override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int ReadNextAbove(uint8_t limit) override;

    // Hands every buffered byte to the system; false when it refused some.
    bool Flush();
    // Flushes and, for an owned descriptor, closes it; false when either
    // failed. The destructor does the same for a stream not closed yet.
    bool Close();

    // The system's error number (errno, or a Windows error code) of the
    // first read or write that failed, 0 while none did.
    int LastError() const noexcept { return FLastError; }

  protected:
    void RecordError(int error) noexcept {
        if (FLastError == 0) FLastError = error;
    }
    // The descriptor, once no write is under way on it.
    int Handle() {
        WaitForWriteBehind();
        return FHandle;
    }

  private:
    class TWriteBehind;

    bool WriteThrough(const uint8_t* bytes, size_t count);
    void DropReadAhead();
    // Hands the full buffer to the writing thread and takes the spare one.
    bool HandOff();
    // Waits for the writing thread's buffer; false when it was refused.
    bool WaitForWriteBehind();

    int FHandle;
    bool FOwnsHandle;
    std::unique_ptr<uint8_t[]> FBuffer;
    // Offset in the file of FBuffer[0]; the buffer holds either read-ahead
    // bytes [FIndex, FFill) or pending writes [0, FFill).
    int64_t FBufferOffset = 0;
    size_t FIndex = 0;
    size_t FFill = 0;
    bool FWriting = false;
    int64_t FKnownSize = -1;
    int FLastError = 0;
    size_t FBufferCapacity;
    int64_t FWrittenThrough = 0;  // bytes this stream's flushes wrote
    std::unique_ptr<TWriteBehind> FWriteBehind;
    std::unique_ptr<uint8_t[]> FSpare;  // the buffer the thread is not writing
};

// A file opened by name. A failed open raises EFOpenError or EFCreateError
// with the file's full path and the system's reason.
class TFileStream : public THandleStream {
  public:
    TFileStream(const std::string& fileName, TFileMode mode);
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

    std::span<uint8_t> Bytes() const noexcept { return FBytes; }

  private:
    std::span<uint8_t> FBytes;
    int64_t FPosition = 0;
};

}  // namespace bq
