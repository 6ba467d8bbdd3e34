/*
 * Saves images to files as Intel HEX, S-records, raw binary or any format whose description has a
 * writer. The public functions each choose a writer and the record size to report, and SaveFile
 * does the rest: it opens the replacing stream, runs the writer, commits and fills in the report.
 */
#include "bytequill/formats.h"
#include "conversion/fileformatreader.h"

namespace bq {

namespace {

// WRITE puts the file's content into the stream it is given and answers as
// WriteIntelHex does.
// RECORDSIZE is the data size the writer uses, for the report.
template <class TWrite>
int32_t SaveFile(const std::string& fileName, const TSaveOptions& options, int32_t recordSize,
                 TSaveReport* report, TWrite&& write) {
    TReplacingFileStream stream(fileName, options.sync, options.progress, options.waiting,
                                options.waitSeconds);
    // Stays 0 for a writer that does not count records, as with binary files.
    int64_t records = 0;
    int32_t result = write(stream, &records);
    // The last lines are still in the stream's buffer: only a flushed,
    // synced and renamed file counts as written.
    if (result == 0 && !stream.Commit()) result = -1;
    // Reached for failures as well, so the caller can learn the cause. An exception from the
    // writer passes this by and leaves the report as it was.
    if (report != nullptr) {
        report->records = records;
        report->recordSize = recordSize;
        // The stream is asked for its failure only when the result is not 0, whether the writer or
        // the commit caused it.
        report->failure = result == 0 ? TWriteFailure{} : stream.Failure();
        report->leftovers = stream.Leftovers();
    }
    return result;
}

}  // namespace

// Differs from the overload below only in the kind of image handed to WriteIntelHex.
int32_t SaveIntelHexFile(const std::string& fileName, const TImageView& image,
                         const TSaveOptions& options, TSaveReport* report) {
    return SaveFile(fileName, options, RecordDataSize(TRecordFormat::IntelHex, options.dataSize),
                    report, [&](TStream& stream, int64_t* records) {
                        return WriteIntelHex(stream, image, options, records);
                    });
}

int32_t SaveIntelHexFile(const std::string& fileName, const TSparseImage& image,
                         const TSaveOptions& options, TSaveReport* report) {
    return SaveFile(fileName, options, RecordDataSize(TRecordFormat::IntelHex, options.dataSize),
                    report, [&](TStream& stream, int64_t* records) {
                        return WriteIntelHex(stream, image, options, records);
                    });
}

int32_t SaveSRecordFile(const std::string& fileName, const TSparseImage& image,
                        const TSaveOptions& options, TSaveReport* report) {
    // The record size also depends on the address length, which is worked out from the image and
    // the options, so it is settled before the stream is opened.
    return SaveFile(fileName, options,
                    RecordDataSize(TRecordFormat::SRecords, options.dataSize,
                                   SRecordAddressLength(image, options)),
                    report, [&](TStream& stream, int64_t* records) {
                        return WriteSRecords(stream, image, options, records);
                    });
}

int32_t SaveImageFile(const std::string& fileName, const TSparseImage& image,
                      const TFormatDescription& format, const TSaveOptions& options,
                      TSaveReport* report) {
    // Comes before the writer is dereferenced and before a stream exists, so a read-only format
    // throws without touching the file.
    if (!format.CanWrite())
        throw Exception(std::string(format.title) + " files cannot be written, only read");
    const TFormatWriter& writer = *format.writer;
    // The record size comes from the same writer that produces the records, which keeps the report
    // in line with the format.
    return SaveFile(fileName, options, writer.recordSize(image, options), report,
                    [&](TStream& stream, int64_t* records) {
                        return writer.write(stream, image, options, records);
                    });
}

int32_t SaveBinaryFile(const std::string& fileName, const TSparseImage& image,
                       const TSaveOptions& options, TSaveReport* report) {
    // Raw binary has no records, so the size is given as 0 and the lambda ignores the counter.
    return SaveFile(fileName, options, 0, report,
                    [&](TStream& stream, int64_t*) { return WriteBinary(stream, image, options); });
}

}  // namespace bq
