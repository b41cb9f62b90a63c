/*
 * Tests forms under a scripted dialog provider: the order of the build phases, when a form becomes
 * the main form, closing through OnCloseQuery and OnClose, and modal runs. Modal runs are answered
 * either by the provider or by the form's own loop. Key preview, aligned layout and placement at
 * first show are also covered. The fixture's ScopedScriptedDialogs answers modal requests, so no
 * test waits for a person.
 */
#include "platform/vcl/Forms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "platform/vcl/Application.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Screen.h"
#include "platform/vcl/StdCtrls.h"

using namespace tolva::vcl;

namespace {

class FormsTest : public ::testing::Test {
protected:
    ScopedScriptedDialogs dialogs;
    Application& app = Application::instance();
    void TearDown() override {
        app.OnException = nullptr;
        // Drains events posted during the test, such as deferred deletes, so they are not
        // delivered inside the next test.
        app.ProcessMessages();
    }
};

// Records the construction phases and what it saw in them.
class PhaseForm : public Form {
public:
    // Logs each build phase into the caller's vector, which is held by reference and so must
    // outlive the form. With failInDefinition, CreateComponents throws after logging and before
    // any label is made.
    PhaseForm(Component* owner, std::vector<std::string>& log, bool failInDefinition = false)
        : Form(owner), log_(log), fail_(failInDefinition) {
        OnCreate = [this](Component*) { log_.push_back("OnCreate"); };
    }
    Label* label = nullptr;

protected:
    // Logs whether the form already counts as the main form during CreateNew; the tests expect 0
    // here, even for the application's first form.
    void CreateNew() override { log_.push_back(std::string("CreateNew main=") + (IsMainForm() ? "1" : "0")); }
    void CreateComponents() override {
        log_.push_back("CreateComponents");
        if (fail_) throw std::runtime_error("definition broken");
        label = new Label(this);
        label->SetName("lbMain");
    }
    // The component count shows whether CreateComponents ran: 1 (the label) after a full build.
    void AfterConstruction() override {
        log_.push_back("AfterConstruction components=" + std::to_string(ComponentCount()));
    }

private:
    std::vector<std::string>& log_;
    bool fail_;
};

class OkForm : public Form {
public:
    explicit OkForm(Component* owner) : Form(owner) {}
    Button* ok = nullptr;
    Button* cancel = nullptr;

protected:
    // Both buttons carry a modal result that clicking hands to the form; cancel is also the button
    // that Esc presses.
    void CreateComponents() override {
        SetCaption("Frage");
        ok = new Button(this);
        ok->SetName("btnOK");
        ok->SetCaption("&OK");
        ok->SetModalResult(mrOk);
        cancel = new Button(this);
        cancel->SetCaption("Abbrechen");
        cancel->SetModalResult(mrCancel);
        cancel->SetCancel(true);
    }
};

}  // namespace

TEST_F(FormsTest, FullBuildRunsThePhasesInOrderAndCreateNewOnlyTheFirst) {
    std::vector<std::string> log;
    // createForm runs CreateNew, CreateComponents and AfterConstruction, then fires OnCreate.
    auto* f = createForm<PhaseForm>(nullptr, log);
    EXPECT_EQ(log, (std::vector<std::string>{"CreateNew main=0", "CreateComponents",
                                             "AfterConstruction components=1", "OnCreate"}));
    // FindComponent ignores case: "LBMAIN" finds "lbMain", and the name is also the Qt object
    // name.
    EXPECT_EQ(f->FindComponent("LBMAIN"), f->label);
    EXPECT_EQ(f->label->objectName(), "lbMain");
    delete f;

    log.clear();
    // createFormNew stops after CreateNew: no components, no AfterConstruction, no OnCreate.
    auto* bare = createFormNew<PhaseForm>(nullptr, log);
    EXPECT_EQ(log, (std::vector<std::string>{"CreateNew main=0"}));
    EXPECT_EQ(bare->ComponentCount(), 0);
    delete bare;
}

