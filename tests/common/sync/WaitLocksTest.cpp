#include "common/sync/WaitLocks.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/sync/EventNames.h"
#include "common/sync/GuiThread.h"
#include "tests/common/sync/QtApp.h"
#include "tests/support/WaitFor.h"

using namespace tolva::sync;
using namespace std::chrono_literals;

namespace {

// Each test uses its own lock numbers and leaves them as it found them.
void expectCounts(std::uint8_t i, int shared, int exclusive) {
    EXPECT_EQ(SharedLockCount(i), shared) << "lock " << int(i);
    EXPECT_EQ(ExclusiveLockCount(i), exclusive) << "lock " << int(i);
}

TEST(WaitLocks, CountersFollowEnterAndLeaveWithoutWaiting) {
    // Each step runs on one thread and would hang if it waited.
    EnterSharedLock(0);
    EnterSharedLock(0);
    expectCounts(0, 2, 0);
    EnterExclusiveLock(0);  // shared holders keep out nobody
    expectCounts(0, 2, 1);
    LeaveSharedLock(0);
    LeaveSharedLock(0);
    LeaveSharedLock(0);  // not held any more: no change, no underflow
    LeaveExclusiveLock(0);
    LeaveExclusiveLock(0);
    expectCounts(0, 0, 0);

    // Numbers above 23 are ignored by all four operations, so nothing ever waits on them.
    for (std::uint8_t i : {std::uint8_t(24), std::uint8_t(30), std::uint8_t(255)}) {
        EnterExclusiveLock(i);
        EnterExclusiveLock(i);
        EnterSharedLock(i);
        expectCounts(i, 0, 0);
        LeaveExclusiveLock(i);
        LeaveSharedLock(i);
    }
    EnterExclusiveLock(23);
    expectCounts(23, 0, 1);
    LeaveExclusiveLock(23);
}

TEST(WaitLocks, ExclusiveHolderKeepsOutBothSidesUntilItLeaves) {
    for (bool waiterWantsShared : {true, false}) {
        SCOPED_TRACE(waiterWantsShared ? "shared waiter" : "exclusive waiter");
        EnterExclusiveLock(1);
        std::atomic<bool> entered{false};
        std::thread waiter([&] {
            if (waiterWantsShared)
                EnterSharedLock(1);
            else
                EnterExclusiveLock(1);
            entered = true;
        });
        std::this_thread::sleep_for(60ms);
        EXPECT_FALSE(entered.load());
        LeaveExclusiveLock(1);
        waiter.join();
        EXPECT_TRUE(entered.load());
        expectCounts(1, waiterWantsShared ? 1 : 0, waiterWantsShared ? 0 : 1);
        LeaveSharedLock(1);
        LeaveExclusiveLock(1);
    }
}

TEST(WaitLocks, GuiThreadWaitProcessesEventsSoATimerCanRelease) {
    tolva::testing::qtApp();
    ASSERT_TRUE(isGuiThread());
    EnterExclusiveLock(2);
    bool timerRan = false;
    QTimer::singleShot(30, [&] {
        timerRan = true;
        LeaveExclusiveLock(2);
    });
    // A worker hand-over queued before the wait runs during it as well.
    bool handOverRan = false;
    ASSERT_TRUE(postToGui([&] { handOverRan = true; }));

    // If the wait did not process events it would hang; the watchdog then releases the lock.
    std::atomic<bool> done{false};
    std::atomic<bool> watchdogFired{false};
    std::thread watchdog([&] {
        tolva::test::WaitFor([&] { return done.load(); });  // a hang guard only
        if (!done) {
            watchdogFired = true;
            LeaveExclusiveLock(2);
        }
    });
    EnterExclusiveLock(2);
    done = true;
    watchdog.join();
    EXPECT_FALSE(watchdogFired.load());
    EXPECT_TRUE(timerRan);
    EXPECT_TRUE(handOverRan);
    expectCounts(2, 0, 1);
    LeaveExclusiveLock(2);
}

TEST(WaitLocks, ExclusiveSideAdmitsOneThreadAtATime) {
    constexpr int Threads = 8;
    constexpr int Rounds = 2000;
    long counter = 0;  // plain, guarded only by the lock
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([&] {
            for (int r = 0; r < Rounds; ++r) {
                ExclusiveWaitLock hold(waitlock::SyncCounts);
                if (inside.fetch_add(1) != 0) ++overlaps;
                ++counter;
                inside.fetch_sub(1);
            }
        });
    }
    // Shared holders come and go meanwhile without getting in the way.
    std::thread reader([&] {
        for (int r = 0; r < Rounds; ++r) SharedWaitLock hold(waitlock::ClosingFlag);
    });
    for (auto& w : workers) w.join();
    reader.join();
    EXPECT_EQ(counter, long(Threads) * Rounds);
    EXPECT_EQ(overlaps.load(), 0);
    expectCounts(waitlock::SyncCounts, 0, 0);
    expectCounts(waitlock::ClosingFlag, 0, 0);
}

TEST(EventNames, ThreeNamesPerTableInTheProductOrder) {
    ASSERT_EQ(DatabaseEventNames.size(), 33u);
    const char* tables[] = {"044", "094", "104", "097", "134", "100", "145", "099", "103", "131", "012"};
    for (std::size_t t = 0; t < 11; ++t) {
        EXPECT_EQ(DatabaseEventNames[t * 3], std::string("INSERT_") + tables[t]);
        EXPECT_EQ(DatabaseEventNames[t * 3 + 1], std::string("UPDATE_") + tables[t]);
        EXPECT_EQ(DatabaseEventNames[t * 3 + 2], std::string("DEL_") + tables[t]);
    }
}

}  // namespace
