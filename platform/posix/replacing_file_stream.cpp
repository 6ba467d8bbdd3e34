#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/errors.h"
#include "platform/replacing_file_stream.h"
#include "platform/save_steps.h"
#include "platform/sysutils.h"

namespace bq {

namespace {

// The symbolic link hops followed before giving up, as the system does.
constexpr int kMaxLinkHops = 40;

[[noreturn]] void RaiseCreateError(const std::string& fileName, const std::string& reason) {
    throw EFCreateError("Cannot create file \"" + ExpandFileName(fileName) + "\". " + reason,
                        fileName, reason);
}

[[noreturn]] void RaiseCreateError(const std::string& fileName, int error) {
    RaiseCreateError(fileName, SysErrorMessage(error));
}

std::string FolderOf(const std::string& name) {
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

// The descriptor that NAME stands for, if it names one of this process's
// own (/dev/stdout, /dev/fd/N, /proc/self/fd/N); -1 otherwise.
int DescriptorNamed(const std::string& name) {
    if (name == "/dev/stdin") return 0;
    if (name == "/dev/stdout") return 1;
    if (name == "/dev/stderr") return 2;
    const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
    for (const std::string& prefix :
         {std::string("/dev/fd/"), std::string("/proc/self/fd/"), own}) {
        if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        return std::stoi(digits);
    }
    return -1;
}

// The kernel follows a link in a sticky world-writable folder (/tmp) only
// when the link belongs to the one who follows it or to the folder's owner,
// so that another user cannot point a name there at one's own files.
void CheckLinkMayBeFollowed(const std::string& fileName, const std::string& link,
                            const struct stat& linkStatus) {
    struct stat folder {};
    if (stat(FolderOf(link).c_str(), &folder) != 0) return;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    if (!shared || linkStatus.st_uid == geteuid() || linkStatus.st_uid == folder.st_uid) return;
    RaiseCreateError(fileName, "The symbolic link \"" + ExpandFileName(link) +
                                   "\" belongs to another user in the shared folder \"" +
                                   ExpandFileName(FolderOf(link)) + "\" and is not followed");
}

struct TResolved {
    std::string name;  // links followed
    bool exists = false;
    int descriptor = -1;  // an open descriptor of this process that the name stands for
    struct stat status {};
};

TResolved Resolve(const std::string& fileName) {
    TResolved target{fileName};
    std::string lastLink;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        target.descriptor = DescriptorNamed(target.name);
        if (target.descriptor >= 0) return target;
        if (lstat(target.name.c_str(), &target.status) != 0) {
            // As GNU cp: a new file is never made at the far end of a link.
            if (errno == ENOENT && !lastLink.empty())
                RaiseCreateError(fileName, "Not writing through the dangling symbolic link \"" +
                                               ExpandFileName(lastLink) + "\"");
            return target;  // a new file
        }
        if (!S_ISLNK(target.status.st_mode)) {
            target.exists = true;
            return target;
        }
        CheckLinkMayBeFollowed(fileName, target.name, target.status);
        std::string link(static_cast<size_t>(target.status.st_size) + 1, '\0');
        const ssize_t length = readlink(target.name.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<size_t>(length) >= link.size()) break;
        link.resize(static_cast<size_t>(length));
        lastLink = target.name;
        target.name = link.front() == '/' ? link : FolderOf(target.name) + "/" + link;
    }
    // Let the system's own open report the loop.
    target.name = fileName;
    target.exists = true;
    target.status.st_mode = 0;
    return target;
}

// The one named temporary file that a signal must not leave behind, and
// during a copy into a target what the user must be told of it. Only used
// while such a write runs; a signal handler can reach nothing but such
// fixed places, so they live outside any call.
char gPendingName[4096];
volatile sig_atomic_t gPending = 0;
char gCopyNote[8192];
volatile sig_atomic_t gCopyNoteLength = 0;

void RemovePendingAndRaise(int signal) {
    if (gPending != 0) unlink(gPendingName);
    if (gCopyNoteLength > 0) {
        const ssize_t ignored =
            write(STDERR_FILENO, gCopyNote, static_cast<size_t>(gCopyNoteLength));
        (void)ignored;
    }
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigaction(signal, &standard, nullptr);
    raise(signal);
}

void InstallCleanup() {
    static const bool installed = [] {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old {};
            sigaction(signal, nullptr, &old);
            if (old.sa_handler != SIG_DFL) continue;  // the program has its own plans
            struct sigaction cleanup {};
            cleanup.sa_handler = RemovePendingAndRaise;
            sigemptyset(&cleanup.sa_mask);
            sigaction(signal, &cleanup, nullptr);
        }
        return true;
    }();
    (void)installed;
}

void SetPending(const std::string& name) {
    InstallCleanup();
    gPending = 0;
    std::snprintf(gPendingName, sizeof gPendingName, "%s", name.c_str());
    gPending = 1;
}

// What a signal during the copy into a target says before the program ends.
void SetCopyNote(const std::string& note) {
    InstallCleanup();
    gCopyNoteLength = 0;
    const size_t length = std::min(note.size(), sizeof gCopyNote);
    std::memcpy(gCopyNote, note.data(), length);
    gCopyNoteLength = static_cast<sig_atomic_t>(length);
}

void ClearCopyNote() {
    gCopyNoteLength = 0;
}

void ClearPending() {
    gPending = 0;
}

std::string TemporaryName(const std::string& folder, std::string_view kind) {
    return save_steps::OwnFileName(folder, '/', static_cast<uint32_t>(getpid()), kind);
}

// The files that writes into FOLDER left when they were stopped: their
// writer is gone. New content that was never complete is removed; old
// content and complete outputs are the user's, and stay.
std::vector<TLeftover> CollectLeftovers(const std::string& folder) {
    std::vector<TLeftover> found;
    DIR* entries = opendir(folder.c_str());
    if (entries == nullptr) return found;
    while (const dirent* entry = readdir(entries)) {
        const std::optional<save_steps::TOwnFile> own = save_steps::OwnFileOf(entry->d_name);
        if (!own) continue;
        const auto pid = static_cast<pid_t>(own->process);
        if (pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
        const std::string path = folder + "/" + entry->d_name;
        found.push_back({path, own->kind == "tmp" && unlink(path.c_str()) == 0});
    }
    closedir(entries);
    return found;
}

bool SyncFolder(const std::string& folder) {
    const int handle = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) return false;
    const bool synced = fsync(handle) == 0;
    close(handle);
    return synced;
}

std::string DescriptorPath(int handle) {
    return "/proc/self/fd/" + std::to_string(handle);
}

}  // namespace

