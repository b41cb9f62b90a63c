/*
 * Implements the Control properties on top of the control's own widget. Size reads and
 * single-value setters all pass through SetBounds, which turns outer sizes into client sizes for
 * windows and asks the parent to lay out again when the control is aligned. attach makes the
 * control follow its parent's font and installs the font's change handler. Every font change is
 * applied to the widget and then passed to the child controls; syncingFont_ keeps a font taken
 * from the parent apart from one the code sets. guarded sends exceptions from window-system
 * handlers to the application.
 */
#include "platform/vcl/Controls.h"

#include <exception>

#include "platform/vcl/Application.h"

namespace tolva::vcl {

// catch (...) also takes exceptions not derived from std::exception; they reach HandleException as
// an exception_ptr.
void guarded(Component* sender, const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        Application::instance().HandleException(sender, std::current_exception());
    }
}

namespace {

// A window of fixed size (a dialog border) keeps its fixed size at the new value.
void resizeWidget(QWidget* w, int width, int height) {
    // A window whose minimum and maximum sizes are equal and not empty has a fixed size, and a
    // plain resize would be held to the old one. Example: a fixed 300x200 dialog given width 400
    // becomes fixed at 400x200.
    if (w->isWindow() && w->minimumSize() == w->maximumSize() && !w->minimumSize().isEmpty())
        w->setFixedSize(width, height);
    else
        w->resize(width, height);
}

}  // namespace

Control::Control(Component* owner) : Component(owner) {}

Control::~Control() = default;

QWidget* Control::parentWidgetFor(Component* owner, QWidget* parent) {
    if (parent) return parent;
    if (auto* c = dynamic_cast<Control*>(owner)) return c->asWidget();
    return nullptr;
}

// The parent's font is copied before OnChange is set, so that copy does not end ParentFont. A
// control with no parent control never follows a parent font.
void Control::attach() {
    QWidget* w = asWidget();
    if (auto* p = Parent()) font_.Assign(p->GetFont());
    else parentFont_ = false;
    // parentFontChanged sets syncingFont_ around its Assign, so only other changes to the font end
    // ParentFont.
    font_.OnChange = [this] {
        if (!syncingFont_) parentFont_ = false;
        applyFont();
    };
    applyFont();
    // A control made after its parent was shown appears at once, as its Visible says.
    if (!w->isWindow() && w->parentWidget() && w->parentWidget()->isVisible()) w->show();
}

void Control::NameChanged() { asWidget()->setObjectName(QString::fromStdString(Name())); }

int Control::Left() const { return asWidget()->x(); }
int Control::Top() const { return asWidget()->y(); }

// A window reports its outer frame size; a child reports its widget size.
int Control::Width() const {
    const QWidget* w = asWidget();
    return w->isWindow() ? w->frameGeometry().width() : w->width();
}

int Control::Height() const {
    const QWidget* w = asWidget();
    return w->isWindow() ? w->frameGeometry().height() : w->height();
}

// Each setter passes the current values of the other three, so every change goes through
// SetBounds.
void Control::SetLeft(int left) { SetBounds(left, Top(), Width(), Height()); }
void Control::SetTop(int top) { SetBounds(Left(), top, Width(), Height()); }
void Control::SetWidth(int width) { SetBounds(Left(), Top(), width, Height()); }
void Control::SetHeight(int height) { SetBounds(Left(), Top(), Width(), height); }

void Control::SetBounds(int left, int top, int width, int height) {
    QWidget* w = asWidget();
    int dw = 0, dh = 0;
    // Width and height are outer sizes for a window, so the frame is taken off. Example: frame 410
    // wide, client 400 gives dw 10, and width 500 resizes the client to 490. Results below 0
    // become 0.
    if (w->isWindow()) {
        dw = w->frameGeometry().width() - w->width();
        dh = w->frameGeometry().height() - w->height();
    }
    w->move(left, top);
    resizeWidget(w, std::max(0, width - dw), std::max(0, height - dh));
    if (auto* p = Parent(); p && align_ != Align::alNone) p->RealignChildren();
}

Rect Control::BoundsRect() const { return Rect::fromBounds(Left(), Top(), Width(), Height()); }
int Control::ClientWidth() const { return asWidget()->width(); }
int Control::ClientHeight() const { return asWidget()->height(); }
// The client setters take no frame off and start no realignment.
void Control::SetClientWidth(int width) { resizeWidget(asWidget(), width, asWidget()->height()); }
void Control::SetClientHeight(int height) { resizeWidget(asWidget(), asWidget()->width(), height); }

// visible_ is kept apart from the widget, because a child of a hidden parent is never on screen;
// RealignChildren reads visible_.
void Control::SetVisible(bool visible) {
    visible_ = visible;
    asWidget()->setVisible(visible);
    if (auto* p = Parent(); p && align_ != Align::alNone) p->RealignChildren();
}

