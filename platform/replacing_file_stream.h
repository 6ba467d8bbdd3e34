// The save path's file stream: a file that changes only once its new
// content is complete.
#pragma once

#include <memory>
#include <string>

#include "platform/streams.h"

namespace bq {

// Why a save fell short, for the message the user reads.
struct TWriteFailure {
    int error = 0;  // the system's errno
    // The target was written in place (its folder takes no new files) and
    // is now incomplete.
    bool incomplete = false;
    // The complete output, kept where it could not be copied into the
    // target; empty when there is none.
    std::string keptOutput;
};

// Writes a file so that FILENAME changes only once the new content is
// complete and, unless SYNC is false, on the disk:
// - the bytes go to an unnamed file in the target's folder (a named one
//   where the file system has none, removed again at SIGINT, SIGTERM and
//   SIGHUP), which Commit() flushes, syncs and puts in place by rename;
// - where a rename would change the file's owner or group, split its hard
//   links or is refused, the complete content is copied into the target
//   instead;
// - where the folder takes no new files but the target may be written, and
//   for every target that is no regular file (a device, a FIFO, a terminal)
//   or names an open descriptor (/dev/stdout, /dev/fd/N, /proc/self/fd/N),
//   the bytes are written in place.
// Symbolic links are followed as the kernel allows: a link in a sticky
// world-writable folder only when it belongs to the writer or to the
// folder's owner; a link to nothing is never written through. An existing
// target keeps its permission bits. A file that cannot be created raises
// EFCreateError naming FILENAME. A stream that goes without a successful
// Commit() leaves the target as it was (but for an in-place write).
class TReplacingFileStream : public THandleStream {
  public:
    explicit TReplacingFileStream(const std::string& fileName, bool sync = true);
    ~TReplacingFileStream() override;

    // Flushes and puts the new content in place; false when any of it
    // failed, and Failure() then tells why.
    bool Commit();
    TWriteFailure Failure() const;

    struct TPlan;

  private:
    explicit TReplacingFileStream(std::unique_ptr<TPlan> plan);

    bool CopyIntoTarget();
    void KeepOutput();

    std::unique_ptr<TPlan> FPlan;
    std::string FKeptOutput;
};

}  // namespace bq
