// Plays the window's scenarios on bytequill.exe through Win32 messages, as
// a user's clicks and keys would, and compares what it writes with what
// bytequill-cli.exe writes from the same file and options, byte for byte.
// Every wait is for a state (a window found, a text changed, a dialog
// present), with a generous limit that only a hung program reaches.
// Usage: win32_window_driver BYTEQUILL.EXE BYTEQUILL-CLI.EXE FIXTURES SCRATCH SHOTS [ONLY]
//        win32_window_driver --bench BYTEQUILL.EXE INPUT OUTPUT
//        win32_window_driver --details BYTEQUILL.EXE INPUT
// FIXTURES holds the inputs; SCRATCH takes the outputs; in SHOTS the driver
// asks for a screenshot by making NAME.want and waits for NAME.png.
// Prints one line per scenario and "N passed, M failed"; exits 1 on any
// failure.
#include <windows.h>

#include <commctrl.h>
#include <psapi.h>
#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "window/win32/resource.h"

namespace {

// wmain fills these before any scenario or benchmark starts. The two benchmark modes set gProgram
// and derive gScratch from the input's folder, leaving the other three empty, so CliOutput,
// Fixture and Screenshot belong to scenario runs.
std::wstring gProgram, gCli, gFixtures, gScratch, gShots;

// Converts UTF-16 to UTF-8 in two calls: the first, with no buffer, measures, and the second fills
// a string of that size. The length is passed explicitly, so no terminator is counted or written.
// Empty text returns early because WideCharToMultiByte treats a source length of 0 as an error.
std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                        nullptr, nullptr);
    return out;
}

// A wait that ran out: the scenario fails with what it waited for.
struct TTimeout : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Long enough for any scenario on a slow machine; a benchmark's loads of
// hundreds of megabytes get longer.
int gLimitMs = 30000;

// Polls STATE about every 10 ms until it is true. Many callers let the predicate store what it
// found in a captured variable, so it runs repeatedly and must tolerate that. The limit is looked
// at between calls only: a state that is already true passes at once, and one that blocks inside a
// sent message is not interrupted.
void WaitFor(const std::function<bool()>& state, const std::string& what, int limitMs = 0) {
    // 0 stands for the global limit as it is at the time of the call, which is how the benchmarks
    // lengthen waits deep inside TApp by setting gLimitMs once.
    if (limitMs == 0) limitMs = gLimitMs;
    // With no buffer the call returns the size it would need, so it is above 0 whenever the
    // variable is set. The answer is kept for the life of the process.
    static const bool tell = GetEnvironmentVariableW(L"BYTEQUILL_DRIVER_TIMES", nullptr, 0) > 0;
    // Set when the first wait of the process begins, so the printed times run on across scenarios
    // and do not restart with each one.
    static const auto origin = std::chrono::steady_clock::now();
    if (tell)
        std::printf(
            "      %.2f s: %s\n",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count(),
            what.c_str());
    // The steady clock does not jump when the system time is set, so a wait neither ends early nor
    // hangs because of that.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!state()) {
        if (std::chrono::steady_clock::now() > end) throw TTimeout("timed out waiting for " + what);
        Sleep(10);
    }
}

// wmain sets this to 0 before each scenario, Check raises it, and the destructor of TApp reads it
// to choose between asking the program to close and ending it by force.
int gFailures = 0;  // of the scenario that runs

// Records a failure and returns, so a scenario goes on and can report several. Code that relies on
// what was checked, such as an index into a list of bands, needs its own test and return after it.
void Check(bool ok, const std::string& what) {
    if (ok) return;
    ++gFailures;
    std::printf("    not so: %s\n", what.c_str());
    // Flushed at once so that the line is already out if a later step hangs or the driver is
    // killed.
    std::fflush(stdout);
}

// Sends WM_GETTEXT itself because GetWindowText does not fetch the text of a control in another
// process, while the system carries this message's buffer across. Text longer than 8191 characters
// comes back cut to that length.
std::wstring TextOf(HWND window) {
    wchar_t buffer[8192];
    const LRESULT length = SendMessageW(window, WM_GETTEXT, sizeof buffer / sizeof buffer[0],
                                        reinterpret_cast<LPARAM>(buffer));
    return std::wstring(buffer, static_cast<size_t>(length));
}

std::string ClassOf(HWND window) {
    wchar_t name[256];
    const int length = GetClassNameW(window, name, 256);
    // GetClassNameW returns 0 when it fails, for example for a window destroyed since it was
    // listed. That gives an empty name, which equals none of the class names looked for.
    return Narrow(std::wstring(name, static_cast<size_t>(std::max(0, length))));
}

// "a|b|", to compare lists in one check.
std::string Joined(const std::vector<std::string>& items) {
    std::string joined;
    for (const std::string& item : items) joined += item + "|";
    return joined;
}

// A file that cannot be opened yields the text "<missing>" and no exception, so a comparison with
// expected content fails with a readable message. Sharing for writing lets a file be read while
// another handle still has it open for writing.
std::string ReadFileBytes(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

// Replaces the whole file. The attributes are reset first because CREATE_ALWAYS is refused on a
// read-only file, which the read-only scenario leaves behind if it stops before its own reset.
void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD wrote = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
    CloseHandle(file);
}

// True for a folder as well as for a file, since only the presence of attributes is tested.
bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring Fixture(const wchar_t* name) {
    return gFixtures + L"\\" + name;
}
std::wstring Scratch(const std::wstring& name) {
    return gScratch + L"\\" + name;
}

// Starts COMMAND LINE in FOLDER (null: this one). Wine on a loaded machine
// now and then fails to start a process that starts the next time, so a
// start is tried a few times before the scenario fails with the reason.
PROCESS_INFORMATION Start(const std::wstring& commandLine, DWORD flags, const wchar_t* folder) {
    // On success the caller owns both handles in the result, hProcess and hThread, and must close
    // them, as Run and TApp do.
    PROCESS_INFORMATION process{};
    DWORD error = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        STARTUPINFOW start{};
        start.cb = sizeof start;
        // CreateProcessW may write into the command line it is given, so each attempt gets a fresh
        // copy and a retry never starts from an altered string.
        std::wstring line = commandLine;
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, folder,
                           &start, &process))
            return process;
        // Read straight after the failed call, before another API call can replace it. The
        // exception reports the error of the last of the five attempts, which are 200 ms apart.
        error = GetLastError();
        Sleep(200);
    }
    throw std::runtime_error("cannot start " + Narrow(commandLine) + " (error " +
                             std::to_string(error) + ")");
}

// Runs COMMAND LINE to its end; its exit status.
DWORD Run(const std::wstring& commandLine) {
    const PROCESS_INFORMATION process = Start(commandLine, CREATE_NO_WINDOW, nullptr);
    // This wait has no limit, unlike those through WaitFor: the command line may take as long as
    // it needs for a large input.
    WaitForSingleObject(process.hProcess, INFINITE);
    // Starts as a failure, so an exit code that could not be read does not pass for success.
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return status;
}

std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

// What the command line writes from INPUT with OPTIONS, to compare with the
// window's output.
std::string CliOutput(const std::wstring& input, const std::wstring& options,
                      const std::wstring& name) {
    // The same name in a folder of its own: S-records name their file.
    CreateDirectoryW(Scratch(L"cli").c_str(), nullptr);
    // For a window output SCRATCH\keys.hex the command line writes SCRATCH\cli\keys.hex, so
    // neither overwrites the other. From the second call on the folder already exists and creating
    // it fails without consequence, which is why that result is not looked at.
    const std::wstring output = Scratch(L"cli\\" + name);
    // Removes the output of an earlier run, which would otherwise be compared if the command line
    // wrote nothing this time.
    DeleteFileW(output.c_str());
    // A count record ends records for the window without a question; the
    // command line is told to take them so.
    const DWORD status = Run(Quoted(gCli) + L" --checksum-errors=stop --missing-end=accept " +
                             options + L" " + Quoted(input) + L" " + Quoted(output));
    Check(status == 0,
          "bytequill-cli " + Narrow(options) + " exits 0 (" + std::to_string(status) + ")");
    return ReadFileBytes(output);
}

// The window's output against the command line's: the same bytes, or
// where they part.
void SameBytes(const std::string& window, const std::string& cli, const std::string& what) {
    // Two empty outputs are equal but count as a failure: a write that produced nothing proves
    // nothing about the format.
    if (window == cli && !window.empty()) return;
    // Finds the first differing position. For "ABCx" and "ABCy" it stops at 3 and the excerpts are
    // "x" and "y". Where one output is the beginning of the other, it stops at the shorter length,
    // and substr at exactly the end gives an empty excerpt and does not throw.
    size_t at = 0;
    while (at < window.size() && at < cli.size() && window[at] == cli[at]) ++at;
    Check(false, what + " is the command line's output: " + std::to_string(window.size()) +
                     " and " + std::to_string(cli.size()) + " bytes, parting at " +
                     std::to_string(at) + ": \"" + window.substr(at, 40) + "\" and \"" +
                     cli.substr(at, 40) + "\"");
}

