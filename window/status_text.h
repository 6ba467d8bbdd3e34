// The status line's text: the news first, then the warnings that matter
// most, then the size of the data, fitted to the line's width so that what
// is cut is what matters least. Toolkit-neutral: the width of a text comes
// from the caller.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bytequill/load_report.h"
#include "window/text_width.h"

namespace bq {

// A part of the line, whole and as short as it can be said.
struct TStatusPart {
    std::string text;
    std::string brief;  // empty: TEXT is as short as it gets
};

// What the line says: NEWS ("Wrote out.hex", "Intel HEX"), WARNINGS with
// the one that matters most first, and SIZE ("464 bytes at 0x08000000").
struct TStatus {
    std::string news;
    std::vector<TStatusPart> warnings;
    TStatusPart size;
    std::string lead = ": ";  // between the news and what follows
};

// The whole line: "NEWS: WARNING; WARNING; SIZE", LEAD in place of ": ".
std::string StatusText(const TStatus& status);

// The line within WIDTH pixels: whole if it fits; else the size said
// briefly, the warnings said briefly, the size left out, then the warnings
// from the last, their count said ("+2 more"); what still does not fit is
// cut with an ellipsis, the news and the warning that matters most sharing
// the width.
std::string FitStatus(const TStatus& status, int width, const TTextWidth& textWidth);

// The data as the size part says them: "464 bytes at 0x08000000", "73728
// bytes in 2 runs from 0x08000000", "no data"; briefly "464 bytes", "72 KiB
// in 2 runs".
TStatusPart DataSizePart(std::span<const TAddressRun> runs);

// What a load let pass that the user should know of, the most serious
// first: records taken without their end record, checksum errors passed
// with OK, bytes written twice with other values, then alike, records after
// the end record, start addresses that differ.
std::vector<TStatusPart> LoadWarnings(const TLoadReport& report);

}  // namespace bq