struct TReplacingFileStream::TPlan {
    enum class TKind {
        Replace,  // new content beside the target, renamed over it
        CopyIn,   // new content beside the target, copied into it
        InPlace,  // written straight into the target
    };
    TKind kind = TKind::Replace;
    int handle = -1;
    std::string fileName;  // as the user gave it
    std::string target;    // links followed
    bool targetExists = false;
    bool unnamed = false;       // the new content has no name yet (O_TMPFILE)
    std::string temporaryName;  // its name, while it has one
    bool regular = true;        // the target is a regular file
    bool sync = true;
    // An existing regular target, opened once and checked to be the file
    // the name led to; every later step on the target uses it.
    int targetHandle = -1;
    int targetOpenError = 0;    // why it could not be opened
    std::string contentFolder;  // where the new content is written
    std::vector<TLeftover> leftovers;

    TPlan() = default;
    TPlan(const TPlan&) = delete;
    TPlan& operator=(const TPlan&) = delete;
    ~TPlan() {
        if (targetHandle >= 0) close(targetHandle);
    }
};

namespace {

using TPlan = TReplacingFileStream::TPlan;

// Opens the file that takes the new content in FOLDER: unnamed where the
// file system allows, so that no signal, not even SIGKILL, can leave it
// behind. -1 with errno set when the folder takes no new file.
int OpenNewContent(TPlan& plan, const std::string& folder) {
    // Read and write: a copy into the target reads it back.
    int handle = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (handle >= 0) {
        plan.unnamed = true;
        return handle;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = TemporaryName(folder, "tmp");
        SetPending(name);
        // Created as any new file would be, so the umask applies.
        handle = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (handle >= 0) {
            plan.temporaryName = name;
            return handle;
        }
        ClearPending();
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// Opens the existing regular TARGET for the copy into it, with no link
// followed, and makes sure that it is the file that resolving the name
// found: a name swapped in between is refused.
void OpenTarget(TPlan& plan, const TResolved& target, const std::string& fileName) {
    const int handle =
        open(target.name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (handle < 0 && errno != ELOOP) {
        plan.targetOpenError = errno;  // a rename may still do; a copy cannot
        return;
    }
    struct stat status {};
    if (handle < 0 || fstat(handle, &status) != 0 || status.st_dev != target.status.st_dev ||
        status.st_ino != target.status.st_ino) {
        if (handle >= 0) close(handle);
        RaiseCreateError(fileName, "The file was replaced by another while it was opened");
    }
    plan.targetHandle = handle;
}

std::unique_ptr<TPlan> MakePlan(const std::string& fileName, bool sync) {
    auto plan = std::make_unique<TPlan>();
    plan->fileName = fileName;
    plan->sync = sync;
    const TResolved target = Resolve(fileName);
    plan->target = target.name;
    plan->targetExists = target.exists;

    if (target.descriptor >= 0) {
        // Written where the descriptor stands, as any write to it would be:
        // a pipe goes on to its reader, a log keeps the lines around it.
        const int flags = fcntl(target.descriptor, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) RaiseCreateError(fileName, EBADF);
        plan->handle = fcntl(target.descriptor, F_DUPFD_CLOEXEC, 0);
        if (plan->handle < 0) RaiseCreateError(fileName, errno);
        struct stat status {};
        plan->regular = fstat(plan->handle, &status) == 0 && S_ISREG(status.st_mode);
        plan->kind = TPlan::TKind::InPlace;
        return plan;
    }
    if (target.exists && !S_ISREG(target.status.st_mode)) {
        plan->handle =
            open(target.name.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        if (plan->handle < 0) RaiseCreateError(fileName, errno);
        struct stat status {};
        if (fstat(plan->handle, &status) != 0 || status.st_ino != target.status.st_ino ||
            status.st_dev != target.status.st_dev)
            RaiseCreateError(fileName, "The file was replaced by another while it was opened");
        plan->regular = false;
        plan->kind = TPlan::TKind::InPlace;
        return plan;
    }
    // Replacing a file one may not write would go round its permissions.
    if (target.exists && access(target.name.c_str(), W_OK) != 0) RaiseCreateError(fileName, errno);
    if (target.exists) OpenTarget(*plan, target, fileName);
    plan->leftovers = CollectLeftovers(FolderOf(target.name));

    plan->contentFolder = FolderOf(target.name);
    plan->handle = OpenNewContent(*plan, plan->contentFolder);
    if (plan->handle < 0) {
        const int error = errno;
        // A folder that takes no new file, around a file that may be
        // written: the new content waits in the temporary folder and is
        // copied in. A full disk or quota is no such case: the target stays
        // as it was.
        if (!target.exists || (error != EACCES && error != EPERM))
            RaiseCreateError(fileName, error);
        plan->contentFolder = std::filesystem::temp_directory_path().string();
        plan->handle = OpenNewContent(*plan, plan->contentFolder);
        if (plan->handle < 0) RaiseCreateError(fileName, error);
        plan->kind = TPlan::TKind::CopyIn;
        return plan;
    }
    if (target.exists) {
        fchmod(plan->handle, target.status.st_mode & 07777);
        // A rename must neither change the file's owner or group nor split
        // its hard links; where it would, the content is copied in.
        const bool sameOwners =
            fchown(plan->handle, target.status.st_uid, target.status.st_gid) == 0;
        if (!sameOwners || target.status.st_nlink > 1) plan->kind = TPlan::TKind::CopyIn;
    }
    return plan;
}

}  // namespace

TReplacingFileStream::TReplacingFileStream(const std::string& fileName, bool sync,
                                           TCopyProgress copyProgress,
                                           std::function<void()> waiting)
    : TReplacingFileStream(MakePlan(fileName, sync)) {
    FCopyProgress = std::move(copyProgress);
    FWaiting = std::move(waiting);
}

TReplacingFileStream::TReplacingFileStream(std::unique_ptr<TPlan> plan)
    : THandleStream(plan->handle, true), FPlan(std::move(plan)) {
    FLeftovers = std::move(FPlan->leftovers);
}

TReplacingFileStream::~TReplacingFileStream() {
    Close();
    if (!FPlan->temporaryName.empty() && FKeptOutput != FPlan->temporaryName) {
        unlink(FPlan->temporaryName.c_str());
        ClearPending();
    }
}

TWriteFailure TReplacingFileStream::Failure() const {
    return {LastError(), !FBackup.empty(), FOldContentKept, FBackup, FKeptOutput, FMissingBytes};
}

namespace {

// Copies the first COUNT bytes of FROM to the start of TO, telling
// PROGRESS after every piece: 0, or the errno of what failed.
int CopyBytes(int from, int to, int64_t count, const TCopyProgress& progress) {
    static constexpr size_t kPiece = size_t{1} << 20;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kPiece);
    for (off_t offset = 0; offset < count;) {
        const auto wanted = static_cast<size_t>(std::min<int64_t>(kPiece, count - offset));
        const ssize_t got = pread(from, buffer.get(), wanted, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return EIO;  // the source shrank under us
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                pwrite(to, buffer.get() + done, static_cast<size_t>(got - done), offset + done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return put < 0 ? errno : ENOSPC;
            done += put;
        }
        offset += got;
        if (progress) progress(offset, count);
    }
    return 0;
}

// The bytes that HANDLE's file system still gives this writer.
int64_t FreeBytes(int handle) {
    struct statvfs status {};
    if (fstatvfs(handle, &status) != 0) return INT64_MAX;  // no way to know: the copy tells
    const auto blocks = geteuid() == 0 ? status.f_bfree : status.f_bavail;
    return static_cast<int64_t>(blocks) * static_cast<int64_t>(status.f_frsize);
}

dev_t DeviceOf(int handle) {
    struct stat status {};
    return fstat(handle, &status) == 0 ? status.st_dev : 0;
}

// A new file of KIND for this writer in the first of FOLDERS that takes
// one; -1 with errno set when none does.
int CreateOwnFile(std::initializer_list<std::string> folders, std::string_view kind,
                  std::string& name) {
    int error = EACCES;
    for (const std::string& folder : folders) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            name = TemporaryName(folder, kind);
            const int handle = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (handle >= 0) return handle;
            error = errno;
            if (error != EEXIST) break;
        }
        if (error != EACCES && error != EPERM && error != EROFS) break;
    }
    name.clear();
    errno = error;
    return -1;
}

int SyncTelling(int handle, int64_t size, const TCopyProgress& progress) {
    return save_steps::WhileTelling([handle] { return fsync(handle) == 0 ? 0 : errno; }, size,
                                    progress);
}

}  // namespace

// The complete new content gets a name before the target is touched, so
// that it is never lost with the unnamed file.
bool TReplacingFileStream::NameNewContent() {
    TPlan& plan = *FPlan;
    if (!plan.temporaryName.empty()) {
        const std::string name = TemporaryName(plan.contentFolder, "new");
        if (rename(plan.temporaryName.c_str(), name.c_str()) != 0) return false;
        plan.temporaryName.clear();
        ClearPending();
        FKeptOutput = name;
        return true;
    }
    for (const std::string& place :
         {plan.contentFolder, std::filesystem::temp_directory_path().string()}) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = TemporaryName(place, "new");
            if (linkat(AT_FDCWD, DescriptorPath(Handle()).c_str(), AT_FDCWD, name.c_str(),
                       AT_SYMLINK_FOLLOW) == 0) {
                FKeptOutput = name;
                return true;
            }
            if (errno != EEXIST) break;
        }
    }
    return false;
}

