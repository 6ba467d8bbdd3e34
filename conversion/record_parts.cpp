#include "conversion/record_parts.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace bq::record_parts {

namespace {

// Text of this much per part keeps the parts in flight, all together,
// below what one long write's buffers took before.
constexpr int64_t kPartText = int64_t{512} << 10;
// Threads that lay parts out: the text comes faster than the system takes
// it in from two or three on.
constexpr unsigned kMostThreads = 3;
// Parts laid out ahead of the one written, each in a buffer of its own,
// with room to spare for a part whose text comes out longer than reckoned.
constexpr size_t kSlotsPerThread = 2;
constexpr size_t kSlotText = kPartText + kPartText / 4;
// Fewer parts than this go the plain way: threads and their buffers cost
// more than they save below some 12 MiB of text.
constexpr size_t kFewestParts = 24;

// The text of one part, laid out where a record writer asks for room.
class TPartStream final : public TStream {
  public:
    int64_t Size() override { return static_cast<int64_t>(FSize); }
    int64_t Position() override { return static_cast<int64_t>(FSize); }
    void SetPosition(int64_t) override {}
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override {
        if (count <= 0) return 0;
        Reserve(static_cast<size_t>(count));
        std::memcpy(FBytes.get() + FSize, buffer, static_cast<size_t>(count));
        FSize += static_cast<size_t>(count);
        return count;
    }
    std::span<uint8_t> WriteRoom(int32_t minimum) override {
        Reserve(static_cast<size_t>(minimum));
        return {FBytes.get() + FSize, FCapacity - FSize};
    }
    void Wrote(int32_t count) override { FSize += static_cast<size_t>(count); }

    std::span<const uint8_t> Text() const { return {FBytes.get(), FSize}; }
    // Room for CAPACITY bytes, made by the thread that calls it: a buffer
    // made on a thread of its own would stay in that thread's heap.
    void Hold(size_t capacity) { Reserve(capacity); }
    // Empties it for the next part, keeping its memory.
    void Clear() { FSize = 0; }

  private:
    void Reserve(size_t more) {
        if (FCapacity - FSize >= more) return;
        const size_t capacity = std::max(2 * FCapacity, FSize + std::max(more, size_t{1} << 16));
        auto bytes = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        if (FSize > 0) std::memcpy(bytes.get(), FBytes.get(), FSize);
        FBytes = std::move(bytes);
        FCapacity = capacity;
    }

    std::unique_ptr<uint8_t[]> FBytes;
    size_t FSize = 0;
    size_t FCapacity = 0;
};

// One part's buffer, and what laying it out gave.
struct TSlot {
    TPartStream text;
    int64_t records = 0;
    bool made = false;
    bool laidOut = false;
};

// The parts, their buffers, and where the threads and the writer stand.
class TPartQueue {
  public:
    TPartQueue(std::span<const TPart> parts, const TPartText& make, size_t slots)
        : FParts(parts), FMake(make), FSlots(slots) {
        for (TSlot& slot : FSlots) slot.text.Hold(kSlotText);
    }

    // A thread's loop: the next part not taken, once its buffer is free.
    void LayOut() {
        std::unique_lock lock(FMutex);
        for (;;) {
            ++FThreadsWaiting;
            FSlotFree.wait(lock, [this] {
                return FStopping || FNext >= FParts.size() || FNext < FWritten + FSlots.size();
            });
            --FThreadsWaiting;
            if (FStopping || FNext >= FParts.size()) return;
            const size_t index = FNext++;
            TSlot& slot = FSlots[index % FSlots.size()];
            lock.unlock();
            bool laidOut = false;
            int64_t records = 0;
            try {
                slot.text.Clear();
                laidOut = FMake(slot.text, FParts[index], records);
            } catch (...) {
                lock.lock();
                if (!FError) FError = std::current_exception();
                FStopping = true;
                FPartMade.notify_all();
                FSlotFree.notify_all();
                return;
            }
            lock.lock();
            slot.records = records;
            slot.laidOut = laidOut;
            slot.made = true;
            if (FWriterWaiting) FPartMade.notify_one();
        }
    }

