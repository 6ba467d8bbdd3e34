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

std::wstring WithCrLf(std::string_view text) {
    std::wstring wide = WideText(text), out;
    out.reserve(wide.size() + wide.size() / 16);
    for (wchar_t c : wide) {
        if (c == L'\n') out += L'\r';
        out += c;
    }
    return out;
}

namespace {

// The window's application title, the caption of its own boxes.
constexpr wchar_t kTitle[] = L"bytequill";

// The filters of the file dialogs, in the form the system takes: name,
// patterns, each ended by a zero, the list by another. All files first for
// a load, which finds the format out; the formats written first for a write.
std::wstring DialogFilters(bool open) {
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

// The filters the form chose, "Binary (*.bin)" each, the one to show first
// first, in the form the system takes; "*" as "*.*", which it shows alike.
std::wstring ChosenFilters(const std::vector<std::string>& chosen) {
    std::wstring filters;
    for (const std::string& filter : chosen) {
        const size_t open = filter.rfind(" ("), close = filter.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::wstring patterns;
        for (size_t at = open + 2; at < close;) {
            size_t end = filter.find(' ', at);
            if (end == std::string::npos || end > close) end = close;
            std::string pattern = filter.substr(at, end - at);
            if (pattern == "*") pattern = "*.*";
            if (!pattern.empty()) patterns += (patterns.empty() ? L"" : L";") + WideText(pattern);
            at = end + 1;
        }
        filters += WideText(filter) + L'\0' + patterns + L'\0';
    }
    return filters + L'\0';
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
            // A write offers the chosen format's filter first.
            const std::wstring filters =
                !FOpen && !Filters().empty() ? ChosenFilters(Filters()) : DialogFilters(FOpen);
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

namespace {

using TTaskDialog = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// The task dialog comes with the common controls of the manifest.
TTaskDialog TaskDialogFunction() {
    const HMODULE controls = GetModuleHandleW(L"comctl32.dll");
    if (controls == nullptr) return nullptr;
    return reinterpret_cast<TTaskDialog>(
        reinterpret_cast<void*>(GetProcAddress(controls, "TaskDialogIndirect")));
}

// Where the task dialog is missing, a box asks: Yes for the first choice,
// No for the second, each named in the text. A third is not offered there;
// every system the manifest names has the task dialog.
int AskWriteByBox(HWND owner, const std::wstring& content,
                  const std::vector<std::wstring>& choices) {
    std::wstring text = content + L"\r\n";
    const wchar_t* keys[] = {L"Yes", L"No"};
    for (size_t i = 0; i < choices.size() && i < 2; ++i)
        text += L"\r\n" + std::wstring(keys[i]) + L": " + choices[i];
    const UINT buttons = choices.size() > 1 ? MB_YESNOCANCEL : MB_OKCANCEL;
    const int answer = MessageBoxW(owner, text.c_str(), kTitle, buttons | MB_ICONQUESTION);
    return answer == IDYES || answer == IDOK ? 0 : answer == IDNO ? 1 : -1;
}

}  // namespace

int AskWriteBox(HWND owner, const TWriteQuestion& question) {
    const std::wstring content = WithCrLf(question.text);
    const size_t most = IDC_WRITE_CHOICE_LAST - IDC_WRITE_CHOICE + 1;
    std::vector<std::wstring> choices;
    for (size_t i = 0; i < question.choices.size() && i < most; ++i)
        choices.push_back(WideText(question.choices[i]));
    std::vector<TASKDIALOG_BUTTON> buttons;
    for (size_t i = 0; i < choices.size(); ++i)
        buttons.push_back({IDC_WRITE_CHOICE + static_cast<int>(i), choices[i].c_str()});
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    // Centred on the monitor: the question is wider than the window. Each
    // choice a line of its own, so that none is cut however long.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_USE_COMMAND_LINKS;
    config.dwCommonButtons = TDCBF_CANCEL_BUTTON;
    config.pszWindowTitle = kTitle;
    config.pszContent = content.c_str();
    config.pButtons = buttons.data();
    config.cButtons = static_cast<UINT>(buttons.size());
    config.nDefaultButton = buttons.empty() ? IDCANCEL : IDC_WRITE_CHOICE;
    const TTaskDialog taskDialog = TaskDialogFunction();
    int button = IDCANCEL;
    if (taskDialog == nullptr || FAILED(taskDialog(&config, &button, nullptr, nullptr)))
        return AskWriteByBox(owner, content, choices);
    const int chosen = button - IDC_WRITE_CHOICE;
    return chosen >= 0 && static_cast<size_t>(chosen) < choices.size() ? chosen : -1;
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
            {},  // the write question below asks in its place
            {},  // the details open on the window's thread, by the window itself
            [&form](const TWriteQuestion& question) {
                int answer = -1;
                form.OnWindowThread([&] { answer = AskWriteBox(form.Window(), question); });
                return answer;
            }};
}

}  // namespace bq::win32
