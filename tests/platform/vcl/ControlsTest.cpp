#include "platform/vcl/StdCtrls.h"

#include <gtest/gtest.h>

#include <QTest>
#include <stdexcept>

#include "platform/vcl/Application.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"

using namespace tolva::vcl;

namespace {

class ControlsTest : public ::testing::Test {
protected:
    ScopedScriptedDialogs dialogs;
    Application& app = Application::instance();
    Form* form = createForm<Form>(nullptr);
    void TearDown() override {
        delete form;
        app.OnException = nullptr;
        app.OnHint = nullptr;
    }
};

}  // namespace

TEST_F(ControlsTest, EditChangesInCodeFireOnChangeAndReachTheCaller) {
    auto* edtPath = new Edit(form);
    edtPath->SetText("127.0.0.1");
    int changes = 0;
    edtPath->OnChange = [&](Component*) { ++changes; };
    edtPath->SetText("/data/db.fdb");
    edtPath->SetText("/data/db.fdb");  // unchanged: no event
    EXPECT_EQ(changes, 1);
    // Typing fires it per character.
    form->Show();
    QTest::keyClicks(edtPath, "x");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(edtPath->Text(), "/data/db.fdbx");
    // An exception thrown for a change made in code goes to the code that made it.
    edtPath->OnChange = [](Component*) { throw std::runtime_error("no"); };
    EXPECT_THROW(edtPath->SetText("y"), std::runtime_error);
    EXPECT_EQ(edtPath->Text(), "y");
}

TEST_F(ControlsTest, VisibleIsThePropertyNotWhatIsOnScreen) {
    auto* lbDate = new Label(form);
    auto* lbCount = new Label(form);
    lbCount->SetVisible(false);
    EXPECT_TRUE(lbDate->Visible());  // the form is hidden, the label's property says visible
    EXPECT_FALSE(lbDate->isVisible());
    form->Show();
    EXPECT_TRUE(lbDate->isVisible());
    EXPECT_FALSE(lbCount->isVisible());
    lbCount->SetVisible(true);
    EXPECT_TRUE(lbCount->isVisible());
    // A control made while its form is on screen shows at once.
    auto* late = new Button(form);
    EXPECT_TRUE(late->isVisible());
}

