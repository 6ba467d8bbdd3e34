#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <utility>

#include "bytequill/errors.h"
#include "platform/posix/own_folder.h"
#include "platform/posix/path_walk.h"
#include "platform/posix/stop_signals.h"
#include "platform/replacing_file_stream.h"
#include "platform/replacing_steps.h"
#include "platform/save_steps.h"
#include "platform/sysutils.h"

namespace bq {

using namespace posix;

namespace {

// The permission bits a new file gets: 0666 less the umask. Read from the
// system rather than by setting the umask, which other threads share.
mode_t NewFileMode() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Umask:"))
            return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    const mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}

int SyncFolderHandle(int folder) {
    return openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool SyncFolder(int folder) {
    const TDescriptor handle(SyncFolderHandle(folder));
    return handle && fsync(handle.Get()) == 0;
}

std::string DescriptorPath(int handle) {
    return "/proc/self/fd/" + std::to_string(handle);
}

// Gives the open file HANDLE the name LEAF in FOLDER: through /proc, or
// where there is none, from the descriptor itself (which the kernel allows
// only to root).
bool LinkInto(int handle, int folder, const std::string& leaf) {
    if (linkat(AT_FDCWD, DescriptorPath(handle).c_str(), folder, leaf.c_str(), AT_SYMLINK_FOLLOW) ==
        0)
        return true;
    if (errno != ENOENT) return false;
    return linkat(handle, "", folder, leaf.c_str(), AT_EMPTY_PATH) == 0;
}

// Gives HANDLE a new name of the writer's own of KIND in FOLDER; PENDING
// marks the name for the stop handlers before it exists. The name, or ""
// with errno set.
std::string LinkUnderOwnName(int handle, int folder, std::string_view kind, bool pending) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string leaf = OwnLeaf(kind);
        if (pending) SetPending(folder, leaf);
        if (LinkInto(handle, folder, leaf)) return leaf;
        if (pending) ClearPending();
        if (errno != EEXIST) return {};
    }
    return {};  // errno is still EEXIST
}

// Whether an unnamed file can be given a name later: /proc shows it.
bool CanBeNamed(int handle) {
    struct stat shown {
    }, opened{};
    return stat(DescriptorPath(handle).c_str(), &shown) == 0 && fstat(handle, &opened) == 0 &&
           shown.st_ino == opened.st_ino && shown.st_dev == opened.st_dev;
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
    std::string fileName;    // as the user gave it
    std::string target;      // links followed, for messages
    TDescriptor folder;      // the target's folder
    TDescriptor syncFolder;  // the same, opened for reading where it may be, to be synced
    std::string folderName;  // for messages, "" for the root
    std::string leaf;        // the target's name in it
    bool targetExists = false;
    struct stat targetStatus {};
    bool regular = true;  // the target is a regular file
    bool sync = true;
    int waitSeconds = 30;
    // An existing regular target, opened once and checked to be the file
    // the name led to; every later step on the target uses it.
    TDescriptor targetHandle;
    int targetOpenError = 0;  // why it could not be opened
    // The writer's own folder, made only once a named file is needed
    // (OwnFolder); the new content's name there while it has one; none
    // while it is an unnamed file (O_TMPFILE) in the target's folder.
    TOwnFolder own;
    std::string temporaryLeaf;
    bool unnamed = false;
    // The backup of a copy into the target and the kept new content, in
    // OWN as well.
    std::string backupLeaf, keptLeaf;
    std::vector<TLeftover> leftovers;
    TCopyProgress copyProgress;
    std::function<void()> waiting;
    // What the user is told of a write that fell short: the old content's
    // backup and the kept new content, where they stay, and why.
    std::string backup, keptOutput;
    bool oldContentKept = false;
    int64_t missingBytes = 0;
    bool lockHeld = false;
    bool nameReplaced = false;
    // SIGINT, SIGTERM and SIGHUP handlers, installed for the plan's life
    // unless the caller owns its signals.
    save_steps::TStopHandlersHeld handlers;
};

