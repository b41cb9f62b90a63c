/*
 * Implements the checks made before a run. BuildFileList gathers the nine fixed data files plus
 * those Tarvex.ini lists. RunChecks reads PAC_APO's header first, because its field 03 and 04
 * dates are the yardstick for every other file. CheckFile compares each file's valid date with the
 * key file's and asks H_ABDATA_VERSION, through hasVersion, whether a version at or after the
 * required date is already imported. Findings accumulate through AddIssue, and CloseChecks closes
 * the query, transaction and connection after each RunChecks or StructuredStillMissing. A
 * process-wide flag allows one instance at a time.
 */
#include "tarvex/review/PreRunValidation.h"

#include "common/diagnostics/OperatorText.h"

#include <atomic>
#include <cstdio>

#include "common/config/ProgramContext.h"
#include "common/config/TolvaIniFile.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/Paths.h"
#include "platform/base/StrUtils.h"
#include "platform/vcl/Dialogs.h"
#include "tarvex/abdata/AbdataLineReader.h"
#include "tarvex/abdata/FileHeader.h"
#include "tarvex/abdata/StructuredReader.h"
#include "tarvex/abdata/TarvexIni.h"
#include "tarvex/main/ExceptionName.h"

namespace tolva::tarvex {

const char* const kFixedValidationFiles[9] = {"PAC_APO",  "LAE_APO", "ADR_APO", "DAR_APO", "WAR_APO",
                                              "PGR2_APO", "HA3",     "FG_HA3",  "TLG_HA3"};

namespace {

constexpr const char* kKeyFile = "PAC_APO";
constexpr char CR = '\r';

// Set by the constructor, cleared by the destructor or by a constructor that fails to connect.
std::atomic<bool> instanceExists{false};

std::string extensionWithoutDot(std::string_view extension)
{
    // Accepts ".UPD" and "UPD" alike; both give "UPD".
    if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
    return std::string(extension);
}

// A data file whose header the run would not take: said as such, not as another date.
std::string unreadableHeaderFinding(const std::filesystem::path& file)
{
    return "Der Kopf der Datei " + file.filename().string() +
           " kann nicht gelesen werden: sie ist keine gültige Taxations-Datei. Ersetzen Sie sie durch die Datei "
           "der Lieferung.";
}

std::optional<std::filesystem::path> dataFile(const std::filesystem::path& folder, const std::string& name,
                                              std::string_view extension)
{
    return base::findFileCaseInsensitive(folder, name + std::string(extension));
}

}  // namespace

std::vector<TDateStringObject> BuildFileList(const std::filesystem::path& programFolder)
{
    std::vector<TDateStringObject> list;
    // Fixed files come first with kFixedFileDate, so an ini entry naming one of them (in any case)
    // is skipped below.
    for (const char* name : kFixedValidationFiles) list.push_back({name, std::string(kFixedFileDate), false});

    const auto found = base::findFileCaseInsensitive(programFolder, "Tarvex.ini");
    if (!found) return list;
    const abdata::TarvexIni ini(*found);
    int count = 0;
    try {
        count = ini.AbdataFileCount();
    } catch (const base::ConvertError& e) {
        // The import would refuse the same value; no check may pass over it as "no files".
        throw ETaxationValidationException(found->string() + ": [ABDATA_FILES] Count: " + e.what());
    }
    // Entries are numbered from 1 to Count; a Count of zero or less adds nothing.
    for (int i = 1; i <= count; ++i) {
        const std::string name = ini.AbdataFile(i);
        const std::string date = ini.AbdataFileDate(i);
        if (name.empty()) continue;
        bool listed = false;
        // The list grows as entries are added, so a name repeated within the ini is also taken
        // only once.
        for (const auto& entry : list) listed = listed || base::AnsiSameText(entry.Name, name);
        if (!listed) list.push_back({name, date, true});
    }
    return list;
}

TaxationPreRunValidation::TaxationPreRunValidation(std::string dbName, std::string dbParamsText)
{
    // exchange tests and sets the flag in one step, so two constructors cannot both pass.
    if (instanceExists.exchange(true))
        throw ETaxationValidationException("Cannot create multiple instances of a singleton object");
    try {
        database_.SetDefaultTransaction(&transaction_);
        database_.SetDBName(std::move(dbName));
        database_.SetDBParamsText(dbParamsText);
        database_.Connect();
    } catch (...) {
        instanceExists = false;
        throw;
    }
}

TaxationPreRunValidation::~TaxationPreRunValidation()
{
    CloseChecks();
    instanceExists = false;
}

bool TaxationPreRunValidation::RunChecks(const std::filesystem::path& updateFolder, std::string_view extension,
                                         const std::filesystem::path& programFolder, std::string& issues)
{
    // Resets the results of an earlier call; the dates stay at kFixedFileDate unless the key
    // file's header replaces them. lastValidDate_ is not reset here.
    requiredImportDate_ = std::string(kFixedFileDate);
    keyValidDate_ = std::string(kFixedFileDate);
    issueText_.clear();
    issueCount_ = 0;
    requiredStructured_.clear();

    // Closes the connection on every exit, including the exception for a missing key file and a
    // db::DbError from hasVersion.
    struct Closer {
        TaxationPreRunValidation* self;
        ~Closer() { self->CloseChecks(); }
    } closer{this};

    const std::vector<TDateStringObject> files = BuildFileList(programFolder);
    // Without the key file's dates no other file can be judged.
    if (CheckKeyFile(updateFolder, extension))
        for (const auto& entry : files) CheckFile(entry, updateFolder, extension);

    if (issueCount_ == 0) return true;
    // Two findings give "2 Issues found" CR CR, then each finding with its own CR; with none,
    // `issues` is left untouched.
    issues = std::to_string(issueCount_) + " Issues found" + CR + CR + issueText_;
    return false;
}

TaxationPreRunValidation::FileDates TaxationPreRunValidation::ReadDateRange(const std::filesystem::path& file,
                                                                            std::string_view extension,
                                                                            bool keyFile)
{
    // The run's own header rule: field 04 must be a date in a delta, not in a complete delivery.
    abdata::HeaderCheckContext context;
    context.FileExt = extensionWithoutDot(extension);
    // The extension GES (in any case) marks a complete delivery, for which field 04 need not be a
    // date.
    context.FirstImport = base::AnsiSameText(context.FileExt, "GES");
    abdata::TKRec header;
    try {
        header = abdata::ReadFileHeader(file, !keyFile, context.FileExt, context);
    } catch (const abdata::AbdataFileError& e) {
        // No regular file (a FIFO is opened without waiting on it) or no right to read it.
        header.Valid = false;
        header.Problem = e.what();
    }
    if (!header.Valid) {
        config::logWarning("Tarvex: pre-run check: " + file.string() + ": " + header.Problem);
        // An unreadable header yields empty dates and readable false; lastValidDate_ keeps the
        // value of the last file read successfully.
        return {{}, {}, false};
    }
    // After a full run this is field 03 of the last file read, which need not be PAC_APO.
    lastValidDate_ = header.ValidDate;
    return {header.ValidDate, header.SecondDate};
}

bool TaxationPreRunValidation::CheckKeyFile(const std::filesystem::path& updateFolder, std::string_view extension)
{
    const auto file = dataFile(updateFolder, kKeyFile, extension);
    // A missing key file is an exception, not a finding; the Closer in RunChecks still closes the
    // connection.
    if (!file) throw ETaxationValidationException("Key file PAC_APO not present");
    const FileDates dates = ReadDateRange(*file, extension, true);
    if (!dates.readable) {
        AddIssue(unreadableHeaderFinding(*file));
        return false;
    }
    requiredImportDate_ = dates.requiredDate;
    keyValidDate_ = dates.validDate;
    return true;
}

void TaxationPreRunValidation::CheckFile(const TDateStringObject& entry, const std::filesystem::path& updateFolder,
                                         std::string_view extension)
{
    if (!database_.Connected()) database_.Connect();
    // yyyymmdd strings sort like dates. A file required from the key file's required date or later
    // is skipped; the fixed files (20130101) are checked whenever the required date is later than
    // that.
    if (entry.DateString >= requiredImportDate_) return;
    // Recorded before the existence check, so StructuredStillMissing also looks again at a
    // structured file that was absent.
    if (entry.Structured) requiredStructured_.push_back(entry.Name + std::string(extension));

    const auto file = dataFile(updateFolder, entry.Name, extension);
    if (!file) {
        AddIssue("File " + entry.Name + std::string(extension) + " does not exist");
        return;
    }
    FileDates dates;
    if (entry.Structured) {
        // A structured file has a header of its own layout.
        const std::optional<abdata::StructuredHeaderDates> header = abdata::ReadStructuredHeaderDates(*file);
        if (!header) {
            AddIssue(unreadableHeaderFinding(*file));
            return;
        }
        dates = {header->ValidFrom, header->SecondDate};
        lastValidDate_ = dates.validDate;
    } else {
        dates = ReadDateRange(*file, extension, false);
        if (!dates.readable) {
            AddIssue(unreadableHeaderFinding(*file));
            return;
        }
    }
    // A file with another valid date gets this finding only; its version is not queried.
    if (!base::AnsiSameText(dates.validDate, keyValidDate_)) {
        AddIssue("Different applicable date range for entries in " + entry.Name);
        return;
    }

    if (!hasVersion(entry.Name, requiredImportDate_)) AddIssue(entry.Name + " needs imported for " + requiredImportDate_);
}

bool TaxationPreRunValidation::hasVersion(const std::string& name, const std::string& from)
{
    if (!database_.Connected()) database_.Connect();
    query_.Close();
    // Each look-up runs in its own transaction, committed right after, so no read transaction
    // stays open between files.
    if (!transaction_.Active()) transaction_.StartTransaction();
    query_.SetSQL("SELECT FIRST 1 * FROM H_ABDATA_VERSION WHERE ABDATA_FILE = :NAME AND VALID_DATE >= :REQUIRED");
    // Version rows carry the file's name upper-cased (as the import writes them).
    query_.ParamByName("NAME").SetString(base::AnsiUpperCase(name));
    query_.ParamByName("REQUIRED").SetString(from);
    query_.ExecQuery();
    const bool found = !query_.Eof();
    query_.Close();
    if (transaction_.Active()) transaction_.Commit();
    return found;
}

std::vector<std::string> TaxationPreRunValidation::StructuredStillMissing()
{
    struct Closer {
        TaxationPreRunValidation* self;
        ~Closer() { self->CloseChecks(); }
    } closer{this};
    std::vector<std::string> missing;
    for (const std::string& file : requiredStructured_) {
        // Strips the extension CheckFile appended ("FOO.UPD" gives "FOO"). It checks against
        // keyValidDate_ (field 03), not the required date CheckFile used.
        const std::string name = std::filesystem::path(file).stem().string();
        if (!hasVersion(name, keyValidDate_))
            missing.push_back(file + " (aus Tarvex.ini, die Lieferung ist vom " + keyValidDate_ + ")");
    }
    return missing;
}

void TaxationPreRunValidation::AddIssue(const std::string& text)
{
    ++issueCount_;
    // Every finding ends in CR, the last one included.
    issueText_ += text;
    issueText_ += CR;
}

void TaxationPreRunValidation::CloseChecks() noexcept
{
    query_.Close();
    try {
        if (transaction_.Active()) transaction_.Commit();
    } catch (...) {
        // A commit of read-only look-ups that fails loses nothing; the disconnect rolls back.
    }
    if (database_.Connected()) database_.Disconnect();
}

std::unique_ptr<TaxationPreRunValidation> CreateValidationInstance(
    const std::function<void()>& postQuit, const std::function<void(const std::exception&)>& logDetails)
{
    try {
        std::string dbName, params;
        // Without connection details the error is shown and postQuit is called; no instance is
        // built.
        if (!config::TTolvaIniFile::GetConnection(dbName, params, false)) {
            vcl::MessageDlg(std::string("Tolva kann keine Verbindung zur Datenbank herstellen. ") + CR +
                                "Überprüfen Sie, ob Firebird läuft und die Datenbank vorhanden ist.",
                            vcl::MsgDlgType::Error, vcl::mbOK);
            if (postQuit) postQuit();
            return nullptr;
        }
        // The constructor connects; a refused connection, or a second instance, ends in the catch
        // below.
        return std::make_unique<TaxationPreRunValidation>(dbName, params);
    } catch (const std::exception& e) {
        // The class name is for the log; the operator reads what happened and what to do.
        if (logDetails) logDetails(e);
        vcl::MessageDlg(std::string("Exception initializing TaxationPrechecksClass : ") + CR + diagnostics::operatorText(e),
                        vcl::MsgDlgType::Error, vcl::mbOK);
        if (postQuit) postQuit();
        return nullptr;
    }
}

}  // namespace tolva::tarvex
