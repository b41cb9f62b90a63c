#pragma once
// The structured import: every data file that Tarvex.ini lists under [ABDATA_FILES] is read,
// checked against the structure the ini gives for it, and written into its history table
// H_ABDATA_<NAME> (released at once) or through ABDATA_<NAME> (waiting for the review), followed by
// its version row in H_ABDATA_VERSION. Qt-free; the progress window comes in through
// StructuredProgress (ShowProgress.h has the window's implementation).
//
// How the update run calls it (GUI thread, on the data module's connection and write transaction):
//
//     abdata::StructuredImportRequest request;
//     request.IniFile = abdata::FindTarvexIni(programFolder);      // Tarvex.ini beside the program
//     request.UpdateFolder = installationRoot / "Tarvex";          // the run's TaxDir
//     request.Extension = firstImport ? "GES" : "UPD";             // the run's own decision
//     request.Visible = cbAutoVisible;                              // AVisible
//     abdata::TShowProgressSink progress;                           // or nullptr: no window
//     const abdata::StructuredImportResult result =
//         abdata::ImportAbdataFiles(request, dm.pFIBDatabase1, dm.trnWrite, &progress);
//     if (!result.Success) -> an error with result.ErrorText()
//
// Every listed file is processed, also after one whose end counts disagree or whose FILE_nn is
// empty (Success false, nothing of that file written, the reason in its Messages). A listed file
// that is not in the update folder counts as done and touches no database. A file is taken whole
// or not at all: its entries and its version row are one transaction. Any other failure ends the
// import at once with EAbdataFileClass (TAbdataFileClassException for definitions that do not
// match the ini; EAbdataFileRefused for a value that does not fit its column; also for a Count or
// Entries value of Tarvex.ini that is no integer); files committed before it stay. Database
// errors while saving arrive wrapped in EAbdataFileClass (sqlCode() keeps the engine's code, -902
// for a lost connection); those of the metadata look-ups before a file is read (tables, columns,
// unique indexes) arrive as db::DbError.
//
// A row that another connection holds is not waited for: the write transaction is started
// without waiting for locks (read committed), and the import ends at once with an
// EAbdataFileClass whose lockConflict() is set and whose text says what to do.
//
// Transactions: the write transaction is started when needed and committed once per file, after
// its version row. Its look-ups run on it too, so they see the entries written before them. On a
// failure the file's work is rolled back; over a lost connection nothing more is sent (the
// connection is let go of on this side, the server has rolled back already).
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tarvex/abdata/DeliveryFile.h"

namespace tolva::db {
class Database;
class Transaction;
}  // namespace tolva::db

