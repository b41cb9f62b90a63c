/*
 * Holds rows in memory for tables that share one Storage: a table and every table attached to it
 * see the same rows and field definitions, while each keeps its own cursor, index, edit buffer and
 * observers. A row keeps a serial that is never reused, which serves as bookmark and cursor
 * identity, and a seq giving its place in insertion order. Each table caches its sorted order of
 * row pointers, tagged with the storage version. Any change bumps the version, so the other tables
 * re-sort on next access, while the table that changed the rows updates its order in place. Edits
 * work on buffer_; Post writes the shared row, merges the post into other tables editing that row
 * and tells every open table sharing the storage.
 */
#include "platform/memtable/MemTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/base/FormatSettings.h"
#include "platform/base/StrUtils.h"

namespace tolva::mem {

using base::ConvertError;

// Rows are held through unique_ptr, so the Row pointers in each table's order stay valid while the
// rows vector shifts.
struct MemTable::Row {
    std::uint64_t serial;  // unique among the rows that ever were in the storage
    std::size_t seq;       // its index in Storage::rows, which orders rows with equal keys
    Values values;
};

// Shared through shared_ptr by a table and the tables attached to it.
struct MemTable::Storage {
    std::vector<FieldDef> defs;
    std::vector<std::unique_ptr<Row>> rows;  // in the order they were added
    std::uint64_t version = 0;               // bumped by every change of the rows
    std::uint64_t lastSerial = 0;
    // A row edited by two tables appears twice; leaveEdit removes one occurrence.
    std::vector<std::uint64_t> edited;       // per table in Edit state, the row it edits
    // Run and dropped by editEnded when an Edit-state edit of any sharing table ends. Ending an
    // Insert does not run them.
    std::vector<std::function<void(MemTable&)>> afterEdit;
    std::vector<MemTable*> tables;           // every open or closed table sharing these rows
};

namespace {

std::string cutToCharacters(std::string_view text, int size) {
    // A size of zero or less means no limit.
    if (size <= 0) return std::string(text);
    std::size_t pos = 0;
    for (int n = 0; n < size && pos < text.size(); ++n) {
        // Counts UTF-8 characters: each step takes one byte, then any continuation bytes
        // (10xxxxxx). For "héllo" with size 2, 'h' ends at 1 and the two-byte 'é' at 3, giving
        // "hé".
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    }
    return std::string(text.substr(0, pos));
}

bool parseBoolean(std::string_view text, bool& value) {
    // Only the words True, T, False and F, compared with base::SameText. On failure value is left
    // untouched.
    if (base::SameText(text, "True") || base::SameText(text, "T")) {
        value = true;
        return true;
    }
    if (base::SameText(text, "False") || base::SameText(text, "F")) {
        value = false;
        return true;
    }
    return false;
}

// The value in the representation of the field's type.
Value coerce(const Value& value, const FieldDef& def) {
    // NULL passes through unchanged for every type.
    if (std::holds_alternative<std::monostate>(value)) return value;
    const auto* text = std::get_if<std::string>(&value);
    switch (def.DataType) {
        case FieldType::String:
            if (text) return cutToCharacters(*text, def.Size);
            // An integer turned to text is not cut to the field size; a float's text is.
            if (auto* i = std::get_if<std::int64_t>(&value)) return base::IntToStr(*i);
            if (auto* d = std::get_if<double>(&value)) return cutToCharacters(base::FloatToStr(*d), def.Size);
            return std::string(std::get<bool>(value) ? "True" : "False");
        case FieldType::Integer:
        case FieldType::LargeInt: {
            std::int64_t result;
            if (text) {
                // Empty text stores NULL in numeric, date and boolean fields.
                if (text->empty()) return std::monostate{};
                result = def.DataType == FieldType::Integer ? base::StrToInt(*text)
                                                            : base::StrToInt64(*text);
            } else if (auto* i = std::get_if<std::int64_t>(&value)) {
                result = *i;
            } else if (auto* d = std::get_if<double>(&value)) {
                // The negated test also refuses NaN. The bound lies below the int64 limit, so
                // llround cannot overflow; it rounds halves away from zero.
                if (!(std::fabs(*d) < 9.2e18)) throw ConvertError("Value out of range");
                result = std::llround(*d);
            } else {
                result = std::get<bool>(value) ? 1 : 0;
            }
            // Integer fields hold 32-bit values: 3000000000 passes the 64-bit steps but is refused
            // here.
            if (def.DataType == FieldType::Integer &&
                (result < std::numeric_limits<std::int32_t>::min() ||
                 result > std::numeric_limits<std::int32_t>::max()))
                throw ConvertError(base::IntToStr(result) + " is not a valid integer value");
            return result;
        }
        case FieldType::Float:
        case FieldType::DateTime:
            if (text) {
                if (text->empty()) return std::monostate{};
                // A DateTime field takes only numbers, held as a double; text is always refused.
                if (def.DataType == FieldType::DateTime)
                    throw ConvertError("'" + *text + "' is not a valid date and time");
                return base::StrToFloat(*text);
            }
            if (auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
            if (auto* d = std::get_if<double>(&value)) return *d;
            return std::get<bool>(value) ? 1.0 : 0.0;
        case FieldType::Boolean:
            if (text) {
                if (text->empty()) return std::monostate{};
                bool b;
                if (!parseBoolean(*text, b))
                    throw ConvertError("'" + *text + "' is not a valid boolean value");
                return b;
            }
            if (auto* i = std::get_if<std::int64_t>(&value)) return *i != 0;
            if (auto* d = std::get_if<double>(&value)) return *d != 0;
            return value;
    }
    return value;
}

double numeric(const Value& v) {
    // NULL and strings count as 0.
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    return 0;
}

// NULL first; values of one field have one representation after coerce().
int compareValues(const Value& a, const Value& b, bool caseInsensitive) {
    // Two NULLs are equal, and NULL sorts before any value.
    const bool an = std::holds_alternative<std::monostate>(a);
    const bool bn = std::holds_alternative<std::monostate>(b);
    if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
    const auto* as = std::get_if<std::string>(&a);
    const auto* bs = std::get_if<std::string>(&b);
    if (as && bs) {
        if (caseInsensitive) return base::AnsiCompareText(*as, *bs);
        const int c = as->compare(*bs);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    const auto* ai = std::get_if<std::int64_t>(&a);
    const auto* bi = std::get_if<std::int64_t>(&b);
    // Two integers are compared exactly, not through double, which would merge values above 2^53.
    if (ai && bi) return *ai < *bi ? -1 : (*ai > *bi ? 1 : 0);
    const double x = numeric(a), y = numeric(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

std::vector<std::string> splitFieldList(std::string_view fields) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // The `<=` takes the last piece after the final ';'; start then passes the end. "A; ;B;"
    // yields {"A", "B"}.
    while (start <= fields.size()) {
        auto end = fields.find(';', start);
        if (end == std::string_view::npos) end = fields.size();
        std::string name = base::Trim(fields.substr(start, end - start));
        if (!name.empty()) names.push_back(std::move(name));
        start = end + 1;
    }
    return names;
}

}  // namespace

// --- Field -------------------------------------------------------------------------------------

const std::string& Field::FieldName() const { return table_->storage().defs[index_].Name; }
FieldType Field::DataType() const { return table_->storage().defs[index_].DataType; }
int Field::Size() const { return table_->storage().defs[index_].Size; }

const Value& Field::AsValue() const {
    // Returned when there is no active row (closed or empty table), so a reference can be given.
    static const Value null;
    const auto* row = table_->activeRow();
    // While editing or inserting this is the edit buffer, otherwise the cursor row.
    return row ? (*row)[index_] : null;
}

bool Field::IsNull() const { return std::holds_alternative<std::monostate>(AsValue()); }

namespace {

std::string valueText(const Value& v, FieldType type) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* i = std::get_if<std::int64_t>(&v)) return base::IntToStr(*i);
    if (auto* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
    if (auto* d = std::get_if<double>(&v))
        return type == FieldType::DateTime ? base::DateTimeToStr(base::DateTime(*d)) : base::FloatToStr(*d);
    return {};
}

}  // namespace

std::string Field::AsString() const { return valueText(AsValue(), DataType()); }

std::int64_t Field::AsLargeInt() const {
    const Value& v = AsValue();
    if (auto* s = std::get_if<std::string>(&v)) return base::StrToInt64(*s);
    // Doubles are rounded; booleans give 1 or 0, NULL gives 0.
    if (auto* d = std::get_if<double>(&v)) return std::llround(*d);
    return static_cast<std::int64_t>(numeric(v));
}

int Field::AsInteger() const {
    const Value& v = AsValue();
    // Text is parsed directly; other values are range-checked after AsLargeInt.
    if (auto* s = std::get_if<std::string>(&v)) return base::StrToInt(*s);
    const std::int64_t i = AsLargeInt();
    if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
        throw ConvertError(base::IntToStr(i) + " is not a valid integer value");
    return static_cast<int>(i);
}

double Field::AsFloat() const {
    const Value& v = AsValue();
    if (auto* s = std::get_if<std::string>(&v)) return base::StrToFloat(*s);
    return numeric(v);
}

bool Field::AsBoolean() const {
    const Value& v = AsValue();
    if (auto* s = std::get_if<std::string>(&v)) {
        bool b = false;
        if (!parseBoolean(*s, b)) throw ConvertError("'" + *s + "' is not a valid boolean value");
        return b;
    }
    return numeric(v) != 0;
}

// A NULL field gives the DateTime of 0.0.
base::DateTime Field::AsDateTime() const { return base::DateTime(AsFloat()); }

void Field::SetValue(const Value& value) {
    // The conversion runs first, so a refused value leaves the buffer and modified_ untouched.
    Value converted = coerce(value, table_->storage().defs[index_]);
    // writableValue throws outside Edit and Insert and marks the record modified.
    table_->writableValue(index_) = std::move(converted);
}

void Field::SetAsString(std::string_view value) { SetValue(Value(std::string(value))); }
void Field::SetAsInteger(std::int64_t value) { SetValue(Value(value)); }
void Field::SetAsFloat(double value) { SetValue(Value(value)); }
void Field::SetAsBoolean(bool value) { SetValue(Value(value)); }
void Field::SetAsDateTime(base::DateTime value) { SetValue(Value(value.Value)); }
void Field::Clear() { SetValue(Value()); }

// --- MemTable ----------------------------------------------------------------------------------

MemTable::MemTable(std::string name) : name_(std::move(name)), storage_(std::make_shared<Storage>()) {
    // Every table is listed in its storage, so notifyShared and the edit merge can reach it.
    storage_->tables.push_back(this);
}

MemTable::~MemTable() {
    // A pending edit is dropped without telling observers, but the after-edit actions still run.
    if (state_ == DataSetState::Edit) {
        leaveEdit();
        state_ = DataSetState::Browse;
        editEnded();  // the table is whole until the body ends
    }
    observers_.clear();
    std::erase(storage_->tables, this);
    // Attached tables keep the shared rows but lose their master link.
    for (MemTable* view : attached_) view->master_ = nullptr;  // they keep the shared rows
    if (master_) std::erase(master_->attached_, this);
}

MemTable::Storage& MemTable::storage() const { return *storage_; }

void MemTable::checkActive() const {
    if (!Active()) throw MemTableError(name_ + ": Cannot perform this operation on a closed dataset");
}

void MemTable::AddFieldDef(std::string name, FieldType type, int size) {
    // Definitions live in the shared storage, so only a closed table that is not attached may
    // change them; duplicates are detected case-insensitively by fieldIndex.
    if (Active()) throw MemTableError(name_ + ": Cannot change the fields of an open dataset");
    if (master_) throw MemTableError(name_ + ": The fields belong to the attached table");
    if (fieldIndex(name) >= 0) throw MemTableError(name_ + ": Duplicate field name '" + name + "'");
    storage_->defs.push_back({std::move(name), type, size});
}

void MemTable::ClearFieldDefs() {
    if (Active()) throw MemTableError(name_ + ": Cannot change the fields of an open dataset");
    if (master_) throw MemTableError(name_ + ": The fields belong to the attached table");
    storage_->defs.clear();
}

const std::vector<FieldDef>& MemTable::FieldDefs() const { return storage_->defs; }

void MemTable::Open() {
    if (Active()) return;
    // A table that is not attached starts empty on every Open; an attached table opens on the rows
    // it shares.
    if (!master_) {
        storage_->rows.clear();
        ++storage_->version;
    }
    state_ = DataSetState::Browse;
    invalidate();
    // With current_ cleared, order() places the cursor by position instead of following an old
    // row.
    current_ = 0;
    First();
    if (!master_) notifyShared();
}

void MemTable::Close() {
    if (!Active()) return;
    // A pending edit is discarded, not posted.
    const bool edited = state_ == DataSetState::Edit;
    leaveEdit();
    buffer_.clear();
    original_.clear();
    editing_ = 0;
    insertBefore_ = 0;
    modified_ = false;
    state_ = DataSetState::Inactive;
    // Closing the master clears the rows for all attached tables too, and the version bump makes
    // them re-sort.
    if (!master_) {
        storage_->rows.clear();
        ++storage_->version;
    }
    current_ = 0;
    pos_ = -1;
    bof_ = eof_ = true;
    if (edited) editEnded();
    if (master_) notify(TableEvent::DataChanged);
    else notifyShared();
}

void MemTable::EmptyTable() {
    checkActive();
    // A pending edit is dropped before the shared rows are cleared.
    Cancel();
    storage_->rows.clear();
    ++storage_->version;
    current_ = 0;
    First();
    notifyShared();
}

void MemTable::SetAttachedTo(MemTable* master) {
    if (Active()) throw MemTableError(name_ + ": Cannot attach an open dataset");
    if (master == this) throw MemTableError(name_ + ": A table cannot attach to itself");
    // The table leaves its old master and its old storage before joining the new one.
    if (master_) std::erase(master_->attached_, this);
    std::erase(storage_->tables, this);
    master_ = master;
    if (master) {
        storage_ = master->storage_;
        master->attached_.push_back(this);
    } else {
        // A detached table gets an empty storage with a copy of the field definitions; the rows
        // are not copied.
        auto own = std::make_shared<Storage>();
        own->defs = storage_->defs;
        storage_ = std::move(own);
    }
    storage_->tables.push_back(this);
    invalidate();
}

// --- Editing -------------------------------------------------------------------------------

void MemTable::checkBrowseMode() {
    // UpdateRecord goes out first so observers can write pending values, which sets modified_. A
    // modified record is then posted, an untouched one cancelled.
    checkActive();
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) {
        updateRecord();
        if (modified_)
            Post();
        else
            Cancel();
    }
}

void MemTable::beginEdit(DataSetState state) {
    state_ = state;
    modified_ = false;
    notify(TableEvent::StateChanged);
}

void MemTable::Append() {
    checkBrowseMode();
    // A fresh buffer of NULLs, one per field.
    buffer_.assign(storage_->defs.size(), Value());
    editing_ = 0;
    beginEdit(DataSetState::Insert);
    // Zero means the new row goes at the end of insertion order; under an index it still lands at
    // its key position.
    insertBefore_ = 0;
}

void MemTable::Insert() {
    checkBrowseMode();
    buffer_.assign(storage_->defs.size(), Value());
    editing_ = 0;
    // activeRow() runs before the state changes, so it still sees the cursor row and brings
    // current_ up to date. The row is named by serial, so an insert survives other tables deleting
    // rows.
    insertBefore_ = activeRow() ? current_ : 0;
    beginEdit(DataSetState::Insert);
}

void MemTable::Edit() {
    checkActive();
    // Calling Edit while already editing or inserting does nothing.
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) return;
    const Values* row = activeRow();
    if (!row) throw MemTableError(name_ + ": Cannot perform this operation on an empty dataset");
    buffer_ = *row;
    original_ = *row;
    editing_ = current_;
    // The serial is recorded in the shared storage so every sharing table can tell the row is
    // being edited.
    storage_->edited.push_back(editing_);
    beginEdit(DataSetState::Edit);
}

void MemTable::leaveEdit() noexcept {
    if (state_ != DataSetState::Edit) return;
    auto& edited = storage_->edited;
    const auto it = std::find(edited.begin(), edited.end(), editing_);
    if (it != edited.end()) edited.erase(it);
}

bool MemTable::CurrentRowInEdit() const {
    if (!Active()) return false;
    order();
    if (current_ == 0) return false;
    const auto& edited = storage_->edited;
    // True when any table sharing the rows, this one included, edits the cursor row.
    return std::find(edited.begin(), edited.end(), current_) != edited.end();
}

void MemTable::AfterEditEnds(std::function<void(MemTable&)> action) {
    storage_->afterEdit.push_back(std::move(action));
}

void MemTable::editEnded() noexcept {
    // The list is moved out before running, so an action that registers another one leaves it for
    // the next edit end.
    auto actions = std::move(storage_->afterEdit);
    storage_->afterEdit.clear();
    for (auto& action : actions) {
        try {
            action(*this);
        } catch (...) {
            // The edit has ended either way; the actions report their own failures.
        }
    }
}

void MemTable::Post() {
    checkActive();
    // Post in Browse does nothing. Observer exceptions from updateRecord propagate, leaving the
    // edit in place.
    if (state_ == DataSetState::Browse) return;
    updateRecord();
    if (state_ == DataSetState::Browse) return;  // an observer ended the edit
    auto& rows = storage_->rows;
    // The order is brought up to date first and then kept so: one binary search per Post instead
    // of a sort of all rows, so that filling a table under an index is not quadratic.
    order();
    auto& ordered = order_;
    const auto key = currentKey();
    auto less = [&](const Row* a, const Row* b) { return rowBefore(a, b, key); };
    const Row* posted = nullptr;
    std::vector<MemTable*> merging;  // tables editing the posted row
    if (state_ == DataSetState::Insert) {
        // Uniqueness is checked before anything changes, so a key violation keeps the edit.
        checkUnique(buffer_, 0);
        invalidate();  // until the order holds the new row
        // Before its row; at the end when there is none or another table has deleted it.
        auto at = insertBefore_ == 0 ? rows.end()
                                     : std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
                                           return r->serial == insertBefore_;
                                       });
        // Example: with rows of seq 0..4 and the new row before seq 2, the new row takes seq 2 and
        // renumber makes the old 2..4 into 3..5.
        const auto index = static_cast<std::size_t>(at - rows.begin());
        // Serials start at 1, so 0 always means no row.
        auto row = std::make_unique<Row>(Row{++storage_->lastSerial, index, std::move(buffer_)});
        posted = row.get();
        rows.insert(at, std::move(row));
        renumber(index + 1);
        // Renumbering keeps the existing rows in the same relative order, so the order stays
        // sorted. upper_bound places the new row after rows with an equal key.
        ordered.insert(std::upper_bound(ordered.begin(), ordered.end(), posted, less), posted);
    } else {
        // The edited row is the cursor's unless another table has deleted it.
        Row* row = nullptr;
        // order() ran above, so pos_ is the cursor's position in an up-to-date order; the serial
        // check confirms the row is still there.
        if (pos_ >= 0 && pos_ < static_cast<int>(ordered.size()) && ordered[pos_]->serial == editing_)
            row = rows[ordered[pos_]->seq].get();
        if (!row) throw MemTableError(name_ + ": The record being edited was deleted");
        checkUnique(buffer_, editing_);
        leaveEdit();
        invalidate();
        // Under an index the row is taken out and put back at its new key position. Without one
        // the order follows seq, which an edit does not change.
        if (!key.empty()) ordered.erase(ordered.begin() + pos_);
        row->values = std::move(buffer_);
        for (MemTable* other : storage_->tables)
            if (other != this && other->state_ == DataSetState::Edit && other->editing_ == editing_)
                merging.push_back(other);
        if (!key.empty())
            ordered.insert(std::upper_bound(ordered.begin(), ordered.end(), row, less), row);
        posted = row;
    }
    ++storage_->version;
    // Other tables re-sort because the version changed; this table's order was updated in place
    // and stays valid.
    orderVersion_ = storage_->version;
    buffer_.clear();
    editing_ = 0;
    insertBefore_ = 0;
    modified_ = false;
    original_.clear();
    const bool edited = state_ == DataSetState::Edit;
    state_ = DataSetState::Browse;
    // The cursor follows the posted row to its new place.
    moveTo(posted);
    for (MemTable* other : merging)
        if (other->state_ == DataSetState::Edit) other->takePosted(posted->values);
    notify(TableEvent::StateChanged);
    notifyShared();
    if (edited) editEnded();
}

