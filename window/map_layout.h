// The memory map's layout, apart from any toolkit: the image's runs along
// one axis that is broken at each gap, so that every run gets a band of its
// own however far apart the runs lie, the gap's size written in its break.
// Where more runs come than bands fit, the runs between the widest gaps
// share one band that counts them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bytequill/load_report.h"
#include "window/text_width.h"

namespace bq {

// A band: one run, or several runs that lie between two breaks.
struct TMapBand {
    size_t firstRun = 0;  // the runs [firstRun, firstRun + runCount)
    size_t runCount = 1;
    int64_t first = 0;      // the first run's first address
    int64_t end = 0;        // one past the last run's last address
    int64_t dataBytes = 0;  // what the runs hold
    int left = 0;           // pixels from the map's left edge
    int width = 0;
};

// A break in the axis: the gap between two bands, and its size as written.
struct TMapBreak {
    int64_t first = 0;  // the gap's first address
    int64_t end = 0;    // one past its last
    int left = 0;
    int width = 0;
    std::string label;  // "2.1 GiB"
};

struct TMapLayout {
    std::vector<TMapBand> bands;
    std::vector<TMapBreak> breaks;  // breaks[i] lies between bands[i] and bands[i + 1]
};

// Lays RUNS (sorted, apart) out across WIDTH pixels. A band is at least
// wide enough for its label (its first address, and for a group the count
// of its runs), a break for its gap's size; the width left over goes to the
// bands by their share of the addresses the runs span.
TMapLayout LayOutMap(std::span<const TAddressRun> runs, int width, const TTextWidth& textWidth);

// The band or break at X; -1 where there is none.
int BandAt(const TMapLayout& layout, int x);
int BreakAt(const TMapLayout& layout, int x);

// The band a key moves the selection to from SELECTED (-1 for none): the
// one before or after it, the first or the last. Out of the bands' range
// where there are none.
enum class TBandStep { Previous, Next, First, Last };
int SteppedBand(const TMapLayout& layout, int selected, TBandStep step);

// What a band's labels say: its first address, written under it, and for
// a group the count of its runs ("25 runs"; empty for one run), written in
// it. BandRange tells its range and size, as hovering or selecting it
// does: "0x08000000 to 0x0800FFFF: 64 KiB", "25 runs, 0x08000000 to
// 0x0801FFFF: 3.0 KiB of data".
std::string BandAddressLabel(const TMapBand& band);
std::string BandCountLabel(const TMapBand& band);
std::string BandRange(const TMapBand& band);
// "not written: 0x08010000 to 0x8FFFFFFF, 2.1 GiB".
std::string BreakRange(const TMapBreak& gap);
// The line under the map: the band or break pointed at (-1 for none),
// else the band selected, else how many runs the bands show.
std::string MapLine(const TMapLayout& layout, size_t runCount, int hoveredBand, int hoveredBreak,
                    int selected);

}  // namespace bq
