#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <span>

#include "conversion/tried_reader.h"
#include "platform/sysutils.h"

namespace bq::cli {

namespace {

struct TOptionEntry;

// A command line as it is read: the options so far, and what the operands
// that follow take.
struct TParse {
    TOptions options;
    std::vector<TInputOperand> operands;
    // The later of --offset and --place-at moves what follows.
    int64_t offset = 0;
    std::optional<int64_t> placeAt;
    std::optional<TImageFormat> inputFormat;   // -I, none for auto
    std::optional<std::string> output;         // -o
    std::vector<std::string> moreOutputs;      // -o given again
    std::optional<TImageFormat> outputFormat;  // -O
    std::optional<TFillMode> fill;             // --fill
};

// What an option was given: its value, and for an option of choices the
// one that value names.
struct TValue {
    const TOptionEntry& entry;
    const std::string& text;  // empty for an option without a value
    int choice;               // -1 for a value that is none of the choices
    std::string_view word;    // the argument it was taken from, as typed
};

// A word an option takes, and what it stands for.
struct TChoice {
    const char* word;
    int value;
};

// Every option, once: the parser's table and the help are made from it, and
// the manual page is made from the help.
struct TOptionEntry {
    const char* longName;
    char shortName;        // its letter; 0 for none
    const char* argument;  // its value as the help names it, after any choices; null for none
    const char* help;      // lines after the first end in '\n'
    // Reads the option into the command line so far, refusing a value it
    // cannot take.
    void (*take)(TParse&, const TValue&);
    std::span<const TChoice> choices = {};  // the words its value may be
};

// The options whose parse is shared or too long for the table.
void TakeDataSize(TParse& parse, const TValue& value);
void TakeOffset(TParse& parse, const TValue& value);
void TakeCrop(TParse& parse, const TValue& value);
void TakeCheckValue(TParse& parse, const TValue& value);
void TakeDigestOrLength(TParse& parse, const TValue& value);
void TakeSerial(TParse& parse, const TValue& value);
void TakeStartAddress(TParse& parse, const TValue& value);
void TakeReport(TParse& parse, const TValue& value);
void TakeSerialColumn(TParse& parse, const TValue& value);
void TakeSerialRows(TParse& parse, const TValue& value);
void TakeOutput(TParse& parse, const TValue& value);
void AddStep(TParse& parse, const TValue& value, TImageStep step);

// The values' readers, each refusing what it cannot take.
std::optional<TImageFormat> FormatChoiceOf(bool input, const std::string& value);
int64_t AddressOf(const std::string& option, const std::string& text, int64_t last);
TAddressRun RangeOf(const std::string& text);
uint8_t FillByteOf(const std::string& text);
int32_t IntegerOf(const std::string& text, int32_t first, int32_t last, const char* what);
int64_t ImageSizeOf(const std::string& text);

// The --set options, as StampStepOf tells them apart.
enum TStampOption : int { kSet, kSetU16, kSetU32, kSetText };
TStampStep StampStepOf(int option, const std::string& name, const std::string& text);

constexpr TChoice kElfAddressChoices[] = {{"physical", 0}, {"virtual", 1}};
constexpr TChoice kOverlapChoices[] = {{"error", static_cast<int>(TOverlapMode::Error)},
                                       {"last", static_cast<int>(TOverlapMode::Last)},
                                       {"first", static_cast<int>(TOverlapMode::First)}};
constexpr TChoice kChecksumErrorChoices[] = {{"ask", static_cast<int>(TAnswerMode::Ask)},
                                             {"ignore", static_cast<int>(TAnswerMode::Accept)},
                                             {"stop", static_cast<int>(TAnswerMode::Stop)}};
constexpr TChoice kMissingEndChoices[] = {{"ask", static_cast<int>(TAnswerMode::Ask)},
                                          {"accept", static_cast<int>(TAnswerMode::Accept)},
                                          {"stop", static_cast<int>(TAnswerMode::Stop)}};
constexpr TChoice kFallbackChoices[] = {{"error", static_cast<int>(TFallbackMode::Error)},
                                        {"binary", static_cast<int>(TFallbackMode::Binary)}};
constexpr TChoice kAddressLengthChoices[] = {{"2", 2}, {"3", 3}, {"4", 4}};
constexpr TChoice kFillChoices[] = {{"zero", static_cast<int>(TFillMode::Zero)},
                                    {"gaps", static_cast<int>(TFillMode::Gaps)},
                                    {"none", static_cast<int>(TFillMode::None)}};
constexpr TChoice kSwapChoices[] = {{"2", 2}, {"4", 4}};
// Besides an ADDRESS.
constexpr TChoice kStartAddressChoices[] = {{"drop", 0}, {"keep", 1}};
constexpr TChoice kAddressRecordChoices[] = {{"auto", static_cast<int>(TAddressRecords::Auto)},
                                             {"linear", static_cast<int>(TAddressRecords::Linear)}};

// Each entry's parse, where it is short enough to stand here, takes the
// command line so far as P and the option's value as V.
constexpr TOptionEntry kOptionTable[] = {
    {"data-size", 's', "N", "data bytes per record, 1 to 255 (default 32);\ndecimal, $1F or 0x1F",
     TakeDataSize},
    {"input-format", 'I', "FORMAT",
     "auto (the default) finds the kind out; the others\nread the INPUTs that follow only as "
     "that kind",
     [](TParse& p, const TValue& v) { p.inputFormat = FormatChoiceOf(true, v.text); }},
    {"elf-addresses", 0, nullptr,
     "ELF INPUTs: each section at the address it is\nloaded from (physical, the default, as a "
     "flash\nprogrammer writes it) or where it runs (virtual)",
     [](TParse& p, const TValue& v) { p.options.elfRunAddresses = v.choice == 1; },
     kElfAddressChoices},
    {"offset", 0, "N",
     "move the data and the start address of the\nINPUTs that follow by N (may be negative;\n"
     "decimal, $1F or 0x1F); a binary INPUT is placed\nat N",
     TakeOffset},
    {"place-at", 0, "ADDRESS",
     "move each INPUT that follows, with its start\naddress, so that its lowest address is "
     "ADDRESS",
     [](TParse& p, const TValue& v) {
         p.placeAt = AddressOf("place-at", v.text, 0xFFFFFFFF);
         p.offset = 0;
     }},
    {"overlap", 0, nullptr,
     "where two INPUTs write one address with different\nbytes: an error (the default), the "
     "later wins,\nor the earlier stays",
     [](TParse& p, const TValue& v) { p.options.overlap = static_cast<TOverlapMode>(v.choice); },
     kOverlapChoices},
    {"checksum-errors", 0, nullptr,
     "at a checksum error: ask on the terminal, go on,\nor stop reading that format; default ask "
     "when\n"
     "standard input and standard error are terminals\nand INPUT is not -, stop otherwise",
     [](TParse& p, const TValue& v) {
         p.options.checksumMode = static_cast<TAnswerMode>(v.choice);
     },
     kChecksumErrorChoices},
    {"missing-end", 0, nullptr,
     "when records end without an end record: ask,\ntake the records read, or stop reading that\n"
     "format; the default as for --checksum-errors",
     [](TParse& p, const TValue& v) {
         p.options.missingEndMode = static_cast<TAnswerMode>(v.choice);
     },
     kMissingEndChoices},
    {"fallback", 0, nullptr,
     "when INPUT begins like records but no reader took\nit: an error (the default), or take its "
     "bytes as\n"
     "they stand, with a warning",
     [](TParse& p, const TValue& v) { p.options.fallback = static_cast<TFallbackMode>(v.choice); },
     kFallbackChoices},
    {"output-format", 'O', "FORMAT",
     "the format of every OUTPUT without FORMAT: (the\nformats are listed above); by default as "
     "its\nextension says, else intel-hex",
     [](TParse& p, const TValue& v) {
         p.outputFormat = p.options.outputFormat = *FormatChoiceOf(false, v.text);
     }},
    {"address-length", 0, nullptr,
     "S-records: address bytes of the data records (S1,\nS2, S3); by default the fewest "
     "that hold the\nhighest address",
     [](TParse& p, const TValue& v) { p.options.addressLength = v.choice; }, kAddressLengthChoices},
    {"no-header", 0, nullptr, "S-records: no S0 record with OUTPUT's name",
     [](TParse& p, const TValue&) { p.options.header = false; }},
    {"fill", 0, nullptr,
     "zero: the image from address 0, as the window\nwrites it (the default); gaps: from the "
     "lowest\n"
     "address records wrote to the highest, 0xFF in the\ngaps (the default for binary); none: "
     "only what\nrecords wrote (not for binary; the default for\nELF, UF2 and DfuSe INPUTs and for "
     "UF2 and\nDfuSe outputs; UF2 writes each 256-byte page that\ndata touch whole, the fill byte "
     "in its gaps)",
     [](TParse& p, const TValue& v) { p.fill = static_cast<TFillMode>(v.choice); }, kFillChoices},
    {"fill-byte", 0, "N",
     "the byte of the fill and of what --fill-range,\n--pad-to and --swap fill, 0 to 255 "
     "(default\n0xFF)",
     [](TParse& p, const TValue& v) { p.options.fillByte = FillByteOf(v.text); }},
    {"crop", 0, "RANGE",
     "keep only the bytes inside RANGE; given several\ntimes in a row, inside any of them",
     TakeCrop},
    {"exclude", 0, "RANGE", "take out the bytes inside RANGE",
     [](TParse& p, const TValue& v) { AddStep(p, v, TExcludeStep{.ranges = {RangeOf(v.text)}}); }},
    {"fill-range", 0, "RANGE", "make every unwritten byte inside RANGE data of\nthe fill byte",
     [](TParse& p, const TValue& v) { AddStep(p, v, TFillRangeStep{.range = RangeOf(v.text)}); }},
    {"pad-to", 0, "ADDRESS",
     "fill from the lowest address up to ADDRESS\n(exclusive): a binary of the flash's size",
     [](TParse& p, const TValue& v) {
         AddStep(p, v, TPadToStep{.end = AddressOf("pad-to", v.text, 0x100000000)});
     }},
    {"swap", 0, nullptr,
     "reverse the bytes of each aligned 2- or 4-byte\nword that holds data (its unwritten "
     "bytes\nfilled first)",
     [](TParse& p, const TValue& v) { AddStep(p, v, TSwapStep{.width = v.choice}); }, kSwapChoices},
    {"crc", 0, "MODEL[,at=ADDRESS][,over=RANGE][,big-endian][,words=le32]",
     "store the CRC of MODEL (a name --crc-models\nlists, or width=N,poly=P[,init=I][,refin=true]\n"
     "[,refout=true][,xorout=X]) over RANGE at ADDRESS;\nby default over the lowest data byte up "
     "to "
     "ADDRESS,\nand at the address after the highest; stored\nlittle-endian; words=le32 feeds each "
     "little-endian\n32-bit word most significant byte first",
     TakeCheckValue},
    {"checksum", 0, "SUM[,negate][,complement][,...]",
     "store SUM, sum8, sum16 or sum32: the sum of the\nbytes kept to 8, 16 or 32 bits (negate: its "
     "two's\ncomplement, complement: its ones'), with at=,\nover= and big-endian as for --crc",
     TakeCheckValue},
    {"hash", 0, "DIGEST[,at=ADDRESS][,over=RANGE]",
     "store the digest sha256, sha512, sha1 or md5 of\nRANGE at ADDRESS, gaps as the fill byte, "
     "placed\n"
     "as for --crc",
     TakeDigestOrLength},
    {"length", 0, "SIZE[,at=ADDRESS][,over=RANGE][,big-endian]",
     "store the number of bytes of RANGE (the field\nitself counts when RANGE holds it) at "
     "ADDRESS\nin SIZE, u16 or u32, placed as for --crc",
     TakeDigestOrLength},
    {"crc-models", 0, nullptr, "list the CRC models by name and exit",
     [](TParse& p, const TValue&) { p.options.crcModels = true; }},
    {"set", 0, "ADDRESS:HEXBYTES", "write the bytes HEXBYTES (DEADBEEF) at ADDRESS",
     [](TParse& p, const TValue& v) {
         AddStep(p, v, StampStepOf(kSet, v.entry.longName, v.text));
     }},
    {"set-u16", 0, "ADDRESS:NUMBER[,big-endian]",
     "write NUMBER as 2 bytes at ADDRESS, little-endian\nunless big-endian follows",
     [](TParse& p, const TValue& v) {
         AddStep(p, v, StampStepOf(kSetU16, v.entry.longName, v.text));
     }},
    {"set-u32", 0, "ADDRESS:NUMBER[,big-endian]", "the same in 4 bytes",
     [](TParse& p, const TValue& v) {
         AddStep(p, v, StampStepOf(kSetU32, v.entry.longName, v.text));
     }},
    {"serial", 0, "ADDRESS:FIRST-LAST[,u16][,big-endian]",
     "write one OUTPUT for each number from FIRST to\nLAST, stamped at ADDRESS in 4 bytes (u16: "
     "2)\n"
     "before the operations that follow; OUTPUT holds\n{serial}, which becomes the number with as "
     "many\ndigits as LAST",
     TakeSerial},
    {"set-text", 0, "ADDRESS:TEXT",
     "write TEXT's UTF-8 bytes at ADDRESS; \\0 writes a\nNUL, \\\\ a backslash",
     [](TParse& p, const TValue& v) {
         AddStep(p, v, StampStepOf(kSetText, v.entry.longName, v.text));
     }},
    {"start-address", 0, "ADDRESS",
     "keep writes the start address INPUT gave as a\nrecord of type 03 or 05, ADDRESS writes "
     "that\none; drop (the default) writes none; keep is the\ndefault for ELF INPUTs, whose "
     "entry point it is",
     TakeStartAddress, kStartAddressChoices},
    {"address-records", 0, nullptr,
     "auto: segment records (02) up to 1 MiB, linear\nrecords (04) above; linear: 04 records "
     "always",
     [](TParse& p, const TValue& v) {
         p.options.addressRecords = static_cast<TAddressRecords>(v.choice);
     },
     kAddressRecordChoices},
    {"verify", 0, nullptr, "read OUTPUT back and compare it with the image",
     [](TParse& p, const TValue&) { p.options.verify = true; }},
    {"no-sync", 0, nullptr,
     "do not wait for OUTPUT to reach the disk before it\nreplaces the old file (faster; a power "
     "cut right\n"
     "after may then leave an empty file)",
     [](TParse& p, const TValue&) { p.options.sync = false; }},
    {"wait", 0, "SECONDS",
     "while another process holds a lock on OUTPUT,\nwait at most SECONDS for it (default 30), "
     "then\nfail and leave OUTPUT as it was",
     [](TParse& p, const TValue& v) {
         p.options.waitSeconds = IntegerOf(v.text, 0, 86400, "wait in seconds");
     }},
    {"max-image", 0, "SIZE",
     "refuse an input whose data would take more than\nSIZE bytes (K, M or G after it: KiB, MiB, "
     "GiB)\n"
     "before taking the memory; by default the machine's\nmemory less 1 GiB",
     [](TParse& p, const TValue& v) { p.options.maxImage = ImageSizeOf(v.text); }},
    {"info", 0, nullptr, "print what the load of INPUT found; write nothing",
     [](TParse& p, const TValue&) { p.options.info = true; }},
    {"compare", 0, nullptr,
     "tell where the two INPUTs differ, as runs of\naddresses, and write nothing; exit status 0 "
     "when\nthey hold the same data and start address, 1\nwhen not, 2 on trouble",
     [](TParse& p, const TValue&) { p.options.compare = true; }},
    {"empty", 0, "N",
     "--compare: bytes of value N (0xFF for erased\nflash) count as absent on both sides",
     [](TParse& p, const TValue& v) {
         p.options.empty = static_cast<uint8_t>(IntegerOf(v.text, 0, 255, "empty byte"));
     }},
    {"ignore-start-address", 0, nullptr, "--compare: the start addresses may differ",
     [](TParse& p, const TValue&) { p.options.ignoreStartAddress = true; }},
    {"report", 0, "json[=FILE]",
     "also write what the run read, did and wrote as\nJSON (its schema: "
     "bytequill-report.schema.json)\n"
     "to FILE, or to standard output",
     TakeReport},
    {"depfile", 0, "FILE",
     "once the outputs are written, write FILE as Make\nand Ninja read it: the outputs, then every "
     "file\n"
     "that was read for them",
     [](TParse& p, const TValue& v) {
         if (v.text.empty()) throw EUsageError("--depfile needs a FILE");
         p.options.depfile = v.text;
     }},
    {"serial-csv", 0, "FILE",
     "--serial=ADDRESS: one OUTPUT for each row of the\nCSV FILE, the number of its first column "
     "stamped,\n{serial} its text; the header row names each\nfurther column as NAME:RULE (mac, "
     "hex, u16, u32,\nu16be, u32be, text); series.tsv beside the first\nOUTPUT lists the files "
     "with their sizes, SHA-256\nand the CRC-32 of the image's data",
     [](TParse& p, const TValue& v) { p.options.serialCsv = v.text; }},
    {"serial-column", 0, "NAME@ADDRESS", "--serial-csv: where the column NAME goes",
     TakeSerialColumn},
    {"serial-rows", 0, "FIRST-LAST",
     "--serial-csv: only those rows (from 1), the lines\nof series.tsv to standard output",
     TakeSerialRows},
    {"manifest", 0, "FILE",
     "run the jobs FILE lists, {\"jobs\": [{\"inputs\": [...],\n\"options\": [...], "
     "\"outputs\": [...]}]}, each as\none command line would, the other options given\n"
     "to each; no INPUT or OUTPUT operand",
     [](TParse&, const TValue&) { throw EUsageError("--manifest given after '--'"); }},
    {"jobs", 'j', "N",
     "--manifest and --serial-csv: run N jobs at once\n(default: the processors); the results are "
     "the\nsame for any N",
     [](TParse& p, const TValue& v) {
         p.options.jobs = IntegerOf(v.text, 1, 1024, "number of jobs");
     }},
    {"keep-going", 0, nullptr,
     "--manifest: after a job failed, run the others\nstill (by default no new job starts)",
     [](TParse&, const TValue&) { throw EUsageError("--keep-going is an option of --manifest"); }},
    {"quiet", 'q', nullptr, "no summary line on standard error",
     [](TParse& p, const TValue&) { p.options.quiet = true; }},
    {"help", 'h', nullptr, "show this help and exit",
     [](TParse& p, const TValue&) { p.options.help = true; }},
    {"version", 0, nullptr, "show the version and exit",
     [](TParse& p, const TValue&) { p.options.version = true; }},
};

// The names srec_cat and objcopy users know, each taken as the option it
// means; the help lists them apart.
constexpr TOptionEntry kAliasTable[] = {
    {"output", 'o', "OUTPUT",
     "OUTPUT as an option: every operand is then an\nINPUT; given again, one more OUTPUT of the "
     "same\n"
     "image",
     TakeOutput},
    {"gap-fill", 0, "N", "--fill=gaps --fill-byte=N",
     [](TParse& p, const TValue& v) {
         p.fill = TFillMode::Gaps;
         p.options.fillByte = FillByteOf(v.text);
     }},
    {"change-addresses", 0, "N", "--offset=N", TakeOffset},
    {"adjust-vma", 0, "N", "--offset=N", TakeOffset},
    {"srec-len", 0, "N", "--data-size=N", TakeDataSize},
    {"srec-forceS3", 0, nullptr, "--address-length=4",
     [](TParse& p, const TValue&) { p.options.addressLength = 4; }},
    {"version", 'V', nullptr, "--version",
     [](TParse& p, const TValue&) { p.options.version = true; }},
};

constexpr bool HasShortForm(const TOptionEntry& entry) {
    return entry.shortName != 0;
}

constexpr bool TakesValue(const TOptionEntry& entry) {
    return entry.argument != nullptr || !entry.choices.empty();
}

// The value of ENTRY as the help and the refusals name it: its choices,
// then its own placeholder (drop|keep|ADDRESS).
std::string ValueText(const TOptionEntry& entry) {
    std::string text;
    for (const TChoice& choice : entry.choices)
        text += (text.empty() ? "" : "|") + std::string(choice.word);
    if (entry.argument != nullptr) text += (text.empty() ? "" : "|") + std::string(entry.argument);
    return text;
}

// The formats' own options, each once, in the table's order: an option
// that several formats declare (a word width) is the first one's.
const std::vector<const TFormatOption*>& FormatOptions() {
    static const std::vector<const TFormatOption*> options = [] {
        std::vector<const TFormatOption*> all;
        for (const TFormatDescription* format : Formats())
            for (const TFormatOption& option : format->options)
                if (std::none_of(all.begin(), all.end(), [&option](const TFormatOption* known) {
                        return known->name == option.name;
                    }))
                    all.push_back(&option);
        return all;
    }();
    return options;
}

void TakeFormatOption(TParse& parse, const TValue& value);

// The format options as entries of the options' table.
const std::vector<TOptionEntry>& FormatOptionEntries() {
    static const std::vector<std::string> values = [] {
        std::vector<std::string> texts;
        for (const TFormatOption* option : FormatOptions()) texts.push_back(ValueTextOf(*option));
        return texts;
    }();
    static const std::vector<TOptionEntry> entries = [] {
        std::vector<TOptionEntry> all;
        for (size_t i = 0; i < FormatOptions().size(); ++i)
            all.push_back({FormatOptions()[i]->name.data(), 0, values[i].c_str(),
                           FormatOptions()[i]->help.data(), TakeFormatOption});
        return all;
    }();
    return entries;
}

// The values -I takes, "auto" first, or -O takes: the formats' names.
std::string FormatWords(bool input) {
    std::string words = input ? "auto" : "";
    for (const TFormatDescription* format : Formats()) {
        if (input ? !format->CanRead() : !format->CanWrite()) continue;
        words += (words.empty() ? "" : "|") + std::string(format->name);
    }
    return words;
}

// WORDS as a sentence lists them: "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& words) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
    return text;
}

// "-I and -O also take ihex and srec for intel-hex and s-records".
std::string AliasSentence() {
    std::vector<std::string> aliases, names;
    for (const TFormatDescription* format : Formats())
        for (std::string_view alias : format->aliases) {
            aliases.emplace_back(alias);
            names.emplace_back(format->name);
        }
    return "-I and -O also take " + Listed(aliases) + " for " + Listed(names);
}

// The options' table as the help shows it: -I and -O with the formats'
// names.
std::vector<TOptionEntry> HelpEntries() {
    static const std::string input = FormatWords(true), output = FormatWords(false);
    std::vector<TOptionEntry> entries(std::begin(kOptionTable), std::end(kOptionTable));
    for (TOptionEntry& entry : entries) {
        if (entry.shortName == 'I') entry.argument = input.c_str();
        if (entry.shortName == 'O') entry.argument = output.c_str();
    }
    return entries;
}

// The help's option lines: the option in a column of 25, its text beside
// it, or on the lines below where the option is longer than the column.
// -V stands alone: --version is the option's own line.
std::string OptionLines(std::span<const TOptionEntry> table) {
    constexpr size_t kTextColumn = 27;
    std::string lines;
    for (const TOptionEntry& entry : table) {
        const bool shortOnly = entry.shortName == 'V';
        std::string head = shortOnly             ? std::string("  -V")
                           : HasShortForm(entry) ? std::string("  -") + entry.shortName + ", --"
                                                 : std::string("      --");
        if (!shortOnly) head += entry.longName;
        if (TakesValue(entry)) head += "=" + ValueText(entry);
        std::string_view text = entry.help;
        const bool below = head.size() + 1 > kTextColumn;
        lines += head;
        if (!below) lines += std::string(kTextColumn - head.size(), ' ');
        for (bool first = !below; !text.empty(); first = false) {
            const size_t end = text.find('\n');
            if (!first) lines += "\n" + std::string(kTextColumn, ' ');
            lines += text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        }
        lines += "\n";
    }
    return lines;
}

// TEXT in lines of at most 78 characters, each ended by '\n'.
std::string Wrapped(const std::string& text) {
    std::string lines;
    size_t used = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        if (used > 0 && used + 1 + word.size() > 78) {
            lines += "\n";
            used = 0;
        } else if (used > 0) {
            lines += " ";
            ++used;
        }
        lines += word;
        used += word.size();
        at = end + 1;
    }
    return lines + "\n";
}

