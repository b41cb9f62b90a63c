#include "tarvex/abdata/StructuredImport.h"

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
    return name.find_first_of("/\\") == std::string::npos && name != "." && name != "..";
}

}  // namespace

std::string StructuredImportResult::ErrorText() const
{
    std::string text;
    for (const StructuredFileResult& file : Files)
        for (const std::string& message : file.Messages) {
            if (!text.empty()) text += "\n";
            text += message;
        }
    return text;
}

std::filesystem::path FindTarvexIni(const std::filesystem::path& programFolder)
{
    return base::findFileCaseInsensitive(programFolder, "Tarvex.ini").value_or(programFolder / "Tarvex.ini");
}

namespace {

// One listed file: found, checked, read and saved. Fills `file`; false when its end counts disagree.
bool importFile(const TarvexIni& ini, int counter, const StructuredImportRequest& request, const std::string& extension,
                db::Database& database, db::Transaction& transaction, StructuredProgress* progress,
                StructuredFileResult& file)
{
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
    // A listed file that is not delivered counts as done.
    if (!found || !std::filesystem::is_regular_file(*found)) return true;
    file.Path = *found;

    TStructureList structure;
    try {
        structure = ini.Structure(file.Name);
    } catch (const base::ConvertError& e) {
        throw EAbdataFileClass(ini.FileName().string() + ": [" + file.Name + "] Entries: " + e.what());
    }
    if (structure.Empty())
        throw EAbdataFileClass("File " + QuotedStr(file.Path.string()) +
                               " does not have an expected file structure defined.");

    TAbdataFileClass data(file.Name, file.Path, std::move(structure));
    data.KeepRecords = false;
    StructuredWriter writer(database, transaction, progress, file.Name, data.Structure, request.Visible);
    const bool consistent = data.ReadFile(progress);
    file.ValidFrom = data.ValidFrom;
    if (!consistent) {
        file.Result = StructuredFileResult::Outcome::CountsDiffer;
        file.Messages.push_back(data.EndCheckError);
        return false;
    }
    writer.SaveToDatabase(data, file);
    file.Result = StructuredFileResult::Outcome::Imported;
    return true;
}

}  // namespace

StructuredImportResult ImportAbdataFiles(const StructuredImportRequest& request, db::Database& database,
                                         db::Transaction& transaction, StructuredProgress* progress)
{
    const std::string extension = normalizedExtension(request.Extension);
    const TarvexIni ini(request.IniFile);
    // A row another connection holds fails the import at once instead of freezing the window;
    // the transaction's own mode comes back afterwards.
    struct NoWait {
        db::Transaction& t;
        db::TpbMode mode;
        std::vector<std::string> params;
        bool changed;
        explicit NoWait(db::Transaction& transaction)
            : t(transaction), mode(transaction.TPBMode()), params(transaction.TRParams()), changed(!transaction.Active())
        {
            if (changed) t.SetTPBMode(db::TpbMode::ReadCommitted);
        }
        ~NoWait()
        {
            if (!changed) return;
            if (mode == db::TpbMode::Custom)
                t.SetTRParams(params);
            else
                t.SetTPBMode(mode);
        }
    } noWait(transaction);
    StructuredImportResult result;
    int count = 0;
    try {
        count = ini.AbdataFileCount();
    } catch (const base::ConvertError& e) {
        throw EAbdataFileClass(ini.FileName().string() + ": [ABDATA_FILES] Count: " + e.what());
    }

    try {
        // Every listed file is processed, also after one that failed.
        for (int i = 1; i <= count; ++i) {
            StructuredFileResult file;
            if (!importFile(ini, i, request, extension, database, transaction, progress, file)) result.Success = false;
            result.InsertEntries += file.InsertEntries;
            result.UpdateEntries += file.UpdateEntries;
            result.DeleteEntries += file.DeleteEntries;
            result.SkippedEntries += file.SkippedEntries;
            result.IgnoredLines += file.IgnoredLines;
            result.Files.push_back(std::move(file));
        }
    } catch (...) {
        RollbackUncommitted(transaction);
        throw;
    }
    // The transaction may still hold the look-ups of a file that was not written.
    if (transaction.Active()) transaction.Commit();
    return result;
}

StructuredImportResult ImportAbdataFiles(const StructuredImportRequest& request, db::Database& database,
                                         db::Transaction& transaction, StructuredProgress* progress,
                                         const std::function<void()>& reconnect)
{
    for (int reconnects = 0;; ++reconnects) {
        try {
            return ImportAbdataFiles(request, database, transaction, progress);
        } catch (const db::DbError& e) {
            if (!e.isConnectionLost() || reconnects >= kStructuredReconnects) throw;
        } catch (const EAbdataFileClass& e) {
            if (e.sqlCode() != db::DbError::kConnectionLost || reconnects >= kStructuredReconnects) throw;
        }
        if (progress) progress->CloseProgress();
        reconnect();
    }
}

std::string UntakenSummary(const StructuredImportResult& result, std::size_t maxReasons)
{
    if (!result.Incomplete()) return {};
    std::vector<std::string> reasons;
    for (const StructuredFileResult& file : result.Files)
        reasons.insert(reasons.end(), file.Messages.begin(), file.Messages.end());
    std::string text = std::to_string(result.SkippedEntries) + " Einträge nicht übernommen, " +
                       std::to_string(result.IgnoredLines) + " Zeilen ohne Feld nicht übernommen";
    if (!result.Success) text += ", nicht jede Datei übernommen";
    text += ":";
    for (std::size_t i = 0; i < reasons.size() && i < maxReasons; ++i) text += "\n" + reasons[i];
    if (reasons.size() > maxReasons)
        text += "\n... und " + std::to_string(reasons.size() - maxReasons) + " weitere (siehe Protokoll)";
    return text;
}

}  // namespace tolva::abdata
