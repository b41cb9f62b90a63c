#pragma once
// An in-memory table with the dataset behaviour the programs rely on: field definitions, a cursor
// with Bof/Eof, Append/Insert/Edit/Post/Cancel/Delete, named indexes that order the rows, Locate,
// Lookup and FindKey, and tables attached to another table's rows (each with its own cursor and
// index). Not thread-safe: one table, and the tables attached to it, belong to one thread.
//
// Values are NULL (std::monostate) or typed; strings are UTF-8 and are cut to the field size in
// characters, as the Windows table cut its one-byte characters.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/DateTime.h"

namespace tolva::mem {

using Value = std::variant<std::monostate, std::string, std::int64_t, double, bool>;

enum class FieldType { String, Integer, LargeInt, Float, Boolean, DateTime };

struct FieldDef {
    std::string Name;
    FieldType DataType = FieldType::String;
    int Size = 0;  // characters, for String fields
};

enum class DataSetState { Inactive, Browse, Edit, Insert };

struct IndexOptions {
    bool CaseInsensitive = false;
    bool Descending = false;
    bool Unique = false;  // Post refuses a second row with the same key
};

struct IndexDef {
    std::string Name;
    std::string Fields;  // "A;B"
    IndexOptions Options;
};

// What a table tells the controls bound to it (its observers).
enum class TableEvent {
    DataChanged,    // rows were added, removed or changed (through this table or one sharing its rows)
    RecordChanged,  // the edit buffer took values another table posted to the same row
    StateChanged,   // Edit, Insert, Post or Cancel
    UpdateRecord,   // about to post or leave the edit: controls put their pending text into the buffer
    EditConflict,   // a field changed in the buffer was changed meanwhile by a post elsewhere (info: field)
};

struct LocateOptions {
    bool CaseInsensitive = false;
    bool PartialKey = false;  // a string key matches the start of the value
};

// Misuse (closed table, wrong state, unknown field or index) and key violations. Value conversions
// raise tolva::base::ConvertError.
class MemTableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MemTable;

// A handle on one field of a table; reads and writes the table's current record (the edit buffer
// while the table is in Edit or Insert state). Valid as long as the table's field list is.
class Field {
public:
    const std::string& FieldName() const;
    FieldType DataType() const;
    int Size() const;
    int Index() const { return index_; }

    bool IsNull() const;
    const Value& AsValue() const;
    std::string AsString() const;        // NULL gives ""
    std::int64_t AsLargeInt() const;     // NULL gives 0
    int AsInteger() const;
    double AsFloat() const;              // NULL gives 0
    bool AsBoolean() const;              // NULL gives false
    base::DateTime AsDateTime() const;   // NULL gives 0

    // Converted to the field's type; an empty string sets a non-string field to NULL.
    void SetValue(const Value& value);
    void SetAsString(std::string_view value);
    void SetAsInteger(std::int64_t value);
    void SetAsFloat(double value);
    void SetAsBoolean(bool value);
    void SetAsDateTime(base::DateTime value);
    void Clear();

private:
    friend class MemTable;
    Field(MemTable* table, int index) : table_(table), index_(index) {}
    MemTable* table_;
    int index_;
};

class MemTable {
public:
    explicit MemTable(std::string name = {});
    ~MemTable();
    MemTable(const MemTable&) = delete;
    MemTable& operator=(const MemTable&) = delete;

    const std::string& Name() const { return name_; }

    // --- Structure (only while closed) ---
    void AddFieldDef(std::string name, FieldType type, int size = 0);
    void ClearFieldDefs();
    const std::vector<FieldDef>& FieldDefs() const;

    // --- Opening ---
    // Opening a table that is not attached starts it empty; Close discards its rows.
    void Open();
    void Close();
    bool Active() const { return state_ != DataSetState::Inactive; }
    void SetActive(bool active) { active ? Open() : Close(); }
    DataSetState State() const { return state_; }
    void EmptyTable();

    // Share the rows (and field definitions) of `master`; nullptr detaches. Only while closed.
    void SetAttachedTo(MemTable* master);
    MemTable* AttachedTo() const { return master_; }

    // --- Editing ---
    // Moving, appending or editing while a record is being edited posts it first, as datasets do.
    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    bool Modified() const { return modified_; }
    // Whether a table sharing these rows (this one included) is editing the current row.
    bool CurrentRowInEdit() const;
    // Runs `action` once, when a table sharing these rows next ends an edit (post, cancel, close or
    // destruction), with that table. A change that must not move a record beneath an edit waits so.
    void AfterEditEnds(std::function<void(MemTable&)> action);

    // The record as it was when the edit began, with the values posted to it elsewhere since for
    // the fields this edit did not change; outside Edit the current record. NULL while inserting.
    const Value& OldValue(int field) const;
    // Whether the edit changed the field (the buffer's value differs from OldValue).
    bool FieldModified(int field) const;

    // Names the current row (0 for none) for as long as the row exists; an edit keeps its row's.
    std::uint64_t GetBookmark() const;
    bool BookmarkValid(std::uint64_t bookmark) const;

    // --- Observers (bound controls) ---
    // While another table sharing the rows posts to the row this table edits, the edit buffer takes
    // the posted values of the fields the edit did not change; for a field it did change to
    // another value it keeps its own and tells EditConflict. Observers may read the table; the
    // UpdateRecord observer may set fields and throw to refuse the post.
    using Observer = std::function<void(MemTable& table, TableEvent event, int field)>;
    int AddObserver(Observer observer);
    void RemoveObserver(int id);
    // While disabled (counted), this table's observers hear nothing but UpdateRecord; enabling
    // them again tells one DataChanged when anything was held back (filling a shown table).
    void DisableControls() { ++controlsDisabled_; }
    void EnableControls();
    bool ControlsDisabled() const { return controlsDisabled_ > 0; }

