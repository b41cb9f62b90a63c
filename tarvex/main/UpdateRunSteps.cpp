#include "tarvex/main/UpdateRunSteps.h"

#include "common/config/ProgramContext.h"
#include "platform/db/DbError.h"
#include "platform/vcl/Application.h"
#include "tarvex/abdata/ShowProgress.h"
#include "tarvex/abdata/StructuredImport.h"
#include "tarvex/main/ConnectRetry.h"
#include "tarvex/main/TarvexDM.h"
#include "tarvex/review/ChangeReview.h"
#include "tarvex/review/PreRunValidation.h"

namespace tolva::tarvex {

std::string dataFileExtensionOf(db::Database& database)
{
    if (!database.Connected())
        database.Connect();
    db::Transaction transaction(&database);
    db::Query query(&database, &transaction);
    VersionTables versions(query, transaction);
    return versions.IsFirstImport() ? "GES" : "UPD";
}

RunSteps realRunSteps(TUpdateRun& run, TTarvexDM& dm, TaxationPreRunValidation* validation, vcl::Component* owner)
{
    RunSteps steps = run.Steps;
    if (validation) {
        steps.RunChecks = [&run, &dm, validation](std::string& issues) {
            // Every run of a delivery starts here, before it writes anything: the audit images
            // from now on are this run's, which a rejection in its review undoes.
            BeginAuditRun(dm.pFIBDatabase1);
            // The run's rule decides GES or UPD for the checks too.
            const std::string extension = "." + dataFileExtensionOf(validation->Connection());
            return validation->RunChecks(run.TaxDir, extension, run.ProgramFolder(), issues);
        };
        steps.KeyFileDate = [validation] { return validation->GetKeyFileDate(); };
    }
    steps.ImportAbdataFiles = [&run, &dm](bool visible) {
        abdata::StructuredImportRequest request;
        request.IniFile = abdata::FindTarvexIni(run.ProgramFolder());
        request.UpdateFolder = run.TaxDir;
        // The run decided it; without a run (JUSTDISCOUNT) the same rule on the module's database.
        request.Extension = run.FFileExt.empty() ? dataFileExtensionOf(dm.pFIBDatabase1) : run.FFileExt;
        request.Visible = visible;
        abdata::TShowProgressSink progress;
        // A lost connection is answered as the data files' statements are: attach anew, take
        // the files again.
        const auto reconnect = [&dm] {
            std::string errorText;
            if (!ConnectDatabase(dm.pFIBDatabase1, errorText, realSleeper()))
                throw db::DbError("Die Verbindung zur Datenbank ist verloren und konnte nicht wiederhergestellt werden: " +
                                      errorText,
                                  0, {}, {});
        };
        const abdata::StructuredImportResult result =
            abdata::ImportAbdataFiles(request, dm.pFIBDatabase1, dm.trnWrite, &progress, reconnect);
        StructuredStep step(result.Success);
        // A file of a date taken before brings something new only with entries that changed a row.
        for (const abdata::StructuredFileResult& file : result.Files)
            if (file.ChangedEntries > 0 ||
                (!file.RecordedBefore && file.InsertEntries + file.UpdateEntries + file.DeleteEntries > 0))
                step.Took = true;
        step.Untaken = abdata::UntakenSummary(result);
        if (!result.ErrorText().empty())
            config::logWarning("Tarvex: structured import: " + result.ErrorText());
        if (!result.DetailsText().empty())
            config::logWarning("Tarvex: structured import: " + result.DetailsText());
        return step;
    };
    steps.ReviewChanges = [&run, &dm, owner] {
        const base::DateParts day = base::DecodeDate(run.StartedAt());
        const ReviewResult result = ShowChangeReview(dm.pFIBDatabase1, db::Date{day.Year, day.Month, day.Day}, owner);
        switch (result.outcome) {
        case ReviewOutcome::Accepted: return ReviewVerdict::Accepted;
        case ReviewOutcome::RolledBack: return ReviewVerdict::Discarded;
        case ReviewOutcome::RollbackFailed:
            config::logWarning("Tarvex: rollback failed: " + result.error);
            return ReviewVerdict::RollbackFailed;
        }
        return ReviewVerdict::RollbackFailed;
    };
    return steps;
}

}  // namespace tolva::tarvex