// The old content is in BACKUP; the new one goes over it. Whatever stops
// the copy, a failure or the progress raising, the old content is put back
// where it can be; what could not be is left named for the user.
bool TReplacingFileStream::OverwriteTarget(int backup, int64_t oldSize, int64_t newSize) {
    const int target = FPlan->targetHandle;
    const auto restore = [&] {
        int error = CopyBytes(backup, target, oldSize, {});
        if (error == 0 && ftruncate(target, oldSize) != 0) error = errno;
        if (error == 0 && fsync(target) != 0) error = errno;
        if (error != 0) return;  // the target is incomplete; the backup says where the old is
        unlink(FBackup.c_str());
        FBackup.clear();
        FOldContentKept = true;
    };
    int error = 0;
    try {
        error = CopyBytes(Handle(), target, newSize, FCopyProgress);
        if (error == 0 && ftruncate(target, newSize) != 0) error = errno;
        if (error == 0 && FPlan->sync) error = SyncTelling(target, newSize, FCopyProgress);
    } catch (...) {
        // Stopped on purpose: the old content back, and no new one kept.
        restore();
        if (FBackup.empty()) {
            unlink(FKeptOutput.c_str());
            FKeptOutput.clear();
        }
        throw;
    }
    if (error == 0) return true;
    RecordError(error);
    restore();
    return false;
}

