#include <gtest/gtest.h>

#include "tarvex/abdata/RecordCounter.h"

namespace tolva::abdata {
namespace {

struct View : RecordCountView {
    void ShowRecordCounts(int file, int total) override { shown.emplace_back(file, total); }
    std::vector<std::pair<int, int>> shown;
};

TEST(RecordCounter, RedrawsAtEveryTenthRecordOfFileOrRun) {
    View view;
    RecordCounter counter(&view);
    for (int i = 0; i < 25; ++i) counter.CountRecord(true);
    EXPECT_EQ(view.shown, (std::vector<std::pair<int, int>>{{10, 10}, {20, 20}}));

    // A new file restarts its count; the run's count goes on, so both multiples redraw.
    view.shown.clear();
    counter.ResetFile();
    for (int i = 0; i < 10; ++i) counter.CountRecord(true);
    EXPECT_EQ(view.shown, (std::vector<std::pair<int, int>>{{5, 30}, {10, 35}}));
    EXPECT_EQ(counter.FileRecordCount(), 10);
    EXPECT_EQ(counter.TotalRecordCount(), 35);

    // Statements that do not count for the run: the run's count stays at 35.
    view.shown.clear();
    counter.ResetFile();
    for (int i = 0; i < 10; ++i) counter.CountRecord(false);
    EXPECT_EQ(view.shown, (std::vector<std::pair<int, int>>{{10, 35}}));
    EXPECT_EQ(counter.TotalRecordCount(), 35);
}

}  // namespace
}  // namespace tolva::abdata