// A format as the help's sentences name it.
std::string SentenceName(const TFormatDescription& format) {
    return std::string(format.detection == TDetection::Fallback ? format.readerName : format.title);
}

// What is read and what is written, from the table.
std::string FormatsParagraph() {
    std::vector<std::string> read, written;
    for (const TFormatDescription* format : Formats()) {
        if (format->CanRead()) read.push_back(SentenceName(*format));
        if (format->CanWrite()) written.push_back(SentenceName(*format));
    }
    const auto either = [](const std::vector<std::string>& names) {
        std::vector<std::string> most(names.begin(), names.end() - 1);
        std::string text;
        for (const std::string& name : most) text += (text.empty() ? "" : ", ") + name;
        return text + " or " + names.back();
    };
    return Wrapped("Load " + either(read) +
                   " files as one byte image from address 0 (0xFF where no record wrote) and "
                   "write it as " +
                   either(written) + ".");
}

// How detection goes, from the table: "The kind of INPUT is found out: ELF,
// UF2 and DfuSe by their signatures, Intel HEX, then S-records, then its
// bytes as they stand."
std::string DetectionSentence() {
    std::vector<std::string> signed_, tried, asked;
    // Readers that look at how an input begins are tried first.
    for (const bool looking : {true, false}) {
        for (const TFormatDescription* format : Formats()) {
            if (!format->CanRead()) continue;
            if (looking && format->detection == TDetection::Signature)
                signed_.push_back(SentenceName(*format));
            if (format->detection == TDetection::Tried &&
                (format->tried->beginsLike != nullptr) == looking)
                tried.push_back(SentenceName(*format));
            if (looking && format->detection == TDetection::OnRequest)
                asked.push_back("-I " + std::string(format->name));
        }
    }
    std::string text = "The kind of INPUT is found out: " + Listed(signed_) +
                       (signed_.size() == 1 ? " by its signature, " : " by their signatures, ");
    for (const std::string& name : tried) text += name + ", then ";
    text += "its bytes as they stand";
    return text + (asked.empty() ? "." : "; " + Listed(asked) + " read the others.");
}

