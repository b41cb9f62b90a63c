#pragma once
// Controls: components with a Qt widget. Control holds the properties the windows read and write
// (position, size, visibility, font, colour, hint, alignment) on top of the widget; ControlT<W> joins
// a Qt widget class W to it, so every control is also a W for Qt-level work (style sheets, layouts).
// Event handlers the window system calls run through guarded(): an exception thrown in a handler
// goes to the application's exception event and never into Qt.
#include <QEnterEvent>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWidget>
#include <functional>
#include <string>

#include "platform/vcl/Colors.h"
#include "platform/vcl/Component.h"
#include "platform/vcl/Geometry.h"
#include "platform/vcl/Graphics.h"

namespace tolva::vcl {

// Runs a handler the window system called; an exception goes to Application::HandleException.
void guarded(Component* sender, const std::function<void()>& handler);

class Control : public Component {
public:
    explicit Control(Component* owner);
    ~Control() override;

    virtual QWidget* asWidget() = 0;
    const QWidget* asWidget() const { return const_cast<Control*>(this)->asWidget(); }

    // Position relative to the parent (for windows: on the virtual desktop) and outer size.
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetLeft(int left);
    void SetTop(int top);
    void SetWidth(int width);
    void SetHeight(int height);
    void SetBounds(int left, int top, int width, int height);
    Rect BoundsRect() const;
    int ClientWidth() const;
    int ClientHeight() const;
    void SetClientWidth(int width);
    void SetClientHeight(int height);

    // The Visible property (a child of a hidden parent may be Visible yet not on screen).
    virtual bool Visible() const { return visible_; }
    virtual void SetVisible(bool visible);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    bool Enabled() const;
    void SetEnabled(bool enabled);

    Font& GetFont() { return font_; }
    Font* FontProperty() override { return &font_; }
    // True while the control follows its parent's font; assigning the font ends that.
    bool ParentFont() const { return parentFont_; }
    void SetParentFont(bool parentFont);

    TColor Color() const { return color_; }
    void SetColor(TColor color);

    // "short|long": the tool tip shows the short part, the application's OnHint gets the long one.
    const std::string& Hint() const { return hint_; }
    void SetHint(const std::string& hint);
    bool ShowHint() const { return showHint_; }
    void SetShowHint(bool show);

    Align GetAlign() const { return align_; }
    void SetAlign(Align align);

    Control* Parent() const;
    void SetParent(Control* parent);

    // Lays out the aligned children again (after a size change of this control).
    void RealignChildren();

    NotifyEvent OnClick;
    NotifyEvent OnMouseEnter;
    NotifyEvent OnMouseLeave;
    NotifyEvent OnEnter;
    NotifyEvent OnExit;

    // Runs OnClick as the platform's Click does: exceptions reach the caller.
    virtual void Click();

    // The widget to parent a new control to: the given one, else the owner's when it is a control.
    static QWidget* parentWidgetFor(Component* owner, QWidget* parent);

protected:
    // Called by ControlT once the widget exists.
    void attach();
    void NameChanged() override;
    virtual void applyFont();
    virtual void applyColor();
    void mouseEntered();
    void mouseLeft();
    void parentFontChanged(const Font& parentFont);

private:
    Font font_;
    bool parentFont_ = true;
    bool syncingFont_ = false;
    bool visible_ = true;
    TColor color_ = clDefault;
    std::string hint_;
    bool showHint_ = true;
    Align align_ = Align::alNone;
};

template <class W>
class ControlT : public W, public Control {
public:
    explicit ControlT(Component* owner, QWidget* parent = nullptr)
        : W(Control::parentWidgetFor(owner, parent)), Control(owner) {
        attach();
    }
    ~ControlT() override { DestroyComponents(); }

protected:
    // For windows: the Qt window flags go to the widget's constructor.
    ControlT(Component* owner, QWidget* parent, Qt::WindowFlags flags)
        : W(Control::parentWidgetFor(owner, parent), flags), Control(owner) {
        attach();
    }

public:

    QWidget* asWidget() override { return this; }

protected:
    void enterEvent(QEnterEvent* e) override {
        W::enterEvent(e);
        mouseEntered();
    }
    void leaveEvent(QEvent* e) override {
        W::leaveEvent(e);
        mouseLeft();
    }
    void focusInEvent(QFocusEvent* e) override {
        W::focusInEvent(e);
        if (OnEnter) guarded(this, [&] { OnEnter(this); });
    }
    void focusOutEvent(QFocusEvent* e) override {
        W::focusOutEvent(e);
        if (OnExit) guarded(this, [&] { OnExit(this); });
    }
    void resizeEvent(QResizeEvent* e) override {
        W::resizeEvent(e);
        RealignChildren();
    }
};

// A control that takes clicks as mouse releases inside it (labels, panels, images).
template <class W>
class ClickableControlT : public ControlT<W> {
public:
    using ControlT<W>::ControlT;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        W::mouseReleaseEvent(e);
        if (e->button() == Qt::LeftButton && this->rect().contains(e->position().toPoint()))
            guarded(this, [&] { this->Click(); });
    }
};

}  // namespace tolva::vcl
