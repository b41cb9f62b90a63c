#pragma once
// The patch window: database server and path, Start, End, and (with -ADDFILE) Create File, with
// two progress bars (files done, lines of the current file done). The run itself is PatchRun; the
// window settles the database name, reports progress, and handles failures: the ".err" file in the
// current folder and the error report. Start and Create File refuse to begin while either is busy.
// After a failed run the program ends with exit code 1 (the code reflects the last run); with
// -SILENT a failure is logged and ends the program instead of waiting for a click.
#include "dorvak/PatchArguments.h"
#include "dorvak/PatchRun.h"
#include "common/forms/BaseForms.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tolva::dorvak {

using PatchFormBase = forms::TBase_Language_Form;

class TfrmExecutePatch : public PatchFormBase, private PatchRunObserver {
public:
    explicit TfrmExecutePatch(vcl::Component* owner);
    ~TfrmExecutePatch() override;

    // Opens the patch connection; the default connects to Firebird. A refused connection throws.
    using ConnectionFactory = std::function<std::unique_ptr<PatchConnection>(const std::string& databaseName)>;
    void SetConnectionFactory(ConnectionFactory factory) { connectionFactory_ = std::move(factory); }
    void SetDeleteFile(PatchRun::DeleteFile deleteFile) { deleteFile_ = std::move(deleteFile); }

    // Components.
    vcl::Label* Label1 = nullptr;
    vcl::Edit* edtServer = nullptr;
    vcl::Label* lblPath = nullptr;
    vcl::Edit* edtPath = nullptr;
    vcl::BitBtn* btnStart = nullptr;
    vcl::BitBtn* btnEnd = nullptr;
    vcl::Button* btnCreateStore = nullptr;
    vcl::ProgressBar* pbFileProgress = nullptr;
    vcl::ProgressBar* pbFile = nullptr;
    vcl::Timer* Timer1 = nullptr;

    // Handlers.
    void FormCreate(vcl::Component* sender);
    void btnStartClick(vcl::Component* sender);
    void btnEndClick(vcl::Component* sender);
    void btnCreateStoreClick(vcl::Component* sender);
    void edtServerChange(vcl::Component* sender);
    void edtPathChange(vcl::Component* sender);
    void Timer1Timer(vcl::Component* sender);
    // The application's exception event while the window exists.
    void HandleAppException(vcl::Component* sender, const std::exception& e);

    const PatchArguments& Arguments() const { return arguments_; }
    const std::string& DatabasePath() const { return databasePath_; }
    bool SilentRun() const { return silentRun_; }
    bool PathEdited() const { return pathEdited_; }
    bool Busy() const { return busy_; }
    bool LastRunFailed() const { return lastRunFailed_; }
    // 0, or 1 when the last run (or Create File) failed.
    int ExitCode() const { return lastRunFailed_ ? 1 : 0; }
    // The database name a run uses now.
    std::string RunDatabaseName() const;
    // The statement text of the last run (the failing one after a failure).
    const std::string& LastSql() const { return lastSql_; }
    // End or closing the window while a run or Create File is busy: the quit waits until the work
    // and its report or completion message are done, since a quit ends every modal window at once.
    bool QuitPending() const { return quitPending_; }
    // Refuses to close while busy and remembers the quit instead.
    bool CloseQuery() override;

protected:
    void CreateComponents() override;

private:
    void FilesFound(std::size_t count) override;
    void FileStarted(const std::filesystem::path& file, std::size_t lineCount) override;
    void LinesLeft(std::size_t left) override;
    void FileDone(std::size_t filesLeft) override;
    void ProcessMessages() override;
    void Note(const std::string& text) override;
    void postPendingQuit();

    PatchArguments arguments_;
    std::string databasePath_;
    bool formCreating_ = false;
    bool pathEdited_ = false;
    bool silentRun_ = false;
    bool busy_ = false;
    bool lastRunFailed_ = false;
    bool quitPending_ = false;
    std::string lastSql_;
    std::vector<std::string> notes_;  // what the run told the operator besides its outcome
    ConnectionFactory connectionFactory_;
    PatchRun::DeleteFile deleteFile_;
};

}  // namespace tolva::dorvak