void MemTable::Cancel() {
    // Cancel outside Edit and Insert does nothing. No row changes, so the other tables are not
    // told.
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) return;
    const bool edited = state_ == DataSetState::Edit;
    leaveEdit();
    buffer_.clear();
    original_.clear();
    editing_ = 0;
    insertBefore_ = 0;
    modified_ = false;
    state_ = DataSetState::Browse;
    notify(TableEvent::StateChanged);
    if (edited) editEnded();
}

void MemTable::Delete() {
    checkActive();
    if (state_ == DataSetState::Insert) {
        // In Insert, Delete drops only the pending new row.
        Cancel();
        return;
    }
    // A pending edit is discarded before the row is deleted.
    Cancel();
    if (!activeRow())
        throw MemTableError(name_ + ": Cannot perform this operation on an empty dataset");
    // activeRow() has brought the order up to date: the row is at pos_ in it.
    const int pos = pos_;
    const std::size_t index = order_[pos]->seq;
    invalidate();
    order_.erase(order_.begin() + pos);
    // The row is destroyed here. Other tables' orders are rebuilt before use, because the version
    // changes below.
    storage_->rows.erase(storage_->rows.begin() + static_cast<std::ptrdiff_t>(index));
    renumber(index);
    ++storage_->version;
    orderVersion_ = storage_->version;
    // The row after the deleted one becomes current, or the new last row.
    current_ = 0;
    const int count = RecordCount();
    setPosition(std::min(pos, count - 1));
    notifyShared();
}

