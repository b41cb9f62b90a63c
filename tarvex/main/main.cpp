// Tarvex: imports the ABDATA pharmacy data into the product database. The update window comes
// later; until then the program opens an empty main form.
#include <QtGlobal>

#include "platform/vcl/Application.h"
#include "platform/vcl/Forms.h"

int main(int argc, char** argv) {
    using namespace tolva::vcl;
    Application application(argc, argv);
    application.SetTitle("Tolva-Taxations-Update");
    Form* window = application.CreateForm<Form>();
    window->SetCaption("Tolva-Taxations-Update");
    window->SetClientWidth(551);
    window->SetClientHeight(302);
    window->SetBorderStyle(BorderStyle::bsSingle);
    window->SetBorderIcons(biSystemMenu);
    window->SetPosition(Position::poScreenCenter);
    // Used by the smoke test: the quit is handled as soon as the loop runs.
    if (qEnvironmentVariableIsSet("TOLVA_QUIT_AFTER_START")) application.PostQuit(0);
    return application.Run();
}
