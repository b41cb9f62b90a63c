/*
 * Implements a buffered, editable result set over one SELECT. Open runs the statement through the
 * internal query select_ and fetches rows lazily into records_, and each row gets a running id
 * that serves as its bookmark. Edit and Insert copy values into editValues_, with oldValues_
 * keeping what was read; SetValue converts input with ConvertFieldValue, and Post sends the change
 * through a given or generated INSERT/UPDATE/DELETE before it updates the local list. Each server
 * write is journaled, so an update transaction that ends without commit, or a lost connection,
 * puts the list back to what is stored. Conflicts and rows that no longer match are looked up
 * again in a read-committed transaction and turned into operator errors that name the changed
 * fields or the new key. Observers added with AddDataObserver hear of state, scroll and data
 * changes through DataEvent, and a detail dataset follows its master through such an observer.
 */
#include "platform/db/EditableDataSet.h"

#include "platform/base/FormatSettings.h"
#include "platform/base/StrUtils.h"
#include "platform/db/Database.h"
#include "platform/db/DbError.h"
#include "platform/db/SqlParams.h"
#include "platform/db/SqlWhere.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <utility>

namespace tolva::db {
namespace {

// Integer power of ten by repeated multiplication; an n of 0 or below gives 1.
std::int64_t pow10(int n)
{
    std::int64_t p = 1;
    for (int i = 0; i < n; ++i)
        p *= 10;
    return p;
}

// Always throws base::ConvertError with the value's own text, e.g. "'abc' is not a valid integer
// value"; the key search in InternalLocate catches it and keeps the raw value.
[[noreturn]] void notConvertible(const FieldValue& value, const char* what)
{
    throw base::ConvertError("'" + FieldValueText(value) + "' is not a valid " + what + " value");
}

// "[-|+]digits[.digits][e[-|+]digits]", blanks around it allowed, a "," taken as the point;
// exact (std::from_chars), so a text of std::to_chars gives back the same double.
bool parseDouble(std::string text, double& out)
{
    // Blanks are trimmed first; an all-blank text becomes empty and is refused below.
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    // One leading '+' is dropped because from_chars accepts no plus sign; a second one, as in
    // "++1", is refused by the check that follows.
    if (!text.empty() && text[0] == '+')
        text.erase(0, 1);
    if (text.empty() || text[0] == '+')
        return false;
    // A single ',' counts as the decimal point only when there is no '.', so "1,5" reads as 1.5,
    // while "1,234,5" and "1.234,5" fail on the comma.
    if (text.find('.') == std::string::npos) {
        const std::size_t comma = text.find(',');
        if (comma != std::string::npos && text.find(',', comma + 1) == std::string::npos)
            text[comma] = '.';
    }
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return false;  // no "inf", "nan" or hexadecimal forms
    const char* end = text.data() + text.size();
    // The general format accepts fixed and exponent forms; the whole text must be consumed, so
    // "1.5e" fails with ptr left on the 'e'.
    const auto [ptr, ec] = std::from_chars(text.data(), end, out, std::chars_format::general);
    return ec == std::errc() && ptr == end;
}

// Decimal digits at pos, one to `most` of them (no sign, no blanks); false when there are none.
bool readDigits(std::string_view text, std::size_t& pos, int most, int& out)
{
    // Reads at most `most` digits and leaves pos on the first unread character: "20245" with most
    // 4 yields 2024 and stops before the 5.
    out = 0;
    int n = 0;
    while (pos < text.size() && n < most && text[pos] >= '0' && text[pos] <= '9') {
        out = out * 10 + (text[pos++] - '0');
        ++n;
    }
    return n > 0;
}

bool onlyBlanks(std::string_view text, std::size_t pos)
{
    return text.find_first_not_of(' ', pos) == std::string_view::npos;
}

// Gregorian rule: 2000 is a leap year and 1900 is not. month must already be in 1..12 because it
// indexes the table.
int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return month == 2 && leap ? 29 : days[month - 1];
}

// "yyyy-mm-dd" at pos, a day the calendar has; pos ends after it.
bool readDate(std::string_view text, std::size_t& pos, Date& d)
{
    // The separators must be '-', and each part may be shorter than its width, so "2024-3-5" is
    // accepted as the fifth of March 2024.
    int y, m, day;
    if (!readDigits(text, pos, 4, y) || pos >= text.size() || text[pos++] != '-' || !readDigits(text, pos, 2, m) ||
        pos >= text.size() || text[pos++] != '-' || !readDigits(text, pos, 2, day))
        return false;
    // Range checks run after all three parts were read: year 0, month 13 or 2023-02-29 are refused
    // here.
    if (y < 1 || m < 1 || m > 12 || day < 1 || day > daysInMonth(y, m))
        return false;
    d = {y, m, day};
    return true;
}

// Only trailing blanks may follow the date, so a text with a time part does not convert to a plain
// date.
bool parseDate(std::string_view text, Date& d)
{
    std::size_t pos = 0;
    return readDate(text, pos, d) && onlyBlanks(text, pos);
}

// "hh:mm", "hh:mm:ss" or "hh:mm:ss.f" with up to four fraction digits (the engine's precision,
// a tenth of a millisecond); ".5" is half a second. Blanks may follow; nothing else.
bool parseTime(std::string_view text, Time& t)
{
    int h = 0, mi = 0, s = 0;
    std::size_t pos = 0;
    // Hours and minutes take one or two digits each; the seconds part is optional.
    if (!readDigits(text, pos, 2, h) || pos >= text.size() || text[pos++] != ':' || !readDigits(text, pos, 2, mi))
        return false;
    int fraction = 0;  // in tenths of a millisecond
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
        if (!readDigits(text, pos, 2, s))
            return false;
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            int digits = 0;
            // Up to four fraction digits; a fifth refuses the text. Example: ".5" reads 5, which
            // the padding below turns into 5000 tenths of a millisecond, i.e. 500 ms.
            for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits) {
                if (digits == 4)
                    return false;  // finer than any stored time
                fraction = fraction * 10 + (text[pos] - '0');
            }
            if (digits == 0)
                return false;
            // Right-pads the fraction to four digits, so its value does not depend on how many
            // digits were written.
            for (; digits < 4; ++digits)
                fraction *= 10;
        }
    }
    // Ranges are checked only after parsing, so "24:00" reads fully and then fails.
    if (h > 23 || mi > 59 || s > 59 || !onlyBlanks(text, pos))
        return false;
    // The last two members get fraction / 10 and fraction % 10: a fraction written ".1234" gives
    // 123 and 4.
    t = {h, mi, s, fraction / 10, fraction % 10};
    return true;
}

// A date, or a date and a time after one blank (or ISO's "T").
bool parseTimestamp(std::string_view text, Timestamp& ts)
{
    std::size_t pos = 0;
    if (!readDate(text, pos, ts.date))
        return false;
    // A bare date keeps a value-initialised time.
    ts.time = {};
    if (onlyBlanks(text, pos))
        return true;
    // Exactly one separator character is skipped; a second blank then fails in parseTime, because
    // the hours must start right after it.
    if (text[pos] != ' ' && text[pos] != 'T')
        return false;
    return parseTime(text.substr(pos + 1), ts.time);
}

// Number value of a numeric alternative, for conversions across number types.
std::optional<long double> amount(const FieldValue& v)
{
    // Only integers, doubles and decimals have an amount; strings, dates and booleans give
    // nullopt, so callers fall back to their own parsing.
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return static_cast<long double>(*i);
    if (const auto* d = std::get_if<double>(&v))
        return *d;
    if (const auto* dec = std::get_if<DecimalValue>(&v))
        // Divided, not multiplied by a power below 1, so that 150 at scale -2 is exactly 1.5.
        return dec->scale < 0 ? static_cast<long double>(dec->value) / std::pow(10.0L, -dec->scale)
                              : static_cast<long double>(dec->value) * std::pow(10.0L, dec->scale);
    return std::nullopt;
}

// A nonzero scale on any integer storage makes the field Decimal, a text blob (subtype 1) becomes
// Memo, and a type not listed falls back to String.
FieldType typeOf(const Column& c)
{
    switch (c.type) {
    case sqltype::Varying: return FieldType::String;
    case sqltype::Text: return FieldType::FixedChar;
    case sqltype::Short: return c.scale ? FieldType::Decimal : FieldType::SmallInt;
    case sqltype::Long: return c.scale ? FieldType::Decimal : FieldType::Integer;
    case sqltype::Int64: return c.scale ? FieldType::Decimal : FieldType::LargeInt;
    case sqltype::Float:
    case sqltype::Double:
    case sqltype::DFloat: return FieldType::Float;
    case sqltype::TypeDate: return FieldType::Date;
    case sqltype::TypeTime: return FieldType::Time;
    case sqltype::Timestamp: return FieldType::Timestamp;
    case sqltype::Blob: return c.subType == 1 ? FieldType::Memo : FieldType::Blob;
    case sqltype::Boolean: return FieldType::Boolean;
    default: return FieldType::String;
    }
}

}  // namespace

// ---- Errors ----

namespace {

// Equal only when CompareValues gives 0 and both or neither are NULL; two NULLs count as the same.
bool sameValue(const FieldValue& a, const FieldValue& b)
{
    return CompareValues(a, b) == 0 && IsNullValue(a) == IsNullValue(b);
}

// Joins the field names with ", " and picks singular or plural wording by their count, e.g. two
// fields give "Felder A, B".
std::string changedText(const std::vector<std::string>& fields)
{
    std::string names;
    for (const std::string& f : fields)
        names += (names.empty() ? "" : ", ") + f;
    return "Der Datensatz wurde inzwischen von einem anderen Benutzer geändert (" +
           std::string(fields.size() == 1 ? "Feld " : "Felder ") + names +
           "). Ihre Änderung wurde nicht gespeichert und bleibt in Bearbeitung: Prüfen Sie die Werte, "
           "dann die Bearbeitung abbrechen und die Daten neu laden, oder Ihre Werte erneut eingeben.";
}

}  // namespace

