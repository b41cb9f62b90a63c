/*
 * Writes the records of a structured data file into its history table, or into a separate write
 * table when rows are not released at once, all inside one transaction. The constructor reads the
 * tables' columns, types and unique indexes from the engine's metadata and fixes the column order,
 * the MATCHING columns and the key columns. SaveToDatabase streams the records through
 * ForEachRecord into saveEntry. saveEntry binds each line's value, looks up the newest stored row
 * of its key up to the file's date, merges carried and stored values, and writes with UPDATE OR
 * INSERT. A version row follows the records, and any failure rolls back; this code never commits.
 */
#include "tarvex/abdata/StructuredWriter.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <typeinfo>

#include "platform/base/DateTime.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/StrUtils.h"
#include "platform/db/Database.h"
#include "platform/db/DbError.h"
#include "platform/db/Transaction.h"
#include "tarvex/abdata/ParamText.h"

namespace tolva::abdata {
namespace {

using db::ParamValue;

constexpr char kCR = '\r';
constexpr const char* kActiveFrom = "ACTIVE_FROM";
constexpr const char* kDeleted = "DELETED";
constexpr const char* kNotVisible = "NOT_VISIBLE";

// Returns the exception's dynamic class name without namespaces, so "a::b::EFoo" gives "EFoo".
// When demangling fails, the raw typeid name is used.
std::string className(const std::exception& e)
{
    int status = 0;
    // __cxa_demangle allocates its buffer with malloc, so std::free releases it.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : typeid(e).name();
    const std::size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// True for an engine error that carries any of the lock codes among its status codes, or for an
// EAbdataFileClass built with the lock flag. That flag lets a conflict keep its meaning after it
// has been wrapped.
bool lockConflictOf(const std::exception& e)
{
    // isc_lock_conflict, isc_deadlock, isc_update_conflict
    constexpr std::int64_t kLockCodes[] = {335544345, 335544336, 335544451};
    if (const auto* db = dynamic_cast<const db::DbError*>(&e))
        return std::any_of(db->gdsCodes().begin(), db->gdsCodes().end(), [&](std::int64_t code) {
            return std::find(std::begin(kLockCodes), std::end(kLockCodes), code) != std::end(kLockCodes);
        });
    if (const auto* own = dynamic_cast<const EAbdataFileClass*>(&e)) return own->lockConflict();
    return false;
}

// Zero for any exception that is neither an engine error nor an EAbdataFileClass.
int sqlCodeOf(const std::exception& e)
{
    if (const auto* db = dynamic_cast<const db::DbError*>(&e)) return db->sqlCode();
    if (const auto* own = dynamic_cast<const EAbdataFileClass*>(&e)) return own->sqlCode();
    return 0;
}

bool connectionLostOf(const std::exception& e) { return sqlCodeOf(e) == db::DbError::kConnectionLost; }

// The stored text of a value without the blanks the engine drops when it fits a value into a
// text column: its length in characters (UTF-8 here, one byte each in the database).
std::size_t storedLength(const std::string& text)
{
    // Drops trailing blanks only; leading blanks still count.
    std::size_t end = text.find_last_not_of(' ');
    end = end == std::string::npos ? 0 : end + 1;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < end; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++characters;
    return characters;
}

// A delimited identifier: the stored name exactly, quotes doubled.
std::string ident(const std::string& name) { return QuotedStr(name, '"'); }

// Example: {"A", "B"} with ", " gives "A, B"; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, const std::string& separator)
{
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? separator : "") + items[i];
    return out;
}

std::string identList(const std::vector<std::string>& names)
{
    std::vector<std::string> quoted;
    for (const std::string& n : names) quoted.push_back(ident(n));
    return joined(quoted, ", ");
}

// The statement and its values, for messages.
std::string statementText(const std::string& sql, const std::vector<ParamValue>& values)
{
    std::vector<std::string> texts;
    for (const ParamValue& v : values)
        texts.push_back(std::holds_alternative<std::string>(v) ? "'" + ParamText(v) + "'" : ParamText(v));
    return sql + kCR + "Values: " + joined(texts, ", ");
}

std::optional<db::Date> parseDate8(const std::string& s)
{
    // Requires exactly eight digits, so stoi below cannot throw; an impossible month or day is
    // refused by TryEncodeDate.
    if (s.size() != 8 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(4, 2)), d = std::stoi(s.substr(6, 2));
    base::DateTime check;
    if (!base::TryEncodeDate(y, m, d, check)) return std::nullopt;
    return db::Date{y, m, d};
}

// The stored name for a name from Tarvex.ini: the same name, else its upper-case form (what the
// engine makes of an unquoted name).
std::optional<std::string> storedName(const std::vector<std::string>& stored, const std::string& name)
{
    // An exact match wins over the upper-case one. With stored {"Abc", "ABC"}, "Abc" gives "Abc"
    // and "abc" gives "ABC"; an empty name never matches.
    if (name.empty()) return std::nullopt;
    if (std::find(stored.begin(), stored.end(), name) != stored.end()) return name;
    const std::string upper = base::UpperCase(name);
    if (std::find(stored.begin(), stored.end(), upper) != stored.end()) return upper;
    return std::nullopt;
}

// "YYYY-MM-DD" as "yyyymmdd".
std::string withoutDashes(std::string text)
{
    // Drops every dash: "1234-56-78" gives "12345678".
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    return text;
}

}  // namespace

std::string FormatCode(const std::string& format)
{
    // Takes the part before the first slash, trimmed and upper-cased: " nu1/x/y" gives "NU1". A
    // format without a slash is taken whole.
    return base::UpperCase(base::Trim(format.substr(0, format.find('/'))));
}

ParamValue BindValue(const TItemLineClass& line)
{
    const std::string code = FormatCode(line.GetFormat());
    // Only the formats NU1, MPG and DT8 are converted. Any other format binds the value untrimmed,
    // as text.
    if (code != "NU1" && code != "MPG" && code != "DT8") return line.Value;
    const std::string s = base::Trim(line.Value);
    // For the three converted formats, a blank value binds null.
    if (s.empty()) return std::monostate{};
    auto refuse = [&line](const char* what) -> EAbdataFileClass {
        return EAbdataFileClass("Zeile " + std::to_string(line.LineNo) + ", Feld " + line.GetFieldNo() + " (" +
                                line.GetName() + "): der Wert " + QuotedStr(line.Value) + " ist " + what);
    };
    // NU1 binds a 64-bit integer; anything TryStrToInt64 refuses throws with the line and the
    // field.
    if (code == "NU1") {
        std::int64_t value = 0;
        if (!base::TryStrToInt64(s, value)) throw refuse("keine ganze Zahl");
        return value;
    }
    // MPG binds text in which an X stands for the decimal point, so "12X5" binds "12.5". Exponents
    // are refused, and the rest must parse as a float with '.'.
    if (code == "MPG") {
        std::string number = s;
        std::replace(number.begin(), number.end(), 'X', '.');
        // Works on a copy of the settings, so the decimal separator is '.' whatever the locale.
        base::FormatSettings dot = base::formatSettings();
        dot.DecimalSeparator = '.';
        double check = 0;
        if (number.find_first_of("eE") != std::string::npos || !base::TryStrToFloat(number, check, dot))
            throw refuse("keine Dezimalzahl");
        return number;
    }
    // DT8 binds a date from exactly eight digits, so a value with dashes is refused.
    const std::optional<db::Date> date = parseDate8(s);
    if (!date) throw refuse("kein Datum jjjjmmtt");
    return *date;
}

// Ends the transaction without committing and never throws.
void RollbackUncommitted(db::Transaction& transaction) noexcept
{
    if (db::Database* database = transaction.DefaultDatabase(); database && database->ConnectionLost()) {
        // Closes the socket first: the transaction and every statement are then let go of
        // without a request.
        database->Disconnect();
        return;
    }
    // A transaction that is not active has nothing to roll back.
    if (!transaction.Active()) return;
    try {
        transaction.Rollback();
    } catch (const std::exception&) {
        // The connection may be gone; the transaction ends with it.
    }
}

// ---- Construction: names checked against the metadata ----

StructuredWriter::StructuredWriter(db::Database& database, db::Transaction& transaction,
                                   StructuredProgress* progress, const std::string& name,
                                   const TStructureList& structure, bool visible)
    : database_(database), transaction_(transaction), progress_(progress), structure_(structure), visible_(visible)
{
    // Any failure, from the metadata or from the connection, is rethrown unchanged after the
    // cleanup below.
    try {
        readMetadata(name);
    } catch (...) {
        // The statements go with the writer: over a lost connection without a request.
        if (database_.ConnectionLost()) database_.Disconnect();
        throw;
    }
}

void StructuredWriter::readMetadata(const std::string& name)
{
    // Starts a transaction when none is active; the metadata queries below run in it.
    if (!transaction_.Active()) transaction_.StartTransaction();

    std::vector<std::string> relations;
    {
        // Asks for both spellings at once, because an unquoted name is stored in upper case.
        db::Query& q = statement("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ? "
                                 "OR RDB$RELATION_NAME = ?");
        auto find = [&](const std::string& table) -> std::string {
            q.Close();
            q.Params(0).SetString(table);
            q.Params(1).SetString(base::UpperCase(table));
            q.ExecQuery();
            relations.clear();
            for (; !q.Eof(); q.Next()) relations.push_back(q.Fields(0).AsString());
            q.Close();
            const std::optional<std::string> stored = storedName(relations, table);
            if (!stored)
                throw EAbdataFileClass("The table " + table + " for the file " + name +
                                       " (Tarvex.ini) is not in the database");
            return *stored;
        };
        // H_ABDATA_<name> must exist in every case. ABDATA_<name> is looked up only when rows are
        // not released at once; otherwise both targets are the history table.
        historyTable_ = find("H_ABDATA_" + name);
        writeTable_ = visible_ ? historyTable_ : find("ABDATA_" + name);
    }

    std::map<std::string, ColumnType> historyTypes;
    // Returns a table's column names in the engine's order. With types set, it also records each
    // column's field type, scale and character length.
    auto columnsOf = [this](const std::string& table, std::map<std::string, ColumnType>* types) {
        db::Query& q = statement("SELECT TRIM(rf.RDB$FIELD_NAME), f.RDB$FIELD_TYPE, COALESCE(f.RDB$FIELD_SCALE, 0), "
                                 "COALESCE(f.RDB$CHARACTER_LENGTH, 0) FROM RDB$RELATION_FIELDS rf "
                                 "JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
                                 "WHERE rf.RDB$RELATION_NAME = ?");
        q.Close();
        q.Params(0).SetString(table);
        q.ExecQuery();
        std::vector<std::string> names;
        for (; !q.Eof(); q.Next()) {
            names.push_back(q.Fields(0).AsString());
            if (types)
                (*types)[names.back()] = {static_cast<int>(q.Fields(1).AsInt64()), static_cast<int>(q.Fields(2).AsInt64()),
                                          static_cast<int>(q.Fields(3).AsInt64())};
        }
        q.Close();
        return names;
    };
    // Types are read from the history table only, and misfit checks values against them even when
    // the write goes to the other table.
    const std::vector<std::string> historyColumns = columnsOf(historyTable_, &historyTypes);
    const std::vector<std::string> writeColumns = visible_ ? historyColumns : columnsOf(writeTable_, nullptr);
    auto require = [&](const std::vector<std::string>& stored, const std::string& table, const std::string& column) {
        const std::optional<std::string> found = storedName(stored, column);
        if (!found)
            throw EAbdataFileClass("The field " + (column.empty() ? std::string("(no name)") : column) +
                                   " of the file " + name + " (Tarvex.ini) is not a column of " + table);
        return *found;
    };
    // Walks the ini fields in order, so columns_[i] and columnTypes_[i] belong to
    // structure_.Items()[i]; saveEntry indexes all three by that position.
    for (const TLineStructureClass& s : structure_.Items()) {
        const std::string column = require(historyColumns, historyTable_, s.Name);
        // One column for two fields would pair two values with it.
        if (std::find(columns_.begin(), columns_.end(), column) != columns_.end() || column == kActiveFrom ||
            column == kDeleted || column == kNotVisible)
            throw EAbdataFileClass("The file " + name + " (Tarvex.ini) names the column " + column +
                                   ", which another of its fields or the import itself writes");
        columns_.push_back(column);
        columnTypes_.push_back(historyTypes[column]);
        // When the write goes to another table, that table must have the same column too.
        if (!visible_) require(writeColumns, writeTable_, s.Name);
    }
    // Both tables need ACTIVE_FROM and DELETED, because every write sets them.
    for (const char* fixed : {kActiveFrom, kDeleted}) {
        require(historyColumns, historyTable_, fixed);
        require(writeColumns, writeTable_, fixed);
    }
    // NOT_VISIBLE is needed only for released writes, which set it to 0.
    if (visible_) require(historyColumns, historyTable_, kNotVisible);

    // Unique indexes of the history table, in the procedure's order.
    db::Query& indexes =
        statement("SELECT DISTINCT INDEX_NAME FROM get_atable_uniqueindexfields WHERE TABLENAME = ?");
    indexes.Close();
    indexes.Params(0).SetString(historyTable_);
    indexes.ExecQuery();
    // Each index starts with no fields; the query below fills them in.
    for (; !indexes.Eof(); indexes.Next()) uniqueIndexes_.push_back({base::Trim(indexes.Fields(0).AsString()), {}, 0});
    indexes.Close();
    // A history table without any unique index refuses the file before anything is written.
    if (uniqueIndexes_.empty())
        throw EAbdataFileClass("Tables for the " + name + " file do not have unique indexes so unable to perform updates");
    db::Query& fields = statement(
        "SELECT DISTINCT FIELDNAME FROM get_atable_uniqueindexfields WHERE TABLENAME = ? AND INDEX_NAME = ?");
    for (TUniqueIndex& index : uniqueIndexes_) {
        fields.Close();
        fields.Params(0).SetString(historyTable_);
        fields.Params(1).SetString(index.IndexName);
        fields.ExecQuery();
        for (; !fields.Eof(); fields.Next()) index.FieldNames.push_back(base::Trim(fields.Fields(0).AsString()));
        fields.Close();
        index.FieldCount = static_cast<int>(index.FieldNames.size());
        if (index.FieldNames.empty())
            throw EAbdataFileClass("Index " + index.IndexName + " has no fields defined for file " + name);
    }

    // The write matches the first unique index that the rows carry (with ACTIVE_FROM added when
    // it lacks it); without one, every column and ACTIVE_FROM.
    for (const TUniqueIndex& index : uniqueIndexes_) {
        // An index counts as carried when each of its fields is an ini column or ACTIVE_FROM.
        // Example: fields {"ID", "ACTIVE_FROM"} are carried when ID is among the columns.
        const bool carried = std::all_of(index.FieldNames.begin(), index.FieldNames.end(), [this](const std::string& f) {
            return f == kActiveFrom || std::find(columns_.begin(), columns_.end(), f) != columns_.end();
        });
        if (!carried) continue;
        matching_ = index.FieldNames;
        break;
    }
    // With no carried index, all ini columns form the match; in either case ACTIVE_FROM is
    // appended when it is absent.
    if (matching_.empty()) matching_ = columns_;
    if (std::find(matching_.begin(), matching_.end(), kActiveFrom) == matching_.end()) matching_.push_back(kActiveFrom);
    // The look-up names a row by the same columns the write matches on (ACTIVE_FROM comes from
    // the file's date).
    for (const std::string& f : matching_) {
        // keyColumns_ holds the positions in columns_ of the matching columns, without
        // ACTIVE_FROM, which is no ini column. Example: matching {"B", "ACTIVE_FROM", "A"} over
        // columns {"A", "B"} gives {1, 0}, which the sort below turns into {0, 1}.
        const auto it = std::find(columns_.begin(), columns_.end(), f);
        if (it != columns_.end()) keyColumns_.push_back(static_cast<std::size_t>(it - columns_.begin()));
    }
    // In field order, as the messages name them.
    std::sort(keyColumns_.begin(), keyColumns_.end());
}

StructuredWriter::~StructuredWriter() = default;

db::Query& StructuredWriter::statement(const std::string& sql)
{
    // Prepares each distinct SQL text once and returns the same query on later calls; callers
    // Close it before binding new parameters.
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        // The query is bound to this writer's database and transaction and lives as long as
        // statements_.
        auto query = std::make_unique<db::Query>(&database_, &transaction_);
        query->SetSQL(sql);
        query->Prepare();
        it = statements_.emplace(sql, std::move(query)).first;
    }
    return *it->second;
}