Value& MemTable::writableValue(int field) {
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert)
        throw MemTableError(name_ + ": Dataset not in edit or insert mode");
    // The record counts as modified as soon as a value is asked for writing, whatever is then
    // written.
    modified_ = true;
    return buffer_[field];
}

const MemTable::Values* MemTable::activeRow() const {
    // During an edit, readers see the edit buffer, not the stored row.
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) return &buffer_;
    if (!Active()) return nullptr;
    // order() may re-sort and move pos_ first.
    const auto& rows = order();
    return pos_ >= 0 && pos_ < static_cast<int>(rows.size()) ? &rows[pos_]->values : nullptr;
}

// --- Order and navigation ----------------------------------------------------------------------

void MemTable::invalidate() { orderVersion_ = ~0ull; }

const std::vector<const MemTable::Row*>& MemTable::order() const {
    // The cached order is reused while the storage version has not changed; invalidate() forces a
    // rebuild.
    if (orderVersion_ == storage_->version) return order_;
    order_.clear();
    for (const auto& r : storage_->rows) order_.push_back(r.get());
    const auto key = currentKey();
    // The sort starts from insertion order. The seq tie-break in rowBefore makes the order strict,
    // so every row has one exact place.
    if (!key.empty())
        std::sort(order_.begin(), order_.end(),
                  [&](const Row* a, const Row* b) { return rowBefore(a, b, key); });
    orderVersion_ = storage_->version;
    // Keep the cursor on its row; a row that is gone leaves the cursor at its position.
    const auto n = static_cast<int>(order_.size());
    if (current_ != 0) {
        const auto it = std::find_if(order_.begin(), order_.end(),
                                     [&](const Row* r) { return r->serial == current_; });
        if (it != order_.end()) {
            pos_ = static_cast<int>(it - order_.begin());
            return order_;
        }
    }
    // Example: with the cursor at pos 4 and its row deleted elsewhere, leaving 3 rows, the cursor
    // moves to pos 2.
    pos_ = std::min(pos_, n - 1);
    if (pos_ < 0 && n > 0) pos_ = 0;
    current_ = pos_ >= 0 ? order_[pos_]->serial : 0;
    return order_;
}

