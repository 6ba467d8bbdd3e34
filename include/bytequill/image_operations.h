// What is done to a sparse image between the load and the write: inputs
// moved and merged, bytes cropped, excluded, filled and swapped. Each is a
// plain function that changes the image and says in a small report what
// it did; the front ends turn their options into calls and word the
// reports. None copies the image's bytes where it can move them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "bytequill/crc.h"
#include "bytequill/digest.h"
#include "bytequill/load_report.h"
#include "bytequill/sparse_image.h"

namespace bq {

// --- Moving ---------------------------------------------------------------

// Why a move was refused: the byte at ADDRESS (before the move) would leave
// the address space, below 0 or above 0xFFFFFFFF.
struct TMoveFailure {
    bool belowZero = false;
    int64_t address = 0;
};

// Moves every byte of IMAGE by OFFSET. False, with IMAGE as it was, when
// that takes a byte out of the address space.
bool MoveImage(TSparseImage& image, int64_t offset, TMoveFailure* failure = nullptr);

// The offset that puts IMAGE's lowest byte at ADDRESS; 0 for an empty image.
int64_t PlacementOffset(const TSparseImage& image, int64_t address);

// Moves START with the data by OFFSET: a start address is an address in the
// image, and a program moved elsewhere starts elsewhere. A segment start
// (CS:IP) becomes the linear address it stands for. False, with START as it
// was, when it would leave the address space.
bool MoveStartAddress(std::optional<TStartAddress>& start, int64_t offset);

// --- Merging --------------------------------------------------------------

// What to do where two images write one address with different bytes.
enum class TOverlapMode { Error, Last, First };

// Where two images write the same addresses: how many bytes, how many of
// them differ, and the first that does, with both values.
struct TOverlap {
    int64_t bytes = 0;
    int64_t differing = 0;
    int64_t firstAddress = 0;
    uint8_t earlier = 0, later = 0;
};

TOverlap OverlapOf(const TSparseImage& earlier, const TSparseImage& later);

// MERGED takes the bytes of LATER, by MODE where both write one address.
// False, with MERGED as it was, for Error where bytes differ. OVERLAP, when
// given, receives what both wrote. Linear in the runs of both.
bool MergeImage(TSparseImage& merged, TSparseImage&& later, TOverlapMode mode,
                TOverlap* overlap = nullptr);

// What became of an input's start address in a merge.
enum class TMergedStart {
    None,        // the input gives none
    Taken,       // the first one given: the merge's from now on
    Same,        // the one the merge already has
    PassedOver,  // another than the merge's, which stays: worth telling
};

// A merge keeps the first start address that its inputs give: MERGED,
// empty until one does, takes GIVEN, the next input's, only then.
TMergedStart MergeStartAddress(std::optional<TStartAddress>& merged,
                               const std::optional<TStartAddress>& given);

// --- Cropping -------------------------------------------------------------

struct TCropReport {
    int64_t kept = 0;     // bytes left in the image
    int64_t dropped = 0;  // bytes taken out
};

// Keeps only the bytes inside RANGES (in any order; they may overlap).
TCropReport CropImage(TSparseImage& image, std::span<const TAddressRun> ranges);
// Takes out the bytes inside RANGES.
TCropReport ExcludeFromImage(TSparseImage& image, std::span<const TAddressRun> ranges);

// --- Filling --------------------------------------------------------------

// Every address of RANGE that holds no byte gets FILL; the bytes made.
int64_t FillImageRange(TSparseImage& image, TAddressRun range, uint8_t fill);
// The same from the lowest byte up to END (exclusive): the image padded to
// a size; nothing for an empty image or an END at or below its lowest byte.
int64_t PadImageTo(TSparseImage& image, int64_t end, uint8_t fill);

// --- Swapping -------------------------------------------------------------

struct TSwapReport {
    int64_t words = 0;   // words reversed
    int64_t filled = 0;  // bytes of FILL made in words that were partly written
};

// Reverses the bytes of each aligned word of WIDTH (2 or 4) bytes that
// holds a byte, after filling its unwritten bytes with FILL.
TSwapReport SwapImageBytes(TSparseImage& image, int32_t width, uint8_t fill);

// --- CRCs, checksums, digests and lengths stored in the image ------------

// A check value over a range of the image, stored at an address. A length
// is the number of addresses in its range; its place may lie inside the
// range, which then counts the field itself.
struct TCheckValueRequest {
    enum class TKind { Crc, Sum, Digest, Length };
    enum class TSumForm { Plain, Negate, Complement };
    TKind kind = TKind::Crc;
    TCrcModel model;                     // Crc
    int32_t sumWidth = 8;                // Sum: 8, 16 or 32 bits, the sum kept to them
    TSumForm sumForm = TSumForm::Plain;  // Negate: two's complement; Complement: ones'
    std::optional<int64_t> at;           // default: right after the highest byte
    std::optional<TAddressRun> over;     // default: from the lowest byte up to AT
    bool bigEndian = false;              // the value's bytes, most significant first
    // Each 32-bit little-endian word fed most significant byte first, as
    // the CRC units of many microcontrollers take them.
    bool wordsLittleEndian32 = false;
    TDigestKind digest = TDigestKind::Sha256;  // Digest: stored in its own byte order
    int32_t lengthSize = 4;                    // Length: 2 or 4 bytes
};

enum class TCheckValueFault {
    None,
    EmptyImage,     // no data to set the default range or address by
    EmptyRange,     // the range holds no address
    PastTheTop,     // the value would reach past 0xFFFFFFFF
    AtInsideRange,  // the value's place lies in its own range
    AtOnData,       // the value's place already holds data
    PartialWord,    // words=le32 over a range that is no whole number of words
    NothingStored,  // a value to check whose place holds no data
    TooLong,        // a length that its field cannot hold
};

struct TCheckValueReport {
    TAddressRun over;  // the range the value was computed over
    int64_t at = 0;    // where it is stored
    int32_t size = 0;  // its bytes
    uint64_t value = 0;            // all but Digest
    std::vector<uint8_t> digest;   // Digest
    int64_t gapBytes = 0;  // addresses in the range without data, counted as the fill
    TAddressRun data{};    // AtOnData: the run of data the place lies on
    TCheckValueFault fault = TCheckValueFault::None;
};

// The bytes the value takes: a CRC's width rounded up to bytes, a sum's,
// a digest's, a length's field.
int32_t CheckValueSize(const TCheckValueRequest& request);

// The range, the place and the value of REQUEST over IMAGE, gaps counted as
// FILL; nothing is stored. REPORT.fault says why there is none.
TCheckValueReport ComputeCheckValue(const TSparseImage& image, const TCheckValueRequest& request,
                                    uint8_t fill);
// The same, and the value stored at its place: false, with IMAGE as it was,
// at a fault.
bool StoreCheckValue(TSparseImage& image, const TCheckValueRequest& request, uint8_t fill,
                     TCheckValueReport* report = nullptr);

// The value stored at the place of REQUEST compared with the one its range
// gives: the place must hold data. By default the place is the image's last
// bytes (the value appended) and the range all data below it.
struct TCheckValueCheck {
    TCheckValueReport computed;     // fault set when there is nothing to compare
    std::optional<uint64_t> found;  // the value the place holds
    std::vector<uint8_t> foundDigest;  // Digest: the bytes the place holds
    bool Matches() const {
        if (!computed.digest.empty()) return found && foundDigest == computed.digest;
        return found && *found == computed.value;
    }
};
TCheckValueCheck CheckStoredValue(const TSparseImage& image, const TCheckValueRequest& request,
                                  uint8_t fill);

// --- Stamps ---------------------------------------------------------------

struct TStampReport {
    int64_t replaced = 0;  // bytes that were there before
    int64_t changed = 0;   // of them, those that got another value
};

// Writes BYTES at ADDRESS (they end at kAddressLimit at most), over any
// data there.
TStampReport StampImage(TSparseImage& image, int64_t address, std::span<const uint8_t> bytes);

// A copy of IMAGE with bytes of its own, as a series of files each changed
// on its own needs.
TSparseImage CopyImage(const TSparseImage& image);

// --- Steps in order -------------------------------------------------------

// One operation on the merged image, as a front end lists them in the
// order the user gave; each kind names what it needs.
struct TCropStep {
    std::vector<TAddressRun> ranges;  // the bytes kept: those inside any of them
};
struct TExcludeStep {
    std::vector<TAddressRun> ranges;  // the bytes taken out
};
struct TFillRangeStep {
    TAddressRun range;  // every unwritten address of it gets the fill
};
struct TPadToStep {
    int64_t end = 0;  // exclusive: the image filled from its lowest byte up to here
};
struct TSwapStep {
    int32_t width = 2;  // 2 or 4 bytes a word
};
struct TCheckValueStep {
    TCheckValueRequest request;
};
struct TStampStep {
    int64_t at = 0;  // where the first byte goes
    std::vector<uint8_t> bytes;
};
using TImageStep = std::variant<TCropStep, TExcludeStep, TFillRangeStep, TPadToStep, TSwapStep,
                                TCheckValueStep, TStampStep>;

// What FillImageRange and PadImageTo did.
struct TFillReport {
    int64_t filled = 0;  // bytes of the fill made
};

// What one step did, by its kind: TCropReport for a crop or an exclusion,
// TFillReport for a fill or a pad, TSwapReport, TCheckValueReport, and
// TStampReport for a stamp.
using TStepReport =
    std::variant<TCropReport, TFillReport, TSwapReport, TCheckValueReport, TStampReport>;

// False for a step refused (a check value with a fault), after which none
// ran.
bool StepDone(const TStepReport& report);

// Applies STEPS to IMAGE in order, FILL for what they fill; a report each
// up to the first step refused, which is the last.
std::vector<TStepReport> ApplyImageSteps(TSparseImage& image, std::span<const TImageStep> steps,
                                         uint8_t fill);

// --- Comparing ------------------------------------------------------------

// A run of consecutive addresses where two images differ in one way.
struct TDifferenceRun {
    enum class TKind {
        Differ,        // both hold bytes there, with other values
        OnlyInFirst,   // only the first image holds bytes there
        OnlyInSecond,  // only the second does
    };
    TKind kind = TKind::Differ;
    int64_t first = 0, end = 0;  // [first, end)
    // Differ: the values at FIRST, in the first image and in the second.
    uint8_t firstValue = 0, secondValue = 0;
    bool operator==(const TDifferenceRun&) const = default;
};

struct TCompareOptions {
    // Bytes of this value count as absent on both sides, as erased flash
    // reads whether it was written or not.
    std::optional<uint8_t> empty;
    // How many runs the comparison lists; the rest are only counted.
    size_t runsListed = 16;
};

struct TImageComparison {
    std::vector<TDifferenceRun> runs;  // the first runsListed, by address
    int64_t runCount = 0;              // every run
    int64_t bytesDiffering = 0, bytesOnlyInFirst = 0, bytesOnlyInSecond = 0;
    bool Same() const { return runCount == 0; }
};

// Where FIRST and SECOND differ, as runs. Linear in the pieces of both and
// the bytes they share; it holds nothing of either image.
TImageComparison CompareImages(const TSparseImage& first, const TSparseImage& second,
                               const TCompareOptions& options = {});

}  // namespace bq
