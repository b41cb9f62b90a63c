// The change review on the schema: AUDIT_TARVEX lists the changed tables of a day with a select of
// their audit rows, and the review's rollback statements restore the released rows and remove the
// pending ones.
#include "tests/resources/SchemaFixture.h"

namespace tolva::schema::testing {
namespace {

std::string s(const char* text) { return text; }

class ReviewTest : public SchemaTest {
protected:
    std::string day(int offset)
    {
        return scalar("SELECT CAST(CURRENT_DATE + (" + std::to_string(offset) + ") AS VARCHAR(10)) FROM RDB$DATABASE")
            .value();
    }

    // The review's rollback of today's changes of table T (ABDATA_<x>), statement by statement,
    // with the values bound as parameters.
    void rollBackToday(const std::string& t)
    {
        run("DELETE FROM AUDIT_" + t + " WHERE CHANGE_DATE >= CURRENT_DATE AND NOT_VISIBLE = 1");
        run("DELETE FROM H_" + t + " WHERE NOT_VISIBLE = 1");
        commit();

        std::vector<std::string> keys;
        for (const Cell& field : column("select FieldName from GET_ATABLE_UNIQUEINDEXFIELDS where tablename = :t",
                                        {{"t", "H_" + t}}))
            keys.push_back(field.value());
        ASSERT_FALSE(keys.empty()) << t;
        std::string keyList;
        for (const std::string& key : keys)
            keyList += (keyList.empty() ? "" : ",") + key;

        for (const Row& changed :
             run("SELECT DISTINCT " + keyList + " FROM AUDIT_" + t + " WHERE CHANGE_DATE >= CURRENT_DATE")) {
            std::string condition;
            Params keyParams;
            for (std::size_t i = 0; i < keys.size(); ++i) {
                condition += (i ? " AND " : "") + keys[i] + " = :K" + std::to_string(i);
                keyParams.push_back({"K" + std::to_string(i), changed.at(i).value()});
            }
            const auto before = run("SELECT FIRST 1 SKIP 1 * FROM AUDIT_" + t + " WHERE " + condition +
                                        " AND CHANGE_DATE >= CURRENT_DATE ORDER BY CHANGE_DATE DESC",
                                    keyParams);
            if (before.empty())
                continue;
            std::string assignments;
            Params params = keyParams;
            for (std::size_t i = 0; i < columns_.size(); ++i) {
                const std::string& name = columns_[i];
                const bool isKey = std::find(keys.begin(), keys.end(), name) != keys.end();
                if (isKey || name == "CHANGE_DATE" || name == "RUN_ID" || !before[0][i])
                    continue;
                assignments += name + " = :V" + std::to_string(i) + ", ";
                params.push_back({"V" + std::to_string(i), *before[0][i]});
            }
            if (assignments.size() > 2) {
                assignments.resize(assignments.size() - 2);
                run("UPDATE H_" + t + " SET " + assignments + " WHERE " + condition, params);
                run("DELETE FROM AUDIT_" + t + " WHERE " + condition +
                        " AND CHANGE_DATE >= CURRENT_DATE ORDER BY CHANGE_DATE  DESC ROWS 1 TO 2",
                    keyParams);
            }
        }
        commit();
    }

    // Released rows as they stand before the day's run: straight into the history tables.
    void writeReleasedState()
    {
        run("INSERT INTO H_ABDATA_LAE_APO (LAE_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED, NOT_VISIBLE) "
            "VALUES ('D', 'Deutschland', '2013-01-01', 0, 0)");
        run("INSERT INTO H_ABDATA_LAE_APO (LAE_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED, NOT_VISIBLE) "
            "VALUES ('A', 'Österreich', '2013-01-01', 0, 0)");
        run("INSERT INTO H_ABDATA_PAC_APO (PZN, KURZNAME, MWST, APO_EK, DATE_CHANGE, NOT_VISIBLE) "
            "VALUES ('01', 'Alt', 1, 1000, '2013-01-01', 0)");
        run("INSERT INTO H_ABDATA_VERSION (ABDATA_FILE, VALID_DATE, NOT_VISIBLE) VALUES ('PAC_APO', '20130101', 0)");
        commit();
    }