namespace {

using TPlan = TReplacingFileStream::TPlan;

// PLAN's own folder, made beside the target when it is first needed; false
// with errno set when it cannot be.
bool OwnFolder(TPlan& plan) {
    if (plan.own.folder) return true;
    std::optional<TOwnFolder> beside = OwnFolderBeside(plan.folder.Get(), plan.folderName, true);
    if (!beside) return false;
    plan.own = std::move(*beside);
    if (plan.own.parent)
        SetOwnFolderPending(plan.own.folder.Get(), plan.own.parent.Get(), plan.own.leaf);
    return true;
}

// Opens the file that takes the new content, 0600 and held under this
// writer's lock: unnamed in FOLDER where the file system allows, so that no
// signal, not even SIGKILL, can leave it behind, and no folder of the
// writer's own is needed; otherwise named in the own folder. -1 with errno
// set when the folder takes no new file.
int OpenNewContent(TPlan& plan, int folder) {
    // Read and write: a copy into the target reads it back.
    const int handle = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (handle >= 0 && CanBeNamed(handle)) {
        plan.unnamed = true;
        flock(handle, LOCK_EX | LOCK_NB);  // nobody else can see it yet
        return handle;
    }
    // Without /proc (a container, a chroot) an unnamed file could not be
    // given its name: a named one, private in the own folder, instead.
    if (handle >= 0)
        close(handle);
    else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return -1;
    if (!OwnFolder(plan)) return -1;
    // A signal before the name is set leaves a file that no writer holds,
    // which the next write removes.
    const int named = CreateOwnFile(plan.own.folder.Get(), "tmp", plan.temporaryLeaf);
    if (named < 0) return -1;
    SetPending(plan.own.folder.Get(), plan.temporaryLeaf);
    return named;
}

// Opens the existing regular TARGET for the copy into it, with no link
// followed, and makes sure that it is the file that resolving the name
// found: false when another file took the name in between.
bool OpenTarget(TPlan& plan, const TResolved& target) {
    const int handle = openat(target.folder.Get(), target.leaf.c_str(),
                              O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (handle < 0 && errno != ELOOP) {
        plan.targetOpenError = errno;  // a rename may still do; a copy cannot
        return true;
    }
    struct stat status {};
    if (handle < 0 || fstat(handle, &status) != 0 || status.st_dev != target.status.st_dev ||
        status.st_ino != target.status.st_ino) {
        if (handle >= 0) close(handle);
        return false;
    }
    plan.targetHandle.Reset(handle);
    return true;
}

// The files of /proc and /sys are the kernel's settings and reports, never
// a place for an image.
void RefuseKernelFiles(const TResolved& target, const std::string& fileName) {
    struct statfs system {};
    if (fstatfs(target.folder.Get(), &system) != 0) return;
    if (system.f_type == PROC_SUPER_MAGIC)
        RaiseCreateError(fileName,
                         "It is one of the kernel's own files (/proc), not a file to write an "
                         "image to");
    if (system.f_type == SYSFS_MAGIC)
        RaiseCreateError(fileName,
                         "It is one of the kernel's own files (/sys), not a file to write an "
                         "image to");
}

// Walks FILENAME and opens an existing regular target. Another writer of
// the same target may put its output in place between the two: the name
// is then walked again, as often as that happens within reason, and only a
// name that keeps changing is refused.
TResolved ResolveAndOpen(TPlan& plan, const std::string& fileName) {
    for (int attempt = 0;; ++attempt) {
        TResolved target = Resolve(fileName);
        if (target.descriptor < 0) RefuseKernelFiles(target, fileName);
        if (!target.exists || target.descriptor >= 0 || !S_ISREG(target.status.st_mode))
            return target;
        // Replacing a file one may not write would go round its permissions.
        if (faccessat(target.folder.Get(), target.leaf.c_str(), W_OK, 0) != 0)
            RaiseCreateError(fileName, errno);
        if (OpenTarget(plan, target)) return target;
        if (attempt == 1000)
            RaiseCreateError(fileName, "The file was replaced by another while it was opened");
    }
}

// Opens a target that is no regular file (a device, a FIFO) to be written
// in place. A FIFO is opened without blocking, as often as it takes for a
// reader to come within WAITSECONDS.
int OpenSpecialFile(const TResolved& target, const std::string& fileName, int waitSeconds) {
    const bool fifo = S_ISFIFO(target.status.st_mode);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    for (int round = 0;; ++round) {
        const int handle = openat(
            target.folder.Get(), target.leaf.c_str(),
            O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (fifo ? O_NONBLOCK : 0));
        if (handle >= 0) {
            // Written as any file is from here on: a full pipe waits for
            // its reader.
            if (fifo) fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) & ~O_NONBLOCK);
            return handle;
        }
        if (!fifo || errno != ENXIO) RaiseCreateError(fileName, errno);
        if (std::chrono::steady_clock::now() >= deadline)
            RaiseCreateError(fileName, "No process read the FIFO within " +
                                           std::to_string(waitSeconds) + " s (--wait)");
        usleep(round < 10 ? 10000 : 100000);
    }
}