// Hands over through files: whoever watches SHOTS sees NAME.want, takes the picture and leaves
// NAME.png, and the scenario stands still until then so that the screen does not change. The wait
// looks only at whether NAME.png exists, so SHOTS must not hold one from an earlier run. Names are
// widened character by character and must be plain ASCII.
void Screenshot(const std::string& name) {
    const std::wstring want = gShots + L"\\" + std::wstring(name.begin(), name.end());
    WriteFileBytes(want + L".want", "");
    WaitFor([&] { return Exists(want + L".png"); }, "screenshot " + name);
}

// One running bytequill.exe and its controls.
class TApp {
  public:
    // Starts the program with SCRATCH as its current folder, waits for the main window and then
    // looks up the controls once. Their handles stay valid as long as that window lives, so the
    // methods use them without searching again.
    explicit TApp(const std::wstring& arguments = L"") {
        FProcess = Start(Quoted(gProgram) + (arguments.empty() ? L"" : L" " + arguments), 0,
                         gScratch.c_str());
        try {
            WaitFor([this] { return (main = TopWindow("bytequill.Form1")) != nullptr; },
                    "the main window");
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the process
            // and its two handles are released here before the exception goes on.
            TerminateProcess(FProcess.hProcess, 9);
            CloseHandle(FProcess.hThread);
            CloseHandle(FProcess.hProcess);
            throw;
        }
        button1 = GetDlgItem(main, IDC_BUTTON1);
        button2 = GetDlgItem(main, IDC_BUTTON2);
        dataSize = GetDlgItem(main, IDC_COMBOBOX1);
        format = GetDlgItem(main, IDC_COMBOBOX2);
        span = GetDlgItem(main, IDC_COMBOBOX3);
        status = GetDlgItem(main, IDC_STATUS);
    }
    ~TApp() {
        // After a failure a question may still be open: no need to wait.
        if (gFailures == 0) PostMessageW(main, WM_CLOSE, 0, 0);
        // Without a failure so far, the program gets 10 seconds to end after WM_CLOSE. After a
        // failure it is terminated without waiting, because a modal question could keep it from
        // ever closing.
        if (gFailures > 0 || WaitForSingleObject(FProcess.hProcess, 10000) != WAIT_OBJECT_0) {
            // gFailures is still 0 here only if the wait ran out, so a program that does not close
            // turns an otherwise passing scenario into a failed one.
            if (gFailures == 0) Check(false, "bytequill.exe closes when asked");
            TerminateProcess(FProcess.hProcess, 9);
            // TerminateProcess returns before the process is gone. Waiting lets its files and
            // windows be released before the next scenario uses the same names.
            WaitForSingleObject(FProcess.hProcess, 10000);
        }
        CloseHandle(FProcess.hThread);
        CloseHandle(FProcess.hProcess);
    }
    TApp(const TApp&) = delete;
    TApp& operator=(const TApp&) = delete;

    // The process's visible top-level windows.
    std::vector<HWND> TopWindows() const {
        struct TSearch {
            DWORD pid;
            std::vector<HWND> found;
        } search{FProcess.dwProcessId, {}};
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                // EnumWindows takes a plain function, so the lambda captures nothing and gets the
                // process id and the result list through the LPARAM.
                auto* s = reinterpret_cast<TSearch*>(data);
                DWORD pid = 0;
                GetWindowThreadProcessId(window, &pid);
                if (pid == s->pid && IsWindowVisible(window)) s->found.push_back(window);
                // TRUE keeps the enumeration going, since several windows of the process may be
                // open at once.
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }
    // Null when there is no such window yet, which the wait conditions test. With several of one
    // class the first that EnumWindows reports wins.
    HWND TopWindow(const std::string& kind) const {
        for (HWND window : TopWindows())
            if (ClassOf(window) == kind) return window;
        return nullptr;
    }
    // A standard dialog: a file dialog (its file-name field), a message box
    // (its text), or the write question (its own buttons).
    HWND FileDialog() const {
        for (HWND window : TopWindows())
            if (ClassOf(window) == "#32770" &&
                (GetDlgItem(window, 0x47C) || GetDlgItem(window, 0x480)))
                return window;
        return nullptr;
    }
    HWND MessageBoxWindow() const {
        // While a save dialog asks whether to replace a file, both are visible windows of the same
        // dialog class. Leaving out windows that have the file-name field makes sure the question
        // is answered and not the file dialog behind it.
        for (HWND window : TopWindows())
            if (ClassOf(window) == "#32770" && GetDlgItem(window, 0xFFFF) &&
                !GetDlgItem(window, 0x47C))
                return window;
        return nullptr;
    }
    HWND WriteQuestion() const {
        // Recognised by its first choice button alone, without a class name, so whatever the
        // question offers, one control must keep the id IDC_WRITE_CHOICE.
        for (HWND window : TopWindows())
            if (GetDlgItem(window, IDC_WRITE_CHOICE)) return window;
        return nullptr;
    }
    // Waits for the write question; the choices it offers, in order.
    std::pair<HWND, std::vector<std::string>> AwaitWriteQuestion() {
        HWND question = nullptr;
        WaitFor([&] { return (question = WriteQuestion()) != nullptr; }, "the write question");
        std::vector<std::string> choices;
        // Walks the whole range of ids and skips those with no button, so the result lists just
        // the choices offered this time, in the order of their ids.
        for (int id = IDC_WRITE_CHOICE; id <= IDC_WRITE_CHOICE_LAST; ++id)
            if (const HWND button = GetDlgItem(question, id))
                choices.push_back(Narrow(TextOf(button)));
        return {question, choices};
    }
    // Clicks the choice CHOICE of the write question QUESTION.
    void Take(HWND question, const std::string& choice) {
        // The choice is found by its exact caption, so a changed wording in the window has to be
        // changed in the scenarios too.
        for (int id = IDC_WRITE_CHOICE; id <= IDC_WRITE_CHOICE_LAST; ++id) {
            const HWND button = GetDlgItem(question, id);
            if (button != nullptr && Narrow(TextOf(button)) == choice) {
                PostMessageW(button, BM_CLICK, 0, 0);
                WaitFor([&] { return !IsWindow(question) || !IsWindowVisible(question); },
                        "the write question to close");
                return;
            }
        }
        // A missing choice is recorded, and the question is cancelled so that the program is not
        // left standing in a modal dialog. The caller is not told and goes on to its next wait.
        Check(false, "the write question offers \"" + choice + "\"");
        PostMessageW(GetDlgItem(question, IDCANCEL), BM_CLICK, 0, 0);
    }

    std::string Status() const { return Narrow(TextOf(status)); }
    // No command runs: the window's own mark is gone, and nothing but the
    // details view is open beside it.
    bool Idle() const {
        // Reads the state of this moment only. Directly after a posted click the command may not
        // have begun, and this can still be true, so waits combine it with a status text or with a
        // dialog that has come and gone.
        if (GetPropW(main, L"bytequill.running") != nullptr || !IsWindowEnabled(main)) return false;
        for (HWND window : TopWindows())
            if (window != main && ClassOf(window) != "bytequill.Details") return false;
        return true;
    }
    void WaitIdle(const std::string& what) {
        WaitFor([this] { return Idle(); }, what + " to end");
    }

    // Posted and not sent: a sent BM_CLICK would return only after the button's handler had
    // finished, and a handler that opens a modal dialog finishes only when that dialog closes. The
    // driver would then wait for a dialog that it alone can answer.
    void Click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

