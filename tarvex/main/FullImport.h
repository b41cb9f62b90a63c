#pragma once
// The first full import: fills an empty target database with the complete ABDATA base data by
// copying twelve tables row by row from the import database that comes with the update
// (<update folder>/Tolva.Zyv), then refreshes the index statistics. Qt-free: the target is the
// services' main connection (TolvaDB/TolvaTransaction), the source the import connection
// (TolvaDB2/TolvaTransaction2), progress goes to a FullImportView and the three messages through
// the dialog interface (vcl::MessageBox).
//
// Column names of the import database are checked against the target table's columns and quoted.
// Values are copied exactly (scaled numbers as their decimal text, 64-bit integers as integers,
// blobs as bytes, times to the engine's tenth of a millisecond). The base data is written released
// (into the H_ table behind each ABDATA_ view, NOT_VISIBLE 0) and the clearing removes the cleared
// tables' audit images, so a review never discards or overwrites it. The target commits retaining every 500 rows and after each table; the
// first-import mark (ABDATA_IMPORTVERSION) is copied last, so that a copy that fails leaves a
// target that a new full import may clear and fill again.
//
// A lost connection (SQLCODE -902) of either database during the clearing and the copy is
// repeated: the lost connection is made again, the target's work since its last commit (the
// clearing until the first commit, the rows of the current batch) is done again, and the source
// is read again from the row after the last one fetched. At most 10 reconnections in a row (a
// commit ends the series); the 11th loss is raised. The SQL error window comes once per series,
// through services.QueryExecuteError.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvex/main/IndexStatistics.h"

namespace tolva::db {
class Database;
class Transaction;
}  // namespace tolva::db
namespace tolva::abdata {
class UpdateServices;
}

namespace tolva::tarvex {

struct FullImportTable {
    std::string_view table;
    std::string_view countKey;  // counted for the progress total
    std::string_view filter;    // rows whose count key equals it are not copied; empty: none
    std::string_view caption;   // lbDetail while the table is copied
};

// The twelve tables in their fixed order (counting and clearing use it; the copy moves
// ABDATA_IMPORTVERSION to the end).
extern const std::array<FullImportTable, 12> kFullImportTables;

// Messages 64013, 64014 and 63992.
inline constexpr std::string_view kTargetAlreadyImported =
    "Die Taxations-Grunddaten sind bereits in die Tolva-Datenbank eingetragen.\r"
    "Für weitere Taxations-Aktualisierungen verwenden Sie das Taxations-Update-Programm.";
inline constexpr std::string_view kSourceNotImported =
    "Die Import-Datenbank enthält keine Taxations-Grunddaten.\rTolva kann kein Taxations-Update vornehmen.";
inline constexpr std::string_view kFullImportDone =
    "Alle Taxations-Daten wurden korrekt in die Tolva-Datenbank importiert.";

class FullImportView : public IndexStatisticsView {
public:
    // pbar.MaxValue.
    virtual void SetProgressMax(int maxValue) = 0;
    // pbar.UserValue, then UpdateProgressColor.
    virtual void SetProgressValue(int userValue) = 0;
    // A table's copy starts: lbDetail := caption, lbDate := date, lbCount := "0", lbTotal := total,
    // and lbMain, lbDetail, lbDate, lbCount, lbDetailTotal, lbTotal made visible.
    virtual void TableStarted(const std::string& caption, const std::string& date, int total) = 0;
    // lbCount := the rows copied so far in this full import.
    virtual void RowsCopied(int count) = 0;
};

enum class FullImportOutcome {
    AlreadyImported,    // message 64013, nothing changed
    SourceNotImported,  // message 64014, nothing changed
    TargetNotEmpty,     // the target holds ABDATA rows and the clearing was not confirmed: nothing changed
    Imported,           // message 63992
};

// The question before a full import clears a target that holds ABDATA rows (the lines name each
// table with rows and its count), and what is said when it is not confirmed. The question's
// default answer is No, so an unattended run refuses.
std::string TargetNotEmptyQuestion(const std::vector<std::pair<std::string, std::int64_t>>& rows,
                                   const std::string& importDatabase);
inline constexpr std::string_view kTargetKept =
    "Die Grunddaten wurden nicht importiert: die Tolva-Datenbank enthält bereits Taxations-Daten und "
    "bleibt unverändert.\r"
    "Prüfen Sie, ob die richtige Datenbank eingestellt ist. Sollen ihre Daten ersetzt werden, starten Sie "
    "den Import im Update-Fenster und bestätigen Sie die Frage mit \"Ja\".";

class FullImport {
public:
    // All must outlive this object. The source database must be connected (the caller opens
    // Tolva.Zyv with ConnectDatabase); the target is services.MainDatabase().
    FullImport(abdata::UpdateServices& services, db::Database& source, db::Transaction& sourceTransaction,
               FullImportView& view);
    ~FullImport();

    // RunFullImport: refuses with 64013 or 64014; a target that already holds ABDATA rows is only
    // cleared when the operator confirms it (TargetNotEmptyQuestion, default No); then counts,
    // clears, copies, refreshes the statistics, commits both transactions and shows 63992. An exception leaves it; what the
    // retaining commits made permanent stays, the caller's clean-up rolls the rest back.
    FullImportOutcome RunFullImport();

    // The steps, for tests.
    // The database holds a first ABDATA_IMPORTVERSION row whose IMPORT_VERSION is 1; commits.
    static bool IsImportVersionSet(db::Database& database, db::Transaction& transaction);
    // The tables of the list (the mark's table aside) that hold rows in the target, with their
    // counts; commits.
    std::vector<std::pair<std::string, std::int64_t>> TargetRows();
    int CountImportRows();
    // MAX(VALID_DATE) of PAC_APO in the import database as dd.mm.yyyy (the date separator of the
    // format settings); empty when there is none.
    std::string GetImportDate();
    void ClearTargetTables();
    void CopyImportTables(const std::string& date);

    // The statement that inserts into `table` the columns named (already checked and quoted).
    static std::string InsertSql(std::string_view table, const std::vector<std::string>& quotedColumns);

    // Lost connections met so far (both databases; the one passed on included), for tests.
    int Reconnections() const { return reconnections_; }

    // Called before each source row is copied with the table and the row's number in this full
    // import (1-based); tests break connections here.
    std::function<void(std::string_view table, int row)> BeforeRow;

private:
    class Copy;
    abdata::UpdateServices& services_;
    db::Database& source_;
    db::Transaction& sourceTransaction_;
    FullImportView& view_;
    int progress_ = 0;
    int totalRows_ = 0;  // the count of the last CountImportRows
    int reconnections_ = 0;
    bool clearPending_ = false;
};

}  // namespace tolva::tarvex
