/*
 * Gives the Form component its lifecycle on a top-level QWidget. Window flags are rebuilt from the
 * border style, border icons and form style. The first show places the window, and closing goes
 * through CloseQuery, OnClose and the resulting close action. ShowModal pushes the form onto a
 * module-wide stack and passes a ModalForm request to the dialog provider, which may call
 * runModalLoop; SetModalResult then ends that loop. With KeyPreview set, an application-wide event
 * filter lets OnKeyDown and OnKeyPress see keys before the controls do, and a stamped pointer
 * stops the same key being handled twice.
 */
#include "platform/vcl/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPointer>
#include <algorithm>
#include <vector>

#include "platform/vcl/Application.h"
#include "platform/vcl/Screen.h"
#include "platform/vcl/StdCtrls.h"

namespace tolva::vcl {
namespace {

// Forms currently inside ShowModal, innermost last; ModalForm returns the top entry.
std::vector<Form*>& modalStack() {
    static std::vector<Form*> stack;
    return stack;
}

Qt::WindowFlags initialFlags() { return Qt::Window; }

}  // namespace

Form::Form(Component* owner) : ControlT<QWidget>(owner, nullptr, initialFlags()) {
    GetFont().SetName("MS Sans Serif");
    GetFont().SetHeight(-11);
    SetColor(clBtnFace);
    applyWindowFlags();
}

Form::~Form() {
    // OnDestroy fires before the form leaves the modal stack and before the application is told;
    // the destroyed_ flag keeps it from firing twice.
    DoDestroy();
    auto& stack = modalStack();
    // Removes every entry for this form, so a form deleted while modal leaves no dangling pointer
    // on the stack.
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
    if (Application::exists()) Application::instance().formDestroyed(this);
    DestroyComponents();
}

// Without a definition only CreateNew runs. Otherwise OnCreate fires last, after the components
// and AfterConstruction.
void Form::construct(bool withDefinition) {
    CreateNew();
    if (!withDefinition) return;
    CreateComponents();
    AfterConstruction();
    DoCreate();
}

void Form::DoDestroy() {
    if (destroyed_) return;
    destroyed_ = true;
    if (!OnDestroy) return;
    // Exceptions are passed to the application handler because this runs inside the destructor,
    // where an escaping exception would call std::terminate.
    try {
        OnDestroy(this);
    } catch (...) {
        Application::instance().HandleException(this, std::current_exception());
    }
}

void Form::DoCreate() {
    if (OnCreate) OnCreate(this);
}

std::string Form::Caption() const { return windowTitle().toStdString(); }
void Form::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

void Form::SetBorderStyle(BorderStyle s) {
    borderStyle_ = s;
    applyWindowFlags();
}

void Form::SetBorderIcons(BorderIcons icons) {
    borderIcons_ = icons;
    applyWindowFlags();
}

void Form::SetFormStyle(FormStyle s) {
    formStyle_ = s;
    applyWindowFlags();
}

bool Form::sizeable() const {
    return borderStyle_ == BorderStyle::bsSizeable || borderStyle_ == BorderStyle::bsSizeToolWin;
}

void Form::applyWindowFlags() {
    Qt::WindowFlags f;
    switch (borderStyle_) {
        // bsNone gives a frameless window, bsDialog a dialog, the two tool styles a tool window,
        // and any other style a plain window.
        case BorderStyle::bsNone: f = Qt::Window | Qt::FramelessWindowHint; break;
        case BorderStyle::bsDialog: f = Qt::Dialog; break;
        case BorderStyle::bsToolWindow:
        case BorderStyle::bsSizeToolWin: f = Qt::Tool; break;
        default: f = Qt::Window; break;
    }
    if (borderStyle_ != BorderStyle::bsNone) {
        // CustomizeWindowHint drops the default title-bar buttons, so only the buttons added below
        // appear.
        f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (borderIcons_ & biSystemMenu) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        // A dialog border has neither minimise nor maximise button.
        const bool dialog = borderStyle_ == BorderStyle::bsDialog;
        if ((borderIcons_ & biMinimize) && !dialog) f |= Qt::WindowMinimizeButtonHint;
        if ((borderIcons_ & biMaximize) && !dialog && sizeable()) f |= Qt::WindowMaximizeButtonHint;
        if (borderIcons_ & biHelp) f |= Qt::WindowContextHelpButtonHint;
    }
    if (formStyle_ == FormStyle::fsStayOnTop) f |= Qt::WindowStaysOnTopHint;
    // Qt hides a widget whose window flags change, so the old visibility is remembered and the
    // form is shown again.
    const bool wasVisible = isVisible();
    setWindowFlags(f);
    if (sizeable())
        setFixedSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), setMinimumSize(0, 0), resize(size());
    if (wasVisible) {
        if (!sizeable()) setFixedSize(size());
        show();
    }
}

