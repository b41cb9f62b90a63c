#pragma once
// The update run behind "Taxierungs-Update starten", without widgets: the two connections, the
// state of a run and the road of one update (preconditions, version gate, discovery of the nine
// data-file kinds with the continuity rule, update scripts, ProType list, each data file with its
// version row, price scripts, structured import, index statistics, review, success and quit).
//
// Dialogs go through the dialog interface (vcl::MessageBox / MessageDlg), everything the window
// shows through UpdateRunView, and the units the run calls (pre-run validation, structured import,
// index statistics, first full import, review) through RunSteps, so the whole road runs headless
// against a real database and folder tree. Qt-free; GUI thread.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/DateTime.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"
#include "platform/memtable/MemTable.h"
#include "tarvex/abdata/FileHeader.h"
#include "tarvex/abdata/DeliveryFile.h"
#include "tarvex/abdata/AbdataRecordSink.h"
#include "tarvex/abdata/RecordCounter.h"
#include "tarvex/abdata/UpdateServices.h"
#include "tarvex/main/ConnectRetry.h"
#include "tarvex/main/DeliveryScripts.h"
#include "tarvex/main/ProTypeList.h"
#include "tarvex/main/UpdateRunMessages.h"
#include "tarvex/main/VersionTables.h"

namespace tolva::abdata {
class TAbdataTableWriter;
}
namespace tolva::scripts {
class TUpdateScriptRunner;
}

