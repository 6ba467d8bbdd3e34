#include "window/win32/win32_form.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <vector>

#include "window/status_text.h"
#include "window/win32/resource.h"
#include "window/win32/win32_details.h"
#include "window/win32/win32_dialogs.h"

namespace bq::win32 {

namespace {

constexpr wchar_t kFormClass[] = L"bytequill.Form1";
constexpr wchar_t kProgressClass[] = L"bytequill.Progress";
// The window's property while a command runs: a dialog that closes gives
// the window its input back for a moment before the command goes on, so
// that only this tells others (a test's driver) when the command has ended.
constexpr wchar_t kRunningProperty[] = L"bytequill.running";

// The design, in pixels at 96 dpi: the client area above the status bar.
constexpr int kClientWidth = 262;
constexpr int kClientHeight = 132;
constexpr int kDroppedList = 200;  // the height of an open combo box's list

// The system's DPI functions where it has them (Windows 10 and later).
UINT DpiOf(HWND window) {
    using TGetDpiForWindow = UINT(WINAPI*)(HWND);
    const auto get = reinterpret_cast<TGetDpiForWindow>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (get != nullptr) {
        const UINT dpi = get(window);
        if (dpi != 0) return dpi;
    }
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

RECT WindowRectFor(int width, int height, DWORD style, DWORD extended, UINT dpi) {
    RECT rect{0, 0, width, height};
    using TAdjust = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    const auto adjust = reinterpret_cast<TAdjust>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    if (adjust != nullptr)
        adjust(&rect, style, FALSE, extended, dpi);
    else
        AdjustWindowRectEx(&rect, style, FALSE, extended);
    return rect;
}

std::wstring TextOf(HWND control) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Tahoma at 8 points, as designed; where it is missing, the system's
// message font at the same height.
HFONT MakeFont(UINT dpi) {
    LOGFONTW face{};
    face.lfHeight = -MulDiv(8, static_cast<int>(dpi), 72);
    face.lfCharSet = DEFAULT_CHARSET;
    face.lfQuality = DEFAULT_QUALITY;
    wcscpy_s(face.lfFaceName, L"Tahoma");
    const HFONT tahoma = CreateFontIndirectW(&face);
    const HDC screen = GetDC(nullptr);
    const HGDIOBJ before = SelectObject(screen, tahoma);
    wchar_t got[LF_FACESIZE] = {};
    GetTextFaceW(screen, LF_FACESIZE, got);
    SelectObject(screen, before);
    ReleaseDC(nullptr, screen);
    if (_wcsicmp(got, L"Tahoma") == 0) return tahoma;
    DeleteObject(tahoma);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    metrics.lfMessageFont.lfHeight = face.lfHeight;
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

int TextWidth(HWND control, HFONT font) {
    const std::wstring text = TextOf(control);
    const HDC dc = GetDC(control);
    const HGDIOBJ before = SelectObject(dc, font);
    RECT rect{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), -1, &rect, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, before);
    ReleaseDC(control, dc);
    return rect.right;
}

}  // namespace

TWin32Form::TWin32Form() : FModel(Win32Environment(*this)) {}

TWin32Form::~TWin32Form() {
    if (FWorker.joinable()) {
        FCancel = true;
        FWorker.join();
    }
    if (FFont) DeleteObject(FFont);
    if (FKeys) DestroyAcceleratorTable(FKeys);
}

bool TWin32Form::Create(int show) {
    FWindowThread = GetCurrentThreadId();
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW kind{};
    kind.cbSize = sizeof kind;
    kind.lpfnWndProc = Procedure;
    kind.hInstance = instance;
    kind.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_BYTEQUILL));
    kind.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_BYTEQUILL),
                                                 IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                 GetSystemMetrics(SM_CYSMICON), 0));
    kind.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    kind.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    kind.lpszClassName = kFormClass;
    if (!RegisterClassExW(&kind)) return false;
    WNDCLASSEXW progress = kind;
    progress.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        auto* form = reinterpret_cast<TWin32Form*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        // Cancel, Escape and the close box all ask the work to stop.
        if (form != nullptr &&
            ((message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) || message == WM_CLOSE)) {
            form->FCancel = true;
            EnableWindow(GetDlgItem(window, IDCANCEL), FALSE);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    };
    progress.lpszClassName = kProgressClass;
    RegisterClassExW(&progress);

    const DWORD style = WS_OVERLAPPEDWINDOW;
    FWindow = CreateWindowExW(0, kFormClass, L"bytequill", style, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
    if (FWindow == nullptr) return false;
    FDpi = DpiOf(FWindow);
    FKeys = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_KEYS));
    MakeControls();
    SetFonts();
    Place();
    FModel.OnStatusChanged([this] { OnWindowThread([this] { ShowStatus(); }); });
    DragAcceptFiles(FWindow, TRUE);
    ShowWindow(FWindow, show);
    UpdateWindow(FWindow);
    // The keyboard starts on the first command.
    SetFocus(FButton1);
    return true;
}

