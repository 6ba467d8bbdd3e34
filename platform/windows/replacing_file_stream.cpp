// The save path on Windows: the new content in a file of its own beside the
// target, flushed to the disk, then put in the target's place at once by
// ReplaceFileW (which keeps the old file's attributes, security and short
// name) or, for a new file, by MoveFileExW.
#include <windows.h>

#include <algorithm>

#include "bytequill/errors.h"
#include "platform/replacing_file_stream.h"
#include "platform/replacing_steps.h"
#include "platform/save_steps.h"
#include "platform/sysutils.h"
#include "platform/windows/names.h"

namespace bq {

namespace {

[[noreturn]] void RaiseCreateError(const std::string& fileName, const std::string& reason) {
    throw EFCreateError("Cannot create file \"" + ExpandFileName(fileName) + "\". " + reason,
                        fileName, reason);
}

[[noreturn]] void RaiseCreateError(const std::string& fileName, DWORD error) {
    RaiseCreateError(fileName, SysErrorMessage(static_cast<int>(error)));
}

std::wstring FolderOf(const std::wstring& path) {
    return path.substr(0, path.find_last_of(L'\\'));
}

// The one named file that Ctrl+C, Ctrl+Break or the console closing must
// not leave behind. Only used while a write runs; the console's handler
// runs on a thread of its own and can reach nothing but fixed places.
wchar_t gPendingName[32768];
volatile LONG gPending = 0;

// Ctrl+C, Ctrl+Break or the console closing: the new content goes (the
// system removes the unnamed part with the process), and the process ends
// with the status a shell gives a program that SIGINT or SIGHUP ended, so
// that a stopped write never reads as a success.
BOOL WINAPI RemovePending(DWORD event) {
    if (gPending != 0) DeleteFileW(gPendingName);
    ExitProcess(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 130 : 129);
}

// The console handler while a write that wants it lives.
void InstallStopHandlers() {
    SetConsoleCtrlHandler(RemovePending, TRUE);
}
void RemoveStopHandlers() {
    SetConsoleCtrlHandler(RemovePending, FALSE);
}

void SetPending(const std::wstring& name) {
    gPending = 0;
    const size_t length = std::min(name.size(), std::size(gPendingName) - 1);
    std::copy_n(name.data(), length, gPendingName);
    gPendingName[length] = L'\0';
    gPending = 1;
}

void ClearPending() {
    gPending = 0;
}

// Whether the file is removed when its last handle closes. Set while the
// new content is written, so that the system removes it whatever ends the
// process; cleared just before it is put in place.
bool SetRemovedOnClose(HANDLE handle, bool removed) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = removed ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// A byte far past any content, which a writer keeps locked on its own
// file for as long as it holds it: where the file's sharing cannot tell
// another writer (a second Wine server), the lock can.
constexpr DWORD kHeldByteHigh = 0x40000000;

bool HoldByLock(HANDLE handle) {
    OVERLAPPED at{};
    at.OffsetHigh = kHeldByteHigh;
    return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) !=
           0;
}

// The files that writes into FOLDER left when they were stopped in the
// moment between flushing and replacing: new content never put in place,
// which is removed when no live writer holds it.
std::vector<TLeftover> CollectLeftovers(const std::wstring& folder) {
    std::vector<TLeftover> found;
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileExW((folder + L"\\.bytequill-*").c_str(), FindExInfoBasic,
                                           &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        const std::optional<save_steps::TOwnFile> own =
            save_steps::OwnFileOf(os::Utf8(entry.cFileName));
        if (!own) continue;
        // A leftover when no live writer holds it: it opens for nobody
        // else, and its lock is free. A pid says nothing here: another
        // Wine server counts its own.
        const std::wstring path = folder + L"\\" + entry.cFileName;
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) continue;  // a live writer's, or not ours
        const bool held = !HoldByLock(handle);
        const bool removed = !held && own->kind == "tmp" && SetRemovedOnClose(handle, true);
        CloseHandle(handle);
        if (!held)
            found.push_back({os::Utf8(path.substr(path.starts_with(L"\\\\?\\") ? 4 : 0)), removed});
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return found;
}

}  // namespace

