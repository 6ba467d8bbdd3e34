/*
 * Checks on a real file system that saving Intel HEX text either replaces its target whole or
 * leaves the old content, and that it cleans up after itself. Some tests call SaveIntelHexFile
 * once and read its TSaveReport; others drive TReplacingFileStream by hand, in the order
 * construct, Write, Commit, Failure, so as to change the target between the steps. Typical checks
 * are the target's bytes and the list of names in its folder, where a forgotten temporary file
 * would show. User ids, resource limits and fatal signals are tried in forked children, which
 * report through exit codes and pipes.
 */
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/sysutils.h"
#include "tests/test_support.h"

namespace bq {
namespace {

using test::ReadWholeFile;
using test::ScratchFolder;
using test::WriteWholeFile;

// One data record and the end record, 32 characters with the line ends. The checksum is the two's
// complement of the byte sum: 03+00+00+00+01+02+03 is 09, so it is F7; the end record sums to 01,
// which gives FF.
const std::string kThreeBytesHex = ":03000000010203F7\r\n:00000001FF\r\n";

TEST(SaveIntelHexFile, ReplacesAnExistingFileWholeAndLeavesNothingElse) {
    ScratchFolder folder;
    const auto target = folder / "out.hex";
    // The 5000 old characters are far more than the 32 new ones, so writing over the start without
    // cutting the rest would leave a tail of x and fail the comparison below.
    WriteWholeFile(target, std::string(5000, 'x'));
    chmod(target.c_str(), 0640);
    TSaveReport saved;
    TWriteFailure& failure = saved.failure;
    // A successful save must overwrite this value: the 0 expected below then shows that the report
    // was filled in, not merely left as it was.
    failure.error = -1;
    EXPECT_EQ(
        SaveIntelHexFile(target.string(), std::string("\x01\x02\x03"), {.dataSize = 32}, &saved),
        0);
    EXPECT_EQ(failure.error, 0);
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
    // The link's text is relative, so it is resolved from the folder that holds the link, not from
    // the working directory. A rename over link.hex itself would turn the link into a plain file
    // and leave real/out.hex at "old"; the checks below tell the two apart.
    std::filesystem::create_symlink("real/out.hex", folder / "link.hex");
    EXPECT_EQ(SaveIntelHexFile((folder / "link.hex").string(), std::string("\x01\x02\x03"),
                               {.dataSize = 32}),
              0);
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.hex"));
    EXPECT_EQ(ReadWholeFile(folder / "real/out.hex"), kThreeBytesHex);
}

TEST(SaveIntelHexFile, ACreateErrorNamesThePathTheUserChose) {
    ScratchFolder folder;
    const std::string target = (folder / "missing/out.hex").string();
    // An error on creation arrives as EFCreateError, not as the -1 that a failed write returns.
    // The message must carry the target's path, since the name of some temporary file would mean
    // nothing to the user.
    try {
        SaveIntelHexFile(target, std::string("abc"), {.dataSize = 32});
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
    // The folder stays writable, so a rename over the file would succeed although the file is
    // read-only. The refusal therefore has to come from the target's own permission bits.
    chmod(target.c_str(), 0444);
    EXPECT_THROW(SaveIntelHexFile(target.string(), std::string("abc"), {.dataSize = 32}),
                 EFCreateError);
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
        // Growing a file past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process;
        // with the signal ignored, write() fails with EFBIG instead. The text is sure to pass the
        // limit: 100000 bytes take at least 200000 hex digits, against 4096 bytes allowed.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        TSaveReport saved;
        TWriteFailure& failure = saved.failure;
        const int32_t result =
            SaveIntelHexFile(target.string(), std::string(100000, 'a'), {.dataSize = 32}, &saved);
        // _exit leaves without running destructors, so the child's copy of the ScratchFolder
        // object does nothing to the folder that the parent still has to check, and the child does
        // not go on through the test runner.
        _exit(result == -1 && failure.error == EFBIG && !failure.incomplete ? 0 : 1);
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
    // The reader is opened first and non-blocking, because opening a FIFO for reading would
    // otherwise wait for a writer, and a writer's blocking open waits for a reader. The 32
    // characters fit into the pipe's buffer, so one thread can save first and read afterwards.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(SaveIntelHexFile(fifo.string(), std::string("\x01\x02\x03"), {.dataSize = 32}), 0);
    char buffer[100];
    const ssize_t got = read(reader, buffer, sizeof buffer);
    close(reader);
    // read() returns -1 on failure, which as a size_t would be a huge length. Such a result
    // becomes an empty string, and the comparison simply fails.
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), kThreeBytesHex);
    struct stat status {};
    lstat(fifo.c_str(), &status);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "a FIFO must not be renamed over";
}

// Runs BODY in a child process as the user UID with the group GID (as
// root only); the child's exit status is BODY's result, 0 for success.
int AsUser(uid_t uid, gid_t gid, const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        const gid_t groups[] = {gid};
        // The groups go first: once setuid has given up root, the process may no longer change
        // them. setgroups drops root's extra groups, which could otherwise still grant access. The
        // code 125 sets a failure of this preparation apart from the 0 and 1 that the bodies
        // return.
        if (setgroups(1, groups) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(125);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Death by a signal is folded into the same number as shells do it: SIGKILL, 9, gives 137. It
    // can therefore not pass for the 0 of success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Folds the three ways a save can end into one string to compare: a result other than 0 becomes
// the text built from the report, an exception its own message, and success the word "saved".
// Bodies run by AsUser can so turn the outcome into an exit status without an exception leaving
// them.
std::string SaveMessage(const std::string& target) {
    try {
        TSaveReport saved;
        TWriteFailure& failure = saved.failure;
        if (SaveIntelHexFile(target, std::string("\x01\x02\x03"), {.dataSize = 32}, &saved) != 0)
            return CouldNotWriteMessage(target, failure);
        return "saved";
    } catch (const Exception& error) {
        return error.Message();
    }
}

constexpr uid_t kOtherUser = 65534;   // nobody
constexpr gid_t kOtherGroup = 65534;  // nogroup

// The folder of this writer's own beside a target.
std::string OwnFolderName() {
    // The name depends on the effective user of the process that asks: root gets ".bytequill-0". A
    // child that has changed its user would get another name, so the tests call this in the
    // parent, for saves made under the parent's user.
    return ".bytequill-" + std::to_string(geteuid());
}

TEST(SaveRoutine, FollowsLinksOnlyAsTheKernelWould) {
    ScratchFolder folder;
    // A link to nothing is never written through.
    std::filesystem::create_symlink("nowhere/fw.hex", folder / "dangling.hex");
    EXPECT_EQ(SaveMessage((folder / "dangling.hex").string()),
              "Cannot create file \"" + (folder / "dangling.hex").string() +
                  "\". Not writing through the dangling symbolic link \"" +
                  (folder / "dangling.hex").string() + "\"");
    // A save that created the missing folder on its way through the link would show here.
    EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));

    if (geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to plant";
    // A shared folder like /tmp, and in it a link that another user planted
    // towards the writer's own private file.
    std::filesystem::create_directory(folder / "shared");
    // 01777 is writable for everyone with the sticky bit set. In such a folder Linux, with its
    // symlink protection on, follows a link only if it belongs to the follower or to the folder's
    // owner. Both are root here, so a link of kOtherUser fails on both counts.
    chmod((folder / "shared").c_str(), 01777);
    WriteWholeFile(folder / "private.hex", "mine");
    const auto planted = folder / "shared/fw.hex";
    std::filesystem::create_symlink(folder / "private.hex", planted);
    // lchown changes the owner of the link itself. chown would follow the link and give
    // private.hex away instead.
    ASSERT_EQ(lchown(planted.c_str(), kOtherUser, kOtherGroup), 0);
    EXPECT_EQ(SaveMessage(planted.string()),
              "Cannot create file \"" + planted.string() + "\". The symbolic link \"" +
                  planted.string() + "\" belongs to another user (nobody) in the shared folder \"" +
                  (folder / "shared").string() + "\" and is not followed");
    EXPECT_EQ(ReadWholeFile(folder / "private.hex"), "mine");
    // The writer's own link there is followed.
    ASSERT_EQ(lchown(planted.c_str(), 0, 0), 0);
    EXPECT_EQ(SaveMessage(planted.string()), "saved");
    EXPECT_EQ(ReadWholeFile(folder / "private.hex"), kThreeBytesHex);
}

TEST(SaveRoutine, AStrangersLinkOnTheWayIsNotFollowedEither) {
    if (geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to plant";
    // A shared folder like /tmp, in it a link that another user made a
    // folder of, towards a folder of the writer's: for root, and for
    // another user.
    constexpr uid_t kWriter = 12345;
    for (const uid_t writer : {uid_t{0}, kWriter}) {
        ScratchFolder folder;
        // Lets uid 12345 pass through the scratch folder. Otherwise its save would fail on
        // reaching the path and never come to the link.
        chmod(folder.Path().c_str(), 0755);
        std::filesystem::create_directory(folder / "shared");
        chmod((folder / "shared").c_str(), 01777);
        std::filesystem::create_directory(folder / "home");
        WriteWholeFile(folder / "home/victim.hex", "mine");
        for (const auto& mine : {folder / "home", folder / "home/victim.hex"})
            ASSERT_EQ(chown(mine.c_str(), writer, 0), 0);
        chmod((folder / "home/victim.hex").c_str(), 0600);
        const auto planted = folder / "shared/build";
        // The link stands for a folder in the middle of the path. A check of the last component
        // alone, which is a plain file here, would not notice it.
        std::filesystem::create_symlink(folder / "home", planted);
        ASSERT_EQ(lchown(planted.c_str(), kOtherUser, kOtherGroup), 0);
        // Only an exit status comes back from the child, so the text is compared there, under the
        // writer's id. An unexpected text goes to stderr, where the failing case can be read.
        const auto save = [&](const std::string& expected) {
            return AsUser(writer, 0, [&] {
                const std::string said = SaveMessage((planted / "victim.hex").string());
                if (said != expected) std::fprintf(stderr, "%s\n", said.c_str());
                return said == expected ? 0 : 1;
            });
        };
        EXPECT_EQ(save("Cannot create file \"" + (planted / "victim.hex").string() +
                       "\". The symbolic link \"" + planted.string() +
                       "\" belongs to another user (nobody) in the shared folder \"" +
                       (folder / "shared").string() + "\" and is not followed"),
                  0)
            << "writer " << writer;
        EXPECT_EQ(ReadWholeFile(folder / "home/victim.hex"), "mine");
        // One entry means victim.hex alone. A temporary file or a folder made through the link
        // before the refusal would raise the count.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "home"), {}), 1);
        // The folder's owner's link, and the writer's own, are followed.
        for (const uid_t owner : {uid_t{0}, writer}) {
            // The shared folder was made by root, so uid 0 is its owner. For the writer 12345 the
            // two rounds cover the two separate reasons to follow a link; for root they are the
            // same case.
            ASSERT_EQ(lchown(planted.c_str(), owner, 0), 0);
            EXPECT_EQ(save("saved"), 0) << "writer " << writer << ", link of " << owner;
            EXPECT_EQ(ReadWholeFile(folder / "home/victim.hex"), kThreeBytesHex);
        }
    }
}

TEST(SaveRoutine, TheNewContentIsPrivateUntilItTakesTheTargetsPlace) {
    ScratchFolder folder;
    WriteWholeFile(folder / "shared.hex", "old");
    chmod((folder / "shared.hex").c_str(), 0644);
    // The umask is fixed because new.hex has no earlier mode to take over: 0666 less 022 gives the
    // 0644 expected below. It belongs to the whole process, so it is put back after the loop.
    const mode_t mask = umask(022);
    for (const char* name : {"shared.hex", "new.hex"}) {
        // The stream is open but not committed. In the second round new.hex must therefore be
        // missing from the folder's names: a new target gets its name at Commit, not before.
        TReplacingFileStream stream((folder / name).string());
        // The unnamed file that the stream writes, found among this
        // process's descriptors by where it lies: in the target's folder,
        // with no folder of the writer's own made for it.
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"shared.hex"}) << name;
        struct stat status {};
        int found = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const std::string where = std::filesystem::read_symlink(entry.path(), error).string();
            // Linux shows an open file that has no name as a path followed by " (deleted)". The
            // slash after the folder's path keeps out a neighbouring folder whose name merely
            // begins alike.
            if (error || !where.starts_with(folder.Path().string() + "/") ||
                !where.ends_with(" (deleted)"))
                continue;
            // stat goes through the /proc link to the open file, so this is the mode of the
            // unnamed file. It must be 0600 even while the target is 0644, or others could read
            // text that is still being written. The count checked after the loop makes sure that
            // this check ran, and for one file.
            ASSERT_EQ(stat(entry.path().c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, 0600u) << name;
            ++found;
        }
        EXPECT_EQ(found, 1) << name;
        stream.Write(kThreeBytesHex.data(), static_cast<int32_t>(kThreeBytesHex.size()));
        ASSERT_TRUE(stream.Commit());
        ASSERT_EQ(stat((folder / name).c_str(), &status), 0);
        // The two names reach 0644 in different ways: shared.hex takes over the mode of the file
        // it replaces, new.hex gets what the umask leaves.
        EXPECT_EQ(status.st_mode & 07777, 0644u) << name;
    }
    umask(mask);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"new.hex", "shared.hex"}));
}