namespace tolva::tarvex {

// Exit code of an unattended run that found nothing new to take (0 done, 1 refused or failed).
inline constexpr int kExitNothingNew = 2;
// Exit code of a run whose changes were rejected in their review and undone.
inline constexpr int kExitChangesDiscarded = 3;

// The nine data-file kinds in their fixed order.
inline constexpr std::array<const char*, 9> kDataFileKinds = {"LAE_APO", "ADR_APO", "DAR_APO", "WAR_APO", "PAC_APO",
                                                              "PGR2_APO", "HA3",     "FG_HA3",  "TLG_HA3"};

// One accepted data file. Entries are ordered by date, then kind.
struct DataFileEntry {
    std::string Date;  // header field 03, yyyymmdd
    int Kind = 0;
    std::filesystem::path Path;
    abdata::TKRec Header;  // as discovery read it: the file is taken only with this header
    std::optional<abdata::FileIdentity> Identity;  // and only while it is still this file
    bool operator<(const DataFileEntry& other) const
    {
        return Date != other.Date ? Date < other.Date : Kind < other.Kind;
    }
};

// The labels of the window's progress area.
enum class RunLabel { Main, Date, Detail, Count, DetailTotal, Total };

// What the window shows of a run. Every call may let pending window messages run where noted.
class UpdateRunView {
public:
    virtual ~UpdateRunView() = default;
    virtual std::string RunCaption() const = 0;
    virtual void SetRunCaption(const std::string& caption) = 0;
    virtual void SetBusyCursor(bool busy) = 0;
    // The option check boxes: read once at the start of a run and disabled while it is busy.
    virtual bool AutoVisibleChecked() const = 0;
    virtual bool RedoChecked() const = 0;
    virtual void SetOptionsEnabled(bool enabled) = 0;
    virtual void SetLabel(RunLabel label, const std::string& text) = 0;
    // Sets each label's visibility, then processes pending messages once.
    virtual void SetLabelsVisible(std::initializer_list<RunLabel> labels, bool visible) = 0;
    // The progress bar: its range, its value (the text colour follows; pending messages run) and
    // the percentage reset to 0.
    virtual void SetProgressMax(int maxValue) = 0;
    virtual int ProgressMax() const = 0;
    virtual int ProgressValue() const = 0;
    virtual void SetProgressValue(int value) = 0;
    virtual void ResetProgress() = 0;
    virtual void SetMemoText(const std::string& text) = 0;
    // The SQL error window (modal).
    virtual void ShowSqlError(const std::string& className, const std::string& message, const std::string& sql) = 0;
    virtual void ProcessMessages() = 0;
    // Ends the program once pending messages are handled.
    virtual void RequestQuit(int exitCode) = 0;
};

// What came of the review window: the changes kept, discarded (rolled back), or a rejection whose
// rollback failed (the window showed its error; nothing was undone).
enum class ReviewVerdict { Accepted, Discarded, RollbackFailed };

// What the structured import did; a plain bool is its success alone.
struct StructuredStep {
    StructuredStep(bool ok = true) : Ok(ok) {}  // NOLINT: a step that only says ok or not
    bool Ok;              // false: a file could not be taken
    bool Took = false;    // it wrote entries
    std::string Untaken;  // what it skipped (count and first reasons); empty when it took all
};

// The units the run calls. The run starts with its own index statistics and first full import; the
// program adds the checks, the structured import and the review, which work on other connections.
// An empty member is skipped: the checks pass, nothing structured is imported, the review accepts.
struct RunSteps {
    // Pre-run validation: true when nothing was found, else false with the issue text.
    std::function<bool(std::string& issues)> RunChecks;
    // The key file's date (yyyymmdd) of the last checks.
    std::function<std::string()> KeyFileDate;
    // The structured import; visible: show the changes at once.
    std::function<StructuredStep(bool visible)> ImportAbdataFiles;
    std::function<void()> UpdateIndexStatistics;
    // The first full import from the import database (its own messages); false when it refused.
    std::function<bool()> RunFullImport;
    // The modal review window.
    std::function<ReviewVerdict()> ReviewChanges;
    // The structured files the checks required that still lack their version (what a run that
    // went on past the findings did not take).
    std::function<std::vector<std::string>()> StructuredBehind;
    // A run whose changes still wait for their review (killed in its run, review or rejection):
    // what a rejection would undo (may be empty); nullopt when none waits.
    std::function<std::optional<std::string>()> OpenRun;
};

// How the last run ended, for the program's exit code.
enum class RunOutcome { None, Succeeded, Failed, NothingNew, Discarded };

struct UpdateRunEnvironment {
    std::filesystem::path ProgramFolder;  // exception logs
    std::filesystem::path UpdateFolder;   // TaxDir
    Sleeper Sleep;
    std::function<base::DateTime()> Clock;
};

class TUpdateRun : public abdata::UpdateServices,
                   public abdata::AbdataParseProgress,
                   private abdata::RecordCountView,
                   private ProTypeView {
public:
    TUpdateRun(UpdateRunView& view, UpdateRunEnvironment environment);
    ~TUpdateRun() override;
    TUpdateRun(const TUpdateRun&) = delete;
    TUpdateRun& operator=(const TUpdateRun&) = delete;

    RunSteps Steps;

    db::Database TolvaDB;
    db::Transaction TolvaTransaction{&TolvaDB};
    db::Query MyQuery{&TolvaDB, &TolvaTransaction};
    db::Database TolvaDB2;
    db::Transaction TolvaTransaction2{&TolvaDB2};
    db::Query MyQuery2{&TolvaDB2, &TolvaTransaction2};
    mem::MemTable mtProType{"mtProType"};

    // --- State of a run ---
    bool FJustDiscount = false;
    bool FIgnoreDiscount = false;
    bool FShowMemo = false;
    bool FFullImport = false;
    bool FBusy = false;
    std::filesystem::path TaxDir;
    std::string FDBName;
    std::string FDBParams;  // never shown or logged: it carries the password
    double FDBVersion = 0;
    bool FFirstImport = false;
    std::string FFileExt;
    std::vector<DataFileEntry> FDataFiles;
    std::vector<std::filesystem::path> FPriceScripts;
    std::array<bool, 9> FKindDone{};
    int FStatementCount = 0;
    abdata::RecordCounter Counter{this};

    // --- The run ---
    // The start button. Exceptions that leave the run pass on after the clean-up.
    void Start();
    // The day the last run started (the review's day).
    base::DateTime StartedAt() const { return startedAt_; }
    RunOutcome LastOutcome() const { return outcome_; }
    // 1 after a run that ended in an error or refused (or left its changes waiting for their
    // review), kExitNothingNew after one that found nothing new to take, kExitChangesDiscarded after
    // one whose changes the review rejected, else 0 (also before any run: the operator closed the
    // window).
    int ExitCode() const
    {
        switch (outcome_) {
        case RunOutcome::Failed: return 1;
        case RunOutcome::NothingNew: return kExitNothingNew;
        case RunOutcome::Discarded: return kExitChangesDiscarded;
        default: return 0;
        }
    }
    // The same for a run started unattended: a run that never got going is no success.
    int UnattendedExitCode() const { return outcome_ == RunOutcome::None ? 1 : ExitCode(); }

    // The parts of the road (public for tests of one step).
    void RunTarvex(std::string& errorText, bool& error, bool& done);
    // Adds the file of kind k when it is present; false at a continuity gap (missingDate set), an
    // older delivery taken again (newerRecorded set) or a file that is no valid data file of the
    // run (refusal set to the message naming it). The header is read as the kind's file, whatever
    // the case of its name on disk.
    bool FindDataFile(const std::filesystem::path& path, int k, base::DateTime& missingDate,
                      std::optional<std::string>& newerRecorded, std::optional<std::string>* refusal = nullptr);
    bool ProcessUpdateFiles(bool& error, bool& nothingToTake);

    // --- Shared operations ---
    bool ConnectDatabase(db::Database& database, std::string& errorText) override;
    void RunWithReconnect(const std::function<void()>& attempt);
    void CountRecord(bool total) override;
    void CommitAndClose() override;
    void ProcessMessages() override;
    int SqlErrorWindowsShown() const { return sqlErrors_.ShownCount(); }
    void MyQueryExecuteError(db::Query& query, const db::DbError& error) { sqlErrors_(query, error); }

    // --- Data-file header and version tables ---
    abdata::TKRec ReadFileHeader(const std::filesystem::path& path, bool skipDate04, const std::string& extension = {});
    bool CheckContinuity(const std::string& name, const std::string& date, base::DateTime& missingDate);
    double GetDatabaseVersion();
    bool IsFirstImport();
    void MarkFirstImportDone();
    bool IsFileImported(const std::string& name, const std::string& date) override;
    void WriteFileVersion(const std::string& name, const std::string& date) override;
    void WriteScriptVersion(const std::string& name, const std::string& date) override;

    // --- ProType list ---
    void LoadProTypeList(bool& found, TProTypes& result);
    bool ReadProTypeFile(const std::filesystem::path& path) { return proTypes_.ReadProTypeFile(path); }
    bool ReadProTypeRecords(const std::filesystem::path& path) { return proTypes_.ReadProTypeRecords(path); }
    void AddProType(const std::string& code, const std::string& text) { proTypes_.AddProType(code, text); }

    // --- What the table writer, the script runner and the parsers use ---
    db::Database& MainDatabase() override { return TolvaDB; }
    db::Transaction& MainTransaction() override { return TolvaTransaction; }
    double DBVersion() const override { return FDBVersion; }
    bool ShowMemo() const override { return FShowMemo; }
    // The check box as the run read it at its start; between runs the box itself.
    bool AutoVisible() const override;
    bool UseDefaultGDATDate() const override;
    void SetMemoText(const std::string& text) override;
    std::optional<std::string> LookupProType(std::string_view code) override;
    void QueryExecuteError(const db::DbError& error) override { sqlErrors_.ReportRepeated(error); }
    int StatementCount() const override { return FStatementCount; }
    void SetStatementCount(int count) override { FStatementCount = count; }
    void ShowScriptDate(base::DateTime date) override;
    void FileStarted(const std::string& title, base::DateTime fileDate) override;

    const std::filesystem::path& ProgramFolder() const { return environment_.ProgramFolder; }
    base::DateTime Now() const { return environment_.Clock(); }

private:
    void ShowRecordCounts(int fileRecordCount, int totalRecordCount) override;
    void ProTypeFileStarted(const std::string& title, base::DateTime validDate) override;
    void ProTypeRecordShown() override;

    // Busy, options read and locked, hourglass; then `body`, and the clean-up in every case.
    void runBusy(const std::function<void()>& body);
    void runJustDiscount();
    // The structured import step; keeps what it did not take for the closing message.
    StructuredStep importStructured(bool visible);
    // Review (when the changes were not released at once), then the closing message; true when
    // the changes stand.
    bool reviewAndReport();
    bool preconditions();
    // True when an earlier run's changes still wait for their review (errors are logged: false).
    std::optional<std::string> openRun();
    void runFullImport();
    void runUpdate();
    // Reads the header of a file of kind k; the header names the kind as the run knows it.
    abdata::TKRec readDataFileHeader(const std::filesystem::path& path, int k);
    // Parses one data file and writes its version row in one transaction; false (nothing of it
    // kept) when the file is damaged or no longer the one checked, with `refusal` the message
    // naming it. A lost connection repeats the whole file.
    bool takeDataFile(const DataFileEntry& entry, const abdata::TKRec& header, abdata::TAbdataTableWriter& writer,
                      std::string& refusal);
    // The kinds a first import still lacks: neither laid in the folder nor recorded.
    std::vector<std::string> missingFirstImportKinds(const std::array<bool, 9>& present);
    // Data-file kinds whose newest version is older than the newest of all kinds.
    std::vector<std::string> kindsBehindTheNewest();
    void updateIndexStatistics();
    // Reads the scripts of the run once; false after refusing one that cannot be read.
    bool readScripts(DeliveryScripts& scripts);
    // True when the script's name still leads to the file read, unchanged; else refused, named.
    bool scriptUnchanged(const DeliveryScript& script);
    // Runs a script read before (`ran`: it ran to its end); false after refusing one whose statement
    // the database refused. A lost connection passes on.
    bool runScript(scripts::TUpdateScriptRunner& runner, const DeliveryScript& script, const std::string& key, bool& ran);
    void cleanUp() noexcept;
    void infoBox(const std::string& text);
    void errorBox(const std::string& text);

    UpdateRunView& view_;
    UpdateRunEnvironment environment_;
    SqlErrorGate sqlErrors_;
    VersionTables versions_{MyQuery, TolvaTransaction};
    ProTypeList proTypes_{mtProType, Counter, *this};
    std::optional<bool> autoVisible_;  // snapshot while a run is busy
    bool redo_ = false;
    bool nothingToTake_ = false;
    std::vector<std::pair<std::string, int>> skipped_;  // file name, entries that wrote nothing
    RunOutcome outcome_ = RunOutcome::None;
    base::DateTime startedAt_;
    std::string structuredUntaken_;  // what the run's structured import did not take
    std::string passedFindings_;     // the pre-run findings the run was told to go on past
};

}  // namespace tolva::tarvex
