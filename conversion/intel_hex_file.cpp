#include "conversion/fileformatreader.h"

namespace bq {

int32_t SaveIntelHexImage(const std::string& fileName, std::span<const uint8_t> image,
                          int32_t dataSize, TAddressRecords addressRecords, TWriteFailure* failure,
                          const TProgress& progress) {
    TReplacingFileStream stream(fileName);
    int32_t result = WriteIntelHex(stream, image, dataSize, addressRecords, progress);
    // The last lines are still in the stream's buffer: only a flushed,
    // synced and renamed file counts as written.
    if (result == 0 && !stream.Commit()) result = -1;
    if (failure != nullptr) *failure = result == 0 ? TWriteFailure{} : stream.Failure();
    return result;
}

int32_t SaveIntelHexRuns(const std::string& fileName, std::span<const uint8_t> image,
                         std::span<const TAddressRun> runs, const TIntelHexLayout& layout,
                         bool sync, int64_t* records, TWriteFailure* failure) {
    TReplacingFileStream stream(fileName, sync);
    int32_t result = WriteIntelHexRuns(stream, image, runs, layout, records);
    if (result == 0 && !stream.Commit()) result = -1;
    if (failure != nullptr) *failure = result == 0 ? TWriteFailure{} : stream.Failure();
    return result;
}

int32_t SaveIntelHexFile(const std::string& fileName, const std::string& content, int32_t dataSize,
                         TWriteFailure* failure) {
    const std::span bytes(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    return SaveIntelHexImage(fileName, bytes, dataSize, TAddressRecords::Auto, failure);
}

}  // namespace bq