// The formats' own options, under the formats they belong to; nothing when
// no format has any.
std::string FormatOptionsHelp() {
    const std::vector<TOptionEntry> entries = FormatOptionEntries();
    if (entries.empty()) return "";
    return "\nThe options of one format:\n" + OptionLines(entries);
}

}  // namespace

const std::string& UsageText() {
    static const std::string usage =
        "Usage: bytequill-cli [OPTION]... INPUT... OUTPUT\n"
        "  or:  bytequill-cli [OPTION]... -o OUTPUT [-o OUTPUT]... INPUT...\n"
        "  or:  bytequill-cli --info [OPTION]... INPUT...\n"
        "  or:  bytequill-cli --compare [OPTION]... INPUT1 INPUT2\n" +
        FormatsParagraph() + "\n" +
        Wrapped(
            "INPUT is a file, - for standard input, or DATA: followed by the content "
            "itself. OUTPUT is a file, replaced only once it is written in full, or - for "
            "standard output; FORMAT:OUTPUT (binary:fw.img) names its format, else -O "
            "does, else its extension (.hex, .s19, .bin, ...), else it is Intel HEX. " +
            DetectionSentence() +
            " Several INPUTs are loaded in order into one image; --offset, --place-at and "
            "-I apply to the INPUTs that follow them.") +
        "\n"
        "The merged image is then changed by --crop, --exclude, --fill-range,\n"
        "--pad-to, --swap, --crc, --checksum, --hash, --length and the --set\n"
        "options in the order they are given, and written. RANGE is START-END (both\n"
        "included) or START+LENGTH; ADDRESS, START, END and LENGTH are numbers as for\n"
        "--offset, with K or M after them for KiB or MiB. With --info, --crc,\n"
        "--checksum, --hash and --length check the value stored (by default in the\n"
        "last bytes) instead.\n"
        "\n"
        "Options:\n" +
        OptionLines(HelpEntries()) + FormatOptionsHelp() + "\n" +
        Wrapped("The names srec_cat and objcopy use, taken as the options they mean; " +
                AliasSentence() + ":") +
        OptionLines(kAliasTable) +
        "A RANGE START-END includes END, where srec_cat's ranges stop before it;\n"
        "START+LENGTH means the same as srec_cat's START START+LENGTH.\n"
        "Binary gaps are 0xFF, where objcopy and srec_cat write 0x00: --gap-fill=0\n"
        "writes their bytes.\n"
        "\n"
        "The reasons and warnings that have a place in an INPUT go to standard error\n"
        "as compilers print them, 'FILE:LINE:COLUMN: error: ...'; other warnings as\n"
        "'bytequill-cli: warning: ...'; both also with -q.\n"
        "Exit status: 0 on success, 1 on an error (reading, writing, verifying),\n"
        "2 on a usage error. With --compare: 0 when the INPUTs are the same, 1 when\n"
        "they differ, 2 on any error.\n";
    return usage;
}

