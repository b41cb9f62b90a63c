// Whole deliveries as the update run reads them: the folder tree, files that the real parsers and
// header check accept, key ranges that let later deliveries update and delete earlier records,
// scripts whose gates open in running order, the deliberate faults, and the import database.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "tarvex/abdata/AbdataParser.h"
#include "tarvex/abdata/FileHeader.h"
#include "tests/support/TempDir.h"
#include "tests/tarvex/abdata/FakeUpdateServices.h"
#include "tests/tools/DeliveryLayout.h"
#include "tests/tools/ImportDatabase.h"

namespace tolva::tools {
namespace {

namespace fs = std::filesystem;

// Counts the records the parser hands on, one counter per operation, without storing them.
class CountingSink : public abdata::AbdataRecordSink {
public:
    void WriteAbdataRecord(abdata::AbdataKind, abdata::AbdataOperation op, const abdata::TAbdataRecords&,
                           base::DateTime) override {
        // Indexes by the operation's enum value, so the counter order follows the operation enum.
        ++count[static_cast<int>(op)];
    }
    int count[3] = {0, 0, 0};  // insert, delete, update
};

// TLG_HA3 is keyed by its fields 01 and 02, every other kind by field 01.
std::set<std::string> keys(const Delivery& d, char kind) {
    // rfind with position 0 tests only for the prefix, so any file name starting with TLG_HA3
    // counts as keyed by two fields.
    const bool twoFields = d.fileName.rfind("TLG_HA3", 0) == 0;
    std::set<std::string> out;
    for (const GenRecord& r : d.records)
        if (r.kind == kind) out.insert(*r.find("01") + (twoFields ? "/" + *r.find("02") : std::string()));
    return out;
}

std::string readFile(const fs::path& p) {
    // Read in binary mode, so CRLF line ends stay in the string for the exact comparisons below.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DeliveryLayout, DeliveryDatesStepOnThe1stAnd15th) {
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"20240101", "20240115"}, {"20240115", "20240201"}, {"20240215", "20240301"}, {"20241215", "20250101"}};
    for (const auto& [from, to] : steps) EXPECT_EQ(nextDeliveryDate(from), to) << from;
    EXPECT_THROW(nextDeliveryDate("20240110"), std::invalid_argument);
    // Not a calendar date, so parsing throws before the day is even checked.
    EXPECT_THROW(nextDeliveryDate("20240230"), std::invalid_argument);
    // The default first delivery is 20240101; three steps give 0115, 0201 and 0215.
    EXPECT_EQ(laterDelivery(WholeDeliveryOptions{}, 3).validDate, "20240215");
}

