#pragma once
// The update window: the shell of every update. It holds the two connections (the target database
// and, for the first full import, the import database), the progress display, the ProType list and
// the state of a run; reads the command-line options when it is created; refuses to close while a
// run is busy; writes every exception that no handler caught into a log beside the program; and
// shows failed statements of its main query in the SQL error window. The run itself comes from the
// start button. Thread affinity: GUI thread.
#include <array>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/DateTime.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"
#include "platform/memtable/MemTable.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "tarvex/abdata/FileHeader.h"
#include "tarvex/abdata/RecordCounter.h"
#include "tarvex/abdata/UpdateServices.h"
#include "tarvex/main/ConnectRetry.h"
#include "tarvex/main/ProTypeList.h"
#include "tarvex/main/ProgressFill.h"
#include "tarvex/main/UpdateRun.h"
#include "tarvex/main/VersionTables.h"

namespace tolva::controls {
class TYbAppEvents;
class TqmwVersionLabel;
class TTolvaAboutDialog;
}  // namespace tolva::controls

namespace tolva::tarvex {

// A run locks its update folder itself; this file in it only where the file system keeps no locks
// on folders.
inline constexpr std::string_view kRunLockFileName = "Tarvex.lock";
// What a second start on a locked update folder shows; `holder` names who holds the lock
// (RunLock::BusyHolderText).
std::string runInProgressMessage(const std::filesystem::path& updateFolder, const std::string& holder = {});
// What a start shows when the update folder's lock can be taken nowhere.
std::string runLockRefusedMessage(const std::filesystem::path& updateFolder, const std::string& cause);

// A label whose text runs from bottom to top (the program's name on the left strip).
class TVerticalLabel : public vcl::ControlT<QWidget> {
public:
    explicit TVerticalLabel(vcl::Component* owner, QWidget* parent = nullptr);
    std::string Caption() const { return caption_; }
    void SetCaption(const std::string& caption);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    std::string caption_;
};

// What the window takes from its surroundings; empty members mean the real ones. Tests give theirs.
struct UpdateFormEnvironment {
    std::filesystem::path ProgramFile;       // the running program (config::programFile())
    std::filesystem::path InstallationRoot;  // TTolvaIniFile::GetInstallationRoot()
    Sleeper Sleep;                           // real 200 ms pauses
    std::function<base::DateTime()> Clock;   // base::Now
};

class TUpdateForm : public vcl::Form, private UpdateRunView {
private:
    // Declared first: the references below are bound to the run.
    UpdateFormEnvironment environment_;
    std::unique_ptr<TUpdateRun> run_;

public:
    explicit TUpdateForm(vcl::Component* owner, UpdateFormEnvironment environment = {});
    ~TUpdateForm() override;

    // --- Components ---
    controls::TYbAppEvents* YbAppEvents = nullptr;
    vcl::Panel* LMDPanelFill1 = nullptr;
    vcl::Label* lbNotice1 = nullptr;
    vcl::Label* lbNotice2 = nullptr;
    vcl::Label* lbNotice3 = nullptr;
    vcl::Panel* LMDPanelFill3 = nullptr;
    TVerticalLabel* lbOption = nullptr;
    vcl::Memo* Memo1 = nullptr;
    vcl::Label* lbMain = nullptr;
    vcl::Label* lbDate = nullptr;
    vcl::Label* lbDetail = nullptr;
    vcl::Label* lbCount = nullptr;
    vcl::Label* lbDetailTotal = nullptr;
    vcl::Label* lbTotal = nullptr;
    TProgressFill* pbar = nullptr;
    vcl::CheckBox* cbRedoTaxImport = nullptr;
    vcl::CheckBox* cbAutoVisible = nullptr;
    vcl::Button* btnTolva2 = nullptr;
    vcl::Button* LMDShapeButton1 = nullptr;
    vcl::Button* btnESC = nullptr;
    vcl::Image* Logo_Image = nullptr;
    controls::TqmwVersionLabel* vLabel_DV = nullptr;
    controls::TqmwVersionLabel* vLabel_PV = nullptr;
    controls::TTolvaAboutDialog* TolvaAboutDialog1 = nullptr;

    // The connections and the state of a run live in the run; the window shows them.
    TUpdateRun& Run() { return *run_; }
    db::Database& TolvaDB = run_->TolvaDB;
    db::Transaction& TolvaTransaction = run_->TolvaTransaction;
    db::Query& MyQuery = run_->MyQuery;
    db::Database& TolvaDB2 = run_->TolvaDB2;
    db::Transaction& TolvaTransaction2 = run_->TolvaTransaction2;
    db::Query& MyQuery2 = run_->MyQuery2;
    mem::MemTable& mtProType = run_->mtProType;

