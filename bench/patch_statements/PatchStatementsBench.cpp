// The real Dorvak against isql-fb on one patch script of N statements (inserts and updates with
// literal values, each statement a text of its own, one commit at the end), each in a process of
// its own on a fresh copy of one template database, in interleaved pairs:
//   - Dorvak -SILENT, offscreen, on an installation of its own (Programs/Dorvak, Programs/Tolva.ini)
//     with the script enciphered beside it as Create File makes it (UPD.CEP_000000);
//   - isql-fb on the same script in plain text.
// After every pair both databases must hold the same rows. Prints the wall and CPU time per
// statement of both and the median ratios. A second line, named as such, times the statement layer
// alone (Dorvak's patch connection on the plain text in a process of its own: no deciphering, no
// window, no progress), which shows how much of the whole the rest costs.
//
//   bench_patch_statements [--pairs N] [--dir DIR] [--dorvak PROGRAM] [--no-statement-layer]
//                          [--files N] [--instructions] [--keep] [statements=20000]
//
// --dorvak names another build of the program (say, a copy of the one before a change).
//
// --files N (1000 unless 0) times Dorvak once more on the same statements spread over N patch files
// against the one file, in interleaved pairs, and prints that ratio: what each file costs besides
// its statements (reading, deciphering, its digest and record, its removal; a silent run paints
// nothing).
//
// --instructions runs each program once more under callgrind and prints the ratio of the
// instructions executed, which a busy machine does not disturb (it takes a few minutes).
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

#include "common/config/Encryption.h"
#include "dorvak/PatchDatabase.h"
#include "dorvak/PatchFiles.h"
#include "tests/support/TestDatabase.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tolva;

constexpr const char* kUsage =
    "usage: bench_patch_statements [--pairs N] [--dir DIR] [--dorvak PROGRAM] [--no-statement-layer]\n"
    "                              [--files N] [--instructions] [--keep] [statements=20000]\n"
    "  --pairs N             interleaved pairs of runs (9)\n"
    "  --dir DIR             folder for the databases and the installation (the temp folder)\n"
    "  --dorvak PROGRAM      another build of Dorvak to measure\n"
    "  --no-statement-layer  leave out the timing of the statement layer alone\n"
    "  --files N             Dorvak on the statements spread over N patch files against one (1000; 0: not)\n"
    "  --instructions        one more run of each under callgrind: the ratio of instructions\n"
    "  --keep                keep the working folder (installation, databases, script)\n";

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

