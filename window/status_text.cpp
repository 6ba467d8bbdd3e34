#include "window/status_text.h"

#include <utility>

#include "conversion/wording.h"

namespace bq {

namespace {

const std::string& Said(const TStatusPart& part, bool brief) {
    return brief && !part.brief.empty() ? part.brief : part.text;
}

// NEWS, then the first WARNINGS of the list briefly or not, a count of the
// others, and the size.
std::string Line(const TStatus& status, size_t warnings, bool briefWarnings, int sizeForm) {
    std::vector<std::string> parts;
    for (size_t i = 0; i < warnings && i < status.warnings.size(); ++i)
        parts.push_back(Said(status.warnings[i], briefWarnings));
    if (warnings < status.warnings.size())
        parts.push_back("+" + std::to_string(status.warnings.size() - warnings) + " more");
    // 0: the size in full, 1: briefly, 2: not at all.
    if (sizeForm < 2 && !status.size.text.empty())
        parts.push_back(Said(status.size, sizeForm == 1));
    std::string line = status.news;
    for (size_t i = 0; i < parts.size(); ++i)
        line += (i == 0 ? (line.empty() ? "" : ": ") : "; ") + parts[i];
    return line;
}

// TEXT cut at a character so that it and an ellipsis fit WIDTH.
std::string Elided(const std::string& text, int width, const TTextWidth& textWidth) {
    if (textWidth(text) <= width) return text;
    size_t length = text.size();
    while (length > 0) {
        // Back to the start of the UTF-8 character before.
        do --length;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80);
        const std::string cut = text.substr(0, length) + "\u2026";
        if (textWidth(cut) <= width) return cut;
    }
    return "\u2026";
}

}  // namespace

std::string StatusText(const TStatus& status) {
    return Line(status, status.warnings.size(), false, 0);
}

std::string FitStatus(const TStatus& status, int width, const TTextWidth& textWidth) {
    const size_t all = status.warnings.size();
    const auto fits = [&](const std::string& line) { return textWidth(line) <= width; };
    constexpr std::pair<bool, int> kForms[] = {{false, 0}, {true, 0}, {true, 1}, {true, 2}};
    for (const auto& [brief, sizeForm] : kForms) {
        const std::string line = Line(status, all, brief, sizeForm);
        if (fits(line)) return line;
    }
    // The warnings that matter least give way to their count; the one that
    // matters most stays.
    for (size_t kept = all; kept-- > 1;) {
        const std::string line = Line(status, kept, true, 2);
        if (fits(line)) return line;
    }
    // Only the news is cut, so that the warning after it still shows, with
    // the count of the others where it fits.
    if (all > 0) {
        const TStatus warningsOnly{"", status.warnings, {}};
        for (const std::string& tail :
             {Line(warningsOnly, 1, true, 2), Said(status.warnings.front(), true)}) {
            const int room = width - textWidth(": " + tail);
            if (room >= 4 * textWidth("\u2026"))
                return Elided(status.news, room, textWidth) + ": " + tail;
        }
    }
    return Elided(Line(status, all > 0 ? 1 : 0, true, 2), width, textWidth);
}

TStatusPart DataSizePart(std::span<const TAddressRun> runs) {
    if (runs.empty()) return {"no data", ""};
    const int64_t bytes = RunBytes(runs);
    if (runs.size() == 1)
        return {Counted(bytes, "byte") + " at " + HexAddress(runs.front().first),
                bytes < 1024 ? Counted(bytes, "byte") : DescribeSize(bytes)};
    const std::string count = Counted(static_cast<int64_t>(runs.size()), "run");
    return {Counted(bytes, "byte") + " in " + count + " from " + HexAddress(runs.front().first),
            DescribeSize(bytes) + " in " + count};
}

std::vector<TStatusPart> LoadWarnings(const TLoadReport& report) {
    std::vector<TStatusPart> warnings;
    if (report.missingEndAccepted) warnings.push_back({"no end record", ""});
    if (report.checksumErrors > 0)
        warnings.push_back({Counted(report.checksumErrors, "checksum error") + " passed",
                            report.checksumErrors == 1 ? "checksum error" : "checksum errors"});
    if (report.bytesRewritten > 0) warnings.push_back({DescribeRewrites(report), "written twice"});
    if (report.recordsAfterEnd > 0)
        warnings.push_back(
            {Counted(report.recordsAfterEnd, "record") + " after the end record, not read",
             "records after the end"});
    if (report.firstStartAddress && report.startAddress)
        warnings.push_back({"start address " + DescribeStartAddress(*report.firstStartAddress) +
                                " first, " + DescribeStartAddress(*report.startAddress) + " kept",
                            "two start addresses"});
    return warnings;
}

}  // namespace bq
