#pragma once
// A read-only, browsable result set: rows are fetched on demand and kept, so the program can move
// back and forth (First, Next, Prior, Last) and return to a bookmark. Fields are in column order.
//
// Delphi-style navigation: Eof becomes true when Next is called on the last row (the row stays
// current); on an empty dataset Eof and Bof are both true. Rows already fetched stay readable after
// the transaction ends; fetching further rows then stops.
#include "platform/db/Field.h"
#include "platform/db/Query.h"

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tolva::db {

class DataSet : private detail::BlobSource {
public:
    explicit DataSet(Database* database = nullptr, Transaction* transaction = nullptr);
    ~DataSet();
    DataSet(const DataSet&) = delete;
    DataSet& operator=(const DataSet&) = delete;

    void SetDatabase(Database* database);
    void SetTransaction(Transaction* transaction);
    Transaction* GetTransaction() const { return query_.GetTransaction(); }

    const std::string& SelectSQL() const { return query_.SQL(); }
    void SetSelectSQL(std::string sql);  // closes
    void SetParamCheck(bool on) { query_.SetParamCheck(on); }
    // Opening (or preparing for parameters) starts the transaction when it is not active. On by default.
    bool AutoStartTransaction() const { return query_.AutoStartTransaction; }
    void SetAutoStartTransaction(bool on) { query_.AutoStartTransaction = on; }
    Param ParamByName(const std::string& name) { return query_.ParamByName(name); }
    Param Params(int index) { return query_.Params(index); }

    void Open();
    void Close() noexcept;
    bool Active() const { return active_; }
    void SetActive(bool active);

    void First();
    void Next();
    void Prior();
    void Last();  // fetches every row
    void FetchAll();
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    bool IsEmpty() const { return rows_.empty(); }
    // Rows fetched so far (all rows after Last or FetchAll).
    int RecordCount() const { return static_cast<int>(rows_.size()); }
    // 1-based number of the current row; 0 when empty.
    int RecNo() const { return rows_.empty() ? 0 : static_cast<int>(current_) + 1; }

    struct Bookmark {
        std::size_t row = 0;
    };
    Bookmark GetBookmark() const { return {current_}; }
    void GotoBookmark(const Bookmark& bookmark);

    int FieldCount() const { return static_cast<int>(columns_.size()); }
    const std::vector<Column>& Columns() const { return columns_; }
    Field Fields(int index) const;
    Field FieldByName(const std::string& name) const;

    std::function<void(DataSet&)> BeforeOpen;
    std::function<void(DataSet&)> AfterOpen;
    std::function<void(DataSet&)> BeforeClose;
    // Called after First, Next, Prior, Last and GotoBookmark.
    std::function<void(DataSet&)> AfterScroll;

    // Bound controls: told after the dataset opened or closed (its rows are new or gone). An
    // observer's failure does not undo the open or close.
    using Observer = std::function<void(DataSet&)>;
    int AddObserver(Observer observer);
    void RemoveObserver(int id);

    // A field of a fetched row (0-based) without moving the cursor, for views that show every row.
    Field FieldAt(int row, int index) const;

    // The statement behind the dataset, for its hooks (BeforeExecute, OnExecuteError).
    Query& Statement() { return query_; }

private:
    struct Row {
        std::vector<unsigned char> buffer;
        std::map<int, std::string> blobs;  // raw blob bytes by column
    };

    std::string blobBytes(int column, const unsigned char* row) const override;
    bool fetchOne();
    const Row& currentRow() const;
    void scrolled();
    void dataChanged() noexcept;

    Query query_;
    std::vector<Column> columns_;
    std::vector<Row> rows_;
    std::size_t current_ = 0;
    bool active_ = false;
    bool eof_ = true;
    bool bof_ = true;
    std::map<int, Observer> observers_;
    int nextObserver_ = 1;
};

}  // namespace tolva::db
