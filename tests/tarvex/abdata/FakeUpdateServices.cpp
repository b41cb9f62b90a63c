/*
 * A fake of the update services backed by two connections to the same database. The code under
 * test uses the main Database and its default Transaction. A second "observer" connection lets the
 * tests read only committed rows, run setup statements and end the main attachment. The
 * version-table methods run on the main transaction and commit at once. The other overrides record
 * their calls in public counters and vectors, or forward them to the optional callbacks.
 */
#include "tests/tarvex/abdata/FakeUpdateServices.h"

#include "platform/db/DbError.h"
#include "platform/db/Query.h"

namespace tolva::abdata::testing {

FakeUpdateServices::FakeUpdateServices(const std::filesystem::path& databasePath, std::vector<std::string> params)
    : path_(databasePath)
{
    // The default transaction is set before Connect. Queries built on the main database without an
    // explicit transaction then run in transaction_.
    database_ = std::make_unique<db::Database>();
    database_->SetDBName(path_.string());
    database_->SetDBParams(params);
    transaction_ = std::make_unique<db::Transaction>(database_.get());
    database_->SetDefaultTransaction(transaction_.get());
    database_->Connect();
    // This is a separate attachment, so it never sees the main transaction's uncommitted work and
    // can delete the main attachment from outside.
    observer_ = std::make_unique<db::Database>();
    observer_->SetDBName(path_.string());
    observer_->SetDBParams(std::move(params));
    observer_->Connect();
}

FakeUpdateServices::~FakeUpdateServices()
{
    // The transaction holds database_.get(), so it is destroyed before the database it points to.
    transaction_.reset();
    database_.reset();
    observer_.reset();
}

bool FakeUpdateServices::ConnectDatabase(db::Database& database, std::string& errorText)
{
    ++connectCalls;
    // This skips every attempt: the database is closed and the preset text is returned with false.
    if (connectFailure) {
        database.Disconnect();
        errorText = *connectFailure;
        return false;
    }
    // There are at most ten attempts. A connected database is pinged, and a DbError from the ping
    // disconnects it so that Connect runs in the same attempt. Each failure's text overwrites
    // errorText, so after ten failures the last one is reported.
    for (int attempt = 1; attempt <= 10; ++attempt) {
        try {
            if (database.Connected()) {
                try {
                    database.Ping();
                    return true;
                } catch (const db::DbError&) {
                    database.Disconnect();
                }
            }
            database.Connect();
            return true;
        } catch (const std::exception& e) {
            errorText = e.what();
        }
    }
    return false;
}

void FakeUpdateServices::CountRecord(bool total)
{
    ++fileRecordCount;
    if (total) ++totalRecordCount;
}

void FakeUpdateServices::CommitAndClose()
{
    // Calling this without an open transaction does nothing.
    if (transaction_->Active()) transaction_->Commit();
}

void FakeUpdateServices::SetMemoText(const std::string& text)
{
    memoTexts.push_back(text);
    if (onMemo) onMemo(text);
}

std::optional<std::string> FakeUpdateServices::LookupProType(std::string_view code)
{
    // The map's key type is std::string and its comparator is not transparent, so the view is
    // copied before lookup.
    auto it = proTypes.find(std::string(code));
    if (it == proTypes.end()) return std::nullopt;
    return it->second;
}

void FakeUpdateServices::QueryExecuteError(const db::DbError& error) { executeErrors.push_back(error.sql()); }

bool FakeUpdateServices::IsFileImported(const std::string& name, const std::string& date)
{
    // The closing Commit ends the main transaction. Any statements the writer left pending in it
    // are therefore committed too.
    if (!transaction_->Active()) transaction_->StartTransaction();
    db::Query q(database_.get(), transaction_.get());
    // Dates are compared as text. A file counts as imported when it is recorded with the same or a
    // later date, e.g. a stored 20240115 matches a query for 20240101.
    q.SetSQL("SELECT first 1 ABDATA_FILE from ABDATA_VERSION where ABDATA_FILE=:p0 and VALID_DATE >= :p1");
    q.Params(0).SetString(name);
    q.Params(1).SetString(date);
    q.ExecQuery();
    const bool found = !q.Eof();
    q.Close();
    transaction_->Commit();
    return found;
}

void FakeUpdateServices::WriteFileVersion(const std::string& name, const std::string& date)
{
    if (!transaction_->Active()) transaction_->StartTransaction();
    db::Query q(database_.get(), transaction_.get());
    // AutoVisible writes H_ABDATA_VERSION with NOT_VISIBLE 0 instead of ABDATA_VERSION. MATCHING
    // on name and date means a repeated call updates the row and adds no duplicate.
    q.SetSQL(autoVisible ? "Update or Insert into H_ABDATA_VERSION(ABDATA_FILE, VALID_DATE,NOT_VISIBLE) values "
                           "(:p0, :p1, 0) MATCHING(ABDATA_FILE, VALID_DATE)"
                         : "Update or Insert into ABDATA_VERSION(ABDATA_FILE, VALID_DATE) values (:p0, :p1) "
                           "MATCHING(ABDATA_FILE, VALID_DATE)");
    q.Params(0).SetString(name);
    q.Params(1).SetString(date);
    q.ExecQuery();
    q.Close();
    transaction_->Commit();
}

void FakeUpdateServices::killMainAttachment()
{
    // The id is read from the main connection and the kill runs and commits on the observer.
    const std::int64_t id = database_->AttachmentId();
    db::Transaction t(observer_.get());
    t.StartTransaction();
    db::Query kill(observer_.get(), &t);
    kill.SetSQL("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = :ID");
    kill.ParamByName("ID").SetInt64(id);
    kill.ExecQuery();
    t.Commit();
}

void FakeUpdateServices::read(const std::string& sql, const std::function<void(db::Query&)>& use)
{
    db::Transaction reader(observer_.get());
    // Read-committed lets each call see whatever other transactions committed up to that moment.
    reader.SetTPBMode(db::TpbMode::ReadCommitted);
    reader.StartTransaction();
    db::Query q(observer_.get(), &reader);
    q.SetSQL(sql);
    q.ExecQuery();
    use(q);
    q.Close();
    reader.Commit();
}

std::string FakeUpdateServices::scalar(const std::string& sql)
{
    std::string value;
    read(sql, [&](db::Query& q) {
        // Eof is tested first, so an empty result gives "<no row>" rather than touching a field.
        value = q.Eof() ? "<no row>" : q.Fields(0).IsNull() ? "<NULL>" : q.Fields(0).AsString();
    });
    return value;
}

std::string FakeUpdateServices::rows(const std::string& sql)
{
    std::string text;
    read(sql, [&](db::Query& q) {
        for (; !q.Eof(); q.Next()) {
            // For example, rows (1, NULL) and (2, "x") give "1|NULL;2|x", and no rows give an
            // empty string.
            if (!text.empty()) text += ";";
            for (int i = 0; i < q.FieldCount(); ++i)
                text += (i ? "|" : "") + (q.Fields(i).IsNull() ? std::string("NULL") : q.Fields(i).AsString());
        }
    });
    return text;
}

void FakeUpdateServices::execCommitted(const std::string& sql)
{
    db::Transaction t(observer_.get());
    t.StartTransaction();
    db::Query q(observer_.get(), &t);
    // Parameter checking is off because nothing is bound. The statement text is executed as given.
    q.SetParamCheck(false);
    q.SetSQL(sql);
    q.ExecQuery();
    t.Commit();
}

}  // namespace tolva::abdata::testing
