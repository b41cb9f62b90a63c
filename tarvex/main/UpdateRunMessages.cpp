/*
 * Builds the German texts the update run shows in its message boxes: fixed texts for refusals,
 * success and an empty run, plus functions that fill a file path, a date, a version, counts or
 * lists into a fixed sentence frame. Lines are separated by '\r', not '\n', and a blank line is
 * written as two '\r'. Texts that refuse a single file or script end with the sentence saying the
 * update is aborted, and the precondition refusals end with the sentence saying Tolva cannot run
 * an update. The functions read only their arguments and keep no state.
 */
#include "tarvex/main/UpdateRunMessages.h"

#include <algorithm>

#include "platform/base/FormatSettings.h"
#include "tarvex/abdata/AbdataRecordSink.h"
#include "tarvex/abdata/FileDate.h"
#include "tarvex/abdata/VersionText.h"
#include "tarvex/main/VersionTables.h"

namespace tolva::tarvex {

namespace fs = std::filesystem;

const char* const kMsgNoDatabase = "Sie haben keine Datenbank definiert.\rTolva kann kein Taxations-Update vornehmen.";
const char* const kMsgNoUpdateFolder =
    "Das Verzeichnis mit den Taxations-Update-Dateien existiert nicht.\rTolva kann kein Taxations-Update vornehmen.";
const char* const kMsgNoImportDatabase =
    "Die Import-Datenbank mit den Taxations-Update-Dateien existiert nicht.\r"
    "Die Taxations-Daten können nicht in die Tolva-Datenbank übertragen werden.";
const char* const kMsgSuccess = "Das Taxations-Update wurde erfolgreich ausgeführt.";
const char* const kMsgNothingToTake =
    "Sie haben bereits alle vorhandenen Taxations-Aktualisierungen ausgeführt.\rSie benötigen kein Taxations-Update.";
const char* const kMsgStructuredFailed =
    "Nicht jede in Tarvex.ini aufgeführte ABDATA-Datei konnte übernommen werden.\r"
    "Das Taxations-Update wurde nicht vollständig ausgeführt.";
const char* const kMsgChangesDiscarded =
    "Die zur Prüfung übernommenen Änderungen des Taxations-Updates wurden verworfen, auch die der abgebrochenen "
    "Läufe.\rWas ein Lauf sofort freigegeben hatte, bleibt. Das Taxations-Update wurde nicht übernommen.";
const char* const kMsgRowsWaitForReview =
    "Was dieser Lauf schon übernommen hat, ist noch nicht freigegeben und wartet auf seine Prüfung.\r"
    "Legen Sie die fehlerhafte Datei richtig in den Update-Ordner und starten Sie das Update erneut, ohne Haken "
    "bei \"Die Änderungen automatisch übernehmen\": Tarvex übernimmt den Rest und zeigt dann alles zur Prüfung, "
    "auch wenn nichts Neues mehr dazukommt. Dort übernehmen oder verwerfen Sie die Änderungen.";
// The two carriage returns leave a blank line between the text this tail is appended to and the
// question.
const char* const kPreRunQuestionTail = "\r\rDo you wish to continue?";

std::string invalidDataFileMessage(const fs::path& path)
{
    return "Die Datei \"" + path.string() +
           "\"\rist keine gültige Taxations-Datei.\rErsetzen Sie diese bitte durch eine gültige.\r"
           "Das Taxations-Update wird abgebrochen.";
}

// The untaken text arrives with '\n' line breaks; each one is turned into '\r' so it matches the
// box's line convention, e.g. "a\nb" becomes "a\rb".
std::string structuredUntakenMessage(const std::string& untaken)
{
    std::string lines = untaken;
    std::replace(lines.begin(), lines.end(), '\n', '\r');
    return "Das Taxations-Update wurde ausgeführt, aber nicht vollständig:\r" + lines +
           "\r\rDie übrigen Einträge wurden übernommen. Bitte prüfen Sie die genannten ABDATA-Dateien "
           "(Tarvex.ini und Lieferung) und wenden Sie sich an den Datenlieferanten.";
}

// Both numbers go through FormatVersion, so the database's version and the MinDatabaseVersion gate
// from VersionTables are printed in the same form.
std::string databaseVersionMessage(double databaseVersion)
{
    return "Sie können mit dieser Programm-Version kein Taxations-Update\rvornehmen.\rIhre Datenbank-Version ist \"" +
           abdata::FormatVersion(databaseVersion) +
           "\".\rDieses Programm benötigt zum Update mindestens Version: \"" +
           abdata::FormatVersion(MinDatabaseVersion) + "\".";
}

std::string continuityGapMessage(base::DateTime missingDate, const std::string& fileName)
{
    return "Die vorige Preis-Aktualisierung wurde nicht vorgenommen.\rTolva kann kein Taxations-Update vornehmen.\r\r"
           "Bitte aktualisieren Sie zunächst mit dem Tolva-Taxations-Update vom " +
           base::DateToStr(missingDate) + ".\r" + fileName;
}

// newerDate is a raw date string from the version rows. When ParseFileDate accepts it, it is shown
// through DateToStr; when it fails, the raw string is shown unchanged, so the message never loses
// the date.
std::string olderRedoMessage(const std::string& fileName, const std::string& newerDate)
{
    base::DateTime newer;
    const std::string shown = abdata::ParseFileDate(newerDate, newer, false) ? base::DateToStr(newer) : newerDate;
    return "Die Datei " + fileName + " ist älter als die bereits eingespielte Taxations-Aktualisierung vom " + shown +
           ".\rSie kann nicht erneut eingespielt werden, ohne die späteren Aktualisierungen zu verfälschen.\r"
           "Tolva kann kein Taxations-Update vornehmen.";
}

std::string unreadableDataFileMessage(const fs::path& path)
{
    return "Die Datei \"" + path.string() +
           "\"\rkann nicht gelesen werden.\rPrüfen Sie, ob sie eine Datei ist und Tarvex sie lesen darf.\r"
           "Das Taxations-Update wird abgebrochen.";
}

std::string changedDataFileMessage(const fs::path& path)
{
    return "Die Datei \"" + path.string() +
           "\"\rwurde verändert oder ersetzt, nachdem Tolva die Lieferung geprüft hat.\r"
           "Tolva übernimmt nur die geprüften Dateien. Warten Sie, bis die "
           "Lieferung vollständig im Update-Ordner liegt, und starten Sie das Update erneut.\r"
           "Das Taxations-Update wird abgebrochen.";
}

// The line, field, length and room all come from the AbdataValueTooLong exception, so the text
// names the record's first line, the field, its length and the room the database has for it.
std::string tooLongValueMessage(const fs::path& path, const abdata::AbdataValueTooLong& e)
{
    return "Die Datei \"" + path.string() + "\"\rwurde nicht übernommen: im Satz ab Zeile " + std::to_string(e.line()) +
           " ist das Feld " + e.field() + " " + std::to_string(e.length()) +
           " Zeichen lang, die Datenbank fasst dort höchstens " + std::to_string(e.room()) +
           ".\rVon dieser Datei wurde nichts übernommen. Lassen Sie die Datei vom Datenlieferanten berichtigen "
           "und starten Sie das Update erneut.\rDas Taxations-Update wird abgebrochen.";
}

// An empty undone text drops the parenthesis entirely, giving "...bewertet wurden." rather than an
// empty "()". A non-empty one is inserted as " (undone)" before the period.
std::string openRunWaitsMessage(const std::string& undone)
{
    return "Ein früherer Lauf des Taxations-Updates wurde abgebrochen, bevor seine Änderungen bewertet wurden" +
           (undone.empty() ? std::string() : " (" + undone + ")") +
           ".\rSeine Änderungen sind noch nicht freigegeben und warten auf ihre Prüfung.\r"
           "Nehmen Sie den Haken bei \"Die Änderungen automatisch übernehmen\" heraus (ohne Fenster: "
           "TOLVA_START_UPDATE=review) und starten Sie das Update: Tarvex zeigt dann diesen Lauf zur Prüfung, und "
           "Sie können ihn übernehmen oder verwerfen.\rTolva kann kein Taxations-Update vornehmen.";
}

std::string unreadableScriptMessage(const fs::path& path)
{
    return "Das Update-Skript \"" + path.string() +
           "\"\rkann nicht gelesen werden: es ist keine gewöhnliche Datei, oder Tarvex darf es nicht lesen.\r"
           "Legen Sie das Skript der Lieferung dorthin und starten Sie das Update erneut.\r"
           "Das Taxations-Update wird abgebrochen.";
}

std::string changedScriptMessage(const fs::path& path)
{
    return "Das Update-Skript \"" + path.string() +
           "\"\rwurde verändert oder entfernt, nachdem Tolva die Lieferung geprüft hat.\r"
           "Tolva führt nur die geprüften Skripte aus. Warten Sie, bis die Lieferung vollständig im "
           "Update-Ordner liegt, und starten Sie das Update erneut.\r"
           "Das Taxations-Update wird abgebrochen.";
}

// The wording says the script's changes since its last commit were rolled back and that it does
// not count as run; the caller must make both true before showing this.
std::string failedScriptMessage(const fs::path& path)
{
    return "Die Datenbank hat eine Anweisung des Update-Skripts \"" + path.string() +
           "\"\rabgelehnt (Einzelheiten im Protokoll). Was das Skript seit seinem letzten Festschreiben geändert "
           "hatte, wurde zurückgenommen; es gilt nicht als ausgeführt.\rLassen Sie das Skript vom Lieferanten "
           "berichtigen, legen Sie es in den Update-Ordner und starten Sie das Update erneut.\r"
           "Das Taxations-Update wird abgebrochen.";
}

// line is printed as the 64-bit value it arrives as, with no range check or clamping.
std::string utf8DataFileMessage(const fs::path& path, std::int64_t line)
{
    return "Die Datei \"" + path.string() + "\"\rist als UTF-8 gespeichert (Zeile " + std::to_string(line) +
           "), nicht im Windows-Zeichensatz der ABDATA-Dateien;\rihre Umlaute würden verfälscht übernommen. "
           "Legen Sie die unveränderte Datei des Datenlieferanten in den Update-Ordner.\r"
           "Das Taxations-Update wird abgebrochen.";
}

// The names are joined in natural German: the first has no separator, the last is preceded by "
// und ", and the others by ", ". For example {A, B, C} gives "A, B und C" and {A, B} gives "A und
// B". A single name stands alone because the i == 0 test is checked first, and an empty vector
// gives an empty list.
std::string sameKindTwiceMessage(const fs::path& folder, const std::vector<std::string>& names)
{
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " und " : ", ") + names[i];
    return "Im Verzeichnis \"" + folder.string() + "\"\rliegen die Dateien " + list +
           ", deren Namen sich nur in der Groß- und Kleinschreibung unterscheiden.\r"
           "Tolva kann nicht entscheiden, welche zu übernehmen ist. Entfernen Sie die überzählige Datei und "
           "starten Sie das Update erneut.\rTolva kann kein Taxations-Update vornehmen.";
}