    // A run that does not release its changes: everything through the ABDATA_ views.
    void writeUnreleasedRun()
    {
        const std::string updateCountry =
            "Update ABDATA_LAE_APO set BEZEICHNUNG=:p0, DATE_CHANGE=:p1, DELETED=0 where LAE_APO_KEY=:p2";
        run(updateCountry, {{"p0", s("Deutschland 2")}, {"p1", s("2013-01-15")}, {"p2", s("D")}});
        run(updateCountry, {{"p0", s("Deutschland 3")}, {"p1", s("2013-02-01")}, {"p2", s("D")}});
        run("Update or Insert into ABDATA_LAE_APO(LAE_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED) values(:p0, :p1, "
            ":p2, 0) matching (LAE_APO_KEY, DATE_CHANGE)",
            {{"p0", s("F")}, {"p1", s("Frankreich")}, {"p2", s("2013-01-15")}});
        const std::string package = "Update or Insert into ABDATA_PAC_APO(PZN, KURZNAME, MWST, APO_EK, DATE_CHANGE, "
                                    "DELETED) values (:p0, :p1, :p2, :p3, :p4, 0) matching (PZN, DATE_CHANGE)";
        // Same key and date: the released row changes in place (MWST becomes NULL).
        run(package, {{"p0", s("01")}, {"p1", s("Neu")}, {"p3", 1100}, {"p4", s("2013-01-01")}});
        run(package, {{"p0", s("02")}, {"p1", s("Zweites")}, {"p2", 1}, {"p3", 50}, {"p4", s("2013-01-15")}});
        run("Update or Insert into ABDATA_VERSION(ABDATA_FILE, VALID_DATE) values (:p0,:p1) "
            "MATCHING(ABDATA_FILE, VALID_DATE)",
            {{"p0", s("PAC_APO")}, {"p1", s("20130115")}});
        commit();
    }
};

TEST_F(ReviewTest, AuditTarvexListsTheDaysChangedTablesWithASelectOfTheirAuditRows)
{
    writeReleasedState();
    EXPECT_TRUE(run("select * from AUDIT_TARVEX('" + day(0) + "')").empty());
    writeUnreleasedRun();

    const auto changed = run("select * from AUDIT_TARVEX('" + day(0) + "')");
    EXPECT_EQ(columns_, (std::vector<std::string>{"TABLENAME", "SQL"}));
    std::vector<Cell> names;
    for (const Row& row : changed)
        names.push_back(row.at(0));
    EXPECT_EQ(names, (std::vector<Cell>{"ABDATA_LAE_APO", "ABDATA_PAC_APO", "ABDATA_VERSION"}));

    // The SQL of a table shows that day's audit rows, grouped by key in the order of the changes.
    ASSERT_TRUE(changed.at(0).at(1));
    const auto countries = run(*changed.at(0).at(1));
    ASSERT_GE(columns_.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(columns_.end() - 2, columns_.end()),
              (std::vector<std::string>{"CHANGE_DATE", "RUN_ID"}));
    std::vector<Row> shown;
    for (const Row& row : countries)
        shown.push_back({row.at(0), row.at(1), row.at(4)});  // key, BEZEICHNUNG, NOT_VISIBLE
    EXPECT_EQ(shown, (std::vector<Row>{{"D", "Deutschland", "0"}, {"D", "Deutschland 3", "0"}, {"F", "Frankreich", "1"}}));

    // Other days have no changes.
    EXPECT_TRUE(run("select * from AUDIT_TARVEX('" + day(-1) + "')").empty());
    EXPECT_TRUE(run("select * from AUDIT_TARVEX('" + day(1) + "')").empty());
    EXPECT_TRUE(run("select * from AUDIT_TARVEX(NULL)").empty());
}

TEST_F(ReviewTest, RollbackStatementsRestoreReleasedRowsAndRemovePendingOnes)
{
    writeReleasedState();
    const auto packageId = scalar("SELECT ID FROM H_ABDATA_PAC_APO WHERE PZN = '01'");
    writeUnreleasedRun();

    for (const Cell& table : column("select TABLENAME from AUDIT_TARVEX('" + day(0) + "')"))
        rollBackToday(table.value());

    EXPECT_EQ(run("SELECT LAE_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED, NOT_VISIBLE FROM H_ABDATA_LAE_APO "
                  "ORDER BY 1"),
              (std::vector<Row>{{"A", "Österreich", "2013-01-01", "0", "0"}, {"D", "Deutschland", "2013-01-01", "0", "0"}}));
    EXPECT_EQ(run("SELECT ID, PZN, KURZNAME, MWST, APO_EK, NOT_VISIBLE FROM H_ABDATA_PAC_APO"),
              (std::vector<Row>{{packageId, "01", "Alt", "1", "1000", "0"}}));
    EXPECT_EQ(run("SELECT ABDATA_FILE, VALID_DATE FROM ABDATA_VERSION"), (std::vector<Row>{{"PAC_APO", "20130101"}}));
    // Nothing is left to review or to undo.
    EXPECT_TRUE(run("select * from AUDIT_TARVEX('" + day(0) + "')").empty());
    for (const char* audit : {"AUDIT_ABDATA_LAE_APO", "AUDIT_ABDATA_PAC_APO", "AUDIT_ABDATA_VERSION"})
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + audit), 0) << audit;
}

