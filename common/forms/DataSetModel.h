#pragma once
// A read-only table model for the grids: one column per field, one row per record. It shows either
// a browsable dataset live, held weakly (when the dataset is destroyed the model becomes empty), or
// a copy of a database dataset's rows taken when loaded, for a grid that must keep showing what it
// showed while its dataset moves on or closes.
#include <QAbstractTableModel>
#include <QPointer>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/forms/DataSetComponents.h"

namespace tolva::forms {

// The rows of an open dataset, copied: NULL stays apart from an empty text.
class DataSetRowsCopy final : public IDataSetRows {
public:
    DataSetRowsCopy() = default;
    // Fetches every row of the dataset (none when it is closed) and puts its cursor back.
    explicit DataSetRowsCopy(db::DataSet& dataSet);

    int ViewColumnCount() override { return static_cast<int>(names_.size()); }
    std::string ViewColumnName(int column) override { return names_.at(static_cast<std::size_t>(column)); }
    int ViewRowCount() override { return static_cast<int>(rows_.size()); }
    std::string ViewCellText(int row, int column) override;
    bool ViewCellIsNull(int row, int column) override;

private:
    std::vector<std::string> names_;
    std::vector<std::vector<std::optional<std::string>>> rows_;
};

class DataSetTableModel : public QAbstractTableModel {
public:
    explicit DataSetTableModel(QObject* parent = nullptr);
    ~DataSetTableModel() override;

    // The dataset shown live (the data source's DataSet); nullptr when none, when it was destroyed
    // or when the model shows a copy.
    IViewableDataSet* DataSet() const { return life_ ? dataSet_ : nullptr; }
    void SetDataSet(IViewableDataSet* dataSet);
    // Shows a copy of the dataset's rows (an empty grid when it is closed).
    void Load(db::DataSet& dataSet);
    // Reads the dataset again (after it was opened, re-indexed or changed).
    void Refresh();

    // A column title other than the field's name, until the next SetDataSet or Load; a column the
    // model does not have is left alone.
    void SetTitle(int column, const QString& title);
    // Row numbers from 1 in the vertical header (the default); without them its sections are blank.
    void SetRowNumbers(bool shown) { rowNumbers_ = shown; }
    // What a NULL cell shows, greyed (empty by default: a blank cell, as for an empty text); a
    // viewer that must tell the two apart sets a marker.
    void SetNullText(const QString& text) { nullText_ = text; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    IDataSetRows* rows() const;
    void forget();

    IViewableDataSet* dataSet_ = nullptr;
    QPointer<QObject> life_;
    QMetaObject::Connection watch_;
    std::unique_ptr<DataSetRowsCopy> copy_;
    std::map<int, QString> titles_;
    bool rowNumbers_ = true;
    QString nullText_;
};

}  // namespace tolva::forms
