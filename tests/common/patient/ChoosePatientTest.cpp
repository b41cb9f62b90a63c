// The modal patient chooser worked as a person would, through its own modal loop: the surname
// look-up, Enter with one and with two matching patients, the grid's Enter and double-click, and
// the buttons. A picture goes to /tmp/patientsel/.
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "common/controls/TolvaDBGrid.h"
#include "common/patient/ChoosePatient.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Dialogs.h"
#include "tests/support/Pictures.h"

namespace tolva::patient {
namespace {

// Fixture shared by the tests below: SetUp fills the chooser's patient table, and runChooser
// drives the modal form the way a person would. The five rows are picked so that "Ab" matches one
// patient (12). "Me" matches two rows with the exact surname "Meier" (11 and 13). Row 14 differs
// from them only in case.
class ChoosePatient : public ::testing::Test {
protected:
    void SetUp() override
    {
        vcl::Application::instance();
        auto& p = data.Patients;
        // The fields must be defined before Open. Rows can only be appended after Open.
        p.AddFieldDef("ID", mem::FieldType::Integer);
        p.AddFieldDef("TITEL", mem::FieldType::String, 20);
        p.AddFieldDef("NAME", mem::FieldType::String, 40);
        p.AddFieldDef("VORNAME", mem::FieldType::String, 40);
        p.AddFieldDef("GEBURTSDATUM", mem::FieldType::String, 10);
        p.Open();
        const struct {
            int id;
            const char* title;
            const char* name;
            const char* first;
        } rows[] = {{11, "Dr.", "Meier", "Hans"}, {12, "", "Abel", "Anna"}, {13, "", "Meier", "Greta"},
                    {14, "", "meier", "Klein"}, {15, "", "Zander", "Zoe"}};
        for (const auto& r : rows) {
            p.Append();
            p.FieldByName("ID").SetAsInteger(r.id);
            p.FieldByName("TITEL").SetAsString(r.title);
            p.FieldByName("NAME").SetAsString(r.name);
            p.FieldByName("VORNAME").SetAsString(r.first);
            // Every row gets the same birth date.
            p.FieldByName("GEBURTSDATUM").SetAsString("01.01.1950");
            p.Post();
        }
    }

    // Shows the chooser modally; `work` runs once its loop runs, as the person in front of it.
    int runChooser(std::function<void(TChoosePatientForm&)> work)
    {
        // Lives for the whole call, so the handler below is in place when ShowModal asks for a
        // modal form.
        vcl::ScopedScriptedDialogs dialogs;
        std::unique_ptr<TChoosePatientForm> form(vcl::createForm<TChoosePatientForm>(nullptr, data));
        // The handler runs instead of a plain modal show. Both timers fire only after
        // request.runModal has started the loop, so `work` acts on a form that is really modal.
        // The 120 s abort makes a test whose `work` never closes the form fail instead of hanging.
        // Both timers take the chooser as context, so they are dropped if it goes away first.
        dialogs->setHandler([&](const vcl::DialogRequest& request) {
            EXPECT_EQ(request.kind, vcl::DialogRequest::Kind::ModalForm);
            auto* chooser = dynamic_cast<TChoosePatientForm*>(vcl::Form::ModalForm());
            // `work` is captured by reference. This holds because runModal blocks inside the
            // handler while runChooser's frame is still alive.
            QTimer::singleShot(0, chooser, [&, chooser] { work(*chooser); });
            QTimer::singleShot(120000, chooser, [chooser] { chooser->SetModalResult(vcl::mrAbort); });  // never hang
            return request.runModal();
        });
        // ShowModal returns the modal result that the buttons, Enter or the abort timer set. By
        // then the form must be hidden again.
        const int result = form->ShowModal();
        EXPECT_FALSE(form->isVisible());
        return result;
    }

    static void chooseSurname(TChoosePatientForm& form, const char* name)
    {
        // Focus comes first so the typed keys reach the look-up and not another control.
        form.dblcPatient_Name->setFocus();
        QTest::keyClicks(form.dblcPatient_Name, name);  // the look-up searches as the person types
    }

    // After an accepted choice, the Details cursor stands on the chosen patient. For example, "Ab"
    // then Enter leaves it on 12.
    int chosenID() { return data.Details.FieldByName("ID").AsInteger(); }

