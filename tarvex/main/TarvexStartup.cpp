#include "tarvex/main/TarvexStartup.h"

#include "platform/base/Termination.h"

#include <QTimer>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "common/config/ProgramContext.h"
#include "common/config/StartupParameters.h"
#include "common/config/VersionControl.h"
#include "common/diagnostics/OperatorText.h"
#include "common/diagnostics/SystemSettings.h"
#include "common/forms/Translation.h"
#include "common/startup/LibraryUnits.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/Termination.h"
#include "platform/db/Database.h"
#include "platform/db/FbClient.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "tarvex/main/ExceptionLog.h"
#include "tarvex/main/ProTypeList.h"
#include "tarvex/main/TarvexDM.h"
#include "tarvex/main/UpdateForm.h"
#include "tarvex/main/UpdateRun.h"
#include "tarvex/main/UpdateRunSteps.h"
#include "tarvex/review/PreRunValidation.h"
#include "tarvex/review/PreviewChanges.h"

#include <string>

namespace tolva::tarvex {
namespace {

// The pre-run validation's singleton: from the unit start-up to the end of the process.
std::unique_ptr<TaxationPreRunValidation>& validationInstance()
{
    static std::unique_ptr<TaxationPreRunValidation> instance;
    return instance;
}

// TOLVA_ACCEPT_FINDINGS: the operator has decided in advance that an unattended run goes on past
// the pre-run findings.
bool findingsAccepted()
{
    const char* accept = std::getenv("TOLVA_ACCEPT_FINDINGS");
    return accept && *accept && std::string_view(accept) != "0";
}

// TOLVA_START_UPDATE=review: the run keeps its changes for review, and the review is answered on
// standard input ("übernehmen" or "verwerfen"), as a script that shows them elsewhere would.
bool reviewOnStandardInput()
{
    const char* start = std::getenv("TOLVA_START_UPDATE");
    return start && std::string_view(start) == "review";
}

// Unattended: every message goes to standard error and every question takes its default answer.
// Nobody reads the pre-run findings, so they stop the run before it changes anything unless the
// operator allowed them in advance.
class UnattendedDialogs : public vcl::DialogProvider {
public:
    int show(const vcl::DialogRequest& request) override
    {
        // After a signal the watch has told the operator that the run was stopped and what to do;
        // what follows is the failure the stop caused (a cancelled statement, the stop itself, in
        // the engine's words), which would only contradict that line.
        if (base::terminationRequested())
            return request.defaultResult;
        // A window (the SQL error window, an error report) is nobody's to read here: its failure
        // reaches the operator as the run's own German message, and its details are in the log.
        // Only the review's own window is answered, on standard input; Form::ShowModal has made
        // the form being shown the top of the modal stack.
        if (request.kind == vcl::DialogRequest::Kind::ModalForm) {
            auto* review = dynamic_cast<TfrmPreviewChanges*>(vcl::Form::ModalForm());
            if (review && reviewOnStandardInput() && request.runModal)
                return answerOnStandardInput(request, *review);
            return request.defaultResult;
        }
        // The operator said "verwerfen": the question names what goes, and is answered yes.
        if (confirmRejection_ && request.kind == vcl::DialogRequest::Kind::MessageBox &&
            (request.flags & 0x0F) == vcl::MB_YESNO) {
            confirmRejection_ = false;
            vcl::writeToStandardError(request);
            return vcl::IDYES;
        }
        if (!isPreRunQuestion(request)) {
            vcl::writeToStandardError(request);
            return request.defaultResult;
        }
        // Nobody is asked: the findings are written without the window's question.
        vcl::DialogRequest findings = request;
        findings.text.resize(findings.text.size() - std::string_view(kPreRunQuestionTail).size());
        vcl::writeToStandardError(findings);
        if (findingsAccepted()) {
            std::cerr << kFindingsAccepted << '\n';
            return vcl::IDYES;
        }
        std::cerr << kFindingsStopRun << '\n';
        return vcl::IDNO;
    }

private:
    // The review window is shown (offscreen) and its answers are read once its loop runs. Closing
    // the window would accept; at the end of input the run is left unsettled instead, to be
    // reviewed later.
    int answerOnStandardInput(const vcl::DialogRequest& request, TfrmPreviewChanges& review)
    {
        unanswered_ = false;
        QTimer::singleShot(0, &review, [this, &review] { readAnswers(review); });
        const int result = request.runModal();
        if (unanswered_)
            throw std::runtime_error(kReviewUnanswered);
        return result;
    }

