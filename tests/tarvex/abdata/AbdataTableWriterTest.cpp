// The table writer against a fresh database from the reference schema.
#include "tarvex/abdata/AbdataTableWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

#include "platform/db/DbError.h"
#include "tarvex/abdata/AbdataFieldRules.h"
#include "tarvex/abdata/AbdataParser.h"
#include "tarvex/abdata/ProTypes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"
#include "tests/tarvex/abdata/AbdataTestSupport.h"
#include "tests/tarvex/abdata/FakeUpdateServices.h"
#include "tests/tools/AbdataGenerator.h"
#include "tests/support/TestNames.h"

namespace tolva::abdata {
namespace {

using testing::dateOf;
using testing::FakeUpdateServices;

// ---- ProType expansion (no database) ----

struct ExpandCase {
    // One expansion example: the input text and the text expected back. PrintTo makes gtest show
    // the input in failure messages.
    const char* text;
    const char* expected;
    friend void PrintTo(const ExpandCase& c, std::ostream* os) { *os << c.text; }
};

class ExpandProTypesTest : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandProTypesTest, ReplacesKnownCodesOnly)
{
    // Only "ABC" and "900" are known. Every other code yields nullopt, so its text must stay as
    // written.
    const ProTypeLookup lookup = [](std::string_view code) -> std::optional<std::string> {
        if (code == "ABC") return std::string("Tablette");
        if (code == "900") return std::string("€");
        return std::nullopt;
    };
    EXPECT_EQ(ExpandProTypes(GetParam().text, lookup), GetParam().expected);
}

// The cases pin the rules. A backslash takes exactly three following characters, counted as
// characters and not bytes. A text that is only the four-character code stays. Unknown or
// lower-case codes stay. Adjacent codes such as "\\ABC\\900" both expand. Each case is named after
// its text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandProTypesTest,
    ::testing::Values(ExpandCase{"5 \\ABC", "5 Tablette"},         // code after text
                      ExpandCase{"\\ABC", "\\ABC"},                 // four characters stay
                      ExpandCase{"5 \\XYZ", "5 \\XYZ"},             // unknown code stays
                      ExpandCase{"abcd\\AB", "abcd\\AB"},           // backslash and two characters
                      ExpandCase{"\\abc x", "\\abc x"},             // case counts
                      ExpandCase{"10 \\900 und \\ABC\\900", "10 € und Tablette€"},
                      ExpandCase{"Öl \\900", "Öl €"},               // umlaut counts as one character
                      ExpandCase{"Äöü\\", "Äöü\\"},                 // short by characters, not bytes
                      ExpandCase{"\\90€ x", "\\90€ x"}),           // code with a non-ASCII character
    tolva::test::namedByMember(&ExpandCase::text));

// ---- Take-over rewrite (no database) ----

TEST(TakeOverInsertTest, RewritesTheFirstOccurrencesOnly)
{
    // The rewrite targets H_ABDATA_ instead of ABDATA_, upper-cases INTO, VALUES and MATCHING, and
    // appends a NOT_VISIBLE column with the value 0 behind the last column and value.
    EXPECT_EQ(TakeOverInsert("Update or Insert into ABDATA_LAE_APO(LAE_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED) "
                             "values(:p0, :p1, :p2, 0) matching (LAE_APO_KEY, DATE_CHANGE)"),
              "Update or Insert INTO H_ABDATA_LAE_APO(LAE_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED,NOT_VISIBLE) "
              "VALUES(:p0, :p1, :p2, 0, 0) MATCHING (LAE_APO_KEY, DATE_CHANGE)");
    // A statement that already has the rewritten form comes back unchanged, so the rewrite does
    // not add NOT_VISIBLE twice.
    const std::string done = "insert into H_ABDATA_X(A,NOT_VISIBLE) values (1, 0) matching (A)";
    EXPECT_EQ(TakeOverInsert(done), done);
}

// ---- The writer on a database ----

class TableWriterTest : public ::testing::Test {
protected:
    // Each test gets a fresh database file in its own temp directory. The services are created
    // before the writer because the writer is built on a reference to them.
    void SetUp() override
    {
        const auto path = dir_.file("tolva.fdb");
        test::createDatabaseFromSchema(path);
        services_ = std::make_unique<FakeUpdateServices>(path);
        writer_ = std::make_unique<TAbdataTableWriter>(*services_);
    }
    void TearDown() override
    {
        // The writer is dropped before the services it refers to.
        writer_.reset();
        services_.reset();
    }

    // Runs one query through the services and returns its single value as text.
    std::string q(const std::string& sql) { return services_->scalar(sql); }

    void write(AbdataKind kind, AbdataOperation op, const TAbdataRecords& r, const char* date)
    {
        // The date string is turned into the file date the writer stamps on rows, e.g. "20240101"
        // is stored as 2024-01-01.
        writer_->WriteAbdataRecord(kind, op, r, dateOf(date));
    }

    static TAbdataRecords country(const std::string& key, const std::string& name)
    {
        // Fills only the key and name by assignment; an empty name stands for a field the record
        // does not carry.
        TAbdataRecords r;
        r.LAE_APO.LAE_APO_KEY = key;
        r.LAE_APO.BEZEICHNUNG = name;
        return r;
    }

    // A package as a parser hands it over for an insert.
    static TAbdataRecords package(const std::string& pzn, const char* date, int apoVk)
    {
        TAbdataRecords r;
        // The package key goes into both PAC_APO_MAIN and PAC_APO, as a parser hands it over.
        r.PAC_APO_MAIN.PZN.Set(pzn);
        TPAC_APO& p = r.PAC_APO;
        p.PZN.Set(pzn);
        p.ARTIKELTYP.Set(1);
        p.EINHEIT.Set("St");
        p.KURZNAME.Set("Aspirin");
        // LANGNAME is explicitly null rather than unassigned, so a later merge keeps null ("null"
        // in the history test).
        p.LANGNAME.SetNull();
        p.APO_EK.Set(100);
        p.APO_VK.Set(apoVk);
        p.VERTRIEBSSTATUS.Set(1);
        p.VERKEHRSSTATUS.Set(2);
        p.MENGE_PACKUNGSGROESSE.Set("20");
        p.DATE_CHANGE.Set(dateOf(date).Value);
        return r;
    }

    // An update record carrying only the given price.
    static TAbdataRecords packageUpdate(const std::string& pzn, const char* date, int apoVk)
    {
        // Only key, price and date are assigned. Every other field stays unassigned, so the writer
        // must take it from the newest stored row.
        TAbdataRecords r;
        r.PAC_APO_MAIN.PZN.Set(pzn);
        r.PAC_APO.PZN.Set(pzn);
        r.PAC_APO.APO_VK.Set(apoVk);
        r.PAC_APO.DATE_CHANGE.Set(dateOf(date).Value);
        return r;
    }

    // Declared before services_ and writer_, so it is destroyed after them and the database file
    // outlives its users.
    test::TempDir dir_{"tolva-writer"};
    std::unique_ptr<FakeUpdateServices> services_;
    std::unique_ptr<TAbdataTableWriter> writer_;
};

