// The folders and files of the writer's own that a write needs beside the
// target or in the runtime folder, and what stopped writes left in them.
#include "platform/posix/own_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/posix/stop_signals.h"
#include "platform/save_steps.h"
#include "platform/sysutils.h"

namespace bq::posix {

namespace {

// One try of OpenPrivateFolder. AGAIN is set where another writer removed
// the folder meanwhile, and the try is to be made anew.
TDescriptor TryPrivateFolder(int parent, const std::string& leaf, bool make, bool& again) {
    again = false;
    const bool made = make && mkdirat(parent, leaf.c_str(), 0700) == 0;
    if (make && !made && errno != EEXIST) return TDescriptor{};
    TDescriptor folder(
        openat(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {
    }, named{};
    if (!folder || fstat(folder.Get(), &status) != 0) {
        const int error = errno;
        // Removed since by another writer that found it empty (even one
        // just made here): made anew.
        again = make && error == ENOENT;
        // Out of descriptors, say: the folder just made goes again.
        if (made && !again) unlinkat(parent, leaf.c_str(), AT_REMOVEDIR);
        errno = error == ENOTDIR || error == ELOOP || error == EACCES ? EEXIST : error;
        return TDescriptor{};
    }
    if (status.st_uid != geteuid() || (status.st_mode & 077) != 0) {
        errno = EEXIST;
        return TDescriptor{};
    }
    while (flock(folder.Get(), LOCK_SH) != 0)
        if (errno != EINTR) return TDescriptor{};
    // Removed by another writer between the two steps: made anew. A folder
    // removed before the lock was taken has no links left, while its name
    // may meanwhile lead to a new folder of the same inode number.
    struct stat locked {};
    again = fstat(folder.Get(), &locked) != 0 || locked.st_nlink == 0 ||
            fstatat(parent, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_ino != status.st_ino || named.st_dev != status.st_dev;
    return again ? TDescriptor{} : std::move(folder);
}

// Opens PARENT's folder LEAF, making it 0700 where it is missing, when it
// is this writer's own and nobody else's to read or write; an empty
// descriptor with errno set otherwise (EEXIST for a stranger's). The folder
// is held under a shared lock while it is open: the writer that finds it
// empty removes it only under the exclusive lock, so that no other writer
// is left with a folder that has gone.
TDescriptor OpenPrivateFolder(int parent, const std::string& leaf, bool make = true) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        bool again = false;
        TDescriptor folder = TryPrivateFolder(parent, leaf, make, again);
        if (!again) return folder;
    }
    errno = EEXIST;
    return TDescriptor{};
}

std::string OwnFolderLeaf() {
    return ".bytequill-" + std::to_string(geteuid());
}

}  // namespace

std::optional<TOwnFolder> OwnFolderBeside(int folder, const std::string& folderName, bool make) {
    TOwnFolder own;
    own.folder = OpenPrivateFolder(folder, OwnFolderLeaf(), make);
    if (own.folder) {
        own.name = JoinName(folderName, OwnFolderLeaf());
        own.parent.Reset(fcntl(folder, F_DUPFD_CLOEXEC, 0));
        own.leaf = OwnFolderLeaf();
        if (own.parent) return own;
        const int error = errno;
        if (flock(own.folder.Get(), LOCK_EX | LOCK_NB) == 0)
            unlinkat(folder, own.leaf.c_str(), AT_REMOVEDIR);
        errno = error;
        return std::nullopt;
    }
    if (errno != EEXIST) return std::nullopt;
    own.folder.Reset(fcntl(folder, F_DUPFD_CLOEXEC, 0));
    own.name = folderName;
    return own;
}

namespace {

// A fresh private folder LEAF-xxxxxx in BASE (TEMPORARY for messages),
// where another holds LEAF (STRANGER says whose). Without one, WHY says
// why where mkdir did, else it is left empty.
std::optional<TOwnFolder> FreshFolder(TDescriptor base, const std::string& temporary,
                                      const std::string& leaf, const std::string& stranger,
                                      std::string& why) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string random = OwnLeaf("dir");  // ".bytequill-PID-xxxxxx.dir"
        const std::string freshLeaf = leaf + random.substr(random.rfind('-'), 7);
        if (mkdirat(base.Get(), freshLeaf.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            why = stranger + "; no private folder can be made in \"" + temporary + "\" (" +
                  SysErrorMessage(errno) + ")";
            return std::nullopt;
        }
        TOwnFolder runtime;
        runtime.folder = OpenPrivateFolder(base.Get(), freshLeaf, false);
        if (!runtime.folder) {
            unlinkat(base.Get(), freshLeaf.c_str(), AT_REMOVEDIR);
            return std::nullopt;
        }
        runtime.name = JoinName(temporary, freshLeaf);
        runtime.parent = std::move(base);
        runtime.leaf = freshLeaf;
        return runtime;
    }
    return std::nullopt;
}

// The writer's runtime folder: $XDG_RUNTIME_DIR when it is the writer's
// own, else a 0700 folder of its own in the temporary folder; MAKE makes
// it where it is missing. Where another user holds that folder's name (or
// it is not private), MAKE makes a fresh private folder of a name of its
// own beside it (FRESH), and the stranger's is left alone. Without a
// folder, WHY says what stood in the way.
std::optional<TOwnFolder> RuntimeFolder(bool make, bool& fresh, std::string& why) {
    fresh = false;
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
    std::string temporary = std::filesystem::temp_directory_path(error).string();
    if (error) temporary = "/tmp";
    TDescriptor base(open(temporary.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!base) {
        why = "the temporary folder \"" + temporary + "\" cannot be opened (" +
              SysErrorMessage(errno) + ")";
        return std::nullopt;
    }
    const std::string leaf = "bytequill-" + std::to_string(geteuid());
    runtime.folder = OpenPrivateFolder(base.Get(), leaf, make);
    if (runtime.folder) {
        runtime.name = JoinName(temporary, leaf);
        return runtime;
    }
    const int failure = errno;
    if (!make) return std::nullopt;
    std::string stranger;
    if (struct stat status{};
        failure == EEXIST && fstatat(base.Get(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        stranger = "\"" + JoinName(temporary, leaf) + "\" belongs to " +
                   (status.st_uid == geteuid() ? "this user but is open to others"
                                               : "another user (" + UserName(status.st_uid) + ")");
    }
    if (failure == EEXIST) {
        if (std::optional<TOwnFolder> made =
                FreshFolder(std::move(base), temporary, leaf, stranger, why)) {
            fresh = true;
            return made;
        }
        if (!why.empty()) return std::nullopt;
    }
    why = stranger.empty() ? "the folder \"" + JoinName(temporary, leaf) + "\" cannot be used (" +
                                 SysErrorMessage(failure) + ")"
                           : stranger;
    return std::nullopt;
}

std::string TargetKey(const struct stat& target) {
    return std::to_string(static_cast<uint64_t>(target.st_dev)) + "-" +
           std::to_string(static_cast<uint64_t>(target.st_ino));
}

}  // namespace

// In a fresh runtime folder, that folder itself.
std::optional<TOwnFolder> RuntimeFolderOf(const struct stat& target, bool make, std::string& why) {
    bool fresh = false;
    std::optional<TOwnFolder> runtime = RuntimeFolder(make, fresh, why);
    if (!runtime || fresh) return runtime;
    TOwnFolder own;
    own.leaf = TargetKey(target);
    own.folder = OpenPrivateFolder(runtime->folder.Get(), own.leaf, make);
    if (!own.folder) return std::nullopt;
    own.name = runtime->NameOf(own.leaf);
    own.parent = std::move(runtime->folder);
    return own;
}

void RemoveIfEmpty(TOwnFolder& own) {
    ClearOwnFolderPending(own.folder.Get());
    if (!own.parent || !own.folder || flock(own.folder.Get(), LOCK_EX | LOCK_NB) != 0) return;
    if (unlinkat(own.parent.Get(), own.leaf.c_str(), AT_REMOVEDIR) == 0) own.parent.Reset();
    flock(own.folder.Get(), LOCK_UN);
}

std::string OwnLeaf(std::string_view kind) {
    return save_steps::OwnFileName("", '/', static_cast<uint32_t>(getpid()), kind).substr(1);
}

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

// A live writer's lock cannot be taken at once.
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

}  // namespace bq::posix
