#pragma once
// The modal patient chooser "Wählen Sie einen Patienten aus": a surname look-up over the client's
// patients and a grid of the patients with that surname. ShowModal answers 1 (OK) or 2 (Cancel); the
// chosen patient is the current row of the selection data's Details table. GUI thread only.
#include <QComboBox>
#include <cstdint>
#include <string>
#include <vector>

#include "common/forms/BaseForms.h"
#include "platform/memtable/MemTable.h"
#include "platform/vcl/StdCtrls.h"

namespace tolva::controls {
class TTolvaDBGrid;
}

namespace tolva::patient {

// The client's patient-selection data: the patients to choose from (Patients, with at least the
// fields ID, TITEL, NAME, VORNAME and GEBURTSDATUM, filled by the client) and the patients whose
// surname was chosen (Details, rebuilt by SelectSurname with Patients' fields, in Patients' order).
class TPatientSelectionData {
public:
    mem::MemTable Patients{"Patients"};
    mem::MemTable Details{"Details"};

    // The distinct surnames of Patients, sorted as the platform compares texts.
    std::vector<std::string> Surnames();
    // Details := the patients whose NAME equals `surname` exactly; its cursor on the first.
    void SelectSurname(const std::string& surname);
};

// The patient the unit keeps for the client; the chooser's own handlers do not fill it.
struct TPatientRecord {
    std::int32_t ID = 0;
    std::string Name;
    std::string Vorname;
};
TPatientRecord& ChosenPatientRecord();

using TDBLookupComboBox = vcl::ControlT<QComboBox>;

class TChoosePatientForm : public forms::TBase_Language_Form {
public:
    TChoosePatientForm(vcl::Component* owner, TPatientSelectionData& data);
    ~TChoosePatientForm() override;

    TDBLookupComboBox* dblcPatient_Name = nullptr;
    controls::TTolvaDBGrid* dbgPatient_Details = nullptr;
    vcl::Button* btnOK = nullptr;
    vcl::Button* btnESC = nullptr;

    // Key handlers: the key is a Qt key code; they set it to 0 when they consume it.
    void dblcPatient_NameKeyDown(int& key);
    void dbgPatient_DetailsKeyDown(int& key);
    void dbgPatient_DetailsDblClick();
    void btnOKClick();
    void btnESCClick();

protected:
    void CreateComponents() override;

private:
    void surnameChosen(const QString& surname);

    TPatientSelectionData& data_;
};

}  // namespace tolva::patient