// LAE_APO keeps one row per key. A delete sets DELETED 1 and the new date, and a later insert
// revives that same row.
TEST_F(TableWriterTest, SimpleTableInsertUpdateDelete)
{
    write(AbdataKind::LAE_APO, AbdataOperation::Insert, country("D", "Deutschland \\900"), "20240101");
    EXPECT_EQ(q("SELECT BEZEICHNUNG || '|' || DATE_CHANGE || '|' || DELETED FROM ABDATA_LAE_APO WHERE LAE_APO_KEY='D'"),
              "Deutschland \\900|2024-01-01|0");

    // Deleted, then inserted again: the row comes back in place, with the new date.
    write(AbdataKind::LAE_APO, AbdataOperation::Delete, country("D", ""), "20240115");
    // The delete keeps the name and moves the date to the delete's file date.
    EXPECT_EQ(q("SELECT DELETED || '|' || DATE_CHANGE FROM ABDATA_LAE_APO WHERE LAE_APO_KEY='D'"), "1|2024-01-15");
    write(AbdataKind::LAE_APO, AbdataOperation::Insert, country("D", "Germany"), "20240201");
    EXPECT_EQ(q("SELECT COUNT(*) FROM ABDATA_LAE_APO"), "1");
    EXPECT_EQ(q("SELECT BEZEICHNUNG || '|' || DATE_CHANGE || '|' || DELETED FROM ABDATA_LAE_APO"),
              "Germany|2024-02-01|0");

    // An update without fields only moves the date; a missing key changes nothing and is no error.
    write(AbdataKind::LAE_APO, AbdataOperation::Update, country("D", ""), "20240215");
    // An update with an empty name keeps "Germany" and only moves DATE_CHANGE.
    EXPECT_EQ(q("SELECT BEZEICHNUNG || '|' || DATE_CHANGE FROM ABDATA_LAE_APO"), "Germany|2024-02-15");
    EXPECT_NO_THROW(write(AbdataKind::LAE_APO, AbdataOperation::Update, country("X", "Nix"), "20240301"));
    EXPECT_NO_THROW(write(AbdataKind::LAE_APO, AbdataOperation::Delete, country("X", ""), "20240301"));
    EXPECT_EQ(q("SELECT COUNT(*) FROM ABDATA_LAE_APO"), "1");
    // Six write calls, six counted, including the update and the delete of the missing key X.
    EXPECT_EQ(services_->totalRecordCount, 6);
}

TEST_F(TableWriterTest, SimpleUpdateSetsOnlyTheFieldsItCarries)
{
    TAbdataRecords r;
    // Brace order is key, name, country index, and an empty trailing part.
    r.ADR_APO = {"A1", "Bayer AG", "D", {}};
    write(AbdataKind::ADR_APO, AbdataOperation::Insert, r, "20240101");
    r.ADR_APO = {"A1", "", "CH", {}};
    // The empty name keeps "Bayer AG", while the country changes to CH and the date to 2024-01-15.
    write(AbdataKind::ADR_APO, AbdataOperation::Update, r, "20240115");
    EXPECT_EQ(q("SELECT BEZEICHNUNG || '|' || LAE_APO_IDX || '|' || DATE_CHANGE FROM ABDATA_ADR_APO"),
              "Bayer AG|CH|2024-01-15");
    r.ADR_APO = {"A1", "O'Brien & Co", "", {}};
    write(AbdataKind::ADR_APO, AbdataOperation::Update, r, "20240201");
    // The empty country keeps CH. The apostrophe and ampersand are stored verbatim.
    EXPECT_EQ(q("SELECT BEZEICHNUNG || '|' || LAE_APO_IDX FROM ABDATA_ADR_APO"), "O'Brien & Co|CH");
}

TEST_F(TableWriterTest, ProTypesAreExpandedInTheListedFieldsOnly)
{
    // The fake services supply the code table the writer looks codes up in.
    services_->proTypes = {{"900", "€"}, {"ABC", "Stück"}};
    write(AbdataKind::LAE_APO, AbdataOperation::Insert, country("\\ABC1", "Preis \\900"), "20240101");
    // The key keeps its code while the name is expanded, so only certain columns are expanded.
    EXPECT_EQ(q("SELECT LAE_APO_KEY || '|' || BEZEICHNUNG FROM ABDATA_LAE_APO"), "\\ABC1|Preis €");

    TAbdataRecords p = package("1234567", "20100801", 500);
    p.PAC_APO.KURZNAME.Set("Saft \\ABC");
    p.PAC_APO.EINHEIT.Set("ml \\ABC");
    write(AbdataKind::PAC_APO, AbdataOperation::Insert, p, "20100801");
    // KURZNAME and EINHEIT of a package are expanded.
    EXPECT_EQ(q("SELECT KURZNAME || '|' || EINHEIT FROM ABDATA_PAC_APO"), "Saft Stück|ml Stück");

    // From the cut-over on, EINHEIT and MENGE_PACKUNGSGROESSE of an insert are a single blank.
    TAbdataRecords later = package("7654321", "20100901", 500);
    // Both packages carry EINHEIT "St" and MENGE "20". Under the 20100901 date they are stored as
    // a single blank.
    write(AbdataKind::PAC_APO, AbdataOperation::Insert, later, "20100901");
    EXPECT_EQ(q("SELECT '[' || EINHEIT || '|' || MENGE_PACKUNGSGROESSE || ']' FROM ABDATA_PAC_APO WHERE PZN='7654321'"),
              "[ | ]");
}

TEST_F(TableWriterTest, HistoryUpdateMergesWithTheNewestRow)
{
    // The first insert creates one PAC_APO_MAIN row and one PAC_APO row.
    write(AbdataKind::PAC_APO, AbdataOperation::Insert, package("1234567", "20240101", 500), "20240101");
    EXPECT_EQ(q("SELECT COUNT(*) FROM ABDATA_PAC_APO_MAIN"), "1");

    // The update adds a second row under its own date. Fields it lacks come from the newest row,
    // so KURZNAME "Aspirin" and APO_EK 100 are copied and null LANGNAME stays null.
    write(AbdataKind::PAC_APO, AbdataOperation::Update, packageUpdate("1234567", "20240115", 550), "20240115");
    EXPECT_EQ(q("SELECT COUNT(*) FROM ABDATA_PAC_APO"), "2");
    EXPECT_EQ(q("SELECT KURZNAME || '|' || APO_EK || '|' || APO_VK || '|' || DELETED || '|' || "
                "COALESCE(LANGNAME, 'null') FROM ABDATA_PAC_APO WHERE DATE_CHANGE='2024-01-15'"),
              "Aspirin|100|550|0|null");

    // The same values again: nothing written, but counted.
    const int before = services_->totalRecordCount;
    // The price 550 equals the newest row, so no row is added, yet totalRecordCount still rises by
    // one.
    write(AbdataKind::PAC_APO, AbdataOperation::Update, packageUpdate("1234567", "20240201", 550), "20240201");
    EXPECT_EQ(q("SELECT COUNT(*) FROM ABDATA_PAC_APO"), "2");
    EXPECT_EQ(services_->totalRecordCount, before + 1);

    // Unknown key: nothing.
    write(AbdataKind::PAC_APO, AbdataOperation::Update, packageUpdate("9999999", "20240201", 1), "20240201");
    // An update for PZN 9999999, which has no row, adds nothing and raises nothing.
    EXPECT_EQ(q("SELECT COUNT(*) FROM ABDATA_PAC_APO"), "2");

    // A delete copies the newest row with DELETED 1 under the file's date.
    TAbdataRecords del;
    del.PAC_APO_MAIN.PZN.Set("1234567");
    del.PAC_APO.PZN.Set("1234567");
    // The delete carries only the key. Name and price 550 come from the newest row, with DELETED 1
    // under 2024-03-01.
    write(AbdataKind::PAC_APO, AbdataOperation::Delete, del, "20240301");
    EXPECT_EQ(q("SELECT KURZNAME || '|' || APO_VK || '|' || DELETED FROM ABDATA_PAC_APO WHERE DATE_CHANGE='2024-03-01'"),
              "Aspirin|550|1");
}

TEST_F(TableWriterTest, InsertOntoAnExistingKeyAndDateIsMerged)
{
    // The second insert has the same PZN and date 2024-01-01, so it updates that row instead of
    // adding one.
    write(AbdataKind::PAC_APO, AbdataOperation::Insert, package("1234567", "20240101", 500), "20240101");
    TAbdataRecords again = package("1234567", "20240101", 700);
    // Reset to unassigned, so the stored "Aspirin" stays while APO_VK changes from 500 to 700.
    again.PAC_APO.KURZNAME = {};  // not carried: keeps the stored value
    write(AbdataKind::PAC_APO, AbdataOperation::Insert, again, "20240101");
    EXPECT_EQ(q("SELECT COUNT(*) FROM ABDATA_PAC_APO"), "1");
    EXPECT_EQ(q("SELECT KURZNAME || '|' || APO_VK FROM ABDATA_PAC_APO"), "Aspirin|700");
}

