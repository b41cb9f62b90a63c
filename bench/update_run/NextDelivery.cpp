// The next delivery on a released base, and its rejection: where the audit's cost lies.
//
// Per size N (records per kind) on a fresh database: a first delivery of N records per kind is
// taken released at once (the base); then a next delivery of N records per kind (75 % inserts,
// 20 % updates, 5 % deletes) is taken for the review, through the views and their audit triggers,
// and accepted; last, the run is rejected as the review window's "Änderungen verwerfen" does. The
// run is the real update run (TUpdateRun with the program's steps) in this process, so that its
// CPU time is this process's (the embedded engine included); each size runs in a child process of
// its own.
//
// Prints per size the next delivery's records, wall and CPU seconds, CPU µs per record, and the
// rejection's keys undone, wall and CPU seconds and CPU seconds per 10,000 keys.
#include "bench/update_run/NextDelivery.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "common/config/Encryption.h"
#include "common/config/ProgramContext.h"
#include "common/config/TolvaIniFile.h"
#include "platform/base/DateTime.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Dialogs.h"
#include "tarvex/main/ConnectRetry.h"
#include "tarvex/main/TarvexDM.h"
#include "tarvex/main/UpdateOptions.h"
#include "tarvex/main/UpdateRun.h"
#include "tarvex/main/UpdateRunSteps.h"
#include "tarvex/review/AuditRollback.h"
#include "tarvex/review/PreRunValidation.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"
#include "tests/tools/DeliveryLayout.h"

namespace tolva::bench {
namespace {

namespace fs = std::filesystem;
using namespace tarvex;

// A window that shows nothing; the option "release at once" as the bench sets it.
class QuietView : public UpdateRunView {
public:
    bool autoVisible = true;
    std::string RunCaption() const override { return caption_; }
    void SetRunCaption(const std::string& caption) override { caption_ = caption; }
    void SetBusyCursor(bool) override {}
    bool AutoVisibleChecked() const override { return autoVisible; }
    bool RedoChecked() const override { return false; }
    void SetOptionsEnabled(bool) override {}
    void SetLabel(RunLabel, const std::string&) override {}
    void SetLabelsVisible(std::initializer_list<RunLabel>, bool) override {}
    void SetProgressMax(int maxValue) override { max_ = maxValue; }
    int ProgressMax() const override { return max_; }
    int ProgressValue() const override { return value_; }
    void SetProgressValue(int value) override { value_ = value; }
    void ResetProgress() override { value_ = 0; }
    void SetMemoText(const std::string&) override {}
    void ShowSqlError(const std::string& className, const std::string& message, const std::string&) override
    {
        std::fprintf(stderr, "%s: %s\n", className.c_str(), message.c_str());
    }
    void ProcessMessages() override {}
    void RequestQuit(int) override {}

private:
    std::string caption_;
    int max_ = 0, value_ = 0;
};

// The pre-run findings are accepted; every other question takes its default; messages go to stderr
// when they are not the success.
class Answers : public vcl::DialogProvider {
public:
    int show(const vcl::DialogRequest& request) override
    {
        if (request.caption == "Warning") return vcl::IDYES;
        if (request.text != kMsgSuccess) std::fprintf(stderr, "%s\n", request.text.c_str());
        return request.defaultResult;
    }
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Clock {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = cpuSeconds();
    double wallSeconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    }
    double cpuSpent() const { return cpuSeconds() - cpu; }
};

void runSize(int n)
{
    test::TempDir root("tolva-bench-next");
    const fs::path programs = root.path() / "Programs", taxDir = root.path() / "Tarvex";
    fs::create_directories(programs);
    const fs::path database = root.path() / "tolva.fdb";
    test::createDatabaseFromSchema(database);
    std::ofstream(programs / "Tolva.ini", std::ios::binary)
        << "[LoginDetails]\r\nUserName=" << config::EncryptText("SYSDBA")
        << "\r\nPassword=" << config::EncryptText("pinecrest") << "\r\nDatabase=" << config::EncryptText(database.string())
        << "\r\n[DatabaseSettings]\r\nCharacterSet=WIN1252\r\n";
    config::setProgramKind(config::ProgramKind::Tarvex);
    config::setCommandLine({(programs / "Tarvex").string(), "-i" + (programs / "Tolva.ini").string()});
    config::TTolvaIniFile::ResetForTesting();
    vcl::application();
    vcl::setDialogProvider(std::make_unique<Answers>());

    tools::WholeDeliveryOptions first;
    first.baseRecords = n;
    first.inserts = n * 75 / 100;
    first.updates = n * 20 / 100;
    first.deletes = n * 5 / 100;
    first.updateScripts = {};
    first.priceScripts = 0;
    first.programFolder = programs;  // Tarvex.ini without structured files
    first.seed = 11;
    tools::layDelivery(taxDir, first);

    TTarvexDM dm([] {});
    std::string name, params;
    config::TTolvaIniFile::GetConnection(name, params, false);
    TaxationPreRunValidation validation(name, params);
    QuietView view;
    const auto take = [&](bool autoVisible) {
        TUpdateRun run(view, UpdateRunEnvironment{programs, taxDir, realSleeper(), {}});
        run.TolvaDB.SetDBParams(updateConnectionParams());
        run.TolvaDB2.SetDBParams(updateConnectionParams());
        run.Steps = realRunSteps(run, dm, &validation, nullptr);
        run.Steps.ReviewChanges = [] { return ReviewVerdict::Accepted; };
        view.autoVisible = autoVisible;
        run.Start();
        if (run.LastOutcome() != RunOutcome::Succeeded) throw std::runtime_error("the run did not succeed");
    };
    take(true);

    const tools::LaidDelivery next = tools::layDelivery(taxDir, tools::laterDelivery(first, 1));
    long records = 0;
    for (const auto& [kind, delivery] : next.data) records += static_cast<long>(delivery.records.size());
    const Clock run;
    take(false);
    const double runWall = run.wallSeconds(), runCpu = run.cpuSpent();

    const base::DateParts d = base::DecodeDate(base::Date());
    const db::Date today{d.Year, d.Month, d.Day};
    if (!dm.pFIBDatabase1.Connected()) dm.pFIBDatabase1.Connect();
    const Clock reject;
    const RollbackResult undone = RollBackAuditChanges(dm.pFIBDatabase1, ChangedTablesSince(dm.pFIBDatabase1, today), today);
    const double rejectWall = reject.wallSeconds(), rejectCpu = reject.cpuSpent();
    const long keys = undone.restoredRows + undone.removedRows;
    std::printf("%8d %9ld %9.2f %9.2f %10.1f %9ld %9.2f %9.2f %12.3f\n", n, records, runWall, runCpu,
                1e6 * runCpu / records, keys, rejectWall, rejectCpu, keys ? 1e4 * rejectCpu / keys : 0.0);
    std::fflush(stdout);
}

}  // namespace

int runNextDeliveryBench(const std::vector<int>& sizes)
{
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::printf("%8s %9s %9s %9s %10s %9s %9s %9s %12s\n", "per kind", "records", "run wall", "run CPU",
                "CPU us/rec", "keys", "rej wall", "rej CPU", "CPU s/10k k");
    for (int n : sizes) {
        std::fflush(nullptr);
        // A child per size: the embedded engine and the application stay in it.
        const pid_t pid = fork();
        if (pid == 0) {
            int code = 0;
            try {
                runSize(n);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "size %d: %s\n", n, e.what());
                code = 1;
            }
            std::fflush(nullptr);
            _exit(code);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
    return 0;
}

}  // namespace tolva::bench