TEST_F(FormsTest, ApplicationRecordsTheMainFormOnlyAfterConstruction) {
    std::vector<std::string> log;
    app.setMainForm(nullptr);
    // The log shows main=0, so the form is recorded as main only after its construction ends.
    auto* main = app.CreateForm<PhaseForm>(log);
    EXPECT_EQ(log.front(), "CreateNew main=0");
    EXPECT_EQ(app.MainForm(), main);
    EXPECT_EQ(main->Owner(), &app);
    // A second CreateForm leaves the first form as the main form.
    auto* second = app.CreateForm<PhaseForm>(log);
    EXPECT_EQ(app.MainForm(), main);
    delete second;
    delete main;
    // Deleting the main form resets MainForm to null.
    EXPECT_EQ(app.MainForm(), nullptr);
}

TEST_F(FormsTest, AFailingDefinitionLeavesNoForm) {
    std::vector<std::string> log;
    Form owner;
    // The exception from CreateComponents reaches the caller, and the half-built form is not left
    // among its owner's components.
    EXPECT_THROW(createForm<PhaseForm>(&owner, log, true), std::runtime_error);
    EXPECT_EQ(owner.ComponentCount(), 0);
    EXPECT_EQ(log.back(), "CreateComponents");
}

TEST_F(FormsTest, CloseAsksOnCloseQueryThenFollowsTheCloseAction) {
    // Each row gives the OnCloseQuery answer, the action OnClose sets, and whether the form is
    // then still visible and still exists. caNone leaves it shown, caHide hides it and caFree
    // deletes it.
    struct Case { bool canClose; CloseAction action; bool visibleAfter; bool deletedAfter; };
    const Case cases[] = {
        {false, CloseAction::caHide, true, false},
        {true, CloseAction::caNone, true, false},
        {true, CloseAction::caHide, false, false},
        {true, CloseAction::caFree, false, true},
    };
    for (const auto& c : cases) {
        auto* f = createForm<Form>(nullptr);
        QPointer<QWidget> alive(f);
        int closes = 0;
        // When this refuses, OnClose is never called, so closes stays 0.
        f->OnCloseQuery = [&](Component*, bool& can) { can = c.canClose; };
        f->OnClose = [&](Component*, CloseAction& a) {
            EXPECT_EQ(a, CloseAction::caHide);  // the default for a form that is not the main form
            ++closes;
            a = c.action;
        };
        f->Show();
        // A close from the window system goes the same way.
        QCloseEvent e;
        QCoreApplication::sendEvent(f, &e);
        // caFree deletes later, so posted messages and DeferredDelete events are delivered before
        // alive is checked.
        app.ProcessMessages();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(closes, c.canClose ? 1 : 0);
        EXPECT_EQ(alive.isNull(), c.deletedAfter) << static_cast<int>(c.action);
        if (alive) {
            EXPECT_EQ(f->Visible(), c.visibleAfter) << static_cast<int>(c.action);
            delete f;
        }
    }
}

TEST_F(FormsTest, ClosingTheMainFormTerminatesTheApplication) {
    auto* main = app.CreateForm<Form>();
    app.setMainForm(main);
    main->Show();
    // Closing the main form sets Terminated once the posted messages are processed.
    main->Close();
    app.ProcessMessages();
    EXPECT_TRUE(app.Terminated());
    EXPECT_EQ(app.Run(), 0);  // the processed quit ends Run at once
    // After Run has returned, Terminated reads false again.
    EXPECT_FALSE(app.Terminated());
    delete main;
}

