// The patch program as an operator uses it: patch files made with -ADDFILE from a folder, then the
// program run unattended (-SILENT) as a process of its own against an embedded database.
#include "common/config/Encryption.h"
#include "common/config/ProgramContext.h"
#include "common/config/TolvaIniFile.h"
#include "common/diagnostics/SystemSettings.h"
#include "dorvak/PatchDatabase.h"
#include "dorvak/PatchFiles.h"
#include "dorvak/PatchWindow.h"
#include "platform/db/Query.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Dialogs.h"
#include "tests/dorvak/PatchDatabaseQuery.h"
#include "tests/dorvak/SilentDorvak.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tolva::dorvak {
namespace {

std::string readText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct ProcessResult {
    int exitCode = -1;
    std::string output;
};

// The main thread of `pid` waits in the window system's event loop (poll): the program is idle.
bool waitsInEventLoop(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall");
    long number = -1;
    if (!(in >> number))
        return false;
#ifdef SYS_poll
    if (number == SYS_poll)
        return true;
#endif
    return number == SYS_ppoll;
}

// A database on the test's private Firebird server, so that the test can watch a run from an
// attachment of its own (the embedded engine lets one process open a database file).
class ServerDatabase {
public:
    explicit ServerDatabase(const std::string& fileName)
        : name_(test::FirebirdServer::shared().createDatabaseFromSchema(fileName)),
          file_(test::FirebirdServer::shared().dataDir() / fileName)
    {
    }
    ~ServerDatabase()
    {
        std::error_code ignored;
        fs::remove(file_, ignored);
    }
    const std::string& name() const { return name_; }
    std::string scalar(const std::string& sql) const { return patch_test::scalarOf(name_, sql); }
    // Whether a statement of another attachment containing `text` runs now.
    bool running(const std::string& text) const
    {
        return scalar("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID <> "
                      "CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING '" + text + "'") != "0";
    }

private:
    std::string name_;
    fs::path file_;
};

class DorvakProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::createDatabaseFromSchema(database);
        fs::create_directories(programs);
        fs::create_directories(workDir);
        fs::copy_file(DORVAK_EXECUTABLE, programs / "Dorvak");
        std::ofstream(ini, std::ios::binary)
            << "[LoginDetails]\r\nDatabase=" << config::EncryptText(database.string()) << "\r\n";
    }

    // Create File of a window started with "-ADDFILE <folder>", as the operator clicks it.
    void makePatchFiles(const fs::path& folder)
    {
        vcl::application();
        vcl::ScopedScriptedDialogs dialogs;
        ::setenv("TOLVA_PATCH_DIR", programs.string().c_str(), 1);
        config::setCommandLine({(programs / "Dorvak").string(), "-ADDFILE", folder.string(), "-i" + ini.string()});
        config::TTolvaIniFile::ResetForTesting();
        diagnostics::TSystemSettings::Free();
        diagnostics::TSystemSettings::Create();
        auto* form = vcl::createForm<TfrmExecutePatch>(nullptr);
        ASSERT_TRUE(form->btnCreateStore->Visible());
        vcl::guarded(form, [&] { form->btnCreateStore->Click(); });
        delete form;
        diagnostics::TSystemSettings::Free();
        config::TTolvaIniFile::ResetForTesting();
        ::unsetenv("TOLVA_PATCH_DIR");
        EXPECT_TRUE(dialogs->shown().empty());
    }

    // Moves the made files beside the program, as the installer delivers them.
    void deliverPatchFiles()
    {
        for (const fs::path& file : ListPatchFiles(programs / "PatchFiles", kPatchFilePrefix))
            fs::rename(file, programs / file.filename());
    }

    ProcessResult runSilent(const std::map<std::string, std::optional<std::string>>& environment = {})
    {
        std::map<std::string, std::optional<std::string>> env = {{"TOLVA_PATCH_DIR", std::nullopt}};  // beside the program
        for (const auto& [name, value] : environment)
            env[name] = value;
        // The installed program finds its Tolva.ini in its own folder "Programs".
        test::ProgramProcess process(programs / "Dorvak", {"-SILENT"}, workDir, env);
        const test::ProgramResult result = process.wait();
        return {result.exitCode, result.output};
    }

    // Statements committed over a connection of the test's own.
    void execute(const std::vector<std::string>& statements)
    {
        DbPatchConnection connection(database.string());
        for (const std::string& sql : statements)
            connection.Execute(sql);
        connection.Commit();
    }

    std::string scalar(const std::string& sql) { return patch_test::scalarOf(database.string(), sql); }

    void useDatabase(const std::string& name)
    {
        std::ofstream(ini, std::ios::binary | std::ios::trunc)
            << "[LoginDetails]\r\nDatabase=" << config::EncryptText(name) << "\r\n";
    }

    // A run refused before its first statement: exit code 1, the reason given, the one patch file
    // kept and the table it would have made not there.
    void expectRefused(const ProcessResult& result, const std::string& reason, const std::string& table)
    {
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find(reason), std::string::npos) << result.output;
        // On a terminal a carriage return would let the next line overwrite the one before.
        EXPECT_EQ(result.output.find('\r'), std::string::npos) << result.output;
        EXPECT_EQ(remaining(), (std::vector<std::string>{"UPD.CEP_000000"}));
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + table + "'"), "0");
    }

    std::vector<std::string> remaining()
    {
        std::vector<std::string> names;
        for (const auto& file : ListPatchFiles(programs, kPatchFilePrefix))
            names.push_back(file.filename().string());
        return names;
    }

    test::TempDir dir{"dorvak-process"};
    fs::path database = dir.file("tolva.fdb");
    fs::path programs = dir.file("Programs");
    fs::path workDir = dir.file("work");
    fs::path ini = programs / "Tolva.ini";
};

