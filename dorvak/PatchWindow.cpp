#include "dorvak/PatchWindow.h"

#include "common/config/ProgramContext.h"
#include "common/config/TolvaIniFile.h"
#include "common/diagnostics/OperatorText.h"
#include "common/diagnostics/SqlMasking.h"
#include "common/diagnostics/SystemSettings.h"
#include "dorvak/ErrorReport.h"
#include "dorvak/PatchDatabase.h"
#include "dorvak/PatchFiles.h"
#include "dorvak/PatchPrefetch.h"
#include "platform/base/DateTime.h"
#include "platform/base/StrUtils.h"
#include "platform/base/Termination.h"
#include "platform/db/DbError.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Screen.h"

#include <algorithm>
#include <csignal>
#include <iostream>
#include <optional>
#include <utility>

namespace fs = std::filesystem;

namespace tolva::dorvak {

namespace {

// Start and Create File share one busy flag, cleared however the work ends.
class BusyScope {
public:
    explicit BusyScope(bool& busy) : busy_(busy) { busy_ = true; }
    ~BusyScope() { busy_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& busy_;
};

int clampToInt(std::size_t n) { return n > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(n); }

std::string signalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT (Strg+C)";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "Nummer " + std::to_string(signal);
    }
}

// One German sentence for a run ended by a signal, whatever the engine said about the cancelled
// statement; what of the file that ran is kept follows it.
std::string stoppedText(int signal)
{
    return withFailingPatchFile("Dorvak wurde durch das Signal " + signalName(signal) + " beendet.",
                                FailureKind::Stopped);
}

bool isConnectionLost(const std::exception& e)
{
    if (const auto* db = dynamic_cast<const db::DbError*>(&e); db && db->isConnectionLost())
        return true;
    const std::string text = e.what();
    return text.find("Error reading data from the connection") != std::string::npos ||
           text.find("Error writing data to the connection") != std::string::npos ||
           text.find("connection shutdown") != std::string::npos ||
           text.find("connection lost") != std::string::npos;
}

}  // namespace

TfrmExecutePatch::TfrmExecutePatch(vcl::Component* owner) : PatchFormBase(owner)
{
    connectionFactory_ = [](const std::string& name) { return std::make_unique<DbPatchConnection>(name); };
    deleteFile_ = &PatchRun::removeFromDisk;
}

TfrmExecutePatch::~TfrmExecutePatch()
{
    if (vcl::Application::exists())
        vcl::application().OnException = nullptr;
}

void TfrmExecutePatch::CreateComponents()
{
    SetName("frmExecutePatch");
    SetCaption("Patch-Datenbank");
    SetBorderStyle(vcl::BorderStyle::bsDialog);
    SetFormStyle(vcl::FormStyle::fsStayOnTop);
    SetPosition(vcl::Position::poScreenCenter);
    SetClientWidth(668);
    SetClientHeight(136);
    GetFont().SetName("MS Sans Serif");
    GetFont().SetSize(8);

    Label1 = new vcl::Label(this);
    Label1->SetName("Label1");
    Label1->SetCaption("Datenbank Server");
    Label1->SetBounds(16, 8, Label1->Width(), Label1->Height());

    edtServer = new vcl::Edit(this);
    edtServer->SetName("edtServer");
    edtServer->SetBounds(16, 23, 177, 21);
    edtServer->SetText("127.0.0.1");
    edtServer->OnChange = [this](vcl::Component* s) { edtServerChange(s); };

    lblPath = new vcl::Label(this);
    lblPath->SetName("lblPath");
    lblPath->SetCaption("Datenbank Dateipfad");
    lblPath->SetBounds(16, 55, lblPath->Width(), lblPath->Height());

    edtPath = new vcl::Edit(this);
    edtPath->SetName("edtPath");
    edtPath->SetBounds(16, 72, 641, 21);
    edtPath->OnChange = [this](vcl::Component* s) { edtPathChange(s); };

    btnStart = new vcl::BitBtn(this);
    btnStart->SetName("btnStart");
    btnStart->SetCaption("Starten");
    btnStart->SetBounds(577, 99, 80, 32);
    btnStart->OnClick = [this](vcl::Component* s) { btnStartClick(s); };

    btnEnd = new vcl::BitBtn(this);
    btnEnd->SetName("btnEnd");
    btnEnd->SetCaption("Beenden");
    btnEnd->SetBounds(492, 99, 80, 32);
    btnEnd->OnClick = [this](vcl::Component* s) { btnEndClick(s); };

    btnCreateStore = new vcl::Button(this);
    btnCreateStore->SetName("btnCreateStore");
    // German as every text the operator reads; wider, its right edge where it was.
    btnCreateStore->SetCaption("Dateien erstellen");
    btnCreateStore->SetBounds(544, 8, 115, 25);
    btnCreateStore->SetVisible(false);
    btnCreateStore->OnClick = [this](vcl::Component* s) { btnCreateStoreClick(s); };

    pbFileProgress = new vcl::ProgressBar(this);
    pbFileProgress->SetName("pbFileProgress");
    pbFileProgress->SetBounds(16, 96, 465, 16);
    pbFileProgress->SetSmooth(true);

    pbFile = new vcl::ProgressBar(this);
    pbFile->SetName("pbFile");
    pbFile->SetBounds(16, 112, 465, 16);
    pbFile->SetSmooth(true);

    Timer1 = new vcl::Timer(this);
    Timer1->SetName("Timer1");
    Timer1->SetEnabled(false);
    Timer1->SetInterval(100);
    Timer1->SetOnTimer([this](vcl::Component* s) { Timer1Timer(s); });

    OnCreate = [this](vcl::Component* s) { FormCreate(s); };
}

