/*
 * Helpers for reading and writing binary containers: they move bytes through a TStream in bounded
 * pieces, format numbers for messages, and fill a TLoadReport with a refusal or with what the
 * image holds. The comparing stream stands where a writer's output would go and checks the bytes
 * against a file instead. Its outcome is kept in flags to ask for afterwards, not in what Write
 * returns.
 */
#include "conversion/container_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace bq::container {

std::string Hex32(uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

bool Refuse(TLoadReport& report, std::string place, std::string field, int64_t offset,
            std::string text) {
    report.fault = {std::move(place), std::move(field), offset, std::move(text)};
    return false;
}

void NoteImage(TLoadReport& report, TSparseImage& image) {
    image.Settle();
    image.DiscardSpare();
    report.runs = image.Runs();
    report.length = image.End();
    const TRewrites& rewrites = image.Rewrites();
    report.bytesRewritten = rewrites.bytes;
    report.bytesRewrittenDiffering = rewrites.differing;
    report.firstRewriteAddress = rewrites.firstAddress;
}

bool ReadExactly(TStream& stream, uint8_t* bytes, int64_t count) {
    for (int64_t done = 0; done < count;) {
        // A stream may give fewer bytes than asked for, so the loop goes on from what came; only a
        // result of 0 or less ends it, with the bytes read so far left in place.
        const auto wanted = static_cast<int32_t>(std::min<int64_t>(kPiece, count - done));
        const int32_t got = stream.Read(bytes + done, wanted);
        if (got <= 0) return false;
        done += got;
    }
    return true;
}

bool WriteAll(TStream& stream, const uint8_t* bytes, int64_t count) {
    for (int64_t done = 0; done < count;) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(kPiece, count - done));
        if (stream.Write(bytes + done, n) != n) return false;
        done += n;
    }
    return true;
}

int32_t TComparingStream::Write(const void* buffer, int32_t count) {
    // COUNT is returned even once a difference is known, so that the writer runs to its end
    // instead of reporting a failed write.
    if (FDiffers || FShort || count <= 0) return count;
    FBuffer.resize(static_cast<size_t>(count));
    const auto* expected = static_cast<const uint8_t*>(buffer);
    auto* found = reinterpret_cast<uint8_t*>(FBuffer.data());
    int32_t got = 0;
    while (got < count) {
        const int32_t n = FFile.Read(found + got, count - got);
        if (n <= 0) break;
        got += n;
    }
    const int32_t same =
        static_cast<int32_t>(std::mismatch(expected, expected + got, found).first - expected);
    // A difference in the bytes that were there goes before shortness: with 10 expected and 6
    // found, the fourth of them wrong, FDiffers is set and FShort is not.
    if (same < got) {
        FDiffers = true;
        FDifferenceAddress = FAddress;
    } else if (got < count) {
        FShort = true;
        FDifferenceAddress = FAddress;
    }
    FWritten += count;
    return count;
}

}  // namespace bq::container