    // --- Navigation (in the order of the current index, else in the order rows were added) ---
    void First();
    void Last();
    void Next();
    void Prior();
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const { return RecordCount() == 0; }
    int RecordCount() const;
    int RecNo() const;  // 1-based; 0 when there is no current row
    void SetRecNo(int recNo);

    // --- Fields (names match without regard to case) ---
    int FieldCount() const;
    Field Fields(int index);
    Field FieldByName(std::string_view name);  // MemTableError when missing
    std::optional<Field> FindField(std::string_view name);

    // --- Indexes ---
    void AddIndex(std::string name, std::string fields, IndexOptions options = {});
    void DeleteIndex(std::string_view name);  // also clears IndexName when it was current
    const std::vector<IndexDef>& IndexDefs() const;
    bool IndexExists(std::string_view name) const;
    void SetIndexName(std::string_view name);  // "" for the insertion order
    const std::string& IndexName() const { return indexName_; }
    void SetIndexFieldNames(std::string_view fields);  // an unnamed ascending index
    const std::string& IndexFieldNames() const { return indexFieldNames_; }
    // With indexes disabled rows keep the order they were added in and unique keys are not checked.
    void SetEnableIndexes(bool enable);
    bool EnableIndexes() const;
    // Kept for the settings the callers make; they change nothing here.
    void SetEnableVersioning(bool enable) { enableVersioning_ = enable; }
    bool EnableVersioning() const { return enableVersioning_; }
    void SetAutoReposition(bool enable) { autoReposition_ = enable; }
    bool AutoReposition() const { return autoReposition_; }

    // --- Searching ---
    // Moves to the first row (in the current order) whose fields equal the values.
    bool Locate(std::string_view keyFields, const std::vector<Value>& keyValues,
                LocateOptions options = {});
    bool Locate(std::string_view keyField, const Value& keyValue, LocateOptions options = {});
    // The result field of the first matching row without moving; nullopt when no row matches (the
    // Null of Delphi's Lookup), a NULL value when the row's field is NULL.
    std::optional<Value> Lookup(std::string_view keyFields, const std::vector<Value>& keyValues,
                                std::string_view resultField);
    // Exact match on the fields of the current index (binary search); moves there when found.
    bool FindKey(const std::vector<Value>& keyValues);

    // The value of a field in row `recNo` (1-based, in the current order) without moving the cursor,
    // for views that show every row. MemTableError when the row or field does not exist.
    const Value& ValueAt(int recNo, int field) const;
    // The same value as the field's AsString gives it, also while the table edits: the stored row,
    // without moving the cursor or calling AfterScroll.
    std::string TextAt(int recNo, int field) const;

    // Called after the cursor was moved by First, Last, Next, Prior, SetRecNo, or a Locate or FindKey
    // that found its row.
    std::function<void(MemTable&)> AfterScroll;

private:
    friend class Field;
    struct Storage;
    struct Row;
    using Values = std::vector<Value>;

    struct KeyPart {
        int field;
        bool caseInsensitive;
        bool descending;
    };

    Storage& storage() const;
    void checkActive() const;
    void checkBrowseMode();
    const Values* activeRow() const;
    Value& writableValue(int field);
    int fieldIndex(std::string_view name) const;
    std::vector<KeyPart> keyParts(std::string_view fields, const IndexOptions& options) const;
    std::vector<KeyPart> currentKey() const;
    const std::vector<const Row*>& order() const;
    static bool rowBefore(const Row* a, const Row* b, const std::vector<KeyPart>& key);
    void renumber(std::size_t from);
    void invalidate();
    void moveTo(const Row* row);
    void setPosition(int pos);
    void checkUnique(const Values& candidate, std::uint64_t self) const;
    void beginEdit(DataSetState state);
    void leaveEdit() noexcept;
    void editEnded() noexcept;
    void scrolled();
    void notify(TableEvent event, int field = -1);
    void notifyShared();
    void updateRecord();
    void takePosted(const Values& posted);

    std::string name_;
    std::shared_ptr<Storage> storage_;
    MemTable* master_ = nullptr;
    std::vector<MemTable*> attached_;

    DataSetState state_ = DataSetState::Inactive;
    std::vector<IndexDef> indexes_;
    bool enableIndexes_ = true;
    std::string indexName_;
    std::string indexFieldNames_;
    bool enableVersioning_ = false;
    bool autoReposition_ = true;

    // Rows are remembered by serial number (0 for none), never by address: a row deleted through
    // an attached table frees its memory, which a new row may take, and a serial is never reused.
    // Cursor: the position in order(); its row is remembered so that changes made through an
    // attached table keep it in place.
    mutable int pos_ = -1;
    mutable std::uint64_t current_ = 0;
    bool bof_ = true;
    bool eof_ = true;
    Values buffer_;
    Values original_;  // Edit: the row when the edit began, with merged values
    std::map<int, Observer> observers_;
    int nextObserver_ = 1;
    int controlsDisabled_ = 0;
    bool heldBack_ = false;
    std::uint64_t editing_ = 0;       // the row being edited (Edit state)
    std::uint64_t insertBefore_ = 0;  // Insert: the row the new one goes before
    bool modified_ = false;

    // The rows in the current order; Post and Delete keep it up to date in place while it is
    // current, anything else (a change through an attached table, a new index) rebuilds it.
    mutable std::vector<const Row*> order_;
    mutable std::uint64_t orderVersion_ = ~0ull;
};

}  // namespace tolva::mem
