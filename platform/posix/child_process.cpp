/*
 * Starts the running executable again as a child, with empty input and a pipe each for its output
 * and its errors, collects both texts and then takes the exit status. The parent closes its own
 * write ends before reading, because a pipe reports its end only once no write end is open. It
 * waits for the child only after reading, since a child blocked on a full pipe would never exit.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "bytequill/errors.h"
#include "platform/sysutils.h"

extern char** environ;

namespace bq {

namespace {

// The file this process runs, as the kernel knows it.
std::string ThisProgram() {
    std::string path(PATH_MAX, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0)
        throw Exception("Could not find the program's own file: " + SysErrorMessage(errno));
    // readlink adds no terminating zero, so its result alone tells where the path ends.
    path.resize(static_cast<size_t>(length));
    return path;
}

// Closes a descriptor at the end of its scope.
struct TDescriptor {
    int fd = -1;
    ~TDescriptor() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

TChildRun RunThisProgram(const std::vector<std::string>& arguments) {
    const std::string program = ThisProgram();
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, which must stay unchanged until the spawn.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // Standard output and standard error each through a pipe of its own.
    int outputEnds[2], errorEnds[2];
    if (pipe2(outputEnds, O_CLOEXEC) != 0)
        throw Exception("Could not make a pipe: " + SysErrorMessage(errno));
    TDescriptor outputRead{outputEnds[0]}, outputWrite{outputEnds[1]};
    if (pipe2(errorEnds, O_CLOEXEC) != 0)
        throw Exception("Could not make a pipe: " + SysErrorMessage(errno));
    TDescriptor errorRead{errorEnds[0]}, errorWrite{errorEnds[1]};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies at 1 and 2 lack the close-on-exec flag, so they alone outlive the exec.
    posix_spawn_file_actions_adddup2(&actions, outputWrite.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, errorWrite.fd, 2);
    pid_t child = 0;
    // The running file itself, also when a new build has replaced it under
    // its name since.
    const int spawned =
        posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number, so errno is not consulted here.
    if (spawned != 0)
        throw Exception("Could not start " + program + ": " + SysErrorMessage(spawned));
    close(outputWrite.fd);
    // Keeps the destructor from closing the number a second time.
    outputWrite.fd = -1;
    close(errorWrite.fd);
    errorWrite.fd = -1;

    TChildRun run;
    pollfd ends[2] = {{outputRead.fd, POLLIN, 0}, {errorRead.fd, POLLIN, 0}};
    std::string* texts[2] = {&run.output, &run.errors};
    char buffer[1 << 16];
    for (int open = 2; open > 0;) {
        if (poll(ends, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t k = 0; k < 2; ++k) {
            // Any event counts, not just POLLIN: a hang-up without data must reach read, whose 0
            // ends this pipe.
            if (ends[k].fd < 0 || ends[k].revents == 0) continue;
            const ssize_t got = read(ends[k].fd, buffer, sizeof buffer);
            if (got > 0) {
                texts[k]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // poll skips negative descriptors, so the other pipe is still waited for.
                ends[k].fd = -1;  // ended; closed with its descriptor
                --open;
            }
        }
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit code 3 gives 3; a child killed by signal 9 gives 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace bq
