// The names the conversion core's own writers and the window's code know:
// the whole public face (reading, writing, the images and their
// operations), the platform's streams and save path, and the readers'
// helpers for growing a flat image and decoding hex digits.
#pragma once

#include "bytequill/dynarray.h"
#include "bytequill/errors.h"
#include "bytequill/flat_image.h"
#include "bytequill/load_report.h"
#include "bytequill/read.h"
#include "bytequill/sparse_image.h"
#include "bytequill/write.h"
#include "conversion/en_de_hex.h"
#include "conversion/reader_support.h"
#include "conversion/record_formats.h"
#include "conversion/wording.h"
#include "platform/replacing_file_stream.h"
#include "platform/streams.h"
