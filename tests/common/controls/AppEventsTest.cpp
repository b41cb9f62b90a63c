/*
 * Checks the components that hook the process-wide Application and Screen events. Each live
 * instance sits in its class's list (qvoAppEventList or ybAppEventList), and a hooked event walks
 * the instances from the last registered to the first, then calls the handler the application had
 * before the first instance. An unchained instance, or a handler that sets handled, ends the walk;
 * an exception nobody handles falls back to the application's message box; help answers with the
 * result of the last handler called. Hint settings are shared per class and a new constructor
 * resets them; the separator, the styled hint window and the minimised icon are checked through
 * the application. TearDown demands that every instance is gone and restores the application's
 * handlers and hint settings, so the tests do not depend on their order.
 */
#include "common/controls/AppEvents.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

#include "platform/vcl/Forms.h"
#include "platform/vcl/Screen.h"
#include "platform/vcl/StdCtrls.h"

using namespace tolva;
using namespace tolva::controls;

namespace {

// dialogs records the dialog requests made while a test runs, so an error display can be counted
// and read instead of blocking; calls collects handler names in the order they ran.
class AppEventsTest : public ::testing::Test {
protected:
    vcl::ScopedScriptedDialogs dialogs;
    vcl::Application& app = vcl::Application::instance();
    std::vector<std::string> calls;

