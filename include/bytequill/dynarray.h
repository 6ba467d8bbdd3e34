// The run-time's dynamic byte array: a length that is a signed 32-bit count,
// storage released when the last holder lets go. Large arrays live in their
// own memory mapping, so growing one never copies it and only the pages that
// were written take up memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace bq {

class TDynamicByteArray {
  public:
    TDynamicByteArray() noexcept = default;
    TDynamicByteArray(TDynamicByteArray&& other) noexcept;
    TDynamicByteArray& operator=(TDynamicByteArray&& other) noexcept;
    TDynamicByteArray(const TDynamicByteArray&) = delete;
    TDynamicByteArray& operator=(const TDynamicByteArray&) = delete;
    ~TDynamicByteArray();

    int32_t Length() const noexcept { return FLength; }

    // Sets the length to NEWLENGTH. Bytes below the old length keep their
    // values; bytes from the old length on are set to FILL. Length 0
    // releases the storage. A negative length raises ERangeError; storage
    // that cannot be had raises EOutOfMemory, and the array stays as it was.
    void SetLength(int32_t newLength, uint8_t fill = 0);
    // The same, but the bytes from the old length on are left as they come,
    // for a caller that writes every one of them.
    void SetLengthForOverwrite(int32_t newLength);
    // The same, for a caller that may write only some of them: no page is
    // made before it is written, and the pages stay small, so that what is
    // never written costs no memory.
    void SetLengthUntouched(int32_t newLength);
    // The bytes from INDEX on are of no use for now: where the array lives
    // in a mapping of its own, their whole pages go back to the system
    // until they are written again. What they hold is undefined afterwards;
    // the length stays.
    void DiscardFrom(int32_t index);

    uint8_t* Data() noexcept { return FData; }
    const uint8_t* Data() const noexcept { return FData; }
    uint8_t& operator[](int32_t index) noexcept { return FData[index]; }
    const uint8_t& operator[](int32_t index) const noexcept { return FData[index]; }
    std::span<const uint8_t> Bytes() const noexcept {
        return {FData, static_cast<size_t>(FLength)};
    }
    operator std::span<const uint8_t>() const noexcept { return Bytes(); }

  private:
    void Resize(int32_t newLength, const uint8_t* fill, bool untouched = false);
    void Reserve(size_t wanted, bool untouched);
    void Reallocate(size_t capacity);
    void Release() noexcept;

    uint8_t* FData = nullptr;
    int32_t FLength = 0;
    size_t FCapacity = 0;
    bool FMapped = false;
};

}  // namespace bq
