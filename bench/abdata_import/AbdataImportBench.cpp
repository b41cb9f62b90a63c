// Import speed of a generated PAC_APO delivery against an independent floor: the same statements,
// values and one commit per record written directly on the Firebird OO API (RawFirebird.cpp).
//
// For each delivery size, import and baseline run interleaved in pairs (the order alternates from
// pair to pair, so that a load from outside hits both alike), each run in a process of its own on a
// fresh copy of one template database: first with forced writes off (what the CPU costs), then on
// (the synchronous page writes users get). The first pair's two databases are compared once, row
// by row. The report gives per record times, the median and spread of the ratios (import /
// baseline) of wall and CPU time, the ratio of the two fastest runs and the import's peak resident
// memory; its last lines are the ratios with forced writes off.
//
//   bench_abdata_import [--pairs N] [--sync-pairs N] [--cpu-dir DIR] [--sync-dir DIR] [--instructions] [N ...]
//
// Defaults: 20000 and 100000 records, 5 pairs each, databases below the temp directory. Give
// --cpu-dir a tmpfs folder (/dev/shm) and --sync-dir a folder on disk: on tmpfs a synchronous write
// costs nothing. --sync-pairs 0 leaves out the runs with forced writes on. --instructions (default
// 3000 records) runs one import and one baseline under callgrind instead of the timed pairs and
// prints the instructions per record of each timed part and their ratio.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/abdata_import/RawFirebird.h"
#include "platform/base/TextEncoding.h"
#include "tarvex/abdata/AbdataParser.h"
#include "tarvex/abdata/AbdataTableWriter.h"
#include "tarvex/abdata/FileDate.h"
#include "tarvex/abdata/ProTypes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"
#include "tests/tarvex/abdata/FakeUpdateServices.h"
#include "tests/tools/AbdataGenerator.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tolva;

constexpr const char* kValidDate = "20240101";

base::DateTime fileDate()
{
    base::DateTime date;
    abdata::ParseFileDate(kValidDate, date, true);
    return date;
}

// The high-water mark of this process's own memory (ru_maxrss would carry the parent's over the
// exec that started it).
long peakRssKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

struct RunResult {
    double seconds = 0;  // the record loop's wall time
    double cpu = 0;      // CPU time of the process (all threads) in that loop
    long records = 0;
    long peakKb = 0;
};

// ---- Child side: one run in this process ----

RunResult childImport(const fs::path& db, const fs::path& delivery)
{
    abdata::testing::FakeUpdateServices services(db);
    abdata::TAbdataTableWriter writer(services);
    const double cpu0 = bench::processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    if (!abdata::ParsePAC_APO(delivery, "Bench", fileDate(), writer))
        throw std::runtime_error("the generated delivery did not parse");
    RunResult r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu = bench::processCpuSeconds() - cpu0;
    r.records = services.totalRecordCount;
    return r;
}

std::int32_t engineDate(double days)
{
    const base::DateParts p = base::DecodeDate(base::DateTime(days));
    return bench::rawEngineDate(p.Year, p.Month, p.Day);
}

