/*
 * Writes a sparse image as one flat run of bytes with the gaps filled, and compares such a run
 * with the image afterwards. Both directions take their start from BinaryOrigin, so a byte's file
 * offset is its address less that origin; the comparison needs the options the file was written
 * with.
 */
#include <algorithm>

#include "conversion/fileformatreader.h"

namespace bq {

namespace {

// Bytes are written and read back in pieces of this size.
constexpr int64_t kPiece = int64_t{1} << 20;

}  // namespace

// For an image that begins at 0x100, file offset 0x10 is address 0x10 with TFillMode::Zero and
// address 0x110 otherwise.
int64_t BinaryOrigin(const TSparseImage& image, TFillMode fill) {
    return fill == TFillMode::Zero ? 0 : image.First();
}

int32_t WriteBinary(TStream& stream, const TSparseImage& image, const TSaveOptions& options) {
    if (image.Empty()) return 0;
    const int64_t origin = BinaryOrigin(image, options.fill);
    const int64_t end = image.End();
    std::vector<uint8_t> fill;  // one piece of fill, made at the first gap
    // The stream counts in 32 bits, so long runs go out in pieces; a short write counts as
    // failure.
    const auto put = [&stream](const uint8_t* bytes, int64_t count) {
        for (int64_t done = 0; done < count;) {
            const auto n = static_cast<int32_t>(std::min(kPiece, count - done));
            if (stream.Write(bytes + done, n) != n) return false;
            done += n;
        }
        return true;
    };
    const auto putFill = [&](int64_t count) {
        if (fill.empty()) fill.assign(static_cast<size_t>(kPiece), options.fillByte);
        for (int64_t done = 0; done < count;) {
            const int64_t n = std::min(kPiece, count - done);
            if (!put(fill.data(), n)) return false;
            done += n;
        }
        return true;
    };
    int64_t at = origin;
    for (const TSparseImage::TPiece& piece : image.Pieces()) {
        // AT is where the previous piece ended, so this relies on Pieces() giving them by rising
        // address.
        if (piece.first > at && !putFill(piece.first - at)) return -1;
        if (!put(piece.bytes, piece.end - piece.first)) return -1;
        at = piece.end;
        if (options.progress) options.progress(at - origin, end - origin);
    }
    return 0;
}

TReadBackComparison CompareBinaryReadBack(TStream& stream, const TSparseImage& image,
                                          const TSaveOptions& options) {
    const int64_t origin = image.Empty() ? 0 : BinaryOrigin(image, options.fill);
    const int64_t length = image.End() - origin;
    // A wrong length is reported at the first address that only one side reaches: 10 bytes where
    // 16 are due from 0x100 gives 0x10A.
    if (stream.Size() != length)
        return {TReadBackOutcome::OtherAddresses, origin + std::min(stream.Size(), length)};
    std::vector<uint8_t> expected(static_cast<size_t>(std::min(kPiece, length)));
    std::vector<uint8_t> read(expected.size());
    for (int64_t done = 0; done < length;) {
        const auto n = static_cast<int32_t>(std::min(kPiece, length - done));
        // What the image does not hold was written as the fill byte.
        image.Read(origin + done, {expected.data(), static_cast<size_t>(n)}, options.fillByte);
        if (stream.Read(read.data(), n) != n)
            return {TReadBackOutcome::OtherAddresses, origin + done};
        const auto differs = std::mismatch(read.begin(), read.begin() + n, expected.begin());
        if (differs.first != read.begin() + n)
            return {TReadBackOutcome::Differs, origin + done + (differs.first - read.begin())};
        done += n;
    }
    return {};
}

}  // namespace bq
