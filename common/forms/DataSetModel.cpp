#include "common/forms/DataSetModel.h"

namespace tolva::forms {

DataSetTableModel::DataSetTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void DataSetTableModel::SetDataSet(IViewableDataSet* dataSet) {
    beginResetModel();
    QObject::disconnect(watch_);
    dataSet_ = dataSet;
    life_ = dataSet ? dataSet->LifeSignal() : nullptr;
    if (life_) {
        watch_ = connect(life_, &QObject::destroyed, this, [this] {
            beginResetModel();
            dataSet_ = nullptr;
            endResetModel();
        });
    }
    endResetModel();
}

void DataSetTableModel::Refresh() {
    beginResetModel();
    endResetModel();
}

int DataSetTableModel::rowCount(const QModelIndex& parent) const {
    auto* ds = DataSet();
    return parent.isValid() || !ds ? 0 : ds->ViewRowCount();
}

int DataSetTableModel::columnCount(const QModelIndex& parent) const {
    auto* ds = DataSet();
    return parent.isValid() || !ds ? 0 : ds->ViewColumnCount();
}

QVariant DataSetTableModel::data(const QModelIndex& index, int role) const {
    auto* ds = DataSet();
    if (!ds || !index.isValid() || role != Qt::DisplayRole) return {};
    if (index.row() >= ds->ViewRowCount() || index.column() >= ds->ViewColumnCount()) return {};
    return QString::fromStdString(ds->ViewCellText(index.row(), index.column()));
}

QVariant DataSetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    auto* ds = DataSet();
    if (role != Qt::DisplayRole || !ds) return {};
    if (orientation == Qt::Horizontal) {
        if (section >= ds->ViewColumnCount()) return {};
        return QString::fromStdString(ds->ViewColumnName(section));
    }
    return section + 1;
}

}  // namespace tolva::forms