struct TReplacingFileStream::TPlan {
    bool inPlace = false;  // a device: written straight into it
    int handle = -1;
    std::wstring target;  // its long path
    bool targetExists = false;
    std::wstring temporaryName;  // the new content's, while it has one
    bool sync = true;
    std::vector<TLeftover> leftovers;
    TCopyProgress copyProgress;
    // Ctrl+C's, unless the caller owns its console's.
    save_steps::TStopHandlersHeld handlers;
};

namespace {

using TPlan = TReplacingFileStream::TPlan;

// Makes sure that the existing TARGET may be replaced before any of the
// new content is written: a read-only file, or one that another program
// holds open without letting others change it, stays as it is.
void CheckReplaceable(const std::string& fileName, const std::wstring& target, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) RaiseCreateError(fileName, "Is a directory");
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        RaiseCreateError(fileName,
                         SysErrorMessage(ERROR_ACCESS_DENIED) + ": the file is read-only");
    const HANDLE probe = CreateFileW(target.c_str(), GENERIC_WRITE | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) RaiseCreateError(fileName, GetLastError());
    CloseHandle(probe);
}

std::unique_ptr<TPlan> MakePlan(const std::string& fileName, bool sync) {
    auto plan = std::make_unique<TPlan>();
    plan->sync = sync;
    plan->target = os::LongPath(fileName);
    if (os::IsDevicePath(plan->target)) {
        const HANDLE device =
            CreateFileW(plan->target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (device == INVALID_HANDLE_VALUE) RaiseCreateError(fileName, GetLastError());
        plan->handle = os::DescriptorOf(device);
        plan->inPlace = true;
        return plan;
    }
    const DWORD attributes = GetFileAttributesW(plan->target.c_str());
    plan->targetExists = attributes != INVALID_FILE_ATTRIBUTES;
    if (plan->targetExists) CheckReplaceable(fileName, plan->target, attributes);

    const std::wstring folder = FolderOf(plan->target);
    plan->leftovers = CollectLeftovers(folder);
    const std::string folderName = os::Utf8(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name =
            os::Wide(save_steps::OwnFileName(folderName, '\\', GetCurrentProcessId(), "tmp"));
        SetPending(name);
        const HANDLE handle =
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            SetRemovedOnClose(handle, true);
            HoldByLock(handle);
            plan->temporaryName = name;
            plan->handle = os::DescriptorOf(handle);
            return plan;
        }
        const DWORD error = GetLastError();
        ClearPending();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            RaiseCreateError(fileName, error);
    }
    RaiseCreateError(fileName, ERROR_FILE_EXISTS);
}

}  // namespace

void TReplacingFileStream::TPlanDeleter::operator()(TPlan* plan) const noexcept {
    delete plan;
}

// The lock wait is the POSIX copy's: a replace on Windows takes no lock.
TReplacingFileStream::TPlanPointer TReplacingSteps::MakePlan(TReplaceRequest request) {
    // Before the new content's file is made, so that Ctrl+C leaves none.
    save_steps::TStopHandlersHeld handlers(request.handleSignals, InstallStopHandlers,
                                           RemoveStopHandlers);
    std::unique_ptr<TPlan> plan = bq::MakePlan(request.fileName, request.sync);
    plan->handlers = std::move(handlers);
    plan->copyProgress = std::move(request.copyProgress);
    return TReplacingFileStream::TPlanPointer(plan.release());
}

int TReplacingSteps::Descriptor(const TPlan& plan) {
    return plan.handle;
}

std::vector<TLeftover> TReplacingSteps::TakeLeftovers(TPlan& plan) {
    return std::move(plan.leftovers);
}

