// The formats whose whole description lives in a unit of its own, for
// the table of formats to list.
#pragma once

#include "bytequill/formats.h"

namespace bq {

extern const TFormatDescription kUf2Format;    // uf2_file.cpp
extern const TFormatDescription kDfuSeFormat;  // dfuse_file.cpp

}  // namespace bq
