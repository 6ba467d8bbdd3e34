// The streams' and the dynamic array's system calls on Windows, and the
// file names and messages of that system.
#include "platform/system.h"

#include <windows.h>

#include <algorithm>

#include "bytequill/errors.h"
#include "platform/sysutils.h"
#include "platform/windows/names.h"

namespace bq::os {

namespace {

// The most that one ReadFile or WriteFile is asked to move.
constexpr size_t kLargestTransfer = size_t{1} << 30;

// Puts the expanded path in the message, so a relative name shows which folder it was looked up
// in: Cannot open file "C:\work\a.bin". Is a directory. ExpandFileName calls the system itself, so
// callers fetch GetLastError before they come here.
std::string FileMessage(const char* what, const std::string& fileName, const std::string& reason) {
    return std::string(what) + " \"" + ExpandFileName(fileName) + "\". " + reason;
}

// Why a handle that opened is still no file to read from: only a file on
// a disk has a size, and a pipe or a device could block or never end.
const char* NotRegularReason(DWORD type) {
    if (type == FILE_TYPE_PIPE) return "Is a named pipe, not a regular file";
    if (type == FILE_TYPE_CHAR) return "Is a device, not a regular file";
    return "Not a regular file";
}

}  // namespace

// Converts UTF-8 to UTF-16 in two calls, the first to measure and the second to fill. Malformed
// bytes become replacement characters instead of failing, since no flags are passed.
std::wstring Wide(std::string_view text) {
    // The system call treats a length of zero as an error, so empty text is answered here.
    if (text.empty()) return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

// The reverse of Wide, with the same measure-then-fill pair. An unpaired surrogate, which a
// Windows file name may hold, becomes a replacement character, so such a name does not survive the
// round trip.
std::string Utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                        length, nullptr, nullptr);
    return narrow;
}

// Makes a name absolute against the current directory. The file need not exist; if the system
// cannot resolve the name, it comes back merely widened.
std::wstring FullPath(std::string_view fileName) {
    const std::wstring wide = Wide(fileName);
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return wide;
        // On success the length excludes the terminator; when the buffer is too small it is the
        // size needed, terminator included. A 300-character result first gives 301, the buffer
        // grows to 301, and the second call returns 300, which fits.
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
}

bool IsDevicePath(std::wstring_view path) {
    return path.starts_with(L"\\\\.\\");
}

// Adds the prefix that lifts the MAX_PATH limit. The prefix also turns off the system's handling
// of "/", "." and "..", so the path must go through FullPath first.
std::wstring LongPath(std::string_view fileName) {
    std::wstring full = FullPath(fileName);
    // A path that already has the prefix, or that names a device such as \\.\NUL, would be broken
    // by another one.
    if (full.starts_with(L"\\\\?\\") || IsDevicePath(full)) return full;
    // A share needs its own form: \\server\share\f becomes \\?\UNC\server\share\f, with the two
    // leading backslashes dropped.
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// Create empties an existing file; the other modes open an existing file for reading and accept
// nothing but a regular file on a disk. Failure throws, and on success the caller owns the
// descriptor.
int OpenFile(const std::string& fileName, TFileMode mode) {
    const std::wstring path = LongPath(fileName);
    if (mode == TFileMode::Create) {
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const std::string reason = SysErrorMessage(static_cast<int>(GetLastError()));
            throw EFCreateError(FileMessage("Cannot create file", fileName, reason), fileName,
                                reason);
        }
        return DescriptorOf(handle);
    }
    // Opening a directory this way would fail with a mere "access denied", so it is recognised
    // beforehand. If the attributes cannot be read, CreateFileW below supplies the reason.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    std::string reason;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        reason = "Is a directory";
    } else {
        // Shared as far as reading allows, so that a file that another
        // program has open can still be read.
        handle = CreateFileW(path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            reason = SysErrorMessage(static_cast<int>(GetLastError()));
        else if (const DWORD type = GetFileType(handle); type != FILE_TYPE_DISK)
            reason = NotRegularReason(type);
    }
    if (!reason.empty()) {
        // A pipe or device did open before it was refused, so its handle must be closed before the
        // throw.
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        throw EFOpenError(FileMessage("Cannot open file", fileName, reason), fileName, reason);
    }
    return DescriptorOf(handle);
}

// Asks for the attributes alone, so no data is read. A name that cannot be opened gives false,
// leaving the error to whoever opens it next.
bool IsStreamFile(const std::string& fileName) {
    const std::wstring path = LongPath(fileName);
    const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    return type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
}

// Unlike OpenFile, accepts pipes and devices, as it does not check the handle's type.
int OpenStreamFile(const std::string& fileName) {
    const HANDLE handle =
        CreateFileW(LongPath(fileName).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const std::string reason = SysErrorMessage(static_cast<int>(GetLastError()));
        throw EFOpenError(FileMessage("Cannot open file", fileName, reason), fileName, reason);
    }
    return DescriptorOf(handle);
}

// Moves by zero from the current place to learn it. Gives -1 for pipes and devices, which have no
// position.
int64_t Position(int handle) {
    LARGE_INTEGER position{};
    if (GetFileType(HandleOf(handle)) != FILE_TYPE_DISK ||
        !SetFilePointerEx(HandleOf(handle), LARGE_INTEGER{}, &position, FILE_CURRENT))
        return -1;
    return position.QuadPart;
}

int Seek(int handle, int64_t position) {
    LARGE_INTEGER to{};
    to.QuadPart = position;
    return SetFilePointerEx(HandleOf(handle), to, nullptr, FILE_BEGIN)
               ? 0
               : static_cast<int>(GetLastError());
}