// Kept in the same way as the usage text, so that a reference can be returned.
const std::string& ProgramVersionText() {
    static const std::string version = VersionText("bytequill-cli");
    return version;
}

namespace {

// getopt_long's tables, made from the options' own: an option is known by
// its letter, or above 255 by its place among them.
struct TParserTables {
    std::vector<TOptionEntry> entries;
    std::vector<option> longOptions;
    // '-': operands come in order, each as if the argument of option 1,
    // so that --offset and -I reach the inputs that follow them.
    std::string shortOptions = "-:";
    TParserTables() : entries(std::begin(kOptionTable), std::end(kOptionTable)) {
        entries.insert(entries.end(), std::begin(kAliasTable), std::end(kAliasTable));
        const std::vector<TOptionEntry> formatEntries = FormatOptionEntries();
        entries.insert(entries.end(), formatEntries.begin(), formatEntries.end());
        for (size_t i = 0; i < entries.size(); ++i) {
            const TOptionEntry& entry = entries[i];
            // -V has no long name of its own: --version is the option's.
            if (entry.shortName == 'V') {
                shortOptions += 'V';
                continue;
            }
            const int hasArgument = TakesValue(entry) ? required_argument : no_argument;
            longOptions.push_back({entry.longName, hasArgument, nullptr, CodeOf(i)});
            if (HasShortForm(entry)) {
                shortOptions += entry.shortName;
                if (TakesValue(entry)) shortOptions += ':';
            }
        }
        longOptions.push_back({nullptr, 0, nullptr, 0});
    }
    int CodeOf(size_t index) const {
        return HasShortForm(entries[index]) ? entries[index].shortName
                                            : 256 + static_cast<int>(index);
    }
    // The option getopt_long's CODE stands for; null for an operand or a
    // refusal.
    const TOptionEntry* EntryOf(int code) const {
        if (code >= 256) return &entries[static_cast<size_t>(code - 256)];
        for (const TOptionEntry& entry : entries)
            if (HasShortForm(entry) && entry.shortName == code) return &entry;
        return nullptr;
    }
};

// Made once: the tables do not change while the program runs.
const TParserTables& ParserTables() {
    static const TParserTables tables;
    return tables;
}

// A number with a leading zero and more digits reads as octal to C and to
// objcopy and as decimal to a plain reading; neither is guessed. WHAT (and
// OPTION, when given) name it in the refusal, which shows both readings:
// "ambiguous offset '08000000' (hex 0x08000000 or decimal 8000000?)".
void RefuseLeadingZero(std::string_view text, std::string_view what, std::string_view option = {}) {
    std::string_view digits = text;
    while (digits.starts_with(' ')) digits.remove_prefix(1);
    std::string_view sign, scale;
    if (digits.starts_with('-') || digits.starts_with('+')) {
        sign = digits.substr(0, 1);
        digits.remove_prefix(1);
    }
    if (!digits.empty() && std::string_view("KkMm").find(digits.back()) != std::string_view::npos) {
        scale = digits.substr(digits.size() - 1);
        digits.remove_suffix(1);
    }
    if (digits.size() < 2 || digits[0] != '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return;
    const size_t significant = digits.find_first_not_of('0');
    const std::string_view decimal =
        significant == std::string_view::npos ? "0" : digits.substr(significant);
    throw EUsageError("ambiguous " + std::string(what) + " '" + std::string(text) + "'" +
                      (option.empty() ? "" : " for " + std::string(option)) + " (hex " +
                      std::string(sign) + "0x" + std::string(digits) + std::string(scale) +
                      " or decimal " + std::string(sign) + std::string(decimal) +
                      std::string(scale) + "?)");
}

// TEXT as an integer from FIRST to LAST, in the forms StrToInt takes;
// WHAT names it in the refusal.
int32_t IntegerOf(const std::string& text, int32_t first, int32_t last, const char* what) {
    RefuseLeadingZero(text, what);
    int32_t value = 0;
    try {
        value = StrToInt(text);
    } catch (const EConvertError& error) {
        throw EUsageError(error.Message());
    }
    if (value < first || value > last)
        throw EUsageError("invalid " + std::string(what) + " '" + text + "' (expected " +
                          std::to_string(first) + " to " + std::to_string(last) + ")");
    return value;
}

// These bounds hold for the option whatever the output format. What an S-record of a given address
// length can hold is a separate question, left to CheckSRecordDataSize, because -O and
// --address-length may come later on the command line.
int32_t DataSizeOf(const std::string& text) {
    return IntegerOf(text, 1, 255, "data size");
}

// --max-image=SIZE: bytes, KiB, MiB or GiB, at least 1.
int64_t ImageSizeOf(const std::string& text) {
    const size_t digits = text.find_first_not_of("0123456789");
    const std::string unit = digits == std::string::npos ? "" : text.substr(digits);
    const int shift = unit.empty()  ? 0
                      : unit == "K" ? 10
                      : unit == "M" ? 20
                      : unit == "G" ? 30
                                    : -1;
    const std::string number = text.substr(0, digits);
    if (shift < 0 || number.empty() || number.size() > 12 || std::stoll(number) == 0)
        throw EUsageError("invalid value '" + text +
                          "' for --max-image (expected a number of bytes, with K, M or G after "
                          "it for KiB, MiB or GiB)");
    return std::stoll(number) << shift;
}

}  // namespace

// Asks RecordDataSize what becomes of 255, the largest size the option takes, and uses the answer
// as the limit. The address length must be a real one, 2, 3 or 4, which give S1, S2 and S3 in the
// message; ParseArguments does not call this with 0, its mark for a length not chosen.
void CheckSRecordDataSize(int32_t dataSize, int32_t addressLength) {
    // Refused rather than cut down: a size the user typed that the records
    // cannot hold is a mistake to tell.
    const int32_t largest = RecordDataSize(TRecordFormat::SRecords, 255, addressLength);
    // The count byte of an S-record covers the address and the checksum as well as the data, so
    // with 4-byte addresses 255 - 4 - 1 = 250 data bytes are the most that the format allows.
    if (dataSize > largest)
        throw EUsageError("data size " + std::to_string(dataSize) + " does not fit an S" +
                          std::to_string(addressLength - 1) + " record (at most " +
                          std::to_string(largest) + " with " + std::to_string(addressLength) +
                          "-byte addresses)");
}

namespace {

// A signed offset of up to 32 bits of magnitude, in the forms addresses
// take.
int64_t OffsetOf(const std::string& text) {
    std::string_view digits = text;
    const bool negative = digits.starts_with('-');
    if (negative || digits.starts_with('+')) digits.remove_prefix(1);
    RefuseLeadingZero(text, "offset");
    const std::optional<int64_t> value = ParseAddressNumber(digits);
    if (!value || *value > 0xFFFFFFFF)
        throw EUsageError("invalid offset '" + text + "' (expected -0xFFFFFFFF to 0xFFFFFFFF)");
    return negative ? -*value : *value;
}

// An address of OPTION from 0 to LAST.
int64_t AddressOf(const std::string& option, const std::string& text, int64_t last) {
    RefuseLeadingZero(text, "address", "--" + option);
    const std::optional<int64_t> value = ParseAddressNumber(text);
    if (!value || *value > last)
        throw EUsageError("invalid address '" + text + "' for --" + option + " (expected 0 to " +
                          HexAddress(last) + ")");
    return *value;
}

// Declared ahead of its body because the over= part of a check value needs it.
TAddressRun RangeOf(const std::string& text);

// Whether WORD is an abbreviation of srec_cat's option NAME by its rule:
// the capitals must be there, the small letters and underscores may go,
// case aside ("obs" and "output_block_size" for "Output_Block_Size").
bool AbbreviatesSrecCatOption(std::string_view word, std::string_view name) {
    if (name.empty()) return word.empty();
    const char wanted = name[0];
    const bool required = wanted >= 'A' && wanted <= 'Z';
    const bool matches = !word.empty() && std::tolower(static_cast<unsigned char>(word[0])) ==
                                              std::tolower(static_cast<unsigned char>(wanted));
    if (matches && AbbreviatesSrecCatOption(word.substr(1), name.substr(1))) return true;
    return !required && AbbreviatesSrecCatOption(word, name.substr(1));
}

// A value glued to -o (WORD as typed, VALUE what getopt made of it) that
// is a word of srec_cat's own, -obs=16 or -offset, would make a file of
// that name and take OUTPUT for an INPUT; refused with this program's
// spelling.
void RefuseSrecCatWord(std::string_view word, const std::string& value) {
    const bool glued = !word.starts_with("--") && word.size() > value.size() &&
                       word.ends_with(value) && word[word.size() - value.size() - 1] == 'o';
    if (!glued || value.empty()) return;
    const std::string typed = "-o" + value;
    const size_t equals = value.find('=');
    const std::string name = "o" + value.substr(0, equals);
    // '#' stands for the option's value, where one was glued to it.
    static constexpr struct {
        std::string_view srecCat, ours, placeholder;
    } kWords[] = {
        {"Output_Block_Size", "-s # (--data-size=#)", "N"},
        {"OFfset", "--offset=#", "N"},
        {"Output", "-o # (--output=#)", "FILE"},
    };
    for (const auto& known : kWords) {
        if (!AbbreviatesSrecCatOption(name, known.srecCat)) continue;
        const std::string argument = equals == std::string::npos || equals + 1 == value.size()
                                         ? std::string(known.placeholder)
                                         : value.substr(equals + 1);
        std::string ours;
        for (const char c : known.ours) ours += c == '#' ? argument : std::string(1, c);
        throw EUsageError(typed + " is srec_cat's -" + std::string(known.srecCat) +
                          ", which bytequill-cli spells " + ours +
                          "; glued to -o it would name OUTPUT");
    }
    if (equals != std::string::npos)
        throw EUsageError(typed +
                          " looks like an option of srec_cat's, not a file name; -o "
                          "takes the name of OUTPUT (-o FILE or --output=FILE)");
}

// What the parts of --crc= or --checksum= gave besides the request's own
// fields.
struct TCheckValueParts {
    std::string model;  // a CRC model's name or parameters, comma-separated
    bool sumGiven = false;
    std::vector<std::string> keys;  // those given so far
};

// Each key once in GIVEN: a second at= or big-endian is a slip, not a
// choice. A CRC model's parameters are numbers without a leading zero.
void RefuseRepeatedKey(const std::string& part, bool crc, std::vector<std::string>& keys,
                       const std::string& given) {
    std::string key = part.substr(0, part.find('='));
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key.starts_with("sum")) key = "sum";
    // A model's own parameters given twice are the model's fault to tell.
    const bool modelPart = crc && part.find('=') != std::string::npos && IsCrcModelPart(part);
    const bool keyed = (part.find('=') != std::string::npos && !modelPart) || key == "big-endian" ||
                       key == "sum" || key == "negate" || key == "complement";
    if (keyed && std::find(keys.begin(), keys.end(), key) != keys.end())
        throw EUsageError("'" + key + "' given twice in " + given);
    if (keyed) keys.push_back(key);
    if (modelPart && key != "refin" && key != "refout")
        RefuseLeadingZero(part.substr(part.find('=') + 1), "number", "'" + key + "' of --crc");
}

// One PART of --crc= or --checksum= (OPTION, GIVEN in full) into REQUEST.
void TakeCheckValuePart(const std::string& part, const std::string& option,
                        const std::string& given, TCheckValueRequest& request,
                        TCheckValueParts& parts) {
    const bool crc = option == "crc";
    if (part == "big-endian") {
        request.bigEndian = true;
    } else if (part.starts_with("at=")) {
        request.at = AddressOf(option, part.substr(3), 0xFFFFFFFF);
    } else if (part.starts_with("over=")) {
        request.over = RangeOf(part.substr(5));
    } else if (crc && part == "words=le32") {
        request.wordsLittleEndian32 = true;
    } else if (crc && IsCrcModelPart(part)) {
        parts.model += (parts.model.empty() ? "" : ",") + part;
    } else if (part == "sum8" || part == "sum16" || part == "sum32") {
        request.sumWidth = std::stoi(part.substr(3));
        parts.sumGiven = true;
    } else if (part == "negate" || part == "complement") {
        const auto form = part == "negate" ? TCheckValueRequest::TSumForm::Negate
                                           : TCheckValueRequest::TSumForm::Complement;
        // Each is a form of the sum: one or the other, never both.
        if (request.sumForm != TCheckValueRequest::TSumForm::Plain && request.sumForm != form)
            throw EUsageError(given + ": negate and complement are two forms of the sum; give one");
        request.sumForm = form;
    } else {
        throw EUsageError("invalid part '" + part + "' of " + given);
    }
}

// A value cannot cover its own bytes: refused where GIVEN places it inside
// its range.
void RefusePlaceInsideRange(const TCheckValueRequest& request, const std::string& given) {
    if (!request.at || !request.over) return;
    const int32_t size = CheckValueSize(request);
    if (*request.at < request.over->end && request.over->first < *request.at + size)
        throw EUsageError(given + ": its place " + HexAddress(*request.at) +
                          " lies inside its range " +
                          DescribeRange(request.over->first, request.over->end - 1));
}

// --crc=REQUEST or --checksum=REQUEST: the model or the sum first, then the
// place, the range and the byte order, comma-separated. A model given by
// its parameters has commas of its own: every part that is no option of
// the place belongs to it.
TCheckValueStep CheckValueStepOf(const std::string& option, const std::string& text) {
    const bool crc = option == "crc";
    const std::string given = "--" + option + "=" + text;
    TCheckValueRequest request;
    request.kind = crc ? TCheckValueRequest::TKind::Crc : TCheckValueRequest::TKind::Sum;
    TCheckValueParts parts;
    std::string_view rest = text;
    for (bool more = true; more;) {
        const size_t comma = rest.find(',');
        more = comma != std::string_view::npos;
        const std::string part(rest.substr(0, comma));
        if (more) rest.remove_prefix(comma + 1);
        RefuseRepeatedKey(part, crc, parts.keys, given);
        TakeCheckValuePart(part, option, given, request, parts);
    }
    if (crc) {
        const TParsedCrcModel parsed = ParseCrcModel(parts.model);
        if (parsed.fault != TCrcModelFault::None)
            throw EUsageError(DescribeCrcModelFault(parsed) + " in --crc=" + text);
        request.model = parsed.model;
    } else if (!parts.sumGiven) {
        throw EUsageError("--checksum=" + text + " names no sum (expected sum8, sum16 or sum32)");
    }
    RefusePlaceInsideRange(request, given);
    return TCheckValueStep{request};
}

// --hash=DIGEST,... or --length=u16|u32,...: the kind first, then the
// place, the range and (for a length) the byte order.
TCheckValueStep DigestOrLengthStepOf(const std::string& option, const std::string& text) {
    const bool hash = option == "hash";
    TCheckValueRequest request;
    request.kind = hash ? TCheckValueRequest::TKind::Digest : TCheckValueRequest::TKind::Length;
    std::string_view rest = text;
    const std::string kind(rest.substr(0, rest.find(',')));
    if (hash) {
        const std::optional<TDigestKind> digest = FindDigest(kind);
        if (!digest)
            throw EUsageError("--hash=" + text + " names no digest (expected sha256, sha512, " +
                              "sha1 or md5)");
        request.digest = *digest;
    } else if (kind == "u16" || kind == "u32") {
        request.lengthSize = kind == "u16" ? 2 : 4;
    } else {
        throw EUsageError("--length=" + text + " names no size (expected u16 or u32)");
    }
    rest.remove_prefix(std::min(rest.size(), kind.size() + 1));
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string part(rest.substr(0, comma));
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
        if (!hash && part == "big-endian") {
            request.bigEndian = true;
        } else if (part.starts_with("at=")) {
            request.at = AddressOf(option, part.substr(3), 0xFFFFFFFF);
        } else if (part.starts_with("over=")) {
            request.over = RangeOf(part.substr(5));
        } else {
            throw EUsageError("invalid part '" + part + "' of --" + option + "=" + text);
        }
    }
    // A digest cannot cover its own bytes; a length may count its field.
    if (hash) RefusePlaceInsideRange(request, "--hash=" + text);
    return TCheckValueStep{request};
}

