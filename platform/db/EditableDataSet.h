#pragma once
// An editable dataset: the fetched rows are kept as values in a local record list that the program
// browses, edits and re-orders. Edit/Append/Insert/Post/Cancel/Delete run the dataset's insert,
// update and delete statements (given, or generated from UpdateTableName and the table's primary
// key); a local-only mode puts changes into the record list without any statement.
//
// Statement parameters: ":NAME" takes the new value of field NAME, ":OLD_NAME" the value the record
// had before the edit.
//
// Several users: the generated update sets only the fields this edit changed, and only where the
// database still holds the values this user read for them (texts and blobs compared as their stored
// bytes, whatever the column's collation); a field changed meanwhile by someone else refuses the
// post (RecordChangedError), a record gone meanwhile too (RecordGoneError). The edit stays open
// either way, for the user to look and decide. The generated statements write the update table's
// columns only: a new value for a joined table's field or an expression is refused when it is set
// (FieldNotStoredError). A record another user holds with a change not yet committed refuses the
// post or delete (RecordLockedError); a record given a new key is told as such
// (RecordKeyChangedError); a lost connection is told in the operator's words. A cancel after a
// post that found the record gone takes it from the list, and what a rolled-back update
// transaction wrote is taken back in the list. A refresh re-reads the current record through
// RefreshSQL (or, without one, the select text restricted to the record's primary key, bound).
//
// Navigation follows the Delphi conventions of the platform's DataSet: Eof becomes true when Next
// is called on the last record (the record stays current); an empty dataset is Bof and Eof.
// Bookmarks name a record, not a position: they stay valid when records are moved or others are
// deleted. Observers (grids, edits) receive data events while the controls are enabled; enabling
// them again sends one DataSetChange. GUI-thread object.
#include "platform/db/DbError.h"
#include "platform/db/Field.h"
#include "platform/db/FieldValue.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"
#include "platform/db/Types.h"

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolva::db {

class Database;

enum class FieldType { String, FixedChar, SmallInt, Integer, LargeInt, Float, Decimal, Date, Time, Timestamp,
                       Memo, Blob, Boolean };

// Converts a value to a field's type (a text in the form FieldValueText writes, a number to
// another number type ...). Throws base::ConvertError when it does not convert. NULL stays NULL.
FieldValue ConvertFieldValue(const FieldValue& value, FieldType type, int scale = 0);

// The names of a list separated by ";" or "," (runs count as one), trimmed.
std::vector<std::string> SplitFieldNames(const std::string& names);

enum class DataSetState { Inactive, Browse, Edit, Insert };

enum class DataEventKind {
    DataSetChange,  // records added, removed, moved or re-read: show everything again
    DataSetScroll,  // the current record changed
    RecordChange,   // the current record's values changed
    FieldChange,    // one field of the edit buffer changed (info: field index)
    UpdateState,    // the state changed
};

struct LocateOptions {
    bool CaseInsensitive = false;
    bool PartialKey = false;
};

class EditableDataSet;

// A post found the record, but a field this user changed was changed in the database since the
// user read it. The text is for the operator; Fields() names the fields.
class RecordChangedError : public DbError {
public:
    RecordChangedError(std::vector<std::string> fields, std::string statement);
    const std::vector<std::string>& Fields() const noexcept { return fields_; }
    const std::string& statement() const noexcept { return statement_; }

private:
    std::vector<std::string> fields_;
    std::string statement_;
};

// A field that the dataset's statement does not write (a joined table's column or an expression,
// while the statement is generated for UpdateTableName) was to take a new value: refused, so that
// nothing looks saved that is not. The text is for the operator and names the field.
class FieldNotStoredError : public DbError {
public:
    FieldNotStoredError(const std::string& field, const std::string& table, const std::string& updateTable);
    const std::string& Field() const noexcept { return field_; }

private:
    std::string field_;
};

// The post found no record under the key it was read with because another user gave the record
// a new key meanwhile (not deleted it). NewKey() is the key's text, as "ID = 7".
class RecordKeyChangedError : public RecordGoneError {
public:
    RecordKeyChangedError(std::string statement, std::string newKey);
    const std::string& NewKey() const noexcept { return newKey_; }

private:
    std::string newKey_;
};

// Another user's transaction holds the record (its change is not committed yet): the post or the
// delete was refused and the edit stays. The text is for the operator.
class RecordLockedError : public DbError {
public:
    RecordLockedError(bool deleting, const DbError& cause);
};

// One field of the dataset; reads the edit buffer while editing, the current record otherwise.
class DataField {
public:
    DataField(EditableDataSet& dataSet, int index) : dataSet_(&dataSet), index_(index) {}

    int Index() const { return index_; }
    const std::string& FieldName() const;
    FieldType DataType() const;
    const Column& Info() const;

    FieldValue Value() const;
    bool IsNull() const;
    std::string AsString() const;
    std::int64_t AsInt64() const;
    int AsInteger() const { return static_cast<int>(AsInt64()); }
    double AsDouble() const;
    // The value of the record before the edit (NULL for a record being inserted) and the value
    // the edit buffer holds; equal outside editing.
    FieldValue OldValue() const;
    FieldValue NewValue() const;

    // Only in edit or insert state; the value is converted to the field's type. A new value for a
    // field the post would not store throws FieldNotStoredError (the buffer keeps its value).
    void SetValue(const FieldValue& value);
    void SetNull() { SetValue(std::monostate{}); }
    void SetString(const std::string& value) { SetValue(value); }
    void SetInt64(std::int64_t value) { SetValue(value); }

private:
    EditableDataSet* dataSet_;
    int index_;
};

class EditableDataSet {
public:
    using Bookmark = std::uint64_t;  // 0 is no record

    explicit EditableDataSet(Database* database = nullptr, Transaction* transaction = nullptr);
    virtual ~EditableDataSet();
    EditableDataSet(const EditableDataSet&) = delete;
    EditableDataSet& operator=(const EditableDataSet&) = delete;

    // --- Settings ------------------------------------------------------------------------------
    Database* GetDatabase() const { return database_; }
    void SetDatabase(Database* database);  // closes
    // The transaction of the select and the refresh; without one the database's default.
    Transaction* GetTransaction() const;
    void SetTransaction(Transaction* transaction);  // closes
    // The transaction of the insert, update and delete statements; the select's transaction when
    // none is set.
    Transaction* GetUpdateTransaction() const;
    void SetUpdateTransaction(Transaction* transaction);

    const std::string& SelectSQL() const { return selectSQL_; }
    void SetSelectSQL(std::string sql);  // closes
    std::string InsertSQL, UpdateSQL, DeleteSQL, RefreshSQL;
    // The table the generated statements write; its primary key names the record.
    const std::string& UpdateTableName() const { return updateTableName_; }
    void SetUpdateTableName(std::string name);
    // After each statement that writes, commit the update transaction, keeping it open.
    bool AutoCommit = false;
    // Fetch every record when opening.
    bool FetchAllOnOpen = false;
    // Parameters of the select statement (set before Open).
    Param ParamByName(const std::string& name);

    // Master and detail: with a master, the select's parameters named after a master field (or
    // "MAS_" and the field's name) take the master's current values; when the master moves to a
    // record whose values differ, the dataset opens again with them. The master must outlive the
    // detail (or be unset first).
    EditableDataSet* MasterSource() const { return master_; }
    void SetMasterSource(EditableDataSet* master);

    // --- Open and close ------------------------------------------------------------------------
    void Open();
    void Close();
    bool Active() const { return state_ != DataSetState::Inactive; }
    DataSetState State() const { return state_; }

    // --- Navigation ----------------------------------------------------------------------------
    void First();
    void Last();  // fetches every record
    void Next();
    void Prior();
    int MoveBy(int distance);
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    bool IsEmpty() const { return records_.empty(); }
    // Records in the local list (every record once all were fetched).
    int RecordCount() const { return static_cast<int>(records_.size()); }
    bool AllRecordsFetched() const { return !cursorOpen_; }
    void FetchAll();
    // 1-based number of the current record; 0 when empty. Setting it fetches as needed.
    int RecNo() const { return records_.empty() ? 0 : current_ + 1; }
    void SetRecNo(int recNo);
    Bookmark GetBookmark() const;
    bool BookmarkValid(Bookmark bookmark) const;
    // Moves to the record; throws DbUsageError when it is no longer in the list.
    void GotoBookmark(Bookmark bookmark);

    // --- Fields --------------------------------------------------------------------------------
    int FieldCount() const { return static_cast<int>(columns_.size()); }
    DataField Fields(int index);
    DataField FieldByName(const std::string& name);
    std::optional<DataField> FindField(const std::string& name);
    // Value of a record of the list (0-based) without moving the cursor.
    FieldValue ValueAt(int record, int field) const;

    // --- Editing -------------------------------------------------------------------------------
    void Edit();
    void Append();  // a new record after the last one
    void Insert();  // a new record before the current one
    void Post();
    void Cancel();
    void Delete();
    // Re-reads the current record from the database; false (record kept) when the database
    // returns no row for it.
    bool Refresh();
    bool CanModify() const { return GetCanModify(); }

    // --- Locate --------------------------------------------------------------------------------
    // Key fields separated by ";" (or ","), one value per field. Found: the record becomes current;
    // not found: the cursor stays.
    bool Locate(const std::string& keyFields, const std::vector<FieldValue>& keyValues, LocateOptions options = {});
    // The result fields' values (one per name in resultFields) of the first matching record,
    // without moving the cursor; empty when none matches.
    std::optional<std::vector<FieldValue>> Lookup(const std::string& keyFields, const std::vector<FieldValue>& keyValues,
                                                  const std::string& resultFields);

    // --- Controls and events -------------------------------------------------------------------
    void DisableControls() { ++controlsDisabled_; }
    void EnableControls();
    bool ControlsDisabled() const { return controlsDisabled_ > 0; }
    void DisableScrollEvents() { ++scrollEventsDisabled_; }
    void EnableScrollEvents() { if (scrollEventsDisabled_ > 0) --scrollEventsDisabled_; }
    bool ScrollEventsDisabled() const { return scrollEventsDisabled_ > 0; }

    using DataObserver = std::function<void(DataEventKind kind, int info)>;
    int AddDataObserver(DataObserver observer);
    void RemoveDataObserver(int id);

    using Notify = std::function<void(EditableDataSet&)>;
    Notify BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeEdit, AfterEdit, BeforeInsert, AfterInsert,
        BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll, AfterScroll,
        BeforeRefresh, AfterRefresh, OnNewRecord;

    // The statements' queries, for hooks (BeforeExecute, OnExecuteError).
    Query& SelectStatement() { return select_; }

    // Primary-key fields of UpdateTableName, ";"-joined, from the database's metadata; "" when the
    // table has none or no table is named.
    std::string PrimaryKeyFields();
    // The update table's name as the database stores it: a quoted name ("Tbl x") as it stands
    // between the quotes, any other upper-cased.
    std::string UpdateTableRelation() const;
    // Whether the field is a column of the update table (not a joined table's, not an expression).
    bool IsOwnField(int field) const;

protected:
    // Hooks of the operations, called at the documented points; each fires its event.
    virtual void DoBeforeOpen() { fire(BeforeOpen); }
    virtual void DoAfterOpen() { fire(AfterOpen); }
    virtual void DoBeforeClose() { fire(BeforeClose); }
    virtual void DoAfterClose() { fire(AfterClose); }
    virtual void DoBeforeEdit() { fire(BeforeEdit); }
    virtual void DoAfterEdit() { fire(AfterEdit); }
    virtual void DoBeforeInsert() { fire(BeforeInsert); }
    virtual void DoAfterInsert() { fire(AfterInsert); }
    virtual void DoOnNewRecord() { fire(OnNewRecord); }
    virtual void DoBeforePost() { fire(BeforePost); }
    virtual void DoAfterPost() { fire(AfterPost); }
    virtual void DoBeforeCancel() { fire(BeforeCancel); }
    virtual void DoAfterCancel() { fire(AfterCancel); }
    virtual void DoBeforeDelete() { fire(BeforeDelete); }
    virtual void DoAfterDelete() { fire(AfterDelete); }
    virtual void DoBeforeScroll() { if (!ScrollEventsDisabled()) fire(BeforeScroll); }
    virtual void DoAfterScroll() { if (!ScrollEventsDisabled()) fire(AfterScroll); }
    virtual void DoBeforeRefresh() { fire(BeforeRefresh); }
    virtual void DoAfterRefresh() { fire(AfterRefresh); }
    virtual void DoAfterFetchAll() {}
    virtual bool GetCanModify() const;
    // A field of the edit buffer is about to change; false keeps the change from being reported
    // as a field change (the value is set either way).
    virtual bool FieldChanging(int field, const FieldValue& oldValue, const FieldValue& newValue);
    // Passes a data event to the observers while the controls are enabled.
    virtual void DataEvent(DataEventKind kind, int info = 0);
    // The search behind Locate and Lookup: moves to the first matching record and answers true,
    // or leaves the cursor and answers false.
    virtual bool InternalLocate(const std::vector<int>& fields, const std::vector<FieldValue>& keyValues,
                                LocateOptions options);
    // The order of two values of a field (sorting and locating).
    virtual int CompareFieldValues(int field, const FieldValue& a, const FieldValue& b) const;
    // The master moved or changed: re-opens with the master's values when they differ from the
    // parameters (MasterValuesDiffer).
    virtual void MasterChanged();
    // Whether the master's current values differ from the parameters that name its fields.
    virtual bool MasterValuesDiffer();
    // Sets the parameters from the master and opens again.
    virtual void RefreshByMaster();
    // The master field a select parameter takes its value from; nullopt for none.
    std::optional<int> MasterFieldOf(const std::string& paramName) const;
    // The update transaction ended (its kind tells how).
    virtual void TransactionEnded(TransactionEnd kind) { (void)kind; }
    // Statements of one record; skipped while SkipServer is set.
    virtual void PostToServer(bool inserting);
    virtual void DeleteOnServer();

    // While set, Post and Delete change only the local record list.
    bool SkipServer = false;

    // --- Local record list (for sorting and for applying changes made elsewhere) --------------
    // Moves the record at from to position to (both 0-based); the current record stays current.
    void MoveRecord(int from, int to);
    // Puts the records in a new order: index i receives the record that stood at order[i] (both
    // 0-based); the current record stays current.
    void ReorderRecords(const std::vector<int>& order);
    // Removes the current record from the list without a statement.
    void DeleteLocalRecord();
    // Re-reads the current record through the refresh statement (in the select's transaction, or
    // the one given); false when no row came back.
    bool RefreshCurrentRecord(Transaction* via = nullptr);
    // Positions without scroll events (for the dataset's own searches): the record at 0-based
    // index, fetching as needed; false when there is no such record.
    bool GoToIndex(int index);
    int CurrentIndex() const { return current_; }
    // 0-based index of the record a bookmark names; -1 when it is not in the list.
    int IndexOfBookmark(Bookmark bookmark) const;
    // Columns in select order.
    const std::vector<Column>& Columns() const { return columns_; }
    // Announces a scroll to the observers (after positioning without scroll events).
    void Resync() { DataEvent(DataEventKind::DataSetChange); }
    // Field indexes of the names (separated by ";" or ","); DbUsageError for an unknown one.
    std::vector<int> FieldIndexes(const std::string& names);
    void SetState(DataSetState state);
    // Sets the values of the current record from a row of a query (same columns).
    void StoreRow(const std::vector<FieldValue>& values);
    std::vector<FieldValue> ReadQueryRow(Query& query) const;

private:
    friend class DataField;
    struct Record {
        Bookmark id = 0;
        std::vector<FieldValue> values;
    };

    void requireActive() const;
    void requireBrowse(const char* what);
    bool fetchOne();
    void fetchUpTo(std::size_t count);
    void scrollTo(int index, bool bof, bool eof);
    void beginNew(bool append);
    void removeCurrent();
    void bindStatement(Query& query, bool withOld);
    // fields: those of the LOOK statement, else the changed ones
    std::string generatedSQL(const std::string& kind, const std::vector<int>* fields = nullptr);
    std::optional<std::vector<std::string>> committedDifferences(const std::vector<int>& fields,
                                                                 Transaction* via = nullptr);
    void prepareStatement(Query& query, const std::string& sql);
    void readCommitted(const std::function<void(Transaction&)>& fn);
    [[noreturn]] void throwGone(const std::string& sql);
    std::string sameAsRead(std::size_t i, const std::string& old, const std::string& table) const;
    void postChangedFields();
    std::vector<int> changedOwnFields() const;
    // Whether the post of the current edit or insert writes the field.
    bool postStores(int field) const;
    void refuseUnstoredChanges() const;
    void runWrite(const std::string& sql, bool withOld);
    void takeReturnedValues(Query& query);
    void commitIfAuto();
    void commitOrTell();
    [[noreturn]] void rethrowForOperator(const DbError& e, bool deleting);
    void updateTransactionEnded(TransactionEnd kind);
    void revertUncommitted();
    void watchTransaction();
    void unwatchTransaction();
    const std::vector<FieldValue>& readValues() const;
    void fire(Notify& event) { if (event) event(*this); }

    Database* database_ = nullptr;
    Transaction* transaction_ = nullptr;
    Transaction* updateTransaction_ = nullptr;
    Transaction* watched_ = nullptr;
    int watchId_ = 0;
    std::string selectSQL_;
    std::string updateTableName_;
    std::optional<std::string> primaryKey_;
    Query select_;
    bool cursorOpen_ = false;
    std::vector<Column> columns_;
    std::vector<FieldType> types_;
    std::vector<Record> records_;
    Bookmark nextId_ = 1;
    int current_ = 0;
    bool eof_ = true;
    bool bof_ = true;
    DataSetState state_ = DataSetState::Inactive;
    std::vector<FieldValue> editValues_;
    std::vector<FieldValue> oldValues_;
    bool appending_ = false;
    bool goneKnown_ = false;  // the post found the edited record gone: a cancel takes it from the list
    std::string editRowId_;   // the edited record's row id when the edit began, "" when unknown
    // What this dataset wrote in the update transaction since it last committed, to put the list
    // back as the database holds it when the transaction is rolled back instead.
    struct Undo {
        enum Kind { Edited, Inserted, Deleted } kind;
        Bookmark id;
        int index;
        std::vector<FieldValue> values;
    };
    std::vector<Undo> journal_;
    int controlsDisabled_ = 0;
    int scrollEventsDisabled_ = 0;
    std::map<int, DataObserver> observers_;
    EditableDataSet* master_ = nullptr;
    int masterObserver_ = 0;
    int nextObserver_ = 1;
};

}  // namespace tolva::db
