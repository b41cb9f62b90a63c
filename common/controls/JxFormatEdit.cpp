#include "common/controls/JxFormatEdit.h"

#include <algorithm>
#include <utility>
#include <QKeyEvent>

#include "common/controls/TolvaDBGrid.h"
#include "platform/vcl/Dialogs.h"
#include "platform/base/DateTime.h"
#include "platform/memtable/MemTable.h"

namespace tolva::controls {
namespace {

// The platform key number of a Qt key, for the keys the core tells apart.
int platformKey(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Backspace: return vk::Back;
    case Qt::Key_Insert: return vk::Insert;
    case Qt::Key_Delete: return vk::Delete;
    case Qt::Key_Left: return vk::Left;
    case Qt::Key_Right: return vk::Right;
    case Qt::Key_Home: return vk::Home;
    case Qt::Key_End: return vk::End;
    default:
        // Letters and digits have the same numbers on both sides.
        return (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) ? qtKey : 0;
    }
}

}  // namespace

TJxFormatEdit::TJxFormatEdit(vcl::Component* owner, QWidget* parent) : ControlT<QLineEdit>(owner, parent)
{
    SetParentFont(false);
    setTextMargins(marginLeft_, 0, marginRight_, 0);
    core_.OnInvalidValue = [this](const std::exception& e) {
        if (OnInvalidValue)
            OnInvalidValue(this, e);
    };
    core_.OnLimit = [this](TLimit kind) {
        if (OnLimit)
            OnLimit(this, kind);
    };
    core_.OnChange = [this] {
        if (OnChange)
            vcl::guarded(this, [&] { OnChange(this); });
    };
    // Edits the line edit makes by itself (paste, cut, delete, undo, drops) go through the repair.
    QObject::connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (showing_)
            return;
        core_.Edited(text.toStdString(), cursorPosition());
        showCore();
        vcl::guarded(this, [&] { beginRecordEdit(); });
    });
}

TJxFormatEdit::~TJxFormatEdit()
{
    if (table_ && observer_)
        table_->RemoveObserver(observer_);
}

void TJxFormatEdit::SetEditType(TEditType type)
{
    core_.SetEditType(type);
    if (source_)
        showField();  // the new type cleared the text
    showCore();
}

void TJxFormatEdit::SetNumRange(TNumRange range)
{
    core_.SetNumRange(range);
    if (source_)
        showField();
    showCore();
}

void TJxFormatEdit::SetMinMax(double value)
{
    core_.SetMinMax(value);
    showCore();
}

void TJxFormatEdit::SetReadOnly(bool readOnly)
{
    readOnly_ = readOnly;
    applyReadOnly();
}

void TJxFormatEdit::applyReadOnly()
{
    const bool readOnly = readOnly_ || (source_ && !table_);
    core_.ReadOnly = readOnly;
    setReadOnly(readOnly);
}

// --- Data binding ------------------------------------------------------------------------------

void TJxFormatEdit::SetDataSet(db::DataSet& dataSet)
{
    bind(MakeGridSource(dataSet), nullptr);
}

void TJxFormatEdit::SetMemTable(mem::MemTable& table)
{
    bind(MakeGridSource(table), &table);
}

void TJxFormatEdit::ClearDataSource()
{
    bind(nullptr, nullptr);
}

void TJxFormatEdit::bind(std::unique_ptr<GridSource> source, mem::MemTable* table)
{
    // The old adapter gives the data its own AfterScroll handler back before the new one chains it.
    source_.reset();
    if (table_ && observer_)
        table_->RemoveObserver(observer_);
    observer_ = 0;
    source_ = std::move(source);
    table_ = table;
    if (source_)
        source_->OnCursorMoved = [this] { showField(); };
    if (source_ && !table)  // a dataset tells its opening and closing; a memory table tells more below
        source_->OnDataChanged = [this] { showField(); };
    if (table_)
        observer_ = table_->AddObserver([this](mem::MemTable&, mem::TableEvent event, int field) {
            tableEvent(static_cast<int>(event), field);
        });
    applyReadOnly();
    Refresh();
}

void TJxFormatEdit::SetDataField(const std::string& name)
{
    dataField_ = name;
    Refresh();
}

void TJxFormatEdit::Refresh()
{
    if (source_)
        showField();
    else
        shownText_.clear();
}

