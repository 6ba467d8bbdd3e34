#include "bytequill/sparse_image.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace bq {

void TSparseImage::Clear() {
    *this = TSparseImage();
}

uint8_t* TSparseImage::Allocate(int64_t count) {
    if (count > FFreeCount) {
        // Each chunk twice the last, up to half of kChunkSize and, once the
        // image holds kLargeImage, up to kChunkSize, whose pages are huge
        // ones: the chunk that a read leaves partly used costs little beside
        // the bytes held. A piece larger than that (a binary file) gets a
        // chunk of its own.
        const int64_t last = FChunks.empty() ? kFirstChunkSize / 2 : FChunks.back().Length();
        const int64_t most = FChunkBytes >= kLargeImage ? kChunkSize : kChunkSize / 2;
        const int64_t size = std::max(std::clamp(2 * last, kFirstChunkSize, most), count);
        // What the last chunk has left is never used now: its pages go back.
        DiscardSpare();
        TDynamicByteArray chunk;
        chunk.SetLengthForOverwrite(static_cast<int32_t>(size));
        UseChunk(std::move(chunk));
    }
    uint8_t* bytes = FFree;
    FFree += count;
    FFreeCount -= count;
    return bytes;
}

template <class TImage>
void detail::TSparseImageFastPaths<TImage>::Expect(int64_t count) {
    TImage& image = Self();
    image.FExpecting = true;
    if (count <= image.FFreeCount) return;
    DiscardSpare();
    TDynamicByteArray chunk;
    chunk.SetLengthUntouched(static_cast<int32_t>(count));
    image.UseChunk(std::move(chunk));
}

void TSparseImage::UseChunk(TDynamicByteArray chunk) {
    FChunkBytes += chunk.Length();
    FChunks.push_back(std::move(chunk));
    FFreeChunk = FChunks.size() - 1;
    FFree = FChunks.back().Data();
    FFreeCount = FChunks.back().Length();
}

void TSparseImage::Append(int64_t first, const uint8_t* bytes, int32_t count) {
    // A store right after the last one, whose bytes can follow the last
    // piece's in its chunk, extends that piece: consecutive stores, so that
    // the piece keeps one place in the order of stores.
    if (!FPieces.empty()) {
        TPiece& last = FPieces.back();
        if (first == last.end && last.bytes + (last.end - last.first) == FFree &&
            count <= FFreeCount) {
            std::memcpy(Allocate(count), bytes, static_cast<size_t>(count));
            last.end += count;
            return;
        }
    }
    uint8_t* place = Allocate(count);
    std::memcpy(place, bytes, static_cast<size_t>(count));
    FPieces.push_back({first, first + count, place});
}

template <class TImage>
void detail::TSparseImageFastPaths<TImage>::DiscardSpare() {
    TImage& image = Self();
    // Another image's chunks may have come after the one with the rest.
    if (image.FFreeCount > 0 && image.FFreeChunk < image.FChunks.size()) {
        TDynamicByteArray& chunk = image.FChunks[image.FFreeChunk];
        chunk.DiscardFrom(static_cast<int32_t>(image.FFree - chunk.Data()));
    }
}

template <class TImage>
uint8_t* detail::TSparseImageFastPaths<TImage>::Place(int64_t first, int64_t count) {
    TImage& image = Self();
    uint8_t* place = image.Allocate(count);
    if (count > 0) image.FPieces.push_back({first, first + count, place});
    return place;
}

template <class TImage>
void detail::TSparseImageFastPaths<TImage>::Refer(int64_t first, std::span<uint8_t> bytes) {
    if (!bytes.empty())
        Self().FPieces.push_back({first, first + static_cast<int64_t>(bytes.size()), bytes.data()});
}