// --set's HEXBYTES; REFUSAL begins the message that refuses them.
std::vector<uint8_t> HexBytesOf(const std::string& value, const std::string& refusal) {
    if (value.empty() || value.size() % 2 != 0)
        throw EUsageError(refusal + " (expected an even number of hex digits)");
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < value.size(); i += 2) {
        const int32_t byte = DecodeHex(value.data() + i, 2);
        if (byte < 0) throw EUsageError(refusal + " (expected hex digits)");
        bytes.push_back(static_cast<uint8_t>(byte));
    }
    return bytes;
}

// --set-text's TEXT, its escapes undone.
std::vector<uint8_t> TextBytesOf(const std::string& value, const std::string& refusal) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            bytes.push_back(static_cast<uint8_t>(value[i]));
            continue;
        }
        // Only the two escapes; any other would be written as its two
        // characters where the user meant a byte.
        if (i + 1 == value.size() || (value[i + 1] != '0' && value[i + 1] != '\\'))
            throw EUsageError(refusal + " (unknown escape '" + value.substr(i, 2) +
                              "': \\0 writes a NUL, \\\\ a backslash)");
        bytes.push_back(value[++i] == '0' ? 0 : '\\');
    }
    if (bytes.empty()) throw EUsageError(refusal + " (expected a TEXT)");
    return bytes;
}

