// The save path's file stream: a file that changes only once its new
// content is complete.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bytequill/save_report.h"
#include "platform/streams.h"

namespace bq {

// Told how far the copy into the target has come (DONE of TOTAL bytes).
// It may raise to stop the copy; the target then gets its old content back.
using TCopyProgress = std::function<void(int64_t done, int64_t total)>;

// Writes a file so that FILENAME changes only once its new content is
// complete and, unless SYNC is false, on the disk:
// - the name is walked one folder at a time, each opened with no link
//   followed, and every step after that goes through the target's folder
//   as it was opened;
// - the bytes go to an unnamed file, 0600, in the target's folder, which
//   Commit() flushes, syncs, gives the target's owner, group and
//   permission bits as they are at that moment, names in a folder of the
//   writer's own beside the target (".bytequill-UID", made only when a
//   named file is needed and removed again once empty, also at SIGINT,
//   SIGTERM and SIGHUP and after a failure) and puts in place by rename;
//   where the file system has no unnamed files or /proc cannot name them,
//   a named file in that folder from the start (removed again at SIGINT,
//   SIGTERM and SIGHUP);
// - a target that another writer replaced between the walk and the open is
//   walked again, so that writers of one target at once all succeed; a
//   name that ends in a slash, and the kernel's files (/proc, /sys), are
//   refused; a FIFO waits at most WAITSECONDS for a reader;
// - where a rename would change the file's owner or group, split its hard
//   links or is refused, and where the folder takes no new files (the new
//   content then goes to a folder of the target's own in the writer's
//   runtime folder), the complete content is copied into the target
//   instead. The target is opened once, when the stream is made, and
//   checked to be the file that the name led to; the copy takes an advisory
//   lock on it (waiting for another holder at most WAITSECONDS), checks
//   that the disk has room, keeps the old content in a backup beside the
//   new content and gives the new content a name until the copy is complete
//   and synced, puts the old content back when the copy fails or is stopped
//   (by the progress raising, or by SIGINT, SIGTERM or SIGHUP, which then
//   end the process), and checks at the end that the name still leads to
//   the file written;
// - every target that is no regular file (a device, a FIFO, a terminal) or
//   that names an open descriptor (/dev/stdout, /dev/fd/N, /proc/self/fd/N)
//   is written in place.
// Every file of the writer's own is held under its lock for its whole
// life; a later write removes or names only those that no live writer
// holds and that belong to it.
// On Windows the new content goes to a file beside the target that the
// system removes by itself whatever ends the process, until Commit()
// flushes it and puts it in place with ReplaceFileW (an existing target:
// its attributes, security and short name stay) or MoveFileExW (a new
// one); a read-only target or one that another program holds is refused
// before anything is written, and Ctrl+C removes what is left. Devices
// (NUL) are written in place.
// Symbolic links, the folders' as well as the last part's, are followed as
// the kernel allows: a link in a sticky world-writable folder only when it
// belongs to the writer or to the folder's owner; a link to nothing is
// never written through. An existing
// target keeps its permission bits. A file that cannot be created raises
// EFCreateError naming FILENAME. A stream that goes without a successful
// Commit() leaves the target as it was (but for an in-place write).
class TReplacingFileStream : public THandleStream {
  public:
    // WAITING is told, once, when another process holds the target's lock
    // and this one waits for it, at most WAITSECONDS. Without HANDLESIGNALS
    // no handler is installed (the stream then gives up what signals and
    // Ctrl+C would have cleaned up: a named temporary file is left for the
    // next write into the folder to remove, and a copy into the target is
    // not put back); with it, the handlers live as long as the stream.
    explicit TReplacingFileStream(const std::string& fileName, bool sync = true,
                                  TCopyProgress copyProgress = {},
                                  std::function<void()> waiting = {}, int waitSeconds = 30,
                                  bool handleSignals = true);
    ~TReplacingFileStream() override;

    // Flushes and puts the new content in place; false when any of it
    // failed, and Failure() then tells why.
    bool Commit();
    TWriteFailure Failure() const;
    // What earlier writes that were stopped left for the target's folder.
    const std::vector<TLeftover>& Leftovers() const { return FLeftovers; }

    // Each system's plan of the write, which the stream holds and hands to
    // that system's steps (platform/replacing_steps.h).
    struct TPlan;
    struct TPlanDeleter {
        void operator()(TPlan* plan) const noexcept;
    };
    using TPlanPointer = std::unique_ptr<TPlan, TPlanDeleter>;

  private:
    friend class TReplacingSteps;
    explicit TReplacingFileStream(TPlanPointer plan);

    TPlanPointer FPlan;
    std::vector<TLeftover> FLeftovers;
};

// What FILENAME leads to as a target, in a form that two names share
// exactly when writing to either would change the same file: the existing
// file itself (a link, a hard link, "..": all the same file), or the
// folder and the name that a new file would get, also at the far end of a
// link to nothing. Raises EFCreateError where the name leads nowhere that
// could be written.
std::string TargetIdentity(const std::string& fileName);

}  // namespace bq
