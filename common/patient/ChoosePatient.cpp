/*
 * Implements the modal patient chooser: Surnames fills the surname combo box, and each surname
 * chosen there makes SelectSurname rebuild the Details table that the grid shows. Key presses of
 * the combo box and the grid pass through KeyDownFilter to the form's key handlers, which consume
 * Enter and set the modal result. Double-click and OK also answer OK, and Cancel answers Cancel.
 * CreateComponents must run before any handler, since it creates the controls they use. The
 * selection data must outlive the form, which holds it by reference.
 */
#include "common/patient/ChoosePatient.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "common/controls/TolvaDBGrid.h"
#include "platform/base/StrUtils.h"

namespace tolva::patient {
namespace {

// Hands the key presses of one control to a handler before the control sees them.
class KeyDownFilter : public QObject {
public:
    KeyDownFilter(QObject* parent, vcl::Component* sender, std::function<void(int&)> handler)
        : QObject(parent), sender_(sender), handler_(std::move(handler))
    {
    }

protected:
    // Only key presses go to the handler; any other event takes the base path. The handler gets
    // the Qt key code by reference, and a handler that sets it to 0 makes the filter return true,
    // which stops the event before the control sees it.
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, e);
        int key = static_cast<QKeyEvent*>(e)->key();
        vcl::guarded(sender_, [&] { handler_(key); });
        return key == 0;
    }

private:
    vcl::Component* sender_;
    std::function<void(int&)> handler_;
};

bool isEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

}  // namespace

// Walks every record of Patients by record number, counted from 1 here, and keeps the NAME values
// that hold a string; other value kinds are skipped. An inactive Patients gives an empty list.
std::vector<std::string> TPatientSelectionData::Surnames()
{
    std::vector<std::string> names;
    if (!Patients.Active())
        return names;
    const int field = Patients.FieldByName("NAME").Index();
    for (int recNo = 1; recNo <= Patients.RecordCount(); ++recNo) {
        const mem::Value& v = Patients.ValueAt(recNo, field);
        if (const auto* s = std::get_if<std::string>(&v))
            names.push_back(*s);
    }
    // Orders by the platform's text comparison and breaks its ties by byte order. Names that
    // compare equal but differ in bytes therefore sit next to each other in a fixed order. Unique
    // then drops only exact duplicates, so it keeps both "Meier" and "MEIER" even if the
    // comparison ignores case.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int c = base::AnsiCompareText(a, b);
        return c != 0 ? c < 0 : a < b;
    });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Details is closed and given Patients' field definitions on every call, so its columns match
// Patients even after Patients changed. Rows are then copied field by field from each Patients
// record whose NAME is a string equal to surname. The comparison is exact, so "meier" finds no row
// for "Meier".
void TPatientSelectionData::SelectSurname(const std::string& surname)
{
    Details.Close();
    Details.ClearFieldDefs();
    for (const auto& def : Patients.FieldDefs())
        Details.AddFieldDef(def.Name, def.DataType, def.Size);
    Details.Open();
    if (Patients.Active()) {
        const int name = Patients.FieldByName("NAME").Index();
        for (int recNo = 1; recNo <= Patients.RecordCount(); ++recNo) {
            const mem::Value& v = Patients.ValueAt(recNo, name);
            const auto* s = std::get_if<std::string>(&v);
            if (!s || *s != surname)
                continue;
            Details.Append();
            for (int f = 0; f < Patients.FieldCount(); ++f)
                Details.Fields(f).SetValue(Patients.ValueAt(recNo, f));
            Details.Post();
        }
    }
    // Leaves the cursor on the first copied row, which the grid shows as the chosen patient.
    Details.First();
}

// One record for the whole program, created on the first call; every caller gets a reference to
// the same object.
TPatientRecord& ChosenPatientRecord()
{
    static TPatientRecord record;
    return record;
}

TChoosePatientForm::TChoosePatientForm(vcl::Component* owner, TPatientSelectionData& data)
    : TBase_Language_Form(owner), data_(data)
{
}

TChoosePatientForm::~TChoosePatientForm()
{
    // The grid gives the details table its own scroll handler back before the table may go.
    if (dbgPatient_Details)
        dbgPatient_Details->SetSource(nullptr);
}