void TWin32Form::MakeControls() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto make = [&](const wchar_t* kind, const wchar_t* text, DWORD style, int id) {
        return CreateWindowExW(0, kind, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, FWindow,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                               nullptr);
    };
    // Made in the tab order: "Load file", "Write file", the data size, then
    // the output's shape; each label just before its box, so that its
    // mnemonic leads there. Neither button is a default button.
    FButton1 = make(WC_BUTTONW, L"&Load file", WS_TABSTOP | BS_PUSHBUTTON, IDC_BUTTON1);
    FButton2 = make(WC_BUTTONW, L"&Write file", WS_TABSTOP | BS_PUSHBUTTON, IDC_BUTTON2);
    FLabel3 = make(WC_STATICW, L"&New DS:", SS_LEFT, IDC_LABEL3);
    FComboBox1 = make(WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL,
                      IDC_COMBOBOX1);
    FLabel4 = make(WC_STATICW, L"&Format:", SS_LEFT, IDC_LABEL4);
    FComboBox2 = make(WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, IDC_COMBOBOX2);
    FLabel5 = make(WC_STATICW, L"&Span:", SS_LEFT, IDC_LABEL5);
    FComboBox3 = make(WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, IDC_COMBOBOX3);
    const auto fill = [](HWND box, const std::vector<std::string>& items, int chosen) {
        for (const std::string& item : items)
            SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WideText(item).c_str()));
        SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
    };
    fill(FComboBox1, DataSizeItems(), kDataSizeStart);
    fill(FComboBox2, FormatItems(), 0);
    fill(FComboBox3, SpanItems(), 0);
    // The open list as wide as its longest choice.
    SendMessageW(FComboBox3, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(Scale(160)), 0);
    // The status bar: what the last command did; its tooltip and the
    // details view hold the whole report.
    FStatusBar = CreateWindowExW(
        0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | SBARS_TOOLTIPS, 0, 0, 0, 0, FWindow,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_STATUS)), instance, nullptr);
}

