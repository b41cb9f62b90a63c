/*
 * Keeps one process-wide table of counters, one shared and one exclusive count per lock number,
 * guarded by a single mutex and condition variable. Both enter functions go through enter(), which
 * tests the exclusive count and applies the increment in one step under the mutex. Both leave
 * functions decrement under the mutex and then wake every waiter. Waiters also wake every 20 ms on
 * their own, so a GUI-thread waiter can release the mutex and process events before it tests
 * again.
 */
#include "common/sync/WaitLocks.h"

#include "common/sync/GuiThread.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tolva::sync {

namespace {

struct Entry {
    int shared = 0;
    int exclusive = 0;
};

struct Table {
    std::mutex mutex;
    std::condition_variable released;
    std::array<Entry, WaitLockCount> entries;
};

// A function-local static, so the table is built on first use and is there even for calls made
// while other files' statics are being initialised.
Table& table() {
    static Table t;
    return t;
}

constexpr auto WaitStep = std::chrono::milliseconds(20);

// Waits until the exclusive side of entry i is free and then applies take() in the same step.
template <typename Take>
void enter(std::uint8_t i, Take take) {
    Table& t = table();
    const bool gui = isGuiThread();
    std::unique_lock lock(t.mutex);
    for (;;) {
        Entry& e = t.entries[i];
        if (e.exclusive == 0) {
            take(e);
            return;
        }
        // The wait is timed rather than plain because a GUI waiter must get back to processing
        // events even when nobody leaves the lock and nothing is notified.
        t.released.wait_for(lock, WaitStep);
        if (gui) {
            // Timers and hand-overs from worker threads run while the GUI thread waits.
            lock.unlock();
            processGuiEvents();
            lock.lock();
        }
    }
}

}  // namespace

void EnterSharedLock(std::uint8_t index) {
    if (index >= WaitLockCount) return;
    enter(index, [](Entry& e) { ++e.shared; });
}

void EnterExclusiveLock(std::uint8_t index) {
    if (index >= WaitLockCount) return;
    enter(index, [](Entry& e) { ++e.exclusive; });
}

void LeaveSharedLock(std::uint8_t index) noexcept {
    if (index >= WaitLockCount) return;
    Table& t = table();
    {
        std::lock_guard lock(t.mutex);
        Entry& e = t.entries[index];
        if (e.shared < 1) return;
        --e.shared;
    }
    t.released.notify_all();
}

void LeaveExclusiveLock(std::uint8_t index) noexcept {
    if (index >= WaitLockCount) return;
    Table& t = table();
    {
        std::lock_guard lock(t.mutex);
        Entry& e = t.entries[index];
        if (e.exclusive < 1) return;
        --e.exclusive;
    }
    t.released.notify_all();
}

int SharedLockCount(std::uint8_t index) noexcept {
    if (index >= WaitLockCount) return 0;
    std::lock_guard lock(table().mutex);
    return table().entries[index].shared;
}

int ExclusiveLockCount(std::uint8_t index) noexcept {
    if (index >= WaitLockCount) return 0;
    std::lock_guard lock(table().mutex);
    return table().entries[index].exclusive;
}

}  // namespace tolva::sync
