#include "platform/vcl/Application.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/base/Termination.h"
#include "platform/vcl/HintWindow.h"
#include "platform/vcl/QtDialogs.h"
#include "platform/vcl/Screen.h"

namespace tolva::vcl {
namespace {

Application* g_app = nullptr;
bool g_destroying = false;
// Guards g_app against its destruction while the termination watch posts a quit from its thread.
std::mutex g_appMutex;

// The Qt application object of our programs: an exception that escapes an event handler of a
// widget goes to the application's exception event instead of unwinding through Qt.
class GuardedQApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            if (g_app) g_app->HandleException(nullptr, std::current_exception());
            return false;
        }
    }
};

// Turns the window system's tool-tip requests into the application's hints and ends a hint when
// the mouse leaves its control or a button is pressed.
class HintFilter : public QObject {
public:
    explicit HintFilter(Application& app) : app_(app) {}
    bool eventFilter(QObject* watched, QEvent* e) override {
        switch (e->type()) {
        case QEvent::ToolTip: {
            auto* control = dynamic_cast<Control*>(watched);
            if (!control) return false;
            const QPoint p = static_cast<QHelpEvent*>(e)->globalPos();
            app_.ActivateHint(control, {p.x(), p.y()});
            return true;  // our hint window, or none when refused
        }
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::KeyPress:
        case QEvent::WindowDeactivate:
            if (app_.CurrentHintWindow() && app_.CurrentHintWindow()->isVisible()) app_.CancelHint();
            return false;
        default:
            return false;
        }
    }

private:
    Application& app_;
};

}  // namespace

void Abort() { throw EAbort(); }

std::unique_ptr<QTranslator> installQtTranslations(const std::string& folder) {
    if (!QCoreApplication::instance()) return nullptr;
    const QString dir =
        folder.empty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : QString::fromStdString(folder);
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_de"), dir) || !QCoreApplication::installTranslator(translator.get()))
        return nullptr;
    return translator;
}

std::string ExceptionClassName(const std::exception& e) { return demangledClassName(typeid(e)); }

Application::Application(int& argc, char** argv) : Component(nullptr) {
    if (g_app) throw std::logic_error("The application object exists already");
    if (!QCoreApplication::instance()) ownedQt_ = std::make_unique<GuardedQApplication>(argc, argv);
    init();
}

Application::Application() : Component(nullptr) {
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "tolva";
        static char* argv[] = {name, nullptr};
        ownedQt_ = std::make_unique<GuardedQApplication>(argc, argv);
    }
    init();
}

void Application::init() {
    {
        std::lock_guard lock(g_appMutex);
        g_app = this;
    }
    g_destroying = false;
    context_ = std::make_unique<QObject>();
    hintClass_ = platformHintWindowClass();
    if (auto* qt = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Closing a window ends nothing by itself; closing the main form terminates.
        qt->setQuitOnLastWindowClosed(false);
        QObject::connect(qt, &QGuiApplication::applicationStateChanged, context_.get(), [this](Qt::ApplicationState s) {
            if (s == Qt::ApplicationActive && OnActivate) guarded(this, [&] { OnActivate(this); });
            if (s == Qt::ApplicationInactive && OnDeactivate) guarded(this, [&] { OnDeactivate(this); });
        });
        QObject::connect(qt, &QApplication::focusChanged, context_.get(), [this](QWidget*, QWidget*) {
            if (auto& ev = Screen::instance().OnActiveControlChange) guarded(this, [&] { ev(this); });
        });
    }
    // The programs speak German, Qt's standard buttons included.
    qtTranslations_ = installQtTranslations();
    if (auto* qt = QCoreApplication::instance()) {
        hintFilter_ = std::make_unique<HintFilter>(*this);
        qt->installEventFilter(hintFilter_.get());
    }
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, context_.get(), [this] { idle(); });
    if (dialogProviderIsDefault()) {
        auto provider = std::make_unique<QtDialogProvider>();
        installedProvider_ = provider.get();
        setDialogProvider(std::move(provider));
    }
}

Application::~Application() {
    g_destroying = true;
    DestroyComponents();
    hintHideTimer_.reset();
    hintWindow_.reset();
    hintFilter_.reset();
    qtTranslations_.reset();
    if (installedProvider_ && &dialogProvider() == installedProvider_) setDialogProvider(nullptr);
    {
        std::lock_guard lock(g_appMutex);
        context_.reset();
        g_app = nullptr;
    }
    ownedQt_.reset();
}

Application& Application::instance() {
    // Made on first use and kept to the end of the process (tests and helpers without a main).
    if (!g_app) new Application();
    return *g_app;
}