TEST(DeliveryLayout, FirstAndLaterDeliveriesParseAndChainTheirKeys) {
    test::TempDir dir("delivery-layout");
    const fs::path folder = dir.path() / "Tarvex";
    WholeDeliveryOptions first;
    first.baseRecords = 40;
    first.inserts = 6;
    first.updates = 5;
    first.deletes = 3;
    first.baseRecordsOf["LAE_APO"] = 20;

    // Keys present per kind after each delivery, so each later delivery can be checked against all
    // deliveries before it.
    std::map<std::string, std::set<std::string>> alive;  // keys present after each delivery
    for (int sequence = 0; sequence <= 2; ++sequence) {
        SCOPED_TRACE("delivery " + std::to_string(sequence));
        // Each loop pass lays the next delivery over the previous one; replace is on by default,
        // so the old files go first.
        const WholeDeliveryOptions o = laterDelivery(first, sequence);
        const LaidDelivery laid = layDelivery(folder, o);
        const std::string ext = sequence == 0 ? "GES" : "UPD";
        EXPECT_EQ(laid.extension, ext);
        ASSERT_EQ(laid.dataFiles.size(), 9u);

        // Only this delivery's data files are in the folder.
        std::set<std::string> names;
        // Only top-level regular files are collected, so the ProType subfolder and the script
        // folders do not appear here.
        for (const auto& e : fs::directory_iterator(folder))
            if (e.is_regular_file()) names.insert(e.path().filename().string());
        std::set<std::string> expected;
        for (const std::string& kind : generatorKindNames()) expected.insert(kind + "." + ext);
        // The files of the previous delivery must have been removed, leaving just the nine files
        // of this extension.
        EXPECT_EQ(names, expected);
        EXPECT_TRUE(fs::is_regular_file(folder / "ProType" / "PROTYP.GES"));

        for (const fs::path& file : laid.dataFiles) {
            const std::string kind = file.stem().string();
            SCOPED_TRACE(kind);
            const abdata::TKRec header = abdata::ReadFileHeader(file, false, ext, {ext, sequence == 0});
            ASSERT_TRUE(header.Valid);
            EXPECT_EQ(header.ValidDate, o.validDate);
            // Field 04 names the delivery before, which the pre-run validation requires imported.
            const std::string bytes = readFile(file);
            // Finds the first line starting with 04 and takes its ten characters. Delivery 1
            // (20240115) must name 20240101, and delivery 2 (20240201) must name 20240115.
            EXPECT_EQ(bytes.substr(bytes.find("\r\n04") + 2, 10),
                      "04" + std::string(sequence == 0 ? "20000101" : sequence == 1 ? "20240101" : "20240115"));
            CountingSink sink;
            ASSERT_TRUE(abdata::ParseAbdataFile(*abdata::kindFromName(kind), file, header.Title, header.ValidDateValue,
                                                sink));
            const Delivery& d = laid.data.at(kind);
            const std::set<std::string> ins = keys(d, 'I'), upd = keys(d, 'U'), del = keys(d, 'D');
            // What the real parser delivers must match the generator's records per operation:
            // index 0 inserts, 2 updates, 1 deletes.
            EXPECT_EQ(sink.count[0], static_cast<int>(ins.size()));
            EXPECT_EQ(sink.count[2], static_cast<int>(upd.size()));
            EXPECT_EQ(sink.count[1], static_cast<int>(del.size()));
            std::set<std::string>& present = alive[kind];
            if (sequence == 0) {
                // LAE_APO takes its base count from baseRecordsOf, every other kind the common 40.
                EXPECT_EQ(ins.size(), kind == "LAE_APO" ? 20u : 40u);
                EXPECT_TRUE(upd.empty() && del.empty());
            } else {
                EXPECT_EQ(ins.size(), 6u);
                EXPECT_EQ(upd.size(), 5u);
                EXPECT_EQ(del.size(), 3u);
                // Inserts must bring new keys, while updates and deletes must hit keys still
                // present after the deliveries before.
                for (const std::string& k : ins) EXPECT_EQ(present.count(k), 0u) << "insert of a known key " << k;
                for (const std::string& k : upd) EXPECT_EQ(present.count(k), 1u) << "update of an unknown key " << k;
                for (const std::string& k : del) EXPECT_EQ(present.count(k), 1u) << "delete of an unknown key " << k;
                // No key is both updated and deleted in the same delivery.
                for (const std::string& k : del) EXPECT_EQ(upd.count(k), 0u);
            }
            // The present set is carried forward only after the checks, so it describes the state
            // before the delivery while they run.
            present.insert(ins.begin(), ins.end());
            for (const std::string& k : del) present.erase(k);
        }
    }
}

