#include "platform/vcl/Application.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
#define TOLVA_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVA_LEAK_CHECKED 1
#endif
#endif
#ifdef TOLVA_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/HintWindow.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Screen.h"
#include "platform/vcl/StdCtrls.h"

using namespace tolva::vcl;

namespace {

class ApplicationTest : public ::testing::Test {
protected:
    ScopedScriptedDialogs dialogs;
    Application& app = Application::instance();
    void TearDown() override {
        app.OnException = nullptr;
        app.OnIdle = nullptr;
        app.OnMessage = nullptr;
        app.SetTitle("");
    }
};

class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A widget whose own event handler throws, outside any guarded handler.
class ThrowingWidget : public QWidget {
protected:
    void mousePressEvent(QMouseEvent*) override { throw DbError("lock conflict on no wait transaction"); }
};

// The window of a small program: a button and a check box whose check asks first.
class AskForm : public Form {
public:
    explicit AskForm(Component* owner) : Form(owner) {}
    Button* btnStart = nullptr;
    CheckBox* cbRedo = nullptr;
    int clicks = 0;

protected:
    void CreateComponents() override {
        btnStart = new Button(this);
        btnStart->SetCaption("Starten");
        btnStart->SetBounds(577, 99, 80, 32);
        btnStart->OnClick = [this](Component*) { ++clicks; };
        cbRedo = new CheckBox(this);
        cbRedo->OnClick = [this](Component*) {
            if (!cbRedo->Checked()) return;
            if (MessageBox("Möchten Sie fortfahren?", "Achtung", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDNO)
                cbRedo->SetChecked(false);
        };
    }
};

}  // namespace

TEST_F(ApplicationTest, AClickIsDeliveredToTheButtonsHandler) {
    auto* f = createForm<AskForm>(nullptr);
    f->Show();
    QTest::mouseClick(f->btnStart, Qt::LeftButton);
    QTest::mouseClick(f->btnStart, Qt::LeftButton);
    EXPECT_EQ(f->clicks, 2);
    // A disabled button takes no click.
    f->btnStart->SetEnabled(false);
    QTest::mouseClick(f->btnStart, Qt::LeftButton);
    EXPECT_EQ(f->clicks, 2);
    delete f;
}

TEST_F(ApplicationTest, ExceptionFromAClickHandlerReachesTheExceptionEvent) {
    auto* f = createForm<AskForm>(nullptr);
    f->btnStart->OnClick = [](Component*) { throw DbError("Statement failed, SQLCODE = -902"); };
    Component* sender = nullptr;
    std::string message, cls;
    app.OnException = [&](Component* s, const std::exception& e) {
        sender = s;
        message = e.what();
        cls = ExceptionClassName(e);
    };
    f->Show();
    QTest::mouseClick(f->btnStart, Qt::LeftButton);
    EXPECT_EQ(sender, f->btnStart);
    EXPECT_EQ(message, "Statement failed, SQLCODE = -902");
    EXPECT_EQ(cls, "DbError");
    EXPECT_TRUE(dialogs->shown().empty());
    // The window lives on and takes the next click.
    message.clear();
    QTest::mouseClick(f->btnStart, Qt::LeftButton);
    EXPECT_EQ(message, "Statement failed, SQLCODE = -902");
    delete f;
}

TEST_F(ApplicationTest, UnhandledExceptionsWithoutAnEventAreShownAndAbortIsSilent) {
    app.SetTitle("Tolva Patch Datenbank");
    auto* f = createForm<AskForm>(nullptr);
    f->Show();
    f->btnStart->OnClick = [](Component*) { throw std::runtime_error("Datei nicht gefunden"); };
    QTest::mouseClick(f->btnStart, Qt::LeftButton);
    f->btnStart->OnClick = [](Component*) { Abort(); };
    QTest::mouseClick(f->btnStart, Qt::LeftButton);
    f->btnStart->OnClick = [](Component*) { throw 42; };
    QTest::mouseClick(f->btnStart, Qt::LeftButton);
    ASSERT_EQ(dialogs->shown().size(), 2u);
    EXPECT_EQ(dialogs->shown()[0].kind, DialogRequest::Kind::MessageBox);
    EXPECT_EQ(dialogs->shown()[0].text, "Datei nicht gefunden");
    EXPECT_EQ(dialogs->shown()[0].caption, "Tolva Patch Datenbank");
    EXPECT_EQ(dialogs->shown()[0].flags, unsigned(MB_OK | MB_ICONERROR));
    EXPECT_EQ(dialogs->shown()[1].text, "Unknown exception");
    delete f;
}

TEST_F(ApplicationTest, ExceptionFromAWidgetsOwnEventHandlerReachesTheExceptionEvent) {
#ifdef TOLVA_LEAK_CHECKED
    // Qt is built without exception cleanup: the event and the pointers its frames held when the
    // exception went through them stay behind. Only this test throws through them on purpose.
    __lsan::ScopedDisabler qtFramesLeak;
#endif
    std::string message;
    app.OnException = [&](Component*, const std::exception& e) { message = e.what(); };
    ThrowingWidget w;
    w.resize(50, 50);
    w.show();
    QTest::mouseClick(&w, Qt::LeftButton);
    EXPECT_EQ(message, "lock conflict on no wait transaction");
}

TEST_F(ApplicationTest, ExceptionEventIsASingleSlot) {
    std::vector<int> calls;
    app.OnException = [&](Component*, const std::exception&) { calls.push_back(1); };
    app.OnException = [&](Component*, const std::exception&) { calls.push_back(2); };
    app.HandleException(nullptr, std::runtime_error("x"));
    EXPECT_EQ(calls, std::vector<int>{2});
    // A handler that throws itself does not throw into its caller: its error is shown.
    app.OnException = [](Component*, const std::exception&) { throw std::runtime_error("handler broke"); };
    EXPECT_NO_THROW(app.HandleException(nullptr, std::runtime_error("x")));
    ASSERT_EQ(dialogs->shown().size(), 1u);
    EXPECT_EQ(dialogs->shown()[0].text, "handler broke");
}

TEST_F(ApplicationTest, ModalQuestionAnsweredByTheScriptedProvider) {
    auto* f = createForm<AskForm>(nullptr);
    int clicks = 0;
    auto ask = f->cbRedo->OnClick;
    f->cbRedo->OnClick = [&](Component* s) {
        ++clicks;
        ask(s);
    };
    // No: the box is unchecked again, which fires OnClick once more without a question.
    dialogs->answer(IDNO);
    f->cbRedo->SetChecked(true);
    EXPECT_FALSE(f->cbRedo->Checked());
    EXPECT_EQ(clicks, 2);
    ASSERT_EQ(dialogs->shown().size(), 1u);
    EXPECT_EQ(dialogs->shown()[0].caption, "Achtung");
    EXPECT_EQ(dialogs->shown()[0].defaultResult, IDNO);
    // Yes, by a click of the person this time: the box stays checked.
    dialogs->answer(IDYES);
    f->Show();
    QTest::mouseClick(f->cbRedo, Qt::LeftButton, {}, QPoint(5, f->cbRedo->height() / 2));
    EXPECT_TRUE(f->cbRedo->Checked());
    EXPECT_EQ(dialogs->shown().size(), 2u);
    delete f;
}

TEST_F(ApplicationTest, TimerFiresThroughTheEventLoopUntilDisabled) {
    Timer timer;
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000);
    int fired = 0;
    timer.SetInterval(10);
    timer.SetOnTimer([&](Component* sender) {
        EXPECT_EQ(sender, &timer);
        if (++fired == 2) timer.SetEnabled(false);
    });
    QElapsedTimer clock;
    clock.start();
    while (fired < 2 && clock.elapsed() < 120000) {  // a hang guard only
        app.ProcessMessages();
        QTest::qWait(5);
    }
    EXPECT_EQ(fired, 2);
    QTest::qWait(50);
    EXPECT_EQ(fired, 2);
}