bool Control::Enabled() const { return asWidget()->isEnabled(); }
void Control::SetEnabled(bool enabled) { asWidget()->setEnabled(enabled); }

void Control::SetParentFont(bool parentFont) {
    parentFont_ = parentFont;
    if (parentFont)
        if (auto* p = Parent()) parentFontChanged(p->GetFont());
}

void Control::parentFontChanged(const Font& parentFont) {
    if (!parentFont_) return;
    syncingFont_ = true;
    font_.Assign(parentFont);
    syncingFont_ = false;
}

// If the font colour gives no valid QColor, the palette stays as it was. Children are still told
// about the font.
void Control::applyFont() {
    QWidget* w = asWidget();
    w->setFont(font_.toQFont());
    QPalette pal = w->palette();
    const QColor c = toQColor(font_.Color(), &pal);
    if (c.isValid()) {
        // The disabled group keeps its grey: disabled controls and clGrayText stay grey.
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            pal.setColor(group, QPalette::WindowText, c);
            pal.setColor(group, QPalette::Text, c);
            pal.setColor(group, QPalette::ButtonText, c);
        }
        w->setPalette(pal);
    }
    // Children that follow their parent's font take the new one.
    for (QObject* child : w->children())
        if (auto* c2 = dynamic_cast<Control*>(child)) c2->parentFontChanged(font_);
}

void Control::SetColor(TColor color) {
    color_ = color;
    applyColor();
}

// Without autoFillBackground the Window colour would not be painted behind the widget.
void Control::applyColor() {
    QWidget* w = asWidget();
    QPalette pal = w->palette();
    const QColor c = toQColor(color_, &pal);
    if (!c.isValid()) return;
    pal.setColor(QPalette::Window, c);
    pal.setColor(QPalette::Base, c);
    pal.setColor(QPalette::Button, c);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

// The tool tip gets the text before the first '|'; "Save|Saves the file" shows "Save". With
// ShowHint off the tool tip is cleared, but the hint is kept.
void Control::SetHint(const std::string& hint) {
    hint_ = hint;
    const auto bar = hint.find('|');
    asWidget()->setToolTip(showHint_ ? QString::fromStdString(hint.substr(0, bar)) : QString());
}

void Control::SetShowHint(bool show) {
    showHint_ = show;
    SetHint(hint_);
}

void Control::SetAlign(Align align) {
    align_ = align;
    if (auto* p = Parent()) p->RealignChildren();
}

// A window has no parent control even when Qt gives it a parent widget.
Control* Control::Parent() const {
    if (asWidget()->isWindow()) return nullptr;
    QWidget* p = asWidget()->parentWidget();
    return p ? dynamic_cast<Control*>(p) : nullptr;
}

// Window flags are kept only for a window. The widget is shown again when Visible, and then takes
// the parent's font and layout.
void Control::SetParent(Control* parent) {
    QWidget* w = asWidget();
    const Qt::WindowFlags flags = w->windowFlags();
    w->setParent(parent ? parent->asWidget() : nullptr, flags & Qt::Window ? flags : Qt::WindowFlags());
    if (visible_) w->setVisible(true);
    if (parent) {
        parentFontChanged(parent->GetFont());
        parent->RealignChildren();
    }
}

// Only visible, aligned child controls that are not windows are laid out, in Qt's child order. The
// results match by index and fill the client area.
void Control::RealignChildren() {
    QWidget* w = asWidget();
    std::vector<Control*> controls;
    std::vector<AlignItem> items;
    for (QObject* child : w->children()) {
        auto* c = dynamic_cast<Control*>(child);
        if (!c || c->align_ == Align::alNone || !c->visible_ || c->asWidget()->isWindow()) continue;
        controls.push_back(c);
        items.push_back({c->align_, c->BoundsRect()});
    }
    if (controls.empty()) return;
    const auto rects = alignControls(Rect::fromBounds(0, 0, w->width(), w->height()), items);
    for (std::size_t i = 0; i < controls.size(); ++i)
        controls[i]->asWidget()->setGeometry(rects[i].Left, rects[i].Top, rects[i].Width(), rects[i].Height());
}

void Control::Click() {
    if (OnClick) OnClick(this);
}

// OnHint gets the text after the first '|', or the whole hint when there is no '|'. An empty hint
// leaves the application's hint as it is.
void Control::mouseEntered() {
    if (!hint_.empty()) {
        const auto bar = hint_.find('|');
        Application::instance().SetHint(bar == std::string::npos ? hint_ : hint_.substr(bar + 1));
    }
    if (OnMouseEnter) guarded(this, [&] { OnMouseEnter(this); });
}

void Control::mouseLeft() {
    if (OnMouseLeave) guarded(this, [&] { OnMouseLeave(this); });
}

}  // namespace tolva::vcl