struct VersionCase {
    // The database version the fake reports and the default-GDat setting. expected lists the four
    // columns joined by '|', with 'n' standing for NULL.
    double dbVersion;
    bool defaultGDat;
    const char* expected;  // VERKEHRSSTATUS|GDAT_VERTRIEBSSTATUS|GDAT_VERKEHRSSTATUS|GDAT_PREISE
    friend void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.dbVersion << (c.defaultGDat ? " gdat" : ""); }
};

class PackageColumnsTest : public TableWriterTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(PackageColumnsTest, TrafficColumnsAndGDatDefaultFollowVersionAndIni)
{
    // Both settings change what an insert writes. 1.23 leaves VERKEHRSSTATUS null and 1.24 stores
    // 2. With the default, GDAT_VERTRIEBSSTATUS gets the file date, and from 1.24
    // GDAT_VERKEHRSSTATUS gets it too. GDAT_PREISE stays null in all four cases.
    services_->dbVersion = GetParam().dbVersion;
    services_->useDefaultGDatDate = GetParam().defaultGDat;
    write(AbdataKind::PAC_APO, AbdataOperation::Insert, package("1234567", "20240101", 500), "20240101");
    const char* sql =
        "SELECT COALESCE(VERKEHRSSTATUS, 'n') || '|' || COALESCE(GDAT_VERTRIEBSSTATUS, 'n') || '|' || "
        "COALESCE(GDAT_VERKEHRSSTATUS, 'n') || '|' || COALESCE(GDAT_PREISE, 'n') FROM ABDATA_PAC_APO";
    EXPECT_EQ(q(sql), GetParam().expected);

    // Below 1.24 the merge ignores VERKEHRSSTATUS: an update carrying only it writes nothing.
    TAbdataRecords u = packageUpdate("1234567", "20240115", 500);
    // With APO_VK unassigned, only VERKEHRSSTATUS 9 differs from the newest row. At 1.24 that
    // makes a second row; at 1.23 the merge sees no change and the count stays 1.
    u.PAC_APO.APO_VK = {};
    u.PAC_APO.VERKEHRSSTATUS.Set(9);
    write(AbdataKind::PAC_APO, AbdataOperation::Update, u, "20240115");
    EXPECT_EQ(q("SELECT COUNT(*) FROM ABDATA_PAC_APO"), GetParam().dbVersion >= 1.24 ? "2" : "1");
}

INSTANTIATE_TEST_SUITE_P(Versions, PackageColumnsTest,
                         ::testing::Values(VersionCase{1.23, false, "n|n|n|n"},
                                           VersionCase{1.23, true, "n|2024-01-01|n|n"},
                                           VersionCase{1.24, false, "2|n|n|n"},
                                           VersionCase{1.24, true, "2|2024-01-01|2024-01-01|n"}),
                         tolva::test::namedBy([](const VersionCase& c) {
                             // to_string(1.23) gives "1.230000", so substr(0, 4) keeps "1.23",
                             // plus " GDat" for the default case.
                             return std::to_string(c.dbVersion).substr(0, 4) + (c.defaultGDat ? " GDat" : "");
                         }));

TEST_F(TableWriterTest, TakeOverWritesInsertsIntoTheHistoryTablesReleased)
{
    // When autoVisible is on, a country insert, a package insert and a package update land in the
    // H_ tables with NOT_VISIBLE 0, and the update adds a second history row.
    services_->autoVisible = true;
    write(AbdataKind::LAE_APO, AbdataOperation::Insert, country("D", "Deutschland"), "20240101");
    write(AbdataKind::PAC_APO, AbdataOperation::Insert, package("1234567", "20240101", 500), "20240101");
    write(AbdataKind::PAC_APO, AbdataOperation::Update, packageUpdate("1234567", "20240115", 600), "20240115");
    EXPECT_EQ(q("SELECT COUNT(*) || '/' || SUM(NOT_VISIBLE) FROM H_ABDATA_LAE_APO"), "1/0");
    EXPECT_EQ(q("SELECT COUNT(*) || '/' || SUM(NOT_VISIBLE) FROM H_ABDATA_PAC_APO_MAIN"), "1/0");
    EXPECT_EQ(q("SELECT COUNT(*) || '/' || SUM(NOT_VISIBLE) FROM H_ABDATA_PAC_APO"), "2/0");

    // Without it the view's insert marks the rows as waiting for release.
    services_->autoVisible = false;
    // With autoVisible off, the new row "F" is stored with NOT_VISIBLE 1.
    write(AbdataKind::LAE_APO, AbdataOperation::Insert, country("F", "Frankreich"), "20240101");
    EXPECT_EQ(q("SELECT NOT_VISIBLE FROM H_ABDATA_LAE_APO WHERE LAE_APO_KEY='F'"), "1");
}

TEST_F(TableWriterTest, ValuesAreStoredExactlyWithoutLocaleOrQuoting)
{
    TAbdataRecords r;
    TH3_PREIS& h = r.H3_PREIS;
    h.PZN.Set("1234567");
    h.PZN_PREIS.Set(1.5);
    h.MG_PREIS.Set(0.0123);
    h.KEY_STO_BEZUGSSTOFF.Set("S1");
    // The text looks like SQL but must be stored as written, which shows values are bound as
    // parameters and not spliced into the statement.
    h.BEZUGSTOFF_NAME.Set("Acid' OR '1'='1");
    h.EINHEIT.Set("mg");
    h.BEZUGSTOFFMENGE_PZN.Set(500);
    h.MOLARE_MASSE.SetNull();
    h.KEY_TLG.SetNull();
    h.ZAEHLER_TLUG.SetNull();
    h.KEY_FG.Set("FG1");
    h.ERMITTLUNG_ZG_PREIS.Set(2);
    h.GUELTIG_AB.Set(dateOf("20100901").Value);
    write(AbdataKind::HA3, AbdataOperation::Insert, r, "20100901");
    EXPECT_EQ(q("SELECT BEZUGSTOFF_NAME FROM ABDATA_H3_PREIS"), "Acid' OR '1'='1");
    // The price text is compared with the database's own cast of 1.5, so the check does not depend
    // on locale or a float format. MOLARE_MASSE is NULL and AUTO_ACTION is 1.
    EXPECT_EQ(q("SELECT CAST(PZN_PREIS AS VARCHAR(30)) || '|' || CAST(GUELTIG_AB AS VARCHAR(10)) || '|' || "
                "COALESCE(MOLARE_MASSE, 'NULL') || '|' || AUTO_ACTION FROM ABDATA_H3_PREIS"),
              q("SELECT CAST(CAST(1.5 AS DOUBLE PRECISION) AS VARCHAR(30)) || '|2010-09-01|NULL|1' FROM RDB$DATABASE"));
    // MG_PREIS must equal the literal 0.0123 exactly.
    EXPECT_EQ(q("SELECT COUNT(*) FROM ABDATA_H3_PREIS WHERE MG_PREIS = 0.0123"), "1");
}

TEST_F(TableWriterTest, StatementsArePreparedOncePerText)
{
    // Three packages with distinct PZNs "100", "101" and "102" use the same three statement texts.
    for (int i = 0; i < 3; ++i)
        write(AbdataKind::PAC_APO, AbdataOperation::Insert, package("10" + std::to_string(i), "20240101", 500),
              "20240101");
    const int afterInserts = writer_->PrepareCount();
    // Three prepares for three inserts show each text is prepared once and reused.
    EXPECT_EQ(afterInserts, 3);  // existence query, main insert, insert
    for (int i = 0; i < 3; ++i)
        write(AbdataKind::PAC_APO, AbdataOperation::Update,
              packageUpdate("10" + std::to_string(i), "20240115", 600 + i), "20240115");
    // The three updates prepare three more texts, once each. 3 insert rows plus 3 update rows give
    // 6.
    EXPECT_EQ(writer_->PrepareCount(), afterInserts + 3);  // newest date, newest row, row
    EXPECT_EQ(q("SELECT COUNT(*) FROM ABDATA_PAC_APO"), "6");
}

