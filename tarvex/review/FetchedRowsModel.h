#pragma once
// The review's records grid: the rows of an open dataset shown from the dataset itself, fetched
// from the server as the grid scrolls toward them. The dataset is the only copy of a row, and a
// large run's records cost memory only as far as the operator looks: opening the review fetches
// one batch, whatever the run's size. GUI thread.
#include <QAbstractTableModel>

namespace tolva::db {
class DataSet;
}

namespace tolva::tarvex {

class FetchedRowsModel : public QAbstractTableModel {
public:
    // Rows fetched at a time: when a dataset is shown, and each time the grid reaches the end.
    static constexpr int kBatch = 256;

    explicit FetchedRowsModel(QObject* parent = nullptr);

    // Shows `dataSet` (an empty grid when it is closed); the dataset must stay alive and open
    // until the next Show or Clear. Its cursor is left where it was.
    void Show(db::DataSet& dataSet);
    void Clear();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    // Fetches up to `count` more rows into the dataset; returns how many came.
    int fetch(int count);

    db::DataSet* dataSet_ = nullptr;
    int rows_ = 0;         // rows of the dataset the grid shows
    bool complete_ = true;  // the dataset holds every row of its statement
};

}  // namespace tolva::tarvex
