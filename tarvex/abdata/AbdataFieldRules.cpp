/*
 * Builds, for each ABDATA kind, the rules used to read its records. Each FieldRule gives a field
 * code, a type, the handling of an empty value and one or two accessors into the TAbdataRecords
 * bundle where the value is stored. Each KindRules adds the field that ends an insert record, a
 * key field code and a flag that only TLG_HA3 sets. It also holds three callbacks: one clears the
 * kind's records, one stamps a date and one sets the key from a value. rulesFor is the entry
 * point, and only PAC_APO's table depends on the file date.
 */
#include "tarvex/abdata/AbdataFieldRules.h"

#include <stdexcept>
#include <utility>

#include "tarvex/abdata/FileDate.h"

namespace tolva::abdata {

namespace {

// Accessors of one member of the records bundle, as plain function pointers.
#define TEXT_OF(rec, member) PlainTextTarget{[](TAbdataRecords& r) -> std::string& { return r.rec.member; }}
// The typed variants reach TGen wrappers, which carry IsNull and Set, whereas TEXT_OF reaches a
// plain std::string. The lambdas capture nothing, so each one converts to a plain function
// pointer.
#define STRING_OF(rec, member) StringTarget{[](TAbdataRecords& r) -> TGenString& { return r.rec.member; }}
#define INTEGER_OF(rec, member) IntegerTarget{[](TAbdataRecords& r) -> TGenInteger& { return r.rec.member; }}
#define DOUBLE_OF(rec, member) DoubleTarget{[](TAbdataRecords& r) -> TGenDouble& { return r.rec.member; }}

// These short aliases let each table row fit on one line.
constexpr auto T = FieldType::Text;
constexpr auto I = FieldType::Integer;
constexpr auto Dec = FieldType::Decimal;
constexpr auto Dt = FieldType::Date;
constexpr auto Req = EmptyRule::Required;
constexpr auto Null = EmptyRule::Null;
constexpr auto Fill = EmptyRule::Filler;
constexpr auto FDate = EmptyRule::FileDate;

// An empty value leaves the key untouched and reports failure.
bool plainKey(std::string& key, const std::string& value) {
    if (value.empty()) return false;
    key = value;
    return true;
}

// This is the same rule for typed keys, which are written through Set.
bool typedKey(TGenString& key, const std::string& value) {
    if (value.empty()) return false;
    key.Set(value);
    return true;
}

// The four simple kinds: plain texts, the date in DATE_CHANGE, the key in field 01.
template <auto Record, auto Key>
KindRules simpleKind(AbdataKind kind, std::vector<FieldRule> fields, std::string_view insertEndingField) {
    // The member pointers are template arguments, so the callbacks need no captures. All four
    // simple kinds use key field "01" and an unset flag, and they assign DATE_CHANGE directly
    // instead of calling Set.
    return {kind,
            std::move(fields),
            insertEndingField,
            "01",
            false,
            [](TAbdataRecords& r) { (r.*Record).Clear(); },
            [](TAbdataRecords& r, base::DateTime d) { (r.*Record).DATE_CHANGE = d; },
            [](TAbdataRecords& r, const std::string& v) { return plainKey((r.*Record).*Key, v); }};
}

KindRules laeApo() {
    // An insert record of this kind ends at field 02.
    return simpleKind<&TAbdataRecords::LAE_APO, &TLAE_APO::LAE_APO_KEY>(
        AbdataKind::LAE_APO,
        {{"01", T, Req, TEXT_OF(LAE_APO, LAE_APO_KEY)}, {"02", T, Req, TEXT_OF(LAE_APO, BEZEICHNUNG)}}, "02");
}

KindRules adrApo() {
    // Only codes 01, 02 and 07 have rules here, and 07 ends the insert record.
    return simpleKind<&TAbdataRecords::ADR_APO, &TADR_APO::ADR_APO_KEY>(
        AbdataKind::ADR_APO,
        {{"01", T, Req, TEXT_OF(ADR_APO, ADR_APO_KEY)},
         {"02", T, Req, TEXT_OF(ADR_APO, BEZEICHNUNG)},
         {"07", T, Req, TEXT_OF(ADR_APO, LAE_APO_IDX)}},
        "07");
}

KindRules darApo() {
    return simpleKind<&TAbdataRecords::DAR_APO, &TDAR_APO::DAR_APO_KEY>(
        AbdataKind::DAR_APO,
        {{"01", T, Req, TEXT_OF(DAR_APO, DAR_APO_KEY)},
         {"02", T, Req, TEXT_OF(DAR_APO, KURZFORM)},
         {"03", T, Req, TEXT_OF(DAR_APO, BEZEICHNUNG)}},
        "03");
}

KindRules warApo() {
    return simpleKind<&TAbdataRecords::WAR_APO, &TWAR_APO::WAR_APO_KEY>(
        AbdataKind::WAR_APO,
        {{"01", T, Req, TEXT_OF(WAR_APO, WAR_APO_KEY)}, {"02", T, Req, TEXT_OF(WAR_APO, BEZEICHNUNG)}}, "02");
}

KindRules pacApo(base::DateTime fileDate) {
    // A file dated on or after the cut-over uses the newer layout, which ends inserts at field 92
    // instead of 88.
    const bool fromCutOver = fileDate >= PackageCutOverDate();
    // Filler fields carry their own filler string as the last element. The date field I1 writes to
    // two targets, as PZN does.
    KindRules rules{
        AbdataKind::PAC_APO,
        {
            // PZN fills both records; the main record holds only the key.
            {"01", T, Req, STRING_OF(PAC_APO, PZN), STRING_OF(PAC_APO_MAIN, PZN)},
            {"64", I, Req, INTEGER_OF(PAC_APO, ARTIKELTYP)},
            {"26", T, Req, STRING_OF(PAC_APO, KURZNAME)},
            {"31", T, Null, STRING_OF(PAC_APO, LANGNAME)},
            {"44", T, Fill, STRING_OF(PAC_APO, ADR_ANBIETER_IDX), std::nullopt, "_____"},
            {"66", T, Fill, STRING_OF(PAC_APO, ADR_HERSTELLER_IDX), std::nullopt, "_____"},
            {"45", T, Fill, STRING_OF(PAC_APO, DAR_APO_IDX), std::nullopt, "___"},
            {"47", T, Fill, STRING_OF(PAC_APO, WAR_APO_IDX), std::nullopt, "________"},
            {"02", I, Req, INTEGER_OF(PAC_APO, APO_EK)},
            {"04", I, Req, INTEGER_OF(PAC_APO, APO_VK)},
            {"07", I, Req, INTEGER_OF(PAC_APO, AMPreisV_AMG)},
            {"76", I, Req, INTEGER_OF(PAC_APO, AMPreisV_SGB)},
            {"78", I, Null, INTEGER_OF(PAC_APO, Bedingte_Erstatt_FAM)},
            {"18", I, Req, INTEGER_OF(PAC_APO, GROSSHANDEL_EK)},
            {"I1", Dt, FDate, DOUBLE_OF(PAC_APO, GDat_VERTRIEBSSTATUS), DOUBLE_OF(PAC_APO, GDat_VERKEHRSSTATUS)},
            {"21", Dt, FDate, DOUBLE_OF(PAC_APO, GDat_PREISE)},
            {"77", I, Req, INTEGER_OF(PAC_APO, HM_ZUM_VERBRAUCH)},
            {"24", I, Req, INTEGER_OF(PAC_APO, KRANKENHAUS_EK)},
            {"81", I, Req, INTEGER_OF(PAC_APO, LIFESTYLE)},
            {"37", I, Req, INTEGER_OF(PAC_APO, MWST)},
            {"72", I, Req, INTEGER_OF(PAC_APO, RAB_APO)},
            {"74", I, Null, INTEGER_OF(PAC_APO, RABWERT_ANBIETER)},
            {"85", I, Null, INTEGER_OF(PAC_APO, RABWERT_GENERIKUM)},
            {"86", I, Null, INTEGER_OF(PAC_APO, RABWERT_PREISMORA)},
            {"23", I, Null, INTEGER_OF(PAC_APO, IMPORT_REIMPORT)},
            {"55", I, Req, INTEGER_OF(PAC_APO, VERTRIEBSSTATUS)},
            {"52", I, Req, INTEGER_OF(PAC_APO, VERKEHRSSTATUS)},
            {"88", I, Req, INTEGER_OF(PAC_APO, ZUZFREI_31SGB_FEB)},
            {"97", I, Null, INTEGER_OF(PAC_APO, FESTBETRAG)},
            {"A0", I, Null, INTEGER_OF(PAC_APO, RABWERT_130A_2_SGB)},
        },
        fromCutOver ? "92" : "88",
        "01",
        false,
        [](TAbdataRecords& r) {
            // Both records of the kind are cleared together, because PZN fills both of them.
            r.PAC_APO_MAIN.Clear();
            r.PAC_APO.Clear();
        },
        [](TAbdataRecords& r, base::DateTime d) { r.PAC_APO.DATE_CHANGE.Set(d.Value); },
        [](TAbdataRecords& r, const std::string& v) {
            // The && stops at the first failure, so an empty value sets the key in neither record.
            return typedKey(r.PAC_APO_MAIN.PZN, v) && typedKey(r.PAC_APO.PZN, v);
        }};
    // GENERIKUM exists from the cut-over on, the package size text only before it; the other field
    // is ignored even when it is present (and empty).
    if (fromCutOver)
        rules.fields.push_back({"92", I, Req, INTEGER_OF(PAC_APO, GENERIKUM)});
    else
        rules.fields.push_back({"39", T, Req, STRING_OF(PAC_APO, MENGE_PACKUNGSGROESSE)});
    // The layout-dependent field is appended after all the shared rows.
    return rules;
}

KindRules pgr2Apo() {
    // The insert record ends at field 06.
    return {AbdataKind::PGR2_APO,
            {{"01", T, Req, STRING_OF(PGR2_APO, PZN)},
             {"03", T, Req, STRING_OF(PGR2_APO, EINHEIT)},
             {"05", I, Req, INTEGER_OF(PGR2_APO, TYP)},
             {"06", T, Req, STRING_OF(PGR2_APO, MENGE_PACKUNGSGROESSE)}},
            "06",
            "01",
            false,
            [](TAbdataRecords& r) { r.PGR2_APO.Clear(); },
            [](TAbdataRecords& r, base::DateTime d) { r.PGR2_APO.DATE_CHANGE.Set(d.Value); },
            [](TAbdataRecords& r, const std::string& v) { return typedKey(r.PGR2_APO.PZN, v); }};
}

KindRules ha3() {
    return {AbdataKind::HA3,
            {{"01", T, Req, STRING_OF(H3_PREIS, PZN)},
             {"04", Dec, Req, DOUBLE_OF(H3_PREIS, PZN_PREIS)},
             {"02", Dec, Req, DOUBLE_OF(H3_PREIS, MG_PREIS)},
             {"06", T, Req, STRING_OF(H3_PREIS, KEY_STO_BEZUGSSTOFF)},
             {"07", T, Req, STRING_OF(H3_PREIS, BEZUGSTOFF_NAME)},
             {"08", T, Req, STRING_OF(H3_PREIS, EINHEIT)},
             {"09", Dec, Req, DOUBLE_OF(H3_PREIS, BEZUGSTOFFMENGE_PZN)},
             {"10", Dec, Null, DOUBLE_OF(H3_PREIS, MOLARE_MASSE)},
             {"11", T, Null, STRING_OF(H3_PREIS, KEY_TLG)},
             {"12", T, Null, STRING_OF(H3_PREIS, ZAEHLER_TLUG)},
             {"13", T, Req, STRING_OF(H3_PREIS, KEY_FG)},
             {"14", I, Req, INTEGER_OF(H3_PREIS, ERMITTLUNG_ZG_PREIS)}},
            "14",
            "01",
            false,
            [](TAbdataRecords& r) { r.H3_PREIS.Clear(); },
            [](TAbdataRecords& r, base::DateTime d) { r.H3_PREIS.GUELTIG_AB.Set(d.Value); },
            [](TAbdataRecords& r, const std::string& v) { return typedKey(r.H3_PREIS.PZN, v); }};
}

KindRules fgHa3() {
    return {AbdataKind::FG_HA3,
            {{"01", T, Req, STRING_OF(H3_FAM_GRUPPE, KEY_FG)},
             {"02", Dec, Req, DOUBLE_OF(H3_FAM_GRUPPE, FAKTOR_VERWURFSLIMIT)}},
            "02",
            "01",
            false,
            [](TAbdataRecords& r) { r.H3_FAM_GRUPPE.Clear(); },
            [](TAbdataRecords& r, base::DateTime d) { r.H3_FAM_GRUPPE.DATE_CHANGE.Set(d.Value); },
            [](TAbdataRecords& r, const std::string& v) { return typedKey(r.H3_FAM_GRUPPE.KEY_FG, v); }};
}

KindRules tlgHa3() {
    // The key has two parts: KEY_TLG from field 01 and ZAEHLER_TLUG from field 02. The flag is set
    // only here, and the key field is 02.
    return {AbdataKind::TLG_HA3,
            {{"01", T, Req, STRING_OF(H3_TL_GRUPPE, KEY_TLG)},
             {"02", T, Req, STRING_OF(H3_TL_GRUPPE, ZAEHLER_TLUG)},
             {"03", Dec, Req, DOUBLE_OF(H3_TL_GRUPPE, EINHEIT_ABGETEILT)},
             {"04", Dec, Req, DOUBLE_OF(H3_TL_GRUPPE, MG_PREIS)}},
            "04",
            "02",
            true,
            [](TAbdataRecords& r) { r.H3_TL_GRUPPE.Clear(); },
            [](TAbdataRecords& r, base::DateTime d) { r.H3_TL_GRUPPE.DATE_CHANGE.Set(d.Value); },
            [](TAbdataRecords& r, const std::string& v) {
                // The first key was collected from field 01 of the same delete record.
                if (r.H3_TL_GRUPPE.KEY_TLG.IsNull || r.H3_TL_GRUPPE.KEY_TLG.Value.empty()) return false;
                // The key is accepted only when the first part is present and non-empty and the
                // value itself is non-empty.
                return typedKey(r.H3_TL_GRUPPE.ZAEHLER_TLUG, v);
            }};
}

#undef TEXT_OF
#undef STRING_OF
#undef INTEGER_OF
#undef DOUBLE_OF

}  // namespace

// A fresh KindRules is built on each call, and fileDate is consulted only for PAC_APO.
KindRules rulesFor(AbdataKind kind, base::DateTime fileDate) {
    switch (kind) {
        case AbdataKind::LAE_APO: return laeApo();
        case AbdataKind::ADR_APO: return adrApo();
        case AbdataKind::DAR_APO: return darApo();
        case AbdataKind::WAR_APO: return warApo();
        case AbdataKind::PAC_APO: return pacApo(fileDate);
        case AbdataKind::PGR2_APO: return pgr2Apo();
        case AbdataKind::HA3: return ha3();
        case AbdataKind::FG_HA3: return fgHa3();
        case AbdataKind::TLG_HA3: return tlgHa3();
    }
    // This line is reached only for an AbdataKind value outside the listed enumerators.
    throw std::invalid_argument("unknown ABDATA kind");
}

}  // namespace tolva::abdata
