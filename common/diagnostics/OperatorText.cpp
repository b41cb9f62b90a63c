/*
 * Turns an exception into text for the operator. operatorHint first recognises the product ini
 * failures by their type and then matches database engine messages by phrase, ignoring case, in a
 * fixed order. It returns a German hint, or nothing. operatorText joins the message and that hint,
 * and exceptionDetails puts the demangled class name in front of the message for the details and
 * the log. The order of the phrase checks matters, because one engine message can contain several
 * of the phrases.
 */
#include "common/diagnostics/OperatorText.h"

#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <typeinfo>

#include "common/config/TolvaIniFile.h"
#include "platform/base/IniFile.h"
#include "platform/base/StrUtils.h"
#include "platform/db/DbError.h"
#include "platform/vcl/Dialogs.h"

namespace tolva::diagnostics {
namespace {

bool mentions(const std::string& text, std::string_view part)
{
    // Both sides are lowercased, so the match ignores case.
    return base::LowerCase(text).find(base::LowerCase(std::string(part))) != std::string::npos;
}

// The file an engine message names ("... for file \"/path/db.fdb\""), or "".
std::string quotedFile(const std::string& text)
{
    // The marker itself is case-sensitive: `... for file "/srv/db.fdb"` gives /srv/db.fdb, and a
    // missing closing quote gives "" rather than a cut name.
    const std::string marker = "for file \"";
    const auto start = text.find(marker);
    if (start == std::string::npos)
        return {};
    const auto end = text.find('"', start + marker.size());
    return end == std::string::npos ? std::string() : text.substr(start + marker.size(), end - start - marker.size());
}

}  // namespace

std::string operatorHint(const std::exception& e)
{
    // The type checks come before any text check, so an ini failure gets its own hint whatever its
    // message says.
    if (const auto* ini = dynamic_cast<const config::ETolvaIniFileNoDatabaseException*>(&e))
        return "Die Konfigurationsdatei " + ini->File().string() +
               " nennt keine Datenbank: der Eintrag Database im Abschnitt [LoginDetails] fehlt (die Datei ist leer, "
               "abgeschnitten oder beschädigt). Es wurde mit keiner Datenbank verbunden. Schreiben Sie die Datei neu "
               "(scripts/tolva-ini <Datenbank> " +
               ini->File().string() + " --force) oder legen Sie die gesicherte Datei zurück und starten Sie erneut.";
    if (const auto* ini = dynamic_cast<const config::ETolvaIniFileDamagedException*>(&e))
        return "Die Konfigurationsdatei " + ini->File().string() + " ist beschädigt: " + ini->Reason() +
               ". Es wurde mit keiner Datenbank verbunden. Schreiben Sie die Datei neu (scripts/tolva-ini "
               "<Datenbank> " + ini->File().string() + " --force) oder legen Sie die gesicherte Datei zurück und "
               "starten Sie erneut.";
    if (const auto* ini = dynamic_cast<const config::ETolvaIniFileNotRegularException*>(&e))
        return base::notARegularFileText(ini->File(), ini->Mode());
    // Three cases, decided by the path: it exists but could not be read, no path is known at all,
    // or the path is missing.
    if (const auto* ini = dynamic_cast<const config::ETolvaIniFileNotPresentException*>(&e)) {
        std::error_code ec;
        // exists reports through ec, so a path it cannot inspect counts as absent and falls
        // through to the later texts instead of throwing.
        if (!ini->File().empty() && std::filesystem::exists(ini->File(), ec))
            return "Die Konfigurationsdatei " + ini->File().string() +
                   " ist vorhanden, kann aber nicht gelesen werden (Rechte, oder sie ist keine Datei). Geben Sie dem "
                   "Benutzer, der das Programm startet, Leserechte auf die Datei und starten Sie erneut.";
        // An empty path means no ini location was found, so the hint offers the -i switch instead
        // of a script call.
        if (ini->File().empty())
            return "Die Konfigurationsdatei Tolva.ini wurde nicht gefunden: neben dem Programm gibt es keinen "
                   "Ordner \"Programs\". Geben Sie den Pfad der Datei beim Start mit -i<Pfad> an.";
        return "Die Konfigurationsdatei " + ini->File().string() +
               " fehlt oder kann nicht gelesen werden. Legen Sie sie an (scripts/tolva-ini <Datenbank> " +
               ini->File().string() + ") oder geben Sie ihren Pfad beim Start mit -i<Pfad> an.";
    }
    const std::string text = e.what();
    // The OS error that the engine quotes after its "I/O error during ..." tells a full disk from
    // an unreachable database.
    if (mentions(text, "No space left on device") || mentions(text, "Disk quota exceeded")) {
        // This is tested before the generic "I/O error during" check below, because the full-disk
        // message carries that phrase too; the file is named only when the engine quoted it.
        const std::string file = quotedFile(text);
        return "Der Datenträger der Datenbank" + (file.empty() ? std::string() : " " + file) +
               " ist voll: die Datenbank kann nicht weiter wachsen. Was nicht festgeschrieben war, wurde nicht "
               "übernommen. Schaffen Sie Platz auf diesem Datenträger (oder erhöhen Sie das Kontingent) und starten "
               "Sie erneut.";
    }
    if (mentions(text, "already opened with engine instance"))
        return "Die Datenbank ist schon von einem anderen Programm geöffnet, das die eingebettete Firebird-Engine "
               "benutzt (etwa einem zweiten Tarvex oder Dorvak). Beenden Sie das andere Programm und starten Sie "
               "erneut. Sollen mehrere Programme zugleich arbeiten, tragen Sie die Datenbank über einen "
               "Firebird-Server ein (host:/pfad).";
    if (mentions(text, "user name and password are not defined"))
        return "Die Datenbank hat die Anmeldung abgelehnt: Benutzer oder Passwort sind falsch. Prüfen Sie die "
               "Anmeldung in Tolva.ini und in ISC_USER/ISC_PASSWORD (siehe README, Abschnitt zur eigenen "
               "Datenbank).";
    // Any of the four broken-connection phrases leads to the shared text of the db layer.
    if (mentions(text, "connection shutdown") || mentions(text, "connection lost") ||
        mentions(text, "Error writing data to the connection") || mentions(text, "Error reading data from the connection"))
        return db::ConnectionLostText();
    if (mentions(text, "read-only database") || mentions(text, "read_only database"))
        return "Die Datenbank kann nur gelesen werden (sie ist schreibgeschützt markiert, oder ihre Datei darf "
               "nicht geschrieben werden). Es wurde nichts übernommen. Geben Sie die Datenbank zum Schreiben frei "
               "(gfix -mode read_write <Datenbank>) oder dem Benutzer, der das Programm startet, Schreibrechte auf "
               "ihre Datei und starten Sie erneut.";
    // The embedded engine's lock folder was made by another user: a second user cannot attach.
    if (mentions(text, "operating system directive") && (mentions(text, "/tmp/firebird") || mentions(text, "lock")))
        return "Die eingebettete Firebird-Engine kann ihren Sperrordner nicht benutzen: er wurde von einem anderen "
               "Benutzer angelegt (etwa /tmp/firebird). Zwei Benutzer können eine eingebettete Installation nicht "
               "nebeneinander benutzen. Starten Sie das Programm als der Benutzer, dem der Ordner gehört, oder "
               "tragen Sie die Datenbank über einen Firebird-Server ein (host:/pfad) und starten Sie erneut.";
    if (mentions(text, "operation was cancelled"))
        return "Die Datenbank hat die laufende Anweisung abgebrochen (das Programm wurde beendet oder der "
               "Server hat die Verbindung getrennt). Was nicht festgeschrieben war, wurde nicht übernommen.";
    // This is the last phrase check, so any remaining I/O failure is reported as an unreachable
    // database.
    if (mentions(text, "Unable to complete network request") || mentions(text, "I/O error during"))
        return "Die Datenbank ist nicht erreichbar: die Datei oder der Server in Tolva.ini gibt es nicht oder "
               "er antwortet nicht. Prüfen Sie den Datenbanknamen in Tolva.ini und ob Firebird läuft.";
    // An empty hint makes operatorText show the message alone.
    return {};
}

std::string operatorText(const std::exception& e)
{
    const std::string hint = operatorHint(e);
    // For example, "connection lost" becomes "connection lost", then two CRs, then the hint; the
    // second CR makes the empty line.
    return hint.empty() ? std::string(e.what()) : std::string(e.what()) + "\r\r" + hint;
}

std::string exceptionDetails(const std::exception& e)
{
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, so the unique_ptr releases it with std::free; a
    // status of 0 means success.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                                     std::free);
    // When demangling fails, the raw typeid name is used.
    const std::string name = status == 0 && demangled ? demangled.get() : typeid(e).name();
    return name + ": " + vcl::withLineFeeds(e.what());
}

}  // namespace tolva::diagnostics