namespace tolva::abdata {

// Every failure of reading, looking up and saving a structured data file.
class EAbdataFileClass : public std::runtime_error {
public:
    explicit EAbdataFileClass(const std::string& message, int sqlCode = 0, bool lockConflict = false,
                              std::string details = {})
        : std::runtime_error(message), sqlCode_(sqlCode), lockConflict_(lockConflict), details_(std::move(details))
    {
    }
    // SQLCODE of the database error behind it; 0 when none.
    int sqlCode() const noexcept { return sqlCode_; }
    // A row it had to change was held by another connection.
    bool lockConflict() const noexcept { return lockConflict_; }
    // What the log gets besides the message (statement, engine text); empty when the message
    // says all.
    const std::string& details() const noexcept { return details_; }

private:
    int sqlCode_;
    bool lockConflict_;
    std::string details_;
};

// A file refused whole because of what it holds (a value that does not fit its column): nothing
// of it stayed. The message is the operator's (German: file, line, what to do); the engine's
// text is in details().
class EAbdataFileRefused : public EAbdataFileClass {
public:
    using EAbdataFileClass::EAbdataFileClass;
};

// A file whose field definitions do not match Tarvex.ini. Derived from EAbdataFileClass so that a
// caller catches every failure of a file with one type.
class TAbdataFileClassException : public EAbdataFileClass {
public:
    using EAbdataFileClass::EAbdataFileClass;
};

// The progress display of the import: one window per phase (reading a file, saving its entries).
// All calls on the GUI thread.
class StructuredProgress {
public:
    virtual ~StructuredProgress() = default;
    // A new phase; replaces the phase shown before.
    virtual void StartProgress(const std::string& caption, const std::string& itemName, int minimum, int maximum,
                               int step) = 0;
    // One item of the current phase done.
    virtual void Step() = 0;
    // The current phase is over (its window goes).
    virtual void CloseProgress() = 0;
    // The hourglass while a file is read.
    virtual void SetBusy(bool busy) = 0;
};

// What the run's checks saw of each listed file, so that the import takes only that: the file
// found for each FILE_nn of [ABDATA_FILES] (up to Count), whether it is a regular file, its
// identity and its header field 03.
struct CheckedStructuredFile {
    std::string Name;                         // as listed
    std::optional<std::filesystem::path> Path;  // nullopt: not delivered
    bool Regular = false;                     // a regular file (else a FIFO, a folder ...)
    std::optional<FileIdentity> Identity;
    std::string ValidFrom;                    // header field 03 (yyyymmdd); empty when unreadable
};
struct StructuredChecks {
    std::vector<CheckedStructuredFile> Files;
    const CheckedStructuredFile* Find(const std::string& name) const;
};
// Looks at every listed file without reading more than its header; opens nothing that is no
// regular file. A Tarvex.ini whose Count is no number gives no files (the import refuses it).
StructuredChecks CheckStructuredFiles(const std::filesystem::path& iniFile, const std::filesystem::path& updateFolder,
                                      const std::string& extension);

struct StructuredImportRequest {
    std::filesystem::path IniFile;       // Tarvex.ini
    std::filesystem::path UpdateFolder;  // <installation root>/Tarvex
    std::string Extension;               // "GES" or "UPD" (a leading dot is accepted)
    bool Visible = false;                // release at once (true) or write for the review (false)
    // When set, a listed file is taken only as the checks saw it: one that appeared, vanished,
    // was replaced or changed since, or whose date differs, is refused (named, nothing written).
    const StructuredChecks* Checked = nullptr;
    // The newest delivery's date (yyyymmdd, the 1st or the 15th): a file dated on or after the next
    // delivery's day belongs to a later delivery and is refused, so that no structured file is
    // taken before its predecessor. Empty (or another day): no bound.
    std::string LatestDate;
};

// A listed file that is no longer the one the run checked.
std::string changedStructuredFileMessage(const std::filesystem::path& path);

// What happened to one listed file.
struct StructuredFileResult {
    enum class Outcome {
        Absent,        // not in the update folder: counts as done, nothing written
        Imported,      // entries and version row written
        CountsDiffer,  // the end record's counts disagree with the file: nothing written
        Refused,       // a value does not fit its column: nothing written (rolled back whole)
        NotCounted,    // delivered, but listed beyond [ABDATA_FILES] Count: not read
    };
    std::string Name;             // as listed (FILE_nn)
    std::filesystem::path Path;   // the data file; empty when absent
    Outcome Result = Outcome::Absent;
    std::string ValidFrom;        // header field 03, "YYYY-MM-DD"
    int InsertEntries = 0;        // entries of each kind written
    int UpdateEntries = 0;
    int DeleteEntries = 0;
    int SkippedEntries = 0;       // entries not written; each has a line in Messages
    int IgnoredLines = 0;         // lines of written entries that no field takes; each in Messages
    int ChangedEntries = 0;       // written entries that changed the table (not a row as it was)
    bool RecordedBefore = false;  // its version row (name, date) was there before: taken again
    std::vector<std::string> Messages;
    std::string Details;          // for the log: the engine's text behind a refusal
};

struct StructuredImportResult {
    bool Success = true;  // false when a file was not taken
    std::vector<StructuredFileResult> Files;
    int InsertEntries = 0;
    int UpdateEntries = 0;
    int DeleteEntries = 0;
    int SkippedEntries = 0;
    int IgnoredLines = 0;

    // Whether anything of the delivery was skipped or left untaken.
    bool Incomplete() const { return !Success || SkippedEntries > 0 || IgnoredLines > 0; }
    // The messages of every file (failures and skipped entries), one per line; empty when none.
    std::string ErrorText() const;
    // The files' Details, one per line, for the log.
    std::string DetailsText() const;
};

// Tarvex.ini in the program's folder, found without regard to case; the folder / "Tarvex.ini"
// when there is none.
std::filesystem::path FindTarvexIni(const std::filesystem::path& programFolder);

// Imports every file of [ABDATA_FILES]. `progress` may be null. Throws std::invalid_argument for an
// extension other than GES or UPD.
StructuredImportResult ImportAbdataFiles(const StructuredImportRequest& request, db::Database& database,
                                         db::Transaction& transaction, StructuredProgress* progress);

// The same, surviving a lost connection (SQLCODE -902): `reconnect` attaches the database anew
// (throwing when it cannot) and the import goes on with the file the loss hit, taken whole again
// (the files committed before it stay and are not taken again), at most kStructuredReconnects
// times; the next lost connection reaches the caller.
inline constexpr int kStructuredReconnects = 10;
StructuredImportResult ImportAbdataFiles(const StructuredImportRequest& request, db::Database& database,
                                         db::Transaction& transaction, StructuredProgress* progress,
                                         const std::function<void()>& reconnect);

// What the run shows of an import that left something untaken: the number of skipped entries
// and unused lines and the first `maxReasons` reasons, one per line; empty when it took all.
std::string UntakenSummary(const StructuredImportResult& result, std::size_t maxReasons = 10);

}  // namespace tolva::abdata
