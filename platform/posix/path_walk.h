// The save path's walk of a name and the small pieces every step of it
// uses (posix/replacing_file_stream.cpp and its companions).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace bq::posix {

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

[[noreturn]] void RaiseCreateError(const std::string& fileName, const std::string& reason);
[[noreturn]] void RaiseCreateError(const std::string& fileName, int error);

// FOLDER's entry NAME, for messages; FOLDER is "" for the root.
std::string JoinName(const std::string& folder, const std::string& name);

// The descriptor that NAME stands for, if it names one of this process's
// own (/dev/stdout, /dev/fd/N, /proc/self/fd/N); -1 otherwise.
int DescriptorNamed(const std::string& name);

// The user's name, or "uid N".
std::string UserName(uid_t user);

// Where a name led: the folder that holds its last part, opened, and that
// part in it. Every later step on the target goes through the folder's
// descriptor, so no name is looked up twice.
struct TResolved {
    TDescriptor folder;      // an O_PATH descriptor
    std::string folderName;  // the folder as it was met, "" for the root
    std::string leaf;        // the last part, links followed
    std::string name;        // both, for messages
    bool exists = false;
    bool dangling = false;  // the name is a link to the new file LEAF
    int descriptor = -1;    // an open descriptor of this process that the name stands for
    struct stat status {};
};

// Walks FILENAME one part at a time from the root or the working folder,
// each folder opened with no link followed; a link met on the way is read
// and walked in turn, where the link rule allows. A link to a file that
// does not exist is refused, unless DANGLING allows it: then the result is
// the new file at its far end. A name that ends in a slash asks for a
// folder, as it does of the kernel. Raises EFCreateError naming FILENAME.
TResolved Resolve(const std::string& fileName, bool dangling = false);

}  // namespace bq::posix