// A target written in place: an open descriptor of this process (written
// where it stands, as any write to it would be: a pipe goes on to its
// reader, a log keeps the lines around it), or a file that is no regular
// file.
void PlanInPlace(TPlan& plan, const TResolved& target, int waitSeconds) {
    plan.kind = TPlan::TKind::InPlace;
    if (target.descriptor >= 0) {
        const int flags = fcntl(target.descriptor, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) RaiseCreateError(plan.fileName, EBADF);
        plan.handle = fcntl(target.descriptor, F_DUPFD_CLOEXEC, 0);
        if (plan.handle < 0) RaiseCreateError(plan.fileName, errno);
        struct stat status {};
        plan.regular = fstat(plan.handle, &status) == 0 && S_ISREG(status.st_mode);
        return;
    }
    plan.handle = OpenSpecialFile(target, plan.fileName, waitSeconds);
    struct stat status {};
    if (fstat(plan.handle, &status) != 0 || status.st_ino != target.status.st_ino ||
        status.st_dev != target.status.st_dev)
        RaiseCreateError(plan.fileName, "The file was replaced by another while it was opened");
    plan.regular = false;
}

// What stopped writes left for TARGET: the own folder beside it and its
// folder in the runtime folder are only looked into here, and go again
// once empty.
void TakeLeftovers(TPlan& plan, const TResolved& target) {
    if (std::optional<TOwnFolder> earlier =
            OwnFolderBeside(target.folder.Get(), target.folderName, false);
        earlier && earlier->parent) {
        CollectLeftovers(*earlier, plan.leftovers);
        RemoveIfEmpty(*earlier);
    }
    if (!target.exists) return;
    std::string ignored;
    if (std::optional<TOwnFolder> earlier = RuntimeFolderOf(target.status, false, ignored)) {
        CollectLeftovers(*earlier, plan.leftovers);
        RemoveIfEmpty(*earlier);
    }
}

// A folder that takes no new file (ERROR), around a file that may be
// written: the new content waits in the runtime folder and is copied in. A
// full disk or quota is no such case: the target stays as it was.
void PlanInRuntimeFolder(TPlan& plan, int error) {
    if (!plan.targetExists || (error != EACCES && error != EPERM && error != EROFS))
        RaiseCreateError(plan.fileName, error);
    std::string why;
    std::optional<TOwnFolder> runtime = RuntimeFolderOf(plan.targetStatus, true, why);
    if (!runtime)
        RaiseCreateError(plan.fileName, SysErrorMessage(error) +
                                            (why.empty() ? "" : "; for its new content, " + why));
    plan.own = std::move(*runtime);
    SetOwnFolderPending(plan.own.folder.Get(), plan.own.parent.Get(), plan.own.leaf);
    plan.handle = OpenNewContent(plan, plan.own.folder.Get());
    if (plan.handle < 0) {
        RemoveIfEmpty(plan.own);
        RaiseCreateError(plan.fileName, error);
    }
    plan.kind = TPlan::TKind::CopyIn;
}

