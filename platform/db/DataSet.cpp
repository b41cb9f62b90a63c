/*
 * Wraps a Query as a browsable result set. Open executes the statement and copies its first row
 * into rows_, and navigation fetches later rows one at a time through fetchOne, copying each row
 * buffer and its blob bytes so earlier rows stay readable. current_, bof_ and eof_ hold the
 * position, and Close and each setter reset them. Fields built over a kept row read their blobs
 * back through blobBytes. Hooks run around opening, closing and scrolling, and observers are told
 * after each open or close.
 */
#include "platform/db/DataSet.h"

#include "platform/db/DbError.h"
#include "platform/db/SqlParams.h"

namespace tolva::db {

DataSet::DataSet(Database* database, Transaction* transaction) : query_(database, transaction)
{
    query_.AutoStartTransaction = true;
}

DataSet::~DataSet()
{
    Close();
}

void DataSet::SetDatabase(Database* database)
{
    // Closing first drops the cursor and the kept rows, which belong to the old connection.
    Close();
    query_.SetDatabase(database);
}

void DataSet::SetTransaction(Transaction* transaction)
{
    Close();
    query_.SetTransaction(transaction);
}

void DataSet::SetSelectSQL(std::string sql)
{
    Close();
    query_.SetSQL(std::move(sql));
}

void DataSet::SetActive(bool active)
{
    if (active)
        Open();
    else
        Close();
}

void DataSet::Open()
{
    if (active_)
        return;
    if (BeforeOpen)
        BeforeOpen(*this);
    query_.GoToFirstRecordOnExecute = true;
    query_.ExecQuery();
    // A statement with no cursor ran but gave no rows to browse; the query is closed before the
    // throw so it is not left open.
    if (!query_.cursor_) {
        query_.Close();
        throw DbUsageError("DataSet needs a statement that returns rows: " + query_.SQL());
    }
    columns_ = query_.Columns();
    rows_.clear();
    // Only the first row is fetched here; Next, Last and FetchAll fetch the rest on demand.
    if (!query_.Eof())
        fetchOne();
    current_ = 0;
    active_ = true;
    bof_ = true;
    // Eof is true right after opening only when there are no rows, so an empty set has both flags
    // true.
    eof_ = rows_.empty();
    if (AfterOpen)
        AfterOpen(*this);
    dataChanged();
}

int DataSet::AddObserver(Observer observer)
{
    const int id = nextObserver_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void DataSet::RemoveObserver(int id)
{
    observers_.erase(id);
}

void DataSet::dataChanged() noexcept
{
    // The ids are copied first so an observer may add or remove observers while it runs. A removed
    // one is skipped by the find, and one added during the loop waits for the next change. Each
    // observer is copied before the call, so removing itself does not destroy the function it is
    // running.
    std::vector<int> ids;
    for (const auto& entry : observers_)
        ids.push_back(entry.first);
    for (int id : ids) {
        const auto found = observers_.find(id);
        if (found == observers_.end())
            continue;
        try {
            Observer observer = found->second;
            observer(*this);
        } catch (...) {
        }
    }
}

void DataSet::Close() noexcept
{
    // Returning early means no hooks or notifications run, so the destructor and setters may call
    // Close on a set that is already closed.
    if (!active_)
        return;
    if (BeforeClose) {
        try {
            BeforeClose(*this);
        } catch (...) {
            // A close hook must not keep the dataset open.
        }
    }
    query_.Close();
    rows_.clear();
    current_ = 0;
    active_ = false;
    eof_ = bof_ = true;
    dataChanged();
}

// Copies the query's current row (with its blobs, whose ids die with the transaction) and moves
// the cursor on. Returns false when the cursor had no row.
bool DataSet::fetchOne()
{
    // Once the query is no longer open, fetching stops and the rows already kept stay as they are.
    if (!query_.Open() || query_.Eof())
        return false;
    Row row;
    row.buffer = query_.row_;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i].type != sqltype::Blob)
            continue;
        // A Field over the copied buffer tells whether the blob is null. Only non-null blobs are
        // read, so a null one has no entry in blobs.
        const Field field(columns_[i], static_cast<int>(i), row.buffer.data(), *this);
        if (!field.IsNull())
            row.blobs[static_cast<int>(i)] = query_.blobBytes(static_cast<int>(i), row.buffer.data());
    }
    rows_.push_back(std::move(row));
    query_.Next();
    return true;
}

