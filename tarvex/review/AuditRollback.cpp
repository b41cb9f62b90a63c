#include "tarvex/review/AuditRollback.h"

#include <map>

#include <algorithm>
#include <optional>
#include <cstdint>
#include <set>

#include "platform/base/DateTime.h"
#include "platform/base/StrUtils.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"
#include "tarvex/abdata/AbdataKinds.h"

namespace tolva::tarvex {

namespace {

constexpr char CR = '\r';

// A lock conflict, a deadlock or an update conflict: another connection holds the row.
bool rowBusy(const db::DbError& e)
{
    constexpr std::int64_t kBusyCodes[] = {335544345, 335544336, 335544451};
    for (const std::int64_t code : e.gdsCodes())
        if (std::find(std::begin(kBusyCodes), std::end(kBusyCodes), code) != std::end(kBusyCodes)) return true;
    return false;
}

// Names as the metadata stores them, compared exactly: the statements quote them.
bool containsName(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// One table's names, all checked against the metadata before anything changes.
struct TablePlan {
    std::string table;                     // T as AUDIT_TARVEX names it
    std::string history;                   // H_<T>, quoted
    std::string audit;                     // AUDIT_<T>, quoted
    std::vector<std::string> keyFields;    // unique-index fields of H_<T>
    std::vector<std::string> restored;     // audit columns written back (not keys, not CHANGE_DATE)
    std::string keyList;                   // quoted key fields joined by ", "
    std::string keyCondition;              // key fields matched to :K0, :K1, ...
    bool byRun = false;                    // AUDIT_<T> stamps its images with RUN_ID
    std::string inRun, beforeRun;          // images of the run / from before it, for one key
    std::string keysInRun;                 // images of the run, for the key list
};

using KeyValues = std::vector<db::ParamValue>;

// The run whose images a rollback undoes: the images stamped with `run` (when the audit tables
// carry RUN_ID) and written on or after the run's day.
struct RunCut {
    std::optional<std::int64_t> run;
    db::Timestamp day;
};

class Rollback {
public:
    Rollback(db::Database& database, const RunCut& cut, RollbackProgress* progress)
        : database_(database), cut_(cut), progress_(progress)
    {
        transaction_.SetDefaultDatabase(&database_);
        // A row another connection is changing fails the rollback at once (and leaves everything as
        // it was) instead of leaving the window waiting for that connection without end.
        transaction_.SetTRParams({"write", "nowait", "concurrency"});
    }

    RollbackResult run(const std::vector<std::string>& tables)
    {
        transaction_.StartTransaction();
        std::vector<TablePlan> plans;
        for (const auto& table : tables) plans.push_back(plan(table));
        const bool baseDataBefore = baseDataRecorded();
        for (const auto& p : plans) {
            try {
                rollBack(p);
            } catch (const db::DbError& e) {
                if (rowBusy(e)) throw ERollbackRowBusy(e, p.table);
                throw;
            }
        }
        // The first-import mark says that the base data are in. A rejection of the first delivery
        // takes its data files' version rows back; the mark goes with them, so that the first
        // delivery can be taken again.
        if (baseDataBefore && !baseDataRecorded()) clearFirstImportMark();
        transaction_.Commit();
        return result_;
    }

    // The plans of the statements run per key of `table`, in the rollback's transaction.
    std::vector<std::string> perKeyPlans(const std::string& table)
    {
        transaction_.StartTransaction();
        const TablePlan p = plan(table);
        Statements s(&database_, &transaction_);
        prepare(p, s);
        std::vector<std::string> plans;
        for (db::Query* q : {&s.rowState, &s.releasedImage, &s.earlierImage, &s.removeRow, &s.removeImages, &s.restore})
            plans.push_back(q->Plan());
        transaction_.Rollback();
        return plans;
    }

private:
    std::vector<std::string> relationFields(const std::string& relation)
    {
        db::Query q(&database_, &transaction_);
        q.SetSQL("SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS "
                 "WHERE RDB$RELATION_NAME = CAST(:NAME AS VARCHAR(252)) ORDER BY RDB$FIELD_POSITION");
        q.ParamByName("NAME").SetString(relation);
        std::vector<std::string> fields;
        for (q.ExecQuery(); !q.Eof(); q.Next()) fields.push_back(q.Fields(0).AsString());
        return fields;
    }

    bool relationExists(const std::string& relation) { return !relationFields(relation).empty(); }

    // A version row of any data-file kind, released or waiting.
    bool baseDataRecorded()
    {
        if (!relationExists("H_ABDATA_VERSION")) return false;
        std::string names;
        for (const abdata::AbdataKind kind : abdata::kAllAbdataKinds)
            names += (names.empty() ? "'" : ", '") + std::string(abdata::kindName(kind)) + "'";
        db::Query q(&database_, &transaction_);
        q.SetSQL("SELECT FIRST 1 1 FROM H_ABDATA_VERSION WHERE ABDATA_FILE IN (" + names + ")");
        q.ExecQuery();
        return !q.Eof();
    }

    void clearFirstImportMark()
    {
        if (!relationExists("ABDATA_IMPORTVERSION")) return;
        db::Query q(&database_, &transaction_);
        q.SetSQL("DELETE FROM ABDATA_IMPORTVERSION");
        q.ExecQuery();
        result_.firstImportUndone = true;
    }

    TablePlan plan(const std::string& table)
    {
        TablePlan p;
        p.table = table;
        const std::string history = "H_" + table;
        const std::string audit = "AUDIT_" + table;
        const std::vector<std::string> historyFields = relationFields(history);
        const std::vector<std::string> auditFields = relationFields(audit);
        if (historyFields.empty() || auditFields.empty())
            throw EAuditRollBackException("Table " + table + ": " + (historyFields.empty() ? history : audit) +
                                          " does not exist.");
        p.history = db::QuoteIdentifier(history);
        p.audit = db::QuoteIdentifier(audit);

        db::Query q(&database_, &transaction_);
        q.SetSQL("SELECT FIELDNAME FROM GET_ATABLE_UNIQUEINDEXFIELDS WHERE TABLENAME = :NAME");
        q.ParamByName("NAME").SetString(history);
        for (q.ExecQuery(); !q.Eof(); q.Next()) {
            const std::string field = base::Trim(q.Fields(0).AsString());
            if (!containsName(p.keyFields, field)) p.keyFields.push_back(field);
        }
        if (p.keyFields.empty()) throw EAuditRollBackException(NoUniqueIndexMessage(table));

        for (const auto& column : {std::string("CHANGE_DATE"), std::string("NOT_VISIBLE")})
            if (!containsName(auditFields, column))
                throw EAuditRollBackException("Table " + audit + " has no column " + column + ".");
        if (!containsName(historyFields, "NOT_VISIBLE"))
            throw EAuditRollBackException("Table " + history + " has no column NOT_VISIBLE.");
        for (const auto& key : p.keyFields)
            if (!containsName(auditFields, key))
                throw EAuditRollBackException("Table " + audit + " lacks the key column " + key + ".");
        p.byRun = cut_.run.has_value() && containsName(auditFields, "RUN_ID");
        for (const auto& column : auditFields) {
            if (containsName(p.keyFields, column) || column == "CHANGE_DATE" || (p.byRun && column == "RUN_ID"))
                continue;
            if (!containsName(historyFields, column))
                throw EAuditRollBackException("Table " + history + " has no column " + column + " of " + audit + ".");
            p.restored.push_back(column);
        }

        for (std::size_t i = 0; i < p.keyFields.size(); ++i) {
            const std::string name = db::QuoteIdentifier(p.keyFields[i]);
            p.keyList += (i ? ", " : "") + name;
            p.keyCondition += (i ? " AND " : "") + name + " IS NOT DISTINCT FROM :K" + std::to_string(i);
        }
        // The look-ups by key compare and order by CHANGE_DATE + 0, so that the engine takes the
        // index of the run and key (or of the key) and never walks the day's whole CHANGE_DATE
        // range, nor the run's whole range, for every key: the rollback stays linear in the keys.
        p.inRun = p.byRun ? "RUN_ID = :RUN AND CHANGE_DATE + 0 >= :DAY" : "CHANGE_DATE + 0 >= :DAY";
        p.beforeRun = p.byRun ? "(RUN_ID IS NULL OR RUN_ID <> :RUN OR CHANGE_DATE + 0 < :DAY)" : "CHANGE_DATE + 0 < :DAY";
        p.keysInRun = p.byRun ? "RUN_ID = :RUN AND CHANGE_DATE >= :DAY" : "CHANGE_DATE >= :DAY";
        return p;
    }

    void bindKey(db::Query& q, const KeyValues& key)
    {
        for (std::size_t i = 0; i < key.size(); ++i) q.ParamByName("K" + std::to_string(i)).SetValue(key[i]);
    }

    void bindCut(db::Query& q, const TablePlan& p)
    {
        q.ParamByName("DAY").SetTimestamp(cut_.day);
        if (p.byRun) q.ParamByName("RUN").SetInt64(*cut_.run);
    }

    // The statements of one table, prepared once and run per key.
    struct Statements {
        Statements(db::Database* database, db::Transaction* transaction)
            : rowState(database, transaction), releasedImage(database, transaction),
              earlierImage(database, transaction), removeRow(database, transaction),
              removeImages(database, transaction), restore(database, transaction)
        {
        }
        db::Query rowState, releasedImage, earlierImage, removeRow, removeImages, restore;
    };

    void prepare(const TablePlan& p, Statements& s)
    {
        s.rowState.SetSQL("SELECT NOT_VISIBLE FROM " + p.history + " WHERE " + p.keyCondition);
        // The state of a released row before the run: the run's oldest released image (the
        // before image of its first change in place, or of the row being made to wait again).
        s.releasedImage.SetSQL("SELECT FIRST 1 * FROM " + p.audit + " WHERE " + p.keyCondition + " AND " + p.inRun +
                               " AND NOT_VISIBLE = 0 ORDER BY CHANGE_DATE + 0");
        s.earlierImage.SetSQL("SELECT FIRST 1 * FROM " + p.audit + " WHERE " + p.keyCondition + " AND " +
                              p.beforeRun + " AND NOT_VISIBLE = 1 ORDER BY CHANGE_DATE + 0 DESC");
        s.removeRow.SetSQL("DELETE FROM " + p.history + " WHERE " + p.keyCondition + " AND NOT_VISIBLE = 1");
        s.removeImages.SetSQL("DELETE FROM " + p.audit + " WHERE " + p.keyCondition + " AND " + p.inRun +
                              " AND NOT_VISIBLE = 0");
        std::string sets;
        for (std::size_t i = 0; i < p.restored.size(); ++i)
            sets += (i ? ", " : "") + db::QuoteIdentifier(p.restored[i]) + " = :V" + std::to_string(i);
        s.restore.SetSQL("UPDATE " + p.history + " SET " + sets + " WHERE " + p.keyCondition);
    }

    void run(db::Query& q, const KeyValues& key, const TablePlan* cutOf)
    {
        q.Close();
        bindKey(q, key);
        if (cutOf) bindCut(q, *cutOf);
        q.ExecQuery();
    }

    // Writes every restored column of the image (the current row of `image`) back into H_<T>.
    void restoreImage(const TablePlan& p, Statements& s, db::Query& image, const KeyValues& key)
    {
        for (std::size_t i = 0; i < p.restored.size(); ++i)
            s.restore.ParamByName("V" + std::to_string(i)).SetValue(db::ParamValueOf(image.FieldByName(p.restored[i])));
        image.Close();
        run(s.restore, key, nullptr);
        if (s.restore.RowsAffected() > 0) ++result_.restoredRows;
    }

    void beginProgress(const std::string& caption, int maximum)
    {
        if (progress_) progress_->Begin(caption, "Datensätze", maximum);
    }
    void step()
    {
        if (progress_) progress_->Step();
    }
    void endProgress()
    {
        if (progress_) progress_->End();
    }

    // Runs `each` for every distinct key of the run's images (of rows not yet released only, or
    // of released ones only). The keys come from a cursor, never a list in memory: the engine
    // sorts them for DISTINCT before the first fetch, so the changes made per key do not disturb it.
    template <typename Each>
    void forEachChangedKey(const TablePlan& p, int notVisible, Each each)
    {
        const std::string where = " FROM " + p.audit + " WHERE " + p.keysInRun + " AND NOT_VISIBLE = " +
                                  std::to_string(notVisible);
        beginProgress("Zu ändernde Datensätze in " + p.table + " werden gesucht", 0);
        db::Query count(&database_, &transaction_);
        count.SetSQL("SELECT COUNT(*) FROM (SELECT DISTINCT " + p.keyList + where + ")");
        bindCut(count, p);
        count.ExecQuery();
        const int total = count.Fields(0).AsInteger();
        count.Close();
        endProgress();

        beginProgress("Änderungen in " + p.table + " werden zurückgenommen", total);
        db::Query keys(&database_, &transaction_);
        keys.SetSQL("SELECT DISTINCT " + p.keyList + where);
        bindCut(keys, p);
        KeyValues key;
        for (keys.ExecQuery(); !keys.Eof(); keys.Next()) {
            key.clear();
            for (int i = 0; i < keys.FieldCount(); ++i) key.push_back(db::ParamValueOf(keys.Fields(i)));
            each(key);
            step();
        }
        keys.Close();
        endProgress();
    }

    void rollBack(const TablePlan& p)
    {
        Statements s(&database_, &transaction_);
        prepare(p, s);

        // Rows waiting for release that the run changed: a row released before the run gets its
        // released state back, an older waiting row its state from before the run, and a row the
        // run brought goes.
        forEachChangedKey(p, 1, [&](const KeyValues& key) {
            run(s.rowState, key, nullptr);
            const bool waiting =
                !s.rowState.Eof() && !s.rowState.Fields(0).IsNull() && s.rowState.Fields(0).AsInteger() == 1;
            s.rowState.Close();
            if (!waiting) return;
            run(s.releasedImage, key, &p);
            if (!s.releasedImage.Eof()) {
                restoreImage(p, s, s.releasedImage, key);
                return;
            }
            s.releasedImage.Close();
            run(s.earlierImage, key, &p);
            if (!s.earlierImage.Eof()) {
                restoreImage(p, s, s.earlierImage, key);
                return;
            }
            s.earlierImage.Close();
            run(s.removeRow, key, nullptr);
            result_.removedRows += static_cast<int>(s.removeRow.RowsAffected());
        });
        {
            // Also the images the restores above just caused.
            db::Query del(&database_, &transaction_);
            del.SetSQL("DELETE FROM " + p.audit + " WHERE " + p.keysInRun + " AND NOT_VISIBLE = 1");
            bindCut(del, p);
            del.ExecQuery();
        }

        // Released rows the run changed in place: back to the run's oldest image of them.
        forEachChangedKey(p, 0, [&](const KeyValues& key) {
            run(s.releasedImage, key, &p);
            if (!s.releasedImage.Eof())
                restoreImage(p, s, s.releasedImage, key);
            else
                s.releasedImage.Close();
            run(s.removeImages, key, &p);
        });
    }

    db::Database& database_;
    db::Transaction transaction_;
    RunCut cut_;
    RollbackProgress* progress_;
    RollbackResult result_;
};

}  // namespace

db::Date Today()
{
    const base::DateParts d = base::DecodeDate(base::Date());
    return {d.Year, d.Month, d.Day};
}

std::string RollbackRowBusyMessage(const std::string& table)
{
    return "Die Änderungen konnten nicht verworfen werden: Ein anderes Programm bearbeitet gerade Datensätze der "
           "Tabelle " + table + "." + std::string(1, CR) +
           "Es wurde nichts verworfen. Beenden Sie das andere Programm oder warten Sie, bis es fertig ist, und "
           "klicken Sie dann erneut auf \"Änderungen verwerfen\".";
}

std::string RollbackFailedMessage(const std::string& details)
{
    return "Die Änderungen konnten nicht verworfen werden. Es wurde nichts verworfen: Die Änderungen sind nicht "
           "freigegeben und warten weiter auf ihre Prüfung." + std::string(1, CR) +
           "Starten Sie das Update erneut, um sie zu übernehmen oder zu verwerfen; gelingt das Verwerfen wieder "
           "nicht, wenden Sie sich mit den folgenden Einzelheiten an den Support." + std::string(2, CR) +
           "Einzelheiten: " + details;
}

std::string NoUniqueIndexMessage(const std::string& table)
{
    return std::string("Kann Audit-Informationen umzukehren. Bitte kontaktieren Vcq Unterstützung mit den folgenden "
                       "Fehlermeldungen Details.") +
           CR + "Table " + table + " has no unique index. ";
}

std::vector<std::string> ChangedTablesSince(db::Database& database, const db::Date& day)
{
    db::Transaction transaction(&database);
    db::Query today(&database, &transaction);
    today.AutoStartTransaction = true;
    today.SetSQL("SELECT CURRENT_DATE FROM RDB$DATABASE");
    today.ExecQuery();
    const db::Date last = today.Fields(0).AsDate();
    today.Close();

    db::Query q(&database, &transaction);
    q.SetSQL("SELECT TABLENAME FROM AUDIT_TARVEX(:DAY)");
    std::set<std::string> tables;
    base::DateTime date = base::EncodeDate(day.year, day.month, day.day);
    // A run crossing midnight wrote on two days; a day far back is no run's day.
    for (int days = 0; days < 400; ++days, date.Value += 1) {
        const base::DateParts d = base::DecodeDate(date);
        const db::Date current{d.Year, d.Month, d.Day};
        if (current > last) break;
        q.ParamByName("DAY").SetDate(current);
        for (q.ExecQuery(); !q.Eof(); q.Next()) tables.insert(base::Trim(q.Fields(0).AsString()));
        q.Close();
    }
    transaction.Commit();
    return {tables.begin(), tables.end()};
}

namespace {

constexpr const char* kRunSequence = "GEN_TARVEX_RUN";
constexpr const char* kSettledSequence = "GEN_TARVEX_RUN_DONE";

bool hasSequence(db::Database& database, db::Transaction& transaction, const char* name)
{
    db::Query q(&database, &transaction);
    q.SetSQL("SELECT 1 FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = :NAME");
    q.ParamByName("NAME").SetString(name);
    q.ExecQuery();
    return !q.Eof();
}

std::int64_t sequenceValue(db::Database& database, db::Transaction& transaction, const char* name,
                           std::int64_t increment)
{
    db::Query q(&database, &transaction);
    q.SetSQL(std::string("SELECT GEN_ID(") + name + ", " + std::to_string(increment) + ") FROM RDB$DATABASE");
    q.ExecQuery();
    return q.Fields(0).AsInt64();
}

std::optional<std::int64_t> runNumber(db::Database& database, int increment)
{
    db::Transaction transaction(&database);
    transaction.StartTransaction();
    std::optional<std::int64_t> run;
    if (hasSequence(database, transaction, kRunSequence)) run = sequenceValue(database, transaction, kRunSequence, increment);
    transaction.Commit();
    return run;
}

}  // namespace

std::optional<std::int64_t> BeginAuditRun(db::Database& database)
{
    if (!database.Connected()) database.Connect();
    return runNumber(database, 1);
}

std::optional<std::int64_t> CurrentAuditRun(db::Database& database) { return runNumber(database, 0); }

namespace {

// The newest run and the newest settled one, in one transaction: `with` may move the sequences.
// Nothing runs without GEN_TARVEX_RUN; `settled` is nullopt without GEN_TARVEX_RUN_DONE.
template <typename With>
void withRunState(db::Database& database, With with)
{
    if (!database.Connected()) database.Connect();
    db::Transaction transaction(&database);
    transaction.StartTransaction();
    if (hasSequence(database, transaction, kRunSequence)) {
        const std::int64_t current = sequenceValue(database, transaction, kRunSequence, 0);
        std::optional<std::int64_t> settled;
        if (hasSequence(database, transaction, kSettledSequence))
            settled = sequenceValue(database, transaction, kSettledSequence, 0);
        with(transaction, current, settled);
    }
    transaction.Commit();
}

}  // namespace

std::optional<std::int64_t> BeginUpdateRun(db::Database& database, bool reviewed)
{
    std::optional<std::int64_t> run;
    withRunState(database, [&](db::Transaction& t, std::int64_t current, std::optional<std::int64_t> settled) {
        // A run that never came to its end (killed, or stopped before its review) is continued: its
        // changes are part of the delivery taken again now and go with it in a rejection.
        const bool unsettled = current > 0 && settled && *settled < current;
        run = reviewed && unsettled ? current : sequenceValue(database, t, kRunSequence, 1);
        // What a run releases at once no later review may undo: its run is settled from the start.
        if (!reviewed && settled) sequenceValue(database, t, kSettledSequence, *run - *settled);
    });
    return run;
}

void EndUpdateRun(db::Database& database)
{
    withRunState(database, [&](db::Transaction& t, std::int64_t current, std::optional<std::int64_t> settled) {
        if (settled && *settled < current) sequenceValue(database, t, kSettledSequence, current - *settled);
    });
}

namespace {

// The audit tables that carry RUN_ID.
std::vector<std::string> runAuditTables(db::Database& database, db::Transaction& transaction)
{
    db::Query tables(&database, &transaction);
    tables.SetSQL("SELECT TRIM(r.RDB$RELATION_NAME) FROM RDB$RELATIONS r WHERE r.RDB$RELATION_NAME STARTING WITH "
                  "'AUDIT_' AND r.RDB$VIEW_BLR IS NULL AND EXISTS (SELECT 1 FROM RDB$RELATION_FIELDS f WHERE "
                  "f.RDB$RELATION_NAME = r.RDB$RELATION_NAME AND f.RDB$FIELD_NAME = 'RUN_ID')");
    std::vector<std::string> audits;
    for (tables.ExecQuery(); !tables.Eof(); tables.Next()) audits.push_back(tables.Fields(0).AsString());
    return audits;
}

}  // namespace

db::Date RunFirstDay(db::Database& database, const db::Date& started)
{
    db::Date first = started;
    const std::optional<std::int64_t> run = CurrentAuditRun(database);
    if (!run) return first;
    db::Transaction transaction(&database);
    transaction.StartTransaction();
    for (const std::string& audit : runAuditTables(database, transaction)) {
        // Through the run's index: the run's images only, never the table's whole date range.
        db::Query q(&database, &transaction);
        q.SetSQL("SELECT CAST(MIN(CHANGE_DATE + 0) AS DATE) FROM " + db::QuoteIdentifier(audit) + " WHERE RUN_ID = :RUN");
        q.ParamByName("RUN").SetInt64(*run);
        q.ExecQuery();
        if (!q.Fields(0).IsNull()) first = std::min(first, q.Fields(0).AsDate());
        q.Close();
    }
    transaction.Commit();
    return first;
}

std::string RunVersionsText(db::Database& database)
{
    if (!database.Connected()) database.Connect();
    const std::optional<std::int64_t> run = CurrentAuditRun(database);
    if (!run) return {};
    db::Transaction transaction(&database);
    transaction.StartTransaction();
    std::map<std::string, std::vector<std::string>> byDate;
    const std::vector<std::string> audits = runAuditTables(database, transaction);
    if (std::find(audits.begin(), audits.end(), "AUDIT_ABDATA_VERSION") != audits.end()) {
        // Through the run's index (RUN_ID, ABDATA_FILE, VALID_DATE).
        db::Query q(&database, &transaction);
        q.SetSQL("SELECT DISTINCT VALID_DATE, TRIM(ABDATA_FILE) FROM AUDIT_ABDATA_VERSION WHERE RUN_ID = :RUN");
        q.ParamByName("RUN").SetInt64(*run);
        for (q.ExecQuery(); !q.Eof(); q.Next()) {
            const std::string date = q.Fields(0).AsString();
            byDate[date].push_back(q.Fields(1).AsString());
        }
    }
    transaction.Commit();
    // A script's date is its own; it belongs to the delivery of the newest data date not after it.
    const auto hasData = [](const std::vector<std::string>& files) {
        return std::any_of(files.begin(), files.end(), [](const std::string& f) {
            return f != "Tolva" && f != "Tolva_SL" && f != "Price" && f != "Price_SL";
        });
    };
    std::map<std::string, std::vector<std::string>> deliveries;
    for (auto& [date, files] : byDate) {
        std::string delivery = date;
        if (!hasData(files))
            for (const auto& [other, otherFiles] : byDate)
                if (other <= date && hasData(otherFiles)) delivery = other;
        auto& list = deliveries[delivery];
        list.insert(list.end(), files.begin(), files.end());
    }
    std::string text;
    for (auto& [date, files] : deliveries) {
        std::sort(files.begin(), files.end());
        files.erase(std::unique(files.begin(), files.end()), files.end());
        std::string names;
        for (const std::string& f : files) names += (names.empty() ? "" : ", ") + f;
        const std::string shown =
            date.size() == 8 ? date.substr(6, 2) + "." + date.substr(4, 2) + "." + date.substr(0, 4) : date;
        text += (text.empty() ? "" : " und ") + ("die Lieferung vom " + shown + " (" + names + ")");
    }
    return text;
}

bool RunTakesFirstDelivery(db::Database& database)
{
    if (!database.Connected()) database.Connect();
    const std::optional<std::int64_t> run = CurrentAuditRun(database);
    if (!run) return false;
    db::Transaction transaction(&database);
    transaction.StartTransaction();
    // A data version row the run did not insert, or one it made to wait again, is an earlier
    // delivery's, settled or released.
    const std::string data = "ABDATA_FILE NOT IN ('Tolva', 'Tolva_SL', 'Price', 'Price_SL')";
    db::Query q(&database, &transaction);
    q.SetSQL("SELECT (SELECT COUNT(*) FROM AUDIT_ABDATA_VERSION WHERE RUN_ID = :RUN AND NOT_VISIBLE = 1 AND " + data +
             "), (SELECT COUNT(*) FROM AUDIT_ABDATA_VERSION WHERE RUN_ID = :RUN AND NOT_VISIBLE = 0 AND " + data +
             ") + (SELECT COUNT(*) FROM H_ABDATA_VERSION v WHERE v." + data +
             " AND NOT EXISTS (SELECT 1 FROM AUDIT_ABDATA_VERSION a WHERE a.RUN_ID = :RUN AND "
             "a.ABDATA_FILE = v.ABDATA_FILE AND a.VALID_DATE = v.VALID_DATE AND a.NOT_VISIBLE = 1)) FROM RDB$DATABASE");
    q.ParamByName("RUN").SetInt64(*run);
    q.ExecQuery();
    const bool first = q.Fields(0).AsInteger() > 0 && q.Fields(1).AsInteger() == 0;
    q.Close();
    transaction.Commit();
    return first;
}

bool OpenRunWaits(db::Database& database)
{
    bool open = false;
    withRunState(database, [&](db::Transaction& t, std::int64_t current, std::optional<std::int64_t> settled) {
        if (!settled || *settled >= current) return;
        for (const std::string& audit : runAuditTables(database, t)) {
            db::Query q(&database, &t);
            q.SetSQL("SELECT FIRST 1 1 FROM " + db::QuoteIdentifier(audit) + " WHERE RUN_ID = :RUN");
            q.ParamByName("RUN").SetInt64(current);
            q.ExecQuery();
            open = !q.Eof();
            q.Close();
            if (open) return;
        }
    });
    return open;
}

std::vector<std::string> RollbackPerKeyPlans(db::Database& database, const std::string& table)
{
    Rollback rollback(database, RunCut{CurrentAuditRun(database), db::Timestamp{Today(), {}}}, nullptr);
    return rollback.perKeyPlans(table);
}

RollbackResult RollBackAuditChanges(db::Database& database, const std::vector<std::string>& tables,
                                    const db::Date& day, RollbackProgress* progress)
{
    Rollback rollback(database, RunCut{CurrentAuditRun(database), db::Timestamp{day, {}}}, progress);
    return rollback.run(tables);
}

}  // namespace tolva::tarvex
