// The structured import on fresh databases from the reference schema and real folder trees:
// <root>/Programs/Tarvex.ini and <root>/Tarvex/<NAME>.<EXT>.
#include "tarvex/abdata/StructuredImport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>

#include "platform/db/Database.h"
#include "platform/db/DbError.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"
#include "tests/tarvex/abdata/AbdataTestSupport.h"
#include "tests/tarvex/abdata/StructuredTestSupport.h"

namespace tolva::abdata {
namespace {

// Joins `times` copies of `text`. With a multi-byte character such as "ä", the result has `times`
// characters but twice as many bytes in UTF-8, and the length tests rely on that difference. A
// zero or negative count gives an empty string.
std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

using testing::StructuredFile;
using testing::StructuredRecord;
using Rows = std::vector<std::vector<std::string>>;

// Records what the import shows; `onStep` sees each step.
class RecordingProgress : public StructuredProgress {
public:
    // Stores each phase as one string of the form "caption | item | min..max / step". For example,
    // five entries give "Saving entries from EXAMPLE | Entries | 0..5 / 20", so a test can compare
    // the whole phase list at once.
    void StartProgress(const std::string& caption, const std::string& itemName, int minimum, int maximum,
                       int step) override
    {
        phases.push_back(caption + " | " + itemName + " | " + std::to_string(minimum) + ".." +
                         std::to_string(maximum) + " / " + std::to_string(step));
        // Resetting here makes `steps` count only within the current phase. The hooks that kill
        // the connection at step 2, 120 or 150 of the saving phase depend on this, because each
        // retry starts the saving phase again at zero.
        steps = 0;
    }
    void Step() override
    {
        ++steps;
        // The hook runs inside the import's own call, so a test can act on the database at an
        // exact entry of the saving.
        if (onStep) onStep(steps);
    }
    void CloseProgress() override
    {
        ++closes;
        // For the saving phase, the close comes after the last entry's step and before the file's
        // commit; the commit-loss test hooks in here.
        if (onClose) onClose();
    }
    void SetBusy(bool busy) override { busyChanges.push_back(busy); }

    // Holds one string per StartProgress call, in call order; tests read `back()` to learn which
    // phase is running.
    std::vector<std::string> phases;
    // Holds every SetBusy argument in order; one import is expected to add exactly true, then
    // false.
    std::vector<bool> busyChanges;
    int steps = 0;
    int closes = 0;
    // These hooks stay empty unless a test sets them; both are checked before they are called.
    std::function<void(int)> onStep;
    std::function<void()> onClose;
};

class StructuredImportTest : public ::testing::Test {
protected:
    // Each test gets a fresh temporary directory, an example Tarvex.ini and a database built from
    // the reference schema. Both connections can attach only after the database file exists.
    void SetUp() override
    {
        std::filesystem::create_directories(programs());
        std::filesystem::create_directories(updateFolder());
        testing::writeText(programs() / "Tarvex.ini", testing::exampleIni());
        test::createDatabaseFromSchema(dbPath());
        // There are two separate connections. database_ is handed to the import, while observer_
        // reads results and changes data from outside, so it sees only what the import committed.
        connect(database_);
        connect(observer_);
    }

    void connect(db::Database& database) const
    {
        database.SetDBName(dbPath().string());
        // Both connections attach as the same user with the WIN1252 character set, and the
        // non-ASCII values in these tests pass through that setting.
        database.SetDBParams({"user_name=SYSDBA", "lc_ctype=WIN1252"});
        database.Connect();
    }

    // The database file lives inside dir_, so it is removed along with the temporary directory.
    std::filesystem::path dbPath() const { return dir_.file("tolva.fdb"); }
    std::filesystem::path programs() const { return dir_.path() / "Programs"; }
    std::filesystem::path updateFolder() const { return dir_.path() / "Tarvex"; }

    // Clears the update folder first, so files from an earlier delivery in the same test are never
    // picked up. A second file has to be written after this call, as the OTHER tests do.
    void deliver(const StructuredFile& file) const
    {
        std::filesystem::remove_all(updateFolder());
        std::filesystem::create_directories(updateFolder());
        file.write(updateFolder());
    }

    // Looks up the ini again on every call, so a test that rewrites or renames Tarvex.ini between
    // imports is honoured. Every import goes through the fixture's write transaction and the
    // recording progress.
    StructuredImportResult import(const std::string& extension, bool visible)
    {
        StructuredImportRequest request;
        request.IniFile = FindTarvexIni(programs());
        request.UpdateFolder = updateFolder();
        request.Extension = extension;
        request.Visible = visible;
        return ImportAbdataFiles(request, database_, trnWrite_, &progress_);
    }

    // Committed rows as another connection sees them; NULL as "<null>".
    Rows rows(const std::string& sql)
    {
        // A read-only, read-committed transaction on the other connection sees committed data
        // only. A row that the import wrote but did not commit does not appear here.
        db::Transaction t(&observer_);
        t.SetTPBMode(db::TpbMode::ReadOnlyReadCommitted);
        t.StartTransaction();
        db::Query q(&observer_, &t);
        q.SetSQL(sql);
        q.ExecQuery();
        Rows out;
        for (; !q.Eof(); q.Next()) {
            std::vector<std::string> row;
            for (int i = 0; i < q.FieldCount(); ++i)
                row.push_back(q.Fields(i).IsNull() ? "<null>" : q.Fields(i).AsString());
            out.push_back(row);
        }
        // Closing and committing ends the observer's transaction, so it never stays open across
        // the next import.
        q.Close();
        t.Commit();
        return out;
    }

    // Runs statements on the observer's connection and commits them.
    void exec(const std::vector<std::string>& statements)
    {
        // All statements run in one transaction and are committed together at the end.
        db::Transaction t(&observer_);
        t.StartTransaction();
        db::Query q(&observer_, &t);
        for (const std::string& sql : statements) {
            q.SetSQL(sql);
            q.ExecQuery();
        }
        t.Commit();
    }