TEST_F(FormsTest, ModalFormAnsweredByTheScriptedProvider) {
    auto* f = createForm<OkForm>(nullptr);
    dialogs->answer(mrOk);
    EXPECT_EQ(f->ShowModal(), mrOk);
    EXPECT_EQ(f->ModalResult(), mrOk);
    ASSERT_EQ(dialogs->shown().size(), 1u);
    EXPECT_EQ(dialogs->shown()[0].kind, DialogRequest::Kind::ModalForm);
    // A modal request records the form's class name as its caption and the form's Caption as its
    // text.
    EXPECT_EQ(dialogs->shown()[0].caption, "OkForm");
    EXPECT_EQ(dialogs->shown()[0].text, "Frage");
    // After a scripted modal run, the form is hidden and no form is recorded as modal.
    EXPECT_FALSE(f->Visible());
    EXPECT_EQ(Form::ModalForm(), nullptr);

    // A handler may work the form as a person would: here it presses Cancel.
    dialogs->setHandler([](const DialogRequest&) {
        // While the handler runs, ModalForm returns the form being shown. Clicking cancel sets its
        // ModalResult to mrCancel, which the handler returns.
        Form* modal = Form::ModalForm();
        static_cast<OkForm*>(modal)->cancel->Click();
        return modal->ModalResult();
    });
    EXPECT_EQ(f->ShowModal(), mrCancel);
    delete f;
}

TEST_F(FormsTest, RealModalLoopEndsOnModalResultUnlessCloseQueryRefuses) {
    auto* f = createForm<OkForm>(nullptr);
    int queries = 0;
    // Refuses the first close and allows the second: queries becomes 1, giving false, then 2,
    // giving true.
    f->OnCloseQuery = [&](Component*, bool& can) { can = ++queries > 1; };
    // The provider runs the form's own loop, as the Qt provider does on a display.
    dialogs->setHandler([](const DialogRequest& r) { return r.runModal(); });
    int shows = 0;
    f->OnShow = [&](Component*) {
        ++shows;
        // Clicks arrive once the loop runs: the first is refused by OnCloseQuery, the second ends it.
        QTimer::singleShot(0, f, [f] {
            // This click sets the modal result, but OnCloseQuery refuses the close, so the form
            // stays visible and the loop goes on.
            QTest::mouseClick(f->ok, Qt::LeftButton);
            EXPECT_TRUE(f->isVisible());
            QTest::mouseClick(f->ok, Qt::LeftButton);
        });
        // Never hang: end the loop with another result if the clicks did not.
        QTimer::singleShot(120000, f, [f] { f->SetModalResult(mrAbort); });
    };
    // mrOk, not mrAbort, shows that the second click ended the loop before the guard timer fired.
    EXPECT_EQ(f->ShowModal(), mrOk);
    EXPECT_EQ(queries, 2);
    // OnShow fires once for the whole modal run, refused close included.
    EXPECT_EQ(shows, 1);
    EXPECT_FALSE(f->isVisible());
    delete f;
}

TEST_F(FormsTest, ShowModalOfAVisibleFormIsRefused) {
    auto* f = createForm<OkForm>(nullptr);
    f->Show();
    // A form already on screen cannot be made modal. The refusal comes before the provider gets a
    // request, so nothing is recorded.
    EXPECT_THROW(f->ShowModal(), std::logic_error);
    EXPECT_TRUE(dialogs->shown().empty());
    delete f;
}

TEST_F(FormsTest, KeyPreviewSeesKeysBeforeTheFocusedControl) {
    auto* f = createForm<OkForm>(nullptr);
    auto* edit = new Edit(f);
    f->SetKeyPreview(true);
    std::string seen;
    // With KeyPreview on, the form sees each character before the focused edit; setting key to 0
    // keeps it from the edit.
    f->OnKeyPress = [&](Component*, char& key) {
        seen += key;
        if (key == 'x') key = 0;  // swallowed: the edit never gets it
    };
    f->Show();
    f->activateWindow();
    edit->setFocus();
    QTest::keyClicks(edit, "axb");
    EXPECT_EQ(seen, "axb");
    EXPECT_EQ(edit->Text(), "ab");
    // Esc presses the cancel button.
    int cancels = 0;
    f->cancel->OnClick = [&](Component*) { ++cancels; };
    QTest::keyClick(edit, Qt::Key_Escape);
    // Esc passes through the preview as character 0x1B before it presses the cancel button.
    EXPECT_EQ(seen, "axb\x1b");
    EXPECT_EQ(cancels, 1);
    delete f;
}

