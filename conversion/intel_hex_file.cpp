#include "conversion/fileformatreader.h"

namespace bq {

namespace {

template <class TImage>
int32_t SaveImage(const std::string& fileName, const TImage& image, const TSaveOptions& options,
                  TSaveReport* report) {
    TReplacingFileStream stream(fileName, options.sync, options.progress, options.waiting);
    int64_t records = 0;
    int32_t result = WriteIntelHex(stream, image, options, &records);
    // The last lines are still in the stream's buffer: only a flushed,
    // synced and renamed file counts as written.
    if (result == 0 && !stream.Commit()) result = -1;
    if (report != nullptr) {
        report->records = records;
        report->failure = result == 0 ? TWriteFailure{} : stream.Failure();
        report->leftovers = stream.Leftovers();
    }
    return result;
}

}  // namespace

int32_t SaveIntelHexFile(const std::string& fileName, const TImageView& image,
                         const TSaveOptions& options, TSaveReport* report) {
    return SaveImage(fileName, image, options, report);
}

int32_t SaveIntelHexFile(const std::string& fileName, const TSparseImage& image,
                         const TSaveOptions& options, TSaveReport* report) {
    return SaveImage(fileName, image, options, report);
}

}  // namespace bq