void TfrmExecutePatch::FormCreate(vcl::Component*)
{
    formCreating_ = true;
    arguments_ = parsePatchArguments(config::commandLine());
    if (arguments_.AddFile)
        btnCreateStore->SetVisible(true);
    std::string path = arguments_.Path;
    if (path.empty()) {
        try {
            path = diagnostics::TSystemSettings::DatabasePath();
        } catch (const std::exception& e) {
            // No product ini: the fields stay empty for the operator to fill; a silent run fails
            // at its connection and ends with an error.
            config::notifyUser(e.what(), vcl::MB_ICONERROR);
        }
    }
    databasePath_ = path;
    const ServerAndPath split = splitServerPath(path);
    // An embedded database has no server: the field stays empty rather than name one.
    edtServer->SetText(split.HasServer ? split.Server : std::string());
    edtPath->SetText(split.Path);
    vcl::application().OnException = [this](vcl::Component* s, const std::exception& e) { HandleAppException(s, e); };
    formCreating_ = false;
    if (arguments_.Silent) {
        silentRun_ = true;
        Timer1->SetEnabled(true);
    }
}

void TfrmExecutePatch::edtServerChange(vcl::Component*)
{
    if (!formCreating_)
        pathEdited_ = true;
}

void TfrmExecutePatch::edtPathChange(vcl::Component*)
{
    if (!formCreating_)
        pathEdited_ = true;
}

void TfrmExecutePatch::Timer1Timer(vcl::Component* sender)
{
    Timer1->SetEnabled(false);
    btnStartClick(sender);
}

std::string TfrmExecutePatch::RunDatabaseName() const
{
    if (silentRun_ || !pathEdited_)
        return databasePath_;
    // Without a server the path is the embedded engine's local file.
    if (base::Trim(edtServer->Text()).empty())
        return edtPath->Text();
    return edtServer->Text() + ":" + edtPath->Text();
}

