/*
 * Implements a Qt table model that shows an open dataset's rows straight from the dataset. It
 * counts only the rows the dataset has already fetched and pulls more through the dataset's own
 * cursor, kBatch at a time. Show and Clear reset the model, and canFetchMore and fetchMore let the
 * view grow it as it scrolls. fetch is the only code that moves the cursor. rows_ is what the view
 * sees, and complete_ stops any further fetching once the cursor has reached the end.
 */
#include "tarvex/review/FetchedRowsModel.h"

#include "platform/db/DataSet.h"

namespace tolva::tarvex {

FetchedRowsModel::FetchedRowsModel(QObject* parent) : QAbstractTableModel(parent) {}

void FetchedRowsModel::Show(db::DataSet& dataSet)
{
    beginResetModel();
    // A closed dataset is treated as none at all, so rowCount, columnCount and data all come back
    // empty and complete_ becomes true.
    dataSet_ = dataSet.Active() ? &dataSet : nullptr;
    rows_ = dataSet_ ? dataSet.RecordCount() : 0;
    complete_ = !dataSet_;
    // Fills the first view up to one batch: with 10 rows already fetched it asks for 246 more, and
    // with 300 fetched it asks for none.
    if (dataSet_ && rows_ < kBatch)
        rows_ += fetch(kBatch - rows_);
    endResetModel();
}

void FetchedRowsModel::Clear()
{
    beginResetModel();
    dataSet_ = nullptr;
    rows_ = 0;
    complete_ = true;
    endResetModel();
}

int FetchedRowsModel::fetch(int count)
{
    if (complete_ || count <= 0)
        return 0;
    const int before = dataSet_->RecordCount();
    if (before == 0) {
        // An empty dataset has fetched its first row on opening when there was one.
        complete_ = true;
        return 0;
    }
    // Next past the last row fetched reads the next one from the server; the cursor goes back.
    const db::DataSet::Bookmark position = dataSet_->GetBookmark();
    // Bookmark before-1 is the last fetched row, so each Next steps one past the fetched end; with
    // 256 fetched and count 256 it reads rows 257 onward until Eof.
    dataSet_->GotoBookmark({static_cast<std::size_t>(before - 1)});
    for (int i = 0; i < count; ++i) {
        dataSet_->Next();
        if (dataSet_->Eof()) {
            complete_ = true;
            break;
        }
    }
    // Restores the cursor so the caller finds it where it was, as Show promises.
    dataSet_->GotoBookmark(position);
    // Returns the growth of RecordCount, not the loop count, because the Next that reaches Eof
    // brings no row.
    return dataSet_->RecordCount() - before;
}

bool FetchedRowsModel::canFetchMore(const QModelIndex& parent) const { return !parent.isValid() && !complete_; }

void FetchedRowsModel::fetchMore(const QModelIndex& parent)
{
    if (parent.isValid() || complete_)
        return;
    const int before = dataSet_->RecordCount();
    const int more = fetch(kBatch);
    if (more == 0)
        return;
    // The new rows are before to before+more-1: with 256 fetched and 256 more, rows 256 to 511.
    beginInsertRows({}, before, before + more - 1);
    rows_ = before + more;
    endInsertRows();
}

int FetchedRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int FetchedRowsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !dataSet_ ? 0 : dataSet_->FieldCount();
}

QVariant FetchedRowsModel::data(const QModelIndex& index, int role) const
{
    if (!dataSet_ || !index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    if (index.row() >= rows_ || index.column() >= dataSet_->FieldCount())
        return {};
    const db::Field field = dataSet_->FieldAt(index.row(), index.column());
    // NULL stays apart from an empty text for whoever edits; the grid shows both blank.
    if (field.IsNull())
        return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
    return QString::fromStdString(field.AsString());
}

QVariant FetchedRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || !dataSet_ || orientation != Qt::Horizontal || section >= dataSet_->FieldCount())
        return {};
    return QString::fromStdString(dataSet_->Columns().at(static_cast<std::size_t>(section)).name);
}

}  // namespace tolva::tarvex
