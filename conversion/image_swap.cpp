#include <algorithm>

#include "bytequill/image_operations.h"

namespace bq {

TSwapReport SwapImageBytes(TSparseImage& image, int32_t width, uint8_t fill) {
    image.Settle();
    TSwapReport report;
    if (width < 2 || image.Empty()) return report;
    // The words that hold a byte, whole: their unwritten bytes are filled
    // first, so that every word lies in pieces that touch.
    std::vector<TAddressRun> words = image.Runs();
    for (TAddressRun& run : words) {
        run.first -= run.first % width;
        run.end += (width - run.end % width) % width;
    }
    MergeRuns(words);
    report.filled = image.FillGaps(words, fill);

    const std::span<TSparseImage::TPiece> pieces = image.WritablePieces();
    size_t at = 0;  // the piece that holds ADDRESS
    for (const TAddressRun& range : words) {
        for (int64_t address = range.first; address < range.end; address += width) {
            while (pieces[at].end <= address) ++at;
            const TSparseImage::TPiece& piece = pieces[at];
            if (address + width <= piece.end) {
                uint8_t* word = piece.bytes + (address - piece.first);
                std::reverse(word, word + width);
                continue;
            }
            // A word across pieces that touch: its bytes by address.
            uint8_t* bytes[4];
            for (int32_t k = 0, p = static_cast<int32_t>(at); k < width; ++k) {
                while (pieces[static_cast<size_t>(p)].end <= address + k) ++p;
                const TSparseImage::TPiece& holder = pieces[static_cast<size_t>(p)];
                bytes[k] = holder.bytes + (address + k - holder.first);
            }
            for (int32_t k = 0; k < width / 2; ++k) std::swap(*bytes[k], *bytes[width - 1 - k]);
        }
        report.words += (range.end - range.first) / width;
    }
    return report;
}

}  // namespace bq