// ---- Saving ----

void StructuredWriter::SaveToDatabase(TAbdataFileClass& file, StructuredFileResult& result)
{
    try {
        if (!transaction_.Active()) transaction_.StartTransaction();
        // Read before any record is written, so it tells whether this file and date already had a
        // version row before this run.
        result.RecordedBefore = versionRecorded(file);
        saveEntries(file, result);
        writeVersionRow(file);
        // The saving progress was started only when there were records, so it is closed only then.
        if (progress_ && file.RecordCount() > 0) progress_->CloseProgress();
    } catch (const EAbdataFileRefused&) {
        if (progress_) progress_->CloseProgress();
        RollbackUncommitted(transaction_);
        throw;
    } catch (const std::exception& e) {
        if (progress_) progress_->CloseProgress();
        RollbackUncommitted(transaction_);
        const std::string details = "Exception saving records to database for " + file.FileName + " from " +
                                    file.TableName + kCR + kCR + className(e) + kCR + e.what();
        // A lock conflict gets its own message and keeps its SQL code and its lock flag, so it
        // stays distinguishable from a fault of the file.
        if (lockConflictOf(e))
            throw EAbdataFileClass("Ein Datensatz der Tabelle " + historyTable_ +
                                       " wird gerade von einer anderen Verbindung geändert. Von der ABDATA-Datei " +
                                       file.FileName + " wurde nichts übernommen." + kCR +
                                       "Beenden Sie das andere Programm oder warten Sie, bis es fertig ist, und "
                                       "starten Sie das Update erneut." +
                                       kCR + kCR + details,
                                   sqlCodeOf(e), true);
        // Any other error is wrapped together with the class name and the text of the original
        // exception.
        throw EAbdataFileClass(details, sqlCodeOf(e));
    }
}

