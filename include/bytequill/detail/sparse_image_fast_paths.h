// The fast paths' plumbing of TSparseImage (bytequill/sparse_image.h): how
// this library's readers decode records straight into an image's memory,
// read a binary file into it or refer to bytes held elsewhere, and how its
// operations change the pieces in place. Not for programs of their own,
// which store, read and change images through TSparseImage's own members
// and the image operations: it may change in any version.
#pragma once

#include <cstdint>
#include <span>

namespace bq {

// The bytes of the addresses [FIRST, END) of a sparse image, at BYTES.
struct TSparseImagePiece {
    int64_t first = 0;
    int64_t end = 0;
    uint8_t* bytes = nullptr;
};

namespace detail {

// TImage is TSparseImage, whose state these reach.
template <class TImage>
class TSparseImageFastPaths {
  public:
    // Room for the COUNT bytes at FIRST of a store in address order that
    // follows the last piece in its memory, for a caller that decodes them
    // straight into it; null where the store would be any other (the
    // caller then stores as usual), and after Expect() also for one after a
    // gap, so that the store that begins a piece is seen. The bytes count
    // once Took() says so; until then nothing of the image has changed.
    uint8_t* Room(int64_t first, int32_t count) {
        TImage& image = Self();
        if (!image.FOrdered || image.FPieces.empty() || count > image.FFreeCount) return nullptr;
        const TSparseImagePiece& last = image.FPieces.back();
        if (first < last.end || (image.FExpecting && first != last.end)) return nullptr;
        return image.FFree;
    }
    // The COUNT bytes at FIRST are in the room that Room() gave.
    void Took(int64_t first, int32_t count) {
        TImage& image = Self();
        TSparseImagePiece& last = image.FPieces.back();
        if (first == last.end && last.bytes + (last.end - last.first) == image.FFree)
            last.end += count;
        else
            image.FPieces.push_back({first, first + count, image.FFree});
        image.FFree += count;
        image.FFreeCount -= count;
    }

    // Memory for the next COUNT bytes stored, in one piece whose pages come
    // only as they are written: for a read on a thread of its own that
    // knows how much may come at most, so that it maps no memory while it
    // runs and what it does not use costs nothing. Such a read expects its
    // data in one run: until the image is cleared, Room() leaves a store
    // after a gap to the store.
    void Expect(int64_t count);

    // COUNT bytes of memory at FIRST onward, for the caller to fill; only
    // for an image empty below FIRST (a binary file read straight into it,
    // in pieces of at most 2 GiB - 1).
    uint8_t* Place(int64_t first, int64_t count);

    // The same for COUNT bytes at BYTES that the caller holds and keeps
    // alive as long as the image: the image refers to them instead of
    // copying them.
    void Refer(int64_t first, std::span<uint8_t> bytes);

    // Gives the unused rest of the last chunk of memory back to the system
    // until later stores need it, as a read that is done has no more bytes
    // for it.
    void DiscardSpare();

    // The pieces of a settled image, with bytes that may be changed in
    // place.
    std::span<TSparseImagePiece> WritablePieces() { return Self().FPieces; }

  private:
    TImage& Self() { return static_cast<TImage&>(*this); }
};

}  // namespace detail
}  // namespace bq