int64_t RegularFileSize(int handle) {
    LARGE_INTEGER size{};
    if (GetFileType(HandleOf(handle)) != FILE_TYPE_DISK || !GetFileSizeEx(HandleOf(handle), &size))
        return -1;
    return size.QuadPart;
}

// Returns the bytes read, 0 at the end or -1 with error set; error is left untouched otherwise.
// One call moves at most 1 GiB, because the system's count has 32 bits and a request of 4 GiB
// would be cut to 0. A caller wanting more must call again.
int64_t Read(int handle, void* buffer, size_t count, int& error) {
    DWORD got = 0;
    if (ReadFile(HandleOf(handle), buffer, static_cast<DWORD>(std::min(count, kLargestTransfer)),
                 &got, nullptr))
        return got;
    const DWORD reason = GetLastError();
    // A pipe whose writer has gone has simply ended.
    if (reason == ERROR_BROKEN_PIPE || reason == ERROR_HANDLE_EOF) return 0;
    error = static_cast<int>(reason);
    return -1;
}

int64_t ReadAt(int handle, void* buffer, size_t count, int64_t offset, int& error) {
    OVERLAPPED at{};
    // The offset travels as two 32-bit halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (ReadFile(HandleOf(handle), buffer, static_cast<DWORD>(std::min(count, kLargestTransfer)),
                 &got, &at))
        return got;
    const DWORD reason = GetLastError();
    // With an explicit offset, reading at or past the end is reported as this error, not as a
    // successful read of no bytes.
    if (reason == ERROR_HANDLE_EOF) return 0;
    error = static_cast<int>(reason);
    return -1;
}

// Repeats until all is written, so 2.5 GiB goes out in at least three pieces. Returns 0 or a
// system error code; after an error, the earlier pieces remain in the file.
int WriteAll(int handle, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        DWORD put = 0;
        if (!WriteFile(HandleOf(handle), bytes,
                       static_cast<DWORD>(std::min(count, kLargestTransfer)), &put, nullptr))
            return static_cast<int>(GetLastError());
        // A write that succeeds without moving a byte would otherwise repeat forever.
        if (put == 0) return ERROR_DISK_FULL;
        bytes += put;
        count -= put;
    }
    return 0;
}

int Close(int handle) {
    return CloseHandle(HandleOf(handle)) ? 0 : static_cast<int>(GetLastError());
}

int64_t MemoryForImages() {
    MEMORYSTATUSEX status{};
    // The call fails unless the structure's size is set first.
    status.dwLength = sizeof status;
    // Unknown memory counts as no limit.
    if (GlobalMemoryStatusEx(&status) == 0) return INT64_MAX;
    const auto physical = static_cast<int64_t>(status.ullTotalPhys);
    // Leaves 1 GiB to the rest of the system, never going below zero, and stays within the
    // process's address space: 16 GiB of memory gives 15 GiB, but 2 GiB in a process that can
    // address no more.
    return std::min(std::max<int64_t>(physical - (int64_t{1} << 30), 0),
                    static_cast<int64_t>(status.ullTotalVirtual));
}

size_t PageSize() {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    return system.dwPageSize;
}

// The pages read as zero; failure gives nullptr, not an exception.
uint8_t* MapPages(size_t capacity) {
    return static_cast<uint8_t*>(
        VirtualAlloc(nullptr, capacity, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

// Windows cannot move pages to another address: new ones, and a copy.
uint8_t* RemapPages(uint8_t* data, size_t, size_t capacity, size_t keep) {
    uint8_t* block = MapPages(capacity);
    // The old block is still intact and still the caller's when this fails.
    if (block == nullptr) return nullptr;
    std::copy_n(data, keep, block);
    VirtualFree(data, 0, MEM_RELEASE);
    return block;
}

void UnmapPages(uint8_t* data, size_t) {
    // MEM_RELEASE demands a size of 0 and the very address VirtualAlloc returned; it frees the
    // whole block.
    VirtualFree(data, 0, MEM_RELEASE);
}

void PopulatePages(uint8_t*, size_t) {
    // Windows makes committed pages on first touch, and has no call that
    // makes a range of them at once.
}

void UseSmallPages(uint8_t*, size_t) {
    // Windows makes large pages only for a caller that asks for them.
}

void DiscardPages(uint8_t*, size_t) {
    // Left as they are: the memory that a spare tail costs is measured on
    // Linux only.
}

}  // namespace bq::os

namespace bq {

std::string ExpandFileName(std::string_view path) {
    if (path.empty()) return {};
    return os::Utf8(os::FullPath(path));
}

std::string_view NullDeviceName() {
    return "NUL";
}

std::string ExtractFileName(std::string_view fileName) {
    // The colon counts as a separator for drive-relative names: "C:fw.bin" gives "fw.bin". A name
    // that ends in a separator gives an empty string.
    const size_t separator = fileName.find_last_of("/\\:");
    return std::string(separator == std::string_view::npos ? fileName
                                                           : fileName.substr(separator + 1));
}

std::string SysErrorMessage(int error) {
    wchar_t* text = nullptr;
    // The system allocates the text and stores its address in text, hence the cast; LocalFree must
    // release it. Inserts are ignored because no arguments are passed for placeholders like %1.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length == 0 ? std::wstring() : std::wstring(text, length);
    if (text != nullptr) LocalFree(text);
    // The system ends its texts with a full stop and a line end; in this
    // program's messages they stand inside a sentence.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    // Reached when the system has no text for the code, so the number is still reported.
    if (message.empty()) return "System error " + std::to_string(error);
    return os::Utf8(message);
}

}  // namespace bq