    // Types PATH into the file dialog that opens and accepts it.
    // REPLACING: the file exists, and the dialog's question whether to
    // replace it is answered Yes.
    void AcceptFile(const std::wstring& path, bool replacing = false) {
        HWND dialog = nullptr;
        WaitFor([&] { return (dialog = FileDialog()) != nullptr; }, "a file dialog");
        HWND name = GetDlgItem(dialog, 0x47C);
        // The file-name field has one of two ids, depending on the dialog. FileDialog accepts a
        // window with either, so one of them is there, tried in the same order.
        if (name == nullptr) name = GetDlgItem(dialog, 0x480);
        // Sent, so the path is in the field before the click on OK is posted.
        SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
        PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
        if (replacing) {
            // Must come before the wait for the dialog to close, because the dialog stays open
            // until its question is answered. Where the file exists and REPLACING is false, nobody
            // answers, and the wait below runs out.
            const std::string question = Answer(IDYES).second;
            Check(question.find("already exists") != std::string::npos,
                  "the save dialog asks before it replaces: " + question);
        }
        // A dialog counts as closed once it is hidden, even if its handle is still valid for a
        // moment.
        WaitFor([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); },
                "the file dialog to close");
    }
    void CancelFileDialog() {
        HWND dialog = nullptr;
        WaitFor([&] { return (dialog = FileDialog()) != nullptr; }, "a file dialog");
        PostMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
        WaitFor([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); },
                "the file dialog to close");
    }
    // Waits for a message box, answers it with BUTTON; its title and text.
    std::pair<std::string, std::string> Answer(int button, const std::string& shot = "") {
        // BUTTON is a standard id such as IDOK or IDYES, which is also the id of the button's
        // control in the box. Title and text are read, and the screenshot is taken, before the
        // click, as the box is gone afterwards.
        HWND box = nullptr;
        WaitFor([&] { return (box = MessageBoxWindow()) != nullptr; }, "a message box");
        const std::string title = Narrow(TextOf(box)),
                          text = Narrow(TextOf(GetDlgItem(box, 0xFFFF)));
        if (!shot.empty()) Screenshot(shot);
        const HWND target = GetDlgItem(box, button);
        Check(target != nullptr,
              "the box \"" + title + "\" has the button " + std::to_string(button));
        PostMessageW(target, BM_CLICK, 0, 0);
        WaitFor([&] { return !IsWindow(box) || !IsWindowVisible(box); }, "the box to close");
        return {title, text};
    }

    // Returns when the file dialog has closed, not when the file is loaded. The caller waits next
    // for the status, or for the question that this file brings up.
    void Load(const std::wstring& path) {
        Click(button1);
        AcceptFile(path);
    }
    // Indexes are positions in the lists: formats 0, 1 and 2 are Intel HEX, S-records and Binary.
    // CB_SETCURSEL sends the parent no selection notification, so this relies on the window
    // reading its controls when it writes.
    void Choose(const std::wstring& size, int formatIndex, int spanIndex) {
        SendMessageW(dataSize, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(size.c_str()));
        SendMessageW(format, CB_SETCURSEL, static_cast<WPARAM>(formatIndex), 0);
        SendMessageW(span, CB_SETCURSEL, static_cast<WPARAM>(spanIndex), 0);
    }
    // For writes where the save dialog comes straight after the click and the target does not
    // exist yet. Where a write question comes first, use WriteAnswered.
    void Write(const std::wstring& path) {
        Click(button2);
        AcceptFile(path);
    }
    // Waits for the status line to start with PREFIX; its text.
    std::string WaitStatus(const std::string& prefix) {
        std::string text;
        try {
            // The prefix has to differ from the status shown before the command, or the wait could
            // end on the old text before the command has started. rfind with position 0 tests the
            // beginning of the text only.
            WaitFor([&] { return (text = Status()).rfind(prefix, 0) == 0 && Idle(); },
                    "the status \"" + prefix + "...\"");
        } catch (const TTimeout&) {
            // Counted before the exception goes on, so that the destructor of TApp, which runs
            // while the stack unwinds, already sees a failure and does not wait for a polite
            // close.
            Check(false, "status \"" + text + "\" begins with \"" + prefix + "\"");
            throw;
        }
        return text;
    }

    // The keyboard's focus in the window's thread.
    HWND Focus() const {
        // GetFocus would tell only of the driver's own thread, so the window's thread is asked
        // through GetGUIThreadInfo. If the call fails, the zeroed structure makes the result null.
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info);
        return info.hwndFocus;
    }
    HANDLE Process() const { return FProcess.hProcess; }

    HWND main = nullptr, button1 = nullptr, button2 = nullptr, dataSize = nullptr, format = nullptr,
         span = nullptr, status = nullptr;

  private:
    PROCESS_INFORMATION FProcess{};
};

// Makes real keyboard input, which goes to whatever window is in the foreground, so callers bring
// theirs forward first. Modifiers go down before the key and come up after it in reverse: Ctrl+O
// is Ctrl down, O down, O up, Ctrl up. One SendInput call for them all keeps other input from
// coming in between.
void Key(WORD key, bool control = false, bool alt = false, bool shift = false) {
    std::vector<INPUT> inputs;
    const auto add = [&inputs](WORD k, bool up) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = k;
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(input);
    };
    if (control) add(VK_CONTROL, false);
    if (alt) add(VK_MENU, false);
    if (shift) add(VK_SHIFT, false);
    add(key, false);
    add(key, true);
    if (shift) add(VK_SHIFT, true);
    if (alt) add(VK_MENU, true);
    if (control) add(VK_CONTROL, true);
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// Writes the loaded content with each format and span, and compares every
// output with the command line's from the same input.
// Takes ANSWER to the question before a write, saves as NAME (REPLACING
// what is there) and checks the file against the command line's output of
// INPUT with OPTIONS.
void WriteAnswered(TApp& app, HWND question, const std::string& answer, const std::wstring& input,
                   const std::wstring& options, const std::wstring& name, bool replacing = false) {
    // The question must already be open, and the save dialog follows its answer. OPTIONS have to
    // describe the same fill as ANSWER, for example --fill=none for "Only the data", or the
    // comparison at the end fails.
    app.Take(question, answer);
    const std::wstring output = Scratch(name);
    app.AcceptFile(output, replacing);
    app.WaitStatus("Wrote " + Narrow(name));
    SameBytes(ReadFileBytes(output), CliOutput(input, options, name), answer);
}

void WriteEachWay(TApp& app, const std::wstring& input, const std::wstring& stem) {
    // One choice in the window beside the command line options that must give the same bytes. SPAN
    // 0, 1 and 2 are matched with --fill=zero, --fill=gaps and --fill=none.
    struct TWay {
        const wchar_t* size;
        int format;
        int span;
        const wchar_t* options;
        const wchar_t* extension;
    };
    // Six of the nine pairs of format and span, with each format and each span appearing at least
    // once. The two binary rows pass no data size to the command line.
    const TWay ways[] = {{L"32", 0, 0, L"-s 32 -O intel-hex --fill=zero", L"hex"},
                         {L"16", 0, 2, L"-s 16 -O intel-hex --fill=none", L"hex"},
                         {L"64", 1, 1, L"-s 64 -O s-records --fill=gaps", L"s19"},
                         {L"8", 1, 2, L"-s 8 -O s-records --fill=none", L"s19"},
                         {L"32", 2, 0, L"-O binary --fill=zero", L"bin"},
                         {L"32", 2, 1, L"-O binary --fill=gaps", L"bin"}};
    int n = 0;
    for (const TWay& way : ways) {
        // Stem "out-fw.hex" gives "out-fw.hex-0.hex", then "out-fw.hex-1.hex", up to
        // "out-fw.hex-5.bin". The differing names matter to the wait below, which tells each
        // "Wrote" status from the previous one by them.
        const std::wstring name = stem + L"-" + std::to_wstring(n++) + L"." + way.extension;
        const std::wstring output = Scratch(name);
        // With the old file gone the save dialog asks no replace question, which Write would leave
        // unanswered.
        DeleteFileW(output.c_str());
        app.Choose(way.size, way.format, way.span);
        app.Write(output);
        app.WaitStatus("Wrote " + Narrow(name));
        const std::string window = ReadFileBytes(output);
        SameBytes(window, CliOutput(input, way.options, name),
                  Narrow(name) + " (" + Narrow(way.options) + ")");
    }
    // Puts the controls back to the selection they start with, for whatever the caller does next
    // in the same window.
    app.Choose(L"32", 0, 0);
}

// The details view of a running window and its parts.
struct TDetailsView {
    HWND window = nullptr, map = nullptr, tabs = nullptr, hex = nullptr, address = nullptr,
         said = nullptr;
};

TDetailsView OpenDetails(TApp& app) {
    // The pointer away from where the map comes, which it would name.
    SetCursorPos(0, 599);
    // Posts the menu command itself, so no focus or accelerator is involved. The keyboard scenario
    // covers Ctrl+I.
    PostMessageW(app.main, WM_COMMAND, IDM_DETAILS, 0);
    TDetailsView view;
    WaitFor([&] { return (view.window = app.TopWindow("bytequill.Details")) != nullptr; },
            "the details view");
    view.map = GetDlgItem(view.window, IDC_DETAILS_MAP);
    view.tabs = GetDlgItem(view.window, IDC_DETAILS_TABS);
    // GetDlgItem looks at direct children only, and the hex view, the address field and its
    // message line are children of the tab control, not of the view.
    view.hex = GetDlgItem(view.tabs, IDC_DETAILS_HEX);
    view.address = GetDlgItem(view.tabs, IDC_DETAILS_GOTO);
    view.said = GetDlgItem(view.tabs, IDC_DETAILS_SAID);
    Check(view.map && view.tabs && view.hex && view.address && view.said,
          "the details have a map, tabs, a hex view and \"Go to address\"");
    return view;
}

// Waits for WINDOW's text to be EXPECTED; what it was, where it was not.
void WaitText(HWND window, const std::string& expected, const std::string& what) {
    // Unlike WaitStatus this does not throw again: the failure is recorded with the text found,
    // and the scenario goes on.
    try {
        WaitFor([&] { return Narrow(TextOf(window)) == expected; }, what);
    } catch (const TTimeout&) {
        Check(false, what + ": \"" + Narrow(TextOf(window)) + "\", not \"" + expected + "\"");
    }
}