// The text tells whether the field is computed (empty relation) or comes from another table, and
// where it can be changed instead; only the field name is kept as data.
FieldNotStoredError::FieldNotStoredError(const std::string& field, const std::string& table,
                                         const std::string& updateTable)
    : DbError("Das Feld " + field + " kann hier nicht geändert werden: es " +
              (table.empty() ? std::string("ist ein berechneter Wert") : "stammt aus der Tabelle " + table) +
              ", gespeichert wird aber nur in die Tabelle " + updateTable +
              ". Ihre Eingabe wurde nicht übernommen; der Datensatz bleibt in Bearbeitung. Ändern Sie den Wert "
              "dort, wo " +
              (table.empty() ? std::string("seine Quelle") : "die Tabelle " + table) + " bearbeitet wird."),
      field_(field)
{
}

// A RecordGoneError whose text gives the record's new key; statement() stays the statement that
// found no row.
RecordKeyChangedError::RecordKeyChangedError(std::string statement, std::string newKey)
    : RecordGoneError(std::move(statement),
                      "Ein anderer Benutzer hat inzwischen den Schlüssel dieses Datensatzes geändert (jetzt " + newKey +
                          "). Ihre Änderung wurde nicht gespeichert: Bearbeitung abbrechen, die Daten neu laden und "
                          "den Datensatz unter seinem neuen Schlüssel bearbeiten."),
      newKey_(std::move(newKey))
{
}

// Keeps the engine codes and statement of cause; the operator text is worded either for a delete
// or for a save that stays in edit.
RecordLockedError::RecordLockedError(bool deleting, const DbError& cause)
    : DbError(std::string("Der Datensatz wird gerade von einem anderen Benutzer geändert; dessen Änderung ist noch "
                          "nicht abgeschlossen. ") +
                  (deleting ? "Der Datensatz wurde nicht gelöscht. Löschen Sie ihn in einem Moment erneut."
                            : "Ihre Änderung wurde nicht gespeichert und bleibt in Bearbeitung: Speichern Sie in "
                              "einem Moment erneut.") +
                  " Bleibt es dabei, klären Sie, wer den Datensatz bearbeitet.",
              cause)
{
}

RecordChangedError::RecordChangedError(std::vector<std::string> fields, std::string statement)
    : DbError(changedText(fields)), fields_(std::move(fields)), statement_(std::move(statement))
{
}

// ---- Values ----

