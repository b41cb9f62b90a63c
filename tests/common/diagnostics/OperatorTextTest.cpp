// What an operator reads about the failures of a program's start: the message as raised, then in
// German what happened and what to do; never the class name.
#include "common/diagnostics/OperatorText.h"

#include <gtest/gtest.h>

#include "common/config/TolvaIniFile.h"
#include "platform/db/Database.h"
#include "platform/db/DbError.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"
#include "tests/support/TempDir.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

namespace tolva::diagnostics {
namespace {

// raise builds the exception only when called, so each case can be rethrown and caught as
// std::exception; hintHas lists fragments the hint must contain.
struct HintCase {
    const char* name;
    std::function<std::exception_ptr()> raise;
    std::vector<std::string> hintHas;  // empty: no hint
};

// Puts an engine-style message into a plain std::runtime_error, so in these cases the hint can
// only be chosen from the message text.
std::exception_ptr dbError(const std::string& text)
{
    return std::make_exception_ptr(std::runtime_error(text));
}

class OperatorTextTest : public ::testing::TestWithParam<HintCase> {};

TEST_P(OperatorTextTest, KeepsTheMessageAndAddsWhatToDo)
{
    try {
        // Rethrowing and catching by reference to std::exception hands operatorText and
        // operatorHint the object with its real dynamic type.
        std::rethrow_exception(GetParam().raise());
    } catch (const std::exception& e) {
        const std::string text = operatorText(e);
        // rfind with position 0 matches only at the start, so this checks that the text begins
        // with the message unchanged.
        EXPECT_EQ(text.rfind(e.what(), 0), 0u) << text;
        const std::string hint = operatorHint(e);
        if (GetParam().hintHas.empty()) {
            EXPECT_EQ(hint, "");
            EXPECT_EQ(text, e.what());
        } else {
            // The hint follows the message after two carriage returns; without a hint the text is
            // the message alone.
            EXPECT_EQ(text, std::string(e.what()) + "\r\r" + hint);
            for (const std::string& part : GetParam().hintHas)
                EXPECT_NE(hint.find(part), std::string::npos) << part << " in " << hint;
        }
        // The ini exception class names contain "Exception", so this catches a class name leaking
        // into the operator text.
        EXPECT_EQ(text.find("Exception"), std::string::npos) << "no class name: " << text;
    }
}

// Each case pairs a failure with German fragments of its hint; the last case, an arithmetic
// overflow, must get no hint at all.
const HintCase kCases[] = {
    {"DamagedIniNamesTheFileAndWhy",
     [] {
         return std::make_exception_ptr(config::ETolvaIniFileDamagedException(
             "/srv/tolva/Programs/Tolva.ini", "sie enthält in Zeile 3 ein NUL-Zeichen"));
     },
     {"/srv/tolva/Programs/Tolva.ini ist beschädigt: sie enthält in Zeile 3 ein NUL-Zeichen", "scripts/tolva-ini"}},
    {"ReadOnlyDatabaseSaysHowToWriteIt",
     [] { return dbError("attempted update on read-only database"); },
     {"kann nur gelesen werden", "gfix -mode read_write"}},
    {"EmbeddedLockFolderOfAnotherUser",
     [] {
         // A multi-line engine message separated by line feeds, with the lock folder path on its
         // last line.
         return dbError("operating system directive access failed\nPermission denied\n"
                        "/tmp/firebird/fb_init");
     },
     {"anderen Benutzer", "host:/pfad"}},
    {"IniMissingNamesTheFileAndTheWayOut",
     [] {
         return std::make_exception_ptr(
             config::ETolvaIniFileNotPresentException("IniFile not present", "/srv/tolva/Programs/Tolva.ini"));
     },
     {"/srv/tolva/Programs/Tolva.ini", "scripts/tolva-ini", "-i<Pfad>"}},
    {"IniWithoutProgramsFolder",
     [] { return std::make_exception_ptr(config::ETolvaIniFileNotPresentException("IniFile not present")); },
     {"\"Programs\"", "-i<Pfad>"}},
    {"DatabaseHeldByAnotherEmbeddedEngine",
     [] {
         // This engine message uses carriage returns between its lines.
         return dbError("Cannot connect to \"/d/t.fdb\": I/O error during \"lock\" operation for file \"/d/t.fdb\"\r"
                        "-Database already opened with engine instance, incompatible with current");
     },
     {"anderen Programm", "Firebird-Server"}},
    {"LoginRefused",
     [] { return dbError("Your user name and password are not defined. Ask your database administrator"); },
     {"Tolva.ini", "ISC_USER"}},
    {"ConnectionLost", [] { return dbError("connection shutdown"); }, {"abgebrochen", "nicht übernommen"}},
    {"Cancelled", [] { return dbError("operation was cancelled"); }, {"abgebrochen"}},
    {"IniThatIsAFifoIsNamedAsSuch",
     [] {
         return std::make_exception_ptr(
             config::ETolvaIniFileNotRegularException("/srv/tolva/Programs/Tolva.ini", S_IFIFO | 0644));
     },
     {"/srv/tolva/Programs/Tolva.ini", "keine gewöhnliche Datei", "Pipe (FIFO)"}},
    {"IniNamesNoDatabase",
     [] { return std::make_exception_ptr(config::ETolvaIniFileNoDatabaseException("/srv/tolva/Programs/Tolva.ini")); },
     {"/srv/tolva/Programs/Tolva.ini", "nennt keine Datenbank", "keiner Datenbank verbunden", "scripts/tolva-ini"}},
    {"DiskFullNamesTheDatabaseFile",
     [] {
         return dbError("I/O error during \"write\" operation for file \"/srv/data/tolva.fdb\"\r"
                        "-Error while trying to write to file\r-No space left on device");
     },
     {"/srv/data/tolva.fdb", "ist voll", "Platz"}},
    {"OtherErrorsStayAsTheyAre", [] { return dbError("arithmetic exception, numeric overflow"); }, {}},
};

// Test names come from each case's name field, so every name must be unique and a valid
// identifier.
INSTANTIATE_TEST_SUITE_P(Failures, OperatorTextTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HintCase>& info) { return std::string(info.param.name); });

TEST(ExceptionDetails, NameTheClassAndBreakLinesWithLineFeeds)
{
    // The carriage return inside the message becomes a line feed, and the fully qualified class
    // name with a colon comes first.
    const config::ETolvaIniFileNotPresentException e("IniFile not present\rsecond line", "/x/Tolva.ini");
    EXPECT_EQ(exceptionDetails(e), "tolva::config::ETolvaIniFileNotPresentException: IniFile not present\nsecond line");
}

// The engine's own words on a database whose file system is full: the hint names the full disk and
// the file, not an unreachable database.
TEST(EngineText, FullDiskOfTheDatabaseIsNamed)
{
    // mount needs root, so other users skip the test instead of failing it.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs a small file system of its own (mount)";
    test::TempDir dir("tolva-diskfull");
    const std::filesystem::path small = dir.file("small");
    std::filesystem::create_directories(small);
    // A tmpfs of 4 MiB lets the database run out of space after a few megabytes of rows.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "no small file system: " << std::strerror(errno);
    // Unmounts on every way out of the test, including a failed ASSERT; MNT_DETACH detaches the
    // mount even if something still holds it.
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};

