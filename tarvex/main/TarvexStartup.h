#pragma once
#include <chrono>

// Start-up of the update program, in the order its units start. The program's main captures the
// command line and names the program before the Qt application object exists; then come these.
namespace tolva::vcl {
class Application;
}

namespace tolva::tarvex {

// What an unattended run writes after the pre-run findings.
inline constexpr const char* kFindingsStopRun =
    "Die Prüfung vor dem Update hat die oben genannten Befunde ergeben. Das Update wurde nicht gestartet, "
    "die Datenbank ist unverändert. Vervollständigen Sie die Lieferung im Update-Ordner und starten Sie "
    "erneut, oder setzen Sie TOLVA_ACCEPT_FINDINGS=1, um trotz der Befunde zu aktualisieren.";
inline constexpr const char* kFindingsAccepted =
    "TOLVA_ACCEPT_FINDINGS ist gesetzt: das Update wird trotz der Befunde ausgeführt.";
// TOLVA_START_UPDATE=review: the review window is open and waits for its answer on standard input.
inline constexpr const char* kReviewWaitsOnInput =
    "Die Änderungen warten auf ihre Prüfung: geben Sie \"übernehmen\" oder \"verwerfen\" ein.";
inline constexpr const char* kReviewUnanswered =
    "Die Prüfung wurde nicht beantwortet. Die Änderungen sind nicht freigegeben und warten weiter auf ihre "
    "Prüfung; starten Sie das Update erneut, um sie zu übernehmen oder zu verwerfen.";

// TOLVA_SERVER_WAIT_SECONDS (default 20): how long the connections wait for a server that does not
// answer (see db::Database::ServerWaitBound and SetWatchServer).
std::chrono::milliseconds serverWaitBound();

// The unit start-ups: the running program's version, the start-up switches, the settings
// singleton, the translation table, the client-library setting (TOLVA_FBCLIENT, default
// libfbclient.so.2), the connections' wait bound (TOLVA_SERVER_WAIT_SECONDS).
void StartTarvexUnits();

// The main block: date and time formats, the title, the data module, the pre-run validation with
// its own connection, the update window, the message loop. Returns the exit code: 0 after the operator closed the window or a successful run ended the
// program, non-zero when start-up failed (no database, a refused connection). With
// TOLVA_START_UPDATE set the update starts by itself, questions take their default answers, pre-run
// findings stop the run unless TOLVA_ACCEPT_FINDINGS is set, and the program ends after the run: 0
// when it succeeded, 1 when not, 2 when nothing was new. TOLVA_START_UPDATE=review answers the
// review on standard input (3 after a rejection, 1 when the input ends unanswered); every other
// window takes its default there too.
int RunTarvex(vcl::Application& application);

}  // namespace tolva::tarvex
