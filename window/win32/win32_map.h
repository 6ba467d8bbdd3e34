// The memory map on Windows: the form's layout of bands and breaks, drawn
// in the window's font at the monitor's DPI. Pointing at a band or a break
// names it on the line under the bar, which is also the control's text, so
// that a screen reader hears it; a click or the arrow keys select a band,
// which the parent hears as WM_COMMAND with kMapSelected.
#pragma once

#include <windows.h>

#include <vector>

#include "bytequill/load_report.h"

namespace bq::win32 {

// The notification of a band selected.
constexpr WORD kMapSelected = 1;

// A map of RUNS (in address order) as the child ID of PARENT.
HWND MakeMapControl(HWND parent, int id, std::vector<TAddressRun> runs, HFONT font, UINT dpi);

// The height the map takes in FONT: the bar, the addresses under it and
// the line that names what is pointed at.
int MapHeight(HFONT font, UINT dpi);

// The first address of the band selected; -1 for none.
int64_t MapSelectedFirst(HWND map);

}  // namespace bq::win32
