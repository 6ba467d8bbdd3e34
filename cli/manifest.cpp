/*
 * Runs a list of conversions read from a JSON manifest, each as a child process of this same
 * program. ManifestCallOf splits the command line into what steers the whole run and what goes to
 * the jobs. RunManifest then parses the manifest and checks the command lines of all jobs before
 * the first process starts. RunInOrder spreads the processes over threads but hands their results
 * back on the calling thread in manifest order, so messages, summary and report do not depend on
 * timing. The vectors of jobs and runs are matched by index throughout. The dependency file comes
 * after the jobs and before the report, which carries the exit status reached by then.
 */
#include "cli/manifest.h"

#include <algorithm>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "cli/options.h"
#include "cli/report.h"
#include "cli/serial_csv.h"
#include "conversion/wording.h"
#include "platform/child_process.h"
#include "platform/replacing_file_stream.h"
#include "platform/sysutils.h"

namespace bq::cli {

namespace {

constexpr const char* kProgram = "bytequill-cli";

// --- JSON, as much as a manifest needs -------------------------------------

struct TJsonMember;

// One parsed value of any kind; KIND says which of the other fields means something. It holds
// itself through vectors, which may name TJsonMember while that is still only declared.
struct TJsonValue {
    enum class TKind { Null, Boolean, Number, String, Array, Object };
    TKind kind = TKind::Null;
    // Numbers stay as text because nothing here calculates with them.
    std::string text;  // String; Number and Boolean as written
    std::vector<TJsonValue> items;
    // A vector and not a map: members keep the order of the text, and a repeated key stays in
    // twice, for the reader of the members to settle.
    std::vector<TJsonMember> members;
};

struct TJsonMember {
    std::string key;
    TJsonValue value;
};

// A recursive descent over the text with FAt as its only state. The first error raises an
// Exception, so a value that comes back was read completely.
class TJsonReader {
  public:
    // Text and source name are held by reference, so both must outlive the reader.
    TJsonReader(const std::string& text, const std::string& source)
        : FText(text), FSource(source) {}

    // Reads one value and insists that nothing but white space follows it. Value stops right
    // behind what it read, hence the Space before the end is tested.
    TJsonValue Whole() {
        TJsonValue value = Value(0);
        Space();
        if (FAt != FText.size()) Fail("text after the end of the JSON value");
        return value;
    }

