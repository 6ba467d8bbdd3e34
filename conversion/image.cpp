#include <string>

#include "bytequill/errors.h"
#include "conversion/reader_support.h"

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

}  // namespace bq
