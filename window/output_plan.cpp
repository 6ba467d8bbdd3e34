/*
 * Works out what a write would produce without writing it. EstimateOutput first settles which
 * addresses the fill mode covers, then reckons the file's size from the record layout of the
 * format; AsksAboutFill judges that estimate. The remaining functions decide whether the start
 * address is carried and build the save dialog's filters and proposed name from the format's
 * description. Nothing is kept between calls. The runs have to be sorted and apart, since the
 * first and last stand for the whole span.
 */
#include "window/output_plan.h"

#include <algorithm>
#include <cctype>

#include "bytequill/formats.h"
#include "window/run_files.h"

namespace bq {

namespace {

// Distinct 64 KiB blocks that RUNS touch: one address record each, but
// for the first block when it is block 0.
int64_t BlocksTouched(std::span<const TAddressRun> runs) {
    constexpr int64_t kBlock = int64_t{1} << 16;
    int64_t blocks = 0, last = -1;
    for (const TAddressRun& run : runs) {
        if (run.end <= run.first) continue;
        const int64_t first = run.first / kBlock, end = (run.end - 1) / kBlock;
        // In sorted runs only the block where the previous run ended can be met again. For
        // 0x10000-0x10010 and 0x1FFF0-0x20010 the first run counts block 1, the second blocks 1
        // and 2 less the shared one: 2 in all.
        blocks += end - first + 1 - (first == last ? 1 : 0);
        last = end;
    }
    if (!runs.empty() && runs.front().first < kBlock) --blocks;
    // A lone empty run in block 0 would otherwise give -1.
    return std::max<int64_t>(blocks, 0);
}

// The narrowest address that holds HIGHEST: 0xFFFF takes 2 bytes, 0x10000 takes 3, 0x1000000 takes
// 4.
int32_t SRecordAddressBytes(int64_t highest) {
    return highest <= 0xFFFF ? 2 : highest <= 0xFFFFFF ? 3 : 4;
}

}  // namespace

TOutputEstimate EstimateOutput(TImageFormat format, TFillMode fill,
                               std::span<const TAddressRun> runs, int32_t dataSize) {
    TOutputEstimate estimate;
    // Also guards the front() and back() below, which need at least one run.
    if (runs.empty()) return estimate;
    estimate.dataBytes = RunBytes(runs);
    // The addresses the file covers. Runs 0x100-0x110 and 0x200-0x210 hold 32 bytes: without fill
    // 32 addresses are written, from address 0 it is 0x210 = 528, and from the first run 0x110 =
    // 272.
    std::vector<TAddressRun> written;
    if (fill == TFillMode::None)
        written.assign(runs.begin(), runs.end());
    else
        written.push_back({fill == TFillMode::Zero ? 0 : runs.front().first, runs.back().end});
    estimate.addresses = RunBytes(written);
    // Bytes as they stand (binary and its like) are the addresses; other
    // record formats than these two are reckoned as Intel HEX is.
    const TFormatDescription& description = FormatOf(format);
    if (description.writer == nullptr || description.writer->countNoun.empty()) {
        estimate.outputBytes = estimate.addresses;
        return estimate;
    }
    // Each data record: its fields' overhead and two digits a byte, then
    // CR LF; Intel HEX adds an address record per block, S-records a
    // header, a count and a termination record.
    const int64_t highest = runs.back().end - 1;
    const bool sRecords = format == TImageFormat::SRecords;
    const int32_t addressBytes = SRecordAddressBytes(highest);
    const int32_t recordSize = RecordDataSize(
        sRecords ? TRecordFormat::SRecords : TRecordFormat::IntelHex, dataSize, addressBytes);
    const int64_t records = DataRecordCount(written, recordSize);
    // The characters of a record besides its data: mark, type, count, address, checksum and line
    // end. That is 13 for Intel HEX and, with 4 address bytes, 16 for S-records.
    const int64_t perRecord =
        sRecords ? 1 + 1 + 2 + 2 * addressBytes + 2 + 2 : 1 + 2 + 4 + 2 + 2 + 2;
    estimate.outputBytes = records * perRecord + 2 * estimate.addresses;
    // Intel HEX adds 17 characters for each address record and 13 for the end record; S-records
    // add a flat 176. So 32 bytes in block 0, split into two Intel HEX records, make 2 * 13 + 64 +
    // 13 = 103.
    estimate.outputBytes += sRecords ? 3 * (8 + 2 * 4) + 2 * 64 : BlocksTouched(written) * 17 + 13;
    return estimate;
}

bool AsksAboutFill(const TOutputEstimate& estimate) {
    // Multiplied out to stay in whole numbers: of 1000 addresses, 10 data bytes give 99000 >=
    // 99000 and meet the share, 11 give 98900 and do not. An output of exactly kLargeOutput does
    // not ask.
    return estimate.outputBytes > kLargeOutput && estimate.addresses > 0 &&
           estimate.FillBytes() * 100 >= estimate.addresses * 99;
}

std::optional<TStartAddress> StartAddressWritten(TImageFormat format, TFillMode fill,
                                                 const std::optional<TStartAddress>& loaded) {
    if (format == TImageFormat::SRecords) return loaded;
    if (format == TImageFormat::IntelHex && fill != TFillMode::Zero) return loaded;
    return std::nullopt;
}

std::string SaveFilter(const TFormatDescription& format) {
    std::string patterns;
    for (const std::string_view extension : format.extensions)
        patterns += (patterns.empty() ? "*." : " *.") + std::string(extension);
    return std::string(format.title) + " (" + patterns + ")";
}

std::vector<std::string> SaveFilters(TImageFormat format) {
    std::vector<std::string> filters = {SaveFilter(FormatOf(format))};
    // FORMAT is already in front, so it is passed over here; the others are offered only if they
    // can be written.
    for (const TFormatDescription* other : Formats())
        if (other->CanWrite() && other->format != format) filters.push_back(SaveFilter(*other));
    filters.emplace_back("All files (*)");
    return filters;
}

std::string ProposedSaveName(const std::string& loaded, TImageFormat format) {
    if (loaded.empty()) return loaded;
    const auto [stem, extension] = SplitExtension(loaded);
    // The extension comes with its dot, which the format's list does without. The test for empty
    // is needed because substr(1) of an empty string throws.
    std::string lower = extension.empty() ? "" : extension.substr(1);
    // Only the copy is lowered, so "FW.HEX" matches "hex" and is still proposed in its own case.
    // The unsigned char matters: std::tolower is undefined for negative values.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const TFormatDescription& written = FormatOf(format);
    for (const std::string_view own : written.extensions)
        if (!lower.empty() && lower == own) return loaded;
    // The format's first extension is the one proposed: "dir/fw.bin" becomes "dir/fw.hex" where
    // that is "hex". A format without extensions keeps the name.
    return written.extensions.empty() ? loaded : stem + "." + std::string(written.extensions[0]);
}

}  // namespace bq
