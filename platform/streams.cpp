#include "platform/streams.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "bytequill/errors.h"
#include "platform/system.h"

namespace bq {

namespace {

// Large enough that a system call moves a good deal, small enough that a
// short run does not pay for touching pages it never uses.
constexpr size_t kBufferSize = size_t{1} << 18;
// Writing behind pays for a thread and its wake-ups: only a long write,
// once it has put out this much, goes on in buffers this large.
constexpr int64_t kWriteBehindAfter = int64_t{8} << 20;
constexpr size_t kWriteBehindBufferSize = size_t{2} << 20;
// The first byte above LIMIT in [BEGIN, END), or END. Eight bytes at a
// time: a byte is above LIMIT when its high bit is set or when adding
// 0x7F - LIMIT to its low seven bits carries into the high bit.
const uint8_t* FindAbove(const uint8_t* begin, const uint8_t* end, uint8_t limit) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    const uint64_t offset = 0x0101010101010101ull * static_cast<uint8_t>(0x7F - limit);
    const uint8_t* p = begin;
    if constexpr (std::endian::native == std::endian::little) {
        for (; end - p >= 8; p += 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            const uint64_t above = (((word & kLow7) + offset) | word) & kHigh;
            if (above != 0) return p + std::countr_zero(above) / 8;
        }
    }
    while (p < end && *p <= limit) ++p;
    return p;
}

// The streams over memory: a read of BYTES at POSITION, which it moves on.
int32_t ReadMemory(std::span<const uint8_t> bytes, int64_t& position, void* buffer, int32_t count) {
    const int64_t available = static_cast<int64_t>(bytes.size()) - position;
    if (count <= 0 || available <= 0) return 0;
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, available));
    std::memcpy(buffer, bytes.data() + position, static_cast<size_t>(n));
    position += n;
    return n;
}

// ReadNextAbove over BYTES from POSITION, no further than their end.
int NextAboveInMemory(std::span<const uint8_t> bytes, int64_t& position, uint8_t limit) {
    const uint8_t* begin = bytes.data();
    const uint8_t* end = begin + bytes.size();
    const uint8_t* found = FindAbove(begin + position, end, limit);
    position = found - begin + (found == end ? 0 : 1);
    return found == end ? -1 : *found;
}

std::span<const uint8_t> AsBytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A section of bytes in memory: a stream over them up to END, from FIRST.
std::unique_ptr<TStream> MemorySection(std::span<uint8_t> bytes, int64_t first, int64_t end) {
    const auto size = static_cast<size_t>(std::clamp<int64_t>(end, 0, std::ssize(bytes)));
    auto section = std::make_unique<TMemoryStream>(bytes.first(size));
    section->SetPosition(first);
    return section;
}

}  // namespace

// One thread that writes one buffer at a time to a descriptor.
class THandleStream::TWriteBehind {
  public:
    explicit TWriteBehind(int handle) : FHandle(handle), FThread([this] { Run(); }) {}
    ~TWriteBehind() {
        {
            const std::lock_guard lock(FMutex);
            FStopping = true;
        }
        FChanged.notify_all();
        FThread.join();
    }

    // Starts writing COUNT bytes at BYTES, which stay untouched until
    // Wait() returns; the write before must have been waited for.
    void Start(const uint8_t* bytes, size_t count) {
        {
            const std::lock_guard lock(FMutex);
            FBytes = bytes;
            FCount = count;
            FBusy = true;
        }
        FChanged.notify_all();
    }

    // The errno of the write under way once it is done; 0 when none is.
    int Wait() {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [this] { return !FBusy; });
        const int error = FError;
        FError = 0;
        return error;
    }

  private:
    void Run() {
        std::unique_lock lock(FMutex);
        for (;;) {
            FChanged.wait(lock, [this] { return FBusy || FStopping; });
            if (!FBusy) return;
            const uint8_t* bytes = FBytes;
            const size_t count = FCount;
            lock.unlock();
            const int error = os::WriteAll(FHandle, bytes, count);
            lock.lock();
            FError = error;
            FBusy = false;
            FChanged.notify_all();
        }
    }

    int FHandle;
    std::mutex FMutex;
    std::condition_variable FChanged;
    const uint8_t* FBytes = nullptr;
    size_t FCount = 0;
    bool FBusy = false;
    bool FStopping = false;
    int FError = 0;
    std::thread FThread;  // last: it starts once the rest is made
};