// The owner's chmod, chown or chgrp made while the new content is written
// holds: the new file takes the target's mode, owner and group as they are
// when it takes the target's place.
TEST(SaveRoutine, TheTargetsModeAndOwnersAreReadWhenItIsReplaced) {
    const bool root = geteuid() == 0;
    // In the first row, a mode read at the start of the write would leave the file at 0644 after
    // its owner had closed it to 0600. The last row keeps owner and mode and moves only the group,
    // from 65534 to 0. Rows about another user's file need root for their chown.
    const struct {
        const char* name;
        bool needsRoot;
        uid_t owner;  // the target's owner before and after the write
        gid_t groupBefore, groupAfter;
        mode_t modeBefore, modeAfter;
    } cases[] = {
        {"the writer's own file made private", false, geteuid(), getegid(), getegid(), 0644, 0600},
        {"the writer's own file opened up", false, geteuid(), getegid(), getegid(), 0600, 0640},
        {"another user's file made private", true, kOtherUser, kOtherGroup, kOtherGroup, 0644,
         0600},
        {"another user's file given another group", true, kOtherUser, kOtherGroup, 0, 0640, 0640},
    };
    for (const auto& each : cases) {
        if (each.needsRoot && !root) continue;
        ScratchFolder folder;
        const auto target = folder / "fw.hex";
        WriteWholeFile(target, "old");
        ASSERT_EQ(chown(target.c_str(), each.owner, each.groupBefore), 0) << each.name;
        ASSERT_EQ(chmod(target.c_str(), each.modeBefore), 0) << each.name;
        // The stream is opened and written while the target still has its first mode and group.
        // The changes come next and Commit last, so values remembered from the opening would fail
        // the checks.
        TReplacingFileStream stream(target.string());
        stream.Write(kThreeBytesHex.data(), static_cast<int32_t>(kThreeBytesHex.size()));
        ASSERT_EQ(chown(target.c_str(), each.owner, each.groupAfter), 0) << each.name;
        ASSERT_EQ(chmod(target.c_str(), each.modeAfter), 0) << each.name;
        ASSERT_TRUE(stream.Commit()) << each.name;
        struct stat status {};
        ASSERT_EQ(stat(target.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, each.modeAfter) << each.name;
        EXPECT_EQ(status.st_uid, each.owner) << each.name;
        EXPECT_EQ(status.st_gid, each.groupAfter) << each.name;
        EXPECT_EQ(ReadWholeFile(target), kThreeBytesHex) << each.name;
    }
}

TEST(SaveRoutine, HardLinksStayOneFile) {
    ScratchFolder folder;
    WriteWholeFile(folder / "a.hex", "old");
    // A rename over a.hex would give that name a new file and leave b.hex on the old content.
    // Reading through b.hex and comparing the two files' identity shows that the text was copied
    // into the existing file instead.
    std::filesystem::create_hard_link(folder / "a.hex", folder / "b.hex");
    EXPECT_EQ(SaveMessage((folder / "a.hex").string()), "saved");
    EXPECT_EQ(ReadWholeFile(folder / "b.hex"), kThreeBytesHex);
    EXPECT_TRUE(std::filesystem::equivalent(folder / "a.hex", folder / "b.hex"));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.hex", "b.hex"}));
}

TEST(SaveRoutine, AnotherUsersFileStaysTheirs) {
    if (geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
    ScratchFolder folder;
    chmod(folder.Path().c_str(), 01777);
    // A group-writable file of another user, in a sticky folder too, so
    // that a rename would be refused as well.
    const auto target = folder / "team.hex";
    WriteWholeFile(target, "old");
    // The writer 12345 may write the file through group 4242, but cannot give a new file to user
    // 65534, which takes root. Replacing the file would change its owner, so the text has to go
    // into the existing one.
    ASSERT_EQ(chown(target.c_str(), kOtherUser, 4242), 0);
    chmod(target.c_str(), 0664);
    EXPECT_EQ(AsUser(12345, 4242, [&] { return SaveMessage(target.string()) == "saved" ? 0 : 1; }),
              0);
    struct stat status {};
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, kOtherUser);
    EXPECT_EQ(status.st_gid, 4242u);
    EXPECT_EQ(status.st_mode & 07777, 0664u);
    EXPECT_EQ(ReadWholeFile(target), kThreeBytesHex);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"team.hex"});
}