void TfrmExecutePatch::btnStartClick(vcl::Component*)
{
    if (busy_)
        return;
    BusyScope busy(busy_);
    lastSql_.clear();
    // Nobody reads the start-up check's message before an unattended run: a database that could not
    // be opened then (another program on the embedded database) ends the run before it touches
    // anything, not with success once the other program happens to be gone.
    if (silentRun_ && databaseCheckCouldNotConnect())
        throw std::runtime_error("Die Datenbank konnte beim Start nicht geöffnet werden (siehe oben); es wurde "
                                 "nichts ausgeführt, die Patch-Dateien bleiben liegen. Starten Sie Dorvak erneut, "
                                 "wenn die Datenbank frei ist.");
    // The start-up check's attachment, kept open for a silent run, goes once the run's own
    // connection is there, or failed.
    struct ReleaseCheck {
        ~ReleaseCheck() { releaseDatabaseCheckAttachment(); }
    };
    std::optional<PatchFolderLock> lock;
    std::vector<fs::path> files;
    std::unique_ptr<PatchConnection> connection;
    const fs::path folder = patchFolder();
    {
        ReleaseCheck releaseCheck;
        // Held to the end of the run: a second process on the same folder would run the same files.
        lock.emplace(folder);
        // Whoever may put files there may change the database.
        checkPatchFolderTrusted(folder);
        std::vector<std::string> notRegular;
        files = ListPatchFiles(folder, kPatchFilePrefix, &notRegular);
        // A link is not followed and a FIFO not waited on; skipping one would run the others out of
        // their order.
        if (!notRegular.empty()) {
            std::string list;
            for (const std::string& entry : notRegular)
                list += "\r" + entry;
            throw EPatchFileNotRegular("Im Patch-Ordner liegen Einträge, die keine gewöhnlichen Dateien sind:" + list +
                                       "\rDorvak folgt keinem Link und liest keine Pipe oder Gerätedatei. Es wurde kein "
                                       "Patch-Skript ausgeführt. Ersetzen Sie sie durch die Patch-Dateien selbst (oder "
                                       "entfernen Sie sie) und starten Sie Dorvak erneut.");
        }
        // A refused connection fails before any file is touched.
        connection = connectionFactory_(RunDatabaseName());
    }
    pbFile->SetMin(0);
    PatchRun run(*connection, *this);
    run.SetDeleteFile(deleteFile_);
    // A silent run has read its files ahead; a file changed since is read as it is now.
    run.SetReadFile([](const fs::path& file) { return processPatchPrefetch().ReadFile(file); });
    notes_.clear();
    try {
        run.RemoveLeftovers(folder);
        run.Run(files);
    } catch (...) {
        lastSql_ = run.CurrentSql();
        lastRunFailed_ = true;
        connection.reset();  // rolls back the failing script's work
        throw;
    }
    lastRunFailed_ = false;
    if (files.empty()) {
        // A folder without patch files is no failure, but nobody should take it for an update done.
        const std::string text = "Es wurde keine Patch-Datei gefunden: im Ordner " + folder.string() +
                                 " liegt keine Datei " + std::string(kPatchFilePrefix) +
                                 "*. Es wurde kein Patch-Skript ausgeführt.";
        if (silentRun_)
            std::cerr << "Dorvak: " << vcl::withLineFeeds(text) << "\n";
        else
            vcl::MessageDlg(text, vcl::MsgDlgType::Information, vcl::mbOK);
    } else if (!silentRun_) {
        std::string text = "Das Update ist abgeschlossen.";
        for (const std::string& note : notes_)
            text += "\r\r" + note;
        vcl::MessageDlg(text, vcl::MsgDlgType::Information, vcl::mbOK);
    }
    connection.reset();
    quitPending_ = false;
    vcl::application().PostQuit(0);
}

void TfrmExecutePatch::btnEndClick(vcl::Component*)
{
    if (busy_) {
        quitPending_ = true;
        return;
    }
    vcl::application().PostQuit(ExitCode());
}

bool TfrmExecutePatch::CloseQuery()
{
    if (busy_) {
        quitPending_ = true;
        return false;
    }
    return PatchFormBase::CloseQuery();
}

void TfrmExecutePatch::postPendingQuit()
{
    if (std::exchange(quitPending_, false))
        vcl::application().PostQuit(ExitCode());
}

void TfrmExecutePatch::btnCreateStoreClick(vcl::Component*)
{
    if (busy_)
        return;
    BusyScope busy(busy_);
    const std::string& source = arguments_.Source;
    std::error_code ec;
    if (source.empty() || !fs::is_directory(source, ec)) {
        // Without a source folder nothing is made and the earlier patch files stay.
        vcl::MessageDlg(source.empty() ? "Es wurde kein Quellordner angegeben; es wurden keine Patch-Dateien erstellt."
                                       : "Der Quellordner \"" + source +
                                             "\" existiert nicht; es wurden keine Patch-Dateien erstellt.",
                        vcl::MsgDlgType::Warning, vcl::mbOK);
        postPendingQuit();
        return;
    }
    std::vector<std::string> skipped;
    {
        PatchFolderLock lock(patchFolder());
        vcl::HourglassCursor hourglass;
        CreatePatchFiles(
            source, patchFolder(),
            [this](std::size_t done, std::size_t count) {
                if (done == 0)
                    pbFileProgress->SetMax(clampToInt(count));
                pbFileProgress->SetPosition(clampToInt(done));
            },
            &skipped);
    }
    if (!skipped.empty()) {
        // Made without them: the operator must know which scripts are missing from the patch.
        lastRunFailed_ = true;
        std::string list;
        for (const std::string& entry : skipped)
            list += "\r" + entry;
        vcl::MessageDlg("Diese Einträge des Quellordners wurden nicht übernommen, weil sie keine gewöhnlichen Dateien "
                        "sind:" + list + "\rDorvak folgt keinem Link. Die übrigen Dateien wurden zu Patch-Dateien. "
                        "Legen Sie die Skripte selbst in den Ordner und erstellen Sie die Patch-Dateien erneut.",
                        vcl::MsgDlgType::Warning, vcl::mbOK);
    }
    postPendingQuit();
}

