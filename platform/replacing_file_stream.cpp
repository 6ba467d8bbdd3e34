#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/errors.h"
#include "platform/replacing_file_stream.h"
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

// The one named temporary file that a signal must not leave behind. Only
// used where the file system has no unnamed files; a signal handler can
// reach nothing but such a fixed place, so it lives outside any call.
char gPendingName[4096];
volatile sig_atomic_t gPending = 0;

void RemovePendingAndRaise(int signal) {
    if (gPending != 0) unlink(gPendingName);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigaction(signal, &standard, nullptr);
    raise(signal);
}

void SetPending(const std::string& name) {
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
    gPending = 0;
    std::snprintf(gPendingName, sizeof gPendingName, "%s", name.c_str());
    gPending = 1;
}

void ClearPending() {
    gPending = 0;
}

// A short name of its own in FOLDER, so that a target's name of any length
// leaves room for it.
std::string TemporaryName(const std::string& folder) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    std::string name = folder + "/.bytequill-";
    for (int i = 0; i < 8; ++i) name += kDigits[random() % 36];
    return name;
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
    bool incompleteOnFailure = false;
    bool sync = true;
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
        const std::string name = TemporaryName(folder);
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
        plan->handle = open(target.name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        if (plan->handle < 0) RaiseCreateError(fileName, errno);
        plan->regular = false;
        plan->kind = TPlan::TKind::InPlace;
        return plan;
    }
    // Replacing a file one may not write would go round its permissions.
    if (target.exists && access(target.name.c_str(), W_OK) != 0) RaiseCreateError(fileName, errno);

    plan->handle = OpenNewContent(*plan, FolderOf(target.name));
    if (plan->handle < 0) {
        const int error = errno;
        // A folder that takes no new file, around a file that may be
        // written: into the file itself. A full disk or quota is no such
        // case: the target stays as it was.
        if (!target.exists || (error != EACCES && error != EPERM))
            RaiseCreateError(fileName, error);
        plan->handle = open(target.name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        if (plan->handle < 0) RaiseCreateError(fileName, errno);
        plan->kind = TPlan::TKind::InPlace;
        plan->incompleteOnFailure = true;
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

TReplacingFileStream::TReplacingFileStream(const std::string& fileName, bool sync)
    : TReplacingFileStream(MakePlan(fileName, sync)) {}

TReplacingFileStream::TReplacingFileStream(std::unique_ptr<TPlan> plan)
    : THandleStream(plan->handle, true), FPlan(std::move(plan)) {}

TReplacingFileStream::~TReplacingFileStream() {
    Close();
    if (!FPlan->temporaryName.empty() && FKeptOutput != FPlan->temporaryName) {
        unlink(FPlan->temporaryName.c_str());
        ClearPending();
    }
}

TWriteFailure TReplacingFileStream::Failure() const {
    return {LastError(), FPlan->incompleteOnFailure && LastError() != 0, FKeptOutput};
}

// Where the copy into the target failed, the complete output must not be
// lost: it gets a name beside the target, or in the temporary folder.
void TReplacingFileStream::KeepOutput() {
    const std::string folder = FolderOf(FPlan->target);
    if (!FPlan->temporaryName.empty()) {
        FKeptOutput = FPlan->temporaryName;
        ClearPending();
        return;
    }
    for (const std::string& place : {folder, std::filesystem::temp_directory_path().string()}) {
        const std::string name = TemporaryName(place) + ".hex";
        if (linkat(AT_FDCWD, DescriptorPath(Handle()).c_str(), AT_FDCWD, name.c_str(),
                   AT_SYMLINK_FOLLOW) == 0) {
            FKeptOutput = name;
            return;
        }
    }
}

bool TReplacingFileStream::CopyIntoTarget() {
    const int target = open(FPlan->target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (target < 0) {
        RecordError(errno);
        return false;
    }
    static constexpr size_t kChunk = size_t{1} << 20;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
    bool copied = true;
    for (off_t offset = 0;;) {
        const ssize_t got = pread(Handle(), buffer.get(), kChunk, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            RecordError(errno);
            copied = false;
            break;
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(target, buffer.get() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                RecordError(put < 0 ? errno : ENOSPC);
                copied = false;
                break;
            }
            done += put;
        }
        if (!copied) break;
        offset += got;
    }
    if (copied && FPlan->sync && fsync(target) != 0) {
        RecordError(errno);
        copied = false;
    }
    if (close(target) != 0 && copied) {
        RecordError(errno);
        copied = false;
    }
    return copied;
}

bool TReplacingFileStream::Commit() {
    if (!Flush()) return false;
    TPlan& plan = *FPlan;
    const auto fail = [this](int error) {
        RecordError(error);
        return false;
    };
    if (plan.sync && plan.regular && fsync(Handle()) != 0) return fail(errno);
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
                    const std::string name = TemporaryName(FolderOf(plan.target));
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
    // From here on a failure leaves the target cut short.
    if (plan.kind == TPlan::TKind::CopyIn) plan.incompleteOnFailure = true;
    if (plan.kind == TPlan::TKind::CopyIn && !CopyIntoTarget()) {
        KeepOutput();
        Close();
        return false;
    }
    if (plan.sync && !SyncFolder(FolderOf(plan.target))) return fail(errno);
    return Close();
}

}  // namespace bq
