// The save path's answer to SIGINT, SIGTERM and SIGHUP: what a write
// leaves is removed, or the signal waits until the copy into a target can
// stop cleanly.
#include "platform/posix/stop_signals.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace bq::posix {

namespace {

// A handler can reach nothing but fixed places, so what it needs lives
// outside any call, and only while a write runs:
// - the one named temporary file that SIGINT, SIGTERM and SIGHUP must not
//   leave behind (removed by the handler, which then ends the process);
// - during the copy into a target, only a mark: the copy sees it, puts the
//   old content back, and then ends the process with the signal.
// - the writer's own folder that this write made, removed by the handler
//   as at the end of a write when nothing else is in it.
volatile sig_atomic_t gPendingFolder = -1;
char gPendingLeaf[256];
volatile sig_atomic_t gPending = 0;
volatile sig_atomic_t gOwnFolder = -1;
volatile sig_atomic_t gOwnParent = -1;
char gOwnLeaf[64];
volatile sig_atomic_t gOwnMade = 0;
volatile sig_atomic_t gDeferring = 0;
volatile sig_atomic_t gStopSignal = 0;

// Gives SIGNAL its default action again; safe inside a handler.
void SetDefaultAction(int signal) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigaction(signal, &standard, nullptr);
}

void OnStopSignal(int signal) {
    if (gDeferring != 0) {
        gStopSignal = signal;
        return;
    }
    if (gPending != 0) unlinkat(gPendingFolder, gPendingLeaf, 0);
    // Under the same lock as a writer's own removal: another writer that
    // holds the folder keeps it.
    if (gOwnMade != 0 && flock(gOwnFolder, LOCK_EX | LOCK_NB) == 0)
        unlinkat(gOwnParent, gOwnLeaf, AT_REMOVEDIR);
    SetDefaultAction(signal);
    raise(signal);
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

void InstallStopHandlers() {
    for (const int signal : kStopSignals) {
        struct sigaction old {};
        sigaction(signal, nullptr, &old);
        if (old.sa_handler != SIG_DFL) continue;  // the program has its own plans
        struct sigaction cleanup {};
        cleanup.sa_handler = OnStopSignal;
        sigemptyset(&cleanup.sa_mask);
        sigaction(signal, &cleanup, nullptr);
    }
}

void RemoveStopHandlers() {
    for (const int signal : kStopSignals) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        if (current.sa_handler != OnStopSignal) continue;
        SetDefaultAction(signal);
    }
}

void SetPending(int folder, const std::string& leaf) {
    gPending = 0;
    std::snprintf(gPendingLeaf, sizeof gPendingLeaf, "%s", leaf.c_str());
    gPendingFolder = folder;
    gPending = 1;
}

void ClearPending() {
    gPending = 0;
}

// The own folder FOLDER, LEAF in PARENT, for the handler to remove.
void SetOwnFolderPending(int folder, int parent, const std::string& leaf) {
    gOwnMade = 0;
    std::snprintf(gOwnLeaf, sizeof gOwnLeaf, "%s", leaf.c_str());
    gOwnFolder = folder;
    gOwnParent = parent;
    gOwnMade = 1;
}

void ClearOwnFolderPending(int folder) {
    if (gOwnFolder == folder) gOwnMade = 0;
}

TSignalsDeferred::TSignalsDeferred() {
    gStopSignal = 0;
    gDeferring = 1;
}

TSignalsDeferred::~TSignalsDeferred() {
    gDeferring = 0;
    // A signal that came meanwhile ends the process now, as it would have
    // then.
    if (const int signal = gStopSignal; signal != 0) EndBy(signal);
}

bool TSignalsDeferred::Stopping() {
    return gStopSignal != 0;
}

void TSignalsDeferred::EndWith(const std::string& note) {
    const ssize_t ignored = write(STDERR_FILENO, note.data(), note.size());
    (void)ignored;
    gDeferring = 0;
    EndBy(gStopSignal);
}

void TSignalsDeferred::EndBy(int signal) {
    SetDefaultAction(signal);
    kill(getpid(), signal);
    // Blocked in this thread but not in another: that one ends it.
    for (;;) pause();
}

}  // namespace bq::posix