// The index order; rows with equal keys, and all rows without an index, in the order they were added.
bool MemTable::rowBefore(const Row* a, const Row* b, const std::vector<KeyPart>& key) {
    // Each key part compares with its own case and direction; the first difference decides.
    for (const KeyPart& k : key) {
        int c = compareValues(a->values[k.field], b->values[k.field], k.caseInsensitive);
        if (k.descending) c = -c;
        if (c != 0) return c < 0;
    }
    // Ties fall back to seq, so equal keys keep insertion order and binary searches can find an
    // exact row.
    return a->seq < b->seq;
}

void MemTable::renumber(std::size_t from) {
    auto& rows = storage_->rows;
    // The seq of each row must equal its index in rows: Delete and Post use it to reach the row.
    for (std::size_t i = from; i < rows.size(); ++i) rows[i]->seq = i;
}

void MemTable::setPosition(int pos) {
    const auto& rows = order();
    const int n = static_cast<int>(rows.size());
    // The position is clamped into range. bof_ and eof_ are true only for an empty table; callers
    // adjust them afterwards.
    pos_ = n == 0 ? -1 : std::clamp(pos, 0, n - 1);
    current_ = pos_ >= 0 ? rows[pos_]->serial : 0;
    bof_ = eof_ = n == 0;
}