std::unique_ptr<TPlan> MakePlan(const std::string& fileName, bool sync, int waitSeconds) {
    auto plan = std::make_unique<TPlan>();
    plan->fileName = fileName;
    plan->sync = sync;
    plan->waitSeconds = waitSeconds;
    TResolved target = ResolveAndOpen(*plan, fileName);
    plan->target = target.name;
    plan->targetExists = target.exists;
    plan->targetStatus = target.status;
    if (target.descriptor >= 0 || (target.exists && !S_ISREG(target.status.st_mode))) {
        PlanInPlace(*plan, target, waitSeconds);
        return plan;
    }
    TakeLeftovers(*plan, target);
    plan->folder = std::move(target.folder);
    // Opened now, so that no shortage of descriptors fails the write once
    // the target has its new content.
    if (sync) plan->syncFolder = TDescriptor(SyncFolderHandle(plan->folder.Get()));
    plan->folderName = target.folderName;
    plan->leaf = target.leaf;

    plan->handle = OpenNewContent(*plan, plan->folder.Get());
    if (plan->handle < 0) {
        const int error = errno;
        RemoveIfEmpty(plan->own);
        PlanInRuntimeFolder(*plan, error);
        return plan;
    }
    if (target.exists) {
        // A rename must neither change the file's owner or group nor split
        // its hard links; where it would, the content is copied in, and the
        // backup goes beside it.
        const bool sameOwners =
            fchown(plan->handle, target.status.st_uid, target.status.st_gid) == 0;
        if (!sameOwners || target.status.st_nlink > 1) plan->kind = TPlan::TKind::CopyIn;
    }
    return plan;
}

}  // namespace

void TReplacingFileStream::TPlanDeleter::operator()(TPlan* plan) const noexcept {
    delete plan;
}

TReplacingFileStream::TPlanPointer TReplacingSteps::MakePlan(TReplaceRequest request) {
    // Before any file of the write's own is made, so that none is left.
    save_steps::TStopHandlersHeld handlers(request.handleSignals, posix::InstallStopHandlers,
                                           posix::RemoveStopHandlers);
    std::unique_ptr<TPlan> plan = bq::MakePlan(request.fileName, request.sync, request.waitSeconds);
    plan->handlers = std::move(handlers);
    plan->copyProgress = std::move(request.copyProgress);
    plan->waiting = std::move(request.waiting);
    return TReplacingFileStream::TPlanPointer(plan.release());
}

int TReplacingSteps::Descriptor(const TPlan& plan) {
    return plan.handle;
}

std::vector<TLeftover> TReplacingSteps::TakeLeftovers(TPlan& plan) {
    return std::move(plan.leftovers);
}

void TReplacingSteps::Discard(TPlan& plan) noexcept {
    if (!plan.temporaryLeaf.empty()) {
        unlinkat(plan.own.folder.Get(), plan.temporaryLeaf.c_str(), 0);
        ClearPending();
    }
    RemoveIfEmpty(plan.own);
}

TWriteFailure TReplacingSteps::Failure(const TPlan& plan, int error) {
    TWriteFailure failure;
    failure.error = error;
    failure.incomplete = !plan.backup.empty();
    failure.oldContentKept = plan.oldContentKept;
    failure.backup = plan.backup;
    failure.keptOutput = plan.keptOutput;
    failure.missingBytes = plan.missingBytes;
    failure.lockHeld = plan.lockHeld;
    failure.nameReplaced = plan.nameReplaced;
    if (plan.lockHeld || plan.nameReplaced) failure.target = plan.target;
    return failure;
}

