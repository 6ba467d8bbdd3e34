// The saves of every format: each writer into a file that replaces its
// target only once complete, and the report of what was written.
#include <algorithm>

#include "bytequill/formats.h"
#include "conversion/fileformatreader.h"

namespace bq {

int32_t RecordDataSize(TRecordFormat format, int32_t dataSize, int32_t addressLength) {
    return std::clamp(dataSize, 1,
                      format == TRecordFormat::SRecords ? LargestSRecordData(addressLength) : 255);
}

namespace {

// The bytes of fill that FILL writes of IMAGE: the addresses written that
// no record wrote.
int64_t FillWritten(const TSparseImage& image, TFillMode fill) {
    if (image.Empty() || fill == TFillMode::None) return 0;
    return image.End() - (fill == TFillMode::Zero ? 0 : image.First()) - image.BytesHeld();
}
int64_t FillWritten(const TImageView& image, TFillMode fill) {
    if (image.writtenWhole || fill == TFillMode::None) return 0;
    return RunBytes(RunsToWrite(image, fill)) - RunBytes(image.written);
}

// WRITE puts the file's content into the stream it is given and answers as
// WriteIntelHex does.
// DATASIZE is the data size the writer uses, FILLBYTES the fill it writes,
// for the report.
template <class TWrite>
int32_t SaveFile(const std::string& fileName, const TSaveOptions& options, int32_t dataSize,
                 int64_t fillBytes, TSaveReport* report, TWrite&& write) {
    TReplacingFileStream stream(fileName, options.sync, options.progress, options.waiting,
                                options.waitSeconds, options.handleSignals);
    int64_t records = 0;
    int32_t result = write(stream, &records);
    // The last lines are still in the stream's buffer: only a flushed,
    // synced and renamed file counts as written.
    if (result == 0 && !stream.Commit()) result = -1;
    if (report != nullptr) {
        report->records = records;
        report->dataSize = dataSize;
        report->fillBytes = fillBytes;
        report->failure = result == 0 ? TWriteFailure{} : stream.Failure();
        report->leftovers = stream.Leftovers();
    }
    return result;
}

// A flat or a sparse image as Intel HEX.
template <class TImage>
int32_t SaveIntelHex(const std::string& fileName, const TImage& image, const TSaveOptions& options,
                     TSaveReport* report) {
    return SaveFile(fileName, options, RecordDataSize(TRecordFormat::IntelHex, options.dataSize),
                    FillWritten(image, options.fill), report,
                    [&](TStream& stream, int64_t* records) {
                        return WriteIntelHex(stream, image, options, records);
                    });
}

}  // namespace

int32_t SaveIntelHexFile(const std::string& fileName, const TImageView& image,
                         const TSaveOptions& options, TSaveReport* report) {
    return SaveIntelHex(fileName, image, options, report);
}

int32_t SaveIntelHexFile(const std::string& fileName, const TSparseImage& image,
                         const TSaveOptions& options, TSaveReport* report) {
    return SaveIntelHex(fileName, image, options, report);
}

int32_t SaveSRecordFile(const std::string& fileName, const TSparseImage& image,
                        const TSaveOptions& options, TSaveReport* report) {
    return SaveFile(fileName, options,
                    RecordDataSize(TRecordFormat::SRecords, options.dataSize,
                                   SRecordAddressLength(image, options)),
                    FillWritten(image, options.fill), report,
                    [&](TStream& stream, int64_t* records) {
                        return WriteSRecords(stream, image, options, records);
                    });
}

int32_t SaveImageFile(const std::string& fileName, const TSparseImage& image,
                      const TFormatDescription& format, const TSaveOptions& options,
                      TSaveReport* report) {
    if (!format.CanWrite())
        throw Exception(std::string(format.title) + " files cannot be written, only read");
    const TFormatWriter& writer = *format.writer;
    // A format that keeps no gaps writes the data alone as Gaps.
    const TFillMode fill =
        !writer.keepsGaps && options.fill == TFillMode::None ? TFillMode::Gaps : options.fill;
    return SaveFile(fileName, options, writer.dataSize(image, options), FillWritten(image, fill),
                    report, [&](TStream& stream, int64_t* records) {
                        return writer.write(stream, image, options, records);
                    });
}

int32_t SaveBinaryFile(const std::string& fileName, const TSparseImage& image,
                       const TSaveOptions& options, TSaveReport* report) {
    // A binary file has no gaps: only the data count as Gaps.
    const TFillMode fill = options.fill == TFillMode::None ? TFillMode::Gaps : options.fill;
    return SaveFile(fileName, options, 0, FillWritten(image, fill), report,
                    [&](TStream& stream, int64_t*) { return WriteBinary(stream, image, options); });
}

}  // namespace bq