void TfrmExecutePatch::HandleAppException(vcl::Component*, const std::exception& e)
{
    lastRunFailed_ = true;
    if (base::terminationRequested()) {
        // Asked to end: the run stopped and its connection is closed; the exit code tells why.
        std::cerr << "Dorvak: " << vcl::withLineFeeds(stoppedText(base::terminationSignal())) << "\n";
        quitPending_ = false;
        vcl::application().PostQuit(base::exitCodeAfterTermination(1));
        return;
    }
    const std::string info = ApplicationInfoText();
    std::string where;
    try {
        where = writeErrorFile(fs::current_path(), info + "\r\n", base::Now()).string();
    } catch (const std::exception& writeError) {
        where = writeError.what();
    }
    // A refused login and a lost server are told in German; the engine's own text goes into the
    // details.
    const bool refused = isLoginRefused(e);
    const bool lost = !refused && isConnectionLost(e);
    std::string message = refused ? refusedLoginText(RunDatabaseName(), config::defaultUserName(), false)
                                  : diagnostics::maskSqlPasswords(e.what());
    if (lost) {
        const std::string hint = diagnostics::operatorHint(e);
        message = hint.empty() ? "Die Verbindung zur Datenbank " + RunDatabaseName() + " ist abgebrochen." : hint;
    }
    const FailureKind kind = lost ? FailureKind::LostConnection : FailureKind::Statement;
    const std::string sql = diagnostics::maskSqlPasswords(lastSql_);
    const std::string details = info + "\r\n" + "\r" +
                                (refused || lost ? diagnostics::maskSqlPasswords(e.what()) + "\r" : std::string()) + sql;
    if (silentRun_) {
        // Nobody watches a silent run: log, and end with an error instead of waiting for a click.
        const std::string told = withFailingPatchFile(message, kind);
        std::cerr << "Dorvak: " << vcl::withLineFeeds(told) << "\n";
        std::cerr << "Error file: " << where << "\n";
        logUnattendedFailure(told, details);
        quitPending_ = false;
        vcl::application().PostQuit(ExitCode());
        return;
    }
    ShowErrorReport("Kessar", message, details, kind);
    // A quit asked for during the failed work comes only now, after the report was seen.
    postPendingQuit();
}

// Nobody watches a silent run: its bars never move (every move formats a text and repaints).
void TfrmExecutePatch::FilesFound(std::size_t count)
{
    if (silentRun_)
        return;
    pbFileProgress->SetMin(0);
    pbFileProgress->SetMax(clampToInt(count));
    pbFileProgress->SetPosition(0);
}

void TfrmExecutePatch::FileStarted(const fs::path&, std::size_t lineCount)
{
    if (silentRun_)
        return;
    pbFile->SetMax(clampToInt(lineCount));
    pbFile->SetPosition(0);
}

void TfrmExecutePatch::LinesLeft(std::size_t left)
{
    if (silentRun_)
        return;
    pbFile->SetPosition(pbFile->Max() - clampToInt(left));
}

void TfrmExecutePatch::FileDone(std::size_t filesLeft)
{
    if (silentRun_)
        return;
    pbFileProgress->SetPosition(pbFileProgress->Max() - clampToInt(filesLeft));
}

void TfrmExecutePatch::ProcessMessages()
{
    if (silentRun_)
        return;
    vcl::application().ProcessMessages();
}

void TfrmExecutePatch::Note(const std::string& text)
{
    // Nobody watches a silent run: standard error; the window shows them with its last message.
    if (silentRun_)
        std::cerr << "Dorvak: " << vcl::withLineFeeds(text) << "\n";
    else
        notes_.push_back(text);
}

}  // namespace tolva::dorvak
