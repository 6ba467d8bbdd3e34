// The hex view on Windows: a virtual list view (LVS_OWNERDATA) whose rows
// the form's THexRows makes only as they are shown, so that any image
// opens at once and memory follows the runs. Rows are selected as in any
// list and copied as text with Ctrl+C (or WM_COPY); nothing changes them.
#pragma once

#include <windows.h>

#include <string>

#include "window/hex_rows.h"

namespace bq::win32 {

// The view of IMAGE, which must outlive it and stay as it is, as the child
// ID of PARENT, its rows in FONT. PARENT hands it its notifications
// through HexViewNotify.
HWND MakeHexView(HWND parent, int id, const TSparseImage& image, HFONT font);

// Takes the list's notification NOTE, as the parent's WM_NOTIFY hears it;
// true when it was the hex view's.
bool HexViewNotify(const NMHDR& note);

// Shows ADDRESS's row at the top and selects it.
void HexGoTo(HWND view, int64_t address);

// The rows selected as the copy takes them, a line each; at most
// THexRows::kCopiedRows of them.
std::string HexSelectedText(HWND view);

}  // namespace bq::win32