    // The Application is a singleton shared by every test, so a handler left in it would outlive
    // this fixture and write to a destroyed calls vector; both lists must also be empty here,
    // which means every instance unhooked itself.
    void TearDown() override {
        ASSERT_EQ(qvoAppEventList().Count(), 0);
        ASSERT_EQ(ybAppEventList().Count(), 0);
        app.OnActivate = nullptr;
        app.OnException = nullptr;
        app.OnHelp = nullptr;
        app.OnShortCut = nullptr;
        app.OnShowHint = nullptr;
        app.OnActionExecute = nullptr;
        app.OnIdle = nullptr;
        app.ShowHint = true;
        app.HintColor = vcl::clInfoBk;
        app.SetHintWindowClass(nullptr);
    }
    // The handler appends name to calls, so the order of calls is the order in which the walk
    // reached the handlers.
    vcl::NotifyEvent record(const std::string& name) {
        return [this, name](vcl::Component*) { calls.push_back(name); };
    }
    // Only MessageBox requests count; the comparison adds 0 or 1 per recorded dialog.
    int errorBoxes() {
        int n = 0;
        for (const auto& r : dialogs->shown()) n += r.kind == vcl::DialogRequest::Kind::MessageBox;
        return n;
    }
};

TEST_F(AppEventsTest, WalkRunsLastRegisteredFirstThenTheEarlierHandler) {
    // Installed before any instance exists, so the first instance keeps it as the handler run at
    // the end of the walk.
    app.OnActivate = record("saved");
    struct Case {
        const char* name;
        bool secondChained;
        bool secondHasHandler;
        std::vector<std::string> expected;
    } cases[] = {
        {"all chained", true, true, {"b", "a", "saved"}},
        {"unchained stops", false, true, {"b"}},
        {"unchained without handler stops", false, false, {}},
    };
    // b is registered after a, so b runs first: chained, it passes on to a and then to saved;
    // unchained, it stops after its own handler, or after nothing when it has none.
    for (const auto& c : cases) {
        calls.clear();
        {
            TQvoAppEvents a;
            TQvoAppEvents b;
            a.OnActivate = record("a");
            if (c.secondHasHandler) b.OnActivate = record("b");
            b.SetChained(c.secondChained);
            // While instances exist, the application's OnActivate is the list's dispatcher, not
            // any one handler.
            ASSERT_TRUE(app.OnActivate);
            app.OnActivate(&app);
        }
        EXPECT_EQ(calls, c.expected) << c.name;
        // The last instance unhooks: the events are empty, the earlier handler is not put back.
        EXPECT_FALSE(app.OnActivate) << c.name;
        // Unhooking clears every hooked event, including the Screen's OnActiveFormChange, not only
        // the one that was set.
        EXPECT_FALSE(app.OnException);
        EXPECT_FALSE(vcl::Screen::instance().OnActiveFormChange);
        // Put back for the next case, because the last instance of this case left OnActivate
        // empty.
        app.OnActivate = record("saved");
    }
    app.OnActivate = nullptr;
}

// A handler that sets handled ends the walk, so neither the earlier instance nor the saved
// application handler runs.
TEST_F(AppEventsTest, HandledEndsTheShortcutAndActionWalks) {
    int saved = 0;
    app.OnShortCut = [&](vcl::ShortCutMessage&, bool&) { ++saved; };
    app.OnActionExecute = [&](vcl::Component*, bool&) { ++saved; };
    TQvoAppEvents a, b;
    int first = 0;
    a.OnShortCut = [&](vcl::ShortCutMessage&, bool&) { ++first; };
    a.OnActionExecute = [&](vcl::Component*, bool&) { ++first; };
    // b claims only Ctrl-less 'S', so any other character is passed on along the walk.
    b.OnShortCut = [&](vcl::ShortCutMessage& m, bool& handled) { handled = m.CharCode == 'S'; };
    b.OnActionExecute = [&](vcl::Component*, bool& handled) { handled = true; };
    vcl::ShortCutMessage other{'X', 0}, save{'S', 0};
    bool handled = false;
    // 'X' is not handled by b, so the walk reaches a (first becomes 1) and then the saved handler
    // (saved becomes 1).
    app.OnShortCut(other, handled);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(saved, 1);
    handled = false;
    // 'S' is handled by b, so both counters stay at 1.
    app.OnShortCut(save, handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(saved, 1);
    handled = false;
    // b's action handler always sets handled, so the walk stops at b.
    app.OnActionExecute(&b, handled);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(saved, 1);
}

// Case by case: no handler anywhere shows one box; a's handler takes the exception; the saved
// handler alone also takes it; an unchained b without a handler ends the walk before a or saved,
// so the box appears again.
TEST_F(AppEventsTest, ExceptionsReachTheApplicationsDisplayWhenNobodyHandles) {
    const std::runtime_error error("Sperrkonflikt");
    struct Case {
        const char* name;
        bool savedHandler;
        bool firstHandler;
        bool secondChained;
        int boxes;
        std::vector<std::string> calls;
    } cases[] = {
        {"no handler anywhere", false, false, true, 1, {}},
        {"instance handler", false, true, true, 0, {"a"}},
        {"saved handler only", true, false, true, 0, {"saved"}},
        {"unchained without handler", true, true, false, 1, {}},
    };
    for (const auto& c : cases) {
        calls.clear();
        dialogs->clear();
        // Cleared each round so a saved handler from the previous case cannot answer.
        app.OnException = nullptr;
        if (c.savedHandler) app.OnException = [&](vcl::Component*, const std::exception&) { calls.push_back("saved"); };
        {
            TYbAppEvents a, b;
            if (c.firstHandler) a.OnException = [&](vcl::Component*, const std::exception&) { calls.push_back("a"); };
            b.SetChained(c.secondChained);
            // The application's HandleException goes through the hooked OnException, so the walk
            // decides whether the default display runs.
            app.HandleException(nullptr, error);
        }
        EXPECT_EQ(errorBoxes(), c.boxes) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
        // The message box shows the exception's what() text.
        if (c.boxes) EXPECT_EQ(dialogs->shown().back().text, "Sperrkonflikt");
    }
}

// A handler that destroys its own instance: the walk must not read the destroyed instance again.
// The instance lives in storage the test keeps and overwrites with zeros once destroyed, so a walk
// that still asked it whether it is chained would read "unchained" and stop too early. The handler
// runs on to its end with its captures alive: it watches one of them from outside (a capture it
// would read once freed is what memory checkers report).
TEST_F(AppEventsTest, HandlerDestroyingItsOwnInstanceIsNotReadAgain) {
    // capture watches, from outside, the token that only the handler's closure owns: it expires
    // exactly when that closure is destroyed.
    static std::weak_ptr<int> capture;
    static bool captureKept = false;
    using Body = std::function<void()>;
    struct Case {
        const char* name;
        std::function<void(TAppEventsBase&, Body)> bind;  // the instance's handler runs the body
        std::function<void(Body)> bindSaved;                // the application's handler before the first instance
        std::function<void()> fire;
    };
    vcl::Message message;
    vcl::ShortCutMessage shortCut;
    bool flag = false;
    const std::runtime_error error("x");
    // One case per hooked event, across both the Application and the Screen, each with a way to
    // bind an instance handler, a saved handler and to fire the event.
    const Case cases[] = {
        {"activate", [](TAppEventsBase& i, Body b) { i.OnActivate = [b](vcl::Component*) { b(); }; },
         [&](Body b) { app.OnActivate = [b](vcl::Component*) { b(); }; }, [&] { app.OnActivate(&app); }},
        {"active form change",
         [](TAppEventsBase& i, Body b) { i.OnActiveFormChange = [b](vcl::Component*) { b(); }; },
         [](Body b) { vcl::Screen::instance().OnActiveFormChange = [b](vcl::Component*) { b(); }; },
         [] { vcl::Screen::instance().OnActiveFormChange(nullptr); }},
        {"exception", [](TAppEventsBase& i, Body b) { i.OnException = [b](vcl::Component*, const std::exception&) { b(); }; },
         [&](Body b) { app.OnException = [b](vcl::Component*, const std::exception&) { b(); }; },
         [&] { app.OnException(nullptr, error); }},
        {"idle", [](TAppEventsBase& i, Body b) { i.OnIdle = [b](vcl::Component*, bool&) { b(); }; },
         [&](Body b) { app.OnIdle = [b](vcl::Component*, bool&) { b(); }; }, [&] { app.OnIdle(&app, flag); }},
        {"help",
         [](TAppEventsBase& i, Body b) { i.OnHelp = [b](std::uint16_t, std::intptr_t, bool&) { b(); return true; }; },
         [&](Body b) { app.OnHelp = [b](std::uint16_t, std::intptr_t, bool&) { b(); return true; }; },
         [&] { app.OnHelp(1, 0, flag); }},
        {"message", [](TAppEventsBase& i, Body b) { i.OnMessage = [b](vcl::Message&, bool&) { b(); }; },
         [&](Body b) { app.OnMessage = [b](vcl::Message&, bool&) { b(); }; }, [&] { app.OnMessage(message, flag); }},
        {"shortcut", [](TAppEventsBase& i, Body b) { i.OnShortCut = [b](vcl::ShortCutMessage&, bool&) { b(); }; },
         [&](Body b) { app.OnShortCut = [b](vcl::ShortCutMessage&, bool&) { b(); }; },
         [&] { app.OnShortCut(shortCut, flag); }},
        {"action", [](TAppEventsBase& i, Body b) { i.OnActionExecute = [b](vcl::Component*, bool&) { b(); }; },
         [&](Body b) { app.OnActionExecute = [b](vcl::Component*, bool&) { b(); }; },
         [&] { app.OnActionExecute(nullptr, flag); }},
    };
    for (const Case& c : cases) {
        // With an earlier instance the walk must go on from self to it and then to saved; alone it
        // must go straight to saved.
        for (const bool another : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (another ? ", with an earlier instance" : ", alone"));
            calls.clear();
            flag = false;
            // Bound before any instance exists, so the first instance keeps it as the walk's last
            // handler.
            c.bindSaved([&] { calls.push_back("saved"); });
            std::unique_ptr<TQvoAppEvents> earlier;
            if (another) {
                earlier = std::make_unique<TQvoAppEvents>();
                c.bind(*earlier, [&] { calls.push_back("earlier"); });
            }
            // Raw storage lets the test zero the bytes after the destructor runs; placement new
            // builds self inside it, and the unique_ptr is not used for it because the handler
            // ends its life.
            alignas(TQvoAppEvents) unsigned char storage[sizeof(TQvoAppEvents)];
            auto* self = new (storage) TQvoAppEvents();
            // After the move into the closure, the token's only owner is self's handler.
            auto token = std::make_shared<int>(0);
            capture = token;
            captureKept = false;
            // The body destroys self from inside its own handler, checks that the running closure
            // still holds the token, then zeros the storage so any later read of self sees an
            // unchained instance.
            c.bind(*self, [&, token = std::move(token)] {
                calls.push_back("self");
                self->~TQvoAppEvents();
                // Read while still inside the handler: true means the closure was not freed under
                // it.
                captureKept = !capture.expired();
                std::memset(storage, 0, sizeof storage);
            });
            c.fire();
            EXPECT_TRUE(captureKept) << "the running handler's captures were freed";
            EXPECT_TRUE(capture.expired()) << "the handler outlived the call";
            // self runs first as the last registered, then earlier, then saved: the walk went on
            // after self was gone, so it did not ask the zeroed storage whether self was chained.
            EXPECT_EQ(calls, another ? (std::vector<std::string>{"self", "earlier", "saved"})
                                     : (std::vector<std::string>{"self", "saved"}));
            // With the earlier instance gone too, the list must be empty and no longer hooked into
            // the application.
            earlier.reset();
            EXPECT_EQ(qvoAppEventList().Count(), 0);
            EXPECT_FALSE(qvoAppEventList().Hooked());
        }
    }
    // TearDown does not reset these two events, so they are cleared here.
    vcl::Screen::instance().OnActiveFormChange = nullptr;
    app.OnMessage = nullptr;
}

// OnHelp returns the result of the last handler that ran in the walk.
TEST_F(AppEventsTest, HelpAnswersWithTheLastHandlerCalled) {
    bool callHelp = true;
    {
        TQvoAppEvents a, b;
        // With instances but no handlers and no saved handler, the answer is false.
        EXPECT_FALSE(app.OnHelp(1, 0, callHelp));
        a.OnHelp = [](std::uint16_t, std::intptr_t, bool&) { return true; };
        b.OnHelp = [](std::uint16_t, std::intptr_t, bool&) { return false; };
        // b (false) runs first and a (true) last, so the answer is true.
        EXPECT_TRUE(app.OnHelp(1, 0, callHelp));
        b.SetChained(false);
        // Unchained b is now the last handler called, so its false is the answer.
        EXPECT_FALSE(app.OnHelp(1, 0, callHelp));
    }
    // Set outside the block, after every instance is gone, so the next instance saves it.
    app.OnHelp = [](std::uint16_t, std::intptr_t, bool&) { return false; };
    TQvoAppEvents a;
    a.OnHelp = [](std::uint16_t, std::intptr_t, bool&) { return true; };
    // a answers true, but the saved handler runs after it and answers false.
    EXPECT_FALSE(app.OnHelp(1, 0, callHelp)) << "the saved handler's answer counts";
}

// The separator character in a hint is turned into line breaks only while the instance is active;
// a second instance replaces the application's show-hint handler.
TEST_F(AppEventsTest, SeparatorAndTheOverwrittenShowHintDispatcher) {
    auto first = std::make_unique<TYbAppEvents>();
    int instanceHandler = 0;
    first->OnShowHint = [&](std::string&, bool&, vcl::HintInfo&) { ++instanceHandler; };
    std::string hint = "Zeile 1@Zeile 2@";
    bool canShow = true;
    vcl::HintInfo info;
    // Inactive: the instance's handler still runs (count 1), but the text is left alone.
    app.OnShowHint(hint, canShow, info);
    EXPECT_EQ(hint, "Zeile 1@Zeile 2@") << "inactive: unchanged";
    EXPECT_EQ(instanceHandler, 1);
    first->SetActive(true);
    app.OnShowHint(hint, canShow, info);
    // Active with the separator '@': each '@' becomes '\r'.
    EXPECT_EQ(hint, "Zeile 1\rZeile 2\r");
    // A zero separator turns the replacement off.
    first->SetSeparator('\0');
    hint = "a@b";
    app.OnShowHint(hint, canShow, info);
    EXPECT_EQ(hint, "a@b");
    // A second instance puts its own handler in the dispatcher's place: instance events stop.
    auto second = std::make_unique<TYbAppEvents>();
    second->SetActive(true);
    app.OnShowHint(hint, canShow, info);
    // first's handler ran at each of the three earlier calls; the call after second appeared did
    // not reach it.
    EXPECT_EQ(instanceHandler, 3);
    // second is active with its own separator '@', so its handler converts the text.
    EXPECT_EQ(hint, "a\rb");
    // Its handler outlives it in the application, harmlessly.
    second.reset();
    hint = "x@y";
    app.OnShowHint(hint, canShow, info);
    // second's handler stays in the application after second is gone, and without an active
    // instance the text is unchanged.
    EXPECT_EQ(hint, "x@y");
}

// Each class keeps its own list and settings; the list hooked last saves the other list's
// dispatcher, so its walk runs on into the other class.
TEST_F(AppEventsTest, ClassesKeepTheirOwnListsAndChainIntoEachOther) {
    app.OnActivate = record("saved");
    {
        TQvoAppEvents q;
        q.OnActivate = record("qvo");
        TYbAppEvents y;
        y.OnActivate = record("yb");
        EXPECT_EQ(qvoAppEventList().Count(), 1);
        EXPECT_EQ(ybAppEventList().Count(), 1);
        // y's list hooked after q's, so the walk is y, then q's dispatcher with q, then the
        // handler saved before q.
        app.OnActivate(&app);
        EXPECT_EQ(calls, (std::vector<std::string>{"yb", "qvo", "saved"}));
        // Style belongs to the TYbAppEvents list only; the other list keeps hsRectangle.
        y.SetHintStil(hsEllipse);
        EXPECT_EQ(ybAppEventList().Settings.Style, hsEllipse);
        EXPECT_EQ(qvoAppEventList().Settings.Style, hsRectangle);
    }
    app.OnActivate = nullptr;
}

TEST_F(AppEventsTest, SharedSettingsFollowTheLastWriterAndEveryConstructor) {
    TYbAppEvents a;
    a.SetHintStil(hsRoundRect);
    a.SetHintTail(true);
    // A negative divider is stored by its absolute value: -20 reads back as 20 from the instance
    // and the shared settings.
    a.SetHintTailDevider(-20);
    a.SetHintShadowSize(2);
    a.SetHintShadowColor(vcl::clSilver);
    EXPECT_EQ(a.HintTailDevider(), 20);
    auto& s = ybAppEventList().Settings;
    EXPECT_EQ(s.TailDivider, 20);
    EXPECT_EQ(s.Style, hsRoundRect);
    EXPECT_EQ(s.ShadowColor, vcl::clSilver);
    {
        TYbAppEvents b;  // resets the shared settings, not a's fields
        EXPECT_EQ(s.Style, hsRectangle);
        EXPECT_FALSE(s.Tail);
        EXPECT_EQ(s.ShadowSize, 0);
        EXPECT_EQ(a.HintStil(), hsRoundRect);
        b.SetHintAlignment(THintAlignment::taCenter);
        EXPECT_EQ(s.Alignment, THintAlignment::taCenter);
        // The shared font is the newest instance's font; once b is destroyed it becomes null
        // rather than going back to a's.
        EXPECT_EQ(ybAppEventList().SharedHintFont, &b.HintFont());
    }
    EXPECT_EQ(ybAppEventList().SharedHintFont, nullptr);
    a.SetHintShadowSize(40);
    // The shadow size is capped: 40 reads back as 15.
    EXPECT_EQ(a.HintShadowSize(), 15);
}

TEST_F(AppEventsTest, ApplicationAndMouseSettings) {
    TQvoAppEvents a;
    EXPECT_EQ(a.HintPause(), 500);
    EXPECT_EQ(a.MouseDragThreshold(), 5);
    // The drag threshold is also written to Qt's start-drag distance.
    EXPECT_EQ(QApplication::startDragDistance(), 5);
    a.SetHintHidePause(10000);
    a.SetHintColor(13565435);
    a.SetMouseDragThreshold(9);
    a.SetShowMainForm(false);
    EXPECT_EQ(app.HintHidePause, 10000);
    EXPECT_EQ(app.HintColor, 13565435);
    EXPECT_EQ(QApplication::startDragDistance(), 9);
    EXPECT_FALSE(app.ShowMainForm);
    // Getters read the application; Loaded pushes the component's values again.
    app.HintHidePause = 1;
    app.ShowMainForm = true;
    EXPECT_EQ(a.HintHidePause(), 1);
    // Loaded writes the component's own values to the application again, undoing the direct writes
    // above.
    a.Loaded();
    EXPECT_EQ(app.HintHidePause, 10000);
    EXPECT_FALSE(app.ShowMainForm);
    // Values written back so this process-wide Application and Qt state do not reach later tests.
    a.SetShowMainForm(true);
    a.SetHintHidePause(2500);
    a.SetMouseDragThreshold(5);
    // Hint window class: styled after construction, the platform's when inactive or destroyed.
    EXPECT_EQ(app.GetHintWindowClass(), qvoAppEventList().StyledHintWindowClass());
    a.SetActive(false);
    EXPECT_EQ(app.GetHintWindowClass(), vcl::platformHintWindowClass());
    a.SetActive(true);
    // The class it replaced was the styled one, which reactivation had put back.
    EXPECT_EQ(SetHintWindowClass(vcl::platformHintWindowClass()), qvoAppEventList().StyledHintWindowClass());
    EXPECT_TRUE(app.ShowHint);
}

// The main form is swapped for a new one and put back at the end, since the Application is shared.
TEST_F(AppEventsTest, IconIsPaintedWhileTheMainFormIsMinimised) {
    vcl::Form* previousMain = app.MainForm();
    std::unique_ptr<vcl::Form> main(vcl::createFormNew<vcl::Form>(nullptr));
    app.setMainForm(main.get());
    TQvoAppEvents a;
    vcl::Message paint{WM_PAINT, 0, 0, 0};
    // Without an OnPaintIcon handler the hook leaves the paint message to others.
    EXPECT_FALSE(a.MainWindowHook(paint)) << "no OnPaintIcon";
    a.OnPaintIcon = [&](vcl::Component*) {
        ASSERT_NE(a.Canvas(), nullptr);
        a.Canvas()->fillRect(8, 8, 16, 16, Qt::red);
    };
    // The icon is painted only while the main form is minimised.
    EXPECT_FALSE(a.MainWindowHook(paint)) << "not minimised";
    main->SetWindowState(vcl::WindowState::wsMinimized);
    vcl::Message other{WM_PAINT + 1, 0, 0, 0};
    // Only WM_PAINT is taken; any other message falls through.
    EXPECT_FALSE(a.MainWindowHook(other));
    // Handled: the handler painted, and Canvas is valid only during the call, so it is null
    // afterwards.
    EXPECT_TRUE(a.MainWindowHook(paint));
    EXPECT_EQ(a.Canvas(), nullptr);
    const QImage icon = a.IconPicture().toImage();
    // The red square covers (8, 8) to (16, 16) in size, so (16, 16) is red while (1, 1) keeps the
    // background colour.
    EXPECT_EQ(icon.pixelColor(16, 16), QColor(Qt::red));
    EXPECT_EQ(icon.pixelColor(1, 1), vcl::toQColor(vcl::clBackground));
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    app.setMainForm(previousMain);
}

TEST_F(AppEventsTest, StyledHintWindowThroughTheApplicationsHint) {
    TYbAppEvents events;
    events.SetActive(true);
    events.SetHintColor(13565435);
    events.SetHintStil(hsRoundRect);
    events.SetHintTail(true);
    events.SetHintTailDevider(20);
    events.SetHintShadowSize(2);
    events.SetHintShadowColor(vcl::clSilver);
    vcl::Form* form = vcl::createFormNew<vcl::Form>(nullptr);
    auto* button = new vcl::Button(form);
    // '@' is the separator and the part after '|' is the long hint, so the caption holds only the
    // two short lines.
    button->SetHint("Startet den Import@aller Dateien|Langer Hinweis");
    ASSERT_TRUE(app.ActivateHint(button, {300, 300}));
    auto* window = dynamic_cast<TYbHintWindow*>(app.CurrentHintWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Caption(), "Startet den Import\raller Dateien");

    // A fixed background and cursor make the picture reproducible.
    QPixmap background(400, 200);
    background.fill(QColor(0, 128, 0));
    window->ActivateHintAt({500, 400}, 20, window->Caption(), 1000, 800, &background);
    EXPECT_EQ(window->TailDirection(), 0);
    const QImage img = window->Compose();
    const HintShape& h = window->Shape();
    EXPECT_EQ(img.width(), h.Window.Width());
    const QColor hintColor = vcl::toQColor(13565435);
    // cx is the shape's horizontal middle and cy three pixels below its top edge; one pixel lower
    // is inside the frame.
    const int cx = (h.Shape.Left + h.Shape.Right) / 2, cy = h.Shape.Top + 3;
    EXPECT_EQ(img.pixelColor(cx, cy + 1), hintColor) << "body";
    EXPECT_EQ(img.pixelColor(cx, h.Shape.Top), vcl::toQColor(vcl::clBlack)) << "frame";
    // The top-right image corner lies outside the rounded shape, so the fixed background shows
    // there.
    EXPECT_EQ(img.pixelColor(img.width() - 1, 0), QColor(0, 128, 0)) << "screen outside the shape";
    const QColor shadow = img.pixelColor(cx, h.Shape.Bottom + 1);
    // The shadow is a checker pattern, so the sampled pixel may be either colour.
    EXPECT_TRUE(shadow == vcl::toQColor(vcl::clSilver) || shadow == vcl::toQColor(vcl::clWindowText))
        << "checker shadow below the shape";
    // Pictures of both styles are saved only when the variable names a directory.
    if (const char* dir = std::getenv("TOLVA_GRAB_DIR")) {
        img.save(QString::fromStdString(std::string(dir) + "/hint-yb.png"));
        TQvoAppEvents qvo;
        qvo.SetActive(true);
        qvo.SetHintStil(hsEllipse);
        qvo.SetHintShadowSize(4);
        TQvoHintWindow q;
        q.ActivateHintAt({100, 100}, 20, "Ellipse mit Schatten", 1000, 800, &background);
        q.Compose().save(QString::fromStdString(std::string(dir) + "/hint-qvo.png"));
    }
    // Refused hints show nothing.
    events.OnShowHint = [](std::string&, bool& canShow, vcl::HintInfo&) { canShow = false; };
    // The application's handler forwards straight to the instance's refusing handler.
    app.OnShowHint = [&](std::string& s, bool& c, vcl::HintInfo& i) { events.OnShowHint(s, c, i); };
    EXPECT_FALSE(app.ActivateHint(button, {300, 300}));
    const vcl::HintWindow* current = app.CurrentHintWindow();
    // A refused hint either creates no window or leaves it hidden.
    EXPECT_TRUE(!current || !current->isVisible());
    delete form;
}

}  // namespace
