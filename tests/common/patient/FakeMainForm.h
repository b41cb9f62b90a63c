/*
 * Stands in for the patient main window in tests: every setter stores into a public field and
 * every getter reads it back, so a test sets fields before a routine runs and inspects them
 * afterwards. Calls whose order or count matters append to vectors or bump counters instead of
 * being overwritten. The patient dataset is a vector of field-to-text maps with a cursor `row`
 * that only LocatePatient moves. Failures are injected through failRecordCount, failField and
 * failStation. ClientDatabase and PreviewQuery throw unless the test has set a pointer.
 */
#pragma once
// A patient main window without widgets: it keeps what the routines set and records the calls whose
// order or count matters.
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/patient/PatientMainForm.h"
#include "common/patient/RecordingRichText.h"

namespace tolva::patient::testing {

class FakeMainForm : public TMainForm {
public:
    // One details page. Suffix is set only on pages made by CloneCasePage.
    struct Page {
        std::string Caption;
        int Tag = 0;
        int ImageIndex = -1;
        bool TabVisible = true;
        std::string Suffix;  // of a clone
    };

    // Each panel name is inserted up front because Panel and SetPanel use at(), which throws
    // std::out_of_range for any other name.
    FakeMainForm() {
        for (const char* name : {kPanelHint, kPanelLock, kPanelMessage, kPanelStatus, kPanelTime, kPanelGrid})
            panels[name] = StatusPanel{};
        pages = {Page{"Patient"}, Page{"Ärzte"}, Page{"Fall"}};
        PageData.resize(1);
        CaseFlags.resize(1);
        CaseValues.resize(3);
    }

    // Status bar
    StatusPanel Panel(const std::string& name) const override { return panels.at(name); }
    void SetPanel(const std::string& name, const StatusPanel& panel) override { panels.at(name) = panel; }
    vcl::Rect StatusBarBounds() const override { return statusBar; }
    // Adds `origin`: client (10,5) becomes screen (110,55) with the default origin of (100,50).
    vcl::Point ClientToScreen(vcl::Point client) const override {
        return {client.X + origin.X, client.Y + origin.Y};
    }
    // Each hint is kept with its screen point, in call order.
    void ShowShapeHint(const std::string& text, vcl::Point screen) override { balloons.emplace_back(text, screen); }

    RichText& Preview() override { return preview; }

    // Pages
    int MainPageIndex() const override { return mainPage; }
    void SetMainPageIndex(int index) override { mainPage = index; }
    int ActiveMainPageTag() const override { return mainPageTag; }
    void DetailsPageChanged() override { ++detailsChanges; }
    void RememberFocusedControl(int mainPageIndex) override { remembered.push_back(mainPageIndex); }
    int DetailsPageCount() const override { return static_cast<int>(pages.size()); }
    std::string DetailsPageCaption(int page) const override { return pages.at(page).Caption; }
    void SetDetailsPageCaption(int page, const std::string& caption) override { pages.at(page).Caption = caption; }
    int DetailsPageTag(int page) const override { return pages.at(page).Tag; }
    void SetDetailsPageTag(int page, int tag) override { pages.at(page).Tag = tag; }
    void SetDetailsPageImageIndex(int page, int imageIndex) override { pages.at(page).ImageIndex = imageIndex; }
    bool DetailsPageTabVisible(int page) const override { return pages.at(page).TabVisible; }
    void SetDetailsPageTabVisible(int page, bool visible) override { pages.at(page).TabVisible = visible; }
    void SetDetailsActivePageIndex(int page) override { detailsActive = page; }
    // Pages after the erased one move down one index.
    void FreeDetailsPage(int page) override { pages.erase(pages.begin() + page); }
    // Copies only the caption of kFirstCasePage; the other fields keep their defaults. The clone
    // is appended, so the first clone on the three starting pages returns index 3.
    int CloneCasePage(const std::string& suffix) override {
        Page p;
        p.Caption = pages.at(kFirstCasePage).Caption;
        p.Suffix = suffix;
        pages.push_back(p);
        return static_cast<int>(pages.size()) - 1;
    }
    // Each call is kept in order, so tests can check that every redraw switch-off is followed by a
    // switch-on.
    void SetRedraw(bool on) override { redraw.push_back(on); }
    void Repaint() override { ++repaints; }