TEST(DeliveryLayout, ScriptsAreDatedInRunningOrder) {
    test::TempDir dir("delivery-scripts");
    WholeDeliveryOptions o;
    o.baseRecords = 12;
    o.kinds = {"PAC_APO"};
    // Given out of order to check that the running order follows the number.
    o.updateScripts = {5, 0, 20};
    o.priceScripts = 11;
    const LaidDelivery laid = layDelivery(dir.path(), o);

    ASSERT_EQ(laid.updateScripts.size(), 3u);
    EXPECT_EQ(laid.updateScripts[0].fileName, "Tolva.UPD");
    EXPECT_EQ(laid.updateScripts[1].fileName, "Tolva5.UPD");
    EXPECT_EQ(laid.updateScripts[2].fileName, "Tolva20.UPD");
    // Tolva5.UPD is second in running order, so it is dated one day after 20240101.
    EXPECT_EQ(readFile(dir.path() / "Tolva-Upd" / "Tolva5.UPD"),
              "<START>\r\nDATE=20240102\r\n<END>\r\n<START_SQL>\r\n"
              "UPDATE OR INSERT INTO KEY_VALUE (KEY) VALUES ('Tolva5.UPD 20240102') MATCHING (KEY)\r\n<END_SQL>\r\n"
              "<START_SQL_SINGLE>\r\n"
              "UPDATE OR INSERT INTO KEY_VALUE (KEY) VALUES ('Tolva5.UPD 20240102 single') MATCHING (KEY)\r\n"
              "<END_SQL_SINGLE>\r\n");

    // The run sorts price scripts as text: Tolva_Price10 before Tolva_Price2. Their dates must
    // rise in that order, or a script's gate would see a later date recorded and stay shut.
    ASSERT_EQ(laid.priceScripts.size(), 11u);
    // Text order puts Tolva_Price10 right after Tolva_Price1 and Tolva_Price2 fourth.
    EXPECT_EQ(laid.priceScripts[1].fileName, "Tolva_Price10.UPD");
    EXPECT_EQ(laid.priceScripts[3].fileName, "Tolva_Price2.UPD");
    for (std::size_t i = 1; i < laid.priceScripts.size(); ++i)
        EXPECT_LT(laid.priceScripts[i - 1].date, laid.priceScripts[i].date);
    ASSERT_EQ(laid.priceChanges.size(), 11u);
    EXPECT_EQ(laid.priceChanges[0].pzn, "00000001");
    // Delivery 0, first script: 1000 * 1 + 1.
    EXPECT_EQ(laid.priceChanges[0].apoVk, 1001);
    EXPECT_EQ(laid.priceScripts[0].singleLines.at(0), "UPDATE ABDATA_PAC_APO SET APO_VK = 1001 WHERE PZN = '00000001'");
    // Two marks per update script and one per price script: 3 * 2 + 11.
    EXPECT_EQ(laid.marks.size(), 3u * 2 + 11u);

    // Number 21 is outside 0 to 20 and must throw.
    EXPECT_THROW(layDelivery(dir.path(), [] {
                     WholeDeliveryOptions bad;
                     bad.updateScripts = {21};
                     return bad;
                 }()),
                 std::invalid_argument);
}

TEST(DeliveryLayout, GapAndFailingFileFaults) {
    test::TempDir dir("delivery-faults");
    // Delivery 1 of the defaults, so the valid date is 20240115.
    WholeDeliveryOptions o = laterDelivery(WholeDeliveryOptions{}, 1);  // 20240115
    o.baseRecords = 30;
    o.gapKind = "DAR_APO";
    o.failingKind = "PAC_APO";
    o.failAt = 2;
    const LaidDelivery laid = layDelivery(dir.path(), o);

    const abdata::TKRec gap = abdata::ReadFileHeader(dir.path() / "DAR_APO.UPD", false, "UPD", {"UPD", false});
    ASSERT_TRUE(gap.Valid);
    // The gap file carries the next delivery date while the other kinds keep 20240115.
    EXPECT_EQ(gap.ValidDate, "20240201");
    const abdata::TKRec other = abdata::ReadFileHeader(dir.path() / "ADR_APO.UPD", false, "UPD", {"UPD", false});
    EXPECT_EQ(other.ValidDate, "20240115");

    const abdata::TKRec failing = abdata::ReadFileHeader(dir.path() / "PAC_APO.UPD", false, "UPD", {"UPD", false});
    ASSERT_TRUE(failing.Valid);
    CountingSink sink;
    abdata::AbdataParseFailure failure;
    // Parsing the failing file must report failure, here with a failure record to fill.
    EXPECT_FALSE(abdata::ParseAbdataFile(abdata::AbdataKind::PAC_APO, dir.path() / "PAC_APO.UPD", failing.Title,
                                         failing.ValidDateValue, sink, nullptr, &failure));
    // With the fault in record 2, the two records before it are handed on before parsing stops.
    EXPECT_EQ(sink.count[0] + sink.count[1] + sink.count[2], 2) << "records before the fault reach the writer";
    EXPECT_EQ(laid.data.at("PAC_APO").faultRecord, 2);
}

