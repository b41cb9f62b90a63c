// The first full import and the index statistics on real databases: an import database made from a
// generated first delivery (or by hand for the edge cases), a schema target, the window's services
// stand-in with the SQL error window's gate, and connections broken from a second attachment.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/vcl/Dialogs.h"
#include "tarvex/main/ConnectRetry.h"
#include "tarvex/main/FullImport.h"
#include "tests/tarvex/abdata/FakeUpdateServices.h"
#include "tests/tarvex/main/UpdateTestSupport.h"
#include "tests/tools/DeliveryLayout.h"
#include "tests/tools/ImportDatabase.h"

namespace tolva::tarvex {
namespace {

namespace fs = std::filesystem;
using testing::Checker;

// The window as the import sees it: the fake services with the window's SQL error gate, and
// connections that can be broken again right after they are made.
class WindowServices : public abdata::testing::FakeUpdateServices {
public:
    using FakeUpdateServices::FakeUpdateServices;

    void QueryExecuteError(const db::DbError& error) override
    {
        FakeUpdateServices::QueryExecuteError(error);
        gate.ReportRepeated(error);
    }
    void CommitAndClose() override
    {
        gate.SeriesEnded();
        FakeUpdateServices::CommitAndClose();
    }
    bool ConnectDatabase(db::Database& database, std::string& errorText) override
    {
        const bool ok = FakeUpdateServices::ConnectDatabase(database, errorText);
        if (ok && &database == &MainDatabase() && killsAfterConnect > 0) {
            --killsAfterConnect;
            killMainAttachment();
        }
        return ok;
    }

    std::vector<std::string> windows;  // "class|message" of each SQL error window
    SqlErrorGate gate{[this](const std::string& c, const std::string& m, const std::string&) {
        windows.push_back(c + "|" + m);
    }};
    int killsAfterConnect = 0;
};

class RecordingView : public FullImportView {
public:
    void IndexStatisticsStarted() override { ++statisticsStarted; }
    void StepProgress() override { ++value; }
    void SetProgressMax(int m) override { maxValue = m; }
    void SetProgressValue(int v) override { value = v; }
    void TableStarted(const std::string& caption, const std::string& date, int total) override
    {
        tables.push_back(caption + "|" + date + "|" + std::to_string(total));
    }
    void RowsCopied(int count) override { rows = count; }

