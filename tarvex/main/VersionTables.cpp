#include "tarvex/main/VersionTables.h"

#include "platform/base/FormatSettings.h"
#include "platform/base/StrUtils.h"
#include "platform/db/DbError.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"
#include "tarvex/abdata/Continuity.h"
#include "tarvex/main/ExceptionName.h"

#include <functional>
#include <stdexcept>

namespace tolva::tarvex {
namespace {

constexpr char CR = '\r';

// First occurrence of `from`, found without regard to ASCII case, replaced by `to`.
std::string replaceFirstIgnoringCase(std::string text, std::string_view from, std::string_view to)
{
    const std::string upperText = base::UpperCase(text);
    const auto pos = upperText.find(base::UpperCase(from));
    if (pos != std::string::npos) text.replace(pos, from.size(), to);
    return text;
}

}  // namespace

std::string ReleasedVersionSql(std::string_view sql)
{
    std::string text(sql);
    text = replaceFirstIgnoringCase(std::move(text), "INTO ABDATA", "INTO H_ABDATA");
    text = replaceFirstIgnoringCase(std::move(text), ") VALUES", ",NOT_VISIBLE) VALUES");
    return replaceFirstIgnoringCase(std::move(text), ") MATCHING", ", 0) MATCHING");
}

VersionTables::VersionTables(db::Query& query, db::Transaction& transaction)
    : query_(query), transaction_(transaction)
{
}

namespace {

// The one statement pattern of the version tables. `read` sees the first row (or Eof) before the
// commit ends the cursor.
void runStatement(db::Query& query, db::Transaction& transaction, const std::string& sql,
                  const std::function<void(db::Query&)>& bind, const std::function<void(db::Query&)>& read)
{
    query.Close();
    if (!transaction.Active())
        transaction.StartTransaction();
    query.SetTransaction(&transaction);
    query.GoToFirstRecordOnExecute = true;
    query.SetSQL(sql);
    if (bind)
        bind(query);
    query.ExecQuery();
    if (read)
        read(query);
    transaction.Commit();
}

}  // namespace

double VersionTables::GetDatabaseVersion()
{
    double version = 0;
    runStatement(query_, transaction_, "SELECT VERSION from SYS_VERSION_701", {}, [&](db::Query& q) {
        if (!q.Eof())
            version = q.FieldByName("VERSION").AsDouble();
    });
    // The value the run compares is the one its text form gives back.
    return base::StrToFloat(base::FloatToStr(version));
}

bool VersionTables::IsFirstImport()
{
    bool first = true;
    // The highest mark first: a row 0 left beside the row 1 (as older versions inserted the mark
    // next to it) must not make every later run a first import again.
    runStatement(query_, transaction_, std::string(kImportVersionSql), {}, [&](db::Query& q) {
        first = q.Eof() || q.FieldByName("IMPORT_VERSION").AsInteger() == 0;
    });
    return first;
}

void VersionTables::MarkFirstImportDone()
{
    query_.Close();
    if (!transaction_.Active())
        transaction_.StartTransaction();
    query_.SetTransaction(&transaction_);
    // A row 0 is the mark not yet set: it is set in place, so that the table never holds 0 and 1.
    query_.SetSQL("Update ABDATA_IMPORTVERSION set IMPORT_VERSION = :p0");
    query_.ParamByName("p0").SetInteger(1);
    query_.ExecQuery();
    if (query_.RowsAffected() == 0) {
        query_.Close();
        query_.SetSQL("Insert into ABDATA_IMPORTVERSION(IMPORT_VERSION) values (:p0)");
        query_.ParamByName("p0").SetInteger(1);
        query_.ExecQuery();
    }
    transaction_.Commit();
}

bool VersionTables::IsFileImported(const std::string& name, const std::string& date)
{
    bool imported = false;
    runStatement(
        query_, transaction_,
        "SELECT first 1 ABDATA_FILE from ABDATA_VERSION where ABDATA_FILE=:p0 and VALID_DATE >= :p1",
        [&](db::Query& q) {
            q.ParamByName("p0").SetString(name);
            q.ParamByName("p1").SetString(date);
        },
        [&](db::Query& q) { imported = !q.Eof() && !q.FieldByName("ABDATA_FILE").AsString().empty(); });
    return imported;
}

void VersionTables::WriteFileVersion(const std::string& name, const std::string& date, bool releasedAtOnce)
{
    const std::string sql = releasedAtOnce ? ReleasedVersionSql(kWriteFileVersionSql) : std::string(kWriteFileVersionSql);
    query_.Close();
    if (!transaction_.Active())
        transaction_.StartTransaction();
    query_.SetTransaction(&transaction_);
    try {
        query_.SetSQL(sql);
        query_.ParamByName("p0").SetString(name);
        query_.ParamByName("p1").SetString(date);
        query_.ExecQuery();
    } catch (const db::DbError& e) {
        // A lost connection passes on as it is, so that the caller can connect again and repeat.
        if (e.isConnectionLost())
            throw;
        throw std::runtime_error(exceptionClassName(e) + CR + e.what() + CR + CR + std::string(kWriteFileVersionSql) +
                                 CR + name + CR + date + CR + CR);
    } catch (const std::exception& e) {
        throw std::runtime_error(exceptionClassName(e) + CR + e.what() + CR + CR + std::string(kWriteFileVersionSql) +
                                 CR + name + CR + date + CR + CR);
    }
    transaction_.Commit();
}

std::optional<std::string> VersionTables::recordedVersion(const std::string& sql, const std::string& name,
                                                         const std::string& date)
{
    std::optional<std::string> found;
    runStatement(
        query_, transaction_, sql,
        [&](db::Query& q) {
            q.ParamByName("p0").SetString(name);
            q.ParamByName("p1").SetString(date);
        },
        [&](db::Query& q) {
            if (!q.Eof())
                found = base::Trim(q.FieldByName("VALID_DATE").AsString());
        });
    return found;
}

std::optional<std::string> VersionTables::NewestRecordedVersion(const std::string& name, const std::string& date)
{
    return recordedVersion("SELECT first 1 VALID_DATE from ABDATA_VERSION where ABDATA_FILE=:p0 and VALID_DATE <= :p1 "
                           "order by VALID_DATE desc",
                           name, date);
}

std::optional<std::string> VersionTables::LaterRecordedVersion(const std::string& name, const std::string& date)
{
    return recordedVersion("SELECT first 1 VALID_DATE from ABDATA_VERSION where ABDATA_FILE=:p0 and VALID_DATE > :p1 "
                           "order by VALID_DATE desc",
                           name, date);
}

bool VersionTables::CheckContinuity(const std::string& name, const std::string& date, base::DateTime& missingDate)
{
    return abdata::CheckContinuity(date, NewestRecordedVersion(name, date), missingDate);
}

}  // namespace tolva::tarvex