WindowState Form::GetWindowState() const {
    if (windowState() & Qt::WindowMinimized) return WindowState::wsMinimized;
    if (windowState() & Qt::WindowMaximized) return WindowState::wsMaximized;
    return WindowState::wsNormal;
}

void Form::SetWindowState(WindowState s) {
    switch (s) {
        // Each state clears the opposite flag, so minimised and maximised are never set together.
        case WindowState::wsNormal: setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized)); break;
        case WindowState::wsMinimized: setWindowState((windowState() & ~Qt::WindowMaximized) | Qt::WindowMinimized); break;
        case WindowState::wsMaximized: setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized); break;
    }
}

void Form::SetKeyPreview(bool preview) {
    if (preview == keyPreview_) return;
    keyPreview_ = preview;
    if (!QCoreApplication::instance()) return;
    // The filter sits on the application object, so key presses sent to any widget pass through
    // eventFilter first.
    if (preview)
        QCoreApplication::instance()->installEventFilter(this);
    else
        QCoreApplication::instance()->removeEventFilter(this);
}

bool Form::IsMainForm() const {
    return Application::exists() && Application::instance().MainForm() == this;
}

Monitor Form::GetMonitor() const { return Screen::instance().MonitorFromRect(BoundsRect()); }

Form* Form::ModalForm() {
    const auto& stack = modalStack();
    return stack.empty() ? nullptr : stack.back();
}

void Form::setVisible(bool visible) {
    // Placement runs only on the first show of a hidden form; later shows keep the position the
    // window already has.
    if (visible && !placed_ && !isVisible()) {
        placed_ = true;
        ApplyPlacement();
    }
    if (visible && !sizeable()) setFixedSize(size());
    ControlT<QWidget>::setVisible(visible);
}

void Form::ApplyPlacement() {
    PlacementInput in;
    in.position = position_;
    in.defaultMonitor = defaultMonitor_;
    in.bounds = BoundsRect();
    in.monitors = Screen::instance().Monitors();
    in.isMainForm = IsMainForm();
    // Collects the bounds of the main, active and owner forms, each only when it is a different
    // form. The window moves only if placeOnShow returns a new point.
    if (Application::exists())
        if (Form* main = Application::instance().MainForm(); main && main != this)
            in.mainFormBounds = main->BoundsRect();
    if (Form* active = Screen::instance().ActiveForm(); active && active != this)
        in.activeFormBounds = active->BoundsRect();
    if (auto* owner = dynamic_cast<Form*>(Owner())) in.ownerFormBounds = owner->BoundsRect();
    const Point p = placeOnShow(in);
    if (p.X != Left() || p.Y != Top()) move(p.X, p.Y);
}

void Form::showEvent(QShowEvent* e) {
    ControlT<QWidget>::showEvent(e);
    // Spontaneous events from the window system, such as minimise and restore, fire neither OnShow
    // nor OnHide.
    if (!e->spontaneous()) guarded(this, [&] { DoShow(); });
}

void Form::hideEvent(QHideEvent* e) {
    ControlT<QWidget>::hideEvent(e);
    if (!e->spontaneous()) guarded(this, [&] { DoHide(); });
}

