// The program itself running an update unattended (TOLVA_START_UPDATE), as an operator's script
// would: its exit code, and a process killed with SIGKILL in the middle of a run and started again.
#include "tests/tarvex/main/UpdateRunTestSupport.h"
#include "tests/support/ProcessIo.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tolva::tarvex {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::string>;
using testing::Checker;

// <root>/Programs/Tarvex with Tolva.ini, <root>/Tarvex, and a schema database of its own.
struct Installation {
    explicit Installation(const fs::path& root) : root(root)
    {
        fs::create_directories(programs);
        fs::copy_file(TARVEX_EXE, programs / "Tarvex");
        test::createDatabaseFromSchema(database);
        testing::writeProductIni(programs / "Tolva.ini", database.string());
    }
    tools::LaidDelivery lay(const tools::WholeDeliveryOptions& options)
    {
        tools::WholeDeliveryOptions o = options;
        o.programFolder = programs;
        return tools::layDelivery(root / "Tarvex", o);
    }
    // Starts the program with the update starting by itself; its output goes to out.txt.
    pid_t start()
    {
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(programs.c_str()) != 0)
                _exit(126);
            const int out = open((root / "out.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, 1);
            dup2(out, 2);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            setenv("TOLVA_START_UPDATE", "1", 1);
            execl("./Tarvex", "Tarvex", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }
    // The process has ended (it is not reaped: wait() still gets its status).
    static bool ended(pid_t pid)
    {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
    }
    // Bytes the process has written so far: the database's pages, its output, its log.
    static std::uint64_t written(pid_t pid) { return test::bytesWritten(pid); }
    static int wait(pid_t pid)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int runToTheEnd() { return wait(start()); }

    fs::path root;
    fs::path programs = root / "Programs";
    fs::path database = root / "tolva.fdb";
};

tools::WholeDeliveryOptions delivery(int sequence)
{
    tools::WholeDeliveryOptions first;
    first.baseRecords = 150;
    first.inserts = 20;
    first.updates = 20;
    first.deletes = 10;
    return sequence == 0 ? first : tools::laterDelivery(first, sequence);
}

// A first delivery of ten records per kind.
tools::WholeDeliveryOptions smallFirstDelivery()
{
    tools::WholeDeliveryOptions first = delivery(0);
    first.baseRecords = 10;
    return first;
}

int dataVersionRows(const fs::path& database)
{
    const Rows r = Checker(database.string())
                       .rows("SELECT COUNT(*) FROM H_ABDATA_VERSION WHERE ABDATA_FILE NOT STARTING WITH 'Tolva' AND "
                             "ABDATA_FILE NOT STARTING WITH 'Price'");
    return std::stoi(r.at(0));
}

Rows auditCounts(const fs::path& database)
{
    Checker checker(database.string());
    Rows counts;
    for (const std::string& table : checker.rows("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE "
                                                 "RDB$RELATION_NAME STARTING WITH 'AUDIT_' ORDER BY 1"))
        counts.push_back(table + "=" + checker.rows("SELECT COUNT(*) FROM \"" + table + "\"").at(0));
    return counts;
}

TEST(UpdateRunProgram, KilledInTheMiddleAndRunAgainEndsLikeAnUninterruptedRun)
{
    test::TempDir dir("tolva-killed");
    Installation reference(dir.file("reference"));
    Installation killed(dir.file("killed"));

    for (int sequence : {0, 1}) {
        SCOPED_TRACE(sequence);
        reference.lay(delivery(sequence));
        // How far a run has got is told by what it has written, not by the time it took.
        const pid_t referencePid = reference.start();
        std::uint64_t whole = 0;
        while (!Installation::ended(referencePid)) {
            whole = std::max(whole, Installation::written(referencePid));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(Installation::wait(referencePid), 0) << "uninterrupted run";

        killed.lay(delivery(sequence));
        // The kill comes once the run has written part of what the uninterrupted run wrote. A run
        // that ends before the kill lands (the count is read between its writes) is run again from
        // the database as it was, with the kill earlier, so the run is always cut in the middle.
        const fs::path before = killed.database.string() + ".before";
        fs::copy_file(killed.database, before, fs::copy_options::overwrite_existing);
        int taken = 0;
        int status = 0;
        std::uint64_t killAt = whole * 6 / 10;
        for (int attempt = 0; attempt < 6; ++attempt, killAt /= 2) {
            fs::copy_file(before, killed.database, fs::copy_options::overwrite_existing);
            const pid_t pid = killed.start();
            test::WaitFor([&] { return Installation::ended(pid) || Installation::written(pid) >= killAt; });
            kill(pid, SIGKILL);
            status = Installation::wait(pid);
            taken = dataVersionRows(killed.database);
            std::cout << "delivery " << sequence << ": killed after " << killAt << " of " << whole
                      << " bytes written, " << taken << " data files taken\n";
            if (status == 128 + SIGKILL && taken < 9 * (sequence + 1))
                break;
        }
        ASSERT_EQ(status, 128 + SIGKILL);
        EXPECT_LT(taken, 9 * (sequence + 1)) << "killed before the run ended (a whole run wrote " << whole
                                             << " bytes)";
        ASSERT_EQ(killed.runToTheEnd(), 0) << "run again to the end";
        EXPECT_EQ(dataVersionRows(killed.database), 9 * (sequence + 1));
    }
    Checker want(reference.database.string()), got(killed.database.string());
    EXPECT_EQ(testing::tableContents(got), testing::tableContents(want));
    EXPECT_EQ(Checker(killed.database.string()).rows("SELECT IMPORT_VERSION FROM ABDATA_IMPORTVERSION"), Rows{"1"});
    std::cout << "audit tables, uninterrupted: " << ::testing::PrintToString(auditCounts(reference.database)) << "\n"
              << "audit tables, killed and run again: " << ::testing::PrintToString(auditCounts(killed.database))
              << "\n";
}

TEST(UpdateRunProgram, ExitCodeTellsTheOutcomeOfAnUnattendedRun)
{
    test::TempDir dir("tolva-exit");
    Installation installation(dir.file("root"));
    const tools::WholeDeliveryOptions first = smallFirstDelivery();
    installation.lay(first);
    EXPECT_EQ(installation.runToTheEnd(), 0) << "the first import";
    // The first delivery again, with no later one: nothing new, as for an update delivery taken twice.
    EXPECT_EQ(installation.runToTheEnd(), kExitNothingNew) << "the first delivery again";
    std::ifstream out(installation.root / "out.txt");
    const std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Das Taxations-Update wurde erfolgreich ausgeführt."), std::string::npos) << text;
    EXPECT_NE(text.find(vcl::withLineFeeds(kMsgNothingToTake)), std::string::npos) << text;
    EXPECT_EQ(text.find("Key file PAC_APO not present"), std::string::npos) << text;
    EXPECT_EQ(text.find("fehlt die Lieferung"), std::string::npos) << text;

    tools::WholeDeliveryOptions next = tools::laterDelivery(first, 1);
    next.inserts = 2;
    next.updates = 2;
    next.deletes = 1;
    installation.lay(next);
    EXPECT_EQ(installation.runToTheEnd(), 0) << "the next delivery";
    EXPECT_EQ(installation.runToTheEnd(), kExitNothingNew) << "the same delivery again: nothing new";
}

// A key of 65,536 characters after "00000001" in a delivered file: the message's 16-bit length
// wrapped it to "00000001", so that record 00000001 took another record's values and the run
// called itself a success. The file is refused, named with line and field; nothing of it is taken.
TEST(UpdateRunProgram, ValueLongerThanItsColumnRefusesTheFileNamingLineAndField)
{
    test::TempDir dir("tolva-long");
    Installation installation(dir.file("root"));
    const tools::WholeDeliveryOptions first = smallFirstDelivery();
    installation.lay(first);
    ASSERT_EQ(installation.runToTheEnd(), 0) << "the first import";
    const std::string record =
        "SELECT LIST(ID || ':' || COALESCE(LANGNAME, '') || ':' || DATE_CHANGE, ',') FROM H_ABDATA_PAC_APO WHERE PZN = "
        "'00000001'";
    const Rows before = Checker(installation.database.string()).rows(record);
    ASSERT_NE(before.at(0), "");

    tools::WholeDeliveryOptions next = tools::laterDelivery(first, 1);
    next.inserts = 2;
    next.updates = 2;
    next.deletes = 0;
    const tools::LaidDelivery laid = installation.lay(next);
    fs::path pac;
    for (const fs::path& file : laid.dataFiles)
        if (file.filename().string().rfind("PAC_APO", 0) == 0)
            pac = file;
    ASSERT_FALSE(pac.empty());
    std::string bytes;
    {
        std::ifstream in(pac, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The first insert's key becomes the existing key with 65,536 characters after it.
    const std::size_t insert = bytes.find("\r\n00I\r\n");
    ASSERT_NE(insert, std::string::npos);
    const std::size_t keyLine = insert + 7;
    ASSERT_EQ(bytes.compare(keyLine, 2, "01"), 0);
    const std::size_t keyEnd = bytes.find("\r\n", keyLine);
    bytes.replace(keyLine + 2, keyEnd - keyLine - 2, "00000001" + std::string(65536, 'X'));
    std::ofstream(pac, std::ios::binary | std::ios::trunc) << bytes;
    const int recordLine = static_cast<int>(std::count(bytes.begin(), bytes.begin() + insert + 2, '\n')) + 1;

    EXPECT_EQ(installation.runToTheEnd(), 1);
    std::ifstream out(installation.root / "out.txt");
    const std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(pac.string()), std::string::npos) << text;
    EXPECT_NE(text.find("Zeile " + std::to_string(recordLine) + " ist das Feld PZN 65544 Zeichen lang"),
              std::string::npos)
        << text;
    EXPECT_EQ(Checker(installation.database.string()).rows(record), before);
    EXPECT_EQ(Checker(installation.database.string())
                  .rows("SELECT COUNT(*) FROM H_ABDATA_VERSION WHERE ABDATA_FILE = 'PAC_APO' AND VALID_DATE = '" +
                        next.validDate + "'"),
              Rows{"0"});
}

}  // namespace
}  // namespace tolva::tarvex
