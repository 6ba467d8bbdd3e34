#include "cli/write.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <memory>

#include "bytequill/memory_text.h"
#include "cli/messages.h"
#include "cli/report.h"
#include "platform/replacing_file_stream.h"
#include "platform/sysutils.h"
#include "platform/terminal.h"

namespace bq::cli {
namespace {

std::string OutputName(const std::string& output) {
    return output == "-" ? "standard output" : output;
}

// Reads the written file back with the reader of its format and compares
// it with what was written: the same runs of addresses, and the same bytes
// in them.
void Verify(const TSparseImage& image, const TFormatDescription& format, const TSaveOptions& save,
            const std::string& fileName) {
    TFileStream stream(fileName, TFileMode::OpenRead);
    const std::string name = "\"" + ExpandFileName(fileName) + "\"";
    const TReadBackComparison found = CompareReadBack(stream, image, format, save);
    switch (found.outcome) {
        case TReadBackOutcome::Same:
            return;
        case TReadBackOutcome::NotReadable:
            throw Exception("Verification failed: " + name + " does not read back as " +
                            std::string(format.title));
        case TReadBackOutcome::OtherAddresses:
            // Bytes as they stand have no addresses of their own: only
            // their length can be other.
            throw Exception("Verification failed: " + name +
                            (format.writer->countNoun.empty()
                                 ? " has another length than written"
                                 : " holds other addresses than those written"));
        case TReadBackOutcome::OtherStartAddress:
            throw Exception("Verification failed: " + name + " holds another start address than " +
                            (save.startAddress ? DescribeStartAddress(*save.startAddress)
                                               : std::string("none")));
        case TReadBackOutcome::Differs:
            break;
    }
    throw Exception("Verification failed: " + name + " differs from the image at address " +
                    HexAddress(found.address));
}

// Writes the runs of IMAGE that SAVE.fill chooses to OPTIONS.output, a file
// or standard output, in its format; --verify reads the file back.
void Write(const TOptions& options, const TSparseImage& image, const TSaveOptions& save,
           int64_t& records) {
    const TFormatDescription& format = FormatOf(options.outputFormat);
    if (options.output == "-") {
        const std::unique_ptr<THandleStream> stream = StandardOutputStream();
        THandleStream& output = *stream;
        const bool written = WriteImage(output, image, format, save, &records) == 0;
        if (!output.Flush() || !written)
            throw Exception("standard output: " + SysErrorMessage(output.LastError()));
        return;
    }
    TSaveReport saved;
    TSaveOptions withNotes = save;
    withNotes.waiting = [&options] {
        PrintLines("", options.output + ": another process holds a lock on it; waiting at most " +
                           std::to_string(options.waitSeconds) + " s");
    };
    const int32_t result = SaveImageFile(options.output, image, format, withNotes, &saved);
    for (const TLeftover& leftover : saved.leftovers) Warn(DescribeLeftover(leftover));
    records = saved.records;
    if (result != 0) throw Exception(options.output + ": " + DescribeWriteFailure(saved.failure));
    if (options.verify) Verify(image, format, save, options.output);
}

// " -> fw.hex: 2 records", the end of a summary line.
std::string OutputPart(const TOptions& options, const TSparseImage& image, int64_t records) {
    std::string part = " -> " + OutputName(options.output) + ": ";
    const TFormatDescription& format = FormatOf(options.outputFormat);
    if (format.writer->countNoun.empty()) {
        const int64_t origin = BinaryOrigin(image, options.fill);
        part += Counted(image.End() - origin, "byte") + " from " + HexAddress(origin);
    } else {
        part += Counted(records, format.writer->countNoun);
    }
    if (options.verify) part += ", verified";
    return part;
}

// "fw.s19: S-record, 18 bytes, 0x00000000 to 0x00000011", the summary's
// part before the output's.
std::string LoadPart(const TOptions& options, const std::string& input, const TLoadReport& report,
                     const TSparseImage& image) {
    std::string line = input + ": " + FormatName(report.format);
    if (report.missingEndAccepted) line += " without an end record";
    if (const TDecline* reason = report.BinaryReason())
        line += " (" + std::string(FormatName(reason->format)) +
                " reader: " + DescribeDecline(reason->format, reason->reader) + ")";
    // Without the fill, the bytes that records wrote; else the image's.
    line += ", " + Counted(options.fill == TFillMode::Zero || report.format == TImageFormat::Binary
                               ? report.length
                               : report.BytesWritten(),
                           "byte");
    if (report.format != TImageFormat::Binary && !report.runs.empty()) {
        line += ", " + DescribeRange(report.LowestAddress(), report.HighestAddress());
        // The share of what is written that no record wrote.
        const int64_t output = options.fill == TFillMode::Zero   ? image.End()
                               : options.fill == TFillMode::Gaps ? image.End() - image.First()
                                                                 : image.BytesHeld();
        const int64_t fill = output - report.BytesWritten();
        if (2 * fill > output) line += ", " + DescribeShare(fill, output) + " fill";
    }
    return line;
}

// Several inputs, or one moved: "boot.hex: Intel HEX, app.bin: binary;
// 2048 bytes, 0x08000000 to 0x080007FF -> fw.hex: 66 records"
std::string MergedSummaryLine(const TOptions& options, const std::vector<std::string>& inputs,
                              const TSparseImage& image, int64_t common, int64_t records) {
    std::string line;
    for (const std::string& input : inputs) line += (line.empty() ? "" : ", ") + input;
    line += "; " + Counted(image.BytesHeld(), "byte");
    if (!image.Empty()) line += ", " + DescribeRange(image.First(), image.End() - 1);
    // Bytes that several inputs write alike need no choice, but are told.
    if (common > 0) line += ", " + Counted(common, "byte") + " written alike by two inputs";
    return line + OutputPart(options, image, records);
}

// Data at or above 2 GiB are too far from address 0 to be written from there.
void CheckFillFromZero(const TOptions& options, const TLoadReport& report) {
    if (options.fill != TFillMode::Zero || report.length <= kImageLimit) return;
    throw Exception(
        OutputName(options.output) + ": the data reach " + HexAddress(report.HighestAddress()) +
        "; written with --fill=zero from address 0 the output would be " +
        DescribeSize(options.outputFormat == TImageFormat::Binary
                         ? report.length
                         : IntelHexTextSize(report.length, options.dataSize)) +
        "; --fill=gaps writes only " +
        DescribeRange(report.LowestAddress(), report.HighestAddress()) + "; nothing was written");
}

// Without --fill, an output that would cover more than 64 MiB of
// addresses, 99% of them fill, is not written: a few KiB at 0x08000000 are
// 128 MiB from address 0, which nobody who left the choice to the default
// meant. The window asks at the same point; here the note names the
// choices, and an explicit --fill writes what it says.
void CheckMostlyFill(const TOptions& options, const TSparseImage& image) {
    constexpr int64_t kLargeOutput = int64_t{64} << 20;
    if (options.fillGiven || options.fill == TFillMode::None || image.Empty()) return;
    const bool fromZero = options.fill == TFillMode::Zero;
    const int64_t span = image.End() - (fromZero ? 0 : image.First());
    const int64_t data = image.BytesHeld();
    if (span <= kLargeOutput || (span - data) * 100 < span * 99) return;
    const std::string onlyData =
        Counted(data, "byte") + ", " + DescribeRange(image.First(), image.End() - 1);
    const TFormatDescription& format = FormatOf(options.outputFormat);
    const bool noGaps = format.writer != nullptr && !format.writer->keepsGaps;
    throw ENoted(
        OutputName(options.output) + ": written " +
            (fromZero ? "from address 0" : "from the lowest address") +
            ", the output would cover " + DescribeSize(span) + " of addresses, " +
            DescribeShare(span - data, span) + " of them fill, for " + onlyData +
            "; nothing was written",
        noGaps ? "a " + std::string(format.name) +
                     " file has no gaps: -O intel-hex or -O s-records with --fill=none "
                     "writes only the data; --fill=gaps writes the " +
                     std::string(format.name) + " file all the same"
               : "--fill=none writes only the data (" + onlyData +
                     "), as objcopy and srec_cat write them; --fill=zero writes from address 0 "
                     "all the same");
}

// The S-record choices that depend on the image: the address length, and
// whether the data size fits it.
void SetUpSRecords(const TOptions& options, const TSparseImage& image, TSaveOptions& save) {
    save.writeHeader = options.header;
    if (options.output != "-") save.header = ExtractFileName(options.output);
    save.addressLength = options.addressLength;
    // A name that says its records (.s28 for S2, .s37 for S3) gets them at
    // least, where the data size fits them; --address-length says otherwise.
    if (options.addressLength == 0 && options.output != "-") {
        const std::string name = ExtractFileName(options.output);
        const size_t dot = name.rfind('.');
        std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const int32_t named = extension == "s28" ? 3 : extension == "s37" ? 4 : 0;
        if (named > SRecordAddressLength(image, save) &&
            options.dataSize <= LargestSRecordData(named))
            save.addressLength = named;
    }
    const int32_t length = SRecordAddressLength(image, save);
    if (!image.Empty() && image.End() - 1 > (int64_t{1} << (8 * length)) - 1)
        throw Exception(OutputName(options.output) + ": the data reach " +
                        HexAddress(image.End() - 1) + ", beyond S-records with " +
                        std::to_string(length) + "-byte addresses; nothing was written");
    CheckSRecordDataSize(options.dataSize, length);
}

// C arrays: named after OUTPUT unless --c-name names them, and a header
// with its guard where OUTPUT is one.
void SetUpCArray(const TOptions& options, TSaveOptions& save) {
    if (options.output == "-") return;
    std::string base = ExtractFileName(options.output);
    const size_t dot = base.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : base.substr(dot + 1);
    save.cHeader = extension == "h" || extension == "hh" || extension == "hpp";
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    save.cName = CIdentifierOf(base);
}

// What the report tells of an output once it is written: its size and
// SHA-256 read back from the file, the CRC-32 of the image's bytes that it
// holds.
void RecordOutput(const TOptions& options, const TSparseImage& image, const TSaveOptions& save,
                  int64_t records) {
    const TFormatDescription& format = FormatOf(options.outputFormat);
    // A format of bytes as they stand holds them from its origin on.
    const bool binary = format.writer->countNoun.empty();
    TReportOutput output;
    output.path = options.output;
    // The dependency file needs only the names; a report and a series'
    // list the facts.
    if (!options.reportFile && !options.serialCsv)
        return options.record->AddOutput(std::move(output));
    output.format = std::string(format.name);
    if (!binary) output.records = records;
    std::vector<TAddressRun> runs;
    if (binary && !image.Empty())
        runs.push_back({BinaryOrigin(image, save.fill), image.End()});
    else if (!binary)
        runs = RunsToWrite(image, save.fill);
    TCrc crc(*FindCrcModel("CRC-32"));
    std::vector<uint8_t> block(1 << 16);
    for (const TAddressRun& run : runs) {
        output.dataBytes += run.end - run.first;
        for (int64_t at = run.first; at < run.end;) {
            const auto count = static_cast<size_t>(
                std::min<int64_t>(static_cast<int64_t>(block.size()), run.end - at));
            image.Read(at, {block.data(), count}, save.fillByte);
            crc.Update(block.data(), count);
            at += static_cast<int64_t>(count);
        }
    }
    output.imageCrc32 = static_cast<uint32_t>(crc.Value());
    if (options.output != "-") {
        TFileStream stream(options.output, TFileMode::OpenRead);
        TDigest digest(TDigestKind::Sha256);
        int64_t size = 0;
        for (;;) {
            const int32_t got = stream.Read(block.data(), static_cast<int32_t>(block.size()));
            if (got <= 0) break;
            digest.Update(block.data(), static_cast<size_t>(got));
            size += got;
        }
        output.size = size;
        TCheckValueReport value;
        value.digest = digest.Finish();
        output.sha256 = CheckValueText(value);
    }
    options.record->AddOutput(std::move(output));
}

// ELF INPUTs alone are written as their tool chains write them: only the
// sections' bytes, with the entry point, unless the options say otherwise.
// Inputs that are all containers of a boot loader (UF2, DfuSe), or such
// containers and ELF files, hold only their data, far from address 0:
// they are written so too, unless the options say otherwise.
TOptions WithContainerDefaults(const TOptions& given) {
    TOptions options = given;
    if (!options.fillGiven && FormatOf(options.outputFormat).writer->keepsGaps)
        options.fill = TFillMode::None;
    return options;
}

TOptions WithElfDefaults(const TOptions& given) {
    TOptions options = WithContainerDefaults(given);
    if (!options.startAddressGiven) options.keepStartAddress = true;
    return options;
}

}  // namespace

std::vector<TOptions> OutputTargets(const TOptions& options, bool allElf, bool allContainers) {
    std::vector<TOptions> targets;
    for (const TOutputOperand& output : options.outputs) {
        TOptions target = options;
        target.inputs.clear();
        target.output = output.name;
        target.outputFormat = output.format;
        target.fill = output.fill;
        targets.push_back(allElf          ? WithElfDefaults(target)
                          : allContainers ? WithContainerDefaults(target)
                                          : std::move(target));
    }
    return targets;
}

void CheckOutputsApart(std::span<const TOptions> targets) {
    std::map<std::string, std::string> files;  // each name by the file it leads to
    for (const TOptions& target : targets) {
        if (target.output == "-") continue;
        std::string file;
        try {
            file = TargetIdentity(target.output);
        } catch (const EFileError&) {
            continue;
        }
        if (const auto [where, added] = files.emplace(file, target.output); !added)
            throw Exception("OUTPUT '" + where->second + "' and OUTPUT '" + target.output +
                            "' are the same file; nothing was written");
    }
}

void CheckDroppedStartAddress(std::span<const TOptions> targets, const std::string& dropped) {
    const auto writes = [](const TOptions& target) {
        return target.keepStartAddress && !target.startAddress &&
               (target.outputFormat == TImageFormat::IntelHex ||
                target.outputFormat == TImageFormat::SRecords);
    };
    const auto writing = std::find_if(targets.begin(), targets.end(), writes);
    if (dropped.empty() || writing == targets.end()) return;
    if (writing->startAddressGiven) throw Exception(dropped + "; nothing was written");
    Warn(dropped + ", so the output has none of it (--start-address=keep refuses instead)");
}

void WriteOutput(const TOptions& options, const TSparseImage& image, TLoadReport report,
                 const TSummary& summary, const std::string& notes) {
    if (summary.merged) {
        report.runs = image.Runs();
        report.length = image.End();
    }
    CheckFillFromZero(options, report);
    // A data size too large for the S-records is a usage error: told first.
    if (options.outputFormat == TImageFormat::SRecords)
        CheckSRecordDataSize(options.dataSize,
                             SRecordAddressLength(image, {.addressLength = options.addressLength}));
    CheckMostlyFill(options, image);
    if (options.fillWarning && options.fill == TFillMode::Zero && summary.dataAtAddresses &&
        report.length > (1 << 20) && 2 * report.FillBytes() > report.length)
        Warn(OutputName(options.output) + ": " + DescribeShare(report.FillBytes(), report.length) +
             " of the " + std::to_string(report.length) +
             "-byte image is fill; --fill=none writes only the data, as objcopy and srec_cat "
             "do; --fill=gaps writes " +
             DescribeRange(report.LowestAddress(), report.HighestAddress()));
    TSaveOptions save;
    // The data size asked for, else the format's own (TI-TXT's 16 a line).
    const int32_t ownDataSize = FormatOf(options.outputFormat).writer->defaultDataSize;
    save.dataSize = options.dataSizeGiven || ownDataSize == 0 ? options.dataSize : ownDataSize;
    save.addressRecords = options.addressRecords;
    save.fill = options.fill;
    save.fillByte = options.fillByte;
    if (options.outputFormat == TImageFormat::SRecords) SetUpSRecords(options, image, save);
    if (options.outputFormat == TImageFormat::CArray) SetUpCArray(options, save);
    if (options.keepStartAddress) save.startAddress = report.startAddress;
    save.sync = options.sync;
    save.waitSeconds = options.waitSeconds;
    // What the inputs' own format options were, unless given anew.
    save.formatOptions = report.writtenWith;
    save.formatOptions.insert(save.formatOptions.end(), options.formatOptions.begin(),
                              options.formatOptions.end());
    // The summary's part of the load needs the runs, which scattered
    // records make as many as the image's pieces: it is made now, and the
    // runs go before the write's buffers come.
    const std::string loaded =
        options.quiet || summary.merged ? "" : LoadPart(options, summary.input, report, image);
    std::vector<TAddressRun>().swap(report.runs);
    int64_t records = 0;
    Write(options, image, save, records);
    if (options.record) RecordOutput(options, image, save, records);
    if (!options.quiet)
        std::cerr << notes
                  << (summary.merged ? MergedSummaryLine(options, summary.inputs, image,
                                                         summary.common, records)
                                     : loaded + OutputPart(options, image, records))
                  << "\n";
}

void WriteOutputs(std::span<const TOptions> targets, const TSparseImage& image, TLoadReport report,
                  const TSummary& summary, const std::string& notes) {
    for (size_t i = 0; i < targets.size(); ++i)
        WriteOutput(targets[i], image, i + 1 == targets.size() ? std::move(report) : report,
                    summary, i == 0 ? notes : "");
}

bool WriteTextFile(const TOptions& options, const std::string& fileName, const std::string& text) {
    try {
        TReplacingFileStream stream(fileName, options.sync, {}, {}, options.waitSeconds);
        const bool written = stream.Write(text.data(), static_cast<int32_t>(text.size())) ==
                             static_cast<int32_t>(text.size());
        if (stream.Commit() && written) return true;
        PrintLines("", fileName + ": " + DescribeWriteFailure(stream.Failure()));
    } catch (const EFileError& error) {
        PrintLines("", error.FileName() + ": " + error.Reason());
    } catch (...) {
        PrintLines("", fileName + ": " + CurrentExceptionMessage());
    }
    return false;
}

bool WriteReport(const TOptions& options, const TRunReport& record) {
    const std::string json = record.Json();
    if (options.reportFile->empty()) {
        std::cout << json << std::flush;
        return static_cast<bool>(std::cout);
    }
    return WriteTextFile(options, *options.reportFile, json);
}

bool WriteDependencyFile(const TOptions& options, const TRunReport& record) {
    std::vector<std::string> targets, prerequisites;
    for (const TReportOutput& output : record.Outputs())
        if (output.path != "-") targets.push_back(output.path);
    for (const TInputOperand& input : options.inputs)
        if (input.NamesFile()) prerequisites.push_back(input.name);
    for (const std::string& read : record.Dependencies()) prerequisites.push_back(read);
    return WriteTextFile(options, *options.depfile, DependencyRule(targets, prerequisites));
}

}  // namespace bq::cli