TEST_F(ReviewTest, ReleasedRunLeavesNothingToReviewAndPendingRowsWithoutReleasedTwin)
{
    // A run that releases at once writes the history tables directly: no audit images.
    run("Update or Insert into H_ABDATA_LAE_APO(LAE_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED,NOT_VISIBLE) "
        "values(:p0, :p1, :p2, 0, 0) matching (LAE_APO_KEY, DATE_CHANGE)",
        {{"p0", s("D")}, {"p1", s("Deutschland")}, {"p2", s("2013-01-01")}});
    run("UPDATE OR INSERT INTO H_ABDATA_VERSION(ABDATA_FILE, VALID_DATE, NOT_VISIBLE) VALUES ('EXAMPLE', 20130115, 0) "
        "MATCHING (ABDATA_FILE, VALID_DATE);");
    commit();
    EXPECT_TRUE(run("select * from AUDIT_TARVEX('" + day(0) + "')").empty());

    // The structured writer's unreleased version row is a change of ABDATA_VERSION, and rejecting
    // it removes the row, so the file is imported again next time.
    run("UPDATE OR INSERT INTO H_ABDATA_VERSION(ABDATA_FILE, VALID_DATE, NOT_VISIBLE) VALUES ('EXAMPLE', 20130201, 1) "
        "MATCHING (ABDATA_FILE, VALID_DATE);");
    commit();
    EXPECT_EQ(column("select TABLENAME from AUDIT_TARVEX('" + day(0) + "')"),
              (std::vector<Cell>{"ABDATA_VERSION"}));
    rollBackToday("ABDATA_VERSION");
    EXPECT_EQ(run("SELECT ABDATA_FILE, VALID_DATE FROM ABDATA_VERSION"), (std::vector<Row>{{"EXAMPLE", "20130115"}}));
}

}  // namespace
}  // namespace tolva::schema::testing