std::vector<std::string> SplitFieldNames(const std::string& names)
{
    // A ';' is appended so the last word is flushed by the same branch. Both ';' and ',' separate,
    // blanks around names are trimmed and empty names dropped: " A, ;B" gives A and B.
    std::vector<std::string> out;
    std::string word;
    for (char c : names + ";") {
        if (c == ';' || c == ',') {
            word.erase(0, word.find_first_not_of(' '));
            word.erase(word.find_last_not_of(' ') + 1);
            if (!word.empty())
                out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}


// NULL passes through unchanged for every type; any other value becomes the representation its
// field type stores, or ConvertError is thrown. A type not listed in the switch returns the value
// as it came.
FieldValue ConvertFieldValue(const FieldValue& value, FieldType type, int scale)
{
    if (IsNullValue(value))
        return value;
    switch (type) {
    case FieldType::String:
    case FieldType::FixedChar:
    case FieldType::Memo:
    // Every value has a text, so these four types never throw.
    case FieldType::Blob: return FieldValueText(value);
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt: {
        if (const auto* i = std::get_if<std::int64_t>(&value))
            return *i;
        if (const auto* b = std::get_if<bool>(&value))
            return std::int64_t{*b ? 1 : 0};
        if (const auto* s = std::get_if<std::string>(&value)) {
            std::int64_t v;
            if (!base::TryStrToInt64(*s, v))
                notConvertible(value, "integer");
            return v;
        }
        // Doubles and decimals round half away from zero: 2.5 gives 3 and -2.5 gives -3.
        if (auto a = amount(value))
            return static_cast<std::int64_t>(std::llround(static_cast<double>(*a)));
        notConvertible(value, "integer");
    }
    case FieldType::Float: {
        if (auto a = amount(value))
            return static_cast<double>(*a);
        if (const auto* s = std::get_if<std::string>(&value)) {
            // The text FieldValueText writes (shortest round-trip digits) reads back to the very
            // same double: keys travel as text and must still match exactly.
            double d;
            // The exact parser runs first; the base library's conversion is the fallback for forms
            // it refuses.
            if (parseDouble(*s, d) || base::TryStrToFloat(*s, d))
                return d;
            notConvertible(value, "floating point");
        }
        notConvertible(value, "floating point");
    }
    case FieldType::Decimal: {
        if (const auto* dec = std::get_if<DecimalValue>(&value)) {
            // Another scale is reached through the value's text: 1.50 (150 at scale -2) at scale
            // -1 becomes 15.
            if (dec->scale == scale)
                return *dec;
            std::int64_t v = 0;
            detail::ParseScaled(FieldValueText(*dec), scale, v);
            return DecimalValue{v, scale};
        }
        // An integer gains the fraction digits of a negative scale (7 at scale -2 is stored as
        // 700); a scale of 0 or above leaves the number as it is.
        if (const auto* i = std::get_if<std::int64_t>(&value))
            return DecimalValue{*i * pow10(scale < 0 ? -scale : 0), scale};
        // A double is scaled and rounded: 1.25 at scale -1 gives llround(12.5) = 13.
        if (const auto* d = std::get_if<double>(&value))
            return DecimalValue{std::llround(*d * std::pow(10.0, -scale)), scale};
        if (const auto* s = std::get_if<std::string>(&value)) {
            std::int64_t v;
            if (!detail::ParseScaled(*s, scale, v))
                notConvertible(value, "decimal");
            return DecimalValue{v, scale};
        }
        notConvertible(value, "decimal");
    }
    // A timestamp gives its date part; a string must be a bare "yyyy-mm-dd".
    case FieldType::Date:
        if (const auto* d = std::get_if<Date>(&value))
            return *d;
        if (const auto* ts = std::get_if<Timestamp>(&value))
            return ts->date;
        if (const auto* s = std::get_if<std::string>(&value)) {
            Date d;
            if (parseDate(*s, d))
                return d;
        }
        notConvertible(value, "date");
    case FieldType::Time:
        if (const auto* t = std::get_if<Time>(&value))
            return *t;
        // A timestamp gives only its time; a Date alone does not convert to a time.
        if (const auto* ts = std::get_if<Timestamp>(&value))
            return ts->time;
        if (const auto* s = std::get_if<std::string>(&value)) {
            Time t;
            if (parseTime(*s, t))
                return t;
        }
        notConvertible(value, "time");
    case FieldType::Timestamp:
        if (const auto* ts = std::get_if<Timestamp>(&value))
            return *ts;
        // A date becomes that day at a value-initialised time.
        if (const auto* d = std::get_if<Date>(&value))
            return Timestamp{*d, {}};
        if (const auto* s = std::get_if<std::string>(&value)) {
            Timestamp ts;
            if (parseTimestamp(*s, ts))
                return ts;
        }
        notConvertible(value, "date and time");
    case FieldType::Boolean:
        if (const auto* b = std::get_if<bool>(&value))
            return *b;
        // Any nonzero integer is true.
        if (const auto* i = std::get_if<std::int64_t>(&value))
            return *i != 0;
        if (const auto* s = std::get_if<std::string>(&value)) {
            // Text matches "True" or "False" in any case, or must be exactly "1" or "0"; "yes" or
            // "2" throw.
            if (base::SameText(*s, "True") || *s == "1")
                return true;
            if (base::SameText(*s, "False") || *s == "0")
                return false;
        }
        notConvertible(value, "boolean");
    }
    return value;
}

// ---- DataField ----

const std::string& DataField::FieldName() const { return dataSet_->columns_.at(static_cast<std::size_t>(index_)).name; }
// Field metadata is looked up in the dataset by index; at() throws std::out_of_range when the
// dataset now has fewer columns than this index.
FieldType DataField::DataType() const { return dataSet_->types_.at(static_cast<std::size_t>(index_)); }
const Column& DataField::Info() const { return dataSet_->columns_.at(static_cast<std::size_t>(index_)); }

// Returns a copy taken from readValues: the edit buffer while editing or inserting, the current
// record otherwise; throws DbUsageError when the dataset is closed or has no record.
FieldValue DataField::Value() const
{
    return dataSet_->readValues().at(static_cast<std::size_t>(index_));
}

bool DataField::IsNull() const { return IsNullValue(Value()); }
std::string DataField::AsString() const { return FieldValueText(Value()); }

// NULL reads as 0 instead of throwing; a text that is no integer throws ConvertError.
std::int64_t DataField::AsInt64() const
{
    const FieldValue v = ConvertFieldValue(Value(), FieldType::LargeInt);
    return IsNullValue(v) ? 0 : std::get<std::int64_t>(v);
}

// NULL reads as 0.0; a text that is no number throws ConvertError.
double DataField::AsDouble() const
{
    const FieldValue v = ConvertFieldValue(Value(), FieldType::Float);
    return IsNullValue(v) ? 0.0 : std::get<double>(v);
}

// During Edit the value as read before the edit, during Insert always NULL, otherwise the same as
// Value.
FieldValue DataField::OldValue() const
{
    switch (dataSet_->state_) {
    case DataSetState::Edit: return dataSet_->oldValues_.at(static_cast<std::size_t>(index_));
    case DataSetState::Insert: return std::monostate{};
    default: return Value();
    }
}

FieldValue DataField::NewValue() const { return Value(); }

// Only allowed in Edit or Insert. The value is converted to the field's type and scale first, so a
// refusal happens before anything in the buffer changes.
void DataField::SetValue(const FieldValue& value)
{
    EditableDataSet& ds = *dataSet_;
    if (ds.state_ != DataSetState::Edit && ds.state_ != DataSetState::Insert)
        throw DbUsageError("Dataset is not in edit or insert mode: field \"" + FieldName() + "\" cannot be set");
    const FieldValue converted = ConvertFieldValue(value, DataType(), Info().scale);
    FieldValue& slot = ds.editValues_.at(static_cast<std::size_t>(index_));
    const FieldValue before = slot;
    // Setting a field the post would not write is refused only when the value differs from what
    // the slot holds, so writing back the same value to a foreign or computed field passes.
    if (!ds.postStores(index_) && !sameValue(before, converted))
        throw FieldNotStoredError(FieldName(), Info().relation, ds.UpdateTableName());
    // FieldChanging sees the old and new value before the slot is written; its result only decides
    // whether a FieldChange event follows, not whether the value is stored.
    const bool report = ds.FieldChanging(index_, before, converted);
    slot = converted;
    if (report)
        ds.DataEvent(DataEventKind::FieldChange, index_);
}

// ---- EditableDataSet ----

EditableDataSet::EditableDataSet(Database* database, Transaction* transaction)
    : database_(database), transaction_(transaction), select_(database, transaction)
{
    // The internal query starts a transaction itself when needed, so Open works without one
    // started beforehand.
    select_.AutoStartTransaction = true;
}

EditableDataSet::~EditableDataSet()
{
    // Unsubscribes from the master and the watched transaction first, since both hold callbacks
    // that capture this.
    if (master_)
        master_->RemoveDataObserver(masterObserver_);
    unwatchTransaction();
    select_.Close();
}

Transaction* EditableDataSet::GetTransaction() const
{
    // Falls back to the database's default transaction; null when neither is set.
    if (transaction_)
        return transaction_;
    return database_ ? database_->DefaultTransaction() : nullptr;
}

Transaction* EditableDataSet::GetUpdateTransaction() const
{
    // Writes go to the update transaction when one is set, else to the reading transaction.
    return updateTransaction_ ? updateTransaction_ : GetTransaction();
}

void EditableDataSet::SetDatabase(Database* database)
{
    // Closes first; the cached primary key names belong to the old database and are dropped.
    Close();
    database_ = database;
    select_.SetDatabase(database);
    primaryKey_.reset();
}

void EditableDataSet::SetTransaction(Transaction* transaction)
{
    Close();
    transaction_ = transaction;
    select_.SetTransaction(transaction);
}

void EditableDataSet::SetUpdateTransaction(Transaction* transaction)
{
    // Only an open dataset listens for transaction ends; otherwise Open registers the listener.
    updateTransaction_ = transaction;
    if (Active())
        watchTransaction();
}

void EditableDataSet::SetSelectSQL(std::string sql)
{
    // Changing the statement closes the dataset, so the next Open runs the new text.
    Close();
    selectSQL_ = std::move(sql);
    select_.SetSQL(selectSQL_);
}

void EditableDataSet::SetUpdateTableName(std::string name)
{
    updateTableName_ = std::move(name);
    // The cached primary key belongs to the old table and is looked up again on next use.
    primaryKey_.reset();
}

Param EditableDataSet::ParamByName(const std::string& name)
{
    return select_.ParamByName(name);
}

void EditableDataSet::watchTransaction()
{
    // Keeps one end listener on the current update transaction: registering again on the same one
    // does nothing, and a switch first removes the listener from the previous one.
    Transaction* target = GetUpdateTransaction();
    if (target == watched_)
        return;
    unwatchTransaction();
    if (!target)
        return;
    watched_ = target;
    // A commit drops the undo journal and any other end reverts the list; then the overridable
    // TransactionEnded hook runs.
    watchId_ = target->AddEndListener([this](Transaction&, TransactionEnd kind) {
        updateTransactionEnded(kind);
        TransactionEnded(kind);
    });
}

void EditableDataSet::unwatchTransaction()
{
    // With nothing watched, only the fields are reset.
    if (watched_)
        watched_->RemoveEndListener(watchId_);
    watched_ = nullptr;
    watchId_ = 0;
}

void EditableDataSet::requireActive() const
{
    if (!Active())
        throw DbUsageError("Dataset is not open: " + selectSQL_);
}

void EditableDataSet::requireBrowse(const char* what)
{
    // Any navigation first posts an open edit or insert, so moving away stores the change; a
    // failing post throws and the move does not happen.
    requireActive();
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert)
        Post();
    (void)what;
}

void EditableDataSet::SetState(DataSetState state)
{
    // UpdateState is sent only when the state actually changes.
    if (state_ == state)
        return;
    state_ = state;
    DataEvent(DataEventKind::UpdateState);
}

void EditableDataSet::Open()
{
    // Does nothing on an open dataset. With an active, non-empty master, every parameter that
    // names a master field (directly or as MAS_name) takes that field's current value before the
    // statement runs.
    if (Active())
        return;
    DoBeforeOpen();
    if (master_ && master_->Active() && !master_->IsEmpty()) {
        const int count = select_.ParamCount();
        for (int i = 0; i < count; ++i) {
            Param p = select_.Params(i);
            if (const std::optional<int> field = MasterFieldOf(p.Name()))
                p.SetValue(ToParamValue(master_->Fields(*field).Value()));
        }
    }
    select_.GoToFirstRecordOnExecute = true;
    select_.ExecQuery();
    // A statement that leaves no open cursor and describes no columns is refused; the query is
    // closed before throwing.
    if (!select_.Open() && select_.Columns().empty()) {
        select_.Close();
        throw DbUsageError("Dataset needs a statement that returns rows: " + selectSQL_);
    }
    // Column descriptions and their field types are taken anew at each Open; records_ holds only
    // rows of this open.
    columns_ = select_.Columns();
    types_.clear();
    for (const Column& c : columns_)
        types_.push_back(typeOf(c));
    records_.clear();
    cursorOpen_ = true;
    // Only the first row is fetched; more rows come on demand as the cursor moves, unless
    // FetchAllOnOpen is set.
    fetchOne();
    current_ = 0;
    bof_ = true;
    eof_ = records_.empty();
    // The state is set directly, without SetState's UpdateState event; the single DataSetChange at
    // the end announces the open.
    state_ = DataSetState::Browse;
    watchTransaction();
    if (FetchAllOnOpen)
        FetchAll();
    DoAfterOpen();
    DataEvent(DataEventKind::DataSetChange);
}

void EditableDataSet::Close()
{
    // Does nothing when closed. An edit in progress is discarded, not posted, together with all
    // buffered rows and the undo journal.
    if (!Active())
        return;
    DoBeforeClose();
    select_.Close();
    cursorOpen_ = false;
    records_.clear();
    editValues_.clear();
    oldValues_.clear();
    journal_.clear();
    goneKnown_ = false;
    current_ = 0;
    eof_ = bof_ = true;
    state_ = DataSetState::Inactive;
    DoAfterClose();
    DataEvent(DataEventKind::DataSetChange);
}

std::vector<FieldValue> EditableDataSet::ReadQueryRow(Query& query) const
{
    // One FieldValue per column of the query's current row, in column order.
    std::vector<FieldValue> values;
    const int count = query.FieldCount();
    values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        values.push_back(FieldValueOf(query.Fields(i)));
    return values;
}

bool EditableDataSet::fetchOne()
{
    // Appends the cursor's current row with a fresh id and advances; the cursor is closed as soon
    // as it reaches its end, so the row just read is known to be the last one without a further
    // call.
    if (!cursorOpen_)
        return false;
    if (!select_.Open() || select_.Eof()) {
        // The last row was read, or the transaction ended and took the cursor with it.
        cursorOpen_ = false;
        select_.Close();
        return false;
    }
    records_.push_back({nextId_++, ReadQueryRow(select_)});
    select_.Next();
    if (select_.Eof()) {
        cursorOpen_ = false;
        select_.Close();
    }
    return true;
}

void EditableDataSet::fetchUpTo(std::size_t count)
{
    // count is a total of buffered records, not a number to add; SIZE_MAX reads all rows.
    while (records_.size() < count && fetchOne()) {
    }
}

void EditableDataSet::FetchAll()
{
    requireActive();
    // A DataSetChange is sent only when the cursor was still open before, i.e. when rows may have
    // been added.
    const bool more = cursorOpen_;
    while (fetchOne()) {
    }
    if (more)
        DataEvent(DataEventKind::DataSetChange);
    DoAfterFetchAll();
}

void EditableDataSet::scrollTo(int index, bool bof, bool eof)
{
    current_ = index;
    bof_ = bof;
    eof_ = eof;
}

void EditableDataSet::First()
{
    requireBrowse("First");
    DoBeforeScroll();
    // Rows are buffered from the start, so First needs no fetch; eof is true only for an empty
    // set.
    scrollTo(0, true, records_.empty());
    DataEvent(DataEventKind::DataSetScroll);
    DoAfterScroll();
}

void EditableDataSet::Last()
{
    requireBrowse("Last");
    DoBeforeScroll();
    // Fetches every row, then marks eof; bof stays true when there is at most one record.
    FetchAll();
    scrollTo(records_.empty() ? 0 : static_cast<int>(records_.size()) - 1, records_.size() <= 1, true);
    DataEvent(DataEventKind::DataSetScroll);
    DoAfterScroll();
}

void EditableDataSet::Next()
{
    MoveBy(1);
}

void EditableDataSet::Prior()
{
    MoveBy(-1);
}

int EditableDataSet::MoveBy(int distance)
{
    // Returns how far the position actually moved, which is less than distance at either end.
    // Example: at index 2 of 4 records with nothing more to fetch, MoveBy(5) moves 1, lands on
    // index 3 and sets eof; MoveBy(-5) from there moves -3 and sets bof.
    requireBrowse("MoveBy");
    DoBeforeScroll();
    int moved = 0;
    if (distance > 0) {
        // Buffers rows up to the target index, a count of index + 1.
        fetchUpTo(static_cast<std::size_t>(current_) + static_cast<std::size_t>(distance) + 1);
        const int last = static_cast<int>(records_.size()) - 1;
        const int target = std::min(current_ + distance, std::max(last, 0));
        moved = target - current_;
        // On an empty set both flags are true; bof stays set only when nothing moved from a
        // position that was at bof.
        scrollTo(target, records_.empty() ? true : bof_ && moved == 0, moved < distance);
        if (moved > 0)
            bof_ = false;
    } else if (distance < 0) {
        const int target = std::max(current_ + distance, 0);
        moved = target - current_;
        scrollTo(target, moved > distance, records_.empty());
    }
    // Observers hear of a scroll only when the position changed, while DoAfterScroll runs in every
    // case.
    if (moved != 0)
        DataEvent(DataEventKind::DataSetScroll);
    DoAfterScroll();
    return moved;
}

void EditableDataSet::SetRecNo(int recNo)
{
    // RecNo counts from 1: SetRecNo(3) makes index 2 current. Values below 1 mean the first
    // record, values past the end the last, and an empty set leaves everything as it is.
    requireBrowse("RecNo");
    if (recNo < 1)
        recNo = 1;
    fetchUpTo(static_cast<std::size_t>(recNo));
    if (records_.empty())
        return;
    const int target = std::min(recNo, RecordCount()) - 1;
    if (target == current_)
        return;
    DoBeforeScroll();
    // bof and eof are cleared even when the target is the first or the last record.
    scrollTo(target, false, false);
    DataEvent(DataEventKind::DataSetScroll);
    DoAfterScroll();
}

EditableDataSet::Bookmark EditableDataSet::GetBookmark() const
{
    // 0 means no record. A record's id stays with it across inserts, moves and reorders, so a
    // bookmark outlives index changes but not a Close, which drops the rows.
    return records_.empty() || !Active() ? 0 : records_[static_cast<std::size_t>(current_)].id;
}

int EditableDataSet::IndexOfBookmark(Bookmark bookmark) const
{
    // Searches the buffered rows in order; -1 when the record is not, or no longer, in the list.
    for (std::size_t i = 0; i < records_.size(); ++i)
        if (records_[i].id == bookmark)
            return static_cast<int>(i);
    return -1;
}

bool EditableDataSet::BookmarkValid(Bookmark bookmark) const
{
    return bookmark != 0 && IndexOfBookmark(bookmark) >= 0;
}

void EditableDataSet::GotoBookmark(Bookmark bookmark)
{
    requireBrowse("GotoBookmark");
    const int index = IndexOfBookmark(bookmark);
    // Ids are given only when rows are fetched or posted, so a bookmark can only name a buffered
    // row and no fetch is tried.
    if (index < 0)
        throw DbUsageError("Bookmark does not name a record of this dataset");
    DoBeforeScroll();
    scrollTo(index, false, false);
    DataEvent(DataEventKind::DataSetScroll);
    DoAfterScroll();
}

bool EditableDataSet::GoToIndex(int index)
{
    // Fetches as far as the index needs and moves there without post, hooks or events; false for a
    // negative index or one past all rows.
    if (index < 0)
        return false;
    fetchUpTo(static_cast<std::size_t>(index) + 1);
    if (index >= RecordCount())
        return false;
    scrollTo(index, false, false);
    return true;
}

const std::vector<FieldValue>& EditableDataSet::readValues() const
{
    requireActive();
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert)
        return editValues_;
    if (records_.empty())
        throw DbUsageError("Dataset has no current record: " + selectSQL_);
    return records_[static_cast<std::size_t>(current_)].values;
}

