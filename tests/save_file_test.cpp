#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace bq {
namespace {

using test::ReadWholeFile;
using test::ScratchFolder;
using test::WriteWholeFile;

const std::string kThreeBytesHex = ":03000000010203F7\r\n:00000001FF\r\n";

TEST(SaveIntelHexFile, ReplacesAnExistingFileWholeAndLeavesNothingElse) {
    ScratchFolder folder;
    const auto target = folder / "out.hex";
    WriteWholeFile(target, std::string(5000, 'x'));
    chmod(target.c_str(), 0640);
    int error = -1;
    EXPECT_EQ(SaveIntelHexFile(target.string(), "\x01\x02\x03", 32, &error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(ReadWholeFile(target), kThreeBytesHex);
    struct stat status {};
    stat(target.c_str(), &status);
    EXPECT_EQ(status.st_mode & 07777, 0640u) << "the target keeps its permission bits";
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"out.hex"});
}

TEST(SaveIntelHexFile, ReplacesTheFileBehindASymbolicLink) {
    ScratchFolder folder;
    std::filesystem::create_directory(folder / "real");
    WriteWholeFile(folder / "real/out.hex", "old");
    std::filesystem::create_symlink("real/out.hex", folder / "link.hex");
    EXPECT_EQ(SaveIntelHexFile((folder / "link.hex").string(), "\x01\x02\x03", 32), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.hex"));
    EXPECT_EQ(ReadWholeFile(folder / "real/out.hex"), kThreeBytesHex);
}

TEST(SaveIntelHexFile, ACreateErrorNamesThePathTheUserChose) {
    ScratchFolder folder;
    const std::string target = (folder / "missing/out.hex").string();
    try {
        SaveIntelHexFile(target, "abc", 32);
        FAIL();
    } catch (const EFCreateError& error) {
        EXPECT_EQ(error.Message(),
                  "Cannot create file \"" + target + "\". No such file or directory");
    }
}

TEST(SaveIntelHexFile, AReadOnlyTargetIsNotReplaced) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
    ScratchFolder folder;
    const auto target = folder / "locked.hex";
    WriteWholeFile(target, "keep");
    chmod(target.c_str(), 0444);
    EXPECT_THROW(SaveIntelHexFile(target.string(), "abc", 32), EFCreateError);
    EXPECT_EQ(ReadWholeFile(target), "keep");
}

TEST(SaveIntelHexFile, AWriteThatFallsShortLeavesTheTargetAsItWas) {
    ScratchFolder folder;
    const auto target = folder / "out.hex";
    WriteWholeFile(target, "the user's file");
    // A child process whose files may not grow past 4 KiB: the save must
    // fail there with the system's reason and keep the target.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        int error = 0;
        const int32_t result =
            SaveIntelHexFile(target.string(), std::string(100000, 'a'), 32, &error);
        _exit(result == -1 && error == EFBIG ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success or lost the reason";
    EXPECT_EQ(ReadWholeFile(target), "the user's file");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"out.hex"}) << "no temporary file is left";
}

TEST(SaveIntelHexFile, WritesIntoAFifoInPlace) {
    ScratchFolder folder;
    const auto fifo = folder / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(SaveIntelHexFile(fifo.string(), "\x01\x02\x03", 32), 0);
    char buffer[100];
    const ssize_t got = read(reader, buffer, sizeof buffer);
    close(reader);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), kThreeBytesHex);
    struct stat status {};
    lstat(fifo.c_str(), &status);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "a FIFO must not be renamed over";
}

}  // namespace
}  // namespace bq