TEST_F(ApplicationTest, ExceptionFromATimerHandlerReachesTheExceptionEvent) {
    Timer timer;
    timer.SetInterval(1);
    timer.SetOnTimer([&](Component*) {
        timer.SetEnabled(false);
        throw std::runtime_error("timer failed");
    });
    std::string message;
    app.OnException = [&](Component*, const std::exception& e) { message = e.what(); };
    QElapsedTimer clock;
    clock.start();
    while (message.empty() && clock.elapsed() < 120000) QTest::qWait(5);  // a hang guard only
    EXPECT_EQ(message, "timer failed");
}

TEST_F(ApplicationTest, RunEndsWithThePostedExitCodeAfterIdle) {
    int idles = 0;
    app.OnIdle = [&](Component*, bool& done) {
        // Not done the first time: idle comes again before the loop waits.
        done = ++idles > 1;
        if (done) app.PostQuit(3);
    };
    QObject thisTest;  // the guard goes with the test and cannot end a later test's loop
    QTimer::singleShot(120000, &thisTest, [] { QCoreApplication::exit(99); });  // never hang
    EXPECT_EQ(app.Run(), 3);
    EXPECT_GE(idles, 2);
    EXPECT_FALSE(app.Terminated());
}

TEST_F(ApplicationTest, AQuitProcessedBeforeRunEndsRunAtOnce) {
    app.PostQuit(7);
    EXPECT_FALSE(app.Terminated());  // posted, not yet processed
    app.ProcessMessages();
    EXPECT_TRUE(app.Terminated());
    EXPECT_EQ(app.Run(), 7);
}