namespace {

// Copies the first COUNT bytes of FROM to the start of TO, telling
// PROGRESS after every piece: 0, the errno of what failed, or
// kStoppedBySignal when STOPPABLE and a stop signal was marked.
int CopyBytes(int from, int to, int64_t count, const TCopyProgress& progress,
              bool stoppable = true) {
    static constexpr size_t kPiece = size_t{1} << 20;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kPiece);
    for (off_t offset = 0; offset < count;) {
        if (stoppable && TSignalsDeferred::Stopping()) return kStoppedBySignal;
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
    return stoppable && TSignalsDeferred::Stopping() ? kStoppedBySignal : 0;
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

int SyncTelling(int handle, int64_t size, const TCopyProgress& progress) {
    return save_steps::WhileTelling([handle] { return fsync(handle) == 0 ? 0 : errno; }, size,
                                    progress);
}

// Takes the exclusive lock on TARGET, waiting at most WAITSECONDS while
// another process holds one; WAITING is told once when it waits, and
// PROGRESS is told every tenth of a second meanwhile and may raise. 0,
// EWOULDBLOCK when the wait ran out, kStoppedBySignal, or the error.
int LockTarget(int target, int waitSeconds, const std::function<void()>& waiting,
               const TCopyProgress& progress, int64_t size) {
    if (flock(target, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK) return errno;
    if (waiting) waiting();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    for (int round = 0;; ++round) {
        if (TSignalsDeferred::Stopping()) return kStoppedBySignal;
        if (std::chrono::steady_clock::now() >= deadline) return EWOULDBLOCK;
        usleep(round < 10 ? 10000 : 100000);
        if (flock(target, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK) return errno;
        if (progress) progress(0, size);
    }
}

}  // namespace

namespace {

// The complete new content gets a name before the target is touched, so
// that it is never lost with the unnamed file.
bool NameNewContent(TReplacingFileStream& stream, TPlan& plan) {
    if (!OwnFolder(plan)) return false;
    const int folder = plan.own.folder.Get();
    if (!plan.temporaryLeaf.empty()) {
        const std::string leaf = OwnLeaf("new");
        if (renameat(folder, plan.temporaryLeaf.c_str(), folder, leaf.c_str()) != 0) return false;
        plan.temporaryLeaf.clear();
        ClearPending();
        plan.keptLeaf = leaf;
        plan.keptOutput = plan.own.NameOf(leaf);
        return true;
    }
    plan.keptLeaf = LinkUnderOwnName(TReplacingSteps::Handle(stream), folder, "new", false);
    if (plan.keptLeaf.empty()) return false;
    plan.keptOutput = plan.own.NameOf(plan.keptLeaf);
    return true;
}

void DropKeptOutput(TPlan& plan) {
    if (plan.keptLeaf.empty()) return;
    unlinkat(plan.own.folder.Get(), plan.keptLeaf.c_str(), 0);
    plan.keptLeaf.clear();
    plan.keptOutput.clear();
}

// The old content is in BACKUP; the new one goes over it. Whatever stops
// the copy, a failure, the progress raising or a signal, the old content is
// put back where it can be; what could not be is left named for the user.
bool OverwriteTarget(TReplacingFileStream& stream, TPlan& plan, int backup, int64_t oldSize,
                     int64_t newSize) {
    const int target = plan.targetHandle.Get();
    // A copy that failed keeps its complete output named for the user; one
    // stopped on purpose keeps nothing but the old content.
    const auto restore = [&](bool keepOutput) {
        int error = CopyBytes(backup, target, oldSize, {}, false);
        if (error == 0 && ftruncate(target, oldSize) != 0) error = errno;
        if (error == 0 && fsync(target) != 0) error = errno;
        if (error != 0) return;  // the target is incomplete; the backup says where the old is
        unlinkat(plan.own.folder.Get(), plan.backupLeaf.c_str(), 0);
        plan.backup.clear();
        plan.oldContentKept = true;
        if (!keepOutput) DropKeptOutput(plan);
    };
    int error = 0;
    try {
        error = CopyBytes(TReplacingSteps::Handle(stream), target, newSize, plan.copyProgress);
        if (error == 0 && ftruncate(target, newSize) != 0) error = errno;
        if (error == 0 && plan.sync) error = SyncTelling(target, newSize, plan.copyProgress);
        if (error == 0 && TSignalsDeferred::Stopping()) error = kStoppedBySignal;
    } catch (...) {
        restore(false);
        throw;
    }
    if (error == 0) return true;
    TReplacingSteps::RecordError(stream, error == kStoppedBySignal ? EINTR : error);
    restore(error != kStoppedBySignal);
    return false;
}

bool CopyIntoTargetDeferred(TReplacingFileStream& stream, TPlan& plan);

bool CopyIntoTarget(TReplacingFileStream& stream, TPlan& plan) {
    const TSignalsDeferred deferred;
    const bool done = CopyIntoTargetDeferred(stream, plan);
    if (TSignalsDeferred::Stopping()) {
        // The old content is back, or both contents have names: say which,
        // and end as the signal asked.
        const std::string shown = "\"" + ExpandFileName(plan.fileName) + "\"";
        std::string note = std::string(program_invocation_short_name) + ": " + shown;
        if (done) {
            note += " has its new content: the signal came once the copy was complete\n";
        } else if (plan.backup.empty()) {
            DropKeptOutput(plan);
            note += " keeps its old content\n";
        } else {
            note += " is incomplete; its old content is in \"" + plan.backup +
                    "\"; the new content is in \"" + plan.keptOutput + "\"\n";
        }
        RemoveIfEmpty(plan.own);
        TSignalsDeferred::EndWith(note);
    }
    return done;
}

// The old content stays, and ERROR is recorded: false, for the step to
// return.
bool KeepOld(TReplacingFileStream& stream, TPlan& plan, int error) {
    TReplacingSteps::RecordError(stream, error == kStoppedBySignal ? EINTR : error);
    plan.oldContentKept = true;
    return false;
}

// Locks the target for the one copy into it at a time: a second writer
// waits here, for a while. OLD is then the target's status, NEWSIZE the new
// content's size.
bool LockForTheCopy(TReplacingFileStream& stream, TPlan& plan, struct stat& old, int64_t& newSize) {
    if (!plan.targetHandle) return KeepOld(stream, plan, plan.targetOpenError);
    const int target = plan.targetHandle.Get();
    struct stat fresh {};
    if (fstat(target, &old) != 0 || fstat(TReplacingSteps::Handle(stream), &fresh) != 0)
        return KeepOld(stream, plan, errno);
    try {
        if (const int error = LockTarget(target, plan.waitSeconds, plan.waiting, plan.copyProgress,
                                         fresh.st_size);
            error != 0) {
            plan.lockHeld = error == EWOULDBLOCK;
            return KeepOld(stream, plan, error);
        }
    } catch (...) {
        plan.oldContentKept = true;
        throw;
    }
    if (fstat(target, &old) != 0) return KeepOld(stream, plan, errno);
    newSize = fresh.st_size;
    return true;
}

// The bytes that the disks lack for the copy: the target's growth from
// OLDSIZE to NEWSIZE on its own, and the backup of the old content on
// BACKUP's, which may be the same.
int64_t MissingBytes(int target, int backup, int64_t oldSize, int64_t newSize) {
    const bool backupBeside = DeviceOf(backup) == DeviceOf(target);
    const int64_t growth = std::max<int64_t>(0, newSize - oldSize);
    return std::max(growth + (backupBeside ? oldSize : 0) - FreeBytes(target),
                    backupBeside ? int64_t{0} : oldSize - FreeBytes(backup));
}

// Copies the target's old content, OLDSIZE bytes, into BACKUP, where the
// new content is; named "tmp" until it is complete, so that one cut short
// is removed as any temporary file. Room on the disks is checked before
// anything is written. Once complete, both it and the new content have
// names that a signal leaves on disk.
bool BackUpOldContent(TReplacingFileStream& stream, TPlan& plan, int64_t oldSize, int64_t newSize,
                      TDescriptor& backup) {
    if (!OwnFolder(plan)) return KeepOld(stream, plan, errno);
    const int backupFolder = plan.own.folder.Get();
    backup = TDescriptor(CreateOwnFile(backupFolder, "tmp", plan.backupLeaf));
    if (!backup) return KeepOld(stream, plan, errno);
    const auto dropBackup = [&] {
        unlinkat(backupFolder, plan.backupLeaf.c_str(), 0);
        plan.backupLeaf.clear();
    };
    if (const int64_t missing =
            MissingBytes(plan.targetHandle.Get(), backup.Get(), oldSize, newSize);
        missing > 0) {
        dropBackup();
        plan.missingBytes = missing;
        NameNewContent(stream, plan);  // the complete output stays the user's
        return KeepOld(stream, plan, ENOSPC);
    }
    int error = 0;
    try {
        error = CopyBytes(plan.targetHandle.Get(), backup.Get(), oldSize, plan.copyProgress);
        if (error == 0 && plan.sync) error = SyncTelling(backup.Get(), oldSize, plan.copyProgress);
    } catch (...) {
        dropBackup();  // stopped before the target was touched
        plan.oldContentKept = true;
        throw;
    }
    // Complete: from here on it is the old content, which stays the user's.
    const std::string backupLeaf = OwnLeaf("bak");
    if (error == 0 &&
        renameat(backupFolder, plan.backupLeaf.c_str(), backupFolder, backupLeaf.c_str()) != 0)
        error = errno;
    if (error != 0 || !NameNewContent(stream, plan)) {
        if (error == 0) error = errno;
        dropBackup();
        return KeepOld(stream, plan, error);
    }
    plan.backupLeaf = backupLeaf;
    plan.backup = plan.own.NameOf(backupLeaf);
    return true;
}

// Whether the name the user gave still leads to OLD, the file written.
bool StillNamed(const TPlan& plan, const struct stat& old) {
    try {
        const TResolved now = Resolve(plan.fileName);
        return now.exists && now.status.st_dev == old.st_dev && now.status.st_ino == old.st_ino;
    } catch (const Exception&) {
        // Out of descriptors, say: the last part at least must still be it.
        struct stat named {};
        return fstatat(plan.folder.Get(), plan.leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               named.st_dev == old.st_dev && named.st_ino == old.st_ino;
    }
}

bool CopyIntoTargetDeferred(TReplacingFileStream& stream, TPlan& plan) {
    struct stat old {};
    int64_t newSize = 0;
    if (!LockForTheCopy(stream, plan, old, newSize)) return false;
    const int64_t oldSize = old.st_size;
    TDescriptor backup;
    if (!BackUpOldContent(stream, plan, oldSize, newSize, backup)) return false;
    if (!OverwriteTarget(stream, plan, backup.Get(), oldSize, newSize)) return false;

    // The name the user gave must still lead to the file written: where
    // the target's owner put another file or a link in its place meanwhile,
    // the output is in a file that nobody reaches, and the user is told so
    // and where the new content is.
    unlinkat(plan.own.folder.Get(), plan.backupLeaf.c_str(), 0);
    plan.backup.clear();
    if (!StillNamed(plan, old)) {
        plan.nameReplaced = true;
        return false;
    }
    // Freeing a large file takes a while too.
    save_steps::WhileTelling(
        [&] {
            DropKeptOutput(plan);
            return 0;
        },
        newSize, plan.copyProgress);
    return true;
}

// The new content was private while it was written; now it takes the
// target's owner, group and permission bits as they are at this moment (a
// chmod made during the write holds), or those of a new file. False where
// the owner or group cannot be given: then the content is copied in.
bool TakeTargetsOwnersAndMode(TReplacingFileStream& stream, const TPlan& plan) {
    const int handle = TReplacingSteps::Handle(stream);
    if (!plan.targetExists) {
        fchmod(handle, NewFileMode());
        return true;
    }
    struct stat now = plan.targetStatus;
    if (!plan.targetHandle || fstat(plan.targetHandle.Get(), &now) != 0) {
        struct stat named {};
        if (fstatat(plan.folder.Get(), plan.leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == plan.targetStatus.st_dev && named.st_ino == plan.targetStatus.st_ino)
            now = named;
    }
    struct stat fresh {};
    if (fstat(handle, &fresh) != 0) return false;
    // The owner first: a change of owner clears the set-user-ID bits.
    if ((fresh.st_uid != now.st_uid || fresh.st_gid != now.st_gid) &&
        fchown(handle, now.st_uid, now.st_gid) != 0)
        return false;
    fchmod(handle, now.st_mode & 07777);
    return true;
}

}  // namespace

namespace {

// Gives the unnamed new content a name of its own in the own folder, so
// that the rename can then put it in place at once: 0, or the error.
int NameForTheRename(TReplacingFileStream& stream, TPlan& plan) {
    if (!OwnFolder(plan)) return errno;
    plan.temporaryLeaf =
        LinkUnderOwnName(TReplacingSteps::Handle(stream), plan.own.folder.Get(), "tmp", true);
    return plan.temporaryLeaf.empty() ? errno : 0;
}

// Puts the new content in the target's place by a link (a new target) or
// a rename: 0, or the error. Where a rename cannot (a bind-mounted file,
// another user's file in a sticky folder), PLAN turns to a copy.
int RenameIntoPlace(TReplacingFileStream& stream, TPlan& plan) {
    const int folder = plan.folder.Get();
    if (plan.unnamed && !plan.targetExists &&
        LinkInto(TReplacingSteps::Handle(stream), folder, plan.leaf)) {
        plan.unnamed = false;
        return 0;
    }
    if (plan.unnamed) {
        if (const int error = NameForTheRename(stream, plan); error != 0) return error;
    }
    if (renameat(plan.own.folder.Get(), plan.temporaryLeaf.c_str(), folder, plan.leaf.c_str()) ==
        0) {
        plan.temporaryLeaf.clear();
        ClearPending();
        return 0;
    }
    const int error = errno;
    if (!plan.targetExists ||
        (error != EBUSY && error != EPERM && error != EACCES && error != EXDEV))
        return error;
    fchmod(TReplacingSteps::Handle(stream), 0600);
    plan.kind = TPlan::TKind::CopyIn;
    return 0;
}

int SyncTargetsFolder(const TPlan& plan, int64_t size) {
    return save_steps::WhileTelling(
        [&plan] {
            if (plan.syncFolder) return fsync(plan.syncFolder.Get()) == 0 ? 0 : errno;
            return SyncFolder(plan.folder.Get()) ? 0 : errno;
        },
        size, plan.copyProgress);
}

// The last close of a copy's own new content frees it, which for some GB
// takes a while as well.
bool CloseTelling(TReplacingFileStream& stream, const TPlan& plan) {
    bool closed = true;
    const int64_t size = stream.Size();
    save_steps::WhileTelling(
        [&] {
            closed = stream.Close();
            return 0;
        },
        size, plan.copyProgress);
    return closed;
}

}  // namespace

bool TReplacingSteps::PutInPlace(TReplacingFileStream& stream, TPlan& plan) {
    const auto fail = [&](int error) {
        TReplacingSteps::RecordError(stream, error);
        return false;
    };
    if (plan.sync && plan.regular) {
        if (const int error =
                SyncTelling(TReplacingSteps::Handle(stream), stream.Size(), plan.copyProgress);
            error != 0)
            return fail(error);
    }
    if (plan.kind == TPlan::TKind::InPlace) return stream.Close();

    if (plan.kind == TPlan::TKind::Replace && !TakeTargetsOwnersAndMode(stream, plan))
        plan.kind = TPlan::TKind::CopyIn;
    if (plan.kind == TPlan::TKind::Replace) {
        if (const int error = RenameIntoPlace(stream, plan); error != 0) return fail(error);
    }
    if (plan.kind == TPlan::TKind::CopyIn && !CopyIntoTarget(stream, plan)) {
        stream.Close();
        return false;
    }
    if (plan.sync) {
        if (const int error = SyncTargetsFolder(plan, stream.Size()); error != 0)
            return fail(error);
    }
    return CloseTelling(stream, plan);
}

std::string TargetIdentity(const std::string& fileName) {
    const TResolved target = Resolve(fileName, true);
    struct stat status = target.status;
    if (target.descriptor >= 0 && fstat(target.descriptor, &status) != 0)
        RaiseCreateError(fileName, errno);
    if (target.descriptor >= 0 || target.exists)
        return "file " + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    if (fstat(target.folder.Get(), &status) != 0) RaiseCreateError(fileName, errno);
    return "new " + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + "/" +
           target.leaf;
}

}  // namespace bq
