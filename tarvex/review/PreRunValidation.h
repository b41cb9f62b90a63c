#pragma once
// The checks before an update run: the key file PAC_APO must be in the update folder, every other
// required data file must be there and valid from the key file's date, and the database must
// already hold a version of each of them dated at or after the key file's header field 04.
// The checks only collect findings; the operator decides whether to go on. Qt-free.
//
// How the update program uses it: at start-up, once the application object exists,
//   validation = CreateValidationInstance(postQuit);   // nullptr: the program quits
// and on the start button, before anything else of the run:
//   std::string issues;
//   if (!validation.RunChecks(updateFolder, extension, programFolder, issues))   // may throw
//       -> ask the operator with `issues` whether to continue ("Do you wish to continue?")
//   caption := "Tolva-Taxations-Update - " + validation.GetKeyFileDate()
// updateFolder is <installation root>/Tarvex; extension is the run's decision (".UPD", or ".GES"
// on a first import), passed explicitly; Tarvex.ini is looked up in programFolder. A missing key
// file throws ETaxationValidationException "Key file PAC_APO not present"; a data file whose header
// the run would not take (ReadFileHeader) is a finding that names it ("Der Kopf der Datei ... kann
// nicht gelesen werden ..."), for the key file the only one; a failing query throws db::DbError.
// When nothing was found RunChecks returns true and leaves `issues` as it was.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"

namespace tolva::tarvex {

class ETaxationValidationException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The data files every delivery brings, in the order they are checked.
extern const char* const kFixedValidationFiles[9];
// The date the fixed files belong to a delivery from.
inline constexpr std::string_view kFixedFileDate = "20130101";

// A data-file name (without extension) and the date ("yyyymmdd") from which a delivery requires it.
struct TDateStringObject {
    std::string Name;
    std::string DateString;
    bool Structured = false;  // listed in Tarvex.ini: its header has the structured layout
};

// The nine fixed files, then [ABDATA_FILES] FILE_nn / DATE_nn of Tarvex.ini (found without regard
// to case in programFolder), skipping empty names and names already listed (without regard to
// case). A missing ini adds nothing; a Count that is no integer throws ETaxationValidationException.
std::vector<TDateStringObject> BuildFileList(const std::filesystem::path& programFolder);

class TaxationPreRunValidation {
public:
    // One instance per process: a second one while the first exists throws
    // ETaxationValidationException "Cannot create multiple instances of a singleton object".
    // The connection is made with the product ini's database name and parameter text; connect()
    // is called by the constructor, as at the program's start.
    TaxationPreRunValidation(std::string dbName, std::string dbParamsText);
    ~TaxationPreRunValidation();
    TaxationPreRunValidation(const TaxationPreRunValidation&) = delete;
    TaxationPreRunValidation& operator=(const TaxationPreRunValidation&) = delete;

    // True when nothing was found (issues then left empty). Otherwise issues :=
    // "<n> Issues found" CR CR, then each finding followed by CR. The connection is closed after
    // the checks (also when they fail) and opened again by the next run.
    bool RunChecks(const std::filesystem::path& updateFolder, std::string_view extension,
                   const std::filesystem::path& programFolder, std::string& issues);
    // Header field 03 of the data file whose dates were read last.
    const std::string& GetKeyFileDate() const { return lastValidDate_; }

    // Header fields 04 and 03 of the key file after the checks.
    const std::string& RequiredImportDate() const { return requiredImportDate_; }
    const std::string& KeyValidDate() const { return keyValidDate_; }
    db::Database& Connection() { return database_; }
    // The structured files (Tarvex.ini) the last checks required that still have no version row
    // of the key file's date or later (not taken with this delivery), each as "<name>.<ext> (...)".
    std::vector<std::string> StructuredStillMissing();

private:
    struct FileDates {
        std::string validDate;     // header field 03
        std::string requiredDate;  // header field 04
        bool readable = true;      // the header passed the run's header check
    };
    FileDates ReadDateRange(const std::filesystem::path& file, std::string_view extension, bool keyFile);
    // False when the key file's header cannot be read (a finding then).
    bool CheckKeyFile(const std::filesystem::path& updateFolder, std::string_view extension);
    void CheckFile(const TDateStringObject& entry, const std::filesystem::path& updateFolder,
                   std::string_view extension);
    void AddIssue(const std::string& text);
    void CloseChecks() noexcept;

    db::Database database_;
    db::Transaction transaction_{&database_};
    db::Query query_{&database_, &transaction_};
    std::string requiredImportDate_;
    std::string keyValidDate_;
    std::string lastValidDate_;
    std::string issueText_;
    std::vector<std::string> requiredStructured_;  // file names with extension
    // A version row of `name` at or after `from` (yyyymmdd).
    bool hasVersion(const std::string& name, const std::string& from);
    int issueCount_ = 0;
};

// The start-up of the checks: the database name and parameters from the product ini
// (GetConnection without HL7). Without a database name the German "Tolva kann keine Verbindung
// ..." error dialog is shown and postQuit is called; a failed construction (connect refused)
// shows "Exception initializing TaxationPrechecksClass : " CR class CR message and calls postQuit.
// Returns nullptr in both cases. The failure's details (class name, engine text) go to logDetails,
// never to the operator.
std::unique_ptr<TaxationPreRunValidation> CreateValidationInstance(
    const std::function<void()>& postQuit, const std::function<void(const std::exception&)>& logDetails = {});

}  // namespace tolva::tarvex
