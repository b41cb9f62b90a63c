// The start-up joins the change synchronisation's notices to the patient main window's lock panel.
#include <gtest/gtest.h>

#include "common/changesync/ChangeSync.h"
#include "common/config/GlobalProgProperties.h"
#include "common/constants/FieldNames.h"
#include "common/constants/MessageConstants.h"
#include "common/patient/PatientMainForm.h"
#include "common/startup/LibraryUnits.h"
#include "tests/common/patient/FakeMainForm.h"

namespace tolva::patient {
namespace {

TEST(LibraryStartupWiring, SynchronisationNoticesReachTheLockPanelOfTheMainWindowIfThereIsOne) {
    forms::StartLibraryUnits();
    config::GlobalOption().PopupNotices = true;

    // No main window: the notice goes nowhere and nothing fails.
    SetMainForm(nullptr);
    EXPECT_NO_THROW(sync::showInsertMessage());

    testing::FakeMainForm w;
    for (const char* name : {kPanelLock, kPanelStatus, kPanelTime, kPanelGrid, kPanelMessage})
        w.panels[name].Width = "40";
    SetMainForm(&w);
    sync::showInsertMessage();
    SetMainForm(nullptr);

    EXPECT_EQ(w.panels[kPanelLock].Hint, std::string(constants::msg::PatientInserted) + "|");
    ASSERT_EQ(w.balloons.size(), 1u);
    EXPECT_EQ(w.balloons[0].first, constants::msg::PatientInserted);
    config::GlobalOption() = {};
}

}  // namespace
}  // namespace tolva::patient
