#pragma once
// Writes the parsed records of the nine ABDATA kinds into the ABDATA_* tables (and, when the
// changes are taken over at once, the inserts into H_ABDATA_*), one committed transaction per
// record, on the update window's main connection.
//
// Package sizes (PGR2_APO) are rows of (PZN, TYP): every look-up matches both, and a record without
// TYP (a delete carries the PZN only) applies to each TYP the package has.
//
// Values are bound as parameters; each statement text is prepared once and reused for every record
// until the connection is lost. A lost connection (SQLCODE -902) during a record reconnects and
// repeats the whole record, at most 10 times; the 11th loss is raised. Any other error rolls the
// record back and is raised; records written before it stay committed.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/db/Query.h"
#include "tarvex/abdata/AbdataRecordSink.h"
#include "tarvex/abdata/UpdateServices.h"

namespace tolva::abdata {

// Take-over rewrite of an insert statement: the first "INTO ABDATA" becomes "INTO H_ABDATA", the
// first ") VALUES" ",NOT_VISIBLE) VALUES" and the first ") MATCHING" ", 0) MATCHING", each found
// regardless of case. A text that already contains ",NOT_VISIBLE" is returned unchanged.
std::string TakeOverInsert(const std::string& sql);

class TAbdataTableWriter : public AbdataRecordSink {
public:
    explicit TAbdataTableWriter(UpdateServices& services);
    ~TAbdataTableWriter() override;

    void WriteAbdataRecord(AbdataKind kind, AbdataOperation operation, const TAbdataRecords& records,
                           base::DateTime fileDate) override;

    // The window's ProType expansion, through its list.
    std::string ExpandProTypes(const std::string& text);

    // Drops the prepared statements (e.g. before the window reconnects the database itself).
    void ReleaseStatements() noexcept;

    // With a whole-file transaction the writer commits nothing: the caller commits the file with its
    // version row or rolls it back, so that a failed file leaves none of its records. A lost
    // connection then passes on at once (the caller repeats the whole file); any other error rolls
    // the transaction back and passes on.
    void SetWholeFileTransaction(bool whole) { wholeFile_ = whole; }

    // Updates and deletes whose key has no row write nothing; each is noted here ("PGR2_APO update
    // PZN 123 TYP 2", "LAE_APO delete LAE_APO_KEY X") until cleared, so that the run can count and
    // show them.
    const std::vector<std::string>& UnknownKeys() const { return unknownKeys_; }
    void ClearUnknownKeys() { unknownKeys_.clear(); }

    // How many statements were prepared since construction; a reused statement is not counted.
    int PrepareCount() const { return prepareCount_; }

private:
    struct Bound;
    class Flow;
    friend class Flow;

    db::Query& statement(const std::string& sql);
    // Runs one statement with positional values; a select is read from its first row.
    db::Query& execute(const std::string& sql, std::vector<db::ParamValue> values);
    // The same with `bind` setting the statement's `count` values; `values` gives them as a list
    // for the dump of a statement that fails before they are set.
    template <typename Bind, typename Values>
    db::Query& run(const std::string& sql, std::size_t count, Bind&& bind, Values&& values);
    static void copyKind(AbdataKind kind, const TAbdataRecords& from, TAbdataRecords& to);
    void expandRecords(AbdataKind kind, TAbdataRecords& records, base::DateTime fileDate);
    std::string statementDump() const;

    UpdateServices& services_;
    std::unordered_map<std::string, std::unique_ptr<db::Query>> statements_;
    std::unordered_map<std::string, std::string> takeOverTexts_;  // insert text -> its take-over form
    // The last statement's text: the prepared statement's own while it is kept, else a copy.
    const std::string& lastSql() const { return lastSqlRef_ ? *lastSqlRef_ : lastSql_; }
    const std::string* lastSqlRef_ = nullptr;
    std::string lastSql_;
    // The last statement's values: in lastQuery_ once set on it (texts are not copied again),
    // else here.
    db::Query* lastQuery_ = nullptr;
    std::vector<db::ParamValue> lastValues_;
    int prepareCount_ = 0;
    bool wholeFile_ = false;
    std::vector<std::string> unknownKeys_;
    TAbdataRecords work_;  // the record being written; its texts keep their room
    std::unique_ptr<Bound> bound_;
};

}  // namespace tolva::abdata