// --set-u16's or --set-u32's NUMBER[,big-endian] in SIZE bytes.
std::vector<uint8_t> NumberBytesOf(std::string value, int32_t size, const std::string& name,
                                   const std::string& refusal) {
    const bool bigEndian = value.ends_with(",big-endian");
    if (bigEndian) value.resize(value.size() - std::string_view(",big-endian").size());
    RefuseLeadingZero(value, "number", "--" + name);
    const std::optional<int64_t> number = ParseAddressNumber(value);
    if (!number || *number >= int64_t{1} << (8 * size))
        throw EUsageError(refusal + " (expected a NUMBER from 0 to " +
                          (size == 2 ? "0xFFFF" : "0xFFFFFFFF") + ")");
    std::vector<uint8_t> bytes;
    for (int32_t k = 0; k < size; ++k)
        bytes.push_back(static_cast<uint8_t>(*number >> (8 * (bigEndian ? size - 1 - k : k))));
    return bytes;
}

// --set=ADDRESS:HEXBYTES and its kin: the bytes to write where.
TStampStep StampStepOf(int option, const std::string& name, const std::string& text) {
    const size_t colon = text.find(':');
    const std::string refusal = "invalid value '" + text + "' for --" + name;
    if (colon == std::string::npos) throw EUsageError(refusal + " (expected ADDRESS:...)");
    TStampStep step;
    step.at = AddressOf(name, text.substr(0, colon), 0xFFFFFFFF);
    const std::string value = text.substr(colon + 1);
    step.bytes = option == kSet ? HexBytesOf(value, refusal)
                 : option == kSetText
                     ? TextBytesOf(value, refusal)
                     : NumberBytesOf(value, option == kSetU16 ? 2 : 4, name, refusal);
    if (step.at + static_cast<int64_t>(step.bytes.size()) > int64_t{1} << 32)
        throw EUsageError(refusal + " (it reaches past 0xFFFFFFFF)");
    return step;
}

// --serial's FLAGS after the numbers: u16 or u32, big-endian, each once.
void TakeSerialFlags(TSerialOption& serial, std::string_view flags, const std::string& refusal) {
    bool sizeGiven = false, orderGiven = false;
    while (!flags.empty()) {
        const std::string_view flag = flags.substr(0, flags.find(','));
        flags.remove_prefix(std::min(flags.size(), flag.size() + 1));
        bool& given = flag == "big-endian" ? orderGiven : sizeGiven;
        if (given && (flag == "u16" || flag == "u32" || flag == "big-endian"))
            throw EUsageError(refusal + " (" +
                              (flag == "big-endian" ? "big-endian" : "the size, u16 or u32,") +
                              " given twice)");
        given = true;
        if (flag == "u16" || flag == "u32") {
            serial.size = flag == "u16" ? 2 : 4;
        } else if (flag == "big-endian") {
            serial.bigEndian = true;
        } else {
            throw EUsageError(refusal + " (expected u16, u32 or big-endian after the numbers)");
        }
    }
}

TSerialOption SerialOf(const std::string& text, size_t stepsBefore) {
    const std::string refusal = "invalid value '" + text + "' for --serial";
    size_t colon = text.find(':');
    TSerialOption serial;
    serial.stepsBefore = stepsBefore;
    // ADDRESS[,u16][,big-endian] alone: --serial-csv gives the numbers.
    if (colon == std::string::npos) {
        serial.numbersGiven = false;
        const size_t comma = text.find(',');
        const std::string flags = comma == std::string::npos ? "" : text.substr(comma);
        TSerialOption shaped = SerialOf(text.substr(0, comma) + ":0-0" + flags, stepsBefore);
        shaped.numbersGiven = false;
        return shaped;
    }
    colon = text.find(':');
    serial.address = AddressOf("serial", text.substr(0, colon), 0xFFFFFFFF);
    std::string_view rest = std::string_view(text).substr(colon + 1);
    const size_t comma = rest.find(',');
    const std::string_view numbers = rest.substr(0, comma);
    TakeSerialFlags(serial, comma == std::string_view::npos ? "" : rest.substr(comma + 1), refusal);
    const size_t dash = numbers.find('-');
    RefuseLeadingZero(numbers.substr(0, dash), "number", "--serial");
    if (dash != std::string_view::npos)
        RefuseLeadingZero(numbers.substr(dash + 1), "number", "--serial");
    const auto first = ParseAddressNumber(numbers.substr(0, dash));
    const auto last = dash == std::string_view::npos ? std::nullopt
                                                     : ParseAddressNumber(numbers.substr(dash + 1));
    const int64_t top = (int64_t{1} << (8 * serial.size)) - 1;
    if (!first || !last || *first > *last || *last > top)
        throw EUsageError(refusal + " (expected FIRST-LAST, FIRST at most LAST, LAST at most " +
                          HexValue(static_cast<uint64_t>(top), serial.size) + ")");
    serial.first = *first;
    serial.last = *last;
    if (serial.address + serial.size > int64_t{1} << 32)
        throw EUsageError(refusal + " (it reaches past 0xFFFFFFFF)");
    return serial;
}