void TChoosePatientForm::CreateComponents()
{
    SetName("ChoosePatientForm");
    SetCaption("Wählen Sie einen Patienten aus");
    SetBorderStyle(vcl::BorderStyle::bsDialog);
    SetBorderIcons(0);
    SetPosition(vcl::Position::poOwnerFormCenter);
    SetClientWidth(729);
    SetClientHeight(167);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);

    dblcPatient_Name = new TDBLookupComboBox(this, this);
    dblcPatient_Name->SetName("dblcPatient_Name");
    dblcPatient_Name->setEditable(false);  // typing searches the list, as a look-up does
    layout->addWidget(dblcPatient_Name);

    dbgPatient_Details = new controls::TTolvaDBGrid(this, this);
    dbgPatient_Details->SetName("dbgPatient_Details");
    dbgPatient_Details->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(dbgPatient_Details, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnOK = new vcl::Button(this, this);
    btnOK->SetName("btnOK");
    btnOK->SetCaption("Ok");
    btnESC = new vcl::Button(this, this);
    btnESC->SetName("btnESC");
    btnESC->SetCaption("A&bbrechen");
    buttons->addWidget(btnOK);
    buttons->addWidget(btnESC);
    layout->addLayout(buttons);

    // The details grid follows the chosen surname; until one is chosen it is empty.
    if (!data_.Details.Active())
        data_.SelectSurname({});
    dbgPatient_Details->SetMemTable(data_.Details);
    // Each line names a field, a width and a title, separated by tabs; the grid shows these five
    // columns of Details.
    dbgPatient_Details->SetSelectedText("TITEL\t30\tTitel\r\nNAME\t30\tName\r\nVORNAME\t30\tVorname\r\n"
                                        "GEBURTSDATUM\t10\tGeburtsdatum\r\nID\t10\tTolva ID");
    for (const std::string& name : data_.Surnames())
        dblcPatient_Name->addItem(QString::fromStdString(name));
    // No surname is preset, so the grid keeps what SelectSurname({}) produced until the user
    // chooses. Because this runs before the signal is connected, clearing the index here does not
    // call surnameChosen.
    dblcPatient_Name->setCurrentIndex(-1);
    QObject::connect(dblcPatient_Name, &QComboBox::currentTextChanged, this,
                     [this](const QString& surname) { vcl::guarded(this, [&] { surnameChosen(surname); }); });

    dblcPatient_Name->installEventFilter(
        new KeyDownFilter(this, dblcPatient_Name, [this](int& key) { dblcPatient_NameKeyDown(key); }));
    dbgPatient_Details->installEventFilter(
        new KeyDownFilter(this, dbgPatient_Details, [this](int& key) { dbgPatient_DetailsKeyDown(key); }));
    dbgPatient_Details->OnDblClick = [this](vcl::Component*) { dbgPatient_DetailsDblClick(); };
    btnOK->OnClick = [this](vcl::Component*) { btnOKClick(); };
    btnESC->OnClick = [this](vcl::Component*) { btnESCClick(); };
}

void TChoosePatientForm::surnameChosen(const QString& surname)
{
    // Refresh is needed after the rebuild, since Details was closed and reopened underneath the
    // grid.
    data_.SelectSurname(surname.toStdString());
    dbgPatient_Details->Refresh();
}

void TChoosePatientForm::dblcPatient_NameKeyDown(int& key)
{
    if (!isEnter(key))
        return;
    // With exactly one matching patient, Enter takes that patient at once. With none or several,
    // for example two "Meier" rows, focus moves to the grid so the user picks a row. Setting key
    // to 0 makes KeyDownFilter swallow the press.
    key = 0;
    if (data_.Details.Active() && data_.Details.RecordCount() == 1)
        SetModalResult(vcl::mrOk);
    else
        dbgPatient_Details->setFocus(Qt::TabFocusReason);
}

void TChoosePatientForm::dbgPatient_DetailsKeyDown(int& key)
{
    if (!isEnter(key))
        return;
    key = 0;
    // Enter in the grid answers OK for its current row; zeroing the key keeps the grid from
    // handling Enter itself.
    SetModalResult(vcl::mrOk);
}

void TChoosePatientForm::dbgPatient_DetailsDblClick()
{
    SetModalResult(vcl::mrOk);
}

void TChoosePatientForm::btnOKClick()
{
    SetModalResult(vcl::mrOk);
}

void TChoosePatientForm::btnESCClick()
{
    SetModalResult(vcl::mrCancel);
}

}  // namespace tolva::patient
