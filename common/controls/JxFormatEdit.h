#pragma once
// The formatted edit: a one-line edit for typed values (numbers, texts, dates, times) whose keys,
// pastes and focus changes go through FormatEditCore. The widget shows the core's text and caret.
// Data-aware: bound to a field of a memory table or dataset, it shows that field of the current
// record, follows the cursor and, over a memory table, every change of the table (a record
// deleted or changed here or through a table sharing its rows, a post, a cancel); it puts the
// record into edit when the user changes the text and posts the edited value when the field is
// left. Typing stays with the record it was typed into: a post of the table takes it along, a
// cancel drops it, and a change of the field by someone else meanwhile is told to the user
// (OnEditConflict, else a message) while the typing is kept. Over a dataset (read-only) it refuses
// edits. GUI thread only.
//
// The edit does not own the bound data; it must outlive the edit or be detached first.
#include <QLineEdit>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "common/controls/FormatEditCore.h"
#include "platform/vcl/Controls.h"

namespace tolva::db {
class DataSet;
}
namespace tolva::mem {
class MemTable;
}

namespace tolva::controls {

class GridSource;

class TJxFormatEdit : public vcl::ControlT<QLineEdit> {
public:
    explicit TJxFormatEdit(vcl::Component* owner, QWidget* parent = nullptr);
    ~TJxFormatEdit() override;

    FormatEditCore& Core() { return core_; }

    TEditType GetEditType() const { return core_.GetEditType(); }
    void SetEditType(TEditType type);
    TNumRange GetNumRange() const { return core_.GetNumRange(); }
    void SetNumRange(TNumRange range);
    double MinMax() const { return core_.MinMax(); }
    void SetMinMax(double value);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly);  // bound to a dataset the edit stays read-only regardless

    // --- Data binding ---
    void SetDataSet(db::DataSet& dataSet);
    void SetMemTable(mem::MemTable& table);
    void ClearDataSource();
    bool HasDataSource() const { return source_ != nullptr; }
    const std::string& DataField() const { return dataField_; }
    void SetDataField(const std::string& name);
    // Shows the bound field anew; call it after the data was opened, closed or changed.
    void Refresh();

    // True: the selection is not shown while the edit does not have the focus.
    bool HideSelection() const { return hideSelection_; }
    void SetHideSelection(bool hide) { hideSelection_ = hide; }

    std::string Text() const { return core_.Text(); }
    void SetText(const std::string& text);  // goes through the repair on change

    // Caret and selection as the edit shows them, in characters.
    int SelStart() const;
    int SelLength() const;
    void SetSelection(int start, int length);
    // Replaces the selection (or inserts at the caret) as an edit of the user's would, through the
    // repair on change; the caret ends after the new text.
    void SetSelText(const std::string& text);

    // Inner margins in pixels (2 each at creation).
    int Margin_Left() const { return marginLeft_; }
    void SetMargin_Left(int pixels);
    int Margin_Right() const { return marginRight_; }
    void SetMargin_Right(int pixels);

    std::function<void(vcl::Component* sender, const std::exception& e)> OnInvalidValue;
    std::function<void(vcl::Component* sender, TLimit kind)> OnLimit;
    vcl::NotifyEvent OnChange;
    // The field the user is typing into was changed meanwhile by someone else; `now` is its new
    // text. Unset: the edit tells the user with a message once the current event is done.
    std::function<void(vcl::Component* sender, const std::string& now)> OnEditConflict;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void showCore();
    void takeSelection();
    void bind(std::unique_ptr<GridSource> source, mem::MemTable* table);
    void applyReadOnly();
    void showField();
    std::string fieldText() const;
    void writeField();
    void beginRecordEdit();
    void tableEvent(int event, int field);
    bool typing() const { return core_.Text() != shownText_; }
    void putText();
    void tellConflict(const std::string& now);

    FormatEditCore core_;
    std::unique_ptr<GridSource> source_;
    mem::MemTable* table_ = nullptr;  // set when the bound data can be edited
    std::string dataField_;
    std::string shownText_;  // the text last taken from the field
    std::string seenValue_;  // the field's own text when it was last shown or checked
    bool ownEdit_ = false;   // the user's typing put the table into edit
    bool typedInEdit_ = false;  // the typing belongs to the table's current edit or insert
    bool writing_ = false;
    int observer_ = 0;
    bool readOnly_ = false;
    bool hideSelection_ = true;
    bool showing_ = false;
    int marginLeft_ = 2;
    int marginRight_ = 2;
};

}  // namespace tolva::controls
