#include "cli/series.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "bytequill/memory_text.h"
#include "cli/manifest.h"
#include "cli/messages.h"
#include "cli/report.h"
#include "cli/steps.h"
#include "platform/replacing_file_stream.h"
#include "platform/sysutils.h"

namespace bq::cli {
namespace {

// What a series that stopped leaves: the files written before.
std::string SeriesLeft(const std::string& written) {
    return written.empty() ? "no file of the series was written"
                           : "the series stopped; written: " + written;
}

// One file for each name of a series: names that lead to the same file (a
// link, a hard link, "..") would write one number over another. NAMESOF
// gives the OUTPUTs of each of the COUNT numbers; the refusal comes before
// anything is written.
void CheckSeriesNamesApart(size_t count,
                           const std::function<std::vector<std::string>(size_t)>& namesOf) {
    std::map<std::string, std::string> files;  // each name by the file it leads to
    for (size_t k = 0; k < count; ++k) {
        for (const std::string& name : namesOf(k)) {
            std::string file;
            try {
                file = TargetIdentity(name);
            } catch (const EFileError& error) {
                throw Exception(error.FileName() + ": " + error.Reason() + "\n" + SeriesLeft(""));
            }
            if (const auto [where, added] = files.emplace(file, name); !added)
                throw Exception("\"" + where->second + "\" and \"" + name +
                                "\" are the same file; --serial writes a file of its own for each "
                                "number\n" +
                                SeriesLeft(""));
        }
    }
}

// The files a series wrote, by what they are: a name made a link to one
// of them while the series runs is refused, not written over.
class TSeriesFiles {
  public:
    void CheckNotWritten(const std::string& name) const {
        if (FFiles.contains(TargetIdentity(name)))
            throw Exception("\"" + name +
                            "\" now leads to a file that this series wrote before; it is not "
                            "written over");
    }
    void Add(const std::string& name) {
        try {
            FFiles.insert(TargetIdentity(name));
        } catch (const EFileError&) {
            // gone again at once: nothing of this series to write over
        }
    }

  private:
    std::set<std::string> FFiles;
};

// Each OUTPUT of TARGETS with {serial} as TEXT.
std::vector<std::string> SeriesNames(std::span<const TOptions> targets, const std::string& text) {
    std::vector<std::string> names;
    for (const TOptions& target : targets) names.push_back(WithSerial(target.output, text));
    return names;
}

// The operations given before --serial, once for the whole series.
void ApplyStepsBeforeSerial(const TOptions& options, TSparseImage& image) {
    const std::span<const TStepOption> steps = options.steps;
    const std::string notes = ApplySteps(options, steps.first(options.serial->stepsBefore), image);
    if (!options.quiet) std::cerr << notes;
}

// A copy of IMAGE with NUMBER at the series' address, in its size and byte
// order.
TSparseImage StampedCopy(const TSparseImage& image, const TSerialOption& serial, int64_t number) {
    TSparseImage stamped = CopyImage(image);
    uint8_t bytes[4];
    for (int32_t k = 0; k < serial.size; ++k)
        bytes[k] =
            static_cast<uint8_t>(number >> (8 * (serial.bigEndian ? serial.size - 1 - k : k)));
    StampImage(stamped, serial.address, {bytes, static_cast<size_t>(serial.size)});
    return stamped;
}

// What every number of a series is written with, and what it has written.
struct TSeries {
    const TOptions& options;
    const TLoadReport& report;
    const TSummary& summary;
    std::span<const TOptions> targets;
    TSeriesFiles files;
    std::string written;  // "fw-1.hex, fw-2.hex", for a series that stops
};

// One number of SERIES, stamped into STAMPED and shown as TEXT: the
// operations after --serial, then each OUTPUT, the mostly-fill warning for
// the FIRST number only. WRITTEN is told of each file written.
void WriteNumber(TSeries& series, TSparseImage& stamped, int64_t number, const std::string& text,
                 bool first, const std::function<void()>& written = {}) {
    const TOptions& options = series.options;
    std::vector<TOptions> each(series.targets.begin(), series.targets.end());
    for (TOptions& target : each) {
        target.fillWarning = first;
        target.output = WithSerial(target.output, text);
    }
    if (options.record) options.record->SetSerial(number);
    const std::span<const TStepOption> steps = options.steps;
    const std::string own =
        "--serial wrote " + text + " at " + HexAddress(options.serial->address) + "\n" +
        ApplySteps(each[0], steps.subspan(options.serial->stepsBefore), stamped);
    for (size_t i = 0; i < each.size(); ++i) {
        series.files.CheckNotWritten(each[i].output);
        WriteOutput(each[i], stamped, series.report, series.summary, i == 0 ? own : "");
        series.written += (series.written.empty() ? "" : ", ") + each[i].output;
        series.files.Add(each[i].output);
        if (written) written();
    }
}

// The message of the exception being handled, a file's with its name.
std::string CurrentFailure() {
    try {
        throw;
    } catch (const EFileError& error) {
        return error.FileName() + ": " + error.Reason();
    } catch (...) {
        return CurrentExceptionMessage();
    }
}

// The file that a line of series.tsv names: its second column.
std::string FileOfSeriesLine(const std::string& line) {
    const size_t tab = line.find('\t');
    return line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
}

// The command line that each job of a parallel series shares: the caller's
// without -j, which the jobs need not, and --depfile, which the whole
// series writes once.
std::vector<std::string> JobArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> common;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "-j" || argument == "--jobs" || argument == "--depfile") {
            ++i;
        } else if (!(argument.starts_with("-j") && !argument.starts_with("--")) &&
                   !argument.starts_with("--jobs=") && !argument.starts_with("--depfile=")) {
            common.push_back(argument);
        }
    }
    return common;
}

