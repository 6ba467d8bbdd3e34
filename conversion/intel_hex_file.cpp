#include "conversion/fileformatreader.h"

namespace bq {

int32_t SaveIntelHexImage(const std::string& fileName, std::span<const uint8_t> image,
                          int32_t dataSize, TAddressRecords addressRecords, int* error) {
    TReplacingFileStream stream(fileName);
    int32_t result = WriteIntelHex(stream, image, dataSize, addressRecords);
    // The last lines are still in the stream's buffer: only a flushed,
    // closed and renamed file counts as written.
    if (result == 0 && !stream.Commit()) result = -1;
    if (error != nullptr) *error = result == 0 ? 0 : stream.LastError();
    return result;
}

int32_t SaveIntelHexRuns(const std::string& fileName, std::span<const uint8_t> image,
                         std::span<const TAddressRun> runs, const TIntelHexLayout& layout,
                         int64_t* records, int* error) {
    TReplacingFileStream stream(fileName);
    int32_t result = WriteIntelHexRuns(stream, image, runs, layout, records);
    if (result == 0 && !stream.Commit()) result = -1;
    if (error != nullptr) *error = result == 0 ? 0 : stream.LastError();
    return result;
}

int32_t SaveIntelHexFile(const std::string& fileName, const std::string& content, int32_t dataSize,
                         int* error) {
    const std::span bytes(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    return SaveIntelHexImage(fileName, bytes, dataSize, TAddressRecords::Auto, error);
}

}  // namespace bq
