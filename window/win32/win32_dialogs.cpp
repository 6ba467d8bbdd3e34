#include "window/win32/win32_dialogs.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "window/form_model.h"
#include "window/win32/resource.h"
#include "window/win32/win32_form.h"

namespace bq::win32 {

std::wstring WideText(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string Utf8Text(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

namespace {

// The window's application title, the caption of its own boxes.
constexpr wchar_t kTitle[] = L"bytequill";

// Line ends as the system's edit controls and boxes show them.
std::wstring WithCrLf(std::string_view text) {
    std::wstring wide = WideText(text), out;
    out.reserve(wide.size() + wide.size() / 16);
    for (wchar_t c : wide) {
        if (c == L'\n') out += L'\r';
        out += c;
    }
    return out;
}

// The filters of the file dialogs, in the form the system takes: name,
// patterns, each ended by a zero, the list by another. All files first for
// a load, which finds the format out; the formats written first for a write.
std::wstring Filters(bool open) {
    std::wstring formats;
    for (const TFileFilter& filter : FormatFilters(!open)) {
        std::wstring shown, patterns;
        for (const std::string& pattern : filter.patterns) {
            shown += (shown.empty() ? L"" : L" ") + WideText(pattern);
            patterns += (patterns.empty() ? L"" : L";") + WideText(pattern);
        }
        formats += WideText(filter.name) + L" (" + shown + L")" + L'\0' + patterns + L'\0';
    }
    const std::wstring all = std::wstring(L"All files (*)") + L'\0' + L"*.*" + L'\0';
    return (open ? all + formats : formats + all) + L'\0';
}

class TWin32FileDialog : public TFileDialog {
  public:
    TWin32FileDialog(TWin32Form& form, bool open) : FForm(form), FOpen(open) {}

    bool Execute() override {
        bool accepted = false;
        FForm.OnWindowThread([this, &accepted] {
            // Room for a long path, which the manifest lets the system take.
            std::vector<wchar_t> name(32768, L'\0');
            const std::wstring proposed = WideText(FileName());
            std::copy_n(proposed.begin(), std::min(proposed.size(), name.size() - 1), name.begin());
            const std::wstring filters = Filters(FOpen);
            OPENFILENAMEW dialog{};
            dialog.lStructSize = sizeof dialog;
            dialog.hwndOwner = FForm.Window();
            dialog.lpstrFilter = filters.c_str();
            dialog.nFilterIndex = 1;
            dialog.lpstrFile = name.data();
            dialog.nMaxFile = static_cast<DWORD>(name.size());
            // Any name is accepted for a load, also one that does not
            // exist (the load says so); a write asks before it replaces.
            dialog.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
                           (FOpen ? 0 : OFN_OVERWRITEPROMPT);
            accepted = FOpen ? GetOpenFileNameW(&dialog) != 0 : GetSaveFileNameW(&dialog) != 0;
            if (accepted) SetFileName(Utf8Text(name.data()));
        });
        return accepted;
    }

  private:
    TWin32Form& FForm;
    bool FOpen;
};

// The progress of one long command, on the command's thread. The window
// is asked to show it only once the work has run for half a second with
// no question in between; it goes before each question and when the last
// copy of the display goes.
class TProgressShown {
  public:
    TProgressShown(TWin32Form& form, std::wstring text) : FForm(form), FText(std::move(text)) {
        FStart = Clock::now();
    }
    ~TProgressShown() {
        if (FShown) FForm.HideProgress();
    }

    void Tell(int64_t done, int64_t total) {
        if (FForm.CancelAsked()) throw EAbort();
        if (!FShown && FRunning && Clock::now() - FStart >= kShowAfter) {
            FForm.ShowProgress(FText);
            FShown = true;
        }
        if (!FShown) return;
        const int position = total > 0 ? static_cast<int>(done * 1000 / total) : 0;
        if (position != FPosition) FForm.TellProgress(position);
        FPosition = position;
    }
    void Pause() {
        if (FShown) FForm.HideProgress();
        FShown = false;
        FRunning = false;
    }
    void Resume() {
        FRunning = true;
        FStart = Clock::now();
    }
    void Retell(std::wstring text) {
        FText = std::move(text);
        if (FShown) FForm.RetellProgress(FText);
    }

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kShowAfter = std::chrono::milliseconds(500);
    TWin32Form& FForm;
    std::wstring FText;
    Clock::time_point FStart;
    bool FRunning = true;
    bool FShown = false;
    int FPosition = -1;
};

}  // namespace

int AskBox(HWND owner, std::string_view caption, std::string_view text, UINT style) {
    return MessageBoxW(owner, WithCrLf(text).c_str(), WideText(caption).c_str(), style);
}

TSpanAnswer AskSpanBox(HWND owner, const std::string& text, bool fromAddressZeroPossible) {
    const std::wstring content = WithCrLf(text);
    TASKDIALOG_BUTTON buttons[] = {{IDC_ONLY_THE_DATA, L"Only the data"},
                                   {IDC_FROM_ADDRESS_ZERO, L"From address 0"}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    // Centred on the monitor: the question is wider than the window.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    config.dwCommonButtons = TDCBF_CANCEL_BUTTON;
    config.pszWindowTitle = kTitle;
    config.pszContent = content.c_str();
    config.pButtons = buttons;
    config.cButtons = fromAddressZeroPossible ? 2 : 1;
    config.nDefaultButton = IDC_ONLY_THE_DATA;
    // The task dialog comes with the common controls of the manifest; where
    // it is missing, a box with Yes (only the data), No and Cancel asks.
    using TTaskDialog = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
    const HMODULE controls = GetModuleHandleW(L"comctl32.dll");
    const auto taskDialog = controls ? reinterpret_cast<TTaskDialog>(reinterpret_cast<void*>(
                                           GetProcAddress(controls, "TaskDialogIndirect")))
                                     : nullptr;
    int button = IDCANCEL;
    if (taskDialog == nullptr || FAILED(taskDialog(&config, &button, nullptr, nullptr))) {
        const int answer = MessageBoxW(
            owner,
            (content + L"\r\n\r\nYes: only the data." +
             (fromAddressZeroPossible ? L"\r\nNo: from address 0." : L""))
                .c_str(),
            kTitle, (fromAddressZeroPossible ? MB_YESNOCANCEL : MB_OKCANCEL) | MB_ICONQUESTION);
        button = answer == IDYES || answer == IDOK ? IDC_ONLY_THE_DATA
                 : answer == IDNO                  ? IDC_FROM_ADDRESS_ZERO
                                                   : IDCANCEL;
    }
    if (button == IDC_ONLY_THE_DATA) return TSpanAnswer::OnlyTheData;
    if (button == IDC_FROM_ADDRESS_ZERO && fromAddressZeroPossible)
        return TSpanAnswer::FromAddressZero;
    return TSpanAnswer::Cancel;
}

TFormEnvironment Win32Environment(TWin32Form& form) {
    // The checksum and missing-end questions: warning boxes titled as the
    // readers title them, OK and Cancel, with no owner, as the readers'
    // prompt has; the window takes no input meanwhile all the same.
    const TChecksumPrompt prompt = [&form](std::string_view caption, std::string_view text) {
        int answer = IDCANCEL;
        form.OnWindowThread([&] {
            answer = AskBox(nullptr, caption, text,
                            MB_OKCANCEL | MB_ICONWARNING | MB_TASKMODAL | MB_SETFOREGROUND);
        });
        return answer == IDOK;
    };
    const auto box = [&form](UINT icon) {
        return [&form, icon](const std::string& message) {
            form.OnWindowThread([&] { AskBox(form.Window(), "bytequill", message, MB_OK | icon); });
        };
    };
    return {std::make_unique<TWin32FileDialog>(form, true),
            std::make_unique<TWin32FileDialog>(form, false),
            prompt,
            box(MB_ICONERROR),
            prompt,
            box(MB_ICONWARNING),
            [&form](const std::string& text) -> TProgressDisplay {
                auto shown = std::make_shared<TProgressShown>(form, WideText(text));
                return {[shown](int64_t done, int64_t total) { shown->Tell(done, total); },
                        [shown] { shown->Pause(); }, [shown] { shown->Resume(); },
                        [shown](const std::string& told) { shown->Retell(WideText(told)); }};
            },
            [&form](const std::string& text, bool possible) {
                TSpanAnswer answer = TSpanAnswer::Cancel;
                form.OnWindowThread([&] { answer = AskSpanBox(form.Window(), text, possible); });
                return answer;
            },
            {}};  // the details open on the window's thread, by the window itself
}

namespace {

constexpr wchar_t kDetailsClass[] = L"bytequill.Details";
constexpr wchar_t kMapClass[] = L"bytequill.Map";

// What one details window keeps: the runs its map draws, and the fonts it
// made.
struct TDetailsState {
    std::vector<TAddressRun> runs;
    HFONT font = nullptr;   // the window's, for the map's addresses
    HFONT fixed = nullptr;  // the report's, made here
    UINT dpi = 96;
};

// The map: one band across, the data in the selection's colour and the
// gaps in the window's, to scale from the lowest address to the highest;
// a run too small for a pixel still gets one. The report below lists the
// same bands as text, for those who cannot see the map.
LRESULT CALLBACK MapProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) return DefWindowProcW(window, message, wParam, lParam);
    const auto* state =
        reinterpret_cast<const TDetailsState*>(GetWindowLongPtrW(GetParent(window), GWLP_USERDATA));
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(window, &paint);
    RECT area;
    GetClientRect(window, &area);
    FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
    const int dpi = state ? static_cast<int>(state->dpi) : 96;
    RECT bar{MulDiv(4, dpi, 96), MulDiv(4, dpi, 96), area.right - MulDiv(4, dpi, 96),
             MulDiv(28, dpi, 96)};
    FillRect(dc, &bar, GetSysColorBrush(COLOR_WINDOW));
    FrameRect(dc, &bar, GetSysColorBrush(COLOR_BTNSHADOW));
    if (state && !state->runs.empty()) {
        const int64_t first = state->runs.front().first, end = state->runs.back().end;
        const double scale =
            static_cast<double>(bar.right - bar.left) / static_cast<double>(end - first);
        for (const TAddressRun& run : state->runs) {
            RECT band = bar;
            band.left = bar.left + static_cast<int>(static_cast<double>(run.first - first) * scale);
            band.right =
                std::max(band.left + 1,
                         bar.left + static_cast<int>(static_cast<double>(run.end - first) * scale));
            FillRect(dc, &band, GetSysColorBrush(COLOR_HIGHLIGHT));
        }
        const HGDIOBJ before = SelectObject(dc, state->font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        RECT below{bar.left, bar.bottom + MulDiv(4, dpi, 96), bar.right, area.bottom};
        const std::wstring low = WideText(HexAddress(first)), high = WideText(HexAddress(end - 1));
        DrawTextW(dc, low.c_str(), -1, &below, DT_LEFT | DT_SINGLELINE);
        DrawTextW(dc, high.c_str(), -1, &below, DT_RIGHT | DT_SINGLELINE);
        SelectObject(dc, before);
    }
    EndPaint(window, &paint);
    return 0;
}

void PlaceDetails(HWND window) {
    const auto* state =
        reinterpret_cast<const TDetailsState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const int dpi = state ? static_cast<int>(state->dpi) : 96;
    const auto scale = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
    RECT area;
    GetClientRect(window, &area);
    const int margin = scale(8), mapHeight = scale(56), buttonWidth = scale(75),
              buttonHeight = scale(25);
    MoveWindow(GetDlgItem(window, IDC_DETAILS_MAP), margin, margin, area.right - 2 * margin,
               mapHeight, TRUE);
    MoveWindow(GetDlgItem(window, IDC_DETAILS_TEXT), margin, margin + mapHeight,
               area.right - 2 * margin, area.bottom - 3 * margin - mapHeight - buttonHeight, TRUE);
    MoveWindow(GetDlgItem(window, IDCANCEL), area.right - margin - buttonWidth,
               area.bottom - margin - buttonHeight, buttonWidth, buttonHeight, TRUE);
}

LRESULT CALLBACK DetailsProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE:
            PlaceDetails(window);
            return 0;
        case WM_COMMAND:
            // Close, or Escape through the dialog keys.
            if (LOWORD(wParam) == IDCANCEL) DestroyWindow(window);
            return 0;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_NCDESTROY: {
            auto* state =
                reinterpret_cast<TDetailsState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (state) {
                if (state->fixed) DeleteObject(state->fixed);
                delete state;
            }
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            break;
        }
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

HWND MakeDetailsWindow(HWND owner, HFONT font, UINT dpi, const TDetails& details) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW kind{};
    kind.cbSize = sizeof kind;
    kind.lpfnWndProc = DetailsProcedure;
    kind.hInstance = instance;
    kind.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    kind.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    kind.lpszClassName = kDetailsClass;
    kind.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_BYTEQUILL));
    RegisterClassExW(&kind);  // a second registration fails harmlessly
    WNDCLASSEXW map{};
    map.cbSize = sizeof map;
    map.lpfnWndProc = MapProcedure;
    map.hInstance = instance;
    map.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    map.lpszClassName = kMapClass;
    RegisterClassExW(&map);

    const auto scale = [dpi](int pixels) { return MulDiv(pixels, static_cast<int>(dpi), 96); };
    const HWND window =
        CreateWindowExW(0, kDetailsClass, L"Details", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                        CW_USEDEFAULT, scale(560), scale(420), owner, nullptr, instance, nullptr);
    if (window == nullptr) return nullptr;
    auto* state = new TDetailsState{details.runs, font, nullptr, dpi};
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    CreateWindowExW(0, kMapClass, L"Memory map", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, window,
                    reinterpret_cast<HMENU>(IDC_DETAILS_MAP), instance, nullptr);
    // The report: selectable, copied with Ctrl+C, never changed.
    const HWND text = CreateWindowExW(
        WS_EX_CLIENTEDGE, WC_EDITW, WithCrLf(DetailsText(details)).c_str(),
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY |
            ES_AUTOHSCROLL | ES_AUTOVSCROLL,
        0, 0, 0, 0, window, reinterpret_cast<HMENU>(IDC_DETAILS_TEXT), instance, nullptr);
    state->fixed = CreateFontW(-scale(12), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                               OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                               FIXED_PITCH | FF_MODERN, L"Consolas");
    SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(state->fixed), FALSE);
    const HWND close =
        CreateWindowExW(0, WC_BUTTONW, L"Close", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                        0, 0, 0, 0, window, reinterpret_cast<HMENU>(IDCANCEL), instance, nullptr);
    SendMessageW(close, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    PlaceDetails(window);
    ShowWindow(window, SW_SHOW);
    SetFocus(text);
    return window;
}

}  // namespace bq::win32