TAddressRun RangeOf(const std::string& text) {
    // Either number may be written so; a hex number holds no '+' or '-'.
    const size_t mark = text.find_first_of("+-");
    RefuseLeadingZero(std::string_view(text).substr(0, mark), "number", "range '" + text + "'");
    if (mark != std::string::npos)
        RefuseLeadingZero(std::string_view(text).substr(mark + 1), "number",
                          "range '" + text + "'");
    const TParsedRange parsed = ParseAddressRange(text);
    if (parsed.fault != TRangeFault::None)
        throw EUsageError(DescribeRangeFault(text, parsed.fault));
    return parsed.range;
}

// IntegerOf has refused what lies outside 0 to 255, so the cast loses nothing. --fill-byte and
// --gap-fill share this so that they take the same values.
uint8_t FillByteOf(const std::string& text) {
    return static_cast<uint8_t>(IntegerOf(text, 0, 255, "fill byte"));
}

// The format that -I (INPUT) or -O names by VALUE, by its name or an alias
// srec_cat and objcopy users know; none for -I's "auto".
std::optional<TImageFormat> FormatChoiceOf(bool input, const std::string& value) {
    const TFormatDescription* format = FindFormat(value);
    if (format != nullptr && (input ? format->CanRead() : format->CanWrite()))
        return format->format;
    if (input && value == "auto") return std::nullopt;
    throw EUsageError("invalid value '" + value + "' for --" +
                      (input ? "input-format" : "output-format") + " (expected " +
                      FormatWords(input) + ")");
}

// A format option's value, checked by its format.
void TakeFormatOption(TParse& parse, const TValue& value) {
    const std::string name(value.entry.longName);
    const TFormatDescription& format = *FormatOfOption(name);
    if (format.checkOption != nullptr) {
        const std::string fault = format.checkOption(name, value.text);
        if (!fault.empty())
            throw EUsageError("invalid value '" + value.text + "' for --" + name + " (" + fault +
                              ")");
    }
    parse.options.formatOptions.push_back({name, value.text});
}

// OUTPUT as given: FORMAT:PATH names its format (a drive letter, C:, is
// none); else -O's CHOSEN, else the format whose extension it has, else
// Intel HEX.
TOutputOperand OutputOf(const std::string& text, std::optional<TImageFormat> chosen) {
    const size_t colon = text.find(':');
    if (colon != std::string::npos && colon > 1) {
        if (const TFormatDescription* format = FindFormat(text.substr(0, colon))) {
            if (!format->CanWrite())
                throw EUsageError("invalid OUTPUT '" + text + "' (" + std::string(format->title) +
                                  " cannot be written; expected FORMAT:PATH with FORMAT one of " +
                                  FormatWords(false) + ")");
            if (colon + 1 == text.size())
                throw EUsageError("invalid OUTPUT '" + text + "' (expected FORMAT:PATH)");
            return {text.substr(colon + 1), format->format};
        }
    }
    if (chosen) return {text, *chosen};
    if (const TFormatDescription* byName = FormatOfFileName(text);
        byName != nullptr && byName->CanWrite())
        return {text, byName->format};
    return {text, TImageFormat::IntelHex};
}

// FILL, else the format's own default, for an OUTPUT in FORMAT; a usage
// error where the format cannot write that fill, or S-records the data
// size asked for.
TFillMode FillFor(const TOptions& options, TImageFormat format, std::optional<TFillMode> fill) {
    const TFormatDescription& written = FormatOf(format);
    const TFillMode chosen = fill.value_or(written.writer->defaultFill);
    if (!written.writer->keepsGaps && chosen == TFillMode::None) {
        const std::string name(written.readerName);
        throw EUsageError("--fill=none cannot be written as " + name + ": a " + name +
                          " file has no gaps");
    }
    if (format == TImageFormat::SRecords && options.addressLength != 0)
        CheckSRecordDataSize(options.dataSize, options.addressLength);
    if (options.verify && written.writer->readBack == nullptr)
        throw EUsageError("--verify cannot read " + std::string(written.title) +
                          " files back: bytequill has no reader for them");
    return chosen;
}

// Every OUTPUT with its format and fill, the first as OUTPUT: each named
// once, standard output at most once, each format able to write what the
// options ask.
void SetUpOutputs(TOptions& options, const std::vector<std::string>& more,
                  std::optional<TImageFormat> chosen, std::optional<TFillMode> fill) {
    std::vector<std::string> names{options.output};
    names.insert(names.end(), more.begin(), more.end());
    for (const std::string& name : names) {
        TOutputOperand target = OutputOf(name, chosen);
        for (const TOutputOperand& earlier : options.outputs)
            if (earlier.name == target.name)
                throw EUsageError(target.name == "-" ? "standard output (-) given as more than one OUTPUT"
                                                     : "OUTPUT '" + target.name + "' given twice");
        target.fill = FillFor(options, target.format, fill);
        options.outputs.push_back(std::move(target));
    }
    options.output = options.outputs[0].name;
    options.outputFormat = options.outputs[0].format;
    options.fill = options.outputs[0].fill;
}

// The choice of ENTRY that TEXT names; -1 where TEXT is the option's own
// kind of value instead (an ADDRESS for --start-address).
int ChoiceOf(const TOptionEntry& entry, const std::string& text) {
    for (const TChoice& choice : entry.choices)
        if (text == choice.word) return choice.value;
    if (entry.argument != nullptr) return -1;
    throw EUsageError("invalid value '" + text + "' for --" + entry.longName + " (expected " +
                      ValueText(entry) + ")");
}

// The long option that ARGUMENT ("--name" or "--name=value") spells.
std::string LongName(const std::string& argument) {
    // In "--fill=gaps" the '=' is at 6, so 4 characters are taken from position 2: "fill". Without
    // '=', npos - 2 is still longer than the argument, and substr takes the rest of it. The
    // argument must begin with the two dashes, which RefusalOf has tested.
    return argument.substr(2, argument.find('=') - 2);
}

// Why getopt_long refused ARGUMENT, in the words GNU tools use.
std::string RefusalOf(const std::string& argument, int shortOption) {
    if (!argument.starts_with("--"))
        return "invalid option -- '" + std::string(1, static_cast<char>(shortOption)) + "'";
    const std::string name = LongName(argument);
    std::vector<std::string> matches;
    for (const TOptionEntry& entry : ParserTables().entries) {
        if (entry.shortName == 'V') continue;
        if (name == entry.longName) return "option '--" + name + "' doesn't allow an argument";
        if (std::string_view(entry.longName).starts_with(name)) matches.push_back(entry.longName);
    }
    if (matches.size() > 1) {
        std::string text = "option '--" + name + "' is ambiguous; possibilities:";
        for (const std::string& match : matches) text += " '--" + match + "'";
        return text;
    }
    if (matches.size() == 1) return "option '--" + matches[0] + "' doesn't allow an argument";
    return "unrecognized option '" + argument + "'";
}

// Why getopt_long found no value for the option in ARGUMENT.
std::string MissingValueOf(const std::string& argument, int shortOption) {
    return argument.starts_with("--") ? "option '" + argument + "' requires an argument"
                                      : "option requires an argument -- '" +
                                            std::string(1, static_cast<char>(shortOption)) + "'";
}

void AddStep(TParse& parse, const TValue& value, TImageStep step) {
    parse.options.steps.push_back({"--" + std::string(value.entry.longName), std::move(step)});
}

void TakeDataSize(TParse& parse, const TValue& value) {
    parse.options.dataSize = DataSizeOf(value.text);
    parse.options.dataSizeGiven = true;
}

void TakeOffset(TParse& parse, const TValue& value) {
    parse.offset = OffsetOf(value.text);
    parse.placeAt.reset();
}

void TakeCrop(TParse& parse, const TValue& value) {
    const TAddressRun range = RangeOf(value.text);
    // Crops in a row keep the union of their ranges.
    std::vector<TStepOption>& steps = parse.options.steps;
    if (!steps.empty() && steps.back().option == "--crop")
        std::get<TCropStep>(steps.back().step).ranges.push_back(range);
    else
        AddStep(parse, value, TCropStep{.ranges = {range}});
}

void TakeCheckValue(TParse& parse, const TValue& value) {
    AddStep(parse, value, CheckValueStepOf(value.entry.longName, value.text));
}

void TakeDigestOrLength(TParse& parse, const TValue& value) {
    AddStep(parse, value, DigestOrLengthStepOf(value.entry.longName, value.text));
}

void TakeSerial(TParse& parse, const TValue& value) {
    if (parse.options.serial) throw EUsageError("--serial given more than once");
    parse.options.serial = SerialOf(value.text, parse.options.steps.size());
}