    // Until an answer closes the window. A rejection that was refused (a row another program
    // holds: nothing was undone, the window stays) is asked for again.
    void readAnswers(TfrmPreviewChanges& review)
    {
        // As a click would: what the button throws goes to the program's exception handler
        // (standard error), and the window stays to be answered.
        const auto click = [&review](vcl::Button* button) { vcl::guarded(&review, [button] { button->Click(); }); };
        std::cerr << kReviewWaitsOnInput << std::endl;
        for (std::string answer; std::getline(std::cin, answer);) {
            if (!answer.empty() && answer.back() == '\r')
                answer.pop_back();
            if (answer == "übernehmen")
                click(review.cmdAcceptChanges);
            if (answer == "verwerfen") {
                confirmRejection_ = true;
                click(review.cmdRejectChanges);
                confirmRejection_ = false;
            }
            if (review.ModalResult() != vcl::mrNone)
                return;
            std::cerr << kReviewWaitsOnInput << std::endl;
        }
        unanswered_ = true;
        review.Close();
    }

    bool confirmRejection_ = false;
    bool unanswered_ = false;

    static bool isPreRunQuestion(const vcl::DialogRequest& request)
    {
        const std::string_view tail = kPreRunQuestionTail;
        return request.text.size() >= tail.size() &&
               std::string_view(request.text).substr(request.text.size() - tail.size()) == tail;
    }
};

// TOLVA_START_UPDATE: the start button is pressed once the window is up, and the program ends after
// the run with its outcome.
void startUpdateUnattended(vcl::Application& application, TUpdateForm& form)
{
    if (reviewOnStandardInput())
        form.cbAutoVisible->SetChecked(false);
    QTimer::singleShot(0, [&application, &form] {
        try {
            form.btnTolva2Click(&form);
        } catch (...) {
            application.HandleException(&form, std::current_exception());
        }
        // A successful run has posted its quit with 0 already; "nothing new" has a code of its own.
        application.PostQuit(form.Run().UnattendedExitCode());
    });
}

}  // namespace

std::chrono::milliseconds serverWaitBound() { return db::Database::ServerWaitBoundSetting(); }

static bool unattended()
{
    const char* start = std::getenv("TOLVA_START_UPDATE");
    return start && *start;
}

void StartTarvexUnits()
{
    // From the first message on, an unattended run writes to standard error.
    if (unattended())
        vcl::setDialogProvider(std::make_unique<UnattendedDialogs>());
    config::TVersion_Control::InitFromRunningProgram();
    config::TTolva_Startup_Parameters::Initialize();
    diagnostics::StartSystemSettings();
    forms::InitTranslation();
    forms::StartLibraryUnits();
    if (const char* library = std::getenv("TOLVA_FBCLIENT"); library && *library)
        db::setClientLibraryName(library);
    db::Database::SetDefaultServerWaitBound(serverWaitBound());
    // Every connection of the program, the checks' and the structured import's too, ends its
    // statements when the server freezes under them.
    db::Database::SetDefaultWatchServer(true);
}

int RunTarvex(vcl::Application& application)
{
    base::formatSettings().ShortDateFormat = "dd.mm.yyyy";
    base::formatSettings().ShortTimeFormat = "HH:mm:ss";
    application.SetTitle(std::string(kUpdateCaption));

    // The class name of a start-up failure goes into the exception log, not to the operator.
    const auto logDetails = [](const std::exception& e) {
        try {
            writeExceptionLog(config::programFile().parent_path(), base::Now(), e);
        } catch (const std::exception&) {
        }
    };
    // The data module before the pre-run validation: both connect with the product ini's database
    // and login, and a start-up that fails (no ini, a refused connection) is told once, by the first.
    std::unique_ptr<TTarvexDM> dataModule;
    try {
        dataModule = std::make_unique<TTarvexDM>([&application] { application.PostQuit(1); });
    } catch (const std::exception& e) {
        // No window exists yet to take the exception: a box of its own, then the end.
        logDetails(e);
        vcl::MessageBox(diagnostics::operatorText(e), application.Title(), vcl::MB_OK | vcl::MB_ICONERROR);
        return 1;
    }
    if (dataModule->Connected()) {
        bool failed = false;
        validationInstance() = CreateValidationInstance([&failed] { failed = true; }, logDetails);
        if (failed)
            return 1;  // shown by the validation
    }
    auto* form = application.CreateForm<TUpdateForm>();
    if (dataModule->Connected())
        form->Run().Steps = realRunSteps(form->Run(), *dataModule, validationInstance().get(), form);
    if (std::getenv("TOLVA_QUIT_AFTER_START"))
        QTimer::singleShot(0, [&application] { application.PostQuit(0); });
    else if (unattended())
        startUpdateUnattended(application, *form);
    // A posted quit carries the code (start-up failure 1, a successful run 0); the operator's close
    // ends the loop with 0.
    const int code = application.Run();
    // What follows (closing the connections, the client library's own end) waits one bound at most.
    db::boundProcessExit(base::exitCodeAfterTermination(code), db::Database::DefaultServerWaitBound());
    return code;
}

}  // namespace tolva::tarvex