void StructuredWriter::saveEntries(TAbdataFileClass& file, StructuredFileResult& result)
{
    // With no records, neither the progress nor the second read runs; SaveToDatabase still writes
    // the version row.
    if (file.RecordCount() == 0) return;
    if (progress_)
        progress_->StartProgress("Saving entries from " + file.TableName, "Entries", 0,
                                 static_cast<int>(file.RecordCount()), 20);
    // The records come one by one from a second read of the file that ReadFile found whole; all of
    // them and the version row are one transaction, so that the file stays whole or not at all.
    const bool whole = file.ForEachRecord([&](const TItemEntryClass& entry) {
        std::string reason;
        std::vector<std::string> ignored;
        bool changed = false;
        bool saved = false;
        try {
            // An entry that cannot be saved for a reason of its own returns false with reason set.
            // A value error or a database error throws instead.
            saved = saveEntry(file, entry, reason, ignored, changed);
        } catch (const std::exception& e) {
            // The connection or another program's lock is no fault of the file.
            if (connectionLostOf(e) || lockConflictOf(e)) throw;
            // Every other error refuses the whole file. Thrown inside the callback, it ends the
            // read and reaches SaveToDatabase, which rolls back.
            throw refusal(file, entry, e);
        }
        const std::string where = "File " + file.FileName + ", line " + std::to_string(entry.LineNo) + ": " +
                                  std::string(1, entry.KindLetter()) + " entry ";
        if (saved)
            for (const std::string& line : ignored) {
                ++result.IgnoredLines;
                result.Messages.push_back(where + line);
            }
        if (saved) {
            ++(entry.Kind == EntryKind::Insert   ? result.InsertEntries
               : entry.Kind == EntryKind::Update ? result.UpdateEntries
                                                 : result.DeleteEntries);
            // Counted only when the write differs from what a row of the file's date already held.
            result.ChangedEntries += changed ? 1 : 0;
        } else {
            ++result.SkippedEntries;
            result.Messages.push_back(where + "not imported: " + reason);
        }
        if (progress_) progress_->Step();
    });
    // False from the second read means its counts no longer agree although the first read passed.
    // Throwing here sends everything written so far into the rollback in SaveToDatabase.
    if (!whole)
        throw EAbdataFileClass("The file " + file.DataFilePath.string() + " changed while it was imported: " +
                               file.EndCheckError);
}