TEST(SaveRoutine, ABindMountedFileIsWrittenThrough) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    ScratchFolder folder;
    WriteWholeFile(folder / "real.hex", "old");
    WriteWholeFile(folder / "mounted.hex", "");
    // The kernel refuses a rename over a mount point with EBUSY, so the text has to go through
    // mounted.hex into the file mounted there.
    if (mount((folder / "real.hex").c_str(), (folder / "mounted.hex").c_str(), nullptr, MS_BIND,
              nullptr) != 0)
        GTEST_SKIP() << "bind mounts are not allowed here";
    const std::string message = SaveMessage((folder / "mounted.hex").string());
    // The mount is taken away before the checks, whatever the save said. mounted.hex is then its
    // own empty file again, which is why the text is looked for in real.hex.
    umount((folder / "mounted.hex").c_str());
    EXPECT_EQ(message, "saved");
    EXPECT_EQ(ReadWholeFile(folder / "real.hex"), kThreeBytesHex);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"mounted.hex", "real.hex"}));
}

TEST(SaveRoutine, WritesInPlaceWhereTheFolderTakesNoNewFiles) {
    ScratchFolder folder;
    std::filesystem::create_directory(folder / "locked");
    const auto target = folder / "locked/fw.hex";
    WriteWholeFile(target, "old");
    chmod(target.c_str(), 0666);
    // Without write permission on the folder no temporary file can be made in it or renamed over
    // the target, though the file itself, 0666, may be written. Root is not held by these bits, so
    // under root the save runs as kOtherUser.
    chmod((folder / "locked").c_str(), 0555);
    const auto save = [&] { return SaveMessage(target.string()) == "saved" ? 0 : 1; };
    if (geteuid() == 0) {
        chmod(folder.Path().c_str(), 0755);
        EXPECT_EQ(AsUser(kOtherUser, kOtherGroup, save), 0);
    } else {
        EXPECT_EQ(save(), 0);
    }
    EXPECT_EQ(ReadWholeFile(target), kThreeBytesHex);
    // An ordinary user needs write permission on the folder to delete the file in it, so the
    // scratch folder could not be cleared without this.
    chmod((folder / "locked").c_str(), 0755);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "locked"), {}), 1);
}

