// What a save did and, when it fell short, why: for the message the user
// reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bq {

// Why a save fell short, for the message the user reads.
struct TWriteFailure {
    int error = 0;  // the system's error number
    // The target was overwritten in place and is now incomplete.
    bool incomplete = false;
    // The copy into the target found the target as it was, or put its old
    // content back.
    bool oldContentKept = false;
    // Where the target's old content is, when it could not be put back.
    std::string backup;
    // The complete output, kept where it could not be copied into the
    // target; empty when there is none.
    std::string keptOutput;
    // How many bytes more the disk would have needed for the copy.
    int64_t missingBytes = 0;
    // Another process held a lock on the target for longer than the writer
    // waits: nothing was touched.
    bool lockHeld = false;
    // The target's name was given to another file during the copy into it:
    // the output went into a file that the name no longer leads to, and the
    // new content is in KEPTOUTPUT.
    bool nameReplaced = false;
    // The target, links followed, where the two above say so.
    std::string target;
};

// A file that an earlier write into the same folder left behind when it
// was stopped: a temporary file, which is removed, or a backup of a
// target's old content or a complete output, which are kept for the user.
struct TLeftover {
    std::string name;
    bool removed = false;
};

// What a save did.
struct TSaveReport {
    int64_t records = 0;
    // The data size that the writer used: TSaveOptions::dataSize as the
    // format takes it (RecordDataSize for the record formats), the data
    // bytes a record or block holds; 0 for binary.
    int32_t dataSize = 0;
    // The bytes of fill written: addresses in the output that no record
    // wrote (TSaveOptions::fill, fillByte), 0 for only the data.
    int64_t fillBytes = 0;
    TWriteFailure failure;  // why a write fell short
    // What earlier writes that were stopped left in the target's folder.
    std::vector<TLeftover> leftovers;
};

}  // namespace bq