    // The position is worked out from FAt only when something fails, so reading has no line count
    // to keep up. For the text "{", a line break, two spaces and "x", a failure at the "x" has FAt
    // 4 and is told as 2:3.
    [[noreturn]] void Fail(const std::string& reason) const {
        // Line and column of the place, counted as editors count them.
        size_t line = 1, column = 1;
        for (size_t i = 0; i < FAt && i < FText.size(); ++i) {
            if (FText[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        throw Exception(FSource + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                        reason);
    }

  private:
    void Space() {
        while (FAt < FText.size() && (FText[FAt] == ' ' || FText[FAt] == '\t' ||
                                      FText[FAt] == '\n' || FText[FAt] == '\r'))
            ++FAt;
    }

    // White space is skipped even when C is not there, so after a false the next token is at FAt.
    // Neither the space nor the answer moves FAt past a character other than C.
    bool Take(char c) {
        Space();
        if (FAt < FText.size() && FText[FAt] == c) {
            ++FAt;
            return true;
        }
        return false;
    }

    void Expect(char c) {
        if (!Take(c)) Fail(std::string("expected '") + c + "'");
    }

    // Reads the value at FAt, calling itself for what an array or object holds. DEPTH bounds that
    // recursion, so that a text of nothing but opening brackets ends in an error and not in an
    // exhausted stack; the outermost value has depth 0.
    TJsonValue Value(int depth) {
        if (depth > 64) Fail("nested too deeply");
        Space();
        if (FAt >= FText.size()) Fail("the JSON ends too soon");
        TJsonValue value;
        const char c = FText[FAt];
        if (c == '{') {
            ++FAt;
            value.kind = TJsonValue::TKind::Object;
            // The empty object needs its own way out, since the loop below demands a member first.
            // For the same reason a comma before the closing brace is an error: the loop comes
            // round and finds no name.
            if (Take('}')) return value;
            do {
                Space();
                if (FAt >= FText.size() || FText[FAt] != '"') Fail("expected a member's name");
                std::string key = String();
                Expect(':');
                value.members.push_back({std::move(key), Value(depth + 1)});
            } while (Take(','));
            Expect('}');
        } else if (c == '[') {
            ++FAt;
            value.kind = TJsonValue::TKind::Array;
            if (Take(']')) return value;
            // As with objects, a comma promises another value: "[1,]" fails with "expected a
            // value" at the bracket.
            do value.items.push_back(Value(depth + 1));
            while (Take(','));
            Expect(']');
        } else if (c == '"') {
            value.kind = TJsonValue::TKind::String;
            value.text = String();
        } else if (FText.compare(FAt, 4, "true") == 0 || FText.compare(FAt, 5, "false") == 0) {
            value.kind = TJsonValue::TKind::Boolean;
            value.text = c == 't' ? "true" : "false";
            FAt += value.text.size();
        } else if (FText.compare(FAt, 4, "null") == 0) {
            // The kind needs no setting: a new TJsonValue is Null.
            FAt += 4;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            value.kind = TJsonValue::TKind::Number;
            const size_t start = FAt;
            // Gathers the characters a number can consist of, without checking their order.
            while (FAt < FText.size() &&
                   std::string_view("+-.eE0123456789").find(FText[FAt]) != std::string_view::npos)
                ++FAt;
            value.text = FText.substr(start, FAt - start);
        } else {
            Fail("expected a value");
        }
        return value;
    }

    uint32_t HexQuad() {
        // Checked once for all four digits, so the loop can read without looking for the end. The
        // first digit weighs most: "00e9" builds up to 0xE9.
        if (FAt + 4 > FText.size()) Fail("a \\u escape needs four hex digits");
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = FText[FAt++];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) Fail("a \\u escape needs four hex digits");
            value = value * 16 + static_cast<uint32_t>(digit);
        }
        return value;
    }

    // Writes CODE as one to four bytes: the first tells the length, each further one carries six
    // bits. 0xE9 becomes C3 A9. String passes at most 0x10FFFF, the highest value a surrogate pair
    // can give, so four bytes are enough.
    void AppendUtf8(std::string& text, uint32_t code) {
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else if (code < 0x800) {
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            text += static_cast<char>(0xE0 | (code >> 12));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (code >> 18));
            text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Reads a string from its opening quote, which the caller has seen at FAt, to behind its
    // closing one. Escapes are resolved on the way; other bytes are copied as they stand.
    std::string String() {
        ++FAt;  // the opening quote
        std::string text;
        for (;;) {
            if (FAt >= FText.size()) Fail("a string without its closing quote");
            const char c = FText[FAt++];
            if (c == '"') return text;
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // UTF-8 text would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) Fail("a control character in a string");
            if (c != '\\') {
                text += c;
                continue;
            }
            if (FAt >= FText.size()) Fail("a string without its closing quote");
            const char escaped = FText[FAt++];
            switch (escaped) {
                case '"':
                case '\\':
                case '/':
                    text += escaped;
                    break;
                case 'b':
                    text += '\b';
                    break;
                case 'f':
                    text += '\f';
                    break;
                case 'n':
                    text += '\n';
                    break;
                case 'r':
                    text += '\r';
                    break;
                case 't':
                    text += '\t';
                    break;
                case 'u': {
                    uint32_t code = HexQuad();
                    if (code >= 0xD800 && code < 0xDC00 && FText.compare(FAt, 2, "\\u") == 0) {
                        FAt += 2;
                        const uint32_t low = HexQuad();
                        if (low < 0xDC00 || low >= 0xE000) Fail("a lone surrogate in a \\u escape");
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xD800 && code < 0xE000) {
                        Fail("a lone surrogate in a \\u escape");
                    }
                    AppendUtf8(text, code);
                    break;
                }
                default:
                    Fail(std::string("an unknown escape \\") + escaped);
            }
        }
    }

    // The two references are why ParseManifest can use a temporary reader: the strings belong to
    // its caller, and the result holds copies.
    const std::string& FText;
    const std::string& FSource;
    size_t FAt = 0;
};

// The texts of a JSON list in which each item must be a string; an empty list gives an empty
// vector. WHERE opens the message, for instance: m.json: job 2: "inputs".
std::vector<std::string> Strings(const TJsonValue& value, const std::string& where) {
    if (value.kind != TJsonValue::TKind::Array)
        throw Exception(where + " is not a list of strings");
    std::vector<std::string> strings;
    for (const TJsonValue& item : value.items) {
        if (item.kind != TJsonValue::TKind::String)
            throw Exception(where + " holds something other than a string");
        strings.push_back(item.text);
    }
    return strings;
}

}  // namespace

// Turns the manifest's text into jobs, or raises an Exception that says where it went wrong. Other
// members beside "jobs" at the top are passed over, while an unknown member inside a job is an
// error, so that a misspelt "output" does not go unnoticed. An empty list of jobs is accepted.
std::vector<TManifestJob> ParseManifest(const std::string& text, const std::string& source) {
    const TJsonValue manifest = TJsonReader(text, source).Whole();
    // Points into MANIFEST, which therefore has to live as long as the loop below. The search does
    // not stop at the first match: of several "jobs" the last counts.
    const TJsonValue* jobs = nullptr;
    if (manifest.kind == TJsonValue::TKind::Object)
        for (const auto& [key, value] : manifest.members)
            if (key == "jobs") jobs = &value;
    if (jobs == nullptr || jobs->kind != TJsonValue::TKind::Array)
        throw Exception(source + ": expected {\"jobs\": [...]}");
    std::vector<TManifestJob> parsed;
    for (const TJsonValue& item : jobs->items) {
        // Jobs are counted from 1, and each item before this one has been added to PARSED, so its
        // size plus one is the number of this job.
        const std::string where = source + ": job " + std::to_string(parsed.size() + 1);
        if (item.kind != TJsonValue::TKind::Object) throw Exception(where + " is not an object");
        TManifestJob job;
        for (const auto& [key, value] : item.members) {
            if (key == "name") {
                if (value.kind != TJsonValue::TKind::String)
                    throw Exception(where + ": \"name\" is not a string");
                job.name = value.text;
            } else if (key == "inputs") {
                job.inputs = Strings(value, where + ": \"inputs\"");
            } else if (key == "options") {
                job.options = Strings(value, where + ": \"options\"");
            } else if (key == "outputs") {
                job.outputs = Strings(value, where + ": \"outputs\"");
            } else {
                throw Exception(where + ": unknown member \"" + key +
                                "\" (expected name, inputs, options, outputs)");
            }
        }
        // Members may come in any order, so this waits until all are read. It must also come
        // before the default name, which uses the first output: the second job, writing b.hex, is
        // called "job 2 (b.hex)".
        if (job.outputs.empty()) throw Exception(where + " has no \"outputs\"");
        if (job.name.empty())
            job.name = "job " + std::to_string(parsed.size() + 1) + " (" + job.outputs[0] + ")";
        parsed.push_back(std::move(job));
    }
    return parsed;
}

// Reads the options that concern the run as a whole and leaves the others, in their order, in
// COMMON for ParseArguments to judge. Without --manifest the answer is nullopt and the caller
// reads the line as a single conversion. A malformed value raises EUsageError as soon as it is
// met, before it is known whether --manifest follows.
std::optional<TManifestCall> ManifestCallOf(const std::vector<std::string>& arguments) {
    TManifestCall call;
    bool manifest = false;
    // An option's value, given after '=' or as the next argument.
    const auto valueOf = [&arguments](size_t& i,
                                      std::string_view name) -> std::optional<std::string> {
        const std::string& argument = arguments[i];
        if (argument.starts_with(std::string(name) + "=")) return argument.substr(name.size() + 1);
        if (argument == name) {
            if (i + 1 >= arguments.size())
                throw EUsageError("option '" + std::string(name) + "' requires an argument");
            return arguments[++i];
        }
        return std::nullopt;
    };
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") {
            // Only operands follow, which the common line's check refuses.
            if (i + 1 < arguments.size())
                call.common.insert(call.common.end(), arguments.begin() + static_cast<ptrdiff_t>(i),
                                   arguments.end());
            // What stands behind "--" is not searched, so a --manifest there does not count. A
            // "--" that ends the line is not passed on.
            break;
        }
        if (auto file = valueOf(i, "--manifest")) {
            // A second manifest is refused, whereas for --jobs, --depfile and --report the last
            // one given counts.
            if (manifest) throw EUsageError("--manifest given more than once");
            manifest = true;
            call.manifest = *file;
        } else if (auto jobs = argument.starts_with("-j") && argument.size() > 2 &&
                                       !argument.starts_with("--")
                                   ? std::optional<std::string>(argument.substr(2))
                               : argument == "-j" ? valueOf(i, "-j")
                                                  : valueOf(i, "--jobs")) {
            // Stays 0 when the text is no number, so the range check below refuses "x", "0" and
            // "2000" with one message. "-j8", "-j 8" and "--jobs=8" all arrive here as "8".
            int count = 0;
            try {
                count = StrToInt(*jobs);
            } catch (const EConvertError&) {
            }
            if (count < 1 || count > 1024)
                throw EUsageError("invalid number of jobs '" + *jobs + "' (expected 1 to 1024)");
            call.jobs = count;
        } else if (argument == "--keep-going") {
            call.keepGoing = true;
        } else if (argument == "--report=json") {
            // An empty name stands for standard output, as RunManifest reads it. It differs from
            // no value at all, which means no report.
            call.reportFile = "";
        } else if (argument.starts_with("--report=json=")) {
            // Refused as a single run refuses it, not taken for standard output.
            if (argument.size() == 14) throw EUsageError("--report=json= names no FILE");
            // 14 is the length of "--report=json=", so "--report=json=run.json" leaves "run.json".
            call.reportFile = argument.substr(14);
        } else if (auto depfile = valueOf(i, "--depfile")) {
            call.depfile = *depfile;
        } else {
            // Quiet counts twice: for the summary of this run, and passed on to each job.
            if (argument == "-q" || argument == "--quiet") call.quiet = true;
            call.common.push_back(argument);
        }
    }
    if (!manifest) return std::nullopt;
    return call;
}

namespace {

// A job as it runs: its command line, what it did.
struct TJobRun {
    // The line the process gets. It can hold one argument more than OPTIONS was parsed from: the
    // --report=json that ReadJobLines adds.
    std::vector<std::string> arguments;
    TOptions options;
    // RunJobs sets both from the same answer; where they are false, RESULT is still empty.
    bool started = false, done = false;
    TChildRun result;
};

// Tells each failure itself, by the name of the file, so that callers only have to turn a false
// into an exit status.
bool WriteSmallFile(const std::string& fileName, const std::string& text) {
    try {
        TReplacingFileStream stream(fileName);
        const bool written = stream.Write(text.data(), static_cast<int32_t>(text.size())) ==
                             static_cast<int32_t>(text.size());
        if (stream.Commit() && written) return true;
        std::cerr << kProgram << ": " << fileName << ": " << DescribeWriteFailure(stream.Failure())
                  << "\n";
    } catch (const EFileError& error) {
        std::cerr << kProgram << ": " << error.FileName() << ": " << error.Reason() << "\n";
    } catch (...) {
        std::cerr << kProgram << ": " << fileName << ": " << CurrentExceptionMessage() << "\n";
    }
    return false;
}

// The files a job wrote: its OUTPUTs, for a series each number's, as the
// job names them; for a list, what its rows give {serial}.
std::vector<std::string> JobTargets(const TOptions& options) {
    // With two OUTPUTs and the numbers 1 to 2 there are four targets: both names for 1, then both
    // for 2. A list is looked at only where SERIAL is set too. Its rows are read from the file
    // again here, which can fail after the jobs have run; WriteDepfile catches that.
    std::vector<std::string> names;
    for (const TOutputOperand& output : options.outputs) names.push_back(output.name);
    if (!options.serial) return names;
    std::vector<std::string> texts;
    if (options.serialCsv) {
        for (const TSerialRow& row : ReadSerialRows(options)) texts.push_back(row.text);
    } else {
        for (int64_t number = options.serial->first; number <= options.serial->last; ++number)
            texts.push_back(SerialText(number, options.serial->last));
    }
    std::vector<std::string> targets;
    for (const std::string& text : texts)
        for (const std::string& name : names) targets.push_back(WithSerial(name, text));
    return targets;
}

}  // namespace

size_t Processors() {
    // hardware_concurrency may answer 0 where the number is not known, and 0 threads would run no
    // job at all.
    return std::max(1u, std::thread::hardware_concurrency());
}

// The jobs run on as many threads as JOBS says, each waiting for its
// process; what they did is handed on in order, so that it is the same
// whatever ran first.
void RunInOrder(const std::vector<std::vector<std::string>>& commandLines, size_t jobs,
                bool keepGoing,
                const std::function<void(size_t index, bool started, const TChildRun& run)>& done) {
    // STARTED is set when a thread claims the slot, FINISHED when its result is in. A slot that is
    // started but not finished will still get a result, so it is worth waiting for.
    struct TSlot {
        bool started = false, finished = false;
        TChildRun result;
    };
    // Given its full size before any thread exists and not resized afterwards, so threads can work
    // on their own slots while others are read.
    std::vector<TSlot> slots(commandLines.size());
    // Guards NEXT, STOPPING and the flags of the slots; CHANGED is signalled whenever a slot is
    // finished.
    std::mutex lock;
    std::condition_variable changed;
    size_t next = 0;
    bool stopping = false;
    const auto work = [&] {
        for (;;) {
            size_t k;
            {
                // Testing, claiming and marking happen under one lock, so no two threads take the
                // same job, and once STOPPING is set no further slot can become started. Slots are
                // claimed in order, so those left over are the last ones.
                const std::lock_guard<std::mutex> held(lock);
                if (next >= slots.size() || stopping) return;
                k = next++;
                slots[k].started = true;
            }
            // The process runs without the lock; otherwise the jobs would run one after another.
            TChildRun result;
            try {
                result = RunThisProgram(commandLines[k]);
            } catch (...) {
                // An exception leaving a thread's function would end the whole program. It becomes
                // a failed run instead, with the reason where the job's own errors would be.
                result.status = 1;
                result.errors = std::string(kProgram) + ": " + CurrentExceptionMessage() + "\n";
            }
            {
                const std::lock_guard<std::mutex> held(lock);
                slots[k].result = std::move(result);
                slots[k].finished = true;
                // Only keeps new jobs from starting. If the first of four fails while the second
                // is running, the second is still finished and handed on, and the other two are
                // reported as not started.
                if (slots[k].result.status != 0 && !keepGoing) stopping = true;
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::min(jobs, slots.size()); ++t) threads.emplace_back(work);
    for (size_t k = 0; k < slots.size(); ++k) {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [&] {
            // A slot is settled when it has its result, or when nobody will claim it any more:
            // after a stop, or where there are no threads. Asking for STOPPING alone would pass
            // over jobs that are still running.
            return slots[k].finished || (!slots[k].started && (stopping || threads.empty()));
        });
        const bool started = slots[k].finished;
        // DONE is called without the lock, so that threads can go on claiming and finishing jobs
        // while it prints. No thread touches a finished slot again. DONE must not let an exception
        // out: the threads are joined only below, and destroying a std::thread that is not joined
        // ends the program.
        held.unlock();
        done(k, started, slots[k].result);
        // What is passed on is let go: a series' lists can be long.
        slots[k].result = {};
    }
    // All slots are settled by now, so each thread finds nothing left to claim and returns.
    for (std::thread& thread : threads) thread.join();
}

namespace {

// Runs WORK; false, with its reason on standard error (a file's as FILE:
// REASON), where it raised an Exception.
template <typename TWork>
bool ToldIfFailed(const TWork& work) {
    // Catches these two kinds only; anything else passes on to the caller.
    try {
        work();
        return true;
    } catch (const EFileError& error) {
        std::cerr << kProgram << ": " << error.FileName() << ": " << error.Reason() << "\n";
    } catch (const Exception& error) {
        std::cerr << kProgram << ": " << error.Message() << "\n";
    }
    return false;
}

// Whether the manifest's own command line holds an INPUT, told: it would
// be an input of every job.
bool CommonLineHoldsInput(const TManifestCall& call) {
    // The common line alone need not be a complete command, so it is tried with an OUTPUT before
    // it and an INPUT behind it. One INPUT found is then the one added here; with more, the first
    // is the common line's own and is named in the message.
    try {
        // The OUTPUT goes first, since the common line may end in '--'.
        std::vector<std::string> probe{"-o", "-"};
        probe.insert(probe.end(), call.common.begin(), call.common.end());
        probe.push_back("DATA:00");
        const TOptions given = ParseArguments(probe);
        if (given.inputs.size() > 1) {
            std::cerr << kProgram << ": INPUT '" << given.inputs[0].name
                      << "' given with --manifest (each job's INPUTs are in the manifest)\n";
            return true;
        }
    } catch (const EUsageError&) {
        // said with the first job's command line
    }
    return false;
}

// The command line of JOB: the manifest's common options, then its own.
std::vector<std::string> JobArguments(const TManifestCall& call, const TManifestJob& job) {
    // For the common line "-q", the output a.hex and the input a.bin this gives: -q -o a.hex
    // a.bin. A job's own options come after the common ones.
    std::vector<std::string> arguments = call.common;
    arguments.insert(arguments.end(), job.options.begin(), job.options.end());
    for (const std::string& output : job.outputs) {
        arguments.push_back("-o");
        arguments.push_back(output);
    }
    arguments.insert(arguments.end(), job.inputs.begin(), job.inputs.end());
    return arguments;
}

// Why a job of OPTIONS cannot run as one of a manifest's; empty when it
// can. OUTPUTS gathers the files that the jobs so far write.
std::string JobRefusal(const TOptions& options, std::set<std::string>& outputs) {
    // What only prints (help, a version, a list) would write nothing and
    // pass for a job done; --serial-rows's list would go where the job's
    // report goes.
    const std::pair<bool, const char*> refused[] = {
        {options.info, "--info"},
        {options.compare, "--compare"},
        {options.help, "--help"},
        {options.version, "--version"},
        {options.crcModels, "--crc-models"},
        {options.serialRows.has_value(), "--serial-rows (its list goes to standard output)"},
        {options.reportFile.has_value(), "--report (the manifest's report holds each job's)"},
        {options.depfile.has_value(), "--depfile (give it to the manifest)"},
    };
    // The first entry that applies is the one named, even if several do.
    for (const auto& [given, option] : refused)
        if (given) return std::string("a job cannot take ") + option;
    // A job's process has no standard input of its own: "-" would read
    // nothing and pass for an empty input.
    for (const TInputOperand& input : options.inputs)
        if (input.name == "-") return "a job cannot read standard input";
    // Two jobs writing one file would race: which wins would depend on -j.
    for (const TOutputOperand& output : options.outputs) {
        // A job's standard output is captured for the manifest's report, so data written there
        // would end up in it.
        if (output.name == "-") return "a job cannot write to standard output";
        // By the file a name leads to: "a.hex" and "./a.hex" race too.
        std::string file = "name " + output.name;
        // Where the file behind the name cannot be told, the name itself stands in, so that two
        // equal spellings are still found.
        try {
            file = TargetIdentity(output.name);
        } catch (const EFileError&) {
        }
        if (!outputs.insert(file).second)
            return "OUTPUT '" + output.name + "' is written by another job too";
    }
    return "";
}

// Every job's command line, read before any runs: a mistake in one stops
// the run before anything is written. The exit status 2 where a job
// cannot run, told; 0 when all can.
int ReadJobLines(const TManifestCall& call, const std::vector<TManifestJob>& jobs,
                 std::vector<TJobRun>& runs) {
    // From here on runs[k] belongs to jobs[k].
    runs.resize(jobs.size());
    std::set<std::string> outputs;
    for (size_t k = 0; k < jobs.size(); ++k) {
        std::vector<std::string>& arguments = runs[k].arguments;
        arguments = JobArguments(call, jobs[k]);
        const std::string where = call.manifest + ": " + jobs[k].name + ": ";
        try {
            // Parsed before --report=json is added below: JobRefusal turns down a job that has a
            // report of its own, and would otherwise refuse each job of a run with a report.
            runs[k].options = ParseArguments(arguments);
        } catch (const EUsageError& error) {
            std::cerr << kProgram << ": " << where << error.Message() << "\n";
            return 2;
        }
        if (const std::string refusal = JobRefusal(runs[k].options, outputs); !refusal.empty()) {
            std::cerr << kProgram << ": " << where << refusal << "\n";
            return 2;
        }
        // The job's report, on its standard output, for the manifest's.
        if (call.reportFile) arguments.push_back("--report=json");
    }
    return 0;
}

// What the jobs did, as the summary and the report tell it.
struct TOutcome {
    int status = 0;
    std::vector<std::string> failed;  // the names of the jobs that failed
    size_t notRun = 0;
};

TOutcome RunJobs(const TManifestCall& call, const std::vector<TManifestJob>& jobs,
                 std::vector<TJobRun>& runs) {
    TOutcome outcome;
    // RunInOrder wants only the lines, so they are copied; RUNS keeps its own for the options and
    // results that go with them.
    std::vector<std::vector<std::string>> commandLines;
    for (const TJobRun& run : runs) commandLines.push_back(run.arguments);
    RunInOrder(commandLines,
               static_cast<size_t>(call.jobs.value_or(static_cast<int>(Processors()))),
               call.keepGoing, [&](size_t k, bool started, const TChildRun& result) {
                   // Called by RunInOrder on this thread, one job at a time in the manifest's
                   // order, so OUTCOME and RUNS need no lock.
                   runs[k].started = runs[k].done = started;
                   if (!started) {
                       ++outcome.notRun;
                       return;
                   }
                   // A copy, since RunInOrder empties its own result as soon as this returns. The
                   // report needs the output later.
                   runs[k].result = result;
                   // Printed for jobs that succeeded as well, whose warnings are in it. Each job's
                   // messages stay together.
                   std::cerr << result.errors << std::flush;
                   if (result.status != 0) {
                       outcome.failed.push_back(jobs[k].name);
                       // The status of a process is reduced to 1 or 2, and the highest stays: jobs
                       // ending in 1, 2 and 1 give 2, one ending in 139 gives 1.
                       outcome.status = std::max(outcome.status, result.status == 2 ? 2 : 1);
                   }
               });
    return outcome;
}

// The summary line: the jobs that failed, or with no -q how many were done.
void TellOutcome(const TManifestCall& call, size_t jobs, const TOutcome& outcome) {
    const char* noun = jobs == 1 ? " job" : " jobs";
    // Failures are told even with -q, which silences only the line of success.
    if (!outcome.failed.empty()) {
        std::string names;
        for (const std::string& name : outcome.failed) names += (names.empty() ? "" : ", ") + name;
        std::cerr << kProgram << ": " << call.manifest << ": " << outcome.failed.size() << " of "
                  << jobs << noun << " failed: " << names;
        // Jobs are left out only after a failure without --keep-going, so this part belongs to the
        // failure line alone.
        if (outcome.notRun > 0)
            std::cerr << "; " << outcome.notRun << " not run (--keep-going runs them)";
        std::cerr << "\n";
    } else if (!call.quiet) {
        std::cerr << kProgram << ": " << call.manifest << ": " << jobs << noun << " done\n";
    }
}

// --depfile: every job's targets, made from the manifest and every file a
// job read. The exit status.
int WriteDepfile(const TManifestCall& call, const std::vector<TJobRun>& runs) {
    int status = 0;
    std::vector<std::string> targets, prerequisites{call.manifest};
    for (const TJobRun& run : runs) {
        // A list that cannot be read does not end the loop, so that the trouble of later jobs is
        // told too; the rule is then not written, as it would lack targets.
        if (!ToldIfFailed([&] {
                for (std::string& target : JobTargets(run.options))
                    targets.push_back(std::move(target));
            }))
            status = 1;
        // What a job read besides its INPUTs: a series' list.
        if (run.options.serialCsv) prerequisites.push_back(*run.options.serialCsv);
        for (const TInputOperand& input : run.options.inputs)
            if (input.NamesFile()) prerequisites.push_back(input.name);
    }
    // The manifest stays in front, outside the sorting. unique removes only neighbours that are
    // equal, hence the sort: m.json, b, a, b becomes m.json, a, b.
    std::sort(prerequisites.begin() + 1, prerequisites.end());
    prerequisites.erase(std::unique(prerequisites.begin() + 1, prerequisites.end()),
                        prerequisites.end());
    if (status == 0 && !WriteSmallFile(*call.depfile, DependencyRule(targets, prerequisites)))
        status = 1;
    return status;
}

// --report: the run's own facts, then each job's report as it gave it, in
// the manifest's order.
std::string ManifestReport(const TManifestCall& call, const std::vector<TManifestJob>& jobs,
                           const std::vector<TJobRun>& runs, const TOutcome& outcome) {
    std::string json =
        "{\"report\":\"bytequill-cli\",\"version\":" + std::to_string(kReportVersion) +
        ",\"program_version\":" + JsonString(BYTEQUILL_VERSION) +
        ",\"exit_status\":" + std::to_string(outcome.status) +
        ",\"manifest\":" + JsonString(call.manifest) +
        ",\"inputs\":[],\"operations\":[],\"outputs\":[],\"warnings\":[]," + "\"errors\":[";
    for (size_t i = 0; i < outcome.failed.size(); ++i) {
        const std::string& name = outcome.failed[i];
        // A name made up by ParseManifest begins with "job " already, so the word is not put
        // twice: "job 2 (b.hex) failed", but "job boot failed" for one named boot.
        json += std::string(i == 0 ? "" : ",") + "{\"message\":" +
                JsonString((name.starts_with("job ") ? "" : "job ") + name + " failed") + "}";
    }
    json += "],\"jobs\":[";
    for (size_t k = 0; k < runs.size(); ++k) {
        // The job's output is already JSON, so it is set in as it stands and not quoted as a
        // string.
        std::string report = runs[k].result.output;
        while (!report.empty() && (report.back() == '\n' || report.back() == '\r'))
            report.pop_back();
        // A job that did not run or printed nothing has no report; null keeps the text around it
        // valid JSON.
        if (!runs[k].done || report.empty()) report = "null";
        json += std::string(k == 0 ? "" : ",") + "{\"name\":" + JsonString(jobs[k].name) +
                ",\"run\":" + (runs[k].done ? "true" : "false") + ",\"exit_status\":" +
                (runs[k].done ? std::to_string(runs[k].result.status) : "null") +
                ",\"report\":" + report + "}";
    }
    return json + "]}\n";
}

}  // namespace

// The exit status is 1 for a manifest that cannot be read or parsed, 2 for a command line that is
// refused, and otherwise what the jobs and the files written after them call for.
int RunManifest(const TManifestCall& call) {
    std::vector<TManifestJob> jobs;
    if (!ToldIfFailed([&] { jobs = ParseManifest(ReadTextFile(call.manifest), call.manifest); }))
        return 1;
    // Comes before the jobs' lines are read, where such an INPUT would look like one of each job's
    // own.
    if (CommonLineHoldsInput(call)) return 2;
    std::vector<TJobRun> runs;
    if (const int refused = ReadJobLines(call, jobs, runs); refused != 0) return refused;
    TOutcome outcome = RunJobs(call, jobs, runs);
    TellOutcome(call, jobs.size(), outcome);
    // Written only after a full success, when each target has been made. Its own failure becomes
    // the status before the report is composed, so the report shows it.
    if (call.depfile && outcome.status == 0) outcome.status = WriteDepfile(call, runs);
    if (call.reportFile) {
        const std::string json = ManifestReport(call, jobs, runs, outcome);
        if (call.reportFile->empty()) {
            std::cout << json << std::flush;
        } else if (!WriteSmallFile(*call.reportFile, json)) {
            // max keeps a 2 from the jobs; a report that could not be written only raises a 0 to
            // 1.
            outcome.status = std::max(outcome.status, 1);
        }
    }
    return outcome.status;
}

}  // namespace bq::cli