void TakeStartAddress(TParse& parse, const TValue& value) {
    TOptions& options = parse.options;
    options.startAddressGiven = true;
    options.startAddress.reset();
    RefuseLeadingZero(value.text, "address", "--start-address");
    if (value.choice >= 0) {
        options.keepStartAddress = value.choice == 1;
    } else if (const auto address = ParseAddressNumber(value.text);
               address && *address <= 0xFFFFFFFF) {
        options.keepStartAddress = true;
        options.startAddress = static_cast<uint32_t>(*address);
    } else {
        throw EUsageError("invalid value '" + value.text + "' for --start-address (expected " +
                          ValueText(value.entry) + ", an ADDRESS from 0 to 0xFFFFFFFF)");
    }
}

void TakeReport(TParse& parse, const TValue& value) {
    const std::string& text = value.text;
    if (text != "json" && !text.starts_with("json="))
        throw EUsageError("invalid value '" + text + "' for --report (expected json or json=FILE)");
    if (text == "json=") throw EUsageError("--report=json= names no FILE");
    parse.options.reportFile = text == "json" ? "" : text.substr(5);
}

void TakeSerialColumn(TParse& parse, const TValue& value) {
    const std::string& text = value.text;
    const size_t at = text.rfind('@');
    if (at == std::string::npos || at == 0)
        throw EUsageError("invalid value '" + text +
                          "' for --serial-column (expected NAME@ADDRESS)");
    parse.options.serialColumns.push_back(
        {text.substr(0, at), AddressOf("serial-column", text.substr(at + 1), 0xFFFFFFFF)});
}

void TakeSerialRows(TParse& parse, const TValue& value) {
    const std::string& text = value.text;
    const size_t dash = text.find('-');
    const auto first = ParseAddressNumber(text.substr(0, dash));
    const auto last =
        dash == std::string::npos ? std::nullopt : ParseAddressNumber(text.substr(dash + 1));
    if (!first || !last || *first < 1 || *first > *last)
        throw EUsageError("invalid value '" + text +
                          "' for --serial-rows (expected FIRST-LAST, from 1)");
    parse.options.serialRows = {*first, *last};
}

void TakeOutput(TParse& parse, const TValue& value) {
    RefuseSrecCatWord(value.word, value.text);
    (parse.output ? parse.moreOutputs.emplace_back() : parse.output.emplace()) = value.text;
}

// An operand, with the -I, --offset and --place-at in effect where it stands.
void TakeOperand(TParse& parse, const std::string& name) {
    parse.operands.push_back({name, parse.offset, parse.placeAt, parse.inputFormat});
}

// --compare's refusals, told before those of the operands.
void CheckCompare(const TOptions& options, size_t operands) {
    if (!options.compare && (options.empty || options.ignoreStartAddress))
        throw EUsageError(std::string(options.empty ? "--empty" : "--ignore-start-address") +
                          " is an option of --compare");
    if (!options.compare) return;
    if (options.info || options.serial || options.verify)
        throw EUsageError(std::string("--compare cannot go with ") + (options.info ? "--info"
                                                                      : options.serial
                                                                          ? "--serial"
                                                                          : "--verify"));
    if (operands != 2)
        throw EUsageError(operands < 2 ? "--compare needs two INPUT operands"
                                       : "--compare takes two INPUT operands, not " +
                                             std::to_string(operands));
}

// The operands as INPUTs and OUTPUTs: the last operand is OUTPUT unless -o
// names it or nothing is written.
TOptions Placed(TParse parse) {
    TOptions& options = parse.options;
    std::vector<TInputOperand>& operands = parse.operands;
    options.fill = FillFor(options, options.outputFormat, parse.fill);
    options.fillGiven = parse.fill.has_value();
    CheckCompare(options, operands.size());
    const bool writes = !options.info && !options.compare;
    if (operands.empty())
        throw EUsageError(options.info || parse.output ? "missing INPUT operand"
                                                       : "missing INPUT and OUTPUT operands");
    if (parse.output && !writes)
        throw EUsageError(std::string("-o cannot go with ") +
                          (options.info ? "--info" : "--compare"));
    if (parse.output) {
        options.output = *parse.output;
    } else if (writes) {
        if (operands.size() < 2) throw EUsageError("missing OUTPUT operand");
        options.output = operands.back().name;
        operands.pop_back();
    }
    // One input takes -I, --offset and --place-at wherever they stand.
    if (operands.size() == 1) {
        operands[0].offset = parse.offset;
        operands[0].placeAt = parse.placeAt;
        operands[0].format = parse.inputFormat;
    }
    // Standard input can be read only once.
    if (std::count_if(operands.begin(), operands.end(),
                      [](const TInputOperand& operand) { return operand.name == "-"; }) > 1)
        throw EUsageError("standard input (-) given as more than one INPUT");
    options.inputs = operands;
    if (writes) SetUpOutputs(options, parse.moreOutputs, parse.outputFormat, parse.fill);
    return std::move(parse.options);
}

// A series' options: its numbers from FIRST-LAST or from a list, and what
// only a list takes.
void CheckSeries(const TOptions& options) {
    if (options.serial && !options.serial->numbersGiven && !options.serialCsv)
        throw EUsageError("--serial=ADDRESS without FIRST-LAST needs --serial-csv=FILE");
    if (options.serialCsv && (!options.serial || options.serial->numbersGiven))
        throw EUsageError("--serial-csv needs --serial=ADDRESS (without FIRST-LAST)");
    if ((!options.serialColumns.empty() || options.serialRows) && !options.serialCsv)
        throw EUsageError(std::string(options.serialRows ? "--serial-rows" : "--serial-column") +
                          " is an option of --serial-csv");
    if (options.serialCsv && options.reportFile &&
        (options.jobs.value_or(2) > 1 || options.serialRows))
        throw EUsageError("--report with --serial-csv needs -j 1");
    if (options.jobs && !options.serialCsv)
        throw EUsageError("-j is an option of --manifest and --serial-csv");
    for (const TOutputOperand& target : options.outputs)
        if (options.serial && target.name.find("{serial}") == std::string::npos)
            throw EUsageError("--serial needs an OUTPUT that holds {serial}, such as fw-{serial}.hex");
}

// The options that cannot go together, or not with these operands.
void CheckCombination(const TOptions& options) {
    CheckSeries(options);
    const bool toStandardOutput =
        std::any_of(options.outputs.begin(), options.outputs.end(),
                    [](const TOutputOperand& target) { return target.name == "-"; });
    if (options.verify && toStandardOutput)
        throw EUsageError("--verify needs an OUTPUT file, not standard output");
    if (options.depfile && (options.info || options.compare || options.output == "-"))
        throw EUsageError(std::string("--depfile names the files written, and ") +
                          (options.output == "-" ? "OUTPUT - is none"
                           : options.info        ? "--info writes none"
                                                 : "--compare writes none"));
    // Standard output carries one thing.
    if (options.reportFile && options.reportFile->empty() &&
        (toStandardOutput || options.info || options.compare))
        throw EUsageError(std::string("--report=json writes to standard output, which ") +
                          (toStandardOutput ? "OUTPUT - takes"
                           : options.info   ? "--info takes"
                                            : "--compare takes") +
                          "; --report=json=FILE writes it to a file");
}

// ARGUMENTS as getopt_long takes them, after the program's name.
struct TArgumentVector {
    std::vector<std::string> words{"bytequill-cli"};
    std::vector<char*> argv;
    explicit TArgumentVector(const std::vector<std::string>& arguments) {
        words.insert(words.end(), arguments.begin(), arguments.end());
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
    }
    int Count() const { return static_cast<int>(words.size()); }
};

}  // namespace

TOptions ParseArguments(const std::vector<std::string>& arguments) {
    TArgumentVector words(arguments);
    const TParserTables& tables = ParserTables();
    TParse parse;
    // GNU order: options may follow operands, "--" ends them. getopt_long
    // keeps its place in globals; 0 starts it afresh for each command line.
    optind = 0;
    opterr = 0;
    for (int code;
         (code = getopt_long(words.Count(), words.argv.data(), tables.shortOptions.c_str(),
                             tables.longOptions.data(), nullptr)) != -1;) {
        const std::string text = optarg != nullptr ? optarg : "";
        const std::string word = words.argv[static_cast<size_t>(optind - 1)];
        const TOptionEntry* entry = tables.EntryOf(code);
        if (code == 1)
            TakeOperand(parse, text);
        else if (entry != nullptr)
            entry->take(parse,
                        {*entry, text, entry->choices.empty() ? -1 : ChoiceOf(*entry, text), word});
        else
            throw EUsageError(code == ':' ? MissingValueOf(word, optopt) : RefusalOf(word, optopt));
    }
    if (parse.options.help || parse.options.version || parse.options.crcModels)
        return parse.options;
    // After "--" getopt hands the rest over as they stand.
    for (int i = optind; i < words.Count(); ++i)
        TakeOperand(parse, words.words[static_cast<size_t>(i)]);
    TOptions options = Placed(std::move(parse));
    CheckCombination(options);
    return options;
}

}  // namespace bq::cli
