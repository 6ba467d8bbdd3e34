// What the Win32 window shows beside itself: the file dialogs, the message
// boxes, the span question and the details view, as the system's own
// dialogs and common controls.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "window/form_environment.h"

namespace bq::win32 {

class TWin32Form;

// UTF-8 to the system's UTF-16, and back.
std::wstring WideText(std::string_view text);
std::string Utf8Text(std::wstring_view text);

// The form's environment on Windows: each call from the command's thread
// is put to the user on the window's thread.
TFormEnvironment Win32Environment(TWin32Form& form);

// A message box with OWNER, CAPTION, TEXT and the buttons and icon of
// STYLE; the button chosen.
int AskBox(HWND owner, std::string_view caption, std::string_view text, UINT style);

// The span question: "Only the data", "From address 0" where it can be,
// and Cancel.
TSpanAnswer AskSpanBox(HWND owner, const std::string& text, bool fromAddressZeroPossible);

// The details view: the map drawn to scale and, below, the report as
// selectable text. Escape or Close closes it. Made with FONT for its
// buttons; the caller keeps the window it returns, and destroys it.
HWND MakeDetailsWindow(HWND owner, HFONT font, UINT dpi, const TDetails& details);

}  // namespace bq::win32
