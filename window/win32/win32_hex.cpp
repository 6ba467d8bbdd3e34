#include "window/win32/win32_hex.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>

#include "window/win32/win32_dialogs.h"

namespace bq::win32 {

namespace {

// What one view keeps: its rows.
struct THexState {
    explicit THexState(const TSparseImage& image) : rows(image) {}
    THexRows rows;
};

THexState* StateOf(HWND view) {
    return reinterpret_cast<THexState*>(GetWindowLongPtrW(view, GWLP_USERDATA));
}

int RowCount(const THexState& state) {
    return static_cast<int>(std::min<int64_t>(state.rows.Count(), INT_MAX));
}

void PutOnClipboard(HWND owner, const std::wstring& text) {
    if (!OpenClipboard(owner)) return;
    EmptyClipboard();
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* into = GlobalLock(memory)) {
            std::copy_n(text.c_str(), text.size() + 1, static_cast<wchar_t*>(into));
            GlobalUnlock(memory);
            if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
        } else {
            GlobalFree(memory);
        }
    }
    CloseClipboard();
}

void SelectAll(HWND view) {
    ListView_SetItemState(view, -1, LVIS_SELECTED, LVIS_SELECTED);
}

// Ctrl+C and Ctrl+Insert copy, Ctrl+A selects every row; the list does the
// rest, and the view goes with its list.
LRESULT CALLBACK ViewProcedure(HWND view, UINT message, WPARAM wParam, LPARAM lParam,
                               UINT_PTR /*id*/, DWORD_PTR /*data*/) {
    const bool control = GetKeyState(VK_CONTROL) < 0;
    switch (message) {
        case WM_KEYDOWN:
            if (control && (wParam == 'C' || wParam == VK_INSERT)) {
                PutOnClipboard(view, WithCrLf(HexSelectedText(view)));
                return 0;
            }
            if (control && wParam == 'A') {
                SelectAll(view);
                return 0;
            }
            break;
        case WM_COPY:
            PutOnClipboard(view, WithCrLf(HexSelectedText(view)));
            return 0;
        case WM_NCDESTROY:
            RemoveWindowSubclass(view, ViewProcedure, 0);
            delete StateOf(view);
            SetWindowLongPtrW(view, GWLP_USERDATA, 0);
            break;
        default:
            break;
    }
    return DefSubclassProc(view, message, wParam, lParam);
}

// One column as wide as a whole row of bytes and characters.
int RowWidth(HWND view, HFONT font) {
    const std::wstring widest(THexRows::kRowCharacters, L'0');
    const HDC dc = GetDC(view);
    const HGDIOBJ before = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, widest.c_str(), static_cast<int>(widest.size()), &size);
    SelectObject(dc, before);
    ReleaseDC(view, dc);
    return static_cast<int>(size.cx) + 2 * GetSystemMetrics(SM_CXEDGE) + 16;
}

}  // namespace

HWND MakeHexView(HWND parent, int id, const TSparseImage& image, HFONT font) {
    const HWND view =
        CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"Bytes",
                        WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA |
                            LVS_NOCOLUMNHEADER | LVS_SHOWSELALWAYS,
                        0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                        GetModuleHandleW(nullptr), nullptr);
    if (view == nullptr) return nullptr;
    auto* state = new THexState(image);
    SetWindowLongPtrW(view, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    SetWindowSubclass(view, ViewProcedure, 0, 0);
    ListView_SetExtendedListViewStyle(view, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    SendMessageW(view, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH;
    column.cx = RowWidth(view, font);
    ListView_InsertColumn(view, 0, &column);
    ListView_SetItemCountEx(view, RowCount(*state), LVSICF_NOINVALIDATEALL);
    return view;
}

bool HexViewNotify(const NMHDR& note) {
    if (note.code != LVN_GETDISPINFOW) return false;
    const THexState* state = StateOf(note.hwndFrom);
    if (state == nullptr) return false;
    LVITEMW& item = reinterpret_cast<NMLVDISPINFOW&>(const_cast<NMHDR&>(note)).item;
    if ((item.mask & LVIF_TEXT) && item.pszText != nullptr && item.cchTextMax > 0) {
        const std::wstring text = WideText(state->rows.Text(item.iItem));
        const size_t length = std::min(text.size(), static_cast<size_t>(item.cchTextMax) - 1);
        std::copy_n(text.c_str(), length, item.pszText);
        item.pszText[length] = L'\0';
    }
    return true;
}

void HexGoTo(HWND view, int64_t address) {
    const THexState* state = StateOf(view);
    if (state == nullptr || state->rows.Count() == 0) return;
    const int row = static_cast<int>(std::min<int64_t>(state->rows.RowOf(address), INT_MAX));
    ListView_SetItemState(view, -1, 0, LVIS_SELECTED);
    ListView_SetItemState(view, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetSelectionMark(view, row);
    // To the end first, so that the row comes to the top rather than to
    // the bottom when it lies below.
    ListView_EnsureVisible(view, RowCount(*state) - 1, FALSE);
    ListView_EnsureVisible(view, row, FALSE);
}

std::string HexSelectedText(HWND view) {
    const THexState* state = StateOf(view);
    if (state == nullptr) return {};
    std::string text;
    int64_t copied = 0;
    for (int row = ListView_GetNextItem(view, -1, LVNI_SELECTED);
         row >= 0 && copied < THexRows::kCopiedRows;
         row = ListView_GetNextItem(view, row, LVNI_SELECTED), ++copied)
        text += state->rows.Text(row) + "\n";
    return text;
}

}  // namespace bq::win32