// Builds the message that refuses the whole file because of one entry, and keeps the technical
// detail as a separate part.
EAbdataFileRefused StructuredWriter::refusal(const TAbdataFileClass& file, const TItemEntryClass& entry,
                                             const std::exception& e) const
{
    // A value of our own checks names its line and field; the engine's refusal only the entry.
    const auto* own = dynamic_cast<const EAbdataFileClass*>(&e);
    // The value checks of BindValue and misfit throw EAbdataFileClass with no SQL code and no
    // details, and their text already names the line and the field. Any other error gets a general
    // message about the entry.
    const bool valueCheck = own && own->sqlCode() == 0 && own->details().empty() &&
                            !dynamic_cast<const db::DbError*>(&e);
    const std::string reason =
        valueCheck ? std::string(e.what())
                   : "der " + std::string(1, entry.KindLetter()) + "-Eintrag ab Zeile " + std::to_string(entry.LineNo) +
                         " lässt sich nicht in die Tabelle " + writeTable_ +
                         " schreiben (die Datenbank lehnt einen seiner Werte ab; Einzelheiten im Protokoll)";
    return EAbdataFileRefused("Die ABDATA-Datei " + file.DataFilePath.string() + " wurde nicht übernommen: " + reason +
                                  "." + kCR + "Von dieser Datei wurde nichts übernommen, auch nicht die Einträge vor "
                                  "dieser Zeile. Lassen Sie die Datei vom Datenlieferanten berichtigen und starten "
                                  "Sie das Update erneut.",
                              0, false,
                              "File " + file.FileName + ", entry at line " + std::to_string(entry.LineNo) + ": " +
                                  className(e) + kCR + e.what());
}

