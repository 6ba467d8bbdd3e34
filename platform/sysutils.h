// Small run-time helpers: integer conversion, file names, system messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// ExpandFileName, NullDeviceName, ExtractFileName and SysErrorMessage, which
// each system defines.
#include "platform/system.h"

namespace bq {

// Converts TEXT to a signed 32-bit integer: leading spaces, an optional sign,
// then decimal digits or hex digits after "$", "x", "X", "0x" or "0X".
// Anything else (empty text, trailing characters, a value outside signed
// 32 bits) raises EConvertError "'TEXT' is not a valid integer value".
int32_t StrToInt(std::string_view text);

struct TWriteFailure;
struct TLeftover;

// "Could not write "FULL PATH": REASON", for a write that fell short, with
// what became of the file when it was written in place or the complete
// output had to be kept elsewhere.
std::string CouldNotWriteMessage(std::string_view fileName, const TWriteFailure& failure);

// The message of the exception being handled: ours, running out of memory,
// or any other. Only to be called inside a catch block.
std::string CurrentExceptionMessage();

}  // namespace bq