TEST_F(ControlsTest, MemoLinesBreakAtAnyLineEnd) {
    auto* memo = new Memo(form);
    struct Case { std::string text; std::vector<std::string> lines; };
    const Case cases[] = {
        {"a\rb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        memo->SetText(c.text);
        EXPECT_EQ(memo->Lines(), c.lines) << c.text;
    }
    memo->Clear();
    memo->LinesAdd("INSERT INTO T VALUES (1)");
    memo->LinesAdd("COMMIT");
    EXPECT_EQ(memo->Text(), "INSERT INTO T VALUES (1)\r\nCOMMIT\r\n");
    memo->SetScrollBars(ScrollStyle::ssVertical);
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(ControlsTest, ProgressBarPositionStaysInRange) {
    auto* pb = new ProgressBar(form);
    pb->SetMax(3);
    struct Case { int set; int got; };
    for (auto c : {Case{2, 2}, Case{5, 3}, Case{-1, 0}}) {
        pb->SetPosition(c.set);
        EXPECT_EQ(pb->Position(), c.got) << c.set;
    }
    pb->SetPosition(0);
    pb->SetStep(1);
    pb->StepIt();
    EXPECT_EQ(pb->Position(), 1);
}

TEST_F(ControlsTest, HintShowsTheShortPartAndReportsTheLongOne) {
    auto* b = new Button(form);
    b->SetHint("Beendet den Dialog|Schliesst das Fenster");
    EXPECT_EQ(b->toolTip(), "Beendet den Dialog");
    std::string hint;
    app.OnHint = [&](Component*) { hint = app.Hint(); };
    form->Show();
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(b, &enter);
    EXPECT_EQ(hint, "Schliesst das Fenster");
    b->SetShowHint(false);
    EXPECT_TRUE(b->toolTip().isEmpty());
}

TEST_F(ControlsTest, OwnedComponentsAreDestroyedWithTheirOwner) {
    auto* panel = new Panel(form);
    auto* inPanel = new Label(form, panel);  // owned by the form, child widget of the panel
    auto* timer = new Timer(panel);
    QPointer<QWidget> label(inPanel);
    EXPECT_EQ(inPanel->Parent(), panel);
    EXPECT_EQ(inPanel->Owner(), form);
    EXPECT_EQ(form->ComponentCount(), 2);
    // Deleting the panel deletes its child widget, which leaves its owner's list.
    delete panel;
    EXPECT_TRUE(label.isNull());
    EXPECT_EQ(form->ComponentCount(), 0);
    (void)timer;
}

TEST_F(ControlsTest, LabelGrowsWithItsCaption) {
    auto* l = new Label(form);
    l->SetCaption("Datum");
    const int shortWidth = l->Width();
    l->SetCaption("Datum der Aktualisierung");
    EXPECT_GT(l->Width(), shortWidth);
    l->SetAutoSize(false);
    l->SetWidth(40);
    l->SetCaption("Datum der Aktualisierung und noch mehr");
    EXPECT_EQ(l->Width(), 40);
    EXPECT_EQ(l->Caption(), "Datum der Aktualisierung und noch mehr");
}

// A font change refits an auto-sized label (bold, larger, back again); a fixed one keeps its size;
// a wrapping one keeps its width and takes the height the new font needs.
TEST_F(ControlsTest, LabelRefitsWhenItsFontChanges) {
    auto fits = [](Label* l) {
        const QSize need = QFontMetrics(l->font()).size(0, QString::fromStdString(l->Caption()));
        return need.width() <= l->Width() && need.height() <= l->Height();
    };
    auto* l = new Label(form);
    l->SetCaption("support@tolva.example");
    const int plainWidth = l->Width();
    l->GetFont().SetStyle(fsBold | fsUnderline);
    EXPECT_TRUE(fits(l)) << "bold: " << l->Width();
    EXPECT_GT(l->Width(), plainWidth);
    l->GetFont().SetSize(14);
    EXPECT_TRUE(fits(l)) << "larger: " << l->Width() << "x" << l->Height();
    l->GetFont().SetSize(8);
    l->GetFont().SetStyle(0);
    EXPECT_EQ(l->Width(), plainWidth) << "back to the plain font";

    auto* fixed = new Label(form);
    fixed->SetAutoSize(false);
    fixed->SetBounds(0, 0, 40, 13);
    fixed->SetCaption("Datum der Aktualisierung");
    fixed->GetFont().SetStyle(fsBold);
    EXPECT_EQ(fixed->Width(), 40);
    EXPECT_EQ(fixed->Height(), 13);

    auto* wrapped = new Label(form);
    wrapped->SetWordWrap(true);
    wrapped->SetWidth(120);
    wrapped->SetCaption("Verhindern Sie bitte den Schreibzugriff auf die Tolva-Datenbank");
    const int plainHeight = wrapped->Height();
    wrapped->GetFont().SetSize(16);
    EXPECT_EQ(wrapped->Width(), 120);
    EXPECT_GT(wrapped->Height(), plainHeight);
    EXPECT_GE(wrapped->Height(), wrapped->heightForWidth(120));
}

// A counter label with a redraw interval: every caption is its Caption() at once, the text on the
// window follows at most once per interval, and the last caption is drawn when the interval ends.
TEST_F(ControlsTest, LabelWithRedrawIntervalDrawsTheLatestCaptionAtItsPace) {
    auto* lbCount = new Label(form);
    lbCount->SetRedrawInterval(std::chrono::milliseconds(1500));  // long: a busy machine must not end it early
    form->Show();
    lbCount->SetCaption("10");
    EXPECT_EQ(lbCount->text().toStdString(), "10");  // nothing drawn within the interval yet
    lbCount->SetCaption("20");
    lbCount->SetCaption("30");
    EXPECT_EQ(lbCount->Caption(), "30");
    EXPECT_EQ(lbCount->text().toStdString(), "10");
    QTest::qWait(20);
    EXPECT_EQ(lbCount->text().toStdString(), "10");
    EXPECT_TRUE(QTest::qWaitFor([&] { return lbCount->text() == "30"; }, 120000));  // a hang guard only

    // Hidden, or without an interval, a label draws every caption at once.
    lbCount->SetCaption("40");
    lbCount->SetVisible(false);
    lbCount->SetCaption("50");
    EXPECT_EQ(lbCount->text().toStdString(), "50");
    auto* lbTotal = new Label(form);
    lbTotal->SetCaption("1");
    lbTotal->SetCaption("2");
    EXPECT_EQ(lbTotal->text().toStdString(), "2");
}