TEST_F(TableWriterTest, FailedRecordIsRolledBackAndEarlierRecordsStay)
{
    write(AbdataKind::LAE_APO, AbdataOperation::Insert, country("D", "Deutschland"), "20240101");
    // A value longer than its column is refused inside the record, before it is sent, naming its
    // column; the record leaves nothing.
    struct Case {
        std::string key, name, field;
        std::size_t length;
    };
    // Cases: a key of 300 characters, a name of 256, and a key of "D", 65536 blanks and "X" =
    // 65538 characters. Each exception must name its column and report the full length.
    for (const Case& c : {Case{std::string(300, 'K'), "x", "LAE_APO_KEY", 300},
                          Case{"E", std::string(256, 'n'), "BEZEICHNUNG", 256},
                          Case{"D" + std::string(65536, ' ') + "X", "y", "LAE_APO_KEY", 65538}}) {
        try {
            write(AbdataKind::LAE_APO, AbdataOperation::Insert, country(c.key, c.name), "20240101");
            ADD_FAILURE() << c.field << " taken";
        } catch (const AbdataValueTooLong& e) {
            EXPECT_EQ(e.field(), c.field);
            EXPECT_EQ(e.length(), c.length);
        }
        // After each refusal the record's transaction is closed, so nothing of it remains.
        EXPECT_FALSE(services_->MainTransaction().Active());
    }
    // No execute error was shown, because the values were refused before any statement was sent.
    EXPECT_TRUE(services_->executeErrors.empty());
    EXPECT_EQ(q("SELECT COUNT(*) FROM ABDATA_LAE_APO"), "1");
    EXPECT_EQ(q("SELECT BEZEICHNUNG FROM ABDATA_LAE_APO"), "Deutschland");
    // The writer goes on afterwards.
    write(AbdataKind::LAE_APO, AbdataOperation::Insert, country("F", "Frankreich"), "20240101");
    EXPECT_EQ(q("SELECT COUNT(*) FROM ABDATA_LAE_APO"), "2");
}

// A lost connection at the n-th statement of a record repeats the whole record after reconnecting.
TEST_F(TableWriterTest, LostConnectionRepeatsTheWholeRecord)
{
    // The insert runs before the hook is set, so only the update's statements are counted.
    write(AbdataKind::PAC_APO, AbdataOperation::Insert, package("1234567", "20240101", 500), "20240101");
    services_->showMemo = true;
    int statement = 0;
    services_->onMemo = [&](const std::string& text) {
        // Counts statements by their leading text and drops the connection at the third one.
        if (text.rfind("Update or Insert", 0) == 0 || text.rfind("Select", 0) == 0 || text.rfind("SELECT", 0) == 0)
            if (++statement == 3) services_->killMainAttachment();
    };
    // Newest date, newest row, then the row query: the third statement meets the lost connection.
    write(AbdataKind::PAC_APO, AbdataOperation::Update, packageUpdate("1234567", "20240115", 650), "20240115");
    // One reconnect, at least one shown error, and the record is repeated from its start. Two rows
    // remain, with price 650.
    EXPECT_EQ(services_->connectCalls, 1);
    EXPECT_GE(services_->executeErrors.size(), 1u);
    EXPECT_EQ(q("SELECT COUNT(*) FROM ABDATA_PAC_APO"), "2");
    EXPECT_EQ(q("SELECT APO_VK FROM ABDATA_PAC_APO WHERE DATE_CHANGE='2024-01-15'"), "650");
    // The repeated record is counted once: insert plus update gives 2.
    EXPECT_EQ(services_->totalRecordCount, 2);
}

// The memo shows each statement with its values before it runs, and after a failed statement the
// same text again, values included, so that the operator sees what was refused.
TEST_F(TableWriterTest, MemoShowsTheValuesBeforeAndAfterAFailedStatement)
{
    services_->showMemo = true;
    // The 300-character name is more than the name column holds.
    const std::string tooLong(300, 'x');  // the name column holds 255
    EXPECT_THROW(write(AbdataKind::LAE_APO, AbdataOperation::Insert, country("D", tooLong), "20240101"),
                 AbdataValueTooLong);
    ASSERT_GE(services_->memoTexts.size(), 3u);
    const std::vector<std::string>& m = services_->memoTexts;
    // The first memo entry is the key's existence query with the key as Param 0.
    EXPECT_EQ(m[0].rfind("SELECT LAE_APO_KEY", 0), 0u) << m[0];
    EXPECT_NE(m[0].find("Param 0 = D"), std::string::npos) << m[0];
    // The insert is the second-to-last entry, and the last entry repeats it exactly after the
    // refusal, values included.
    const std::string& insert = m[m.size() - 2];
    EXPECT_EQ(insert.rfind("Update or Insert into ABDATA_LAE_APO", 0), 0u) << insert;
    for (const std::string& value : {std::string("Param 0 = D"), "Param 1 = " + tooLong, std::string("Param 2 = 2024-01-01")})
        EXPECT_NE(insert.find(value), std::string::npos) << value;
    EXPECT_EQ(m.back(), insert);
}

TEST_F(TableWriterTest, EleventhLostConnectionIsRaised)
{
    services_->showMemo = true;
    // Once per connection: the first statement of every attempt loses it.
    int killedFor = -1;
    // connectCalls changes with each reconnect, so the hook drops the connection once per attempt,
    // at the attempt's first statement.
    services_->onMemo = [&](const std::string&) {
        if (killedFor == services_->connectCalls) return;
        killedFor = services_->connectCalls;
        services_->killMainAttachment();
    };
    try {
        write(AbdataKind::LAE_APO, AbdataOperation::Insert, country("D", "Deutschland"), "20240101");
        FAIL() << "the record was written although every attempt lost the connection";
    } catch (const db::DbError& e) {
        EXPECT_TRUE(e.isConnectionLost()) << e.what();
    }
    // After ten reconnects, the loss on the eleventh attempt is raised as a DbError with
    // isConnectionLost.
    EXPECT_EQ(services_->connectCalls, 10);
    // The hook is cleared and the connection restored by hand, so the final count query can run.
    // No row was written.
    services_->onMemo = nullptr;
    std::string error;
    ASSERT_TRUE(services_->ConnectDatabase(services_->MainDatabase(), error)) << error;
    EXPECT_EQ(q("SELECT COUNT(*) FROM ABDATA_LAE_APO"), "0");
}

// A lost connection met by the start or the commit of a record's transaction is shown like one
// met by a statement, and the record is repeated.
TEST_F(TableWriterTest, LostConnectionAtStartOrCommitIsShownAndRepeated)
{
    // Runs once with the connection lost before the record starts and once at its first statement
    // count. Counters and errors are reset per pass, and the keys S and C keep each pass's row
    // apart.
    for (const bool atCommit : {false, true}) {
        SCOPED_TRACE(atCommit ? "commit" : "start");
        services_->connectCalls = 0;
        services_->executeErrors.clear();
        bool killed = false;
        // In commit mode the first onStatementCount call drops the connection. killed then stays
        // true, so it happens only once.
        services_->onStatementCount = [&](int) {
            if (atCommit && !killed) services_->killMainAttachment();
            killed = true;
        };
        if (!atCommit) services_->killMainAttachment();
        const std::string key = atCommit ? "C" : "S";
        write(AbdataKind::LAE_APO, AbdataOperation::Insert, country(key, "Land"), "20240101");
        // Either way there is one reconnect and one shown error, and the record is written once.
        EXPECT_EQ(services_->connectCalls, 1);
        ASSERT_EQ(services_->executeErrors.size(), 1u);
        EXPECT_EQ(q("SELECT COUNT(*) FROM ABDATA_LAE_APO WHERE LAE_APO_KEY = '" + key + "'"), "1");
    }
}