void Form::DoShow() {
    if (OnShow) OnShow(this);
}

void Form::DoHide() {
    if (OnHide) OnHide(this);
}

void Form::DoClose(CloseAction& action) {
    if (OnClose) OnClose(this, action);
}

void Form::Resize() {
    if (OnResize) OnResize(this);
}

void Form::Activate() {
    if (OnActivate) OnActivate(this);
    if (Screen::instance().OnActiveFormChange) Screen::instance().OnActiveFormChange(this);
}

void Form::Deactivate() {
    if (OnDeactivate) OnDeactivate(this);
}

bool Form::CloseQuery() {
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    return canClose;
}

void Form::Close() { performClose(); }

void Form::closeEvent(QCloseEvent* e) {
    // We hide or free the form ourselves, as the close action says.
    e->ignore();
    guarded(this, [&] { performClose(); });
}

void Form::performClose() {
    // Closing a modal form only sets its result: an existing result is kept, otherwise mrCancel.
    // tryEndModal then decides whether the loop ends.
    if (IsModal()) {
        SetModalResult(modalResult_ == mrNone ? mrCancel : modalResult_);
        return;
    }
    if (!CloseQuery()) return;
    const bool main = IsMainForm();
    // The main form defaults to caFree and other forms to caHide; OnClose may change the action.
    CloseAction action = main ? CloseAction::caFree : CloseAction::caHide;
    DoClose(action);
    if (action == CloseAction::caNone) return;
    // For the main form, any action other than caNone ends the application instead of hiding the
    // window.
    if (main) {
        Application::instance().Terminate();
        return;
    }
    switch (action) {
        case CloseAction::caHide: hide(); break;
        case CloseAction::caMinimize: SetWindowState(WindowState::wsMinimized); break;
        // deleteLater destroys the form after the current event has been handled.
        case CloseAction::caFree: hide(); Release(); break;
        case CloseAction::caNone: break;
    }
}

void Form::SetModalResult(int result) {
    modalResult_ = result;
    // Outside a running loop the result is only stored, and runModalLoop then skips exec.
    if (modalLoop_ && result != mrNone) tryEndModal();
}

void Form::tryEndModal() {
    // A refused CloseQuery or a caNone action resets the result to mrNone, so the loop keeps
    // running.
    if (!CloseQuery()) {
        modalResult_ = mrNone;
        return;
    }
    CloseAction action = CloseAction::caHide;
    DoClose(action);
    if (action == CloseAction::caNone) {
        modalResult_ = mrNone;
        return;
    }
    if (modalLoop_) modalLoop_->exit(0);
}

int Form::ShowModal() {
    if (IsModal() || isVisible()) throw std::logic_error("Cannot make a visible window modal");
    modalResult_ = mrNone;
    DialogRequest r;
    r.kind = DialogRequest::Kind::ModalForm;
    r.caption = ClassName();
    r.text = Caption();
    r.defaultResult = mrCancel;
    // The provider decides whether the real loop runs; a scripted provider answers without showing
    // the form.
    r.runModal = [this] { return runModalLoop(); };
    modalStack().push_back(this);
    inShowModal_ = true;
    // The QPointer detects whether the form was deleted during the dialog; if it was, no member is
    // touched afterwards.
    QPointer<QWidget> alive(this);
    int result = mrCancel;
    try {
        result = dialogProvider().show(r);
    } catch (...) {
        // If the form survived, the push is undone before the exception is rethrown.
        if (alive) {
            inShowModal_ = false;
            modalStack().pop_back();
        }
        throw;
    }
    if (!alive) return result;
    inShowModal_ = false;
    auto& stack = modalStack();
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
    // Storing the provider's answer makes ModalResult reflect a scripted answer as well.
    modalResult_ = result;
    return result;
}

int Form::runModalLoop() {
    QEventLoop loop;
    modalLoop_ = &loop;
    setWindowModality(Qt::ApplicationModal);
    show();
    // A result set before exec, for example in OnShow, skips the loop altogether.
    if (modalResult_ == mrNone) loop.exec(QEventLoop::DialogExec);
    modalLoop_ = nullptr;
    hide();
    setWindowModality(Qt::NonModal);
    // A loop ended by the application's quit leaves no result: as if the window were closed.
    return modalResult_ == mrNone ? mrCancel : modalResult_;
}

