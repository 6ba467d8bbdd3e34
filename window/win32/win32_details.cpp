/*
 * Builds the details window and runs it until it closes: a file line, the memory map, two tabs and
 * a Close button. MakeDetailsWindow creates the window, hangs a TDetailsState on it through
 * GWLP_USERDATA, then makes the controls, and DetailsProcedure finds that state again for each
 * message. Controls on the tabs send their messages to the tab control, whose subclass passes
 * commands and notes on to the window. A band selected in the map and an address typed in the
 * field both end in HexGoTo. The state lives until WM_NCDESTROY, which frees it together with the
 * fixed font.
 */
#include "window/win32/win32_details.h"

#include <commctrl.h>

#include <algorithm>
#include <optional>
#include <string>

#include "window/form_model.h"
#include "window/win32/resource.h"
#include "window/win32/win32_dialogs.h"
#include "window/win32/win32_hex.h"
#include "window/win32/win32_map.h"

namespace bq::win32 {

namespace {

constexpr wchar_t kDetailsClass[] = L"bytequill.Details";
// The page numbers are also the tabs' indexes, which is why ShowPage can take TabCtrl_GetCurSel as
// it is.
constexpr int kReportPage = 0;
constexpr int kBytesPage = 1;

// What one details window keeps: its fonts and the controls of its tabs.
struct TDetailsState {
    // Belongs to the caller and is not deleted with the state.
    HFONT font = nullptr;   // the window's, for its text and buttons
    HFONT fixed = nullptr;  // the report's and the bytes', made here
    UINT dpi = 96;
    HWND tabs = nullptr, report = nullptr;
    // All four stay null when the details bring no image, so code that uses them checks first.
    HWND label = nullptr, address = nullptr, said = nullptr, hex = nullptr;
    HWND focus = nullptr;  // where the keyboard was when the view was left