    // Header
    std::string EditText(HeaderEdit edit, int twin) const override {
        // Keyed by edit and twin. A pair never set reads as an empty string.
        const auto it = edits.find({edit, twin});
        return it == edits.end() ? std::string() : it->second;
    }
    void SetEditText(HeaderEdit edit, int twin, const std::string& text) override { edits[{edit, twin}] = text; }
    void SetEditTag(HeaderEdit edit, int twin, int tag) override { editTags[{edit, twin}] = tag; }
    void SetDeceasedVisible(bool visible) override { deceased = visible; }
    void SetStationMenuVisible(bool visible) override { stationMenu = visible; }
    void SetStationCaption(const std::string& caption) override { stationCaption = caption; }
    std::string StationCaption() const override { return stationCaption; }
    void SetStationCaptionTag(int tag) override { stationTag = tag; }
    int StationCaptionTag() const override { return stationTag; }
    // All three enable setters write to one vector, so their relative order is visible.
    // std::to_string of a bool gives "1" or "0", as in "case2=0".
    void SetPatientControlsEnabled(bool enable) override { enables.push_back("controls=" + std::to_string(enable)); }
    void SetCaseButtonsEnabled(int entry, bool enable) override {
        enables.push_back("case" + std::to_string(entry) + "=" + std::to_string(enable));
    }
    void SetLastPatientControlEnabled(bool enable) override { enables.push_back("last=" + std::to_string(enable)); }

    // Application
    void ProcessMessages() override { ++processed; }
    void SetHourglass(bool on) override { hourglass.push_back(on); }

    // Patient dataset: rows of field -> text; integer fields read their text.
    int PatientRecordCount() const override {
        // Throws before reading any rows when the test asks for it.
        if (failRecordCount) throw std::runtime_error("record count failed");
        return static_cast<int>(rows.size());
    }
    std::string PatientFieldText(const std::string& field) const override {
        // Only the named field throws; other fields still read. A cursor outside `rows`, including
        // an empty `rows`, gives empty text, as does a missing field.
        if (failField == field) throw std::runtime_error("Feld " + field + " fehlt");
        if (row < 0 || row >= static_cast<int>(rows.size())) return {};
        const auto it = rows[static_cast<std::size_t>(row)].find(field);
        return it == rows[static_cast<std::size_t>(row)].end() ? std::string() : it->second;
    }
    int PatientFieldInteger(const std::string& field) const override {
        const std::string text = PatientFieldText(field);
        // Empty text reads as 0. Any other text goes through std::stoi, which throws
        // std::invalid_argument if it does not start with a number.
        return text.empty() ? 0 : std::stoi(text);
    }
    bool LocatePatient(int id) override {
        // Every requested id is recorded, misses included.
        locates.push_back(id);
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].count("ID") && rows[i].at("ID") == std::to_string(id)) {
                row = static_cast<int>(i);
                return true;
            }
        return false;
    }
    void PatientAfterScroll() override { ++afterScrolls; }

    db::Database& ClientDatabase() override {
        if (!database) throw std::logic_error("no database in this test");
        return *database;
    }
    db::TpNewFIBQuery& PreviewQuery() override {
        if (!previewQuery) throw std::logic_error("no preview query in this test");
        return *previewQuery;
    }

    void ReportError(const std::string& caption, const std::string& message, const std::string& details) override {
        errors.push_back({caption, message, details});
    }
    void LookUpStation(int patientID, bool, bool, constants::TGetStation& s) override {
        // Recorded before the possible throw, so a failed look-up is still counted. On success the
        // preset `station` is copied out; the two bool arguments are ignored.
        stationLookUps.push_back(patientID);
        if (failStation) throw std::runtime_error(failStation);
        s = station;
    }

    struct Error {
        std::string caption, message, details;
    };

    RecordingRichText preview;
    std::map<std::string, StatusPanel> panels;
    vcl::Rect statusBar = vcl::Rect::fromBounds(0, 560, 800, 20);
    vcl::Point origin{100, 50};
    std::vector<std::pair<std::string, vcl::Point>> balloons;
    int mainPage = 0;
    int mainPageTag = 0;
    int detailsChanges = 0;
    std::vector<int> remembered;
    std::vector<Page> pages;
    // Stays -1 until SetDetailsActivePageIndex is called.
    int detailsActive = -1;
    std::vector<bool> redraw;
    int repaints = 0;
    std::map<std::pair<HeaderEdit, int>, std::string> edits;
    std::map<std::pair<HeaderEdit, int>, int> editTags;
    bool deceased = false;
    bool stationMenu = false;
    std::string stationCaption;
    int stationTag = -1;
    std::vector<std::string> enables;
    int processed = 0;
    std::vector<bool> hourglass;
    std::vector<std::map<std::string, std::string>> rows;
    // Index into `rows`, starting on the first row.
    int row = 0;
    bool failRecordCount = false;
    std::string failField;
    std::vector<int> locates;
    int afterScrolls = 0;
    db::Database* database = nullptr;
    db::TpNewFIBQuery* previewQuery = nullptr;
    std::vector<Error> errors;
    constants::TGetStation station;
    // Null means the look-up succeeds. Otherwise this text becomes the exception message.
    const char* failStation = nullptr;
    std::vector<int> stationLookUps;
};

}  // namespace tolva::patient::testing