TEST_F(ApplicationTest, PostedMessagesReachOnMessageThenTheForm) {
    class Target : public Form {
    public:
        using Form::Form;
        std::vector<unsigned> got;
        void Dispatch(Message& m) override { got.push_back(m.Msg); }
    };
    auto* f = createForm<Target>(nullptr);
    app.OnMessage = [](Message& m, bool& handled) { handled = m.WParam == 1; };
    app.PostMessage(f, WM_USER + 1, 1);
    app.PostMessage(f, WM_USER + 2, 0);
    EXPECT_TRUE(f->got.empty());
    app.ProcessMessages();
    EXPECT_EQ(f->got, std::vector<unsigned>{WM_USER + 2});
    // A message for a form that is gone is dropped.
    app.PostMessage(f, WM_USER + 3, 0);
    delete f;
    EXPECT_NO_THROW(app.ProcessMessages());
}

TEST_F(ApplicationTest, HourglassCursorIsRestored) {
    EXPECT_EQ(Screen::instance().Cursor(), crDefault);
    {
        HourglassCursor busy;
        EXPECT_EQ(Screen::instance().Cursor(), crHourGlass);
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        {
            HourglassCursor nested;
        }
        EXPECT_EQ(Screen::instance().Cursor(), crHourGlass);
    }
    EXPECT_EQ(Screen::instance().Cursor(), crDefault);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

namespace {

// Every hint gets the whole hide pause: a hint shown shortly before the earlier one's pause ran out
// stays for its own pause, and the earlier timer does not end it.
TEST_F(ApplicationTest, ALaterHintGetsItsWholeHidePause) {
    Form form(nullptr);
    auto* button = new Button(&form, &form);
    button->SetHint("Startet das Update|");
    form.show();
    const int previousPause = app.HintHidePause;
    // The earlier pause is short and the later one long, so a slow machine cannot end the later
    // hint's own pause before the check.
    app.HintHidePause = 50;
    ASSERT_TRUE(app.ActivateHint(button, {100, 100}));
    app.HintHidePause = 5000;
    ASSERT_TRUE(app.ActivateHint(button, {120, 100}));
    QTest::qWait(400);  // the first hint's pause is over
    ASSERT_NE(app.CurrentHintWindow(), nullptr);
    EXPECT_TRUE(app.CurrentHintWindow()->isVisible()) << "the earlier hint's timer ended the later hint";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app.CurrentHintWindow()->isVisible(); }, 120000))
        << "the later hint never went";
    app.CancelHint();
    app.HintHidePause = previousPause;
}

}  // namespace
