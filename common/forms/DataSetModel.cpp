/*
 * Implements the copied row set and the table model. The model reads every cell through rows(),
 * which returns the copy when Load made one and otherwise the live dataset. Every change of source
 * runs forget inside a beginResetModel/endResetModel pair, so attached views query everything
 * again from the new source.
 */
#include "common/forms/DataSetModel.h"

#include <QColor>

namespace tolva::forms {

DataSetRowsCopy::DataSetRowsCopy(db::DataSet& dataSet) {
    // A closed dataset leaves both vectors empty, so the copy reports zero columns and zero rows.
    if (!dataSet.Active()) return;
    dataSet.FetchAll();
    for (const auto& column : dataSet.Columns()) names_.push_back(column.name);
    const db::DataSet::Bookmark position = dataSet.GetBookmark();
    // The loop ends by the Eof break, not by its condition: with three rows it copies rows 1, 2
    // and 3, and the Next after row 3 sets Eof.
    for (dataSet.First(); !dataSet.IsEmpty();) {
        std::vector<std::optional<std::string>> row;
        for (int i = 0; i < dataSet.FieldCount(); ++i) {
            const db::Field field = dataSet.Fields(i);
            row.push_back(field.IsNull() ? std::nullopt : std::optional<std::string>(field.AsString()));
        }
        rows_.push_back(std::move(row));
        dataSet.Next();
        if (dataSet.Eof()) break;
    }
    if (!dataSet.IsEmpty()) dataSet.GotoBookmark(position);
}

std::string DataSetRowsCopy::ViewCellText(int row, int column) {
    const auto& cell = rows_.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column));
    return cell ? *cell : std::string();
}

bool DataSetRowsCopy::ViewCellIsNull(int row, int column) {
    return !rows_.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column));
}

DataSetTableModel::DataSetTableModel(QObject* parent) : QAbstractTableModel(parent) {}
DataSetTableModel::~DataSetTableModel() = default;

void DataSetTableModel::forget() {
    // Disconnecting first keeps the old lifetime object's destroyed signal from resetting the
    // model after it has moved to another source.
    QObject::disconnect(watch_);
    dataSet_ = nullptr;
    life_ = nullptr;
    copy_.reset();
    titles_.clear();
}

void DataSetTableModel::SetDataSet(IViewableDataSet* dataSet) {
    beginResetModel();
    forget();
    dataSet_ = dataSet;
    life_ = dataSet ? dataSet->LifeSignal() : nullptr;
    if (life_) {
        // Once the lifetime object is gone, life_ reads as null and DataSet() yields nullptr. The
        // handler wraps this in a reset so views query again instead of keeping counts of a
        // dataset that no longer exists.
        watch_ = connect(life_, &QObject::destroyed, this, [this] {
            beginResetModel();
            dataSet_ = nullptr;
            endResetModel();
        });
    }
    endResetModel();
}

void DataSetTableModel::Load(db::DataSet& dataSet) {
    beginResetModel();
    forget();
    // The copy is taken inside the reset, after forget dropped any live dataset, so rows() finds
    // only the copy.
    copy_ = std::make_unique<DataSetRowsCopy>(dataSet);
    endResetModel();
}

void DataSetTableModel::Refresh() {
    // An empty reset pair is enough: views then ask rowCount, columnCount and data again from the
    // current source.
    beginResetModel();
    endResetModel();
}

void DataSetTableModel::SetTitle(int column, const QString& title) {
    if (column < 0 || column >= columnCount()) return;
    titles_[column] = title;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

IDataSetRows* DataSetTableModel::rows() const {
    if (copy_) return copy_.get();
    return DataSet();
}

int DataSetTableModel::rowCount(const QModelIndex& parent) const {
    auto* rs = rows();
    return parent.isValid() || !rs ? 0 : rs->ViewRowCount();
}

int DataSetTableModel::columnCount(const QModelIndex& parent) const {
    auto* rs = rows();
    return parent.isValid() || !rs ? 0 : rs->ViewColumnCount();
}

QVariant DataSetTableModel::data(const QModelIndex& index, int role) const {
    auto* rs = rows();
    const bool wanted = role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ForegroundRole;
    if (!rs || !index.isValid() || !wanted) return {};
    // The live dataset's counts can change between a reset and a view's query, so the index is
    // checked again here.
    if (index.row() >= rs->ViewRowCount() || index.column() >= rs->ViewColumnCount()) return {};
    const bool null = rs->ViewCellIsNull(index.row(), index.column());
    // Grey is given only when a NULL marker is shown; with an empty marker a NULL cell looks like
    // an empty text.
    if (role == Qt::ForegroundRole) return null && !nullText_.isEmpty() ? QVariant(QColor(Qt::gray)) : QVariant();
    if (null) return role == Qt::DisplayRole ? QVariant(nullText_) : QVariant();
    return QString::fromStdString(rs->ViewCellText(index.row(), index.column()));
}

QVariant DataSetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    auto* rs = rows();
    if (role != Qt::DisplayRole || !rs) return {};
    if (orientation == Qt::Horizontal) {
        if (section >= rs->ViewColumnCount()) return {};
        const auto title = titles_.find(section);
        return title != titles_.end() ? title->second : QString::fromStdString(rs->ViewColumnName(section));
    }
    return rowNumbers_ ? QVariant(section + 1) : QVariant();
}

}  // namespace tolva::forms
