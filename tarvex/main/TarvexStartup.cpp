#include "tarvex/main/TarvexStartup.h"

#include <QTimer>
#include <cstdlib>
#include <memory>

#include "common/config/StartupParameters.h"
#include "common/config/VersionControl.h"
#include "common/diagnostics/SystemSettings.h"
#include "common/forms/LibraryUnits.h"
#include "platform/base/FormatSettings.h"
#include "platform/db/FbClient.h"
#include "platform/vcl/Application.h"
#include "tarvex/main/ProTypeList.h"
#include "tarvex/main/TarvexDM.h"
#include "tarvex/main/UpdateForm.h"

namespace tolva::tarvex {

void StartTarvexUnits()
{
    config::TVersion_Control::InitFromRunningProgram();
    config::TTolva_Startup_Parameters::Initialize();
    diagnostics::StartSystemSettings();
    forms::StartLibraryUnits();
    if (const char* library = std::getenv("TOLVA_FBCLIENT"); library && *library)
        db::setClientLibraryName(library);
    // The pre-run validation's singleton, with its own connection, starts here once it exists.
}

int RunTarvex(vcl::Application& application)
{
    base::formatSettings().ShortDateFormat = "dd.mm.yyyy";
    base::formatSettings().ShortTimeFormat = "HH:mm:ss";
    application.SetTitle(std::string(kUpdateCaption));

    std::unique_ptr<TTarvexDM> dataModule;
    try {
        dataModule = std::make_unique<TTarvexDM>([&application] { application.PostQuit(1); });
    } catch (const std::exception& e) {
        // No window exists yet to take the exception: the application's own box, then the end.
        application.HandleException(nullptr, e);
        return 1;
    }
    application.CreateForm<TUpdateForm>();
    if (std::getenv("TOLVA_QUIT_AFTER_START"))
        QTimer::singleShot(0, [&application] { application.PostQuit(0); });
    const int code = application.Run();
    return code;
}

}  // namespace tolva::tarvex
