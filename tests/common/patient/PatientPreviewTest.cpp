// The patient preview composed from a fixture patient on an embedded database: the procedures of
// the client database with small tables behind them, a window without widgets and a recording
// rich edit.
#include "common/patient/PatientMainForm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/config/GlobalProgProperties.h"
#include "common/constants/FieldNames.h"
#include "common/constants/MessageConstants.h"
#include "common/db/ProcedureQuery.h"
#include "common/forms/Rights.h"
#include "platform/db/Database.h"
#include "platform/db/Transaction.h"
#include "platform/vcl/Dialogs.h"
#include "tests/common/patient/FakeMainForm.h"
#include "tests/common/patient/PreviewFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"

namespace tolva::patient {
namespace {

using testing::FakeMainForm;
using testing::kPreviewFixture;

// Returns s written n times in a row; for n of zero or less the result is empty.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}
// The rules on a control exactly as wide as the reference width (716 pixels).
const std::string kRule = repeat("_", 98);
// In the expected preview, the dotted line separates diagnoses within a section, the dashed line
// separates operations, and kRule closes a section.
const std::string kDots = repeat(". ", 86);
const std::string kDashes = repeat("_ ", 63);

constexpr const char* kNoRights = "Sie besitzen keine Benutzerrechte, um diese Daten einzusehen.";

class PatientPreviewTest : public ::testing::Test {
protected:
    // The database is built once for the whole suite and shared by all its tests; each test opens
    // its own connection in SetUp.
    static void SetUpTestSuite() {
        // Created with new because it is a static member; TearDownTestSuite deletes it and resets
        // the pointer.
        dir_ = new test::TempDir("tolva-preview");
        file_ = dir_->file("preview.fdb");
        test::createEmptyDatabase(file_);
        test::runIsql(file_, kPreviewFixture);
        // The field captions are read once here and used for every line the preview writes.
        constants::ReadFieldNames();  // the captions of the lines
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        config::GlobalOption() = {};
        config::TOption& o = config::GlobalOption();
        o.PreviewMainDiagnoses = o.PreviewSecondaryDiagnoses = o.PreviewTreatments = o.PreviewOperations =
            o.PreviewFollowUps = true;
        o.ServerOptions.TreatmentPreviewParam = 3;
        grant({36, 41}, true);
        constants::Globals().CurrentPatient = {};
        SetCaseCount(0);
        // SYSDBA holds the rights on the procedures; the missing-rights test disconnects and
        // connects again as CLERK.
        connect("SYSDBA");
        // The fake form's rows stand for the patient dataset: row 0 is patient 7, row 1 is patient
        // 8 and row 2 is patient 10; the failure test adds row 3 for patient 9.
        w.rows = {{{"ID", "7"}, {"NAME", "Meier"}, {"VORNAME", "Anna"}},
                  {{"ID", "8"}, {"NAME", "Lehmann"}},
                  {{"ID", "10"}, {"NAME", "Schulz"}}};
        w.panels[kPanelLock].Width = "40";
    }

    void TearDown() override {
        forms::RightsList().clear();
        forms::UserRights() = {};
    }

    void connect(const std::string& user) {
        // Used both from SetUp and after a Disconnect; it points the query at the new connection
        // and hands it to the fake form.
        db_.SetDBName(file_.string());
        db_.SetDBParams({"user_name=" + user, "lc_ctype=WIN1252"});
        db_.Connect();
        transaction_.SetDefaultDatabase(&db_);
        query_.SetDatabase(&db_);
        query_.SetTransaction(&transaction_);
        w.previewQuery = &query_;
    }

    // Grants view access to the rights (permission -> mask bit 0) and sets the medical-data flag.
    static void grant(const std::vector<int>& rights, bool medicalData) {
        forms::RightsList().clear();
        // Every listed right maps to mask 1; any right not listed is missing after the clear.
        for (int r : rights) forms::RightsList()[r] = 1;
        forms::UserRights() = {};
        forms::UserRights().Flag(forms::TUserRights::kMedicalDataVisible) = medicalData;
    }

    void preview(int row) {
        // Sets the fake form's current row first, because ShowPatientPreview reads the patient
        // from that row.
        w.row = row;
        ShowPatientPreview(w);
    }

    std::vector<std::string> paragraphs() const { return w.preview.Paragraphs(); }

    // The format of the first occurrence of a text in the preview.
    CharFormat formatOf(const std::string& text) const {
        // The position is looked up in the plain text and then used as a format position, which
        // works only while both count the same characters.
        const std::string plain = w.preview.PlainText();
        const auto at = plain.find(text);
        EXPECT_NE(at, std::string::npos) << text;
        // Positions count characters; the texts looked up here start after ASCII text only.
        return w.preview.FormatAt(static_cast<int>(at));
    }

