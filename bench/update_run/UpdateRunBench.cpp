// A whole update run as an operator starts it, on a fresh database: an installation with
// Programs/Tolva.ini, Data/tolva.fdb (the reference schema) and a generated first delivery of N
// records over the nine kinds in Tarvex/ (no scripts, no structured file), then the real Tarvex
// program started unattended (TOLVA_START_UPDATE, offscreen). Prints the run's wall time, records
// per second, the cost per record and the program's own peak resident memory (which includes the
// embedded engine's page cache), and checks that every record arrived.
//
// The peak is the program's VmHWM, read from /proc while it runs. The rusage of wait4 is no
// measure: a process started by posix_spawn inherits the high-water mark of the address space it
// was spawned from, so the memory this bench spent on generating the delivery would count as the
// program's. For the same reason the delivery and the database are made in a child process of
// their own, which keeps this process small.
//
//   bench_update_run [--callgrind DIR] [N ...]      (default: 20000 100000 200000)
//   bench_update_run --next [N ...]                  (per kind; default: 2000 20000 60000)
//
// --next takes a next delivery on a released base for the review and then rejects it
// (NextDelivery.cpp): the audit's cost per record and the rejection's per key.
//
// --callgrind DIR runs the program under callgrind and leaves its profile in DIR (tarvex-N.out),
// to be read with callgrind_annotate --inclusive=yes; times and memory are then valgrind's.
//
// Built with -DTOLVA_BUILD_BENCH=ON. The databases lie below the temp directory: TMPDIR=/dev/shm
// measures the program without the disk's sync at every record's commit, which otherwise sets the
// pace.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/update_run/NextDelivery.h"
#include "common/config/Encryption.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"
#include "tests/tools/DeliveryLayout.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tolva;

struct RunResult {
    int exitCode = -1;
    double seconds = 0;
    long peakRssKb = 0;
};

// The process's peak resident set ("VmHWM:  1234 kB"), or 0 when it cannot be read (the process
// has ended: a zombie has no address space left to report).
long peakResidentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Runs `work` in a child process and waits for it; false when it failed.
template <typename Work>
bool inChildProcess(Work work)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0) {
        int code = 0;
        try {
            work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            code = 1;
        }
        std::fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Ends the program when it has not finished within `limit` (a run that waits for nobody).
RunResult runTarvex(const fs::path& program, std::chrono::seconds limit, const fs::path& profile)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.emplace_back("TOLVA_START_UPDATE=1");
    env.emplace_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{program.string()};
    if (!profile.empty())
        args.insert(args.begin(), {"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=" + profile.string(),
                                   "--log-file=" + profile.string() + ".log"});
    const std::string exe = args.front();
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    long peakKb = 0;
    // VmHWM only grows, so the last reading before the end is the peak but for the final poll
    // interval, in which a program that is ending does not grow.
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        peakKb = std::max(peakKb, peakResidentKb(pid));
        if (std::chrono::steady_clock::now() - start > limit) {
            std::fprintf(stderr, "Tarvex did not end within %lld s; ending it\n", static_cast<long long>(limit.count()));
            kill(pid, SIGKILL);
        }
        usleep(20000);
    }
    RunResult r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.peakRssKb = peakKb;
    return r;
}

long scalar(const fs::path& database, const std::string& sql)
{
    db::Database d;
    d.SetDBName(database.string());
    d.SetDBParams({"user_name=SYSDBA", "lc_ctype=WIN1252"});
    d.Connect();
    db::Transaction t(&d);
    t.StartTransaction();
    db::Query q(&d, &t);
    q.SetSQL(sql);
    q.ExecQuery();
    const long value = static_cast<long>(q.Fields(0).AsInt64());
    q.Close();
    t.Commit();
    return value;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    fs::path profiles;
    bool next = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--callgrind" && i + 1 < argc) profiles = fs::absolute(argv[++i]);
        else if (std::string(argv[i]) == "--next") next = true;
        else sizes.push_back(std::atoi(argv[i]));
    }
    if (!std::getenv("TOLVA_SCHEMA_DIR")) setenv("TOLVA_SCHEMA_DIR", TOLVA_BENCH_SCHEMA_DIR, 1);
    if (next) return bench::runNextDeliveryBench(sizes.empty() ? std::vector<int>{2000, 20000, 60000} : sizes);
    if (sizes.empty()) sizes = {20000, 100000, 200000};

    std::printf("%10s %10s %12s %12s %14s\n", "records", "seconds", "records/s", "us/record", "peak RSS MB");
    for (int n : sizes) {
        test::TempDir root("tolva-bench-run");
        const fs::path programs = root.path() / "Programs";
        fs::create_directories(programs);
        fs::create_directories(root.path() / "Data");
        const fs::path database = root.path() / "Data" / "tolva.fdb";

        // The installation root is the program's parent folder, so the program runs from a copy.
        fs::copy_file(TARVEX_EXE, programs / "Tarvex");
        std::ofstream(programs / "Tolva.ini", std::ios::binary)
            << "[LoginDetails]\r\nUserName=" << config::EncryptText("SYSDBA")
            << "\r\nPassword=" << config::EncryptText("pinecrest") << "\r\nDatabase=" << config::EncryptText(database.string())
            << "\r\n[DatabaseSettings]\r\nCharacterSet=WIN1252\r\n";

        const bool laid = inChildProcess([&] {
            test::createDatabaseFromSchema(database);
            tools::WholeDeliveryOptions o;
            o.baseRecords = n / 9;
            o.baseRecordsOf["TLG_HA3"] = n - 8 * (n / 9);
            o.updateScripts = {};
            o.priceScripts = 0;
            o.programFolder = programs;  // Tarvex.ini without structured files
            o.seed = 11;
            tools::layDelivery(root.path() / "Tarvex", o);
        });
        if (!laid) {
            std::fprintf(stderr, "the delivery of %d records could not be laid\n", n);
            return 1;
        }

        const fs::path profile = profiles.empty() ? fs::path() : profiles / ("tarvex-" + std::to_string(n) + ".out");
        const RunResult r =
            runTarvex(programs / "Tarvex", std::chrono::seconds((profile.empty() ? 120 : 1200) + n / 20), profile);
        // Checked in a child too: the embedded engine would stay in this process, with its threads.
        const bool arrived = r.exitCode == 0 && inChildProcess([&] {
            const long versions = scalar(database, "SELECT COUNT(*) FROM ABDATA_VERSION");
            const long packages = scalar(database, "SELECT COUNT(*) FROM ABDATA_PAC_APO");
            if (versions != 9 || packages != n / 9)
                throw std::runtime_error(std::to_string(versions) + " version rows, " + std::to_string(packages) +
                                         " packages");
        });
        if (!arrived) {
            std::fprintf(stderr, "run of %d records failed: exit %d\n", n, r.exitCode);
            return 1;
        }
        std::printf("%10d %10.2f %12.0f %12.1f %14.1f\n", n, r.seconds, n / r.seconds, 1e6 * r.seconds / n,
                    r.peakRssKb / 1024.0);
        std::fflush(stdout);
    }
    return 0;
}
