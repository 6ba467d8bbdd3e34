// The save path's handling of SIGINT, SIGTERM and SIGHUP while a write
// runs. A handler can reach nothing but fixed places, so what it needs is
// set here before the write needs it, and cleared after.
#pragma once

#include <string>

namespace bq::posix {

// The handlers, for the signals whose action is the default (a program with
// plans of its own keeps them), while a write that wants them lives
// (save_steps::TStopHandlersHeld); the default is put back where the
// handler is still ours.
void InstallStopHandlers();
void RemoveStopHandlers();

// The one named temporary file LEAF in FOLDER that a stop signal removes
// before it ends the process; cleared once the file has gone or has its
// lasting name.
void SetPending(int folder, const std::string& leaf);
void ClearPending();

// The writer's own folder FOLDER, LEAF in PARENT, that a stop signal
// removes (when no other writer holds it) before it ends the process.
void SetOwnFolderPending(int folder, int parent, const std::string& leaf);
void ClearOwnFolderPending(int folder);

// While one lives, a stop signal is only marked.
class TSignalsDeferred {
  public:
    TSignalsDeferred();
    TSignalsDeferred(const TSignalsDeferred&) = delete;
    TSignalsDeferred& operator=(const TSignalsDeferred&) = delete;
    ~TSignalsDeferred();

    static bool Stopping();
    // Says NOTE and ends the process by the signal that was marked.
    [[noreturn]] static void EndWith(const std::string& note);

  private:
    [[noreturn]] static void EndBy(int signal);
};

// An error number of our own for a copy stopped by a marked signal.
constexpr int kStoppedBySignal = -1;

}  // namespace bq::posix