TEST(SaveRoutine, ACopyThatCannotFitTouchesNothingAndSaysWhatIsMissing) {
    ScratchFolder folder;
    // The disk has 98304 bytes. 24000 bytes at 32 a record make 750 records of 77 characters, and
    // the end record adds 13: 57763 in all. That fits once beside the small old file, but not
    // twice, which would take 115526.
    test::SmallTmpfs disk(folder / "disk", 96 << 10);
    if (!disk.Mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string content(24000, '\x5A');  // some 58 KB of text
    TStringStream expected;
    WriteIntelHex(expected, test::ImageOf(content), {});
    // Two links: the new content is complete beside the target, but the
    // disk has no room for the copy into the target. Nothing is touched;
    // the new content is kept, and named.
    WriteWholeFile(disk / "a.hex", "old");
    std::filesystem::create_hard_link(disk / "a.hex", disk / "b.hex");
    TSaveReport saved;
    const TWriteFailure& failure = saved.failure;
    EXPECT_EQ(
        SaveIntelHexFile((disk / "a.hex").string(), std::string(content), {.dataSize = 32}, &saved),
        -1);
    EXPECT_EQ(failure.error, ENOSPC);
    EXPECT_FALSE(failure.incomplete);
    EXPECT_TRUE(failure.oldContentKept);
    EXPECT_GT(failure.missingBytes, 0);
    EXPECT_EQ(ReadWholeFile(disk / "b.hex"), "old");
    ASSERT_FALSE(failure.keptOutput.empty());
    EXPECT_TRUE(ReadWholeFile(failure.keptOutput) == expected.DataString());
    EXPECT_EQ(CouldNotWriteMessage((disk / "a.hex").string(), failure),
              "Could not write \"" + (disk / "a.hex").string() + "\": No space left on device; " +
                  std::to_string(failure.missingBytes) +
                  " more bytes are needed; the file keeps its old content; the new content is in "
                  "\"" +
                  failure.keptOutput + "\"");
    // Removing the kept output gives its space back, so that the second half starts from a known
    // amount of room, set by the filler alone.
    std::filesystem::remove(failure.keptOutput);
    std::filesystem::remove(disk / "b.hex");

    // A folder that takes no new files: the new content waits in the
    // temporary folder, and the disk has no room for it in the target.
    std::filesystem::create_directory(disk / "locked");
    WriteWholeFile(disk / "locked/fw.hex", "old");
    chmod((disk / "locked/fw.hex").c_str(), 0666);
    chmod((disk / "locked").c_str(), 0555);
    chmod(folder.Path().c_str(), 0755);  // for the other user to reach it
    // The filler takes 61440 of the 98304 bytes. At most 36864 are left, fewer than the 57763 that
    // the text needs.
    WriteWholeFile(disk / "filler", std::string(60 << 10, 'f'));
    const int status = AsUser(kOtherUser, kOtherGroup, [&] {
        TSaveReport saved;
        const TWriteFailure& inPlace = saved.failure;
        const bool failed = SaveIntelHexFile((disk / "locked/fw.hex").string(),
                                             std::string(content), {.dataSize = 32}, &saved) == -1;
        // The parent never learns the name of this file, so the child, which made it, removes it
        // before it reports.
        if (!inPlace.keptOutput.empty()) std::filesystem::remove(inPlace.keptOutput);
        return failed && inPlace.error == ENOSPC && inPlace.oldContentKept ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadWholeFile(disk / "locked/fw.hex"), "old");
}

TEST(SaveRoutine, TheCopyWritesTheFileOpenedFirstWhateverTheNameBecomes) {
    // Between the start of a write and its end, the target's name is
    // swapped for a link to another file: the copy goes into the file the
    // name stood for at the start, and the other file stays as it was.
    ScratchFolder folder;
    WriteWholeFile(folder / "a.hex", "old");
    // The second name makes the save copy into the existing file instead of renaming over it. It
    // also remains the way to that file once a.hex leads elsewhere.
    std::filesystem::create_hard_link(folder / "a.hex", folder / "b.hex");
    WriteWholeFile(folder / "private.hex", "private");
    {
        TReplacingFileStream stream((folder / "a.hex").string());
        ASSERT_EQ(stream.Write(kThreeBytesHex.data(), static_cast<int32_t>(kThreeBytesHex.size())),
                  static_cast<int32_t>(kThreeBytesHex.size()));
        std::filesystem::remove(folder / "a.hex");
        std::filesystem::create_symlink(folder / "private.hex", folder / "a.hex");
        // The name no longer leads to the file written: that is no success,
        // and the new content stays named.
        EXPECT_FALSE(stream.Commit());
        const TWriteFailure failure = stream.Failure();
        EXPECT_TRUE(failure.nameReplaced);
        EXPECT_EQ(ReadWholeFile(failure.keptOutput), kThreeBytesHex);
        EXPECT_EQ(DescribeWriteFailure(failure),
                  "the name was given to another file during the write, so the output went into "
                  "a file that \"" +
                      (folder / "a.hex").string() +
                      "\" no longer leads to; the new content is in \"" + failure.keptOutput +
                      "\"");
        // A kept output stays until someone removes it, here the test. The block then ends the
        // stream, so the list of names below would show whatever the stream itself left behind.
        std::filesystem::remove(failure.keptOutput);
    }
    EXPECT_EQ(ReadWholeFile(folder / "private.hex"), "private");
    EXPECT_EQ(ReadWholeFile(folder / "b.hex"), kThreeBytesHex);
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "a.hex"));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.hex", "b.hex", "private.hex"}));
}