// The names are joined with ", " only, with no " und " before the last: {LAE_APO, HA3} gives
// "LAE_APO, HA3". The emptiness test is on the text built so far, not on the index.
std::string incompleteFirstImportMessage(const fs::path& folder, const std::vector<std::string>& missing)
{
    std::string names;
    for (const std::string& name : missing)
        names += (names.empty() ? "" : ", ") + name;
    return "Für die erste Übernahme der Taxations-Daten fehlen im Verzeichnis \"" + folder.string() +
           "\"\rdie Dateien " + names +
           ".\rLegen Sie alle neun ABDATA-Dateien der Lieferung dorthin und starten Sie das Update erneut.\r"
           "Tolva kann kein Taxations-Update vornehmen.";
}

// Each pair adds its own line of the form "file: count Änderungen...". For example ("PAC_APO", 3)
// adds "\rPAC_APO: 3 Änderungen oder Löschungen…". An empty vector leaves just the opening
// sentence and the closing advice.
std::string skippedEntriesMessage(const std::vector<std::pair<std::string, int>>& skipped)
{
    std::string text = "Das Taxations-Update wurde ausgeführt, aber nicht alle Einträge wurden übernommen:";
    for (const auto& [file, count] : skipped)
        text += "\r" + file + ": " + std::to_string(count) +
                " Änderungen oder Löschungen zu Schlüsseln, die die Datenbank nicht enthält";
    return text + "\rDie Schlüssel stehen im Protokoll. Prüfen Sie, ob die Datenbank und die Lieferung zusammenpassen.";
}

// Each untaken kind gets a line of its own, led by '\r'. The findings are cut after their last
// character that is not '\r' or '\n', so trailing breaks do not widen the gap before the closing
// advice. For example "x\r\n" gives end 0 and keeps "x". Findings that are empty or made only of
// breaks give npos, and substr(0, 0) then inserts nothing.
std::string passedFindingsMessage(const std::vector<std::string>& untaken, const std::string& findings)
{
    std::string list;
    for (const std::string& kind : untaken)
        list += "\r" + kind;
    const auto end = findings.find_last_not_of("\r\n");
    return "Das Taxations-Update wurde ausgeführt, aber die Lieferung wurde nicht vollständig übernommen. Nicht "
           "übernommen wurde:" + list + "\r\rDie Prüfung vor dem Update hatte gefunden:\r\r" +
           findings.substr(0, end == std::string::npos ? 0 : end + 1) +
           "\r\rLegen Sie die fehlenden oder richtigen Dateien in den Update-Ordner und starten Sie das Update "
           "erneut.";
}

}  // namespace tolva::tarvex