// The writer's values of each package, ready before the baseline's clock starts: the parsed record
// with the writer's expansion (ProType codes, the filler of the two size columns from the cut-over
// on), change date and DELETED 0, in the insert's column order.
class PackageCollector : public abdata::AbdataRecordSink {
public:
    void WriteAbdataRecord(abdata::AbdataKind, abdata::AbdataOperation op, const abdata::TAbdataRecords& records,
                           base::DateTime date) override
    {
        if (op != abdata::AbdataOperation::Insert) throw std::runtime_error("the baseline writes inserts only");
        abdata::TPAC_APO p = records.PAC_APO;
        const auto noList = [](std::string_view) { return std::optional<std::string>(); };
        p.PZN.Value = abdata::ExpandProTypes(records.PAC_APO_MAIN.PZN.Value, noList);
        for (abdata::TGenString* s : {&p.KURZNAME, &p.LANGNAME, &p.ADR_ANBIETER_IDX, &p.ADR_HERSTELLER_IDX,
                                      &p.DAR_APO_IDX, &p.WAR_APO_IDX})
            s->Value = abdata::ExpandProTypes(s->Value, noList);
        if (date < abdata::PackageCutOverDate()) {
            p.EINHEIT.Value = abdata::ExpandProTypes(p.EINHEIT.Value, noList);
            p.MENGE_PACKUNGSGROESSE.Value = abdata::ExpandProTypes(p.MENGE_PACKUNGSGROESSE.Value, noList);
        } else {
            p.EINHEIT.Set(" ");
            p.MENGE_PACKUNGSGROESSE.Set(" ");
        }
        p.DELETED.Set(0);

        bench::RawPackageBuilder b;
        auto text = [&](const abdata::TGenString& s) {
            s.IsNull ? b.null() : b.text(base::utf8ToWin1252(s.Value));
        };
        auto integer = [&](const abdata::TGenInteger& i) { i.IsNull ? b.null() : b.integer(i.Value); };
        auto day = [&](const abdata::TGenDouble& d) { d.IsNull ? b.null() : b.date(engineDate(d.Value)); };
        text(p.PZN), integer(p.ARTIKELTYP), text(p.EINHEIT), text(p.KURZNAME), text(p.LANGNAME);
        text(p.ADR_ANBIETER_IDX), text(p.ADR_HERSTELLER_IDX), text(p.DAR_APO_IDX), text(p.WAR_APO_IDX);
        integer(p.APO_EK), integer(p.APO_VK), integer(p.APO_VK_empfohlen), integer(p.AMPreisV_AMG);
        integer(p.AMPreisV_SGB), integer(p.Bedingte_Erstatt_FAM), integer(p.GROSSHANDEL_EK);
        day(p.GDat_VERTRIEBSSTATUS), day(p.GDat_PREISE), integer(p.HM_ZUM_VERBRAUCH), integer(p.GENERIKUM);
        integer(p.KRANKENHAUS_EK), integer(p.LIFESTYLE), integer(p.MWST), text(p.MENGE_PACKUNGSGROESSE);
        integer(p.RAB_APO), integer(p.RABWERT_ANBIETER), integer(p.RABWERT_GENERIKUM);
        integer(p.RABWERT_PREISMORA), integer(p.IMPORT_REIMPORT), integer(p.VERTRIEBSSTATUS);
        integer(p.ZUZFREI_31SGB_FEB), integer(p.FESTBETRAG), integer(p.RABWERT_130A_2_SGB);
        day(p.DATE_CHANGE), integer(p.DELETED), integer(p.VERKEHRSSTATUS), day(p.GDat_VERKEHRSSTATUS);
        packages.push_back(b.take(base::utf8ToWin1252(p.PZN.Value)));
    }
    std::vector<bench::RawPackage> packages;
};

RunResult childRaw(const fs::path& db, const fs::path& delivery)
{
    PackageCollector collector;
    if (!abdata::ParsePAC_APO(delivery, "Bench", fileDate(), collector))
        throw std::runtime_error("the generated delivery did not parse");
    const bench::RawRunResult raw = bench::rawImport(db, collector.packages, engineDate(fileDate().Value));
    RunResult r;
    r.seconds = raw.seconds;
    r.cpu = raw.cpu;
    r.records = raw.records;
    return r;
}

int childMain(const std::string& mode, const fs::path& db, const fs::path& delivery, const fs::path& out)
{
    RunResult r = mode == "import" ? childImport(db, delivery) : childRaw(db, delivery);
    r.peakKb = peakRssKb();
    std::ofstream(out) << r.seconds << ' ' << r.cpu << ' ' << r.records << ' ' << r.peakKb << '\n';
    return 0;
}

// ---- Driver side ----