TEST(SaveRoutine, ACopyIntoAnotherUsersFileIsNotTurnedToTheWritersOwn) {
    if (geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
    // In a shared folder, the owner of a file that others may write gives
    // it a second link, so that their writes copy into it, and while one
    // runs swaps the name for a link to the writer's private file: for
    // root, and for another user.
    constexpr uid_t kWriter = 12345;
    for (const uid_t writer : {uid_t{0}, kWriter}) {
        ScratchFolder folder;
        chmod(folder.Path().c_str(), 0755);
        std::filesystem::create_directory(folder / "tmp");
        chmod((folder / "tmp").c_str(), 01777);
        const auto shared = folder / "tmp/fw.hex";
        WriteWholeFile(shared, "old");
        ASSERT_EQ(chown(shared.c_str(), kOtherUser, kOtherGroup), 0);
        chmod(shared.c_str(), 0666);
        WriteWholeFile(folder / "private", "the writer's own");
        ASSERT_EQ(chown((folder / "private").c_str(), writer, 0), 0);
        chmod((folder / "private").c_str(), 0600);
        // In a sticky folder a name may be removed by the file's owner, the folder's owner or
        // root. The link and the swap are therefore made under kOtherUser, the only ordinary user
        // allowed to do it here.
        const auto asOwner = [&](const std::function<bool()>& step) {
            return AsUser(kOtherUser, kOtherGroup, [&] { return step() ? 0 : 1; });
        };
        ASSERT_EQ(
            asOwner([&] { return link(shared.c_str(), (folder / "tmp/keep.hex").c_str()) == 0; }),
            0);
        // The writer starts, the owner swaps the name, the writer ends.
        int started[2], swapped[2];
        // Two pipes put the processes in order: a byte on the first says that the writer has
        // opened the target and written, a byte on the second lets it commit. Without them the
        // swap could come before the opening, which would then meet the link and not the file.
        ASSERT_EQ(pipe(started), 0);
        ASSERT_EQ(pipe(swapped), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(0) != 0 || setuid(writer) != 0) _exit(125);
            TReplacingFileStream stream(shared.string());
            stream.Write(kThreeBytesHex.data(), static_cast<int32_t>(kThreeBytesHex.size()));
            char go = 0;
            if (write(started[1], "x", 1) != 1 || read(swapped[0], &go, 1) != 1) _exit(2);
            if (stream.Commit()) _exit(0);
            const TWriteFailure failure = stream.Failure();
            std::filesystem::remove(failure.keptOutput);
            // The child's codes: 0 if Commit reported success, 1 if it failed for some other
            // reason, 2 if the exchange over the pipes broke, 3 if the name was given away, which
            // is the one expected, and 125 if the user could not be changed.
            _exit(failure.nameReplaced ? 3 : 1);
        }
        char begun = 0;
        ASSERT_EQ(read(started[0], &begun, 1), 1);
        EXPECT_EQ(asOwner([&] {
                      return unlink(shared.c_str()) == 0 &&
                             symlink((folder / "private").c_str(), shared.c_str()) == 0;
                  }),
                  0);
        ASSERT_EQ(write(swapped[1], "x", 1), 1);
        int status = 0;
        waitpid(child, &status, 0);
        for (const int end : {started[0], started[1], swapped[0], swapped[1]}) close(end);
        status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        EXPECT_EQ(status, 3) << "writer " << writer << ": the name was given to another file";
        EXPECT_EQ(ReadWholeFile(folder / "private"), "the writer's own") << "writer " << writer;
        // keep.hex is the other name of the file opened at the start. The text must have arrived
        // there, although Commit did not report success.
        EXPECT_EQ(ReadWholeFile(folder / "tmp/keep.hex"), kThreeBytesHex) << "writer " << writer;
    }
}

TEST(SaveRoutine, ACopyStoppedHalfWayPutsTheOldContentBack) {
    ScratchFolder folder;
    const std::string old(3 << 20, 'o');
    WriteWholeFile(folder / "a.hex", old);
    std::filesystem::create_hard_link(folder / "a.hex", folder / "b.hex");
    // The writer tells no progress for an image this small: the first call
    // comes from the copy, after its first MiB.
    int64_t calls = 0;
    const auto stop = [&](int64_t, int64_t) {
        ++calls;
        // The exception is thrown from inside the save and has to pass through it to the caller,
        // but not before the old content is back in the file.
        throw EAbort();
    };
    EXPECT_THROW(SaveIntelHexFile((folder / "a.hex").string(), std::string(2 << 20, '\x11'),
                                  {.progress = stop}),
                 EAbort);
    EXPECT_EQ(calls, 1);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, megabytes long, on a
    // failure. The old content is 3 MiB and the new text over 4 MiB, at two digits a byte, so a
    // file left too long would fail here too.
    EXPECT_TRUE(ReadWholeFile(folder / "b.hex") == old);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.hex", "b.hex"}));
}