// How many rows the list has, with the names of all outputs checked
// apart; none, after saying why, where they cannot be read or are not
// apart.
std::optional<size_t> CheckedRows(const TOptions& options) {
    try {
        const std::vector<TSerialRow> parsed = ReadSerialRows(options);
        // Each job sees only its own rows: the names of all are checked here.
        const std::vector<TOptions> targets = OutputTargets(options, false, false);
        CheckSeriesNamesApart(parsed.size(),
                              [&](size_t k) { return SeriesNames(targets, parsed[k].text); });
        return parsed.size();
    } catch (const EFileError& error) {
        PrintLines("", error.FileName() + ": " + error.Reason());
    } catch (...) {
        PrintLines("", CurrentExceptionMessage());
    }
    return std::nullopt;
}

// The dependency file of a parallel series: the files its LIST names, made
// from the INPUTs that are files and the series' list.
bool WriteSeriesDependencyFile(const TOptions& options, const std::string& list) {
    std::vector<std::string> targets, prerequisites{*options.serialCsv};
    for (size_t at = 0; at < list.size();) {
        const size_t end = list.find('\n', at);
        targets.push_back(FileOfSeriesLine(list.substr(at, end - at)));
        at = end == std::string::npos ? list.size() : end + 1;
    }
    for (const TInputOperand& input : options.inputs)
        if (input.NamesFile()) prerequisites.push_back(input.name);
    return WriteTextFile(options, *options.depfile, DependencyRule(targets, prerequisites));
}

}  // namespace

void WriteSeries(const TOptions& options, TSparseImage& image, const TLoadReport& report,
                 const TSummary& summary, std::span<const TOptions> targets) {
    const TSerialOption& serial = *options.serial;
    ApplyStepsBeforeSerial(options, image);
    CheckSeriesNamesApart(static_cast<size_t>(serial.last - serial.first + 1), [&](size_t k) {
        return SeriesNames(targets,
                           SerialText(serial.first + static_cast<int64_t>(k), serial.last));
    });
    TSeries series{options, report, summary, targets, {}, {}};
    for (int64_t number = serial.first; number <= serial.last; ++number) {
        try {
            TSparseImage stamped = StampedCopy(image, serial, number);
            WriteNumber(series, stamped, number, SerialText(number, serial.last),
                        number == serial.first);
        } catch (const EFileError& error) {
            throw Exception(error.FileName() + ": " + error.Reason() + "\n" +
                            SeriesLeft(series.written));
        } catch (const ENoted& noted) {
            throw ENoted(noted.Message() + "\n" + SeriesLeft(series.written), noted.Note());
        } catch (...) {
            throw Exception(CurrentExceptionMessage() + "\n" + SeriesLeft(series.written));
        }
    }
}