void Form::Release() { deleteLater(); }

void Form::resizeEvent(QResizeEvent* e) {
    ControlT<QWidget>::resizeEvent(e);
    guarded(this, [&] { Resize(); });
}

void Form::changeEvent(QEvent* e) {
    ControlT<QWidget>::changeEvent(e);
    if (e->type() == QEvent::ActivationChange) {
        if (isActiveWindow())
            guarded(this, [&] { Activate(); });
        else
            guarded(this, [&] { Deactivate(); });
    } else if (e->type() == QEvent::WindowStateChange && Application::exists()) {
        const auto old = static_cast<QWindowStateChangeEvent*>(e)->oldState();
        // Each flag is true only on a change of state: minimised now but not before, or the
        // reverse.
        const bool minimized = (windowState() & Qt::WindowMinimized) && !(old & Qt::WindowMinimized);
        const bool restored = !(windowState() & Qt::WindowMinimized) && (old & Qt::WindowMinimized);
        Application::instance().formStateChanged(this, minimized, restored);
    }
}

bool Form::wasPreviewed(const QKeyEvent* e) const {
    // The address alone could be a new event in the old one's place.
    return e == previewed_ && previewedStamp_ == std::pair<quint64, int>{e->timestamp(), e->key()};
}

bool Form::previewKey(QKeyEvent* e) {
    // OnKeyDown can swallow the key by setting it to 0. OnKeyPress sees only single characters
    // below 0x100 and swallows the key by setting the character to 0.
    bool swallowed = false;
    guarded(this, [&] {
        int key = e->key();
        if (OnKeyDown) {
            OnKeyDown(this, key, e->modifiers());
            if (key == 0) {
                swallowed = true;
                return;
            }
        }
        const QString text = e->text();
        if (OnKeyPress && text.size() == 1 && text[0].unicode() < 0x100) {
            char ch = static_cast<char>(text[0].unicode());
            OnKeyPress(this, ch);
            if (ch == 0) swallowed = true;
        }
    });
    return swallowed;
}

void Form::keyPressEvent(QKeyEvent* e) {
    // A key a control passed on after the form had previewed it is not handled twice.
    if (!wasPreviewed(e) && previewKey(e)) return;
    // Clears the mark once the event reaches the form, so a later event at the same address is
    // previewed again.
    previewed_ = nullptr;
    // Enter presses the default button, Esc the cancel button.
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    const bool esc = e->key() == Qt::Key_Escape;
    if (enter || esc) {
        // The first visible, enabled Button marked Default (for Enter) or Cancel (for Esc) is
        // clicked; any other child is skipped.
        for (QPushButton* pb : findChildren<QPushButton*>()) {
            auto* b = dynamic_cast<Button*>(pb);
            if (!b || !b->isVisible() || !b->isEnabled() || (enter ? !b->Default() : !b->Cancel())) continue;
            guarded(b, [b] { b->Click(); });
            return;
        }
    }
    ControlT<QWidget>::keyPressEvent(e);
}

bool Form::eventFilter(QObject* watched, QEvent* e) {
    // Acts only on key presses sent to widgets in this form's window while preview is on.
    if (keyPreview_ && e->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (watched == this) {
            // Sent to the form itself, or passed on by a control that did not want it.
            if (!wasPreviewed(key)) previewed_ = nullptr;
        } else if (!wasPreviewed(key)) {
            // Marks the event by address and stamp, so if the control passes it up to
            // keyPressEvent, the preview is not repeated.
            previewed_ = key;
            previewedStamp_ = {key->timestamp(), key->key()};
            // Returning true stops a swallowed key from reaching the control.
            return previewKey(key);
        }
    }
    return ControlT<QWidget>::eventFilter(watched, e);
}

}  // namespace tolva::vcl
