#pragma once
// A schema database with released rows and one day's changes written through the views, as the
// update writes them, and a snapshot of everything a rollback touches.
#include "tests/tarvex/main/UpdateTestSupport.h"

#include <string>
#include <vector>

namespace tolva::tarvex::testing {

using Rows = std::vector<std::string>;

// Another program's uncommitted change of the country row DE, which a rollback must write too;
// held until Release().
class RowHeldByAnotherProgram {
public:
    explicit RowHeldByAnotherProgram(const std::string& dbPath)
    {
        other_.SetDBName(dbPath);
        other_.SetDBParams({"user_name=SYSDBA", "lc_ctype=WIN1252"});
        other_.Connect();
        db::Query query(&other_, &transaction_);
        query.AutoStartTransaction = true;
        query.SetSQL("UPDATE H_ABDATA_LAE_APO SET BEZEICHNUNG = 'Anderes Programm' WHERE LAE_APO_KEY = 'DE'");
        query.ExecQuery();
    }

    void Release() { transaction_.Rollback(); }

private:
    db::Database other_;
    db::Transaction transaction_{&other_};
};

// A released state, then a day's run through the views as the update writes them.
class ReviewDayTest : public WindowConnectionTest {
protected:
    void SetUp() override
    {
        WindowConnectionTest::SetUp();
        // Released rows (written straight into the history tables, as releasing at once does).
        checker->exec("INSERT INTO H_ABDATA_ADR_APO (ADR_APO_KEY, BEZEICHNUNG, LAE_APO_IDX, DATE_CHANGE, DELETED, "
                      "NOT_VISIBLE) VALUES (?, ?, NULL, '2024-01-01', 0, 0)",
                      {"A1", "O'Brien \"Größe\" Straße"});
        checker->exec("INSERT INTO H_ABDATA_ADR_APO (ADR_APO_KEY, BEZEICHNUNG, LAE_APO_IDX, DATE_CHANGE, DELETED, "
                      "NOT_VISIBLE) VALUES ('A2', '', 'AT', '2024-01-15', 0, 0)");
        checker->exec("INSERT INTO H_ABDATA_ADR_APO (ADR_APO_KEY, BEZEICHNUNG, LAE_APO_IDX, DATE_CHANGE, DELETED, "
                      "NOT_VISIBLE) VALUES ('A4', 'Unverändert', 'DE', '2024-01-15', 0, 0)");
        // Not yet released rows of an earlier run: A5 is changed again today, A6 is not.
        checker->exec("INSERT INTO H_ABDATA_ADR_APO (ADR_APO_KEY, BEZEICHNUNG, LAE_APO_IDX, DATE_CHANGE, DELETED, "
                      "NOT_VISIBLE) VALUES ('A5', 'Gestern', 'DE', '2024-02-01', 0, 1)");
        checker->exec("INSERT INTO H_ABDATA_ADR_APO (ADR_APO_KEY, BEZEICHNUNG, LAE_APO_IDX, DATE_CHANGE, DELETED, "
                      "NOT_VISIBLE) VALUES ('A6', 'Auch gestern', NULL, '2024-02-01', 0, 1)");
        checker->exec("UPDATE AUDIT_ABDATA_ADR_APO SET CHANGE_DATE = CURRENT_DATE - 1");
        checker->exec("INSERT INTO H_ABDATA_LAE_APO (LAE_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED, NOT_VISIBLE) "
                      "VALUES ('DE', 'Deutschland', '2024-01-01', 0, 0)");
        released = snapshot();
    }

    // The update's writes of one day, through the views.
    void runTheDay()
    {
        // Update (twice: the rollback must reach the state before the first).
        checker->exec("UPDATE ABDATA_ADR_APO SET BEZEICHNUNG = 'Zwischenstand', LAE_APO_IDX = 'DE', "
                      "DATE_CHANGE = '2026-03-01' WHERE ADR_APO_KEY = 'A1'");
        checker->exec("UPDATE ABDATA_ADR_APO SET BEZEICHNUNG = 'Neu', LAE_APO_IDX = 'FR', "
                      "DATE_CHANGE = '2026-03-15' WHERE ADR_APO_KEY = 'A1'");
        // Delete record: marked deleted.
        checker->exec("UPDATE ABDATA_ADR_APO SET DELETED = 1, DATE_CHANGE = '2026-03-15' WHERE ADR_APO_KEY = 'A2'");
        // Insert.
        checker->exec("INSERT INTO ABDATA_ADR_APO (ADR_APO_KEY, BEZEICHNUNG, LAE_APO_IDX, DATE_CHANGE, DELETED) "
                      "VALUES ('A3', 'Neuer Anbieter', 'DE', '2026-03-15', 0)");
        // A row still waiting for release, changed again.
        checker->exec("UPDATE ABDATA_ADR_APO SET BEZEICHNUNG = 'Heute' WHERE ADR_APO_KEY = 'A5'");
        checker->exec("UPDATE ABDATA_LAE_APO SET BEZEICHNUNG = 'Germany' WHERE LAE_APO_KEY = 'DE'");
        checker->exec("INSERT INTO ABDATA_VERSION (ABDATA_FILE, VALID_DATE) VALUES ('ADR_APO', '20260315')");
    }

    // A changed table the rollback cannot work on: no unique index.
    void addTableWithoutUniqueIndex()
    {
        checker->exec("CREATE TABLE H_ABDATA_NOKEY (NAME VARCHAR(20), NOT_VISIBLE INTEGER)");
        checker->exec("CREATE TABLE AUDIT_ABDATA_NOKEY (NAME VARCHAR(20), NOT_VISIBLE INTEGER, CHANGE_DATE TIMESTAMP)");
        checker->exec("INSERT INTO AUDIT_ABDATA_NOKEY VALUES ('x', 0, CURRENT_TIMESTAMP)");
    }

    Rows snapshot()
    {
        Rows all = checker->rows("SELECT ADR_APO_KEY, BEZEICHNUNG, LAE_APO_IDX, DATE_CHANGE, DELETED, NOT_VISIBLE "
                                 "FROM H_ABDATA_ADR_APO ORDER BY 1");
        for (const auto& r : checker->rows("SELECT LAE_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED, NOT_VISIBLE "
                                           "FROM H_ABDATA_LAE_APO ORDER BY 1"))
            all.push_back("LAE|" + r);
        for (const auto& r : checker->rows("SELECT ABDATA_FILE, VALID_DATE, NOT_VISIBLE FROM H_ABDATA_VERSION"))
            all.push_back("VERSION|" + r);
        for (const auto& r : checker->rows("SELECT ADR_APO_KEY, BEZEICHNUNG, NOT_VISIBLE, "
                                           "CASE WHEN CHANGE_DATE >= CURRENT_DATE THEN 'today' ELSE 'before' END "
                                           "FROM AUDIT_ABDATA_ADR_APO ORDER BY 1, CHANGE_DATE"))
            all.push_back("AUDIT|" + r);
        return all;
    }

    Rows released;
};

}  // namespace tolva::tarvex::testing