void WriteCsvSeries(const TOptions& options, TSparseImage& image, const TLoadReport& report,
                    const TSummary& summary, std::span<const TOptions> targets) {
    const TSerialOption& serial = *options.serial;
    const std::vector<TSerialRow> rows = ReadSerialRows(options);
    options.record->AddDependency(*options.serialCsv);
    const size_t first = options.serialRows ? static_cast<size_t>(options.serialRows->first) : 1;
    const size_t last = options.serialRows
                            ? std::min(rows.size(), static_cast<size_t>(options.serialRows->second))
                            : rows.size();
    if (first > rows.size())
        throw Exception(*options.serialCsv + " has " +
                        Counted(static_cast<int64_t>(rows.size()), "row") + ", not row " +
                        std::to_string(first));
    ApplyStepsBeforeSerial(options, image);
    CheckSeriesNamesApart(last - first + 1,
                          [&](size_t k) { return SeriesNames(targets, rows[first - 1 + k].text); });
    TSeries series{options, report, summary, targets, {}, {}};
    std::string lines;
    const std::filesystem::path list =
        std::filesystem::path(WithSerial(targets[0].output, rows[first - 1].text)).parent_path() /
        "series.tsv";
    const auto writeList = [&] {
        if (options.serialRows) {
            std::cout << lines << std::flush;
        } else if (!WriteTextFile(options, list.string(), kSeriesHeader + lines)) {
            throw Exception(list.string() + " could not be written");
        }
    };
    const auto addLine = [&](const TSerialRow& row) {
        const TReportOutput& facts = options.record->Outputs().back();
        lines += SeriesLine(row.text, facts.path, facts.size.value_or(0), facts.sha256.value_or(""),
                            HexValue(facts.imageCrc32, 4));
    };
    for (size_t r = first; r <= last; ++r) {
        const TSerialRow& row = rows[r - 1];
        try {
            TSparseImage stamped = StampedCopy(image, serial, row.number);
            for (const auto& [address, column] : row.stamps) StampImage(stamped, address, column);
            WriteNumber(series, stamped, row.number, row.text, r == first, [&] { addLine(row); });
        } catch (...) {
            const std::string message = CurrentFailure();
            // The list tells what is complete, also when the series stopped.
            try {
                if (!lines.empty()) writeList();
            } catch (...) {
            }
            throw Exception(*options.serialCsv + ":" + std::to_string(row.line) + ": " + message +
                            "\n" + SeriesLeft(series.written));
        }
    }
    writeList();
}

int RunCsvSeriesInParallel(const std::vector<std::string>& arguments, const TOptions& options) {
    const std::optional<size_t> checked = CheckedRows(options);
    if (!checked) return 1;
    const size_t rows = *checked;
    const size_t jobs = static_cast<size_t>(options.jobs.value_or(static_cast<int>(Processors())));
    // Four blocks a job, so that a slow one holds up little.
    const size_t blocks = std::min(rows, 4 * jobs);
    const std::vector<std::string> common = JobArguments(arguments);
    std::vector<std::vector<std::string>> commandLines;
    for (size_t b = 0; b < blocks; ++b) {
        const size_t first = b * rows / blocks + 1, last = (b + 1) * rows / blocks;
        std::vector<std::string> line = common;
        line.push_back("--serial-rows=" + std::to_string(first) + "-" + std::to_string(last));
        commandLines.push_back(std::move(line));
    }
    int status = 0;
    std::string list;
    RunInOrder(commandLines, jobs, false, [&](size_t, bool started, const TChildRun& run) {
        if (!started) return;
        std::cerr << run.errors << std::flush;
        list += run.output;
        if (run.status != 0) status = std::max(status, run.status);
    });
    // The list's place: beside the first row's first OUTPUT.
    const std::string firstFile = list.substr(0, list.find('\n'));
    const std::filesystem::path where =
        firstFile.empty() ? options.outputs[0].name : FileOfSeriesLine(firstFile);
    if (!list.empty() || status == 0)
        if (!WriteTextFile(options, (where.parent_path() / "series.tsv").string(),
                           kSeriesHeader + list))
            status = std::max(status, 1);
    if (options.depfile && status == 0 && !WriteSeriesDependencyFile(options, list)) status = 1;
    return status;
}

}  // namespace bq::cli
