// What detection needs of a reader that it tries in turn: the reader for
// each kind of image, its body for counting records after the end, and
// the loader mode line its questions end with. Also the ELF step, which a
// format entry calls.
#pragma once

#include <string_view>

#include "bytequill/formats.h"
#include "conversion/record_input.h"

namespace bq {

namespace detail {

struct TTriedReader {
    bool (*readFlat)(TArrayOfByte& image, TStream& stream, const TLoadOptions& options,
                     TReaderReport* report);
    bool (*readSparse)(TSparseImage& image, TStream& stream, const TLoadOptions& options,
                       TReaderReport* report);
    // The same reader into any store, for the records after the end; null
    // for a reader that has none, whose input is not looked at past its end.
    record_input::TRecordsBody body;
    // The checksum prompt's text, whose last line the missing-end
    // question repeats.
    std::string_view checksumText;
    // When set, detection tries the reader only for an input for which it
    // answers true, before the readers without one, and a reader not tried
    // leaves no decline in the report.
    bool (*beginsLike)(TStream& stream) = nullptr;
};

}  // namespace detail

// The ELF step as detection takes it: REPORT holds what it found.
bool TakeElfFile(TSparseImage& image, TStream& stream, const TLoadOptions& options,
                 TLoadReport& report);
bool TakeElfFile(TArrayOfByte& image, TStream& stream, const TLoadOptions& options,
                 TLoadReport& report);

// Whether the bytes from the stream's position on begin with FORMAT's
// signature. The position is left where it was.
bool BeginsWithSignature(TStream& stream, const TFormatDescription& format);

}  // namespace bq