    TPatientSelectionData data;
};

TEST_F(ChoosePatient, LooksLikeItsDefinition)
{
    std::unique_ptr<TChoosePatientForm> form(vcl::createForm<TChoosePatientForm>(nullptr, data));
    EXPECT_EQ(form->Caption(), "Wählen Sie einen Patienten aus");
    EXPECT_EQ(form->GetBorderStyle(), vcl::BorderStyle::bsDialog);
    EXPECT_EQ(form->GetBorderIcons(), 0u);
    EXPECT_EQ(form->ClientWidth(), 729);
    EXPECT_EQ(form->ClientHeight(), 167);
    EXPECT_EQ(form->btnOK->Caption(), "Ok");
    EXPECT_EQ(form->btnESC->Caption(), "A&bbrechen");
    // One line per column as field, width and title separated by tabs, with CRLF between lines and
    // none after the last.
    EXPECT_EQ(form->dbgPatient_Details->SelectedText(),
              "TITEL\t30\tTitel\r\nNAME\t30\tName\r\nVORNAME\t30\tVorname\r\nGEBURTSDATUM\t10\tGeburtsdatum\r\n"
              "ID\t10\tTolva ID");
    // Distinct surnames in the platform's text order (case folded, exact duplicates once).
    ASSERT_EQ(form->dblcPatient_Name->count(), 4);
    EXPECT_EQ(form->dblcPatient_Name->itemText(0), QString("Abel"));
    EXPECT_EQ(form->dblcPatient_Name->itemText(3), QString("Zander"));
    EXPECT_EQ(form->dbgPatient_Details->model()->rowCount(), 0);  // nothing chosen yet

    // Setting the text directly fills the grid without a modal loop. The lowercase "meier" row
    // stays out, so two rows remain.
    form->dblcPatient_Name->setCurrentText("Meier");
    EXPECT_EQ(form->dbgPatient_Details->model()->rowCount(), 2);  // exact surname only
    form->show();
    // Events are processed before grabbing so the picture shows the painted form.
    QApplication::processEvents();
    form->grab().save(QString::fromStdString(test::picturePath("choosepatient.png").string()));
}

TEST_F(ChoosePatient, EnterInTheLookUpWithOneMatchChoosesIt)
{
    const int result = runChooser([&](TChoosePatientForm& form) {
        // Only Abel matches "Ab", so Enter closes with mrOk at once.
        chooseSurname(form, "Ab");
        QTest::keyClick(form.dblcPatient_Name, Qt::Key_Return);
    });
    EXPECT_EQ(result, vcl::mrOk);
    EXPECT_EQ(chosenID(), 12);
}

TEST_F(ChoosePatient, EnterInTheLookUpWithTwoMatchesMovesToTheGrid)
{
    bool gridFocused = false;
    const int result = runChooser([&](TChoosePatientForm& form) {
        chooseSurname(form, "Me");
        QTest::keyClick(form.dblcPatient_Name, Qt::Key_Return);
        // Read inside `work` because the focus is only meaningful while the form is still open.
        gridFocused = form.focusWidget() == form.dbgPatient_Details;
        EXPECT_TRUE(form.isVisible());  // still open
        // The grid starts on the first "Meier" row (11); Down moves to 13 and Return accepts it.
        QTest::keyClick(form.dbgPatient_Details, Qt::Key_Down);
        QTest::keyClick(form.dbgPatient_Details, Qt::Key_Return);
    });
    EXPECT_TRUE(gridFocused);
    EXPECT_EQ(result, vcl::mrOk);
    EXPECT_EQ(chosenID(), 13);
}

TEST_F(ChoosePatient, DoubleClickAndButtonsGiveTheirResults)
{
    EXPECT_EQ(runChooser([&](TChoosePatientForm& form) {
                  chooseSurname(form, "Me");
                  auto& grid = *form.dbgPatient_Details;
                  // The centre of row 1, column 1, which is the second Meier row (13).
                  const QPoint row2 = grid.visualRect(grid.model()->index(1, 1)).center();
                  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, row2);  // the first click of the two
                  QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, row2);
              }),
              vcl::mrOk);
    EXPECT_EQ(chosenID(), 13);
    // Neither button run types a surname first; OK still gives mrOk and Abbrechen gives mrCancel.
    EXPECT_EQ(runChooser([&](TChoosePatientForm& form) { QTest::mouseClick(form.btnOK, Qt::LeftButton); }), vcl::mrOk);
    EXPECT_EQ(runChooser([&](TChoosePatientForm& form) { QTest::mouseClick(form.btnESC, Qt::LeftButton); }),
              vcl::mrCancel);
}

}  // namespace
}  // namespace tolva::patient
