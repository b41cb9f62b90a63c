#pragma once
// The application object: one per process, over the Qt application object. Holds the title and the
// main form, the application events (each a single slot: assigning replaces the handler), the
// exception routing for handlers the window system calls, ProcessMessages for long loops on the GUI
// thread, and a posted quit with an exit code. Thread affinity: GUI thread.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/vcl/Colors.h"
#include "platform/vcl/Component.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Geometry.h"

class QApplication;
class QObject;
class QTimer;
class QTranslator;

namespace tolva::vcl {

class Control;
class Form;
class HintWindow;
struct HintWindowClass;

// The silent exception: it ends the current handler and reaches nobody's eyes.
class EAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};
[[noreturn]] void Abort();

// Unqualified, demangled class name of an exception's dynamic type ("DbError", "runtime_error").
std::string ExceptionClassName(const std::exception& e);

// A message posted to the application (our own numbers, e.g. WM_USER + 1), delivered to OnMessage
// and then to the target form's Dispatch.
struct Message {
    unsigned Msg = 0;
    std::intptr_t WParam = 0;
    std::intptr_t LParam = 0;
    std::intptr_t Result = 0;
};
constexpr unsigned WM_USER = 0x0400;

struct HintInfo {
    Control* HintControl = nullptr;
    Point HintPos;
    int HintMaxWidth = 0;
    TColor HintColor = clInfoBk;
    Rect CursorRect;
    Point CursorPos;
    int ReshowTimeout = 0;
    int HideTimeout = 0;
    std::string HintStr;
};

struct ShortCutMessage {
    int CharCode = 0;  // Qt key code
    unsigned Modifiers = 0;
};

using ExceptionEvent = std::function<void(Component* sender, const std::exception& e)>;
using IdleEvent = std::function<void(Component* sender, bool& done)>;
using MessageEvent = std::function<void(Message& msg, bool& handled)>;
using HelpEvent = std::function<bool(std::uint16_t command, std::intptr_t data, bool& callHelp)>;
using ShowHintEvent = std::function<void(std::string& hintStr, bool& canShow, HintInfo& info)>;
using ShortCutEvent = std::function<void(ShortCutMessage& msg, bool& handled)>;
using ActionEvent = std::function<void(Component* action, bool& handled)>;

class Application : public Component {
public:
    // Creates the Qt application object (a program's main). Installs the Qt dialog provider unless
    // another provider (a test's scripted one) is already installed.
    Application(int& argc, char** argv);
    ~Application() override;

    // The application object. Code that runs without a program main (tests) gets one made on first
    // use, over an existing Qt application object or a new one.
    static Application& instance();
    static bool exists();
    // True from the start of the application object's destruction on (its components go first):
    // the process is shutting down.
    static bool Destroying();

