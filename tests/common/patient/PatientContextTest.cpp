// The patient routines on a window without widgets: lock panel, station captions, header, case
// pages and the page change.
#include "common/patient/PatientMainForm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/config/GlobalProgProperties.h"
#include "common/constants/FieldNames.h"
#include "common/constants/MessageConstants.h"
#include "common/forms/Rights.h"
#include "platform/vcl/Dialogs.h"
#include "tests/common/patient/FakeMainForm.h"

namespace tolva::patient {
namespace {

using testing::FakeMainForm;

// Resets the global options, rights, current patient, reload counter and case count before each
// test, because the routines read them globally and state would otherwise carry over between
// tests.
class PatientContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        config::GlobalOption() = {};
        forms::RightsList().clear();
        forms::UserRights() = {};
        constants::Globals().CurrentPatient = {};
        constants::Globals().ReloadPending = 0;
        SetCaseCount(0);
        // Widths as the window stores them: texts. pdbLock is odd so that halving rounds down.
        w.panels[kPanelLock].Width = "41";
        w.panels[kPanelStatus].Width = "80";
        w.panels[kPanelTime].Width = "60";
        w.panels[kPanelGrid].Width = "50";
        w.panels[kPanelMessage].Width = "100";
        // The status bar runs from x 0 to 800 at y 560 with height 21, which gives the balloon its
        // y of 560 + 21 div 2 = 570.
        w.statusBar = vcl::Rect::fromBounds(0, 560, 800, 21);
        // Added to window coordinates to get screen ones: 549 + 100 = 649 and 570 + 50 = 620.
        w.origin = {100, 50};
    }

    FakeMainForm w;
    // Records dialog requests, which the tests inspect through dialogs->shown().
    vcl::ScopedScriptedDialogs dialogs;
};

TEST_F(PatientContextTest, ReadOnlyErrorAndLockShowTheirImageHintAndBalloonLeftOfTheRightPanels) {
    const std::string readOnly =
        "Ein Fehler ist aufgetreten.\r\rSie können diesen Eintrag nicht bearbeiten.\r\rFehlermeldung:\rgesperrt";

    // Without the balloon flag the panel still gets image 34 and the text as hint, followed by a
    // "|".
    ShowReadOnlyError(w, "gesperrt", false);
    EXPECT_EQ(w.panels[kPanelLock].ImageIndex, 34);
    EXPECT_EQ(w.panels[kPanelLock].Hint, readOnly + "|");
    EXPECT_TRUE(w.balloons.empty());

    ShowReadOnlyError(w, "gesperrt", true);
    ASSERT_EQ(w.balloons.size(), 1u);
    EXPECT_EQ(w.balloons[0].first, readOnly);
    // 800 - (41 + 80 + 60 + 50) - 41 div 2 = 549, 560 + 21 div 2 = 570; then to the screen.
    EXPECT_EQ(w.balloons[0].second, (vcl::Point{649, 620}));

    // The lock also subtracts the message panel.
    SetLockPanel(w, "Von Meier bearbeitet", true, false);
    EXPECT_EQ(w.panels[kPanelLock].ImageIndex, 42);
    EXPECT_EQ(w.panels[kPanelLock].Hint, "Von Meier bearbeitet|");
    ASSERT_EQ(w.balloons.size(), 2u);
    EXPECT_EQ(w.balloons[1], std::make_pair(std::string("Von Meier bearbeitet"), vcl::Point{549, 620}));
    // Neither routine touches the after-scroll counter.
    EXPECT_EQ(w.afterScrolls, 0);
}

TEST_F(PatientContextTest, AKeptClearMakesLaterLocksLeaveThePanelAlone) {
    SetLockPanel(w, "gesperrt", false, false);
    // A clear that is not kept resets the image to -1, empties the hint and leaves Tag 0.
    ClearLockPanel(w, false);
    EXPECT_EQ(w.panels[kPanelLock].ImageIndex, -1);
    EXPECT_EQ(w.panels[kPanelLock].Hint, "");
    EXPECT_EQ(w.panels[kPanelLock].Tag, 0);

    // A kept clear sets Tag 1. After that, a lock changes neither the image nor the hint and shows
    // no balloon.
    ClearLockPanel(w, true);
    EXPECT_EQ(w.panels[kPanelLock].Tag, 1);
    SetLockPanel(w, "gesperrt", true, false);
    EXPECT_EQ(w.panels[kPanelLock].ImageIndex, -1);
    EXPECT_EQ(w.panels[kPanelLock].Hint, "");
    EXPECT_TRUE(w.balloons.empty());
}

