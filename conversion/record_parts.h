// A long record write laid out in parts at once, on threads of their own,
// and written in order by the caller's thread: the text is what one walk
// would write, and the calling thread is left only the writing.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "bytequill/stream.h"

namespace bq::record_parts {

// A part of the address space, [first, end), on the grid of 64 KiB blocks.
struct TPart {
    int64_t first = 0;
    int64_t end = 0;
};

// Lays out the text of PART's records in OUT and adds how many it made to
// RECORDS; false where a line could not be laid out.
using TPartText = std::function<bool(TStream& out, TPart part, int64_t& records)>;

// How many 64 KiB blocks make a part for records of RECORDSIZE data bytes
// and LINEOVERHEAD more characters each: some 512 KiB of text.
int64_t BlocksPerPart(int32_t recordSize, int32_t lineOverhead);

// Whether an image that holds HELD bytes could hold enough for parts of
// PARTSIZE addresses each: a question that needs no parts made.
bool MayBeWorthParts(int64_t held, int64_t partSize);

// Whether a write of PARTS of PARTSIZE addresses each, from an image that
// holds HELD bytes, is long enough to pay for threads and is mostly of
// bytes to encode: parts of fill are copies, which one thread makes as fast.
bool WorthParts(std::span<const TPart> parts, int64_t partSize, int64_t held);

// Writes the text that MAKE lays out for each of PARTS to STREAM, in
// order, the parts laid out a few ahead of the one written; WRITTEN(part)
// is told on this thread after each. RECORDS counts the records of the
// parts written. False when a write fell short or MAKE failed; nothing
// after that part is written. What MAKE raises comes out here, once every
// thread has stopped.
bool WriteParts(TStream& stream, std::span<const TPart> parts, const TPartText& make,
                const std::function<void(TPart)>& written, int64_t& records);

}  // namespace bq::record_parts
