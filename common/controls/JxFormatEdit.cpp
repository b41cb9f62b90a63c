#include "common/controls/JxFormatEdit.h"

#include <QKeyEvent>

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
    });
}

void TJxFormatEdit::SetEditType(TEditType type)
{
    core_.SetEditType(type);
    showCore();
}

void TJxFormatEdit::SetNumRange(TNumRange range)
{
    core_.SetNumRange(range);
    showCore();
}

void TJxFormatEdit::SetMinMax(double value)
{
    core_.SetMinMax(value);
    showCore();
}

void TJxFormatEdit::SetReadOnly(bool readOnly)
{
    core_.ReadOnly = readOnly;
    setReadOnly(readOnly);
}

void TJxFormatEdit::SetText(const std::string& text)
{
    core_.SetText(text);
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
    });
    showCore();
    e->accept();
}

void TJxFormatEdit::focusOutEvent(QFocusEvent* e)
{
    // Leaving the field, not merely the window being deactivated or a menu opening.
    if (e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason) {
        vcl::guarded(this, [&] { core_.Exit(); });
        showCore();
    }
    ControlT<QLineEdit>::focusOutEvent(e);
}

}  // namespace tolva::controls