// Station mode always gives "Station", and with both modes off the caption is "Arzt" with no menu.
// In doctor mode the kind decides: 0 gives Station, 1 gives Arzt, anything else Station/Arzt. Tags
// are 0, 2 and 1 respectively.
TEST_F(PatientContextTest, StationCaptionsFollowTheModesAndTheLookedUpKind) {
    struct Case {
        bool stationMode, doctorMode;
        int kind;
        const char* caption;
        int tag;
        bool menu;
    };
    for (const Case& c : {Case{true, false, 1, "Station", 0, true}, Case{true, true, 1, "Station", 0, true},
                          Case{false, false, 0, "Arzt", 2, false}, Case{false, true, 0, "Station", 0, true},
                          Case{false, true, 1, "Arzt", 2, true}, Case{false, true, 7, "Station/Arzt", 1, true}}) {
        config::GlobalOption().StationMode = c.stationMode;
        config::GlobalOption().StationDoctorMode = c.doctorMode;
        // Called this way the routine takes the kind as given and performs no look-up.
        ShowStation(w, true, false, c.kind);
        EXPECT_EQ(w.stationCaption, c.caption) << c.stationMode << c.doctorMode << c.kind;
        EXPECT_EQ(w.stationTag, c.tag) << c.stationMode << c.doctorMode << c.kind;
        EXPECT_EQ(w.stationMenu, c.menu) << c.stationMode << c.doctorMode << c.kind;
    }
    EXPECT_TRUE(w.stationLookUps.empty());

    // With the look-up: the text into all four station edits, the captions by the returned kind.
    config::GlobalOption().StationMode = false;
    config::GlobalOption().StationDoctorMode = true;
    constants::Globals().CurrentPatient.CurrentPatientID = 7;
    w.station = {"Innere / Dr. Weiß", 2};
    // The look-up runs once for patient 7 and returns kind 2, which is neither 0 nor 1, hence
    // Station/Arzt.
    ShowStation(w, false, true, 0);
    EXPECT_EQ(w.stationLookUps, std::vector<int>{7});
    for (HeaderEdit e : {HeaderEdit::Station, HeaderEdit::Station2})
        for (int twin : {0, 1}) EXPECT_EQ(w.EditText(e, twin), "Innere / Dr. Weiß");
    EXPECT_EQ(w.stationCaption, "Station/Arzt");
}

// The header copies each column into both twins of its edit, fills the station edits and clears
// the status panel. It resets ReloadPending to 0 and enables the controls, one case per previewed
// case, and then the last group.
TEST_F(PatientContextTest, HeaderFillsBothPagesAndEnablesThePatientControls) {
    w.rows = {{{"ID", "7"}, {"NAME", "Meier"}, {"VORNAME", "Anna"}, {"GEBURTSDATUM", "05.03.1950"},
               {"AUFNR", "A-17"}, {"VERSTORBEN", "1"}, {"MANUELL_PATIENTID", "M7"}, {"PESEL", "50030512345"},
               {"GEWICHT", "64"}, {"KOF", "1,71"}}};
    constants::Globals().CurrentPatient.CurrentPatientID = 7;
    constants::Globals().ReloadPending = 4;
    config::GlobalOption().StationDoctorMode = true;
    w.station = {"Innere", 0};
    w.panels[kPanelStatus].Text = "nur lesen";
    SetCaseCount(3);

    LoadPatientHeader(w, true);

    EXPECT_EQ(constants::Globals().ReloadPending, 0);
    struct Expect {
        HeaderEdit edit;
        const char* text;
    };
    for (const Expect& e : {Expect{HeaderEdit::FirstName, "Anna"}, Expect{HeaderEdit::BirthDate, "05.03.1950"},
                            Expect{HeaderEdit::AdmissionNumber, "A-17"}, Expect{HeaderEdit::ManualPatientID, "M7"},
                            Expect{HeaderEdit::PESEL, "50030512345"}, Expect{HeaderEdit::Weight, "64"},
                            Expect{HeaderEdit::BodySurface, "1,71"}, Expect{HeaderEdit::Station, "Innere"},
                            Expect{HeaderEdit::Station2, "Innere"}})
        for (int twin : {0, 1}) EXPECT_EQ(w.EditText(e.edit, twin), e.text) << static_cast<int>(e.edit) << twin;
    // The surname edit is left alone, so it stays empty here.
    EXPECT_EQ(w.EditText(HeaderEdit::Surname, 0), "");  // the surname is the selection's
    EXPECT_TRUE(w.deceased);
    EXPECT_EQ(w.stationCaption, "Station");  // doctor mode: captions by the kind
    EXPECT_EQ(w.panels[kPanelStatus].Text, "");
    // The case arrays grew to the cases of the last preview, every case flag refreshed.
    EXPECT_EQ(w.PageData.size(), 3u);
    EXPECT_EQ(w.CaseFlags, std::vector<bool>(3, true));
    // Five case values for three cases, as the header leaves them.
    EXPECT_EQ(w.CaseValues.size(), 5u);
    EXPECT_EQ(w.enables, (std::vector<std::string>{"controls=1", "case0=1", "case1=1", "case2=1", "last=1"}));
    EXPECT_EQ(w.panels[kPanelLock].ImageIndex, -1);
}