void TWin32Form::SetFonts() {
    const HFONT font = MakeFont(FDpi);
    for (HWND control : {FButton1, FButton2, FLabel3, FComboBox1, FLabel4, FComboBox2, FLabel5,
                         FComboBox3, FStatusBar})
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    SendMessageW(FWindow, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (FFont) DeleteObject(FFont);
    FFont = font;
}

// The controls at their designed places, scaled by the monitor's DPI; the
// window as large as the design needs with the status bar under it.
void TWin32Form::Place() {
    const auto place = [this](HWND control, int left, int top, int width, int height) {
        MoveWindow(control, Scale(left), Scale(top), Scale(width), Scale(height), TRUE);
    };
    place(FButton1, 24, 17, 75, 25);
    place(FButton2, 24, 107, 75, 25);
    // A label is as wide as its text needs, so the colon shows in any font.
    const auto label = [this](HWND control, int left, int top, int width) {
        MoveWindow(control, Scale(left), Scale(top),
                   std::max(Scale(width), TextWidth(control, FFont)), Scale(13), TRUE);
    };
    label(FLabel3, 24, 48, 41);
    label(FLabel4, 124, 48, 41);
    label(FLabel5, 124, 91, 41);
    const auto box = [&](HWND control, int left, int top, int width) {
        place(control, left, top, width, 21 + kDroppedList);
        // The edit field 21 high in all, the list's items 13.
        SendMessageW(control, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), Scale(21) - 6);
        SendMessageW(control, CB_SETITEMHEIGHT, 0, Scale(13));
    };
    box(FComboBox1, 24, 67, 78);
    box(FComboBox2, 124, 67, 120);
    box(FComboBox3, 124, 109, 120);
    SendMessageW(FStatusBar, WM_SIZE, 0, 0);
    RECT bar;
    GetWindowRect(FStatusBar, &bar);
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(FWindow, GWL_STYLE));
    const DWORD extended = static_cast<DWORD>(GetWindowLongPtrW(FWindow, GWL_EXSTYLE));
    const RECT frame = WindowRectFor(
        Scale(kClientWidth), Scale(kClientHeight) + bar.bottom - bar.top, style, extended, FDpi);
    SetWindowPos(FWindow, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

TFormChoices TWin32Form::Choices() const {
    TFormChoices choices;
    choices.dataSize = Utf8Text(TextOf(FComboBox1));
    choices.format =
        WrittenFormatAt(static_cast<int>(SendMessageW(FComboBox2, CB_GETCURSEL, 0, 0)));
    choices.span = SpanChoiceAt(static_cast<int>(SendMessageW(FComboBox3, CB_GETCURSEL, 0, 0)));
    return choices;
}

// The line fills the status bar; what does not fit gives way by the form's
// order (the size, then the warnings that matter least, said by their
// count), and the tooltip holds the whole report.
void TWin32Form::ShowStatus() {
    RECT bar{};
    GetClientRect(FStatusBar, &bar);
    // The bar's own borders and the sizing grip take some of its width.
    const int room = std::max<int>(0, static_cast<int>(bar.right - bar.left) - Scale(24));
    const HDC measuring = CreateCompatibleDC(nullptr);
    const HGDIOBJ before = SelectObject(measuring, FFont);
    const std::string fitted =
        FitStatus(FModel.Status(), room, [measuring](std::string_view piece) {
            const std::wstring wide = WideText(piece);
            SIZE size{};
            GetTextExtentPoint32W(measuring, wide.c_str(), static_cast<int>(wide.size()), &size);
            return static_cast<int>(size.cx);
        });
    SelectObject(measuring, before);
    DeleteDC(measuring);
    const std::wstring text = WideText(fitted);
    const std::wstring whole = WideText(FModel.StatusText());
    const std::wstring details = WideText(FModel.StatusDetails());
    SendMessageW(FStatusBar, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(FStatusBar, SB_SETTIPTEXTW, 0,
                 reinterpret_cast<LPARAM>((details.empty() ? whole : details).c_str()));
}

void TWin32Form::OnWindowThread(const std::function<void()>& work) {
    if (GetCurrentThreadId() == FWindowThread) {
        work();
        return;
    }
    SendMessageW(FWindow, WM_APP_INVOKE, 0, reinterpret_cast<LPARAM>(&work));
}

void TWin32Form::Start(std::function<void(const TFormChoices&)> command) {
    if (FBusy) return;
    if (FWorker.joinable()) FWorker.join();
    FFocus = GetFocus();
    FCancel = false;
    FBusy = true;
    SetPropW(FWindow, kRunningProperty, reinterpret_cast<HANDLE>(1));
    // The window takes no input while the command runs; its questions and
    // its progress do.
    EnableWindow(FWindow, FALSE);
    FWorker = std::thread([this, command = std::move(command), choices = Choices()] {
        command(choices);
        PostMessageW(FWindow, WM_APP_DONE, 0, 0);
    });
}

void TWin32Form::Finish() {
    if (FWorker.joinable()) FWorker.join();
    FBusy = false;
    if (FProgress) DestroyWindow(FProgress);
    FProgress = nullptr;
    EnableWindow(FWindow, TRUE);
    RemovePropW(FWindow, kRunningProperty);
    if (FCloseWhenDone) {
        DestroyWindow(FWindow);
        return;
    }
    SetFocus(FFocus != nullptr && IsChild(FWindow, FFocus) ? FFocus : FButton1);
}

void TWin32Form::OpenLater(const std::wstring& fileName) {
    PostMessageW(FWindow, WM_APP_OPEN_FILE, 0,
                 reinterpret_cast<LPARAM>(new std::wstring(fileName)));
}

void TWin32Form::ShowDetails() {
    if (FBusy) return;
    CloseDetails();
    FDetails = MakeDetailsWindow(FWindow, FFont, FDpi, FModel.Details());
}

void TWin32Form::CloseDetails() {
    if (FDetails != nullptr && IsWindow(FDetails)) DestroyWindow(FDetails);
    FDetails = nullptr;
}

void TWin32Form::MakeProgressWindow(const std::wstring& text) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    const RECT frame = WindowRectFor(Scale(360), Scale(100), style, WS_EX_DLGMODALFRAME, FDpi);
    // Centred on the monitor the window is on, as the system's boxes are.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(FWindow, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& area = monitor.rcWork;
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    FProgress = CreateWindowExW(WS_EX_DLGMODALFRAME, kProgressClass, L"bytequill", style,
                                area.left + std::max(0L, (area.right - area.left - width) / 2),
                                area.top + std::max(0L, (area.bottom - area.top - height) / 2),
                                width, height, FWindow, nullptr, instance, nullptr);
    if (FProgress == nullptr) return;
    SetWindowLongPtrW(FProgress, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    const auto make = [&](const wchar_t* kind, const wchar_t* caption, DWORD more, int id, int left,
                          int top, int w, int h) {
        const HWND control =
            CreateWindowExW(0, kind, caption, WS_CHILD | WS_VISIBLE | more, Scale(left), Scale(top),
                            Scale(w), Scale(h), FProgress,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
        return control;
    };
    make(WC_STATICW, text.c_str(), SS_LEFT | SS_PATHELLIPSIS | SS_NOPREFIX, IDC_PROGRESS_TEXT, 12,
         10, 336, 16);
    const HWND bar = make(PROGRESS_CLASSW, L"", 0, IDC_PROGRESS_BAR, 12, 32, 336, 18);
    SendMessageW(bar, PBM_SETRANGE32, 0, 1000);
    const HWND cancel =
        make(WC_BUTTONW, L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, 273, 64, 75, 25);
    ShowWindow(FProgress, SW_SHOW);
    SetFocus(cancel);
}

void TWin32Form::ShowProgress(const std::wstring& text) {
    OnWindowThread([&] {
        if (FProgress == nullptr) MakeProgressWindow(text);
    });
}

void TWin32Form::HideProgress() {
    OnWindowThread([this] {
        if (FProgress) DestroyWindow(FProgress);
        FProgress = nullptr;
    });
}

void TWin32Form::TellProgress(int position) {
    PostMessageW(FWindow, WM_APP_PROGRESS_POSITION, static_cast<WPARAM>(position), 0);
}

void TWin32Form::RetellProgress(const std::wstring& text) {
    OnWindowThread([&] {
        if (FProgress) SetDlgItemTextW(FProgress, IDC_PROGRESS_TEXT, text.c_str());
    });
}

bool TWin32Form::TakeMessage(MSG& message) {
    const auto within = [&message](HWND window) {
        return window != nullptr && (message.hwnd == window || IsChild(window, message.hwnd));
    };
    if (FDetails != nullptr && !IsWindow(FDetails)) FDetails = nullptr;
    if (within(FDetails)) {
        if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) {
            DestroyWindow(FDetails);
            FDetails = nullptr;
            return true;
        }
        return IsDialogMessageW(FDetails, &message) != 0;
    }
    if (within(FProgress)) return IsDialogMessageW(FProgress, &message) != 0;
    if (!within(FWindow) || FBusy) return false;
    if (TranslateAcceleratorW(FWindow, FKeys, &message)) return true;
    // Enter presses the button that has the focus, as Space does.
    if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN &&
        (message.hwnd == FButton1 || message.hwnd == FButton2) && GetKeyState(VK_CONTROL) >= 0 &&
        GetKeyState(VK_MENU) >= 0 && GetKeyState(VK_SHIFT) >= 0) {
        SendMessageW(message.hwnd, BM_CLICK, 0, 0);
        return true;
    }
    return IsDialogMessageW(FWindow, &message) != 0;
}

LRESULT CALLBACK TWin32Form::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        static_cast<TWin32Form*>(create->lpCreateParams)->FWindow = window;
    }
    auto* form = reinterpret_cast<TWin32Form*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (form == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    return form->Handle(message, wParam, lParam);
}

