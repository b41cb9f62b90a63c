#pragma once
// Writes a structured data file that was read and found consistent into its history table
// H_ABDATA_<NAME>, where every version of a record is a row of its own (ACTIVE_FROM, DELETED).
//
// Each record entry, in file order, becomes one row valid from the file's date: the newest row of
// its key up to that date is looked up (on the write transaction, so earlier entries of the file
// are seen), the fields the entry does not carry are taken from it, and the row is written with
// UPDATE OR INSERT matching the key and ACTIVE_FROM. A delete entry writes the row with DELETED 1;
// an entry of the file's own date changes that row. Values are paired with columns by field
// number and bound as parameters; names from Tarvex.ini are checked against the database's
// metadata and quoted. An entry that cannot be written (a repeated field, no fields, a key not
// carried whole, a required field without value, a delete of a key without rows, an update of an
// unknown key that carries nothing but the key) is counted and reported, never dropped silently.
//
// Visible: rows go straight into H_ABDATA_<NAME> with NOT_VISIBLE 0 and the version row with
// NOT_VISIBLE 0; otherwise they go through ABDATA_<NAME> (the database keeps them for the review)
// and the version row carries NOT_VISIBLE 1.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Query.h"
#include "tarvex/abdata/StructuredImport.h"
#include "tarvex/abdata/StructuredReader.h"

namespace tolva::abdata {

struct TUniqueIndex {
    std::string IndexName;
    std::vector<std::string> FieldNames;
    int FieldCount = 0;
};

// The format code of a structure's Format: its first "/"-separated part (the definition's field
// 05), trimmed and upper-cased.
std::string FormatCode(const std::string& format);
// A record line's value as the parameter its format asks for: "NU1" an integer, "MPG" a decimal
// text with "X" as the decimal mark (bound as "." text), "DT8" a date "yyyymmdd"; an empty value of
// these is NULL. Any other format (codes beginning with "F" among them) and a line without
// structure: the text as read. Throws EAbdataFileClass (German: line, field, value) for a value
// that does not convert.
db::ParamValue BindValue(const TItemLineClass& line);

// Rolls back what the transaction has not committed, when it is active; a failing rollback is
// swallowed, as the failure that led here is what the caller raises. Over a connection known to
// be lost nothing is sent: the database is let go of on this side (the server has rolled back
// already, and a request now may wait for an answer that never comes).
void RollbackUncommitted(db::Transaction& transaction) noexcept;

class StructuredWriter {
public:
    // Finds H_ABDATA_<name> (and ABDATA_<name> when not visible) and the structure's columns in
    // the metadata and reads the unique indexes of H_ABDATA_<name>. Throws EAbdataFileClass for a
    // missing table or column, a table without unique index and an index without fields.
    StructuredWriter(db::Database& database, db::Transaction& transaction, StructuredProgress* progress,
                     const std::string& name, const TStructureList& structure, bool visible);
    ~StructuredWriter();
    StructuredWriter(const StructuredWriter&) = delete;
    StructuredWriter& operator=(const StructuredWriter&) = delete;

    const std::vector<TUniqueIndex>& UniqueIndexes() const { return uniqueIndexes_; }

    // Writes the records (read once more from the file, one at a time) and then the version row,
    // all in the write transaction, which the caller commits; counts go to `result`. Any failure
    // rolls the file's work back. A value that does not fit its column is raised as
    // EAbdataFileRefused; a row held by another connection as EAbdataFileClass with
    // lockConflict(); anything else as EAbdataFileClass "Exception saving records ...".
    void SaveToDatabase(TAbdataFileClass& file, StructuredFileResult& result);

private:
    void readMetadata(const std::string& name);
    db::Query& statement(const std::string& sql);
    void saveEntries(TAbdataFileClass& file, StructuredFileResult& result);
    // False (with the reason) when the entry is skipped; `ignored` gets its lines that no field
    // takes; `changed` whether the write changes the table.
    bool saveEntry(const TAbdataFileClass& file, const TItemEntryClass& entry, std::string& reason,
                   std::vector<std::string>& ignored, bool& changed);
    // The file refused for an entry that could not be written.
    EAbdataFileRefused refusal(const TAbdataFileClass& file, const TItemEntryClass& entry, const std::exception& e) const;
    // Why a value cannot go into structure item `item`'s column (German); empty when it fits.
    std::string misfit(std::size_t item, const db::ParamValue& value) const;
    // Whether the row of the key (`keyValues`: its values and the file's date) holds `values`
    // (every column, ACTIVE_FROM and DELETED, as the write gives them).
    bool rowHolds(const std::vector<std::size_t>& key, const std::vector<db::ParamValue>& keyValues,
                  const std::vector<db::ParamValue>& values);
    // Whether the file's version row is there already: the file is being taken again.
    bool versionRecorded(const TAbdataFileClass& file);
    void writeVersionRow(const TAbdataFileClass& file);
    void execute(const TAbdataFileClass& file, const std::string& sql, const std::vector<db::ParamValue>& values);

    db::Database& database_;
    db::Transaction& transaction_;
    StructuredProgress* progress_;
    const TStructureList& structure_;
    bool visible_;
    std::string historyTable_;          // stored names
    std::string writeTable_;            // H_ABDATA_<name> or ABDATA_<name>
    std::vector<std::string> columns_;  // stored column name of each structure item
    struct ColumnType {
        int fieldType = 0;   // RDB$FIELD_TYPE
        int scale = 0;       // RDB$FIELD_SCALE
        int charLength = 0;  // RDB$CHARACTER_LENGTH of a text column
    };
    std::vector<ColumnType> columnTypes_;  // of columns_, in the table written
    std::vector<TUniqueIndex> uniqueIndexes_;
    std::vector<std::string> matching_;  // MATCHING columns of the write
    std::vector<std::size_t> keyColumns_;  // structure items of matching_ (all but ACTIVE_FROM)
    std::map<std::string, std::unique_ptr<db::Query>> statements_;
};

}  // namespace tolva::abdata