void TReplacingSteps::Discard(TPlan& plan) noexcept {
    if (!plan.temporaryName.empty()) {
        DeleteFileW(plan.temporaryName.c_str());
        ClearPending();
    }
}

TWriteFailure TReplacingSteps::Failure(const TPlan&, int error) {
    TWriteFailure failure;
    failure.error = error;
    return failure;
}

bool TReplacingSteps::PutInPlace(TReplacingFileStream& stream, TPlan& plan) {
    const auto fail = [&stream](DWORD error) {
        RecordError(stream, static_cast<int>(error));
        return false;
    };
    const HANDLE handle = os::HandleOf(Handle(stream));
    if (plan.sync && !plan.inPlace) {
        const DWORD error = static_cast<DWORD>(save_steps::WhileTelling(
            [handle] { return FlushFileBuffers(handle) ? 0 : static_cast<int>(GetLastError()); },
            stream.Size(), plan.copyProgress));
        if (error != 0) return fail(error);
    }
    if (plan.inPlace) return stream.Close();
    // From here until it is in place, only its name can be lost.
    if (!SetRemovedOnClose(handle, false)) return fail(GetLastError());
    if (!stream.Close()) return false;

    const DWORD through = plan.sync ? MOVEFILE_WRITE_THROUGH : 0;
    bool moved = false;
    DWORD error = 0;
    if (plan.targetExists) {
        // The old content steps aside under a name of ours, so that the
        // system makes no backup of its own that a failure could leave.
        const std::wstring backup = os::Wide(save_steps::OwnFileName(
            os::Utf8(FolderOf(plan.target)), '\\', GetCurrentProcessId(), "bak"));
        moved = ReplaceFileW(plan.target.c_str(), plan.temporaryName.c_str(), backup.c_str(),
                             REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                             nullptr, nullptr) != 0;
        error = moved ? 0 : GetLastError();
        if (moved) {
            DeleteFileW(backup.c_str());
        } else if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            // The old content had stepped aside when the new one could not
            // take its place: it goes back.
            MoveFileExW(backup.c_str(), plan.target.c_str(), through);
        } else if (error == ERROR_FILE_NOT_FOUND) {
            // Removed by someone else since: the new content is a new file.
            moved = MoveFileExW(plan.temporaryName.c_str(), plan.target.c_str(), through) != 0;
            error = moved ? 0 : GetLastError();
        }
    } else {
        moved = MoveFileExW(plan.temporaryName.c_str(), plan.target.c_str(),
                            MOVEFILE_REPLACE_EXISTING | through) != 0;
        error = moved ? 0 : GetLastError();
    }
    if (!moved) return fail(error);
    plan.temporaryName.clear();
    ClearPending();
    return true;
}

namespace {

// The volume and file index of the file or folder at PATH; empty where it
// cannot be opened.
std::string FileIndexOf(const std::wstring& path) {
    const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    CloseHandle(handle);
    if (!known) return {};
    return std::to_string(information.dwVolumeSerialNumber) + ":" +
           std::to_string((uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow);
}

}  // namespace

std::string TargetIdentity(const std::string& fileName) {
    const std::wstring path = os::LongPath(fileName);
    if (os::IsDevicePath(path)) return "device " + os::Utf8(path);
    if (const std::string file = FileIndexOf(path); !file.empty()) return "file " + file;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) RaiseCreateError(fileName, error);
    const std::string folder = FileIndexOf(FolderOf(path));
    if (folder.empty()) RaiseCreateError(fileName, GetLastError());
    // Names differ by case alone on Windows only in folders that ask for it.
    std::wstring leaf = path.substr(path.find_last_of(L'\\') + 1);
    CharLowerBuffW(leaf.data(), static_cast<DWORD>(leaf.size()));
    return "new " + folder + "/" + os::Utf8(leaf);
}

}  // namespace bq
