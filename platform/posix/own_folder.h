// The folders and files of the writer's own (posix/own_folder.cpp).
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytequill/save_report.h"
#include "platform/posix/path_walk.h"

namespace bq::posix {

// The temporary files, backups and kept outputs of a write go into a folder
// of the writer's own beside the target, ".bytequill-UID", made 0700 for
// the write and removed again once empty: a later write finds what a
// stopped one left by reading that small folder alone, however many files
// the target's folder holds. Where a stranger holds that name, the target's
// folder itself is used. Where the target's folder takes no new file, they
// go to a folder of the target's own under the writer's runtime folder.

struct TOwnFolder {
    TDescriptor folder;
    std::string name;  // for messages
    // Where it lies and its name there, when it goes again once empty.
    TDescriptor parent;
    std::string leaf;

    std::string NameOf(const std::string& entry) const { return JoinName(name, entry); }
};

// The writer's own folder beside the target in FOLDER (FOLDERNAME for
// messages); FOLDER itself where a stranger holds the name. MAKE makes it
// where it is missing; without MAKE, a missing folder is empty with errno
// ENOENT. Empty with errno set when the folder takes no new file.
std::optional<TOwnFolder> OwnFolderBeside(int folder, const std::string& folderName, bool make);

// The folder of TARGET's own in the writer's runtime folder; MAKE makes it
// where it is missing. Without a folder, WHY says what stood in the way,
// where it knows.
std::optional<TOwnFolder> RuntimeFolderOf(const struct stat& target, bool make, std::string& why);

// Removes OWN's folder when nothing is left in it and no other writer
// holds it. Once removed, it is never removed again: its name may by then
// be another writer's folder.
void RemoveIfEmpty(TOwnFolder& own);

// A new name of the writer's own files of KIND ("tmp", "new", "bak").
std::string OwnLeaf(std::string_view kind);

// A new named file of KIND in FOLDER, 0600, held under this writer's
// exclusive lock for as long as it is open: the lock is what tells a live
// writer's file from a leftover. -1 with errno set when none can be made.
int CreateOwnFile(int folder, std::string_view kind, std::string& leaf);

// What the writes that were stopped left in OWN: a file of the writer's
// own kind that no live writer holds and that this writer owns. New
// content that was never complete and partial backups are removed; old
// content and complete outputs are the user's, and stay.
void CollectLeftovers(const TOwnFolder& own, std::vector<TLeftover>& found);

}  // namespace bq::posix
