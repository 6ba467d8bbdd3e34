// The run-time's streams over the system's files: a buffered stream over a
// file descriptor, and a file stream that opens by name.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "bytequill/stream.h"
#include "platform/system.h"

namespace bq {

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
    std::span<const uint8_t> Ahead() override;
    void Pass(int32_t count) override { FIndex += static_cast<size_t>(count); }
    std::span<uint8_t> WriteRoom(int32_t minimum) override;
    void Wrote(int32_t count) override { FFill += static_cast<size_t>(count); }
    bool WritesToSystem() const override { return true; }
    // Reads the descriptor at offsets of its own, which leaves this
    // stream's position alone.
    std::unique_ptr<TStream> Section(int64_t first, int64_t end) override;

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

    // A section of HANDLE's file, FIRST to END: it never writes.
    THandleStream(int handle, int64_t first, int64_t end);
    // Reads at most COUNT bytes at FBUFFEROFFSET, as Read() fills its buffer.
    int64_t Fetch(uint8_t* target, size_t count, int& error);

    // Turns the stream to writing at its position: false when it cannot.
    bool StartWriting();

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
    int64_t FSectionEnd = -1;           // a section's end; -1 for every other stream
    // Sections were read, which may have moved the descriptor's position.
    bool FResync = false;
};

// A file opened by name. A failed open raises EFOpenError or EFCreateError
// with the file's full path and the system's reason.
class TFileStream : public THandleStream {
  public:
    TFileStream(const std::string& fileName, TFileMode mode);
};

}  // namespace bq