TEST_F(FormsTest, DialogBorderKeepsItsSizeAndAlignedPanelsFillTheForm) {
    auto* f = createForm<Form>(nullptr);
    f->SetBorderStyle(BorderStyle::bsDialog);
    f->SetClientWidth(460);
    f->SetClientHeight(254);
    auto* top = new Panel(f);
    top->SetHeight(129);
    top->SetAlign(Align::alTop);
    auto* bottom = new Panel(f);
    bottom->SetHeight(41);
    bottom->SetAlign(Align::alBottom);
    auto* memo = new Memo(f);
    memo->SetAlign(Align::alClient);
    f->Show();
    // bsDialog fixes the window size: after Show, the minimum and maximum sizes are equal.
    EXPECT_EQ(f->minimumSize(), f->maximumSize());
    EXPECT_EQ(f->ClientWidth(), 460);
    // Growing in code is still possible; the children follow.
    f->SetClientHeight(300);
    app.ProcessMessages();
    EXPECT_EQ(f->ClientHeight(), 300);
    // With a client area of 460x300, top takes rows 0 to 129 and bottom the last 41 rows from 259.
    // The alClient memo gets 300-129-41 = 130 rows, starting at 129.
    EXPECT_EQ(top->BoundsRect(), Rect::fromBounds(0, 0, 460, 129));
    EXPECT_EQ(bottom->BoundsRect(), Rect::fromBounds(0, 259, 460, 41));
    EXPECT_EQ(memo->BoundsRect(), Rect::fromBounds(0, 129, 460, 130));
    // A hidden aligned control gives its room to the others.
    top->SetVisible(false);
    // With top hidden, the memo starts at row 0 and gets 300-41 = 259 rows.
    EXPECT_EQ(memo->BoundsRect(), Rect::fromBounds(0, 0, 460, 259));
    delete f;
}

TEST_F(FormsTest, ScreenCentreIsAppliedAtTheFirstShow) {
    auto* f = createForm<Form>(nullptr);
    f->SetBounds(3, 4, 551, 302);
    f->SetPosition(Position::poScreenCenter);
    f->SetDefaultMonitor(DefaultMonitor::dmPrimary);
    // Placement waits for the first Show, so the set Left of 3 still holds.
    EXPECT_EQ(f->Left(), 3);
    f->Show();
    const Monitor m = Screen::instance().PrimaryMonitor();
    // Centred on the primary monitor: monitor left plus (monitor width - 551)/2 in integer
    // division, and likewise for the top.
    EXPECT_EQ(f->Left(), m.Left() + (m.Width() - 551) / 2);
    EXPECT_EQ(f->Top(), m.Top() + (m.Height() - 302) / 2);
    // Later shows keep the place the form has.
    f->Hide();
    f->SetLeft(10);
    f->Show();
    // A later Show does not centre again: the Left set while the form was hidden stays.
    EXPECT_EQ(f->Left(), 10);
    delete f;
}

TEST_F(FormsTest, LifecycleEventsFireOnceEach) {
    class Owned : public Form {
    public:
        Owned(Component* owner, std::vector<std::string>& log) : Form(owner), log_(log) {}
        // The expected log has exactly one OnDestroy, placed before ~Owned.
        ~Owned() override {
            DoDestroy();  // its OnDestroy reads log_, which goes with this class
            log_.push_back("~Owned");
        }
        std::vector<std::string>& log_;
    };
    std::vector<std::string> log;
    auto* f = createForm<Owned>(nullptr, log);
    f->OnShow = [&](Component*) { log.push_back("OnShow"); };
    f->OnHide = [&](Component*) { log.push_back("OnHide"); };
    f->OnDestroy = [&](Component* s) { static_cast<Owned*>(s)->log_.push_back("OnDestroy"); };
    f->Show();
    // A second Show of a form already visible fires no second OnShow.
    f->Show();
    f->Hide();
    delete f;
    EXPECT_EQ(log, (std::vector<std::string>{"OnShow", "OnHide", "OnDestroy", "~Owned"}));
}
