#include "tarvex/review/AuditRollback.h"

#include <algorithm>
#include <optional>
#include <set>

#include "platform/base/DateTime.h"
#include "platform/base/StrUtils.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"

namespace tolva::tarvex {

namespace {

constexpr char CR = '\r';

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
};

using KeyValues = std::vector<db::ParamValue>;

class Rollback {
public:
    Rollback(db::Database& database, const db::Date& day, RollbackProgress* progress)
        : database_(database), day_{day, {}}, progress_(progress)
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
        for (const auto& p : plans) rollBack(p);
        transaction_.Commit();
        return result_;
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
        for (const auto& column : auditFields) {
            if (containsName(p.keyFields, column) || column == "CHANGE_DATE") continue;
            if (!containsName(historyFields, column))
                throw EAuditRollBackException("Table " + history + " has no column " + column + " of " + audit + ".");
            p.restored.push_back(column);
        }

        for (std::size_t i = 0; i < p.keyFields.size(); ++i) {
            const std::string name = db::QuoteIdentifier(p.keyFields[i]);
            p.keyList += (i ? ", " : "") + name;
            p.keyCondition += (i ? " AND " : "") + name + " IS NOT DISTINCT FROM :K" + std::to_string(i);
        }
        return p;
    }

    void bindKey(db::Query& q, const KeyValues& key)
    {
        for (std::size_t i = 0; i < key.size(); ++i) q.ParamByName("K" + std::to_string(i)).SetValue(key[i]);
    }

    // The distinct keys of the day's audit rows (only those of rows not yet released, or all).
    std::vector<KeyValues> changedKeys(const TablePlan& p, bool pendingOnly)
    {
        db::Query q(&database_, &transaction_);
        q.SetSQL("SELECT DISTINCT " + p.keyList + " FROM " + p.audit + " WHERE CHANGE_DATE >= :DAY" +
                 (pendingOnly ? " AND NOT_VISIBLE = 1" : ""));
        q.ParamByName("DAY").SetTimestamp(day_);
        q.ExecQuery();
        std::vector<KeyValues> keys;
        for (; !q.Eof(); q.Next()) {
            KeyValues key;
            for (int i = 0; i < q.FieldCount(); ++i) key.push_back(db::ParamValueOf(q.Fields(i)));
            keys.push_back(std::move(key));
            step();
        }
        return keys;
    }

    // The statements of one table, prepared once and run per key.
    struct Statements {
        Statements(db::Database* database, db::Transaction* transaction)
            : rowState(database, transaction), earlierImage(database, transaction),
              removeRow(database, transaction), beforeImage(database, transaction),
              removeImages(database, transaction), restore(database, transaction)
        {
        }
        db::Query rowState, earlierImage, removeRow, beforeImage, removeImages, restore;
    };

    // The look-ups by key compare CHANGE_DATE + 0, so that the engine takes the key's index and
    // never walks the day's whole CHANGE_DATE range for every key (stale index statistics make
    // it choose that one).
    void prepare(const TablePlan& p, Statements& s)
    {
        s.rowState.SetSQL("SELECT NOT_VISIBLE FROM " + p.history + " WHERE " + p.keyCondition);
        s.earlierImage.SetSQL("SELECT FIRST 1 * FROM " + p.audit + " WHERE " + p.keyCondition +
                              " AND NOT_VISIBLE = 1 AND CHANGE_DATE + 0 < :DAY ORDER BY CHANGE_DATE DESC");
        s.removeRow.SetSQL("DELETE FROM " + p.history + " WHERE " + p.keyCondition + " AND NOT_VISIBLE = 1");
        s.beforeImage.SetSQL("SELECT FIRST 1 SKIP 1 * FROM " + p.audit + " WHERE " + p.keyCondition +
                             " AND CHANGE_DATE + 0 >= :DAY ORDER BY CHANGE_DATE DESC");
        s.removeImages.SetSQL("DELETE FROM " + p.audit + " WHERE " + p.keyCondition +
                              " AND CHANGE_DATE + 0 >= :DAY ORDER BY CHANGE_DATE DESC ROWS 1 TO 2");
        std::string sets;
        for (std::size_t i = 0; i < p.restored.size(); ++i)
            sets += (i ? ", " : "") + db::QuoteIdentifier(p.restored[i]) + " = :V" + std::to_string(i);
        s.restore.SetSQL("UPDATE " + p.history + " SET " + sets + " WHERE " + p.keyCondition);
    }