// Returns false with reason set for an entry to skip. Throws for a value that cannot be bound or
// does not fit its column.
bool StructuredWriter::saveEntry(const TAbdataFileClass& file, const TItemEntryClass& entry, std::string& reason,
                                 std::vector<std::string>& ignored, bool& changed)
{
    const std::vector<TLineStructureClass>& items = structure_.Items();
    // One slot per ini field, indexed like columns_; an empty slot means the entry did not carry
    // that field.
    std::vector<std::optional<ParamValue>> carried(items.size());
    for (const TItemLineClass& line : entry.Lines) {
        // The block's marker line is no field.
        if (line.GetFieldNo() == "00") continue;
        if (!line.Structure) {
            // A free line: no column takes it, the entry's other fields still count.
            ignored.push_back("line " + std::to_string(line.LineNo) + " has the field number '" + line.FileFieldNo() +
                              "', which is no expected field; its value " + QuotedStr(line.Value) +
                              " was not imported");
            continue;
        }
        const std::size_t index = static_cast<std::size_t>(line.Structure - items.data());
        // A field number given twice skips the entry instead of letting one of the values win.
        if (carried[index]) {
            reason = "field " + line.GetFieldNo() + " (" + line.GetName() + ") is given twice";
            return false;
        }
        // BindValue throws for a malformed number or date, which ends the whole file.
        carried[index] = BindValue(line);
        // Told here with its line and field, not by the engine for the whole entry.
        if (const std::string why = misfit(index, *carried[index]); !why.empty())
            throw EAbdataFileClass("Zeile " + std::to_string(line.LineNo) + ", Feld " + line.GetFieldNo() + " (" +
                                   line.GetName() + "): " + why);
    }
    // Positions of the carried fields, including those bound to null.
    std::vector<std::size_t> present;
    for (std::size_t c = 0; c < carried.size(); ++c)
        if (carried[c]) present.push_back(c);
    // An entry with only free lines, or only its marker line, has nothing to write.
    if (present.empty()) {
        reason = "it carries no fields";
        return false;
    }

    // An entry names its row by the whole key the write matches on; a part of it would pick
    // whichever row happens to share those fields.
    std::vector<std::size_t> key;
    std::vector<std::string> missing;
    // A key field counts as given only when it is not null and, for text, not blank; a key value
    // of "   " is missing.
    for (std::size_t c : keyColumns_) {
        if (carried[c] && !std::holds_alternative<std::monostate>(*carried[c]) &&
            !(std::holds_alternative<std::string>(*carried[c]) && base::Trim(std::get<std::string>(*carried[c])).empty()))
            key.push_back(c);
        else
            missing.push_back(items[c].FieldNo + " (" + items[c].Name + ")");
    }
    if (!missing.empty()) {
        // Example: missing fields 01 (ID) and 02 (NR) give "it lacks the key fields 01 (ID), 02
        // (NR)".
        reason = "it lacks the key field" + std::string(missing.size() > 1 ? "s " : " ") + joined(missing, ", ");
        return false;
    }

    // ValidFrom passed the date check of the read, so parseDate8 of its digits has a value.
    const db::Date validFrom = *parseDate8(withoutDashes(file.ValidFrom));
    std::vector<std::string> where;
    std::vector<ParamValue> keyValues;
    for (std::size_t c : key) {
        where.push_back(ident(columns_[c]) + " IS NOT DISTINCT FROM ?");
        keyValues.push_back(*carried[c]);
    }
    // The last parameter is the file's date, which goes with ACTIVE_FROM <= ?.
    keyValues.push_back(validFrom);
    // Selects the newest row of this key that is valid on or before the file's date. Its columns
    // come in columns_ order, then ACTIVE_FROM, then DELETED.
    const std::string select = "SELECT " + identList(columns_) + ", " + ident(kActiveFrom) + ", " + ident(kDeleted) +
                               " FROM " + ident(historyTable_) + " WHERE " + joined(where, " AND ") + " AND " +
                               ident(kActiveFrom) + " <= ? ORDER BY " + ident(kActiveFrom) + " DESC ROWS 1";
    std::vector<std::optional<ParamValue>> stored;
    bool storedOfTheDay = false;  // the newest row has the file's date: the write changes it in place
    try {
        db::Query& q = statement(select);
        q.Close();
        for (std::size_t i = 0; i < keyValues.size(); ++i) q.Params(static_cast<int>(i)).SetValue(keyValues[i]);
        q.ExecQuery();
        // stored stays empty when no row exists; otherwise it holds one value per ini column.
        if (!q.Eof()) {
            for (std::size_t c = 0; c < columns_.size(); ++c) stored.emplace_back(db::ParamValueOf(q.Fields(static_cast<int>(c))));
            // The field after the ini columns is ACTIVE_FROM. When it equals the file's date, the
            // write replaces that very row.
            storedOfTheDay = db::ParamValueOf(q.Fields(static_cast<int>(columns_.size()))) == ParamValue(validFrom);
        }
        q.Close();
    } catch (const std::exception& e) {
        // The SQL code and the lock flag survive the wrapping, so the callback rethrows a lost
        // connection or a lock conflict instead of refusing the file.
        throw EAbdataFileClass(std::string("Exception reading last record") + kCR + className(e) + kCR + e.what() + kCR +
                                   statementText(select, keyValues) + kCR + kCR,
                               sqlCodeOf(e), lockConflictOf(e));
    }
    // A delete needs an earlier row; it is then written as that row's values with DELETED set to
    // 1.
    if (entry.Kind == EntryKind::Delete && stored.empty()) {
        reason = "no row of its key up to " + file.ValidFrom + " to delete";
        return false;
    }
    // An update that finds no row may still insert, provided it carries more than its key.
    if (entry.Kind == EntryKind::Update && stored.empty() && present.size() == key.size()) {
        reason = "no row of its key up to " + file.ValidFrom + " to update, and it carries nothing but its key";
        return false;
    }

    std::vector<std::string> names = columns_;
    std::vector<ParamValue> values;
    // Each column takes the entry's value, else the stored row's, else null. A carried blank value
    // writes null instead of keeping the stored value.
    for (std::size_t c = 0; c < columns_.size(); ++c)
        values.push_back(carried[c] ? *carried[c] : !stored.empty() ? *stored[c] : ParamValue(std::monostate{}));
    // Required fields are checked on the merged row, so a required value may come from the stored
    // row.
    for (std::size_t c = 0; c < columns_.size(); ++c)
        if (items[c].Required && std::holds_alternative<std::monostate>(values[c])) {
            reason = "it has no value for the required field " + items[c].FieldNo + " (" + items[c].Name + ")";
            return false;
        }
    names.push_back(kActiveFrom);
    values.push_back(validFrom);
    names.push_back(kDeleted);
    // Deleted entries are written as rows with DELETED 1, not removed.
    values.push_back(static_cast<std::int32_t>(entry.Kind == EntryKind::Delete ? 1 : 0));
    // A row of the file's date that already holds these values is written as it was: the entry
    // changes nothing (a file taken again).
    changed = !storedOfTheDay || !rowHolds(key, keyValues, values);
    std::string placeholders;
    // Example: three values give "?, ?, ?".
    for (std::size_t i = 0; i < values.size(); ++i) placeholders += i ? ", ?" : "?";
    std::string sql = "UPDATE OR INSERT INTO " + ident(writeTable_) + " (" + identList(names);
    // Released writes set NOT_VISIBLE to 0 in the SQL text itself, so it takes no parameter.
    sql += visible_ ? ", " + ident(kNotVisible) + ") VALUES (" + placeholders + ", 0)"
                    : ") VALUES (" + placeholders + ")";
    // The engine updates the row that matches on matching_, and inserts a new row when none does.
    sql += " MATCHING (" + identList(matching_) + ")";
    execute(file, sql, values);
    return true;
}