void DataSet::First()
{
    if (!active_)
        throw DbUsageError("DataSet is not open");
    current_ = 0;
    bof_ = true;
    eof_ = rows_.empty();
    scrolled();
}

void DataSet::Next()
{
    if (!active_)
        throw DbUsageError("DataSet is not open");
    // Rows already kept are used first, and a fetch happens only from the last kept row. For
    // example, with 3 rows kept and current_ at 2, a failed fetchOne leaves current_ at 2 and sets
    // eof_.
    if (current_ + 1 < rows_.size() || fetchOne()) {
        ++current_;
        bof_ = false;
    } else {
        eof_ = true;
    }
    scrolled();
}

void DataSet::Prior()
{
    if (!active_)
        throw DbUsageError("DataSet is not open");
    if (current_ > 0) {
        --current_;
        eof_ = false;
    } else {
        // The first row stays current, so the set is no longer past its end.
        bof_ = true;
        eof_ = rows_.empty();
    }
    scrolled();
}

void DataSet::FetchAll()
{
    if (!active_)
        throw DbUsageError("DataSet is not open");
    while (fetchOne()) {
    }
}

void DataSet::Last()
{
    FetchAll();
    // With no rows current_ stays 0, and with one row bof_ stays true because the first row is
    // also the last.
    current_ = rows_.empty() ? 0 : rows_.size() - 1;
    eof_ = true;
    bof_ = rows_.size() <= 1;
    scrolled();
}

void DataSet::GotoBookmark(const Bookmark& bookmark)
{
    // Only the range is checked, so any index below RecordCount is accepted.
    if (!active_ || bookmark.row >= rows_.size())
        throw DbUsageError("Bookmark does not point at a row of this dataset");
    current_ = bookmark.row;
    eof_ = false;
    bof_ = false;
    scrolled();
}

void DataSet::scrolled()
{
    if (AfterScroll)
        AfterScroll(*this);
}

Field DataSet::FieldAt(int row, int index) const
{
    if (!active_ || row < 0 || static_cast<std::size_t>(row) >= rows_.size())
        throw DbUsageError("Row " + std::to_string(row) + " has not been fetched: " + query_.SQL());
    if (index < 0 || index >= FieldCount())
        throw DbUsageError("Field index " + std::to_string(index) + " is out of range");
    return Field(columns_[static_cast<std::size_t>(index)], index, rows_[static_cast<std::size_t>(row)].buffer.data(),
                 *this);
}

const DataSet::Row& DataSet::currentRow() const
{
    if (!active_ || rows_.empty())
        throw DbUsageError("DataSet has no current row: " + query_.SQL());
    return rows_[current_];
}

Field DataSet::Fields(int index) const
{
    const Row& row = currentRow();
    if (index < 0 || index >= FieldCount())
        throw DbUsageError("Field index " + std::to_string(index) + " is out of range");
    return Field(columns_[static_cast<std::size_t>(index)], index, row.buffer.data(), *this);
}

Field DataSet::FieldByName(const std::string& name) const
{
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (sameName(columns_[i].name, name))
            return Fields(static_cast<int>(i));
    throw DbUsageError("Field \"" + name + "\" not found in: " + query_.SQL());
}

std::string DataSet::blobBytes(int column, const unsigned char* row) const
{
    // Fields are handed out for the current row, so that one is looked at first.
    auto lookup = [&](const Row& candidate) {
        const auto found = candidate.blobs.find(column);
        return found == candidate.blobs.end() ? std::string() : found->second;
    };
    // When the address matches no kept row, or the column has no blob entry, an empty string is
    // returned.
    if (current_ < rows_.size() && rows_[current_].buffer.data() == row)
        return lookup(rows_[current_]);
    for (const Row& candidate : rows_)
        if (candidate.buffer.data() == row) {
            const auto found = candidate.blobs.find(column);
            return found == candidate.blobs.end() ? std::string() : found->second;
        }
    return {};
}

}  // namespace tolva::db