TEST_F(DorvakProcessTest, SilentRunPatchesTheDatabaseAndStopsAtABadScript)
{
    test::TempDir source("dorvak-scripts");
    std::ofstream(source.file("1_table.sql"), std::ios::binary)
        << "CREATE TABLE PATCH_ITEM (\r\n  ID INTEGER NOT NULL PRIMARY KEY,\r\n  NAME VARCHAR(40)\r\n);\r\n";
    std::ofstream(source.file("2_procedure.sql"), std::ios::binary)
        << "SET TERM ^ ;\r\n"
           "CREATE PROCEDURE ADD_ITEM (AID INTEGER, ANAME VARCHAR(40)) AS\r\n"
           "BEGIN\r\n"
           "  INSERT INTO PATCH_ITEM (ID, NAME) VALUES (:AID, :ANAME);\r\n"
           "END^\r\n"
           "SET TERM ; ^\r\n"
           "COMMIT;\r\n";
    std::ofstream(source.file("3_data.sql"), std::ios::binary)
        << "EXECUTE PROCEDURE ADD_ITEM(1, 'Gr\xf6\xdf" "e');\r\n\r\nINSERT INTO PATCH_ITEM VALUES (2, 'zwei');\r\n";
    std::ofstream(source.file("4_bad.sql"), std::ios::binary)
        << "INSERT INTO PATCH_ITEM VALUES (3, 'drei');\r\nINSERT INTO NO_SUCH_TABLE VALUES (4);\r\n";
    makePatchFiles(source.path());
    deliverPatchFiles();
    ASSERT_EQ(remaining(), (std::vector<std::string>{"UPD.CEP_000000", "UPD.CEP_000001", "UPD.CEP_000002",
                                                     "UPD.CEP_000003"}));

    const ProcessResult failed = runSilent();
    EXPECT_EQ(failed.exitCode, 1) << failed.output;
    EXPECT_NE(failed.output.find("NO_SUCH_TABLE"), std::string::npos) << failed.output;
    EXPECT_NE(failed.output.find("Patch-Datei: " + (programs / "UPD.CEP_000003").string()), std::string::npos)
        << failed.output;
    EXPECT_EQ(remaining(), (std::vector<std::string>{"UPD.CEP_000003"}));
    EXPECT_EQ(scalar("SELECT LIST(ID || '=' || NAME, ',') FROM (SELECT ID, NAME FROM PATCH_ITEM ORDER BY ID)"),
              "1=Größe,2=zwei");
    std::vector<fs::path> errFiles = ListPatchFiles(workDir, "");
    ASSERT_EQ(errFiles.size(), 1u) << failed.output;
    EXPECT_TRUE(errFiles[0].filename().string().ends_with(".err"));
    std::ifstream errFile(errFiles[0], std::ios::binary);
    std::string errText((std::istreambuf_iterator<char>(errFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(errText.find("_______Application Information_______ "), std::string::npos) << errText;
    // The error report's own log, below the installation root, holds the failing statement.
    const auto reportLogs = ListPatchFiles(dir.file("Error_Logs"), "Error_");
    ASSERT_EQ(reportLogs.size(), 1u);
    std::ifstream reportLog(reportLogs[0], std::ios::binary);
    const std::string reportText((std::istreambuf_iterator<char>(reportLog)), std::istreambuf_iterator<char>());
    EXPECT_NE(reportText.find("INSERT INTO NO_SUCH_TABLE VALUES (4)"), std::string::npos) << reportText;
    EXPECT_NE(reportText.find("Patch-Datei: " + (programs / "UPD.CEP_000003").string()), std::string::npos)
        << reportText;

    // The mended script runs on its own; nothing is left and nobody is asked.
    writePatchFile(programs / "UPD.CEP_000003", "INSERT INTO PATCH_ITEM VALUES (3, 'drei');\r\n");
    const ProcessResult fixed = runSilent();
    EXPECT_EQ(fixed.exitCode, 0) << fixed.output;
    EXPECT_EQ(fixed.output.find("tolva::"), std::string::npos) << fixed.output;  // the start-up check passed
    EXPECT_TRUE(remaining().empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM PATCH_ITEM"), "3");
    EXPECT_EQ(ListPatchFiles(workDir, "").size(), 1u);
    // Each start checked the database and left its marker row (the program's own version passes the gate).
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM KEY_VALUE"), "2");
}

TEST_F(DorvakProcessTest, WithStackLoggingEveryRaisedExceptionLeavesAStackFile)
{
    std::ofstream(ini, std::ios::binary | std::ios::app) << "[Debugging]\r\nLogging=1\r\n";
    test::TempDir source("dorvak-scripts");
    std::ofstream(source.file("1_bad.sql"), std::ios::binary) << "INSERT INTO NO_SUCH_TABLE VALUES (4);\r\n";
    makePatchFiles(source.path());
    deliverPatchFiles();

    const ProcessResult failed = runSilent();
    EXPECT_EQ(failed.exitCode, 1) << failed.output;
    std::vector<std::string> stacks;
    for (const auto& e : fs::directory_iterator(programs / "Debugging"))
        stacks.push_back(readText(e.path()));
    ASSERT_FALSE(stacks.empty()) << failed.output;
    bool failingStatement = false;
    for (const std::string& text : stacks) {
        EXPECT_NE(text.find("Exception occured at address : $"), std::string::npos) << text;
        EXPECT_NE(text.find("\r\nType : "), std::string::npos) << text;
        failingStatement = failingStatement || text.find("NO_SUCH_TABLE") != std::string::npos;
    }
    EXPECT_TRUE(failingStatement);
    // The error report shows the last exception's stack report before the application information.
    const auto reportLogs = ListPatchFiles(dir.file("Error_Logs"), "Error_");
    ASSERT_EQ(reportLogs.size(), 1u);
    const std::string reportText = readText(reportLogs[0]);
    const auto stack = reportText.find("Exception occured at address : $");
    ASSERT_NE(stack, std::string::npos) << reportText;
    EXPECT_LT(stack, reportText.find("_______Application Information_______ ")) << reportText;
    EXPECT_EQ(reportText.find("No errors recorded"), std::string::npos) << reportText;

    // Without the switch nothing more is written.
    std::ofstream(ini, std::ios::binary)
        << "[LoginDetails]\r\nDatabase=" << config::EncryptText(database.string()) << "\r\n[Debugging]\r\nLogging=yes\r\n";
    runSilent();
    std::size_t after = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(programs / "Debugging"))
        ++after;
    EXPECT_EQ(after, stacks.size());
}

// No environment variable makes the unattended program report success without running its files.
TEST_F(DorvakProcessTest, SilentRunIgnoresAQuitAfterStartVariable)
{
    test::TempDir source("dorvak-scripts");
    std::ofstream(source.file("1_table.sql"), std::ios::binary) << "CREATE TABLE QUIT_CHECK (ID INTEGER);\r\n";
    makePatchFiles(source.path());
    deliverPatchFiles();
    ::setenv("TOLVA_QUIT_AFTER_START", "1", 1);
    const ProcessResult result = runSilent();
    ::unsetenv("TOLVA_QUIT_AFTER_START");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(remaining().empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'QUIT_CHECK'"), "1");
}

TEST_F(DorvakProcessTest, PasswordOfAFailingStatementReachesNoLog)
{
    std::ofstream(ini, std::ios::binary | std::ios::app) << "[Debugging]\r\nLogging=1\r\n";
    test::TempDir source("dorvak-scripts");
    std::ofstream(source.file("1_user.sql"), std::ios::binary)
        << "INSERT INTO NO_SUCH_TABLE (PWD) VALUES (1); ALTER USER BOB PASSWORD 'topsecret';\r\n";
    makePatchFiles(source.path());
    deliverPatchFiles();

    const ProcessResult failed = runSilent();
    EXPECT_EQ(failed.exitCode, 1) << failed.output;
    EXPECT_NE(failed.output.find("NO_SUCH_TABLE"), std::string::npos) << failed.output;
    EXPECT_EQ(failed.output.find("topsecret"), std::string::npos) << failed.output;
    // The .err file, the error report's log and the stack files.
    std::size_t files = 0;
    for (const fs::path& folder : {workDir, dir.file("Error_Logs"), programs / "Debugging"}) {
        SCOPED_TRACE(folder.string());
        std::size_t inFolder = 0;
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string text = readText(e.path());
            EXPECT_EQ(text.find("topsecret"), std::string::npos) << e.path() << "\n" << text;
            ++inFolder;
        }
        EXPECT_GT(inFolder, 0u);
        files += inFolder;
    }
    EXPECT_GE(files, 3u);
    // The statement is still named, with its password masked.
    const auto reportLogs = ListPatchFiles(dir.file("Error_Logs"), "Error_");
    ASSERT_EQ(reportLogs.size(), 1u);
    EXPECT_NE(readText(reportLogs[0]).find("PASSWORD '*****'"), std::string::npos) << readText(reportLogs[0]);
}

// Refuses deletions: the immutable flag where the test may set it (as the superuser), else a folder
// without write permission (a file's own case then falls back to its folder). Undone at the end.
class Undeletable {
public:
    explicit Undeletable(const fs::path& path) : path_(path)
    {
        if (setImmutable(true))
            return;
        folder_ = fs::is_directory(path) ? path : path.parent_path();
        fs::permissions(folder_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    ~Undeletable()
    {
        if (folder_.empty())
            setImmutable(false);
        else
            fs::permissions(folder_, fs::perms::owner_write, fs::perm_options::add);
    }

private:
    bool setImmutable(bool on)
    {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int flags = 0;
        bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0)
            ::close(fd);
        return done;
    }

    fs::path path_;
    fs::path folder_;
};

TEST_F(DorvakProcessTest, DamagedPatchFileRunsNothingAndStays)
{
    execute({"CREATE TABLE PLOG (F INTEGER)"});
    execute({"INSERT INTO PLOG VALUES (1)", "INSERT INTO PLOG VALUES (2)", "INSERT INTO PLOG VALUES (3)"});
    writePatchFile(programs / "UPD.CEP_000000", "INSERT INTO PLOG VALUES (4);\r\n");
    // Cut short after 24 characters, this deciphered to "DELETE FROM PLOG W" and emptied the table.
    const fs::path cut = programs / "UPD.CEP_000001";
    writePatchFile(cut, "DELETE FROM PLOG WHERE F = 2;\r\n");
    fs::resize_file(cut, 24);
    // Every exception raised leaves a stack file: the refusal one, though the files are read twice.
    std::ofstream(ini, std::ios::binary | std::ios::app) << "[Debugging]\r\nLogging=1\r\n";

    const ProcessResult result = runSilent();
    EXPECT_EQ(result.exitCode, 1) << result.output;
    // Told in German, with what to do.
    EXPECT_NE(result.output.find("UPD.CEP_000001 ist beschädigt (ihre Zeile endet nicht mit einem Zeilenumbruch"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("Holen Sie die Datei erneut"), std::string::npos) << result.output;
    EXPECT_EQ(remaining(), (std::vector<std::string>{"UPD.CEP_000000", "UPD.CEP_000001"}));
    EXPECT_EQ(scalar("SELECT LIST(F, ',') FROM (SELECT F FROM PLOG ORDER BY F)"), "1,2,3");
    std::size_t damagedReports = 0;
    // The report is Windows-1252: matched up to the umlaut.
    for (const auto& e : fs::directory_iterator(programs / "Debugging"))
        damagedReports += readText(e.path()).find("UPD.CEP_000001 ist besch") != std::string::npos;
    EXPECT_EQ(damagedReports, 1u);
}

TEST_F(DorvakProcessTest, SecondRunOnTheSamePatchFolderIsRefused)
{
    writePatchFile(programs / "UPD.CEP_000000", "CREATE TABLE LOCK_CHECK (ID INTEGER);\r\n");
    {
        // Another run holds the folder (its lock is on the folder itself).
        const int fd = ::open(programs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        const ProcessResult refused = runSilent();
        ::close(fd);
        expectRefused(refused, "hält schon ein anderes Programm gesperrt", "LOCK_CHECK");
    }
    const ProcessResult ran = runSilent();
    EXPECT_EQ(ran.exitCode, 0) << ran.output;
    EXPECT_TRUE(remaining().empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'LOCK_CHECK'"), "1");
}

TEST_F(DorvakProcessTest, MissingPatchFolderIsAnError)
{
    const fs::path nowhere = dir.file("mistyped");
    const ProcessResult result = runSilent({{"TOLVA_PATCH_DIR", nowhere.string()}});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find(nowhere.string()), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(nowhere));
}

TEST_F(DorvakProcessTest, UndeletablePatchFilesRefuseTheRunBeforeAnyStatement)
{
    std::ofstream(programs / "Dorvak.lock");  // left by an earlier run
    for (const bool wholeFolder : {true, false}) {
        SCOPED_TRACE(wholeFolder ? "folder" : "file");
        writePatchFile(programs / "UPD.CEP_000000", "CREATE TABLE DELETE_CHECK (ID INTEGER);\r\nCOMMIT;\r\n");
        ProcessResult refused;
        {
            Undeletable locked(wholeFolder ? programs : programs / "UPD.CEP_000000");
            refused = runSilent();
        }
        expectRefused(refused, "nach ihrem Lauf nicht gelöscht werden", "DELETE_CHECK");
    }
    const ProcessResult ran = runSilent();
    EXPECT_EQ(ran.exitCode, 0) << ran.output;
    EXPECT_TRUE(remaining().empty());
}

// cron, systemd, ssh: no display, or one named that cannot be reached.
TEST_F(DorvakProcessTest, SilentRunNeedsNoDisplay)
{
    execute({"CREATE TABLE DISPLAY_RUNS (N INTEGER)"});
    const std::map<std::string, std::optional<std::string>> environments[] = {
        {{"QT_QPA_PLATFORM", std::nullopt}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
        {{"QT_QPA_PLATFORM", std::nullopt}, {"DISPLAY", ":97"}, {"WAYLAND_DISPLAY", std::nullopt}},
    };
    int n = 0;
    for (const auto& environment : environments) {
        SCOPED_TRACE(n);
        writePatchFile(programs / "UPD.CEP_000000", "INSERT INTO DISPLAY_RUNS VALUES (" + std::to_string(n) + ");\r\n");
        const ProcessResult result = runSilent(environment);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(remaining().empty());
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM DISPLAY_RUNS"), std::to_string(++n));
    }
}

TEST_F(DorvakProcessTest, WindowWithoutADisplaySaysHowToRunUnattended)
{
    writePatchFile(programs / "UPD.CEP_000000", "CREATE TABLE NEVER_RUN (N INTEGER);\r\n");
    const std::map<std::string, std::optional<std::string>> environments[] = {
        {{"QT_QPA_PLATFORM", std::nullopt}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
        {{"QT_QPA_PLATFORM", std::nullopt}, {"DISPLAY", ":97"}, {"WAYLAND_DISPLAY", std::nullopt}},
    };
    for (const auto& environment : environments) {
        std::map<std::string, std::optional<std::string>> env = environment;
        env["TOLVA_PATCH_DIR"] = std::nullopt;
        test::ProgramProcess process(programs / "Dorvak", {}, workDir, env);
        const test::ProgramResult result = process.wait();
        EXPECT_EQ(result.exitCode, 1) << result.output;  // not Qt's abort (134)
        EXPECT_NE(result.output.find("Dorvak braucht eine grafische Anzeige"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("Dorvak -SILENT"), std::string::npos) << result.output;
    }
    EXPECT_EQ(remaining(), (std::vector<std::string>{"UPD.CEP_000000"}));
}

TEST_F(DorvakProcessTest, EndsPromptlyOnSignalsWhileIdle)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        // The window, waiting for a click, after the start-up check has loaded the database client.
        test::ProgramProcess process(programs / "Dorvak", {}, workDir, {{"TOLVA_PATCH_DIR", std::nullopt}});
        ASSERT_TRUE(process.waitUntil(
            [&] { return process.firebirdHandlerInstalled() && waitsInEventLoop(process.pid()); }, 180000));
        // Ended by itself, well before the deadline that only guards against a hang.
        const test::ProgramResult result = process.signalAndWait(signal, 120000);
        EXPECT_TRUE(result.exited) << result.output;
        EXPECT_EQ(result.exitCode, 128 + signal) << result.output;
    }
}

TEST_F(DorvakProcessTest, SignalMidRunRollsBackAndKeepsTheScript)
{
    const ServerDatabase server("dorvak-signal.fdb");
    useDatabase(server.name());
    writePatchFile(programs / "UPD.CEP_000000", "CREATE TABLE SIG_ROWS (ID INTEGER);\r\nCOMMIT;\r\n");
    writePatchFile(programs / "UPD.CEP_000001",
                   "INSERT INTO SIG_ROWS VALUES (1);\r\nSET TERM ^ ;\r\n"
                   "EXECUTE BLOCK AS DECLARE I BIGINT = 0; BEGIN WHILE (I < 4000000000) DO I = I + 1; END^\r\n");
    test::ProgramProcess process(programs / "Dorvak", {"-SILENT"}, workDir, {{"TOLVA_PATCH_DIR", std::nullopt}});
    // The first script is done; the second one's long statement runs.
    ASSERT_TRUE(process.waitUntil([&] { return server.running("EXECUTE BLOCK"); }, 180000));
    EXPECT_FALSE(fs::exists(programs / "UPD.CEP_000000"));
    // Ended by itself, well before the deadline that only guards against a hang (the statement
    // alone runs for minutes).
    const test::ProgramResult result = process.signalAndWait(SIGTERM, 120000);
    EXPECT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.output;
    // The statement was cancelled (alone it runs for minutes) and the connection closed: its
    // script's insert is rolled back. Whether the cancel's own text was printed before a forced end
    // depends on how busy the machine is; what the server holds does not.
    EXPECT_TRUE(test::WaitFor([&] { return !server.running("EXECUTE BLOCK"); })) << result.output;
    // Told in German when told at all, never the client's English.
    EXPECT_EQ(result.output.find("operation was cancelled"), std::string::npos) << result.output;
    EXPECT_EQ(remaining(), (std::vector<std::string>{"UPD.CEP_000001"}));
    EXPECT_EQ(server.scalar("SELECT COUNT(*) FROM SIG_ROWS"), "0");
    // Nothing half-written is left beside the program.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(programs))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Dorvak", "Tolva.ini", "UPD.CEP_000001"}));
}

// Ten patch files, the first held up by a row the test keeps locked; once the run has read all ten
// and waits in the first one's statement, the second file is replaced. The run takes what the file
// holds at its turn and deletes only what ran.
TEST_F(DorvakProcessTest, FileReplacedWhileTheRunWaitsRunsAsItIsAtItsTurn)
{
    const ServerDatabase server("dorvak-turn.fdb");
    useDatabase(server.name());
    patch_test::executeOn(server.name(), {"CREATE TABLE GATE (N INTEGER)", "CREATE TABLE TURN_ROWS (N INTEGER)"});
    patch_test::executeOn(server.name(), {"INSERT INTO GATE VALUES (0)"});
    writePatchFile(programs / "UPD.CEP_000000", "UPDATE GATE SET N = 1;\r\n");
    for (int n = 1; n < 10; ++n)
        writePatchFile(programs / patchFileName(n), "INSERT INTO TURN_ROWS VALUES (" + std::to_string(n) + ");\r\n");
    ProcessResult result;
    {
        std::optional<DbPatchConnection> gate(std::in_place, server.name());
        gate->Execute("UPDATE GATE SET N = 2");  // holds the row until the connection goes
        test::ProgramProcess process(programs / "Dorvak", {"-SILENT"}, workDir, {{"TOLVA_PATCH_DIR", std::nullopt}});
        ASSERT_TRUE(process.waitUntil([&] { return server.running("UPDATE GATE"); }, 180000));
        const fs::path second = programs / patchFileName(1);
        writePatchFile(second.string() + ".new", "INSERT INTO TURN_ROWS VALUES (101);\r\n");
        fs::rename(second.string() + ".new", second);
        gate.reset();  // rolls back: the run goes on
        const test::ProgramResult ended = process.wait();
        result = {ended.exitCode, ended.output};
    }
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(remaining().empty());
    EXPECT_EQ(server.scalar("SELECT LIST(N, ',') FROM (SELECT N FROM TURN_ROWS ORDER BY N)"), "2,3,4,5,6,7,8,9,101");
    EXPECT_EQ(server.scalar("SELECT N FROM GATE"), "1");
}

// Two silent runs at once on an embedded database: the one that found it opened by the other
// program must not end with success once the other is gone; it runs nothing and keeps the files.
TEST_F(DorvakProcessTest, SilentRunThatCouldNotOpenTheDatabaseAtStartRunsNothing)
{
    writePatchFile(programs / "UPD.CEP_000000", "CREATE TABLE OPEN_CHECK (ID INTEGER);\r\n");
    int exitCode = -1;
    std::string output;
    {
        std::optional<DbPatchConnection> other(std::in_place, database.string());
        test::SilentDorvak dorvak(programs / "Dorvak", workDir, dir.file("dorvak.out"));
        ASSERT_TRUE(dorvak.waitForOutput("schon von einem anderen Programm geöffnet")) << dorvak.output();
        other.reset();  // the run itself could open the database now
        exitCode = dorvak.wait();
        output = dorvak.output();
    }
    EXPECT_EQ(exitCode, 1) << output;
    EXPECT_NE(output.find("es wurde nichts ausgeführt"), std::string::npos) << output;
    EXPECT_EQ(remaining(), (std::vector<std::string>{"UPD.CEP_000000"}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'OPEN_CHECK'"), "0");
}

// Killed (SIGKILL, as a crash or a power cut) between the commit of a script and the removal of
// its file: the next run finds the file's bytes recorded as committed, removes the file (or the
// hidden file it was set aside as) instead of running it again, and says so.
TEST_F(DorvakProcessTest, ScriptCommittedBeforeAKillIsNotRunAgain)
{
    for (const std::string killAt : {"rename", "unlink"}) {
        SCOPED_TRACE(killAt);
        execute({"RECREATE TABLE PATCH_ONCE (ID INTEGER)"});
        writePatchFile(programs / "UPD.CEP_000000", "INSERT INTO PATCH_ONCE VALUES (1);\r\n");
        writePatchFile(programs / "UPD.CEP_000001", "INSERT INTO PATCH_ONCE VALUES (2);\r\n");
        const std::string digest = patchDigest("INSERT INTO PATCH_ONCE VALUES (1);\r\n");

        test::ProgramProcess killed(programs / "Dorvak", {"-SILENT"}, workDir,
                                    {{"TOLVA_PATCH_DIR", std::nullopt},
                                     {"LD_PRELOAD", KILL_AT_ASIDE_LIBRARY},
                                     {"TOLVA_KILL_AT", killAt}});
        const test::ProgramResult first = killed.wait();
        ASSERT_FALSE(first.exited) << first.output;
        EXPECT_EQ(scalar("SELECT LIST(ID) FROM PATCH_ONCE"), "1");
        EXPECT_EQ(scalar("SELECT FILE_NAME FROM DORVAK_PATCH_RUN WHERE DIGEST = '" + digest + "'"),
                  "UPD.CEP_000000");
        const std::string aside = ".Dorvak-" + std::to_string(killed.pid()) + "-UPD.CEP_000000";
        EXPECT_EQ(fs::exists(programs / "UPD.CEP_000000"), killAt == "rename");
        EXPECT_EQ(fs::exists(programs / aside), killAt == "unlink");

        const ProcessResult second = runSilent();
        EXPECT_EQ(second.exitCode, 0) << second.output;
        EXPECT_EQ(scalar("SELECT LIST(ID) FROM (SELECT ID FROM PATCH_ONCE ORDER BY ID)"), "1,2");
        EXPECT_TRUE(remaining().empty());
        EXPECT_FALSE(fs::exists(programs / aside));
        const std::string told = killAt == "rename" ? "lief schon früher" : "blieb von einem abgebrochenen Lauf liegen";
        EXPECT_NE(second.output.find(told), std::string::npos) << second.output;
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM DORVAK_PATCH_RUN"), "2");
        execute({"DELETE FROM DORVAK_PATCH_RUN"});
    }
}

// Killed (SIGKILL) at page writes of the embedded engine spread over a whole run of a script with
// several COMMIT lines and a script after it, the commits' own writes among them: after the next
// run every statement is there exactly once, whatever moment the kill hit.
TEST_F(DorvakProcessTest, KilledAtAnyPageWriteEveryStatementEndsUpOnce)
{
    const std::string script = "INSERT INTO KILL_ROWS VALUES (1);\r\nCOMMIT;\r\nINSERT INTO KILL_ROWS VALUES (2);\r\n"
                               "INSERT INTO KILL_ROWS VALUES (3);\r\nCOMMIT;\r\nINSERT INTO KILL_ROWS VALUES (4);\r\n"
                               "COMMIT;\r\n";
    const auto deliver = [&] {
        execute({"RECREATE TABLE KILL_ROWS (ID INTEGER)", "DELETE FROM DORVAK_PATCH_RUN"});
        writePatchFile(programs / "UPD.CEP_000000", script);
        writePatchFile(programs / "UPD.CEP_000001", "INSERT INTO KILL_ROWS VALUES (5);\r\n");
    };
    deliver();
    const fs::path counted = dir.file("writes");
    const ProcessResult counting =
        runSilent({{"LD_PRELOAD", KILL_AT_ASIDE_LIBRARY}, {"TOLVA_COUNT_WRITES", counted.string()}});
    ASSERT_EQ(counting.exitCode, 0) << counting.output;
    const std::string lines = readText(counted);
    const long total = static_cast<long>(std::count(lines.begin(), lines.end(), '\n'));
    ASSERT_GT(total, 4);
    constexpr long kMoments = 12;
    int killedRuns = 0;
    for (long moment = 0; moment < kMoments; ++moment) {
        const long write = 1 + moment * (total - 1) / (kMoments - 1);
        SCOPED_TRACE("killed at write " + std::to_string(write) + " of " + std::to_string(total));
        deliver();
        test::ProgramProcess killed(programs / "Dorvak", {"-SILENT"}, workDir,
                                    {{"TOLVA_PATCH_DIR", std::nullopt},
                                     {"LD_PRELOAD", KILL_AT_ASIDE_LIBRARY},
                                     {"TOLVA_KILL_AT", "write:" + std::to_string(write)}});
        killedRuns += killed.wait().exited ? 0 : 1;
        const ProcessResult rerun = runSilent();
        EXPECT_EQ(rerun.exitCode, 0) << rerun.output;
        EXPECT_EQ(scalar("SELECT LIST(ID) FROM (SELECT ID FROM KILL_ROWS ORDER BY ID)"), "1,2,3,4,5") << rerun.output;
        EXPECT_TRUE(remaining().empty()) << rerun.output;
    }
    EXPECT_GE(killedRuns, kMoments / 2);
}

// A patch file cut where its format cannot show it (the first line of a Base64 text wrapped at 76
// characters, or cut at a group of four, closed by CR LF) is refused before any statement, named,
// and kept; so is a file whose content changed after a part of its script was committed.
TEST_F(DorvakProcessTest, FileCutAtALineOrAGroupRunsNothing)
{
    execute({"RECREATE TABLE CUT_ROWS (ID INTEGER)"});
    std::string script;
    for (int n = 1; n <= 40; ++n)
        script += "INSERT INTO CUT_ROWS VALUES (" + std::to_string(n) + ");\r\n";
    const std::string base64 = config::EncryptText(script);
    ASSERT_GT(base64.size(), 200u);
    const std::pair<std::string, std::string> cuts[] = {
        {"at a line", base64.substr(0, 76) + "\r\n"},
        {"at a group", base64.substr(0, 132) + "\r\n"},
    };
    for (const auto& [name, bytes] : cuts) {
        SCOPED_TRACE(name);
        std::ofstream(programs / "UPD.CEP_000000", std::ios::binary | std::ios::trunc) << bytes;
        const ProcessResult result = runSilent();
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find((programs / "UPD.CEP_000000").string() + " ist beschädigt"), std::string::npos)
            << result.output;
        EXPECT_EQ(remaining(), (std::vector<std::string>{"UPD.CEP_000000"}));
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM CUT_ROWS"), "0");
    }
    // Whole, it runs once; the same patch saved with LF instead of CR LF does not run again.
    writePatchFile(programs / "UPD.CEP_000000", script);
    std::string lf = readText(programs / "UPD.CEP_000000");
    EXPECT_EQ(runSilent().exitCode, 0);
    lf.erase(lf.size() - 2, 1);
    std::ofstream(programs / "UPD.CEP_000000", std::ios::binary) << lf;
    const ProcessResult again = runSilent();
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_NE(again.output.find("nicht noch einmal ausgeführt"), std::string::npos) << again.output;
    EXPECT_TRUE(remaining().empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM CUT_ROWS"), "40");
}

// A failing statement after a COMMIT line: the committed part is recorded and told; the rerun of the
// same file goes on after it and says so; a changed file is refused while the part is recorded.
TEST_F(DorvakProcessTest, RerunGoesOnAfterTheCommittedPartOrRefusesAChangedFile)
{
    execute({"RECREATE TABLE PART_ROWS (ID INTEGER)"});
    const std::string script = "INSERT INTO PART_ROWS VALUES (1);\r\nCOMMIT;\r\nINSERT INTO PART_ROWS VALUES (2);\r\n"
                               "INSERT INTO PART_LATER VALUES (3);\r\n";
    writePatchFile(programs / "UPD.CEP_000000", script);
    const ProcessResult failed = runSilent();
    EXPECT_EQ(failed.exitCode, 1) << failed.output;
    EXPECT_NE(failed.output.find("Zeilen 1 bis 2 von 4"), std::string::npos) << failed.output;
    EXPECT_EQ(failed.output.find("nichts festgeschrieben"), std::string::npos) << failed.output;
    EXPECT_EQ(scalar("SELECT LIST(ID) FROM PART_ROWS"), "1");

    writePatchFile(programs / "UPD.CEP_000000", "INSERT INTO PART_ROWS VALUES (2);\r\n");
    const ProcessResult changed = runSilent();
    EXPECT_EQ(changed.exitCode, 1) << changed.output;
    EXPECT_NE(changed.output.find("ihr Inhalt hat sich seitdem geändert"), std::string::npos) << changed.output;
    EXPECT_EQ(scalar("SELECT LIST(ID) FROM PART_ROWS"), "1");

    execute({"CREATE TABLE PART_LATER (ID INTEGER)"});
    writePatchFile(programs / "UPD.CEP_000000", script);
    const ProcessResult rest = runSilent();
    EXPECT_EQ(rest.exitCode, 0) << rest.output;
    EXPECT_NE(rest.output.find("setzt nach Zeile 2 fort"), std::string::npos) << rest.output;
    EXPECT_EQ(scalar("SELECT LIST(ID) FROM (SELECT ID FROM PART_ROWS ORDER BY ID)"), "1,2");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM PART_LATER"), "1");
    EXPECT_TRUE(remaining().empty());
}

// Whoever may change a patch file may change the database: a file of another user, or one others
// may write, and a patch folder others may write, are refused before any statement, named.
TEST_F(DorvakProcessTest, PatchFileOrFolderOthersMayWriteRunsNothing)
{
    writePatchFile(programs / "UPD.CEP_000000", "CREATE TABLE FOREIGN_CHECK (ID INTEGER);\r\n");
    const fs::path file = programs / "UPD.CEP_000000";
    ::chmod(file.c_str(), 0666);
    expectRefused(runSilent(), file.string() + " wird nicht ausgeführt: sie jeder Benutzer darf", "FOREIGN_CHECK");
    ::chmod(file.c_str(), 0644);
    ::chmod(programs.c_str(), 0777);
    expectRefused(runSilent(), "Der Patch-Ordner " + programs.string() + " ist nicht sicher", "FOREIGN_CHECK");
    ::chmod(programs.c_str(), 0755);
    if (::geteuid() == 0) {
        // nobody: any local user could have made it with the built-in pass phrase.
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        expectRefused(runSilent(), file.string() + " wird nicht ausgeführt: sie gehört dem Benutzer", "FOREIGN_CHECK");
        ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
        ASSERT_EQ(::chown(programs.c_str(), 65534, 65534), 0);
        expectRefused(runSilent(), "Der Patch-Ordner " + programs.string() + " ist nicht sicher: er gehört dem Benutzer",
                      "FOREIGN_CHECK");
        ASSERT_EQ(::chown(programs.c_str(), 0, 0), 0);
    }
    const ProcessResult trusted = runSilent();
    EXPECT_EQ(trusted.exitCode, 0) << trusted.output;
    EXPECT_TRUE(remaining().empty());
}

// The administrator's way to run a script again on purpose (README): delete its record.
TEST_F(DorvakProcessTest, ScriptRunsAgainOnlyOnceItsRecordIsDeleted)
{
    execute({"RECREATE TABLE PATCH_ONCE (ID INTEGER)"});
    const std::string script = "INSERT INTO PATCH_ONCE VALUES (1);\r\n";
    writePatchFile(programs / "UPD.CEP_000000", script);
    const std::string bytes = readText(programs / "UPD.CEP_000000");
    EXPECT_EQ(runSilent().exitCode, 0);
    std::ofstream(programs / "UPD.CEP_000000", std::ios::binary) << bytes;
    const ProcessResult again = runSilent();
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_NE(again.output.find("nicht noch einmal ausgeführt"), std::string::npos) << again.output;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM PATCH_ONCE"), "1");

    execute({"DELETE FROM DORVAK_PATCH_RUN WHERE DIGEST = '" + patchDigest(script) + "'"});
    std::ofstream(programs / "UPD.CEP_000000", std::ios::binary) << bytes;
    EXPECT_EQ(runSilent().exitCode, 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM PATCH_ONCE"), "2");
}

// What the program does not use is refused, named, before anything runs: a database path after
// -SILENT would otherwise be dropped and the patch run against Tolva.ini's database.
TEST_F(DorvakProcessTest, ArgumentsItDoesNotUseAreRefusedAndAnotherDatabaseIsNamedByItsIni)
{
    const fs::path other = dir.file("other.fdb");
    test::createDatabaseFromSchema(other);
    writePatchFile(programs / "UPD.CEP_000000", "CREATE TABLE ARG_CHECK (ID INTEGER);\r\n");
    const fs::path otherIni = dir.file("Other.ini");
    std::ofstream(otherIni, std::ios::binary) << "[LoginDetails]\r\nDatabase=" << config::EncryptText(other.string())
                                              << "\r\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"-SILENT", other.string()}, other.string()},
        {{"-SILENT", "extra"}, "\"extra\""},
        {{"DEBUG"}, "\"DEBUG\""},
        {{"-SILENT", "-i" + dir.file("missing.ini").string()}, dir.file("missing.ini").string()},
    };
    for (const auto& [arguments, named] : refused) {
        test::ProgramProcess process(programs / "Dorvak", arguments, workDir, {{"TOLVA_PATCH_DIR", std::nullopt}});
        const test::ProgramResult result = process.wait();
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find(named), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("nichts ausgeführt"), std::string::npos) << result.output;
    }
    EXPECT_EQ(remaining(), (std::vector<std::string>{"UPD.CEP_000000"}));
    // The way the README gives: an ini of its own for the other database.
    test::ProgramProcess process(programs / "Dorvak", {"-SILENT", "-i" + otherIni.string()}, workDir,
                                 {{"TOLVA_PATCH_DIR", std::nullopt}});
    const test::ProgramResult result = process.wait();
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(patch_test::scalarOf(other.string(),
                                   "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'ARG_CHECK'"),
              "1");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'ARG_CHECK'"), "0");
}

// The ini option may come before -SILENT; an ini of another user is read, never written (the
// program version is recorded only in the user's own).
TEST_F(DorvakProcessTest, IniOptionFirstWorksAndAnotherUsersIniIsNotWritten)
{
    writePatchFile(programs / "UPD.CEP_000000", "CREATE TABLE INI_FIRST (ID INTEGER);\r\n");
    const fs::path otherIni = dir.file("Other.ini");
    const std::string text = "[LoginDetails]\r\nDatabase=" + config::EncryptText(database.string()) + "\r\n";
    std::ofstream(otherIni, std::ios::binary) << text;
    const bool foreign = ::geteuid() == 0 && ::chown(otherIni.c_str(), 65534, 65534) == 0;
    test::ProgramProcess process(programs / "Dorvak", {"-i" + otherIni.string(), "-SILENT"}, workDir,
                                 {{"TOLVA_PATCH_DIR", std::nullopt}});
    const test::ProgramResult result = process.wait();
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'INI_FIRST'"), "1");
    if (!foreign)
        GTEST_SKIP() << "an ini of another user needs root to make";
    EXPECT_EQ(readText(otherIni), text);
}

// A FIFO (or a link) among the patch files is neither waited on nor followed: the run is refused
// before any statement, naming it.
TEST_F(DorvakProcessTest, PatchFileThatIsNoRegularFileRefusesTheRun)
{
    writePatchFile(programs / "UPD.CEP_000000", "CREATE TABLE FIFO_CHECK (ID INTEGER);\r\n");
    ASSERT_EQ(::mkfifo((programs / "UPD.CEP_000001").c_str(), 0600), 0);
    const ProcessResult fifo = runSilent();
    expectRefused(fifo, (programs / "UPD.CEP_000001").string() + " ist eine benannte Pipe", "FIFO_CHECK");
    fs::remove(programs / "UPD.CEP_000001");

    const fs::path outside = dir.file("outside");
    writePatchFile(outside, "CREATE TABLE FIFO_CHECK (ID INTEGER);\r\n");
    fs::create_symlink(outside, programs / "UPD.CEP_000001");
    const ProcessResult link = runSilent();
    expectRefused(link, (programs / "UPD.CEP_000001").string() + " ist ein symbolischer Link", "FIFO_CHECK");
    EXPECT_TRUE(fs::exists(outside));
}

// A refused login is told once, in German, naming what to set; the client's English stays in the
// details.
TEST_F(DorvakProcessTest, RefusedLoginIsToldInGerman)
{
    const ServerDatabase server("dorvak-login.fdb");
    useDatabase(server.name());
    writePatchFile(programs / "UPD.CEP_000000", "CREATE TABLE LOGIN_CHECK (ID INTEGER);\r\n");
    const ProcessResult refused = runSilent({{"ISC_USER", "SYSDBA"}, {"ISC_PASSWORD", "falsch"}});
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find("Anmeldung"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("ISC_PASSWORD"), std::string::npos) << refused.output;
    EXPECT_EQ(refused.output.find("Your user name and password"), std::string::npos) << refused.output;
    EXPECT_EQ(remaining(), (std::vector<std::string>{"UPD.CEP_000000"}));
}

}  // namespace
}  // namespace tolva::dorvak
