/*
 * Holds the state changes of the typed fields and the clearing of each kind's record between two
 * parsed records. Every typed field carries a value, a NULL mark and an assigned mark: Set gives
 * an assigned value, SetNull an assigned NULL, and the Clear variants return to an unassigned
 * state with a placeholder value. The record Clear functions apply these resets to each field of
 * their kind while leaving the per-file date fields as they are.
 */
#include "tarvex/abdata/AbdataRecords.h"

#include <utility>

namespace tolva::abdata {

void TGenString::Set(std::string value) {
    Value = std::move(value);
    IsNull = false;
    Assigned = true;
}

// An assigned NULL: the field was carried but empty, so the writer binds NULL and does not take
// the stored value in an update merge.
void TGenString::SetNull() {
    Value.clear();
    IsNull = true;
    Assigned = true;
}

// Back to the unassigned NULL a field starts with; in an update merge such a field takes the
// stored row's value.
void TGenString::Clear() {
    Value.clear();
    IsNull = true;
    Assigned = false;
}

std::optional<std::string> TGenString::AsOptional() const {
    if (IsNull) return std::nullopt;
    return Value;
}

void TGenInteger::Set(std::int32_t value) {
    Value = value;
    IsNull = false;
    Assigned = true;
}

void TGenInteger::SetNull() {
    Value = -1;
    IsNull = true;
    Assigned = true;
}

void TGenInteger::Clear() {
    Value = -1;
    IsNull = true;
    Assigned = false;
}

// Unassigned but not NULL: an insert binds 0, while an update merge still replaces it with the
// stored value because Assigned is false.
void TGenInteger::ClearToZero() {
    Value = 0;
    IsNull = false;
    Assigned = false;
}

std::optional<std::int32_t> TGenInteger::AsOptional() const {
    if (IsNull) return std::nullopt;
    return Value;
}

void TGenDouble::Set(double value) {
    Value = value;
    IsNull = false;
    Assigned = true;
}

// Unlike the other SetNull functions the value is kept; with IsNull set the writer binds NULL and
// never reads it.
void TGenDouble::SetNull() {
    IsNull = true;
    Assigned = true;
}

// The placeholders differ (-1.0 for a decimal, 0 for a date), but a merge compares no values while
// both sides are NULL.
void TGenDouble::ClearDecimal() {
    Value = -1.0;
    IsNull = true;
    Assigned = false;
}

void TGenDouble::ClearDate() {
    Value = 0.0;
    IsNull = true;
    Assigned = false;
}

std::optional<double> TGenDouble::AsOptional() const {
    if (IsNull) return std::nullopt;
    return Value;
}

// The date fields (DATE_CHANGE, GUELTIG_AB) are set once per file and survive every clearing.

void TLAE_APO::Clear() {
    LAE_APO_KEY.clear();
    BEZEICHNUNG.clear();
}

void TADR_APO::Clear() {
    ADR_APO_KEY.clear();
    BEZEICHNUNG.clear();
    LAE_APO_IDX.clear();
}

void TDAR_APO::Clear() {
    DAR_APO_KEY.clear();
    KURZFORM.clear();
    BEZEICHNUNG.clear();
}

void TWAR_APO::Clear() {
    WAR_APO_KEY.clear();
    BEZEICHNUNG.clear();
}

void TPAC_APO_MAIN::Clear() { PZN.Clear(); }

void TPAC_APO::Clear() {
    for (TGenString* s : {&PZN, &EINHEIT, &KURZNAME, &LANGNAME, &ADR_ANBIETER_IDX, &ADR_HERSTELLER_IDX,
                          &DAR_APO_IDX, &WAR_APO_IDX, &MENGE_PACKUNGSGROESSE})
        s->Clear();
    for (TGenInteger* i :
         {&ARTIKELTYP, &APO_EK, &APO_VK, &APO_VK_empfohlen, &AMPreisV_AMG, &AMPreisV_SGB, &Bedingte_Erstatt_FAM,
          &GROSSHANDEL_EK, &HM_ZUM_VERBRAUCH, &GENERIKUM, &KRANKENHAUS_EK, &LIFESTYLE, &MWST, &RAB_APO,
          &RABWERT_ANBIETER, &RABWERT_GENERIKUM, &RABWERT_PREISMORA, &IMPORT_REIMPORT, &VERTRIEBSSTATUS,
          &VERKEHRSSTATUS, &ZUZFREI_31SGB_FEB, &DELETED})
        i->Clear();
    // An inserted package without fields 97 or A0 writes 0 there, not NULL.
    FESTBETRAG.ClearToZero();
    RABWERT_130A_2_SGB.ClearToZero();
    GDat_VERTRIEBSSTATUS.ClearDate();
    GDat_VERKEHRSSTATUS.ClearDate();
    GDat_PREISE.ClearDate();
}

void TPGR2_APO::Clear() {
    PZN.Clear();
    TYP.Clear();
    EINHEIT.Clear();
    MENGE_PACKUNGSGROESSE.Clear();
    DELETED.Clear();
}

void TH3_PREIS::Clear() {
    for (TGenString* s : {&PZN, &KEY_STO_BEZUGSSTOFF, &BEZUGSTOFF_NAME, &EINHEIT, &KEY_TLG, &ZAEHLER_TLUG, &KEY_FG})
        s->Clear();
    for (TGenDouble* d : {&PZN_PREIS, &MG_PREIS, &BEZUGSTOFFMENGE_PZN, &MOLARE_MASSE}) d->ClearDecimal();
    ERMITTLUNG_ZG_PREIS.Clear();
    DELETED.Clear();
}

void TH3_FAM_GRUPPE::Clear() {
    KEY_FG.Clear();
    FAKTOR_VERWURFSLIMIT.ClearDecimal();
    DELETED.Clear();
}

void TH3_TL_GRUPPE::Clear() {
    KEY_TLG.Clear();
    ZAEHLER_TLUG.Clear();
    EINHEIT_ABGETEILT.ClearDecimal();
    MG_PREIS.ClearDecimal();
    DELETED.Clear();
}

}  // namespace tolva::abdata