TEST_F(PatientContextTest, HeaderWithoutPatientSaysSoAndDisablesTheControls) {
    LoadPatientHeader(w, false);
    EXPECT_EQ(w.panels[kPanelStatus].Text, "kein Patient");
    EXPECT_EQ(w.panels[kPanelLock].ImageIndex, -1);
    // Even with a case count of 0, one case enable (case0) is issued between the controls and the
    // last group.
    EXPECT_EQ(w.enables, (std::vector<std::string>{"controls=0", "case0=0", "last=0"}));
    EXPECT_TRUE(w.balloons.empty());
    EXPECT_FALSE(w.deceased);
}

// A failing station read leaves the window read-only with the lock image and the error text. It
// raises a balloon only because PopupNotices is on, and disables the controls from first to last.
TEST_F(PatientContextTest, HeaderFailureMakesTheWindowReadOnlyAndReportsOnceUnlessShown) {
    w.rows = {{{"ID", "7"}, {"VORNAME", "Anna"}}};
    w.failStation = "Verbindung zur Datenbank verloren";
    config::GlobalOption().PopupNotices = true;

    LoadPatientHeader(w, false);
    EXPECT_EQ(w.panels[kPanelStatus].Text, "nur lesen");
    EXPECT_EQ(w.panels[kPanelLock].ImageIndex, 34);
    EXPECT_EQ(w.ErrorText, "Verbindung zur Datenbank verloren");
    EXPECT_NE(w.panels[kPanelLock].Hint.find("Fehlermeldung:\rVerbindung zur Datenbank verloren|"), std::string::npos);
    EXPECT_EQ(w.balloons.size(), 1u);
    EXPECT_EQ(w.enables.front(), "controls=0");
    EXPECT_EQ(w.enables.back(), "last=0");
    EXPECT_EQ(w.EditText(HeaderEdit::FirstName, 1), "Anna");  // what was read before stays

    // An error already shown is not shown again; the state is the same.
    w.ErrorShown = true;
    w.panels[kPanelLock] = {};
    w.panels[kPanelLock].Width = "41";
    LoadPatientHeader(w, false);
    EXPECT_EQ(w.panels[kPanelLock].ImageIndex, 34);
    EXPECT_EQ(w.panels[kPanelLock].Hint, "");
    EXPECT_EQ(w.balloons.size(), 1u);
}

TEST_F(PatientContextTest, CasePagesGrowOnePerCallNamedByThePageCount) {
    // The fixture's window starts with three pages, and case 1 uses the template page, so nothing
    // is added.
    EnsureCasePage(w, 1);  // the template is the first case's page
    EXPECT_EQ(w.pages.size(), 3u);

    EnsureCasePage(w, 2);
    EnsureCasePage(w, 3);
    // A case whose page exists adds nothing, so only cases 2 and 3 add pages.
    EnsureCasePage(w, 2);
    ASSERT_EQ(w.pages.size(), 5u);
    EXPECT_EQ(w.pages[3].Suffix, "_2_");
    EXPECT_EQ(w.pages[4].Suffix, "_3_");
    // The caption number is the index minus two, while Tag equals the page's index. New pages use
    // image 13 and start hidden.
    EXPECT_EQ(w.pages[3].Caption, "#1");
    EXPECT_EQ(w.pages[4].Caption, "#2");
    EXPECT_EQ(w.pages[4].Tag, 4);
    EXPECT_EQ(w.pages[4].ImageIndex, 13);
    EXPECT_FALSE(w.pages[4].TabVisible);
    EXPECT_EQ(w.PageData.size(), 3u);
    EXPECT_EQ(w.CaseValues.size(), 5u);
}