// The map's bands, or its breaks, as its pixels: left edge and width.
std::vector<std::pair<int, int>> MapPieces(HWND map, bool bands) {
    std::vector<std::pair<int, int>> pieces;
    // The map's own messages answer with plain numbers, one for each request, so no pointer has to
    // cross between the two processes.
    const LRESULT count = SendMessageW(map, bands ? BQM_MAP_BANDS : BQM_MAP_BREAKS, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const auto at = static_cast<WPARAM>(i);
        pieces.emplace_back(static_cast<int>(SendMessageW(
                                map, bands ? BQM_MAP_BAND_LEFT : BQM_MAP_BREAK_LEFT, at, 0)),
                            static_cast<int>(SendMessageW(
                                map, bands ? BQM_MAP_BAND_WIDTH : BQM_MAP_BREAK_WIDTH, at, 0)));
    }
    return pieces;
}

// Points at X on the map's bar as the mouse does, the pointer there too.
void PointAt(HWND map, int x) {
    // 10 pixels down from the map's top, the height at which the driver points and clicks on the
    // bar throughout. The message takes client coordinates, while SetCursorPos needs the same
    // point on the screen.
    POINT at{x, 10};
    ClientToScreen(map, &at);
    SetCursorPos(at.x, at.y);
    PostMessageW(map, WM_MOUSEMOVE, 0, MAKELPARAM(x, 10));
}

// The line the map says while X is pointed at.
std::string PointedAt(HWND map, int x) {
    // Read before pointing, since a change from this text is the sign that the map has answered.
    // Pointing again at the same piece changes nothing, so that case costs the full limit of 30
    // seconds. Where the new text is known, PointAt with WaitText avoids this.
    const std::string before = Narrow(TextOf(map));
    PointAt(map, x);
    std::string said;
    try {
        WaitFor([&] { return (said = Narrow(TextOf(map))) != before; }, "the map to name it");
    } catch (const TTimeout&) {
        return before;  // the same piece as before
    }
    return said;
}

void ClearClipboard() {
    // The clipboard is shared, and another program may have it open at this moment. It is then
    // left as it is.
    if (!OpenClipboard(nullptr)) return;
    EmptyClipboard();
    CloseClipboard();
}

// The clipboard's text once there is some; empty when none came.
std::string ClipboardText() {
    std::string text;
    // Gives false, to be tried again, while there is no text or another program holds the
    // clipboard open. The handle from GetClipboardData stays the clipboard's property: it is
    // unlocked but not freed, and its text is copied out before the clipboard closes.
    const auto read = [&text] {
        if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(nullptr)) return false;
        if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
            if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
                text = Narrow(wide);
                GlobalUnlock(data);
            }
        }
        // Runs whether or not there was data, because other programs cannot open the clipboard
        // until it is closed.
        CloseClipboard();
        return true;
    };
    try {
        WaitFor(read, "text on the clipboard");
    } catch (const TTimeout&) {
        Check(false, "the copy puts text on the clipboard");
    }
    return text;
}

// Copies the hex view's selection until it begins with PREFIX (the view
// has gone where it was sent); the text copied.
std::string CopiedOnceAt(const TDetailsView& view, const std::string& prefix) {
    std::string text;
    try {
        WaitFor(
            [&] {
                // Cleared on every try, so that the text read below comes from this copy and not
                // from the one before, made while the view was still somewhere else.
                ClearClipboard();
                SendMessageW(view.hex, WM_COPY, 0, 0);
                text = ClipboardText();
                return text.rfind(prefix, 0) == 0;
            },
            "the hex view at " + prefix);
    } catch (const TTimeout&) {
        Check(false, "the hex view's selection begins \"" + prefix + "\": \"" + text + "\"");
    }
    return text;
}

// Types TYPED into "Go to address" and presses Enter there.
void GoTo(const TDetailsView& view, const std::wstring& typed) {
    // The text is sent, so it is in place when the Enter arrives. The jump itself happens later,
    // and callers wait for it with CopiedOnceAt, or with WaitText on the message line.
    SendMessageW(view.address, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
    PostMessageW(view.address, WM_KEYDOWN, VK_RETURN, 0);
}

// The rows of the fixture data.bin (bytes (i * 7 + 3) % 256) at 0x08000000.
const std::string kFirstRow =
    "08000000  03 0A 11 18 1F 26 2D 34  3B 42 49 50 57 5E 65 6C  .....&-4;BIPW^el";
// Byte 16 is (16 * 7 + 3) % 256 = 115, or 0x73, an "s", and byte 17 is 122, or 0x7A, a "z". The
// other fourteen are 0x81 and above and are shown as dots.
const std::string kSecondRow =
    "08000010  73 7A 81 88 8F 96 9D A4  AB B2 B9 C0 C7 CE D5 DC  sz..............";

void TwoRunsMapAndBytes() {
    TApp app;
    app.Load(Fixture(L"two-banks.hex"));
    app.WaitStatus("Intel HEX: ");
    const TDetailsView view = OpenDetails(app);
    const auto bands = MapPieces(view.map, true), breaks = MapPieces(view.map, false);
    Check(bands.size() == 2 && breaks.size() == 1,
          "a band a run and a break between: " + std::to_string(bands.size()) + " and " +
              std::to_string(breaks.size()));
    // The lines below index both bands and the break, so they cannot run with fewer.
    if (bands.size() != 2 || breaks.size() != 1) return;
    Check(bands[0].second >= 60 && bands[1].second >= 60 && breaks[0].second >= 20,
          "each band wide enough for its address");
    Check(bands[0].first + bands[0].second <= breaks[0].first &&
              breaks[0].first + breaks[0].second <= bands[1].first,
          "band, break, band, in address order");
    WaitText(view.map, "2 runs; point at one for its range", "the map's line at first");
    // 300 bytes are 0x12C, so the run at 0x08000000 ends at 0x0800012B and the break starts at
    // 0x0800012C. Up to 0x87FFFFFF that is 0x7FFFFED4 bytes, shown as 2.0 GiB.
    const std::string first = PointedAt(view.map, bands[0].first + bands[0].second / 2);
    Check(first == "0x08000000 to 0x0800012B: 300 B", "the first band, pointed at: " + first);
    const std::string gap = PointedAt(view.map, breaks[0].first + breaks[0].second / 2);
    Check(gap == "not written: 0x0800012C to 0x87FFFFFF, 2.0 GiB", "the break: " + gap);
    PointAt(view.map, bands[1].first + bands[1].second / 2);
    WaitText(view.map, "0x88000000 to 0x8800012B: 300 B", "the second band, pointed at");
    Screenshot("map-2-runs");
    // A click on the second band shows its bytes.
    const int x = bands[1].first + 2;
    // Button down and up at the same place, 2 pixels inside the band's left edge, make a click
    // that needs no real pointer.
    PostMessageW(view.map, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, 10));
    PostMessageW(view.map, WM_LBUTTONUP, 0, MAKELPARAM(x, 10));
    WaitFor([&] { return SendMessageW(view.tabs, TCM_GETCURSEL, 0, 0) == 1; }, "the Bytes tab");
    CopiedOnceAt(view, "88000000  03 0A 11 18 1F 26 2D 34  3B 42 49 50 57 5E 65 6C  ");
    // Go to address: a row of bytes, a gap's row, and what is no address.
    GoTo(view, L"0x08000000");
    // Ten characters are enough to know that the view has arrived. The whole row is compared only
    // then, with the line end that each copied row carries.
    Check(CopiedOnceAt(view, "08000000  ") == kFirstRow + "\r\n", "the row at 0x08000000");
    const LRESULT top = SendMessageW(view.hex, LVM_GETTOPINDEX, 0, 0);
    // Below the row of what lies under 0x08000000.
    Check(top == 1, "the row comes to the top: " + std::to_string(top));
    Screenshot("hex-0x08000000");
    // An address inside the gap, written with a trailing h this time. The run's 300 bytes fill 18
    // rows and 12 bytes of a nineteenth at 0x08000120, so the gap's row carries the next row
    // address, 0x08000130, whatever address within the gap was asked for.
    GoTo(view, L"40000000h");
    const std::string gapRow = CopiedOnceAt(view, "08000130  ");
    Check(gapRow == "08000130  \xE2\x80\xA6 2.0 GiB not written \xE2\x80\xA6\r\n",
          "a gap is one row: " + gapRow);
    const LRESULT rows = SendMessageW(view.hex, LVM_GETITEMCOUNT, 0, 0);
    // 40 rows: the gap below 0x08000000, 19 rows for the first run, one for the gap between, and
    // 19 for the second run.
    Check(rows == 1 + 19 + 1 + 19, "19 rows a run and a row a gap: " + std::to_string(rows));
    GoTo(view, L"0x1G");
    WaitText(view.said, "not an address", "\"Go to address\" with no address");
    // Ctrl+C copies the rows selected with the keys.
    const int y = 10;
    PostMessageW(view.map, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(bands[0].first + 2, y));
    PostMessageW(view.map, WM_LBUTTONUP, 0, MAKELPARAM(bands[0].first + 2, y));
    // Makes sure the selection is back on the first row before keys are pressed, as Shift+Down
    // extends from there.
    CopiedOnceAt(view, "08000000  ");
    // The keyboard stays on the map; Tab leads on to the bytes.
    SetForegroundWindow(view.window);
    WaitFor([&] { return app.Focus() == view.map; }, "the keyboard on the map");
    // Four presses at most, so a tab order that misses the bytes ends in the check below and not
    // in an endless loop. The old focus is noted before the key, because the change to wait for
    // may come at once.
    for (int tab = 0; tab < 4 && app.Focus() != view.hex; ++tab) {
        const HWND from = app.Focus();
        Key(VK_TAB);
        WaitFor([&] { return app.Focus() != from; }, "Tab to the next control");
    }
    Check(app.Focus() == view.hex, "Tab leads from the map to the bytes");
    Key(VK_DOWN, false, false, true);
    // Real keys are handled some time after SendInput returns, so the selection must be seen to
    // grow before Ctrl+C is pressed.
    WaitFor([&] { return SendMessageW(view.hex, LVM_GETSELECTEDCOUNT, 0, 0) == 2; },
            "Shift+Down to select a second row");
    ClearClipboard();
    Key('C', true);
    const std::string copied = ClipboardText();
    Check(copied == kFirstRow + "\r\n" + kSecondRow + "\r\n", "Ctrl+C copies both rows: " + copied);
}

