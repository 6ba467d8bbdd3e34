#include "bytequill/dynarray.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bytequill/errors.h"
#include "platform/system.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace bq {

namespace {

// Below this, ordinary heap blocks; from here on, pages of its own that the
// system can move or extend without copying a byte where it knows how.
constexpr size_t kMappingThreshold = size_t{1} << 20;

// Under AddressSanitizer the spare room past the length is marked
// unaddressable, so that a reader or writer that strays past the end of an
// image is caught even where the storage goes on.
void HideSpare(uint8_t* data, size_t length, size_t capacity) {
#if defined(__SANITIZE_ADDRESS__)
    if (data != nullptr) ASAN_POISON_MEMORY_REGION(data + length, capacity - length);
#else
    (void)data, (void)length, (void)capacity;
#endif
}

void ExposeAll(uint8_t* data, size_t capacity) {
#if defined(__SANITIZE_ADDRESS__)
    if (data != nullptr) ASAN_UNPOISON_MEMORY_REGION(data, capacity);
#else
    (void)data, (void)capacity;
#endif
}

size_t RoundUpToPage(size_t size) {
    static const size_t page = os::PageSize();
    return (size + page - 1) / page * page;
}

}  // namespace

TDynamicByteArray::TDynamicByteArray(TDynamicByteArray&& other) noexcept
    : FData(other.FData),
      FLength(other.FLength),
      FCapacity(other.FCapacity),
      FMapped(other.FMapped) {
    other.FData = nullptr;
    other.FLength = 0;
    other.FCapacity = 0;
    other.FMapped = false;
}

TDynamicByteArray& TDynamicByteArray::operator=(TDynamicByteArray&& other) noexcept {
    if (this != &other) {
        Release();
        std::swap(FData, other.FData);
        std::swap(FLength, other.FLength);
        std::swap(FCapacity, other.FCapacity);
        std::swap(FMapped, other.FMapped);
    }
    return *this;
}

TDynamicByteArray::~TDynamicByteArray() {
    Release();
}

void TDynamicByteArray::Release() noexcept {
    ExposeAll(FData, FCapacity);
    if (FMapped)
        os::UnmapPages(FData, FCapacity);
    else
        std::free(FData);
    FData = nullptr;
    FLength = 0;
    FCapacity = 0;
    FMapped = false;
}

void TDynamicByteArray::SetLength(int32_t newLength, uint8_t fill) {
    Resize(newLength, &fill);
}

void TDynamicByteArray::SetLengthForOverwrite(int32_t newLength) {
    Resize(newLength, nullptr);
}

void TDynamicByteArray::SetLengthUntouched(int32_t newLength) {
    Resize(newLength, nullptr, true);
}

void TDynamicByteArray::Resize(int32_t newLength, const uint8_t* fill, bool untouched) {
    if (newLength < 0) throw ERangeError();
    if (newLength == 0) {
        Release();
        return;
    }
    const auto wanted = static_cast<size_t>(newLength);
    ExposeAll(FData, FCapacity);
    try {
        Reserve(wanted, untouched);
    } catch (...) {
        HideSpare(FData, static_cast<size_t>(FLength), FCapacity);
        throw;
    }
    if (fill != nullptr && wanted > static_cast<size_t>(FLength))
        std::memset(FData + FLength, *fill, wanted - static_cast<size_t>(FLength));
    FLength = newLength;
    HideSpare(FData, wanted, FCapacity);
}

// Makes room for WANTED bytes, and makes the pages from the current length
// up to it present: one call to the system instead of a fault per page;
// UNTOUCHED leaves them to come as they are written, in small pages.
void TDynamicByteArray::Reserve(size_t wanted, bool untouched) {
#if defined(BYTEQUILL_MAX_ARRAY_BYTES)
    if (wanted > BYTEQUILL_MAX_ARRAY_BYTES) throw EOutOfMemory();  // a smaller machine, for fuzzing
#endif
    if (wanted > FCapacity) {
        // Half again as much as before, so that a reader that grows the array
        // in small steps moves it only a few times; the pages of the spare
        // room are never touched and cost no memory.
        const size_t generous = std::max(wanted, FCapacity + FCapacity / 2);
        try {
            Reallocate(generous);
        } catch (const EOutOfMemory&) {
            if (generous == wanted) throw;
            Reallocate(wanted);
        }
    } else if (FMapped && wanted < FCapacity / 2) {
        Reallocate(wanted);  // give back what a cut leaves unused
    }
    const auto length = static_cast<size_t>(FLength);
    if (FMapped && untouched) {
        os::UseSmallPages(FData, FCapacity);
    } else if (FMapped && wanted - std::min(wanted, length) >= kMappingThreshold) {
        static const size_t page = os::PageSize();
        const size_t from = length / page * page;
        os::PopulatePages(FData + from, wanted - from);
    }
}

void TDynamicByteArray::DiscardFrom(int32_t index) {
    if (!FMapped || index < 0) return;
    static const size_t page = os::PageSize();
    const size_t from = (static_cast<size_t>(index) + page - 1) / page * page;
    if (from < FCapacity) os::DiscardPages(FData + from, FCapacity - from);
}

void TDynamicByteArray::Reallocate(size_t capacity) {
    if (capacity < kMappingThreshold && !FMapped) {
        void* block = std::realloc(FData, capacity);
        if (block == nullptr) throw EOutOfMemory();
        FData = static_cast<uint8_t*>(block);
        FCapacity = capacity;
        return;
    }
    capacity = RoundUpToPage(capacity);
    const auto length = static_cast<size_t>(FLength);
    uint8_t* block;
    if (FMapped) {
        block = os::RemapPages(FData, FCapacity, capacity, std::min(length, capacity));
    } else {
        block = os::MapPages(capacity);
        if (block != nullptr && FData != nullptr) {
            std::memcpy(block, FData, length);
            std::free(FData);
        }
    }
    if (block == nullptr) throw EOutOfMemory();
    FData = block;
    FCapacity = capacity;
    FMapped = true;
}

}  // namespace bq
