#pragma once
// The German messages and texts of the patient windows and the typed tables built from them: yes
// and no, priorities, receptor values, menopause state, the toxicity grades of 29 findings, the
// Karnofsky index, sex, dialog captions, dose messages and units, and the prepared " Uhr" and
// " (modifiziert)". Texts are exact, the product's spelling included; "\r" is a line break.
#include <array>
#include <string>

namespace tolva::constants {

struct CodedText {
    const char* Text;
    const char* Code;
};
struct PriorityText {
    const char* Text;
    const char* OrderCode;
    const char* IndexCode;
};
struct SolutionKindText {
    const char* Text;
    const char* Code1;
    const char* Code2;
};

extern const std::array<const char*, 2> YesNoTexts;  // [false] "nein", [true] "ja"
extern const std::array<const char*, 4> AddRenameCaptions;
extern const std::array<SolutionKindText, 2> SolutionKindTexts;
extern const std::array<PriorityText, 4> PriorityTexts;
extern const std::array<CodedText, 2> RelevanceTexts;
extern const std::array<CodedText, 3> ReceptorTexts;  // for both receptors
extern const std::array<CodedText, 4> ReceptorStatusTexts;
extern const std::array<CodedText, 3> MenopauseTexts;
extern const std::array<const char*, 10> KarnofskyTexts;
extern const std::array<const char*, 3> SexTexts;
extern const std::array<const char*, 5> PatientDialogCaptions;
extern const std::array<const char*, 5> DoctorDialogCaptions;
extern const std::array<const char*, 10> DoseMessages;
extern const std::array<const char*, 2> DoseFormats;
extern const std::array<const char*, 4> DoseUnits;

// Six texts per graded finding: "nicht bestimmt", then grades 0 to 4.
struct GradeTable {
    const char* Column;
    std::array<const char*, 6> Texts;
};
extern const std::array<GradeTable, 29> GradeTexts;
const GradeTable* FindGradeTable(const std::string& column);

// Messages with their users in the patient windows.
namespace msg {
inline constexpr const char* StationArzt = "Station/Arzt";
inline constexpr const char* ReadingCaseData = "Lese Falldaten...";
inline constexpr const char* CaseDataRead = "Falldaten ausgelesen";
inline constexpr const char* ReadOnlyError =
    "Ein Fehler ist aufgetreten.\r\rSie können diesen Eintrag nicht bearbeiten.\r\rFehlermeldung:\r%s";
inline constexpr const char* Unknown = "unbekannt";
inline constexpr const char* NoSpecialty = "keine Fachrichtung angegeben";
inline constexpr const char* Yes = "ja";
inline constexpr const char* No = "nein";
inline constexpr const char* PatientDeleted =
    "Der aktuelle Patient wurde gelöscht.\rDer neue Patient wurde automatisch geladen.";
inline constexpr const char* PatientInserted =
    "Ein neuer Patient wurde nun eingefügt.\rDie Daten wurden automatisch eingelesen.";
inline constexpr const char* AdmissionChanged =
    "Die Aufnahmenummer wurde geändert.\rSie sollten die Patientendaten neu einlesen.\r\rBefehl : Menü \"Patient\"-\"Neu laden\".";
inline constexpr const char* PatientDied =
    "Dieser Patient ist verstorben.\rSie sollten die Patientendaten neu einlesen.\r\rBefehl : Menü \"Patient\"-\"Neu laden\".";
inline constexpr const char* DeceasedStatusChanged =
    "Der Versterbe-Status für diesen Patienten wurde geändert. (\"verstorben\"=\"nein\")\rSie sollten die "
    "Patientendaten neu einlesen.\r\rBefehl : Menü \"Patient\"-\"Neu laden\".";
inline constexpr const char* PatientHidden =
    "Dieser Patient wurde nun ausgeblendet.\rEin neuer Patient wurde automatisch geladen.";
inline constexpr const char* PatientShown =
    "Ein neuer Patient wurde nun eingeblendet.\rDie Daten wurden automatisch eingelesen.";
inline constexpr const char* NoPreviewRights =
    "Sie können keine Informationen einsehen, da  \rSie keine ausreichenden Zugriffsrechte für die \rDatenbank besitzen.";
inline constexpr const char* NoCaseCount =
    "Tolva kann die Anzahl der Fälle nicht ermitteln.\rDie Tabellen sind entweder fehlerhaft oder Sie verfügen\r"
    "nicht über ausreichende Zugriffsrechte.";
inline constexpr const char* CycleDistance = "Bitte geben Sie einen Zyklus-Abstand (Zahl größer \"0\") ein.";
inline constexpr const char* Modified = "(modifiziert)";
inline constexpr const char* Station = "Station";
inline constexpr const char* Arzt = "Arzt";
inline constexpr const char* Uhr = "Uhr";
inline constexpr const char* ReadOnly = "nur lesen";
inline constexpr const char* NoPatient = "kein Patient";
inline constexpr std::array<const char*, 7> PreviewHeadings = {
    "Allgemeines", "Operation", "Operationen", "Behandlungen", "Hauptdiagnose", "Nebendiagnose", "Nachuntersuchung"};
}  // namespace msg

struct MessageTexts {
    std::string UhrSuffix;       // " Uhr"
    std::string ModifiedSuffix;  // " (modifiziert)"
    std::string BodySurfaceUnit; // the client application's; empty here
    std::array<std::string, 13> Strings;
};
const MessageTexts& Messages();

// The constants unit's start-up: the prepared texts.
void StartMessageConstants();

}  // namespace tolva::constants
