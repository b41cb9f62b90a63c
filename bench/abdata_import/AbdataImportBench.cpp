// Imports a generated PAC_APO delivery into a fresh embedded database and, on a second fresh
// database, runs a baseline: the same statements per record (existence query, main insert,
// insert), prepared once, one commit per record, with values prepared in memory beforehand.
// Prints records per second of both, their ratio and the import's peak memory.
//
//   bench_abdata_import [records=20000]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"
#include "tarvex/abdata/AbdataParser.h"
#include "tarvex/abdata/AbdataTableWriter.h"
#include "tarvex/abdata/FileDate.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"
#include "tests/tarvex/abdata/FakeUpdateServices.h"
#include "tests/tools/AbdataGenerator.h"

namespace {

using namespace tolva;
using Clock = std::chrono::steady_clock;

long currentRssKb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Passes records on to the writer and samples the resident set size while the import runs.
class SamplingSink : public abdata::AbdataRecordSink {
public:
    explicit SamplingSink(abdata::AbdataRecordSink& next) : next_(next) {}
    void WriteAbdataRecord(abdata::AbdataKind kind, abdata::AbdataOperation op, const abdata::TAbdataRecords& r,
                           base::DateTime fileDate) override
    {
        next_.WriteAbdataRecord(kind, op, r, fileDate);
        if (++count % 250 == 0) peakKb = std::max(peakKb, currentRssKb());
    }
    long count = 0;
    long peakKb = 0;

private:
    abdata::AbdataRecordSink& next_;
};

struct ImportResult {
    double seconds = 0;
    long records = 0;
    long rssBeforeKb = 0;
    long rssPeakKb = 0;
};

ImportResult runImport(const std::filesystem::path& dbPath, const std::filesystem::path& file)
{
    test::createDatabaseFromSchema(dbPath);
    abdata::testing::FakeUpdateServices services(dbPath);
    abdata::TAbdataTableWriter writer(services);
    SamplingSink sink(writer);
    base::DateTime date;
    abdata::ParseFileDate("20240101", date, true);
    ImportResult r;
    r.rssBeforeKb = currentRssKb();
    sink.peakKb = r.rssBeforeKb;
    const auto start = Clock::now();
    if (!abdata::ParsePAC_APO(file, "Bench", date, sink)) {
        std::fprintf(stderr, "the generated delivery did not parse\n");
        std::exit(1);
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.records = sink.count;
    r.rssPeakKb = sink.peakKb;
    return r;
}

// The baseline: values ready in memory, statements prepared once, bound and executed per record.
double runBaseline(const std::filesystem::path& dbPath, const std::vector<tools::GenRecord>& records)
{
    test::createDatabaseFromSchema(dbPath);
    db::Database database;
    database.SetDBName(dbPath.string());
    database.SetDBParams({"user_name=SYSDBA", "lc_ctype=WIN1252"});
    db::Transaction tx(&database);
    database.Connect();
    tx.StartTransaction();
    db::Query exists(&database, &tx), mainInsert(&database, &tx), insert(&database, &tx);
    exists.SetSQL("SELECT * from ABDATA_PAC_APO_MAIN A INNER JOIN ABDATA_PAC_APO P ON A.PZN=P.PZN AND \r"
                  "P.date_change = :DATE_CHANGE where A.PZN = :PZN");
    mainInsert.SetSQL("Update or Insert into ABDATA_PAC_APO_MAIN(PZN) values(:p0) matching (PZN)");
    std::string sql = "Update or Insert into ABDATA_PAC_APO(PZN, ARTIKELTYP, EINHEIT, KURZNAME, LANGNAME, "
                      "ADR_ANBIETER_IDX, ADR_HERSTELLER_IDX, DAR_APO_IDX, WAR_APO_IDX, APO_EK, APO_VK, "
                      "APO_VK_empfohlen, AMPreisV_AMG, AMPreisV_SGB, Bedingte_Erstatt_FAM, GROSSHANDEL_EK, "
                      "GDat_VERTRIEBSSTATUS, GDat_PREISE, HM_ZUM_VERBRAUCH, GENERIKUM, KRANKENHAUS_EK, LIFESTYLE, "
                      "MWST, MENGE_PACKUNGSGROESSE, RAB_APO, RABWERT_ANBIETER, RABWERT_GENERIKUM, "
                      "RABWERT_PREISMORA, IMPORT_REIMPORT, VERTRIEBSSTATUS, ZUZFREI_31SGB_FEB, FESTBETRAG, "
                      "RABWERT_130A_2_SGB, DATE_CHANGE, DELETED , VERKEHRSSTATUS, GDat_VERKEHRSSTATUS) values (";
    for (int i = 0; i < 37; ++i) sql += (i ? ", ?" : "?");
    sql += ") matching (PZN, DATE_CHANGE)";
    insert.SetSQL(sql);
    exists.Prepare();
    mainInsert.Prepare();
    insert.Prepare();
    tx.Commit();

    // Field values by column, ready before the clock starts.
    const char* numbers[] = {"01", "64", nullptr, "26", "31", "44", "66", "45", "47", "02", "04", nullptr, "07",
                             "76", "78", "18", "I1", "21", "77", "92", "24", "81", "37", nullptr, "72", "74", "85",
                             "86", "23", "55", "88", "97", "A0", nullptr, nullptr, "52", "I1"};
    std::vector<std::vector<db::ParamValue>> rows;
    rows.reserve(records.size());
    const db::Date fileDate{2024, 1, 1};
    for (const tools::GenRecord& rec : records) {
        std::vector<db::ParamValue> v;
        for (int i = 0; i < 37; ++i) {
            const std::string* s = numbers[i] ? rec.find(numbers[i]) : nullptr;
            if (i == 33)
                v.emplace_back(fileDate);
            else if (i == 34)
                v.emplace_back(std::int32_t{0});
            else if (i == 2 || i == 23)
                v.emplace_back(std::string(" "));  // what a file from the cut-over on writes
            else if (!s || s->empty())
                v.emplace_back(std::monostate{});
            else if (i == 16 || i == 17 || i == 36)
                v.emplace_back(db::Date{std::atoi(s->substr(0, 4).c_str()), std::atoi(s->substr(4, 2).c_str()),
                                        std::atoi(s->substr(6, 2).c_str())});
            else
                v.emplace_back(*s);  // the engine converts texts of numbers as the writer's bound values
        }
        rows.push_back(std::move(v));
    }

    const auto start = Clock::now();
    for (const auto& v : rows) {
        tx.StartTransaction();
        exists.Close();
        exists.Params(0).SetDate(fileDate);
        exists.Params(1).SetValue(v[0]);
        exists.ExecQuery();
        if (exists.Eof()) {
            mainInsert.Params(0).SetValue(v[0]);
            mainInsert.ExecQuery();
            for (int i = 0; i < 37; ++i) insert.Params(i).SetValue(v[i]);
            insert.ExecQuery();
        }
        tx.Commit();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (!std::getenv("TOLVA_SCHEMA_DIR")) setenv("TOLVA_SCHEMA_DIR", TOLVA_BENCH_SCHEMA_DIR, 1);
    test::TempDir dir("tolva-bench");

    tools::DeliveryOptions o;
    o.kindName = "PAC_APO";
    o.extension = "GES";
    o.validDate = "20240101";
    o.inserts = count;
    o.seed = 7;
    tools::Delivery delivery;
    const auto file = tools::writeDelivery(dir.path(), o, &delivery);
    std::vector<tools::GenRecord> records = std::move(delivery.records);
    delivery = {};
    std::printf("delivery: %d PAC_APO records, %.1f MB\n", count,
                static_cast<double>(std::filesystem::file_size(file)) / 1e6);

    const ImportResult imp = runImport(dir.path() / "import.fdb", file);
    const double base = runBaseline(dir.path() / "baseline.fdb", records);

    const double impRate = imp.records / imp.seconds;
    const double baseRate = static_cast<double>(records.size()) / base;
    std::printf("import:   %ld records in %.2f s = %.0f records/s\n", imp.records, imp.seconds, impRate);
    std::printf("baseline: %zu records in %.2f s = %.0f records/s\n", records.size(), base, baseRate);
    std::printf("ratio (import time / baseline time): %.2f (target <= 1.30)\n", imp.seconds / base);
    std::printf("import resident memory: %.1f MB at start, peak %.1f MB (growth %.1f MB)\n", imp.rssBeforeKb / 1024.0,
                imp.rssPeakKb / 1024.0, (imp.rssPeakKb - imp.rssBeforeKb) / 1024.0);
    return 0;
}
