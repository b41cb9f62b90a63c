#include "tarvex/main/UpdateRun.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "common/config/ProgramContext.h"
#include "common/config/TolvaIniFile.h"
#include "common/diagnostics/OperatorText.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/Paths.h"
#include "platform/base/StrUtils.h"
#include "platform/db/DbError.h"
#include "platform/vcl/Dialogs.h"
#include "tarvex/abdata/AbdataLineReader.h"
#include "tarvex/abdata/AbdataParser.h"
#include "tarvex/abdata/AbdataTableWriter.h"
#include "tarvex/abdata/FileDate.h"
#include "tarvex/abdata/VersionText.h"
#include "tarvex/main/FullImport.h"
#include "tarvex/main/IndexStatistics.h"
#include "tarvex/scripts/UpdateScriptRunner.h"

namespace tolva::tarvex {

namespace fs = std::filesystem;

namespace {

const std::string kCaption = std::string(kUpdateCaption);

// The engine's words, then what the operator can do about them.
std::string connectionFailedText(const std::string& errorText)
{
    return diagnostics::operatorText(std::runtime_error(errorText));
}

bool isEightDigits(const std::string& text)
{
    return text.size() == 8 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The header check of the run: the header's own rules, and a valid date of exactly eight digits,
// so that the order of the entries is the order of the deliveries.
bool usableHeader(const abdata::TKRec& header) { return header.Valid && isEightDigits(header.ValidDate); }

// Every entry of `folder` named `name` apart from letter case, sorted.
std::vector<std::string> spellingsOf(const fs::path& folder, const std::string& name)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (base::sameFileName(it->path().filename().string(), name))
            found.push_back(it->path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

// The header fields the run checks at discovery and again when it takes the file.
bool sameHeader(const abdata::TKRec& a, const abdata::TKRec& b)
{
    return a.ValidDate == b.ValidDate && a.SecondDate == b.SecondDate && a.Title == b.Title;
}

bool parseKind(int k, const fs::path& path, const abdata::TKRec& header,
               const std::optional<abdata::FileIdentity>& identity, const std::string& extension,
               abdata::AbdataRecordSink& sink, abdata::AbdataParseProgress& progress,
               abdata::AbdataParseFailure& failure)
{
    // The file's own header record and identity must still be the ones checked: a file replaced
    // since is refused, also when the replacement comes between the check and the read.
    const abdata::AbdataCheckedHeader checked{base::AnsiUpperCase(path.stem().string()), extension, header.ValidDate,
                                              header.SecondDate, header.Title, identity};
    const bool ok = abdata::ParseAbdataFile(static_cast<abdata::AbdataKind>(k), path, header.Title,
                                            header.ValidDateValue, sink, &progress, &failure, &checked);
    if (!ok)
        config::logWarning("Tarvex: " + path.string() + " line " + std::to_string(failure.line) + ": " + failure.reason);
    return ok;
}

// The first full import's and the statistics' progress on the run's view.
class RunProgress : public FullImportView {
public:
    explicit RunProgress(UpdateRunView& view) : view_(view) {}
    void IndexStatisticsStarted() override
    {
        view_.SetLabelsVisible({RunLabel::Detail, RunLabel::Count, RunLabel::DetailTotal, RunLabel::Total}, false);
        view_.SetLabel(RunLabel::Detail, "Aktualisiere Indices");
    }
    void StepProgress() override { view_.SetProgressValue(view_.ProgressValue() + 1); }
    void SetProgressMax(int maxValue) override { view_.SetProgressMax(maxValue); }
    void SetProgressValue(int userValue) override { view_.SetProgressValue(userValue); }
    void TableStarted(const std::string& caption, const std::string& date, int total) override
    {
        view_.SetLabel(RunLabel::Detail, caption);
        view_.SetLabel(RunLabel::Date, date);
        view_.SetLabel(RunLabel::Count, "0");
        view_.SetLabel(RunLabel::Total, std::to_string(total));
        view_.SetLabelsVisible({RunLabel::Main, RunLabel::Detail, RunLabel::Date, RunLabel::Count,
                                RunLabel::DetailTotal, RunLabel::Total},
                               true);
    }
    void RowsCopied(int count) override { view_.SetLabel(RunLabel::Count, std::to_string(count)); }

private:
    UpdateRunView& view_;
};

}  // namespace

TUpdateRun::TUpdateRun(UpdateRunView& view, UpdateRunEnvironment environment)
    : view_(view),
      environment_(std::move(environment)),
      sqlErrors_([this](const std::string& c, const std::string& m, const std::string& s) { view_.ShowSqlError(c, m, s); })
{
    if (!environment_.Sleep)
        environment_.Sleep = realSleeper();
    if (!environment_.Clock)
        environment_.Clock = [] { return base::Now(); };
    TaxDir = environment_.UpdateFolder;
    TolvaDB.SetDefaultTransaction(&TolvaTransaction);
    TolvaDB2.SetDefaultTransaction(&TolvaTransaction2);
    // An unattended run must not wait for ever on a server that froze under its statement.
    TolvaDB.SetWatchServer(true);
    TolvaDB2.SetWatchServer(true);
    MyQuery.OnExecuteError = [this](db::Query& q, const db::DbError& e) { MyQueryExecuteError(q, e); };
    Steps.UpdateIndexStatistics = [this] {
        RunProgress progress(view_);
        tarvex::UpdateIndexStatistics(*this, progress);
    };
    Steps.RunFullImport = [this] {
        RunProgress progress(view_);
        return FullImport(*this, TolvaDB2, TolvaTransaction2, progress).RunFullImport() == FullImportOutcome::Imported;
    };
}

TUpdateRun::~TUpdateRun() { cleanUp(); }

void TUpdateRun::infoBox(const std::string& text)
{
    vcl::MessageBox(text, kCaption, vcl::MB_OK | vcl::MB_ICONINFORMATION);
}

void TUpdateRun::errorBox(const std::string& text) { vcl::MessageBox(text, kCaption, vcl::MB_OK | vcl::MB_ICONERROR); }

// --- The start button ---

void TUpdateRun::Start()
{
    if (FBusy)
        return;
    passedFindings_.clear();
    // A run that releases at once would settle the waiting run unseen: its rows would stay
    // unreleased for ever. The waiting run is reviewed first.
    if (!FFullImport && view_.AutoVisibleChecked()) {
        if (const auto open = openRun()) {
            errorBox(openRunWaitsMessage(*open));
            outcome_ = RunOutcome::Failed;
            return;
        }
    }
    if (FJustDiscount) {
        runJustDiscount();
        return;
    }
    // A full import brings the whole database from Tolva.Zyv; the checks of a delivery's files do
    // not apply to it.
    if (!FFullImport && Steps.RunChecks) {
        std::string issues;
        if (!Steps.RunChecks(issues)) {
            const int answer = vcl::MessageBox(issues + kPreRunQuestionTail, "Warning",
                                               vcl::MB_YESNO | vcl::MB_ICONWARNING | vcl::MB_DEFBUTTON2);
            if (answer != vcl::IDYES)
                return;
            passedFindings_ = issues;
        }
    }
    view_.SetRunCaption(kCaption + " - " + (Steps.KeyFileDate ? Steps.KeyFileDate() : std::string()));
    runBusy([this] {
        view_.ResetProgress();
        view_.SetLabelsVisible({RunLabel::Main, RunLabel::Detail, RunLabel::Date, RunLabel::Count,
                                RunLabel::DetailTotal, RunLabel::Total},
                               false);
        if (preconditions()) {
            if (FFullImport)
                runFullImport();
            else
                runUpdate();
        }
    });
}

void TUpdateRun::runBusy(const std::function<void()>& body)
{
    startedAt_ = environment_.Clock();
    view_.SetBusyCursor(true);
    FBusy = true;
    // The options hold for the whole run.
    autoVisible_ = view_.AutoVisibleChecked();
    redo_ = view_.RedoChecked();
    skipped_.clear();
    view_.SetOptionsEnabled(false);
    outcome_ = RunOutcome::Failed;
    try {
        body();
    } catch (...) {
        outcome_ = RunOutcome::Failed;
        cleanUp();
        throw;
    }
    cleanUp();
}

void TUpdateRun::runJustDiscount()
{
    // The structured import lets window messages run: the run is busy while it works.
    runBusy([this] {
        const StructuredStep imported = importStructured(true);
        if (!imported.Ok)
            errorBox(imported.Untaken.empty() ? std::string(kMsgStructuredFailed)
                                              : std::string(kMsgStructuredFailed) + "\r\r" + imported.Untaken);
        else if (reviewAndReport())
            outcome_ = RunOutcome::Succeeded;
    });
}

StructuredStep TUpdateRun::importStructured(bool visible)
{
    structuredUntaken_.clear();
    if (!Steps.ImportAbdataFiles)
        return true;
    StructuredStep step = Steps.ImportAbdataFiles(visible);
    structuredUntaken_ = step.Untaken;
    if (!structuredUntaken_.empty()) {
        // The memo and the log keep the reasons while the closing message says what to do.
        view_.SetMemoText(structuredUntaken_);
        config::logWarning("Tarvex: structured import: " + structuredUntaken_);
    }
    return step;
}

bool TUpdateRun::reviewAndReport()
{
    ReviewVerdict verdict = ReviewVerdict::Accepted;
    if (!AutoVisible() && Steps.ReviewChanges)
        verdict = Steps.ReviewChanges();
    switch (verdict) {
    case ReviewVerdict::Accepted: {
        // Past the findings, the kinds left behind the newest delivery are what was not taken.
        std::vector<std::string> untaken =
            passedFindings_.empty() ? std::vector<std::string>() : kindsBehindTheNewest();
        if (!passedFindings_.empty() && Steps.StructuredBehind) {
            try {
                for (const std::string& name : Steps.StructuredBehind())
                    untaken.push_back(name);
            } catch (const std::exception& e) {
                // Not knowing is no success either.
                config::logWarning(std::string("Tarvex: structured files not checked after the run: ") + e.what());
                untaken.push_back("ABDATA-Dateien aus Tarvex.ini (nicht prüfbar)");
            }
        }
        if (!skipped_.empty() || !structuredUntaken_.empty() || !untaken.empty()) {
            // What was taken stands; the run is no success while part of the delivery was not.
            if (!untaken.empty())
                infoBox(passedFindingsMessage(untaken, passedFindings_));
            if (!skipped_.empty())
                infoBox(skippedEntriesMessage(skipped_));
            if (!structuredUntaken_.empty())
                errorBox(structuredUntakenMessage(structuredUntaken_));
            outcome_ = RunOutcome::Failed;
            return false;
        }
        infoBox(kMsgSuccess);
        return true;
    }
    case ReviewVerdict::Discarded:
        infoBox(kMsgChangesDiscarded);
        outcome_ = RunOutcome::Discarded;
        return false;
    case ReviewVerdict::RollbackFailed:
        // The review window showed the error; the changes are neither taken nor undone.
        config::logWarning("Tarvex: Die Änderungen wurden nicht verworfen und warten weiter auf ihre Prüfung.");
        outcome_ = RunOutcome::Failed;
        return false;
    }
    return false;
}

std::optional<std::string> TUpdateRun::openRun()
{
    if (!Steps.OpenRun)
        return std::nullopt;
    try {
        return Steps.OpenRun();
    } catch (const std::exception& e) {
        config::logWarning(std::string("Tarvex: Ob ein früherer Lauf auf seine Prüfung wartet, konnte nicht "
                                       "festgestellt werden: ") + e.what());
        return std::nullopt;
    }
}

bool TUpdateRun::preconditions()
{
    if (!FFullImport) {
        std::error_code ec;
        if (!fs::is_directory(TaxDir, ec) || !fs::is_directory(TaxDir / "Tolva-Upd", ec) ||
            !fs::is_directory(TaxDir / "Price-Upd", ec)) {
            infoBox(kMsgNoUpdateFolder);
            return false;
        }
    }
    config::TTolvaIniFile::GetConnection(FDBName, FDBParams, false);
    if (FDBName.empty()) {
        infoBox(kMsgNoDatabase);
        return false;
    }
    TolvaDB.Disconnect();
    TolvaDB.SetDBName(FDBName);
    std::string errorText;
    if (!ConnectDatabase(TolvaDB, errorText)) {
        errorBox(connectionFailedText(errorText));
        return false;
    }
    TolvaTransaction.StartTransaction();
    return true;
}

void TUpdateRun::runFullImport()
{
    const auto zyv = base::findFileCaseInsensitive(TaxDir, "Tolva.Zyv");
    if (!zyv) {
        infoBox(kMsgNoImportDatabase);
        return;
    }
    TolvaDB2.Disconnect();
    TolvaDB2.SetDBName(zyv->string());
    std::string errorText;
    if (!ConnectDatabase(TolvaDB2, errorText)) {
        errorBox(connectionFailedText(errorText));
        return;
    }
    // A refused import (already imported, source not imported) changed nothing and is no success.
    if (!Steps.RunFullImport || Steps.RunFullImport())
        outcome_ = RunOutcome::Succeeded;
}

void TUpdateRun::runUpdate()
{
    std::string errorText;
    bool error = false;
    bool done = true;
    RunTarvex(errorText, error, done);
    if (!error && !FIgnoreDiscount)
        updateIndexStatistics();
    view_.SetProgressValue(view_.ProgressMax());
    // Nothing new, but the run continued one that still waits for its review: that review now.
    if (error && nothingToTake_ && !AutoVisible() && openRun()) {
        if (reviewAndReport()) {
            outcome_ = RunOutcome::Succeeded;
            view_.RequestQuit(0);
        }
        return;
    }
    if (error) {
        infoBox(errorText);
        if (nothingToTake_)
            outcome_ = RunOutcome::NothingNew;
        return;
    }
    if (!done) {
        // Reported when it happened. What the run took for review waits: say how to get to it.
        if (!AutoVisible() && openRun())
            infoBox(kMsgRowsWaitForReview);
        return;
    }
    if (reviewAndReport()) {
        outcome_ = RunOutcome::Succeeded;
        view_.RequestQuit(0);
    }
}

void TUpdateRun::updateIndexStatistics()
{
    if (!Steps.UpdateIndexStatistics)
        return;
    try {
        Steps.UpdateIndexStatistics();
    } catch (const std::exception& e) {
        if (const auto* lost = dynamic_cast<const db::DbError*>(&e); lost && lost->isConnectionLost()) throw;
        // The data are committed; fresh statistics only speed up queries. The operator still
        // reviews the changes.
        config::logWarning(std::string("Tarvex: index statistics not updated: ") + e.what());
        try {
            if (TolvaTransaction.Active())
                TolvaTransaction.Rollback();
        } catch (const std::exception&) {
        }
    }
}

void TUpdateRun::RunTarvex(std::string& errorText, bool& error, bool& done)
{
    error = false;
    RunWithReconnect([&] { FDBVersion = GetDatabaseVersion(); });
    done = true;
    if (FDBVersion < MinDatabaseVersion) {
        errorText = databaseVersionMessage(FDBVersion);
        error = true;
        return;
    }
    RunWithReconnect([&] { FFirstImport = IsFirstImport(); });
    FFileExt = FFirstImport ? "GES" : "UPD";
    FDataFiles.clear();
    struct Clear {
        std::vector<DataFileEntry>& list;
        ~Clear() { list.clear(); }
    } clear{FDataFiles};
    nothingToTake_ = false;

    // Discovery decides before anything is changed: a gap, an older redo or a file that is no valid
    // data file refuses the whole delivery, so no script or file runs out of its order.
    std::array<bool, 9> present{};
    for (int k = 0; k < static_cast<int>(kDataFileKinds.size()); ++k) {
        const std::string fileName = std::string(kDataFileKinds[k]) + "." + FFileExt;
        base::DateTime missingDate;
        std::optional<std::string> newer;
        std::optional<std::string> refusal;
        present[k] = base::findFileCaseInsensitive(TaxDir, fileName).has_value();
        if (!FindDataFile(TaxDir / fileName, k, missingDate, newer, &refusal)) {
            if (refusal) {
                errorBox(*refusal);
                done = false;
                return;
            }
            errorText = newer ? olderRedoMessage(fileName, *newer) : continuityGapMessage(missingDate, fileName);
            error = true;
            return;
        }
    }
    if (FFirstImport) {
        // A first import is whole only with all nine kinds; the next delivery's checks need them.
        const std::vector<std::string> missing = missingFirstImportKinds(present);
        if (!missing.empty()) {
            errorText = incompleteFirstImportMessage(TaxDir, missing);
            error = true;
            return;
        }
    }
    bool nothingToTake = false;
    if (FDataFiles.empty()) {
        errorText = kMsgNothingToTake;
        error = true;
        nothingToTake = true;
    }
    std::sort(FDataFiles.begin(), FDataFiles.end());
    done = ProcessUpdateFiles(error, nothingToTake);
    nothingToTake_ = error && nothingToTake;
    if (!error)
        errorText.clear();
}

std::vector<std::string> TUpdateRun::kindsBehindTheNewest()
{
    std::array<std::string, 9> newest;
    std::string top;
    for (int k = 0; k < static_cast<int>(kDataFileKinds.size()); ++k) {
        RunWithReconnect([&] { newest[k] = versions_.LaterRecordedVersion(kDataFileKinds[k], "").value_or(""); });
        top = std::max(top, newest[k]);
    }
    std::vector<std::string> behind;
    for (int k = 0; k < static_cast<int>(kDataFileKinds.size()); ++k)
        if (newest[k] < top)
            behind.push_back(std::string(kDataFileKinds[k]) + " (" +
                             (newest[k].empty() ? std::string("nie übernommen") : "zuletzt vom " + newest[k]) +
                             ", die Lieferung ist vom " + top + ")");
    return behind;
}

std::vector<std::string> TUpdateRun::missingFirstImportKinds(const std::array<bool, 9>& present)
{
    std::vector<std::string> missing;
    for (int k = 0; k < static_cast<int>(kDataFileKinds.size()); ++k) {
        if (present[k])
            continue;
        bool recorded = false;
        RunWithReconnect([&] { recorded = versions_.LaterRecordedVersion(kDataFileKinds[k], "").has_value(); });
        if (!recorded)
            missing.push_back(std::string(kDataFileKinds[k]) + "." + FFileExt);
    }
    return missing;
}

abdata::TKRec TUpdateRun::readDataFileHeader(const fs::path& path, int k)
{
    abdata::TKRec header = ReadFileHeader(path, false);
    // The name on disk may differ in case; versions are kept under the kind's own name.
    header.Name = kDataFileKinds[k];
    return header;
}

bool TUpdateRun::FindDataFile(const fs::path& path, int k, base::DateTime& missingDate,
                              std::optional<std::string>& newerRecorded, std::optional<std::string>* refusal)
{
    const auto found = base::findFileCaseInsensitive(path.parent_path(), path.filename().string());
    if (!found)
        return true;
    // Two spellings of one kind: taking either would leave the other unmentioned.
    if (const std::vector<std::string> spellings = spellingsOf(path.parent_path(), path.filename().string());
        spellings.size() > 1) {
        config::logWarning("Tarvex: " + path.filename().string() + " is there in " + std::to_string(spellings.size()) +
                           " spellings");
        if (refusal)
            *refusal = sameKindTwiceMessage(path.parent_path(), spellings);
        return false;
    }
    abdata::TKRec header;
    std::optional<abdata::FileIdentity> identity;
    try {
        identity = abdata::DeliveryFile::look(*found);
        if (!identity)
            throw abdata::AbdataFileError("'" + found->string() + "' is no regular file");
        header = readDataFileHeader(*found, k);
    } catch (const abdata::AbdataFileError& e) {
        config::logWarning(std::string("Tarvex: ") + e.what());
        if (refusal)
            *refusal = unreadableDataFileMessage(*found);
        return false;
    }
    if (!usableHeader(header) || !header.Complete) {
        config::logWarning("Tarvex: " + found->string() + ": " +
                           (header.Problem.empty() ? std::string("the header date is not yyyymmdd") : header.Problem));
        if (refusal)
            *refusal = header.Utf8Line ? utf8DataFileMessage(*found, header.Utf8Line) : invalidDataFileMessage(*found);
        return false;
    }
    bool continuous = true;
    RunWithReconnect([&] { continuous = CheckContinuity(header.Name, header.ValidDate, missingDate); });
    bool take = false;
    if (continuous) {
        bool imported = false;
        RunWithReconnect([&] { imported = IsFileImported(header.Name, header.ValidDate); });
        take = !imported || redo_;
    } else {
        take = redo_;
    }
    if (take && redo_) {
        // Taking an older delivery again would merge later deliveries' values into rows of its
        // date: only the newest delivery of a kind is taken again.
        RunWithReconnect([&] { newerRecorded = versions_.LaterRecordedVersion(header.Name, header.ValidDate); });
        if (newerRecorded)
            return false;
    }
    if (take)
        FDataFiles.push_back(DataFileEntry{header.ValidDate, k, *found, header, identity});
    return continuous;
}

bool TUpdateRun::takeDataFile(const DataFileEntry& entry, const abdata::TKRec& header,
                              abdata::TAbdataTableWriter& writer, std::string& refusal)
{
    bool ok = false;
    refusal = invalidDataFileMessage(entry.Path);
    int attempt = 0;
    const int progressBefore = view_.ProgressValue();
    const auto rollBack = [this] {
        if (TolvaTransaction.Active())
            TolvaTransaction.Rollback();
    };
    RunWithReconnect([&] {
        writer.ClearUnknownKeys();
        if (attempt++ > 0) {
            // The connection was lost: its transaction and statements are gone; the file starts over.
            writer.ReleaseStatements();
            try {
                rollBack();
            } catch (const db::DbError&) {
            }
        }
        try {
            abdata::AbdataParseFailure failure;
            ok = parseKind(entry.Kind, entry.Path, header, entry.Identity, FFileExt, writer, *this, failure);
            if (!ok && failure.headerChanged)
                refusal = changedDataFileMessage(entry.Path);
        } catch (const abdata::AbdataEncodingError& e) {
            config::logWarning(std::string("Tarvex: ") + e.what());
            refusal = utf8DataFileMessage(entry.Path, e.line());
            ok = false;
        } catch (const abdata::AbdataValueTooLong& e) {
            config::logWarning("Tarvex: " + entry.Path.string() + " line " + std::to_string(e.line()) + ": " + e.what());
            refusal = tooLongValueMessage(entry.Path, e);
            ok = false;
        } catch (const abdata::AbdataFileError& e) {
            config::logWarning(std::string("Tarvex: ") + e.what());
            ok = false;
        } catch (const base::ConvertError& e) {
            config::logWarning("Tarvex: " + entry.Path.string() + ": " + e.what());
            ok = false;
        }
        view_.SetProgressValue(progressBefore + 1);
        ProcessMessages();
        if (!ok) {
            // A damaged file leaves none of its records.
            rollBack();
            return;
        }
        // The records and the version row are committed together: the file counts as taken
        // exactly when its data are in.
        WriteFileVersion(header.Name, header.ValidDate);
        MyQuery.Close();
    });
    if (ok && !writer.UnknownKeys().empty()) {
        const std::string file = entry.Path.filename().string();
        for (const std::string& key : writer.UnknownKeys())
            config::logWarning("Tarvex: " + file + ": nothing written, the key has no row: " + key);
        skipped_.emplace_back(file, static_cast<int>(writer.UnknownKeys().size()));
    }
    return ok;
}

bool TUpdateRun::ProcessUpdateFiles(bool& error, bool& nothingToTake)
{
    bool done = true;
    view_.SetLabel(RunLabel::Total, "0");
    Counter.ResetRun();
    FPriceScripts.clear();
    struct Clear {
        std::vector<fs::path>& list;
        ~Clear() { list.clear(); }
    } clear{FPriceScripts};

    // Every script is read once, before anything runs; at its turn it must still be what was read.
    DeliveryScripts scripts;
    // A refused script ends the run as refused, also when there was no data file to take.
    const auto refused = [&] {
        error = false;
        nothingToTake = false;
        return false;
    };
    if (!readScripts(scripts))
        return refused();
    for (const DeliveryScript& script : scripts.Price)
        FPriceScripts.push_back(script.Path);

    view_.SetProgressMax(static_cast<int>(FDataFiles.size() + FPriceScripts.size()) + 2);
    FKindDone.fill(false);

    // A script that succeeds only makes a delivery without data files worth running; a gap or a
    // refused redo stays an error.
    scripts::TUpdateScriptRunner runner(*this);
    bool lastScript = false;
    const auto scriptRan = [&] {
        if (lastScript && nothingToTake) {
            error = false;
            nothingToTake = false;
        }
    };
    for (const DeliveryScript& script : scripts.Update) {
        if (!scriptUnchanged(script) || !runScript(runner, script, "Tolva", lastScript))
            return refused();
        scriptRan();
    }

    FStatementCount = 0;
    if (!FDataFiles.empty()) {
        bool found = false;
        TProTypes proTypes;
        LoadProTypeList(found, proTypes);
        if (!found || !proTypes.ok) {
            if (found)
                errorBox(proTypes.changed ? proTypeChangedMessage(proTypes.path) : proTypeInvalidMessage(proTypes.path));
            return false;
        }
        abdata::TAbdataTableWriter writer(*this);
        writer.SetWholeFileTransaction(true);
        for (const DataFileEntry& entry : FDataFiles) {
            abdata::TKRec header;
            try {
                header = readDataFileHeader(entry.Path, entry.Kind);
            } catch (const abdata::AbdataFileError& e) {
                config::logWarning(std::string("Tarvex: ") + e.what());
                errorBox(unreadableDataFileMessage(entry.Path));
                return false;
            }
            if (!usableHeader(header) || !header.Complete) {
                errorBox(header.Utf8Line ? utf8DataFileMessage(entry.Path, header.Utf8Line)
                                         : invalidDataFileMessage(entry.Path));
                return false;
            }
            // Only the file that discovery checked is taken, and only while it still follows the
            // newest recorded version of its kind.
            if (!sameHeader(header, entry.Header)) {
                config::logWarning("Tarvex: " + entry.Path.string() + " changed after the checks: dated " +
                                   header.ValidDate + ", checked " + entry.Header.ValidDate);
                errorBox(changedDataFileMessage(entry.Path));
                return false;
            }
            base::DateTime missingDate;
            bool continuous = true;
            RunWithReconnect([&] { continuous = CheckContinuity(header.Name, header.ValidDate, missingDate); });
            if (!continuous) {
                errorBox(continuityGapMessage(missingDate, std::string(kDataFileKinds[entry.Kind]) + "." + FFileExt));
                return false;
            }
            FKindDone[entry.Kind] = true;
            std::string refusal;
            const bool ok = takeDataFile(entry, header, writer, refusal);
            if (!ok) {
                FKindDone[entry.Kind] = false;
                errorBox(refusal);
                return false;
            }
        }
    }

    FStatementCount = 0;
    for (const DeliveryScript& script : scripts.Price) {
        if (!scriptUnchanged(script) || !runScript(runner, script, "Price", lastScript))
            return refused();
        scriptRan();
    }

    // With nothing to take the structured files may still bring changes (a file of a date not
    // taken before) or skip entries; then the run goes on to its statistics, review and report.
    structuredUntaken_.clear();
    if ((!error || nothingToTake) && !FIgnoreDiscount && Steps.ImportAbdataFiles) {
        const StructuredStep structured = importStructured(AutoVisible());
        if (!structured.Ok) {
            done = false;
            error = false;  // reported here, not as the run's error text
            errorBox(structured.Untaken.empty() ? std::string(kMsgStructuredFailed)
                                                : std::string(kMsgStructuredFailed) + "\r\r" + structured.Untaken);
        } else if ((structured.Took || !structured.Untaken.empty()) && nothingToTake) {
            // New structured entries are a run worth its review; skipped ones must be told.
            error = false;
            nothingToTake = false;
        }
    }
    // The first import is done once every kind came in: in this run, or in an earlier one that
    // ended before it could say so.
    if (done && FFirstImport) {
        bool complete = true;
        for (int k = 0; k < static_cast<int>(kDataFileKinds.size()) && complete; ++k)
            if (!FKindDone[k])
                RunWithReconnect([&] { complete = versions_.LaterRecordedVersion(kDataFileKinds[k], "").has_value(); });
        if (complete)
            RunWithReconnect([&] { MarkFirstImportDone(); });
    }
    return done;
}

bool TUpdateRun::readScripts(DeliveryScripts& scripts)
{
    std::string refusal;
    if (readDeliveryScripts(TaxDir, scripts, refusal))
        return true;
    errorBox(refusal);
    return false;
}

bool TUpdateRun::scriptUnchanged(const DeliveryScript& script)
{
    if (script.unchanged())
        return true;
    config::logWarning("Tarvex: " + script.Path.string() + " changed after the run read it");
    errorBox(changedScriptMessage(script.Path));
    return false;
}

bool TUpdateRun::runScript(scripts::TUpdateScriptRunner& runner, const DeliveryScript& script, const std::string& key,
                           bool& ran)
{
    try {
        ran = runner.ExecuteUpdateScriptText(script.Text, key);
        return true;
    } catch (const db::DbError& e) {
        // A lost connection ends the run as at every step; a statement the database refused is
        // the script's fault, which the operator learns by the script's name.
        if (e.isConnectionLost())
            throw;
        config::logWarning("Tarvex: " + script.Path.string() + ": " + e.what());
        errorBox(failedScriptMessage(script.Path));
        return false;
    }
}

// --- Clean-up ---

void TUpdateRun::cleanUp() noexcept
{
    const bool wasBusy = FBusy;
    FBusy = false;
    autoVisible_.reset();
    // A dead attachment cannot roll back; that must not hide what ended the run.
    try {
        if (wasBusy) {
            view_.ResetProgress();
            view_.SetLabelsVisible({RunLabel::Main, RunLabel::Detail, RunLabel::Date, RunLabel::Count,
                                    RunLabel::DetailTotal, RunLabel::Total},
                                   false);
        }
    } catch (...) {
    }
    for (db::Transaction* transaction : {&TolvaTransaction, &TolvaTransaction2}) {
        try {
            if (transaction->Active())
                transaction->Rollback();
        } catch (const std::exception& e) {
            config::logWarning(std::string("Tarvex: roll back after the run: ") + e.what());
        }
    }
    MyQuery.Close();
    TolvaDB.Disconnect();
    try {
        mtProType.Close();
    } catch (...) {
    }
    MyQuery2.Close();
    TolvaDB2.Disconnect();
    if (wasBusy) {
        try {
            view_.SetOptionsEnabled(true);
            view_.SetBusyCursor(false);
        } catch (...) {
        }
    }
}

// --- Shared operations ---

bool TUpdateRun::ConnectDatabase(db::Database& database, std::string& errorText)
{
    return tarvex::ConnectDatabase(database, errorText, environment_.Sleep);
}

void TUpdateRun::RunWithReconnect(const std::function<void()>& attempt)
{
    sqlErrors_.RunWithReconnect(attempt, [this] { abdata::ReconnectMainDatabase(*this, MyQuery.SQL()); });
}

void TUpdateRun::CountRecord(bool total)
{
    sqlErrors_.SeriesEnded();
    Counter.CountRecord(total);
}

void TUpdateRun::ShowRecordCounts(int fileRecordCount, int totalRecordCount)
{
    view_.SetLabel(RunLabel::Count, std::to_string(fileRecordCount));
    view_.SetLabel(RunLabel::Total, std::to_string(totalRecordCount));
    ProcessMessages();
}

void TUpdateRun::CommitAndClose()
{
    sqlErrors_.SeriesEnded();
    if (TolvaTransaction.Active())
        TolvaTransaction.Commit();
    MyQuery.Close();
}

void TUpdateRun::ProcessMessages() { view_.ProcessMessages(); }

abdata::TKRec TUpdateRun::ReadFileHeader(const fs::path& path, bool skipDate04, const std::string& extension)
{
    return abdata::ReadFileHeader(path, skipDate04, extension, abdata::HeaderCheckContext{FFileExt, FFirstImport});
}

bool TUpdateRun::CheckContinuity(const std::string& name, const std::string& date, base::DateTime& missingDate)
{
    return versions_.CheckContinuity(name, date, missingDate);
}

double TUpdateRun::GetDatabaseVersion() { return versions_.GetDatabaseVersion(); }
bool TUpdateRun::IsFirstImport() { return versions_.IsFirstImport(); }
void TUpdateRun::MarkFirstImportDone() { versions_.MarkFirstImportDone(); }

bool TUpdateRun::IsFileImported(const std::string& name, const std::string& date)
{
    return versions_.IsFileImported(name, date);
}

void TUpdateRun::WriteFileVersion(const std::string& name, const std::string& date)
{
    versions_.WriteFileVersion(name, date, AutoVisible());
}

void TUpdateRun::WriteScriptVersion(const std::string& name, const std::string& date)
{
    // A rejection undoes what a script changed in the ABDATA tables, so its version row goes with
    // it and the delivery taken again runs the script again: it waits for release like the data's.
    versions_.WriteFileVersion(name, date, AutoVisible());
}

void TUpdateRun::LoadProTypeList(bool& found, TProTypes& result) { proTypes_.LoadProTypeList(TaxDir, found, result); }

void TUpdateRun::ProTypeFileStarted(const std::string& title, base::DateTime validDate)
{
    view_.SetLabel(RunLabel::Detail, title);
    view_.SetLabel(RunLabel::Date, base::DateToStr(validDate));
    view_.SetLabel(RunLabel::Count, "0");
}

void TUpdateRun::ProTypeRecordShown()
{
    view_.SetLabelsVisible({RunLabel::Main, RunLabel::Detail, RunLabel::Date, RunLabel::Count}, true);
    view_.SetLabelsVisible({RunLabel::DetailTotal, RunLabel::Total}, false);
}

void TUpdateRun::FileStarted(const std::string& title, base::DateTime fileDate)
{
    view_.SetLabel(RunLabel::Detail, title);
    view_.SetLabel(RunLabel::Date, base::DateToStr(fileDate));
    view_.SetLabel(RunLabel::Count, "0");
    Counter.ResetFile();
    view_.SetLabelsVisible({RunLabel::Main, RunLabel::Detail, RunLabel::Date, RunLabel::Count, RunLabel::DetailTotal,
                            RunLabel::Total},
                           true);
}

void TUpdateRun::ShowScriptDate(base::DateTime date)
{
    view_.SetLabel(RunLabel::Detail, "Allgemein-Daten");
    view_.SetLabel(RunLabel::Date, base::DateToStr(date));
    view_.SetLabel(RunLabel::Count, "0");
    Counter.ResetFile();
    view_.SetLabelsVisible({RunLabel::Main, RunLabel::Detail, RunLabel::Date, RunLabel::Count}, true);
}

bool TUpdateRun::AutoVisible() const { return autoVisible_ ? *autoVisible_ : view_.AutoVisibleChecked(); }

bool TUpdateRun::UseDefaultGDATDate() const { return config::TTolvaIniFile::GetUseDefaultGDATDate(); }

void TUpdateRun::SetMemoText(const std::string& text) { view_.SetMemoText(text); }

std::optional<std::string> TUpdateRun::LookupProType(std::string_view code)
{
    if (!mtProType.Active())
        return std::nullopt;
    const auto value = mtProType.Lookup("Protyp", {mem::Value(std::string(code))}, "Bezeichnung");
    if (!value)
        return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&*value))
        return *text;
    return std::string();
}

}  // namespace tolva::tarvex