void MemTable::moveTo(const Row* row) {
    const auto& rows = order();
    const auto key = currentKey();
    // lower_bound finds the row because the order is strict. If the row is missing, the cursor
    // keeps its position.
    auto it = std::lower_bound(rows.begin(), rows.end(), row,
                               [&](const Row* a, const Row* b) { return rowBefore(a, b, key); });
    if (it != rows.end() && *it != row) it = rows.end();
    setPosition(it == rows.end() ? pos_ : static_cast<int>(it - rows.begin()));
    if (!rows.empty()) bof_ = eof_ = false;
}

void MemTable::First() {
    checkBrowseMode();
    setPosition(0);
    // bof_ is set after setPosition, which clears it on a non-empty table.
    bof_ = true;
    scrolled();
}

void MemTable::Last() {
    checkBrowseMode();
    // RecordCount is the number of stored rows, which is also the length of the order.
    setPosition(RecordCount() - 1);
    eof_ = true;
    scrolled();
}

void MemTable::Next() {
    checkBrowseMode();
    const int n = RecordCount();
    order();
    // On the last row the cursor stays put and eof_ is set.
    if (n > 0 && pos_ < n - 1) {
        setPosition(pos_ + 1);
    } else {
        eof_ = true;
    }
    scrolled();
}

void MemTable::Prior() {
    checkBrowseMode();
    order();
    // On the first row the cursor stays put and bof_ is set.
    if (pos_ > 0) {
        setPosition(pos_ - 1);
    } else {
        bof_ = true;
    }
    scrolled();
}

int MemTable::RecordCount() const {
    if (!Active()) return 0;
    return static_cast<int>(storage_->rows.size());
}