TEST(SaveRoutine, TwoWritersIntoOneFileNeverMix) {
    ScratchFolder folder;
    WriteWholeFile(folder / "a.hex", "old");
    std::filesystem::create_hard_link(folder / "a.hex", folder / "b.hex");
    const std::string first(4 << 20, '\x01'), second(4 << 20, '\x02');
    // The copies overlap, the first starting later but going faster, so
    // that without the lock the first would win the early part of the
    // file and the second the rest.
    const auto pace = [](int writer) {
        return [writer](int64_t done, int64_t) {
            // Writer 0 sleeps 12 ms a call up to the first MiB and 0.5 ms after it; writer 1
            // sleeps 4 ms throughout. Writer 0 thus falls behind at first and overtakes later.
            usleep(writer == 0 ? (done <= (1 << 20) ? 12000 : 500) : 4000);
        };
    };
    TStringStream one, two;
    WriteIntelHex(one, first, {});
    WriteIntelHex(two, second, {});
    for (int round = 0; round < 6; ++round) {
        pid_t writers[2];
        for (int i = 0; i < 2; ++i) {
            writers[i] = fork();
            ASSERT_GE(writers[i], 0);
            if (writers[i] == 0)
                _exit(SaveIntelHexFile((folder / "a.hex").string(), i == 0 ? first : second,
                                       {.sync = false, .progress = pace(i)}) == 0
                          ? 0
                          : 1);
        }
        for (const pid_t writer : writers) {
            int status = 0;
            waitpid(writer, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        const std::string now = ReadWholeFile(folder / "b.hex");
        // Either writer may be the last, so both texts are accepted. They have the same length, so
        // a mixture would have the right size as well and only a comparison of the whole content
        // finds it.
        EXPECT_TRUE(now == one.DataString() || now == two.DataString()) << "round " << round;
    }
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.hex", "b.hex"}));
}

TEST(SaveRoutine, ASecondWriterSaysItWaitsAndThenWrites) {
    ScratchFolder folder;
    WriteWholeFile(folder / "a.hex", "old");
    std::filesystem::create_hard_link(folder / "a.hex", folder / "b.hex");
    // Another writer holds the file's lock.
    const int other = open((folder / "a.hex").c_str(), O_RDONLY | O_CLOEXEC);
    // flock locks belong to the open file description, not to the process. This descriptor
    // therefore shuts out the one that the stream opens, even within one process, and a thread is
    // enough as the second writer.
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    std::atomic<int> told = 0;
    std::thread writer([&] {
        TReplacingFileStream stream((folder / "a.hex").string(), false, {}, [&] { ++told; });
        stream.Write(kThreeBytesHex.data(), static_cast<int32_t>(kThreeBytesHex.size()));
        EXPECT_TRUE(stream.Commit());
    });
    while (told == 0) usleep(1000);
    // The callback has said that the wait began. The extra 20 ms give a writer that did not really
    // wait the time to write, which the next check would see.
    usleep(20000);
    EXPECT_EQ(ReadWholeFile(folder / "b.hex"), "old") << "it waits";
    flock(other, LOCK_UN);
    close(other);
    writer.join();
    // Read after join, so the count is final: the callback ran once for the whole wait, not once
    // for each attempt.
    EXPECT_EQ(told, 1);
    EXPECT_EQ(ReadWholeFile(folder / "b.hex"), kThreeBytesHex);
}

TEST(SaveRoutine, AReadersLockIsWaitedForOnlyAWhile) {
    ScratchFolder folder;
    WriteWholeFile(folder / "a.hex", "old");
    std::filesystem::create_hard_link(folder / "a.hex", folder / "b.hex");
    // A reader holds a shared lock and never lets go.
    const int reader = open((folder / "a.hex").c_str(), O_RDONLY | O_CLOEXEC);
    // A shared lock conflicts with an exclusive one only. The failure below thus shows that the
    // writer asks for an exclusive lock, so the file does not change under a reader that holds its
    // own.
    ASSERT_EQ(flock(reader, LOCK_SH), 0);
    {
        TReplacingFileStream stream((folder / "a.hex").string(), false, {}, {}, 1);
        stream.Write(kThreeBytesHex.data(), static_cast<int32_t>(kThreeBytesHex.size()));
        EXPECT_FALSE(stream.Commit());
        EXPECT_EQ(DescribeWriteFailure(stream.Failure()), "another process holds a lock on \"" +
                                                              (folder / "a.hex").string() +
                                                              "\"; the file keeps its old content");
    }
    // The progress hears of the wait, and may end it (the window's Cancel).
    int told = 0;
    const auto cancel = [&](int64_t, int64_t) {
        // Calls 1 and 2 return and the third throws. The reader's lock is held until after the
        // save, so the test passes only if the save goes on calling while it cannot proceed.
        if (++told == 3) throw EAbort();
    };
    EXPECT_THROW(SaveIntelHexFile((folder / "a.hex").string(), std::string("\x01"),
                                  {.sync = false, .progress = cancel}),
                 EAbort);
    close(reader);
    EXPECT_EQ(ReadWholeFile(folder / "b.hex"), "old");
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.hex", "b.hex"}));
}

TEST(SaveRoutine, ASignalDuringTheCopyPutsTheOldContentBack) {
    ScratchFolder folder;
    const std::string old = "old content";
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        WriteWholeFile(folder / "a.hex", old);
        std::filesystem::create_hard_link(folder / "a.hex", folder / "b.hex");
        int ready[2], messages[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(messages), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Stderr goes into a pipe, so that the parent can check what the child says while it
            // is dying.
            dup2(messages[1], STDERR_FILENO);
            // Says when the copy of the new content has begun (the first
            // call is the backup's), then goes slowly.
            int calls = 0;
            const auto slowly = [&](int64_t, int64_t) {
                if (++calls == 2 && write(ready[1], "x", 1) == 1) {
                    close(ready[1]);
                    ready[1] = -1;
                }
                usleep(20000);
            };
            SaveIntelHexFile((folder / "a.hex").string(), std::string(4 << 20, '\x22'),
                             {.sync = false, .progress = slowly});
            _exit(0);
        }
        // The child now holds the only write end. If it dies before it sends the mark, the read
        // below returns 0 and the assertion fails, where it would otherwise wait forever.
        close(ready[1]);
        char begun = 0;
        ASSERT_EQ(read(ready[0], &begun, 1), 1);
        close(ready[0]);
        kill(child, signal);
        int status = 0;
        waitpid(child, &status, 0);
        // After cleaning up, the child must still die by the signal itself and not exit normally,
        // so that whoever started it can see what ended it.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "signal " << signal;
        // The loop below ends when no write end is open any more. The child's went with the child;
        // this one has to go too, or the last read would never return.
        close(messages[1]);
        std::string said;
        char piece[4096];
        for (ssize_t got; (got = read(messages[0], piece, sizeof piece)) > 0;)
            said.append(piece, got);
        close(messages[0]);
        if (signal != SIGKILL) {
            // Heard: the old content is back whole, and nothing else is left.
            EXPECT_NE(said.find("a.hex\" keeps its old content"), std::string::npos) << said;
            EXPECT_EQ(ReadWholeFile(folder / "b.hex"), old) << "signal " << signal;
            EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.hex", "b.hex"}))
                << "signal " << signal;
        } else {
            // SIGKILL cannot be heard: the old content in a backup, the new
            // one complete, both named; every later write into the folder
            // tells of them and keeps them.
            for (const char* next : {"other.hex", "third.hex"}) {
                TSaveReport saved;
                ASSERT_EQ(
                    SaveIntelHexFile((folder / next).string(), std::string("\x01"), {}, &saved), 0);
                ASSERT_EQ(saved.leftovers.size(), 2u) << next;
                for (const TLeftover& leftover : saved.leftovers) {
                    EXPECT_FALSE(leftover.removed);
                    EXPECT_TRUE(leftover.name.starts_with((folder / OwnFolderName()).string()))
                        << leftover.name;
                    const std::string content = ReadWholeFile(leftover.name);
                    if (leftover.name.ends_with(".bak")) {
                        EXPECT_TRUE(content == old);
                    } else {
                        // At two digits a byte the 4 MiB image takes more than 8 MiB of text,
                        // while the old content is 11 bytes. The bound tells the two apart without
                        // building the whole text again.
                        EXPECT_TRUE(leftover.name.ends_with(".new") && content.size() > (4u << 20))
                            << leftover.name;
                    }
                }
            }
            std::filesystem::remove_all(folder / OwnFolderName());
            std::filesystem::remove(folder / "other.hex");
            std::filesystem::remove(folder / "third.hex");
        }
        // Both names go before the next signal, since create_hard_link throws when b.hex already
        // exists.
        std::filesystem::remove(folder / "a.hex");
        std::filesystem::remove(folder / "b.hex");
    }
}

TEST(SaveRoutine, OnlyWhatNoLiveWriterHoldsIsTakenForALeftover) {
    ScratchFolder folder;
    const auto own = folder / OwnFolderName();
    std::filesystem::create_directory(own);
    chmod(own.c_str(), 0700);
    // Left by writers that are gone: a temporary file and a backup. The
    // pid in a name says nothing: another PID namespace has its own.
    WriteWholeFile(own / ".bytequill-1-aaaaaa.tmp", "half");
    WriteWholeFile(own / ".bytequill-1-bbbbbb.bak", "old content");
    // Held by a live writer, here another process with this one's pid.
    const std::string busy = ".bytequill-" + std::to_string(getpid()) + "-cccccc.tmp";
    WriteWholeFile(own / busy, "busy");
    int holding[2], done[2];
    ASSERT_EQ(pipe(holding), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        const int held = open((own / busy).c_str(), O_RDWR | O_CLOEXEC);
        char go = 0;
        // The child takes the lock, says so, and then blocks in read, so that the lock is held all
        // through the save below. It is released when the child exits.
        _exit(flock(held, LOCK_EX) == 0 && write(holding[1], "x", 1) == 1 &&
                      read(done[0], &go, 1) == 1
                  ? 0
                  : 1);
    }
    char held = 0;
    ASSERT_EQ(read(holding[0], &held, 1), 1);
    std::vector<std::string> kept = {".bytequill-1-bbbbbb.bak", busy};
    // Another user's file is never removed, whatever its name.
    if (geteuid() == 0) {
        WriteWholeFile(own / ".bytequill-1-dddddd.tmp", "theirs");
        ASSERT_EQ(chown((own / ".bytequill-1-dddddd.tmp").c_str(), kOtherUser, kOtherGroup), 0);
        kept.push_back(".bytequill-1-dddddd.tmp");
    }
    TSaveReport saved;
    ASSERT_EQ(SaveIntelHexFile((folder / "fw.hex").string(), std::string("\x01"), {}, &saved), 0);
    ASSERT_EQ(write(done[1], "x", 1), 1);
    waitpid(writer, nullptr, 0);
    // Two of the files in the folder are reported: the temporary file, which is removed, and the
    // backup, which is kept. The file under a lock and the one of another user are left alone
    // without a word.
    ASSERT_EQ(saved.leftovers.size(), 2u);
    // The order in which a folder is read is not fixed. After sorting, the name with aaaaaa comes
    // first, so index 0 is the temporary file and index 1 the backup.
    std::sort(saved.leftovers.begin(), saved.leftovers.end(),
              [](const TLeftover& a, const TLeftover& b) { return a.name < b.name; });
    EXPECT_EQ(saved.leftovers[0].name, (own / ".bytequill-1-aaaaaa.tmp").string());
    EXPECT_TRUE(saved.leftovers[0].removed);
    EXPECT_EQ(saved.leftovers[1].name, (own / ".bytequill-1-bbbbbb.bak").string());
    EXPECT_FALSE(saved.leftovers[1].removed);
    EXPECT_EQ(DescribeLeftover(saved.leftovers[1]),
              "\"" + saved.leftovers[1].name +
                  "\" was left by a write that was stopped: it holds a file's old content or a "
                  "complete output");
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(own))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, kept);
    // The writer's own folder stays this time, because it still holds files.
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{OwnFolderName(), "fw.hex"}));
}

