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
        line += (i == 0 ? (line.empty() ? "" : status.lead) : "; ") + parts[i];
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
    // The size gives way first, then the warnings' detail, then the
    // warnings that matter least, each by its count.
    constexpr std::pair<bool, int> kForms[] = {
        {false, 0}, {false, 1}, {true, 1}, {false, 2}, {true, 2}};
    for (const auto& [brief, sizeForm] : kForms) {
        const std::string line = Line(status, all, brief, sizeForm);
        if (fits(line)) return line;
    }
    for (size_t kept = all; kept-- > 1;) {
        for (const bool brief : {false, true}) {
            const std::string line = Line(status, kept, brief, 2);
            if (fits(line)) return line;
        }
    }
    // What is left is cut: the news and the warning that matters most
    // share the width, the shorter whole where it takes no more than half.
    if (all == 0) return Elided(status.news, width, textWidth);
    const std::string& top = Said(status.warnings.front(), true);
    const int room = width - textWidth(status.lead);
    // Too narrow to share: the line as far as it goes.
    if (room / 2 < 5 * textWidth("\u2026"))
        return Elided(Line(status, 1, true, 2), width, textWidth);
    const int news = textWidth(status.news), warning = textWidth(top);
    const int newsRoom = news <= room / 2 ? news : warning <= room / 2 ? room - warning : room / 2;
    return Elided(status.news, newsRoom, textWidth) + status.lead +
           Elided(top,
                  room - std::min(newsRoom, textWidth(Elided(status.news, newsRoom, textWidth))),
                  textWidth);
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