void detail::TStreamFastPaths::Pass(int32_t count) {
    auto& stream = static_cast<TStream&>(*this);
    stream.SetPosition(stream.Position() + count);
}

std::unique_ptr<TStream> detail::TStreamFastPaths::Section(int64_t, int64_t) {
    return nullptr;
}

void TStream::ReadBuffer(void* buffer, int32_t count) {
    if (Read(buffer, count) != count) throw EReadError();
}

int TStream::ReadNextAbove(uint8_t limit) {
    for (;;) {
        if (Position() == Size()) return -1;
        uint8_t byte;
        ReadBuffer(&byte, 1);
        if (byte > limit) return byte;
    }
}

THandleStream::THandleStream(int handle, bool ownsHandle)
    : FHandle(handle), FOwnsHandle(ownsHandle), FBufferCapacity(kBufferSize) {
    FBufferOffset = std::max<int64_t>(os::Position(handle), 0);
}

THandleStream::THandleStream(int handle, int64_t first, int64_t end)
    : FHandle(handle), FOwnsHandle(false), FBufferCapacity(kBufferSize) {
    FBufferOffset = first;
    FSectionEnd = end;
    // Made here, on the thread that asks for sections, rather than on the
    // reading one: threads that map memory while others read wait for one
    // another.
    FBuffer = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
}

std::unique_ptr<TStream> THandleStream::Section(int64_t first, int64_t end) {
    if (FHandle < 0 || FWriting || os::RegularFileSize(FHandle) < 0) return nullptr;
    if (FSectionEnd >= 0)
        return std::unique_ptr<TStream>(
            new THandleStream(FHandle, first, std::min(end, FSectionEnd)));
    // On Windows a read at an offset moves the descriptor's position too.
    FResync = true;
    return std::unique_ptr<TStream>(new THandleStream(FHandle, first, end));
}

int64_t THandleStream::Fetch(uint8_t* target, size_t count, int& error) {
    if (FSectionEnd >= 0) {
        const int64_t left = FSectionEnd - FBufferOffset;
        if (left <= 0) return 0;
        return os::ReadAt(FHandle, target, std::min(count, static_cast<size_t>(left)),
                          FBufferOffset, error);
    }
    if (FResync) {
        if (const int failed = os::Seek(FHandle, FBufferOffset); failed != 0) {
            error = failed;
            return -1;
        }
        FResync = false;
    }
    return os::Read(FHandle, target, count, error);
}

THandleStream::~THandleStream() {
    Close();
}

int64_t THandleStream::Size() {
    if (FSectionEnd >= 0) return FSectionEnd;
    if (FKnownSize < 0) {
        FKnownSize = std::max<int64_t>(os::RegularFileSize(FHandle), 0);
    }
    return FWriting ? std::max(FKnownSize, Position()) : FKnownSize;
}

int64_t THandleStream::Position() {
    return FBufferOffset + static_cast<int64_t>(FWriting ? FFill : FIndex);
}

void THandleStream::DropReadAhead() {
    FBufferOffset += static_cast<int64_t>(FIndex);
    FIndex = FFill = 0;
}

void THandleStream::SetPosition(int64_t position) {
    if (!FWriting && position >= FBufferOffset &&
        position <= FBufferOffset + static_cast<int64_t>(FFill)) {
        FIndex = static_cast<size_t>(position - FBufferOffset);  // still in the read-ahead
        return;
    }
    if (FWriting) {
        Flush();
        FKnownSize = std::max(FKnownSize, FBufferOffset);
    }
    if (FSectionEnd < 0) {
        if (const int error = os::Seek(FHandle, position); error != 0) {
            RecordError(error);
            return;
        }
        FResync = false;
    }
    FBufferOffset = position;
    FIndex = FFill = 0;
}

