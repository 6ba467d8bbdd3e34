/*
 * Turns the facts of a run into one JSON object, and lists of paths into a dependency rule. Text
 * written to a watched stream passes through TStandardErrorTee, which cuts it into lines for
 * TRunReport::TakeLine; ParseMessageLine splits each line, and warnings are filed under an input
 * or under the run. Json then walks the stored inputs, operations and outputs through the Write
 * functions, which share one TJsonWriter and so call it in the order of the finished text. An
 * input has to be added before its warnings are written, or they stay with the run.
 */
#include "cli/report.h"

#include <cstdio>

#include "bytequill/formats.h"
#include "conversion/wording.h"

namespace bq::cli {

namespace {

// Marks the program's own messages; ParseMessageLine reads a line without it as one that begins
// with a place in a file.
constexpr std::string_view kProgramPrefix = "bytequill-cli: ";

// Empty text is refused, so that a place such as "fw.hex::" yields no line or column number.
bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// JSON in the making: members and elements separated as they come.
class TJsonWriter {
  public:
    std::string text;

    // The bracket is itself a value, so it takes the comma due before it; its first member then
    // takes none.
    void Open(char bracket) {
        Separate();
        text += bracket;
        FFirst = true;
    }
    // After a closed bracket the next sibling needs a comma. Clearing FFirst matters for an empty
    // list, where nothing was written since Open: without it "[]" would run straight into the next
    // key.
    void Close(char bracket) {
        text += bracket;
        FFirst = false;
    }
    void Key(std::string_view key) {
        Separate();
        text += JsonString(key) + ":";
        FFirst = true;  // the value follows without a comma
    }
    // VALUE goes in unescaped, so it must already be JSON; text has to come through String.
    void Raw(const std::string& value) {
        Separate();
        text += value;
    }
    void String(std::string_view value) { Raw(JsonString(value)); }
    void Number(int64_t value) { Raw(std::to_string(value)); }
    void Null() { Raw("null"); }

    void Member(std::string_view key, std::string_view value) {
        Key(key);
        String(value);
    }
    // Without this overload a string literal would pick the bool one, since pointer to bool is a
    // standard conversion and goes before the conversion to string_view; the member would then
    // read true.
    void Member(std::string_view key, const char* value) { Member(key, std::string_view(value)); }
    // A plain int converts equally well to int64_t and to bool, which makes the call ambiguous;
    // callers therefore write int64_t{...}.
    void Member(std::string_view key, int64_t value) {
        Key(key);
        Number(value);
    }
    void Member(std::string_view key, bool value) {
        Key(key);
        Raw(value ? "true" : "false");
    }
    // The end of a run is exclusive and the report's last address inclusive: a run from 256 with
    // end 512 is written as first 256, last 511.
    void Range(std::string_view key, const TAddressRun& run) {
        Key(key);
        Open('{');
        Member("first", run.first);
        Member("last", run.end - 1);
        Close('}');
    }

