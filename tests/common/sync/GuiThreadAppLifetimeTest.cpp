// This program makes and ends its own application objects, so it has no shared one.
#include "common/sync/GuiThread.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

using namespace tolva::sync;

namespace {

int argc = 1;
char name[] = "tolva-test";
char* argv[] = {name, nullptr};

// Work queued while one application object lived used to survive it: it ran in the next
// application object and every later hand-over stayed one item behind.
TEST(GuiThreadAcrossApplications, WorkLeftQueuedWhenTheApplicationEndsNeverRuns) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    std::vector<std::string> ran;
    auto token = std::make_shared<int>(0);
    {
        QCoreApplication first(argc, argv);
        ASSERT_TRUE(postToGui([&ran, token] { ran.push_back("stale"); }));
        EXPECT_EQ(token.use_count(), 2);
    }
    // What the dropped work held is released with the application, not at some later post.
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_FALSE(postToGui([&ran] { ran.push_back("no application"); }));

    QCoreApplication second(argc, argv);
    for (const char* item : {"B", "C"}) {
        ASSERT_TRUE(postToGui([&ran, item] { ran.push_back(item); }));
        // One round of event processing runs what was queued before it, nothing else.
        processGuiEvents();
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"B", "C"}));
}

// A thread waiting for work on the GUI thread is released, with false, when the application object
// goes before the work ran, and runInGui without an application object runs nothing.
TEST(GuiThreadAcrossApplications, RunInGuiReturnsFalseWhenTheWorkCannotRun) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    bool ran = false;
    EXPECT_FALSE(runInGui([&] { ran = true; }));

    std::atomic<bool> result{true};
    std::atomic<pid_t> workerTid{0};
    std::thread worker;
    {
        QCoreApplication app(argc, argv);
        worker = std::thread([&] {
            workerTid = tolva::test::CurrentThreadId();
            result = runInGui([&] { ran = true; });
        });
        // The item is queued once the worker blocks in its wait for it.
        EXPECT_TRUE(tolva::test::WaitFor(
            [&] { return workerTid != 0 && tolva::test::ThreadBlockedIn(workerTid, SYS_futex); }));
    }
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(ran);
}

}  // namespace
