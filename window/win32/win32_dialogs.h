// What the Win32 window shows beside itself: the file dialogs, the message
// boxes and the write question, as the system's own dialogs.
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
// UTF-8 lines to the system's text, each line ended by CR LF as its edit
// controls, boxes and clipboard take them.
std::wstring WithCrLf(std::string_view text);

// The form's environment on Windows: each call from the command's thread
// is put to the user on the window's thread.
TFormEnvironment Win32Environment(TWin32Form& form);

// A message box with OWNER, CAPTION, TEXT and the buttons and icon of
// STYLE; the button chosen.
int AskBox(HWND owner, std::string_view caption, std::string_view text, UINT style);

// The question before a write: its text, a button for each of its choices
// (the first one proposed) and Cancel; the index of the choice taken, -1
// for Cancel.
int AskWriteBox(HWND owner, const TWriteQuestion& question);

}  // namespace bq::win32
