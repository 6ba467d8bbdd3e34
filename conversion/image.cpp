#include "conversion/fileformatreader.h"

namespace bq {

void RaiseAddressRange() {
    throw ERangeError();
}

// Out of line: growth happens once per kGrowthSlack bytes at the most.
void GrowImage(TArrayOfByte& image, int32_t address) {
    image.SetLength(address + kGrowthSlack, 0xFF);
}

}  // namespace bq
