#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "bytequill/errors.h"
#include "platform/replacing_file_stream.h"
#include "platform/replacing_steps.h"
#include "platform/save_steps.h"
#include "platform/sysutils.h"

namespace bq {

namespace {

// The symbolic link hops followed before giving up, as the system does.
constexpr int kMaxLinkHops = 40;

// A descriptor that closes itself.
class TDescriptor {
  public:
    TDescriptor() = default;
    explicit TDescriptor(int handle) : FHandle(handle) {}
    TDescriptor(TDescriptor&& other) noexcept : FHandle(std::exchange(other.FHandle, -1)) {}
    TDescriptor& operator=(TDescriptor&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.FHandle, -1));
        return *this;
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    ~TDescriptor() { Reset(); }

    int Get() const { return FHandle; }
    explicit operator bool() const { return FHandle >= 0; }
    void Reset(int handle = -1) {
        if (FHandle >= 0) close(FHandle);
        FHandle = handle;
    }

  private:
    int FHandle = -1;
};

[[noreturn]] void RaiseCreateError(const std::string& fileName, const std::string& reason) {
    throw EFCreateError("Cannot create file \"" + ExpandFileName(fileName) + "\". " + reason,
                        fileName, reason);
}

[[noreturn]] void RaiseCreateError(const std::string& fileName, int error) {
    RaiseCreateError(fileName, SysErrorMessage(error));
}

// FOLDER's entry NAME, for messages; FOLDER is "" for the root.
std::string JoinName(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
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

std::string UserName(uid_t user) {
    passwd entry{}, *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(user, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return found->pw_name;
    return "uid " + std::to_string(user);
}

// The kernel follows a link in a sticky world-writable folder (/tmp) only
// when the link belongs to the one who follows it or to the folder's owner,
// so that another user cannot point a name there at one's own files. The
// same rule holds for every link on the way, folders as well.
void CheckLinkMayBeFollowed(const std::string& fileName, int folder, const std::string& folderName,
                            const std::string& link, const struct stat& linkStatus) {
    struct stat holder {};
    if (fstat(folder, &holder) != 0) RaiseCreateError(fileName, errno);
    const bool shared = (holder.st_mode & S_ISVTX) != 0 && (holder.st_mode & S_IWOTH) != 0;
    if (!shared || linkStatus.st_uid == geteuid() || linkStatus.st_uid == holder.st_uid) return;
    RaiseCreateError(fileName, "The symbolic link \"" + link + "\" belongs to another user (" +
                                   UserName(linkStatus.st_uid) + ") in the shared folder \"" +
                                   (folderName.empty() ? "/" : folderName) +
                                   "\" and is not followed");
}

std::string ReadLinkAt(int folder, const std::string& name) {
    std::string link(256, '\0');
    for (;;) {
        const ssize_t length = readlinkat(folder, name.c_str(), link.data(), link.size());
        if (length < 0) return {};
        if (static_cast<size_t>(length) < link.size()) {
            link.resize(static_cast<size_t>(length));
            return link;
        }
        link.resize(link.size() * 2);
    }
}

// Where a name led: the folder that holds its last part, opened, and that
// part in it. Every later step on the target goes through the folder's
// descriptor, so no name is looked up twice.
struct TResolved {
    TDescriptor folder;      // an O_PATH descriptor
    std::string folderName;  // the folder as it was met, "" for the root
    std::string leaf;        // the last part, links followed
    std::string name;        // both, for messages
    bool exists = false;
    int descriptor = -1;  // an open descriptor of this process that the name stands for
    struct stat status {};
};

// Walks FILENAME one part at a time from the root or the working folder,
// each folder opened with no link followed; a link met on the way is read
// and walked in turn, where the link rule allows.
TResolved Resolve(const std::string& fileName) {
    TResolved target;
    target.descriptor = DescriptorNamed(fileName);
    if (target.descriptor >= 0) return target;
    if (fileName.empty()) RaiseCreateError(fileName, ENOENT);

    std::vector<std::string> pending;  // the parts still to walk, the next one last
    const auto push = [&pending](const std::string& path) {
        std::vector<std::string> parts;
        for (size_t start = 0; start <= path.size();) {
            const size_t slash = std::min(path.find('/', start), path.size());
            if (slash > start) parts.push_back(path.substr(start, slash - start));
            start = slash + 1;
        }
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    const auto startAtRoot = [&] {
        target.folder.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        target.folderName.clear();
    };
    if (fileName.front() == '/') {
        startAtRoot();
    } else {
        target.folder.Reset(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        target.folderName = ExpandFileName(".");
        if (target.folderName == "/") target.folderName.clear();
    }
    if (!target.folder) RaiseCreateError(fileName, errno);
    push(fileName);
    if (pending.empty()) RaiseCreateError(fileName, EISDIR);

    std::string lastLink;  // the last part's link, when the last part was one
    for (int hops = 0; !pending.empty();) {
        const std::string part = std::move(pending.back());
        pending.pop_back();
        const bool last = pending.empty();
        if (part == "." || part == "..") {
            if (last) RaiseCreateError(fileName, EISDIR);
            if (part == "..") {
                target.folder.Reset(openat(target.folder.Get(), "..",
                                           O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!target.folder) RaiseCreateError(fileName, errno);
                target.folderName.resize(target.folderName.rfind('/') == std::string::npos
                                             ? 0
                                             : target.folderName.rfind('/'));
            }
            continue;
        }
        const std::string shown = JoinName(target.folderName, part);
        if (!last) {
            const int next = openat(target.folder.Get(), part.c_str(),
                                    O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next >= 0) {
                target.folder.Reset(next);
                target.folderName = shown;
                continue;
            }
            if (errno == ENOENT && !lastLink.empty()) break;  // dangling
            if (errno != ENOTDIR && errno != ELOOP) RaiseCreateError(fileName, errno);
        }
        struct stat status {};
        if (fstatat(target.folder.Get(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && !lastLink.empty()) break;  // dangling
            if (errno != ENOENT || !last) RaiseCreateError(fileName, errno);
            target.leaf = part;
            target.name = shown;
            return target;  // a new file
        }
        if (!S_ISLNK(status.st_mode)) {
            if (!last) RaiseCreateError(fileName, ENOTDIR);
            target.leaf = part;
            target.name = shown;
            target.exists = true;
            target.status = status;
            return target;
        }
        CheckLinkMayBeFollowed(fileName, target.folder.Get(), target.folderName, shown, status);
        if (++hops > kMaxLinkHops) RaiseCreateError(fileName, ELOOP);
        const std::string link = ReadLinkAt(target.folder.Get(), part);
        if (link.empty()) RaiseCreateError(fileName, errno != 0 ? errno : ENOENT);
        if (last) lastLink = shown;
        if (link.front() == '/') {
            std::string whole = link;
            for (auto rest = pending.rbegin(); rest != pending.rend(); ++rest) whole += "/" + *rest;
            target.descriptor = DescriptorNamed(whole);
            if (target.descriptor >= 0) return target;
            startAtRoot();
            if (!target.folder) RaiseCreateError(fileName, errno);
        }
        push(link);
    }
    // As GNU cp: a new file is never made at the far end of a link.
    if (!lastLink.empty())
        RaiseCreateError(fileName,
                         "Not writing through the dangling symbolic link \"" + lastLink + "\"");
    RaiseCreateError(fileName, EISDIR);  // the name ended in a folder
}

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

// --- Signals ---------------------------------------------------------------
//
// A handler can reach nothing but fixed places, so what it needs lives
// outside any call, and only while a write runs:
// - the one named temporary file that SIGINT, SIGTERM and SIGHUP must not
//   leave behind (removed by the handler, which then ends the process);
// - during the copy into a target, only a mark: the copy sees it, puts the
//   old content back, and then ends the process with the signal.
// - the writer's own folder that this write made, removed by the handler
//   as at the end of a write when nothing else is in it.
volatile sig_atomic_t gPendingFolder = -1;
char gPendingLeaf[256];
volatile sig_atomic_t gPending = 0;
volatile sig_atomic_t gOwnFolder = -1;
volatile sig_atomic_t gOwnParent = -1;
char gOwnLeaf[64];
volatile sig_atomic_t gOwnMade = 0;
volatile sig_atomic_t gDeferring = 0;
volatile sig_atomic_t gStopSignal = 0;

void OnStopSignal(int signal) {
    if (gDeferring != 0) {
        gStopSignal = signal;
        return;
    }
    if (gPending != 0) unlinkat(gPendingFolder, gPendingLeaf, 0);
    // Under the same lock as a writer's own removal: another writer that
    // holds the folder keeps it.
    if (gOwnMade != 0 && flock(gOwnFolder, LOCK_EX | LOCK_NB) == 0)
        unlinkat(gOwnParent, gOwnLeaf, AT_REMOVEDIR);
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
            cleanup.sa_handler = OnStopSignal;
            sigemptyset(&cleanup.sa_mask);
            sigaction(signal, &cleanup, nullptr);
        }
        return true;
    }();
    (void)installed;
}

void SetPending(int folder, const std::string& leaf) {
    InstallCleanup();
    gPending = 0;
    std::snprintf(gPendingLeaf, sizeof gPendingLeaf, "%s", leaf.c_str());
    gPendingFolder = folder;
    gPending = 1;
}

void ClearPending() {
    gPending = 0;
}

// The own folder FOLDER, LEAF in PARENT, for the handler to remove.
void SetOwnFolderPending(int folder, int parent, const std::string& leaf) {
    InstallCleanup();
    gOwnMade = 0;
    std::snprintf(gOwnLeaf, sizeof gOwnLeaf, "%s", leaf.c_str());
    gOwnFolder = folder;
    gOwnParent = parent;
    gOwnMade = 1;
}

void ClearOwnFolderPending(int folder) {
    if (gOwnFolder == folder) gOwnMade = 0;
}

// While one lives, a stop signal is only marked.
class TSignalsDeferred {
  public:
    TSignalsDeferred() {
        InstallCleanup();
        gStopSignal = 0;
        gDeferring = 1;
    }
    TSignalsDeferred(const TSignalsDeferred&) = delete;
    TSignalsDeferred& operator=(const TSignalsDeferred&) = delete;
    ~TSignalsDeferred() {
        gDeferring = 0;
        // A signal that came meanwhile ends the process now, as it would
        // have then.
        if (const int signal = gStopSignal; signal != 0) EndBy(signal);
    }

    static bool Stopping() { return gStopSignal != 0; }

    // Says NOTE and ends the process by the signal that was marked.
    static void EndWith(const std::string& note) {
        const ssize_t ignored = write(STDERR_FILENO, note.data(), note.size());
        (void)ignored;
        gDeferring = 0;
        EndBy(gStopSignal);
    }

  private:
    static void EndBy(int signal) {
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigaction(signal, &standard, nullptr);
        kill(getpid(), signal);
        // Blocked in this thread but not in another: that one ends it.
        for (;;) pause();
    }
};

// An error number of our own for a copy stopped by a marked signal.
constexpr int kStoppedBySignal = -1;

// --- Files of the writer's own ----------------------------------------------
//
// The temporary files, backups and kept outputs of a write go into a folder
// of the writer's own beside the target, ".bytequill-UID", made 0700 for
// the write and removed again once empty: a later write finds what a
// stopped one left by reading that small folder alone, however many files
// the target's folder holds. Where a stranger holds that name, the target's
// folder itself is used. Where the target's folder takes no new file, they
// go to a folder of the target's own under the writer's runtime folder.

struct TOwnFolder {
    TDescriptor folder;
    std::string name;  // for messages
    // Where it lies and its name there, when it goes again once empty.
    TDescriptor parent;
    std::string leaf;

    std::string NameOf(const std::string& entry) const { return JoinName(name, entry); }
};

// Opens PARENT's folder LEAF, making it 0700 where it is missing, when it
// is this writer's own and nobody else's to read or write; an empty
// descriptor with errno set otherwise (EEXIST for a stranger's). The folder
// is held under a shared lock while it is open: the writer that finds it
// empty removes it only under the exclusive lock, so that no other writer
// is left with a folder that has gone.
TDescriptor OpenPrivateFolder(int parent, const std::string& leaf, bool make = true) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (make && mkdirat(parent, leaf.c_str(), 0700) != 0 && errno != EEXIST)
            return TDescriptor{};
        TDescriptor folder(
            openat(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {
        }, named{};
        if (!folder || fstat(folder.Get(), &status) != 0) {
            if (errno == ENOTDIR || errno == ELOOP || errno == EACCES) errno = EEXIST;
            return TDescriptor{};
        }
        if (status.st_uid != geteuid() || (status.st_mode & 077) != 0) {
            errno = EEXIST;
            return TDescriptor{};
        }
        while (flock(folder.Get(), LOCK_SH) != 0)
            if (errno != EINTR) return TDescriptor{};
        if (fstatat(parent, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_ino == status.st_ino && named.st_dev == status.st_dev)
            return folder;
        // Removed by another writer between the two steps: made anew.
    }
    errno = EEXIST;
    return TDescriptor{};
}

std::string OwnFolderLeaf() {
    return ".bytequill-" + std::to_string(geteuid());
}

// The writer's own folder beside the target; the target's folder itself
// where a stranger holds the name. Empty with errno set when the folder
// takes no new file.
// MAKE makes it where it is missing; without MAKE, a missing folder is
// empty with errno ENOENT.
std::optional<TOwnFolder> OwnFolderBeside(int folder, const std::string& folderName, bool make) {
    TOwnFolder own;
    own.folder = OpenPrivateFolder(folder, OwnFolderLeaf(), make);
    if (own.folder) {
        own.name = JoinName(folderName, OwnFolderLeaf());
        own.parent.Reset(fcntl(folder, F_DUPFD_CLOEXEC, 0));
        own.leaf = OwnFolderLeaf();
        return own;
    }
    if (errno != EEXIST) return std::nullopt;
    own.folder.Reset(fcntl(folder, F_DUPFD_CLOEXEC, 0));
    own.name = folderName;
    return own;
}

// The writer's runtime folder: $XDG_RUNTIME_DIR when it is the writer's
// own, else a 0700 folder of its own in the temporary folder; MAKE makes
// it where it is missing.
std::optional<TOwnFolder> RuntimeFolder(bool make) {
    TOwnFolder runtime;
    if (const char* given = getenv("XDG_RUNTIME_DIR"); given != nullptr && given[0] == '/') {
        TDescriptor base(open(given, O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat status {};
        if (base && fstat(base.Get(), &status) == 0 && status.st_uid == geteuid() &&
            (status.st_mode & 077) == 0) {
            runtime.folder = OpenPrivateFolder(base.Get(), "bytequill", make);
            if (runtime.folder) {
                runtime.name = JoinName(given, "bytequill");
                return runtime;
            }
        }
    }
    std::error_code error;
    const std::string temporary = std::filesystem::temp_directory_path(error).string();
    TDescriptor base(open(error ? "/tmp" : temporary.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!base) return std::nullopt;
    const std::string leaf = "bytequill-" + std::to_string(geteuid());
    runtime.folder = OpenPrivateFolder(base.Get(), leaf, make);
    if (!runtime.folder) return std::nullopt;
    runtime.name = JoinName(error ? "/tmp" : temporary, leaf);
    return runtime;
}

std::string TargetKey(const struct stat& target) {
    return std::to_string(static_cast<uint64_t>(target.st_dev)) + "-" +
           std::to_string(static_cast<uint64_t>(target.st_ino));
}

// The folder of TARGET's own in the runtime folder; MAKE makes it where it
// is missing.
std::optional<TOwnFolder> RuntimeFolderOf(const struct stat& target, bool make) {
    std::optional<TOwnFolder> runtime = RuntimeFolder(make);
    if (!runtime) return std::nullopt;
    TOwnFolder own;
    own.leaf = TargetKey(target);
    own.folder = OpenPrivateFolder(runtime->folder.Get(), own.leaf, make);
    if (!own.folder) return std::nullopt;
    own.name = runtime->NameOf(own.leaf);
    own.parent = std::move(runtime->folder);
    return own;
}

// Removes OWN's folder when nothing is left in it and no other writer
// holds it. Once removed, it is never removed again: its name may by then
// be another writer's folder.
void RemoveIfEmpty(TOwnFolder& own) {
    ClearOwnFolderPending(own.folder.Get());
    if (!own.parent || !own.folder || flock(own.folder.Get(), LOCK_EX | LOCK_NB) != 0) return;
    if (unlinkat(own.parent.Get(), own.leaf.c_str(), AT_REMOVEDIR) == 0) own.parent.Reset();
    flock(own.folder.Get(), LOCK_UN);
}

std::string OwnLeaf(std::string_view kind) {
    return save_steps::OwnFileName("", '/', static_cast<uint32_t>(getpid()), kind).substr(1);
}

// A new named file of KIND in FOLDER, 0600, held under this writer's
// exclusive lock for as long as it is open: the lock is what tells a live
// writer's file from a leftover. -1 with errno set when none can be made.
int CreateOwnFile(int folder, std::string_view kind, std::string& leaf) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        leaf = OwnLeaf(kind);
        const int handle =
            openat(folder, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (handle < 0) {
            if (errno == EEXIST) continue;
            leaf.clear();
            return -1;
        }
        // A cleanup may have taken the file for a leftover between its
        // creation and the lock: then the name no longer leads to it.
        struct stat mine {
        }, named{};
        if (flock(handle, LOCK_EX | LOCK_NB) == 0 && fstat(handle, &mine) == 0 &&
            fstatat(folder, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            mine.st_ino == named.st_ino && mine.st_dev == named.st_dev)
            return handle;
        close(handle);
    }
    leaf.clear();
    errno = EEXIST;
    return -1;
}

// What the writes that were stopped left in FOLDER: a file of the writer's
// own kind that no live writer holds (its lock can be taken at once) and
// that this writer owns. New content that was never complete and partial
// backups are removed; old content and complete outputs are the user's,
// and stay.
void CollectLeftovers(const TOwnFolder& own, std::vector<TLeftover>& found) {
    const int handle = openat(own.folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) return;
    DIR* entries = fdopendir(handle);
    if (entries == nullptr) {
        close(handle);
        return;
    }
    while (const dirent* entry = readdir(entries)) {
        const std::optional<save_steps::TOwnFile> ownFile = save_steps::OwnFileOf(entry->d_name);
        if (!ownFile) continue;
        struct stat named {
        }, opened{};
        if (fstatat(handle, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode) || named.st_uid != geteuid())
            continue;
        const TDescriptor file(
            openat(handle, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file || fstat(file.Get(), &opened) != 0 || opened.st_ino != named.st_ino ||
            flock(file.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;  // a live writer's
        found.push_back({own.NameOf(entry->d_name),
                         ownFile->kind == "tmp" && unlinkat(handle, entry->d_name, 0) == 0});
    }
    closedir(entries);
}

bool SyncFolder(int folder) {
    const TDescriptor handle(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return handle && fsync(handle.Get()) == 0;
}

std::string DescriptorPath(int handle) {
    return "/proc/self/fd/" + std::to_string(handle);
}

// Gives the open file HANDLE the name LEAF in FOLDER.
bool LinkInto(int handle, int folder, const std::string& leaf) {
    return linkat(AT_FDCWD, DescriptorPath(handle).c_str(), folder, leaf.c_str(),
                  AT_SYMLINK_FOLLOW) == 0;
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
    if (handle >= 0) {
        plan.unnamed = true;
        flock(handle, LOCK_EX | LOCK_NB);  // nobody else can see it yet
        return handle;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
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
// found: a name swapped in between is refused.
void OpenTarget(TPlan& plan, const TResolved& target, const std::string& fileName) {
    const int handle = openat(target.folder.Get(), target.leaf.c_str(),
                              O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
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
    plan.targetHandle.Reset(handle);
}

std::unique_ptr<TPlan> MakePlan(const std::string& fileName, bool sync, int waitSeconds) {
    auto plan = std::make_unique<TPlan>();
    plan->fileName = fileName;
    plan->sync = sync;
    plan->waitSeconds = waitSeconds;
    TResolved target = Resolve(fileName);
    plan->target = target.name;
    plan->targetExists = target.exists;
    plan->targetStatus = target.status;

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
        plan->handle = openat(target.folder.Get(), target.leaf.c_str(),
                              O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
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
    if (target.exists && faccessat(target.folder.Get(), target.leaf.c_str(), W_OK, 0) != 0)
        RaiseCreateError(fileName, errno);
    if (target.exists) OpenTarget(*plan, target, fileName);

    // What stopped writes left: the own folder is only looked into here,
    // and goes again once empty.
    if (std::optional<TOwnFolder> earlier =
            OwnFolderBeside(target.folder.Get(), target.folderName, false);
        earlier && earlier->parent) {
        CollectLeftovers(*earlier, plan->leftovers);
        RemoveIfEmpty(*earlier);
    }
    if (target.exists) {
        if (std::optional<TOwnFolder> earlier = RuntimeFolderOf(target.status, false)) {
            CollectLeftovers(*earlier, plan->leftovers);
            RemoveIfEmpty(*earlier);
        }
    }
    plan->folder = std::move(target.folder);
    plan->folderName = target.folderName;
    plan->leaf = target.leaf;

    plan->handle = OpenNewContent(*plan, plan->folder.Get());
    if (plan->handle >= 0) {
        if (target.exists) {
            // A rename must neither change the file's owner or group nor
            // split its hard links; where it would, the content is copied
            // in, and the backup goes beside it.
            const bool sameOwners =
                fchown(plan->handle, target.status.st_uid, target.status.st_gid) == 0;
            if (!sameOwners || target.status.st_nlink > 1) plan->kind = TPlan::TKind::CopyIn;
        }
        return plan;
    }
    const int error = errno;
    RemoveIfEmpty(plan->own);
    // A folder that takes no new file, around a file that may be written:
    // the new content waits in the runtime folder and is copied in. A full
    // disk or quota is no such case: the target stays as it was.
    if (!target.exists || (error != EACCES && error != EPERM && error != EROFS))
        RaiseCreateError(fileName, error);
    std::optional<TOwnFolder> runtime = RuntimeFolderOf(target.status, true);
    if (!runtime) RaiseCreateError(fileName, error);
    plan->own = std::move(*runtime);
    plan->handle = OpenNewContent(*plan, plan->own.folder.Get());
    if (plan->handle < 0) {
        RemoveIfEmpty(plan->own);
        RaiseCreateError(fileName, error);
    }
    plan->kind = TPlan::TKind::CopyIn;
    return plan;
}

}  // namespace

void TReplacingFileStream::TPlanDeleter::operator()(TPlan* plan) const noexcept {
    delete plan;
}

TReplacingFileStream::TPlanPointer TReplacingSteps::MakePlan(TReplaceRequest request) {
    std::unique_ptr<TPlan> plan = bq::MakePlan(request.fileName, request.sync, request.waitSeconds);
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
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string leaf = OwnLeaf("new");
        if (LinkInto(TReplacingSteps::Handle(stream), folder, leaf)) {
            plan.keptLeaf = leaf;
            plan.keptOutput = plan.own.NameOf(leaf);
            return true;
        }
        if (errno != EEXIST) break;
    }
    return false;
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

bool CopyIntoTargetDeferred(TReplacingFileStream& stream, TPlan& plan) {
    const auto keepOld = [&](int error) {
        TReplacingSteps::RecordError(stream, error == kStoppedBySignal ? EINTR : error);
        plan.oldContentKept = true;
        return false;
    };
    if (!plan.targetHandle) return keepOld(plan.targetOpenError);
    const int target = plan.targetHandle.Get();
    struct stat old {
    }, fresh{};
    if (fstat(target, &old) != 0 || fstat(TReplacingSteps::Handle(stream), &fresh) != 0)
        return keepOld(errno);
    // One copy into a file at a time: a second writer waits here, for a
    // while.
    try {
        if (const int error = LockTarget(target, plan.waitSeconds, plan.waiting, plan.copyProgress,
                                         fresh.st_size);
            error != 0) {
            plan.lockHeld = error == EWOULDBLOCK;
            return keepOld(error);
        }
    } catch (...) {
        plan.oldContentKept = true;
        throw;
    }
    if (fstat(target, &old) != 0) return keepOld(errno);
    const int64_t oldSize = old.st_size, newSize = fresh.st_size;

    // The backup goes where the new content is; named "tmp" until it is
    // complete, so that one cut short is removed as any temporary file.
    if (!OwnFolder(plan)) return keepOld(errno);
    const int backupFolder = plan.own.folder.Get();
    const TDescriptor backup(CreateOwnFile(backupFolder, "tmp", plan.backupLeaf));
    if (!backup) return keepOld(errno);
    const auto dropBackup = [&] {
        unlinkat(backupFolder, plan.backupLeaf.c_str(), 0);
        plan.backupLeaf.clear();
    };
    // Room on the target's disk for its growth, and for the backup where
    // it lies: checked before anything is written.
    const bool backupBeside = DeviceOf(backup.Get()) == DeviceOf(target);
    const int64_t growth = std::max<int64_t>(0, newSize - oldSize);
    const int64_t missing = std::max(growth + (backupBeside ? oldSize : 0) - FreeBytes(target),
                                     backupBeside ? int64_t{0} : oldSize - FreeBytes(backup.Get()));
    if (missing > 0) {
        dropBackup();
        plan.missingBytes = missing;
        NameNewContent(stream, plan);  // the complete output stays the user's
        return keepOld(ENOSPC);
    }
    int error = 0;
    try {
        error = CopyBytes(target, backup.Get(), oldSize, plan.copyProgress);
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
        return keepOld(error);
    }
    plan.backupLeaf = backupLeaf;
    // From here on both files have names that a signal leaves on disk.
    plan.backup = plan.own.NameOf(backupLeaf);
    if (!OverwriteTarget(stream, plan, backup.Get(), oldSize, newSize)) return false;

    // The name the user gave must still lead to the file written: where
    // the target's owner put another file or a link in its place meanwhile,
    // the output is in a file that nobody reaches, and the user is told so
    // and where the new content is.
    unlinkat(backupFolder, plan.backupLeaf.c_str(), 0);
    plan.backup.clear();
    bool stillThere = false;
    try {
        const TResolved now = Resolve(plan.fileName);
        stillThere =
            now.exists && now.status.st_dev == old.st_dev && now.status.st_ino == old.st_ino;
    } catch (const Exception&) {
    }
    if (!stillThere) {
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

    const int folder = plan.folder.Get();
    if (plan.kind == TPlan::TKind::Replace) {
        // The new content was private while it was written; now it takes
        // the target's permission bits, or those of a new file.
        fchmod(TReplacingSteps::Handle(stream),
               plan.targetExists ? plan.targetStatus.st_mode & 07777 : NewFileMode());
        if (plan.unnamed && !plan.targetExists &&
            LinkInto(TReplacingSteps::Handle(stream), folder, plan.leaf)) {
            plan.unnamed = false;
        } else {
            if (plan.unnamed) {
                // A name of its own first, then the rename puts it in place
                // at once.
                if (!OwnFolder(plan)) return fail(errno);
                const int own = plan.own.folder.Get();
                for (int attempt = 0; attempt < 100 && plan.temporaryLeaf.empty(); ++attempt) {
                    const std::string leaf = OwnLeaf("tmp");
                    SetPending(own, leaf);
                    if (LinkInto(TReplacingSteps::Handle(stream), own, leaf)) {
                        plan.temporaryLeaf = leaf;
                    } else {
                        ClearPending();
                        if (errno != EEXIST) return fail(errno);
                    }
                }
                if (plan.temporaryLeaf.empty()) return fail(EEXIST);
            }
            if (renameat(plan.own.folder.Get(), plan.temporaryLeaf.c_str(), folder,
                         plan.leaf.c_str()) != 0) {
                const int error = errno;
                // A bind-mounted file, another user's file in a sticky
                // folder: what a rename cannot do, a copy can.
                if (!plan.targetExists ||
                    (error != EBUSY && error != EPERM && error != EACCES && error != EXDEV))
                    return fail(error);
                fchmod(TReplacingSteps::Handle(stream), 0600);
                plan.kind = TPlan::TKind::CopyIn;
            } else {
                plan.temporaryLeaf.clear();
                ClearPending();
            }
        }
    }
    if (plan.kind == TPlan::TKind::CopyIn && !CopyIntoTarget(stream, plan)) {
        stream.Close();
        return false;
    }
    if (plan.sync) {
        if (const int error =
                save_steps::WhileTelling([folder] { return SyncFolder(folder) ? 0 : errno; },
                                         stream.Size(), plan.copyProgress);
            error != 0)
            return fail(error);
    }
    // The last close of a copy's own new content frees it, which for some
    // GB takes a while as well.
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

}  // namespace bq
