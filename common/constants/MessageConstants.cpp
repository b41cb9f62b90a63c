/*
 * Holds the German texts of the patient windows as fixed-size arrays whose sizes the header
 * declares, so a table with more entries than its declared size fails to compile. FindGradeTable
 * looks up one finding's grade texts by column name. The few texts built at run time live in one
 * lazily created MessageTexts object: StartMessageConstants fills it, and Messages hands out a
 * read-only view of it. Messages called before StartMessageConstants returns a MessageTexts whose
 * suffix strings are still empty.
 */
#include "common/constants/MessageConstants.h"

namespace tolva::constants {

// Indexed by a bool converted to 0 or 1, so YesNoTexts[flag] yields "nein" for false and "ja" for
// true.
const std::array<const char*, 2> YesNoTexts = {"nein", "ja"};
// The first two entries carry an "&" before the accelerator letter; the last two are printf
// formats whose single %s takes the item's name, for example "%s umbenennen".
const std::array<const char*, 4> AddRenameCaptions = {"&Hinzufügen", "&Umbenennen", "%s hinzufügen", "%s umbenennen"};
// Each entry is Text, Code1, Code2 in the order SolutionKindText declares them.
const std::array<SolutionKindText, 2> SolutionKindTexts = {{{"in", "2", "2"}, {"ad", "1", "1"}}};
// Each entry is Text, OrderCode, IndexCode; in list order OrderCode falls from "800" to "200"
// while IndexCode falls from "3" to "0".
const std::array<PriorityText, 4> PriorityTexts = {
    {{"Rückruf", "800", "3"}, {"Normal", "600", "2"}, {"Hoch", "400", "1"}, {"Dringend", "200", "0"}}};
// Each CodedText pairs the shown text with the code stored for it, "0" or "1" here.
const std::array<CodedText, 2> RelevanceTexts = {
    {{"chemotherapeutisch relevant", "0"}, {"chemotherapeutisch spezifisch", "1"}}};
const std::array<CodedText, 3> ReceptorTexts = {{{"nicht bekannt", "0"}, {"ja", "1"}, {"nein", "2"}}};
// Each text already starts with its own code, so a list built from these texts shows the code
// without adding it.
const std::array<CodedText, 4> ReceptorStatusTexts = {
    {{"0 : unbekannt", "0"}, {"1: stark positiv", "1"}, {"2: schwach positiv", "2"}, {"3: negativ", "3"}}};
const std::array<CodedText, 3> MenopauseTexts = {
    {{"prä-menopausal", "0"}, {"post-menopausal", "1"}, {"peri-menopausal", "2"}}};
// Index i holds the text for (i + 1) * 10 percent. The percentages are padded to three digits, so
// sorting these strings as text gives the same order as sorting them by number.
const std::array<const char*, 10> KarnofskyTexts = {
    "010% = Moribund",
    "020% = Schwerkrank; Hospitalisierung; aktiv supportive Therapie",
    "030% = Dauernd bettlägrig; geschulte Pflegekraft notwendig",
    "040% = Überwiegend bettlägrig; spezielle Hilfe erforderlich",
    "050% = Ständige Unterstützung und Pflege; häufige ärztliche Hilfe erforderlich",
    "060% = Gelegentliche Hilfe; versorgt sich weitgehend selbst",
    "070% = Unfähig zur normalen Aktivität; versorgt sich selbstständig",
    "080% = Normale Aktivität nur mit Anstrengung; deutlich verringerte Aktivität",
    "090% = Geringfügig verminderte Aktivität und Belastbarkeit",
    "100% = Normale Aktivität, keine Beschwerden, kein Hinweis auf Tumorleiden"};
const std::array<const char*, 3> SexTexts = {"weiblich", "männlich", "unbekannt"};
const std::array<const char*, 5> PatientDialogCaptions = {"Neuer Patient", "Patientendaten ändern",
                                                          "Patientenverwaltung", "Hinzufügen", "Ändern"};
const std::array<const char*, 5> DoctorDialogCaptions = {"Neuer Arzt", "Arztdaten ändern", "Arztdaten betrachten",
                                                         "behandelnde Ärzte bearbeiten", "behandelnde Ärzte betrachten"};
// The cumulative message comes first; then maximum and minimum alternate for each basis in turn:
// absolute, AUC, weight and body surface. The crystallisation limit comes last.
const std::array<const char*, 10> DoseMessages = {
    "Die kumulative Höchstdosis ist überschritten.",
    "Die maximale Regeldosis (absolut) ist überschritten.",
    "Die minimale Regeldosis (absolut) ist unterschritten.",
    "Die maximale Regeldosis (AUC) ist überschritten.",
    "Die minimale Regeldosis (AUC) ist unterschritten.",
    "Die maximale Regeldosis (Gewicht) ist überschritten.",
    "Die minimale Regeldosis (Gewicht) ist unterschritten.",
    "Die maximale Regeldosis (Körperoberfläche) ist überschritten.",
    "Die minimale Regeldosis (Körperoberfläche) ist unterschritten.",
    "Die maximale Auskristallisationskonzentration ist überschritten."};
// The first format takes four %s arguments: the name, the dose so far, the cumulative maximum and
// the value after this prescription. The second takes five: the name, the dose, its unit, the
// value and its unit. "\r" breaks the line.
const std::array<const char*, 2> DoseFormats = {
    "Die bisherige Dosis für %s beträgt: %s\rDie kumulative Höchstdosis beträgt: %s\rDurch Applizieren dieses "
    "Rezepts würde sich ein Wert von %s ergeben.",
    "Die Regeldosis für %s als Einzelgabe beträgt: %s %s.\rBei diesem Rezept ergibt sich jedoch ein Wert von: %s %s."};
const std::array<const char*, 4> DoseUnits = {"mg/m²", "mg/kg", "(mg/ml)*min", "mg"};

// Puts "nicht bestimmt" in front of the five grade texts, so Texts[0] means "not determined" and
// Texts[g + 1] holds grade g.
#define TOLVA_GRADES(column, g0, g1, g2, g3, g4) {column, {"nicht bestimmt", g0, g1, g2, g3, g4}}
// The count must stay at 29. The header declares this size, and FindGradeTable compares the Column
// of every entry as a C string.
const std::array<GradeTable, 29> GradeTexts = {{
    TOLVA_GRADES("LEUKOZYTEN", ">= 4.000", "3.000 - 3.900", "2.000 - 2.900", "1.000 - 1.900", "< 1.000"),
    TOLVA_GRADES("GRANULOZYTEN", ">= 2.000", "1.500 - 1.900", "1.000 - 1.400", "500 - 900", "< 500"),
    TOLVA_GRADES("THROMBOZYTEN", ">= 100.000", "75.000 - 99.000", "50.000 - 74.000", "25.000 - 49.000", "< 25.000"),
    TOLVA_GRADES("HAEMOGLOBIN", ">=11,0", "9,5 - 10,9", "8,0 - 9,4", "6,5 - 7,9", "<= 6,5"),
    TOLVA_GRADES("BLUTUNGEN", "keine", "Petechien", "geringügiger Blutverlust", "beträchtlicher Blutverlust", "gravierender Blutverlust"),
    TOLVA_GRADES("BEWUSSTSEIN", "keine Beeinträchtigung", "vorübergehend lethargisch", "Somnolenz < 50 % (tagsüber)", "Somnolenz > 50 % (tagsüber)", "Koma"),
    TOLVA_GRADES("PERIPHERES_NERVENSYSTEM", "keine", "Parästhesien, abgeschwächte Sehnenreflexe", "ausgeprägte Parästhesien, mäßige Muskelschwäche", "unerträgliche Parästhesien, deutliche motorische Ausfälle", "Paralyse"),
    TOLVA_GRADES("SCHMERZEN", "keine", "leicht", "mäßig", "stark", "therapierefraktär"),
    TOLVA_GRADES("ORALE_SYMPTOME", "keine", "Rötung der Schleimhaut, Wundsein", "Rötung, Erosionen, kleine Geschwüre; feste Speisen möglich", "Ulcera, flüssige Ernährung notwendig", "Orale Ernährung unmöglich"),
    TOLVA_GRADES("UEBELKEIT_ERBRECHEN", "keine Übelkeit, kein Erbrechen", "Nausea, kein Erbrechen", "vorübergehendes Erbrechen", "therapiebedürftiges Erbrechen", "therapieresistentes Erbrechen"),
    TOLVA_GRADES("DURCHFALL", "kein", "vorübergehend, < 2 Tage", "mäßig, > 2 Tage", "beträchtlich, therapiebedürftig", "massiv, hämorrhagisch, Dehydratation"),
    TOLVA_GRADES("OBSTIPATION", "keine", "leicht", "mäßig", "geblähtes Abdomen", "Aufblähung, Erbrechen"),
    TOLVA_GRADES("BILIRUBIN", "< 1,25 x N", "1,25 - 2,5 x N", "2,6 - 5,0 x N", "5,1 - 10 x N", "> 10 x N"),
    TOLVA_GRADES("SGOT_SGPT", "< 1,25 x N", "1,26 - 2,5 x N", "2,6 - 5,0 x N", "5,1 - 10 x N", "> 10 x N"),
    TOLVA_GRADES("ALKALISCHE_PHOSPHATASE", "< 1,25 x N", "1,26 - 2,5 x N", "2,6 - 5,0 x N", "5,1 - 10 x N", "> 10 x N"),
    TOLVA_GRADES("BUN_KREATININ", "< 1,25 x N", "1,25 - 2,5 x N", "2,6 - 5,0 x N", "5,1 - 10 x N", "> 10 x N"),
    TOLVA_GRADES("PROTEINURIE", "keine", "<= 3", "3,1 - 10", "> 10", "nephrotisches Syndrom"),
    TOLVA_GRADES("HAEMATURIE", "keine", "Mikrohämaturie", "Makrohämaturie", "Makrohämaturie mit Koagula", "obstruktive Uropathie"),
    TOLVA_GRADES("LUNGE", "keine", "Diskrete Veränderungen / Symptome", "Belastungsdyspnoe", "Ruhedyspnoe", "Vollständige Bettruhe erforderlich"),
    TOLVA_GRADES("HERZ_RYTHMUS", "keine", "Sinustachykardie, > 110 in Ruhe", "Unifokale supraventrikuläre ES, Vorhofarrhythmie", "Multifokale supraventrikuläre ES", "Ventrikuläre Tachykardie"),
    TOLVA_GRADES("HERZ_FUNKTION", "keine", "Asymptomatisch, pathologischer EKG-, US-Befund", "Vorübergehende symptomatische Dysfunktion, keine Therapie erforderlich", "Symptomatische Dysfunktion, auf Therapie ansprechend", "Symptomatische Dysfunktion, therapierefraktär"),
    TOLVA_GRADES("HERZ_PERIKARDITIS", "keine", "Asymptomatischer Erguß", "Symptomatischer Erguß, Punktion nicht erforderlich", "Tamponade, Punktion erforderlich", "Tamponade, operative Entlastung erforderlich"),
    TOLVA_GRADES("FIEBER", "ohne", "Fieber <= 38°C", "Fieber 38°C - 40°C", "Fieber > 40°C", "Fieber mit Hypotonie"),
    TOLVA_GRADES("ALLERGISCHE_REAKTIONEN", "keine", "Ödeme", "Bronchospasmus (nicht therapiewürdig)", "Bronchospasmus (therapiebedürftig)", "Anaphylaxie"),
    TOLVA_GRADES("HAUT", "keine", "Erythem", "Trockene Desquamation, Vesikulation, Pruritus", "Feuchte Desquamation, Ulzeration", "Exfoliative Desquamation, Nekrose, chirurgische Therapie erforderlich"),
    TOLVA_GRADES("HAARAUSFALL", "kein", "minimal", "mäßig, fokal", "komplett, aber reversibel", "vollständig, irreversibel"),
    TOLVA_GRADES("LOKALREAKTION", "keine", "geringe Schmerzen, Phlebitis", "mäßige Schmerzen, Phlebitis", "heftige Schmerzen, Phlebitis, oberfl. Ulcera", "tiefe Ulcera (chir. Intervention notwendig)"),
    TOLVA_GRADES("INFEKTIONEN", "keine", "milde", "mäßig", "stark", "starke Infekte mit Hypotonie"),
    TOLVA_GRADES("KARNOFSKY_INDEX_WHO", "Uneingeschränkte normale Aktivität", "Ambulant mit Beschwerden, kann sich selbst versorgen", "Selbstversorgend, arbeitsunfähig, tagsüber weniger als die Hälfte der Zeit im Bett", "Tagsüber mehr als die Hälfte der Zeit im Bett; pflegebedürftig", "Völlig pflegebedürftig und bettlägerig"),
}};
#undef TOLVA_GRADES

// A linear, case-sensitive, exact match on the column name. For example, "SCHMERZEN" returns the
// table whose Texts[3] is "mäßig", grade 2. An unknown name returns nullptr. The returned pointer
// points into the static array and stays valid for the whole run.
const GradeTable* FindGradeTable(const std::string& column) {
    for (const GradeTable& t : GradeTexts)
        if (column == t.Column) return &t;
    return nullptr;
}

namespace {
// A function-local static is built on its first call, so it can be used from any translation unit
// without depending on the order in which statics are initialised.
MessageTexts& messages() {
    static MessageTexts m;
    return m;
}
}  // namespace

// The only public way to reach the texts, read-only; only StartMessageConstants writes them.
const MessageTexts& Messages() { return messages(); }

// Builds each suffix from a space and its msg constant, for example " Uhr". Calling it again
// rebuilds the same values.
void StartMessageConstants() {
    MessageTexts& m = messages();
    m.UhrSuffix = std::string(" ") + msg::Uhr;
    m.ModifiedSuffix = std::string(" ") + msg::Modified;
}

}  // namespace tolva::constants
