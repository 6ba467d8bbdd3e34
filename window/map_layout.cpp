#include "window/map_layout.h"

#include <algorithm>
#include <numeric>

#include "conversion/wording.h"

namespace bq {

namespace {

// Room beside a label, and beside a break's label for its two zigzags;
// the least a break takes.
constexpr int kLabelPadding = 8;
constexpr int kBreakPadding = 18;
constexpr int kLeastBreak = 20;

TMapBand BandOf(std::span<const TAddressRun> runs, size_t first, size_t count) {
    TMapBand band;
    band.firstRun = first;
    band.runCount = count;
    band.first = runs[first].first;
    band.end = runs[first + count - 1].end;
    band.dataBytes = RunBytes(runs.subspan(first, count));
    return band;
}

int64_t GapAfter(std::span<const TAddressRun> runs, size_t i) {
    return runs[i + 1].first - runs[i].end;
}

// The COUNT gaps (as indices of the run before) where the axis breaks, in
// address order: those wider than the narrowest of the widest COUNT, and
// among the gaps as wide as that one those that split the largest groups
// nearest their middle, so that runs evenly spaced share bands evenly.
std::vector<size_t> ChooseCuts(std::span<const TAddressRun> runs, std::span<const size_t> byGap,
                               size_t count) {
    std::vector<size_t> cuts;
    if (count == 0) return cuts;
    const int64_t narrowest = GapAfter(runs, byGap[count - 1]);
    std::vector<size_t> ties;
    for (size_t i = 0; i + 1 < runs.size(); ++i) {
        if (GapAfter(runs, i) > narrowest)
            cuts.push_back(i);
        else if (GapAfter(runs, i) == narrowest)
            ties.push_back(i);
    }
    std::vector<bool> taken(ties.size(), false);
    while (cuts.size() < count) {
        size_t best = 0, bestSide = 0;
        for (size_t t = 0; t < ties.size(); ++t) {
            if (taken[t]) continue;
            // The group it lies in: after the cut before it, up to the next.
            const auto next = std::upper_bound(cuts.begin(), cuts.end(), ties[t]);
            const size_t from = next == cuts.begin() ? 0 : *(next - 1) + 1;
            const size_t to = next == cuts.end() ? runs.size() - 1 : *next;
            const size_t side = std::min(ties[t] + 1 - from, to - ties[t]);
            if (side > bestSide) best = t, bestSide = side;
        }
        taken[best] = true;
        cuts.insert(std::upper_bound(cuts.begin(), cuts.end(), ties[best]), ties[best]);
    }
    return cuts;
}

}  // namespace

TMapLayout LayOutMap(std::span<const TAddressRun> runs, int width, const TTextWidth& textWidth) {
    TMapLayout layout;
    if (runs.empty() || width <= 0) return layout;
    const size_t count = runs.size();
    // Every band is as wide as the widest of its possible labels, so that
    // bands of one map read alike.
    const int leastBand =
        std::max(textWidth("0x00000000"), textWidth("00000 runs")) + kLabelPadding;
    std::vector<int> breakWidth(count - 1);
    for (size_t i = 0; i + 1 < count; ++i)
        breakWidth[i] = std::max(
            kLeastBreak, textWidth(DescribeSize(runs[i + 1].first - runs[i].end)) + kBreakPadding);
    // The widest gaps break the axis first; the runs between the breaks
    // chosen share a band. As many bands as fit, one a run at most.
    std::vector<size_t> byGap(count - 1);
    std::iota(byGap.begin(), byGap.end(), size_t{0});
    std::stable_sort(byGap.begin(), byGap.end(), [&](size_t a, size_t b) {
        return runs[a + 1].first - runs[a].end > runs[b + 1].first - runs[b].end;
    });
    size_t bands = 1;
    int64_t used = leastBand;
    for (size_t k = 1; k < count; ++k) {
        const int64_t more = used + leastBand + breakWidth[byGap[k - 1]];
        if (more > width) break;
        used = more;
        bands = k + 1;
    }
    const std::vector<size_t> cuts = ChooseCuts(runs, byGap, bands - 1);
    size_t first = 0;
    for (const size_t cut : cuts) {
        layout.bands.push_back(BandOf(runs, first, cut + 1 - first));
        layout.breaks.push_back({runs[cut].end, runs[cut + 1].first, 0, breakWidth[cut],
                                 DescribeSize(runs[cut + 1].first - runs[cut].end)});
        first = cut + 1;
    }
    layout.bands.push_back(BandOf(runs, first, count - first));

    // What is left goes to the bands by the addresses they span.
    const int64_t spare = std::max<int64_t>(0, width - used);
    int64_t spanned = 0;
    for (const TMapBand& band : layout.bands) spanned += band.end - band.first;
    int64_t given = 0, spannedBefore = 0;
    int left = 0;
    for (size_t i = 0; i < layout.bands.size(); ++i) {
        TMapBand& band = layout.bands[i];
        spannedBefore += band.end - band.first;
        // Shares rounded on the running sum, so that they add up to SPARE.
        const int64_t upTo =
            static_cast<int64_t>(static_cast<double>(spare) * static_cast<double>(spannedBefore) /
                                 static_cast<double>(spanned));
        band.left = left;
        band.width = std::min(width, leastBand + static_cast<int>(upTo - given));
        given = upTo;
        left += band.width;
        if (i < layout.breaks.size()) {
            layout.breaks[i].left = left;
            left += layout.breaks[i].width;
        }
    }
    return layout;
}

int BandAt(const TMapLayout& layout, int x) {
    for (size_t i = 0; i < layout.bands.size(); ++i)
        if (x >= layout.bands[i].left && x < layout.bands[i].left + layout.bands[i].width)
            return static_cast<int>(i);
    return -1;
}

int BreakAt(const TMapLayout& layout, int x) {
    for (size_t i = 0; i < layout.breaks.size(); ++i)
        if (x >= layout.breaks[i].left && x < layout.breaks[i].left + layout.breaks[i].width)
            return static_cast<int>(i);
    return -1;
}

int SteppedBand(const TMapLayout& layout, int selected, TBandStep step) {
    const int last = static_cast<int>(layout.bands.size()) - 1;
    switch (step) {
        case TBandStep::Previous:
            return selected < 0 ? 0 : std::max(0, selected - 1);
        case TBandStep::Next:
            return std::min(last, selected + 1);
        case TBandStep::First:
            return 0;
        case TBandStep::Last:
            return last;
    }
    return selected;
}

std::string BandAddressLabel(const TMapBand& band) {
    return HexAddress(band.first);
}

std::string BandCountLabel(const TMapBand& band) {
    return band.runCount > 1 ? Counted(static_cast<int64_t>(band.runCount), "run") : "";
}

std::string BandRange(const TMapBand& band) {
    const std::string range = DescribeRange(band.first, band.end - 1);
    if (band.runCount == 1) return range + ": " + DescribeSize(band.dataBytes);
    return Counted(static_cast<int64_t>(band.runCount), "run") + ", " + range + ": " +
           DescribeSize(band.dataBytes) + " of data";
}

std::string BreakRange(const TMapBreak& gap) {
    return "not written: " + DescribeRange(gap.first, gap.end - 1) + ", " + gap.label;
}

std::string MapLine(const TMapLayout& layout, size_t runCount, int hoveredBand, int hoveredBreak,
                    int selected) {
    if (hoveredBand >= 0) return BandRange(layout.bands[static_cast<size_t>(hoveredBand)]);
    if (hoveredBreak >= 0) return BreakRange(layout.breaks[static_cast<size_t>(hoveredBreak)]);
    if (selected >= 0) return BandRange(layout.bands[static_cast<size_t>(selected)]);
    if (runCount == 0) return "Nothing loaded";
    const std::string runs = Counted(static_cast<int64_t>(runCount), "run");
    const size_t bands = layout.bands.size();
    return bands < runCount ? runs + " in " + Counted(static_cast<int64_t>(bands), "band") +
                                  "; point at one for its range"
                            : runs + "; point at one for its range";
}

}  // namespace bq
