// The streams' and the dynamic array's system calls on Linux and other
// POSIX systems, and the file names and messages of these systems.
#include "platform/system.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "bytequill/errors.h"
#include "platform/sysutils.h"

namespace bq {

std::string ExpandFileName(std::string_view path) {
    if (path.empty()) return {};
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
    if (error) return std::string(path);
    std::string normal = absolute.lexically_normal().string();
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();  // "dir/." is "dir"
    return normal;
}

std::string_view NullDeviceName() {
    return "/dev/null";
}

std::string ExtractFileName(std::string_view fileName) {
    const size_t slash = fileName.rfind('/');
    return std::string(slash == std::string_view::npos ? fileName : fileName.substr(slash + 1));
}

std::string SysErrorMessage(int error) {
    return std::strerror(error);
}

}  // namespace bq

namespace bq::os {

namespace {

// The most that one read(2) or write(2) is asked to move.
constexpr size_t kLargestTransfer = size_t{1} << 30;

// Why a file that opened is still no file to read from: only a regular
// file has a size, and a FIFO or a device could block or never end.
const char* NotRegularReason(mode_t mode) {
    if (S_ISDIR(mode)) return "Is a directory";
    if (S_ISFIFO(mode)) return "Is a named pipe, not a regular file";
    if (S_ISSOCK(mode)) return "Is a socket, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "Is a device, not a regular file";
    return "Not a regular file";
}

// open(2) of FILENAME with FLAGS, also where the name is longer than the
// system takes in one call: then it is walked a folder at a time, each
// opened from the one before, as the save path walks the names it writes.
int OpenAnyLength(const std::string& fileName, int flags) {
    const int handle = open(fileName.c_str(), flags);
    if (handle >= 0 || errno != ENAMETOOLONG) return handle;
    int folder = open(fileName.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    size_t start = 0;
    for (;;) {
        while (start < fileName.size() && fileName[start] == '/') ++start;
        const size_t slash = fileName.find('/', start);
        if (folder < 0) return -1;
        if (slash == std::string::npos) break;
        const std::string part = fileName.substr(start, slash - start);
        const int next = openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int error = errno;
        close(folder);
        errno = error;
        folder = next;
        start = slash + 1;
    }
    const int opened = openat(folder, fileName.substr(start).c_str(), flags);
    const int error = errno;
    close(folder);
    errno = error;
    return opened;
}

std::string FileMessage(const char* what, const std::string& fileName, const std::string& reason) {
    return std::string(what) + " \"" + ExpandFileName(fileName) + "\". " + reason;
}

}  // namespace

int OpenFile(const std::string& fileName, TFileMode mode) {
    if (mode == TFileMode::Create) {
        const int handle = open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (handle < 0)
            throw EFCreateError(FileMessage("Cannot create file", fileName, SysErrorMessage(errno)),
                                fileName, SysErrorMessage(errno));
        return handle;
    }
    // O_NONBLOCK so that opening a FIFO returns at once; it is refused below.
    const int handle = OpenAnyLength(fileName, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (handle < 0)
        throw EFOpenError(FileMessage("Cannot open file", fileName, SysErrorMessage(errno)),
                          fileName, SysErrorMessage(errno));
    struct stat status {};
    const bool known = fstat(handle, &status) == 0;
    if (!known || !S_ISREG(status.st_mode)) {
        const std::string reason =
            known ? NotRegularReason(status.st_mode) : SysErrorMessage(errno);
        close(handle);
        throw EFOpenError(FileMessage("Cannot open file", fileName, reason), fileName, reason);
    }
    fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) & ~O_NONBLOCK);
    posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL);
    return handle;
}

bool IsStreamFile(const std::string& fileName) {
    // Looked at without opening it, which for a FIFO would wait for its
    // writer.
    const int handle = OpenAnyLength(fileName, O_PATH | O_CLOEXEC);
    struct stat status {};
    const bool stream = handle >= 0 && fstat(handle, &status) == 0 &&
                        (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode));
    if (handle >= 0) close(handle);
    return stream;
}

int OpenStreamFile(const std::string& fileName) {
    const int handle = OpenAnyLength(fileName, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (handle < 0)
        throw EFOpenError(FileMessage("Cannot open file", fileName, SysErrorMessage(errno)),
                          fileName, SysErrorMessage(errno));
    return handle;
}

int64_t Position(int handle) {
    return lseek(handle, 0, SEEK_CUR);
}

int Seek(int handle, int64_t position) {
    return lseek(handle, position, SEEK_SET) < 0 ? errno : 0;
}

int64_t RegularFileSize(int handle) {
    struct stat status {};
    return fstat(handle, &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : -1;
}

int64_t Read(int handle, void* buffer, size_t count, int& error) {
    for (;;) {
        const ssize_t got = read(handle, buffer, std::min(count, kLargestTransfer));
        if (got >= 0) return got;
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

int64_t ReadAt(int handle, void* buffer, size_t count, int64_t offset, int& error) {
    for (;;) {
        const ssize_t got = pread(handle, buffer, std::min(count, kLargestTransfer), offset);
        if (got >= 0) return got;
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

int WriteAll(int handle, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const ssize_t put = write(handle, bytes, std::min(count, kLargestTransfer));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return put < 0 ? errno : ENOSPC;
        bytes += put;
        count -= static_cast<size_t>(put);
    }
    return 0;
}

int Close(int handle) {
    return close(handle) == 0 ? 0 : errno;
}

int64_t MemoryForImages() {
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    int64_t memory = pages > 0 && pageSize > 0 ? int64_t{pages} * pageSize : INT64_MAX;
    if (memory != INT64_MAX) memory = std::max<int64_t>(memory - (int64_t{1} << 30), 0);
    rlimit space{};
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        memory = std::min<int64_t>(memory, static_cast<int64_t>(space.rlim_cur));
    return memory;
}

size_t PageSize() {
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

constexpr size_t kHugePage = size_t{2} << 20;

uint8_t* MapPages(size_t capacity) {
    void* block =
        mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    // Memory of 2 MiB and more in huge pages where the system allows them:
    // a 2 MiB page is cleared and mapped at once, where 512 pages take one
    // fault each and their tables. The kernel places such mappings on a
    // 2 MiB boundary; only whole huge pages inside one are used.
    if (capacity >= kHugePage) madvise(block, capacity, MADV_HUGEPAGE);
    return static_cast<uint8_t*>(block);
}

uint8_t* RemapPages(uint8_t* data, size_t oldCapacity, size_t capacity, size_t) {
    void* block = mremap(data, oldCapacity, capacity, MREMAP_MAYMOVE);
    return block == MAP_FAILED ? nullptr : static_cast<uint8_t*>(block);
}

void UnmapPages(uint8_t* data, size_t capacity) {
    munmap(data, capacity);
}

void PopulatePages(uint8_t* from, size_t length) {
    // Only a hint: older kernels do not know it, and then pages come one
    // fault at a time.
    madvise(from, length, MADV_POPULATE_WRITE);
}

void UseSmallPages(uint8_t* from, size_t length) {
    madvise(from, length, MADV_NOHUGEPAGE);
}

void DiscardPages(uint8_t* from, size_t length) {
    madvise(from, length, MADV_DONTNEED);
}

}  // namespace bq::os
