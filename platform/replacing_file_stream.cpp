#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/errors.h"
#include "platform/streams.h"
#include "platform/sysutils.h"

namespace bq {

namespace {

// The symbolic link hops followed before giving up, as the system does.
constexpr int kMaxLinkHops = 40;

struct Target {
    std::string name;      // the file to replace, links followed
    bool exists = false;   // as a regular file
    bool inPlace = false;  // exists but is no regular file: write to it directly
    struct stat status {};
};

std::string FolderOf(const std::string& name) {
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

Target ResolveTarget(const std::string& fileName) {
    Target target{fileName};
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        if (lstat(target.name.c_str(), &target.status) != 0) return target;  // a new file
        if (!S_ISLNK(target.status.st_mode)) {
            target.exists = S_ISREG(target.status.st_mode);
            target.inPlace = !target.exists;
            return target;
        }
        std::string link(static_cast<size_t>(target.status.st_size) + 1, '\0');
        const ssize_t length = readlink(target.name.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<size_t>(length) >= link.size()) break;
        link.resize(static_cast<size_t>(length));
        target.name = link.front() == '/' ? link : FolderOf(target.name) + "/" + link;
    }
    target.inPlace = true;  // let the system report the loop
    target.name = fileName;
    return target;
}

[[noreturn]] void RaiseCreateError(const std::string& fileName, int error) {
    throw EFCreateError("Cannot create file \"" + ExpandFileName(fileName) + "\". " +
                        SysErrorMessage(error));
}

int OpenTemporary(const Target& target, const std::string& fileName, std::string& temporaryName) {
    const std::string folder = FolderOf(target.name);
    const std::string base = target.name.substr(target.name.rfind('/') + 1);
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporaryName =
            folder + "/." + base + "." + std::to_string(random() % 1000000000u) + ".tmp";
        // Created as any new file would be, so the umask applies.
        const int handle =
            open(temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (handle >= 0) return handle;
        if (errno != EEXIST) RaiseCreateError(fileName, errno);
    }
    RaiseCreateError(fileName, EEXIST);
}

}  // namespace

TReplacingFileStream::Opened TReplacingFileStream::Open(const std::string& fileName) {
    const Target target = ResolveTarget(fileName);
    if (target.inPlace) {
        const int handle = open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (handle < 0) RaiseCreateError(fileName, errno);
        return {handle, {}, fileName};
    }
    // Replacing a file one may not write would go round its permissions.
    if (target.exists && access(target.name.c_str(), W_OK) != 0) RaiseCreateError(fileName, errno);
    std::string temporaryName;
    const int handle = OpenTemporary(target, fileName, temporaryName);
    if (target.exists) {
        fchmod(handle, target.status.st_mode & 07777);
        // Keeps the group where the system lets us; failure changes nothing.
        [[maybe_unused]] const int ignored =
            fchown(handle, target.status.st_uid, target.status.st_gid);
    }
    return {handle, temporaryName, target.name};
}

TReplacingFileStream::TReplacingFileStream(const std::string& fileName)
    : TReplacingFileStream(Open(fileName)) {}

TReplacingFileStream::TReplacingFileStream(Opened opened)
    : THandleStream(opened.handle, true),
      FTemporaryName(std::move(opened.temporaryName)),
      FTargetName(std::move(opened.targetName)) {}

TReplacingFileStream::~TReplacingFileStream() {
    Close();
    if (!FTemporaryName.empty()) unlink(FTemporaryName.c_str());
}

bool TReplacingFileStream::Commit() {
    if (!Close()) return false;
    if (FTemporaryName.empty()) return true;
    if (rename(FTemporaryName.c_str(), FTargetName.c_str()) != 0) {
        RecordError(errno);
        return false;
    }
    FTemporaryName.clear();
    return true;
}

}  // namespace bq