// Runs a program to its end; its standard output goes to `output` (or nowhere). A run that fails
// ends the bench: a ratio of a failed run would be no measure.
Run timed(std::vector<std::string> args, const std::vector<std::string>& extraEnv = {},
          const fs::path& output = "/dev/null")
{
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = test::childEnvironment(extraEnv);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("a run failed (exit " +
                                 std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) +
                                 "): " + args[0]);
    return {wall, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// The rows isql-fb lists: lines whose first word is a number (the ID column).
std::size_t listedRows(const std::string& listing)
{
    std::size_t rows = 0;
    std::istringstream lines(listing);
    for (std::string line, first; std::getline(lines, line);) {
        std::istringstream words(line);
        if (words >> first && first.find_first_not_of("0123456789") == std::string::npos) ++rows;
    }
    return rows;
}

std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string spread(const std::vector<double>& v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f..%.3f", *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    return text;
}

// "==123== Collected : 4567" of a callgrind run's standard error.
long long collectedInstructions(const fs::path& log)
{
    const std::string text = readFile(log);
    const auto at = text.rfind("Collected :");
    if (at == std::string::npos) throw std::runtime_error("no instruction count in " + log.string());
    return std::atoll(text.c_str() + at + 11);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("TOLVA_SCHEMA_DIR")) setenv("TOLVA_SCHEMA_DIR", TOLVA_BENCH_SCHEMA_DIR, 1);
    try {
        if (argc == 4 && std::string(argv[1]) == "--child") {
            // The statement layer alone: one statement query, the text set anew for every statement.
            std::ifstream in(argv[3]);
            dorvak::DbPatchConnection connection(argv[2]);
            for (std::string line; std::getline(in, line);)
                if (!line.empty()) connection.Execute(line);
            connection.Commit();
            return 0;
        }
        int pairs = 9, count = 20000, fileCount = 1000;
        bool statementLayer = true, instructions = false, keep = false;
        fs::path dir = fs::temp_directory_path();
        fs::path dorvakProgram = DORVAK_EXE;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--pairs" && i + 1 < argc) pairs = std::max(1, std::atoi(argv[++i]));
            else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
            else if (a == "--dorvak" && i + 1 < argc) dorvakProgram = argv[++i];
            else if (a == "--no-statement-layer") statementLayer = false;
            else if (a == "--files" && i + 1 < argc) fileCount = std::max(0, std::atoi(argv[++i]));
            else if (a == "--instructions") instructions = true;
            else if (a == "--keep") keep = true;
            else if (a == "--help" || a == "-h") {
                std::printf("%s", kUsage);
                return 0;
            } else if (const int n = std::atoi(a.c_str()); n >= 1 && a.find_first_not_of("0123456789") == std::string::npos)
                count = n;
            else {
                std::fprintf(stderr, "unknown argument \"%s\"\n%s", a.c_str(), kUsage);
                return 2;
            }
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
        std::string patchText;
        {
            std::ofstream p(plain), q(isqlScript);
            for (const std::string& s : script) {
                p << s << '\n';
                q << s << ";\n";
                patchText += s + ";\r\n";
            }
            q << "COMMIT;\n";
            patchText += "COMMIT;\r\n";
        }

        // Dorvak's installation: the program, its ini naming the database, and the patch file as
        // Create File writes it, laid anew before every run (a run deletes the scripts it ran).
        const fs::path programs = work / "Programs";
        fs::create_directories(programs);
        fs::copy_file(dorvakProgram, programs / "Dorvak");
        const fs::path dorvakDb = work / "dorvak.fdb", isqlDb = work / "isql.fdb", layerDb = work / "layer.fdb";
        std::ofstream(programs / "Tolva.ini", std::ios::binary)
            << "[LoginDetails]\r\nUserName=" << config::EncryptText("SYSDBA")
            << "\r\nPassword=" << config::EncryptText("pinecrest") << "\r\nDatabase=" << config::EncryptText(dorvakDb.string())
            << "\r\n[DatabaseSettings]\r\nCharacterSet=WIN1252\r\n";
        const fs::path patchFile = work / "UPD.CEP_000000";
        std::ofstream(patchFile, std::ios::binary) << config::EncryptText(patchText) << "\r\n";
        const std::vector<std::string> dorvakEnv = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + work.string(),
                                                    "TOLVA_TEMP_DIR=" + work.string(),
                                                    "TOLVA_PATCH_DIR=" + programs.string()};

        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const auto layDorvak = [&] {
            fs::copy_file(templateDb, dorvakDb, fs::copy_options::overwrite_existing);
            fs::copy_file(patchFile, programs / patchFile.filename(), fs::copy_options::overwrite_existing);
        };
        const auto dorvakArgs = [&] { return std::vector<std::string>{(programs / "Dorvak").string(), "-SILENT"}; };
        const auto isqlArgs = [&] {
            return std::vector<std::string>{test::isqlProgram(), "-q", "-ch", "WIN1252", "-i", isqlScript.string(),
                                            isqlDb.string()};
        };
        const auto rowsOf = [&](const fs::path& database) {
            const fs::path query = work / "rows.sql", out = work / "rows.txt";
            std::ofstream(query) << "SELECT ID, NAME, PRICE FROM BENCH_PATCH ORDER BY ID;\n";
            timed({test::isqlProgram(), "-q", "-ch", "WIN1252", "-i", query.string(), database.string()}, {}, out);
            return readFile(out);
        };
        const auto runDorvak = [&] {
            layDorvak();
            const Run r = timed(dorvakArgs(), dorvakEnv);
            if (fs::exists(programs / patchFile.filename()))
                throw std::runtime_error("Dorvak left its patch file: the script did not run completely");
            return r;
        };
        const auto runIsql = [&] {
            fs::copy_file(templateDb, isqlDb, fs::copy_options::overwrite_existing);
            return timed(isqlArgs());
        };
        const auto runLayer = [&] {
            fs::copy_file(templateDb, layerDb, fs::copy_options::overwrite_existing);
            return timed({self, "--child", layerDb.string(), plain.string()});
        };

        std::printf("%d statements, one commit, %d pairs in %s\n", count, pairs, work.c_str());
        std::vector<double> ratios, cpuRatios, layerRatios, layerCpuRatios, dorvakUs, isqlUs, dorvakCpuUs, isqlCpuUs;
        for (int i = 0; i < pairs; ++i) {
            Run d, s, l;
            if (i % 2 == 0) d = runDorvak(), s = runIsql();
            else s = runIsql(), d = runDorvak();
            const std::string expected = rowsOf(isqlDb);
            // Every ID the script inserts, 1 .. (count + 1) / 2, is there once.
            if (rowsOf(dorvakDb) != expected || listedRows(expected) != static_cast<std::size_t>((count + 1) / 2))
                throw std::runtime_error("Dorvak and isql-fb left different rows (see " + work.string() + ")");
            dorvakUs.push_back(d.seconds / count * 1e6);
            isqlUs.push_back(s.seconds / count * 1e6);
            dorvakCpuUs.push_back(d.cpu / count * 1e6);
            isqlCpuUs.push_back(s.cpu / count * 1e6);
            ratios.push_back(d.seconds / s.seconds);
            cpuRatios.push_back(d.cpu / s.cpu);
            std::printf("  pair %d: Dorvak %.1f us/statement (CPU %.1f), isql-fb %.1f us/statement (CPU %.1f), "
                        "ratio %.3f (CPU %.3f)",
                        i + 1, dorvakUs.back(), dorvakCpuUs.back(), isqlUs.back(), isqlCpuUs.back(), ratios.back(),
                        cpuRatios.back());
            if (statementLayer) {
                l = runLayer();
                if (rowsOf(layerDb) != expected) throw std::runtime_error("the statement layer left different rows");
                layerRatios.push_back(l.seconds / s.seconds);
                layerCpuRatios.push_back(l.cpu / s.cpu);
                std::printf(", statement layer %.3f", layerRatios.back());
            }
            std::printf("\n");
            std::fflush(stdout);
        }
        std::printf("median: Dorvak %.1f us/statement (CPU %.1f), isql-fb %.1f us/statement (CPU %.1f) "
                    "(whole processes, both leave the same rows)\n",
                    median(dorvakUs), median(dorvakCpuUs), median(isqlUs), median(isqlCpuUs));
        std::printf("Dorvak / isql-fb, %d pairs: wall median %.3f (%s), CPU median %.3f (%s)\n", pairs,
                    median(ratios), spread(ratios).c_str(), median(cpuRatios), spread(cpuRatios).c_str());
        if (statementLayer)
            std::printf("statement layer alone (plain text, no deciphering, window or progress) / isql-fb: wall "
                        "median %.3f (%s), CPU median %.3f (%s)\n",
                        median(layerRatios), spread(layerRatios).c_str(), median(layerCpuRatios),
                        spread(layerCpuRatios).c_str());
        {
            // What the record's digest of the script costs a run (the processor's SHA instructions
            // where there are any; callgrind hides them).
            constexpr int kRounds = 20;
            std::string digest;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kRounds; ++i)
                digest = dorvak::patchDigest(patchText);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
            std::printf("digest of the script (%zu bytes): %.3f ms, %.2f %% of Dorvak's median run\n",
                        patchText.size(), seconds * 1e3, seconds / (median(dorvakUs) * count / 1e6) * 100);
        }
        std::fflush(stdout);

        if (fileCount > 1) {
            // The same statements, each file a run of them in order, laid beside the program as
            // many patch files.
            const fs::path many = work / "many";
            fs::create_directories(many);
            const std::size_t per = (script.size() + fileCount - 1) / static_cast<std::size_t>(fileCount);
            std::size_t made = 0;
            for (std::size_t at = 0; at < script.size(); at += per, ++made) {
                std::string text;
                for (std::size_t i = at; i < std::min(script.size(), at + per); ++i)
                    text += script[i] + ";\r\n";
                char name[32];
                std::snprintf(name, sizeof name, "UPD.CEP_%06zu", made);
                std::ofstream(many / name, std::ios::binary) << config::EncryptText(text) << "\r\n";
            }
            const auto runMany = [&] {
                fs::copy_file(templateDb, dorvakDb, fs::copy_options::overwrite_existing);
                for (const auto& entry : fs::directory_iterator(many))
                    fs::copy_file(entry.path(), programs / entry.path().filename(),
                                  fs::copy_options::overwrite_existing);
                const Run r = timed(dorvakArgs(), dorvakEnv);
                for (const auto& entry : fs::directory_iterator(programs))
                    if (entry.path().filename().string().rfind("UPD.CEP_", 0) == 0)
                        throw std::runtime_error("Dorvak left a patch file of the many: they did not all run");
                return r;
            };
            const std::string expected = rowsOf(isqlDb);
            std::vector<double> manyRatios, manyCpuRatios;
            const int manyPairs = std::min(pairs, 5);
            for (int i = 0; i < manyPairs; ++i) {
                Run one, split;
                if (i % 2 == 0) one = runDorvak(), split = runMany();
                else split = runMany(), one = runDorvak();
                if (rowsOf(dorvakDb) != expected) throw std::runtime_error("the many files left other rows");
                manyRatios.push_back(split.seconds / one.seconds);
                manyCpuRatios.push_back(split.cpu / one.cpu);
            }
            std::printf("Dorvak on %zu files / on one file, %d pairs: wall median %.3f (%s), CPU median %.3f (%s)\n",
                        made, manyPairs, median(manyRatios), spread(manyRatios).c_str(), median(manyCpuRatios),
                        spread(manyCpuRatios).c_str());
            std::fflush(stdout);
        }

        if (instructions) {
            const auto callgrind = [&](std::vector<std::string> args, const std::vector<std::string>& env,
                                       const std::string& name) {
                const fs::path log = work / (name + ".callgrind.log");
                args.insert(args.begin(), {"/usr/bin/valgrind", "--tool=callgrind",
                                           "--callgrind-out-file=" + (work / (name + ".callgrind.out")).string(),
                                           "--log-file=" + log.string()});
                timed(args, env);
                return collectedInstructions(log);
            };
            layDorvak();
            const long long d = callgrind(dorvakArgs(), dorvakEnv, "dorvak");
            fs::copy_file(templateDb, isqlDb, fs::copy_options::overwrite_existing);
            const long long s = callgrind(isqlArgs(), {}, "isql");
            std::printf("instructions (callgrind): Dorvak %.0f per statement, isql-fb %.0f per statement, ratio %.3f\n",
                        static_cast<double>(d) / count, static_cast<double>(s) / count, static_cast<double>(d) / s);
        }
        if (instructions)
            std::printf("profiles kept in %s (callgrind_annotate --inclusive=yes dorvak.callgrind.out)\n", work.c_str());
        else if (keep)
            std::printf("working folder kept: %s\n", work.c_str());
        else
            fs::remove_all(work);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
