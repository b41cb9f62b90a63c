#pragma once
// Ending a program on SIGTERM, SIGINT and SIGHUP, idle or in the middle of a run.
//
// The Firebird client installs handlers of its own for SIGINT and SIGTERM when it attaches, and
// they do not end the process. So the signals are not handled at all: startTerminationWatch, called
// first in main before any other thread exists, blocks them (SIGINT and SIGTERM also when the
// starter ignored them, SIGHUP only when not) in the main thread (every later thread,
// the client's included, inherits the mask) and a thread of its own takes them with sigwait. No
// handler of anyone runs.
//
// On a signal the watch records it, runs the program's quit request (a posted quit of the message
// loop) and the cancel hooks (a running statement is cancelled, so the connection can be closed and
// its transaction rolled back). A program that has not ended after the grace time, or a second
// signal, ends it with _exit(128 + signal); that forced end first waits for every
// UninterruptibleScope, so a file being written or a commit-then-delete step is never cut in half.
#include <chrono>
#include <functional>
#include <stdexcept>

namespace tolva::base {

// Thrown where work stops because a termination signal came.
class ETerminated : public std::runtime_error {
public:
    explicit ETerminated(int signal);
    int Signal() const noexcept { return signal_; }

private:
    int signal_;
};

// Starts the watch once per process; later calls do nothing. `quitRequest` runs on the watch's
// thread and must only post work to the program's own thread.
void startTerminationWatch(std::function<void(int signal)> quitRequest,
                           std::chrono::milliseconds grace = std::chrono::seconds(5));

// The signal that asked the program to end, or 0.
int terminationSignal() noexcept;
inline bool terminationRequested() noexcept { return terminationSignal() != 0; }
// 128 + the signal once one came, else `code`.
int exitCodeAfterTermination(int code) noexcept;
// Throws ETerminated once a signal came.
void throwIfTerminationRequested();

// Run by the watch right after a signal (on its thread): e.g. cancel a running statement. A hook
// is never running once removeTerminationHook has returned.
int addTerminationHook(std::function<void()> hook);
void removeTerminationHook(int id) noexcept;

// While one is alive, a forced end waits (a file being written, a commit and the delete after it).
class UninterruptibleScope {
public:
    UninterruptibleScope() noexcept;
    ~UninterruptibleScope();
    UninterruptibleScope(const UninterruptibleScope&) = delete;
    UninterruptibleScope& operator=(const UninterruptibleScope&) = delete;
};

// Tests: what the watch does on a signal, without a signal (the quit request and the hooks run,
// no forced end).
void simulateTerminationForTesting(int signal);
void resetTerminationForTesting();

}  // namespace tolva::base
