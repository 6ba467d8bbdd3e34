#include <cstring>

#include "conversion/fileformatreader.h"
#include "conversion/record_input.h"

namespace bq {

void RaiseAddressRange(int32_t address) {
    char digits[9] = {};
    EncodeHex(digits, address, 8);
    throw ERangeError(std::string("address 0x") + digits +
                      " lies outside the largest image that can be held (2 GiB)");
}

// Out of line: growth happens once per kGrowthSlack bytes at the most.
void GrowImage(TArrayOfByte& image, int32_t address) {
    image.SetLength(address + kGrowthSlack, 0xFF);
}

namespace record_input {

// Rare: data below the first data's block. The image moves up to make room.
void MoveOriginDown(TArrayOfByte& image, int32_t& extent, int64_t& origin, int64_t block) {
    const auto shift = static_cast<int32_t>(origin - block);
    const int32_t length = image.Length();
    if (int64_t{length} + shift > kHighestReservableAddress) RaiseAddressRange(INT32_MAX);
    image.SetLength(length + shift, 0xFF);
    std::memmove(image.Data() + shift, image.Data(), static_cast<size_t>(length));
    std::memset(image.Data(), 0xFF, static_cast<size_t>(shift));
    extent += shift;
    origin = block;
}

// The fill of a large growth, a step at a time, telling each step; the
// addresses' own check and the last bit of growth stay ReserveByte's.
void GrowTowards(TArrayOfByte& image, int32_t address, const TProgress& progress) {
    if (address < 0 || address > kHighestReservableAddress) return;
    const int64_t start = image.Length();
    const int64_t total = address - start;
    while (image.Length() + TImageStore::kFarGrowth < address) {
        image.SetLength(image.Length() + TImageStore::kFarGrowth, 0xFF);
        progress(image.Length() - start, total);
    }
}

}  // namespace record_input

}  // namespace bq
