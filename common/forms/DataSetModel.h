#pragma once
// A table model over a browsable dataset for the grids: one column per field, one row per record.
// It holds the dataset weakly: when the dataset is destroyed the model becomes empty.
#include <QAbstractTableModel>
#include <QPointer>

#include "common/forms/DataSetComponents.h"

namespace tolva::forms {

class DataSetTableModel : public QAbstractTableModel {
public:
    explicit DataSetTableModel(QObject* parent = nullptr);

    // The dataset shown (the data source's DataSet); nullptr when none or when it was destroyed.
    IViewableDataSet* DataSet() const { return life_ ? dataSet_ : nullptr; }
    void SetDataSet(IViewableDataSet* dataSet);
    // Reads the dataset again (after it was opened, re-indexed or changed).
    void Refresh();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    IViewableDataSet* dataSet_ = nullptr;
    QPointer<QObject> life_;
    QMetaObject::Connection watch_;
};

}  // namespace tolva::forms
