// How the facts of loads and writes are worded for people: the public
// wording (bytequill/wording.h), and what only the front ends here say.
#pragma once

#include <string>
#include <string_view>

#include "bytequill/wording.h"
#include "conversion/address_text.h"

namespace bq {

// What --version prints for PROGRAM, in the form of GNU tools: the name,
// the package and its version, the copyright and the licence.
std::string VersionText(std::string_view program);

// Why TEXT is no range: "invalid range '0x10-0x0' (END below START)".
std::string DescribeRangeFault(std::string_view text, TRangeFault fault);

}  // namespace bq