// Shows one tab per case of the last preview, captioned with its case name. The first case gets
// image 43 and the others 13. Leftover pages are hidden, and the two leading pages stay visible.
// Redraw is turned off and back on with one repaint, and the dirty flag is cleared.
TEST_F(PatientContextTest, CaseTabsShowTheLastPreviewsCases) {
    EnsureCasePage(w, 2);
    EnsureCasePage(w, 3);  // a page left from a patient with more cases
    w.PageData[0].CaseName = "Fall 2023/1";
    w.PageData[1].CaseName = "Fall 2024/2";
    for (auto& p : w.pages) p.TabVisible = true;
    SetCaseCount(2);
    w.CasePagesDirty = true;

    ShowCasePages(w);
    EXPECT_EQ(w.pages[2].Caption, "Fall 2023/1");
    EXPECT_EQ(w.pages[3].Caption, "Fall 2024/2");
    EXPECT_TRUE(w.pages[2].TabVisible && w.pages[3].TabVisible);
    EXPECT_FALSE(w.pages[4].TabVisible);
    EXPECT_TRUE(w.pages[0].TabVisible && w.pages[1].TabVisible);
    EXPECT_EQ(w.pages[2].ImageIndex, 43);
    EXPECT_EQ(w.pages[3].ImageIndex, 13);
    EXPECT_FALSE(w.CasePagesDirty);
    EXPECT_EQ(w.detailsActive, 0);
    EXPECT_EQ(w.redraw, (std::vector<bool>{false, true}));
    EXPECT_EQ(w.repaints, 1);
    EXPECT_TRUE(dialogs->shown().empty());

    // More cases than pages (a page could not be built): the pages there are, nothing thrown.
    SetCaseCount(5);
    EXPECT_NO_THROW(ShowCasePages(w));
    EXPECT_TRUE(w.pages[4].TabVisible);
}

// A count of -1 shows one message box and hides the case tabs. The dirty flag stays set, while
// redraw still ends switched on.
TEST_F(PatientContextTest, CaseTabsAfterAFailedPreviewSayTheCountIsUnknown) {
    EnsureCasePage(w, 2);
    w.CasePagesDirty = true;
    SetCaseCount(-1);

    ShowCasePages(w);
    ASSERT_EQ(dialogs->shown().size(), 1u);
    const vcl::DialogRequest& box = dialogs->shown()[0];
    EXPECT_EQ(box.kind, vcl::DialogRequest::Kind::MessageBox);
    EXPECT_EQ(box.text, constants::msg::NoCaseCount);
    EXPECT_EQ(box.caption, "Tolva");
    EXPECT_EQ(box.flags, 64u);
    EXPECT_FALSE(w.pages[2].TabVisible || w.pages[3].TabVisible);
    EXPECT_TRUE(w.CasePagesDirty);
    EXPECT_EQ(w.detailsActive, 0);
    EXPECT_EQ(w.redraw.back(), true);
}

// On page 1 the surname of twin 1 is copied into twin 0, and on page 0 the other way round. Both
// surname edits get Tag 1, the new page is remembered, and the case tabs are shown only while the
// dirty flag is set.
TEST_F(PatientContextTest, PageChangeMarksTheSurnamesRemembersFocusAndCopiesTheSurname) {
    w.CasePagesDirty = true;
    SetCaseCount(1);
    w.mainPage = 1;
    w.SetEditText(HeaderEdit::Surname, 0, "Mei");
    w.SetEditText(HeaderEdit::Surname, 1, "Meier");

    MainPageChanged(w);
    EXPECT_EQ(w.EditText(HeaderEdit::Surname, 0), "Meier");
    EXPECT_EQ((w.editTags[{HeaderEdit::Surname, 0}]), 1);
    EXPECT_EQ((w.editTags[{HeaderEdit::Surname, 1}]), 1);
    EXPECT_EQ(w.remembered, std::vector<int>{1});
    EXPECT_FALSE(w.CasePagesDirty);  // the case tabs were shown

    w.mainPage = 0;
    w.SetEditText(HeaderEdit::Surname, 0, "Schulz");
    MainPageChanged(w);
    EXPECT_EQ(w.EditText(HeaderEdit::Surname, 1), "Schulz");
    EXPECT_EQ(w.redraw.size(), 2u);  // no second showing of the tabs
}

// Without a preview query the failure is reported once and the case count becomes -1. The
// hourglass is set and released, the preview's update depth returns to 0, and the hint panel still
// reports the read as done.
TEST_F(PatientContextTest, APreviewThatCannotStartIsReportedAndReleasesTheCursor) {
    w.rows = {{{"ID", "7"}}};  // and no preview query
    EXPECT_NO_THROW(ShowPatientPreview(w));
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(w.errors[0].message, "Die Falldaten konnten nicht gelesen werden.");
    EXPECT_EQ(CaseCount(), -1);
    EXPECT_EQ(w.hourglass, (std::vector<bool>{true, false}));
    EXPECT_EQ(w.preview.UpdateDepth(), 0);
    EXPECT_EQ(w.panels[kPanelHint].Text, "Falldaten ausgelesen");
}

}  // namespace
}  // namespace tolva::patient