TEST(SaveRoutine, AStrangersFolderOfTheOwnNameIsLeftAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root to plant";
    ScratchFolder folder;
    chmod(folder.Path().c_str(), 01777);
    const auto planted = folder / OwnFolderName();
    std::filesystem::create_directory(planted);
    ASSERT_EQ(chown(planted.c_str(), kOtherUser, kOtherGroup), 0);
    // With 0777 the permission bits would let any writer use this folder. What has to keep the
    // save out of it is its owner.
    chmod(planted.c_str(), 0777);
    WriteWholeFile(folder / "fw.hex", "old");
    EXPECT_EQ(SaveMessage((folder / "fw.hex").string()), "saved");
    EXPECT_EQ(ReadWholeFile(folder / "fw.hex"), kThreeBytesHex);
    EXPECT_TRUE(std::filesystem::is_empty(planted));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{OwnFolderName(), "fw.hex"}));
}

TEST(SaveRoutine, ANameOfAnyLengthLeavesRoomForTheNewFile) {
    ScratchFolder folder;
    // 246 and 4 make 250 of the 255 bytes that a Linux file name may have. A temporary name formed
    // by adding to the target's would not fit: the 11 characters of ".bytequill-" alone would make
    // 261, which fails with ENAMETOOLONG.
    const auto target = folder / (std::string(246, 'n') + ".hex");
    WriteWholeFile(target, "old");
    EXPECT_EQ(SaveMessage(target.string()), "saved");
    EXPECT_EQ(ReadWholeFile(target), kThreeBytesHex);
}

// A write that fails after the writer's own folder was made removes it:
// out of descriptors at each point of the write in turn, and out of
// inodes on a small disk, a plain target and one of two links (which takes
// a backup) keep either content and nothing else.
// Writers of one target at once, as a parallel build runs them: every
// write succeeds, the target always holds one complete output, and nothing
// else is left.
TEST(SaveRoutine, WritersOfOneTargetAtOnceAllSucceed) {
    ScratchFolder folder;
    const auto target = folder / "fw.hex";
    WriteWholeFile(target, "old");
    constexpr int kWriters = 16, kRounds = 200;
    // Gives each pair of writer and round an image of its own: writer 3 in round 199 has the bytes
    // C7 00 and then 510 times 03. The first byte alone tells 200 rounds apart; the second matters
    // if there are ever more than 256.
    const auto contentOf = [](int writer, int round) {
        std::string bytes(512, static_cast<char>(writer));
        bytes[0] = static_cast<char>(round);
        bytes[1] = static_cast<char>(round >> 8);
        return bytes;
    };
    std::vector<pid_t> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int round = 0; round < kRounds; ++round) {
                // A failure result and an exception both become text here, so that the child can
                // say which writer failed in which round before it leaves with 1.
                const std::string said = [&] {
                    try {
                        TSaveReport saved;
                        if (SaveIntelHexFile(target.string(), contentOf(writer, round), {},
                                             &saved) != 0)
                            return CouldNotWriteMessage(target.string(), saved.failure);
                        return std::string("saved");
                    } catch (const Exception& error) {
                        return error.Message();
                    }
                }();
                if (said != "saved") {
                    std::fprintf(stderr, "writer %d, round %d: %s\n", writer, round, said.c_str());
                    _exit(1);
                }
            }
            _exit(0);
        }
        writers.push_back(child);
    }
    int failed = 0;
    for (const pid_t child : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        failed += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    }
    EXPECT_EQ(failed, 0);
    const std::string last = ReadWholeFile(target);
    // The order of the writers is open, so the search rebuilds the possible outputs, up to 16
    // times 200 or 3200, until one equals the file. A mixed or cut text would match none of them.
    bool complete = false;
    for (int writer = 0; writer < kWriters && !complete; ++writer) {
        for (int round = 0; round < kRounds && !complete; ++round) {
            TStringStream expected;
            WriteIntelHex(expected, test::ImageOf(contentOf(writer, round)), {});
            complete = expected.DataString() == last;
        }
    }
    EXPECT_TRUE(complete) << last;
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"fw.hex"});
}