// A reconnect that fails for good raises the connection's own error, shown like a failed
// statement, instead of the repeat failing on a closed database.
TEST_F(TableWriterTest, FailedReconnectRaisesTheConnectionsError)
{
    services_->showMemo = true;
    // Every reconnect fails with this message, and the connection is dropped at the first memo
    // entry.
    services_->connectFailure = "server gone away";
    bool killed = false;
    services_->onMemo = [&](const std::string&) {
        if (!killed) services_->killMainAttachment();
        killed = true;
    };
    try {
        write(AbdataKind::LAE_APO, AbdataOperation::Insert, country("D", "Deutschland"), "20240101");
        FAIL() << "the record was written without a connection";
    } catch (const db::DbError& e) {
        // The raised error carries the reconnect's message together with the statement text on
        // ABDATA_LAE_APO.
        EXPECT_EQ(e.engineMessage(), "server gone away");
        EXPECT_NE(e.sql().find("ABDATA_LAE_APO"), std::string::npos) << e.sql();
    }
    EXPECT_EQ(services_->connectCalls, 1);
    // The lost connection and the failed reconnect were both shown.
    ASSERT_EQ(services_->executeErrors.size(), 2u);
    EXPECT_NE(services_->executeErrors[1].find("ABDATA_LAE_APO"), std::string::npos);
    EXPECT_EQ(q("SELECT COUNT(*) FROM ABDATA_LAE_APO"), "0");
}

// ---- Values written by insert, update and delete on later dates ----

// A record of the kind as a parser hands it over: its date field holds the file date.
TAbdataRecords dated(AbdataKind kind, TAbdataRecords r, const char* date)
{
    // The date rules for the kind write the file date into the record's date field, e.g.
    // DATE_CHANGE or GUELTIG_AB.
    rulesFor(kind, dateOf(date)).setFileDate(r, dateOf(date));
    return r;
}

struct ValueCase {
    // Three fill functions build the insert, the update or re-insert of 2024-01-15, and the delete
    // of 2024-02-01. The select must return every row, oldest first, as columns joined by '|' and
    // rows by ';'.
    const char* name;
    AbdataKind kind;
    std::function<void(TAbdataRecords&)> insert, update, remove;
    const char* select;  // every row of the table, oldest first
    const char* afterInsert;
    const char* afterUpdate;  // 15.01.
    const char* afterDelete;  // 01.02.
    AbdataOperation second = AbdataOperation::Update;  // what the delivery of the 15th says of the key
    friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }
};

class WriterValueTest : public TableWriterTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(WriterValueTest, UpdateAndDeleteOnLaterDatesWriteTheseValues)
{
    const ValueCase& c = GetParam();
    // Fills a fresh record, stamps the file date into it, and writes it under the same date.
    auto step = [&](AbdataOperation op, const std::function<void(TAbdataRecords&)>& fill, const char* date) {
        TAbdataRecords r;
        fill(r);
        write(c.kind, op, dated(c.kind, r, date), date);
    };
    step(AbdataOperation::Insert, c.insert, "20240101");
    EXPECT_EQ(services_->rows(c.select), c.afterInsert);
    step(c.second, c.update, "20240115");
    EXPECT_EQ(services_->rows(c.select), c.afterUpdate);
    step(AbdataOperation::Delete, c.remove, "20240201");
    EXPECT_EQ(services_->rows(c.select), c.afterDelete);
}