int32_t THandleStream::Read(void* buffer, int32_t count) {
    // The common case: a few bytes that the read-ahead already holds.
    if (count > 0 && static_cast<size_t>(count) <= FFill - FIndex && !FWriting) {
        const uint8_t* source = FBuffer.get() + FIndex;
        if (count == 1)
            *static_cast<uint8_t*>(buffer) = *source;
        else
            std::memcpy(buffer, source, static_cast<size_t>(count));
        FIndex += static_cast<size_t>(count);
        return count;
    }
    if (count <= 0 || FHandle < 0) return 0;
    if (FWriting) {
        if (!Flush()) return 0;
        FWriting = false;
    }
    auto* destination = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    const auto wanted = static_cast<size_t>(count);
    while (done < wanted) {
        if (FIndex < FFill) {
            const size_t n = std::min(FFill - FIndex, wanted - done);
            std::memcpy(destination + done, FBuffer.get() + FIndex, n);
            FIndex += n;
            done += n;
            continue;
        }
        FBufferOffset += static_cast<int64_t>(FFill);
        FIndex = FFill = 0;
        const size_t rest = wanted - done;
        // A large read goes straight to its destination; a small one fills
        // the buffer so that the next small reads cost nothing.
        const bool direct = rest >= kBufferSize;
        if (!direct && !FBuffer) FBuffer = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
        uint8_t* target = direct ? destination + done : FBuffer.get();
        int error = 0;
        const int64_t got = Fetch(target, direct ? rest : kBufferSize, error);
        if (got <= 0) {
            if (got < 0) RecordError(error);
            break;
        }
        if (direct) {
            FBufferOffset += got;
            done += static_cast<size_t>(got);
        } else {
            FFill = static_cast<size_t>(got);
        }
    }
    return static_cast<int32_t>(done);
}

std::span<const uint8_t> THandleStream::Ahead() {
    if (FWriting || !FBuffer) return {};
    return {FBuffer.get() + FIndex, FFill - FIndex};
}

int THandleStream::ReadNextAbove(uint8_t limit) {
    if (FWriting) return TStream::ReadNextAbove(limit);
    for (;;) {
        const uint8_t* begin = FBuffer ? FBuffer.get() : nullptr;
        const uint8_t* found =
            begin == nullptr ? nullptr : FindAbove(begin + FIndex, begin + FFill, limit);
        if (found != nullptr && found != begin + FFill) {
            FIndex = static_cast<size_t>(found - begin) + 1;
            return *found;
        }
        FIndex = FFill;
        // The buffer held only bytes at or below the limit: the plain loop
        // takes the next byte, refilling the buffer or ending as it would.
        if (Position() == Size()) return -1;
        uint8_t byte;
        ReadBuffer(&byte, 1);
        if (byte > limit) return byte;
    }
}

bool THandleStream::StartWriting() {
    if (FHandle < 0 || FLastError != 0 || FSectionEnd >= 0) return false;
    if (!FWriting) {
        // The system's file position is past the read-ahead, or sections
        // moved it: put it back where the caller stands before writing there.
        if (FIndex != FFill || FResync) {
            if (const int error = os::Seek(FHandle, Position()); error != 0) {
                RecordError(error);
                return false;
            }
            FResync = false;
        }
        DropReadAhead();
        FWriting = true;
    }
    if (!FBuffer) FBuffer = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
    return true;
}

std::span<uint8_t> THandleStream::WriteRoom(int32_t minimum) {
    if (!StartWriting()) return {};
    if (FBufferCapacity - FFill < static_cast<size_t>(minimum) && !HandOff()) return {};
    if (FBufferCapacity - FFill < static_cast<size_t>(minimum)) return {};
    return {FBuffer.get() + FFill, FBufferCapacity - FFill};
}

int32_t THandleStream::Write(const void* buffer, int32_t count) {
    if (count <= 0 || !StartWriting()) return 0;
    const auto* source = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    const auto wanted = static_cast<size_t>(count);
    while (done < wanted) {
        // Text made whole elsewhere goes out as it lies: a copy into the
        // buffer would only add to the system's own.
        if (wanted - done >= FBufferCapacity) {
            if (!Flush()) break;
            const size_t n = wanted - done;
            if (!WriteThrough(source + done, n)) break;
            FBufferOffset += static_cast<int64_t>(n);
            FWrittenThrough += static_cast<int64_t>(n);
            done = wanted;
            break;
        }
        if (FFill == FBufferCapacity && !HandOff()) break;
        const size_t n = std::min(FBufferCapacity - FFill, wanted - done);
        std::memcpy(FBuffer.get() + FFill, source + done, n);
        FFill += n;
        done += n;
    }
    return static_cast<int32_t>(done);
}

