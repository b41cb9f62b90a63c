#pragma once
// Standard controls: label, button, check box, edit, memo, group box. Changes made in code fire the
// change events directly (exceptions reach the caller); changes a person makes fire them through
// guarded() (exceptions reach the application's exception event).
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <string>
#include <vector>

#include "platform/vcl/Controls.h"

namespace tolva::vcl {

enum class Alignment { taLeftJustify, taRightJustify, taCenter };
enum class TextLayout { tlTop, tlCenter, tlBottom };
enum class ScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

class Label : public ClickableControlT<QLabel> {
public:
    explicit Label(Component* owner, QWidget* parent = nullptr);
    std::string Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool autoSize);
    bool WordWrap() const { return wordWrap(); }
    void SetWordWrap(bool wrap);
    Alignment GetAlignment() const { return alignment_; }
    void SetAlignment(Alignment a);
    TextLayout Layout() const { return layout_; }
    void SetLayout(TextLayout l);
    bool Transparent() const { return !autoFillBackground(); }
    void SetTransparent(bool transparent) { setAutoFillBackground(!transparent); }
    // A visible label draws a new caption at most once per interval (0, the default: every
    // caption at once). For counters that change hundreds of times a second: a screen shows one
    // picture per refresh anyway, and each drawing of the text costs more than the work it counts.
    // Caption() is always the latest; the last one is drawn when its interval ends.
    void SetRedrawInterval(std::chrono::milliseconds interval) { redrawInterval_ = interval; }

protected:
    // A font change refits the label, as a caption change does (a bold hover text stays whole).
    void applyFont() override;

private:
    void applyAlignment();
    void fit();
    void showCaption();
    std::string caption_;
    std::chrono::milliseconds redrawInterval_{0};
    std::chrono::steady_clock::time_point lastDrawn_{};
    QTimer* pendingCaption_ = nullptr;
    bool autoSize_ = true;
    Alignment alignment_ = Alignment::taLeftJustify;
    TextLayout layout_ = TextLayout::tlTop;
};

class Button : public ControlT<QPushButton> {
public:
    explicit Button(Component* owner, QWidget* parent = nullptr);
    std::string Caption() const { return text().toStdString(); }
    void SetCaption(const std::string& caption) { setText(QString::fromStdString(caption)); }
    // A click sets the form's ModalResult to this value (when not mrNone).
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int result) { modalResult_ = result; }
    // Enter presses the default button; Esc the cancel button.
    bool Default() const { return isDefault(); }
    void SetDefault(bool d) { setDefault(d); }
    bool Cancel() const { return cancel_; }
    void SetCancel(bool c) { cancel_ = c; }
    void Click() override;

private:
    int modalResult_ = 0;
    bool cancel_ = false;
};
using BitBtn = Button;

class CheckBox : public ControlT<QCheckBox> {
public:
    explicit CheckBox(Component* owner, QWidget* parent = nullptr);
    std::string Caption() const { return text().toStdString(); }
    void SetCaption(const std::string& caption) { setText(QString::fromStdString(caption)); }
    bool Checked() const { return isChecked(); }
    // Changing the state fires OnClick, in code as well as by a click.
    void SetChecked(bool checked);
};

class Edit : public ControlT<QLineEdit> {
public:
    explicit Edit(Component* owner, QWidget* parent = nullptr);
    std::string Text() const { return text().toStdString(); }
    // Fires OnChange when the text differs.
    void SetText(const std::string& text);
    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool r) { setReadOnly(r); }
    NotifyEvent OnChange;
};

class Memo : public ControlT<QPlainTextEdit> {
public:
    explicit Memo(Component* owner, QWidget* parent = nullptr);
    // Lines break at CR, LF or CR LF; Text joins them with CR LF as the platform's does.
    std::string Text() const;
    void SetText(const std::string& text);
    std::vector<std::string> Lines() const;
    void LinesAdd(const std::string& line);
    void Clear();
    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool r) { setReadOnly(r); }
    ScrollStyle ScrollBars() const { return scrollBars_; }
    void SetScrollBars(ScrollStyle s);
    bool WordWrap() const { return lineWrapMode() != QPlainTextEdit::NoWrap; }
    void SetWordWrap(bool wrap);
    NotifyEvent OnChange;

private:
    void setTextSilently(const QString& text);
    ScrollStyle scrollBars_ = ScrollStyle::ssNone;
};

class GroupBox : public ControlT<QGroupBox> {
public:
    explicit GroupBox(Component* owner, QWidget* parent = nullptr);
    std::string Caption() const { return title().toStdString(); }
    void SetCaption(const std::string& caption) { setTitle(QString::fromStdString(caption)); }
};

}  // namespace tolva::vcl