TEST(SaveRoutine, NothingIsLeftBehindWhenTheWriteFails) {
    // The sanitizers' own checks take descriptors too (a pipe to probe
    // memory) and report falsely when none are left: there, only the disk.
    for (const bool linked : {false, true}) {
        if (test::kAddressSanitizer) break;
        ScratchFolder folder;
        WriteWholeFile(folder / "fw.hex", "old");
        if (linked) std::filesystem::create_hard_link(folder / "fw.hex", folder / "keep.hex");
        const std::vector<std::string> names = linked
                                                   ? std::vector<std::string>{"fw.hex", "keep.hex"}
                                                   : std::vector<std::string>{"fw.hex"};
        bool saved = false;
        for (int room = 0; room < 24 && !saved; ++room) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                const rlim_t open = static_cast<rlim_t>(test::OpenDescriptorCount());
                // The limit is lowered in the child alone, so the parent can still open files for
                // its checks. With a room of 0 no further descriptor can be had; each step up
                // moves the failure to a later point of the save, until one succeeds and ends the
                // loop.
                const rlimit bound{open + room, open + room};
                setrlimit(RLIMIT_NOFILE, &bound);
                _exit(SaveMessage((folder / "fw.hex").string()) == "saved" ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status)) << room;
            saved = WEXITSTATUS(status) == 0;
            EXPECT_EQ(folder.Names(), names) << "room for " << room << " descriptors";
            const std::string now = ReadWholeFile(folder / "fw.hex");
            EXPECT_EQ(now, saved ? kThreeBytesHex : "old") << room;
        }
        EXPECT_TRUE(saved) << "no room was enough";
    }
    if (geteuid() != 0) GTEST_SKIP() << "a disk out of inodes needs root to mount";
    for (const bool linked : {false, true}) {
        ScratchFolder folder;
        bool saved = false;
        // A tmpfs counts its root folder and each name against nr_inodes, so 3 are the fewest with
        // which both fw.hex and keep.hex can be set up. Each further inode lets the save get
        // further before it fails.
        for (int inodes = 3; inodes < 10 && !saved; ++inodes) {
            test::SmallTmpfs disk(folder / "disk", 1 << 20, ",nr_inodes=" + std::to_string(inodes));
            ASSERT_TRUE(disk.Mounted());
            WriteWholeFile(disk / "fw.hex", "old");
            if (linked) std::filesystem::create_hard_link(disk / "fw.hex", disk / "keep.hex");
            const std::string said = SaveMessage((disk / "fw.hex").string());
            saved = said == "saved";
            std::vector<std::string> left;
            for (const auto& entry : std::filesystem::directory_iterator(folder / "disk"))
                left.push_back(entry.path().filename().string());
            std::sort(left.begin(), left.end());
            const std::vector<std::string> names =
                linked ? std::vector<std::string>{"fw.hex", "keep.hex"}
                       : std::vector<std::string>{"fw.hex"};
            EXPECT_EQ(left, names) << inodes << " inodes: " << said;
            EXPECT_EQ(ReadWholeFile(disk / "fw.hex"), saved ? kThreeBytesHex : "old") << said;
        }
        EXPECT_TRUE(saved) << "no number of inodes was enough";
    }
}

TEST(SaveRoutine, NothingIsLeftBehindWhenTheWriterIsStopped) {
    // Twice as root: the second time without /proc, where the new content
    // is a named file in the writer's own folder.
    for (const bool withoutProc : {false, true}) {
        if (withoutProc && geteuid() != 0) GTEST_SKIP() << "unmounting /proc needs root";
        ScratchFolder folder;
        WriteWholeFile(folder / "fw.hex", "the user's file");
        // 16 MiB is enough for the writer to report progress in the middle of its work; for the 2
        // MiB image of the test with the stopped copy it reports none.
        const std::string content(16 << 20, '\x5A');
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
            // The writer says when it is in the middle of writing the new
            // content and stays there until the signal ends it.
            int reached[2];
            ASSERT_EQ(pipe(reached), 0);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(reached[0]);
                // The child gets a mount namespace of its own and makes it private first, so that
                // taking /proc away does not reach the rest of the system. MNT_DETACH works even
                // while /proc is in use.
                if (withoutProc &&
                    (unshare(CLONE_NEWNS) != 0 ||
                     mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                     umount2("/proc", MNT_DETACH) != 0))
                    _exit(4);
                TSaveOptions options{.dataSize = 16};
                options.progress = [&](int64_t done, int64_t) {
                    // A call with 0 comes before there is any progress, so the mark waits for a
                    // later one. After the mark the child must not go on: pause returns whenever a
                    // signal handler has run, hence the endless loop around it.
                    if (done == 0) return;
                    if (write(reached[1], "x", 1) != 1) _exit(2);
                    for (;;) pause();
                };
                SaveIntelHexFile((folder / "fw.hex").string(), std::string(content), options);
                _exit(3);  // the signal never came
            }
            // With this end closed, a child that leaves early, for example with 4, makes the read
            // below return 0 instead of blocking it.
            close(reached[1]);
            char mark = 0;
            ASSERT_EQ(read(reached[0], &mark, 1), 1) << "signal " << signal;
            close(reached[0]);
            if (withoutProc) {
                // Shows that there is something to clean up at the moment the signal is sent;
                // otherwise the check after the child's death would prove nothing.
                EXPECT_EQ(folder.Names(), (std::vector<std::string>{OwnFolderName(), "fw.hex"}));
            }
            kill(child, signal);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
                << "signal " << signal << ", status " << status;
            if (withoutProc && signal == SIGKILL) {
                // Nothing can run at SIGKILL: the next write removes what
                // it left.
                TSaveReport saved;
                ASSERT_EQ(
                    SaveIntelHexFile((folder / "fw.hex").string(), std::string("\x01"), {}, &saved),
                    0);
                ASSERT_EQ(saved.leftovers.size(), 1u);
                EXPECT_TRUE(saved.leftovers[0].removed);
                EXPECT_EQ(folder.Names(), std::vector<std::string>{"fw.hex"});
                // The save just made has put new content into fw.hex, so the checks below, which
                // expect the old one, do not apply. SIGKILL is the last signal in the list, so no
                // later round starts from the changed file.
                continue;
            }
            EXPECT_EQ(folder.Names(), std::vector<std::string>{"fw.hex"}) << "signal " << signal;
            EXPECT_EQ(ReadWholeFile(folder / "fw.hex"), "the user's file") << "signal " << signal;
        }
    }
}

}  // namespace
}  // namespace bq