// Called only after the look-up found a row of the file's date. Its parameters are the key values,
// the file's date, then the full written row, in that order.
bool StructuredWriter::rowHolds(const std::vector<std::size_t>& key, const std::vector<ParamValue>& keyValues,
                                const std::vector<ParamValue>& values)
{
    // The engine compares, so that each value is taken as its column's type, as the write does.
    std::vector<std::string> where;
    for (std::size_t c : key) where.push_back(ident(columns_[c]) + " IS NOT DISTINCT FROM ?");
    where.push_back(ident(kActiveFrom) + " = ?");
    // values holds columns_, then ACTIVE_FROM, then DELETED, in the same order as these
    // conditions.
    for (const std::string& column : columns_) where.push_back(ident(column) + " IS NOT DISTINCT FROM ?");
    where.push_back(ident(kActiveFrom) + " = ?");
    where.push_back(ident(kDeleted) + " = ?");
    // Released at once, a row still waiting for the review is changed by its release.
    if (visible_) where.push_back(ident(kNotVisible) + " = 0");
    // The SQL text depends only on the key columns and visible_, so the statement cache reuses it
    // across entries.
    db::Query& q = statement("SELECT 1 FROM " + ident(historyTable_) + " WHERE " + joined(where, " AND "));
    q.Close();
    int i = 0;
    for (const ParamValue& v : keyValues) q.Params(i++).SetValue(v);  // the key and the file's date
    for (const ParamValue& v : values) q.Params(i++).SetValue(v);     // the row as it is written
    q.ExecQuery();
    const bool holds = !q.Eof();
    q.Close();
    return holds;
}