int MemTable::RecNo() const {
    if (!Active()) return 0;
    // RecNo is 1-based. It is 0 while inserting, on a closed table, and on an empty one (pos_ -1).
    if (state_ == DataSetState::Insert) return 0;
    order();
    return pos_ + 1;
}

void MemTable::SetRecNo(int recNo) {
    checkBrowseMode();
    // Out-of-range numbers are clamped: SetRecNo(0) on 5 rows goes to row 1.
    setPosition(recNo - 1);
    if (RecordCount() > 0) bof_ = eof_ = false;
    scrolled();
}

void MemTable::scrolled() {
    // AfterScroll is called only when it has been set.
    if (AfterScroll) AfterScroll(*this);
}

// --- Observers ---------------------------------------------------------------------------------

int MemTable::AddObserver(Observer observer) {
    // Ids start at the initial value of nextObserver_ and only grow, so ids are never reused.
    const int id = nextObserver_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void MemTable::RemoveObserver(int id) { observers_.erase(id); }

// Observers may add or remove observers while they are told; the table has changed either way, so
// a failing observer does not undo it (UpdateRecord, before the change, lets failures through).
void MemTable::EnableControls() {
    // Disabling nests: only the enable that brings the count back to zero sends a single
    // DataChanged, and only if something was held back. The zero guard keeps the count from going
    // negative.
    if (controlsDisabled_ == 0 || --controlsDisabled_ > 0) return;
    if (std::exchange(heldBack_, false)) notify(TableEvent::DataChanged);
}

void MemTable::notify(TableEvent event, int field) {
    // While controls are disabled, every event but UpdateRecord is dropped and replaced by one
    // later DataChanged.
    if (controlsDisabled_ > 0 && event != TableEvent::UpdateRecord) {
        heldBack_ = true;
        return;
    }
    std::vector<int> ids;
    // Ids are snapshotted and looked up again, and each observer is copied before it runs, so
    // observers can add or remove observers, themselves included.
    for (const auto& entry : observers_) ids.push_back(entry.first);
    for (int id : ids) {
        const auto found = observers_.find(id);
        if (found == observers_.end()) continue;
        Observer observer = found->second;
        if (event == TableEvent::UpdateRecord) {
            // UpdateRecord failures propagate and stop the remaining observers, so Post and
            // checkBrowseMode abort before changing anything.
            observer(*this, event, field);
            continue;
        }
        try {
            observer(*this, event, field);
        } catch (...) {
        }
    }
}

void MemTable::notifyShared() {
    // The list is copied and each table looked up again, because an observer may detach or destroy
    // a table. Closed tables are skipped; this table itself is told too.
    const std::vector<MemTable*> tables = storage_->tables;
    for (MemTable* table : tables)
        if (std::find(storage_->tables.begin(), storage_->tables.end(), table) != storage_->tables.end() &&
            table->Active())
            table->notify(TableEvent::DataChanged);
}

void MemTable::updateRecord() { notify(TableEvent::UpdateRecord); }

// Another table posted to the row this one edits: what this edit did not change follows the post.
void MemTable::takePosted(const Values& posted) {
    // Three-way merge. Example: original A=1, B=2; this edit set B=5; another table posted A=3,
    // B=2. A changes to 3, B keeps 5. A field changed on both sides to different values keeps this
    // edit's value and is reported as EditConflict.
    std::vector<int> conflicts;
    for (std::size_t f = 0; f < posted.size() && f < buffer_.size() && f < original_.size(); ++f) {
        if (posted[f] == original_[f]) continue;
        if (buffer_[f] == original_[f]) {
            buffer_[f] = posted[f];
        } else if (buffer_[f] != posted[f]) {
            conflicts.push_back(static_cast<int>(f));
        }
        // original_ moves to the posted values, so later merges and FieldModified compare against
        // them.
        original_[f] = posted[f];
    }
    notify(TableEvent::RecordChanged);
    for (int f : conflicts) notify(TableEvent::EditConflict, f);
}

const Value& MemTable::OldValue(int field) const {
    static const Value null;
    if (field < 0 || field >= FieldCount()) throw MemTableError(name_ + ": Field index out of range");
    // While inserting there is no old value; while editing it is the value when Edit began or at
    // the last merge.
    if (state_ == DataSetState::Insert) return null;
    if (state_ == DataSetState::Edit) return original_[static_cast<std::size_t>(field)];
    const auto* row = activeRow();
    return row ? (*row)[static_cast<std::size_t>(field)] : null;
}

bool MemTable::FieldModified(int field) const {
    if (field < 0 || field >= FieldCount()) throw MemTableError(name_ + ": Field index out of range");
    // For an insert, any field that is not NULL counts as modified.
    if (state_ == DataSetState::Insert) return !std::holds_alternative<std::monostate>(buffer_[field]);
    if (state_ != DataSetState::Edit) return false;
    return buffer_[static_cast<std::size_t>(field)] != original_[static_cast<std::size_t>(field)];
}

std::uint64_t MemTable::GetBookmark() const {
    if (!Active()) return 0;
    // The bookmark is the row's serial; 0 means none, as while inserting.
    if (state_ == DataSetState::Edit) return editing_;
    if (state_ == DataSetState::Insert) return 0;
    order();
    return current_;
}

bool MemTable::BookmarkValid(std::uint64_t bookmark) const {
    if (bookmark == 0 || !Active()) return false;
    const auto& rows = storage_->rows;
    // A linear scan of the stored rows, so a bookmark stays valid until its row is deleted,
    // whatever the order.
    return std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r->serial == bookmark; });
}

