/*
 * Turns the results of loading, editing and checking an image into English text for people to
 * read. Small helpers give numbers, counts, ranges and positions one common form, and the longer
 * descriptions are put together from them. A load report can be told in three ways: as the reasons
 * for a failure, as warnings on one line, or in full with a line for each fact. The functions keep
 * no state and print nothing; they return strings. Ranges are shown with their last address
 * included, while the run structures hold the address after it, hence the "end - 1" at many calls.
 */
#include "conversion/wording.h"

#include "bytequill/formats.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "conversion/record_formats.h"
#include "platform/sysutils.h"

namespace bq {

const char* FormatName(TImageFormat format) {
    // The table's names are literals, whole strings of their own.
    return FormatOf(format).readerName.data();
}

// Searches the table from its start; a value that is not in it is still told by number, so 247
// gives "machine 0x00F7".
std::string ElfMachineName(uint16_t machine) {
    // The e_machine values of the processors firmware is most often built
    // for, and of the machines that build it.
    static constexpr struct {
        uint16_t value;
        const char* name;
    } kMachines[] = {
        {2, "SPARC"},      {3, "x86"},        {4, "Motorola 68000"}, {8, "MIPS"},
        {20, "PowerPC"},   {21, "PowerPC64"}, {22, "S/390"},         {40, "ARM"},
        {42, "SuperH"},    {43, "SPARC V9"},  {44, "TriCore"},       {45, "ARC"},
        {62, "x86-64"},    {83, "AVR"},       {87, "V850"},          {92, "OpenRISC"},
        {94, "Xtensa"},    {105, "MSP430"},   {106, "Blackfin"},     {113, "Nios II"},
        {164, "Hexagon"},  {173, "RX"},       {183, "AArch64"},      {189, "MicroBlaze"},
        {195, "ARC HS"},   {197, "RL78"},     {243, "RISC-V"},       {252, "C-SKY"},
        {258, "LoongArch"}};
    for (const auto& known : kMachines)
        if (known.value == machine) return known.name;
    return "machine " + HexValue(machine, 2);
}

namespace {

// Offsets in a file carry no leading zeros, 0x28 for instance, which tells them apart from the
// eight digits of HexAddress.
std::string OffsetText(int64_t offset) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(offset));
    return text;
}

}  // namespace

// Place and field are joined by a comma when both are given. With neither there is nothing for the
// offset to belong to, so the offset is left out too and the fault's text stands alone.
std::string DescribeFormatFault(const TFormatFault& fault) {
    std::string where = fault.place;
    if (!fault.field.empty()) where += (where.empty() ? "" : ", ") + fault.field;
    if (where.empty()) return fault.text;
    return where + " (offset " + HexAddress(fault.offset) + "): " + fault.text;
}