    int maxValue = 0, value = 0, rows = 0, statisticsStarted = 0;
    std::vector<std::string> tables;
};

std::vector<std::string> columnsOf(Checker& checker, const std::string& table)
{
    std::vector<std::string> out;
    for (const std::string& c : checker.rows("SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS WHERE "
                                             "RDB$RELATION_NAME = '" + table + "' ORDER BY RDB$FIELD_POSITION"))
        out.push_back(c);
    return out;
}

// Every row of a table (all columns but the excluded ones), sorted.
std::vector<std::string> dump(Checker& checker, const std::string& table, const std::string& exclude = {})
{
    std::string list;
    for (const std::string& c : columnsOf(checker, table))
        if (c != exclude) list += (list.empty() ? "" : ", ") + QuoteIdentifier(c);
    std::vector<std::string> rows = checker.rows("SELECT " + list + " FROM " + table);
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<std::string> messages(vcl::ScriptedDialogs& dialogs)
{
    std::vector<std::string> out;
    for (const auto& r : dialogs.shown()) out.push_back(r.text);
    return out;
}

// A target of the reference schema, an import database, the window's stand-ins and connections.
class FullImportTest : public ::testing::Test {
protected:
    void openSource(const fs::path& path)
    {
        sourcePath = path;
        source.SetDBName(path.string());
        source.SetDBParams({"user_name=SYSDBA", "lc_ctype=WIN1252"});
        source.Connect();
        sourceChecker = std::make_unique<Checker>(path.string());
    }

    // Tolva.Zyv of a generated first delivery.
    void generatedSource(int recordsPerKind)
    {
        tools::WholeDeliveryOptions o;
        o.baseRecords = recordsPerKind;
        laid = tools::layDelivery(dir.path() / "Tarvex", o);
        openSource(tools::writeImportDatabase(dir.path() / "Tarvex" / "Tolva.Zyv", laid));
    }

    // An import database written by hand: the schema, then the statements.
    void handmadeSource(const std::string& script)
    {
        const fs::path path = dir.file("handmade.zyv");
        test::createDatabaseFromSchema(path);
        test::runIsql(path, script);
        openSource(path);
    }

    // A schema target, the statements run into it, then the services' connection.
    std::unique_ptr<WindowServices> makeServices(const fs::path& path, const std::string& script = {})
    {
        test::createDatabaseFromSchema(path);
        if (!script.empty()) test::runIsql(path, script);
        auto s = std::make_unique<WindowServices>(path);
        s->autoVisible = false;
        return s;
    }

    void killSource()
    {
        Checker killer(sourcePath.string());
        killer.exec("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + std::to_string(source.AttachmentId()));
    }

    test::TempDir dir{"tolva-fullimport"};
    vcl::ScopedScriptedDialogs dialogs;
    tools::LaidDelivery laid;
    fs::path sourcePath;
    db::Database source;
    db::Transaction sourceTransaction{&source};
    std::unique_ptr<Checker> sourceChecker;
    RecordingView view;
};

TEST_F(FullImportTest, CopiesTheTwelveTablesAndIsThenRefused)
{
    generatedSource(20);
    auto target = makeServices(dir.file("target.fdb"));
    Checker checker(dir.file("target.fdb").string());
    // Rows a failed earlier attempt may have left are replaced.
    checker.exec("INSERT INTO ABDATA_LAE_APO (LAE_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED) "
                 "VALUES ('ZZZ', 'Rest', DATE '2020-01-01', 0)");

    FullImport import(*target, source, sourceTransaction, view);
    std::vector<int> commitsAt;  // rows copied at each retaining commit
    target->MainTransaction().OnEnd = [&](db::Transaction&, db::TransactionEnd end) {
        if (end == db::TransactionEnd::CommitRetaining) commitsAt.push_back(view.rows);
    };
    dialogs->answer(vcl::IDYES);
    ASSERT_EQ(import.RunFullImport(), FullImportOutcome::Imported);
    const std::string question = TargetNotEmptyQuestion({{"ABDATA_LAE_APO", 1}}, sourcePath.string());
    EXPECT_EQ(messages(*dialogs), (std::vector<std::string>{question, std::string(kFullImportDone)}));

    for (const FullImportTable& t : kFullImportTables) {
        SCOPED_TRACE(std::string(t.table));
        std::vector<std::string> expected = dump(*sourceChecker, std::string(t.table));
        if (!t.filter.empty())
            expected.erase(std::remove_if(expected.begin(), expected.end(),
                                          [&](const std::string& r) { return r.rfind(std::string(t.filter) + "|", 0) == 0; }),
                           expected.end());
        EXPECT_EQ(dump(checker, std::string(t.table)), expected);
    }
    EXPECT_EQ(checker.rows("SELECT COUNT(*) FROM ABDATA_DAR_APO WHERE DAR_APO_KEY = '___'"), std::vector<std::string>{"0"});
    EXPECT_EQ(checker.rows("SELECT COUNT(*) FROM ABDATA_LAE_APO WHERE LAE_APO_KEY = 'ZZZ'"), std::vector<std::string>{"0"});
    // The base data is released at once and leaves nothing a review could roll back: no row waits
    // for release, and no audit image is left (the leftover row's image went with the row).
    for (const FullImportTable& t : kFullImportTables) {
        if (t.table == "ABDATA_IMPORTVERSION") continue;
        SCOPED_TRACE(std::string(t.table));
        EXPECT_EQ(checker.rows("SELECT COUNT(*), COALESCE(SUM(NOT_VISIBLE), 0) FROM H_" + std::string(t.table)),
                  checker.rows("SELECT COUNT(*), 0 FROM H_" + std::string(t.table)));
        EXPECT_EQ(checker.rows("SELECT COUNT(*) FROM AUDIT_" + std::string(t.table)), std::vector<std::string>{"0"});
    }
    // Later writer inserts get IDs past the copied ones.
    EXPECT_EQ(checker.rows("SELECT IIF(GEN_ID(GEN_H_ABDATA_PAC_APO_ID, 0) >= MAX(ID), 'past', 'late') FROM H_ABDATA_PAC_APO"),
              std::vector<std::string>{"past"});

    // Progress: the count includes the two placeholder rows, the copy does not.
    const int total = 9 * 20 + 2 + 1 + 9;  // rows of the nine kinds' ten tables, placeholders, mark, versions
    EXPECT_EQ(view.maxValue, total + 20 + 14);
    EXPECT_EQ(view.rows, total + 20 - 2);
    EXPECT_EQ(view.value, 12 + total + 20 - 2 + 1);
    EXPECT_EQ(view.statisticsStarted, 1);
    ASSERT_EQ(view.tables.size(), 12u);
    EXPECT_EQ(view.tables[0], "Länder|01.01.2024|" + std::to_string(total + 20));
    EXPECT_EQ(view.tables[10], "ABDATA_VERSION|01.01.2024|" + std::to_string(total + 20));
    EXPECT_EQ(view.tables[11], "ABDATA_IMPORTVERSION|01.01.2024|" + std::to_string(total + 20)) << "the mark comes last";
    EXPECT_EQ(commitsAt.size(), 12u) << "one retaining commit after each table";
    EXPECT_TRUE(target->windows.empty());

    // Once imported, a second full import changes nothing.
    dialogs->clear();
    const auto before = dump(checker, "H_ABDATA_PAC_APO");
    RecordingView again;
    FullImport second(*target, source, sourceTransaction, again);
    EXPECT_EQ(second.RunFullImport(), FullImportOutcome::AlreadyImported);
    EXPECT_EQ(messages(*dialogs), std::vector<std::string>{std::string(kTargetAlreadyImported)});
    EXPECT_EQ(dump(checker, "H_ABDATA_PAC_APO"), before);
}

TEST_F(FullImportTest, ASourceWithoutTheMarkIsRefused)
{
    handmadeSource("INSERT INTO H_ABDATA_LAE_APO (LAE_APO_KEY, BEZEICHNUNG, DELETED) VALUES ('001', 'X', 0);"
                   "INSERT INTO ABDATA_IMPORTVERSION VALUES (0);");
    auto target = makeServices(dir.file("target.fdb"));
    FullImport import(*target, source, sourceTransaction, view);
    EXPECT_EQ(import.RunFullImport(), FullImportOutcome::SourceNotImported);
    EXPECT_EQ(messages(*dialogs), std::vector<std::string>{std::string(kSourceNotImported)});
    Checker checker(dir.file("target.fdb").string());
    EXPECT_EQ(checker.rows("SELECT COUNT(*) FROM ABDATA_LAE_APO"), std::vector<std::string>{"0"});
}

// A target that holds ABDATA rows is cleared only when the operator says so. The question names
// what would be lost; its default (the answer of an unattended run) keeps everything. A row 0 of
// the mark alone is no data.
TEST_F(FullImportTest, ATargetWithDataIsOnlyClearedWhenConfirmed)
{
    generatedSource(5);
    const fs::path targetPath = dir.file("target.fdb");
    auto target = makeServices(targetPath,
                               "INSERT INTO H_ABDATA_PAC_APO (PZN, DATE_CHANGE, DELETED, NOT_VISIBLE) VALUES ('1', DATE '2023-01-01', 0, 0);"
                               "INSERT INTO H_ABDATA_PAC_APO (PZN, DATE_CHANGE, DELETED, NOT_VISIBLE) VALUES ('2', DATE '2023-01-01', 0, 1);"
                               "INSERT INTO H_ABDATA_VERSION (ABDATA_FILE, VALID_DATE, NOT_VISIBLE) VALUES ('Tolva', '20230101', 0);"
                               "INSERT INTO ABDATA_IMPORTVERSION VALUES (0);");
    Checker checker(targetPath.string());
    const auto before = dump(checker, "H_ABDATA_PAC_APO");
    const std::string question =
        "Die Tolva-Datenbank enthält bereits Taxations-Daten, die der Import der Grunddaten löscht:\r"
        "ABDATA_PAC_APO: 2 Zeilen\rABDATA_VERSION: 1 Zeile\r\rSollen diese Daten gelöscht und durch die Grunddaten aus \"" +
        sourcePath.string() + "\" ersetzt werden?";

    FullImport refused(*target, source, sourceTransaction, view);
    EXPECT_EQ(refused.RunFullImport(), FullImportOutcome::TargetNotEmpty);
    ASSERT_EQ(dialogs->shown().size(), 2u);
    EXPECT_EQ(dialogs->shown()[0].text, question);
    EXPECT_EQ(dialogs->shown()[0].defaultResult, vcl::IDNO) << "unattended runs answer No";
    EXPECT_EQ(dialogs->shown()[1].text, std::string(kTargetKept));
    EXPECT_EQ(dump(checker, "H_ABDATA_PAC_APO"), before);
    EXPECT_EQ(checker.rows("SELECT COUNT(*) FROM ABDATA_VERSION"), std::vector<std::string>{"1"});
    EXPECT_EQ(checker.rows("SELECT IMPORT_VERSION FROM ABDATA_IMPORTVERSION"), std::vector<std::string>{"0"});
    EXPECT_FALSE(target->MainTransaction().Active());

    dialogs->clear();
    dialogs->answer(vcl::IDYES);
    FullImport confirmed(*target, source, sourceTransaction, view);
    EXPECT_EQ(confirmed.RunFullImport(), FullImportOutcome::Imported);
    EXPECT_EQ(messages(*dialogs), (std::vector<std::string>{question, std::string(kFullImportDone)}));
    EXPECT_EQ(dump(checker, "ABDATA_PAC_APO"), dump(*sourceChecker, "ABDATA_PAC_APO"));
    EXPECT_EQ(checker.rows("SELECT IMPORT_VERSION FROM ABDATA_IMPORTVERSION"), std::vector<std::string>{"1"});
}

// Values of every type come across exactly; names the target knows are quoted, names it does not
// know stop the copy before anything is written; batches of 500 commit in their rhythm.
TEST_F(FullImportTest, ExactValuesQuotedNamesAndBatches)
{
    const std::string extraColumns =
        "ALTER TABLE ABDATA_IMPORTVERSION ADD N18 NUMERIC(18,4), ADD BIG BIGINT, ADD N9 NUMERIC(9,2), "
        "ADD N4 NUMERIC(4,1), ADD RAW BLOB SUB_TYPE 0, ADD MEMO BLOB SUB_TYPE 1, ADD TS TIMESTAMP, ADD T TIME, "
        "ADD F FLOAT, ADD \"Mixed \"\"Case\" VARCHAR(10);";
    handmadeSource(extraColumns +
                   "INSERT INTO ABDATA_IMPORTVERSION VALUES (1, 12345678901234.5678, 9007199254740993, 1234567.89, "
                   "-123.4, x'00FF0A0D80', 'Zeile 1' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'Größe €', "
                   "TIMESTAMP '2024-01-15 13:45:59.1234', TIME '23:59:58.0001', 0.1, 'ok');"
                   "SET TERM ^ ; EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 1200) DO BEGIN "
                   "INSERT INTO H_ABDATA_LAE_APO (LAE_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED, NOT_VISIBLE) "
                   "VALUES (LPAD(:I, 4, '0'), 'Land ' || :I, DATE '2024-01-01', 0, 0); I = I + 1; END END^ SET TERM ; ^"
                   "INSERT INTO H_ABDATA_DAR_APO (DAR_APO_KEY, BEZEICHNUNG, DELETED, NOT_VISIBLE) VALUES ('D1', NULL, 0, 0);");
    const fs::path targetPath = dir.file("target.fdb");
    auto target = makeServices(targetPath, extraColumns +
                                               "INSERT INTO H_ABDATA_ADR_APO (ADR_APO_KEY, BEZEICHNUNG, DELETED, NOT_VISIBLE) "
                                               "VALUES ('A1', 'alt', 0, 0);");
    Checker checker(targetPath.string());

    FullImport import(*target, source, sourceTransaction, view);
    dialogs->answer(vcl::IDYES);
    std::vector<std::string> commitsAt;
    target->MainTransaction().OnEnd = [&](db::Transaction&, db::TransactionEnd end) {
        if (end == db::TransactionEnd::CommitRetaining) commitsAt.push_back(view.tables.back() + "@" + std::to_string(view.rows));
    };
    ASSERT_EQ(import.RunFullImport(), FullImportOutcome::Imported);

    EXPECT_EQ(dump(checker, "ABDATA_IMPORTVERSION"), dump(*sourceChecker, "ABDATA_IMPORTVERSION"));
    EXPECT_EQ(checker.rows("SELECT N18, BIG, N9, N4, CHAR_LENGTH(RAW), OCTET_LENGTH(RAW), \"Mixed \"\"Case\" FROM ABDATA_IMPORTVERSION"),
              std::vector<std::string>{"12345678901234.5678|9007199254740993|1234567.89|-123.4|5|5|ok"});
    EXPECT_EQ(checker.rows("SELECT IIF(RAW = x'00FF0A0D80', 'same', 'diff') FROM ABDATA_IMPORTVERSION"),
              std::vector<std::string>{"same"});
    // Times keep the engine's tenths of a millisecond.
    EXPECT_EQ(checker.rows("SELECT CAST(TS AS VARCHAR(30)), CAST(T AS VARCHAR(20)) FROM ABDATA_IMPORTVERSION"),
              std::vector<std::string>{"2024-01-15 13:45:59.1234|23:59:58.0001"});
    EXPECT_EQ(dump(checker, "ABDATA_LAE_APO").size(), 1200u);
    EXPECT_EQ(checker.rows("SELECT BEZEICHNUNG FROM ABDATA_DAR_APO"), std::vector<std::string>{"<null>"});
    EXPECT_EQ(checker.rows("SELECT COUNT(*) FROM ABDATA_ADR_APO"), std::vector<std::string>{"0"})
        << "an empty source table empties the target table";
    EXPECT_EQ(commitsAt, (std::vector<std::string>{"Länder||1202@500", "Länder||1202@1000", "Länder||1202@1200",
                                                   "Darreichungsformen||1202@1201", "ABDATA_IMPORTVERSION||1202@1202"}));

    // A column the target lacks stops the import before its table is written; the mark never comes.
    const fs::path second = dir.file("second.fdb");
    auto strict = makeServices(second, "ALTER TABLE ABDATA_IMPORTVERSION ADD N18 NUMERIC(18,4);");
    RecordingView view2;
    FullImport refused(*strict, source, sourceTransaction, view2);
    try {
        refused.RunFullImport();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("\"BIG\""), std::string::npos) << e.what();
    }
    if (strict->MainTransaction().Active()) strict->MainTransaction().Rollback();
    Checker secondChecker(second.string());
    EXPECT_EQ(secondChecker.rows("SELECT COUNT(*) FROM ABDATA_IMPORTVERSION"), std::vector<std::string>{"0"});
    EXPECT_EQ(secondChecker.rows("SELECT COUNT(*) FROM ABDATA_LAE_APO"), std::vector<std::string>{"1200"})
        << "tables copied before stay committed";
}

// Broken connections of both databases at several points (before the first commit, inside a
// batch, between tables) leave the same database as an import that was never interrupted, audit
// images included, and show no SQL error window.
TEST_F(FullImportTest, LostConnectionsGiveTheSameDatabaseAsAnUninterruptedImport)
{
    generatedSource(60);
    // A row the clearing removes: the connection lost before the first commit takes the clearing
    // with it, so it must be done again.
    const std::string leftover = "INSERT INTO H_ABDATA_LAE_APO (LAE_APO_KEY, BEZEICHNUNG, DELETED, NOT_VISIBLE) "
                                 "VALUES ('ZZZ', 'Rest', 0, 0);";
    auto reference = makeServices(dir.file("reference.fdb"), leftover);
    {
        RecordingView quiet;
        FullImport clean(*reference, source, sourceTransaction, quiet);
        dialogs->answer(vcl::IDYES);
        ASSERT_EQ(clean.RunFullImport(), FullImportOutcome::Imported);
    }
    auto target = makeServices(dir.file("target.fdb"), leftover);
    FullImport import(*target, source, sourceTransaction, view);
    const std::map<int, std::string> breaks = {{30, "target"},  {95, "source"},  {250, "target"}, {251, "target"},
                                               {400, "source"}, {401, "both"},   {540, "source"}, {600, "target"}};
    import.BeforeRow = [&](std::string_view, int row) {
        const auto it = breaks.find(row);
        if (it == breaks.end()) return;
        if (it->second != "source") target->killMainAttachment();
        if (it->second != "target") killSource();
    };
    dialogs->answer(vcl::IDYES);
    ASSERT_EQ(import.RunFullImport(), FullImportOutcome::Imported);
    EXPECT_EQ(import.Reconnections(), 9);
    EXPECT_TRUE(target->windows.empty());

    Checker expected(dir.file("reference.fdb").string());
    Checker actual(dir.file("target.fdb").string());
    for (const FullImportTable& t : kFullImportTables) {
        const std::string name(t.table);
        SCOPED_TRACE(name);
        EXPECT_EQ(dump(actual, name), dump(expected, name));
        if (name == "ABDATA_IMPORTVERSION") continue;
        EXPECT_EQ(dump(actual, "H_" + name), dump(expected, "H_" + name));
        EXPECT_EQ(dump(actual, "AUDIT_" + name, "CHANGE_DATE"), dump(expected, "AUDIT_" + name, "CHANGE_DATE"));
    }
    EXPECT_EQ(actual.rows("SELECT COUNT(*) FROM H_ABDATA_LAE_APO WHERE LAE_APO_KEY = 'ZZZ'"), std::vector<std::string>{"0"});
}

TEST_F(FullImportTest, ElevenLostConnectionsInARowEndTheImportWithOneWindow)
{
    generatedSource(5);
    auto target = makeServices(dir.file("target.fdb"));
    FullImport import(*target, source, sourceTransaction, view);
    import.BeforeRow = [&](std::string_view, int row) {
        if (row != 20) return;
        target->killMainAttachment();
        target->killsAfterConnect = 10;
    };
    try {
        import.RunFullImport();
        FAIL() << "no error";
    } catch (const db::DbError& e) {
        EXPECT_TRUE(e.isConnectionLost());
    }
    EXPECT_EQ(import.Reconnections(), 11);
    EXPECT_EQ(target->windows.size(), 1u);
}

TEST(QuoteIdentifier, TrimsAndDoublesQuotes)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"RDB$PRIMARY1                   ", "\"RDB$PRIMARY1\""},
        {"A\"B", "\"A\"\"B\""},
        {"X\" ; DROP TABLE T; --", "\"X\"\" ; DROP TABLE T; --\""},
        {"   ", "\"\""}};
    for (const auto& [name, quoted] : cases) EXPECT_EQ(QuoteIdentifier(name), quoted) << name;
}