const Value& MemTable::ValueAt(int recNo, int field) const {
    // Reads by 1-based number in the current order without moving the cursor. It sees stored rows,
    // not a pending edit.
    checkActive();
    const auto& rows = order();
    if (recNo < 1 || recNo > static_cast<int>(rows.size()) || field < 0 || field >= FieldCount())
        throw MemTableError("Row " + std::to_string(recNo) + ", field " + std::to_string(field) +
                            " does not exist in " + name_);
    return rows[static_cast<std::size_t>(recNo - 1)]->values[static_cast<std::size_t>(field)];
}

std::string MemTable::TextAt(int recNo, int field) const {
    // ValueAt has already checked the field index before defs is indexed.
    return valueText(ValueAt(recNo, field), storage_->defs[static_cast<std::size_t>(field)].DataType);
}

// --- Fields ------------------------------------------------------------------------------------

int MemTable::fieldIndex(std::string_view name) const {
    // Names are matched with base::AnsiSameText; -1 when no field matches.
    const auto& defs = storage_->defs;
    for (std::size_t i = 0; i < defs.size(); ++i)
        if (base::AnsiSameText(defs[i].Name, name)) return static_cast<int>(i);
    return -1;
}

int MemTable::FieldCount() const { return static_cast<int>(storage_->defs.size()); }

Field MemTable::Fields(int index) {
    // A Field holds only the table and the index, so it reads whatever the table's active row is
    // at each call.
    checkActive();
    if (index < 0 || index >= FieldCount())
        throw MemTableError(name_ + ": Field index out of range");
    return Field(this, index);
}

Field MemTable::FieldByName(std::string_view name) {
    if (auto field = FindField(name)) return *field;
    throw MemTableError(name_ + ": Field '" + std::string(name) + "' not found");
}

std::optional<Field> MemTable::FindField(std::string_view name) {
    checkActive();
    const int i = fieldIndex(name);
    if (i < 0) return std::nullopt;
    return Field(this, i);
}

// --- Indexes -----------------------------------------------------------------------------------

std::vector<MemTable::KeyPart> MemTable::keyParts(std::string_view fields,
                                                  const IndexOptions& options) const {
    // The options of the index apply to every field in it. An unknown field name throws.
    std::vector<KeyPart> parts;
    for (const auto& name : splitFieldList(fields)) {
        const int i = fieldIndex(name);
        if (i < 0) throw MemTableError(name_ + ": Field '" + name + "' not found");
        parts.push_back({i, options.CaseInsensitive, options.Descending});
    }
    return parts;
}

std::vector<MemTable::KeyPart> MemTable::currentKey() const {
    // With indexes disabled there is no key, and rows run in insertion order.
    if (!enableIndexes_) return {};
    // IndexFieldNames takes precedence over IndexName; the key is parsed again on every call.
    if (!indexFieldNames_.empty()) return keyParts(indexFieldNames_, {});
    for (const auto& def : indexes_)
        if (base::AnsiSameText(def.Name, indexName_) && !indexName_.empty())
            return keyParts(def.Fields, def.Options);
    return {};
}

void MemTable::AddIndex(std::string name, std::string fields, IndexOptions options) {
    if (IndexExists(name)) throw MemTableError(name_ + ": Index '" + name + "' already exists");
    if (splitFieldList(fields).empty())
        throw MemTableError(name_ + ": Index '" + name + "' has no fields");
    // The fields are checked now, so a bad index fails when added rather than when first used.
    keyParts(fields, options);  // unknown fields are refused now, not at first use
    indexes_.push_back({std::move(name), std::move(fields), options});
}

void MemTable::DeleteIndex(std::string_view name) {
    const auto before = indexes_.size();
    std::erase_if(indexes_, [&](const IndexDef& d) { return base::AnsiSameText(d.Name, name); });
    if (indexes_.size() == before)
        throw MemTableError(name_ + ": Index '" + std::string(name) + "' not found");
    // Deleting the active index returns the table to insertion order.
    if (base::AnsiSameText(indexName_, name)) {
        indexName_.clear();
        invalidate();
    }
}

const std::vector<IndexDef>& MemTable::IndexDefs() const { return indexes_; }

bool MemTable::IndexExists(std::string_view name) const {
    return std::any_of(indexes_.begin(), indexes_.end(),
                       [&](const IndexDef& d) { return base::AnsiSameText(d.Name, name); });
}

void MemTable::SetIndexName(std::string_view name) {
    // An empty name selects no index.
    if (!name.empty() && !IndexExists(name))
        throw MemTableError(name_ + ": Index '" + std::string(name) + "' not found");
    // A pending edit is posted or cancelled first, because Post relies on the current order. The
    // re-sort keeps the cursor on its row by serial.
    if (Active()) checkBrowseMode();
    indexName_ = std::string(name);
    indexFieldNames_.clear();
    invalidate();
}

void MemTable::SetIndexFieldNames(std::string_view fields) {
    // The fields are validated before anything changes.
    keyParts(fields, {});
    if (Active()) checkBrowseMode();
    indexFieldNames_ = std::string(fields);
    indexName_.clear();
    invalidate();
}

void MemTable::SetEnableIndexes(bool enable) {
    // This also switches off the uniqueness checks, since checkUnique tests the same flag.
    enableIndexes_ = enable;
    invalidate();
}

bool MemTable::EnableIndexes() const { return enableIndexes_; }