// The meaning of the fault's value, limit, first and last depends on its kind, so each case reads
// only what suits it. The phrase for the field is made ahead of the switch because several cases
// begin with it; those about the file or a part as a whole do not use it.
std::string DescribeElfFault(const TElfFault& fault) {
    using TKind = TElfFault::TKind;
    // "e_shoff, at offset 0x28" for a field of the file header; "sh_offset
    // of section 3 (.data), at offset 0x2C4" for one of a table's entries.
    const bool ofFileHeader = fault.field.starts_with("e_") || fault.field.starts_with("EI_");
    // A fault of two fields together names both: "p_offset and p_filesz of segment 2, at offsets
    // 0x44 and 0x50". An empty sizeField marks a fault of one field.
    std::string field = fault.field;
    if (!fault.sizeField.empty()) field += " and " + fault.sizeField;
    if (!ofFileHeader && !fault.subject.empty()) field += " of " + fault.subject;
    field += fault.sizeField.empty() ? ", at offset " + OffsetText(fault.fieldOffset)
                                     : ", at offsets " + OffsetText(fault.fieldOffset) + " and " +
                                           OffsetText(fault.sizeFieldOffset);
    // Both ends are included. Values of more than 32 bits are shown whole, since the 4 bytes only
    // set the least number of digits.
    const std::string span = HexValue(fault.first, 4) + " to " + HexValue(fault.last, 4);
    switch (fault.kind) {
        case TKind::None:
            break;
        case TKind::NoSignature:
            return "not an ELF file: it does not begin with 0x7F 'E' 'L' 'F'";
        case TKind::Truncated:
            // Here the limit is the length of the file and the value that of the header it should
            // hold: "the file ends after 20 bytes, inside its 52-byte file header".
            return "the file ends after " + Counted(static_cast<int64_t>(fault.limit), "byte") +
                   ", inside its " + std::to_string(fault.value) + "-byte file header";
        case TKind::BadClass:
            return field + ": " + std::to_string(fault.value) +
                   " is neither 1 (32-bit) nor 2 (64-bit)";
        case TKind::BadByteOrder:
            return field + ": " + std::to_string(fault.value) +
                   " is neither 1 (little-endian) nor 2 (big-endian)";
        case TKind::BadEntrySize:
            // The value is the entry size the file gives, the limit the size that was expected.
            return field + ": entries of " + std::to_string(fault.value) + " bytes, not the " +
                   std::to_string(fault.limit) + " of " + fault.subject + "'s";
        case TKind::PastEnd:
            // For a field of the file header the phrase above leaves out the subject, so it is
            // named here and takes the singular "reaches". For a table's entry it was named
            // already, and "its bytes" takes the plural "reach".
            return field + ": " + (ofFileHeader ? fault.subject + ", bytes " : "its bytes ") +
                   span + (ofFileHeader ? ", reaches" : " reach") + " past the file's end (" +
                   Counted(static_cast<int64_t>(fault.limit), "byte") + ")";
        case TKind::BadName:
            // The value is the name's offset within the name table, and the limit is that table's
            // size.
            return field + ": " + OffsetText(static_cast<int64_t>(fault.value)) +
                   " lies past the end of the section name table (" +
                   Counted(static_cast<int64_t>(fault.limit), "byte") + ")";
        case TKind::PastTop:
            return field + ": its addresses " + span + " reach past 0xFFFFFFFF";
        case TKind::EntryPastTop:
            return field + ": the entry point " + HexValue(fault.value, 4) +
                   " lies past 0xFFFFFFFF";
        case TKind::Overlap:
            return fault.subject + " and " + fault.other + " both load at " + span;
        case TKind::BeyondFlatImage:
            return fault.subject + " reaches " + HexValue(fault.last, 4) +
                   ", above the addresses below 0x80000000 that this image holds";
    }
    return "no fault";
}

namespace {

// Printable ASCII from 0x20 to 0x7E is shown in quotes. Other bytes go by number, a tab as "byte
// 0x09", so that control characters and parts of UTF-8 sequences do not reach the message raw.
std::string CharacterName(uint8_t character) {
    if (character >= 0x20 && character < 0x7F) return std::string("'") + char(character) + "'";
    char text[16];
    std::snprintf(text, sizeof text, "byte 0x%02X", character);
    return text;
}

// At least two hex digits, as Intel HEX writes its types. For S-records DescribeDecline cuts the
// leading zero off: 5 gives "05" and then "S5".
std::string TypeDigits(int32_t type) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(type));
    return text;
}

}  // namespace

std::string HexByte(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Eight digits at least, more when the address needs them. A negative address would show as
// sixteen digits beginning with F, so a caller that uses negative values as a mark has to catch
// them first.
std::string HexAddress(int64_t address) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(address));
    return text;
}

// The plural is made by adding an "s" at the end, so UNIT must be singular and regular in its last
// word: 1 gives "1 byte", 0 gives "0 bytes", and 3 of "more run" gives "3 more runs".
std::string Counted(int64_t count, std::string_view unit) {
    std::string text = std::to_string(count) + " ";
    text += unit;
    if (count != 1) text += 's';
    return text;
}

// LAST belongs to the range. Callers that hold a run pass its end less one.
std::string DescribeRange(int64_t first, int64_t last) {
    return HexAddress(first) + " to " + HexAddress(last);
}

// BYTEQUILL_VERSION has to be a macro for a string literal, because it is joined to the literals
// around it at compile time.
std::string VersionText(std::string_view program) {
    return std::string(program) + " (bytequill) " BYTEQUILL_VERSION
                                  "\n"
                                  "Copyright (C) 2026 the bytequill developers.\n"
                                  "License MIT: <https://opensource.org/licenses/MIT>.\n"
                                  "This is free software: you are free to change and redistribute "
                                  "it.\n"
                                  "There is NO WARRANTY, to the extent permitted by law.\n";
}

