/*
 * Keeps the 96 database field names with their German captions and the process-wide patient-window
 * state. DefinedFieldNames builds the final pairs once from the constant table, superscripting the
 * unit of the three blood counts. ReReadFieldNames copies those pairs into the mutable pair list
 * and the caption list (name at 2k, caption at 2k + 1); both lists stay empty until ReadFieldNames
 * or StartFieldNames runs. FindFieldName and CaptionForField search only that mutable list.
 * StartFieldNames resets the shared Globals record, marks no patient and no user, and loads the
 * field names.
 */
#include "common/constants/FieldNames.h"

#include "common/config/GlobalProgProperties.h"
#include "common/diagnostics/SystemSettings.h"
#include "platform/base/StrUtils.h"

namespace tolva::constants {

namespace {

// Field name and caption, in caption-list order. Typos are the product's and are shown as such.
constexpr std::array<std::array<const char*, 2>, 96> kPairs = {{
    {"WERT", "Wert"}, {"ANREDE", "Anrede"}, {"ART", "Art"},
    {"BEFUND", "Befund"}, {"BEZEICHNUNG", "Bezeichnung"}, {"ALLERGIEN", "Allergien"},
    {"DIAGNOSE", "Diagnose"}, {"BGANUMMER", "BGA-Nummer"}, {"ARZT_NR", "Arzt-Nr."},
    {"BETRIEBSST_NR", "Betriebsstätten-Nr."}, {"FAX", "Fax"}, {"GESCH_TEL", "Tel.-Nr. (dienstlich)"},
    {"GRAD_G_WERT", "Grad (G) - Wert"}, {"LAGE", "Lage"}, {"LAND", "Land"},
    {"LKBEFALLENWERT", "befallene Lymphknoten"}, {"LKENTFERNTWERT", "entfernte Lymphknoten"}, {"MEDIKAMENT", "Medikament"},
    {"MENO", "Menopause"}, {"NAME", "Name"}, {"ORGAN", "Organ"},
    {"ORT", "Ort"}, {"PRIV_TEL", "Tel.-Nr. (privat)"}, {"PLZ", "Postleitzahl"},
    {"REZEPT_IDX", "Rezeptnummer"}, {"SCHWEREGRAD", "Schweregrad"}, {"FACHRICHTUNG", "Fachrichtung"},
    {"STRASSE", "Strasse"}, {"STRASSE1", "Strasse1"}, {"STRASSE2", "Strasse2"},
    {"TELEFON", "Telefon"}, {"VORNAME", "Vorname"}, {"AUFNR", "Aufnahmenummer"},
    {"REZEPTNUMMER", "Rezept-Nummer"}, {"DIABETIS", "Diabetes"}, {"ALKALISCHE_PHOSPHATASE", "Alkalische Phosphatase [µmol/L]"},
    {"ALLERGISCHE_REAKTIONEN", "Allergische Reaktionen"}, {"BEHANDLUNG_ABGESCHLOSSEN", "Behandlung abgeschlossen"}, {"BILIRUBIN", "Bilirubin [µmol/L]"},
    {"BLUTUNGEN", "Blutungen"}, {"BUN_KREATININ", "BUN / Kreatinin [µmol/L]"}, {"DURCHFALL", "Diarrhoe"},
    {"GESCHLECHT", "Geschlecht"}, {"REZEPTGEBUEHR_BEFREIT", "Rezeptgebühr befreit"}, {"BUNDESLAND", "Bundesland"},
    {"PRIVAT", "Privatpatient"}, {"GRANULOZYTEN", "Granulozyten [1/mm3]"}, {"HAARAUSFALL", "Haarausfall"},
    {"HAEMOGLOBIN", "Hämoglobin [g/dl]"}, {"HAEMATURIE", "Hämaturie"}, {"KARNOFSKYINDEX", "Karnofskyindex"},
    {"KARNOFSKY_INDEX_WHO", "Karnofsky-Index (WHO)"}, {"LEUKOZYTEN", "Leukozyten [1/mm3]"}, {"LOKALREAKTION", "Lokalreaktion"},
    {"METASTASEN_WAEHREND", "Metastasen waehrend"}, {"ORALE_SYMPTOME", "Stomatis"}, {"PROTEINURIE", "Proteinurie [g/l]"},
    {"REZIDIV", "Rezidiv"}, {"SGOT_SGPT", "SGOT / SGPT [µmol/L]"}, {"THROMBOZYTEN", "Thrombozyten [1/mm3]"},
    {"PERIPHERES_NERVENSYSTEM", "Peripheres Nervensystem"}, {"BEWUSSTSEIN", "Bewußtsein"}, {"OBSTIPATION", "Obstipation"},
    {"SCHMERZEN", "Schmerzen"}, {"INFEKTIONEN", "Infektionen"}, {"FIEBER", "Fieber"},
    {"UEBELKEIT_ERBRECHEN", "Nausea / Erbrechen"}, {"LUNGE", "Lunge"}, {"HERZ_RYTHMUS", "Herz-Rythmus"},
    {"HERZ_FUNKTION", "Herz-Funktion"}, {"HERZ_PERIKARDITIS", "Perikarditis"}, {"HAUT", "Haut"},
    {"VERSCHRARZT", "verschreibender Arzt"}, {"STUDIE", "Studie"}, {"OESTROGENREZEPTOR", "Östrogenrezeptor"},
    {"PROGESTERONREZEPTOR", "Progesteronrezeptor"}, {"REZEPTORSTATUS", "Rezeptorstatus"}, {"ZYKLEN", "Zyklen"},
    {"GEWICHT", "Gewicht"}, {"AIBW", "Angepasstes Idealisiertes Körpergewicht (AIBW)"}, {"GROESSE", "Größe"},
    {"KOF", "Körperoberfläche"}, {"BEMERKUNG", "Bemerkung"}, {"DATUM", "Datum"},
    {"ERSTDIAGNOSE", "Erstdiagnose"}, {"ERSTBEHANDLUNG", "Erstbehandlung"}, {"GEBURTSDATUM", "Geburtsdatum"},
    {"LETZTE_BEHANDLUNG", "Letzte Behandlung"}, {"LETZTE_VISITE", "Letzte Visite"}, {"NAECHSTE_VISITE", "Nächste Visite"},
    {"STARTDATUM", "Startdatum"}, {"WIEDERHOLUNGSERKRANKUNG", "Wiederholungserkrankung"}, {"ERSTERKRANKUNG", "Ersterkrankung"},
    {"NICHT_SPEZIFIZIERT", "Erkrankungstyp wurde nicht spezifiert"}, {"VERSTORBEN_AM", "verstorben am"}, {"VERSICHERUNG", "Versicherung"},
}};

// Function-local statics, so both lists exist on first use whatever the start-up order; only
// ReReadFieldNames and AddtoList change them.
std::vector<TfieldNames>& pairs() {
    static std::vector<TfieldNames> p;
    return p;
}

std::vector<std::string>& captionList() {
    static std::vector<std::string> list;
    return list;
}

// The search resumes after the inserted text, so a replacement is not rescanned; for "[1/mm3]" the
// single hit at "m3" gives "[1/mm³]".
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// Only these three captions carry the "mm3" unit that SuperscriptUnits rewrites; every other
// caption is kept as written.
bool isBloodCount(std::string_view name) {
    return name == "GRANULOZYTEN" || name == "LEUKOZYTEN" || name == "THROMBOZYTEN";
}

}  // namespace

std::string SuperscriptUnits(std::string s) {
    replaceAll(s, "m2", "m²");
    replaceAll(s, "m3", "m³");
    return s;
}

const std::vector<TfieldNames>& DefinedFieldNames() {
    // The lambda runs on the first call and its result is reused afterwards; C++ initialises a
    // function-local static only once, even with concurrent first callers.
    static const std::vector<TfieldNames> defined = [] {
        std::vector<TfieldNames> out;
        for (const auto& [name, caption] : kPairs)
            out.push_back({name, isBloodCount(name) ? SuperscriptUnits(caption) : std::string(caption)});
        return out;
    }();
    return defined;
}

const std::vector<TfieldNames>& FieldNamePairs() { return pairs(); }
const std::vector<std::string>& CaptionList() { return captionList(); }

// Linear search over the pairs read at start-up, where the first match wins. The returned pointer
// points into that vector, so it stays valid only until the next ReReadFieldNames clears and
// refills it.
const TfieldNames* FindFieldName(std::string_view fieldName) {
    for (const TfieldNames& p : pairs())
        if (base::SameText(p.FieldName, fieldName)) return &p;
    return nullptr;
}

std::string CaptionForField(std::string_view fieldName) {
    // Only names are searched: a column named like another field's caption (REZEPTNUMMER and the
    // caption "Rezeptnummer") must not take the entry after that caption.
    if (const TfieldNames* p = FindFieldName(fieldName)) return p->Caption;
    // The fallback is entry 0 of the caption list, which is the first field name "WERT" rather
    // than a caption. Before start-up the list is empty and the result is an empty string.
    return captionList().empty() ? std::string() : captionList().front();
}

// Pushing the name before the caption keeps the 2k / 2k + 1 layout, so the 96 pairs give 192
// entries.
void AddtoList(const TfieldNames& Feld) {
    diagnostics::WriteLimitedLog("Starting AddtoList(Feld: TfieldNames);");
    captionList().push_back(Feld.FieldName);
    captionList().push_back(Feld.Caption);
}

// Clearing both lists first makes a repeated call rebuild rather than append, so it still leaves
// 96 pairs and 192 caption entries. Both lists are filled in one loop, so pair k lands at caption
// entries 2k and 2k + 1.
void ReReadFieldNames() {
    diagnostics::WriteLimitedLog("Starting ReReadFieldNames;");
    captionList().clear();
    pairs().clear();
    for (const TfieldNames& pair : DefinedFieldNames()) {
        pairs().push_back(pair);
        AddtoList(pair);
    }
}

// Logs its own start, then leaves the whole rebuild to ReReadFieldNames.
void ReadFieldNames() {
    diagnostics::WriteLimitedLog("Starting ReadFieldNames;");
    captionList().clear();
    ReReadFieldNames();
}

// One record per process, created on first use.
PatientGlobals& Globals() {
    static PatientGlobals g;
    return g;
}

// Only the current patient, the previous patient and the current case become -1 (none). Second,
// Fourth and FirstCaseID keep their values. Each store is atomic through SharedInt32.
void CreateGlobalHandles() {
    diagnostics::WriteLimitedLog("Starting CreateGlobalHandles;");
    TCurrentPatient& p = Globals().CurrentPatient;
    p.CurrentPatientID = -1;
    p.PreviousPatientID = -1;
    p.CurrentCaseID = -1;
}

// The order runs: integers reset, patient handles set to none, field names read, then no current
// user and the option record's second integer -1. FieldNamePairs, CaptionList and the look-ups
// give results only after this has run.
void StartFieldNames() {
    PatientGlobals& g = Globals();
    g.Integer1 = 0;
    g.Integer2 = 0;
    CreateGlobalHandles();
    ReadFieldNames();
    g.CurrentUser.UserID = kNoUserID;
    config::GlobalOption().Integer2 = -1;
    g.SquareMetreRTF.clear();
    g.CubicMillimetreRTF.clear();
    g.Strings.clear();
}

// The German and English lists match by index: entry 5 is the beginning of the previous year in
// both.
const std::array<const char*, 21> kDateRangeTexts = {
    "Heute", "Morgen", "Übermorgen", "Gestern", "Vorgestern",
    "Anfang voriges Jahr", "Ende voriges Jahr", "Anfang dieses Jahr", "Ende dieses Jahr",
    "Anfang voriges Quartal", "Ende voriges Quartal", "Anfang dieses Quartal", "Ende dieses Quartal",
    "Anfang voriger Monat", "Ende voriger Monat", "Anfang dieser Monat", "Ende dieser Monat",
    "Anfang vorige Woche", "Ende vorige Woche", "Anfang diese Woche", "Ende diese Woche"};
const std::array<const char*, 21> kDateRangeTextsEnglish = {
    "Today", "tomorrow", "The day after tomorrow", "Yesterday", "The day before yesterday",
    "Beginning of previous year", "End of previous year", "Beginning of this year", "End of this year",
    "Beginning of previous quarter", "End of previous quarter", "Beginning of this quarter", "End of this quarter",
    "Beginning of previous month", "End of previous month", "Beginning of this month", "End of this month",
    "Beginning of previous week", "End of previous week", "Beginning of this week", "End of this week"};

const std::array<const char*, 2> kEmptyAndDash = {"", "-"};
const std::array<const char*, 3> kAddressIndexNames = {"MemIndex", "MemIndex_Vorname", "MemIndex_Ort"};

// Built once. Round 0 gives the ten base names without a suffix, and rounds 1 to 3 append "_1" to
// "_3". For example, entry 23 is round 2, base 3: "APIndex_2".
const std::array<std::string, 40>& ProductionIndexNames() {
    static const std::array<std::string, 40> names = [] {
        constexpr std::array<const char*, 10> base = {"ZeitIndex", "HandelsnameIndex", "HerstellStatusIndex", "APIndex",
                                                      "PrioritaetIndex", "VorLoesenIndex", "PatientIndex", "StatIndex",
                                                      "VerordnungIndex", "RezeptNummerIndex"};
        std::array<std::string, 40> out;
        for (std::size_t round = 0; round < 4; ++round)
            for (std::size_t i = 0; i < base.size(); ++i)
                out[round * 10 + i] = std::string(base[i]) + (round == 0 ? "" : "_" + std::to_string(round));
        return out;
    }();
    return names;
}

// Four lists of six index names each; several names, such as HandelsnameIndex, appear in every
// list.
const std::array<std::array<const char*, 6>, 4> kListIndexNames = {{
    {"ZeitIndex", "HandelsnameIndex", "HerstellStatusIndex", "APIndex", "VorLoesenIndex", "PatientIndex"},
    {"FlNummerIndex", "HandelsnameIndex", "ChargeIndex", "StaerkeIndex", "VerfallIndex", "APIndex"},
    {"FlaschentypIndex", "HandelsnameIndex", "ChargeIndex", "FlNummerIndex", "StaerkeIndex", "VerfallIndex"},
    {"BehaeltnisIndex", "HandelsnameIndex", "StaerkeIndex", "VolumenIndex", "ChargeIndex", "VerfallIndex"},
}};

}  // namespace tolva::constants
