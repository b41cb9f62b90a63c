#include "common/sync/GuiThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/common/sync/QtApp.h"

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
    for (int i = 0; i < 100 && order.size() < 3; ++i) {
        processGuiEvents();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

}  // namespace
