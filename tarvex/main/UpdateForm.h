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
#include <string>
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
#include "tarvex/main/VersionTables.h"

namespace tolva::controls {
class TYbAppEvents;
class TqmwVersionLabel;
class TTolvaAboutDialog;
}  // namespace tolva::controls

namespace tolva::tarvex {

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

class TUpdateForm : public vcl::Form,
                    public abdata::UpdateServices,
                    private abdata::RecordCountView,
                    private ProTypeView {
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
    std::vector<std::string> FDataFiles;
    std::vector<std::string> FPriceScripts;
    std::array<bool, 9> FKindDone{};
    int FStatementCount = 0;
    // FFileRecordCount and FTotalRecordCount.
    abdata::RecordCounter Counter{this};
    int FFileRecordCount() const { return Counter.FileRecordCount(); }
    int FTotalRecordCount() const { return Counter.TotalRecordCount(); }

    // --- Handlers ---
    void FormCreate(vcl::Component* sender);
    void FormShow(vcl::Component* sender);
    void FormCloseQuery(vcl::Component* sender, bool& canClose);
    void FormClose(vcl::Component* sender, vcl::CloseAction& action);
    // The update run. Until the run is built it refuses a second start and does nothing else.
    void btnTolva2Click(vcl::Component* sender);
    void btnESCClick(vcl::Component* sender);
    void LMDShapeButton1Click(vcl::Component* sender);
    void cbRedoTaxImportClick(vcl::Component* sender);
    void ApplicationEvents1Exception(vcl::Component* sender, const std::exception& e);
    void MyQueryExecuteError(db::Query& query, const db::DbError& error);

    // --- Shared operations ---
    bool ConnectDatabase(db::Database& database, std::string& errorText) override;
    void UpdateProgressColor();
    void SetControlsVisible(std::initializer_list<vcl::Control*> controls, bool visible);
    void CountRecord(bool total) override;
    void CommitAndClose() override;
    void ZoomWindow();
    // Runs a statement of MyQuery again after a lost connection (at most 10 reconnections); the SQL
    // error window comes once, for the failure that reaches the caller.
    void RunWithReconnect(const std::function<void()>& attempt);

    // --- Data-file header and version tables ---
    // extension empty: the run's FFileExt.
    abdata::TKRec ReadFileHeader(const std::filesystem::path& path, bool skipDate04, const std::string& extension = {});
    bool CheckContinuity(const std::string& name, const std::string& date, base::DateTime& missingDate);
    double GetDatabaseVersion();
    bool IsFirstImport();
    void MarkFirstImportDone();
    bool IsFileImported(const std::string& name, const std::string& date) override;
    // Into H_ABDATA_VERSION (NOT_VISIBLE 0) when cbAutoVisible is checked at this moment; commits.
    void WriteFileVersion(const std::string& name, const std::string& date) override;

    // --- ProType list ---
    void LoadProTypeList(bool& found, TProTypes& result);
    bool ReadProTypeFile(const std::filesystem::path& path);
    bool ReadProTypeRecords(const std::filesystem::path& path);
    void AddProType(const std::string& code, const std::string& text);

    // --- What the table writer and the script runner use ---
    db::Database& MainDatabase() override { return TolvaDB; }
    db::Transaction& MainTransaction() override { return TolvaTransaction; }
    void ProcessMessages() override;
    double DBVersion() const override { return FDBVersion; }
    bool ShowMemo() const override { return FShowMemo; }
    bool AutoVisible() const override;
    bool UseDefaultGDATDate() const override;
    void SetMemoText(const std::string& text) override;
    std::optional<std::string> LookupProType(std::string_view code) override;
    void QueryExecuteError(const db::DbError& error) override;
    int StatementCount() const override { return FStatementCount; }
    void SetStatementCount(int count) override { FStatementCount = count; }
    void ShowScriptDate(base::DateTime date) override;

    // Where the exception logs go: the program's folder.
    std::filesystem::path ProgramFolder() const { return environment_.ProgramFile.parent_path(); }
    // SQL error windows shown so far.
    int SqlErrorWindowsShown() const { return sqlErrors_.ShownCount(); }

protected:
    void CreateComponents() override;

private:
    void ShowRecordCounts(int fileRecordCount, int totalRecordCount) override;
    void ProTypeFileStarted(const std::string& title, base::DateTime validDate) override;
    void ProTypeRecordShown() override;
    void showSqlError(const std::string& className, const std::string& message, const std::string& sql);
    void writeAutoCommitSetting();

    UpdateFormEnvironment environment_;
    SqlErrorGate sqlErrors_;
    VersionTables versions_{MyQuery, TolvaTransaction};
    ProTypeList proTypes_{mtProType, Counter, *this};
};

}  // namespace tolva::tarvex