bool TWin32Form::TakeCommand(WPARAM wParam) {
    switch (LOWORD(wParam)) {
        case IDC_BUTTON1:
            if (HIWORD(wParam) != BN_CLICKED || FBusy) return true;
            CloseDetails();
            Start([this](const TFormChoices& choices) { FModel.RunLoad(choices); });
            return true;
        case IDC_BUTTON2:
            if (HIWORD(wParam) == BN_CLICKED)
                Start([this](const TFormChoices& choices) { FModel.RunWrite(choices); });
            return true;
        case IDM_OPEN:
            SendMessageW(FButton1, BM_CLICK, 0, 0);
            return true;
        case IDM_SAVE:
            SendMessageW(FButton2, BM_CLICK, 0, 0);
            return true;
        case IDM_DETAILS:
            ShowDetails();
            return true;
        default:
            return false;
    }
}

// One file dropped anywhere on the window loads; several do not, for there
// is only one content.
void TWin32Form::TakeDrop(HDROP drop) {
    if (!FBusy && DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
        std::wstring name(DragQueryFileW(drop, 0, nullptr, 0) + 1, L'\0');
        name.resize(DragQueryFileW(drop, 0, name.data(), static_cast<UINT>(name.size())));
        OpenLater(name);
    }
    DragFinish(drop);
}