    // The import's connection lost: its attachment deleted on the database's side.
    void killAttachment()
    {
        // In Firebird, deleting a row of MON$ATTACHMENTS ends that attachment. The import's
        // connection then fails on its next call as if it had dropped, while observer_ keeps
        // working.
        exec({"DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + std::to_string(database_.AttachmentId())});
    }

    Rows exampleRows()
    {
        // Orders by PZN and then ACTIVE_FROM, so a key's released row comes before its later rows.
        // DELETED and NOT_VISIBLE come back as the strings "0" and "1".
        return rows("SELECT PZN, BEZEICHNUNG, MENGE, PREIS, GUELTIG_BIS, ACTIVE_FROM, DELETED, NOT_VISIBLE "
                    "FROM H_ABDATA_EXAMPLE ORDER BY PZN, ACTIVE_FROM");
    }

    // Members are destroyed in reverse order, so the progress, the observer, the transaction and
    // the database all go before dir_ removes the folder that holds the database file. trnWrite_
    // must come after database_ because it takes its address.
    test::TempDir dir_{"tolva-structured"};
    db::Database database_;
    db::Transaction trnWrite_{&database_};
    db::Database observer_;
    RecordingProgress progress_;
};

// `count` inserts: PZN 0000, 0001, ... with MENGE its number.
StructuredFile numbered(int count)
{
    // Name, extension and valid date stay at StructuredFile's defaults; the tests expect these as
    // the file EXAMPLE dated 2024-01-01.
    StructuredFile f;
    for (int i = 0; i < count; ++i) {
        char pzn[16];
        // "%04d" gives four digits, so entry 7 gets PZN "0007" and entry 149 gets "0149". MENGE
        // values 0 to count-1 add up to 11175 for 150 entries.
        std::snprintf(pzn, sizeof pzn, "%04d", i);
        f.records.push_back({'I', {{"01", pzn}, {"03", std::to_string(i)}}});
    }
    return f;
}

// Mixes commas, double quotes, an apostrophe, non-ASCII letters and a trailing blank; the first
// test expects it back from the database unchanged.
const std::string kText = "Natrium chlorid, 0,9 % \"rein\" O'Brien Äöü ";

TEST_F(StructuredImportTest, EveryRecordKindWrittenAsReadAndALaterDeliveryMerged)
{
    // First delivery, released at once.
    StructuredFile first;
    first.extension = "GES";
    first.validDate = "20240101";
    // The third entry lists its fields out of order, so fields are matched by number, not by
    // position. The expected rows show how values are converted: field 04 "12X50" becomes PREIS
    // 12.5 and "3X25" becomes 3.25, field 05 "20251231" becomes GUELTIG_BIS 2025-12-31, and an
    // empty 05 becomes NULL.
    first.records = {
        {'I', {{"01", "0001"}, {"02", kText}, {"03", "10"}, {"04", "12X50"}, {"05", "20251231"}}},
        {'I', {{"01", "0002"}, {"02", "Zweites"}, {"03", "2"}, {"04", "1X00"}, {"05", ""}}},
        {'I', {{"01", "0003"}, {"05", "20240630"}, {"02", "Reihenfolge"}, {"04", "3X25"}, {"03", "7"}}},
        {'U', {{"01", "0004"}, {"02", "Nur Teil"}}},  // no earlier row: written with what it carries
        {'D', {{"01", "0099"}}},                       // nothing to delete: reported
    };
    deliver(first);
    StructuredImportResult r = import("GES", true);
    EXPECT_TRUE(r.Success);
    EXPECT_EQ(r.InsertEntries, 3);
    EXPECT_EQ(r.UpdateEntries, 1);
    EXPECT_EQ(r.DeleteEntries, 0);
    EXPECT_EQ(r.SkippedEntries, 1);
    ASSERT_EQ(r.Files.size(), 1u);
    EXPECT_EQ(r.Files[0].Result, StructuredFileResult::Outcome::Imported);
    // The valid date "20240101" is reported as 2024-01-01 and becomes the ACTIVE_FROM of every row
    // the file writes.
    EXPECT_EQ(r.Files[0].ValidFrom, "2024-01-01");
    EXPECT_EQ(r.ErrorText(), "File EXAMPLE, line 71: D entry not imported: no row of its key up to 2024-01-01 to delete");
    EXPECT_EQ(exampleRows(),
              (Rows{{"0001", kText, "10", "12.5", "2025-12-31", "2024-01-01", "0", "0"},
                    {"0002", "Zweites", "2", "1", "<null>", "2024-01-01", "0", "0"},
                    {"0003", "Reihenfolge", "7", "3.25", "2024-06-30", "2024-01-01", "0", "0"},
                    {"0004", "Nur Teil", "<null>", "<null>", "<null>", "2024-01-01", "0", "0"}}));
    EXPECT_EQ(rows("SELECT ABDATA_FILE, VALID_DATE, NOT_VISIBLE FROM H_ABDATA_VERSION"),
              (Rows{{"EXAMPLE", "20240101", "0"}}));
    // The saving phase runs from zero to the number of entries, five here; both phases step in
    // twenties.
    EXPECT_EQ(progress_.phases, (std::vector<std::string>{"Analysing EXAMPLE | Entries | 0..77 / 20",
                                                          "Saving entries from EXAMPLE | Entries | 0..5 / 20"}));
    // Busy is set once and cleared once, and the write transaction is left closed after the
    // import.
    EXPECT_EQ(progress_.busyChanges, (std::vector<bool>{true, false}));
    EXPECT_FALSE(trnWrite_.Active());

    // A later delivery for the review: partial update, key-only delete, same-date changes.
    StructuredFile later;
    later.validDate = "20240115";
    later.records = {
        {'U', {{"01", "0001"}, {"04", "13X00"}}},                         // only the price changes
        {'D', {{"01", "0002"}}},                                           // key only
        {'D', {{"01", "0003"}}},                                           // deleted, then back
        {'I', {{"01", "0003"}, {"02", "Wieder da"}, {"03", "8"}}},
        {'I', {{"01", "0005"}, {"02", "Neu, mit Komma"}, {"03", "1"}}},
        {'U', {{"01", "0005"}, {"03", "5"}}},                             // same date, same file
    };
    deliver(later);
    // Imported for the review, the rows get ACTIVE_FROM 2024-01-15 and NOT_VISIBLE 1 next to the
    // released rows of 2024-01-01, which stay as they were.
    r = import("UPD", false);
    EXPECT_TRUE(r.Success) << r.ErrorText();
    EXPECT_EQ(r.SkippedEntries, 0) << r.ErrorText();
    EXPECT_EQ(r.InsertEntries, 2);
    EXPECT_EQ(r.UpdateEntries, 2);
    EXPECT_EQ(r.DeleteEntries, 2);
    const Rows expected{
        {"0001", kText, "10", "12.5", "2025-12-31", "2024-01-01", "0", "0"},
        {"0001", kText, "10", "13", "2025-12-31", "2024-01-15", "0", "1"},
        {"0002", "Zweites", "2", "1", "<null>", "2024-01-01", "0", "0"},
        {"0002", "Zweites", "2", "1", "<null>", "2024-01-15", "1", "1"},
        {"0003", "Reihenfolge", "7", "3.25", "2024-06-30", "2024-01-01", "0", "0"},
        {"0003", "Wieder da", "8", "3.25", "2024-06-30", "2024-01-15", "0", "1"},
        {"0004", "Nur Teil", "<null>", "<null>", "<null>", "2024-01-01", "0", "0"},
        {"0005", "Neu, mit Komma", "5", "<null>", "<null>", "2024-01-15", "0", "1"},
    };
    EXPECT_EQ(exampleRows(), expected);
    // There is one version row per valid date, and the one waiting for the review carries
    // NOT_VISIBLE 1.
    EXPECT_EQ(rows("SELECT ABDATA_FILE, VALID_DATE, NOT_VISIBLE FROM H_ABDATA_VERSION ORDER BY VALID_DATE"),
              (Rows{{"EXAMPLE", "20240101", "0"}, {"EXAMPLE", "20240115", "1"}}));
    // The rows waiting for release are recorded for the review.
    EXPECT_EQ(rows("SELECT COUNT(DISTINCT PZN) FROM AUDIT_ABDATA_EXAMPLE WHERE NOT_VISIBLE = 1"), (Rows{{"4"}}));

    // The same delivery again changes nothing.
    r = import("UPD", false);
    EXPECT_TRUE(r.Success);
    EXPECT_EQ(r.SkippedEntries, 0);
    EXPECT_EQ(exampleRows(), expected);
}

TEST_F(StructuredImportTest, SameDateForTheReviewChangesTheReleasedRowInPlace)
{
    StructuredFile f;
    // The default valid date makes this the released row of 2024-01-01.
    f.records = {{'I', {{"01", "0001"}, {"02", "vorher"}, {"03", "1"}}}};
    deliver(f);
    EXPECT_TRUE(import("UPD", true).Success);
    // The same date again, now waiting for the review: the released row changes in place and the
    // database keeps its before and after images.
    f.records = {{'U', {{"01", "0001"}, {"02", "nachher"}}}};
    deliver(f);
    // Imported for the review on the released date, the U counts as an update. The row keeps
    // NOT_VISIBLE 0 instead of getting a second row.
    const StructuredImportResult r = import("UPD", false);
    EXPECT_TRUE(r.Success);
    EXPECT_EQ(r.UpdateEntries, 1);
    EXPECT_EQ(rows("SELECT PZN, BEZEICHNUNG, MENGE, ACTIVE_FROM, DELETED, NOT_VISIBLE FROM H_ABDATA_EXAMPLE"),
              (Rows{{"0001", "nachher", "1", "2024-01-01", "0", "0"}}));
    // The audit table gets the before image and the after image of the row, both released, in
    // order of change.
    EXPECT_EQ(rows("SELECT BEZEICHNUNG, NOT_VISIBLE FROM AUDIT_ABDATA_EXAMPLE ORDER BY CHANGE_DATE"),
              (Rows{{"vorher", "0"}, {"nachher", "0"}}));
    // The version row released before stays released: a rejection must not take it back.
    EXPECT_EQ(rows("SELECT VALID_DATE, NOT_VISIBLE FROM H_ABDATA_VERSION"), (Rows{{"20240101", "0"}}));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM AUDIT_ABDATA_VERSION"), (Rows{{"0"}}));
}

TEST_F(StructuredImportTest, EntriesThatCannotBeWrittenAreCountedAndReported)
{
    StructuredFile f;
    f.records = {
        {'I', {{"01", "0001"}, {"02", "gut"}}},
        {'I', {{"01", "0002"}, {"09", "unbekannt"}, {"02", "x"}}},  // written; the free line is reported
        {'I', {{"01", "0003"}, {"02", "a"}, {"02", "b"}}},
        {'U', {{"01", "0004"}, {"02", "gut"}}},
    };
    deliver(f);
    // The lowercase extension "upd" still finds the file written as EXAMPLE.UPD.
    const StructuredImportResult r = import("upd", true);
    EXPECT_TRUE(r.Success);
    // The import succeeds but is incomplete: the file was taken, yet some of its content was not.
    EXPECT_TRUE(r.Incomplete());
    EXPECT_EQ(r.InsertEntries, 2);
    EXPECT_EQ(r.UpdateEntries, 1);
    EXPECT_EQ(r.SkippedEntries, 1);
    EXPECT_EQ(r.IgnoredLines, 1);
    EXPECT_EQ(r.ErrorText(),
              "File EXAMPLE, line 53: I entry line 55 has the field number '09', which is no expected field; its "
              "value 'unbekannt' was not imported\n"
              "File EXAMPLE, line 57: I entry not imported: field 02 (Bezeichnung) is given twice");
    EXPECT_EQ(rows("SELECT PZN, BEZEICHNUNG FROM H_ABDATA_EXAMPLE ORDER BY PZN"),
              (Rows{{"0001", "gut"}, {"0002", "x"}, {"0004", "gut"}}));
}

// An entry names its row by the whole key; a part of it never picks another row.
TEST_F(StructuredImportTest, AnEntryWithoutItsWholeKeyIsSkippedAndNeverMatchesAnotherRow)
{
    StructuredFile first;
    first.records = {
        {'I', {{"01", "0001"}, {"02", "Erstes"}, {"03", "1"}}},
        {'I', {{"01", "0002"}, {"02", "Zweites"}, {"03", "2"}}},
    };
    deliver(first);
    ASSERT_FALSE(import("UPD", true).Incomplete());

    StructuredFile later;
    later.validDate = "20240115";
    // Five of the seven entries are skipped. Four lack PZN, and an empty PZN counts as missing.
    // The U for 0007 carries only its key and finds no row. The two written are the U for 0001
    // with MENGE 4 and the U for 0008, written as carried.
    later.records = {
        {'D', {{"02", "Zweites"}}},                 // would have deleted 0002
        {'U', {{"02", "Zweites"}, {"03", "9"}}},    // would have changed 0002
        {'I', {{"02", "Ohne Schluessel"}}},         // ended the file with a NOT NULL error
        {'I', {{"01", ""}, {"02", "Leerer Schluessel"}}},
        {'U', {{"01", "0007"}}},                    // unknown key, nothing but the key
        {'U', {{"01", "0001"}, {"03", "4"}}},
        {'U', {{"01", "0008"}, {"02", "Neu per U"}}},  // unknown key with data: written as carried
    };
    deliver(later);
    const StructuredImportResult r = import("UPD", true);
    EXPECT_TRUE(r.Success);
    EXPECT_EQ(r.SkippedEntries, 5);
    EXPECT_EQ(r.UpdateEntries, 2);
    EXPECT_EQ(r.ErrorText(),
              "File EXAMPLE, line 50: D entry not imported: it lacks the key field 01 (PZN)\n"
              "File EXAMPLE, line 52: U entry not imported: it lacks the key field 01 (PZN)\n"
              "File EXAMPLE, line 55: I entry not imported: it lacks the key field 01 (PZN)\n"
              "File EXAMPLE, line 57: I entry not imported: it lacks the key field 01 (PZN)\n"
              "File EXAMPLE, line 60: U entry not imported: no row of its key up to 2024-01-15 to update, and it "
              "carries nothing but its key");
    // 0002 has no second row: neither keyless entry matched it.
    EXPECT_EQ(rows("SELECT PZN, BEZEICHNUNG, MENGE, ACTIVE_FROM, DELETED FROM H_ABDATA_EXAMPLE ORDER BY PZN, ACTIVE_FROM"),
              (Rows{{"0001", "Erstes", "1", "2024-01-01", "0"},
                    {"0001", "Erstes", "4", "2024-01-15", "0"},
                    {"0002", "Zweites", "2", "2024-01-01", "0"},
                    {"0008", "Neu per U", "<null>", "2024-01-15", "0"}}));
    EXPECT_EQ(rows("SELECT VALID_DATE FROM H_ABDATA_VERSION ORDER BY VALID_DATE"), (Rows{{"20240101"}, {"20240115"}}));
}

// A key of two fields: an entry that carries one of them names no row, as one that carries none.
TEST_F(StructuredImportTest, AnEntryWithPartOfATwoFieldKeyIsSkipped)
{
    // The primary key of PZN, BEZEICHNUNG and ACTIVE_FROM makes fields 01 and 02 the file's key.
    // BEZEICHNUNG is NOT NULL here, unlike in the EXAMPLE table.
    exec({"CREATE TABLE H_ABDATA_PAIR (PZN VARCHAR(20) NOT NULL, BEZEICHNUNG VARCHAR(255) NOT NULL, MENGE "
          "INTEGER, PREIS DOUBLE PRECISION, GUELTIG_BIS DATE, ACTIVE_FROM DATE NOT NULL, DELETED INTEGER "
          "DEFAULT 0 NOT NULL, NOT_VISIBLE INTEGER DEFAULT 0 NOT NULL, CONSTRAINT PK_H_ABDATA_PAIR PRIMARY "
          "KEY (PZN, BEZEICHNUNG, ACTIVE_FROM))"});
    // Lists PAIR as the only file, with Bezeichnung in mixed case; the key-field messages below
    // show it under that spelling.
    testing::writeText(programs() / "Tarvex.ini",
                       testing::exampleIni({"PZN", "Bezeichnung", "MENGE", "PREIS", "GUELTIG_BIS"}, "PAIR"));

    StructuredFile first;
    first.name = "PAIR";
    first.records = {
        {'I', {{"01", "0001"}, {"02", "A"}, {"03", "1"}}},
        {'I', {{"01", "0001"}, {"02", "B"}, {"03", "2"}}},
    };
    deliver(first);
    ASSERT_FALSE(import("UPD", true).Incomplete());

    // Copying first keeps the name PAIR for the later delivery.
    StructuredFile later = first;
    later.validDate = "20240115";
    later.records = {
        {'U', {{"01", "0001"}, {"03", "9"}}},  // would have changed whichever row of 0001 came first
        {'D', {{"02", "A"}}},
        {'U', {{"03", "5"}}},
        {'U', {{"01", "0001"}, {"02", "B"}, {"03", "7"}}},
    };
    deliver(later);
    const StructuredImportResult r = import("UPD", true);
    // Only the last U carries both key fields. It writes a 2024-01-15 row for 0001/B with MENGE 7,
    // while 0001/A and the original 0001/B stay unchanged.
    EXPECT_EQ(r.UpdateEntries, 1);
    EXPECT_EQ(r.ErrorText(),
              "File PAIR, line 50: U entry not imported: it lacks the key field 02 (Bezeichnung)\n"
              "File PAIR, line 53: D entry not imported: it lacks the key field 01 (PZN)\n"
              "File PAIR, line 55: U entry not imported: it lacks the key fields 01 (PZN), 02 (Bezeichnung)");
    EXPECT_EQ(rows("SELECT PZN, BEZEICHNUNG, MENGE, ACTIVE_FROM, DELETED FROM H_ABDATA_PAIR ORDER BY 2, 4"),
              (Rows{{"0001", "A", "1", "2024-01-01", "0"},
                    {"0001", "B", "2", "2024-01-01", "0"},
                    {"0001", "B", "7", "2024-01-15", "0"}}));
}

TEST_F(StructuredImportTest, NamesFromTheIniMustBeInTheMetadata)
{
    StructuredFile f;
    f.records = {{'I', {{"01", "0001"}}}};
    deliver(f);
    struct Case {
        std::vector<std::string> names;
        const char* message;
    };
    // Covers a name holding a quote and SQL text that matches no column, and the columns
    // NOT_VISIBLE and DELETED that the import writes itself. It also covers an empty name, shown
    // as "(no name)", and MENGE named twice in different case, which counts as the same column.
    const Case cases[] = {
        {{"PZN", "BEZEICHNUNG", "MENGE", "PREIS\" = 1; --", "GUELTIG_BIS"},
         "The field PREIS\" = 1; -- of the file EXAMPLE (Tarvex.ini) is not a column of H_ABDATA_EXAMPLE"},
        {{"PZN", "BEZEICHNUNG", "MENGE", "PREIS", "NOT_VISIBLE"},
         "The file EXAMPLE (Tarvex.ini) names the column NOT_VISIBLE, which another of its fields or the import itself writes"},
        {{"PZN", "", "MENGE", "PREIS", "GUELTIG_BIS"}, "The field (no name) of the file EXAMPLE (Tarvex.ini) is not a column of H_ABDATA_EXAMPLE"},
        {{"PZN", "BEZEICHNUNG", "menge", "MENGE", "GUELTIG_BIS"},
         "The file EXAMPLE (Tarvex.ini) names the column MENGE, which another of its fields or the import itself writes"},
        {{"PZN", "BEZEICHNUNG", "MENGE", "PREIS", "DELETED"},
         "The file EXAMPLE (Tarvex.ini) names the column DELETED, which another of its fields or the import itself writes"},
    };
    for (const Case& c : cases) {
        testing::writeText(programs() / "Tarvex.ini", testing::exampleIni(c.names));
        // Every case must throw; getting past the call is a failure. After the throw, the write
        // transaction must not be left open.
        try {
            import("UPD", false);
            ADD_FAILURE() << c.message;
        } catch (const EAbdataFileClass& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_FALSE(trnWrite_.Active());
        }
    }
    // A listed file whose tables the database does not have.
    testing::writeText(programs() / "Tarvex.ini", testing::exampleIni({"PZN", "BEZEICHNUNG", "MENGE", "PREIS", "GUELTIG_BIS"}, "LAE_APO_X"));
    f.name = "LAE_APO_X";
    deliver(f);
    // The inner catch checks the exact text and then rethrows, so EXPECT_THROW still sees the
    // exception type.
    EXPECT_THROW(
        {
            try {
                import("UPD", true);
            } catch (const EAbdataFileClass& e) {
                EXPECT_STREQ(e.what(), "The table H_ABDATA_LAE_APO_X for the file LAE_APO_X (Tarvex.ini) is not in the database");
                throw;
            }
        },
        EAbdataFileClass);
    // None of the refused runs wrote a row.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_EXAMPLE"), (Rows{{"0"}}));
}

// A value that does not fit its column deep in the file (after where commits used to keep a part):
// nothing of the file stays, in either mode, and the operator is told the file, the line, the
// field and that nothing of it was taken. The file after it in Tarvex.ini is still taken.
// A value that just fits is taken: 255 characters of "ä" (510 bytes in UTF-8) into VARCHAR(255),
// and 255 characters followed by blanks, which are not part of the value.
TEST_F(StructuredImportTest, ValuesThatJustFitTheirColumnAreTaken)
{
    // All three values sit at a limit: 255 "ä" (510 bytes), 255 'x' plus three blanks, and a
    // 20-character PZN plus two blanks. With the blanks dropped they store 255, 255 and 20
    // characters. "Schlüssel voll" counts 14 characters by CHAR_LENGTH, though "ü" takes two bytes
    // in UTF-8.
    StructuredFile f;
    f.records = {{'I', {{"01", "0001"}, {"02", repeated("ä", 255)}}},
                 {'I', {{"01", "0002"}, {"02", std::string(255, 'x') + "   "}}},
                 {'I', {{"01", std::string(20, '7') + "  "}, {"02", "Schlüssel voll"}}}};
    deliver(f);
    // Both modes run on the same file. The tables are emptied at the end of each round, so the
    // second round does not meet the rows of the first.
    for (const bool visible : {true, false}) {
        SCOPED_TRACE(visible ? "released at once" : "for the review");
        const StructuredImportResult r = import("UPD", visible);
        EXPECT_TRUE(r.Success) << r.ErrorText();
        EXPECT_EQ(rows("SELECT PZN, CHAR_LENGTH(BEZEICHNUNG), BEZEICHNUNG FROM H_ABDATA_EXAMPLE ORDER BY PZN"),
                  (Rows{{"0001", "255", repeated("ä", 255)},
                        {"0002", "255", std::string(255, 'x')},
                        {std::string(20, '7'), "14", "Schlüssel voll"}}));
        exec({"DELETE FROM H_ABDATA_EXAMPLE", "DELETE FROM H_ABDATA_VERSION", "DELETE FROM AUDIT_ABDATA_VERSION",
              "DELETE FROM AUDIT_ABDATA_EXAMPLE"});
    }
}

TEST_F(StructuredImportTest, AFileWithAValueThatDoesNotFitIsTakenWholeOrNotAtAll)
{
    struct Case {
        std::string field, value;
        int line;  // of the value: entry 250's "01" line is 798, its second line 799
        std::string says;
    };
    // The values are a non-integer MENGE, an integer beyond the INTEGER range, a 21-character PZN
    // for a 20-character column, and 256 characters for 255. The last limit is given once in ASCII
    // and once in "ä", which counts by characters.
    const Case cases[] = {
        {"03", "abc", 799, "Feld 03 (MENGE): der Wert 'abc' ist keine ganze Zahl"},
        {"03", "99999999999", 799, "Feld 03 (MENGE): der Wert 99999999999 ist zu groß für die Spalte MENGE"},
        {"01", std::string(21, '7'), 798, "Feld 01 (PZN): der Wert ist 21 Zeichen lang, die Spalte PZN fasst höchstens 20"},
        {"02", std::string(256, 'x'), 799,
         "Feld 02 (Bezeichnung): der Wert ist 256 Zeichen lang, die Spalte BEZEICHNUNG fasst höchstens 255"},
        // Characters, not bytes: one "ä" is two bytes in UTF-8, one in the file.
        {"02", repeated("ä", 256), 799,
         "Feld 02 (Bezeichnung): der Wert ist 256 Zeichen lang, die Spalte BEZEICHNUNG fasst höchstens 255"},
    };
    // A second listed file, OTHER, with the EXAMPLE structure and tables of its own.
    exec({"CREATE TABLE H_ABDATA_OTHER (PZN VARCHAR(20) NOT NULL, BEZEICHNUNG VARCHAR(255), MENGE INTEGER, "
          "PREIS DOUBLE PRECISION, GUELTIG_BIS DATE, ACTIVE_FROM DATE NOT NULL, DELETED INTEGER DEFAULT 0 NOT "
          "NULL, NOT_VISIBLE INTEGER DEFAULT 0 NOT NULL, CONSTRAINT PK_H_ABDATA_OTHER PRIMARY KEY (PZN, ACTIVE_FROM))",
          "CREATE VIEW ABDATA_OTHER AS SELECT PZN, BEZEICHNUNG, MENGE, PREIS, GUELTIG_BIS, ACTIVE_FROM, DELETED "
          "FROM H_ABDATA_OTHER"});
    std::string ini = testing::exampleIni();
    // 7 is the length of "Count=1"; the list now counts two files.
    ini.replace(ini.find("Count=1"), 7, "Count=2");
    const std::string other = testing::exampleIni({"PZN", "Bezeichnung", "MENGE", "PREIS", "GUELTIG_BIS"}, "OTHER");
    // Appends only the [OTHER] section of a second generated ini to the first.
    ini += "\r\n" + other.substr(other.find("[OTHER]")) ;
    // Places FILE_02=OTHER in front of the DATE_01 key, so OTHER becomes the second entry of the
    // file list.
    ini.insert(ini.find("DATE_01"), "FILE_02=OTHER\r\n");
    testing::writeText(programs() / "Tarvex.ini", ini);

    for (const bool visible : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.field + (visible ? " released at once" : " for the review"));
            // Three hundred entries, with the bad value in entry 250 at index 249, deep in the
            // file.
            StructuredFile f = numbered(300);
            std::vector<std::pair<std::string, std::string>>& bad = f.records[249].fields;
            // Numbered entries hold 01 at index 0 and 03 at index 1. A bad 01 replaces the key,
            // and any other bad field replaces the 03 pair, so the bad 02 entry carries no MENGE.
            bad[c.field == "01" ? 0 : 1] = {c.field, c.value};
            deliver(f);
            StructuredFile good;
            good.name = "OTHER";
            good.records = {{'I', {{"01", "0001"}, {"02", "danach"}}}};
            // Written after deliver, because deliver clears the folder.
            good.write(updateFolder());

            const StructuredImportResult r = import("UPD", visible);
            EXPECT_FALSE(r.Success);
            ASSERT_EQ(r.Files.size(), 2u);
            // Refused with zero inserts: none of the 249 entries before the bad one stays counted.
            EXPECT_EQ(r.Files[0].Result, StructuredFileResult::Outcome::Refused);
            EXPECT_EQ(r.Files[0].InsertEntries, 0);
            const std::string text = r.ErrorText();
            // The text must name the full path of EXAMPLE.UPD, the value's line and field, and say
            // that nothing before that line was taken either.
            for (const std::string& part :
                 {"Die ABDATA-Datei " + (updateFolder() / "EXAMPLE.UPD").string() + " wurde nicht übernommen: Zeile " +
                      std::to_string(c.line) + ", " + c.says,
                  std::string("Von dieser Datei wurde nichts übernommen, auch nicht die Einträge vor dieser Zeile.")})
                EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
            // rfind with position 0 checks that the summary starts with its heading followed by
            // the first untaken file.
            EXPECT_EQ(UntakenSummary(r).rfind("Nicht jede Datei übernommen:\nDie ABDATA-Datei ", 0), 0u) << UntakenSummary(r);
            EXPECT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_EXAMPLE"), (Rows{{"0"}}));
            EXPECT_EQ(rows("SELECT COUNT(*) FROM AUDIT_ABDATA_EXAMPLE"), (Rows{{"0"}}));
            // Only OTHER has a version row; EXAMPLE left none behind.
            EXPECT_EQ(rows("SELECT ABDATA_FILE FROM H_ABDATA_VERSION"), (Rows{{"OTHER"}}));
            EXPECT_EQ(r.Files[1].Result, StructuredFileResult::Outcome::Imported);
            EXPECT_EQ(rows("SELECT BEZEICHNUNG FROM H_ABDATA_OTHER"), (Rows{{"danach"}}));
            EXPECT_FALSE(trnWrite_.Active());
            // H_ABDATA_EXAMPLE stays empty in every case, so only OTHER's rows and the version
            // rows are cleared.
            exec({"DELETE FROM H_ABDATA_OTHER", "DELETE FROM H_ABDATA_VERSION", "DELETE FROM AUDIT_ABDATA_VERSION"});
        }
}

// The connection is lost while the entries are saved: the import attaches anew and takes the
// file again, and every row and the version row are there once, as without the loss.
TEST_F(StructuredImportTest, LostConnectionIsReconnectedAndTheFileTakenAgain)
{
    // The 150 inserts and a D of 0007 are on one date in one file, so 0007 ends as one row with
    // DELETED 1.
    StructuredFile f = numbered(150);
    f.records.push_back({'D', {{"01", "0007"}}});
    deliver(f);
    int kills = 0, reconnects = 0;
    const auto kill = [&] {
        ++kills;
        killAttachment();
    };
    // Twice, in the middle of the saving.
    progress_.onStep = [&](int step) {
        // Kills at step 120 of the saving phase. Since each reconnect starts the saving again at
        // step zero, step 120 is reached on the first and second pass, and the kill count lets the
        // third pass run through.
        if (progress_.phases.back().rfind("Saving", 0) == 0 && step == 120 && kills < 2) kill();
    };
    StructuredImportRequest request;
    request.IniFile = FindTarvexIni(programs());
    request.UpdateFolder = updateFolder();
    request.Extension = "UPD";
    request.Visible = false;
    // The callback is handed to the import for a lost connection; it drops the dead attachment and
    // attaches again.
    const StructuredImportResult r = ImportAbdataFiles(request, database_, trnWrite_, &progress_, [&] {
        ++reconnects;
        database_.Disconnect();
        database_.Connect();
    });
    EXPECT_EQ(kills, 2);
    EXPECT_EQ(reconnects, 2);
    EXPECT_FALSE(r.Incomplete()) << r.ErrorText();
    EXPECT_EQ(r.InsertEntries, 150);
    EXPECT_EQ(r.DeleteEntries, 1);
    // Worked check: 150 rows, MENGE summing to 149*150/2 = 11175, one deleted row, every row
    // waiting for the review, and all dated 2024-01-01.
    EXPECT_EQ(rows("SELECT COUNT(*), SUM(MENGE), SUM(DELETED), MIN(NOT_VISIBLE), MIN(ACTIVE_FROM) FROM H_ABDATA_EXAMPLE"),
              (Rows{{"150", std::to_string(149 * 150 / 2), "1", "1", "2024-01-01"}}));
    EXPECT_EQ(rows("SELECT ABDATA_FILE, VALID_DATE, NOT_VISIBLE FROM H_ABDATA_VERSION"),
              (Rows{{"EXAMPLE", "20240101", "1"}}));

    // A loss that lasts: the error after the last attempt reaches the caller.
    progress_.onStep = [&](int step) {
        // Kills at step 2 of every pass, so every attempt fails until the import stops retrying.
        if (progress_.phases.back().rfind("Saving", 0) == 0 && step == 2) kill();
    };
    reconnects = 0;
    try {
        ImportAbdataFiles(request, database_, trnWrite_, &progress_, [&] {
            ++reconnects;
            database_.Disconnect();
            database_.Connect();
        });
        ADD_FAILURE() << "no exception";
    } catch (const EAbdataFileClass& e) {
        // The exception carries the engine's SQL code from the failed call.
        EXPECT_EQ(e.sqlCode(), -902) << e.what();
    }
    // The callback ran exactly kStructuredReconnects times before the import gave up.
    EXPECT_EQ(reconnects, kStructuredReconnects);
    // The lost connection was let go of on this side: a rollback sent over it could wait for ever.
    EXPECT_FALSE(database_.Connected());
    EXPECT_FALSE(trnWrite_.Active());
}

// The loss after the last entry, where the version row is written or the file is committed: what
// the file wrote is not there until the retry, which takes it whole.
TEST_F(StructuredImportTest, LostAtTheVersionRowOrTheCommitTheFileIsTakenWholeOnTheRetry)
{
    // The 150 entries are delivered once and used by both rounds.
    deliver(numbered(150));
    StructuredImportRequest request;
    request.IniFile = FindTarvexIni(programs());
    request.UpdateFolder = updateFolder();
    request.Extension = "UPD";
    for (const bool atCommit : {false, true}) {
        SCOPED_TRACE(atCommit ? "at the commit" : "at the version row");
        // Each round starts from empty tables, so its counts compare to a single take of the file.
        exec({"DELETE FROM H_ABDATA_EXAMPLE", "DELETE FROM H_ABDATA_VERSION"});
        int kills = 0, reconnects = 0;
        const auto kill = [&] {
            // Only one kill per round, so the retry after it runs through.
            if (kills > 0) return;
            ++kills;
            killAttachment();
        };
        const auto saving = [&] { return progress_.phases.back().rfind("Saving", 0) == 0; };
        // The last entry's step comes before the version row; the close of the saving phase after
        // it, before the commit.
        progress_.onStep = [&](int step) {
            // Step 150 is the last entry's step, reached before the version row is written.
            if (!atCommit && saving() && step == 150) kill();
        };
        progress_.onClose = [&] {
            if (atCommit && saving()) kill();
        };
        Rows betweenTakes;
        const StructuredImportResult r = ImportAbdataFiles(request, database_, trnWrite_, &progress_, [&] {
            ++reconnects;
            // The count is read over the observer before the new attachment. It must be zero,
            // because the lost take's writes were never committed.
            betweenTakes = rows("SELECT COUNT(*) FROM H_ABDATA_EXAMPLE");
            database_.Disconnect();
            database_.Connect();
        });
        progress_.onStep = nullptr;
        progress_.onClose = nullptr;
        EXPECT_EQ(kills, 1);
        EXPECT_EQ(reconnects, 1);
        EXPECT_EQ(betweenTakes, (Rows{{"0"}})) << "a part of the file was committed before the loss";
        EXPECT_TRUE(r.Success);
        EXPECT_EQ(r.InsertEntries, 150);
        EXPECT_EQ(rows("SELECT COUNT(*), SUM(MENGE) FROM H_ABDATA_EXAMPLE"), (Rows{{"150", std::to_string(149 * 150 / 2)}}));
        EXPECT_EQ(rows("SELECT ABDATA_FILE, VALID_DATE FROM H_ABDATA_VERSION"), (Rows{{"EXAMPLE", "20240101"}}));
    }
}

// A row that another connection holds: the import ends at once with a message that says what to
// do, instead of waiting for that connection without end.
TEST_F(StructuredImportTest, RowHeldByAnotherConnectionEndsTheImportAtOnce)
{
    StructuredFile f;
    f.records = {{'I', {{"01", "0001"}, {"02", "alt"}}}};
    deliver(f);
    // The released row of 0001 has MENGE NULL; the later check relies on this.
    ASSERT_FALSE(import("UPD", true).Incomplete());
    const db::TpbMode modeBefore = trnWrite_.TPBMode();

    // An update on the observer's connection that is never committed holds the row of 0001 against
    // any other writer.
    db::Transaction holder(&observer_);
    holder.StartTransaction();
    db::Query hold(&observer_, &holder);
    hold.SetSQL("UPDATE H_ABDATA_EXAMPLE SET MENGE = 99 WHERE PZN = '0001'");
    hold.ExecQuery();

    f.records = {{'U', {{"01", "0001"}, {"02", "neu"}}}};
    deliver(f);
    // The import runs on another thread, so this thread can bound the wait and then release the
    // row either way.
    auto running = std::async(std::launch::async, [&]() -> std::string {
        try {
            import("UPD", true);
            return "no exception";
        } catch (const EAbdataFileClass& e) {
            // The prefix records whether the exception reported a lock conflict, so one string
            // carries both the kind and the text.
            return std::string(e.lockConflict() ? "lock: " : "other: ") + e.what();
        }
    });
    // Twenty seconds is the bound: an import still waiting by then counts as having waited for the
    // other connection.
    const bool ended = running.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    holder.Rollback();  // lets a waiting import go on, so that the test ends either way
    const std::string outcome = running.get();
    EXPECT_TRUE(ended) << "the import waited for the other connection";
    EXPECT_EQ(outcome.rfind("lock: Ein Datensatz der Tabelle H_ABDATA_EXAMPLE wird gerade von einer anderen "
                            "Verbindung geändert. Von der ABDATA-Datei EXAMPLE wurde nichts übernommen.\r"
                            "Beenden Sie das andere Programm",
                            0),
              0u)
        << outcome;
    EXPECT_FALSE(trnWrite_.Active());
    // The import leaves the write transaction's TPB mode as it found it.
    EXPECT_EQ(trnWrite_.TPBMode(), modeBefore);
    // MENGE is NULL again after the rollback, and BEZEICHNUNG is unchanged because the import
    // wrote nothing.
    EXPECT_EQ(rows("SELECT BEZEICHNUNG, MENGE FROM H_ABDATA_EXAMPLE"), (Rows{{"alt", "<null>"}}));
}

TEST_F(StructuredImportTest, FilesThatAreNotThereOrDisagreeWriteNothing)
{
    // Nothing listed, or the listed file absent: success without touching the database.
    db::Database unconnected;
    db::Transaction none(&unconnected);
    StructuredImportRequest request;
    request.IniFile = FindTarvexIni(programs());
    request.UpdateFolder = updateFolder();
    // A leading dot in the extension is accepted.
    request.Extension = ".UPD";
    StructuredImportResult r = ImportAbdataFiles(request, unconnected, none, nullptr);
    EXPECT_TRUE(r.Success);
    ASSERT_EQ(r.Files.size(), 1u);
    EXPECT_EQ(r.Files[0].Result, StructuredFileResult::Outcome::Absent);
    // An ini without [ABDATA_FILES] lists no files, and the import succeeds with nothing to
    // report.
    testing::writeText(programs() / "Tarvex.ini", "[Settings]\r\nAutoCommit=True\r\n");
    r = ImportAbdataFiles(request, unconnected, none, nullptr);
    EXPECT_TRUE(r.Success);
    EXPECT_TRUE(r.Files.empty());

    // An empty file name fails the import without an exception; the ini is found in any case.
    std::filesystem::remove(programs() / "Tarvex.ini");
    // The ini is found under its uppercase name, and FILE_01 is empty.
    testing::writeText(programs() / "TARVEX.INI", "[ABDATA_FILES]\r\nCount=1\r\nFILE_01=\r\n");
    EXPECT_EQ(FindTarvexIni(programs()), programs() / "TARVEX.INI");
    request.IniFile = FindTarvexIni(programs());
    r = ImportAbdataFiles(request, unconnected, none, nullptr);
    EXPECT_FALSE(r.Success);
    EXPECT_NE(r.ErrorText().find("[ABDATA_FILES] FILE_01 names no file."), std::string::npos);

    // A file name with ".." and a Count that is no number are refused by exception. With the
    // extension TXT, ImportAbdataFiles throws std::invalid_argument instead.
    testing::writeText(programs() / "TARVEX.INI", "[ABDATA_FILES]\r\nCount=1\r\nFILE_01=../EXAMPLE\r\n");
    EXPECT_THROW(ImportAbdataFiles(request, unconnected, none, nullptr), EAbdataFileClass);
    testing::writeText(programs() / "TARVEX.INI", "[ABDATA_FILES]\r\nCount=x\r\n");
    EXPECT_THROW(ImportAbdataFiles(request, unconnected, none, nullptr), EAbdataFileClass);
    request.Extension = "TXT";
    EXPECT_THROW(ImportAbdataFiles(request, unconnected, none, nullptr), std::invalid_argument);

    // End counts that disagree: nothing of the file, no version row, the reason reported.
    std::filesystem::remove(programs() / "TARVEX.INI");
    testing::writeText(programs() / "Tarvex.ini", testing::exampleIni());
    StructuredFile f;
    f.records = {{'I', {{"01", "0001"}}}};
    std::vector<std::string> lines = f.lines();
    // Worked count: the file has 56 lines, so its last line becomes "0457", a stated count one
    // higher than the lines held.
    lines.back() = "04" + std::to_string(lines.size() + 1);
    // The lowercase file name "example.upd" is still found for the extension UPD.
    testing::writeFixture(updateFolder(), "example.upd", lines);  // found in any case
    r = import("UPD", true);
    EXPECT_FALSE(r.Success);
    ASSERT_EQ(r.Files.size(), 1u);
    EXPECT_EQ(r.Files[0].Result, StructuredFileResult::Outcome::CountsDiffer);
    EXPECT_NE(r.ErrorText().find("the end record states 57 lines (field 04), the file holds 56"), std::string::npos)
        << r.ErrorText();
    EXPECT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_EXAMPLE"), (Rows{{"0"}}));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_VERSION"), (Rows{{"0"}}));
}

// After the end record only a single Ctrl-Z (the end-of-file mark of older tools) may follow;
// anything else is a damaged file (two files joined, an append): refused, nothing of it written.
TEST_F(StructuredImportTest, OnlyAnEndOfFileMarkMayFollowTheEndRecord)
{
    StructuredFile f;
    f.records = {{'I', {{"01", "0001"}, {"02", "eins"}}}};
    // The file's line count is used to expect the damage on the first line after the end record.
    const int lines = static_cast<int>(f.lines().size());
    struct Case {
        std::string tail;
        bool taken;
    };
    // Only one Ctrl-Z, alone or followed by a single line break, is taken. A bare line break,
    // further records, a record after the Ctrl-Z, or a second Ctrl-Z make the file refused.
    const Case cases[] = {
        {"\x1A", true},
        {"\x1A\r\n", true},
        {"\r\n", false},
        {"00I\r\n010002\r\n00E\r\n", false},
        {"\x1A\r\n00I\r\n", false},
        {"\x1A\x1A", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.tail));
        deliver(f);
        {
            // Appends in binary mode, so the tail bytes land exactly as written, with no line-end
            // translation.
            std::ofstream out(updateFolder() / "EXAMPLE.UPD", std::ios::binary | std::ios::app);
            out << c.tail;
        }
        try {
            const StructuredImportResult r = import("UPD", true);
            EXPECT_TRUE(c.taken) << "a file that goes on after its end record was taken";
            EXPECT_TRUE(r.Success) << r.ErrorText();
            EXPECT_EQ(rows("SELECT PZN, BEZEICHNUNG FROM H_ABDATA_EXAMPLE"), (Rows{{"0001", "eins"}}));
        } catch (const EAbdataFileClass& e) {
            EXPECT_FALSE(c.taken) << e.what();
            EXPECT_NE(std::string(e.what()).find("ist beschädigt: nach ihrem Endesatz (00E) folgt in Zeile " +
                                                 std::to_string(lines + 1)),
                      std::string::npos)
                << e.what();
            EXPECT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_EXAMPLE"), (Rows{{"0"}}));
            EXPECT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_VERSION"), (Rows{{"0"}}));
        }
        // Clears the tables, so each case starts empty.
        exec({"DELETE FROM H_ABDATA_EXAMPLE", "DELETE FROM H_ABDATA_VERSION"});
    }
}