    const std::string file = (small / "full.fdb").string();
    // 4096 is the page size of the new database file.
    db::Database::CreateDatabase(file, "SYSDBA", {}, db::Charset::Win1252, 4096);
    db::Database database;
    database.SetDBName(file);
    database.SetDBParams({"user_name=SYSDBA"});
    db::Transaction transaction(&database);
    // Queries that start their own transaction use this one, and each exec commits it, so every
    // batch is written out.
    database.SetDefaultTransaction(&transaction);
    database.Connect();
    const auto exec = [&](const std::string& sql) {
        db::Query query(&database);
        query.AutoStartTransaction = true;
        query.SetParamCheck(false);
        query.SetSQL(sql);
        query.ExecQuery();
        transaction.Commit();
    };
    exec("CREATE TABLE T (S VARCHAR(4000))");
    std::string text;
    // Four megabytes hold fewer than 2000 rows of 4000 bytes.
    for (int round = 0; round < 100 && text.empty(); ++round) {
        try {
            exec("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 100) DO BEGIN "
                 "INSERT INTO T VALUES (RPAD('', 4000, UUID_TO_CHAR(GEN_UUID()))); I = I + 1; END END");
        } catch (const db::DbError& e) {
            text = operatorText(e);
        }
    }
    // A failed batch leaves its transaction open; it is rolled back before disconnecting.
    if (transaction.Active())
        transaction.Rollback();
    database.Disconnect();
    ASSERT_FALSE(text.empty()) << "the file system never filled";
    EXPECT_NE(text.find("ist voll"), std::string::npos) << text;
    EXPECT_NE(text.find(file), std::string::npos) << text;
    // A full disk must not be reported as an unreachable database.
    EXPECT_EQ(text.find("nicht erreichbar"), std::string::npos) << text;
}

}  // namespace
}  // namespace tolva::diagnostics