bool THandleStream::HandOff() {
    if (!FWriteBehind) {
        if (FWrittenThrough < kWriteBehindAfter || !Flush()) return Flush();
        FWriteBehind = std::make_unique<TWriteBehind>(FHandle);
        FBuffer = std::make_unique_for_overwrite<uint8_t[]>(kWriteBehindBufferSize);
        FSpare = std::make_unique_for_overwrite<uint8_t[]>(kWriteBehindBufferSize);
        FBufferCapacity = kWriteBehindBufferSize;
        return true;
    }
    if (!WaitForWriteBehind()) return false;
    FWriteBehind->Start(FBuffer.get(), FFill);
    std::swap(FBuffer, FSpare);
    FBufferOffset += static_cast<int64_t>(FFill);
    FFill = 0;
    return true;
}

bool THandleStream::WaitForWriteBehind() {
    if (FWriteBehind) {
        if (const int error = FWriteBehind->Wait(); error != 0) RecordError(error);
    }
    return FLastError == 0;
}

bool THandleStream::Flush() {
    if (!WaitForWriteBehind()) return false;
    if (FWriting && FFill > 0 && FHandle >= 0) {
        const bool written = WriteThrough(FBuffer.get(), FFill);
        FBufferOffset += static_cast<int64_t>(FFill);
        FWrittenThrough += static_cast<int64_t>(FFill);
        FFill = 0;
        if (!written) return false;
    }
    return FLastError == 0;
}

bool THandleStream::WriteThrough(const uint8_t* bytes, size_t count) {
    if (FLastError == 0) RecordError(os::WriteAll(FHandle, bytes, count));
    return FLastError == 0;
}

bool THandleStream::Close() {
    if (FHandle < 0) return FLastError == 0;
    bool ok = Flush();
    FWriteBehind.reset();
    if (FOwnsHandle) {
        if (const int error = os::Close(FHandle); error != 0 && ok) {
            RecordError(error);
            ok = false;
        }
    }
    FHandle = -1;
    return ok;
}

TFileStream::TFileStream(const std::string& fileName, TFileMode mode)
    : THandleStream(os::OpenFile(fileName, mode), true) {}

void TStringStream::SetPosition(int64_t position) {
    FPosition = std::max<int64_t>(position, 0);
}

int32_t TStringStream::Read(void* buffer, int32_t count) {
    return ReadMemory(AsBytes(FData), FPosition, buffer, count);
}

int TStringStream::ReadNextAbove(uint8_t limit) {
    if (FPosition >= Size()) return TStream::ReadNextAbove(limit);
    return NextAboveInMemory(AsBytes(FData), FPosition, limit);
}

std::span<const uint8_t> TStringStream::Ahead() {
    const std::span<const uint8_t> all = AsBytes(FData);
    if (FPosition < 0 || FPosition >= Size()) return {};
    return all.subspan(static_cast<size_t>(FPosition));
}

std::unique_ptr<TStream> TStringStream::Section(int64_t first, int64_t end) {
    return MemorySection({reinterpret_cast<uint8_t*>(FData.data()), FData.size()}, first, end);
}

int32_t TStringStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    const auto position = static_cast<size_t>(FPosition);
    const auto n = static_cast<size_t>(count);
    if (position + n > FData.size()) FData.resize(position + n);
    std::memcpy(FData.data() + position, buffer, n);
    FPosition += count;
    return count;
}

void TMemoryStream::SetPosition(int64_t position) {
    FPosition = std::clamp<int64_t>(position, 0, Size());
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
    return ReadMemory(FBytes, FPosition, buffer, count);
}

int TMemoryStream::ReadNextAbove(uint8_t limit) {
    return NextAboveInMemory(FBytes, FPosition, limit);
}

std::unique_ptr<TStream> TMemoryStream::Section(int64_t first, int64_t end) {
    return MemorySection(FBytes, first, end);
}

std::span<const uint8_t> TMemoryStream::Ahead() {
    if (FPosition < 0 || FPosition >= Size()) return {};
    return std::span<const uint8_t>(FBytes).subspan(static_cast<size_t>(FPosition));
}

}  // namespace bq