bool TReplacingFileStream::CopyIntoTarget() {
    TPlan& plan = *FPlan;
    const auto keepOld = [this](int error) {
        RecordError(error);
        FOldContentKept = true;
        return false;
    };
    if (plan.targetHandle < 0) return keepOld(plan.targetOpenError);
    const int target = plan.targetHandle;
    // One copy into a file at a time: a second writer waits here.
    if (flock(target, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return keepOld(errno);
        if (FWaiting) FWaiting();
        while (flock(target, LOCK_EX) != 0)
            if (errno != EINTR) return keepOld(errno);
    }
    struct stat old {
    }, fresh{};
    if (fstat(target, &old) != 0 || fstat(Handle(), &fresh) != 0) return keepOld(errno);
    const int64_t oldSize = old.st_size, newSize = fresh.st_size;

    std::string backupName;
    const int backup =
        CreateOwnFile({FolderOf(plan.target), std::filesystem::temp_directory_path().string()},
                      "bak", backupName);
    if (backup < 0) return keepOld(errno);
    const auto dropBackup = [&] {
        close(backup);
        unlink(backupName.c_str());
    };
    // Room on the target's disk for its growth, and for the backup where
    // it lies: checked before anything is written.
    const bool backupBeside = DeviceOf(backup) == DeviceOf(target);
    const int64_t growth = std::max<int64_t>(0, newSize - oldSize);
    const int64_t missing = std::max(growth + (backupBeside ? oldSize : 0) - FreeBytes(target),
                                     backupBeside ? int64_t{0} : oldSize - FreeBytes(backup));
    if (missing > 0) {
        dropBackup();
        FMissingBytes = missing;
        NameNewContent();  // the complete output stays the user's
        return keepOld(ENOSPC);
    }
    int error = 0;
    try {
        error = CopyBytes(target, backup, oldSize, FCopyProgress);
        if (error == 0 && plan.sync) error = SyncTelling(backup, oldSize, FCopyProgress);
    } catch (...) {
        dropBackup();  // stopped before the target was touched
        FOldContentKept = true;
        throw;
    }
    if (error != 0 || !NameNewContent()) {
        if (error == 0) error = errno;
        dropBackup();
        return keepOld(error);
    }
    // From here on both files have names that a signal leaves on disk.
    FBackup = backupName;
    SetCopyNote(std::string(program_invocation_short_name) + ": \"" +
                ExpandFileName(plan.fileName) + "\" is incomplete; its old content is in \"" +
                ExpandFileName(FBackup) + "\"; the new content is in \"" +
                ExpandFileName(FKeptOutput) + "\"\n");
    bool done = false;
    try {
        done = OverwriteTarget(backup, oldSize, newSize);
    } catch (...) {
        ClearCopyNote();
        close(backup);
        throw;
    }
    ClearCopyNote();
    close(backup);
    if (done) {
        // Freeing two large files takes a while too.
        save_steps::WhileTelling(
            [this] {
                unlink(FBackup.c_str());
                unlink(FKeptOutput.c_str());
                return 0;
            },
            newSize, FCopyProgress);
        FBackup.clear();
        FKeptOutput.clear();
    }
    return done;
}

bool TReplacingFileStream::Commit() {
    if (!Flush()) return false;
    TPlan& plan = *FPlan;
    const auto fail = [this](int error) {
        RecordError(error);
        return false;
    };
    if (plan.sync && plan.regular) {
        if (const int error = SyncTelling(Handle(), Size(), FCopyProgress); error != 0)
            return fail(error);
    }
    if (plan.kind == TPlan::TKind::InPlace) return Close();

    if (plan.kind == TPlan::TKind::Replace) {
        if (plan.unnamed && !plan.targetExists &&
            linkat(AT_FDCWD, DescriptorPath(Handle()).c_str(), AT_FDCWD, plan.target.c_str(),
                   AT_SYMLINK_FOLLOW) == 0) {
            plan.unnamed = false;
        } else {
            if (plan.unnamed) {
                // A name of its own first, then the rename puts it in place
                // at once.
                for (int attempt = 0; attempt < 100 && plan.temporaryName.empty(); ++attempt) {
                    const std::string name = TemporaryName(FolderOf(plan.target), "tmp");
                    SetPending(name);
                    if (linkat(AT_FDCWD, DescriptorPath(Handle()).c_str(), AT_FDCWD, name.c_str(),
                               AT_SYMLINK_FOLLOW) == 0) {
                        plan.temporaryName = name;
                    } else {
                        ClearPending();
                        if (errno != EEXIST) return fail(errno);
                    }
                }
                if (plan.temporaryName.empty()) return fail(EEXIST);
            }
            if (rename(plan.temporaryName.c_str(), plan.target.c_str()) != 0) {
                const int error = errno;
                // A bind-mounted file, another user's file in a sticky
                // folder: what a rename cannot do, a copy can.
                if (!plan.targetExists ||
                    (error != EBUSY && error != EPERM && error != EACCES && error != EXDEV))
                    return fail(error);
                plan.kind = TPlan::TKind::CopyIn;
            } else {
                plan.temporaryName.clear();
                ClearPending();
            }
        }
    }
    if (plan.kind == TPlan::TKind::CopyIn && !CopyIntoTarget()) {
        Close();
        return false;
    }
    if (plan.sync) {
        const std::string folder = FolderOf(plan.target);
        if (const int error = save_steps::WhileTelling(
                [&folder] { return SyncFolder(folder) ? 0 : errno; }, Size(), FCopyProgress);
            error != 0)
            return fail(error);
    }
    // The last close of a copy's own new content frees it, which for some
    // GB takes a while as well.
    bool closed = true;
    const int64_t size = Size();
    save_steps::WhileTelling(
        [this, &closed] {
            closed = Close();
            return 0;
        },
        size, FCopyProgress);
    return closed;
}

}  // namespace bq