// The bound field of the current record as text; empty without data, record or field.
std::string TJxFormatEdit::fieldText() const
{
    if (!source_ || !source_->Active() || dataField_.empty())
        return {};
    const int row = source_->CurrentRow();
    const int field = source_->FieldIndex(dataField_);
    if (row < 0 || row >= source_->RowCount() || field < 0)
        return {};
    const GridValue value = source_->Value(row, field);
    if (isEmptyValue(value))
        return {};
    if (table_ && table_->FieldDefs()[static_cast<std::size_t>(field)].DataType == mem::FieldType::DateTime) {
        const base::DateTime dt(std::get<double>(value));
        switch (core_.GetEditType()) {
        case TEditType::etDate: return base::DateToStr(dt);
        case TEditType::etTimeFull:
        case TEditType::etTime: return base::TimeToStr(dt);  // the short time edit keeps hh:mm of it
        default: break;
        }
    }
    return source_->DisplayText(row, field);
}

// The user changed the text: the memory table's record goes into edit, as a data-aware edit puts
// it, so that a change applied to the table meanwhile (another user deleting the record) waits for
// the post or cancel instead of moving the cursor and the typing into another record.
void TJxFormatEdit::beginRecordEdit()
{
    if (!table_ || core_.ReadOnly || !table_->Active() || !typing())
        return;
    if (table_->State() != mem::DataSetState::Browse) {
        typedInEdit_ = true;  // the table's own edit or insert: it takes the typing when it posts
        return;
    }
    if (table_->RecNo() == 0)
        return;
    typedInEdit_ = true;
    ownEdit_ = true;
    table_->Edit();
}

// The bound table changed. Typing begun in the table's current edit stays (its record cannot move
// or go while the edit lasts); everything else shows the table as it is now.
void TJxFormatEdit::tableEvent(int event, int /*field*/)
{
    if (writing_ || !table_)
        return;
    const mem::DataSetState state = table_->State();
    const bool keep = typing() && typedInEdit_ && (state == mem::DataSetState::Edit || state == mem::DataSetState::Insert);
    if (static_cast<mem::TableEvent>(event) == mem::TableEvent::UpdateRecord) {
        if (keep)
            putText();  // a refused value refuses the post
        return;
    }
    // The typing is not in the buffer, so a change of the typed field never shows as a conflict of
    // the buffer: the field's stored text tells it.
    if (!keep) {
        vcl::guarded(this, [&] { showField(); });
        return;
    }
    if (state != mem::DataSetState::Edit)
        return;
    const std::string now = fieldText();
    if (now != seenValue_) {
        seenValue_ = now;
        tellConflict(now);
    }
}

void TJxFormatEdit::tellConflict(const std::string& now)
{
    if (OnEditConflict) {
        vcl::guarded(this, [&] { OnEditConflict(this, now); });
        return;
    }
    const std::string text = "Der Wert im Feld " + dataField_ + " wurde inzwischen von einem anderen Benutzer geändert, er lautet jetzt \"" +
                             now + "\". Ihre Eingabe \"" + core_.Text() +
                             "\" ist noch nicht gespeichert: Prüfen Sie den Wert. Beim Verlassen des Feldes wird Ihre Eingabe gespeichert.";
    QMetaObject::invokeMethod(this, [text] { vcl::ShowMessage(text); }, Qt::QueuedConnection);
}

void TJxFormatEdit::showField()
{
    if (table_ && table_->State() == mem::DataSetState::Browse)
        ownEdit_ = false;
    typedInEdit_ = false;
    // The field's text goes through the edit's own repair, so numbers show in its format even when
    // the edit is read-only.
    const bool readOnly = core_.ReadOnly;
    core_.ReadOnly = false;
    seenValue_ = fieldText();
    core_.SetText(seenValue_);
    core_.ReadOnly = readOnly;
    shownText_ = core_.Text();
    showCore();
}

// Puts the edited text into the bound field of the table's edit buffer.
void TJxFormatEdit::putText()
{
    auto field = table_->FindField(dataField_);
    if (!field)
        return;
    const std::string text = core_.Text();
    if (text.empty()) {
        field->Clear();
    } else {
        switch (field->DataType()) {
        case mem::FieldType::Float:
            if (const auto v = core_.AsFloat())
                field->SetAsFloat(*v);
            else
                field->SetAsString(text);
            break;
        case mem::FieldType::Integer:
        case mem::FieldType::LargeInt:
            if (const auto v = core_.AsInteger())
                field->SetAsInteger(*v);
            else if (const auto f = core_.AsFloat())
                field->SetAsFloat(*f);
            else
                field->SetAsString(text);
            break;
        case mem::FieldType::DateTime:
            if (const auto v = core_.AsDateTime())
                field->SetAsDateTime(*v);
            else
                field->SetAsString(text);
            break;
        default: field->SetAsString(text); break;
        }
    }
}

