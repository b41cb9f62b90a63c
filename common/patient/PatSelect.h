#pragma once
// The patient selection list: a borderless, always-on-top list of patients that drops down under the
// surname edit of the patient main window. Typing goes on in that edit while the list is open; Enter,
// a click on a row or closing the list takes the selected patient into the main window, Escape
// returns to the patient shown before. The rules it follows are in PatSelectRules.h.
//
// The client application creates the list once, places it and assigns TargetEdit / TargetEdit2; the
// list's grid shows the client's patient table (ClientPatientTables). The main window it works on is
// the global one (MainForm()); without one, closing only moves the list back and copies the surname.
// GUI thread only.
#include <QPointer>
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "common/forms/BaseForms.h"
#include "common/patient/PatSelectRules.h"
#include "common/patient/PatientMainForm.h"

namespace tolva::mem {
class MemTable;
}
namespace tolva::controls {
class TTolvaDBGrid;
}

namespace tolva::patient {

// The patient routines and the synchronisation restart that closing the list calls; the form starts
// with the real ones (a test may record instead).
struct TPatSelectRoutines {
    std::function<void(TMainForm&, bool keep)> ClearLockPanel;
    std::function<void(TMainForm&)> ShowPatientPreview;
    std::function<void(TMainForm&, bool refreshFlags)> LoadPatientHeader;
    std::function<void(TMainForm&)> MainPageChanged;
    // Lets the synchronisation's default group restart and tries the restart.
    std::function<void()> RestartSynchronisation;
    static TPatSelectRoutines Standard();
};

// The client data module's two patient tables; the list's grid shows the first unless told otherwise.
struct TClientPatientTables {
    mem::MemTable* Patients = nullptr;
    mem::MemTable* Patients2 = nullptr;
};
TClientPatientTables& ClientPatientTables();

// The process-wide answer to the end of the session; a form's close handler sets it to false to
// refuse. True at start.
std::atomic<bool>& CanEndSession();

class TPatSelectForm : public forms::TBase_Language_Form {
public:
    explicit TPatSelectForm(vcl::Component* owner);
    ~TPatSelectForm() override;

    controls::TTolvaDBGrid* PatientGrid = nullptr;

    // The edit that receives typed characters and the chosen surname, and its twin on the main
    // window's other page (not owned; cleared when they are destroyed).
    QPointer<QWidget> TargetEdit;
    QPointer<QWidget> TargetEdit2;
    int TitleHeight = 0;         // the grid's title row in pixels, as last drawn
    bool Closed = false;         // the list has closed
    std::string SelectedText;    // the column list as the definition stores it
    bool ColumnsDirty = false;   // rebuild the columns at the next showing
    PatientColumnOptions ShownColumns;
    bool Accepted = false;       // closed by Enter or a click, not by Escape
    bool CanCloseNow = false;    // closing is refused until a key or a click allows it
    int Tag = 0;

    TPatSelectRoutines Routines = TPatSelectRoutines::Standard();

    // Shows `table` in the grid instead of the client's first patient table.
    void SetPatientTable(mem::MemTable& table);
    mem::MemTable* PatientTable() const { return table_; }

    void FormCreate();
    void FormShow();
    void SetGridFields();
    void FormKeyPress(char& key);
    void FormKeyDown(int& key);
    void FormCloseQuery(bool& canClose);
    void FormClose(vcl::CloseAction& action);
    void PatientGridDrawTitleCell(const QRect& rect);
    void PatientGridMouseMove(int x, int y);
    void PatientGridMouseUp(int x, int y);
    void PatientGridCalcCellColors(const std::string& fieldName, bool highlight, vcl::TColor& font,
                                   vcl::TColor& brush, controls::FontStyles& style);
    void PatientGridCalcTitleAttributes(const std::string& fieldName, vcl::TColor& font);
    // The end of the session was asked for: closes every form until one refuses. Returns whether the
    // session may end.
    bool WMQueryEndSession();

protected:
    void CreateComponents() override;
    bool IsPatSelectForm() const override { return true; }
    // The width of the screen the list is shown on.
    virtual int ScreenWidth() const;
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void takePatient();
    void autoSize();
    // The current row's field, nullopt without a current row.
    std::optional<int> currentRowID() const;

    mem::MemTable* table_ = nullptr;
    bool inClose_ = false;  // a close is running; a close from a wait inside it is refused
};

}  // namespace tolva::patient
