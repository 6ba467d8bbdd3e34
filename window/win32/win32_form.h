// The main window on Windows: the form's controls as the system's own
// common controls, the commands run on a worker thread while the window
// waits, and every question put on the window's own thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "window/form_model.h"

namespace bq::win32 {

// Messages of the window to itself.
enum : UINT {
    WM_APP_INVOKE = WM_APP + 1,  // lParam: a std::function<void()> to run here
    WM_APP_DONE,                 // the command's thread has ended
    WM_APP_PROGRESS_SHOW,        // lParam: the progress's text, a std::wstring
    WM_APP_PROGRESS_POSITION,    // wParam: 0 to 1000
    WM_APP_PROGRESS_HIDE,        // the progress goes, for a question or for good
    WM_APP_OPEN_FILE,            // lParam: a std::wstring to load, which the handler frees
};

class TWin32Form {
  public:
    TWin32Form();
    ~TWin32Form();
    TWin32Form(const TWin32Form&) = delete;
    TWin32Form& operator=(const TWin32Form&) = delete;

    // Makes and shows the window; false when the system refused.
    bool Create(int show);
    HWND Window() const { return FWindow; }
    // Loads FILENAME as "Load file" does, once the window runs.
    void OpenLater(const std::wstring& fileName);
    // What the message loop hands the window's keys first: true when the
    // message was taken.
    bool TakeMessage(MSG& message);

    // Runs WORK on the window's thread and waits for it: every call of the
    // form's environment goes through here from the command's thread.
    void OnWindowThread(const std::function<void()>& work);

    // The progress of the running command, told by its thread.
    void ShowProgress(const std::wstring& text);
    void HideProgress();
    void TellProgress(int position);
    void RetellProgress(const std::wstring& text);
    bool CancelAsked() const { return FCancel; }

    // The details view, opened from the status bar or with Ctrl+I. A load
    // closes it first, for its view of the bytes shows the content as it
    // was.
    void ShowDetails();
    void CloseDetails();

  private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    // What Handle hands on: the commands and keys (true when taken), a drop,
    // the least size, a move to a monitor of another DPI.
    bool TakeCommand(WPARAM wParam);
    void TakeDrop(HDROP drop);
    void Limit(MINMAXINFO& limits) const;
    void TakeDpi(UINT dpi, const RECT& suggested);
    void MakeControls();
    void Place();
    void SetFonts();
    void ShowStatus();
    TFormChoices Choices() const;
    // Starts COMMAND on a thread of its own; the window takes no input
    // until it ends.
    void Start(std::function<void(const TFormChoices&)> command);
    void Finish();
    void MakeProgressWindow(const std::wstring& text);
    int Scale(int pixels) const { return MulDiv(pixels, static_cast<int>(FDpi), 96); }

    TFormModel FModel;
    HWND FWindow = nullptr;
    HWND FButton1 = nullptr, FButton2 = nullptr, FComboBox1 = nullptr, FLabel3 = nullptr;
    HWND FComboBox2 = nullptr, FLabel4 = nullptr, FComboBox3 = nullptr, FLabel5 = nullptr;
    HWND FStatusBar = nullptr;
    HWND FProgress = nullptr;  // the progress window while one is up
    HWND FDetails = nullptr;   // the details view while it is open
    HWND FFocus = nullptr;     // where the keyboard was when a command began
    HACCEL FKeys = nullptr;
    HFONT FFont = nullptr;
    UINT FDpi = 96;
    DWORD FWindowThread = 0;
    std::thread FWorker;
    std::atomic<bool> FBusy{false};
    std::atomic<bool> FCancel{false};
    bool FCloseWhenDone = false;
};

}  // namespace bq::win32