  private:
    // Writes the comma owed before a key or a value. With FFirst set it writes none and clears the
    // flag, so two members come out as {"a":1,"b":2}.
    void Separate() {
        if (!FFirst) text += ",";
        FFirst = false;
    }
    // True at the start, after an opening bracket and after a key: the places where no comma may
    // follow.
    bool FFirst = true;
};

// A field the message lacks is left out altogether, not written as null.
void WriteMessage(TJsonWriter& json, const TReportMessage& message) {
    json.Open('{');
    json.Member("message", message.message);
    if (message.file) json.Member("file", *message.file);
    if (message.line) json.Member("line", *message.line);
    if (message.column) json.Member("column", *message.column);
    if (message.reason) json.Member("reason", *message.reason);
    json.Close('}');
}

// An empty list still gives its key with [], so a reader finds the key in either case.
void WriteMessages(TJsonWriter& json, std::string_view key,
                   const std::vector<TReportMessage>& messages) {
    json.Key(key);
    json.Open('[');
    for (const TReportMessage& message : messages) WriteMessage(json, message);
    json.Close(']');
}

std::string StartKind(TStartAddress::TKind kind) {
    switch (kind) {
        case TStartAddress::TKind::Segment:
            return "segment";
        case TStartAddress::TKind::Linear:
            return "linear";
        case TStartAddress::TKind::SRecord:
            break;
    }
    return "s-record";
}

std::string CheckValueKind(const TCheckValueRequest& request) {
    switch (request.kind) {
        case TCheckValueRequest::TKind::Crc:
            return "crc";
        case TCheckValueRequest::TKind::Sum:
            return "checksum";
        case TCheckValueRequest::TKind::Digest:
            return "hash";
        case TCheckValueRequest::TKind::Length:
            break;
    }
    return "length";
}

// The algorithm of a stored value by the name its option takes.
std::string CheckValueModel(const TCheckValueRequest& request) {
    switch (request.kind) {
        case TCheckValueRequest::TKind::Crc: {
            if (!request.model.name.empty()) return request.model.name;
            // Even with three values of 16 hex digits and the longest int the text has 116
            // characters, so it fits.
            char text[160];
            std::snprintf(text, sizeof text,
                          "width=%d,poly=0x%llX,init=0x%llX,refin=%s,refout=%s,xorout=0x%llX",
                          request.model.width, static_cast<unsigned long long>(request.model.poly),
                          static_cast<unsigned long long>(request.model.init),
                          request.model.refin ? "true" : "false",
                          request.model.refout ? "true" : "false",
                          static_cast<unsigned long long>(request.model.xorout));
            return text;
        }
        case TCheckValueRequest::TKind::Sum: {
            // A 16-bit sum that is negated gives "sum16,negate"; the plain form has no suffix.
            std::string sum = "sum" + std::to_string(request.sumWidth);
            if (request.sumForm == TCheckValueRequest::TSumForm::Negate) sum += ",negate";
            if (request.sumForm == TCheckValueRequest::TSumForm::Complement) sum += ",complement";
            return sum;
        }
        case TCheckValueRequest::TKind::Digest:
            return std::string(DigestName(request.digest));
        case TCheckValueRequest::TKind::Length:
            break;
    }
    return request.lengthSize == 2 ? "u16" : "u32";
}

void WriteRanges(TJsonWriter& json, std::span<const TAddressRun> ranges) {
    json.Key("ranges");
    json.Open('[');
    for (const TAddressRun& range : ranges) {
        json.Open('{');
        json.Member("first", range.first);
        json.Member("last", range.end - 1);
        json.Close('}');
    }
    json.Close(']');
}

// Each kind of step's members; REPORT is the one its kind makes.
void WriteCrop(TJsonWriter& json, const char* kind, std::span<const TAddressRun> ranges,
               const TStepReport& report) {
    json.Member("kind", kind);
    WriteRanges(json, ranges);
    json.Member("kept", std::get<TCropReport>(report).kept);
    json.Member("dropped", std::get<TCropReport>(report).dropped);
}

void WriteStep(TJsonWriter& json, const TCropStep& step, const TStepReport& report) {
    WriteCrop(json, "crop", step.ranges, report);
}

void WriteStep(TJsonWriter& json, const TExcludeStep& step, const TStepReport& report) {
    WriteCrop(json, "exclude", step.ranges, report);
}

void WriteStep(TJsonWriter& json, const TFillRangeStep& step, const TStepReport& report) {
    json.Member("kind", "fill-range");
    // A span of length one over the step's single range, so that fill-range has the same "ranges"
    // list as crop and exclude.
    WriteRanges(json, {&step.range, 1});
    json.Member("filled", std::get<TFillReport>(report).filled);
}

void WriteStep(TJsonWriter& json, const TPadToStep& step, const TStepReport& report) {
    json.Member("kind", "pad-to");
    json.Member("end", step.end);
    json.Member("filled", std::get<TFillReport>(report).filled);
}

void WriteStep(TJsonWriter& json, const TSwapStep& step, const TStepReport& report) {
    json.Member("kind", "swap");
    json.Member("width", int64_t{step.width});
    json.Member("words", std::get<TSwapReport>(report).words);
    json.Member("filled", std::get<TSwapReport>(report).filled);
}

void WriteStep(TJsonWriter& json, const TStampStep& step, const TStepReport& report) {
    json.Member("kind", "set");
    json.Member("at", step.at);
    json.Member("size", static_cast<int64_t>(step.bytes.size()));
    json.Member("replaced", std::get<TStampReport>(report).replaced);
    json.Member("changed", std::get<TStampReport>(report).changed);
}

// The kind written is that of the value, "crc", "checksum", "hash" or "length", so a reader tells
// these steps apart without the option's name.
void WriteStep(TJsonWriter& json, const TCheckValueStep& step, const TStepReport& report) {
    const TCheckValueReport& check = std::get<TCheckValueReport>(report);
    json.Member("kind", CheckValueKind(step.request));
    json.Member("model", CheckValueModel(step.request));
    json.Range("range", check.over);
    json.Member("at", check.at);
    json.Member("size", int64_t{check.size});
    json.Member("value", CheckValueText(check));
    // A digest is a string of bytes and not a number, so it has no byte order to report.
    if (step.request.kind != TCheckValueRequest::TKind::Digest)
        json.Member("byte_order", step.request.bigEndian ? "big-endian" : "little-endian");
    json.Member("gap_bytes", check.gapBytes);
}

void WriteOperation(TJsonWriter& json, const TReportOperation& operation) {
    json.Open('{');
    json.Member("option", operation.option);
    if (operation.serial) json.Member("serial", *operation.serial);
    if (operation.matches) json.Member("matches", *operation.matches);
    // The overload of WriteStep is chosen by the type the variant holds, so a new kind of step
    // needs its own overload before this compiles. The overloads add members to the object opened
    // here and must not open or close one of their own.
    std::visit([&](const auto& step) { WriteStep(json, step, operation.report); }, operation.step);
    json.Close('}');
}

void WriteInput(TJsonWriter& json, const TReportInput& input) {
    json.Open('{');
    json.Member("name", input.name);
    json.Member("format", input.format);
    json.Member("bytes", input.bytes);
    json.Member("run_count", input.runCount);
    json.Key("runs");
    json.Open('[');
    for (const TAddressRun& run : input.runs) {
        json.Open('{');
        json.Member("first", run.first);
        json.Member("last", run.end - 1);
        json.Close('}');
    }
    json.Close(']');
    // The key is there even without a start address; its value is then null.
    json.Key("start_address");
    if (input.startAddress) {
        json.Open('{');
        json.Member("kind", StartKind(input.startAddress->kind));
        json.Member("value", int64_t{input.startAddress->value});
        json.Member("address", int64_t{StartAddressValue(*input.startAddress)});
        json.Close('}');
    } else {
        json.Null();
    }
    WriteMessages(json, "warnings", input.warnings);
    json.Close('}');
}

// Size, records and sha256 are null when unknown, while serial is left out when the output has
// none. After each Key exactly one value must follow, which is why both branches write one.
void WriteOutput(TJsonWriter& json, const TReportOutput& output) {
    json.Open('{');
    json.Member("path", output.path);
    json.Member("format", output.format);
    if (output.serial) json.Member("serial", *output.serial);
    json.Key("size");
    output.size ? json.Number(*output.size) : json.Null();
    json.Key("records");
    output.records ? json.Number(*output.records) : json.Null();
    json.Member("data_bytes", output.dataBytes);
    json.Key("sha256");
    output.sha256 ? json.String(*output.sha256) : json.Null();
    json.Member("image_crc32", HexValue(output.imageCrc32, 4));
    json.Close('}');
}

}  // namespace

// Two layouts are told apart by the program's prefix. "bytequill-cli: warning: X" gives severity
// "warning" and message "X", with file and reason left for TakeLine to find; "fw.hex:3:1: warning:
// X" keeps the whole line as message and fills all the fields.
TReportMessage ParseMessageLine(const std::string& line, std::string& severity) {
    TReportMessage message;
    severity.clear();
    std::string_view text = line;
    if (text.starts_with(kProgramPrefix)) {
        text.remove_prefix(kProgramPrefix.size());
        for (const std::string_view kind : {"warning", "note"})
            if (text.starts_with(std::string(kind) + ": ")) {
                severity = kind;
                // The two characters more are the colon and the space after the word.
                text.remove_prefix(kind.size() + 2);
            }
        // The program's own message with no severity word in front counts as an error.
        if (severity.empty()) severity = "error";
        message.message = text;
        return message;
    }
    // FILE[:LINE:COLUMN]: SEVERITY: REASON, as compilers print them.
    message.message = line;
    for (const std::string_view kind : {"warning", "error", "note"}) {
        const std::string marker = ": " + std::string(kind) + ": ";
        const size_t at = text.find(marker);
        if (at == std::string_view::npos) continue;
        severity = kind;
        std::string_view place = text.substr(0, at);
        message.reason = std::string(text.substr(at + marker.size()));
        const size_t lastColon = place.rfind(':');
        if (lastColon != std::string_view::npos && AllDigits(place.substr(lastColon + 1))) {
            const std::string_view before = place.substr(0, lastColon);
            const size_t lineColon = before.rfind(':');
            if (lineColon != std::string_view::npos && AllDigits(before.substr(lineColon + 1))) {
                message.line = std::stoll(std::string(before.substr(lineColon + 1)));
                message.column = std::stoll(std::string(place.substr(lastColon + 1)));
                place = before.substr(0, lineColon);
            }
        }
        message.file = std::string(place);
        return message;
    }
    // No marker was found: the severity stays empty, and the message carries the line alone.
    return message;
}

// Lines of any severity but "warning" are dropped here; errors enter the report through AddError.
void TRunReport::TakeLine(const std::string& line) {
    std::string severity;
    TReportMessage message = ParseMessageLine(line, severity);
    if (severity != "warning") return;
    // A warning that names an input goes with it.
    for (auto input = FInputs.rbegin(); input != FInputs.rend(); ++input) {
        // An optional without a value equals no string, so a message without a file passes on to
        // the next test.
        if (message.file == input->name) {
            input->warnings.push_back(std::move(message));
            return;
        }
        // The program's own messages name the input in their text. For an input "fw.hex" the
        // message "fw.hex: odd length" gets the file "fw.hex" and the reason "odd length".
        if (!message.file && message.message.starts_with(input->name + ": ")) {
            message.file = input->name;
            message.reason = message.message.substr(input->name.size() + 2);
            input->warnings.push_back(std::move(message));
            return;
        }
    }
    FWarnings.push_back(std::move(message));
}

// Changes nothing in the run, so it may be called more than once; it shows what has been stored up
// to that moment. The dependencies are not part of the text.
std::string TRunReport::Json() const {
    TJsonWriter json;
    json.Open('{');
    json.Member("report", "bytequill-cli");
    json.Member("version", int64_t{kReportVersion});
    json.Member("program_version", BYTEQUILL_VERSION);
    json.Member("exit_status", int64_t{FExitStatus});
    json.Key("inputs");
    json.Open('[');
    for (const TReportInput& input : FInputs) WriteInput(json, input);
    json.Close(']');
    json.Key("operations");
    json.Open('[');
    for (const TReportOperation& operation : FOperations) WriteOperation(json, operation);
    json.Close(']');
    json.Key("outputs");
    json.Open('[');
    for (const TReportOutput& output : FOutputs) WriteOutput(json, output);
    json.Close(']');
    WriteMessages(json, "warnings", FWarnings);
    WriteMessages(json, "errors", FErrors);
    json.Close('}');
    return json.text + "\n";
}

// The old buffer is kept before this one takes its place. STREAM and REPORT are held by reference
// or used until the destructor ends, so both must outlive the tee.
TStandardErrorTee::TStandardErrorTee(std::ostream& stream, TRunReport& report)
    : FStream(stream), FOriginal(stream.rdbuf()), FReport(report) {
    FStream.rdbuf(this);
}

// A last line without a newline is handed over here, so a report made while the tee lives does not
// have it yet. The old buffer goes back in because the stream would otherwise point at a destroyed
// object.
TStandardErrorTee::~TStandardErrorTee() {
    if (!FLine.empty()) FReport.TakeLine(FLine);
    FStream.rdbuf(FOriginal);
}

// No put area is ever set, so single characters arrive here one by one and take the same way as
// longer text. For eof there is nothing to write, and not_eof reports success.
int TStandardErrorTee::overflow(int c) {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char character = traits_type::to_char_type(c);
    xsputn(&character, 1);
    return c;
}

// FLine carries an unfinished line from call to call, since one message may be written in several
// pieces. The text itself goes on to the old buffer unchanged, newlines included, and that
// buffer's count is the result.
std::streamsize TStandardErrorTee::xsputn(const char* text, std::streamsize count) {
    for (std::streamsize i = 0; i < count; ++i) {
        if (text[i] != '\n') {
            FLine += text[i];
            continue;
        }
        FReport.TakeLine(FLine);
        FLine.clear();
    }
    return FOriginal->sputn(text, count);
}

// A flush reaches the old buffer but leaves FLine alone: a line ends at its newline only.
int TStandardErrorTee::sync() {
    return FOriginal->pubsync();
}

namespace {

// A path as Make and Ninja take it in a rule: a space, a '#' or a ':'
// after a backslash, a '$' doubled, and the backslashes before a space, a
// '#' or a ':' doubled, as GCC writes them. Make would take a bare ':' in
// a name for the end of the targets or, among the prerequisites, for a
// pattern rule's.
std::string DependencyPath(const std::string& path) {
    std::string escaped;
    // The length of the run of backslashes just before the current character, already copied to
    // ESCAPED once.
    size_t backslashes = 0;
    for (const char c : path) {
        if (c == ' ' || c == '#' || c == ':') {
            // The run is written a second time, then one backslash for the character itself: a
            // single backslash before a space becomes three backslashes and the space. Backslashes
            // before other characters stay as they are.
            escaped.append(backslashes, '\\');
            escaped += '\\';
        }
        if (c == '$') escaped += '$';
        backslashes = c == '\\' ? backslashes + 1 : 0;
        escaped += c;
    }
    return escaped;
}

}  // namespace

// Each prerequisite stands on a line of its own after a backslash and newline. Targets "a" and "b"
// with no prerequisites give "a b:" and a newline.
std::string DependencyRule(const std::vector<std::string>& targets,
                           const std::vector<std::string>& prerequisites) {
    std::string rule;
    for (const std::string& target : targets)
        rule += (rule.empty() ? "" : " ") + DependencyPath(target);
    rule += ":";
    for (const std::string& prerequisite : prerequisites)
        rule += " \\\n " + DependencyPath(prerequisite);
    return rule + "\n";
}

// Walks the bytes once; each branch must move i forward itself, as the loop does not.
std::string JsonString(std::string_view text) {
    std::string json = "\"";
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<uint8_t>(text[i]);
        if (byte == '"' || byte == '\\') {
            json += '\\';
            json += static_cast<char>(byte);
            ++i;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            json += byte == '\n' ? "\\n" : byte == '\t' ? "\\t" : byte == '\r' ? "\\r" : escaped;
            ++i;
        } else if (byte < 0x80) {
            json += static_cast<char>(byte);
            ++i;
        } else {
            // A well-formed UTF-8 sequence passes; anything else is U+FFFD.
            const size_t length = byte >= 0xF0 && byte < 0xF5   ? 4
                                  : byte >= 0xE0 && byte < 0xF0 ? 3
                                  : byte >= 0xC2 && byte < 0xE0 ? 2
                                                                : 0;
            bool valid = length > 0 && i + length <= text.size();
            // The bytes after the first must have the form 10xxxxxx; the length test before keeps
            // the reads inside TEXT.
            for (size_t k = 1; valid && k < length; ++k)
                valid = (static_cast<uint8_t>(text[i + k]) & 0xC0) == 0x80;
            if (valid && length == 3) {
                const auto second = static_cast<uint8_t>(text[i + 1]);
                // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one
                // from 0xA0 up would be a surrogate.
                valid = !(byte == 0xE0 && second < 0xA0) && !(byte == 0xED && second >= 0xA0);
            }
            if (valid && length == 4) {
                const auto second = static_cast<uint8_t>(text[i + 1]);
                // The same for four bytes: overlong below 0x90 after 0xF0, past U+10FFFF from 0x90
                // up after 0xF4.
                valid = !(byte == 0xF0 && second < 0x90) && !(byte == 0xF4 && second >= 0x90);
            }
            if (valid) {
                json.append(text.substr(i, length));
                i += length;
            } else {
                json += "\xEF\xBF\xBD";
                // Only one byte is skipped, so reading resumes at the very next one: ED A0 80
                // becomes three replacement characters.
                ++i;
            }
        }
    }
    return json + "\"";
}

std::string FormatKeyword(TImageFormat format) {
    return std::string(FormatOf(format).name);
}

}  // namespace bq::cli
