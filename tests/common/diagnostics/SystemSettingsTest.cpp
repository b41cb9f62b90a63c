/*
 * Tests the diagnostics settings singleton and its logs: which command-line switches it accepts,
 * the names and places of its run-specific files, how query and data-set SQL is rendered and
 * written, how the default log root is chosen and checked, the single-execution log, the cached
 * database path and the start-up database check. Every fixture test begins from a freed singleton,
 * a fixed clock, a log root below a fresh temporary folder and a command line holding only a dummy
 * program file. run() frees the singleton again and swaps the arguments, so each scenario reads
 * its own switches. Dialogs go to a scripted provider that records them instead of waiting.
 */
#include "common/diagnostics/SystemSettings.h"

#include "common/config/Encryption.h"
#include "common/config/ProgramContext.h"
#include "common/config/StartupParameters.h"
#include "common/config/TolvaIniFile.h"
#include "platform/vcl/Dialogs.h"

#include "tests/platform/base/Isolation.h"

#include <gtest/gtest.h>

#include <pwd.h>

#include <fstream>
#include <random>
#include <sstream>

namespace tolva::diagnostics {
namespace {

namespace fs = std::filesystem;
using config::setCommandLine;
using tolva::testing::check;

// Reads the file as raw bytes so CR LF pairs and single-byte characters are compared unchanged.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Lists a folder's entries sorted by path so tests can index them in name order; a missing or
// unreadable folder stops the loop through the error code and gives an empty list instead of
// throwing.
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

// Builds a time on 2024-03-05 from hour, minute, second and millisecond by adding the encoded date
// and time values; at(14, 7, 9, 42) is the fixture clock, which gives the 2024_03_05_14_07_09 and
// _042 parts of the expected file names.
base::DateTime at(int h, int n, int s, int z) {
    return base::DateTime(base::EncodeDate(2024, 3, 5).Value + base::EncodeTime(h, n, s, z).Value);
}

class SystemSettingsTest : public ::testing::Test {
protected:
    // The singleton is freed before the log root and clock are set, so no instance left by an
    // earlier test keeps its own settings; run({}) then leaves a command line holding only the
    // program path.
    void SetUp() override {
        std::random_device rd;
        // A random suffix keeps repeated or parallel runs from sharing a folder.
        dir_ = fs::temp_directory_path() / ("tolva-diag-" + std::to_string(rd()));
        fs::create_directories(dir_ / "Programs");
        program_ = dir_ / "Programs" / "Tarvex";
        // A one-byte file stands for the program; the limited log and Tolva.ini are expected in
        // its folder, dir_/Programs.
        std::ofstream(program_).put('x');
        TSystemSettings::Free();
        TSystemSettings::setLogRoot(dir_ / "logs");
        TSystemSettings::setClock([] { return at(14, 7, 9, 42); });
        config::setProgramKind(config::ProgramKind::Tarvex);
        config::setUnattended(false);
        config::TTolvaIniFile::ResetForTesting();
        run({});
    }
    // Restores every global the tests change (clock, log root, database version reader, program
    // kind, unattended flag, ini cache, command line) so later tests start from the same state.
    void TearDown() override {
        TSystemSettings::Free();
        TSystemSettings::setClock(nullptr);
        TSystemSettings::setLogRoot({});
        setDatabaseVersionReader(nullptr);
        config::setProgramKind(config::ProgramKind::Tarvex);
        config::setUnattended(false);
        config::TTolvaIniFile::ResetForTesting();
        setCommandLine({});
        std::error_code ec;
        // Owner rights are added back before removal so remove_all can descend into the folder;
        // both calls report through ec instead of throwing.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    // Frees the singleton so the next query reads the new switches, and puts the program path
    // first: run({"LOG"}) gives {program_, "LOG"}.
    void run(std::vector<std::string> args) {
        TSystemSettings::Free();
        args.insert(args.begin(), program_.string());
        setCommandLine(std::move(args));
    }
    // Where query and data-set SQL logs land below the fixture's log root.
    fs::path logFolder() const { return dir_ / "logs" / "Log"; }

    fs::path dir_;
    fs::path program_;
    // Records each dialog request and answers it by script, so no test waits on a window; tests
    // read dialogs_->shown().
    vcl::ScopedScriptedDialogs dialogs_;
};

// Settings switches match only whole words, in any letter case: -DEBUG, /LOG and a trailing space
// are all rejected, and EXDEBUG does not turn on DEBUG. The last part shows the shared start-up
// parameters accepting -DEBUG on the same command line while the settings do not.
TEST_F(SystemSettingsTest, StrictSwitchesUnlikeTheSharedStartupParameters) {
    struct Case { std::vector<std::string> args; bool debug; bool exDebug; bool log; bool single; bool limited; };
    const Case cases[] = {
        {{"debug", "log"}, true, false, true, false, false},
        {{"-DEBUG", "/LOG"}, false, false, false, false, false},
        {{"EXDEBUG"}, false, true, false, false, false},
        {{"SingleExecution", "limited"}, false, false, false, true, true},
        {{"DEBUG "}, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        run(c.args);
        EXPECT_EQ(TSystemSettings::IsDebug(), c.debug);
        EXPECT_EQ(TSystemSettings::IsExDebug(), c.exDebug);
        EXPECT_EQ(TSystemSettings::IsLog(), c.log);
        EXPECT_EQ(TSystemSettings::IsSingleExecution(), c.single);
        EXPECT_EQ(TSystemSettings::IsLimited(), c.limited);
    }
    run({"-DEBUG"});
    // The start-up parameters are reset before and after, so they parse this command line and
    // leave no cached result to later tests.
    config::TTolva_Startup_Parameters::ResetForTesting();
    EXPECT_TRUE(config::TTolva_Startup_Parameters::StartedWithDebug());
    EXPECT_FALSE(TSystemSettings::IsDebug());
    config::TTolva_Startup_Parameters::ResetForTesting();
}

// Run-specific names come from the fixture clock; the limited log sits beside the program and
// exists only when LIMITED is given.
TEST_F(SystemSettingsTest, SingletonAndRunNames) {
    InitSystemSettings();
    ASSERT_NE(TSystemSettings::Instance(), nullptr);
    EXPECT_EQ(TSystemSettings::SingleExecutionName(), "SingeExecution_2024_03_05_14_07_09.txt");
    EXPECT_EQ(TSystemSettings::LimitedLogPath(), dir_ / "Programs" / "Limited_Log_2024_03_05_14_07_09.txt");
    EXPECT_FALSE(fs::exists(TSystemSettings::LimitedLogPath())) << "only with LIMITED";
    InitSystemSettings();  // nothing when it exists
    // Create() refuses once an instance exists, throwing with this exact text rather than
    // replacing it.
    try {
        TSystemSettings::Create();
        FAIL() << "a second instance";
    } catch (const ESystemSettingException& e) {
        EXPECT_STREQ(e.what(), "Unable to create multiple instances of a singleton object");
    }
}

// LIMITED truncates an existing limited log to zero bytes, and WriteLimitedLog leaves the size at
// zero here.
TEST_F(SystemSettingsTest, LimitedCreatesAnEmptyLogBesideTheProgram) {
    const fs::path limited = dir_ / "Programs" / "Limited_Log_2024_03_05_14_07_09.txt";
    std::ofstream(limited) << "old content";
    run({"limited"});
    InitSystemSettings();
    ASSERT_TRUE(fs::exists(limited));
    EXPECT_EQ(fs::file_size(limited), 0u);
    WriteLimitedLog("Starting Something;");
    EXPECT_EQ(fs::file_size(limited), 0u);

    // A limited log that cannot be made (here a folder holds its name) must not stop the start.
    run({"LIMITED"});
    // A folder of the same name makes the create fail; InitSystemSettings still yields an
    // instance.
    fs::remove(limited);
    fs::create_directories(limited);
    EXPECT_NO_THROW(InitSystemSettings());
    EXPECT_NE(TSystemSettings::Instance(), nullptr);
}

// Parameter substitution: numbers as given with decimal commas turned to points, strings quoted
// with doubled single quotes, NULL for null values, dates and times formatted from DateTimeValue,
// and types with 1 or-ed in still matched. Names match in any case, :P1 is not taken from :P10,
// and only the first :ID is replaced. A ?X and a :X are both replaced, and a NEW_PASSWORD value is
// written as '***'.
TEST(SubstituteSQLParamsTest, ValuesByType) {
    using namespace db::sqltype;
    // Builds a parameter from its text; IntValue and DateTimeValue are set afterwards where the
    // type reads them.
    auto p = [](std::string name, int type, std::string text, bool isNull = false) {
        LoggedParam param;
        param.Name = std::move(name);
        param.SqlType = type;
        param.Text = std::move(text);
        param.IsNull = isNull;
        return param;
    };
    // The Int64 parameter has empty text; its 42 comes from IntValue.
    LoggedParam whole = p("N", Int64 | 1, "");
    whole.IntValue = 42;
    LoggedParam stamp = p("TS", Timestamp, "");
    stamp.DateTimeValue = at(8, 9, 10, 11);
    LoggedParam date = p("D", TypeDate, "");
    // Midnight on the date, printed as the date alone for a TypeDate parameter.
    date.DateTimeValue = at(0, 0, 0, 0);
    LoggedParam time = p("T", TypeTime, "");
    time.DateTimeValue = at(8, 9, 10, 11);

    struct Case { std::string sql; std::vector<LoggedParam> params; std::string expected; };
    const Case cases[] = {
        {"WHERE ID = :ID OR X = :ID", {p("ID", Long, "5")}, "WHERE ID = 5 OR X = :ID"},
        {"V = :F", {p("F", Double, "1,5")}, "V = 1.5"},
        {"V = :f", {p("F", Float | 1, "-0,25")}, "V = -0.25"},
        {"V = :N", {whole}, "V = 42"},
        {"V = :S", {p("S", Varying, "O'Neil")}, "V = 'O''Neil'"},
        {"V = :D", {p("D", TypeDate, "", true)}, "V = NULL"},
        {"V = :TS", {stamp}, "V = '2024-03-05 08:09:10:011'"},
        {"V = :D", {date}, "V = '2024-03-05'"},
        {"V = :T", {time}, "V = '08:09:10:011'"},
        {"A = :P1, B = :P10", {p("P1", Long, "1"), p("P10", Long, "10")}, "A = 1, B = 10"},
        {"A = ?X, B = :X", {p("X", Short, "3")}, "A = 3, B = 3"},
        {"A = :x", {p("X", Text, "a")}, "A = 'a'"},
        {"SET PASSWORD = :NEW_PASSWORD", {p("NEW_PASSWORD", Varying, "geheim")}, "SET PASSWORD = '***'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(SubstituteSQLParams({"Q", c.sql, c.params}), c.expected);
    }
}

// Without both DEBUG and LOG nothing is written, not even the folder. With them each call writes a
// file named by timestamp with milliseconds and query name, and a second call in the same
// millisecond adds a second file with the same text. A given file name is replaced on each call:
// for a query without parameters the expected text holds the SQL twice, and a later call leaves
// only the new text. The log folder is created with mode 0700.
TEST_F(SystemSettingsTest, QueryLogContents) {
    LoggedParam id;
    id.Name = "ID";
    id.SqlType = db::sqltype::Long;
    id.Text = "5";
    const LoggedQuery plain{"qArtikel_UpdateForm", "SELECT *\r\nFROM ARTIKEL", {}};
    const LoggedQuery withParam{"qArtikel_UpdateForm", "DELETE FROM ARTIKEL WHERE ID = :ID", {id}};

    TSystemSettings::LogQuerySQL(plain);
    EXPECT_FALSE(fs::exists(logFolder())) << "nothing without DEBUG and LOG";

    run({"DEBUG", "LOG"});
    TSystemSettings::LogQuerySQL(withParam);
    TSystemSettings::LogQuerySQL(withParam);  // same millisecond: a second file, not an overwrite
    auto files = filesIn(logFolder());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].filename(), "2024_03_05_14_07_09_042_qArtikel_UpdateForm.sql");
    EXPECT_EQ(readFile(files[0]), "DELETE FROM ARTIKEL WHERE ID = 5\r\n");
    EXPECT_EQ(readFile(files[1]), readFile(files[0]));

    TSystemSettings::LogQuerySQL(plain, "named.sql");
    EXPECT_EQ(readFile(logFolder() / "named.sql"), "SELECT *\r\nFROM ARTIKEL\r\nSELECT *\r\nFROM ARTIKEL\r\n");
    TSystemSettings::LogQuerySQL(withParam, "named.sql");
    EXPECT_EQ(readFile(logFolder() / "named.sql"), "DELETE FROM ARTIKEL WHERE ID = 5\r\n");
    EXPECT_EQ(fs::status(logFolder()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// The file is named by the time and the name chain joined with an underscore; the text holds the
// statement twice, three empty lines and one "name : value" line per field, with NULL for a field
// without a value. Asking for a statement index that is not stored writes nothing.
TEST_F(SystemSettingsTest, DataSetLogEndsWithTheFields) {
    run({"debug", "log"});
    LoggedDataSet ds;
    ds.NameChain = componentNameChain({"dsArtikel", "TarvexDM"});
    ds.Statements[1] = {ds.NameChain, "SELECT ID, NAME FROM ARTIKEL", {}};
    ds.Fields = {{"ID", "5"}, {"NAME", std::nullopt}};
    TSystemSettings::LogDataSetSQL(ds, 1);
    auto files = filesIn(logFolder());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "2024_03_05_14_07_09_042_dsArtikel_TarvexDM.sql");
    EXPECT_EQ(readFile(files[0]),
              "SELECT ID, NAME FROM ARTIKEL\r\nSELECT ID, NAME FROM ARTIKEL\r\n\r\n\r\n\r\nID : 5\r\nNAME : NULL\r\n");

    ds.Fields.clear();
    TSystemSettings::LogDataSetSQL(ds, 7);  // no such statement: nothing more
    EXPECT_EQ(filesIn(logFolder()).size(), 1u);
}

// With DEBUG, LOG and SINGLEEXECUTION on, a log root below a regular file makes every write fail;
// the log calls return without throwing and show no dialog.
TEST_F(SystemSettingsTest, UnwritableLogFolderNeverBreaksTheCaller) {
    run({"DEBUG", "LOG", "SINGLEEXECUTION"});
    InitSystemSettings();
    // A file where the log folder should be: no folder can be made there, whoever runs the test.
    std::ofstream(dir_ / "blocked").put('x');
    TSystemSettings::setLogRoot(dir_ / "blocked" / "logs");
    EXPECT_NO_THROW(TSystemSettings::LogQuerySQL({"q", "SELECT 1 FROM RDB$DATABASE", {}}));
    EXPECT_NO_THROW(TSystemSettings::LogDataSetSQL({"ds", {}, {{"ID", "1"}}}, 1));
    EXPECT_NO_THROW(TSystemSettings::WriteSingleExecution("line"));
    EXPECT_TRUE(dialogs_->shown().empty());
}

// The logs' root is a folder of the user's own, the first that can be used of: below TOLVA_TEMP_DIR,
// the home, the runtime folder. What another user planted in a shared folder (a link to a folder
// such as /etc, a folder of their own) is passed over: no log goes through it and its target keeps
// its mode. Without any, nothing is written and the caller goes on.
TEST_F(SystemSettingsTest, DefaultLogRootIsTheUsersOwnNeverWhatAnotherUserPlanted) {
    run({"DEBUG", "LOG"});
    // The lambda returns the failures gathered by check, or a text starting with SKIP when the
    // account's home cannot be hidden.
    TOLVA_IN_PRIVATE_TMP([&] {
        std::string failures;
        // The account's own home, tried after HOME, is one all may write here: never used.
        if (!tolva::testing::hideAccountHome("0777")) return std::string("SKIP: the home cannot be hidden");
        // An empty log root makes logRoot() choose from the environment, and it chooses again on
        // each call below as the variables change.
        TSystemSettings::setLogRoot({});
        const std::string user = ::getpwuid(::geteuid())->pw_name;
        // Each folder is made 0755, so others may read and enter it but not write it.
        for (const char* folder : {"/tmp/temp", "/tmp/home", "/tmp/run", "/tmp/victim"}) {
            fs::create_directory(folder);
            fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        }
        ::setenv("TOLVA_TEMP_DIR", "/tmp/temp", 1);
        ::setenv("HOME", "/tmp/home", 1);
        ::setenv("XDG_RUNTIME_DIR", "/tmp/run", 1);
        // Below TOLVA_TEMP_DIR the folder carries the user's name: for user u, /tmp/temp/tolva-u.
        check(failures, TSystemSettings::logRoot() == fs::path("/tmp/temp/tolva-" + user), "not below TOLVA_TEMP_DIR");
        ::unsetenv("TOLVA_TEMP_DIR");
        // With TOLVA_TEMP_DIR gone, HOME gives .local/state/tolva.
        check(failures, TSystemSettings::logRoot() == fs::path("/tmp/home/.local/state/tolva"), "not below the home");

        // Another user's link where the per-user folder below /tmp would be, and their home-like folder.
        fs::create_symlink("/tmp/victim", "/tmp/tolva-" + user);
        (void)::lchown(("/tmp/tolva-" + user).c_str(), 65534, 65534);
        ::setenv("TOLVA_TEMP_DIR", "/tmp", 1);
        ::setenv("HOME", ("/tmp/tolva-" + user).c_str(), 1);
        // Both the per-user link below /tmp and a HOME that is that same link are passed over, so
        // XDG_RUNTIME_DIR is used.
        check(failures, TSystemSettings::logRoot() == fs::path("/tmp/run/tolva"), "not the runtime folder");
        ::unsetenv("XDG_RUNTIME_DIR");
        std::string error;
        // With no candidate left, ownFolder fails and names the other user's link in its error.
        check(failures, !TSystemSettings::ownFolder("Log", error) && error.find("symbolic link of another user") !=
                                                                          std::string::npos,
              "no refusal: " + error);
        // Logging with no usable root must leave /tmp/victim empty and its mode at 0755.
        TSystemSettings::LogQuerySQL({"q", "SELECT 1 FROM RDB$DATABASE", {}});
        check(failures, fs::is_empty("/tmp/victim") &&
                            (fs::status("/tmp/victim").permissions() & fs::perms::all) ==
                                (fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec),
              "written or changed through the planted link");

        // HOME not the user's own (as sudo may leave it): the account's own home takes the logs.
        check(failures, tolva::testing::hideAccountHome("0700"), "the home cannot be replaced");
        // After hideAccountHome("0700") the account's home from the password database is used
        // while HOME still names the other user's link.
        check(failures, TSystemSettings::logRoot() == fs::path(::getpwuid(::geteuid())->pw_dir) / ".local/state/tolva",
              "not below the account's home");
        return failures;
    });
}

// The logs are written into the folder that was checked, never into one its path names later: with
// TOLVA_TEMP_DIR = "<the superuser's link>/..", the folder checked lies beside the link's target, while
// the text of the path names /tmp, where another user's link waits in the place of the user's folder.
TEST_F(SystemSettingsTest, LogsGoToTheFolderCheckedNotTheOneItsTextNames) {
    // Switches are set before InitSystemSettings so the single-execution log is active for the
    // write below.
    run({"DEBUG", "LOG", "SINGLEEXECUTION"});
    InitSystemSettings();
    TOLVA_IN_PRIVATE_TMP([&] {
        std::string failures;
        TSystemSettings::setLogRoot({});
        const std::string user = ::getpwuid(::geteuid())->pw_name;
        fs::create_directory("/tmp/victim");
        fs::create_symlink("/tmp/victim", "/tmp/tolva-" + user);
        (void)::lchown(("/tmp/tolva-" + user).c_str(), 65534, 65534);
        ::setenv("TOLVA_TEMP_DIR", tolva::testing::plantLinkThenUp().c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");

        // plantLinkThenUp's path ends in ..; the root must resolve to the folder beside the link's
        // target, /tmp/deep/tolva-u, not to the /tmp its text names.
        const fs::path own = "/tmp/deep/tolva-" + user;
        check(failures, TSystemSettings::logRoot() == own, "the root is named " + TSystemSettings::logRoot().string());
        TSystemSettings::LogQuerySQL({"q", "SELECT 1 FROM RDB$DATABASE", {}});
        TSystemSettings::LogQuerySQL({"q", "SELECT 2 FROM RDB$DATABASE", {}}, "named.sql");
        TSystemSettings::LogDataSetSQL({"ds", {}, {{"ID", "1"}}}, 1);
        TSystemSettings::WriteSingleExecution("line");
        // Three SQL files: the timestamped query log, named.sql and the data-set log.
        check(failures, filesIn(own / "Log").size() == 3, std::to_string(filesIn(own / "Log").size()) + " SQL logs");
        check(failures, filesIn(own / "SingleExecution").size() == 1, "no single-execution log");
        check(failures, fs::is_empty("/tmp/victim"), "written through the planted link");
        return failures;
    });
}

// Writes made before SINGLEEXECUTION and InitSystemSettings are dropped. Later lines are appended,
// each with CR LF, to one file whose name joins the folder name, the run's SingleExecutionName and
// .txt; ä and ö are stored as the single Windows-1252 bytes E4 and F6.
TEST_F(SystemSettingsTest, SingleExecutionLogAppendsLines) {
    TSystemSettings::WriteSingleExecution("ignored");
    run({"SINGLEEXECUTION"});
    InitSystemSettings();
    TSystemSettings::WriteSingleExecution("first");
    TSystemSettings::WriteSingleExecution("zweite Zeile äö");
    const fs::path file = dir_ / "logs" / "SingleExecution" / "SingleExecutionSingeExecution_2024_03_05_14_07_09.txt.txt";
    EXPECT_EQ(readFile(file), "first\r\nzweite Zeile \xe4\xf6\r\n");
    EXPECT_EQ(filesIn(dir_ / "logs" / "SingleExecution").size(), 1u);
}

// DatabasePath throws until the singleton exists; it then decrypts the Database entry of
// [LoginDetails] in Tolva.ini beside the program and keeps the value, so a rewritten ini and a
// reset ini cache do not change it.
TEST_F(SystemSettingsTest, DatabasePathReadOnceFromTheProductIni) {
    EXPECT_THROW(TSystemSettings::DatabasePath(), ESystemSettingException);
    const fs::path ini = dir_ / "Programs" / "Tolva.ini";
    std::ofstream(ini, std::ios::binary) << "[LoginDetails]\r\nDatabase=" << config::EncryptText("srv:/d/first.fdb")
                                         << "\r\n[Settings]\r\nProgramVersion=99.0.0.0\r\n";
    InitSystemSettings();
    EXPECT_EQ(TSystemSettings::DatabasePath(), "srv:/d/first.fdb");
    std::ofstream(ini, std::ios::binary) << "[LoginDetails]\r\nDatabase=" << config::EncryptText("srv:/d/second.fdb") << "\r\n";
    config::TTolvaIniFile::ResetForTesting();
    EXPECT_EQ(TSystemSettings::DatabasePath(), "srv:/d/first.fdb") << "cached by the singleton";
}

// The start-up database check runs only for some program kinds: Tarvex skips the reader, Dorvak
// calls it. A failing read never stops start-up: attended runs show the exception's message in an
// error box, unattended runs write it once to standard error instead.
TEST_F(SystemSettingsTest, PatchProgramChecksItsDatabaseFirstAndGoesOn) {
    int calls = 0;
    setDatabaseVersionReader([&] {
        ++calls;
        throw std::runtime_error("connection refused");
    });
    StartSystemSettings();
    EXPECT_EQ(calls, 0) << "Tarvex has no start-up database check";
    EXPECT_NE(TSystemSettings::Instance(), nullptr);

    config::setProgramKind(config::ProgramKind::Dorvak);
    run({});
    StartSystemSettings();
    EXPECT_EQ(calls, 1);
    EXPECT_NE(TSystemSettings::Instance(), nullptr) << "start-up goes on";
    ASSERT_EQ(dialogs_->shown().size(), 1u);
    // The class name goes to the log, not into the operator's box.
    EXPECT_EQ(dialogs_->shown()[0].text, "connection refused");
    EXPECT_TRUE(dialogs_->shown()[0].flags & vcl::MB_ICONERROR);

    config::setUnattended(true);
    // run() frees the singleton so StartSystemSettings builds it again and repeats the check.
    run({});
    dialogs_->clear();
    ::testing::internal::CaptureStderr();
    StartSystemSettings();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(dialogs_->shown().empty()) << "nobody waits on a box in an unattended run";
    // Standard error is what the operator reads there: the failure once, without a class name.
    EXPECT_EQ(said, "connection refused\n");
}

}  // namespace
}  // namespace tolva::diagnostics