TEST(DeliveryLayout, StructuredFileMatchesTheProgramIni) {
    test::TempDir dir("delivery-structured");
    WholeDeliveryOptions o;
    o.baseRecords = 8;
    o.updates = 2;
    o.deletes = 1;
    o.kinds = {"PAC_APO"};
    o.structuredRecords = 12;
    o.programFolder = dir.path() / "Programs" / "Tarvex";
    const LaidDelivery laid = layDelivery(dir.path() / "Tarvex", o);
    // First delivery, so the structured file has the GES extension.
    EXPECT_EQ(laid.structuredFile, dir.path() / "Tarvex" / "EXAMPLE.GES");
    const std::string ini = readFile(laid.tarvexIni);
    // With a structured file the ini lists exactly one file with its fixed date.
    EXPECT_NE(ini.find("[ABDATA_FILES]\r\nCount=1\r\nFILE_01=EXAMPLE\r\nDATE_01=20130101\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("[EXAMPLE]\r\nEntries=5\r\n"), std::string::npos);
    EXPECT_NE(ini.find("[EXAMPLE_01]\r\nFormat=FTX/8/0\r\nName=PZN\r\nRequired=Yes\r\n"), std::string::npos);
    // The fourth definition is optional with width 0; the ini keeps the constant third field at 0.
    EXPECT_NE(ini.find("[EXAMPLE_04]\r\nFormat=MPG/0/0\r\nName=PREIS\r\nRequired=No\r\n"), std::string::npos);

    // The file's definition blocks say the same: field 01, name, position, nullable, format, width.
    const std::string file = readFile(laid.structuredFile);
    EXPECT_NE(file.find("00F\r\n0101\r\n02PZN\r\n031\r\n040\r\n05FTX\r\n068\r\n070\r\n"), std::string::npos);
    // The first delivery inserts all 12 structured records.
    EXPECT_EQ(laid.data.at("EXAMPLE").records.size(), 12u);

    // A later delivery of it changes and deletes earlier keys; without a structured file the ini
    // lists none.
    WholeDeliveryOptions later = laterDelivery(o, 1);
    const LaidDelivery next = layDelivery(dir.path() / "Tarvex", later);
    EXPECT_EQ(next.structuredFile.filename(), "EXAMPLE.UPD");
    // replace removes the GES structured file as part of the earlier delivery.
    EXPECT_FALSE(fs::exists(dir.path() / "Tarvex" / "EXAMPLE.GES"));
    later.structuredRecords = -1;
    // Same delivery again without a structured file, so the ini at the same path is rewritten with
    // Count=0.
    layDelivery(dir.path() / "Tarvex", later);
    EXPECT_NE(readFile(laid.tarvexIni).find("[ABDATA_FILES]\r\nCount=0\r\n"), std::string::npos);
}

TEST(ImportDatabase, HoldsTheFirstDeliveryReleasedWithVersionsAndMark) {
    test::TempDir dir("import-database");
    WholeDeliveryOptions o;
    o.baseRecords = 15;
    o.plainTexts = true;
    const LaidDelivery laid = layDelivery(dir.path() / "Tarvex", o);
    // The import database is built from the records of the laid first delivery.
    const fs::path zyv = writeImportDatabase(dir.path() / "Tarvex" / "Tolva.Zyv", laid);

    abdata::testing::FakeUpdateServices database(zyv);
    const auto scalar = [&](const std::string& sql) { return database.scalar(sql); };
    EXPECT_EQ(scalar("SELECT LIST(IMPORT_VERSION) FROM ABDATA_IMPORTVERSION"), "1");
    // One version row per data kind, all dated with the first delivery's valid date.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ABDATA_VERSION WHERE VALID_DATE = '20240101'"), "9");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ABDATA_LAE_APO"), "15");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ABDATA_DAR_APO"), "16") << "with the placeholder row";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ABDATA_WAR_APO WHERE WAR_APO_KEY = '________'"), "1");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ABDATA_PAC_APO_MAIN"), "15");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ABDATA_H3_TL_GRUPPE"), "15");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM H_ABDATA_PAC_APO WHERE NOT_VISIBLE <> 0"), "0");
    // The test expects record index 3 of the countries to carry key '004', and its text to appear
    // unchanged in the database.
    const GenRecord& country = laid.data.at("LAE_APO").records.at(3);
    EXPECT_EQ(scalar("SELECT BEZEICHNUNG FROM ABDATA_LAE_APO WHERE LAE_APO_KEY = '004'"),
              *country.find("02"));
}

}  // namespace
}  // namespace tolva::tools