    void run(db::Query& q, const KeyValues& key, bool withDay)
    {
        q.Close();
        bindKey(q, key);
        if (withDay) q.ParamByName("DAY").SetTimestamp(day_);
        q.ExecQuery();
    }

    // Writes every restored column of the image (the current row of `image`) back into H_<T>.
    void restoreImage(const TablePlan& p, Statements& s, db::Query& image, const KeyValues& key)
    {
        for (std::size_t i = 0; i < p.restored.size(); ++i)
            s.restore.ParamByName("V" + std::to_string(i)).SetValue(db::ParamValueOf(image.FieldByName(p.restored[i])));
        image.Close();
        run(s.restore, key, false);
        if (s.restore.RowsAffected() > 0) ++result_.restoredRows;
    }

    void beginProgress(const std::string& caption, int maximum)
    {
        if (progress_) progress_->Begin(caption, "Records", maximum);
    }
    void step()
    {
        if (progress_) progress_->Step();
    }
    void endProgress()
    {
        if (progress_) progress_->End();
    }

    void rollBack(const TablePlan& p)
    {
        Statements s(&database_, &transaction_);
        prepare(p, s);

        beginProgress("Marking records to change in " + p.table, 0);
        const std::vector<KeyValues> pending = changedKeys(p, true);
        endProgress();

        // Rows not yet released that changed on the day: new ones go, older ones get back their
        // state from before the day.
        beginProgress("Making changes to " + p.table, static_cast<int>(pending.size()));
        for (const auto& key : pending) {
            run(s.rowState, key, false);
            const bool waiting =
                !s.rowState.Eof() && !s.rowState.Fields(0).IsNull() && s.rowState.Fields(0).AsInteger() == 1;
            s.rowState.Close();
            if (waiting) {
                run(s.earlierImage, key, true);
                if (!s.earlierImage.Eof()) {
                    restoreImage(p, s, s.earlierImage, key);
                } else {
                    s.earlierImage.Close();
                    run(s.removeRow, key, false);
                    result_.removedRows += static_cast<int>(s.removeRow.RowsAffected());
                }
            }
            step();
        }
        endProgress();
        {
            // Also the images the restores above just caused.
            db::Query del(&database_, &transaction_);
            del.SetSQL("DELETE FROM " + p.audit + " WHERE CHANGE_DATE >= :DAY AND NOT_VISIBLE = 1");
            del.ParamByName("DAY").SetTimestamp(day_);
            del.ExecQuery();
        }

        // Released rows changed in place: the second-newest image of the day is the state before.
        beginProgress("Marking records to change in " + p.table, 0);
        const std::vector<KeyValues> changed = changedKeys(p, false);
        endProgress();
        beginProgress("Making changes to " + p.table, static_cast<int>(changed.size()));
        for (const auto& key : changed) {
            run(s.beforeImage, key, true);
            if (!s.beforeImage.Eof()) {
                restoreImage(p, s, s.beforeImage, key);
                run(s.removeImages, key, true);
            } else {
                s.beforeImage.Close();
            }
            step();
        }
        endProgress();
    }

    db::Database& database_;
    db::Transaction transaction_;
    db::Timestamp day_;
    RollbackProgress* progress_;
    RollbackResult result_;
};

}  // namespace

db::Date Today()
{
    const base::DateParts d = base::DecodeDate(base::Date());
    return {d.Year, d.Month, d.Day};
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

RollbackResult RollBackAuditChanges(db::Database& database, const std::vector<std::string>& tables,
                                    const db::Date& day, RollbackProgress* progress)
{
    Rollback rollback(database, day, progress);
    return rollback.run(tables);
}

}  // namespace tolva::tarvex
