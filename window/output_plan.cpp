#include "window/output_plan.h"

#include <algorithm>
#include <cctype>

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
        blocks += end - first + 1 - (first == last ? 1 : 0);
        last = end;
    }
    if (!runs.empty() && runs.front().first < kBlock) --blocks;
    return std::max<int64_t>(blocks, 0);
}

int32_t SRecordAddressBytes(int64_t highest) {
    return highest <= 0xFFFF ? 2 : highest <= 0xFFFFFF ? 3 : 4;
}

}  // namespace

TOutputEstimate EstimateOutput(TWrittenFormat format, TFillMode fill,
                               std::span<const TAddressRun> runs, int32_t dataSize) {
    TOutputEstimate estimate;
    if (runs.empty()) return estimate;
    estimate.dataBytes = RunBytes(runs);
    std::vector<TAddressRun> written;
    if (fill == TFillMode::None)
        written.assign(runs.begin(), runs.end());
    else
        written.push_back({fill == TFillMode::Zero ? 0 : runs.front().first, runs.back().end});
    estimate.addresses = RunBytes(written);
    if (format == TWrittenFormat::Binary) {
        estimate.outputBytes = estimate.addresses;
        return estimate;
    }
    // Each data record: its fields' overhead and two digits a byte, then
    // CR LF; Intel HEX adds an address record per block, S-records a
    // header, a count and a termination record.
    const int64_t highest = runs.back().end - 1;
    const bool sRecords = format == TWrittenFormat::SRecords;
    const int32_t addressBytes = SRecordAddressBytes(highest);
    const int32_t recordSize = RecordDataSize(
        sRecords ? TRecordFormat::SRecords : TRecordFormat::IntelHex, dataSize, addressBytes);
    const int64_t records = DataRecordCount(written, recordSize);
    const int64_t perRecord =
        sRecords ? 1 + 1 + 2 + 2 * addressBytes + 2 + 2 : 1 + 2 + 4 + 2 + 2 + 2;
    estimate.outputBytes = records * perRecord + 2 * estimate.addresses;
    estimate.outputBytes += sRecords ? 3 * (8 + 2 * 4) + 2 * 64 : BlocksTouched(written) * 17 + 13;
    return estimate;
}

bool AsksAboutFill(const TOutputEstimate& estimate) {
    return estimate.outputBytes > kLargeOutput && estimate.addresses > 0 &&
           estimate.FillBytes() * 100 >= estimate.addresses * 99;
}

std::optional<TStartAddress> StartAddressWritten(TWrittenFormat format, TFillMode fill,
                                                 const std::optional<TStartAddress>& loaded) {
    if (format == TWrittenFormat::Binary) return std::nullopt;
    if (format == TWrittenFormat::IntelHex && fill == TFillMode::Zero) return std::nullopt;
    return loaded;
}

TFormatFiles FilesOfFormat(TWrittenFormat format) {
    switch (format) {
        case TWrittenFormat::SRecords:
            return {"S-records", ".s19", "S-records (*.s19 *.s28 *.s37 *.srec *.mot)"};
        case TWrittenFormat::Binary:
            return {"Binary", ".bin", "Binary (*.bin)"};
        case TWrittenFormat::IntelHex:
            break;
    }
    return {"Intel HEX", ".hex", "Intel HEX (*.hex *.ihx *.ihex *.a43 *.a90)"};
}

std::vector<std::string> SaveFilters(TWrittenFormat format) {
    std::vector<std::string> filters = {FilesOfFormat(format).filter};
    for (const TWrittenFormat other :
         {TWrittenFormat::IntelHex, TWrittenFormat::SRecords, TWrittenFormat::Binary})
        if (other != format) filters.emplace_back(FilesOfFormat(other).filter);
    filters.emplace_back("All files (*)");
    return filters;
}

std::string ProposedSaveName(const std::string& loaded, TWrittenFormat format) {
    if (loaded.empty()) return loaded;
    const auto [stem, extension] = SplitExtension(loaded);
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The filter's own list of patterns, "*.hex *.ihx ...".
    const std::string filter = FilesOfFormat(format).filter;
    if (!lower.empty() && filter.find("*" + lower + " ") != std::string::npos) return loaded;
    if (!lower.empty() && filter.find("*" + lower + ")") != std::string::npos) return loaded;
    return stem + FilesOfFormat(format).extension;
}

}  // namespace bq