FieldValue EditableDataSet::ValueAt(int record, int field) const
{
    // Reads buffered rows only; a record not fetched yet counts as out of range.
    if (record < 0 || record >= RecordCount() || field < 0 || field >= FieldCount())
        throw DbUsageError("No value at record " + std::to_string(record) + ", field " + std::to_string(field));
    return records_[static_cast<std::size_t>(record)].values[static_cast<std::size_t>(field)];
}

DataField EditableDataSet::Fields(int index)
{
    if (index < 0 || index >= FieldCount())
        throw DbUsageError("Field index " + std::to_string(index) + " is out of range");
    return DataField(*this, index);
}

std::optional<DataField> EditableDataSet::FindField(const std::string& name)
{
    // Compares with sameName against the dataset's column names, which are the select's aliases;
    // the first match wins when two columns share a name.
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (sameName(columns_[i].name, name))
            return DataField(*this, static_cast<int>(i));
    return std::nullopt;
}

DataField EditableDataSet::FieldByName(const std::string& name)
{
    if (auto field = FindField(name))
        return *field;
    throw DbUsageError("Field \"" + name + "\" not found in: " + selectSQL_);
}

std::vector<int> EditableDataSet::FieldIndexes(const std::string& names)
{
    // Any unknown name throws, so the result holds one index per name, in the order given.
    std::vector<int> out;
    for (const std::string& name : SplitFieldNames(names))
        out.push_back(FieldByName(name).Index());
    return out;
}

// ---- Editing ----

bool EditableDataSet::GetCanModify() const
{
    // Modifiable when any statement is given or a table is named for generated ones.
    return !InsertSQL.empty() || !UpdateSQL.empty() || !DeleteSQL.empty() || !updateTableName_.empty();
}

bool EditableDataSet::FieldChanging(int, const FieldValue&, const FieldValue&)
{
    // Default hook: every change is reported as a FieldChange event.
    return true;
}

void EditableDataSet::Edit()
{
    // An open edit or insert is left as it is, and on an empty set Edit turns into Insert.
    requireActive();
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert)
        return;
    if (records_.empty()) {
        Insert();
        return;
    }
    if (!CanModify())
        throw DbUsageError("Dataset cannot be modified: " + selectSQL_);
    DoBeforeEdit();
    goneKnown_ = false;
    // Both buffers start as copies of the current record; oldValues_ is what later posts compare
    // against to detect other users' changes.
    editValues_ = oldValues_ = records_[static_cast<std::size_t>(current_)].values;
    // The row id stays with the record when another user changes its key, so that a post finding
    // no record under the old key can tell a new key from a deletion.
    editRowId_.clear();
    // The row id is looked up only when the update will be generated from UpdateTableName; with a
    // given UpdateSQL no new key can be told.
    if (!SkipServer && UpdateSQL.empty() && !updateTableName_.empty() && database_) {
        // Read apart from the update transaction, which an edit must not start.
        try {
            readCommitted([&](Transaction& reader) {
                Query query(database_, &reader);
                // The state is still Browse here, so the OLD_ key parameters bind from the current
                // record; no row leaves editRowId_ empty.
                prepareStatement(query, generatedSQL("ROWID"));
                query.ExecQuery();
                if (!query.Eof())
                    editRowId_ = query.Fields(0).AsString();
                query.Close();
            });
        } catch (const std::exception&) {
            // Unknown: a post that finds the record gone says so without telling a new key.
        }
    }
    // The state changes only after the row id lookup, so a failure before it leaves the dataset in
    // Browse.
    SetState(DataSetState::Edit);
    DoAfterEdit();
}

void EditableDataSet::beginNew(bool append)
{
    // The open edit is posted first. Append then fetches every row, so the new record lands after
    // the true last one; Insert places it before the current record when posted.
    requireBrowse(append ? "Append" : "Insert");
    if (!CanModify())
        throw DbUsageError("Dataset cannot be modified: " + selectSQL_);
    DoBeforeInsert();
    if (append)
        fetchUpTo(SIZE_MAX);
    // The new record starts all NULL, and oldValues_ mirrors it so refuseUnstoredChanges sees any
    // value set on a field the insert would not store.
    editValues_.assign(columns_.size(), std::monostate{});
    oldValues_ = editValues_;
    appending_ = append;
    SetState(DataSetState::Insert);
    // DoOnNewRecord runs in Insert state, so values it sets go into the edit buffer.
    DoOnNewRecord();
    DoAfterInsert();
}

void EditableDataSet::Append() { beginNew(true); }
void EditableDataSet::Insert() { beginNew(false); }

void EditableDataSet::Post()
{
    requireActive();
    // Outside Edit and Insert it does nothing. The server is written first and the local list
    // changes only after that succeeded, so a refused post leaves the edit open with the user's
    // values.
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert)
        return;
    DoBeforePost();
    const bool inserting = state_ == DataSetState::Insert;
    if (!SkipServer) {
        // Checks the whole buffer, since hooks may have filled it without SetValue.
        refuseUnstoredChanges();
        try {
            try {
                PostToServer(inserting);
            } catch (const DbError& e) {
                // Engine errors come back in the operator's words; a gone record is marked by the
                // outer handler so that a later Cancel removes it from the list.
                rethrowForOperator(e, false);
            }
        } catch (const RecordGoneError&) {
            // Only an edit can find its record gone; a failing insert leaves goneKnown_ false.
            goneKnown_ = !inserting;
            throw;
        }
    }
    goneKnown_ = false;
    if (inserting) {
        // The inserted record gets a fresh id and a journal entry, so a rollback removes it again;
        // values the statement returned are already in editValues_.
        Record record{nextId_++, editValues_};
        if (!SkipServer)
            journal_.push_back({Undo::Inserted, record.id, 0, {}});
        // An append, or the first record of an empty set, goes to the end and becomes current; an
        // insert takes the current index, so the new record is current and the old one moves down.
        if (appending_ || records_.empty()) {
            records_.push_back(std::move(record));
            current_ = static_cast<int>(records_.size()) - 1;
        } else {
            records_.insert(records_.begin() + current_, std::move(record));
        }
    } else {
        Record& record = records_[static_cast<std::size_t>(current_)];
        // The journal keeps the values before the edit, with the index, so a rollback can restore
        // them.
        if (!SkipServer)
            journal_.push_back({Undo::Edited, record.id, current_, record.values});
        record.values = editValues_;
    }
    bof_ = eof_ = false;
    editValues_.clear();
    oldValues_.clear();
    SetState(DataSetState::Browse);
    // The commit comes after the list was updated and the state is Browse again, so a commit lost
    // with the connection reverts this very change through the journal.
    if (!SkipServer)
        commitOrTell();
    DoAfterPost();
    DataEvent(DataEventKind::DataSetChange);
}

