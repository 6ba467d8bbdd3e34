// What the save path does alike on every system: the names of the files it
// makes of its own beside a target, and the long steps it runs while the
// caller is told how far it has come.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/replacing_file_stream.h"

namespace bq::save_steps {

// The name of a file of this writer's own, PROCESS, in FOLDER:
// ".bytequill-PID-XXXXXX.KIND", where KIND is "tmp" for new content being
// written, "new" for a complete output and "bak" for a target's old
// content, so that a later run can tell whose they were. Short, so that a
// target's name of any length leaves room for it. SEPARATOR joins the two.
std::string OwnFileName(const std::string& folder, char separator, uint32_t process,
                        std::string_view kind);

// The writer and the kind of an own file's NAME (no folder), or none when
// it is no such name.
struct TOwnFile {
    uint32_t process = 0;
    std::string kind;
};
std::optional<TOwnFile> OwnFileOf(std::string_view name);

// The stop handlers (SIGINT, SIGTERM and SIGHUP; Ctrl+C on Windows) while
// any write that wants them lives: the first holder runs INSTALL, the last
// one to go REMOVE, so that the writes of a process, on any threads, share
// one set and leave the program's own as they found them.
class TStopHandlersHeld {
  public:
    TStopHandlersHeld() = default;
    TStopHandlersHeld(bool wanted, void (*install)(), void (*remove)());
    TStopHandlersHeld(TStopHandlersHeld&& other) noexcept;
    TStopHandlersHeld& operator=(TStopHandlersHeld&& other) noexcept;
    TStopHandlersHeld(const TStopHandlersHeld&) = delete;
    TStopHandlersHeld& operator=(const TStopHandlersHeld&) = delete;
    ~TStopHandlersHeld();

  private:
    void (*FRemove)() = nullptr;  // none: not held
};

// Runs WORK, a system call that can take seconds (a sync of some GB, the
// removal of a large file), while PROGRESS is told every tenth of a second
// that all SIZE bytes are written, so that a window keeps answering.
// PROGRESS may raise: WORK is waited for, then it passes on. WORK's error
// number or 0.
int WhileTelling(const std::function<int()>& work, int64_t size, const TCopyProgress& progress);

}  // namespace bq::save_steps
