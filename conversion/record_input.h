// What both record readers share: finding where the next record begins, and
// the once-per-read checksum prompt.
#pragma once

#include "conversion/fileformatreader.h"

namespace bq::record_input {

// Passes over bytes 0x00 to 0x20 and returns the first other byte, or -1
// when the stream ends first.
inline int NextRecordMark(TStream& stream) {
    for (;;) {
        if (stream.Position() == stream.Size()) return -1;
        uint8_t byte;
        stream.ReadBuffer(&byte, 1);
        if (byte > 0x20) return byte;
    }
}

// Tracks one read's checksum errors: the first asks the user, later ones
// pass silently once the user chose OK.
class ChecksumErrors {
  public:
    ChecksumErrors(const TChecksumPrompt& prompt, std::string_view text)
        : FPrompt(prompt), FText(text) {}

    // False when the read must stop because the user did not choose OK.
    bool Accept(uint8_t recordSum) {
        if (recordSum == 0 || FShown) return true;
        FShown = true;
        return FPrompt && FPrompt(kChecksumCaption, FText);
    }

  private:
    const TChecksumPrompt& FPrompt;
    std::string_view FText;
    bool FShown = false;
};

}  // namespace bq::record_input
