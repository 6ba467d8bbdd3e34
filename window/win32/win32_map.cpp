#include "window/win32/win32_map.h"

#include <windowsx.h>

#include <algorithm>
#include <string>

#include "window/map_layout.h"
#include "window/win32/resource.h"
#include "window/win32/win32_dialogs.h"

namespace bq::win32 {

namespace {

constexpr wchar_t kMapClass[] = L"bytequill.Map";

// The design at 96 dpi: the bar's place, and the room of a break's zigzag.
constexpr int kBarSide = 4;
constexpr int kBarTop = 4;
constexpr int kBarHeight = 22;
constexpr int kZigzag = 3;

// What one map keeps. The layout is made in pixels at 96 dpi, so that its
// paddings grow with the DPI as the text does, and drawn at the monitor's.
struct TMapState {
    std::vector<TAddressRun> runs;
    HFONT font = nullptr;
    UINT dpi = 96;
    TMapLayout layout;
    int selected = -1;
    int hoveredBand = -1;
    int hoveredBreak = -1;
    bool tracking = false;  // the pointer's leaving is asked to be told

    int Scale(int pixels) const { return MulDiv(pixels, static_cast<int>(dpi), 96); }
    int Unscale(int pixels) const { return MulDiv(pixels, 96, static_cast<int>(dpi)); }
};

TMapState* StateOf(HWND map) {
    return reinterpret_cast<TMapState*>(GetWindowLongPtrW(map, GWLP_USERDATA));
}

int LineHeight(HDC dc) {
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    return static_cast<int>(metrics.tmHeight);
}

RECT BarOf(const TMapState& state, HWND map) {
    RECT area;
    GetClientRect(map, &area);
    return {state.Scale(kBarSide), state.Scale(kBarTop), area.right - state.Scale(kBarSide),
            state.Scale(kBarTop + kBarHeight)};
}

// A stretch of the layout [LEFT, LEFT + WIDTH) in the map's own pixels.
RECT Box(const TMapState& state, const RECT& bar, int left, int width) {
    return {bar.left + state.Scale(left), bar.top, bar.left + state.Scale(left + width),
            bar.bottom};
}

void LayOut(TMapState& state, HWND map) {
    const RECT bar = BarOf(state, map);
    const HDC dc = CreateCompatibleDC(nullptr);
    const HGDIOBJ before = SelectObject(dc, state.font);
    const int dpi = static_cast<int>(state.dpi);
    state.layout = LayOutMap(
        state.runs, state.Unscale(bar.right - bar.left), [dc, dpi](std::string_view text) {
            const std::wstring wide = WideText(text);
            SIZE size{};
            GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
            // Rounded up, so that a label always fits its band.
            return (static_cast<int>(size.cx) * 96 + dpi - 1) / dpi;
        });
    SelectObject(dc, before);
    DeleteDC(dc);
    if (state.selected >= static_cast<int>(state.layout.bands.size())) state.selected = -1;
    state.hoveredBand = state.hoveredBreak = -1;
}

// The control's text is the line under the map.
void Retell(TMapState& state, HWND map) {
    const std::wstring line = WideText(MapLine(state.layout, state.runs.size(), state.hoveredBand,
                                               state.hoveredBreak, state.selected));
    SetWindowTextW(map, line.c_str());
    InvalidateRect(map, nullptr, FALSE);
}

void DrawLabel(HDC dc, const std::string& text, RECT box, UINT format) {
    const std::wstring wide = WideText(text);
    DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &box,
              format | DT_SINGLELINE | DT_NOPREFIX);
}

// The colour of a band pointed at or selected: the selection's, darker.
COLORREF MarkedColour() {
    const COLORREF band = GetSysColor(COLOR_HIGHLIGHT), text = GetSysColor(COLOR_WINDOWTEXT);
    const auto mix = [](int a, int b) { return (a * 3 + b * 2) / 5; };
    return RGB(mix(GetRValue(band), GetRValue(text)), mix(GetGValue(band), GetGValue(text)),
               mix(GetBValue(band), GetBValue(text)));
}

void DrawBands(const TMapState& state, HDC dc, const RECT& bar, bool focused) {
    const int line = LineHeight(dc);
    const HBRUSH marking = CreateSolidBrush(MarkedColour());
    for (size_t i = 0; i < state.layout.bands.size(); ++i) {
        const TMapBand& band = state.layout.bands[i];
        const RECT box = Box(state, bar, band.left, band.width);
        const int at = static_cast<int>(i);
        const bool marked = at == state.selected || at == state.hoveredBand;
        // A pixel between neighbouring bands keeps them apart.
        RECT inner{box.left + 1, box.top + 1, box.right - 1, box.bottom - 1};
        FillRect(dc, &inner, marked ? marking : GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        DrawLabel(dc, BandCountLabel(band), box, DT_CENTER | DT_VCENTER);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        const RECT under{box.left + 2, bar.bottom + 2, box.right + 2, bar.bottom + 2 + line};
        DrawLabel(dc, BandAddressLabel(band), under, DT_LEFT | DT_VCENTER);
        if (focused && at == state.selected) DrawFocusRect(dc, &inner);
    }
    DeleteObject(marking);
}

// A break: two zigzags across the bar, the gap's size between them.
void DrawBreaks(const TMapState& state, HDC dc, const RECT& bar) {
    const HPEN pen =
        CreatePen(PS_SOLID, std::max(1, state.Scale(1)), GetSysColor(COLOR_WINDOWTEXT));
    const HGDIOBJ before = SelectObject(dc, pen);
    const int step = state.Scale(kZigzag);
    for (const TMapBreak& gap : state.layout.breaks) {
        RECT box = Box(state, bar, gap.left, gap.width);
        box.top -= state.Scale(2);
        box.bottom += state.Scale(2);
        FillRect(dc, &box, GetSysColorBrush(COLOR_BTNFACE));
        for (const int x : {box.left + step, box.right - step - 1}) {
            std::vector<POINT> zigzag;
            for (int y = box.top, n = 0; y <= box.bottom; y += step, ++n)
                zigzag.push_back({x + (n % 2 == 0 ? 0 : step), y});
            Polyline(dc, zigzag.data(), static_cast<int>(zigzag.size()));
        }
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        DrawLabel(dc, gap.label, box, DT_CENTER | DT_VCENTER);
    }
    SelectObject(dc, before);
    DeleteObject(pen);
}

void Paint(const TMapState& state, HWND map, HDC dc) {
    RECT area;
    GetClientRect(map, &area);
    FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
    const RECT bar = BarOf(state, map);
    FillRect(dc, &bar, GetSysColorBrush(COLOR_WINDOW));
    FrameRect(dc, &bar, GetSysColorBrush(COLOR_BTNSHADOW));
    const HGDIOBJ before = SelectObject(dc, state.font);
    SetBkMode(dc, TRANSPARENT);
    DrawBands(state, dc, bar, GetFocus() == map);
    DrawBreaks(state, dc, bar);
    const int line = LineHeight(dc);
    const RECT told{bar.left, bar.bottom + 2 + line, bar.right, bar.bottom + 2 + 2 * line};
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    wchar_t text[512] = {};
    GetWindowTextW(map, text, 512);
    RECT box = told;
    DrawTextW(dc, text, -1, &box, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    SelectObject(dc, before);
}

// Drawn aside and then shown at once, so that hovering never flickers.
void PaintBuffered(const TMapState& state, HWND map) {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(map, &paint);
    RECT area;
    GetClientRect(map, &area);
    const HDC aside = CreateCompatibleDC(dc);
    const HBITMAP bitmap = CreateCompatibleBitmap(dc, area.right, area.bottom);
    const HGDIOBJ before = SelectObject(aside, bitmap);
    Paint(state, map, aside);
    BitBlt(dc, 0, 0, area.right, area.bottom, aside, 0, 0, SRCCOPY);
    SelectObject(aside, before);
    DeleteObject(bitmap);
    DeleteDC(aside);
    EndPaint(map, &paint);
}

void Select(TMapState& state, HWND map, int band) {
    if (band < 0 || band >= static_cast<int>(state.layout.bands.size())) return;
    state.selected = band;
    Retell(state, map);
    SendMessageW(GetParent(map), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(map), kMapSelected),
                 reinterpret_cast<LPARAM>(map));
}

void Hover(TMapState& state, HWND map, int x) {
    if (!state.tracking) {
        TRACKMOUSEEVENT leave{sizeof leave, TME_LEAVE, map, 0};
        state.tracking = TrackMouseEvent(&leave) != 0;
    }
    const int at = state.Unscale(x - BarOf(state, map).left);
    const int band = BandAt(state.layout, at), gap = band >= 0 ? -1 : BreakAt(state.layout, at);
    if (band == state.hoveredBand && gap == state.hoveredBreak) return;
    state.hoveredBand = band;
    state.hoveredBreak = gap;
    Retell(state, map);
}

bool TakeKey(TMapState& state, HWND map, WPARAM key) {
    TBandStep step;
    switch (key) {
        case VK_LEFT:
            step = TBandStep::Previous;
            break;
        case VK_RIGHT:
            step = TBandStep::Next;
            break;
        case VK_HOME:
            step = TBandStep::First;
            break;
        case VK_END:
            step = TBandStep::Last;
            break;
        default:
            return false;
    }
    Select(state, map, SteppedBand(state.layout, state.selected, step));
    return true;
}

// What the map tells of its layout, in its own pixels.
LRESULT Tell(const TMapState& state, HWND map, UINT message, WPARAM index) {
    const RECT bar = BarOf(state, map);
    const auto& bands = state.layout.bands;
    const auto& breaks = state.layout.breaks;
    if (message == BQM_MAP_BANDS) return static_cast<LRESULT>(bands.size());
    if (message == BQM_MAP_BREAKS) return static_cast<LRESULT>(breaks.size());
    const bool band = message == BQM_MAP_BAND_LEFT || message == BQM_MAP_BAND_WIDTH;
    if (index >= (band ? bands.size() : breaks.size())) return -1;
    const int left = band ? bands[index].left : breaks[index].left;
    const RECT box = Box(state, bar, left, band ? bands[index].width : breaks[index].width);
    const bool wantsLeft = message == BQM_MAP_BAND_LEFT || message == BQM_MAP_BREAK_LEFT;
    return wantsLeft ? box.left : box.right - box.left;
}

LRESULT Handle(TMapState& state, HWND map, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE:
            LayOut(state, map);
            Retell(state, map);
            return 0;
        case WM_PAINT:
            PaintBuffered(state, map);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_MOUSEMOVE:
            Hover(state, map, GET_X_LPARAM(lParam));
            return 0;
        case WM_MOUSELEAVE:
            state.tracking = false;
            state.hoveredBand = state.hoveredBreak = -1;
            Retell(state, map);
            return 0;
        case WM_LBUTTONDOWN:
            SetFocus(map);
            Select(
                state, map,
                BandAt(state.layout, state.Unscale(GET_X_LPARAM(lParam) - BarOf(state, map).left)));
            return 0;
        case WM_KEYDOWN:
            if (TakeKey(state, map, wParam)) return 0;
            break;
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            InvalidateRect(map, nullptr, FALSE);
            return 0;
        case BQM_MAP_BANDS:
        case BQM_MAP_BAND_LEFT:
        case BQM_MAP_BAND_WIDTH:
        case BQM_MAP_BREAKS:
        case BQM_MAP_BREAK_LEFT:
        case BQM_MAP_BREAK_WIDTH:
            return Tell(state, map, message, wParam);
        default:
            break;
    }
    return DefWindowProcW(map, message, wParam, lParam);
}

LRESULT CALLBACK MapProcedure(HWND map, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(map, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    TMapState* state = StateOf(map);
    if (message == WM_NCDESTROY) {
        delete state;
        SetWindowLongPtrW(map, GWLP_USERDATA, 0);
        return DefWindowProcW(map, message, wParam, lParam);
    }
    if (state == nullptr) return DefWindowProcW(map, message, wParam, lParam);
    return Handle(*state, map, message, wParam, lParam);
}

}  // namespace

HWND MakeMapControl(HWND parent, int id, std::vector<TAddressRun> runs, HFONT font, UINT dpi) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW kind{};
    kind.cbSize = sizeof kind;
    kind.lpfnWndProc = MapProcedure;
    kind.hInstance = instance;
    kind.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    kind.lpszClassName = kMapClass;
    RegisterClassExW(&kind);  // a second registration fails harmlessly
    auto* state = new TMapState{std::move(runs), font, dpi, {}};
    const HWND map =
        CreateWindowExW(0, kMapClass, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 0, 0, parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, state);
    // Once made, the window owns its state and frees it as it goes.
    return map;
}

int MapHeight(HFONT font, UINT dpi) {
    const HDC dc = CreateCompatibleDC(nullptr);
    const HGDIOBJ before = SelectObject(dc, font);
    const int line = LineHeight(dc);
    SelectObject(dc, before);
    DeleteDC(dc);
    return MulDiv(kBarTop + kBarHeight + 4, static_cast<int>(dpi), 96) + 2 * line + 2;
}

int64_t MapSelectedFirst(HWND map) {
    const TMapState* state = StateOf(map);
    if (state == nullptr || state->selected < 0) return -1;
    return state->layout.bands[static_cast<size_t>(state->selected)].first;
}

}  // namespace bq::win32
