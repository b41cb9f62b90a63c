#include "common/sync/GuiThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/common/sync/QtApp.h"
#include "tests/support/WaitFor.h"

using namespace tolva::sync;
using namespace std::chrono_literals;

namespace {

TEST(GuiThread, PostToGuiRunsOnTheGuiThreadInOrder) {
    tolva::testing::qtApp();
    std::vector<int> order;
    std::thread::id ranOn;
    std::thread poster([&] {
        EXPECT_FALSE(isGuiThread());
        for (int i = 0; i < 3; ++i)
            postToGui([&, i] {
                order.push_back(i);
                ranOn = std::this_thread::get_id();
            });
    });
    poster.join();
    tolva::test::WaitFor([&] {
        processGuiEvents();
        return order.size() >= 3;
    });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// Pumps the GUI thread until done is set (or the hang guard passed).
void pumpUntil(const std::atomic<bool>& done) {
    tolva::test::WaitFor([&] {
        processGuiEvents();
        return done.load();
    });
}

TEST(GuiThread, RunInGuiWaitsForTheWorkAndPassesItsExceptionOn) {
    tolva::testing::qtApp();
    // On the GUI thread the work runs inline (a queued call to the own thread would never end).
    int inlineRuns = 0;
    EXPECT_TRUE(runInGui([&] { ++inlineRuns; }));
    EXPECT_EQ(inlineRuns, 1);

    std::atomic<bool> done{false};
    std::thread::id ranOn;
    int seenAfterReturn = 0;
    bool threw = false;
    std::thread worker([&] {
        int value = 0;
        // The worker sees what the GUI thread wrote, as soon as runInGui returns.
        EXPECT_TRUE(runInGui([&] {
            ranOn = std::this_thread::get_id();
            value = 42;
        }));
        seenAfterReturn = value;
        try {
            runInGui([] { throw std::runtime_error("failed on the GUI thread"); });
        } catch (const std::runtime_error& e) {
            threw = std::string(e.what()) == "failed on the GUI thread";
        }
        done = true;
    });
    pumpUntil(done);
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(seenAfterReturn, 42);
    EXPECT_TRUE(threw);
}

}  // namespace