// `wrapper` runs the child under another program (valgrind and its options).
RunResult runChild(const std::string& mode, const fs::path& templateDb, const fs::path& db,
                   const fs::path& delivery, std::vector<std::string> wrapper = {})
{
    fs::copy_file(templateDb, db, fs::copy_options::overwrite_existing);
    const fs::path out = db.string() + ".result";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = std::move(wrapper);
    args.insert(args.end(), {self, "--child", mode, db.string(), delivery.string(), out.string()});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args.front().c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + args.front());
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the " + mode + " run failed");
    RunResult r;
    std::ifstream(out) >> r.seconds >> r.cpu >> r.records >> r.peakKb;
    fs::remove(out);
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Both databases hold the same rows (the audit rows without their time stamps).
void compareDatabases(const fs::path& imported, const fs::path& baseline)
{
    const std::string columns =
        "ID, PZN, ARTIKELTYP, EINHEIT, KURZNAME, LANGNAME, ADR_ANBIETER_IDX, ADR_HERSTELLER_IDX, DAR_APO_IDX, "
        "WAR_APO_IDX, APO_EK, APO_VK, APO_VK_EMPFOHLEN, AMPREISV_AMG, AMPREISV_SGB, BEDINGTE_ERSTATT_FAM, "
        "GROSSHANDEL_EK, GDAT_VERTRIEBSSTATUS, GDAT_PREISE, HM_ZUM_VERBRAUCH, GENERIKUM, KRANKENHAUS_EK, "
        "LIFESTYLE, MWST, MENGE_PACKUNGSGROESSE, RAB_APO, RABWERT_ANBIETER, RABWERT_GENERIKUM, RABWERT_PREISMORA, "
        "IMPORT_REIMPORT, VERTRIEBSSTATUS, ZUZFREI_31SGB_FEB, FESTBETRAG, RABWERT_130A_2_SGB, DATE_CHANGE, DELETED, "
        "VERKEHRSSTATUS, GDAT_VERKEHRSSTATUS, NOT_VISIBLE";
    const std::vector<std::string> selects = {
        "SELECT " + columns + " FROM H_ABDATA_PAC_APO ORDER BY PZN, DATE_CHANGE",
        "SELECT PZN, NOT_VISIBLE FROM H_ABDATA_PAC_APO_MAIN ORDER BY PZN",
        "SELECT " + columns + " FROM AUDIT_ABDATA_PAC_APO ORDER BY ID, PZN",
        "SELECT PZN, NOT_VISIBLE FROM AUDIT_ABDATA_PAC_APO_MAIN ORDER BY PZN",
        "SELECT GEN_ID(GEN_H_ABDATA_PAC_APO_ID, 0) FROM RDB$DATABASE"};
    std::size_t rows = 0;
    for (const std::string& select : selects) {
        const std::vector<std::string> a = bench::rawDump(imported, select);
        const std::vector<std::string> b = bench::rawDump(baseline, select);
        if (a != b) {
            std::printf("DATABASES DIFFER: %s\n  import %zu rows, baseline %zu rows\n", select.c_str(), a.size(),
                        b.size());
            for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
                if (a[i] != b[i]) {
                    std::printf("  first difference, row %zu:\n  import:   %s\n  baseline: %s\n", i, a[i].c_str(),
                                b[i].c_str());
                    break;
                }
            std::exit(2);
        }
        rows += a.size();
    }
    std::printf("  the first pair's databases hold the same %zu rows\n", rows);
}

// "==123== Collected : 4567" of a callgrind run's log.
long long collectedInstructions(const fs::path& log)
{
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto at = text.rfind("Collected :");
    if (at == std::string::npos) throw std::runtime_error("no instruction count in " + log.string());
    return std::atoll(text.c_str() + at + 11);
}

