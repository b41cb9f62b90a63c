#include "tarvex/main/UpdateRunSteps.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "common/config/ProgramContext.h"
#include "platform/base/Paths.h"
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

std::string newestDataDelivery(db::Database& database)
{
    if (!database.Connected())
        database.Connect();
    db::Transaction transaction(&database);
    db::Query query(&database, &transaction);
    VersionTables versions(query, transaction);
    std::string newest;
    for (const char* kind : kDataFileKinds)
        newest = std::max(newest, versions.LaterRecordedVersion(kind, "").value_or(""));
    if (transaction.Active())
        transaction.Commit();
    return newest;
}

RunSteps realRunSteps(TUpdateRun& run, TTarvexDM& dm, TaxationPreRunValidation* validation, vcl::Component* owner)
{
    RunSteps steps = run.Steps;
    // What the checks saw of the structured files; the import takes nothing else.
    auto structuredChecks = std::make_shared<std::optional<abdata::StructuredChecks>>();
    if (validation) {
        steps.RunChecks = [&run, &dm, validation, structuredChecks](std::string& issues) {
            // Every run of a delivery starts here, before it writes anything: the audit images
            // from now on are this run's, which a rejection in its review undoes. A run of the
            // delivery that never reached its review (killed, stopped) is continued, so that the
            // rejection undoes the delivery whole.
            BeginUpdateRun(dm.pFIBDatabase1, !run.AutoVisible());
            // The run's rule decides GES or UPD for the checks too.
            const std::string extension = "." + dataFileExtensionOf(validation->Connection());
            *structuredChecks =
                abdata::CheckStructuredFiles(abdata::FindTarvexIni(run.ProgramFolder()), run.TaxDir, extension);
            // The first delivery lies there again after its import, with no data file of an update
            // delivery: there is nothing new to take, which the run itself says; the checks would
            // only miss their key file. Any update file present leaves the checks to judge it.
            if (extension == ".UPD" && base::findFileCaseInsensitive(run.TaxDir, "PAC_APO.GES") &&
                std::none_of(kDataFileKinds.begin(), kDataFileKinds.end(), [&run](const char* kind) {
                    return base::findFileCaseInsensitive(run.TaxDir, std::string(kind) + ".UPD").has_value();
                }))
                return true;
            return validation->RunChecks(run.TaxDir, extension, run.ProgramFolder(), issues);
        };
        steps.KeyFileDate = [validation] { return validation->GetKeyFileDate(); };
        steps.StructuredBehind = [validation] { return validation->StructuredStillMissing(); };
    }
    steps.ImportAbdataFiles = [&run, &dm, structuredChecks](bool visible) {
        abdata::StructuredImportRequest request;
        request.IniFile = abdata::FindTarvexIni(run.ProgramFolder());
        request.UpdateFolder = run.TaxDir;
        // The run decided it; without a run (JUSTDISCOUNT) the same rule on the module's database.
        request.Extension = run.FFileExt.empty() ? dataFileExtensionOf(dm.pFIBDatabase1) : run.FFileExt;
        request.Visible = visible;
        // Checked once per run: a second import (another start) checks anew.
        const std::optional<abdata::StructuredChecks> checked = std::move(*structuredChecks);
        structuredChecks->reset();
        if (checked)
            request.Checked = &*checked;
        request.LatestDate = newestDataDelivery(dm.pFIBDatabase1);
        // Structured files alone (JUSTDISCOUNT) are a run of their own, which their review undoes.
        if (run.FFileExt.empty()) BeginUpdateRun(dm.pFIBDatabase1, !visible);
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
    steps.OpenRun = [&dm]() -> std::optional<std::string> {
        if (!OpenRunWaits(dm.pFIBDatabase1)) return std::nullopt;
        return RunVersionsText(dm.pFIBDatabase1);
    };
    steps.ReviewChanges = [&run, &dm, owner, keyFileDate = steps.KeyFileDate] {
        const base::DateParts day = base::DecodeDate(run.StartedAt());
        ReviewedRun reviewed;
        reviewed.day = db::Date{day.Year, day.Month, day.Day};
        // A run continued from one stopped on an earlier day is reviewed and undone from that day.
        try {
            if (!dm.pFIBDatabase1.Connected()) dm.pFIBDatabase1.Connect();
            reviewed.day = RunFirstDay(dm.pFIBDatabase1, reviewed.day);
        } catch (const std::exception& e) {
            config::logWarning(std::string("Tarvex: Der erste Tag des Laufs ist nicht bekannt; die Prüfung "
                                           "beginnt am Tag seines Starts: ") + e.what());
        }
        reviewed.started = base::FormatDateTime("dd.mm.yyyy hh:nn", run.StartedAt());
        // The delivery's key file date (yyyymmdd), shown as a date.
        const std::string delivery = keyFileDate ? keyFileDate() : std::string();
        if (delivery.size() == 8)
            reviewed.delivery = delivery.substr(6, 2) + "." + delivery.substr(4, 2) + "." + delivery.substr(0, 4);
        try {
            reviewed.undone = RunVersionsText(dm.pFIBDatabase1);
            reviewed.firstDelivery = RunTakesFirstDelivery(dm.pFIBDatabase1);
        } catch (const std::exception& e) {
            config::logWarning(std::string("Tarvex: Welche Lieferungen der Lauf geschrieben hat, ist nicht "
                                           "bekannt; die Frage vor dem Verwerfen nennt sie nicht: ") + e.what());
        }
        const ReviewResult result = ShowChangeReview(dm.pFIBDatabase1, reviewed, owner);
        if (result.outcome != ReviewOutcome::RollbackFailed) {
            // Reviewed: the next run of a delivery begins anew. Unsettled, the run stays open to be
            // continued and rejected whole.
            try {
                EndUpdateRun(dm.pFIBDatabase1);
            } catch (const std::exception& e) {
                config::logWarning(std::string("Tarvex: Der Lauf konnte nicht als geprüft vermerkt werden; der "
                                               "nächste Start zeigt ihn erneut zur Prüfung: ") + e.what());
            }
        }
        switch (result.outcome) {
        case ReviewOutcome::Accepted: return ReviewVerdict::Accepted;
        case ReviewOutcome::RolledBack: return ReviewVerdict::Discarded;
        case ReviewOutcome::RollbackFailed:
            config::logWarning("Tarvex: Einzelheiten zum fehlgeschlagenen Verwerfen: " + result.error);
            return ReviewVerdict::RollbackFailed;
        }
        return ReviewVerdict::RollbackFailed;
    };
    return steps;
}

}  // namespace tolva::tarvex