    // Turns a size designed for 96 dpi into the window's pixels, rounded to the nearest: 25 at 120
    // dpi is 31.25 and gives 31.
    int Scale(int pixels) const { return MulDiv(pixels, static_cast<int>(dpi), 96); }
};

// Null until MakeDetailsWindow has stored the state, and again after WM_NCDESTROY; messages do
// arrive in both spans, so callers test it.
TDetailsState* StateOf(HWND window) {
    return reinterpret_cast<TDetailsState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Every control starts with no size; PlaceDetails and PlacePages give it its rectangle. For a
// child window the menu argument carries the control's id.
HWND MakeChild(HWND parent, DWORD extended, const wchar_t* kind, const std::wstring& text,
               DWORD style, int id, HFONT font) {
    const HWND control = CreateWindowExW(
        extended, kind, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

HFONT MakeFixedFont(const TDetailsState& state) {
    // A negative height asks for the height of the characters without the leading of the line: 12
    // pixels at 96 dpi, 18 at 144.
    return CreateFontW(-state.Scale(12), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       FIXED_PITCH | FF_MODERN, L"Consolas");
}

// Measures without drawing, through DT_CALCRECT. The font has to be selected first, since a fresh
// DC holds the system's default one, and an "&" that marks an access key adds no width.
int TextWidth(HWND control, HFONT font) {
    wchar_t text[256] = {};
    GetWindowTextW(control, text, 256);
    const HDC dc = GetDC(control);
    const HGDIOBJ before = SelectObject(dc, font);
    RECT box{0, 0, 0, 0};
    DrawTextW(dc, text, -1, &box, DT_CALCRECT | DT_SINGLELINE);
    // A DC must get its earlier font back before it is released.
    SelectObject(dc, before);
    ReleaseDC(control, dc);
    return box.right;
}

// The controls on the tabs are the tabs' children, so that they move and
// hide with them; what they tell goes on to the view.
// Whether a theme draws the controls; its library comes with the common
// controls of the manifest, and is not asked for where it is not loaded.
bool Themed() {
    using TIsAppThemed = BOOL(WINAPI*)();
    // GetModuleHandleW adds no reference, so there is nothing to free afterwards.
    const HMODULE theme = GetModuleHandleW(L"uxtheme.dll");
    const auto themed = theme != nullptr ? reinterpret_cast<TIsAppThemed>(reinterpret_cast<void*>(
                                               GetProcAddress(theme, "IsAppThemed")))
                                         : nullptr;
    return themed != nullptr && themed();
}

// Under a theme the tabs' body is the window's colour, and the labels on
// it take that colour too.
LRESULT CALLBACK TabsProcedure(HWND tabs, UINT message, WPARAM wParam, LPARAM lParam,
                               UINT_PTR /*id*/, DWORD_PTR /*data*/) {
    // Without this the map would still work, but Enter in the address field and the hex view's
    // notes would end at the tab control.
    if (message == WM_COMMAND || message == WM_NOTIFY)
        return SendMessageW(GetParent(tabs), message, wParam, lParam);
    const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
    // A read-only edit asks for its colour with WM_CTLCOLORSTATIC too; the two ids keep the report
    // out of this.
    if (message == WM_CTLCOLORSTATIC && Themed() &&
        (id == IDC_DETAILS_GOTO_LABEL || id == IDC_DETAILS_SAID)) {
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
        // The system owns this brush, so nobody deletes it.
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
    // The subclass goes with the window; procedure and id must be the ones given to
    // SetWindowSubclass. The message still runs on to DefSubclassProc.
    if (message == WM_NCDESTROY) RemoveWindowSubclass(tabs, TabsProcedure, 0);
    return DefSubclassProc(tabs, message, wParam, lParam);
}

// Enter in "Go to address" goes there, wherever the keyboard is meant to
// be in the rest of the view.
LRESULT CALLBACK AddressProcedure(HWND field, UINT message, WPARAM wParam, LPARAM lParam,
                                  UINT_PTR /*id*/, DWORD_PTR /*data*/) {
    const auto* key = reinterpret_cast<const MSG*>(lParam);
    switch (message) {
        case WM_GETDLGCODE:
            // Claims the key for Enter alone, so that Tab and Escape keep their meaning as dialog
            // keys. The message pointer is null when the system asks in general.
            if (key != nullptr && key->message == WM_KEYDOWN && key->wParam == VK_RETURN)
                return DLGC_WANTALLKEYS | DefSubclassProc(field, message, wParam, lParam);
            break;
        case WM_KEYDOWN:
            if (wParam != VK_RETURN) break;
            // Goes to the tab control, which hands it to the view. The field's own handle travels
            // along, and TakeCommand checks it.
            SendMessageW(GetParent(field), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                         reinterpret_cast<LPARAM>(field));
            return 0;
        case WM_CHAR:
            if (wParam == L'\r') return 0;  // no beep for the Enter taken
            break;
        case WM_NCDESTROY:
            RemoveWindowSubclass(field, AddressProcedure, 0);
            break;
        default:
            break;
    }
    return DefSubclassProc(field, message, wParam, lParam);
}

void MakeTabs(TDetailsState& state, HWND window) {
    // WS_EX_CONTROLPARENT lets the Tab key reach the controls inside the tabs, and WS_CLIPCHILDREN
    // keeps the tab control from painting over them.
    state.tabs = MakeChild(window, WS_EX_CONTROLPARENT, WC_TABCONTROLW, L"",
                           WS_TABSTOP | WS_CLIPCHILDREN, IDC_DETAILS_TABS, state.font);
    SetWindowSubclass(state.tabs, TabsProcedure, 0, 0);
    // Arrays rather than literals, because pszText points to characters that are not const.
    wchar_t report[] = L"Report", bytes[] = L"Bytes";
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = report;
    TabCtrl_InsertItem(state.tabs, kReportPage, &item);
    item.pszText = bytes;
    TabCtrl_InsertItem(state.tabs, kBytesPage, &item);
}

void MakePages(TDetailsState& state, const TDetails& details) {
    // The report: selectable, copied with Ctrl+C, never changed.
    state.report = MakeChild(state.tabs, WS_EX_CLIENTEDGE, WC_EDITW, WithCrLf(DetailsText(details)),
                             WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY |
                                 ES_AUTOHSCROLL | ES_AUTOVSCROLL,
                             IDC_DETAILS_TEXT, state.fixed);
    if (details.image == nullptr) return;
    // Made right before the field, because the access key of a label, here Alt+G, moves the
    // keyboard to the control that follows it.
    state.label = MakeChild(state.tabs, 0, WC_STATICW, L"&Go to address:", SS_LEFT,
                            IDC_DETAILS_GOTO_LABEL, state.font);
    state.address = MakeChild(state.tabs, WS_EX_CLIENTEDGE, WC_EDITW, L"",
                              WS_TABSTOP | ES_AUTOHSCROLL, IDC_DETAILS_GOTO, state.font);
    // FALSE makes the hint vanish as soon as the field has the keyboard.
    SendMessageW(state.address, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(L"0x08000000"));
    SetWindowSubclass(state.address, AddressProcedure, 0, 0);
    state.said = MakeChild(state.tabs, 0, WC_STATICW, L"", SS_LEFT | SS_NOPREFIX, IDC_DETAILS_SAID,
                           state.font);
    // The view is made from the caller's image by reference, not from the report's text.
    state.hex = MakeHexView(state.tabs, IDC_DETAILS_HEX, *details.image, state.fixed);
}

void ShowPage(const TDetailsState& state, int page) {
    ShowWindow(state.report, page == kReportPage ? SW_SHOW : SW_HIDE);
    for (const HWND control : {state.label, state.address, state.said, state.hex})
        if (control != nullptr) ShowWindow(control, page == kBytesPage ? SW_SHOW : SW_HIDE);
}

// The pages fill the tabs' display; the bytes' page has "Go to address"
// on a line above the hex view.
void PlacePages(const TDetailsState& state) {
    RECT page;
    GetClientRect(state.tabs, &page);
    // FALSE turns the control's whole area into the part below the tab row.
    TabCtrl_AdjustRect(state.tabs, FALSE, &page);
    // At 96 dpi the field is 21 high and the text 13, so the label sits (21 - 13) / 2 = 4 below
    // the field's top, and the hex view starts 25 below the page's.
    const int gap = state.Scale(4), line = state.Scale(21), text = state.Scale(13);
    InflateRect(&page, -gap, -gap);
    MoveWindow(state.report, page.left, page.top, page.right - page.left, page.bottom - page.top,
               TRUE);
    if (state.hex == nullptr) return;
    const int labelWidth = TextWidth(state.label, state.font);
    const int field = page.left + labelWidth + gap, saidAt = field + state.Scale(120) + gap;
    MoveWindow(state.label, page.left, page.top + (line - text) / 2, labelWidth, text, TRUE);
    MoveWindow(state.address, field, page.top, state.Scale(120), line, TRUE);
    MoveWindow(state.said, saidAt, page.top + (line - text) / 2,
               std::max(0, static_cast<int>(page.right) - saidAt), text, TRUE);
    const int hexTop = page.top + line + gap;
    MoveWindow(state.hex, page.left, hexTop, page.right - page.left,
               std::max(0, static_cast<int>(page.bottom) - hexTop), TRUE);
}

void PlaceDetails(HWND window) {
    const TDetailsState* state = StateOf(window);
    // A size message can come before the tabs are made; MakeDetailsWindow places everything once
    // at its end.
    if (state == nullptr || state->tabs == nullptr) return;
    RECT area;
    GetClientRect(window, &area);
    const int margin = state->Scale(8), fileHeight = state->Scale(16),
              mapHeight = MapHeight(state->font, state->dpi), buttonWidth = state->Scale(75),
              buttonHeight = state->Scale(25), width = area.right - 2 * margin;
    MoveWindow(GetDlgItem(window, IDC_DETAILS_FILE), margin, margin, width, fileHeight, TRUE);
    // Stacked from the top, with the button held at the bottom. At 96 dpi, in a client area 420
    // high with a map of 60, the tabs start at 8 + 16 + 60 = 84 and get 420 - 16 - 25 - 84 = 295;
    // they end at 379, and the button follows at 387.
    const int mapTop = margin + fileHeight, tabsTop = mapTop + mapHeight;
    MoveWindow(GetDlgItem(window, IDC_DETAILS_MAP), margin, mapTop, width, mapHeight, TRUE);
    MoveWindow(state->tabs, margin, tabsTop, width,
               std::max(0, static_cast<int>(area.bottom) - 2 * margin - buttonHeight - tabsTop),
               TRUE);
    MoveWindow(GetDlgItem(window, IDCANCEL), area.right - margin - buttonWidth,
               area.bottom - margin - buttonHeight, buttonWidth, buttonHeight, TRUE);
    PlacePages(*state);
}

// Reads at most 63 characters. Text that is no address leaves the hex view where it was and says
// so beside the field; a good one clears that remark.
void GoToTyped(const TDetailsState& state) {
    wchar_t typed[64] = {};
    GetWindowTextW(state.address, typed, 64);
    const std::optional<int64_t> address = ParseAddress(Utf8Text(typed));
    SetWindowTextW(state.said, address ? L"" : L"not an address");
    if (address) HexGoTo(state.hex, *address);
}

void ShowBytesAt(const TDetailsState& state, int64_t address) {
    if (state.hex == nullptr || address < 0) return;
    // Selecting a tab from code sends no TCN_SELCHANGE, so the page has to be switched by hand.
    TabCtrl_SetCurSel(state.tabs, kBytesPage);
    ShowPage(state, kBytesPage);
    HexGoTo(state.hex, address);
}

void TakeCommand(const TDetailsState& state, HWND window, WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
        case IDCANCEL:  // Close, or Escape through the dialog keys
            // Frees the state before it returns, through WM_NCDESTROY, so nothing may touch the
            // state after this call.
            DestroyWindow(window);
            return;
        case IDOK:  // Enter in "Go to address"
            // An IDOK that does not carry the field's handle is ignored.
            if (reinterpret_cast<HWND>(lParam) == state.address && state.hex != nullptr)
                GoToTyped(state);
            return;
        case IDC_DETAILS_MAP:
            if (HIWORD(wParam) == kMapSelected)
                ShowBytesAt(state, MapSelectedFirst(reinterpret_cast<HWND>(lParam)));
            return;
        default:
            return;
    }
}

// Notes from the tab control come straight from it, those of the hex view by way of TabsProcedure;
// hwndFrom still names the sender.
void TakeNote(const TDetailsState& state, const NMHDR& note) {
    if (note.hwndFrom == state.tabs && note.code == TCN_SELCHANGE)
        ShowPage(state, TabCtrl_GetCurSel(state.tabs));
    else if (note.hwndFrom == state.hex)
        HexViewNotify(note);
}

LRESULT CALLBACK DetailsProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TDetailsState* state = StateOf(window);
    switch (message) {
        case WM_SIZE:
            PlaceDetails(window);
            return 0;
        case WM_COMMAND:
            if (state != nullptr) TakeCommand(*state, window, wParam, lParam);
            return 0;
        case WM_NOTIFY:
            if (state != nullptr) TakeNote(*state, *reinterpret_cast<const NMHDR*>(lParam));
            return 0;
        case WM_ACTIVATE:
            // The keyboard comes back where it was, as in the system's dialogs.
            if (state != nullptr && LOWORD(wParam) == WA_INACTIVE && IsChild(window, GetFocus()))
                state->focus = GetFocus();
            break;
        // Activation gives the keyboard to the window itself, which passes it to the control
        // remembered in WM_ACTIVATE, or to the report if there is none or it is gone.
        case WM_SETFOCUS:
            if (state != nullptr)
                SetFocus(IsWindow(state->focus) && IsChild(window, state->focus) ? state->focus
                                                                                 : state->report);
            return 0;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        // The last message a window gets, when its children are already destroyed, so no control
        // uses the fixed font any more. Clearing the pointer makes StateOf return null from here
        // on.
        case WM_NCDESTROY:
            if (state != nullptr) {
                if (state->fixed) DeleteObject(state->fixed);
                delete state;
            }
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            break;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterDetailsClass(HINSTANCE instance) {
    WNDCLASSEXW kind{};
    kind.cbSize = sizeof kind;
    kind.lpfnWndProc = DetailsProcedure;
    kind.hInstance = instance;
    kind.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    kind.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    kind.lpszClassName = kDetailsClass;
    kind.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_BYTEQUILL));
    RegisterClassExW(&kind);  // a second registration fails harmlessly
}

// As large as the design, never larger than the monitor that shows it
// (1280x800 at twice the pixels leaves 1152x720). The hex view's rows
// take most of its width.
SIZE DetailsSize(HWND owner, const TDetailsState& state) {
    MONITORINFO monitor{};
    // GetMonitorInfoW needs the size filled in beforehand.
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor);
    // The work area leaves out the taskbar. One of 1920x1040 at 96 dpi allows 1728x936, so the
    // design's 660x460 stands.
    const RECT& work = monitor.rcWork;
    return {std::min<LONG>(state.Scale(660), (work.right - work.left) * 9 / 10),
            std::min<LONG>(state.Scale(460), (work.bottom - work.top) * 9 / 10)};
}

}  // namespace

HWND MakeDetailsWindow(HWND owner, HFONT font, UINT dpi, const TDetails& details) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    RegisterDetailsClass(instance);
    // Held by this function until the window has it.
    auto* state = new TDetailsState{font, nullptr, dpi};
    const SIZE size = DetailsSize(owner, *state);
    const HWND window = CreateWindowExW(0, kDetailsClass, WideText(DetailsTitle(details)).c_str(),
                                        WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, size.cx,
                                        size.cy, owner, nullptr, instance, nullptr);
    // The window never received the state, so WM_NCDESTROY could not free it and it is deleted
    // here.
    if (window == nullptr) {
        delete state;
        return nullptr;
    }
    // From here the window owns the state.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    // Must come before MakePages, which gives this font to the report and the hex view.
    state->fixed = MakeFixedFont(*state);
    // The file in full; a long path loses its middle, never its name.
    MakeChild(window, 0, WC_STATICW, WideText(DetailsFileLine(details)),
              SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS, IDC_DETAILS_FILE, font);
    MakeMapControl(window, IDC_DETAILS_MAP, details.runs, font, dpi);
    MakeTabs(*state, window);
    MakePages(*state, details);
    MakeChild(window, 0, WC_BUTTONW, L"Close", WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, font);
    // The controls of both pages were made visible and would overlap; this hides the bytes' page
    // before the window is shown.
    ShowPage(*state, kReportPage);
    // Size messages sent during creation found no state, so the first layout is done here.
    PlaceDetails(window);
    ShowWindow(window, SW_SHOW);
    SetFocus(state->report);
    return window;
}

}  // namespace bq::win32