std::string DescribeSize(int64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    const char* units[] = {"KiB", "MiB", "GiB"};
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    // Stops at the last unit even if the value is still 1024 or more, so 2 TiB reads "2048 GiB"
    // and the index stays inside the table.
    for (; unit + 1 < std::size(units) && value >= 1024; ++unit) value /= 1024;
    char text[32];
    std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

// WHOLE must not be 0; DescribeLoadReport checks the length before it calls. 1 of 3 gives "33.3%".
std::string DescribeShare(int64_t part, int64_t whole) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%",
                  100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

// An error number of 0 means that the system reported no error and the data simply stopped short.
std::string DescribeShortRead(const TLoadReport& report) {
    return report.readError != 0 ? SysErrorMessage(report.readError) : "it ended early";
}

// A segment start packs two 16-bit halves into one value, the segment in the upper: 0x12340010
// reads "1234:0010". Other starts are plain addresses.
std::string DescribeStartAddress(const TStartAddress& start) {
    if (start.kind == TStartAddress::TKind::Segment) {
        char text[16];
        std::snprintf(text, sizeof text, "%04X:%04X", start.value >> 16, start.value & 0xFFFF);
        return text;
    }
    return HexAddress(start.value);
}

// The reason decides which fields of READER are read. FORMAT matters only for a wrong count, whose
// wording differs between Intel HEX and S-records, and CHECKSUMSTOP only for a checksum error,
// where it ends the sentence.
std::string DescribeDecline(TImageFormat format, const TReaderReport& reader,
                            std::string_view checksumStop) {
    switch (reader.reason) {
        case TDeclineReason::None:
            break;
        case TDeclineReason::NoRecords:
            return "the input holds no records";
        case TDeclineReason::NoRecordAtStart:
            // A byte-order mark is named as such, since an editor shows nothing there and the
            // number of its first byte would tell the user little.
            return reader.byteOrderMark
                       ? "the input does not begin with a record: it begins with a UTF-8 "
                         "byte-order mark"
                       : "the input does not begin with a record: it begins with " +
                             CharacterName(reader.character);
        case TDeclineReason::StrayCharacter:
            return CharacterName(reader.character) + " stands where a record must begin";
        case TDeclineReason::NotHexDigit:
            return CharacterName(reader.character) + " is not a hex digit";
        case TDeclineReason::WrongCount:
            if (format == TImageFormat::IntelHex) {
                return "a type " + TypeDigits(reader.recordType) + " record must have " +
                       (reader.recordType == intel_hex::kEndOfFile ? "0" : "2") + " data bytes";
            }
            return "the count of an S" + TypeDigits(reader.recordType).substr(1) +
                   " record leaves no room for its " +
                   (reader.recordType >= 1 && reader.recordType <= 3 ? "address and checksum"
                                                                     : "checksum");
        case TDeclineReason::AddressTooHigh:
            return "the record's data lie at or above 2 GiB";
        case TDeclineReason::AddressPastTop:
            return "the record's data run past 0xFFFFFFFF";
        case TDeclineReason::ChecksumCancelled:
            return "checksum error: the record's checksum is " + HexByte(reader.checksumGiven) +
                   "; its bytes call for " + HexByte(reader.checksumExpected) + "; " +
                   std::string(checksumStop);
        case TDeclineReason::EndsInsideRecord:
            return "the input ends inside a record";
        case TDeclineReason::NoEndRecord:
            return "no end record after " + Counted(reader.records, "record");
        case TDeclineReason::Unexpected:
            // At the end of the input there is no character to name. Otherwise the text reads like
            // "'x' stands where a comment must be", with the reader's own words for what it
            // expected; these may be null, and a null pointer must not be added to a string.
            return (reader.atEnd ? std::string("the input ends")
                        : CharacterName(reader.character) + " stands") +
                   " where " + (reader.expected != nullptr ? reader.expected : "nothing") +
                   " must be";
        case TDeclineReason::NotDigit: {
            // Radixes 2, 8 and 10 have names of their own, and any other is called hex.
            const char* digit = reader.radix == 2    ? "binary"
                                : reader.radix == 8  ? "octal"
                                : reader.radix == 10 ? "decimal"
                                                     : "hex";
            return CharacterName(reader.character) + " is not a " + digit + " digit";
        }
        case TDeclineReason::ValueTooWide:
            return "the value does not fit a word of " + Counted(reader.wordBits, "bit");
        case TDeclineReason::MissingHeader:
            // Here "expected" holds the name of the missing header value, and again may be null.
            return std::string("the header gives no ") +
                   (reader.expected != nullptr ? reader.expected : "value") +
                   " before the data";
        case TDeclineReason::PastDepth:
            return "the address lies past the depth of " + Counted(reader.depth, "word");
    }
    return "the input was taken";
}

std::string DescribePosition(const TTextPosition& position) {
    if (position.line == 0) return {};
    return "line " + std::to_string(position.line) + ", column " + std::to_string(position.column);
}

// Follows the form compilers use, which editors can jump to: "app.hex:12:3: error: ...". Without a
// known line the numbers are left out, and without a severity its word and colon.
std::string DescribeDiagnostic(std::string_view source, const TTextPosition& at,
                               std::string_view severity, std::string_view message) {
    std::string text(source);
    if (at.line > 0) text += ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
    text += ": ";
    if (!severity.empty()) text.append(severity).append(": ");
    return text.append(message);
}

// The reader's name follows the reason, because several readers may have declined the same input,
// each for a reason of its own.
std::string DescribeDeclineAt(const TDecline& decline, std::string_view source,
                              std::string_view severity, std::string_view checksumStop) {
    return DescribeDiagnostic(source, decline.reader.stoppedAt, severity,
                              DescribeDecline(decline.format, decline.reader, checksumStop) + " (" +
                                  FormatName(decline.format) + " reader)");
}

// Empty for a load that succeeded. An ELF file has one fault to tell; for other formats each
// decline gets a line, unless the report picks out one as relevant, and then that one stands
// alone. The last line has no newline after it.
std::string DescribeLoadFailure(const TLoadReport& report, std::string_view source) {
    if (report.taken) return {};
    if (report.format == TImageFormat::Elf)
        return std::string(source) + ": " + DescribeElfFault(report.elf.fault);
    std::string lines;
    const TDecline* relevant = report.RelevantDecline();
    for (const TDecline& decline : report.declines) {
        // Compares addresses, not contents, so RelevantDecline must point into this very list;
        // with a pointer to a copy every decline would be skipped.
        if (relevant != nullptr && &decline != relevant) continue;
        lines += (lines.empty() ? "" : "\n") + DescribeDeclineAt(decline, source, "error");
    }
    return lines;
}

// The form for a full report, where the source is known already: reader first, then the position
// if there is one, then the reason.
std::string DescribeDeclineLabelled(const TDecline& decline, std::string_view checksumStop) {
    std::string text = "the " + std::string(FormatName(decline.format)) + " reader declined";
    const std::string where = DescribePosition(decline.reader.stoppedAt);
    if (!where.empty()) text += " at " + where;
    return text + ": " + DescribeDecline(decline.format, decline.reader, checksumStop);
}

// Meant for a report with at least one byte rewritten, which both callers check. Five bytes of
// which two changed give "5 bytes written twice, 2 with different values, first at 0x00001000".
std::string DescribeRewrites(const TLoadReport& report) {
    std::string text = Counted(report.bytesRewritten, "byte") + " written twice, ";
    text += report.bytesRewrittenDiffering == 0
                ? "all with the same values"
                : std::to_string(report.bytesRewrittenDiffering) + " with different values";
    return text + ", first at " + HexAddress(report.firstRewriteAddress);
}

// Joins the warnings with "; " on one line. An empty result means there is nothing to warn of.
std::string DescribeLoadWarnings(const TLoadReport& report) {
    std::string text;
    const auto add = [&text](const std::string& warning) {
        text += (text.empty() ? "" : "; ") + warning;
    };
    if (report.bytesRewritten > 0) add(DescribeRewrites(report));
    for (const std::string& warning : report.formatWarnings) add(warning);
    if (report.recordsAfterEnd > 0)
        add(Counted(report.recordsAfterEnd, "record") + " after the end record, not read");
    // A set firstStartAddress tells that another start address was kept in its place. The report
    // must then hold startAddress too, as it is read here without a test.
    if (report.firstStartAddress)
        add("start address " + DescribeStartAddress(*report.firstStartAddress) + " first, " +
            DescribeStartAddress(*report.startAddress) + " kept");
    return text;
}

namespace {

// The ELF file's own facts and each part it loaded, a line each.
std::string DescribeElfLines(const TElfReport& elf) {
    // Indexed by the file type, 0 to 4. Greater types, such as those set aside for systems and
    // processors, fail the bounds test below and are told in hex, like "type 0xFE00".
    static constexpr const char* kTypes[] = {"no file type", "relocatable object", "executable",
                                             "shared object", "core dump"};
    std::string text = "machine: " + ElfMachineName(elf.machine) + "\n";
    text += "class: ELF" + std::to_string(elf.bits) + ", " +
            (elf.bigEndian ? "big-endian" : "little-endian") + ", " +
            (elf.type < std::size(kTypes) ? std::string(kTypes[elf.type])
                                          : "type " + HexValue(elf.type, 2)) +
            "\n";
    // An entry of 0 is how ELF says that a file has no entry point.
    text +=
        "entry point: " + (elf.entry != 0 ? HexValue(elf.entry, 4) : std::string("none")) + "\n";
    text += std::string("addresses: ") +
            (elf.runAddresses ? "run-time (virtual)" : "load (physical)") + "\n";
    // The address that is not known to fit stands as such.
    const auto address = [](int64_t value) {
        // Without this test, -1 would print as 0xFFFFFFFFFFFFFFFF.
        return value < 0 ? std::string("above 0xFFFFFFFF") : HexAddress(value);
    };
    text += "loaded " + std::string(elf.fromSegments ? "segments" : "sections") + ": " +
            std::to_string(elf.parts.size()) + "\n";
    for (const TElfPart& part : elf.parts)
        text += "  " + part.name + ": load " + address(part.loadAddress) + ", run " +
                address(part.runAddress) + ", " + Counted(part.size, "byte") + "\n";
    return text;
}

}  // namespace

// Builds the report line by line, each ended by a newline. Facts about runs, fill, start addresses
// and records are told for formats that carry addresses or structure; a plain binary gets only its
// notes. The declines come last whatever the format, so that a file taken as binary still shows
// why the readers before refused it.
std::string DescribeLoadReport(const TLoadReport& report, std::string_view checksumStop) {
    std::string text = "format: " + std::string(FormatName(report.format)) + "\n";
    text += "image: " + Counted(report.length, "byte") + "\n";
    if (report.format == TImageFormat::Elf) text += DescribeElfLines(report.elf);
    // What a container's reader tells of the file: its family, blocks,
    // targets and elements.
    for (const TFormatFact& fact : report.facts) text += fact.label + ": " + fact.value + "\n";
    if (report.format != TImageFormat::Binary) {
        // The number of data records is told only for formats found by trying their readers.
        if (FormatOf(report.format).detection == TDetection::Tried)
            text += "data records: " + std::to_string(report.dataRecords) + "\n";
        if (report.runs.empty()) {
            text += "written: nothing\n";
        } else {
            text += "written: " + Counted(report.BytesWritten(), "byte") + " in " +
                    Counted(static_cast<int64_t>(report.runs.size()), "run") + ", " +
                    DescribeRange(report.LowestAddress(), report.HighestAddress()) + "\n";
            // A file of scattered records has millions of runs: the first
            // few tell the layout, the line above the totals.
            const size_t listed = std::min(report.runs.size(), kRunsListed);
            // A run's end is the address after its last byte, so the line shows one less while the
            // size is the plain difference: 0x100 to 0x110 reads as 0x100 to 0x10F, 16 bytes.
            for (size_t i = 0; i < listed; ++i) {
                const TAddressRun& run = report.runs[i];
                text += "  run: " + DescribeRange(run.first, run.end - 1) + ", " +
                        Counted(run.end - run.first, "byte") + "\n";
            }
            if (listed < report.runs.size())
                text += "  and " +
                        Counted(static_cast<int64_t>(report.runs.size() - listed), "more run") +
                        "\n";
        }
        // The share is given only for an image that has a length, as DescribeShare divides by it.
        text += "fill: " + Counted(report.FillBytes(), "byte");
        if (report.length > 0)
            text += " (" + DescribeShare(report.FillBytes(), report.length) + ")";
        text += "\n";
        // This case has to come before the one for a single start address: startAddress is set in
        // both, and the other order would hide the address that was replaced.
        if (report.firstStartAddress)
            text += "start addresses: " + DescribeStartAddress(*report.firstStartAddress) +
                    " first, " + DescribeStartAddress(*report.startAddress) + " kept\n";
        else if (report.startAddress)
            text += "start address: " + DescribeStartAddress(*report.startAddress) + "\n";
        if (report.checksumErrors > 0) {
            text += "checksum errors passed: " + Counted(report.checksumErrors, "record");
            // The position may be unknown, and then the count stands alone; the same holds for the
            // rewrites and the records after the end below.
            const std::string where = DescribePosition(report.firstChecksumError);
            if (!where.empty()) text += ", the first at " + where;
            text += "\n";
        }
        if (report.missingEndAccepted) text += "end record: none, the records read were taken\n";
        if (report.endedByCountRecord) text += "end record: count record matches; no end record\n";
        if (report.bytesRewritten > 0) {
            text += "written twice: " + DescribeRewrites(report);
            const std::string where = DescribePosition(report.firstRewrite);
            if (!where.empty()) text += ", " + where;
            text += "; the later records won\n";
        }
        if (report.recordsAfterEnd > 0) {
            text +=
                "after the end record: " + Counted(report.recordsAfterEnd, "record") + ", not read";
            const std::string where = DescribePosition(report.firstAfterEnd);
            if (!where.empty()) text += ", the first at " + where;
            text += "\n";
        }
        // A count record that agrees with the records read is passed over in silence; only a
        // difference gets a line.
        if (report.countRecord && *report.countRecord != report.dataRecords)
            text += "count record: gives " + Counted(*report.countRecord, "data record") + ", " +
                    std::to_string(report.dataRecords) + " were read\n";
    } else {
        if (report.shortRead) text += "read: the source could not be read whole\n";
        if (report.beginsLikeRecords) text += "note: the input begins like records\n";
    }
    for (const TDecline& decline : report.declines)
        text += DescribeDeclineLabelled(decline, checksumStop) + "\n";
    return text;
}

// Names the addresses, then what differs. A run of one byte gives one address and "1 byte differs,
// 0x41 against 0x42". A longer run shows the values of its first byte only.
std::string DescribeDifferenceRun(const TDifferenceRun& run, std::string_view firstName,
                                  std::string_view secondName) {
    const int64_t bytes = run.end - run.first;
    const std::string where =
        bytes == 1 ? HexAddress(run.first) : DescribeRange(run.first, run.end - 1);
    if (run.kind == TDifferenceRun::TKind::Differ)
        return where + ": " + Counted(bytes, "byte") +
               (bytes == 1 ? " differs, " : " differ, first ") + HexByte(run.firstValue) +
               " against " + HexByte(run.secondValue);
    // Bytes present on one side have no counterpart to show, so the size stands in place of
    // values: exact below 1024 bytes, rounded to KiB and above from there.
    return "only in " +
           std::string(run.kind == TDifferenceRun::TKind::OnlyInFirst ? firstName : secondName) +
           ": " + where + " (" + (bytes < 1024 ? Counted(bytes, "byte") : DescribeSize(bytes)) +
           ")";
}

std::string DescribeRanges(std::span<const TAddressRun> ranges) {
    std::string text;
    for (const TAddressRun& range : ranges)
        text += (text.empty() ? "" : ", ") + DescribeRange(range.first, range.end - 1);
    return text;
}

namespace {

// Each kind of step in its own words; REPORT is the one its kind makes.
std::string DescribeStep(const TCropStep& step, const TStepReport& report) {
    // std::get throws when the report is of another kind, so step and report must come from the
    // same edit. The same holds for the overloads below that read a report.
    const TCropReport& crop = std::get<TCropReport>(report);
    return "kept " + DescribeRanges(step.ranges) + ": " + Counted(crop.kept, "byte") + "; " +
           Counted(crop.dropped, "byte") + " outside dropped";
}

std::string DescribeStep(const TExcludeStep& step, const TStepReport& report) {
    // Shares its report type with the crop step, but the sides are swapped: here the bytes dropped
    // are those inside the ranges, there those outside.
    const TCropReport& crop = std::get<TCropReport>(report);
    return "took out " + DescribeRanges(step.ranges) + ": " + Counted(crop.dropped, "byte") + "; " +
           Counted(crop.kept, "byte") + " kept";
}

// Filling a range and padding to an address make the same kind of report, so both steps share this
// wording.
std::string DescribeFill(const TStepReport& report) {
    return "filled " + Counted(std::get<TFillReport>(report).filled, "byte");
}

std::string DescribeStep(const TFillRangeStep& /*step*/, const TStepReport& report) {
    return DescribeFill(report);
}

std::string DescribeStep(const TPadToStep& /*step*/, const TStepReport& report) {
    return DescribeFill(report);
}

std::string DescribeStep(const TCheckValueStep& /*step*/, const TStepReport& report) {
    const TCheckValueReport& check = std::get<TCheckValueReport>(report);
    return "stored " + CheckValueText(check) + " at " + HexAddress(check.at) + ", over " +
           DescribeRange(check.over.first, check.over.end - 1);
}

// The first number is the length of the stamp; the second counts only data already in the image
// that it altered, and can be 0 when the stamp fell on unwritten addresses or equal bytes.
std::string DescribeStep(const TStampStep& step, const TStepReport& report) {
    return "wrote " + Counted(static_cast<int64_t>(step.bytes.size()), "byte") + " at " +
           HexAddress(step.at) + ", " + Counted(std::get<TStampReport>(report).changed, "byte") +
           " of the data there changed";
}

std::string DescribeStep(const TSwapStep& step, const TStepReport& report) {
    const TSwapReport& swapped = std::get<TSwapReport>(report);
    std::string text = "reversed " + Counted(swapped.words, "word") + " of " +
                       std::to_string(step.width) + " bytes";
    // Only words that were partly unwritten add to this count, and the clause is left out when
    // there were none.
    if (swapped.filled > 0)
        text += "; " + Counted(swapped.filled, "unwritten byte") + " in them filled first";
    return text;
}

}  // namespace

// The kind held in STEP picks the overload of DescribeStep at compile time, so a new kind of step
// does not build until it has an overload here.
std::string DescribeImageStep(const TImageStep& step, const TStepReport& report) {
    return std::visit([&](const auto& kind) { return DescribeStep(kind, report); }, step);
}

// BYTES sets the least number of digits, two for each: 0x1D0F with 4 bytes gives "0x00001D0F". A
// wider value is not cut. The buffer holds "0x", sixteen digits and the final zero, so BYTES may
// be 8 at most.
std::string HexValue(uint64_t value, int32_t bytes) {
    char text[19];
    std::snprintf(text, sizeof text, "0x%0*llX", 2 * bytes, static_cast<unsigned long long>(value));
    return text;
}

namespace {

// A digest's BYTES as sha256sum and its kin print them, to be compared
// with theirs.
std::string DigestText(std::span<const uint8_t> bytes) {
    // Lower case, unlike the other hex texts here, because the common digest tools print it so and
    // a plain text comparison would otherwise fail.
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : bytes) {
        // High half first, so the byte 0xA5 becomes "a5".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

}  // namespace

// An empty digest marks a check value that is a number, padded to its stored size; a digest is a
// row of bytes in their own order.
std::string CheckValueText(const TCheckValueReport& report) {
    if (report.digest.empty()) return HexValue(report.value, report.size);
    return DigestText(report.digest);
}

// The phrases begin with "its" or stand as clauses, to follow words of the caller that name the
// check value. Without a fault the result is empty.
std::string DescribeCheckValueFault(const TCheckValueReport& report) {
    const std::string place = "its place " + DescribeRange(report.at, report.at + report.size - 1);
    const std::string range = DescribeRange(report.over.first, report.over.end - 1);
    switch (report.fault) {
        case TCheckValueFault::None:
            break;
        case TCheckValueFault::EmptyImage:
            return "the image holds no data to place it by";
        case TCheckValueFault::EmptyRange:
            return "its range holds no address";
        case TCheckValueFault::PastTheTop:
            // The last address would lie beyond the top, so the text is cut before " to " and only
            // the first remains: "its place 0xFFFFFFFE leaves no room for 4 bytes below
            // 0xFFFFFFFF".
            return place.substr(0, place.find(" to ")) + " leaves no room for " +
                   Counted(report.size, "byte") + " below 0xFFFFFFFF";
        case TCheckValueFault::AtInsideRange:
            return place + " lies inside its range " + range;
        case TCheckValueFault::AtOnData:
            return place + " lies on the data at " +
                   DescribeRange(report.data.first, report.data.end - 1);
        case TCheckValueFault::NothingStored:
            return place + " holds no value to check";
        case TCheckValueFault::PartialWord:
            return "its range " + range + " is no whole number of 32-bit words";
        case TCheckValueFault::TooLong:
            // Arises when a stored length is too narrow for its range: 70000 bytes do not fit a
            // size of 2, whose 16 bits end at 65535.
            return "its range " + range + " holds " +
                   Counted(report.over.end - report.over.first, "byte") + ", more than " +
                   std::to_string(8 * report.size) + " bits hold";
    }
    return {};
}

std::string DescribeCrcModel(const TCrcModel& model) {
    // Rounded up to whole bytes, so a width of 12 shows its values with four hex digits and a
    // width of 8 with two.
    const int32_t bytes = (model.width + 7) / 8;
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    return model.name + std::string(std::max<size_t>(1, 17 - model.name.size()), ' ') +
           "width=" + std::to_string(model.width) + ",poly=" + HexValue(model.poly, bytes) +
           ",init=" + HexValue(model.init, bytes) + ",refin=" + flag(model.refin) +
           ",refout=" + flag(model.refout) + ",xorout=" + HexValue(model.xorout, bytes) +
           "  check=" + HexValue(model.check, bytes);
}

// Puts on one line what was computed, over which range, where it is stored, both values and the
// verdict. The request gives the method; range, place and size are taken from the computed report.
std::string DescribeCheckValueCheck(const TCheckValueRequest& request,
                                    const TCheckValueCheck& check) {
    std::string what;
    if (request.kind == TCheckValueRequest::TKind::Crc) {
        what = DescribeCrcModel(request.model);
        // The list's columns are of no use on one line.
        what.erase(std::unique(what.begin(), what.end(),
                               [](char a, char b) { return a == ' ' && b == ' '; }),
                   what.end());
    } else if (request.kind == TCheckValueRequest::TKind::Digest) {
        what = std::string(DigestName(request.digest));
    } else if (request.kind == TCheckValueRequest::TKind::Length) {
        // A length is stored in 2 bytes or, for any other size here, told as 4.
        what = request.lengthSize == 2 ? "u16" : "u32";
    } else {
        what = "sum" + std::to_string(request.sumWidth);
        // The plain form of a sum adds no words; the others follow its name, as in "sum16,
        // negated".
        if (request.sumForm == TCheckValueRequest::TSumForm::Negate) what += ", negated";
        if (request.sumForm == TCheckValueRequest::TSumForm::Complement) what += ", complemented";
    }
    if (request.wordsLittleEndian32) what += ", words=le32";
    const TCheckValueReport& computed = check.computed;
    const bool digest = request.kind == TCheckValueRequest::TKind::Digest;
    // Stays in place when no stored value was found, so the line still shows what was computed.
    std::string found = "nothing";
    // For a digest, "found" only tells that there was one; its bytes are in foundDigest. For other
    // kinds it holds the number itself.
    if (check.found && digest) {
        found = DigestText(check.foundDigest);
    } else if (check.found) {
        found = HexValue(*check.found, computed.size);
    }
    // A digest gets no byte order, since it is stored as a row of bytes and not as a number.
    return what + ", over " + DescribeRange(computed.over.first, computed.over.end - 1) + ", at " +
           HexAddress(computed.at) +
           (digest ? "" : request.bigEndian ? " big-endian" : " little-endian") + ": computed " +
           CheckValueText(computed) + ", found " + found + ": " +
           (check.Matches() ? "matches" : "differs");
}

// What PART holds goes with the fault: the unknown name, the parameter at fault, or the model's
// text as a whole.
std::string DescribeCrcModelFault(const TParsedCrcModel& parsed) {
    switch (parsed.fault) {
        case TCrcModelFault::None:
            break;
        case TCrcModelFault::UnknownName:
            return "unknown CRC model '" + parsed.part + "' (--crc-models lists them)";
        case TCrcModelFault::BadParameter:
            return "invalid CRC parameter '" + parsed.part +
                   "' (expected each of width, poly, init, refin, refout, xorout at most once)";
        case TCrcModelFault::BadValue:
            return "invalid value of the CRC parameter '" + parsed.part + "'";
        case TCrcModelFault::MissingWidth:
            return "the CRC model '" + parsed.part + "' needs width and poly";
        case TCrcModelFault::WidthOutOfRange:
            return "the CRC model '" + parsed.part + "' has a width outside 8 to 64";
    }
    return {};
}

// Quotes the range as the user typed it, with the reason in brackets: "invalid range '20-10' (END
// below START)".
std::string DescribeRangeFault(std::string_view text, TRangeFault fault) {
    const char* why = "";
    switch (fault) {
        // Shares the general hint about the two accepted forms, so the brackets are not left empty
        // for it.
        case TRangeFault::None:
        case TRangeFault::NotARange:
            why = "expected START-END or START+LENGTH";
            break;
        case TRangeFault::Empty:
            why = "it is empty";
            break;
        case TRangeFault::Reversed:
            why = "END below START";
            break;
        case TRangeFault::PastTheTop:
            why = "past 0xFFFFFFFF";
            break;
    }
    return "invalid range '" + std::string(text) + "' (" + why + ")";
}

}  // namespace bq
