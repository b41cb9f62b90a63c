// This program makes and ends its own application objects, so it has no shared one.
#include "common/sync/GuiThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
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

}  // namespace
