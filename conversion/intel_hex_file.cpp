#include <cstring>

#include "conversion/fileformatreader.h"

namespace bq {

int32_t SaveIntelHexImage(const std::string& fileName, const TArrayOfByte& image, int32_t dataSize,
                          TAddressRecords addressRecords, int* error) {
    TReplacingFileStream stream(fileName);
    int32_t result = WriteIntelHex(stream, image, dataSize, addressRecords);
    // The last lines are still in the stream's buffer: only a flushed,
    // closed and renamed file counts as written.
    if (result == 0 && !stream.Commit()) result = -1;
    if (error != nullptr) *error = result == 0 ? 0 : stream.LastError();
    return result;
}

int32_t SaveIntelHexFile(const std::string& fileName, const std::string& content, int32_t dataSize,
                         int* error) {
    TArrayOfByte image;
    image.SetLength(static_cast<int32_t>(content.size()));
    if (!content.empty()) std::memcpy(image.Data(), content.data(), content.size());
    return SaveIntelHexImage(fileName, image, dataSize, TAddressRecords::Auto, error);
}

}  // namespace bq
