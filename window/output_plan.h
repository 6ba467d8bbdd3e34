// What a write of the window will make before it is made: the files, their
// sizes and how much of them is fill, whether the start address goes in,
// the name the save dialog proposes. Toolkit-neutral: both windows ask it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bytequill/write.h"
#include "window/form_model.h"

namespace bq {

// What a write of one format and span would make of the runs loaded.
struct TOutputEstimate {
    int64_t outputBytes = 0;  // the file's size (binary) or its text's, about
    int64_t addresses = 0;    // the addresses it covers, fill included
    int64_t dataBytes = 0;    // of them, those the load wrote
    int64_t FillBytes() const { return addresses - dataBytes; }
};

// RUNS (sorted, apart) written as FORMAT with FILL in records of DATASIZE
// bytes (as the format's writer limits it). Binary with only the data is
// the run files together.
TOutputEstimate EstimateOutput(TImageFormat format, TFillMode fill,
                               std::span<const TAddressRun> runs, int32_t dataSize);

// Outputs above this that are nearly all fill are asked about first.
inline constexpr int64_t kLargeOutput = int64_t{64} << 20;

// The one rule for the question before a write: an output of more than
// kLargeOutput of which 99% or more is fill, whatever its format and span.
bool AsksAboutFill(const TOutputEstimate& estimate);

// The start address that a write of FORMAT with FILL carries: the loaded
// one in S-records and in Intel HEX but from address 0, which is written
// exactly as the tool always wrote it; none in the formats that have no
// place for it (binary).
std::optional<TStartAddress> StartAddressWritten(TImageFormat format, TFillMode fill,
                                                 const std::optional<TStartAddress>& loaded);

// Every filter a save dialog offers, "Title (*.ext ...)", the one of
// FORMAT first and all files last.
std::vector<std::string> SaveFilters(TImageFormat format);

// The name the save dialog proposes for a write of FORMAT after a load of
// LOADED (a path; empty when nothing proposes one): LOADED itself where its
// extension is one of the format's, else LOADED with the format's own
// extension in place of its own, so that the source is never proposed for
// output of another format.
std::string ProposedSaveName(const std::string& loaded, TImageFormat format);

}  // namespace bq