    static test::TempDir* dir_;
    static std::filesystem::path file_;
    db::Database db_;
    db::Transaction transaction_;
    db::TpNewFIBQuery query_;
    FakeMainForm w;
    vcl::ScopedScriptedDialogs dialogs;
};

test::TempDir* PatientPreviewTest::dir_ = nullptr;
std::filesystem::path PatientPreviewTest::file_;

TEST_F(PatientPreviewTest, ComposesTheFirstCaseAndEverySectionOfIt) {
    preview(0);

    // Each section after the first opens with an empty paragraph and a heading, and closes with
    // kRule; the last operation ends with kRule rather than kDashes, and an empty paragraph closes
    // the text.
    const std::vector<std::string> expected = {
        "Allgemeines (Fall 2023/1)", "Erstdiagnose: 05.01.2023", "Organ: Lunge", kRule,
        "", "Hauptdiagnose", "Diagnose: Bronchialkarzinom", "Lage: links", kDots,
        "", "Diagnose: Metastase", "Lage: rechts", kRule,
        "", "Behandlungen", "", "Chemotherapie", "Medikament: Cisplatin", "Zyklen: 3", kRule,
        "", "Operationen",
        "", "Allgemeines (Operation #1)", "Datum: 10.02.2023", "Befund: Lobektomie", kDashes,
        "", "Allgemeines (Operation #2)", "Datum: 01.03.2023", "Befund: Drainage", kDashes,
        "", "Allgemeines (Operation #3)", "Datum: 20.03.2023", "Befund: Port", kRule,
        "", "Nachuntersuchung", "Datum: 01.06.2023", "Befund: unauffällig", ""};
    EXPECT_EQ(paragraphs(), expected);

    const CharFormat heading = formatOf("Allgemeines (Fall");
    // Headings differ only in colour and size: the case heading is blue at 16, section headings
    // red at 14, and operation and treatment headings green at 12.
    EXPECT_EQ(heading, (CharFormat{"Arial", true, false, true, kBlue, 16}));
    EXPECT_EQ(formatOf("Hauptdiagnose"), (CharFormat{"Arial", true, false, true, kRed, 14}));
    EXPECT_EQ(formatOf("Operationen"), (CharFormat{"Arial", true, false, true, kRed, 14}));
    EXPECT_EQ(formatOf("Allgemeines (Operation #2)"), (CharFormat{"Arial", true, false, true, kGreen, 12}));
    EXPECT_EQ(formatOf("Chemotherapie"), (CharFormat{"Arial", true, false, true, kGreen, 12}));
    EXPECT_EQ(formatOf("Lobektomie").Bold, true);

    const constants::TCurrentPatient& p = constants::Globals().CurrentPatient;
    EXPECT_EQ(p.CurrentPatientID, 7);
    // A previous ID of 0 follows from SetUp clearing the current patient; patient 7 is the first
    // one shown.
    EXPECT_EQ(p.PreviousPatientID, 0);
    EXPECT_EQ(p.Second, -1);
    EXPECT_EQ(p.FirstCaseID, 70);
    EXPECT_EQ(p.CurrentCaseID, 70);
    EXPECT_EQ(CaseCount(), 2);
    // Two fixed pages plus two case pages; each case page's tag holds that case's ID, and PageData
    // is counted from the first case.
    ASSERT_EQ(w.pages.size(), 4u);
    EXPECT_EQ(w.pages[2].Tag, 70);
    EXPECT_EQ(w.pages[3].Tag, 71);
    EXPECT_EQ(w.PageData[1].CaseName, "Fall 2024/2");

    // Done: the transaction committed, the query closed, the display released and the hint set.
    EXPECT_FALSE(transaction_.Active());
    EXPECT_FALSE(query_.Open());
    EXPECT_EQ(w.preview.UpdateDepth(), 0);
    EXPECT_EQ(w.preview.Caret(), 0);
    // The busy cursor was switched on once and off once, in that order.
    EXPECT_EQ(w.hourglass, (std::vector<bool>{true, false}));
    EXPECT_EQ(w.panels[kPanelHint].Text, "Falldaten ausgelesen");
    EXPECT_EQ(w.panels[kPanelHint].ImageIndex, -1);
    // All four flags are set after a preview that succeeds.
    EXPECT_TRUE(w.FirstPreviewDone && w.CasePagesDirty && w.FirstPreviewFlagA && w.FirstPreviewFlagB);
    EXPECT_TRUE(w.errors.empty());
}

TEST_F(PatientPreviewTest, RightsAndOptionsChooseTheSections) {
    struct Case {
        const char* name;
        std::vector<int> rights;
        bool medicalData;
        bool treatmentsOption;
        std::vector<std::string> starts;  // the paragraphs that open each written part
        std::vector<std::string> absent;
    };
    // Each case grants again and previews the same patient, row 0, so only rights and options
    // change between runs.
    const std::vector<Case> cases = {
        {"without the medical-data flag only the treatments", {36, 41}, false, true,
         {"Behandlungen"}, {"Allgemeines (Fall 2023/1)", "Hauptdiagnose", "Operationen", "Nachuntersuchung"}},
        {"without right 36 only the no-rights line", {41}, true, true,
         {kNoRights}, {"Hauptdiagnose", "Behandlungen", "Operationen", "Nachuntersuchung"}},
        {"without right 41 no treatments", {36}, true, true,
         {"Allgemeines (Fall 2023/1)", "Hauptdiagnose", "Operationen", "Nachuntersuchung"}, {"Behandlungen"}},
        {"treatments switched off", {36, 41}, true, false,
         {"Allgemeines (Fall 2023/1)", "Hauptdiagnose", "Operationen"}, {"Behandlungen"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        grant(c.rights, c.medicalData);
        config::GlobalOption().PreviewTreatments = c.treatmentsOption;
        preview(0);
        const std::vector<std::string> lines = paragraphs();
        ASSERT_FALSE(lines.empty());
        // The first entry of starts must also be the first paragraph written.
        EXPECT_EQ(lines.front(), c.starts.front());
        for (const std::string& s : c.starts) EXPECT_NE(std::find(lines.begin(), lines.end(), s), lines.end()) << s;
        for (const std::string& s : c.absent) EXPECT_EQ(std::find(lines.begin(), lines.end(), s), lines.end()) << s;
        // The secondary diagnosis has no text in its first column: never written.
        EXPECT_EQ(std::find(lines.begin(), lines.end(), "Nebendiagnose"), lines.end());
        EXPECT_EQ(CaseCount(), 2);
        EXPECT_TRUE(w.errors.empty());
    }
    // Without right 36 the one line is all there is, bold and underlined.
    grant({41}, true);
    preview(0);
    EXPECT_EQ(w.preview.PlainText(), kNoRights);
    EXPECT_EQ(w.preview.FormatAt(0), (CharFormat{"Arial", true, false, true, kBlack, 10}));
    // Without the medical-data flag the treatments stand alone and keep their closing rule.
    grant({36, 41}, false);
    config::GlobalOption().PreviewTreatments = true;
    preview(0);
    // Without the medical-data flag, the treatments come first with no leading empty paragraph and
    // still end with kRule.
    EXPECT_EQ(paragraphs(), (std::vector<std::string>{"Behandlungen", "", "Chemotherapie", "Medikament: Cisplatin",
                                                      "Zyklen: 3", kRule}));
}

TEST_F(PatientPreviewTest, APatientWithoutCasesShowsNoTabsOfThePatientBefore) {
    preview(0);
    ASSERT_EQ(CaseCount(), 2);
    // Patient 8 has no cases: the case ID becomes -1, the count 0 and the preview stays empty.
    preview(1);
    EXPECT_EQ(constants::Globals().CurrentPatient.CurrentPatientID, 8);
    EXPECT_EQ(constants::Globals().CurrentPatient.PreviousPatientID, 7);
    EXPECT_EQ(constants::Globals().CurrentPatient.CurrentCaseID, -1);
    EXPECT_EQ(CaseCount(), 0);
    EXPECT_EQ(w.preview.PlainText(), "");
    w.CasePagesDirty = true;
    ShowCasePages(w);
    // The tabs built for patient 7 are still there, but every case tab from index 2 on is hidden.
    for (std::size_t page = 2; page < w.pages.size(); ++page) EXPECT_FALSE(w.pages[page].TabVisible) << page;
}

TEST_F(PatientPreviewTest, MoreCasesThanBeforeAddPagesAndNeverRemoveAny) {
    preview(0);
    // Patient 10 has three cases, so a fifth page is built with suffix _3_; the tags are the case
    // IDs 100 to 102.
    preview(2);
    EXPECT_EQ(CaseCount(), 3);
    ASSERT_EQ(w.pages.size(), 5u);
    EXPECT_EQ(w.pages[3].Suffix, "_2_");
    EXPECT_EQ(w.pages[4].Suffix, "_3_");
    EXPECT_EQ((std::vector<int>{w.pages[2].Tag, w.pages[3].Tag, w.pages[4].Tag}), (std::vector<int>{100, 101, 102}));
    // Going back to two cases keeps all five pages: the surplus page is only hidden, and page 3
    // gets the caption of patient 7's second case.
    preview(0);
    EXPECT_EQ(w.pages.size(), 5u);
    EXPECT_EQ(CaseCount(), 2);
    w.CasePagesDirty = true;
    ShowCasePages(w);
    EXPECT_TRUE(w.pages[3].TabVisible);
    EXPECT_FALSE(w.pages[4].TabVisible);
    EXPECT_EQ(w.pages[3].Caption, "Fall 2024/2");
}

TEST_F(PatientPreviewTest, AFailureRollsBackEmptiesThePreviewAndIsReportedOnce) {
    preview(0);
    w.rows.push_back({{"ID", "9"}});
    // Reading patient 9 fails in the engine with a divide by zero.
    preview(3);

    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(w.errors[0].caption, "Tolva");
    // Not a matter of rights: the plain message, the engine's words in the details.
    EXPECT_EQ(w.errors[0].message, "Die Falldaten konnten nicht gelesen werden.");
    EXPECT_NE(w.errors[0].details.find("divide by zero"), std::string::npos) << w.errors[0].details;
    // After a failure the case count is -1, the preview is empty, the transaction is no longer
    // active and the query is closed.
    EXPECT_EQ(CaseCount(), -1);
    EXPECT_EQ(w.preview.PlainText(), "");
    EXPECT_FALSE(transaction_.Active());
    EXPECT_FALSE(query_.Open());
    EXPECT_EQ(w.preview.UpdateDepth(), 0);
    EXPECT_EQ(w.hourglass.back(), false);
    // The hint text and the hourglass reset are set even when the read fails.
    EXPECT_EQ(w.panels[kPanelHint].Text, "Falldaten ausgelesen");

    // The next patient reads normally again.
    preview(0);
    EXPECT_EQ(CaseCount(), 2);
    // Still one error: the earlier failure is not reported again.
    EXPECT_EQ(w.errors.size(), 1u);
}

TEST_F(PatientPreviewTest, MissingRightsOnTheProceduresKeepTheRightsMessage) {
    // Disconnects first, because connect reuses the same database object.
    db_.Disconnect();
    connect("CLERK");  // no grant on the procedures
    preview(0);
    ASSERT_EQ(w.errors.size(), 1u);
    // With no grant on the procedures, the rights message is shown and the engine's words go into
    // the details.
    EXPECT_EQ(w.errors[0].message, constants::msg::NoPreviewRights);
    EXPECT_NE(w.errors[0].details.find("no permission"), std::string::npos) << w.errors[0].details;
    EXPECT_EQ(CaseCount(), -1);
}

TEST_F(PatientPreviewTest, ALockWithReloadReselectsTheRowEvenWhenThePanelIsKept) {
    // The lock panel is cleared first; SetLockPanel's two true flags keep it unchanged and reload
    // the patient, so no image and no balloon are shown.
    ClearLockPanel(w, true);
    w.row = 0;
    w.NameEditFilling = false;
    SetLockPanel(w, "Von Meier bearbeitet", true, true);

    EXPECT_EQ(w.panels[kPanelLock].ImageIndex, -1);
    EXPECT_TRUE(w.balloons.empty());
    EXPECT_EQ(constants::Globals().CurrentPatient.CurrentPatientID, 7);
    // The row is reselected by one locate on ID 7, without firing the AfterScroll handler.
    EXPECT_EQ(w.locates, std::vector<int>{7});
    EXPECT_EQ(w.afterScrolls, 0);
    EXPECT_EQ(w.EditText(HeaderEdit::Surname, 0), "Meier");
    EXPECT_EQ(w.EditText(HeaderEdit::Surname, 1), "Meier");
    EXPECT_EQ(w.EditText(HeaderEdit::FirstName, 0), "Anna");
    EXPECT_FALSE(w.NameEditFilling);  // typing in the surname edit opens the list again
    EXPECT_TRUE(w.FirstPreviewDone);
    EXPECT_EQ(w.mainPage, 0);
    EXPECT_EQ(paragraphs().front(), "Allgemeines (Fall 2023/1)");

    // Another patient by ID; an ID without a row leaves the dataset to its AfterScroll handler.
    ReloadPatient(w, 10);
    EXPECT_EQ(w.row, 2);
    EXPECT_EQ(w.EditText(HeaderEdit::Surname, 1), "Schulz");
    EXPECT_EQ(CaseCount(), 3);
    ReloadPatient(w, 99);
    EXPECT_EQ(w.afterScrolls, 1);
}

}  // namespace
}  // namespace tolva::patient