    // The writer's loop, on the calling thread.
    bool Write(TStream& stream, const std::function<void(TPart)>& written, int64_t& records) {
        for (size_t index = 0; index < FParts.size(); ++index) {
            TSlot& slot = FSlots[index % FSlots.size()];
            {
                std::unique_lock lock(FMutex);
                FWriterWaiting = true;
                FPartMade.wait(lock, [&] { return slot.made || FError; });
                FWriterWaiting = false;
                if (FError) std::rethrow_exception(FError);
            }
            if (!slot.laidOut) return false;
            const std::span<const uint8_t> text = slot.text.Text();
            const auto size = static_cast<int32_t>(text.size());
            if (stream.Write(text.data(), size) != size) return false;
            records += slot.records;
            bool wake = false;
            {
                const std::lock_guard lock(FMutex);
                slot.made = false;
                FWritten = index + 1;
                wake = FThreadsWaiting > 0;
            }
            if (wake) FSlotFree.notify_one();
            if (written) written(FParts[index]);
        }
        return true;
    }

    void Stop() {
        {
            const std::lock_guard lock(FMutex);
            FStopping = true;
        }
        FSlotFree.notify_all();
    }

  private:
    std::span<const TPart> FParts;
    const TPartText& FMake;
    std::vector<TSlot> FSlots;
    std::mutex FMutex;
    // Waking a thread costs the system a good deal: each side is woken
    // only when it waits, and a freed buffer wakes one thread.
    std::condition_variable FPartMade;  // the writer waits on it
    std::condition_variable FSlotFree;  // the threads wait on it
    bool FWriterWaiting = false;
    size_t FThreadsWaiting = 0;
    size_t FNext = 0;     // the next part a thread takes
    size_t FWritten = 0;  // parts written so far
    bool FStopping = false;
    std::exception_ptr FError;
};

// The threads, stopped and joined on every way out.
class TLayingOut {
  public:
    explicit TLayingOut(TPartQueue& queue) : FQueue(queue) {}
    ~TLayingOut() {
        FQueue.Stop();
        for (std::thread& thread : FThreads) thread.join();
    }
    // How many started: fewer than COUNT where the system has no more.
    size_t Start(unsigned count) {
        try {
            for (unsigned i = 0; i < count; ++i) FThreads.emplace_back([this] { FQueue.LayOut(); });
        } catch (const std::system_error&) {
        }
        return FThreads.size();
    }

  private:
    TPartQueue& FQueue;
    std::vector<std::thread> FThreads;
};

}  // namespace

int64_t BlocksPerPart(int32_t recordSize, int32_t lineOverhead) {
    const int64_t size = std::max(recordSize, 1);
    const int64_t perBlock = 2 * 0x10000 + (0x10000 + size - 1) / size * lineOverhead;
    return std::max<int64_t>(1, kPartText / perBlock);
}

bool MayBeWorthParts(int64_t held, int64_t partSize) {
    return held >= static_cast<int64_t>(kFewestParts) * partSize / 2;
}

bool WorthParts(std::span<const TPart> parts, int64_t partSize, int64_t held) {
    return parts.size() >= kFewestParts &&
           held >= static_cast<int64_t>(parts.size()) * partSize / 2 &&
           std::thread::hardware_concurrency() >= 2;
}

bool WriteParts(TStream& stream, std::span<const TPart> parts, const TPartText& make,
                const std::function<void(TPart)>& written, int64_t& records) {
    const unsigned threads =
        std::clamp(std::thread::hardware_concurrency(), 2u, kMostThreads + 1) - 1;
    TPartQueue queue(parts, make, threads * kSlotsPerThread);
    TLayingOut layingOut(queue);
    if (layingOut.Start(threads) > 0) return queue.Write(stream, written, records);
    // No thread to be had: each part in turn, here.
    TPartStream text;
    for (const TPart& part : parts) {
        text.Clear();
        if (!make(text, part, records)) return false;
        const auto size = static_cast<int32_t>(text.Text().size());
        if (stream.Write(text.Text().data(), size) != size) return false;
        if (written) written(part);
    }
    return true;
}

}  // namespace bq::record_parts