    // --- State of a run ---
    bool& FJustDiscount = run_->FJustDiscount;
    bool& FIgnoreDiscount = run_->FIgnoreDiscount;
    bool& FShowMemo = run_->FShowMemo;
    bool& FFullImport = run_->FFullImport;
    bool& FBusy = run_->FBusy;
    std::filesystem::path& TaxDir = run_->TaxDir;
    std::string& FDBName = run_->FDBName;
    double& FDBVersion = run_->FDBVersion;
    bool& FFirstImport = run_->FFirstImport;
    std::string& FFileExt = run_->FFileExt;
    abdata::RecordCounter& Counter = run_->Counter;
    int FFileRecordCount() const { return run_->Counter.FileRecordCount(); }
    int FTotalRecordCount() const { return run_->Counter.TotalRecordCount(); }

    // --- Handlers ---
    void FormCreate(vcl::Component* sender);
    void FormShow(vcl::Component* sender);
    void FormCloseQuery(vcl::Component* sender, bool& canClose);
    void FormClose(vcl::Component* sender, vcl::CloseAction& action);
    // The update run.
    void btnTolva2Click(vcl::Component* sender);
    void btnESCClick(vcl::Component* sender);
    void LMDShapeButton1Click(vcl::Component* sender);
    void cbRedoTaxImportClick(vcl::Component* sender);
    // What the error dialog of an exception says.
    std::string exceptionMessage(const std::exception& e) const;
    // A failed statement (not a lost connection): what happened in German, the engine's text, and
    // what to do (for a run taken for review that left changes: that they wait for their review).
    std::string failedStatementMessage(const db::DbError& e) const;
    void ApplicationEvents1Exception(vcl::Component* sender, const std::exception& e);
    void MyQueryExecuteError(db::Query& query, const db::DbError& error) { run_->MyQueryExecuteError(query, error); }

    // --- Shared operations ---
    bool ConnectDatabase(db::Database& database, std::string& errorText) { return run_->ConnectDatabase(database, errorText); }
    void UpdateProgressColor();
    void SetControlsVisible(std::initializer_list<vcl::Control*> controls, bool visible);
    void CountRecord(bool total) { run_->CountRecord(total); }
    void CommitAndClose() { run_->CommitAndClose(); }
    void ZoomWindow();
    void RunWithReconnect(const std::function<void()>& attempt) { run_->RunWithReconnect(attempt); }
    void QueryExecuteError(const db::DbError& error) { run_->QueryExecuteError(error); }

    // --- Data-file header and version tables ---
    double GetDatabaseVersion() { return run_->GetDatabaseVersion(); }
    bool IsFileImported(const std::string& name, const std::string& date) { return run_->IsFileImported(name, date); }
    void WriteFileVersion(const std::string& name, const std::string& date) { run_->WriteFileVersion(name, date); }

    // --- ProType list ---
    void LoadProTypeList(bool& found, TProTypes& result) { run_->LoadProTypeList(found, result); }
    std::optional<std::string> LookupProType(std::string_view code) { return run_->LookupProType(code); }

    // Where the exception logs go: the program's folder.
    std::filesystem::path ProgramFolder() const { return environment_.ProgramFile.parent_path(); }
    // SQL error windows shown so far.
    int SqlErrorWindowsShown() const { return run_->SqlErrorWindowsShown(); }
    // The program's exit code as the last run left it.
    int ExitCode() const { return run_->ExitCode(); }

protected:
    void CreateComponents() override;

private:
    // UpdateRunView
    std::string RunCaption() const override { return Caption(); }
    void SetRunCaption(const std::string& caption) override { SetCaption(caption); }
    void SetBusyCursor(bool busy) override;
    bool AutoVisibleChecked() const override { return cbAutoVisible->Checked(); }
    bool RedoChecked() const override { return cbRedoTaxImport->Checked(); }
    void SetOptionsEnabled(bool enabled) override;
    void SetLabel(RunLabel label, const std::string& text) override;
    void SetLabelsVisible(std::initializer_list<RunLabel> labels, bool visible) override;
    void SetProgressMax(int maxValue) override;
    int ProgressMax() const override;
    int ProgressValue() const override;
    void SetProgressValue(int value) override;
    void ResetProgress() override;
    void SetMemoText(const std::string& text) override;
    void ShowSqlError(const std::string& className, const std::string& message, const std::string& sql) override;
    void ProcessMessages() override;
    void RequestQuit(int exitCode) override;

    vcl::Label* label(RunLabel which) const;
    void writeAutoCommitSetting();
};

}  // namespace tolva::tarvex