// The one-row-per-key kinds (DAR, LAE, ADR, WAR) change their single row in place. The other kinds
// add a row per date, and the delete copies the newest values with DELETED 1. Empty or unassigned
// fields keep their earlier values, e.g. KURZFORM "Tbl".
INSTANTIATE_TEST_SUITE_P(
    Kinds, WriterValueTest,
    ::testing::Values(
        ValueCase{"DAR_APO", AbdataKind::DAR_APO,
                  [](TAbdataRecords& r) { r.DAR_APO = {"TAB", "Tbl", "Tablette", {}}; },
                  [](TAbdataRecords& r) { r.DAR_APO = {"TAB", "", "Filmtablette", {}}; },
                  [](TAbdataRecords& r) { r.DAR_APO.DAR_APO_KEY = "TAB"; },
                  "SELECT DAR_APO_KEY, KURZFORM, BEZEICHNUNG, DATE_CHANGE, DELETED FROM ABDATA_DAR_APO",
                  "TAB|Tbl|Tablette|2024-01-01|0", "TAB|Tbl|Filmtablette|2024-01-15|0",
                  "TAB|Tbl|Filmtablette|2024-02-01|1"},
        ValueCase{"LAE_APO", AbdataKind::LAE_APO, [](TAbdataRecords& r) { r.LAE_APO = {"D", "Deutschland", {}}; },
                  [](TAbdataRecords& r) { r.LAE_APO = {"D", "Deutschland (DE)", {}}; },
                  [](TAbdataRecords& r) { r.LAE_APO.LAE_APO_KEY = "D"; },
                  "SELECT LAE_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED FROM ABDATA_LAE_APO",
                  "D|Deutschland|2024-01-01|0", "D|Deutschland (DE)|2024-01-15|0", "D|Deutschland (DE)|2024-02-01|1"},
        ValueCase{"ADR_APO", AbdataKind::ADR_APO, [](TAbdataRecords& r) { r.ADR_APO = {"A1", "Hersteller", "D", {}}; },
                  [](TAbdataRecords& r) { r.ADR_APO = {"A1", "", "A", {}}; },
                  [](TAbdataRecords& r) { r.ADR_APO.ADR_APO_KEY = "A1"; },
                  "SELECT ADR_APO_KEY, BEZEICHNUNG, LAE_APO_IDX, DATE_CHANGE, DELETED FROM ABDATA_ADR_APO",
                  "A1|Hersteller|D|2024-01-01|0", "A1|Hersteller|A|2024-01-15|0", "A1|Hersteller|A|2024-02-01|1"},
        ValueCase{"WAR_APO", AbdataKind::WAR_APO,
                  [](TAbdataRecords& r) { r.WAR_APO = {"W1", "Schmerzmittel", {}}; },
                  [](TAbdataRecords& r) { r.WAR_APO = {"W1", "Analgetika", {}}; },
                  [](TAbdataRecords& r) { r.WAR_APO.WAR_APO_KEY = "W1"; },
                  "SELECT WAR_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED FROM ABDATA_WAR_APO",
                  "W1|Schmerzmittel|2024-01-01|0", "W1|Analgetika|2024-01-15|0", "W1|Analgetika|2024-02-01|1"},
        // A key the database has already, delivered as an insert: it is updated in place.
        ValueCase{"WAR_APO_InsertedAgain", AbdataKind::WAR_APO,
                  [](TAbdataRecords& r) { r.WAR_APO = {"W2", "Verbandstoffe", {}}; },
                  [](TAbdataRecords& r) { r.WAR_APO = {"W2", "Verbandmittel", {}}; },
                  [](TAbdataRecords& r) { r.WAR_APO.WAR_APO_KEY = "W2"; },
                  "SELECT WAR_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED FROM ABDATA_WAR_APO",
                  "W2|Verbandstoffe|2024-01-01|0", "W2|Verbandmittel|2024-01-15|0", "W2|Verbandmittel|2024-02-01|1",
                  AbdataOperation::Insert},
        ValueCase{"PAC_APO", AbdataKind::PAC_APO,
                  [](TAbdataRecords& r) {
                      r.PAC_APO_MAIN.PZN.Set("1234567");
                      r.PAC_APO.PZN.Set("1234567");
                      r.PAC_APO.KURZNAME.Set("Aspirin");
                      r.PAC_APO.APO_VK.Set(500);
                  },
                  [](TAbdataRecords& r) {
                      r.PAC_APO_MAIN.PZN.Set("1234567");
                      r.PAC_APO.PZN.Set("1234567");
                      r.PAC_APO.APO_VK.Set(550);
                  },
                  [](TAbdataRecords& r) {
                      // The delete carries only the key, so KURZNAME and price 550 come from the
                      // newest row.
                      r.PAC_APO_MAIN.PZN.Set("1234567");
                      r.PAC_APO.PZN.Set("1234567");
                  },
                  "SELECT PZN, KURZNAME, APO_VK, DATE_CHANGE, DELETED FROM ABDATA_PAC_APO ORDER BY DATE_CHANGE",
                  "1234567|Aspirin|500|2024-01-01|0", "1234567|Aspirin|500|2024-01-01|0;1234567|Aspirin|550|2024-01-15|0",
                  "1234567|Aspirin|500|2024-01-01|0;1234567|Aspirin|550|2024-01-15|0;1234567|Aspirin|550|2024-02-01|1"},
        ValueCase{"PGR2_APO", AbdataKind::PGR2_APO,
                  [](TAbdataRecords& r) {
                      r.PGR2_APO.PZN.Set("P1");
                      r.PGR2_APO.EINHEIT.Set("St");
                      r.PGR2_APO.TYP.Set(1);
                      r.PGR2_APO.MENGE_PACKUNGSGROESSE.Set("20");
                  },
                  [](TAbdataRecords& r) {
                      r.PGR2_APO.PZN.Set("P1");
                      r.PGR2_APO.TYP.Set(1);
                      r.PGR2_APO.MENGE_PACKUNGSGROESSE.Set("50");
                  },
                  [](TAbdataRecords& r) { r.PGR2_APO.PZN.Set("P1"); },
                  "SELECT PZN, EINHEIT, TYP, MENGE_PACKUNGSGROESSE, DATE_CHANGE, DELETED FROM ABDATA_PGR2_APO "
                  "ORDER BY DATE_CHANGE, TYP",
                  "P1|St|1|20|2024-01-01|0", "P1|St|1|20|2024-01-01|0;P1|St|1|50|2024-01-15|0",
                  "P1|St|1|20|2024-01-01|0;P1|St|1|50|2024-01-15|0;P1|St|1|50|2024-02-01|1"},
        ValueCase{"HA3", AbdataKind::HA3,
                  [](TAbdataRecords& r) {
                      TH3_PREIS& h = r.H3_PREIS;
                      h.PZN.Set("H1");
                      h.PZN_PREIS.Set(12.5);
                      h.MG_PREIS.Set(0.03125);
                      h.KEY_STO_BEZUGSSTOFF.Set("S1");
                      h.BEZUGSTOFF_NAME.Set("Ibuprofen");
                      h.EINHEIT.Set("mg");
                      h.BEZUGSTOFFMENGE_PZN.Set(400);
                      h.MOLARE_MASSE.SetNull();
                      h.KEY_TLG.Set("T1");
                      h.ZAEHLER_TLUG.Set("01");
                      h.KEY_FG.Set("F1");
                      h.ERMITTLUNG_ZG_PREIS.Set(2);
                  },
                  [](TAbdataRecords& r) {
                      r.H3_PREIS.PZN.Set("H1");
                      r.H3_PREIS.PZN_PREIS.Set(13.75);
                      r.H3_PREIS.MOLARE_MASSE.Set(206.28);
                      // SetNull replaces the stored T1 with NULL in the new row, while unassigned
                      // fields such as MG_PREIS are copied.
                      r.H3_PREIS.KEY_TLG.SetNull();
                  },
                  [](TAbdataRecords& r) { r.H3_PREIS.PZN.Set("H1"); },
                  "SELECT PZN, PZN_PREIS, MG_PREIS, KEY_STO_BEZUGSSTOFF, BEZUGSTOFF_NAME, EINHEIT, "
                  "BEZUGSTOFFMENGE_PZN, MOLARE_MASSE, KEY_TLG, ZAEHLER_TLUG, KEY_FG, ERMITTLUNG_ZG_PREIS, GUELTIG_AB, "
                  "DELETED, AUTO_ACTION FROM ABDATA_H3_PREIS ORDER BY GUELTIG_AB",
                  "H1|12.5|0.03125|S1|Ibuprofen|mg|400|NULL|T1|01|F1|2|2024-01-01|0|1",
                  "H1|12.5|0.03125|S1|Ibuprofen|mg|400|NULL|T1|01|F1|2|2024-01-01|0|1;"
                  "H1|13.75|0.03125|S1|Ibuprofen|mg|400|206.28|NULL|01|F1|2|2024-01-15|0|1",
                  "H1|12.5|0.03125|S1|Ibuprofen|mg|400|NULL|T1|01|F1|2|2024-01-01|0|1;"
                  "H1|13.75|0.03125|S1|Ibuprofen|mg|400|206.28|NULL|01|F1|2|2024-01-15|0|1;"
                  "H1|13.75|0.03125|S1|Ibuprofen|mg|400|206.28|NULL|01|F1|2|2024-02-01|1|1"},
        ValueCase{"FG_HA3", AbdataKind::FG_HA3,
                  [](TAbdataRecords& r) {
                      r.H3_FAM_GRUPPE.KEY_FG.Set("F1");
                      r.H3_FAM_GRUPPE.FAKTOR_VERWURFSLIMIT.Set(1.5);
                  },
                  [](TAbdataRecords& r) {
                      r.H3_FAM_GRUPPE.KEY_FG.Set("F1");
                      r.H3_FAM_GRUPPE.FAKTOR_VERWURFSLIMIT.Set(2.25);
                  },
                  [](TAbdataRecords& r) { r.H3_FAM_GRUPPE.KEY_FG.Set("F1"); },
                  "SELECT KEY_FG, FAKTOR_VERWURFSLIMIT, DATE_CHANGE, DELETED FROM ABDATA_H3_FAM_GRUPPE "
                  "ORDER BY DATE_CHANGE",
                  "F1|1.5|2024-01-01|0", "F1|1.5|2024-01-01|0;F1|2.25|2024-01-15|0",
                  "F1|1.5|2024-01-01|0;F1|2.25|2024-01-15|0;F1|2.25|2024-02-01|1"},
        ValueCase{"TLG_HA3", AbdataKind::TLG_HA3,
                  [](TAbdataRecords& r) {
                      r.H3_TL_GRUPPE.KEY_TLG.Set("T1");
                      r.H3_TL_GRUPPE.ZAEHLER_TLUG.Set("01");
                      r.H3_TL_GRUPPE.EINHEIT_ABGETEILT.Set(10.5);
                      r.H3_TL_GRUPPE.MG_PREIS.Set(0.125);
                  },
                  [](TAbdataRecords& r) {
                      r.H3_TL_GRUPPE.KEY_TLG.Set("T1");
                      r.H3_TL_GRUPPE.ZAEHLER_TLUG.Set("01");
                      r.H3_TL_GRUPPE.MG_PREIS.Set(0.5);
                  },
                  [](TAbdataRecords& r) {
                      r.H3_TL_GRUPPE.KEY_TLG.Set("T1");
                      r.H3_TL_GRUPPE.ZAEHLER_TLUG.Set("01");
                  },
                  "SELECT KEY_TLG, ZAEHLER_TLUG, EINHEIT_ABGETEILT, MG_PREIS, DATE_CHANGE, DELETED "
                  "FROM ABDATA_H3_TL_GRUPPE ORDER BY DATE_CHANGE",
                  "T1|01|10.5|0.125|2024-01-01|0", "T1|01|10.5|0.125|2024-01-01|0;T1|01|10.5|0.5|2024-01-15|0",
                  "T1|01|10.5|0.125|2024-01-01|0;T1|01|10.5|0.5|2024-01-15|0;T1|01|10.5|0.5|2024-02-01|1"}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

// A package with two TYP rows: an update of one TYP merges with that TYP's own row; an update
// without TYP and a delete of the PZN apply to every TYP, each with its own values.
TEST_F(TableWriterTest, PackageSizesAreMatchedOnPznAndTyp)
{
    // A null pointer leaves that field unassigned, so it is merged from the TYP's newest row.
    auto size = [](int typ, const char* einheit, const char* menge) {
        TAbdataRecords r;
        r.PGR2_APO.PZN.Set("P1");
        r.PGR2_APO.TYP.Set(typ);
        if (einheit) r.PGR2_APO.EINHEIT.Set(einheit);
        if (menge) r.PGR2_APO.MENGE_PACKUNGSGROESSE.Set(menge);
        return r;
    };
    const char* select =
        "SELECT TYP, EINHEIT, MENGE_PACKUNGSGROESSE, DATE_CHANGE, DELETED FROM ABDATA_PGR2_APO ORDER BY DATE_CHANGE, TYP";
    write(AbdataKind::PGR2_APO, AbdataOperation::Insert, dated(AbdataKind::PGR2_APO, size(1, "St", "20"), "20240101"),
          "20240101");
    write(AbdataKind::PGR2_APO, AbdataOperation::Insert, dated(AbdataKind::PGR2_APO, size(2, "ml", "100"), "20240101"),
          "20240101");
    // Only TYP 1 changes: MENGE 30 with EINHEIT "St" taken from TYP 1's own row, not TYP 2's "ml".
    write(AbdataKind::PGR2_APO, AbdataOperation::Update, dated(AbdataKind::PGR2_APO, size(1, nullptr, "30"), "20240115"),
          "20240115");
    EXPECT_EQ(services_->rows(select), "1|St|20|2024-01-01|0;2|ml|100|2024-01-01|0;1|St|30|2024-01-15|0");

    // The same values for TYP 2 once more: nothing to write.
    write(AbdataKind::PGR2_APO, AbdataOperation::Update, dated(AbdataKind::PGR2_APO, size(2, nullptr, "100"), "20240120"),
          "20240120");
    // TYP 2 with MENGE 100 equals its newest row, so nothing is added.
    EXPECT_EQ(services_->rows(select), "1|St|20|2024-01-01|0;2|ml|100|2024-01-01|0;1|St|30|2024-01-15|0");

    // An update without TYP applies to each TYP, merged with that TYP's own newest row.
    TAbdataRecords anyTyp;
    // With no TYP and only EINHEIT "Pck", each TYP gets a new row: TYP 1 keeps 30 and TYP 2 keeps
    // 100.
    anyTyp.PGR2_APO.PZN.Set("P1");
    anyTyp.PGR2_APO.EINHEIT.Set("Pck");
    write(AbdataKind::PGR2_APO, AbdataOperation::Update, dated(AbdataKind::PGR2_APO, anyTyp, "20240125"), "20240125");
    EXPECT_EQ(services_->rows(select), "1|St|20|2024-01-01|0;2|ml|100|2024-01-01|0;1|St|30|2024-01-15|0;"
                                       "1|Pck|30|2024-01-25|0;2|Pck|100|2024-01-25|0");

    TAbdataRecords del;
    del.PGR2_APO.PZN.Set("P1");
    // The delete of the PZN adds a DELETED 1 copy for each TYP under 2024-02-01.
    write(AbdataKind::PGR2_APO, AbdataOperation::Delete, dated(AbdataKind::PGR2_APO, del, "20240201"), "20240201");
    EXPECT_EQ(services_->rows(select), "1|St|20|2024-01-01|0;2|ml|100|2024-01-01|0;1|St|30|2024-01-15|0;"
                                       "1|Pck|30|2024-01-25|0;2|Pck|100|2024-01-25|0;1|Pck|30|2024-02-01|1;"
                                       "2|Pck|100|2024-02-01|1");
}

// An update or delete whose key has no row writes nothing, in every history table; each is noted
// with its kind and key, so that the run counts and shows it.
TEST_F(TableWriterTest, UpdatesAndDeletesOfUnknownKeysWriteNothingAndAreNoted)
{
    TAbdataRecords size;
    size.PGR2_APO.PZN.Set("P1");
    size.PGR2_APO.TYP.Set(1);
    size.PGR2_APO.EINHEIT.Set("St");
    size.PGR2_APO.MENGE_PACKUNGSGROESSE.Set("20");
    write(AbdataKind::PGR2_APO, AbdataOperation::Insert, dated(AbdataKind::PGR2_APO, size, "20240101"), "20240101");
    // The insert of P1 with TYP 1 notes no key.
    EXPECT_TRUE(writer_->UnknownKeys().empty());

    TAbdataRecords otherTyp;
    otherTyp.PGR2_APO.PZN.Set("P1");
    otherTyp.PGR2_APO.TYP.Set(2);
    otherTyp.PGR2_APO.MENGE_PACKUNGSGROESSE.Set("50");
    // P1 exists only with TYP 1, so this TYP 2 update counts as unknown.
    write(AbdataKind::PGR2_APO, AbdataOperation::Update, dated(AbdataKind::PGR2_APO, otherTyp, "20240115"), "20240115");
    TAbdataRecords unknownPackage;
    unknownPackage.PGR2_APO.PZN.Set("P9");
    write(AbdataKind::PGR2_APO, AbdataOperation::Delete, dated(AbdataKind::PGR2_APO, unknownPackage, "20240115"),
          "20240115");
    write(AbdataKind::PAC_APO, AbdataOperation::Update, packageUpdate("0815", "20240115", 999), "20240115");
    TAbdataRecords group;
    group.H3_TL_GRUPPE.KEY_TLG.Set("T9");
    group.H3_TL_GRUPPE.ZAEHLER_TLUG.Set("01");
    write(AbdataKind::TLG_HA3, AbdataOperation::Delete, dated(AbdataKind::TLG_HA3, group, "20240115"), "20240115");

    EXPECT_EQ(services_->rows("SELECT PZN, TYP, MENGE_PACKUNGSGROESSE, DATE_CHANGE FROM ABDATA_PGR2_APO"),
              "P1|1|20|2024-01-01");
    EXPECT_EQ(q("SELECT COUNT(*) FROM ABDATA_PAC_APO"), "0");
    EXPECT_EQ(q("SELECT COUNT(*) FROM ABDATA_H3_TL_GRUPPE"), "0");
    // Entries are noted in call order with the kind, the operation and every key part. A missing
    // TYP is noted as NULL.
    EXPECT_EQ(writer_->UnknownKeys(),
              (std::vector<std::string>{"PGR2_APO update PZN P1 TYP 2", "PGR2_APO delete PZN P9 TYP NULL",
                                        "PAC_APO update PZN 0815", "TLG_HA3 delete KEY_TLG T9 ZAEHLER_TLUG 01"}));
    // ClearUnknownKeys empties the list.
    writer_->ClearUnknownKeys();
    EXPECT_TRUE(writer_->UnknownKeys().empty());
}

// The one-row-per-key tables: an update or delete whose key has no row changes nothing and fails
// nothing, and is noted as in the history tables; one whose key has its row (also a deleted row,
// also one with nothing left to change) is not.
TEST_F(TableWriterTest, UnknownKeysOfTheSimpleTablesAreNoted)
{
    // Runs once with autoVisible off and once with it on. The history table and the noted keys are
    // cleared first, so each pass starts empty.
    for (const bool autoVisible : {false, true}) {
        SCOPED_TRACE(autoVisible ? "taken over at once" : "for review");
        services_->autoVisible = autoVisible;
        services_->execCommitted("DELETE FROM H_ABDATA_LAE_APO");
        writer_->ClearUnknownKeys();
        write(AbdataKind::LAE_APO, AbdataOperation::Insert, country("D", "Deutschland"), "20240101");
        // An unchanged update, a second delete, and an update of the deleted row all hit the
        // existing row, so none is noted.
        write(AbdataKind::LAE_APO, AbdataOperation::Update, country("D", "Deutschland"), "20240101");
        write(AbdataKind::LAE_APO, AbdataOperation::Delete, country("D", ""), "20240115");
        write(AbdataKind::LAE_APO, AbdataOperation::Delete, country("D", ""), "20240115");
        write(AbdataKind::LAE_APO, AbdataOperation::Update, country("D", ""), "20240201");
        EXPECT_TRUE(writer_->UnknownKeys().empty());

        TAbdataRecords r;
        // r is reused, and only the sub-record of the kind passed to write matters for each call.
        r.ADR_APO = {"A9", "Niemand", "D", {}};
        write(AbdataKind::ADR_APO, AbdataOperation::Update, r, "20240201");
        r.DAR_APO = {"T9", "Tbl.", "", {}};
        write(AbdataKind::DAR_APO, AbdataOperation::Delete, r, "20240201");
        r.WAR_APO = {"W9", "", {}};
        write(AbdataKind::WAR_APO, AbdataOperation::Update, r, "20240201");
        write(AbdataKind::LAE_APO, AbdataOperation::Delete, country("X", ""), "20240201");
        EXPECT_EQ(writer_->UnknownKeys(),
                  (std::vector<std::string>{"ADR_APO update ADR_APO_KEY A9", "DAR_APO delete DAR_APO_KEY T9",
                                            "WAR_APO update WAR_APO_KEY W9", "LAE_APO delete LAE_APO_KEY X"}));
        // The final update of the deleted row left DELETED 0 and date 2024-02-01, while the name
        // stayed.
        EXPECT_EQ(services_->rows("SELECT LAE_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED FROM ABDATA_LAE_APO"),
                  "D|Deutschland|2024-02-01|0");
        // The unknown keys wrote nothing in the other three tables.
        EXPECT_EQ(q("SELECT (SELECT COUNT(*) FROM ABDATA_ADR_APO) + (SELECT COUNT(*) FROM ABDATA_DAR_APO) + "
                    "(SELECT COUNT(*) FROM ABDATA_WAR_APO) FROM RDB$DATABASE"),
                  "0");
    }
}

// With a whole-file transaction nothing is committed by the writer: a rollback leaves none of the
// records, a commit all of them.
TEST_F(TableWriterTest, WholeFileTransactionLeavesTheCommitToTheCaller)
{
    // In this mode the writer leaves the commit to the caller, so the caller's rollback removes
    // both rows.
    writer_->SetWholeFileTransaction(true);
    write(AbdataKind::LAE_APO, AbdataOperation::Insert, country("D", "Deutschland"), "20240101");
    write(AbdataKind::LAE_APO, AbdataOperation::Insert, country("F", "Frankreich"), "20240101");
    services_->MainTransaction().Rollback();
    EXPECT_EQ(q("SELECT COUNT(*) FROM ABDATA_LAE_APO"), "0");

    write(AbdataKind::LAE_APO, AbdataOperation::Insert, country("D", "Deutschland"), "20240101");
    // After a commit by the caller, the row remains.
    services_->MainTransaction().Commit();
    EXPECT_EQ(services_->rows("SELECT LAE_APO_KEY, BEZEICHNUNG FROM ABDATA_LAE_APO"), "D|Deutschland");
}

// ---- Parser and writer together, over generated deliveries ----

struct DeliveryCase {
    const char* kind;
    const char* table;
    friend void PrintTo(const DeliveryCase& c, std::ostream* os) { *os << c.kind; }
};

class DeliveryImportTest : public TableWriterTest, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(DeliveryImportTest, EveryKindImportsItsInsertsAndUpdates)
{
    testing::TempDir files;
    tools::DeliveryOptions o;
    o.kindName = GetParam().kind;
    o.inserts = 12;
    o.updates = 4;
    o.deletes = 2;
    o.validDate = "20240101";
    const auto path = tools::writeDelivery(files.path(), o);
    const AbdataKind kind = *kindFromName(GetParam().kind);
    ASSERT_TRUE(ParseAbdataFile(kind, path, "t", dateOf("20240101"), *writer_));
    // 12 inserts + 4 updates + 2 deletes: each of the 18 records is counted.
    EXPECT_EQ(services_->totalRecordCount, 18);
    EXPECT_NE(q(std::string("SELECT COUNT(*) FROM ") + GetParam().table), "0");
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeliveryImportTest,
                         ::testing::Values(DeliveryCase{"LAE_APO", "ABDATA_LAE_APO"},
                                           DeliveryCase{"ADR_APO", "ABDATA_ADR_APO"},
                                           DeliveryCase{"DAR_APO", "ABDATA_DAR_APO"},
                                           DeliveryCase{"WAR_APO", "ABDATA_WAR_APO"},
                                           DeliveryCase{"PAC_APO", "ABDATA_PAC_APO"},
                                           DeliveryCase{"PGR2_APO", "ABDATA_PGR2_APO"},
                                           DeliveryCase{"HA3", "ABDATA_H3_PREIS"},
                                           DeliveryCase{"FG_HA3", "ABDATA_H3_FAM_GRUPPE"},
                                           DeliveryCase{"TLG_HA3", "ABDATA_H3_TL_GRUPPE"}),
                         tolva::test::namedByMember(&DeliveryCase::kind));

// The same delivery imported a second time changes no row of its table.
TEST_P(DeliveryImportTest, ImportingTheSameFileTwiceChangesNothing)
{
    testing::TempDir files;
    tools::DeliveryOptions o;
    o.kindName = GetParam().kind;
    o.inserts = 12;
    o.updates = 4;
    o.deletes = 2;
    o.interleave = true;
    o.validDate = "20240101";
    const auto path = tools::writeDelivery(files.path(), o);
    const AbdataKind kind = *kindFromName(GetParam().kind);
    // Ordering by the first three columns fixes the row order, so the two reads can be compared as
    // text.
    const std::string select = std::string("SELECT * FROM ") + GetParam().table + " ORDER BY 1, 2, 3";
    ASSERT_TRUE(ParseAbdataFile(kind, path, "t", dateOf("20240101"), *writer_));
    const std::string first = services_->rows(select);
    ASSERT_FALSE(first.empty());
    // Importing the same file a second time must leave every row as the first import left it.
    ASSERT_TRUE(ParseAbdataFile(kind, path, "t", dateOf("20240101"), *writer_));
    EXPECT_EQ(services_->rows(select), first);
}

TEST_F(TableWriterTest, FaultInTheFileKeepsTheRecordsBeforeIt)
{
    testing::TempDir files;
    tools::DeliveryOptions o;
    o.kindName = "PAC_APO";
    o.inserts = 6;
    o.fault = tools::Fault::EmptyRequiredField;
    o.faultAt = 4;
    const auto path = tools::writeDelivery(files.path(), o);
    // The empty required field at index 4 stops the parse with false.
    EXPECT_FALSE(ParsePAC_APO(path, "t", dateOf("20240101"), *writer_));
    // The four packages before the fault are stored.
    EXPECT_EQ(q("SELECT COUNT(*) FROM ABDATA_PAC_APO"), "4");
    // No ABDATA_VERSION row exists after the failed file.
    EXPECT_EQ(q("SELECT COUNT(*) FROM ABDATA_VERSION"), "0");
}

}  // namespace
}  // namespace tolva::abdata

namespace tolva::abdata {
namespace {

// A Windows-1252 file with LF-only line ends and a euro ProType code reaches the table expanded.
TEST_F(TableWriterTest, Win1252FileWithProTypeCodesIsStoredExpanded)
{
    services_->proTypes = {{"900", "€"}};
    testing::TempDir files;
    // The fixture is written with LF-only line ends, and the record's name carries the \900 code.
    const auto path = testing::writeFixture(files.path(), "LAE_APO.UPD",
                                            {"00K", "01LAE_APO", "02UPD", "0320240101", "0420231215", "06Titel",
                                             "00I", "01D", "02Größe \\900 5", "00E"},
                                            /*lfOnly=*/true);
    ASSERT_TRUE(ParseLAE_APO(path, "Titel", dateOf("20240101"), *writer_));
    // The umlaut survives and the code is expanded to the euro sign from the fake's code table.
    EXPECT_EQ(q("SELECT BEZEICHNUNG FROM ABDATA_LAE_APO WHERE LAE_APO_KEY='D'"), "Größe € 5");
}

}  // namespace
}  // namespace tolva::abdata