namespace tolva::schema::testing {
namespace {

// The audit indexes and run sequences of a database, as text: "<index>:<fields>" and each run
// sequence with its value.
std::vector<std::string> auditIndexesAndRunSequences(const std::filesystem::path& path)
{
    db::Database database;
    db::Transaction transaction(&database);
    database.SetDBName(path.string());
    database.SetDBParams({"user_name=SYSDBA", "lc_ctype=WIN1252"});
    database.Connect();
    std::vector<std::string> rows;
    db::Query q(&database, &transaction);
    q.AutoStartTransaction = true;
    q.SetSQL("SELECT TRIM(i.RDB$INDEX_NAME) || ':' || LIST(TRIM(s.RDB$FIELD_NAME), ',') FROM "
             "(SELECT RDB$INDEX_NAME, RDB$FIELD_NAME FROM RDB$INDEX_SEGMENTS ORDER BY RDB$INDEX_NAME, "
             "RDB$FIELD_POSITION) s JOIN RDB$INDICES i ON s.RDB$INDEX_NAME = i.RDB$INDEX_NAME "
             "WHERE i.RDB$RELATION_NAME STARTING WITH 'AUDIT_' GROUP BY i.RDB$INDEX_NAME ORDER BY 1");
    for (q.ExecQuery(); !q.Eof(); q.Next()) rows.push_back(q.Fields(0).AsString());
    q.Close();
    q.SetSQL("SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME STARTING WITH "
             "'GEN_TARVEX_RUN' ORDER BY 1");
    std::vector<std::string> sequences;
    for (q.ExecQuery(); !q.Eof(); q.Next()) sequences.push_back(q.Fields(0).AsString());
    q.Close();
    for (const std::string& sequence : sequences) {
        q.SetSQL("SELECT GEN_ID(" + sequence + ", 0) FROM RDB$DATABASE");
        q.ExecQuery();
        rows.push_back(sequence + "=" + q.Fields(0).AsString());
        q.Close();
    }
    transaction.Commit();
    database.Disconnect();
    return rows;
}

// A database made from the schema before the run index took the key: the patch script brings it to
// what the schema makes today (every run before it settled), also when it runs a second time.
TEST(AuditPatchTest, PatchBringsAnEarlierDatabaseToTheCurrentSchema)
{
    test::TempDir dir;
    const std::filesystem::path current = dir.file("current.fdb"), earlier = dir.file("earlier.fdb");
    test::createDatabaseFromSchema(current);
    test::createDatabaseFromSchema(earlier);
    std::string downgrade = "DROP SEQUENCE GEN_TARVEX_RUN_DONE;\n";
    for (const char* table : {"VERSION", "LAE_APO", "ADR_APO", "DAR_APO", "WAR_APO", "PAC_APO_MAIN", "PAC_APO",
                              "PGR2_APO", "H3_PREIS", "H3_FAM_GRUPPE", "H3_TL_GRUPPE", "EXAMPLE"}) {
        const std::string audit = std::string("AUDIT_ABDATA_") + table;
        downgrade += "DROP INDEX " + audit + "_RUN;\nCREATE INDEX " + audit + "_RUN ON " + audit + " (RUN_ID);\n";
    }
    test::runIsql(earlier, downgrade + "COMMIT;\nSELECT GEN_ID(GEN_TARVEX_RUN, 7) FROM RDB$DATABASE;\nCOMMIT;\n");
    ASSERT_NE(auditIndexesAndRunSequences(earlier), auditIndexesAndRunSequences(current));

    const std::string patch = "INPUT " + test::sqlQuoted((test::schemaDir() / "patches/audit_run_index.sql").string()) + ";\n";
    std::vector<std::string> expected = auditIndexesAndRunSequences(current);
    for (std::string& row : expected)
        if (row.rfind("GEN_TARVEX_RUN", 0) == 0) row = row.substr(0, row.find('=')) + "=7";
    for (int time = 1; time <= 2; ++time) {
        test::runIsql(earlier, patch);
        EXPECT_EQ(auditIndexesAndRunSequences(earlier), expected) << "after run " << time;
    }
}

}  // namespace
}  // namespace tolva::schema::testing
