// The program run unattended (TOLVA_START_UPDATE) as an operator's script starts it: what stops a
// run before it changes anything, and what the operator reads on standard error then.
#include "tarvex/main/TarvexStartup.h"
#include "common/config/TolvaIniFile.h"
#include "platform/base/RunLock.h"
#include "tarvex/abdata/TarvexIni.h"
#include "tarvex/main/UpdateForm.h"
#include "tests/server/TarvexProcess.h"
#include "tests/tarvex/main/UnattendedRunSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <fstream>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolva::tarvex {
namespace {

namespace fs = std::filesystem;
using testing::Checker;

using UnattendedOperatorTest = testing::UnattendedRunTest;

TEST_F(UnattendedOperatorTest, PreRunFindingsStopTheRunUnlessAllowedInAdvance)
{
    lay(0);
    ASSERT_EQ(run(), 0) << output;
    lay(1);
    fs::remove(updateFolder / "HA3.UPD");
    const auto before = versionRows();

    EXPECT_EQ(run(), 1) << output;
    EXPECT_NE(output.find("File HA3.UPD does not exist"), std::string::npos) << output;
    EXPECT_NE(output.find(kFindingsStopRun), std::string::npos) << output;
    EXPECT_EQ(output.find("erfolgreich"), std::string::npos) << output;
    // The findings are lines of their own on a terminal: no bare carriage return.
    EXPECT_EQ(output.find('\r'), std::string::npos) << output;
    EXPECT_NE(output.find("1 Issues found\n\nFile HA3.UPD does not exist\n"), std::string::npos) << output;
    // Nothing is asked: the window's question is not written.
    EXPECT_EQ(output.find("Do you wish to continue?"), std::string::npos) << output;
    EXPECT_EQ(versionRows(), before);

    EXPECT_EQ(run("TOLVA_ACCEPT_FINDINGS=0"), 1) << "0 allows nothing\n" << output;
    EXPECT_EQ(versionRows(), before);

    // Allowed, the run takes what is there, but a delivery without HA3 is no success: exit 1 and
    // the findings named as what was not taken.
    EXPECT_EQ(run("TOLVA_ACCEPT_FINDINGS=1"), 1) << output;
    EXPECT_NE(output.find(kFindingsAccepted), std::string::npos) << output;
    EXPECT_EQ(output.find("Do you wish to continue?"), std::string::npos) << output;
    EXPECT_EQ(output.find(kFindingsStopRun), std::string::npos) << output;
    EXPECT_NE(versionRows(), before) << "the run went on past the findings";
    EXPECT_EQ(output.find("erfolgreich"), std::string::npos) << output;
    EXPECT_NE(output.find("die Lieferung wurde nicht vollständig übernommen"), std::string::npos) << output;
    EXPECT_NE(output.find("Nicht übernommen wurde:\nHA3 (zuletzt vom 20240101, die Lieferung ist vom 20240115)\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("File HA3.UPD does not exist\n\nLegen Sie"), std::string::npos) << output;
}

// A FIFO laid in place of any file Tarvex reads from the delivery does not hold the run in open():
// the checks and the run refuse it by name, in German, with exit 1, also past the findings, and
// nothing of the delivery after it is taken.
TEST_F(UnattendedOperatorTest, AFifoInPlaceOfAnyDeliveredFileIsRefusedByName)
{
    lay(0, true);
    ASSERT_EQ(run(), 0) << output;
    const struct {
        const char* file;
        const char* refusal;
    } cases[] = {
        {"PAC_APO.UPD", "kann nicht gelesen werden"},
        {"LAE_APO.UPD", "kann nicht gelesen werden"},
        {"Tolva-Upd/Tolva.UPD", "Das Update-Skript"},
        {"Price-Upd/Tolva_Price1.UPD", "Das Update-Skript"},
        {"EXAMPLE.UPD", "wurde nicht übernommen: sie ist keine gewöhnliche Datei"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        lay(1, true);
        const fs::path fifo = updateFolder / c.file;
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const auto before = versionRows();
        EXPECT_EQ(run("TOLVA_ACCEPT_FINDINGS=1"), 1) << output;
        EXPECT_NE(output.find(fifo.string()), std::string::npos) << output;
        EXPECT_NE(output.find(c.refusal), std::string::npos) << output;
        EXPECT_EQ(output.find("erfolgreich"), std::string::npos) << output;
        if (std::string(c.file) != "EXAMPLE.UPD" && std::string(c.file).find("Price") == std::string::npos)
            EXPECT_EQ(versionRows(), before) << "nothing is taken before the refusal";
        fs::remove(fifo);
        // The next case starts from the first delivery again.
        Checker(dbPath).exec("DELETE FROM H_ABDATA_VERSION WHERE VALID_DATE > '20240101'");
    }
}

// A run for review that was killed (its rows wait, its run never settled) is not settled unseen by
// an unattended run: that run names it, takes nothing and ends with exit 1, each time.
TEST_F(UnattendedOperatorTest, ARunWaitingForItsReviewStopsAnUnattendedRun)
{
    lay(0);
    ASSERT_EQ(run(), 0) << output;
    lay(1);
    // What a killed run for review leaves: a run begun and never settled, a version row waiting.
    {
        Checker checker(dbPath);
        checker.exec("SELECT GEN_ID(GEN_TARVEX_RUN, 1) FROM RDB$DATABASE");
        checker.exec("INSERT INTO ABDATA_VERSION (ABDATA_FILE, VALID_DATE) VALUES ('LAE_APO', '20240115')");
    }
    const auto before = versionRows();
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(run(), 1) << output;
        EXPECT_NE(output.find("Ein früherer Lauf des Taxations-Updates wurde abgebrochen, bevor seine Änderungen "
                              "bewertet wurden (die Lieferung vom 15.01.2024 (LAE_APO))."),
                  std::string::npos)
            << output;
        EXPECT_EQ(output.find("erfolgreich"), std::string::npos) << output;
        EXPECT_EQ(versionRows(), before);
    }
}

// Who holds the update folder's lock, as a refused run names it.
std::string holderOfTheLock(const fs::path& updateFolder)
{
    base::RunLock probe;
    std::string detail;
    EXPECT_EQ(probe.Acquire(updateFolder, kRunLockFileName, detail), base::RunLock::Result::Busy) << detail;
    return probe.BusyHolderText();
}

TEST_F(UnattendedOperatorTest, SecondRunOnALockedUpdateFolderChangesNothing)
{
    lay(0);
    // Another Tarvex holds the update folder's run lock (on the folder itself).
    const int fd = ::open(updateFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(run(), 1) << output;
    // The operator learns which process holds it: this one.
    const std::string holder = holderOfTheLock(updateFolder);
    EXPECT_NE(holder.find("Die Sperre hält der Prozess " + std::to_string(::getpid())), std::string::npos) << holder;
    EXPECT_NE(output.find(vcl::withLineFeeds(runInProgressMessage(updateFolder, holder))), std::string::npos) << output;
    EXPECT_EQ(output.find("erfolgreich"), std::string::npos) << output;
    EXPECT_TRUE(versionRows().empty());

    // Once the other run has ended, the same folder is taken.
    ::close(fd);
    EXPECT_EQ(run(), 0) << output;
    EXPECT_FALSE(versionRows().empty());
}

// A folder in which nothing can be made, for as long as the object lives: without write permission,
// or for root (whom permissions do not stop) immutable.
class UnwritableFolder {
public:
    explicit UnwritableFolder(const fs::path& folder) : folder_(folder)
    {
        if (::geteuid() != 0) {
            fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
            made_ = true;
        } else {
            made_ = setImmutable(true);
        }
    }
    ~UnwritableFolder()
    {
        if (!made_)
            return;
        if (::geteuid() != 0)
            fs::permissions(folder_, fs::perms::owner_all);
        else
            setImmutable(false);
    }
    bool made() const { return made_; }

private:
    bool setImmutable(bool on)
    {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        const bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                        (flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL,
                         ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        if (fd >= 0)
            ::close(fd);
        return ok;
    }
    fs::path folder_;
    bool made_ = false;
};

// A read-only update folder is locked all the same (on the folder itself, nothing made anywhere), never
// run without a lock.
TEST_F(UnattendedOperatorTest, UnwritableUpdateFolderIsLockedItself)
{
    lay(0);
    UnwritableFolder readOnly(updateFolder);
    if (!readOnly.made())
        GTEST_SKIP() << "no way to make the update folder unwritable here";

    base::RunLock other;
    std::string detail;
    ASSERT_EQ(other.Acquire(updateFolder, kRunLockFileName, detail), base::RunLock::Result::Held) << detail;
    EXPECT_EQ(other.LockFile(), updateFolder);
    EXPECT_FALSE(fs::exists(updateFolder / kRunLockFileName));

    // Another run holds that lock: this one changes nothing.
    EXPECT_EQ(run(), 1) << output;
    const std::string holder = holderOfTheLock(updateFolder);
    EXPECT_NE(output.find(vcl::withLineFeeds(runInProgressMessage(updateFolder, holder))), std::string::npos)
        << output;
    EXPECT_TRUE(versionRows().empty());

    // Once it has ended, the read-only folder is taken.
    other.Release();
    EXPECT_EQ(run(), 0) << output;
    EXPECT_FALSE(versionRows().empty());
}

TEST_F(UnattendedOperatorTest, MissingProductIniNamesWhereItWasLookedFor)
{
    // An installation's program folder lies below a "Tolva" folder: there the ini must exist.
    const fs::path folder = dir.file("Tolva") / "Programs";
    fs::create_directories(folder);
    fs::copy_file(TARVEX_EXE, folder / "Tarvex");
    programs = folder;
    EXPECT_EQ(run(), 1) << output;
    EXPECT_NE(output.find("IniFile not present\n\nDie Konfigurationsdatei " + (folder / "Tolva.ini").string() +
                          " fehlt oder kann nicht gelesen werden."),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find('\r'), std::string::npos) << output;
    // Told once, and without class names: they are in the exception log.
    const std::string hint = "Die Konfigurationsdatei " + (folder / "Tolva.ini").string();
    EXPECT_EQ(output.find(hint, output.find(hint) + 1), std::string::npos) << output;
    for (const char* name : {"Exception", "tolva::"})
        EXPECT_EQ(output.find(name), std::string::npos) << output;
}

// A Tolva.ini that is there but damaged (empty, random bytes, a NUL byte, far too large) names no
// database: the run says so, naming the file, and connects to nothing.
TEST_F(UnattendedOperatorTest, DamagedProductIniConnectsToNoDatabase)
{
    lay(0);
    const struct {
        std::string text;
        std::string told;
    } cases[] = {
        {"", " nennt keine Datenbank"},
        {std::string("\x8f\x00\xe2=\x1b[\xff\xfe\r\n\x03", 10), " ist beschädigt: sie enthält in Zeile 1 ein NUL-Zeichen"},
        // A NUL byte in a section name would hide the database entry after it.
        {std::string("[Login\0Details]\r\nDatabase=x\r\n", 30), " ist beschädigt: sie enthält in Zeile 1 ein NUL-Zeichen"},
        {std::string(static_cast<std::size_t>(config::kMaxProductIniSize) + 1, ';'), " ist beschädigt: sie ist"},
        // The entry there, but empty: the file and the entry are named as well.
        {"[LoginDetails]\r\nDatabase=\r\n", "\" nennt der Eintrag [LoginDetails] Database keine Datenbank"},
    };
    for (const auto& c : cases) {
        std::ofstream(programs / "Tolva.ini", std::ios::binary | std::ios::trunc) << c.text;
        EXPECT_EQ(run(), 1) << output;
        const std::string named = c.told[0] == '"' ? "In der Datei \"" : "Die Konfigurationsdatei ";
        EXPECT_NE(output.find(named + (programs / "Tolva.ini").string() + c.told), std::string::npos) << output;
        EXPECT_EQ(output.find("localhost"), std::string::npos) << output;
        EXPECT_EQ(output.find("Exception"), std::string::npos) << output;
    }
    EXPECT_TRUE(versionRows().empty());
}

// An argument Tarvex does not use, or an ini option that names no Tolva.ini, may have meant another
// database: nothing is taken into the installation's, the argument is named, exit 1. The FIFO is not
// waited on.
TEST_F(UnattendedOperatorTest, AnUnusedArgumentOrAnIniOptionWithoutItsFileTakesNothing)
{
    lay(0);
    const fs::path folder = dir.file("AFolder");
    fs::create_directories(folder);
    const fs::path fifo = dir.file("Tolva.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path other = dir.file("other") / "Tolva.ini";
    const struct {
        std::string arguments;
        std::string named;  // what the message names
    } cases[] = {
        {"--help", "\"--help\""},
        {"/srv/other/tolva.fdb", "\"/srv/other/tolva.fdb\""},
        {"ShowMemo extra", "\"extra\""},
        {"'-i" + other.string() + "'", "\"" + other.string() + "\""},
        {"-i../other/Tolva.ini", "\"../other/Tolva.ini\" (vom aktuellen Verzeichnis aus)"},
        {"-i", "Die Angabe -i nennt keine Datei"},
        {"-i '" + other.string() + "'", "\"" + other.string() + "\" nicht"},  // "-i" and the path apart
        {"'-i" + folder.string() + "'", "\"" + folder.string() + "\" ist keine gewöhnliche Datei"},
        {"'-i" + fifo.string() + "'", "\"" + fifo.string() + "\" ist keine gewöhnliche Datei"},
        {"'-i" + (programs / "Tolva.ini").string() + "' '-i" + other.string() + "'", "mit 2 Angaben -i"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(run({}, c.arguments), 1) << output;
        EXPECT_NE(output.find(c.named), std::string::npos) << output;
        EXPECT_NE(output.find("Tarvex hat nichts übernommen"), std::string::npos) << output;
        EXPECT_EQ(output.find("erfolgreich"), std::string::npos) << output;
        EXPECT_TRUE(versionRows().empty());
    }
}

// -i names the database a run takes its delivery into, also as a path from the current folder;
// the installation's database is left alone.
TEST_F(UnattendedOperatorTest, TheIniOptionTakesTheDeliveryIntoTheDatabaseItNames)
{
    lay(0);
    const fs::path other = dir.file("other");
    fs::create_directories(other);
    const std::string otherDb = (other / "other.fdb").string();
    test::createDatabaseFromSchema(otherDb);
    testing::writeProductIni(other / "Tolva.ini", otherDb);
    const auto otherRows = [&] {
        return Checker(otherDb).rows("SELECT ABDATA_FILE || ' ' || VALID_DATE FROM H_ABDATA_VERSION ORDER BY 1");
    };
    EXPECT_EQ(run({}, "-i../other/Tolva.ini"), 0) << output;
    EXPECT_TRUE(versionRows().empty()) << "the installation's database was updated";
    EXPECT_FALSE(otherRows().empty());
    // The options Tarvex knows pass, the shared start-up switches with them.
    lay(1);
    EXPECT_EQ(run({}, "'-i:" + (other / "Tolva.ini").string() + "' LOG"), 0) << output;
    EXPECT_TRUE(versionRows().empty());
    EXPECT_NE(otherRows().back().find("20240115"), std::string::npos);
}

// A Tarvex.ini with a NUL byte (its [ABDATA_FILES] would not be seen and the structured files
// skipped unsaid) or far beyond any delivery's description is refused by name; its files are not
// taken and the run is no success.
TEST_F(UnattendedOperatorTest, ADamagedTarvexIniIsRefusedByName)
{
    lay(0, true);
    ASSERT_EQ(run(), 0) << output;
    const fs::path ini = programs / "Tarvex.ini";
    const struct {
        const char* damage;
        std::function<void(std::string&)> apply;
        const char* named;
    } cases[] = {
        {"NUL in a section name",
         [](std::string& text) { text.replace(text.find("[ABDATA_FILES]"), 14, std::string("[ABDATA\0FILES]", 14)); },
         "ein NUL-Zeichen"},
        {"beyond the bound", [](std::string& text) { text += std::string(static_cast<std::size_t>(abdata::kMaxTarvexIniSize), ';') + "\r\n"; }, "Bytes groß"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        Checker(dbPath).exec("DELETE FROM H_ABDATA_VERSION WHERE VALID_DATE > '20240101'");
        lay(1, true);
        std::string text;
        {
            std::ifstream in(ini, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        c.apply(text);
        std::ofstream(ini, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(run("TOLVA_ACCEPT_FINDINGS=1"), 1) << output;
        EXPECT_NE(output.find("Die Datei \"" + ini.string() + "\" "), std::string::npos) << output;
        EXPECT_NE(output.find(c.named), std::string::npos) << output;
        EXPECT_EQ(output.find("erfolgreich"), std::string::npos) << output;
        for (const std::string& row : versionRows())
            EXPECT_NE(row, "EXAMPLE 20240115");
    }
}

// A database that can only be read: the run names what happened and what to do, in German, and
// takes nothing.
TEST_F(UnattendedOperatorTest, AReadOnlyDatabaseIsToldInGerman)
{
    lay(0);
    ASSERT_EQ(run(), 0) << output;
    lay(1);
    const auto before = versionRows();
    ASSERT_EQ(std::system(("gfix -mode read_only '" + dbPath + "' 2>&1").c_str()), 0);
    EXPECT_EQ(run(), 1) << output;
    EXPECT_NE(output.find("kann nur gelesen werden"), std::string::npos) << output;
    EXPECT_EQ(output.find("erfolgreich"), std::string::npos) << output;
    ASSERT_EQ(std::system(("gfix -mode read_write '" + dbPath + "' 2>&1").c_str()), 0);
    EXPECT_EQ(versionRows(), before);
}

// A second local user on an embedded installation: the engine's lock folder belongs to another
// user. The run says so in German, with what to do, and takes nothing.
TEST_F(UnattendedOperatorTest, ASecondUserOfAnEmbeddedInstallationIsToldInGerman)
{
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        GTEST_SKIP() << "a second user needs the superuser and the user nobody";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // Everything the other user needs to reach, outside the test's private folder.
    const fs::path top = fs::temp_directory_path() / ("tolva-embedded-" + std::to_string(::getpid()));
    fs::remove_all(top);
    const fs::path home = top / "home", installed = top / "Programs";
    fs::create_directories(home);
    fs::create_directories(installed);
    ::chmod(top.c_str(), 0755);
    ::chmod(installed.c_str(), 0755);
    (void)::chown(home.c_str(), uid, gid);
    fs::copy_file(TARVEX_EXE, installed / "Tarvex");
    const fs::path database = home / "tolva.fdb";
    fs::copy_file(dbPath, database);
    (void)::chown(database.c_str(), uid, gid);
    testing::writeProductIni(installed / "Tolva.ini", database.string());
    ::chmod((installed / "Tolva.ini").c_str(), 0644);
    const fs::path out = home / "out.txt";
    const pid_t pid = test::startUnattendedTarvex(
        installed, out, {{"HOME", home.string()}, {"TOLVA_TEMP_DIR", home.string()}, {"XDG_RUNTIME_DIR", ""}}, {},
        std::pair{uid, gid});
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_TRUE(test::waitOrKillAfter(pid, status, std::chrono::minutes(5))) << "the run hung";
    std::ifstream in(out, std::ios::binary);
    output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fs::remove_all(top);
    if (output.find("operating system directive") == std::string::npos)
        GTEST_SKIP() << "the embedded engine's lock folder is open to every user here:\n" << output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_NE(output.find("Die eingebettete Firebird-Engine kann ihren Sperrordner nicht benutzen"), std::string::npos)
        << output;
    EXPECT_NE(output.find("host:/pfad"), std::string::npos) << output;
}

// A script whose statement the database refuses is named in German with what to do; its work is
// rolled back and the run is no success. An update script refuses the whole delivery.
TEST_F(UnattendedOperatorTest, AFailingScriptIsNamedInGerman)
{
    lay(0);
    ASSERT_EQ(run(), 0) << output;
    for (const char* script : {"Price-Upd/Tolva_Price1.UPD", "Tolva-Upd/Tolva.UPD"}) {
        SCOPED_TRACE(script);
        Checker(dbPath).exec("DELETE FROM H_ABDATA_VERSION WHERE VALID_DATE > '20240101'");
        lay(1);
        const fs::path path = updateFolder / script;
        std::string text;
        {
            std::ifstream in(path, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const auto at = text.find("<START_SQL>");
        ASSERT_NE(at, std::string::npos);
        text.insert(at + 11, "\r\nUPDATE NO_SUCH_TABLE SET X = 1");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        const auto before = versionRows();
        EXPECT_EQ(run(), 1) << output;
        EXPECT_NE(output.find(vcl::withLineFeeds(failedScriptMessage(path))), std::string::npos) << output;
        EXPECT_EQ(output.find("erfolgreich"), std::string::npos) << output;
        if (std::string(script).find("Price") == std::string::npos)
            EXPECT_EQ(versionRows(), before) << "nothing of the delivery runs after a refused update script";
        for (const std::string& row : versionRows())
            EXPECT_FALSE(row.rfind("Price", 0) == 0 && row.find("20240115") != std::string::npos) << row;
    }
}

TEST_F(UnattendedOperatorTest, WithoutADisplayTheWindowSaysHowToRunUnattended)
{
    const fs::path out = dir.file("nodisplay.txt");
    const std::string command = "cd '" + programs.string() +
                                "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u TOLVA_START_UPDATE "
                                "./Tarvex > '" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "Qt aborted";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Tarvex braucht eine grafische Anzeige, aber DISPLAY ist nicht gesetzt"), std::string::npos)
        << text;
    EXPECT_NE(text.find("TOLVA_START_UPDATE=1 ./Tarvex"), std::string::npos) << text;
}

}  // namespace
}  // namespace tolva::tarvex
