// The whole library: read a memory image file of any format, change the
// image, and write it as Intel HEX, S-records or binary.
#pragma once

#include "bytequill/crc.h"
#include "bytequill/dynarray.h"
#include "bytequill/errors.h"
#include "bytequill/flat_image.h"
#include "bytequill/format_options.h"
#include "bytequill/formats.h"
#include "bytequill/image_operations.h"
#include "bytequill/load_report.h"
#include "bytequill/memory_text.h"
#include "bytequill/progress.h"
#include "bytequill/read.h"
#include "bytequill/save_report.h"
#include "bytequill/sparse_image.h"
#include "bytequill/stream.h"
#include "bytequill/wording.h"
#include "bytequill/write.h"