// Version rows are keyed by the upper-cased file name and the date as eight digits.
bool StructuredWriter::versionRecorded(const TAbdataFileClass& file)
{
    db::Query& q = statement("SELECT 1 FROM H_ABDATA_VERSION WHERE ABDATA_FILE = ? AND VALID_DATE = ?");
    q.Close();
    q.Params(0).SetString(base::AnsiUpperCase(file.FileName));
    q.Params(1).SetString(withoutDashes(file.ValidFrom));
    q.ExecQuery();
    const bool recorded = !q.Eof();
    q.Close();
    return recorded;
}

void StructuredWriter::writeVersionRow(const TAbdataFileClass& file)
{
    // Released at once, the row is released (also one that waited). For the review, a new row
    // waits; a row already released stays so: a rejection must not take back what an earlier run
    // released.
    const std::string fileKey = base::AnsiUpperCase(file.FileName);
    // UPDATE OR INSERT releases the version row whether or not it existed. The MERGE inserts a
    // waiting row (NOT_VISIBLE 1) only when none exists and leaves an existing row untouched.
    const std::string dateKey = withoutDashes(file.ValidFrom);
    if (visible_)
        execute(file,
                "UPDATE OR INSERT INTO H_ABDATA_VERSION (ABDATA_FILE, VALID_DATE, NOT_VISIBLE) VALUES (?, ?, 0) "
                "MATCHING (ABDATA_FILE, VALID_DATE)",
                {fileKey, dateKey});
    else
        execute(file,
                "MERGE INTO H_ABDATA_VERSION v USING (SELECT CAST(? AS VARCHAR(252)) F, CAST(? AS VARCHAR(8)) D "
                "FROM RDB$DATABASE) n ON v.ABDATA_FILE = n.F AND v.VALID_DATE = n.D "
                "WHEN NOT MATCHED THEN INSERT (ABDATA_FILE, VALID_DATE, NOT_VISIBLE) VALUES (n.F, n.D, 1)",
                {fileKey, dateKey});
}

