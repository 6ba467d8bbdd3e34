// A memory image over the whole 32-bit address space that holds only the
// bytes that were written, whatever their addresses: the command line's
// image, whose memory follows the data rather than their span from 0.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "bytequill/detail/sparse_image_fast_paths.h"
#include "bytequill/dynarray.h"
#include "bytequill/load_report.h"

namespace bq {

// Bytes that stores wrote where earlier stores had written already.
struct TRewrites {
    int64_t bytes = 0;
    int64_t differing = 0;     // of them, those that got another value
    int64_t firstAddress = 0;  // the lowest address of the first store that rewrote
};

// The bytes written, as pieces of consecutive addresses. Between reads the
// pieces are sorted and apart (they may touch); Runs() merges those that
// touch. Every address without a piece holds fill (0xFF).
//
// Stores in address order extend the last piece or start one above it: a
// comparison and a copy each. A store below the highest address written
// makes the list a log of stores in the order they came; Settle() sorts it
// once by address and, only where pieces overlap, replays those stores in
// their order, so that later bytes win and the bytes written twice are
// counted. Bytes live in chunks that grow from kFirstChunkSize to
// kChunkSize, so that memory is the data plus one partly used chunk and a
// few dozen bytes a piece, and a small image costs little more than its
// bytes. The readers' and operations' fast paths (Room, Took, Expect,
// Place, Refer, DiscardSpare, WritablePieces) live in the detail face.
class TSparseImage : public detail::TSparseImageFastPaths<TSparseImage> {
  public:
    // Addresses below this.
    static constexpr int64_t kAddressLimit = int64_t{1} << 32;

    using TPiece = TSparseImagePiece;

    TSparseImage() = default;
    TSparseImage(TSparseImage&&) noexcept = default;
    TSparseImage& operator=(TSparseImage&&) noexcept = default;

    void Clear();
    bool Empty() const { return FPieces.empty(); }

    // Stores COUNT bytes at FIRST onward (FIRST + COUNT at most
    // kAddressLimit); later bytes win over earlier ones at the same
    // address. True when they came below the highest address written.
    bool Store(int64_t first, const uint8_t* bytes, int32_t count) {
        if (count <= 0) return false;
        if (FOrdered) {
            if (FPieces.empty() || first >= FPieces.back().end) {
                Append(first, bytes, count);
                return false;
            }
            FOrdered = false;
            FLogEnd = FPieces.back().end;
        }
        Append(first, bytes, count);
        const bool below = first < FLogEnd;
        FLogEnd = std::max(FLogEnd, first + count);
        return below;
    }

    // Ends a series of stores: the pieces are a sorted list again.
    void Settle();

    // What follows holds for a settled image.
    std::span<const TPiece> Pieces() const { return FPieces; }
    std::vector<TAddressRun> Runs() const;
    int64_t BytesHeld() const;
    int64_t First() const { return FPieces.empty() ? 0 : FPieces.front().first; }
    // One past the highest address written; 0 for an empty image.
    int64_t End() const { return FPieces.empty() ? 0 : FPieces.back().end; }
    // The bytes of [FIRST, FIRST + size of OUT), FILL where nothing was
    // written.
    void Read(int64_t first, std::span<uint8_t> out, uint8_t fill = 0xFF) const;

    // Counted by Settle() for the stores before it.
    const TRewrites& Rewrites() const { return FRewrites; }

    // The image operations' primitives, each linear in the pieces, on a
    // settled image; they leave it settled.

    // Moves every byte by OFFSET; the caller has made sure that all stay
    // below kAddressLimit and at or above 0.
    void Shift(int64_t offset);
    // Keeps only the bytes inside RANGES (sorted and apart).
    void KeepOnly(std::span<const TAddressRun> ranges);
    // Every address inside RANGES (sorted and apart) that holds no byte
    // gets FILL; the number of bytes made.
    int64_t FillGaps(std::span<const TAddressRun> ranges, uint8_t fill);
    // Takes the bytes of OTHER: where both hold a byte, OTHER's when
    // OTHERWINS, else this image's. OTHER's memory comes along (a small
    // image's bytes are copied instead), so that nothing large is copied.
    void Overlay(TSparseImage&& other, bool otherWins);

    static constexpr int64_t kFirstChunkSize = int64_t{1} << 14;
    static constexpr int64_t kChunkSize = int64_t{2} << 20;
    static constexpr int64_t kLargeImage = int64_t{8} << 20;
    // An image whose bytes another takes over by copying them rather than
    // its chunks (Overlay).
    static constexpr int64_t kSmallImage = int64_t{1} << 20;

  private:
    friend class detail::TSparseImageFastPaths<TSparseImage>;

    // A piece of its own for the store, or the last one extended where the
    // store follows it in address and in memory.
    void Append(int64_t first, const uint8_t* bytes, int32_t count);
    // Settle's work on pieces that overlap: MEMBERS in the order stored.
    void Replay(std::span<TPiece> members, std::span<const uint32_t> order,
                std::vector<TPiece>& out, uint32_t& firstRewriter);
    uint8_t* Allocate(int64_t count);
    // CHUNK becomes the last chunk, whose room the next stores take.
    void UseChunk(TDynamicByteArray chunk);
    // Bytes of their own for the pieces that lie in another image's memory.
    void CopyPieces(std::vector<TPiece>& pieces);
    static int64_t BytesHeldIn(std::span<const TPiece> pieces);
    // Overlay's merge of the pieces of both, TAKEN being the other's.
    void OverlayPieces(std::vector<TPiece>& taken, bool otherWins);

    // Mapped with their pages made at once: cheaper than a fault per page.
    std::vector<TDynamicByteArray> FChunks;
    uint8_t* FFree = nullptr;  // the unused rest of the last chunk
    int64_t FFreeCount = 0;
    size_t FFreeChunk = 0;    // the chunk that FFREE lies in
    int64_t FChunkBytes = 0;  // the chunks' size together
    // Sorted and apart while FORDERED; else in the order stored.
    std::vector<TPiece> FPieces;
    bool FOrdered = true;
    bool FExpecting = false;  // Expect() was called
    int64_t FLogEnd = 0;      // while not ordered: one past the highest address stored
    TRewrites FRewrites;
};

extern template class detail::TSparseImageFastPaths<TSparseImage>;

}  // namespace bq