// Never smaller than the design, so that every control stays whole.
void TWin32Form::Limit(MINMAXINFO& limits) const {
    RECT bar{0, 0, 0, 0};
    if (FStatusBar) GetWindowRect(FStatusBar, &bar);
    const RECT frame =
        WindowRectFor(Scale(kClientWidth), Scale(kClientHeight) + bar.bottom - bar.top,
                      static_cast<DWORD>(GetWindowLongPtrW(FWindow, GWL_STYLE)),
                      static_cast<DWORD>(GetWindowLongPtrW(FWindow, GWL_EXSTYLE)), FDpi);
    limits.ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
}

void TWin32Form::TakeDpi(UINT dpi, const RECT& suggested) {
    FDpi = dpi;
    SetFonts();
    Place();
    SetWindowPos(FWindow, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT TWin32Form::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_APP_INVOKE:
            (*reinterpret_cast<const std::function<void()>*>(lParam))();
            // A dialog gives its owner the input back as it closes: not
            // while the command still runs.
            if (FBusy) EnableWindow(FWindow, FALSE);
            return 0;
        case WM_APP_DONE:
            Finish();
            return 0;
        case WM_APP_PROGRESS_POSITION:
            if (FProgress) SendDlgItemMessageW(FProgress, IDC_PROGRESS_BAR, PBM_SETPOS, wParam, 0);
            return 0;
        case WM_APP_OPEN_FILE: {
            const std::unique_ptr<std::wstring> name(reinterpret_cast<std::wstring*>(lParam));
            CloseDetails();
            Start([this, file = Utf8Text(*name)](const TFormChoices& choices) {
                FModel.OpenFile(file, choices);
            });
            return 0;
        }
        case WM_COMMAND:
            if (TakeCommand(wParam)) return 0;
            break;
        case WM_NOTIFY: {
            const auto* note = reinterpret_cast<const NMHDR*>(lParam);
            if (note->hwndFrom == FStatusBar && note->code == NM_CLICK) ShowDetails();
            break;
        }
        case WM_DROPFILES:
            TakeDrop(reinterpret_cast<HDROP>(wParam));
            return 0;
        case WM_SIZE:
            if (FStatusBar) {
                SendMessageW(FStatusBar, WM_SIZE, 0, 0);
                ShowStatus();
            }
            return 0;
        case WM_GETMINMAXINFO:
            Limit(*reinterpret_cast<MINMAXINFO*>(lParam));
            return 0;
        case WM_DPICHANGED:
            TakeDpi(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
            return 0;
        case WM_CLOSE:
            // A command that runs is asked to stop first; the window closes
            // once it has.
            if (FBusy) {
                FCancel = true;
                FCloseWhenDone = true;
                return 0;
            }
            DestroyWindow(FWindow);
            return 0;
        case WM_DESTROY:
            RemovePropW(FWindow, kRunningProperty);
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(FWindow, message, wParam, lParam);
}

}  // namespace bq::win32