void TopOfTheSpace() {
    TApp app;
    app.Load(Fixture(L"top.hex"));
    app.WaitStatus("Intel HEX: ");
    const TDetailsView view = OpenDetails(app);
    const LRESULT rows = SendMessageW(view.hex, LVM_GETITEMCOUNT, 0, 0);
    // One row for the gap from 0 to 0xFFFFFFEF and one for the 16 bytes at 0xFFFFFFF0. The end of
    // this run is 0x100000000, which no longer fits in 32 bits, and that makes it the edge case
    // here.
    Check(rows == 2, "the gap below and one row at the top: " + std::to_string(rows));
    // Typed with neither 0x nor h. The address is the last byte of its row, so the view has to
    // select the row that starts at FFFFFFF0.
    GoTo(view, L"FFFFFFFF");
    const std::string row = CopiedOnceAt(view, "FFFFFFF0  ");
    Check(row == "FFFFFFF0  74 6F 70 20 6F 66 20 74  68 65 20 73 70 61 63 65  top of the space\r\n",
          "the last row of the space: " + row);
    const auto bands = MapPieces(view.map, true);
    Check(bands.size() == 1, "one band");
    if (bands.size() == 1) {
        PostMessageW(view.map, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(bands[0].first + 2, 10));
        PostMessageW(view.map, WM_LBUTTONUP, 0, MAKELPARAM(bands[0].first + 2, 10));
        WaitFor([&] { return SendMessageW(view.tabs, TCM_GETCURSEL, 0, 0) == 1; }, "the Bytes tab");
    }
    WaitText(view.map, "0xFFFFFFF0 to 0xFFFFFFFF: 16 B", "the band selected");
    Screenshot("hex-0xFFFFFFF0");
    // A load closes the view, which shows the content as it was.
    app.Load(Fixture(L"two-banks.hex"));
    // 600 B are the two runs of 300. The size in the prefix tells this load's status from the one
    // left by the first.
    app.WaitStatus("Intel HEX: 600 B");
    Check(!IsWindow(view.window), "the details closed for the load");
}

// A map of COUNT runs of 16 bytes: grouped bands whose counts add up to
// COUNT, each naming its runs, side by side.
void ManyRunsMap(const wchar_t* fixture, int count, const std::string& shot) {
    TApp app;
    app.Load(Fixture(fixture));
    app.WaitStatus("Intel HEX: ");
    const TDetailsView view = OpenDetails(app);
    const auto bands = MapPieces(view.map, true);
    // Fewer bands than runs means that some were grouped, and at least two are needed for the step
    // with the Left key at the end.
    Check(bands.size() >= 2 && bands.size() < static_cast<size_t>(count),
          "the runs grouped in bands: " + std::to_string(bands.size()));
    WaitText(view.map,
             std::to_string(count) + " runs in " + std::to_string(bands.size()) +
                 " bands; point at one for its range",
             "the map's line at first");
    // The runs counted so far, and the right edge of the band before. Each band must start at or
    // after that edge, so overlapping bands or bands out of order fail.
    int runs = 0, right = 0;
    for (const auto& [left, width] : bands) {
        Check(left >= right && width >= 60, "a band of its own, wide enough for its address");
        right = left + width;
        const std::string said = PointedAt(view.map, left + width / 2);
        const size_t counted = said.find(" runs, 0x");
        Check(counted != std::string::npos && said.find(" of data") != std::string::npos,
              "a group names its runs, range and data: " + said);
        // The number stands before " runs, 0x": for "42 runs, 0x..." the position found is 2, and
        // the first two characters give 42. Without the guard a line of another form would make
        // std::stoi work on text that is not a count.
        if (counted != std::string::npos) runs += std::stoi(said.substr(0, counted));
    }
    Check(runs == count, "the groups hold every run: " + std::to_string(runs));
    Screenshot(shot);
    // The keys select bands too, and show their bytes: End, then Left.
    if (bands.size() < 2) return;
    // The band before the last, which is where End followed by Left arrives. Its line is first
    // learnt by pointing at it, to be compared with what the keys bring up.
    const auto& [left, width] = bands[bands.size() - 2];
    const std::string named = PointedAt(view.map, left + width / 2);
    SetCursorPos(0, 599);
    PostMessageW(view.map, WM_MOUSELEAVE, 0, 0);
    // The line has to change away from NAMED first. Otherwise the wait after the keys would be met
    // by the text that the pointer had left there.
    WaitFor([&] { return Narrow(TextOf(view.map)) != named; }, "the pointer to leave the map");
    PostMessageW(view.map, WM_KEYDOWN, VK_END, 0);
    PostMessageW(view.map, WM_KEYDOWN, VK_LEFT, 0);
    WaitText(view.map, named, "the band before the last, selected by the keys");
    WaitFor([&] { return SendMessageW(view.tabs, TCM_GETCURSEL, 0, 0) == 1; }, "the Bytes tab");
}

// The DPI that Wine gives the programs started after it is set.
void SetDpi(DWORD dpi) {
    // Writes the current user's setting, which outlives the driver, so a caller must put it back.
    // If the key cannot be opened, nothing changes.
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                   sizeof dpi);
    RegCloseKey(key);
}

// At 192 dpi the map's bands and breaks are twice as wide as their least
// at 96, and the details view stays on the 800x600 screen.
void MapAtTwiceThePixels() {
    SetDpi(192);
    // Puts 96 dpi back even when a wait throws. Declared before the TApp, it is destroyed after
    // it, so the program has ended by the time the setting changes.
    struct TRestore {
        ~TRestore() { SetDpi(96); }
    } restore;
    TApp app;
    app.Load(Fixture(L"two-banks.hex"));
    app.WaitStatus("Intel HEX: ");
    const TDetailsView view = OpenDetails(app);
    RECT frame;
    GetWindowRect(view.window, &frame);
    Check(frame.right - frame.left <= GetSystemMetrics(SM_CXSCREEN) &&
              frame.bottom - frame.top <= GetSystemMetrics(SM_CYSCREEN),
          "the details fit the screen: " + std::to_string(frame.right - frame.left) + "x" +
              std::to_string(frame.bottom - frame.top));
    const auto bands = MapPieces(view.map, true), breaks = MapPieces(view.map, false);
    Check(bands.size() == 2 && breaks.size() == 1, "a band a run and a break between");
    if (bands.size() != 2 || breaks.size() != 1) return;
    // Twice the least widths that TwoRunsMapAndBytes expects at 96 dpi: 60 becomes 120 for a band,
    // and 20 becomes 40 for a break.
    Check(bands[0].second >= 120 && breaks[0].second >= 40,
          "the band and the break grow with the pixels: " + std::to_string(bands[0].second) +
              " and " + std::to_string(breaks[0].second));
    PointAt(view.map, bands[1].first + bands[1].second / 2);
    WaitText(view.map, "0x88000000 to 0x8800012B: 300 B", "the second band, pointed at");
    Screenshot("map-2-runs-192dpi");
}

void WriteChoices() {
    TApp app;
    app.Load(Fixture(L"cortex_m.elf"));
    app.WaitStatus("ELF: ");
    app.Click(app.button2);
    WriteAnswered(app, app.AwaitWriteQuestion().first, "From the lowest address",
                  Fixture(L"cortex_m.elf"), L"--fill=gaps", L"elf-lowest.hex");
    // Binary of only the data: a file a run, once their names were seen.
    app.Load(Fixture(L"two-banks.hex"));
    app.WaitStatus("Intel HEX: ");
    app.Choose(L"32", 2, 2);
    app.Click(app.button2);
    // Here the save dialog comes before the question, the other way round from the ELF write
    // above: the names of the run files are made from the one chosen, as banks.bin gives
    // banks-0x08000000.bin.
    app.AcceptFile(Scratch(L"banks.bin"));
    const auto [question, choices] = app.AwaitWriteQuestion();
    Check(Joined(choices) == "Write 2 files|From the lowest address|",
          "the files or one file: " + Joined(choices));
    Screenshot("run-files-question");
    app.Take(question, "Write 2 files");
    app.WaitStatus("Wrote ");
    const std::string data = ReadFileBytes(Fixture(L"data.bin"));
    Check(ReadFileBytes(Scratch(L"banks-0x08000000.bin")) == data &&
              ReadFileBytes(Scratch(L"banks-0x88000000.bin")) == data,
          "each run in a file of its own");
    Check(!Exists(Scratch(L"banks.bin")), "no file of gaps under the name chosen");
}

