/*
 * Imports the data files that Tarvex.ini lists under [ABDATA_FILES] into the database, one
 * transaction per file. ImportAbdataFiles hands a fresh or partly filled result to importFiles,
 * which walks the counters 1..Count through importFile and then reports delivered files listed
 * beyond Count with reportUncounted. importFile finds the file, compares it with the
 * StructuredChecks that CheckStructuredFiles made earlier when the request points to them, reads
 * it with TAbdataFileClass, writes it with StructuredWriter and commits. The reconnecting overload
 * calls importFiles again with the same result, so the length of result.Files is the shared state
 * that says where to go on.
 */
#include "tarvex/abdata/StructuredImport.h"
#include "tarvex/abdata/AbdataLineReader.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "platform/base/FormatSettings.h"
#include "platform/base/Paths.h"
#include "platform/base/StrUtils.h"
#include "platform/db/DbError.h"
#include "platform/db/Transaction.h"
#include "tarvex/abdata/StructuredReader.h"
#include "tarvex/abdata/StructuredWriter.h"
#include "tarvex/abdata/TarvexIni.h"

namespace tolva::abdata {
namespace {

// The longest table name the database takes.
constexpr std::size_t kMaxIdentifierLength = 31;

// Drops one leading dot and upper-cases the rest, so ".upd" and "upd" both give "UPD". Anything
// else throws std::invalid_argument, the exception ImportAbdataFiles promises; importFiles calls
// this before Tarvex.ini is opened.
std::string normalizedExtension(const std::string& extension)
{
    const std::string ext = base::UpperCase(!extension.empty() && extension[0] == '.' ? extension.substr(1) : extension);
    if (ext != "GES" && ext != "UPD")
        throw std::invalid_argument("The structured import reads GES or UPD files, not '" + extension + "'");
    return ext;
}

// A listed name is a file name in the update folder, never a path.
bool isPlainFileName(const std::string& name)
{
    // The listed name is joined as name + "." + extension onto the update folder, so any slash or
    // backslash is refused, and "." and ".." as well.
    return name.find_first_of("/\\") == std::string::npos && name != "." && name != "..";
}

// The delivery after one of `date` (yyyymmdd): the 15th after a 1st, the 1st of the next month
// after a 15th; empty for another day.
std::string nextDeliveryDate(const std::string& date)
{
    // Only the 1st and the 15th have a successor; both month and year must parse as integers or
    // the result is empty, and an empty result means no bound at the caller.
    int year = 0, month = 0;
    if (date.size() != 8 || !base::TryStrToInt(date.substr(0, 4), year) || !base::TryStrToInt(date.substr(4, 2), month))
        return {};
    char text[9];
    if (date.substr(6, 2) == "01")
        std::snprintf(text, sizeof text, "%04d%02d15", year, month);
    else if (date.substr(6, 2) == "15")
        std::snprintf(text, sizeof text, "%04d%02d01", month == 12 ? year + 1 : year, month == 12 ? 1 : month + 1);
    else
        return {};
    return text;
}

// yyyymmdd as dd.mm.yyyy.
std::string shownDate(const std::string& date)
{
    // A value that is not exactly 8 characters, for example an empty LatestDate, is shown
    // unchanged.
    return date.size() == 8 ? date.substr(6, 2) + "." + date.substr(4, 2) + "." + date.substr(0, 4) : date;
}

std::string iniEntry(const TarvexIni& ini, int counter, const std::string& name)
{
    // The "<ini path>, Eintrag [ABDATA_FILES] FILE_<nn>=<name>" reference that the operator's
    // messages use to point at the entry to edit.
    return ini.FileName().string() + ", Eintrag [ABDATA_FILES] FILE_" + IniFieldNo(counter) + "=" + name;
}

}  // namespace

std::string StructuredImportResult::ErrorText() const
{
    // Messages of all files in file order, joined by single line feeds with none at the end; empty
    // when no file has a message.
    std::string text;
    for (const StructuredFileResult& file : Files)
        for (const std::string& message : file.Messages) {
            if (!text.empty()) text += "\n";
            text += message;
        }
    return text;
}

std::string StructuredImportResult::DetailsText() const
{
    std::string text;
    for (const StructuredFileResult& file : Files)
        if (!file.Details.empty()) text += (text.empty() ? "" : "\n") + file.Details;
    return text;
}

std::string changedStructuredFileMessage(const std::filesystem::path& path)
{
    return "Die ABDATA-Datei " + path.string() +
           " wurde nicht übernommen: sie wurde verändert, ersetzt oder entfernt, nachdem Tolva die Lieferung "
           "geprüft hat. Tolva übernimmt nur die geprüften Dateien. Warten Sie, bis die Lieferung vollständig im "
           "Update-Ordner liegt, und starten Sie das Update erneut.";
}

const CheckedStructuredFile* StructuredChecks::Find(const std::string& name) const
{
    // Compared without regard to case; with a name listed twice the first entry wins.
    for (const CheckedStructuredFile& file : Files)
        if (base::AnsiSameText(file.Name, name)) return &file;
    return nullptr;
}

StructuredChecks CheckStructuredFiles(const std::filesystem::path& iniFile, const std::filesystem::path& updateFolder,
                                      const std::string& extension)
{
    StructuredChecks checks;
    // A bad extension throws here, before the ini is read.
    const std::string ext = normalizedExtension(extension);
    const TarvexIni ini(iniFile);
    int count = 0;
    try {
        count = ini.AbdataFileCount();
    } catch (const ETarvexIniError&) {
        // A Count that does not parse gives no files at all; the import then fails on the same
        // Count with EAbdataFileClass.
        return checks;
    }
    for (int i = 1; i <= count; ++i) {
        CheckedStructuredFile file;
        file.Name = ini.AbdataFile(i);
        // Empty or path-like names get no entry, so Find returns nullptr for them; importFile
        // stops on such names before it consults the checks.
        if (file.Name.empty() || !isPlainFileName(file.Name)) continue;
        file.Path = base::findFileCaseInsensitive(updateFolder, file.Name + "." + ext);
        if (file.Path) {
            // Identity is nullopt for anything that is not a regular file, and only a regular file
            // has its header opened; ValidFrom stays empty when the header dates cannot be read.
            file.Identity = DeliveryFile::look(*file.Path);
            file.Regular = file.Identity.has_value();
            if (file.Regular)
                if (const auto dates = ReadStructuredHeaderDates(*file.Path)) file.ValidFrom = dates->ValidFrom;
        }
        checks.Files.push_back(std::move(file));
    }
    return checks;
}

std::filesystem::path FindTarvexIni(const std::filesystem::path& programFolder)
{
    return base::findFileCaseInsensitive(programFolder, "Tarvex.ini").value_or(programFolder / "Tarvex.ini");
}

namespace {

// One listed file: found, checked, read, saved and committed. Fills `file`; false when it was
// not taken (its end counts disagree, a value does not fit), with the reason in its Messages.
bool importFile(const TarvexIni& ini, int counter, const StructuredImportRequest& request, const std::string& extension,
                db::Database& database, db::Transaction& transaction, StructuredProgress* progress,
                StructuredFileResult& file)
{
    // The result carries Name from here on, so even an entry that names no file is reported under
    // its counter.
    file.Name = ini.AbdataFile(counter);
    if (file.Name.empty()) {
        file.Messages.push_back(ini.FileName().string() + ": [ABDATA_FILES] FILE_" + IniFieldNo(counter) +
                                " names no file.");
        return false;
    }
    if (!isPlainFileName(file.Name))
        throw EAbdataFileClass(ini.FileName().string() + ": [ABDATA_FILES] FILE_" + IniFieldNo(counter) + " '" +
                               file.Name + "' is not a file name.");
    const std::optional<std::filesystem::path> found =
        base::findFileCaseInsensitive(request.UpdateFolder, file.Name + "." + extension);
    // nullptr both when no checks were requested and when the checks did not list this name; the
    // condition on the refusal below tells the two apart by request.Checked.
    const CheckedStructuredFile* checked = request.Checked ? request.Checked->Find(file.Name) : nullptr;
    const auto refuse = [&file](const std::string& message) {
        file.Result = StructuredFileResult::Outcome::Refused;
        file.Messages.push_back(message);
        return false;
    };
    // A listed file that is not delivered counts as done, when the checks did not see it either.
    if (!found) {
        // The checks found it but it is gone now: refused as vanished rather than treated as not
        // delivered.
        if (checked && checked->Path) {
            file.Path = *checked->Path;
            return refuse(changedStructuredFileMessage(*checked->Path));
        }
        // Neither delivered nor seen by the checks: Result stays Absent, Path stays empty, and
        // nothing is counted as failed.
        return true;
    }
    file.Path = *found;
    const std::optional<FileIdentity> identity = DeliveryFile::look(*found);
    if (!identity)
        return refuse("Die ABDATA-Datei " + found->string() +
                      " wurde nicht übernommen: sie ist keine gewöhnliche Datei (etwa ein Ordner oder eine "
                      "benannte Pipe). Legen Sie die Datei der Lieferung dorthin und starten Sie das Update erneut.");
    // With checks in force the file is refused when the checks did not list it, did not find it
    // (it appeared since), saw no regular file, or saw a different identity (replaced or changed).
    if (request.Checked && (!checked || !checked->Path || !checked->Regular || checked->Identity != identity))
        return refuse(changedStructuredFileMessage(*found));
    // "H_ABDATA_" takes 9 of the 31 characters, leaving 22 for the name: a 23-character name gives
    // a 32-character table and ends the whole import by throwing, not just this file.
    if (const std::string table = "H_ABDATA_" + file.Name; table.size() > kMaxIdentifierLength)
        throw EAbdataFileClass("Die ABDATA-Datei " + file.Path.string() + " wurde nicht übernommen: der Name in " +
                               iniEntry(ini, counter, file.Name) + " ist zu lang. Ihre Tabelle " + table + " hätte " +
                               std::to_string(table.size()) + " Zeichen, die Datenbank erlaubt höchstens " +
                               std::to_string(kMaxIdentifierLength) + ". Tragen Sie in Tarvex.ini einen Namen von "
                               "höchstens " + std::to_string(kMaxIdentifierLength - 9) +
                               " Zeichen ein (so, wie die Tabellen der Datenbank heißen), und starten Sie das Update "
                               "erneut.");

    TStructureList structure;
    try {
        structure = ini.Structure(file.Name);
    } catch (const ETarvexIniError& e) {
        // Rewrapped so that callers see one exception type for every failure of a file.
        throw EAbdataFileClass(e.what());
    }
    if (structure.Empty())
        throw EAbdataFileClass("File " + QuotedStr(file.Path.string()) +
                               " does not have an expected file structure defined.");

    TAbdataFileClass data(file.Name, file.Path, std::move(structure));
    data.KeepRecords = false;
    // Every pass over the file must open the file checked (the identity just looked at).
    data.ExpectedIdentity = identity;
    StructuredWriter writer(database, transaction, progress, file.Name, data.Structure, request.Visible);
    bool consistent = false;
    try {
        consistent = data.ReadFile(progress);
    } catch (const EAbdataFileRefused& e) {
        return refuse(e.what());
    } catch (const AbdataEncodingError&) {
        throw;
    } catch (const AbdataFileError&) {
        return refuse("Die ABDATA-Datei " + file.Path.string() +
                      " wurde nicht übernommen: Tarvex kann sie nicht lesen (fehlende Leserechte, oder sie enthält "
                      "ein NUL-Zeichen oder eine überlange Zeile). Legen Sie die unveränderte Datei der Lieferung "
                      "lesbar dorthin und starten Sie das Update erneut.");
    }
    // Kept even when the counts disagree, so the result still shows the file's date.
    file.ValidFrom = data.ValidFrom;
    if (!consistent) {
        file.Result = StructuredFileResult::Outcome::CountsDiffer;
        file.Messages.push_back(data.EndCheckError);
        return false;
    }
    std::string date = data.ValidFrom;
    // ValidFrom comes as "YYYY-MM-DD"; without the dashes it becomes the yyyymmdd form that the
    // checks and LatestDate use.
    date.erase(std::remove(date.begin(), date.end(), '-'), date.end());
    if (checked && checked->ValidFrom != date) return refuse(changedStructuredFileMessage(file.Path));
    // Both values are 8-digit yyyymmdd, so comparing the strings orders them by date: with
    // LatestDate on the 1st of a month, next is the 15th of that month, and a file dated the 15th
    // or later is refused while one dated the 14th passes.
    if (const std::string next = nextDeliveryDate(request.LatestDate); !next.empty() && date >= next)
        return refuse("Die ABDATA-Datei " + file.Path.string() + " wurde nicht übernommen: sie gilt ab " +
                      shownDate(date) + " und gehört damit zu einer späteren Lieferung als die Daten-Dateien (vom " +
                      shownDate(request.LatestDate) + "). Übernehmen Sie zuerst die Lieferung, zu der sie "
                      "gehört, und legen Sie die Datei dieser Lieferung in den Update-Ordner.");
    try {
        // Runs only after every refusal above, so a file refused for its date or identity writes
        // nothing.
        writer.SaveToDatabase(data, file);
    } catch (const EAbdataFileRefused& e) {
        // Rolled back whole; the files after it are still taken.
        StructuredFileResult refused;
        refused.Name = file.Name;
        refused.Path = file.Path;
        refused.Result = StructuredFileResult::Outcome::Refused;
        refused.ValidFrom = file.ValidFrom;
        refused.Messages.push_back(e.what());
        refused.Details = e.details();
        // A fresh result replaces whatever counts the writer had already filled in, so a refused
        // file adds no entries to the import's totals.
        file = std::move(refused);
        return false;
    }
    // The file's entries and its version row become visible together.
    transaction.Commit();
    file.Result = StructuredFileResult::Outcome::Imported;
    return true;
}

// A file listed beyond Count (also with Count 0 or missing) would be passed over without a word:
// each one delivered is told, naming its Tarvex.ini entry.
void reportUncounted(const TarvexIni& ini, int count, const StructuredImportRequest& request,
                     const std::string& extension, StructuredImportResult& result)
{
    // Only counters outside 1..Count are looked at, and among them only those that name a plain
    // file actually present in the update folder.
    for (int counter : ini.ListedFileCounters()) {
        if (counter >= 1 && counter <= count) continue;
        const std::string name = ini.AbdataFile(counter);
        if (name.empty() || !isPlainFileName(name)) continue;
        const auto found = base::findFileCaseInsensitive(request.UpdateFolder, name + "." + extension);
        if (!found) continue;
        StructuredFileResult file;
        file.Name = name;
        file.Path = *found;
        file.Result = StructuredFileResult::Outcome::NotCounted;
        file.Messages.push_back("Die ABDATA-Datei " + found->string() + " wurde nicht übernommen: " +
                                iniEntry(ini, counter, name) + " zählt nicht mit, [ABDATA_FILES] Count ist " +
                                std::to_string(count) + ". Tragen Sie in Tarvex.ini unter [ABDATA_FILES] bei Count "
                                "die Zahl der aufgeführten Dateien ein und starten Sie das Update erneut.");
        // A delivered file that was never read still makes the import count as unsuccessful.
        result.Success = false;
        result.Files.push_back(std::move(file));
    }
}

// Goes on from the file after the last one in `result` (from the first when it is empty).
void importFiles(const StructuredImportRequest& request, db::Database& database, db::Transaction& transaction,
                 StructuredProgress* progress, StructuredImportResult& result)
{
    const std::string extension = normalizedExtension(request.Extension);
    // Ini errors are rewrapped so that they reach the caller as EAbdataFileClass.
    const TarvexIni ini = [&request] {
        try {
            return TarvexIni(request.IniFile);
        } catch (const ETarvexIniError& e) {
            throw EAbdataFileClass(e.what());
        }
    }();
    // A row another connection holds fails the import at once instead of freezing the window;
    // the transaction's own mode comes back afterwards.
    struct NoWait {
        db::Transaction& t;
        db::TpbMode mode;
        std::vector<std::string> params;
        bool changed;
        // changed is false when the transaction is already running; its mode is then neither
        // switched nor restored.
        explicit NoWait(db::Transaction& transaction)
            : t(transaction), mode(transaction.TPBMode()), params(transaction.TRParams()), changed(!transaction.Active())
        {
            if (changed) t.SetTPBMode(db::TpbMode::ReadCommitted);
        }
        ~NoWait()
        {
            if (!changed) return;
            // A custom mode is restored through its saved parameter list, because the mode value
            // alone cannot rebuild it.
            if (mode == db::TpbMode::Custom)
                t.SetTRParams(params);
            else
                t.SetTPBMode(mode);
        }
    } noWait(transaction);
    int count = 0;
    try {
        count = ini.AbdataFileCount();
    } catch (const ETarvexIniError& e) {
        throw EAbdataFileClass(e.what());
    }

    try {
        // Every listed file is processed, also after one that failed.
        for (int i = static_cast<int>(result.Files.size()) + 1; i <= count; ++i) {
            StructuredFileResult file;
            if (!importFile(ini, i, request, extension, database, transaction, progress, file)) result.Success = false;
            // Totals are summed for every file, failed ones included; a file refused while saving
            // has been reset to zero counts.
            result.InsertEntries += file.InsertEntries;
            result.UpdateEntries += file.UpdateEntries;
            result.DeleteEntries += file.DeleteEntries;
            result.SkippedEntries += file.SkippedEntries;
            result.IgnoredLines += file.IgnoredLines;
            result.Files.push_back(std::move(file));
        }
        reportUncounted(ini, count, request, extension, result);
    } catch (...) {
        // Whatever the file in progress had written and not committed is undone before the
        // exception travels on.
        RollbackUncommitted(transaction);
        throw;
    }
    // The transaction may still hold the look-ups of a file that was not written.
    if (transaction.Active()) transaction.Commit();
}

}  // namespace

StructuredImportResult ImportAbdataFiles(const StructuredImportRequest& request, db::Database& database,
                                         db::Transaction& transaction, StructuredProgress* progress)
{
    StructuredImportResult result;
    // Starts with an empty result, so the import begins at the first listed file.
    importFiles(request, database, transaction, progress, result);
    return result;
}

StructuredImportResult ImportAbdataFiles(const StructuredImportRequest& request, db::Database& database,
                                         db::Transaction& transaction, StructuredProgress* progress,
                                         const std::function<void()>& reconnect)
{
    StructuredImportResult result;
    for (int reconnects = 0;; ++reconnects) {
        try {
            // The files committed before a loss stay taken; the file it hit is taken again whole.
            importFiles(request, database, transaction, progress, result);
            return result;
        } catch (const db::DbError& e) {
            // A lost connection can arrive as a raw db::DbError (metadata look-ups) or wrapped in
            // EAbdataFileClass with the -902 code (saving); any other error is rethrown at once.
            if (!e.isConnectionLost() || reconnects >= kStructuredReconnects) throw;
        } catch (const EAbdataFileClass& e) {
            // The counter permits ten reconnects, at values 0 to 9; an eleventh lost connection
            // finds reconnects at 10 and is rethrown.
            if (e.sqlCode() != db::DbError::kConnectionLost || reconnects >= kStructuredReconnects) throw;
        }
        // The window of the interrupted phase is closed so that the next pass opens its own; an
        // exception thrown by reconnect reaches the caller unchanged.
        if (progress) progress->CloseProgress();
        reconnect();
    }
}

std::string UntakenSummary(const StructuredImportResult& result, std::size_t maxReasons)
{
    // Incomplete is true only when the file failed or counts were skipped or ignored, so the text
    // before the colon below is never empty.
    if (!result.Incomplete()) return {};
    std::vector<std::string> reasons;
    for (const StructuredFileResult& file : result.Files)
        reasons.insert(reasons.end(), file.Messages.begin(), file.Messages.end());
    std::string text;
    if (result.SkippedEntries > 0 || result.IgnoredLines > 0)
        text = std::to_string(result.SkippedEntries) + " Einträge nicht übernommen, " +
               std::to_string(result.IgnoredLines) + " Zeilen ohne Feld nicht übernommen";
    if (!result.Success) text += text.empty() ? "Nicht jede Datei übernommen" : ", nicht jede Datei übernommen";
    text += ":";
    // With 12 reasons and maxReasons 10, the first 10 are listed and the tail reads "... und 2
    // weitere (siehe Protokoll)".
    for (std::size_t i = 0; i < reasons.size() && i < maxReasons; ++i) text += "\n" + reasons[i];
    if (reasons.size() > maxReasons)
        text += "\n... und " + std::to_string(reasons.size() - maxReasons) + " weitere (siehe Protokoll)";
    return text;
}

}  // namespace tolva::abdata