void EditableDataSet::Cancel()
{
    // Outside Edit and Insert it does nothing; it never calls the server.
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert)
        return;
    DoBeforeCancel();
    editValues_.clear();
    oldValues_.clear();
    SetState(DataSetState::Browse);
    // The post found the record gone: the list no longer shows it either.
    if (std::exchange(goneKnown_, false) && !records_.empty())
        removeCurrent();
    DoAfterCancel();
    DataEvent(DataEventKind::DataSetChange);
}

void EditableDataSet::Delete()
{
    requireActive();
    // During Insert, Delete only cancels the new record; during Edit the edit is cancelled and the
    // current record is then deleted.
    if (state_ == DataSetState::Insert) {
        Cancel();
        return;
    }
    if (state_ == DataSetState::Edit)
        Cancel();
    if (records_.empty())
        throw DbUsageError("Dataset has no record to delete: " + selectSQL_);
    if (!CanModify())
        throw DbUsageError("Dataset cannot be modified: " + selectSQL_);
    DoBeforeDelete();
    if (!SkipServer) {
        try {
            DeleteOnServer();
        } catch (const DbError& e) {
            rethrowForOperator(e, true);
        }
        // The journal entry is added only after the server delete succeeded, with the record's
        // index, so a rollback puts it back in place.
        const Record& record = records_[static_cast<std::size_t>(current_)];
        journal_.push_back({Undo::Deleted, record.id, current_, record.values});
    }
    removeCurrent();
    if (!SkipServer)
        commitOrTell();
    DoAfterDelete();
    DataEvent(DataEventKind::DataSetChange);
}

void EditableDataSet::removeCurrent()
{
    // Example: with three records and the last one current, removal leaves two; when the cursor
    // holds no more rows, index 1 becomes current.
    records_.erase(records_.begin() + current_);
    // The record after the removed one becomes current; after the last, the one before it.
    if (current_ >= RecordCount())
        fetchOne();
    if (current_ >= RecordCount())
        current_ = std::max(RecordCount() - 1, 0);
    // bof and eof are set only for an empty list.
    bof_ = records_.empty();
    eof_ = records_.empty();
}

void EditableDataSet::DeleteLocalRecord()
{
    // Removes the record from the list only, without a server call, journal entry or hooks, so a
    // later rollback does not bring it back.
    requireActive();
    if (records_.empty())
        return;
    removeCurrent();
    DataEvent(DataEventKind::DataSetChange);
}

void EditableDataSet::MoveRecord(int from, int to)
{
    // Reorders the list only; the current record stays current by its bookmark, wherever it moved.
    if (from < 0 || to < 0 || from >= RecordCount() || to >= RecordCount())
        throw DbUsageError("Record position out of range");
    if (from == to)
        return;
    const Bookmark keep = GetBookmark();
    Record moving = std::move(records_[static_cast<std::size_t>(from)]);
    records_.erase(records_.begin() + from);
    records_.insert(records_.begin() + to, std::move(moving));
    current_ = std::max(IndexOfBookmark(keep), 0);
    DataEvent(DataEventKind::DataSetChange);
}

void EditableDataSet::ReorderRecords(const std::vector<int>& order)
{
    // order[k] is the old index of the record to put at position k; each old index must appear
    // exactly once.
    if (order.size() != records_.size())
        throw DbUsageError("A new order must name every record once");
    const Bookmark keep = GetBookmark();
    std::vector<Record> reordered;
    reordered.reserve(records_.size());
    std::vector<bool> taken(records_.size(), false);
    for (int from : order) {
        if (from < 0 || from >= RecordCount() || taken[static_cast<std::size_t>(from)])
            throw DbUsageError("A new order must name every record once");
        taken[static_cast<std::size_t>(from)] = true;
        reordered.push_back(std::move(records_[static_cast<std::size_t>(from)]));
    }
    records_ = std::move(reordered);
    current_ = std::max(IndexOfBookmark(keep), 0);
    DataEvent(DataEventKind::DataSetChange);
}

void EditableDataSet::StoreRow(const std::vector<FieldValue>& values)
{
    // Overwrites the current record's values without journal entry or event; the row must have one
    // value per column.
    if (records_.empty() || values.size() != columns_.size())
        throw DbUsageError("Row does not fit the dataset: " + selectSQL_);
    records_[static_cast<std::size_t>(current_)].values = values;
}

// ---- Statements ----

std::string EditableDataSet::PrimaryKeyFields()
{
    // Cached per table and database, also an empty answer for a table without a primary key;
    // SetDatabase and SetUpdateTableName drop the cache.
    if (primaryKey_)
        return *primaryKey_;
    if (updateTableName_.empty() || !database_)
        return {};
    Query query(database_, GetTransaction());
    query.AutoStartTransaction = true;
    // Reads the primary key's columns from the system tables in key order, joined by ';' for
    // SplitFieldNames.
    query.SetSQL(
        "SELECT TRIM(S.RDB$FIELD_NAME) FROM RDB$RELATION_CONSTRAINTS C "
        "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = C.RDB$INDEX_NAME "
        "WHERE C.RDB$RELATION_NAME = :T AND C.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' "
        "ORDER BY S.RDB$FIELD_POSITION");
    // The relation name as stored: a quoted name exactly, any other upper-cased.
    query.ParamByName("T").SetString(UpdateTableRelation());
    query.ExecQuery();
    std::string names;
    for (; !query.Eof(); query.Next())
        names += (names.empty() ? "" : ";") + query.Fields(0).AsString();
    query.Close();
    primaryKey_ = names;
    return names;
}

namespace {

struct Binding {
    int field;
    bool old;
};

}  // namespace

void EditableDataSet::bindStatement(Query& query, bool withOld)
{
    (void)withOld;
    // Fills each parameter by name: a field of the dataset gets its current value (the edit buffer
    // while editing), OLD_name the value as read before the edit, and a name that is no field
    // takes the select's parameter of that name; anything else throws.
    const int count = query.ParamCount();
    for (int i = 0; i < count; ++i) {
        Param p = query.Params(i);
        std::string name = p.Name();
        bool old = false;
        // OLD_ counts as a prefix only when no field bears the full name, so a field actually
        // named OLD_... binds directly.
        if (name.size() > 4 && sameName(name.substr(0, 4), "OLD_") && !FindField(name)) {
            old = true;
            name.erase(0, 4);
        }
        const std::optional<DataField> field = FindField(name);
        if (!field) {
            if (select_.HasParam(name)) {
                p.SetValue(select_.ParamByName(name).Value());
                continue;
            }
            throw DbUsageError("Parameter \"" + p.Name() + "\" names no field of the dataset: " + query.SQL());
        }
        const std::size_t f = static_cast<std::size_t>(field->Index());
        const std::vector<FieldValue>& source =
            old ? (state_ == DataSetState::Edit ? oldValues_ : readValues()) : readValues();
        // An OLD_ parameter is NULL during Insert, where nothing was read.
        p.SetValue(ToParamValue(old && state_ == DataSetState::Insert ? FieldValue{} : source[f]));
    }
}

void EditableDataSet::runWrite(const std::string& sql, bool withOld)
{
    (void)withOld;
    // Runs a given or generated statement in the update transaction, bound by field names.
    Query query(database_, GetUpdateTransaction());
    prepareStatement(query, sql);
    query.ExecQuery();
    // An update that changed no row would otherwise post the user's values into the local list
    // only, as if they were stored: the record was deleted (or its key changed) meanwhile.
    if (state_ == DataSetState::Edit && query.IsUpdateStatement() && query.RowsAffected() == 0)
        throw RecordGoneError(sql);
    // Also during Insert: a RETURNING clause leaves an open result whose values are copied into
    // the buffer before Post stores it.
    if ((state_ == DataSetState::Edit || state_ == DataSetState::Insert) && query.Open() && !query.Eof())
        takeReturnedValues(query);
}

// The values a statement returned (RETURNING) go into the record being posted: a key or default a
// trigger assigned shows, and is what the record is known by afterwards. A column is the field of
// the same table column, else the field of the same name.
void EditableDataSet::takeReturnedValues(Query& query)
{
    const std::vector<Column>& returned = query.Columns();
    for (std::size_t j = 0; j < returned.size(); ++j) {
        const Column& r = returned[j];
        int target = -1;
        // Matching by table column first lets a field with an alias in the select still receive
        // the returned value; only then does the column name decide.
        for (std::size_t i = 0; i < columns_.size() && target < 0; ++i)
            if (!r.field.empty() && columns_[i].field == r.field && sameName(columns_[i].relation, r.relation))
                target = static_cast<int>(i);
        if (target < 0)
            if (const std::optional<DataField> f = FindField(r.name))
                target = f->Index();
        // A returned column that matches no field is ignored.
        if (target >= 0)
            editValues_[static_cast<std::size_t>(target)] = FieldValueOf(query.Fields(static_cast<int>(j)));
    }
}

std::string EditableDataSet::UpdateTableRelation() const
{
    const std::string& name = updateTableName_;
    // A double-quoted name is unquoted with doubled quotes collapsed, so "a""b" gives a"b; an
    // unquoted name is upper-cased, as the engine stores it.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        std::string exact;
        for (std::size_t i = 1; i + 1 < name.size(); ++i) {
            exact += name[i];
            if (name[i] == '"' && name[i + 1] == '"')
                ++i;
        }
        return exact;
    }
    return base::AnsiUpperCase(name);
}