// Pairs of the name that is printed, and searched for the ONLY argument, with the code to run.
// Each scenario starts a program of its own, so one that fails leaves no window state to the next.
// They do share SCRATCH, so output names should not be used twice.
std::vector<std::pair<std::string, std::function<void()>>> Scenarios() {
    return {
        {"starts as designed: caption, places, items, tab order",
         [] {
             TApp app;
             Check(Narrow(TextOf(app.main)) == "bytequill", "the caption is bytequill");
             const auto at = [&app](int id) {
                 RECT rect;
                 GetWindowRect(GetDlgItem(app.main, id), &rect);
                 // Turns the rectangle's two corners from screen coordinates into the main
                 // window's client coordinates, so the places do not depend on where the window
                 // opened.
                 MapWindowPoints(HWND_DESKTOP, app.main, reinterpret_cast<POINT*>(&rect), 2);
                 return rect;
             };
             const auto placed = [&](int id, int left, int top, int width, int height,
                                     const char* name) {
                 const RECT r = at(id);
                 // A negative height leaves the height out of the comparison.
                 Check(r.left == left && r.top == top && r.right - r.left == width &&
                           (height < 0 || r.bottom - r.top == height),
                       std::string(name) + " at " + std::to_string(r.left) + "," +
                           std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
                           std::to_string(r.bottom - r.top));
             };
             placed(IDC_BUTTON1, 24, 17, 75, 25, "Load file");
             placed(IDC_BUTTON2, 24, 107, 75, 25, "Write file");
             placed(IDC_COMBOBOX1, 24, 67, 78, 21, "New DS");
             const RECT label = at(IDC_LABEL3);
             Check(label.left == 24 && label.top == 48 && label.right - label.left >= 41,
                   "New DS: at 24,48, 41 wide at least");
             RECT client;
             GetClientRect(app.main, &client);
             Check(client.right == 262, "the client area is 262 wide");
             Check(Narrow(TextOf(app.button1)) == "&Load file" &&
                       Narrow(TextOf(app.button2)) == "&Write file" &&
                       Narrow(TextOf(GetDlgItem(app.main, IDC_LABEL3))) == "&New DS:",
                   "the captions, with their mnemonics");
             std::string items;
             const LRESULT count = SendMessageW(app.dataSize, CB_GETCOUNT, 0, 0);
             for (LRESULT i = 0; i < count; ++i) {
                 wchar_t item[64] = {};
                 SendMessageW(app.dataSize, CB_GETLBTEXT, static_cast<WPARAM>(i),
                              reinterpret_cast<LPARAM>(item));
                 items += Narrow(item) + "|";
             }
             Check(items == "1|2|4|8|16|32|64|96|128|196|255|", "the data sizes: " + items);
             // Index 5 in the list above: 1, 2, 4, 8, 16, 32. Text and selection are both checked,
             // because the field can be edited apart from the list.
             Check(SendMessageW(app.dataSize, CB_GETCURSEL, 0, 0) == 5 &&
                       Narrow(TextOf(app.dataSize)) == "32",
                   "\"32\" is chosen at start");
             // The low two bits hold the combo box's kind as a number from 1 to 3. They are
             // compared as a whole, since the kind that cannot be edited is 3 and contains the bit
             // of CBS_DROPDOWN, which is 2.
             Check((GetWindowLongPtrW(app.dataSize, GWL_STYLE) & 3) == CBS_DROPDOWN,
                   "the data size is an editable drop-down");
             // The formats the table writes, the seed's three first.
             std::string formats;
             // Only the first three are read, so formats added after them do not break this
             // scenario, while the indexes used by Choose stay guarded.
             for (WPARAM i = 0; i < 3; ++i) {
                 wchar_t item[64] = {};
                 SendMessageW(app.format, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
                 formats += Narrow(item) + "|";
             }
             Check(formats == "Intel HEX|S-records|Binary|", "the formats begin so: " + formats);
             Check(SendMessageW(app.span, CB_GETCOUNT, 0, 0) == 3, "three spans");
             Check(!(GetWindowLongPtrW(app.button1, GWL_STYLE) & BS_DEFPUSHBUTTON) &&
                       !(GetWindowLongPtrW(app.button2, GWL_STYLE) & BS_DEFPUSHBUTTON),
                   "neither button is a default button");
             Check(app.Status().empty(), "the status line starts empty");
             Screenshot("main-window");
             // Tab: "Load file", "Write file", the data size, format, span.
             SetForegroundWindow(app.main);
             WaitFor([&] { return app.Focus() == app.button1; }, "the focus on Load file");
             // An editable combo box puts the focus in the edit field inside it, so the parent of
             // the focused window counts as well.
             const auto within = [](HWND focus, HWND control) {
                 return focus == control || GetParent(focus) == control;
             };
             // Ends with the first button, so the tab order has to come round to its start.
             for (HWND next : {app.button2, app.dataSize, app.format, app.span, app.button1}) {
                 Key(VK_TAB);
                 WaitFor([&] { return within(app.Focus(), next); }, "Tab to the next control");
             }
         }},
        {"loads each format and writes each format and span as the command line does",
         [] {
             TApp app;
             struct TInput {
                 const wchar_t* name;
                 const char* status;
             };
             for (const TInput& input :
                  {TInput{L"fw.hex", "Intel HEX: "}, TInput{L"fw.s19", "S-record: "},
                   TInput{L"data.bin", "binary: "}}) {
                 // All three inputs go through one window, so each load after the first also has
                 // to replace the content and status left by the writes before it.
                 app.Load(Fixture(input.name));
                 app.WaitStatus(input.status);
                 WriteEachWay(app, Fixture(input.name), std::wstring(L"out-") + input.name);
             }
             Screenshot("after-writes");
         }},
        {"an ELF file at 0x08000000: the span question, only the data",
         [] {
             TApp app;
             app.Load(Fixture(L"cortex_m.elf"));
             const std::string loaded = app.WaitStatus("ELF: ");
             Check(loaded == "ELF: 268 bytes at 0x08000000", "the status: " + loaded);
             app.Click(app.button2);
             const auto [question, choices] = app.AwaitWriteQuestion();
             Check(Joined(choices) == "Only the data|From the lowest address|From address 0|",
                   "every way around the fill, and \"From address 0\" below 2 GiB: " +
                       Joined(choices));
             Screenshot("span-question");
             // Both keep the ELF file's entry point.
             WriteAnswered(app, question, "Only the data", Fixture(L"cortex_m.elf"), L"--fill=none",
                           L"elf-only-data.hex");
         }},
        {"data at 0x90000000: only the data can be written, Cancel writes nothing",
         [] {
             TApp app;
             app.Load(Fixture(L"high.hex"));
             const std::string loaded = app.WaitStatus("Intel HEX: ");
             Check(loaded == "Intel HEX: 300 bytes at 0x90000000", "the status: " + loaded);
             const std::wstring output = Scratch(L"high-out.hex");
             // Known content in the target makes an unwanted write visible, and lets the second
             // write exercise the replace question.
             WriteFileBytes(output, "old");
             app.Click(app.button2);
             const auto [question, choices] = app.AwaitWriteQuestion();
             Check(Joined(choices) == "Only the data|From the lowest address|",
                   "no \"From address 0\" past 2 GiB: " + Joined(choices));
             PostMessageW(GetDlgItem(question, IDCANCEL), BM_CLICK, 0, 0);
             // WaitStatus matches a beginning but returns the whole line, so the comparison also
             // rules out anything after these words.
             Check(app.WaitStatus("Write cancelled") == "Write cancelled", "the status says so");
             Check(ReadFileBytes(output) == "old", "the file keeps its content");
             app.Click(app.button2);
             WriteAnswered(app, app.AwaitWriteQuestion().first, "Only the data",
                           Fixture(L"high.hex"), L"--fill=none", L"high-out.hex", true);
         }},
        {"the checksum question: OK goes on, Cancel declines the records",
         [] {
             TApp app;
             app.Load(Fixture(L"bad.hex"));
             const auto [title, text] = app.Answer(IDOK, "checksum-question");
             Check(title == "HEX loader", "the title is HEX loader: " + title);
             Check(text.find("checksum") != std::string::npos ||
                       text.find("Checksum") != std::string::npos,
                   "the text tells of the checksum: " + text);
             const std::string passed = app.WaitStatus("Intel HEX");
             Check(passed.find("checksum error") != std::string::npos,
                   "the status counts it: " + passed);
             app.Load(Fixture(L"bad.hex"));
             // Declining brings up a second message box. Answer returns once the first is closed,
             // so the next call finds the warning and not the same question again.
             app.Answer(IDCANCEL);
             // Declined records are taken as binary, and the window says so.
             const auto [warningTitle, warning] = app.Answer(IDOK);
             Check(warning.find("was taken as binary") != std::string::npos,
                   "the warning: " + warning);
             const std::string binary = app.WaitStatus("binary");
             Check(binary.find("records declined") != std::string::npos, "the status: " + binary);
         }},
        {"the missing-end question: OK takes the records",
         [] {
             TApp app;
             app.Load(Fixture(L"no-end.s19"));
             const auto [title, text] = app.Answer(IDOK, "missing-end-question");
             Check(title == "HEX loader", "the title is HEX loader: " + title);
             // The line fits the bar: the size may be said briefly.
             const std::string status = app.WaitStatus("S-record: no end record; ");
             Check(status.find(" in 2 runs") != std::string::npos, "the status: " + status);
         }},
        {"a long write shows its progress, and Cancel keeps the file",
         [] {
             ULARGE_INTEGER free{};
             GetDiskFreeSpaceExW(gScratch.c_str(), &free, nullptr, nullptr);
             // The span from 0 to 0x7FFFFFFF is 2 GiB. With 32 data bytes a record that is
             // 67,108,864 records of 75 characters besides the line ends, about 4.7 GiB of text.
             // The constant is 64 bits wide because 6 shifted by 30 does not fit in an int. If the
             // free space cannot be read it stays 0, and the scenario is skipped.
             if (free.QuadPart < (ULONGLONG{6} << 30)) {
                 std::printf("    skipped: less than 6 GiB free for the long write\n");
                 return;
             }
             TApp app;
             app.Load(Fixture(L"far.hex"));  // a byte at 0 and one at 0x7FFFFFFF
             app.WaitStatus("Intel HEX: 2 ");
             const std::wstring output = Scratch(L"long.hex");
             WriteFileBytes(output, "old");
             app.Click(app.button2);
             app.Take(app.AwaitWriteQuestion().first, "From address 0");
             app.AcceptFile(output, true);
             HWND progress = nullptr;
             WaitFor([&] { return (progress = app.TopWindow("bytequill.Progress")) != nullptr; },
                     "the progress window");
             const HWND bar = GetDlgItem(progress, IDC_PROGRESS_BAR);
             // Waiting for the bar to move proves that writing is under way, so the Cancel below
             // interrupts a write that has begun.
             WaitFor([&] { return SendMessageW(bar, PBM_GETPOS, 0, 0) > 0; },
                     "the progress to move");
             Check(!IsWindowEnabled(app.main), "the main window takes no input meanwhile");
             Check(Narrow(TextOf(GetDlgItem(progress, IDC_PROGRESS_TEXT))).find("Writing ") == 0,
                   "the progress says what it does");
             Screenshot("progress");
             PostMessageW(GetDlgItem(progress, IDCANCEL), BM_CLICK, 0, 0);
             Check(app.WaitStatus("Write cancelled") == "Write cancelled; long.hex unchanged",
                   "the status says the file is unchanged");
             Check(ReadFileBytes(output) == "old", "the file keeps its content");
         }},
        {"a read-only target keeps its content, and the status says so",
         [] {
             TApp app;
             app.Load(Fixture(L"fw.hex"));
             app.WaitStatus("Intel HEX");
             const std::wstring output = Scratch(L"read-only.hex");
             WriteFileBytes(output, "old");
             // Set after the content is written and before the window tries, so the refusal comes
             // from the program's own write. The replace question still comes first, as the file
             // exists.
             SetFileAttributesW(output.c_str(), FILE_ATTRIBUTE_READONLY);
             app.Click(app.button2);
             app.AcceptFile(output, true);
             const auto [title, text] = app.Answer(IDOK, "error-box");
             Check(text.find("read-only.hex") != std::string::npos,
                   "the error names the file: " + text);
             const std::string status = app.WaitStatus("Not written: ");
             Check(status.find("unchanged") != std::string::npos, "the status: " + status);
             // Cleared so that the file can be deleted or replaced afterwards.
             SetFileAttributesW(output.c_str(), FILE_ATTRIBUTE_NORMAL);
             Check(ReadFileBytes(output) == "old", "the file keeps its content");
         }},
        {"a full disk keeps the target's content, and the status says so",
         [] {
             // A small file system of the test's own, where it could make one.
             wchar_t folder[4096];
             const DWORD length = GetEnvironmentVariableW(L"BYTEQUILL_FULL_DISK", folder, 4096);
             // 0 means the variable is not set, and 4096 or more means the path did not fit and
             // the buffer cannot be used.
             if (length == 0 || length >= 4096) {
                 std::printf("    skipped: no small file system to fill (it needs root)\n");
                 return;
             }
             const std::wstring output = std::wstring(folder) + L"\\full.hex";
             // Written before the program starts, while there is still room for these three bytes.
             WriteFileBytes(output, "old");
             TApp app;
             app.Load(Fixture(L"wide.bin"));
             app.WaitStatus("binary: ");
             app.Click(app.button2);
             app.AcceptFile(output, true);
             const std::string text = app.Answer(IDOK).second;
             Check(text.find("full.hex") != std::string::npos, "the error names the file: " + text);
             const std::string status = app.WaitStatus("Not written: ");
             Check(status.find("unchanged") != std::string::npos, "the status: " + status);
             Check(ReadFileBytes(output) == "old", "the file keeps its content");
         }},
        {"a file dropped on the window loads",
         [] {
             TApp app;
             // The drop's description, made in the window's process as the
             // shell makes it there.
             const std::wstring path = Fixture(L"fw.s19");
             std::string drop(sizeof(DROPFILES), '\0');
             // The header is filled in before anything is appended: an append may move the
             // string's memory, and this pointer would then be stale.
             auto* files = reinterpret_cast<DROPFILES*>(drop.data());
             files->pFiles = sizeof(DROPFILES);
             files->fWide = TRUE;
             // The path goes in with its own terminator, hence the + 1. The further null appended
             // below ends the list of files, which here has one entry.
             drop.append(reinterpret_cast<const char*>(path.c_str()),
                         (path.size() + 1) * sizeof(wchar_t));
             drop.append(sizeof(wchar_t), '\0');
             // The message carries a bare address, which means something only in the receiving
             // process, so the block is allocated and written there and not in the driver.
             void* remote = VirtualAllocEx(app.Process(), nullptr, drop.size(),
                                           MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
             WriteProcessMemory(app.Process(), remote, drop.data(), drop.size(), nullptr);
             PostMessageW(app.main, WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0);
             app.WaitStatus("S-record: ");
         }},
        {"the file given on the command line loads",
         [] {
             TApp app(Quoted(Fixture(L"fw.hex")));
             app.WaitStatus("Intel HEX: ");
             const std::wstring output = Scratch(L"argument.hex");
             app.Write(output);
             app.WaitStatus("Wrote argument.hex");
             // No options are given: the selection the window starts with has to write what the
             // command line writes by default.
             SameBytes(ReadFileBytes(output), CliOutput(Fixture(L"fw.hex"), L"", L"argument.hex"),
                       "the write");
         }},
        {"the keyboard: Enter, Ctrl+O, Ctrl+S, Alt+W, Ctrl+I and Escape",
         [] {
             TApp app;
             SetForegroundWindow(app.main);
             WaitFor([&] { return app.Focus() == app.button1; }, "the focus on Load file");
             Key(VK_RETURN);
             app.CancelFileDialog();
             // Waits until the window takes commands again, so the status is read after the
             // cancelled load has ended and not while it still runs.
             app.WaitIdle("the cancelled load");
             Check(app.Status().empty(), "a cancelled dialog changes nothing");
             SetForegroundWindow(app.main);
             WaitFor([&] { return app.Focus() == app.button1; }, "the focus back on Load file");
             Key('O', true);
             app.AcceptFile(Fixture(L"fw.hex"));
             app.WaitStatus("Intel HEX: ");
             // After a dialog closes the foreground may be elsewhere, and keys go where the
             // foreground is, so the main window is brought forward before every shortcut.
             SetForegroundWindow(app.main);
             Key('S', true);
             // The replace question is not expected here or for keys-alt.hex, so SCRATCH must
             // start without these two files.
             app.AcceptFile(Scratch(L"keys.hex"));
             app.WaitStatus("Wrote keys.hex");
             SetForegroundWindow(app.main);
             Key('W', false, true);
             app.AcceptFile(Scratch(L"keys-alt.hex"));
             app.WaitStatus("Wrote keys-alt.hex");
             Check(ReadFileBytes(Scratch(L"keys-alt.hex")) == ReadFileBytes(Scratch(L"keys.hex")),
                   "Alt+W writes as Ctrl+S does");
             SetForegroundWindow(app.main);
             Key('I', true);
             HWND details = nullptr;
             WaitFor([&] { return (details = app.TopWindow("bytequill.Details")) != nullptr; },
                     "the details view");
             const std::string report = Narrow(
                 TextOf(GetDlgItem(GetDlgItem(details, IDC_DETAILS_TABS), IDC_DETAILS_TEXT)));
             Check(report.find("data 0x00000100 to ") != std::string::npos &&
                       report.find("wrote keys-alt.hex as Intel HEX") != std::string::npos,
                   "the details hold the map's bands and the write's report: " +
                       report.substr(0, 200));
             Screenshot("details");
             SetForegroundWindow(details);
             Key(VK_ESCAPE);
             // Tests that the window is destroyed and not merely hidden. The next step also relies
             // on it, since it waits for a details window to be there again.
             WaitFor([&] { return !IsWindow(details); }, "Escape to close the details");
             // A click on the status line opens them too.
             PostMessageW(app.status, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
             PostMessageW(app.status, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
             WaitFor([&] { return app.TopWindow("bytequill.Details") != nullptr; },
                     "the details from the status line");
         }},
        {"the write question offers every choice: the lowest address, a file a run", WriteChoices},
        {"the map of 2 runs 2 GiB apart, and the bytes: go to, the gap's row, copy",
         TwoRunsMapAndBytes},
        {"the hex view at the top of the address space", TopOfTheSpace},
        {"the map of 100 runs", [] { ManyRunsMap(L"runs-100.hex", 100, "map-100-runs"); }},
        {"the map of 10000 runs", [] { ManyRunsMap(L"runs-10000.hex", 10000, "map-10000-runs"); }},
        {"the map at twice the pixels", MapAtTwiceThePixels},
    };
}

}  // namespace

// The benchmark: INPUT loaded through "Load file" and written as Intel HEX
// through "Write file", each timed from its dialog's OK to the status that
// ends it, and the window's peak memory before and after. OUTPUT "-": the
// load alone.
int Bench(const std::wstring& input, const std::wstring& output) {
    // One hour for each wait, set before the first one.
    gLimitMs = 3600 * 1000;
    const size_t slash = input.find_last_of(L"\\/");
    // TApp starts the program in this folder. The input "C:\data\big.hex" gives "C:\data", and a
    // bare file name gives the current folder.
    gScratch = slash == std::wstring::npos ? L"." : input.substr(0, slash);
    TApp app;
    const auto peak = [&app] {
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        GetProcessMemoryInfo(app.Process(), &counters, sizeof counters);
        // The peak never falls during a process's life, so the difference between two readings is
        // what the step between them added on top. Dividing by 1 << 20 gives MiB.
        return static_cast<double>(counters.PeakWorkingSetSize) / (1 << 20);
    };
    // The file dialog's own libraries and caches come in with its first
    // showings: for the load alone, they are in before the first figure.
    for (int shown = 0; output == L"-" && shown < 2; ++shown) {
        app.Click(app.button1);
        app.CancelFileDialog();
        app.WaitIdle("the cancelled dialog");
    }
    const double started = peak();
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point from) {
        return std::chrono::duration<double>(Clock::now() - from).count();
    };
    app.Click(app.button1);
    app.AcceptFile(input);
    // Taken once AcceptFile has seen the dialog close, so the time spent opening the dialog and
    // typing the path is left out. As the waits poll every 10 ms, very short times are coarse.
    auto from = Clock::now();
    // The outcome replaces the empty line; "Loading" comes in between.
    WaitFor(
        [&] {
            const std::string status = app.Status();
            // All three parts are needed: the window can look idle before the load begins, the
            // line is empty until then, and "Loading" is not yet an outcome.
            return app.Idle() && !status.empty() && status.rfind("Loading", 0) != 0;
        },
        "the load");
    const double load = seconds(from);
    const std::string loaded = app.Status();
    const double afterLoad = peak();
    if (output == L"-") {
        std::printf(
            "load %.3f s (%s)\npeak working set: %.1f MiB after two file dialogs, "
            "%.1f MiB after the load\n",
            load, loaded.c_str(), started, afterLoad);
        return 0;
    }
    // An existing output would bring up the replace question, which AcceptFile does not answer
    // here.
    DeleteFileW(output.c_str());
    app.Click(app.button2);
    app.AcceptFile(output);
    from = Clock::now();
    WaitFor(
        [&] {
            // A failed write ends the wait too, so its status is printed with the figures and the
            // benchmark does not sit out the hour.
            const std::string status = app.Status();
            return app.Idle() &&
                   (status.rfind("Wrote ", 0) == 0 || status.rfind("Not written", 0) == 0);
        },
        "the write");
    const double write = seconds(from);
    std::printf("load %.3f s (%s)\nwrite %.3f s (%s)\nload and write %.3f s\n", load,
                loaded.c_str(), write, app.Status().c_str(), load + write);
    std::printf(
        "peak working set: %.1f MiB at start, %.1f MiB after the load, %.1f MiB after the "
        "write\n",
        started, afterLoad, peak());
    return 0;
}

// The details view's benchmark: INPUT loaded, then the details opened and
// a click on the map's last band, timed from the key to its bytes shown,
// with the window's working set before and after.
int BenchDetails(const std::wstring& input) {
    gLimitMs = 600 * 1000;
    const size_t slash = input.find_last_of(L"\\/");
    gScratch = slash == std::wstring::npos ? L"." : input.substr(0, slash);
    TApp app;
    app.Load(input);
    app.WaitStatus("Intel HEX");
    const auto memory = [&app](bool peak) {
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        GetProcessMemoryInfo(app.Process(), &counters, sizeof counters);
        return static_cast<double>(peak ? counters.PeakWorkingSetSize : counters.WorkingSetSize) /
               (1 << 20);
    };
    // Read before the details open, so that the figures printed at the end can be set against
    // them. The working set can shrink again while the peak cannot, so both are shown.
    const double before = memory(false), peakBefore = memory(true);
    const auto start = std::chrono::steady_clock::now();
    PostMessageW(app.main, WM_COMMAND, IDM_DETAILS, 0);
    HWND details = nullptr;
    WaitFor([&] { return (details = app.TopWindow("bytequill.Details")) != nullptr; },
            "the details view");
    const HWND map = GetDlgItem(details, IDC_DETAILS_MAP);
    const HWND tabs = GetDlgItem(details, IDC_DETAILS_TABS);
    // The window may be found before its map has been laid out. This wait also makes sure that the
    // list below has a last element to take.
    WaitFor([&] { return SendMessageW(map, BQM_MAP_BANDS, 0, 0) > 0; }, "the map's bands");
    const auto bands = MapPieces(map, true);
    const int x = bands.back().first + 2;
    PostMessageW(map, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, 10));
    PostMessageW(map, WM_LBUTTONUP, 0, MAKELPARAM(x, 10));
    WaitFor([&] { return SendMessageW(tabs, TCM_GETCURSEL, 0, 0) == 1; }, "the bytes");
    // Everything the window had to do before it is idle again, painting too.
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(details, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &ignored);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "details at the last band's bytes: %.3f s\nworking set: %.1f MiB before, %.1f "
        "MiB after; peak %.1f MiB before, %.1f MiB after\n",
        seconds, before, memory(false), peakBefore, memory(true));
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    // argc counts the program's own name, so --bench with its three arguments makes 5. The
    // benchmark modes are tested first, and they start no command line program and compare
    // nothing.
    if (argc == 5 && std::wstring(argv[1]) == L"--bench") {
        gProgram = argv[2];
        return Bench(argv[3], argv[4]);
    }
    if (argc == 4 && std::wstring(argv[1]) == L"--details") {
        gProgram = argv[2];
        return BenchDetails(argv[3]);
    }
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: win32_window_driver BYTEQUILL CLI FIXTURES SCRATCH SHOTS\n");
        // 2 sets a wrong call apart from 1, which means that scenarios failed.
        return 2;
    }
    gProgram = argv[1];
    gCli = argv[2];
    gFixtures = argv[3];
    gScratch = argv[4];
    gShots = argv[5];
    int passed = 0, failed = 0;
    // A seventh argument runs only the scenarios whose names hold it.
    const std::string only = argc == 7 ? Narrow(argv[6]) : "";
    for (const auto& [name, scenario] : Scenarios()) {
        // An empty ONLY is found in every name, so without the argument all scenarios run. The
        // match takes account of case, and an ONLY that no name holds ends with 0 passed, 0 failed
        // and status 0.
        if (name.find(only) == std::string::npos) continue;
        gFailures = 0;
        std::printf("%s\n", name.c_str());
        std::fflush(stdout);
        const auto start = std::chrono::steady_clock::now();
        try {
            scenario();
        } catch (const std::exception& error) {
            // A wait that ran out or a program that would not start becomes a failure of this
            // scenario alone, and the loop goes on. By now the scenario's TApp has been destroyed,
            // so its process is gone.
            Check(false, error.what());
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        (gFailures == 0 ? passed : failed) += 1;
        std::printf("  %s (%.1f s)\n", gFailures == 0 ? "ok" : "FAILED", seconds);
        std::fflush(stdout);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