// One import and one baseline run under callgrind, each counting only its timed part (the parse
// and write of the import, the record loop of the baseline): a count that a busy machine does not
// disturb. The profiles stay in dir.
void countInstructions(long count, const fs::path& templateDb, const fs::path& dir, const fs::path& delivery)
{
    const auto counted = [&](const std::string& mode, const fs::path& db, const std::string& function) {
        const fs::path log = dir / (mode + ".callgrind.log");
        const RunResult r = runChild(mode, templateDb, db, delivery,
                                     {"/usr/bin/valgrind", "--tool=callgrind", "--toggle-collect=" + function,
                                      "--callgrind-out-file=" + (dir / (mode + ".callgrind.out")).string(),
                                      "--log-file=" + log.string()});
        if (r.records != count) {
            std::printf("record count of the %s run: %ld, expected %ld\n", mode.c_str(), r.records, count);
            std::exit(2);
        }
        return collectedInstructions(log);
    };
    const fs::path importDb = dir / "import.fdb", rawDb = dir / "baseline.fdb";
    const long long imp = counted("import", importDb, "tolva::abdata::ParsePAC_APO*");
    const long long raw = counted("raw", rawDb, "*writePackages*");
    compareDatabases(importDb, rawDb);
    fs::remove(importDb);
    fs::remove(rawDb);
    std::printf("  instructions (callgrind) per record: import %.1f K, baseline %.1f K, ratio %.4f\n",
                static_cast<double>(imp) / count / 1e3, static_cast<double>(raw) / count / 1e3,
                static_cast<double>(imp) / static_cast<double>(raw));
    std::printf("  profiles in %s (callgrind_annotate --inclusive=yes import.callgrind.out)\n", dir.c_str());
    std::fflush(stdout);
}

std::string spread(const std::vector<double>& v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f..%.3f", minimum(v), *std::max_element(v.begin(), v.end()));
    return text;
}

struct Series {
    std::vector<double> ratios, cpuRatios;
    std::vector<double> importUs, rawUs, importCpuUs, rawCpuUs;
    long importPeakKb = 0, rawPeakKb = 0;
};

Series runPairs(int pairs, long count, const fs::path& templateDb, const fs::path& dir, const fs::path& delivery,
                bool compareFirst)
{
    Series s;
    for (int i = 0; i < pairs; ++i) {
        const fs::path importDb = dir / "import.fdb", rawDb = dir / "baseline.fdb";
        RunResult imp, raw;
        if (i % 2 == 0) {
            imp = runChild("import", templateDb, importDb, delivery);
            raw = runChild("raw", templateDb, rawDb, delivery);
        } else {
            raw = runChild("raw", templateDb, rawDb, delivery);
            imp = runChild("import", templateDb, importDb, delivery);
        }
        if (imp.records != count || raw.records != count) {
            std::printf("record counts differ: import %ld, baseline %ld, expected %ld\n", imp.records, raw.records,
                        count);
            std::exit(2);
        }
        if (i == 0 && compareFirst) compareDatabases(importDb, rawDb);
        fs::remove(importDb);
        fs::remove(rawDb);
        s.ratios.push_back(imp.seconds / raw.seconds);
        s.cpuRatios.push_back(imp.cpu / raw.cpu);
        s.importUs.push_back(imp.seconds / count * 1e6);
        s.rawUs.push_back(raw.seconds / count * 1e6);
        s.importCpuUs.push_back(imp.cpu / count * 1e6);
        s.rawCpuUs.push_back(raw.cpu / count * 1e6);
        s.importPeakKb = std::max(s.importPeakKb, imp.peakKb);
        s.rawPeakKb = std::max(s.rawPeakKb, raw.peakKb);
        std::printf("  pair %d (%s first): import %6.1f us/record, baseline %6.1f us/record, ratio %.3f\n", i + 1,
                    i % 2 == 0 ? "import" : "baseline", s.importUs.back(), s.rawUs.back(), s.ratios.back());
        std::fflush(stdout);
    }
    std::printf("  per record, median: import %.1f us (CPU %.1f us), baseline %.1f us (CPU %.1f us)\n",
                median(s.importUs), median(s.importCpuUs), median(s.rawUs), median(s.rawCpuUs));
    std::printf("  ratio import / baseline over %d pairs: wall time median %.3f (%s), CPU time median %.3f (%s)\n",
                pairs, median(s.ratios), spread(s.ratios).c_str(), median(s.cpuRatios), spread(s.cpuRatios).c_str());
    // A run slowed by the machine (virtual machines have slow spells of many seconds) only ever takes
    // longer, so the two fastest runs show the cost of each side best.
    std::printf("  fastest runs: import %.1f us, baseline %.1f us per record, ratio %.3f\n", minimum(s.importUs),
                minimum(s.rawUs), minimum(s.importUs) / minimum(s.rawUs));
    std::printf("  peak resident memory: import %.1f MB, baseline %.1f MB\n", s.importPeakKb / 1024.0,
                s.rawPeakKb / 1024.0);
    std::fflush(stdout);
    return s;
}