// Posts the edited text to the bound memory table field of the current record.
void TJxFormatEdit::writeField()
{
    const bool begun = std::exchange(ownEdit_, false);
    if (begun && core_.Text() == shownText_ && table_ && table_->State() == mem::DataSetState::Edit)
        table_->Cancel();  // typed back to what the record holds
    if (!table_ || core_.ReadOnly || core_.Text() == shownText_ || !table_->Active())
        return;
    if (!table_->FindField(dataField_))
        return;
    const mem::DataSetState state = table_->State();
    if (state == mem::DataSetState::Browse && (typedInEdit_ || table_->RecNo() == 0)) {
        // The typing's edit ended without it, or there is no record: it must not go into
        // whatever record is current now.
        showField();
        return;
    }
    const bool ownEdit = begun || state == mem::DataSetState::Browse;
    writing_ = true;
    try {
        if (table_->State() == mem::DataSetState::Browse)
            table_->Edit();
        putText();
        // A record the owner is editing is left for the owner to post.
        if (ownEdit)
            table_->Post();
    } catch (...) {
        writing_ = false;
        // A refused value leaves neither the record in edit nor the text claiming it was stored.
        if (ownEdit && table_->State() != mem::DataSetState::Browse)
            table_->Cancel();
        showField();
        throw;
    }
    writing_ = false;
    showField();
}

void TJxFormatEdit::SetText(const std::string& text)
{
    core_.SetText(text);
    showCore();
}

int TJxFormatEdit::SelStart() const
{
    return hasSelectedText() ? selectionStart() : cursorPosition();
}

int TJxFormatEdit::SelLength() const
{
    return hasSelectedText() ? static_cast<int>(selectedText().size()) : 0;
}

void TJxFormatEdit::SetSelection(int start, int length)
{
    core_.SetSelection(start, length);
    showCore();
}

void TJxFormatEdit::SetSelText(const std::string& text)
{
    takeSelection();
    std::u32string all = QString::fromStdString(core_.Text()).toStdU32String();
    const std::size_t start = std::min<std::size_t>(static_cast<std::size_t>(core_.SelStart()), all.size());
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(core_.SelLength()), all.size() - start);
    const std::u32string inserted = QString::fromStdString(text).toStdU32String();
    all.replace(start, length, inserted);
    vcl::guarded(this, [&] {
        core_.Edited(QString::fromStdU32String(all).toStdString(), static_cast<int>(start + inserted.size()));
        beginRecordEdit();
    });
    showCore();
}

void TJxFormatEdit::SetMargin_Left(int pixels)
{
    marginLeft_ = std::max(0, pixels);
    setTextMargins(marginLeft_, 0, marginRight_, 0);
}

void TJxFormatEdit::SetMargin_Right(int pixels)
{
    marginRight_ = std::max(0, pixels);
    setTextMargins(marginLeft_, 0, marginRight_, 0);
}

void TJxFormatEdit::takeSelection()
{
    if (hasSelectedText())
        core_.SetSelection(selectionStart(), selectedText().size());
    else
        core_.SetSelection(cursorPosition(), 0);
}

void TJxFormatEdit::showCore()
{
    showing_ = true;
    const QString text = QString::fromStdString(core_.Text());
    if (QLineEdit::text() != text)
        setText(text);
    if (core_.SelLength() > 0)
        setSelection(core_.SelStart(), core_.SelLength());
    else
        setCursorPosition(core_.SelStart());
    showing_ = false;
}

void TJxFormatEdit::keyPressEvent(QKeyEvent* e)
{
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    takeSelection();
    bool passOn = true;
    vcl::guarded(this, [&] { passOn = core_.KeyDown(platformKey(e->key()), ctrl, shift); });
    if (!passOn) {
        e->accept();
        return;
    }
    const QString typed = e->text();
    const bool character = e->key() == Qt::Key_Backspace ||
                           (!typed.isEmpty() && typed[0].isPrint() && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)));
    if (!character) {
        // Navigation and shortcuts: the line edit does them; a changed text arrives through textEdited.
        QLineEdit::keyPressEvent(e);
        return;
    }
    vcl::guarded(this, [&] {
        core_.KeyPress(e->key() == Qt::Key_Backspace ? std::string("\b") : typed.toStdString());
        beginRecordEdit();
    });
    showCore();
    e->accept();
}

void TJxFormatEdit::focusOutEvent(QFocusEvent* e)
{
    // Leaving the field, not merely the window being deactivated or a menu opening.
    if (e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason) {
        takeSelection();  // the selection stays where leaving does not change the text
        vcl::guarded(this, [&] { core_.Exit(); });
        showCore();
        vcl::guarded(this, [&] { writeField(); });
    }
    const int selStart = selectionStart();
    const int selLength = static_cast<int>(selectedText().size());
    ControlT<QLineEdit>::focusOutEvent(e);
    // The line edit drops the selection when it loses the focus; shown selections come back.
    if (!hideSelection_ && selLength > 0 && !hasSelectedText())
        setSelection(selStart, selLength);
}

}  // namespace tolva::controls