// Entries of Tarvex.ini that would pass a delivered file over without a word, or fail with the
// engine's text, are named to the operator: the file, the section and key.
TEST_F(StructuredImportTest, TarvexIniEntriesThatCannotBeUsedAreNamed)
{
    StructuredFile f;
    f.records = {{'I', {{"01", "0001"}}}};
    deliver(f);
    // OTHER is a second delivered file with the same content.
    StructuredFile other = f;
    other.name = "OTHER";
    other.write(updateFolder());
    const std::string ini = (programs() / "Tarvex.ini").string();
    // Both FILE lines come first; each case then adds its own Count line, or none.
    const std::string files = "[ABDATA_FILES]\r\nFILE_01=EXAMPLE\r\nFILE_02=OTHER\r\n";
    struct Case {
        std::string section;  // [ABDATA_FILES] without its FILE_nn lines
        std::vector<std::string> says;
    };
    // With no Count, both entries are named and Count is taken as 0. With Count=0, FILE_01 is
    // named. With Count=1, only FILE_02 falls outside the count.
    const Case cases[] = {
        {"", {ini + ", Eintrag [ABDATA_FILES] FILE_01=EXAMPLE zählt nicht mit, [ABDATA_FILES] Count ist 0",
              ini + ", Eintrag [ABDATA_FILES] FILE_02=OTHER zählt nicht mit, [ABDATA_FILES] Count ist 0"}},
        {"Count=0\r\n", {ini + ", Eintrag [ABDATA_FILES] FILE_01=EXAMPLE zählt nicht mit"}},
        {"Count=1\r\n", {ini + ", Eintrag [ABDATA_FILES] FILE_02=OTHER zählt nicht mit, [ABDATA_FILES] Count ist 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        std::string text = testing::exampleIni();
        text.replace(text.find("[ABDATA_FILES]\r\nCount=1\r\nFILE_01=EXAMPLE\r\n"),
                     std::string("[ABDATA_FILES]\r\nCount=1\r\nFILE_01=EXAMPLE\r\n").size(), files + c.section);
        testing::writeText(programs() / "Tarvex.ini", text);
        const StructuredImportResult r = import("UPD", true);
        EXPECT_FALSE(r.Success);
        for (const std::string& part : c.says) EXPECT_NE(r.ErrorText().find(part), std::string::npos) << r.ErrorText();
        EXPECT_NE(UntakenSummary(r), "");
    }
    // EXAMPLE is present from the Count=1 case, the only one that counts it.
    EXPECT_EQ(rows("SELECT PZN FROM H_ABDATA_EXAMPLE"), (Rows{{"0001"}})) << "the counted file is taken";

    // A Count that is no number, a name whose table name the database cannot hold.
    const struct {
        std::string ini;
        std::string says;
    } refused[] = {
        {"[ABDATA_FILES]\r\nCount=zwei\r\nFILE_01=EXAMPLE\r\n",
         "In " + ini + " ist der Eintrag [ABDATA_FILES] Count=zwei keine ganze Zahl."},
        {"[ABDATA_FILES]\r\nCount=1\r\nFILE_01=EXAMPLE_MIT_SEHR_LANGEM_NAMEN\r\n",
         ini + ", Eintrag [ABDATA_FILES] FILE_01=EXAMPLE_MIT_SEHR_LANGEM_NAMEN ist zu lang. Ihre Tabelle "
               "H_ABDATA_EXAMPLE_MIT_SEHR_LANGEM_NAMEN hätte 38 Zeichen, die Datenbank erlaubt höchstens 31."},
    };
    StructuredFile longName = f;
    longName.name = "EXAMPLE_MIT_SEHR_LANGEM_NAMEN";
    // The long-named file is written, so it is there in the folder and the long name is what the
    // import must refuse.
    longName.write(updateFolder());
    for (const auto& c : refused) {
        testing::writeText(programs() / "Tarvex.ini", c.ini);
        try {
            import("UPD", true);
            ADD_FAILURE() << c.says;
        } catch (const EAbdataFileClass& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace tolva::abdata