    // Call first in main, before any other thread exists: SIGTERM, SIGINT and SIGHUP post a quit
    // with exit code 128 + the signal (see base/Termination.h for the rest of the ending).
    static void QuitOnTerminationSignals();
    // Call before the application object exists, for work that needs no window (an unattended
    // run from cron, systemd or ssh): unless QT_QPA_PLATFORM is set, the window system is used when
    // a display can be reached and Qt's offscreen platform otherwise.
    static void FallBackToOffscreenWithoutDisplay();
    // Call before the application object exists, for a program that shows windows: without a
    // display it can reach (and no QT_QPA_PLATFORM chosen), Qt would abort. Then it says so on
    // standard error, in the operator's words, with `unattended` as the way to run without a window,
    // and returns False.
    static bool RequireDisplay(const std::string& program, const std::string& unattended);

    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& title) { title_ = title; }
    // The executable's full path.
    std::string ExeName() const;

    Form* MainForm() const { return mainForm_; }
    // Builds a form owned by the application; the first one becomes the main form, after its
    // construction has finished.
    template <class T, class... Args>
    T* CreateForm(Args&&... args);

    // Shows the main form (when ShowMainForm) and runs the message loop until a quit; returns the
    // exit code. A quit processed before Run makes it return at once. Terminated is false again
    // once Run has returned.
    int Run();
    // Processes the pending events and returns; safe to call from long loops on the GUI thread.
    void ProcessMessages();
    // Posts a quit: pending events are handled first, then the loop ends with the exit code.
    void PostQuit(int exitCode);
    void Terminate() { PostQuit(0); }
    // True once a posted quit has been processed.
    bool Terminated() const { return terminated_; }

    // Routes an exception that a handler let escape: to OnException when assigned, else to
    // ShowException. EAbort is dropped silently. Never throws.
    void HandleException(Component* sender, std::exception_ptr e);
    void HandleException(Component* sender, const std::exception& e);
    // The default display: the message in an error box with the application title as caption.
    void ShowException(const std::exception& e);

    // Posts a message; it reaches OnMessage and, unless handled there, the target form's Dispatch.
    void PostMessage(Form* target, unsigned msg, std::intptr_t wParam = 0, std::intptr_t lParam = 0);

    // The long part of the hint under the mouse; setting it fires OnHint.
    const std::string& Hint() const { return hint_; }
    void SetHint(const std::string& hint);

    // Hint and display settings that the application-events component pushes.
    TColor HintColor = clInfoBk;
    int HintPause = 500;
    int HintShortPause = 50;
    int HintHidePause = 2500;
    bool ShowHint = true;
    bool HintShortCuts = true;
    bool ShowMainForm = true;
    bool UpdateMetricSettings = true;
    bool BiDiRightToLeft = false;

    // The class the hint window is made from; setting it drops the current window, so the next hint
    // shows in a window of the new class.
    const HintWindowClass* GetHintWindowClass() const { return hintClass_; }
    void SetHintWindowClass(const HintWindowClass* cls);
    // The hint window while one exists (made on the first hint), else nullptr.
    HintWindow* CurrentHintWindow() const { return hintWindow_.get(); }
    // Shows a control's short hint at the cursor position as the tool-tip event does: OnShowHint may
    // change the text or refuse; false when nothing is shown.
    bool ActivateHint(Control* control, const Point& cursorPos);
    // Hides the hint and stops its hide timer.
    void CancelHint();

    // Mouse settings.
    bool DragImmediate = true;
    int DragThreshold() const;
    void SetDragThreshold(int pixels);

    // Application events: one handler each; assigning replaces the previous one.
    ExceptionEvent OnException;
    IdleEvent OnIdle;
    NotifyEvent OnActivate;
    NotifyEvent OnDeactivate;
    NotifyEvent OnMinimize;
    NotifyEvent OnRestore;
    NotifyEvent OnHint;
    MessageEvent OnMessage;
    HelpEvent OnHelp;
    ShowHintEvent OnShowHint;
    ShortCutEvent OnShortCut;
    ActionEvent OnActionExecute;
    ActionEvent OnActionUpdate;

    // Called by forms.
    void formStateChanged(Form* form, bool minimized, bool restored);
    void formDestroyed(Form* form);
    void setMainForm(Form* form) { mainForm_ = form; }

private:
    Application();
    void init();
    void idle();

    std::unique_ptr<QApplication> ownedQt_;
    std::unique_ptr<QObject> context_;  // queued calls die with the application object
    DialogProvider* installedProvider_ = nullptr;
    std::string title_;
    std::string hint_;
    Form* mainForm_ = nullptr;
    bool terminated_ = false;
    int exitCode_ = 0;
    bool inIdle_ = false;
    const HintWindowClass* hintClass_ = nullptr;
    std::unique_ptr<HintWindow> hintWindow_;
    // One hide timer for the hint on screen: a new hint restarts it, so an earlier hint's pause
    // never ends a later one early.
    std::unique_ptr<QTimer> hintHideTimer_;
    std::unique_ptr<QObject> hintFilter_;
    std::unique_ptr<QTranslator> qtTranslations_;
};

// Qt's own texts in German (the standard buttons read "Ja", "Nein", "Abbrechen"): qtbase_de.qm from
// the folder, or from Qt's translations folder when none is given. Returns the installed translator,
// or nullptr when the file is missing or unreadable, which is no error: the texts stay English.
std::unique_ptr<QTranslator> installQtTranslations(const std::string& folder = {});

// The application object (VCL's global Application).
inline Application& application() { return Application::instance(); }

}  // namespace tolva::vcl

#include "platform/vcl/Forms.h"

namespace tolva::vcl {

template <class T, class... Args>
T* Application::CreateForm(Args&&... args) {
    T* form = createForm<T>(this, std::forward<Args>(args)...);
    if (!mainForm_) mainForm_ = form;
    return form;
}

}  // namespace tolva::vcl
