// The program's start on Windows: the command line, the common controls,
// the one window, its message loop.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <string>

#include "conversion/wording.h"
#include "window/win32/win32_dialogs.h"
#include "window/win32/win32_form.h"

namespace {

constexpr char kUsage[] =
    "Usage: bytequill [FILE]\n\n"
    "Load an Intel HEX, Motorola S-record, ELF or binary file and write it as Intel HEX,\n"
    "S-records or binary, from address 0 or only the data, with the data bytes per\n"
    "record that you choose.\n\n"
    "FILE is loaded at start, as \"Load file\" would.";

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::wstring file;
    for (int i = 1; i < count; ++i) {
        const std::wstring argument = arguments[i];
        // A program of the GUI subsystem has no console: help, version and
        // a wrong call are boxes; a wrong call ends with status 2, as the
        // converter's does.
        if (argument == L"--help" || argument == L"/?") {
            bq::win32::AskBox(nullptr, "bytequill", kUsage, MB_OK | MB_ICONINFORMATION);
            return 0;
        }
        if (argument == L"--version") {
            bq::win32::AskBox(nullptr, "bytequill", bq::VersionText("bytequill"),
                              MB_OK | MB_ICONINFORMATION);
            return 0;
        }
        if (!file.empty()) {
            bq::win32::AskBox(nullptr, "bytequill",
                              std::string("bytequill: only one FILE can be loaded\n\n") + kUsage,
                              MB_OK | MB_ICONERROR);
            return 2;
        }
        file = argument;
    }
    LocalFree(arguments);

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES |
                                                       ICC_PROGRESS_CLASS | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    bq::win32::TWin32Form form;
    if (!form.Create(show)) return 1;
    if (!file.empty()) form.OpenLater(file);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (form.TakeMessage(message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