bool EditableDataSet::IsOwnField(int field) const
{
    // True only for a real table column of the update table; a computed column has no field name.
    if (field < 0 || field >= FieldCount() || updateTableName_.empty())
        return false;
    const Column& c = columns_[static_cast<std::size_t>(field)];
    return !c.field.empty() && sameName(c.relation, UpdateTableRelation());
}

// The condition that the stored value of field i is still the one this user read, given as the
// parameter old. Texts and blobs are compared as their stored bytes: the column's collation may take
// 'abc' for 'ABC', or ignore an accent or a trailing blank, and either would let a post overwrite
// another user's change. The parameter takes the column's own type first, so that the value read
// becomes the very bytes the column stores. The engine pads the shorter of two binary values with
// zero bytes, so the lengths are compared as well.
std::string EditableDataSet::sameAsRead(std::size_t i, const std::string& old, const std::string& table) const
{
    const std::string column = QuoteIdentifier(columns_[i].field);
    switch (types_[i]) {
    case FieldType::String:
    case FieldType::FixedChar:
    case FieldType::Memo:
    case FieldType::Blob: {
        const std::string read = "CAST(" + old + " AS TYPE OF COLUMN " + QuoteIdentifier(table) + "." + column + ")";
        return "CAST(" + column + " AS BLOB SUB_TYPE 0) IS NOT DISTINCT FROM CAST(" + read +
               " AS BLOB SUB_TYPE 0) AND OCTET_LENGTH(" + column + ") IS NOT DISTINCT FROM OCTET_LENGTH(" + read + ")";
    }
    // IS NOT DISTINCT FROM makes NULL equal NULL, so a field read as NULL still matches when it is
    // still NULL.
    default: return column + " IS NOT DISTINCT FROM " + old;
    }
}

// The generated statement of kind "INSERT", "UPDATE", "DELETE" or "REFRESH" with ":NAME" and
// ":OLD_NAME" parameters of the dataset's own field names (quoted, so any alias works).
std::string EditableDataSet::generatedSQL(const std::string& kind, const std::vector<int>* fields)
{
    // Besides the kinds named above, LOOK, ROWID and BYROWID are built; any other kind falls
    // through to the refresh form, the select itself limited to the record's key.
    if (updateTableName_.empty())
        throw DbUsageError("Dataset has no " + kind + " statement and no UpdateTableName: " + selectSQL_);
    std::string table = UpdateTableRelation();
    std::vector<std::size_t> own;  // columns of the update table
    // The table name is taken from the columns' own relation when any column belongs to it, so the
    // statements use the name as the engine reports it.
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (IsOwnField(static_cast<int>(i))) {
            own.push_back(i);
            table = columns_[i].relation;
        }
    // Parameter names are the dataset's field names in quotes, so bindStatement finds the field
    // even for an alias with blanks or lower case.
    auto param = [&](std::size_t i, bool old) {
        return (old ? ":\"OLD_" : ":\"") + columns_[i].name + "\"";
    };
    std::vector<std::size_t> keys;
    // Key columns in primary key order, taken only from own fields of the select; a key column
    // missing from the select is skipped.
    for (const std::string& key : SplitFieldNames(PrimaryKeyFields()))
        for (std::size_t i : own)
            if (columns_[i].field == key) {
                keys.push_back(i);
                break;
            }
    // The key condition uses the values as read (OLD_), so an edit of a key field still finds the
    // stored row; the refresh form uses the current values.
    auto where = [&](bool old, const std::string& qualifier) {
        if (keys.empty())
            throw DbUsageError("Die Tabelle " + updateTableName_ +
                               " hat keinen Primärschlüssel unter den Feldern dieser Abfrage: ein Datensatz kann "
                               "nicht gezielt gespeichert werden. Nehmen Sie die Schlüsselfelder der Tabelle in die "
                               "Abfrage auf. Abfrage: " + selectSQL_);
        std::string text;
        for (std::size_t i : keys)
            text += (text.empty() ? "" : " AND ") + qualifier + QuoteIdentifier(columns_[i].field) + " = " + param(i, old);
        return text;
    };
    if (kind == "INSERT") {
        std::string names, values;
        for (std::size_t i : own) {
            names += (names.empty() ? "" : ", ") + QuoteIdentifier(columns_[i].field);
            values += (values.empty() ? "" : ", ") + param(i, false);
        }
        // RETURNING: what the stored record holds after the table's triggers (a key from a
        // generator, defaults) comes back into the posted record.
        return "INSERT INTO " + QuoteIdentifier(table) + " (" + names + ") VALUES (" + values + ") RETURNING " + names;
    }
    // Only the changed own fields are set (LOOK takes the given list), and each must still hold
    // the value this user read, so another user's change to any of them leaves zero rows.
    if (kind == "UPDATE" || kind == "LOOK") {
        std::string sets, same, names;
        for (int f : fields ? *fields : changedOwnFields()) {
            const std::size_t i = static_cast<std::size_t>(f);
            const std::string column = QuoteIdentifier(columns_[i].field);
            sets += (sets.empty() ? "" : ", ") + column + " = " + param(i, false);
            names += (names.empty() ? "" : ", ") + column;
            same += " AND " + sameAsRead(i, param(i, true), table);
        }
        // LOOK selects the given fields by key; with none it selects 1, only to learn whether the
        // record still exists.
        if (kind == "LOOK")
            return "SELECT " + (names.empty() ? std::string("1") : names) + " FROM " + QuoteIdentifier(table) +
                   " WHERE " + where(true, "");
        // No own field changed: no statement at all, which postChangedFields handles.
        if (sets.empty())
            return {};
        return "UPDATE " + QuoteIdentifier(table) + " SET " + sets + " WHERE " + where(true, "") + same;
    }
    if (kind == "DELETE")
        return "DELETE FROM " + QuoteIdentifier(table) + " WHERE " + where(true, "");
    // The row id as text (the 8 bytes padded to a UUID's 16) and the way back to the row by it.
    if (kind == "ROWID")
        return "SELECT UUID_TO_CHAR(RDB$DB_KEY || x'0000000000000000') FROM " + QuoteIdentifier(table) + " WHERE " +
               where(true, "");
    if (kind == "BYROWID") {
        std::string names;
        for (std::size_t i : keys)
            names += (names.empty() ? "" : ", ") + QuoteIdentifier(columns_[i].field);
        // One positional parameter, the row id text; returns the key columns in key order.
        return "SELECT " + names + " FROM " + QuoteIdentifier(table) +
               " WHERE RDB$DB_KEY = CAST(LEFT(CHAR_TO_UUID(?), 8) AS CHAR(8) CHARACTER SET OCTETS)";
    }
    // The select's main WHERE gains the key condition, qualified by the table's alias in the
    // select when it has one.
    const std::string qualifier = TableQualifier(selectSQL_, table);
    return AddToMainWhere(selectSQL_, where(false, (qualifier == table ? QuoteIdentifier(table) : qualifier) + "."));
}

void EditableDataSet::PostToServer(bool inserting)
{
    // Given statements take precedence; an edit without UpdateSQL posts only the changed fields.
    if (inserting)
        runWrite(!InsertSQL.empty() ? InsertSQL : generatedSQL("INSERT"), false);
    else if (!UpdateSQL.empty())
        runWrite(UpdateSQL, true);
    else
        postChangedFields();
}

// The generated update: the changed fields of the update table, where the record still has the
// key and, for each of them, the value this user read. No row: the record is gone, or one of those
// fields changed meanwhile; a second look tells which and names the fields.
void EditableDataSet::postChangedFields()
{
    const std::string sql = generatedSQL("UPDATE");
    if (sql.empty()) {
        // Nothing of the update table changed; still, a record deleted meanwhile must not stay
        // shown as if the post had kept it.
        if (!committedDifferences({}, GetUpdateTransaction()))
            throwGone(generatedSQL("LOOK", nullptr));
        return;
    }
    Query query(database_, GetUpdateTransaction());
    prepareStatement(query, sql);
    query.ExecQuery();
    // A row was updated: the post succeeded.
    if (query.RowsAffected() != 0)
        return;
    query.Close();
    const std::vector<int> fields = changedOwnFields();
    // Looked at through the update transaction, so the comparison sees what the failed update saw.
    std::optional<std::vector<std::string>> changed = committedDifferences(fields, GetUpdateTransaction());
    if (!changed)
        throwGone(sql);
    if (changed->empty())  // changed and changed back meanwhile, or a value the engine compares otherwise
        for (int f : fields)
            changed->push_back(columns_[static_cast<std::size_t>(f)].name);
    throw RecordChangedError(*changed, sql);
}

void EditableDataSet::prepareStatement(Query& query, const std::string& sql)
{
    // Each statement starts a transaction when needed and is bound by field names.
    query.AutoStartTransaction = true;
    query.SetSQL(sql);
    bindStatement(query, true);
}

// The generated statements write the update table's columns only; a given statement decides for
// itself, and a local-only change writes nothing.
bool EditableDataSet::postStores(int field) const
{
    // Without server writes every field may change locally.
    if (SkipServer)
        return true;
    // With a given statement the dataset cannot tell which fields it stores, so it allows all of
    // them.
    if (state_ == DataSetState::Insert ? !InsertSQL.empty() : !UpdateSQL.empty())
        return true;
    return IsOwnField(field);
}

// A hook or subclass may have filled the buffer without SetValue: what the post would not store
// is refused here as well.
void EditableDataSet::refuseUnstoredChanges() const
{
    for (int i = 0; i < FieldCount(); ++i) {
        const std::size_t f = static_cast<std::size_t>(i);
        // Positions beyond either buffer are skipped, as when no edit is open.
        if (f >= editValues_.size() || f >= oldValues_.size() || postStores(i))
            continue;
        if (!sameValue(editValues_[f], oldValues_[f]))
            throw FieldNotStoredError(columns_[f].name, columns_[f].relation, updateTableName_);
    }
}

