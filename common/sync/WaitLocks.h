#pragma once
// Twenty-four numbered process-wide locks, each with a shared and an exclusive side, for code that
// must not block the message loop while it waits: a waiter on the GUI thread lets the application
// process its pending events between waiting steps of 20 ms; other threads simply wait.
//
// Semantics: an exclusive holder keeps out new shared and exclusive holders; shared holders keep
// out nobody (an exclusive entry does not wait for them). Numbers above 23 are ignored by all four
// operations. Leaving a side that is not held changes nothing.
//
// The test and the increment are one step under a mutex, so two threads can never both hold the
// exclusive side. The locks are not re-entrant: a thread that holds the exclusive side and enters
// the same lock again waits until someone leaves it; on the GUI thread that may be a timer or a
// hand-over that runs during the wait, on any other thread it waits forever. In particular a GUI
// holder that processes events while holding a lock lets handlers run that wait for that lock.
#include <cstdint>

namespace tolva::sync {

inline constexpr int WaitLockCount = 24;

// Lock numbers in use.
namespace waitlock {
inline constexpr std::uint8_t ClosingFlag = 5;        // shared: reads of the application-closing flag
inline constexpr std::uint8_t SyncCounts = 8;         // change-synchronisation counts and last IDs
inline constexpr std::uint8_t SyncTimer = 9;          // change-synchronisation timer and restart
inline constexpr std::uint8_t UserAppointed = 17;     // server link answer state ...
inline constexpr std::uint8_t LoginCount = 18;
inline constexpr std::uint8_t LoginCountOne = 19;
inline constexpr std::uint8_t InAction = 20;
inline constexpr std::uint8_t HookIB = 21;
inline constexpr std::uint8_t ServerTime = 22;
inline constexpr std::uint8_t Pong = 23;
}  // namespace waitlock

void EnterSharedLock(std::uint8_t index);
void EnterExclusiveLock(std::uint8_t index);
void LeaveSharedLock(std::uint8_t index) noexcept;
void LeaveExclusiveLock(std::uint8_t index) noexcept;

// Current counters (0 for numbers above 23); for diagnostics and tests.
int SharedLockCount(std::uint8_t index) noexcept;
int ExclusiveLockCount(std::uint8_t index) noexcept;

// Holds the exclusive side for a scope.
class ExclusiveWaitLock {
public:
    explicit ExclusiveWaitLock(std::uint8_t index) : index_(index) { EnterExclusiveLock(index_); }
    ~ExclusiveWaitLock() { LeaveExclusiveLock(index_); }
    ExclusiveWaitLock(const ExclusiveWaitLock&) = delete;
    ExclusiveWaitLock& operator=(const ExclusiveWaitLock&) = delete;

private:
    std::uint8_t index_;
};

// Holds the shared side for a scope.
class SharedWaitLock {
public:
    explicit SharedWaitLock(std::uint8_t index) : index_(index) { EnterSharedLock(index_); }
    ~SharedWaitLock() { LeaveSharedLock(index_); }
    SharedWaitLock(const SharedWaitLock&) = delete;
    SharedWaitLock& operator=(const SharedWaitLock&) = delete;

private:
    std::uint8_t index_;
};

}  // namespace tolva::sync
