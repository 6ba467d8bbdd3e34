// What the fuzz targets of the containers' readers (UF2, DfuSe) check alike.
#pragma once

#include <cstring>
#include <string>

#include "bytequill/formats.h"
#include "bytequill/write.h"
#include "fuzz/fuzz_support.h"

namespace bq::fuzz {

// A refusal has words and names a place inside the file of SIZE bytes.
inline void RequireRefusalInside(const TLoadReport& report, size_t size) {
    Require(!report.fault.text.empty(), "a refusal has words");
    Require(report.fault.offset <= static_cast<int64_t>(size), "the place blamed lies in the file");
}

// What FORMAT's reader took into IMAGE, written again with what its report
// tells of the file, reads back the same: by the read-back, and by the
// reader (with AGAIN) at the same addresses with the same bytes.
inline void RequireWritesBack(const TFormatDescription& format, const TSparseImage& image,
                              const TLoadReport& report, const TLoadOptions& again) {
    Require(report.runs == image.Runs(), "the report's runs are the image's");
    TSaveOptions save{.fill = TFillMode::None};
    save.formatOptions = report.writtenWith;
    TStringStream written;
    Require(WriteImage(written, image, format, save) == 0, "written");
    TStringStream compared(written.DataString());
    Require(CompareReadBack(compared, image, format, save).outcome == TReadBackOutcome::Same,
            "reads back as written");
    TStringStream reread(written.DataString());
    TSparseImage back;
    TLoadReport backReport;
    Require(format.read(back, reread, again, backReport), "what it writes it reads");
    for (const TSparseImage::TPiece& piece : image.Pieces()) {
        std::string bytes(static_cast<size_t>(piece.end - piece.first), '\0');
        back.Read(piece.first, {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()});
        Require(std::memcmp(bytes.data(), piece.bytes, bytes.size()) == 0, "the same bytes");
    }
}

}  // namespace bq::fuzz
