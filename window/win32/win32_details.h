// The details view on Windows: the file's name, the memory map and two
// tabs, the report as selectable text and the bytes as a hex view with
// "Go to address". Selecting a band of the map shows its bytes; Escape or
// Close closes the view.
#pragma once

#include <windows.h>

#include "window/form_environment.h"

namespace bq::win32 {

// Made with FONT for its text and buttons, at DPI; the caller keeps the
// window it returns, and destroys it. The image DETAILS names must stay as
// it is while the view is open.
HWND MakeDetailsWindow(HWND owner, HFONT font, UINT dpi, const TDetails& details);

}  // namespace bq::win32
