/*
 * Works out a CRC, digest, length or byte sum over an address range of a sparse image, then stores
 * it in the image or reads back the one already there. Evaluate is the shared core: it settles the
 * default place and range, refuses a request it cannot meet by setting a fault, and reads the
 * range in blocks. ComputeCheckValue and CheckStoredValue run it in its two modes, and
 * StoreCheckValue writes what the first returns. A digest travels as a byte vector, every other
 * kind as a 64-bit number laid out in the request's byte order. StampImage stands apart and writes
 * bytes the caller gives.
 */
#include <algorithm>

#include "bytequill/image_operations.h"

namespace bq {

// A CRC width is rounded up to whole bytes, so 12 bits take (12 + 7) / 8 = 2. A sum width is
// divided without rounding and so has to be a multiple of 8.
int32_t CheckValueSize(const TCheckValueRequest& request) {
    switch (request.kind) {
        case TCheckValueRequest::TKind::Crc:
            return (request.model.width + 7) / 8;
        case TCheckValueRequest::TKind::Digest:
            return DigestSize(request.digest);
        case TCheckValueRequest::TKind::Length:
            return request.lengthSize;
        case TCheckValueRequest::TKind::Sum:
            break;
    }
    return request.sumWidth / 8;
}

namespace {

// The bytes held in [FIRST, END).
int64_t HeldIn(const TSparseImage& image, int64_t first, int64_t end) {
    int64_t held = 0;
    // Each piece is clipped to the range, and one that misses it would give a negative length,
    // hence the 0. For 0x10 to 0x20 and pieces 0x00-0x14 and 0x18-0x30 the result is 4 + 8 = 12.
    for (const TSparseImage::TPiece& piece : image.Pieces())
        held += std::max<int64_t>(0, std::min(end, piece.end) - std::max(first, piece.first));
    return held;
}

}  // namespace

namespace {

// The value of REQUEST over its range. A value to be stored goes where
// nothing is, by default after the data; one to be checked is read where
// data are, by default the last bytes.
TCheckValueReport Evaluate(const TSparseImage& image, const TCheckValueRequest& request,
                           uint8_t fill, bool stored) {
    TCheckValueReport report;
    report.size = CheckValueSize(request);
    // An empty image has no first or last address to take a default from. With both place and
    // range given, the request goes on to the checks below.
    if (image.Empty() && (!request.at || !request.over)) {
        report.fault = TCheckValueFault::EmptyImage;
        return report;
    }
    // With data at 0x100-0x200 and a 4-byte value, a new value goes to 0x200 and covers
    // 0x100-0x200, while a stored one is read at 0x1FC and covers 0x100-0x1FC. Data shorter than
    // the stored value put the place before the first address, which ends as an empty range.
    report.at = request.at.value_or(stored ? image.End() - report.size : image.End());
    report.over = request.over.value_or(TAddressRun{image.First(), report.at});
    const TAddressRun place{report.at, report.at + report.size};
    // A length depends on no byte of its range, its own field included.
    const bool length = request.kind == TCheckValueRequest::TKind::Length;
    // Only the first fault met is reported, so the order of these tests decides which one the
    // caller sees.
    if (report.over.first >= report.over.end) {
        report.fault = TCheckValueFault::EmptyRange;
    } else if (place.end > TSparseImage::kAddressLimit) {
        report.fault = TCheckValueFault::PastTheTop;
    } else if (!length && place.first < report.over.end && report.over.first < place.end) {
        report.fault = TCheckValueFault::AtInsideRange;
    } else if (!stored && HeldIn(image, place.first, place.end) > 0) {
        report.fault = TCheckValueFault::AtOnData;
        // Names the first run in the way, so the caller can tell which data occupy the place.
        for (const TAddressRun& run : image.Runs())
            if (run.first < place.end && place.first < run.end) {
                report.data = run;
                break;
            }
    } else if (stored && HeldIn(image, place.first, place.end) < report.size) {
        report.fault = TCheckValueFault::NothingStored;
    } else if (request.wordsLittleEndian32 && (report.over.end - report.over.first) % 4 != 0) {
        report.fault = TCheckValueFault::PartialWord;
    } else if (length && report.size < 8 &&
               report.over.end - report.over.first >= int64_t{1} << (8 * report.size)) {
        // A length field of n bytes holds at most 2^(8n) - 1: one byte takes a range of 255 but
        // not 256. Eight-byte fields skip the test, since a shift by 64 is undefined.
        report.fault = TCheckValueFault::TooLong;
    }
    if (report.fault != TCheckValueFault::None) return report;
    if (length) {
        report.value = static_cast<uint64_t>(report.over.end - report.over.first);
        return report;
    }
    // How many bytes of the range come from the fill value and not from data, so the result
    // depends on FILL when this is not zero.
    report.gapBytes =
        (report.over.end - report.over.first) - HeldIn(image, report.over.first, report.over.end);

    // The range in blocks, fill in the gaps, as the flash will hold it.
    std::optional<TCrc> crc;
    if (request.kind == TCheckValueRequest::TKind::Crc) crc.emplace(request.model);
    std::optional<TDigest> digest;
    if (request.kind == TCheckValueRequest::TKind::Digest) digest.emplace(request.digest);
    uint64_t sum = 0;
    // The block size is a multiple of 4, and so is a range that passed the partial word test, so
    // no 32-bit word is split between two blocks.
    std::vector<uint8_t> block(1 << 16);
    for (int64_t at = report.over.first; at < report.over.end;) {
        const auto count = static_cast<size_t>(
            std::min<int64_t>(static_cast<int64_t>(block.size()), report.over.end - at));
        image.Read(at, {block.data(), count}, fill);
        if (request.wordsLittleEndian32)
            for (size_t k = 0; k + 4 <= count; k += 4) std::reverse(&block[k], &block[k + 4]);
        if (crc) {
            crc->Update(block.data(), count);
        } else if (digest) {
            digest->Update(block.data(), count);
        } else {
            for (size_t k = 0; k < count; ++k) sum += block[k];
        }
        at += static_cast<int64_t>(count);
    }
    if (crc) {
        report.value = crc->Value();
    } else if (digest) {
        report.digest = digest->Finish();
    } else {
        // Negation makes the value and the sum cancel: a sum of 0x1234 stored in 8 bits becomes
        // 0xCC, and 0x34 + 0xCC = 0x100, whose low byte is 0. The complement would be 0xCB.
        // Working in 64 bits and masking afterwards leaves the same low bits.
        if (request.sumForm == TCheckValueRequest::TSumForm::Negate) sum = ~sum + 1;
        if (request.sumForm == TCheckValueRequest::TSumForm::Complement) sum = ~sum;
        report.value = request.sumWidth == 64 ? sum : sum & ((uint64_t{1} << request.sumWidth) - 1);
    }
    return report;
}

}  // namespace

// The place must be free of data here, because the value is meant to be added there. The image
// itself is not changed.
TCheckValueReport ComputeCheckValue(const TSparseImage& image, const TCheckValueRequest& request,
                                    uint8_t fill) {
    return Evaluate(image, request, fill, false);
}

// Returns the computed and the found value side by side and leaves comparing them to the caller.
// After a fault nothing has been read from the place, so the found fields mean nothing.
TCheckValueCheck CheckStoredValue(const TSparseImage& image, const TCheckValueRequest& request,
                                  uint8_t fill) {
    TCheckValueCheck check;
    check.computed = Evaluate(image, request, fill, true);
    if (check.computed.fault != TCheckValueFault::None) return check;
    if (request.kind == TCheckValueRequest::TKind::Digest) {
        check.foundDigest.resize(static_cast<size_t>(check.computed.size));
        // No fill is passed: Evaluate has already refused a place that is not wholly held.
        image.Read(check.computed.at, check.foundDigest);
        check.found = 0;
        return check;
    }
    uint8_t bytes[8];
    image.Read(check.computed.at, {bytes, static_cast<size_t>(check.computed.size)});
    uint64_t found = 0;
    for (int32_t k = 0; k < check.computed.size; ++k) {
        // For the bytes 12 34 the big-endian shifts are 8 and 0, giving 0x1234; little-endian they
        // are 0 and 8, giving 0x3412.
        const int32_t shift = 8 * (request.bigEndian ? check.computed.size - 1 - k : k);
        found |= uint64_t{bytes[k]} << shift;
    }
    check.found = found;
    return check;
}

// Overwrites whatever is at ADDRESS, and reports how many bytes held data before and how many of
// those had another value.
TStampReport StampImage(TSparseImage& image, int64_t address, std::span<const uint8_t> bytes) {
    image.Settle();
    TStampReport report;
    std::vector<uint8_t> old(bytes.size());
    image.Read(address, old);
    const int64_t end = address + static_cast<int64_t>(bytes.size());
    // Only addresses inside a piece count as replaced. Four bytes stamped at 0x10 over data that
    // end at 0x12 replace two and add two.
    for (const TSparseImage::TPiece& piece : image.Pieces()) {
        for (int64_t at = std::max(address, piece.first); at < std::min(end, piece.end); ++at) {
            ++report.replaced;
            report.changed +=
                old[static_cast<size_t>(at - address)] != bytes[static_cast<size_t>(at - address)];
        }
    }
    // Has to follow the count, which relies on the pieces as they were before the stamp.
    image.Store(address, bytes.data(), static_cast<int32_t>(bytes.size()));
    image.Settle();
    return report;
}

// On a fault it answers false and stores nothing. REPORT may be null; otherwise it is filled in
// either case, and its fault tells why.
bool StoreCheckValue(TSparseImage& image, const TCheckValueRequest& request, uint8_t fill,
                     TCheckValueReport* report) {
    image.Settle();
    const TCheckValueReport found = ComputeCheckValue(image, request, fill);
    if (report != nullptr) *report = found;
    if (found.fault != TCheckValueFault::None) return false;
    if (request.kind == TCheckValueRequest::TKind::Digest) {
        image.Store(found.at, found.digest.data(), found.size);
        image.Settle();
        return true;
    }
    uint8_t bytes[8];
    for (int32_t k = 0; k < found.size; ++k) {
        // Mirrors the shifts in CheckStoredValue; the two must stay in step for a stored value to
        // read back as the same number.
        const int32_t shift = 8 * (request.bigEndian ? found.size - 1 - k : k);
        bytes[k] = static_cast<uint8_t>(found.value >> shift);
    }
    image.Store(found.at, bytes, found.size);
    image.Settle();
    return true;
}

}  // namespace bq