class IndexStatisticsTest : public FullImportTest {};

// The listed tables' indices get fresh selectivity; tables not listed keep theirs. Lost
// connections are repeated ten times; the eleventh is raised with one SQL error window.
TEST_F(IndexStatisticsTest, RefreshesTheListedTablesAndRepeatsLostConnections)
{
    const fs::path path = dir.file("target.fdb");
    auto services = makeServices(
        path, "SET TERM ^ ; EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 100) DO BEGIN "
              "INSERT INTO H_ABDATA_LAE_APO (LAE_APO_KEY, BEZEICHNUNG, DELETED, NOT_VISIBLE) VALUES (:I, 'L', 0, 0); "
              "INSERT INTO H_ABDATA_WAR_APO (WAR_APO_KEY, BEZEICHNUNG, DELETED, NOT_VISIBLE) VALUES (:I, 'W', 0, 0); "
              "I = I + 1; END END^ SET TERM ; ^");
    Checker checker(path.string());
    const std::string selectivity =
        "SELECT TRIM(I.RDB$RELATION_NAME) || '=' || CAST(I.RDB$STATISTICS AS NUMERIC(9,4)) FROM RDB$INDICES I "
        "JOIN RDB$RELATION_CONSTRAINTS C ON C.RDB$INDEX_NAME = I.RDB$INDEX_NAME AND C.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' "
        "WHERE I.RDB$RELATION_NAME IN ('H_ABDATA_LAE_APO', 'H_ABDATA_WAR_APO') ORDER BY 1";
    EXPECT_EQ(checker.rows(selectivity), (std::vector<std::string>{"H_ABDATA_LAE_APO=0.0000", "H_ABDATA_WAR_APO=0.0000"}));

    for (int losses : {10, 11}) {
        SCOPED_TRACE(losses);
        services->windows.clear();
        services->killMainAttachment();
        services->killsAfterConnect = losses - 1;
        if (losses == 10) {
            UpdateIndexStatistics(*services, view);
            EXPECT_TRUE(services->windows.empty());
        } else {
            EXPECT_THROW(UpdateIndexStatistics(*services, view), db::DbError);
            EXPECT_EQ(services->windows.size(), 1u);
        }
    }
    EXPECT_EQ(view.statisticsStarted, 2);
    EXPECT_EQ(checker.rows(selectivity), (std::vector<std::string>{"H_ABDATA_LAE_APO=0.0100", "H_ABDATA_WAR_APO=0.0000"}));
}

}  // namespace
}  // namespace tolva::tarvex
