// Version, marker and control tables, ID sequences, unique-index metadata and the objects the
// first full import and the release procedure rely on.
#include "tests/resources/SchemaFixture.h"
#include "tarvex/main/TarvexDM.h"

#include <set>

namespace tolva::schema::testing {
namespace {

TEST_F(SchemaTest, ControlTablesAnswerTheProgramsQueries)
{
    // The run refuses databases below 1.294; the value must not read back just below it.
    const auto version = scalar("SELECT VERSION from SYS_VERSION_701");
    ASSERT_TRUE(version);
    EXPECT_GE(std::stod(*version), 1.294);
    EXPECT_EQ(count("SELECT COUNT(*) FROM SYS_VERSION_701"), 1);

    // A fresh database is not imported yet: no IMPORT_VERSION row.
    EXPECT_TRUE(run("SELECT IMPORT_VERSION from ABDATA_IMPORTVERSION").empty());
    run("Insert into ABDATA_IMPORTVERSION(IMPORT_VERSION) values (:p0)", {{"p0", 1}});
    EXPECT_EQ(scalar("SELECT IMPORT_VERSION from ABDATA_IMPORTVERSION"), "1");

    // Every unit of work of a marker transaction adds a row with the same marker text.
    for (int i = 0; i < 3; ++i) {
        run("INSERT INTO KEY_VALUE (KEY) VALUES ('TolvaMarker0001')");
        commit();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM KEY_VALUE WHERE KEY = 'TolvaMarker0001' AND CREATED_AT IS NOT NULL"),
              3);
}

TEST_F(SchemaTest, VersionViewShowsEveryVersionRowWrittenEitherWay)
{
    // Take-over form of the run's version row (released at once).
    run(takeOver("Update or Insert into ABDATA_VERSION(ABDATA_FILE, VALID_DATE) values (:p0,:p1) "
                 "MATCHING(ABDATA_FILE, VALID_DATE)"),
        {{"p0", std::string("PAC_APO")}, {"p1", std::string("20130101")}});
    // The run's own form (waiting for release) for a later file.
    run("Update or Insert into ABDATA_VERSION(ABDATA_FILE, VALID_DATE) values (:p0,:p1) "
        "MATCHING(ABDATA_FILE, VALID_DATE)",
        {{"p0", std::string("PAC_APO")}, {"p1", std::string("20130115")}});
    // A script without a DATE line records an empty date.
    run("Update or Insert into ABDATA_VERSION(ABDATA_FILE, VALID_DATE) values (:p0,:p1) "
        "MATCHING(ABDATA_FILE, VALID_DATE)",
        {{"p0", std::string("Tolva")}, {"p1", std::string("")}});
    // The structured writer's literal statement: the date as a bare number, a trailing ";", twice.
    for (int i = 0; i < 2; ++i)
        run("UPDATE OR INSERT INTO H_ABDATA_VERSION(ABDATA_FILE, VALID_DATE, NOT_VISIBLE) VALUES "
            "('EXAMPLE', 20130115, 1) MATCHING (ABDATA_FILE, VALID_DATE);");
    commit();

    EXPECT_EQ(run("SELECT ABDATA_FILE, VALID_DATE, NOT_VISIBLE FROM H_ABDATA_VERSION ORDER BY 1, 2"),
              (std::vector<Row>{{"EXAMPLE", "20130115", "1"},
                                {"PAC_APO", "20130101", "0"},
                                {"PAC_APO", "20130115", "1"},
                                {"Tolva", "", "1"}}));

    struct Lookup {
        std::string sql;
        Params params;
        Cell expected;
    };
    const std::string continuity =
        "SELECT first 1 VALID_DATE from ABDATA_VERSION where ABDATA_FILE=:p0 and VALID_DATE <= :p1 "
        "order by VALID_DATE desc";
    const std::string imported = "SELECT first 1 ABDATA_FILE from ABDATA_VERSION where ABDATA_FILE=:p0 and "
                                 "VALID_DATE >= :p1";
    const std::string validation =
        "SELECT FIRST 1 ABDATA_FILE FROM H_ABDATA_VERSION WHERE ABDATA_FILE = :p0 AND VALID_DATE >= :p1";
    const std::vector<Lookup> lookups = {
        {continuity, {{"p0", std::string("PAC_APO")}, {"p1", std::string("20130201")}}, "20130115"},
        {continuity, {{"p0", std::string("PAC_APO")}, {"p1", std::string("20130114")}}, "20130101"},
        {continuity, {{"p0", std::string("PAC_APO")}, {"p1", std::string("20121231")}}, std::nullopt},
        {continuity, {{"p0", std::string("EXAMPLE")}, {"p1", std::string("20130115")}}, "20130115"},
        {imported, {{"p0", std::string("PAC_APO")}, {"p1", std::string("20130115")}}, "PAC_APO"},
        {imported, {{"p0", std::string("PAC_APO")}, {"p1", std::string("20130116")}}, std::nullopt},
        {imported, {{"p0", std::string("Tolva")}, {"p1", std::string("")}}, "Tolva"},
        {validation, {{"p0", std::string("EXAMPLE")}, {"p1", std::string("20130101")}}, "EXAMPLE"},
        {"SELECT MAX(VALID_DATE) from ABDATA_VERSION where ABDATA_FILE='PAC_APO'", {}, "20130115"},
    };
    for (const Lookup& lookup : lookups) {
        SCOPED_TRACE(lookup.sql);
        EXPECT_EQ(scalar(lookup.sql, lookup.params), lookup.expected);
    }
}

struct IdTable {
    std::string table;   // H_ABDATA_<x>
    std::string insert;  // the writer's statement shape; :ID and :K (a key text) as parameters
};

const std::vector<IdTable> kIdTables = {
    {"H_ABDATA_PAC_APO", "UPDATE OR INSERT INTO ABDATA_PAC_APO (ID, PZN, DATE_CHANGE) VALUES (:ID, :K, "
                         "'2013-01-01') MATCHING (PZN, DATE_CHANGE)"},
    {"H_ABDATA_PGR2_APO", "UPDATE OR INSERT INTO ABDATA_PGR2_APO (ID, PZN, TYP, DATE_CHANGE) VALUES (:ID, :K, 1, "
                          "'2013-01-01') MATCHING (PZN, DATE_CHANGE, TYP)"},
    {"H_ABDATA_H3_PREIS", "UPDATE OR INSERT INTO ABDATA_H3_PREIS (ID, PZN, GUELTIG_AB) VALUES (:ID, :K, "
                          "'2013-01-01') MATCHING (PZN, GUELTIG_AB)"},
    {"H_ABDATA_H3_FAM_GRUPPE", "UPDATE OR INSERT INTO ABDATA_H3_FAM_GRUPPE (ID, KEY_FG, DATE_CHANGE) VALUES (:ID, "
                               ":K, '2013-01-01') MATCHING (KEY_FG, DATE_CHANGE)"},
    {"H_ABDATA_H3_TL_GRUPPE", "UPDATE OR INSERT INTO ABDATA_H3_TL_GRUPPE (ID, KEY_TLG, ZAEHLER_TLUG, DATE_CHANGE) "
                              "VALUES (:ID, :K, '1', '2013-01-01') MATCHING (KEY_TLG, ZAEHLER_TLUG, DATE_CHANGE)"},
};

TEST_F(SchemaTest, IdTriggersKeepSuppliedIdsAndMoveTheSequencePastThem)
{
    for (const IdTable& t : kIdTables) {
        SCOPED_TRACE(t.table);
        // Through the view (the full import's copy) and directly (the take-over form).
        struct Form {
            std::string sql;
            std::string prefix;
            int high;  // a supplied ID above the sequence
            int low;   // a supplied ID below it
        };
        const std::vector<Form> forms = {{t.insert, "V", 5000, 7}, {takeOver(t.insert), "H", 6000, 8}};
        for (const Form& f : forms) {
            run(f.sql, {{"K", f.prefix + "1"}});
            run(f.sql, {{"ID", f.high}, {"K", f.prefix + "2"}});
            run(f.sql, {{"ID", f.low}, {"K", f.prefix + "3"}});
            run(f.sql, {{"K", f.prefix + "4"}});
            run(f.sql, {{"K", f.prefix + "5"}});
        }
        commit();
        const std::string key = t.table == "H_ABDATA_H3_FAM_GRUPPE" ? "KEY_FG"
                                : t.table == "H_ABDATA_H3_TL_GRUPPE" ? "KEY_TLG"
                                                                     : "PZN";
        auto idOf = [&](const std::string& k) {
            return std::stoll(scalar("SELECT ID FROM " + t.table + " WHERE " + key + " = :K", {{"K", k}}).value());
        };
        for (const Form& f : forms) {
            EXPECT_EQ(idOf(f.prefix + "2"), f.high);
            EXPECT_EQ(idOf(f.prefix + "3"), f.low);
            // Rows added after a supplied ID are newer than it ("Max(ID)" is the newest row).
            EXPECT_GT(idOf(f.prefix + "4"), f.high);
            EXPECT_GT(idOf(f.prefix + "5"), idOf(f.prefix + "4"));
        }
        EXPECT_EQ(count("SELECT COUNT(DISTINCT ID) FROM " + t.table), 10);
        // A second row with a supplied 5000 is a collision the table refuses.
        EXPECT_THROW(run(t.insert, {{"ID", 5000}, {"K", std::string("X")}}), db::DbError);
    }
}

TEST_F(SchemaTest, UniqueIndexFieldsAreReportedTrimmedPerTable)
{
    struct Expected {
        std::string table;
        std::vector<Cell> fields;  // every unique index, in index-name and segment order
    };
    const std::vector<Expected> cases = {
        {"H_ABDATA_VERSION", {"ABDATA_FILE", "VALID_DATE"}},
        {"H_ABDATA_LAE_APO", {"LAE_APO_KEY"}},
        {"H_ABDATA_ADR_APO", {"ADR_APO_KEY"}},
        {"H_ABDATA_DAR_APO", {"DAR_APO_KEY"}},
        {"H_ABDATA_WAR_APO", {"WAR_APO_KEY"}},
        {"H_ABDATA_PAC_APO_MAIN", {"PZN"}},
        {"H_ABDATA_PAC_APO", {"PZN", "DATE_CHANGE", "ID"}},
        {"H_ABDATA_PGR2_APO", {"PZN", "DATE_CHANGE", "TYP", "ID"}},
        {"H_ABDATA_H3_PREIS", {"PZN", "GUELTIG_AB", "ID"}},
        {"H_ABDATA_H3_FAM_GRUPPE", {"KEY_FG", "DATE_CHANGE", "ID"}},
        {"H_ABDATA_H3_TL_GRUPPE", {"KEY_TLG", "ZAEHLER_TLUG", "DATE_CHANGE", "ID"}},
        {"H_ABDATA_EXAMPLE", {"PZN", "ACTIVE_FROM"}},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(column("select FieldName from GET_ATABLE_UNIQUEINDEXFIELDS where tablename = '" + c.table + "'"),
                  c.fields);
    }

    // The structured reader's two look-ups, compared exactly (no padding).
    EXPECT_EQ(column("SELECT DISTINCT INDEX_NAME FROM get_atable_uniqueindexfields WHERE TABLENAME = "
                     "'H_ABDATA_EXAMPLE'"),
              (std::vector<Cell>{"PK_H_ABDATA_EXAMPLE"}));
    EXPECT_EQ(column("SELECT DISTINCT FIELDNAME FROM get_atable_uniqueindexfields WHERE TABLENAME = "
                     "'H_ABDATA_EXAMPLE' AND INDEX_NAME = 'PK_H_ABDATA_EXAMPLE'"),
              (std::vector<Cell>{"ACTIVE_FROM", "PZN"}));

    // A table without a unique index, and one whose only unique index is inactive, report nothing.
    run("CREATE TABLE H_ABDATA_NOKEY (A INTEGER, NOT_VISIBLE INTEGER)", {}, false);
    run("CREATE TABLE H_ABDATA_OFFKEY (A INTEGER NOT NULL, NOT_VISIBLE INTEGER)", {}, false);
    run("CREATE UNIQUE INDEX UX_OFFKEY ON H_ABDATA_OFFKEY (A)", {}, false);
    run("ALTER INDEX UX_OFFKEY INACTIVE", {}, false);
    commit();
    EXPECT_TRUE(column("SELECT FIELDNAME FROM GET_ATABLE_UNIQUEINDEXFIELDS WHERE TABLENAME = 'H_ABDATA_NOKEY'")
                    .empty());
    EXPECT_TRUE(column("SELECT FIELDNAME FROM GET_ATABLE_UNIQUEINDEXFIELDS WHERE TABLENAME = 'H_ABDATA_OFFKEY'")
                    .empty());
}

TEST_F(SchemaTest, FullImportStatementsRunOnTheTargetTables)
{
    const std::vector<std::string> tables = {
        "ABDATA_LAE_APO",       "ABDATA_ADR_APO",       "ABDATA_DAR_APO",    "ABDATA_WAR_APO",
        "ABDATA_PAC_APO_MAIN",  "ABDATA_PAC_APO",       "ABDATA_PGR2_APO",   "ABDATA_H3_PREIS",
        "ABDATA_H3_FAM_GRUPPE", "ABDATA_H3_TL_GRUPPE",  "ABDATA_IMPORTVERSION", "ABDATA_VERSION"};
    const std::vector<std::string> countKeys = {
        "LAE_APO_KEY", "ADR_APO_KEY", "DAR_APO_KEY", "WAR_APO_KEY", "PZN",           "ID",
        "ID",          "ID",          "KEY_FG",      "KEY_TLG",     "IMPORT_VERSION", "ABDATA_FILE"};
    run("INSERT INTO H_ABDATA_PAC_APO (PZN, DATE_CHANGE) VALUES ('1', '2013-01-01')");
    for (std::size_t i = 0; i < tables.size(); ++i) {
        SCOPED_TRACE(tables[i]);
        EXPECT_GE(count("SELECT count(" + countKeys[i] + ") from " + tables[i]), 0);
        run("DELETE from " + tables[i]);
        EXPECT_EQ(count("SELECT count(" + countKeys[i] + ") from " + tables[i]), 0);
    }

    // The copy names the source's columns (ID included) and binds one parameter per column.
    run("Insert into ABDATA_PAC_APO (ID, PZN, KURZNAME, MWST, DATE_CHANGE, DELETED) "
        "values(:p0, :p1, :p2, :p3, :p4, :p5)",
        {{"p0", 900}, {"p1", std::string("0815")}, {"p2", std::string("Kopie")}, {"p3", 1},
         {"p4", std::string("2013-01-01")}, {"p5", 0}});
    run("Insert into ABDATA_DAR_APO (DAR_APO_KEY, KURZFORM, BEZEICHNUNG, DATE_CHANGE, DELETED) "
        "values(:p0, :p1, :p2, :p3, :p4)",
        {{"p0", std::string("TAB")}, {"p1", std::string("Tabl.")}, {"p2", std::string("Tabletten")},
         {"p3", std::string("2013-01-01")}, {"p4", 0}});
    commit();
    EXPECT_EQ(scalar("SELECT ID FROM ABDATA_PAC_APO WHERE PZN = '0815'"), "900");
    // The next row the writer adds is newer than every copied one.
    run("Update or Insert into ABDATA_PAC_APO(PZN, DATE_CHANGE, DELETED) values (:p0, :p1, 0) "
        "matching (PZN, DATE_CHANGE)",
        {{"p0", std::string("0815")}, {"p1", std::string("2013-01-15")}});
    EXPECT_EQ(scalar("Select Max(ID) from ABDATA_PAC_APO where PZN=:p0 and DATE_CHANGE=:p1",
                     {{"p0", std::string("0815")}, {"p1", std::string("2013-01-15")}}),
              "901");

    // Index statistics: every listed table has indices, and each can be recomputed.
    const auto indices = column("SELECT RDB$INDEX_NAME from RDB$INDICES where RDB$RELATION_NAME in "
                                "('H_ABDATA_ADR_APO', 'H_ABDATA_DAR_APO', 'H_ABDATA_LAE_APO', 'H_ABDATA_PAC_APO', "
                                "'H_ABDATA_PAC_APO_MAIN', 'H_ABDATA_PAC_APO')");
    std::set<std::string> tablesWithIndex;
    for (const Cell& index : indices) {
        ASSERT_TRUE(index);
        run("SET STATISTICS INDEX " + *index, {}, false);
        tablesWithIndex.insert(*scalar("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$INDICES WHERE RDB$INDEX_NAME = :n",
                                       {{"n", *index}}));
    }
    commit();
    EXPECT_EQ(tablesWithIndex, (std::set<std::string>{"H_ABDATA_ADR_APO", "H_ABDATA_DAR_APO", "H_ABDATA_LAE_APO",
                                                       "H_ABDATA_PAC_APO", "H_ABDATA_PAC_APO_MAIN"}));
}

TEST_F(SchemaTest, ReleaseProcedureCreatedByTheProgramReleasesEveryHistoryTable)
{
    // The statement the program runs at every start, line for line.
    // The program's own statement, so a change to it is checked against the schema.
    run(tolva::tarvex::kCreateMarkAbdataVisibleSql, {}, false);
    commit();

    // Pending rows in several tables, written through the views.
    run("INSERT INTO ABDATA_LAE_APO (LAE_APO_KEY, BEZEICHNUNG, DATE_CHANGE) VALUES ('D', 'Deutschland', "
        "'2013-01-01')");
    run("INSERT INTO ABDATA_PAC_APO (PZN, DATE_CHANGE) VALUES ('0815', '2013-01-01')");
    run("INSERT INTO ABDATA_VERSION (ABDATA_FILE, VALID_DATE) VALUES ('PAC_APO', '20130101')");
    run("INSERT INTO ABDATA_EXAMPLE (PZN, ACTIVE_FROM) VALUES ('0815', '2013-01-01')");
    commit();
    const std::vector<std::string> tables = {"H_ABDATA_LAE_APO", "H_ABDATA_PAC_APO", "H_ABDATA_VERSION",
                                             "H_ABDATA_EXAMPLE"};
    for (const std::string& t : tables)
        EXPECT_EQ(count("SELECT COUNT(*) FROM " + t + " WHERE NOT_VISIBLE = 1"), 1) << t;

    run("EXECUTE PROCEDURE MARK_ABDATA_VISIBLE", {}, false);
    commit();
    for (const std::string& t : tables) {
        EXPECT_EQ(count("SELECT COUNT(*) FROM " + t + " WHERE NOT_VISIBLE = 1"), 0) << t;
        EXPECT_EQ(count("SELECT COUNT(*) FROM " + t + " WHERE NOT_VISIBLE = 0"), 1) << t;
    }
    // Releasing is not a change to review: no new audit images.
    EXPECT_EQ(count("SELECT COUNT(*) FROM AUDIT_ABDATA_PAC_APO"), 1);
}

}  // namespace
}  // namespace tolva::schema::testing
