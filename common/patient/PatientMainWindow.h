#pragma once
// The patient main window on Qt widgets: a main page control with the patient page (header and
// preview) and the details page (header and the details page control with one page per case), and
// a status bar of named panels. The client application adds its menus, handlers and data module.
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/patient/PatientMainForm.h"
#include "common/patient/QtRichText.h"

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTextEdit;

namespace tolva::db {
class DataSet;
}

namespace tolva::patient {

class PatientMainWindow : public QWidget, public TMainForm {
public:
    // The client data module's parts the routines use; none is owned.
    struct DataModule {
        db::Database* Database = nullptr;
        db::DataSet* Patients = nullptr;
        db::TpNewFIBQuery* PreviewQuery = nullptr;
    };

    // The widgets of one case page; the template page's widgets are the first entry.
    struct CasePageWidgets {
        QWidget* Page = nullptr;
        QFrame* Panel = nullptr;
        QTextEdit* Editor = nullptr;
        QFrame* Fill = nullptr;
        std::array<QPushButton*, 4> Buttons{};
    };

    explicit PatientMainWindow(const DataModule& data, QWidget* parent = nullptr);
    ~PatientMainWindow() override;

    // Handlers of the case page template; every copy calls them too, with its details page index.
    std::function<void(int page)> OnCaseEditorEnter;
    std::function<void(int page)> OnCaseEditorMouseDown;
    std::function<void(int page, int button)> OnCaseButtonClick;
    std::function<void(int page, int button)> OnCaseButtonMouseEnter;
    std::function<void(int page, int button)> OnCaseButtonMouseExit;
    // The details page control's change handler.
    std::function<void()> OnDetailsPageChange;

    QTabWidget* mainPages() const { return mainPages_; }
    QTabWidget* detailsPages() const { return detailsPages_; }
    QTextEdit* previewEdit() const { return previewEdit_; }
    QWidget* statusBar() const { return statusBar_; }
    QLineEdit* edit(HeaderEdit edit, int twin) const { return edits_.at({edit, twin}); }
    // The case page shown on a details page, or nullptr.
    const CasePageWidgets* casePage(int page) const;
    QAction* stationMenuItem() const { return stationAction_; }

    // TMainForm
    StatusPanel Panel(const std::string& name) const override;
    void SetPanel(const std::string& name, const StatusPanel& panel) override;
    vcl::Rect StatusBarBounds() const override;
    vcl::Point ClientToScreen(vcl::Point client) const override;
    void ShowShapeHint(const std::string& text, vcl::Point screen) override;
    RichText& Preview() override { return *preview_; }

    int MainPageIndex() const override;
    void SetMainPageIndex(int index) override;
    int ActiveMainPageTag() const override;
    void DetailsPageChanged() override;
    void RememberFocusedControl(int mainPageIndex) override;
    int DetailsPageCount() const override;
    std::string DetailsPageCaption(int page) const override;
    void SetDetailsPageCaption(int page, const std::string& caption) override;
    int DetailsPageTag(int page) const override;
    void SetDetailsPageTag(int page, int tag) override;
    void SetDetailsPageImageIndex(int page, int imageIndex) override;
    bool DetailsPageTabVisible(int page) const override;
    void SetDetailsPageTabVisible(int page, bool visible) override;
    void SetDetailsActivePageIndex(int page) override;
    void FreeDetailsPage(int page) override;
    int CloneCasePage(const std::string& suffix) override;
    void SetRedraw(bool on) override;
    void Repaint() override;

    std::string EditText(HeaderEdit edit, int twin) const override;
    void SetEditText(HeaderEdit edit, int twin, const std::string& text) override;
    void SetEditTag(HeaderEdit edit, int twin, int tag) override;
    void SetDeceasedVisible(bool visible) override;
    void SetStationMenuVisible(bool visible) override;
    void SetStationCaption(const std::string& caption) override;
    std::string StationCaption() const override;
    void SetStationCaptionTag(int tag) override;
    int StationCaptionTag() const override;
    void SetPatientControlsEnabled(bool enable) override;
    void SetCaseButtonsEnabled(int entry, bool enable) override;
    void SetLastPatientControlEnabled(bool enable) override;

    void ProcessMessages() override;
    void SetHourglass(bool on) override;

    int PatientRecordCount() const override;
    std::string PatientFieldText(const std::string& field) const override;
    int PatientFieldInteger(const std::string& field) const override;
    bool LocatePatient(int id) override;
    void PatientAfterScroll() override;
    db::Database& ClientDatabase() override;
    db::TpNewFIBQuery& PreviewQuery() override;

    // The edits' tags (the surname edits' tag is set by the page change).
    int EditTag(HeaderEdit edit, int twin) const;
    // The control remembered for a main page, or nullptr.
    QWidget* RememberedControl(int mainPageIndex) const;

private:
    struct PanelSlot {
        StatusPanel State;
        QWidget* Box = nullptr;
        QLabel* Icon = nullptr;
        QLabel* Text = nullptr;
    };
    QWidget* buildHeader(int twin);
    CasePageWidgets buildCasePage(const std::string& suffix);
    void connectCasePage(const CasePageWidgets& widgets);
    int pageOf(const QWidget* page) const;

    DataModule data_;
    QTabWidget* mainPages_ = nullptr;
    QTabWidget* detailsPages_ = nullptr;
    QTextEdit* previewEdit_ = nullptr;
    std::unique_ptr<QtRichText> preview_;
    QWidget* statusBar_ = nullptr;
    std::map<std::string, PanelSlot> panels_;
    std::map<std::pair<HeaderEdit, int>, QLineEdit*> edits_;
    std::map<std::pair<HeaderEdit, int>, int> editTags_;
    std::array<QLabel*, 2> deceased_{};
    std::array<QLabel*, 4> stationLabels_{};
    int stationTag_ = 0;
    QAction* stationAction_ = nullptr;
    std::vector<QWidget*> patientControls_;
    std::vector<QAction*> patientActions_;
    QWidget* lastControl_ = nullptr;
    std::vector<CasePageWidgets> casePages_;
    std::array<QPointer<QWidget>, 2> focusMemory_{};
};

}  // namespace tolva::patient