fs::path makeDir(const fs::path& parent, const std::string& name)
{
    std::string pattern = (parent / (name + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder in " + parent.string());
    return pattern;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("TOLVA_SCHEMA_DIR")) setenv("TOLVA_SCHEMA_DIR", TOLVA_BENCH_SCHEMA_DIR, 1);
    try {
        if (argc == 6 && std::string(argv[1]) == "--child") return childMain(argv[2], argv[3], argv[4], argv[5]);

        int pairs = 5, syncPairs = 5;
        bool instructions = false;
        fs::path cpuDir = fs::temp_directory_path(), syncDir = fs::temp_directory_path();
        std::vector<long> counts;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            auto next = [&] {
                if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
                return std::string(argv[++i]);
            };
            if (a == "--pairs") pairs = std::max(1, std::atoi(next().c_str()));
            else if (a == "--sync-pairs") syncPairs = std::max(0, std::atoi(next().c_str()));
            else if (a == "--cpu-dir") cpuDir = next();
            else if (a == "--sync-dir") syncDir = next();
            else if (a == "--instructions") instructions = true;
            else counts.push_back(std::atol(a.c_str()));
        }
        if (counts.empty()) counts = instructions ? std::vector<long>{3000} : std::vector<long>{20000, 100000};

        const fs::path cpuWork = makeDir(cpuDir, "tolva-bench");
        const fs::path syncWork = makeDir(syncDir, "tolva-bench-sync");
        std::string last;
        for (const long count : counts) {
            tools::DeliveryOptions o;
            o.kindName = "PAC_APO";
            o.extension = "GES";
            o.validDate = kValidDate;
            o.inserts = static_cast<int>(count);
            o.seed = 7;
            const fs::path delivery = tools::writeDelivery(cpuWork, o);
            std::printf("\n%ld PAC_APO records (%.1f MB), one commit per record\n", count,
                        static_cast<double>(fs::file_size(delivery)) / 1e6);

            const fs::path templateDb = cpuWork / "template.fdb";
            test::createDatabaseFromSchema(templateDb);
            bench::setForcedWrites(templateDb, false);
            if (instructions) {
                std::printf("forced writes off, one run of each under callgrind in %s:\n", cpuWork.c_str());
                countInstructions(count, templateDb, cpuWork, delivery);
                fs::remove(templateDb);
                fs::remove(delivery);
                continue;
            }
            std::printf("forced writes off (CPU), %d pairs in %s:\n", pairs, cpuWork.c_str());
            const Series cpu = runPairs(pairs, count, templateDb, cpuWork, delivery, true);
            char part[160];
            std::snprintf(part, sizeof part, "\n  %ld records, %d pairs: CPU time median %.3f (%s), wall time median %.3f",
                          count, pairs, median(cpu.cpuRatios), spread(cpu.cpuRatios).c_str(), median(cpu.ratios));
            last += part;

            if (syncPairs > 0) {
                const fs::path syncTemplate = syncWork / "template.fdb";
                fs::copy_file(templateDb, syncTemplate, fs::copy_options::overwrite_existing);
                bench::setForcedWrites(syncTemplate, true);
                std::printf("forced writes on, %d pairs in %s:\n", syncPairs, syncWork.c_str());
                runPairs(syncPairs, count, syncTemplate, syncWork, delivery, false);
                fs::remove(syncTemplate);
            }
            fs::remove(templateDb);
            fs::remove(delivery);
        }
        // The callgrind profiles stay for a look.
        if (!instructions) fs::remove_all(cpuWork);
        fs::remove_all(syncWork);
        if (!last.empty()) std::printf("\nratio import / baseline, forced writes off:%s\n", last.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