bool Application::exists() { return g_app != nullptr; }

bool Application::Destroying() { return g_destroying; }

void Application::FallBackToOffscreenWithoutDisplay() {
    if (const char* chosen = std::getenv("QT_QPA_PLATFORM"); chosen && *chosen) return;
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    // No display named (cron, systemd): offscreen at once, without the window system's complaints
    // in the run's output. One named: Qt tries the list in turn, so one that cannot be reached
    // (ssh without forwarding) falls through to offscreen.
    const char* platforms = set("WAYLAND_DISPLAY") ? "wayland;xcb;offscreen" : set("DISPLAY") ? "xcb;offscreen" : "offscreen";
    ::setenv("QT_QPA_PLATFORM", platforms, 1);
}

namespace {

// Whether a stream socket answers at `address` within a second.
bool socketAnswers(const sockaddr* address, socklen_t length, int family) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool answers = ::connect(fd, address, length) == 0;
    if (!answers && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        answers = ::poll(&p, 1, 1000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    ::close(fd);
    return answers;
}

bool unixSocketAnswers(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return socketAnswers(reinterpret_cast<sockaddr*>(&address), sizeof address, AF_UNIX);
}

// DISPLAY is "[host]:number[.screen]": a local server listens on /tmp/.X11-unix/X<number>, one
// on a host (ssh's forwarding: localhost:10) on TCP port 6000 + number.
bool xDisplayAnswers(const std::string& display) {
    const auto colon = display.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string host = display.substr(0, colon);
    const int number = std::atoi(display.c_str() + colon + 1);
    if (host.empty() || host == "unix") return unixSocketAnswers("/tmp/.X11-unix/X" + std::to_string(number));
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(6000 + number).c_str(), &hints, &found) != 0) return false;
    bool answers = false;
    for (addrinfo* a = found; a && !answers; a = a->ai_next)
        answers = socketAnswers(a->ai_addr, a->ai_addrlen, a->ai_family);
    ::freeaddrinfo(found);
    return answers;
}

bool waylandDisplayAnswers(const std::string& display) {
    if (!display.empty() && display.front() == '/') return unixSocketAnswers(display);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && unixSocketAnswers(std::string(runtime) + "/" + display);
}

}  // namespace

bool Application::RequireDisplay(const std::string& program, const std::string& unattended) {
    const auto value = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    // A platform chosen by the operator (offscreen for a test, vnc ...) is theirs to answer for.
    if (!value("QT_QPA_PLATFORM").empty()) return true;
    if (!value("WAYLAND_DISPLAY").empty() && waylandDisplayAnswers(value("WAYLAND_DISPLAY"))) return true;
    if (!value("DISPLAY").empty() && xDisplayAnswers(value("DISPLAY"))) return true;
    const std::string display = value("DISPLAY");
    std::cerr << program << " braucht eine grafische Anzeige, "
              << (display.empty() ? std::string("aber DISPLAY ist nicht gesetzt")
                                  : "aber die Anzeige DISPLAY=" + display + " ist nicht erreichbar")
              << ". Das Programm wurde nicht gestartet.\n"
              << "Starten Sie es in einer grafischen Sitzung (oder über ssh -X), oder unbeaufsichtigt ohne Fenster:\n  "
              << unattended << std::endl;
    return false;
}

void Application::QuitOnTerminationSignals() {
    base::startTerminationWatch([](int signal) {
        std::lock_guard lock(g_appMutex);
        if (g_app) g_app->PostQuit(128 + signal);
    });
}

std::string Application::ExeName() const {
    std::error_code ec;
    const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return p.string();
    return QCoreApplication::applicationFilePath().toStdString();
}

int Application::Run() {
    // Run consumes the quit that ends it, so the object can run again (tests do).
    auto finish = [this](int code) {
        terminated_ = false;
        return code;
    };
    // A signal before the application object existed found nobody to post its quit to.
    if (base::terminationRequested()) return finish(base::exitCodeAfterTermination(0));
    if (terminated_) return finish(exitCode_);
    if (mainForm_ && ShowMainForm) guarded(this, [&] { mainForm_->Show(); });
    if (terminated_) return finish(exitCode_);
    const int code = QCoreApplication::exec();
    return finish(terminated_ ? exitCode_ : code);
}

void Application::ProcessMessages() {
    if (!QCoreApplication::instance()) return;
    // Released forms are not deleted here but when the loop gets back: a handler that released its
    // own form and then processes messages still runs on a live object.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void Application::PostQuit(int exitCode) {
    QMetaObject::invokeMethod(
        context_.get(),
        [this, exitCode] {
            terminated_ = true;
            exitCode_ = exitCode;
            // Outside any loop (ProcessMessages before Run) only the flag is set: Qt's exit would
            // make every later loop, a modal one too, return at once.
            if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(exitCode);
        },
        Qt::QueuedConnection);
}

