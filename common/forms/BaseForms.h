#pragma once
// The two base classes of the programs' windows.
//
// TBase_Language_Form: the component walk after construction (character set, grid buffering, CSV
// separator, parenting), placement at construction, the "Show Mem Tbls" button with DEBUG, the SQL
// logging hooks with DEBUG and LOG (bound only to events that have no handler), the monitor rule
// on resize, the right-edge rule after a move by the user, OnActivateRefresh and the closing flag.
// TNoDebug_Base_Language_Form: the walk and the placement at construction only (the patch
// program's build adds the monitor and right-edge rules).
//
// The two programs build these classes slightly differently; BaseFormProfile holds the differences
// and is chosen by the running program (config::programKind) when a form is constructed.
//
// Construction follows the form phases of platform/vcl/Forms.h: CreateNew (a), the derived form's
// CreateComponents (b: its definition, which may set Position and DefaultMonitor), then
// AfterConstruction (c) and OnCreate. Derived forms open their datasets in OnCreate or later, so
// that the logging hooks are bound first. Thread affinity: GUI thread.
#include <QTimer>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "common/diagnostics/SystemSettings.h"
#include "common/forms/FormDefaults.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Geometry.h"
#include "platform/vcl/StdCtrls.h"

namespace tolva::db {
class DataSet;
}

namespace tolva::forms {

struct BaseFormProfile {
    bool gridDoubleBuffering = true;
    // TBase_Language_Form.CreateNew: poScreenCenter and the DefaultMonitor rule (not for exactly
    // TChoosePatientForm).
    bool basePlacementInCreateNew = true;
    // TBase_Language_Form after the definition: poDefault for patient selection forms, else
    // poScreenCenter.
    bool basePositionAfterDefinition = true;
    // TBase_Language_Form after the definition: true: dmPrimary for the main form, others keep
    // theirs; false: dmPrimary for the main form, dmMainForm for all others.
    bool baseMonitorOnlyForMainForm = true;
    // TNoDebug_Base_Language_Form.CreateNew: poScreenCenter and the DefaultMonitor rule.
    bool noDebugPlacementInCreateNew = true;
    // TBase_Language_Form.Resize skips exactly TChoosePatientForm.
    bool chooserResizeException = true;
    // TNoDebug_Base_Language_Form follows the monitor rule and the right-edge rule.
    bool noDebugMonitorRules = false;

    static BaseFormProfile Tarvex();
    static BaseFormProfile Dorvak();
    // The running program's profile.
    static BaseFormProfile Current();
};

// True when the window overlaps some monitor by more than 100 pixels in width and in height.
bool visibleOnAnyMonitor(const vcl::Rect& bounds, const std::vector<vcl::Monitor>& monitors);
// Top-left that centres a window of this size on the primary monitor; halves truncate toward zero,
// so a window larger than the monitor gets a negative position.
vcl::Point centredOnPrimary(int width, int height, const vcl::Monitor& primary);
// Left edge after a move: at most 100 pixels left of the virtual desktop's right edge.
int clampLeftToDesktop(int left, const vcl::Rect& desktop);
// Whether a form gets the "Show Mem Tbls" button: with DEBUG; in the program whose file is
// "TOLVA_OPTIONEN.EXE" (or "TOLVA_OPTIONEN" on this host) only with EXDEBUG as well; never the
// memory-table viewer itself.
bool wantsShowMemTablesButton(bool debug, bool exDebug, const std::string& exeFileName, const std::string& className);

// What "Show Mem Tbls" opens (the memory-table viewer, with no owner, modeless). Returns the previous
// opener; without one, a click does nothing.
std::function<void()> setMemoryTableViewerOpener(std::function<void()> opener);

// "Name_Owner_..." up the component's owner chain.
std::string componentNameChain(const vcl::Component& component);
// A query as the SQL logs see it: its text and the parameters as bound at this moment.
diagnostics::LoggedQuery loggedQueryOf(db::Query& query, const std::string& nameChain);
// A dataset as the SQL logs see it: the select statement is the dataset's own; the insert, refresh,
// delete and update texts (indexes 0, 2, 3, 4) come from the dataset component; the fields are those
// of the current record (none while it is closed or empty).
diagnostics::LoggedDataSet loggedDataSetOf(db::DataSet& dataSet, const std::string& nameChain,
                                           const std::array<std::string, 5>& statementTexts = {});

class TBase_Language_Form : public vcl::Form {
public:
    explicit TBase_Language_Form(vcl::Component* owner);
    ~TBase_Language_Form() override;

    // Emptied after the definition; nothing reads it.
    std::string HelpFileName;
    // Fired on activation and on deactivation until the first close from the window system.
    vcl::NotifyEvent OnActivateRefresh;

    // True from the first close from the window system (title-bar button, Alt+F4) on, whether the
    // close went through or not.
    bool Closing() const { return closing_; }
    // The debug button, when the form has one.
    vcl::Button* ShowMemTablesButton() const { return memTablesButton_; }

    // A close from the window system.
    void WMClose();
    // The end of a move or resize by the user: the right-edge rule.
    void WMExitSizeMove();

protected:
    void CreateNew() override;
    void AfterConstruction() override;
    void Resize() override;
    void Activate() override;
    void Deactivate() override;
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

    // Patient selection forms (and their descendants) answer true: they open at poDefault.
    virtual bool IsPatSelectForm() const { return false; }

    void ApplyFormDefaults(vcl::Component* component);
    static bool HasFontProperty(vcl::Component* component);
    void AddShowMemTablesButton();
    void ShowMemTablesClick(vcl::Component* sender);
    void WMActivate();

    void SQLLogBeforeOpen(ILoggableDataSet& dataSet);
    void SQLLogBeforeInsert(ILoggableDataSet& dataSet);
    void SQLLogBeforeRefresh(ILoggableDataSet& dataSet);
    void SQLLogBeforeDelete(ILoggableDataSet& dataSet);
    void SQLLogBeforeExecute(ILoggableQuery& query);

    const BaseFormProfile& Profile() const { return profile_; }

private:
    bool isExactlyChoosePatientForm() const;
    void bindSqlLogHooks(vcl::Component* component);
    void userMovedOrResized();

    BaseFormProfile profile_;
    bool closing_ = false;
    vcl::Button* memTablesButton_ = nullptr;
    QTimer* exitSizeMove_ = nullptr;
};

class TNoDebug_Base_Language_Form : public vcl::Form {
public:
    explicit TNoDebug_Base_Language_Form(vcl::Component* owner);
    ~TNoDebug_Base_Language_Form() override;

    std::string HelpFileName;

    // The end of a move or resize by the user: the right-edge rule in the patch program, nothing
    // in the update program.
    void WMExitSizeMove();

protected:
    void CreateNew() override;
    void AfterConstruction() override;
    void Resize() override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

    void ApplyFormDefaults(vcl::Component* component);
    static bool HasFontProperty(vcl::Component* component);

    const BaseFormProfile& Profile() const { return profile_; }

private:
    void userMovedOrResized();

    BaseFormProfile profile_;
    QTimer* exitSizeMove_ = nullptr;
};

}  // namespace tolva::forms
