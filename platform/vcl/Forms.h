#pragma once
// Forms: top-level windows built in phases, as the windows' definitions expect:
//   CreateNew          adjustments a base form makes before its definition is applied
//   CreateComponents   the form's definition: its controls and their properties
//   AfterConstruction  adjustments a base form makes over the finished definition
//   DoCreate           the OnCreate event
// createForm<T> runs all four, createFormNew<T> only the first (a form without definition). The
// owner's list holds the form from the start; Application::CreateForm records the main form only
// after the whole construction. Position and DefaultMonitor take effect when the form is first shown.
// ShowModal goes through the dialog provider, so a test's scripted provider answers it and no test
// waits on a window. Thread affinity: GUI thread.
#include <QEventLoop>
#include <QWidget>
#include <functional>
#include <string>
#include <utility>

#include "platform/vcl/Controls.h"
#include "platform/vcl/Dialogs.h"

namespace tolva::vcl {

struct Message;

enum class BorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum BorderIcon : unsigned { biSystemMenu = 1u << 0, biMinimize = 1u << 1, biMaximize = 1u << 2, biHelp = 1u << 3 };
using BorderIcons = unsigned;
enum class FormStyle { fsNormal, fsStayOnTop };
enum class WindowState { wsNormal, wsMinimized, wsMaximized };
enum class CloseAction { caNone, caHide, caFree, caMinimize };

using CloseEvent = std::function<void(Component* sender, CloseAction& action)>;
using CloseQueryEvent = std::function<void(Component* sender, bool& canClose)>;
// Key as a character (Enter = '\r', Esc = '\x1b', Space = ' '); set it to 0 to swallow the key.
using KeyPressEvent = std::function<void(Component* sender, char& key)>;
// Key as a Qt key code; set it to 0 to swallow the key.
using KeyEvent = std::function<void(Component* sender, int& key, Qt::KeyboardModifiers shift)>;

class Form : public ControlT<QWidget> {
public:
    explicit Form(Component* owner = nullptr);
    ~Form() override;

    std::string Caption() const;
    void SetCaption(const std::string& caption);

    Position GetPosition() const { return position_; }
    void SetPosition(Position p) { position_ = p; }
    DefaultMonitor GetDefaultMonitor() const { return defaultMonitor_; }
    void SetDefaultMonitor(DefaultMonitor m) { defaultMonitor_ = m; }
    BorderStyle GetBorderStyle() const { return borderStyle_; }
    void SetBorderStyle(BorderStyle s);
    BorderIcons GetBorderIcons() const { return borderIcons_; }
    void SetBorderIcons(BorderIcons icons);
    FormStyle GetFormStyle() const { return formStyle_; }
    void SetFormStyle(FormStyle s);
    WindowState GetWindowState() const;
    void SetWindowState(WindowState s);
    // The form sees keys before its controls (OnKeyDown, OnKeyPress).
    bool KeyPreview() const { return keyPreview_; }
    void SetKeyPreview(bool preview);

    bool Visible() const override { return isVisible(); }
    void SetVisible(bool visible) override { setVisible(visible); }

    // Closes as the platform does: OnCloseQuery, then OnClose with its action. A modal form gets
    // ModalResult mrCancel instead. Closing the main form terminates the application.
    void Close();
    // Runs OnCloseQuery; true when the form may close.
    virtual bool CloseQuery();
    // Shows the form modally through the dialog provider and returns its ModalResult. A scripted
    // answer shows nothing: OnShow and OnClose do not run, ModalResult becomes the answer.
    int ShowModal();
    bool IsModal() const { return modalLoop_ != nullptr || inShowModal_; }
    int ModalResult() const { return modalResult_; }
    // A non-zero result ends a modal form's loop (if OnCloseQuery and OnClose agree).
    void SetModalResult(int result);
    // Deletes the form once the current event has been handled.
    void Release();

    // The monitor that holds most of the form.
    Monitor GetMonitor() const;
    bool IsMainForm() const;

    // The form currently in ShowModal (innermost), or nullptr. A scripted dialog handler uses it to
    // work the form as a person would.
    static Form* ModalForm();

    // A message posted to this form through Application::PostMessage.
    virtual void Dispatch(Message& msg) { (void)msg; }

    NotifyEvent OnCreate;
    NotifyEvent OnDestroy;
    NotifyEvent OnShow;
    NotifyEvent OnHide;
    NotifyEvent OnResize;
    NotifyEvent OnActivate;
    NotifyEvent OnDeactivate;
    CloseEvent OnClose;
    CloseQueryEvent OnCloseQuery;
    KeyEvent OnKeyDown;
    KeyPressEvent OnKeyPress;

protected:
    virtual void CreateNew() {}
    virtual void CreateComponents() {}
    virtual void AfterConstruction() {}
    virtual void DoCreate();
    // Fires OnDestroy once. Form's destructor calls it after the derived form's members are gone;
    // a derived form whose OnDestroy needs them calls it first in its own destructor.
    void DoDestroy();
    virtual void DoShow();
    virtual void DoHide();
    virtual void DoClose(CloseAction& action);
    // Runs after every size change; fires OnResize.
    virtual void Resize();
    virtual void Activate();
    virtual void Deactivate();
    // Where the form goes when it is first shown (Position and DefaultMonitor).
    virtual void ApplyPlacement();

    void setVisible(bool visible) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    template <class T, class... Args>
    friend T* createForm(Component* owner, Args&&... args);
    template <class T, class... Args>
    friend T* createFormNew(Component* owner, Args&&... args);
    void construct(bool withDefinition);

    void performClose();
    void tryEndModal();
    int runModalLoop();
    void applyWindowFlags();
    bool sizeable() const;
    // True when the key was swallowed.
    bool previewKey(QKeyEvent* e);
    bool wasPreviewed(const QKeyEvent* e) const;

    Position position_ = Position::poDesigned;
    DefaultMonitor defaultMonitor_ = DefaultMonitor::dmActiveForm;
    BorderStyle borderStyle_ = BorderStyle::bsSizeable;
    BorderIcons borderIcons_ = biSystemMenu | biMinimize | biMaximize;
    FormStyle formStyle_ = FormStyle::fsNormal;
    bool keyPreview_ = false;
    bool placed_ = false;
    bool inShowModal_ = false;
    bool destroyed_ = false;
    int modalResult_ = mrNone;
    QEventLoop* modalLoop_ = nullptr;
    // The key event the form saw first, so that it does not see it again when passed on.
    const QKeyEvent* previewed_ = nullptr;
    std::pair<quint64, int> previewedStamp_;
};

template <class T, class... Args>
T* createForm(Component* owner, Args&&... args) {
    T* form = new T(owner, std::forward<Args>(args)...);
    try {
        form->construct(true);
    } catch (...) {
        delete form;
        throw;
    }
    return form;
}

template <class T, class... Args>
T* createFormNew(Component* owner, Args&&... args) {
    T* form = new T(owner, std::forward<Args>(args)...);
    try {
        form->construct(false);
    } catch (...) {
        delete form;
        throw;
    }
    return form;
}

}  // namespace tolva::vcl