// Fields of the update table whose value the edit changed.
std::vector<int> EditableDataSet::changedOwnFields() const
{
    // The same test as sameValue: a difference by CompareValues or by nullness.
    std::vector<int> out;
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (IsOwnField(static_cast<int>(i)) && i < editValues_.size() &&
            i < oldValues_.size() &&
            (CompareValues(editValues_[i], oldValues_[i]) != 0 ||
             IsNullValue(editValues_[i]) != IsNullValue(oldValues_[i])))
            out.push_back(static_cast<int>(i));
    return out;
}

void EditableDataSet::DeleteOnServer()
{
    // Deletes bind the key from the values as read.
    runWrite(!DeleteSQL.empty() ? DeleteSQL : generatedSQL("DELETE"), true);
}

namespace {

bool connectionLost(const DbError& e)
{
    // Lost when SQLCODE is -902 or when any code of the status vector, not just the main one, is
    // one of the listed shutdown or network codes.
    constexpr std::int64_t shutdown = 335544528, connLost = 335544648, networkError = 335544721,
                           netReadErr = 335544726, netWriteErr = 335544727, attShutdown = 335544856;
    return e.isConnectionLost() || e.hasGdsCode(connLost) || e.hasGdsCode(networkError) ||
           e.hasGdsCode(netReadErr) || e.hasGdsCode(netWriteErr) || e.hasGdsCode(attShutdown) ||
           e.hasGdsCode(shutdown);
}

}  // namespace

// The commit after a post or delete failed. With the connection its transaction is gone, and with
// it what this dataset wrote since the last commit: the list shows again what is stored.
void EditableDataSet::commitOrTell()
{
    try {
        commitIfAuto();
    } catch (const DbError& e) {
        // Only a lost connection is translated; any other commit failure passes through unchanged,
        // with the list as posted.
        if (!connectionLost(e))
            throw;
        // The journal is replayed before throwing, so the list no longer shows the change that was
        // not committed; the new error keeps the engine's codes.
        revertUncommitted();
        throw DbError(ConnectionLostText() + " Ihre letzte Änderung wurde nicht gespeichert; angezeigt wird wieder, "
                                             "was gespeichert ist.",
                      e);
    }
}

// An engine error of a post or delete in the operator's words: what happened to the record and what
// to do. The dataset's own refusals (no engine codes) are told already and pass unchanged.
void EditableDataSet::rethrowForOperator(const DbError& e, bool deleting)
{
    constexpr std::int64_t deadlock = 335544336, lockConflict = 335544345, updateConflict = 335544451,
                           lockTimeout = 335544510;
    // Always throws; its bare `throw;` rethrows the exception being handled, so it must be called
    // from inside a catch block, as Post and Delete do. No SQLCODE and no GDS codes mean one of
    // the dataset's own errors, already worded for the operator.
    if (e.sqlCode() == 0 && e.gdsCodes().empty())
        throw;
    if (connectionLost(e)) {
        // The transaction went with the connection: what this dataset wrote in it is not stored.
        revertUncommitted();
        throw DbError(ConnectionLostText() +
                          (deleting ? " Der Datensatz wurde nicht gelöscht."
                                    : " Ihre Änderung an diesem Datensatz wurde nicht gespeichert und bleibt in "
                                      "Bearbeitung: Notieren Sie Ihre Eingaben, bevor Sie das Programm neu starten."),
                      e);
    }
    // Errors other than update conflict, lock conflict, lock timeout and deadlock pass through as
    // the engine gave them.
    if (!(e.hasGdsCode(updateConflict) || e.hasGdsCode(lockConflict) || e.hasGdsCode(lockTimeout) ||
          e.hasGdsCode(deadlock)))
        throw;
    // The engine says the same of a record another transaction holds with a change not yet
    // committed and of one changed and committed since this transaction's snapshot: what is
    // committed now tells which (under a snapshot, a change of any field of the record refuses).
    std::vector<int> fields;
    // All own fields are compared, not only the changed ones, since under a snapshot a change of
    // any field refuses.
    for (int i = 0; i < FieldCount(); ++i)
        if (IsOwnField(i))
            fields.push_back(i);
    std::optional<std::vector<std::string>> changed;
    try {
        // Read committed, in a transaction apart from the one that holds the conflict.
        changed = committedDifferences(fields);
    } catch (const DbError&) {
        throw RecordLockedError(deleting, e);  // the first answer stands
    }
    // No committed record under the key: gone, or moved to a new key.
    if (!changed)
        throwGone(e.sql());
    // Committed values match what was read: another transaction holds an uncommitted change, so
    // the record counts as locked.
    if (changed->empty())
        throw RecordLockedError(deleting, e);
    // A delete refused by a committed change gets its own text and keeps the codes of e.
    if (deleting)
        throw DbError("Der Datensatz wurde inzwischen von einem anderen Benutzer geändert und darum nicht "
                      "gelöscht. Laden Sie die Daten neu und löschen Sie ihn dann, wenn er weiterhin weg soll.",
                      e);
    throw RecordChangedError(*changed, e.sql());
}

// The record is not there under the key it was read with: deleted, or given another key, which
// its row id tells.
void EditableDataSet::throwGone(const std::string& sql)
{
    // Without a row id from Edit, only a plain gone error can be told.
    std::string newKey;
    if (!editRowId_.empty()) {
        try {
            readCommitted([&](Transaction& reader) {
                Query moved(database_, &reader);
                // Finds the row by its row id in committed data and returns its key columns.
                moved.SetSQL(generatedSQL("BYROWID"));
                moved.Params(0).SetString(editRowId_);
                moved.ExecQuery();
                std::size_t j = 0;
                // Builds "FIELD = value" pairs in key order, e.g. "ID = 42", taking result columns
                // one after another in the same order BYROWID selected them.
                for (const std::string& key : SplitFieldNames(PrimaryKeyFields()))
                    for (int i = 0; i < FieldCount() && !moved.Eof(); ++i)
                        if (IsOwnField(i) && columns_[static_cast<std::size_t>(i)].field == key) {
                            newKey += (newKey.empty() ? "" : ", ") + columns_[static_cast<std::size_t>(i)].name +
                                      " = " + moved.Fields(static_cast<int>(j++)).AsString();
                            break;
                        }
                moved.Close();
            });
        } catch (const std::exception&) {
            // Any failure falls back to the plain gone error.
            newKey.clear();
        }
    }
    if (!newKey.empty())
        throw RecordKeyChangedError(sql, newKey);
    throw RecordGoneError(sql);
}

// Of the fields, those whose value in the database differs from what this user read, as the
// transaction via sees it (none: committed data, whatever the dataset's own transactions see);
// nullopt when the record is gone.
std::optional<std::vector<std::string>> EditableDataSet::committedDifferences(const std::vector<int>& fields,
                                                                             Transaction* via)
{
    // Compares against oldValues_ while editing, else against the current record, as for a delete.
    const std::vector<FieldValue>& read = state_ == DataSetState::Edit ? oldValues_ : readValues();
    std::vector<std::string> changed;
    bool found = false;
    auto look = [&](Transaction& transaction) {
        Query query(database_, &transaction);
        prepareStatement(query, generatedSQL("LOOK", &fields));
        query.ExecQuery();
        found = !query.Eof();
        // Stops at the shorter of the field list and the returned columns.
        for (std::size_t j = 0; found && j < fields.size() && static_cast<int>(j) < query.FieldCount(); ++j) {
            const std::size_t f = static_cast<std::size_t>(fields[j]);
            FieldValue now = FieldValueOf(query.Fields(static_cast<int>(j)));
            try {
                // The looked-up value is converted as a field value would be, so a mere difference
                // of form does not count as a change; a value that will not convert is compared as
                // it came.
                now = ConvertFieldValue(now, types_[f], columns_[f].scale);
            } catch (const base::ConvertError&) {
            }
            if (!sameValue(now, read[f]))
                changed.push_back(columns_[f].name);
        }
        query.Close();
    };
    // With via, that transaction's view; else a fresh read-committed one.
    if (via)
        look(*via);
    else
        readCommitted(look);
    if (!found)
        return std::nullopt;
    return changed;
}

// Runs fn in a read-only read-committed transaction of its own: what other users committed, seen
// whatever the dataset's own transactions see.
void EditableDataSet::readCommitted(const std::function<void(Transaction&)>& fn)
{
    // When fn throws, the exception leaves before Commit.
    Transaction reader(database_);
    reader.SetTPBMode(TpbMode::ReadOnlyReadCommitted);
    reader.StartTransaction();
    fn(reader);
    reader.Commit();
}

void EditableDataSet::updateTransactionEnded(TransactionEnd kind)
{
    // A commit or commit retaining makes every journaled change permanent; any other end reverts
    // them in the list.
    if (kind == TransactionEnd::Commit || kind == TransactionEnd::CommitRetaining)
        journal_.clear();
    else
        revertUncommitted();
}

