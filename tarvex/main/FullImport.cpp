#include "tarvex/main/FullImport.h"

#include <optional>
#include <set>
#include <stdexcept>

#include "platform/base/FormatSettings.h"
#include "platform/db/Database.h"
#include "platform/db/DbError.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"
#include "platform/vcl/Dialogs.h"
#include "tarvex/abdata/UpdateServices.h"
#include "tarvex/main/ConnectRetry.h"
#include "tarvex/main/ProTypeList.h"
#include "tarvex/main/VersionTables.h"

namespace tolva::tarvex {

const std::array<FullImportTable, 12> kFullImportTables = {{
    {"ABDATA_LAE_APO", "LAE_APO_KEY", "", "Länder"},
    {"ABDATA_ADR_APO", "ADR_APO_KEY", "", "Adressen"},
    {"ABDATA_DAR_APO", "DAR_APO_KEY", "___", "Darreichungsformen"},
    {"ABDATA_WAR_APO", "WAR_APO_KEY", "________", "Warengruppen"},
    {"ABDATA_PAC_APO_MAIN", "PZN", "", "Packungs-Infos"},
    {"ABDATA_PAC_APO", "ID", "", "Packungs-Infos"},
    {"ABDATA_PGR2_APO", "ID", "", "Packungsgrößen"},
    {"ABDATA_H3_PREIS", "ID", "", "Import-Datum"},
    {"ABDATA_H3_FAM_GRUPPE", "KEY_FG", "", "Import-Datum"},
    // The caption list has nine entries for twelve tables: the last three show their names.
    {"ABDATA_H3_TL_GRUPPE", "KEY_TLG", "", "ABDATA_H3_TL_GRUPPE"},
    {"ABDATA_IMPORTVERSION", "IMPORT_VERSION", "", "ABDATA_IMPORTVERSION"},
    {"ABDATA_VERSION", "ABDATA_FILE", "", "ABDATA_VERSION"},
}};

namespace {

constexpr int kBatchRows = 500;

// The copy order: the first-import mark last, so that it is only permanent when everything else is.
constexpr std::array<int, 12> kCopyOrder = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 10};

void startIfNeeded(db::Transaction& transaction)
{
    if (!transaction.Active())
        transaction.StartTransaction();
}

std::string trimmed(std::string s)
{
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

FullImport::FullImport(abdata::UpdateServices& services, db::Database& source, db::Transaction& sourceTransaction,
                       FullImportView& view)
    : services_(services), source_(source), sourceTransaction_(sourceTransaction), view_(view)
{
}

FullImport::~FullImport() = default;

std::string FullImport::InsertSql(std::string_view table, const std::vector<std::string>& quotedColumns)
{
    std::string columns, params;
    for (std::size_t i = 0; i < quotedColumns.size(); ++i) {
        if (i > 0) {
            columns += ", ";
            params += ", ";
        }
        columns += quotedColumns[i];
        params += ":p" + std::to_string(i);
    }
    return "Insert into " + std::string(table) + " (" + columns + ") values(" + params + ")";
}

bool FullImport::IsImportVersionSet(db::Database& database, db::Transaction& transaction)
{
    startIfNeeded(transaction);
    db::Query query(&database, &transaction);
    query.SetSQL(std::string(kImportVersionSql));
    query.ExecQuery();
    const bool set = !query.Eof() && !query.Fields(0).IsNull() && query.Fields(0).AsInt64() == 1;
    query.Close();
    transaction.Commit();
    return set;
}

// The work of one run: the lost-connection repetitions of both databases and the copy's state.
class FullImport::Copy {
public:
    explicit Copy(FullImport& owner) : o_(owner) {}

    // Runs `step` on the source; a lost source connection is made again, `reopen` restores the
    // source's position and `step` runs again.
    template <typename Step>
    auto onSource(Step step, const std::function<void()>& reopen = {})
    {
        bool reopenFirst = false;
        for (;;) {
            try {
                if (reopenFirst && reopen)
                    reopen();
                reopenFirst = false;
                return step();
            } catch (const db::DbError& e) {
                if (!e.isConnectionLost())
                    throw;
                lostAgain(e);
                std::string errorText;
                if (!o_.services_.ConnectDatabase(o_.source_, errorText))
                    throw db::DbError(errorText, 0, {}, e.sql());
                startIfNeeded(o_.sourceTransaction_);
                reopenFirst = true;
            }
        }
    }

    // Runs `step` on the target; every failure is shown first. A lost target connection is made
    // again, the work since the target's last commit is done again, and `step` runs again.
    template <typename Step>
    void onTarget(Step step)
    {
        bool redoFirst = false;
        for (;;) {
            try {
                startIfNeeded(o_.services_.MainTransaction());
                if (redoFirst)
                    redoTarget();
                redoFirst = false;
                step();
                return;
            } catch (const db::DbError& e) {
                o_.services_.QueryExecuteError(e);
                if (!e.isConnectionLost())
                    throw;
                lostAgain(e);
                abdata::ReconnectMainDatabase(o_.services_, e.sql());
                redoFirst = true;
            }
        }
    }

    void commitTarget()
    {
        onTarget([&] { o_.services_.MainTransaction().CommitRetaining(); });
        batch_.clear();
        o_.clearPending_ = false;
        lostInSeries_ = 0;
    }

    void deleteAll(const FullImportTable& t)
    {
        db::Query query(&o_.services_.MainDatabase(), &o_.services_.MainTransaction());
        query.SetSQL("DELETE from " + std::string(t.table));
        query.ExecQuery();
        // The audit images of the rows just removed describe nothing that is left; kept, a review
        // on the same day would roll them back over the base data copied now.
        if (relationExists("AUDIT_" + std::string(t.table))) {
            query.SetSQL("DELETE from AUDIT_" + std::string(t.table));
            query.ExecQuery();
        }
    }

    // The insert of the current table with one row's values.
    void insertRow(const std::vector<db::ParamValue>& values)
    {
        for (std::size_t i = 0; i < values.size(); ++i)
            insert_->Params(static_cast<int>(i)).SetValue(values[i]);
        insert_->ExecQuery();
    }

    void copyTable(const FullImportTable& t, const std::string& date, int total, int& copied);

private:
    void lostAgain(const db::DbError& e)
    {
        ++o_.reconnections_;
        if (++lostInSeries_ > SqlErrorGate::kMaxReconnects)
            throw e;
    }

    // After the target came back: its transaction lost everything since the last commit.
    void redoTarget()
    {
        if (o_.clearPending_)
            for (const FullImportTable& t : kFullImportTables)
                deleteAll(t);
        for (const auto& row : batch_)
            insertRow(row);
    }

    bool relationExists(const std::string& name)
    {
        db::Query query(&o_.services_.MainDatabase(), &o_.services_.MainTransaction());
        query.SetSQL("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :NAME");
        query.ParamByName("NAME").SetString(name);
        query.ExecQuery();
        return !query.Eof();
    }

    std::set<std::string> targetColumns(std::string_view table)
    {
        std::set<std::string> names;
        onTarget([&] {
            names.clear();
            db::Query query(&o_.services_.MainDatabase(), &o_.services_.MainTransaction());
            query.SetSQL("SELECT RDB$FIELD_NAME FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = :NAME");
            query.ParamByName("NAME").SetString(std::string(table));
            query.ExecQuery();
            for (; !query.Eof(); query.Next())
                names.insert(trimmed(query.Fields(0).AsString()));
        });
        return names;
    }

    FullImport& o_;
    int lostInSeries_ = 0;
    std::vector<std::vector<db::ParamValue>> batch_;  // rows inserted since the target's last commit
    db::Query* insert_ = nullptr;
};

void FullImport::Copy::copyTable(const FullImportTable& t, const std::string& date, int total, int& copied)
{
    o_.view_.TableStarted(std::string(t.caption), date, total);
    std::string sourceSql = "Select * from " + std::string(t.table);
    if (!t.filter.empty())
        sourceSql += " Where " + std::string(t.countKey) + " <> '" + std::string(t.filter) + "'";
    if (o_.services_.ShowMemo())
        o_.services_.SetMemoText(sourceSql);

    db::Query source(&o_.source_, &o_.sourceTransaction_);
    source.SetSQL(sourceSql);
    int fetched = 0;  // rows of this table taken from the source
    // Opens the source again after a lost connection and moves past the rows already taken. The
    // import database does not change during the copy, so its rows come back in the same order.
    const std::function<void()> reopen = [&] {
        source.ExecQuery();
        for (int i = 0; i < fetched && !source.Eof(); ++i)
            source.Next();
    };
    onSource([&] {
        startIfNeeded(o_.sourceTransaction_);
        source.ExecQuery();
    });
    if (source.Eof())
        return;

    // The base data is released at once: written through the ABDATA_ view it would wait for
    // release like a delivery's changes, and a rejected review would delete all of it. So the
    // rows go into the H_ table behind the view with NOT_VISIBLE 0, as the "take over at once"
    // mode writes, and leave no audit image; a table without such a partner is written as named.
    const std::string released = "H_" + std::string(t.table);
    std::set<std::string> known = targetColumns(released);
    const bool direct = known.count("NOT_VISIBLE") > 0;
    if (!direct)
        known = targetColumns(t.table);
    // The insert names the source's columns; each must be a column of the target table.
    std::vector<std::string> columns;
    const int columnCount = source.FieldCount();
    bool hasNotVisible = false;
    for (int i = 0; i < columnCount; ++i) {
        const std::string name = trimmed(source.Columns()[static_cast<std::size_t>(i)].name);
        if (!known.count(name))
            throw std::runtime_error("The import database's table " + std::string(t.table) + " has a column " +
                                     QuoteIdentifier(name) + " that the target database's table lacks");
        hasNotVisible = hasNotVisible || name == "NOT_VISIBLE";
        columns.push_back(QuoteIdentifier(name));
    }
    std::string insertSql = InsertSql(direct ? released : t.table, columns);
    if (direct && !hasNotVisible) {
        insertSql.insert(insertSql.rfind(") values("), ", NOT_VISIBLE");
        insertSql.insert(insertSql.size() - 1, ", 0");
    }
    db::Query insert(&o_.services_.MainDatabase(), &o_.services_.MainTransaction());
    insert.SetSQL(insertSql);
    if (o_.services_.ShowMemo())
        o_.services_.SetMemoText("Import : " + insert.SQL());
    insert_ = &insert;
    struct Reset {
        db::Query*& p;
        ~Reset() { p = nullptr; }
    } reset{insert_};

    std::vector<db::ParamValue> values(static_cast<std::size_t>(columnCount));
    while (!source.Eof()) {
        if (o_.BeforeRow)
            o_.BeforeRow(t.table, copied + 1);
        onSource(
            [&] {
                for (int i = 0; i < columnCount; ++i)
                    values[static_cast<std::size_t>(i)] = db::ParamValueOf(source.Fields(i));
            },
            reopen);
        o_.view_.SetProgressValue(++o_.progress_);
        o_.view_.RowsCopied(++copied);
        onTarget([&] { insertRow(values); });
        batch_.push_back(values);
        ++fetched;
        if (static_cast<int>(batch_.size()) == kBatchRows) {
            commitTarget();
            o_.services_.ProcessMessages();
        }
        // The row just copied counts as taken: reopening lands on the one after it, which is
        // where the move would have gone.
        bool reopened = false;
        onSource(
            [&] {
                if (!reopened)
                    source.Next();
            },
            [&] {
                reopen();
                reopened = true;
            });
    }
    commitTarget();
}

int FullImport::CountImportRows()
{
    Copy copy(*this);
    view_.SetProgressMax(static_cast<int>(kFullImportTables.size()));
    int total = 0;
    for (const FullImportTable& t : kFullImportTables) {
        view_.SetProgressValue(++progress_);
        const std::string sql = "SELECT count(" + std::string(t.countKey) + ") from " + std::string(t.table);
        if (services_.ShowMemo())
            services_.SetMemoText(sql);
        total += copy.onSource([&] {
            startIfNeeded(sourceTransaction_);
            db::Query query(&source_, &sourceTransaction_);
            query.SetSQL(sql);
            query.ExecQuery();
            return static_cast<int>(query.Fields(0).AsInt64());
        });
    }
    totalRows_ = total;
    return total;
}

std::string FullImport::GetImportDate()
{
    Copy copy(*this);
    const std::optional<std::string> value = copy.onSource([&] {
        startIfNeeded(sourceTransaction_);
        db::Query query(&source_, &sourceTransaction_);
        query.SetSQL("SELECT MAX(VALID_DATE) from ABDATA_VERSION where ABDATA_FILE='PAC_APO'");
        query.ExecQuery();
        return query.Eof() ? std::nullopt : query.Fields(0).OptString();
    });
    if (!value || value->size() != 8)
        return value.value_or(std::string());
    const char sep = base::formatSettings().DateSeparator;
    return value->substr(6, 2) + sep + value->substr(4, 2) + sep + value->substr(0, 4);
}

void FullImport::ClearTargetTables()
{
    Copy copy(*this);
    clearPending_ = true;
    for (const FullImportTable& t : kFullImportTables) {
        view_.SetProgressValue(++progress_);
        copy.onTarget([&] { copy.deleteAll(t); });
    }
}

void FullImport::CopyImportTables(const std::string& date)
{
    Copy copy(*this);
    int copied = 0;
    for (int index : kCopyOrder)
        copy.copyTable(kFullImportTables[static_cast<std::size_t>(index)], date, totalRows_, copied);
}

std::string TargetNotEmptyQuestion(const std::vector<std::pair<std::string, std::int64_t>>& rows,
                                   const std::string& importDatabase)
{
    std::string text = "Die Tolva-Datenbank enthält bereits Taxations-Daten, die der Import der Grunddaten "
                       "löscht:\r";
    for (const auto& [table, count] : rows)
        text += table + ": " + std::to_string(count) + (count == 1 ? " Zeile" : " Zeilen") + "\r";
    return text + "\rSollen diese Daten gelöscht und durch die Grunddaten aus \"" + importDatabase +
           "\" ersetzt werden?";
}

std::vector<std::pair<std::string, std::int64_t>> FullImport::TargetRows()
{
    Copy copy(*this);
    std::vector<std::pair<std::string, std::int64_t>> rows;
    for (const FullImportTable& t : kFullImportTables) {
        // A row 0 of the mark is a first import not yet done; the copy replaces it.
        if (t.table == "ABDATA_IMPORTVERSION")
            continue;
        copy.onTarget([&] {
            db::Query query(&services_.MainDatabase(), &services_.MainTransaction());
            query.SetSQL("SELECT count(*) from " + std::string(t.table));
            query.ExecQuery();
            if (const std::int64_t count = query.Fields(0).AsInt64(); count > 0)
                rows.emplace_back(std::string(t.table), count);
        });
    }
    copy.onTarget([&] { services_.MainTransaction().Commit(); });
    return rows;
}

FullImportOutcome FullImport::RunFullImport()
{
    progress_ = 0;
    view_.SetProgressValue(0);
    if (IsImportVersionSet(services_.MainDatabase(), services_.MainTransaction())) {
        vcl::MessageBox(std::string(kTargetAlreadyImported), std::string(kUpdateCaption),
                        vcl::MB_OK | vcl::MB_ICONINFORMATION);
        return FullImportOutcome::AlreadyImported;
    }
    if (!IsImportVersionSet(source_, sourceTransaction_)) {
        vcl::MessageBox(std::string(kSourceNotImported), std::string(kUpdateCaption),
                        vcl::MB_OK | vcl::MB_ICONINFORMATION);
        return FullImportOutcome::SourceNotImported;
    }
    // Clearing a base that holds data is never done unasked; unattended, the default No refuses.
    if (const auto rows = TargetRows(); !rows.empty()) {
        const int answer = vcl::MessageBox(TargetNotEmptyQuestion(rows, source_.DBName()), std::string(kUpdateCaption),
                                           vcl::MB_YESNO | vcl::MB_ICONWARNING | vcl::MB_DEFBUTTON2);
        if (answer != vcl::IDYES) {
            vcl::MessageBox(std::string(kTargetKept), std::string(kUpdateCaption), vcl::MB_OK | vcl::MB_ICONWARNING);
            return FullImportOutcome::TargetNotEmpty;
        }
    }
    view_.SetProgressMax(CountImportRows() + 14);
    progress_ = 0;
    view_.SetProgressValue(0);
    const std::string date = GetImportDate();
    ClearTargetTables();
    CopyImportTables(date);
    UpdateIndexStatistics(services_, view_);
    // EndTransactions: both committed.
    for (db::Transaction* t : {&sourceTransaction_, &services_.MainTransaction()})
        if (t->Active())
            t->Commit();
    services_.ProcessMessages();
    vcl::MessageBox(std::string(kFullImportDone), std::string(kUpdateCaption), vcl::MB_OK | vcl::MB_ICONINFORMATION);
    return FullImportOutcome::Imported;
}

}  // namespace tolva::tarvex
