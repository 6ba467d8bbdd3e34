// File names and messages on Windows: UTF-8 inside the program, UTF-16 at
// the system's wide-character API, and full paths in the "\\?\" form that
// lifts the 260-character limit.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace bq::os {

std::wstring Wide(std::string_view text);
std::string Utf8(std::wstring_view text);

// The full path of FILENAME, relative to the working folder, as the system
// folds it ("C:\work\out.hex"; a device name such as NUL becomes
// "\\.\NUL").
std::wstring FullPath(std::string_view fileName);

// FullPath in the form the wide-character API takes at any length:
// "\\?\C:\work\out.hex", "\\?\UNC\server\share\out.hex"; a device path
// stays as it is.
std::wstring LongPath(std::string_view fileName);

// Whether a full path names a device ("\\.\NUL", "\\.\pipe\name").
bool IsDevicePath(std::wstring_view path);

// The descriptor that the streams keep for a system handle, and back: a
// handle's significant bits fit 32 bits on every Windows.
inline int DescriptorOf(HANDLE handle) {
    return static_cast<int>(HandleToLong(handle));
}
inline HANDLE HandleOf(int descriptor) {
    return LongToHandle(descriptor);
}

}  // namespace bq::os