void Application::HandleException(Component* sender, std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        HandleException(sender, ex);
    } catch (...) {
        HandleException(sender, std::runtime_error("Unknown exception"));
    }
}

void Application::HandleException(Component* sender, const std::exception& e) {
    if (dynamic_cast<const EAbort*>(&e)) return;
    try {
        if (OnException)
            OnException(sender, e);
        else
            ShowException(e);
    } catch (const std::exception& inner) {
        // The handler itself failed: show that, and never throw into the caller (often Qt).
        try {
            ShowException(inner);
        } catch (...) {
            std::cerr << "exception in exception handler: " << inner.what() << '\n';
        }
    } catch (...) {
        std::cerr << "unknown exception in exception handler\n";
    }
}

void Application::ShowException(const std::exception& e) {
    MessageBox(e.what(), title_, MB_OK | MB_ICONERROR);
}

void Application::PostMessage(Form* target, unsigned msg, std::intptr_t wParam, std::intptr_t lParam) {
    QPointer<QWidget> to(target);
    QMetaObject::invokeMethod(
        context_.get(),
        [this, to, target, msg, wParam, lParam] {
            Message m{msg, wParam, lParam, 0};
            bool handled = false;
            if (OnMessage) guarded(this, [&] { OnMessage(m, handled); });
            if (!handled && to) guarded(target, [&] { target->Dispatch(m); });
        },
        Qt::QueuedConnection);
}

void Application::SetHint(const std::string& hint) {
    hint_ = hint;
    if (OnHint) guarded(this, [&] { OnHint(this); });
}

void Application::SetHintWindowClass(const HintWindowClass* cls) {
    hintClass_ = cls ? cls : platformHintWindowClass();
    hintWindow_.reset();
}

bool Application::ActivateHint(Control* control, const Point& cursorPos) {
    if (!ShowHint || !control || !control->ShowHint()) return false;
    const std::string& hint = control->Hint();
    std::string text = hint.substr(0, hint.find('|'));
    if (text.empty()) return false;
    bool canShow = true;
    HintInfo info;
    info.HintControl = control;
    info.HintPos = cursorPos;
    info.CursorPos = cursorPos;
    info.HintColor = HintColor;
    info.HideTimeout = HintHidePause;
    info.HintStr = text;
    if (OnShowHint) guarded(this, [&] { OnShowHint(text, canShow, info); });
    if (!canShow || text.empty()) {
        CancelHint();
        return false;
    }
    if (!hintWindow_) hintWindow_ = hintClass_->Create();
    HintWindow* w = hintWindow_.get();
    Rect r = w->CalcHintRect(info.HintMaxWidth > 0 ? info.HintMaxWidth : Screen::instance().Width(), text);
    r = Rect::fromBounds(cursorPos.X, cursorPos.Y + 20, r.Width(), r.Height());
    guarded(this, [&] { w->ActivateHint(r, text); });
    if (!hintHideTimer_) {
        hintHideTimer_ = std::make_unique<QTimer>();
        hintHideTimer_->setSingleShot(true);
        QObject::connect(hintHideTimer_.get(), &QTimer::timeout, context_.get(), [this] {
            if (hintWindow_) hintWindow_->hide();
        });
    }
    hintHideTimer_->stop();
    if (HintHidePause > 0) hintHideTimer_->start(HintHidePause);
    return true;
}

void Application::CancelHint() {
    if (hintHideTimer_) hintHideTimer_->stop();
    if (hintWindow_) hintWindow_->hide();
}

int Application::DragThreshold() const { return QApplication::startDragDistance(); }
void Application::SetDragThreshold(int pixels) { QApplication::setStartDragDistance(pixels); }

void Application::formStateChanged(Form* form, bool minimized, bool restored) {
    if (form != mainForm_) return;
    if (minimized && OnMinimize) guarded(this, [&] { OnMinimize(this); });
    if (restored && OnRestore) guarded(this, [&] { OnRestore(this); });
}

void Application::formDestroyed(Form* form) {
    if (mainForm_ == form) mainForm_ = nullptr;
}

void Application::idle() {
    if (!OnIdle || inIdle_) return;
    inIdle_ = true;
    bool done = true;
    guarded(this, [&] { OnIdle(this, done); });
    inIdle_ = false;
    // Not done: come back as soon as the loop is idle again.
    if (!done) QTimer::singleShot(0, context_.get(), [] {});
}

}  // namespace tolva::vcl