// The update transaction ended without storing what this dataset wrote in it: the records show
// again what they held before, an inserted one goes, a deleted one comes back to its place.
void EditableDataSet::revertUncommitted()
{
    // Nothing to undo, or a closed dataset: the list stays as it is.
    if (journal_.empty() || !Active())
        return;
    const Bookmark keep = records_.empty() ? 0 : records_[static_cast<std::size_t>(current_)].id;
    // Undone newest first, so several changes to one record end with its values as first read, and
    // a deleted record returns to the index it had when deleted.
    for (auto undo = journal_.rbegin(); undo != journal_.rend(); ++undo) {
        const int index = IndexOfBookmark(undo->id);
        switch (undo->kind) {
        case Undo::Edited:
            if (index >= 0)
                records_[static_cast<std::size_t>(index)].values = undo->values;
            break;
        case Undo::Inserted:
            if (index >= 0)
                records_.erase(records_.begin() + index);
            break;
        case Undo::Deleted:
            // The index is clamped to the list's present length, which records removed meanwhile
            // may have shortened.
            records_.insert(records_.begin() + std::min<std::ptrdiff_t>(undo->index, std::ssize(records_)),
                            Record{undo->id, std::move(undo->values)});
            break;
        }
    }
    journal_.clear();
    const int at = IndexOfBookmark(keep);
    if (at < 0 && state_ == DataSetState::Edit) {
        // The record being edited was one this transaction inserted: it never was stored.
        editValues_.clear();
        oldValues_.clear();
        SetState(DataSetState::Browse);
    }
    // The current record stays current by bookmark; when it went, the index is kept within the
    // list.
    current_ = at >= 0 ? at : std::clamp(current_, 0, std::max(RecordCount() - 1, 0));
    bof_ = eof_ = records_.empty();
    DataEvent(DataEventKind::DataSetChange);
}

void EditableDataSet::commitIfAuto()
{
    Transaction* update = GetUpdateTransaction();
    // Only an active update transaction with AutoCommit on is committed; commit retaining keeps
    // the transaction itself open.
    if (AutoCommit && update && update->Active())
        update->CommitRetaining();
}

bool EditableDataSet::RefreshCurrentRecord(Transaction* via)
{
    // Rereads the current record by key through via or the reading transaction; false when the row
    // is not found, in which case the list keeps its old values.
    requireActive();
    if (records_.empty())
        return false;
    Query query(database_, via ? via : GetTransaction());
    query.AutoStartTransaction = true;
    query.SetSQL(!RefreshSQL.empty() ? RefreshSQL : generatedSQL("REFRESH"));
    bindStatement(query, true);
    query.ExecQuery();
    if (query.Eof())
        return false;
    // The result must have exactly the dataset's columns, since StoreRow replaces the row by
    // position.
    if (query.FieldCount() != FieldCount())
        throw DbUsageError("Refresh statement does not return the dataset's fields: " + query.SQL());
    StoreRow(ReadQueryRow(query));
    query.Close();
    DataEvent(DataEventKind::RecordChange);
    return true;
}

bool EditableDataSet::Refresh()
{
    requireBrowse("Refresh");
    DoBeforeRefresh();
    const bool found = RefreshCurrentRecord();
    DoAfterRefresh();
    return found;
}

// ---- Locate ----

bool EditableDataSet::InternalLocate(const std::vector<int>& fields, const std::vector<FieldValue>& keyValues,
                                     LocateOptions options)
{
    // Key values are converted to each field's type, so the text "42" matches an integer field; a
    // value that will not convert is compared as given.
    std::vector<FieldValue> keys;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const std::size_t f = static_cast<std::size_t>(fields[k]);
        try {
            keys.push_back(ConvertFieldValue(keyValues[k], types_[f], columns_[f].scale));
        } catch (const base::ConvertError&) {
            keys.push_back(keyValues[k]);
        }
    }
    // Walks the records from the first, fetching as it goes, and leaves the matching record
    // current; without a match the position ends on the last record tried.
    for (int index = 0; GoToIndex(index) || index < RecordCount(); ++index) {
        const std::vector<FieldValue>& values = records_[static_cast<std::size_t>(index)].values;
        bool match = true;
        for (std::size_t k = 0; k < fields.size() && match; ++k) {
            const FieldValue& value = values[static_cast<std::size_t>(fields[k])];
            const auto* text = std::get_if<std::string>(&value);
            const auto* key = std::get_if<std::string>(&keys[k]);
            // Only two texts compare case-insensitively or by prefix: the record's text is cut to
            // the key's length, so the key "smi" with both options matches "Smith".
            if (text && key && (options.CaseInsensitive || options.PartialKey)) {
                std::string a = *text, b = *key;
                if (options.CaseInsensitive) {
                    a = base::AnsiUpperCase(a);
                    b = base::AnsiUpperCase(b);
                }
                if (options.PartialKey)
                    a = a.substr(0, b.size());
                match = a == b;
            } else {
                // Other values go through the overridable CompareFieldValues.
                match = CompareFieldValues(fields[k], value, keys[k]) == 0;
            }
        }
        if (match)
            return true;
    }
    return false;
}

int EditableDataSet::CompareFieldValues(int, const FieldValue& a, const FieldValue& b) const
{
    return CompareValues(a, b);
}

bool EditableDataSet::Locate(const std::string& keyFields, const std::vector<FieldValue>& keyValues,
                             LocateOptions options)
{
    // Posts an open edit first, as every navigation does.
    requireBrowse("Locate");
    const std::vector<int> fields = FieldIndexes(keyFields);
    if (fields.size() != keyValues.size())
        throw DbUsageError("Locate needs one value per key field: " + keyFields);
    DoBeforeScroll();
    const int before = current_;
    const bool beforeBof = bof_, beforeEof = eof_;
    const bool found = InternalLocate(fields, keyValues, options);
    // Not found: position and flags are restored and no scroll event is sent, though
    // DoBeforeScroll has run.
    if (!found) {
        scrollTo(before, beforeBof, beforeEof);
        return false;
    }
    DataEvent(DataEventKind::DataSetScroll);
    DoAfterScroll();
    return true;
}

std::optional<std::vector<FieldValue>> EditableDataSet::Lookup(const std::string& keyFields,
                                                               const std::vector<FieldValue>& keyValues,
                                                               const std::string& resultFields)
{
    // The same search as Locate, but the position is always restored and no scroll hooks or events
    // run; nullopt when no record matches.
    requireBrowse("Lookup");
    const std::vector<int> fields = FieldIndexes(keyFields);
    const std::vector<int> results = FieldIndexes(resultFields);
    if (fields.size() != keyValues.size())
        throw DbUsageError("Lookup needs one value per key field: " + keyFields);
    const int before = current_;
    const bool beforeBof = bof_, beforeEof = eof_;
    std::optional<std::vector<FieldValue>> out;
    if (InternalLocate(fields, keyValues, {})) {
        out.emplace();
        for (int f : results)
            out->push_back(records_[static_cast<std::size_t>(current_)].values[static_cast<std::size_t>(f)]);
    }
    scrollTo(before, beforeBof, beforeEof);
    return out;
}

// ---- Master and detail ----

void EditableDataSet::SetMasterSource(EditableDataSet* master)
{
    // Only a direct self-reference is refused; the previous master's observer is removed first.
    if (master == this)
        throw DbUsageError("A dataset cannot be its own master");
    if (master_)
        master_->RemoveDataObserver(masterObserver_);
    master_ = master;
    masterObserver_ = 0;
    if (master_)
        masterObserver_ = master_->AddDataObserver([this](DataEventKind kind, int) {
            if (kind == DataEventKind::DataSetScroll || kind == DataEventKind::DataSetChange ||
                kind == DataEventKind::RecordChange)
                MasterChanged();
        });
}

std::optional<int> EditableDataSet::MasterFieldOf(const std::string& paramName) const
{
    // A parameter names a master field by the same name or with the prefix MAS_ removed: :MAS_ID
    // and :ID both take the master's ID.
    if (!master_ || !master_->Active())
        return std::nullopt;
    auto find = [&](std::string_view name) -> std::optional<int> {
        for (std::size_t i = 0; i < master_->columns_.size(); ++i)
            if (sameName(master_->columns_[i].name, name))
                return static_cast<int>(i);
        return std::nullopt;
    };
    if (auto field = find(paramName))
        return field;
    if (paramName.size() > 4 && sameName(std::string_view(paramName).substr(0, 4), "MAS_"))
        return find(std::string_view(paramName).substr(4));
    return std::nullopt;
}

bool EditableDataSet::MasterValuesDiffer()
{
    if (!master_ || !master_->Active() || master_->IsEmpty())
        return false;
    const int count = select_.ParamCount();
    for (int i = 0; i < count; ++i) {
        Param p = select_.Params(i);
        const std::optional<int> field = MasterFieldOf(p.Name());
        if (!field)
            continue;
        const FieldValue current = master_->Fields(*field).Value();
        // An unset parameter, or one whose value differs from the master's, means the detail must
        // reopen.
        if (!p.IsSet() || !(ToParamValue(current) == p.Value()))
            return true;
    }
    return false;
}

void EditableDataSet::RefreshByMaster()
{
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert)
        return;  // an open edit is the user's: the detail follows at the next move of the master
    // Reopening binds the master's current values in Open.
    Close();
    Open();  // takes the master's values
}

void EditableDataSet::MasterChanged()
{
    if (Active() && MasterValuesDiffer())
        RefreshByMaster();
}

// ---- Controls ----

void EditableDataSet::EnableControls()
{
    // Unmatched calls are ignored; the last one sends a single DataSetChange so observers catch up
    // on what they missed.
    if (controlsDisabled_ == 0)
        return;
    if (--controlsDisabled_ == 0)
        DataEvent(DataEventKind::DataSetChange);
}

int EditableDataSet::AddDataObserver(DataObserver observer)
{
    // Ids count up and are not reused, so a removed observer's id names no later one.
    const int id = nextObserver_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void EditableDataSet::RemoveDataObserver(int id)
{
    observers_.erase(id);
}

void EditableDataSet::DataEvent(DataEventKind kind, int info)
{
    // No observer hears anything while controls are disabled. The ids are copied first and each is
    // looked up again, so an observer may add or remove observers, itself included, during the
    // call; one added meanwhile is not called this time.
    if (ControlsDisabled())
        return;
    std::vector<int> ids;
    for (const auto& entry : observers_)
        ids.push_back(entry.first);
    for (int id : ids) {
        const auto found = observers_.find(id);
        if (found == observers_.end())
            continue;
        // A copy of the callback is called, so removing it from within its own call does not
        // destroy the function that is running.
        DataObserver observer = found->second;
        observer(kind, info);
    }
}

}  // namespace tolva::db
