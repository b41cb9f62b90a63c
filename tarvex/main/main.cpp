// Tarvex: imports the ABDATA pharmacy data into the product database.
#include <QTimer>
#include <csignal>
#include <unistd.h>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "common/config/ProgramContext.h"
#include "platform/base/Termination.h"
#include "platform/db/Database.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "tarvex/main/ProTypeList.h"
#include "tarvex/main/TarvexStartup.h"
#include "tarvex/main/UpdateOptions.h"

namespace {

// Start-up processes messages before the loop runs, so the timer checks until the window is up.
void grabMainWindowWhenShown(tolva::vcl::Application& application, const QString& file)
{
    QTimer::singleShot(200, [&application, file] {
        tolva::vcl::Form* form = application.MainForm();
        if (!form || !form->isVisible()) {
            grabMainWindowWhenShown(application, file);
            return;
        }
        if (!form->grab().save(file))
            std::cerr << "Tarvex: no picture of the main window written to " << file.toStdString() << "\n";
        application.PostQuit(0);
    });
}

std::string stoppedBySignalText(int signal)
{
    const std::string name = signal == SIGINT    ? "SIGINT (Strg+C)"
                             : signal == SIGTERM ? "SIGTERM"
                             : signal == SIGHUP  ? "SIGHUP"
                                                 : std::to_string(signal);
    const char* start = std::getenv("TOLVA_START_UPDATE");
    // Taken for review, what was written is not released: it waits for its review.
    if (start && std::string(start) == "review")
        return "Das Programm wurde durch das Signal " + name +
               " beendet. Was das Update nicht festgeschrieben hatte, wurde nicht übernommen; die übrigen Änderungen "
               "sind nicht freigegeben und warten auf ihre Prüfung. Starten Sie das Update erneut: Es übernimmt den "
               "Rest und zeigt dann alle Änderungen zur Prüfung, zum Übernehmen oder Verwerfen.";
    return "Das Programm wurde durch das Signal " + name +
           " beendet. Was das Update nicht festgeschrieben hatte, wurde nicht übernommen; starten Sie das Update "
           "erneut, um den Rest zu übernehmen.";
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace tolva;
    // First, before any thread exists: the threads made later inherit the blocked signals.
    vcl::Application::QuitOnTerminationSignals();
    // Said at once, on the watch's thread: a run that does not end by itself is ended there.
    base::addTerminationHook([] {
        const std::string line = "Tarvex: " + stoppedBySignalText(base::terminationSignal()) + "\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
    });
    // Qt removes the arguments it knows, so the command line is taken first.
    config::captureCommandLine(argc, argv);
    config::setProgramKind(config::ProgramKind::Tarvex);
    // Nothing runs on a command line Tarvex does not fully understand: not the installation's
    // database in place of the one named, not an update in place of the help asked for.
    const std::string refusal = tarvex::commandLineRefusal(config::commandLine());
    // An unattended run needs no screen: without one it draws offscreen (cron, ssh).
    const auto set = [](const char* name) { const char* v = std::getenv(name); return v && *v; };
    if (set("TOLVA_START_UPDATE") && !set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    else if (!set("TOLVA_START_UPDATE") &&
             !vcl::Application::RequireDisplay("Tarvex", "TOLVA_START_UPDATE=1 " + std::string(argv[0])))
        return 1;
    try {
        vcl::Application application(argc, argv);
        if (!refusal.empty()) {
            if (set("TOLVA_START_UPDATE"))
                std::cerr << "Tarvex: " << vcl::withLineFeeds(refusal) << "\n";
            else
                vcl::MessageBox(refusal, std::string(tarvex::kUpdateCaption), vcl::MB_OK | vcl::MB_ICONERROR);
            db::boundProcessExit(1, db::Database::DefaultServerWaitBound());
            return 1;
        }
        tarvex::StartTarvexUnits();
        // TOLVA_SCREENSHOT=<file.png>: the main window is grabbed once shown and the program ends.
        if (const char* shot = std::getenv("TOLVA_SCREENSHOT"); shot && *shot)
            grabMainWindowWhenShown(application, QString::fromLocal8Bit(shot));
        const int code = base::exitCodeAfterTermination(tarvex::RunTarvex(application));
        // Also after a start-up that failed: the client library's end must not hold the exit.
        db::boundProcessExit(code, db::Database::DefaultServerWaitBound());
        return code;
    } catch (const std::exception& e) {
        std::cerr << "Tarvex: " << e.what() << "\n";
        db::boundProcessExit(base::exitCodeAfterTermination(1), db::Database::DefaultServerWaitBound());
        return base::exitCodeAfterTermination(1);
    }
}