void MemTable::checkUnique(const Values& candidate, std::uint64_t self) const {
    // Each unique index scans all rows. The row being edited is skipped by its serial; an insert
    // passes 0, which is never a serial. Two NULL keys compare equal here, so they clash.
    if (!enableIndexes_) return;
    for (const auto& def : indexes_) {
        if (!def.Options.Unique) continue;
        const auto parts = keyParts(def.Fields, def.Options);
        for (const auto& row : storage_->rows) {
            if (row->serial == self) continue;
            const bool same = std::all_of(parts.begin(), parts.end(), [&](const KeyPart& k) {
                return compareValues(row->values[k.field], candidate[k.field], k.caseInsensitive) == 0;
            });
            if (same) throw MemTableError(name_ + ": Key violation in index '" + def.Name + "'");
        }
    }
}

// --- Searching ---------------------------------------------------------------------------------

namespace {

bool matches(const Value& stored, const Value& key, LocateOptions options) {
    // A prefix match applies only when both values are strings; everything else must compare
    // equal.
    if (options.PartialKey) {
        const auto* s = std::get_if<std::string>(&stored);
        const auto* k = std::get_if<std::string>(&key);
        if (s && k) {
            if (options.CaseInsensitive)
                return base::AnsiLowerCase(*s).starts_with(base::AnsiLowerCase(*k));
            return s->starts_with(*k);
        }
    }
    return compareValues(stored, key, options.CaseInsensitive) == 0;
}

}  // namespace

std::optional<Value> MemTable::Lookup(std::string_view keyFields,
                                      const std::vector<Value>& keyValues,
                                      std::string_view resultField) {
    // The first match in the current order gives its value; the cursor does not move. Matching is
    // exact and case-sensitive. A NULL result is a Value holding monostate, unlike nullopt, which
    // means no row matched.
    checkActive();
    const auto parts = keyParts(keyFields, {});
    if (parts.size() != keyValues.size())
        throw MemTableError(name_ + ": Lookup needs one value per key field");
    const int result = fieldIndex(resultField);
    if (result < 0) throw MemTableError(name_ + ": Field '" + std::string(resultField) + "' not found");
    std::vector<Value> keys;
    try {
        for (std::size_t i = 0; i < parts.size(); ++i)
            keys.push_back(coerce(keyValues[i], storage_->defs[parts[i].field]));
    } catch (const ConvertError&) {
        return std::nullopt;  // a key that the field cannot hold matches no row
    }
    for (const Row* row : order()) {
        bool all = true;
        for (std::size_t i = 0; all && i < parts.size(); ++i)
            all = matches(row->values[parts[i].field], keys[i], {});
        if (all) return row->values[result];
    }
    return std::nullopt;
}

bool MemTable::Locate(std::string_view keyFields, const std::vector<Value>& keyValues,
                      LocateOptions options) {
    // A pending edit is posted or cancelled first. The first match in the current order becomes
    // current and AfterScroll runs; with no match the cursor stays where it was.
    checkBrowseMode();
    const auto parts = keyParts(keyFields, {});
    if (parts.size() != keyValues.size())
        throw MemTableError(name_ + ": Locate needs one value per key field");
    std::vector<Value> keys;
    try {
        for (std::size_t i = 0; i < parts.size(); ++i)
            keys.push_back(coerce(keyValues[i], storage_->defs[parts[i].field]));
    } catch (const ConvertError&) {
        return false;
    }
    const auto& rows = order();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        bool all = true;
        for (std::size_t i = 0; all && i < parts.size(); ++i)
            all = matches(rows[r]->values[parts[i].field], keys[i], options);
        if (all) {
            setPosition(static_cast<int>(r));
            bof_ = eof_ = false;
            scrolled();
            return true;
        }
    }
    return false;
}

bool MemTable::Locate(std::string_view keyField, const Value& keyValue, LocateOptions options) {
    // The single-field form wraps the value in a one-element list.
    return Locate(keyField, std::vector<Value>{keyValue}, options);
}

bool MemTable::FindKey(const std::vector<Value>& keyValues) {
    // A binary search over the active index. Fewer values than index fields match on the leading
    // fields: under an index on Name;City, FindKey({"Ann"}) finds the first Ann row whatever its
    // City.
    checkBrowseMode();
    const auto key = currentKey();
    if (key.empty()) throw MemTableError(name_ + ": No index currently active");
    if (keyValues.empty() || keyValues.size() > key.size())
        throw MemTableError(name_ + ": FindKey needs one value per index field");
    std::vector<Value> keys;
    try {
        for (std::size_t i = 0; i < keyValues.size(); ++i)
            keys.push_back(coerce(keyValues[i], storage_->defs[key[i].field]));
    } catch (const ConvertError&) {
        return false;
    }
    auto compareRow = [&](const Row* row) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            int c = compareValues(row->values[key[i].field], keys[i], key[i].caseInsensitive);
            // The comparison honours case and direction exactly as the sort did; otherwise
            // partition_point would search a differently ordered sequence.
            if (key[i].descending) c = -c;
            if (c != 0) return c;
        }
        return 0;
    };
    const auto& rows = order();
    // partition_point returns the first row not below the key, so among equal rows the first in
    // order is found.
    const auto it = std::partition_point(rows.begin(), rows.end(),
                                         [&](const Row* row) { return compareRow(row) < 0; });
    if (it == rows.end() || compareRow(*it) != 0) return false;
    setPosition(static_cast<int>(it - rows.begin()));
    bof_ = eof_ = false;
    scrolled();
    return true;
}

}  // namespace tolva::mem
