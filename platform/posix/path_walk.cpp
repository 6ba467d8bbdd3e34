// The save path's walk of a name: one folder at a time, each opened with
// no link followed, links read and walked as the kernel would.
#include "platform/posix/path_walk.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "bytequill/errors.h"
#include "platform/sysutils.h"

namespace bq::posix {

[[noreturn]] void RaiseCreateError(const std::string& fileName, const std::string& reason) {
    throw EFCreateError("Cannot create file \"" + ExpandFileName(fileName) + "\". " + reason,
                        fileName, reason);
}

[[noreturn]] void RaiseCreateError(const std::string& fileName, int error) {
    RaiseCreateError(fileName, SysErrorMessage(error));
}

std::string JoinName(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
}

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

namespace {

// The symbolic link hops followed before giving up, as the system does.
constexpr int kMaxLinkHops = 40;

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

// A slash at the end asks for a folder, as it does of the kernel: the name
// before it is walked, and the write is refused for what it leads to.
[[noreturn]] void RefuseEndingSlash(const std::string& fileName, const std::string& named) {
    const TResolved folder = Resolve(named, true);
    if (folder.descriptor >= 0 || (folder.exists && !S_ISDIR(folder.status.st_mode)))
        RaiseCreateError(fileName,
                         "The name ends in a slash, but \"" + named + "\" is not a folder");
    if (!folder.exists)
        RaiseCreateError(fileName, "The name ends in a slash, and so names a folder");
    RaiseCreateError(fileName, EISDIR);
}

// One walk of a name: the parts still to take, the folder reached so far,
// and the links met on the way.
class TWalk {
  public:
    explicit TWalk(const std::string& fileName) : FFileName(fileName) {}
    TResolved Run(bool dangling);

  private:
    enum class TStep {
        Next,      // on to the next part
        Done,      // the target is found
        Dangling,  // a link led to nothing
    };

    [[noreturn]] void Fail(int error) const { RaiseCreateError(FFileName, error); }
    // The parts of PATH, to be taken before those still pending.
    void Push(const std::string& path);
    void StartAtRoot();
    void StartHere();
    void TakeDots(const std::string& part, bool last);
    TStep TakePart(const std::string& part, bool last);
    TStep Missing(const std::string& part, const std::string& shown, bool last);
    TStep FollowLink(const std::string& part, const std::string& shown, const struct stat& status,
                     bool last);

    const std::string& FFileName;
    TResolved FTarget;
    std::vector<std::string> FPending;  // the parts still to walk, the next one last
    std::string FLastLink;              // the last part's link, when the last part was one
    int FHops = 0;
};

void TWalk::Push(const std::string& path) {
    std::vector<std::string> parts;
    for (size_t start = 0; start <= path.size();) {
        const size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    FPending.insert(FPending.end(), parts.rbegin(), parts.rend());
}

void TWalk::StartAtRoot() {
    FTarget.folder.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    FTarget.folderName.clear();
    if (!FTarget.folder) Fail(errno);
}

void TWalk::StartHere() {
    FTarget.folder.Reset(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    FTarget.folderName = ExpandFileName(".");
    if (FTarget.folderName == "/") FTarget.folderName.clear();
    if (!FTarget.folder) Fail(errno);
}

void TWalk::TakeDots(const std::string& part, bool last) {
    if (last) Fail(EISDIR);
    if (part == ".") return;
    FTarget.folder.Reset(
        openat(FTarget.folder.Get(), "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!FTarget.folder) Fail(errno);
    const size_t slash = FTarget.folderName.rfind('/');
    FTarget.folderName.resize(slash == std::string::npos ? 0 : slash);
}

TWalk::TStep TWalk::TakePart(const std::string& part, bool last) {
    if (part == "." || part == "..") {
        TakeDots(part, last);
        return TStep::Next;
    }
    const std::string shown = JoinName(FTarget.folderName, part);
    if (!last) {
        const int next = openat(FTarget.folder.Get(), part.c_str(),
                                O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next >= 0) {
            FTarget.folder.Reset(next);
            FTarget.folderName = shown;
            return TStep::Next;
        }
        if (errno == ENOENT && !FLastLink.empty()) return TStep::Dangling;
        if (errno != ENOTDIR && errno != ELOOP) Fail(errno);
    }
    struct stat status {};
    if (fstatat(FTarget.folder.Get(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return Missing(part, shown, last);
    if (S_ISLNK(status.st_mode)) return FollowLink(part, shown, status, last);
    if (!last) Fail(ENOTDIR);
    FTarget.leaf = part;
    FTarget.name = shown;
    FTarget.exists = true;
    FTarget.status = status;
    return TStep::Done;
}

// A part that is not there: a new file where it is the last, else a fault.
TWalk::TStep TWalk::Missing(const std::string& part, const std::string& shown, bool last) {
    const int error = errno;
    if (error != ENOENT || (!last && FLastLink.empty())) Fail(error);
    FTarget.leaf = part;
    FTarget.name = shown;
    if (FLastLink.empty()) return TStep::Done;
    FTarget.dangling = last;
    return TStep::Dangling;
}

TWalk::TStep TWalk::FollowLink(const std::string& part, const std::string& shown,
                               const struct stat& status, bool last) {
    CheckLinkMayBeFollowed(FFileName, FTarget.folder.Get(), FTarget.folderName, shown, status);
    if (++FHops > kMaxLinkHops) Fail(ELOOP);
    const std::string link = ReadLinkAt(FTarget.folder.Get(), part);
    if (link.empty()) Fail(errno != 0 ? errno : ENOENT);
    if (last) FLastLink = shown;
    if (link.front() == '/') {
        std::string whole = link;
        for (auto rest = FPending.rbegin(); rest != FPending.rend(); ++rest) whole += "/" + *rest;
        FTarget.descriptor = DescriptorNamed(whole);
        if (FTarget.descriptor >= 0) return TStep::Done;
        StartAtRoot();
    }
    Push(link);
    return TStep::Next;
}

TResolved TWalk::Run(bool dangling) {
    if (FFileName.front() == '/')
        StartAtRoot();
    else
        StartHere();
    Push(FFileName);
    if (FPending.empty()) Fail(EISDIR);
    while (!FPending.empty()) {
        const std::string part = std::move(FPending.back());
        FPending.pop_back();
        const TStep step = TakePart(part, FPending.empty());
        if (step == TStep::Done) return std::move(FTarget);
        if (step == TStep::Dangling) break;
    }
    if (dangling && FTarget.dangling) return std::move(FTarget);
    // As GNU cp: a new file is never made at the far end of a link.
    if (!FLastLink.empty())
        RaiseCreateError(FFileName,
                         "Not writing through the dangling symbolic link \"" + FLastLink + "\"");
    Fail(EISDIR);  // the name ended in a folder
}

}  // namespace

TResolved Resolve(const std::string& fileName, bool dangling) {
    TResolved target;
    target.descriptor = DescriptorNamed(fileName);
    if (target.descriptor >= 0) return target;
    if (fileName.empty()) RaiseCreateError(fileName, ENOENT);
    if (const size_t end = fileName.find_last_not_of('/');
        end != std::string::npos && end + 1 < fileName.size())
        RefuseEndingSlash(fileName, fileName.substr(0, end + 1));
    return TWalk(fileName).Run(dangling);
}

}  // namespace bq::posix
