// Runs a patch script of N statements (inserts and updates with literal values, each statement a
// text of its own, one commit at the end) through Dorvak's patch connection and through isql-fb,
// each in a process of its own on a fresh copy of one template database, in interleaved pairs.
// Prints the time and CPU time per statement of both and their ratios; the last line is the median
// ratio of the wall times.
//
//   bench_patch_statements [--pairs N] [--dir DIR] [statements=5000]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dorvak/PatchDatabase.h"
#include "tests/support/TestDatabase.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tolva;

std::vector<std::string> statements(int count)
{
    std::vector<std::string> s;
    for (int i = 0; i < count; ++i) {
        const int id = i / 2 + 1;
        if (i % 2 == 0)
            s.push_back("INSERT INTO BENCH_PATCH (ID, NAME, PRICE) VALUES (" + std::to_string(id) + ", 'Artikel " +
                        std::to_string(id) + "', " + std::to_string(id % 1000) + ".25)");
        else
            s.push_back("UPDATE BENCH_PATCH SET PRICE = PRICE + 1, NAME = NAME || ' neu' WHERE ID = " +
                        std::to_string(id));
    }
    return s;
}

struct Run {
    double seconds = 0;  // wall time of the whole process
    double cpu = 0;      // its CPU time, every thread, user and system
};

Run timed(std::vector<std::string> args)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = test::childEnvironment({});
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("a run failed: " + args[0]);
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("TOLVA_SCHEMA_DIR")) setenv("TOLVA_SCHEMA_DIR", TOLVA_BENCH_SCHEMA_DIR, 1);
    try {
        if (argc == 4 && std::string(argv[1]) == "--child") {
            // Dorvak's way: one statement query, the text set anew for every statement.
            std::ifstream in(argv[3]);
            dorvak::DbPatchConnection connection(argv[2]);
            for (std::string line; std::getline(in, line);)
                if (!line.empty()) connection.Execute(line);
            connection.Commit();
            return 0;
        }
        int pairs = 5, count = 5000;
        fs::path dir = fs::temp_directory_path();
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--pairs" && i + 1 < argc) pairs = std::max(1, std::atoi(argv[++i]));
            else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
            else count = std::max(1, std::atoi(a.c_str()));
        }
        std::string pattern = (dir / "tolva-patch-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder in " + dir.string());
        const fs::path work = pattern;

        const fs::path templateDb = work / "template.fdb";
        test::createDatabaseFromSchema(templateDb);
        test::runIsql(templateDb, "CREATE TABLE BENCH_PATCH (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(80), "
                                  "PRICE NUMERIC(9,2));");
        const std::vector<std::string> script = statements(count);
        const fs::path plain = work / "statements.txt", isqlScript = work / "script.sql";
        {
            std::ofstream p(plain), q(isqlScript);
            for (const std::string& s : script) {
                p << s << '\n';
                q << s << ";\n";
            }
            q << "COMMIT;\n";
        }
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        std::printf("%d statements, one commit, %d pairs in %s\n", count, pairs, work.c_str());
        std::vector<double> ratios, cpuRatios, dorvakUs, isqlUs, dorvakCpuUs, isqlCpuUs;
        for (int i = 0; i < pairs; ++i) {
            const fs::path a = work / "dorvak.fdb", b = work / "isql.fdb";
            fs::copy_file(templateDb, a, fs::copy_options::overwrite_existing);
            fs::copy_file(templateDb, b, fs::copy_options::overwrite_existing);
            auto runDorvak = [&] { return timed({self, "--child", a.string(), plain.string()}); };
            auto runIsql = [&] {
                return timed({test::isqlProgram(), "-q", "-ch", "WIN1252", "-i", isqlScript.string(), b.string()});
            };
            Run d, s;
            if (i % 2 == 0) d = runDorvak(), s = runIsql();
            else s = runIsql(), d = runDorvak();
            dorvakUs.push_back(d.seconds / count * 1e6);
            isqlUs.push_back(s.seconds / count * 1e6);
            dorvakCpuUs.push_back(d.cpu / count * 1e6);
            isqlCpuUs.push_back(s.cpu / count * 1e6);
            ratios.push_back(d.seconds / s.seconds);
            cpuRatios.push_back(d.cpu / s.cpu);
            std::printf("  pair %d: patch connection %.1f us/statement (CPU %.1f), isql-fb %.1f us/statement "
                        "(CPU %.1f), ratio %.3f\n",
                        i + 1, dorvakUs.back(), dorvakCpuUs.back(), isqlUs.back(), isqlCpuUs.back(), ratios.back());
            std::fflush(stdout);
        }
        std::printf("median: patch connection %.1f us/statement (CPU %.1f), isql-fb %.1f us/statement (CPU %.1f) "
                    "(whole processes)\n",
                    median(dorvakUs), median(dorvakCpuUs), median(isqlUs), median(isqlCpuUs));
        std::printf("CPU ratio patch connection / isql-fb: median %.3f\n", median(cpuRatios));
        std::printf("ratio patch connection / isql-fb: median %.3f, minimum %.3f\n", median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()));
        fs::remove_all(work);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
