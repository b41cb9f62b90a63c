// Dorvak: runs the enciphered patch scripts beside it against the product database.
#include "common/config/ProgramContext.h"
#include "common/config/StartupParameters.h"
#include "common/config/VersionControl.h"
#include "common/diagnostics/SystemSettings.h"
#include "common/errorreport/ExceptionStack.h"
#include "common/forms/Translation.h"
#include "common/startup/LibraryUnits.h"
#include "dorvak/PatchArguments.h"
#include "dorvak/PatchDatabase.h"
#include "dorvak/PatchFiles.h"
#include "dorvak/PatchPrefetch.h"
#include "dorvak/PatchWindow.h"
#include "platform/base/Termination.h"
#include "platform/db/Database.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Dialogs.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    using namespace tolva;
    // First, before any thread exists: the threads made later inherit the blocked signals.
    vcl::Application::QuitOnTerminationSignals();
    // Qt removes the arguments it knows, so the command line is taken first.
    config::captureCommandLine(argc, argv);
    config::setProgramKind(config::ProgramKind::Dorvak);
    // Before anything else can throw, and before the database client and the window system's
    // plug-ins are loaded: their own internal exceptions are not the program's.
    diagnostics::InstallExceptionStackNotifier();
    const dorvak::PatchArguments arguments = dorvak::parsePatchArguments(config::commandLine());
    // An argument the program does not use may have been meant to name another database: nothing
    // runs rather than a run against the one in Tolva.ini.
    if (!arguments.Unused.empty()) {
        std::cerr << "Dorvak: " << vcl::withLineFeeds(dorvak::unusedArgumentsText(arguments.Unused)) << "\n";
        return 1;
    }
    // An ini option whose file is not there would fall back to the installation's Tolva.ini.
    for (const std::string& ini : arguments.IniFiles) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(ini, ec)) {
            std::cerr << "Dorvak: Die mit -i angegebene Datei \"" << ini
                      << "\" gibt es nicht oder sie ist keine Datei; es wurde nichts ausgeführt. Geben Sie den Pfad "
                         "einer vorhandenen Tolva.ini an.\n";
            return 1;
        }
    }
    const bool silent = arguments.Silent;
    // Every connection ends its waits within TOLVA_SERVER_WAIT_SECONDS, also while a statement runs
    // on a server that froze or lost the attachment.
    db::Database::SetDefaultServerWaitBound(db::Database::ServerWaitBoundSetting());
    db::Database::SetDefaultWatchServer(true);
    config::setUnattended(silent);
    // Nobody chooses anything before a silent run: the database stays open from the start-up
    // check to the run, and the scripts are deciphered while the window waits for its timer.
    dorvak::keepDatabaseCheckAttachment(silent);
    if (silent)
        vcl::Application::FallBackToOffscreenWithoutDisplay();
    else if (!vcl::Application::RequireDisplay("Dorvak", std::string(argv[0]) + " -SILENT"))
        return 1;
    try {
        vcl::Application application(argc, argv);
        config::TVersion_Control::InitFromRunningProgram();
        config::TTolva_Startup_Parameters::Initialize();
        dorvak::registerDatabaseCheck();
        diagnostics::StartSystemSettings();
        // Not before the check: while it attaches, the engine loads and unloads libraries by the
        // hundred, and deciphering beside that slowed both down; the start timer's wait hides it.
        if (silent)
            dorvak::processPatchPrefetch().Start(dorvak::patchFolder());
        forms::InitTranslation();
        forms::StartLibraryUnits();

        application.SetTitle("Tolva Patch Datenbank");
        auto* window = application.CreateForm<dorvak::TfrmExecutePatch>();
        const int code = application.Run();
        // Closing the connections and the client library's own end wait one bound at most.
        db::boundProcessExit(base::exitCodeAfterTermination(code != 0 ? code : window->ExitCode()),
                             db::Database::DefaultServerWaitBound());
        dorvak::releaseDatabaseCheckAttachment();
        dorvak::processPatchPrefetch().Wait();
        return base::exitCodeAfterTermination(code != 0 ? code : window->ExitCode());
    } catch (const std::exception& e) {
        db::boundProcessExit(base::exitCodeAfterTermination(1), db::Database::DefaultServerWaitBound());
        dorvak::releaseDatabaseCheckAttachment();
        dorvak::processPatchPrefetch().Wait();
        std::cerr << "Dorvak: " << vcl::withLineFeeds(e.what()) << "\n";
        return base::exitCodeAfterTermination(1);
    }
}