void TSparseImage::Settle() {
    if (FOrdered) return;
    FOrdered = true;
    // Sorted by address and, at one address, by the order stored: the
    // order rides in the low half of the key, the address (below 2^32) in
    // the high half, so that one sort in place needs no memory of its own.
    // A log of 2^32 stores would need 96 GiB of pieces alone.
    const size_t count = FPieces.size();
    const auto key = [](const TPiece& piece) { return static_cast<uint64_t>(piece.first); };
    for (size_t i = 0; i < count; ++i)
        FPieces[i].first = static_cast<int64_t>(key(FPieces[i]) << 32 | i);
    std::sort(FPieces.begin(), FPieces.end(),
              [&key](const TPiece& a, const TPiece& b) { return key(a) < key(b); });
    const auto address = [&key](const TPiece& piece) {
        return static_cast<int64_t>(key(piece) >> 32);
    };
    const auto order = [](const TPiece& piece) {
        return static_cast<uint32_t>(piece.first & 0xFFFFFFFF);
    };
    // Groups of pieces that overlap one another, found by the highest end
    // so far; a piece alone is taken as it is.
    bool overlaps = false;
    int64_t highest = 0;
    for (size_t i = 0; i < count && !overlaps; ++i) {
        overlaps = i > 0 && address(FPieces[i]) < highest;
        highest = std::max(highest, FPieces[i].end);
    }
    if (!overlaps) {
        for (TPiece& piece : FPieces) piece.first = address(piece);
        return;
    }
    std::vector<TPiece> pieces;
    pieces.reserve(count);
    // The first store to rewrite bytes names their address, unless an
    // earlier settle found one already.
    uint32_t firstRewriter = FRewrites.bytes == 0 ? UINT32_MAX : 0;
    std::vector<uint32_t> orders;
    for (size_t from = 0; from < count;) {
        size_t to = from + 1;
        int64_t end = FPieces[from].end;
        while (to < count && address(FPieces[to]) < end) end = std::max(end, FPieces[to++].end);
        orders.clear();
        for (size_t i = from; i < to; ++i) {
            orders.push_back(order(FPieces[i]));
            FPieces[i].first = address(FPieces[i]);
        }
        if (to - from == 1) {
            pieces.push_back(FPieces[from]);
        } else {
            Replay({FPieces.data() + from, to - from}, orders, pieces, firstRewriter);
        }
        from = to;
    }
    FPieces = std::move(pieces);
}

// The stores of one group of overlapping pieces, in the order they came:
// bytes that fall on what an earlier store wrote overwrite it there,
// counted and compared first; the rest become pieces of their own, which
// refer to the store's bytes where they lie. FIRSTREWRITER is the order of
// the first store that rewrote bytes so far, whose lowest rewritten address
// the count keeps.
void TSparseImage::Replay(std::span<TPiece> members, std::span<const uint32_t> order,
                          std::vector<TPiece>& out, uint32_t& firstRewriter) {
    std::vector<size_t> byOrder(members.size());
    for (size_t i = 0; i < byOrder.size(); ++i) byOrder[i] = i;
    std::sort(byOrder.begin(), byOrder.end(),
              [&order](size_t a, size_t b) { return order[a] < order[b]; });
    std::map<int64_t, TPiece> layer;
    for (const size_t index : byOrder) {
        const TPiece& store = members[index];
        auto at = layer.upper_bound(store.first);
        if (at != layer.begin() && std::prev(at)->second.end > store.first) --at;
        int64_t cursor = store.first;
        bool rewrote = false;
        for (; at != layer.end() && at->first < store.end; ++at) {
            TPiece& piece = at->second;
            if (piece.first > cursor)
                layer.emplace_hint(
                    at, cursor, TPiece{cursor, piece.first, store.bytes + (cursor - store.first)});
            const int64_t from = std::max(cursor, piece.first), to = std::min(store.end, piece.end);
            if (!rewrote && order[index] < firstRewriter) {
                firstRewriter = order[index];
                FRewrites.firstAddress = from;
            }
            rewrote = true;
            FRewrites.bytes += to - from;
            uint8_t* old = piece.bytes + (from - piece.first);
            const uint8_t* now = store.bytes + (from - store.first);
            for (int64_t i = 0; i < to - from; ++i) FRewrites.differing += old[i] != now[i];
            std::memmove(old, now, static_cast<size_t>(to - from));
            cursor = to;
        }
        if (cursor < store.end)
            layer.emplace_hint(at, cursor,
                               TPiece{cursor, store.end, store.bytes + (cursor - store.first)});
    }
    for (const auto& entry : layer) out.push_back(entry.second);
}

std::vector<TAddressRun> TSparseImage::Runs() const {
    // As many runs as pieces at most: no growth to leave room behind.
    std::vector<TAddressRun> runs;
    runs.reserve(FPieces.size());
    for (const TPiece& piece : FPieces) {
        if (!runs.empty() && runs.back().end == piece.first)
            runs.back().end = piece.end;
        else
            runs.push_back({piece.first, piece.end});
    }
    return runs;
}

int64_t TSparseImage::BytesHeld() const {
    return BytesHeldIn(FPieces);
}

int64_t TSparseImage::BytesHeldIn(std::span<const TPiece> pieces) {
    int64_t bytes = 0;
    for (const TPiece& piece : pieces) bytes += piece.end - piece.first;
    return bytes;
}

void TSparseImage::Read(int64_t first, std::span<uint8_t> out, uint8_t fill) const {
    std::fill(out.begin(), out.end(), fill);
    const int64_t end = first + static_cast<int64_t>(out.size());
    auto at =
        std::upper_bound(FPieces.begin(), FPieces.end(), first,
                         [](int64_t address, const TPiece& piece) { return address < piece.end; });
    for (; at != FPieces.end() && at->first < end; ++at) {
        const int64_t from = std::max(first, at->first), to = std::min(end, at->end);
        std::memcpy(out.data() + (from - first), at->bytes + (from - at->first),
                    static_cast<size_t>(to - from));
    }
}