// Returns an empty string when the value fits its column, else a message that names the column and
// its limit.
std::string StructuredWriter::misfit(std::size_t item, const ParamValue& value) const
{
    const ColumnType& type = columnTypes_[item];
    constexpr int kSmallint = 7, kInteger = 8, kBigint = 16, kChar = 14, kVarchar = 37;
    // Text is checked only against CHAR and VARCHAR columns of known length, after trailing blanks
    // are dropped: "ab   " fits a column of 2.
    if (const auto* text = std::get_if<std::string>(&value)) {
        if ((type.fieldType == kChar || type.fieldType == kVarchar) && type.charLength > 0 &&
            storedLength(*text) > static_cast<std::size_t>(type.charLength))
            return "der Wert ist " + std::to_string(storedLength(*text)) + " Zeichen lang, die Spalte " +
                   columns_[item] + " fasst höchstens " + std::to_string(type.charLength);
        return {};
    }
    const auto* number = std::get_if<std::int64_t>(&value);
    // Only integers bound for integer columns are range-checked; dates and nulls pass unchecked.
    if (!number || (type.fieldType != kSmallint && type.fieldType != kInteger && type.fieldType != kBigint)) return {};
    std::int64_t limit = type.fieldType == kSmallint  ? 32767
                         : type.fieldType == kInteger ? 2147483647
                                                      : std::numeric_limits<std::int64_t>::max();
    // Each negative scale step divides the limit by ten, since the column stores the value scaled
    // up. Example: SMALLINT with scale -2 allows at most 327.
    for (int s = type.scale; s < 0; ++s) limit /= 10;
    // With scale 0 the lower bound is one lower, so INTEGER takes -2147483648 to 2147483647;
    // scaled columns use a symmetric range.
    if (*number > limit || *number < -limit - (type.scale == 0 ? 1 : 0))
        return "der Wert " + std::to_string(*number) + " ist zu groß für die Spalte " + columns_[item] +
               " (höchstens " + std::to_string(limit) + ")";
    return {};
}

// Runs one parameterised statement. Any failure is wrapped with the statement and its values and
// keeps the SQL code and the lock flag.
void StructuredWriter::execute(const TAbdataFileClass& file, const std::string& sql, const std::vector<ParamValue>& values)
{
    try {
        db::Query& q = statement(sql);
        q.Close();
        for (std::size_t i = 0; i < values.size(); ++i) q.Params(static_cast<int>(i)).SetValue(values[i]);
        q.ExecQuery();
        q.Close();
    } catch (const std::exception& e) {
        throw EAbdataFileClass("Exception performing update on " + file.FileName + kCR + statementText(sql, values) +
                                   kCR + kCR + className(e) + kCR + e.what(),
                               sqlCodeOf(e), lockConflictOf(e));
    }
}

}  // namespace tolva::abdata
