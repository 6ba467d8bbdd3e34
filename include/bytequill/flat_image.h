// The flat image: bytes from address 0, below 2 GiB, that no record
// wrote holding 0xFF.
#pragma once

#include <cstdint>

#include "bytequill/dynarray.h"

namespace bq {

// A byte image: the index is the address, from 0; bytes that no record wrote
// hold 0xFF.
using TArrayOfByte = TDynamicByteArray;

// The image holds addresses below 2 GiB: its length is a signed 32-bit count.
inline constexpr int64_t kImageLimit = int64_t{1} << 31;

}  // namespace bq