void TSparseImage::Shift(int64_t offset) {
    for (TPiece& piece : FPieces) {
        piece.first += offset;
        piece.end += offset;
    }
}

void TSparseImage::KeepOnly(std::span<const TAddressRun> ranges) {
    std::vector<TPiece> kept;
    size_t next = 0;
    for (const TPiece& piece : FPieces) {
        while (next < ranges.size() && ranges[next].end <= piece.first) ++next;
        for (size_t r = next; r < ranges.size() && ranges[r].first < piece.end; ++r) {
            const int64_t from = std::max(piece.first, ranges[r].first);
            const int64_t to = std::min(piece.end, ranges[r].end);
            kept.push_back({from, to, piece.bytes + (from - piece.first)});
        }
    }
    FPieces = std::move(kept);
}

int64_t TSparseImage::FillGaps(std::span<const TAddressRun> ranges, uint8_t fill) {
    std::vector<TPiece> pieces;
    pieces.reserve(FPieces.size() + ranges.size());
    int64_t made = 0;
    size_t next = 0;
    // The gaps of [FROM, TO) below the pieces from NEXT on, as fill pieces
    // of at most 1 GiB (a chunk's length is a signed 32-bit count).
    const auto fillUpTo = [&](int64_t from, int64_t to) {
        while (from < to) {
            const int64_t count = std::min<int64_t>(to - from, int64_t{1} << 30);
            uint8_t* bytes = Allocate(count);
            std::memset(bytes, fill, static_cast<size_t>(count));
            pieces.push_back({from, from + count, bytes});
            made += count;
            from += count;
        }
    };
    int64_t at = 0;  // every address below is a piece's or handled
    for (const TAddressRun& range : ranges) {
        at = std::max(at, range.first);
        for (; next < FPieces.size() && FPieces[next].first < range.end; ++next) {
            const TPiece& piece = FPieces[next];
            fillUpTo(at, piece.first);
            at = std::max(at, piece.end);
            pieces.push_back(piece);
        }
        fillUpTo(at, range.end);
        at = std::max(at, range.end);
    }
    pieces.insert(pieces.end(), FPieces.begin() + static_cast<ptrdiff_t>(next), FPieces.end());
    FPieces = std::move(pieces);
    DiscardSpare();
    return made;
}

void TSparseImage::CopyPieces(std::vector<TPiece>& pieces) {
    for (TPiece& piece : pieces) {
        uint8_t* bytes = Allocate(piece.end - piece.first);
        std::memcpy(bytes, piece.bytes, static_cast<size_t>(piece.end - piece.first));
        piece.bytes = bytes;
    }
}

void TSparseImage::Overlay(TSparseImage&& other, bool otherWins) {
    Settle();
    other.Settle();
    std::vector<TPiece> taken = std::move(other.FPieces);
    // Chunks that a small image has barely begun would outweigh its bytes,
    // a thousand small inputs over: those bytes move into this image's.
    const bool copy = other.BytesHeldIn(taken) < kSmallImage;
    if (copy) CopyPieces(taken);
    if (FPieces.empty() || taken.empty() || taken.front().first >= FPieces.back().end) {
        // Above all that is here, as inputs in address order come: appended.
        FPieces.insert(FPieces.end(), taken.begin(), taken.end());
    } else {
        OverlayPieces(taken, otherWins);
    }
    if (!copy)
        for (TDynamicByteArray& chunk : other.FChunks) {
            FChunkBytes += chunk.Length();
            FChunks.push_back(std::move(chunk));
        }
    other.Clear();
}

void TSparseImage::OverlayPieces(std::vector<TPiece>& taken, bool otherWins) {
    std::vector<TPiece>& winners = otherWins ? taken : FPieces;
    std::vector<TPiece>& losers = otherWins ? FPieces : taken;
    // What the winners leave free of the losers' pieces, in order.
    std::vector<TPiece> rest;
    size_t w = 0;
    for (const TPiece& piece : losers) {
        int64_t at = piece.first;
        while (w < winners.size() && winners[w].end <= at) ++w;
        for (size_t k = w; k < winners.size() && winners[k].first < piece.end; ++k) {
            if (winners[k].first > at)
                rest.push_back({at, winners[k].first, piece.bytes + (at - piece.first)});
            at = std::max(at, winners[k].end);
        }
        if (at < piece.end) rest.push_back({at, piece.end, piece.bytes + (at - piece.first)});
    }
    std::vector<TPiece> pieces(winners.size() + rest.size());
    std::merge(winners.begin(), winners.end(), rest.begin(), rest.end(), pieces.begin(),
               [](const TPiece& a, const TPiece& b) { return a.first < b.first; });
    FPieces = std::move(pieces);
}

// The fast paths' members that are not inline, for the one image there is.
template class detail::TSparseImageFastPaths<TSparseImage>;

}  // namespace bq
