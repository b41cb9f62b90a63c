/*
 * Adapts memory tables and database datasets to one read-only view of column count, column names,
 * row count, cell text, null flags and current row, plus a text lookup. Every view call answers
 * zero, empty, false or -1 while the table is closed, and cells outside the range come back empty
 * or false. Cells are read by position without moving the table's current record. View rows count
 * from 0, while RecNo, TextAt and ValueAt count from 1.
 */
#include "common/forms/DataSetComponents.h"

namespace tolva::forms {

ViewableComponent::ViewableComponent(vcl::Component* owner, const std::string& name) : Component(owner) {
    // An empty name leaves the component unnamed.
    if (!name.empty()) SetName(name);
}

MemTableComponent::MemTableComponent(vcl::Component* owner, const std::string& name) : ViewableComponent(owner, name) {}
// retire() runs in the destructor body, while the Table member still exists.
MemTableComponent::~MemTableComponent() { retire(); }

bool MemTableComponent::LocateText(const std::string& field, const std::string& value) {
    return Table.Locate(field, mem::Value(value));
}

int MemTableComponent::ViewColumnCount() { return Table.Active() ? Table.FieldCount() : 0; }
std::string MemTableComponent::ViewColumnName(int column) { return Table.Fields(column).FieldName(); }
int MemTableComponent::ViewRowCount() { return Table.Active() ? Table.RecordCount() : 0; }

// Read in place: moving the application's table would fire its AfterScroll for every painted cell
// and could not read at all while the table edits.
std::string MemTableComponent::ViewCellText(int row, int column) {
    if (!Table.Active() || row < 0 || row >= Table.RecordCount() || column < 0 || column >= Table.FieldCount())
        return {};
    return Table.TextAt(row + 1, column);
}

bool MemTableComponent::ViewCellIsNull(int row, int column) {
    if (!Table.Active() || row < 0 || row >= Table.RecordCount() || column < 0 || column >= Table.FieldCount())
        return false;
    // A null cell holds std::monostate.
    return std::holds_alternative<std::monostate>(Table.ValueAt(row + 1, column));
}

// Unlike the dataset version, an open but empty table answers RecNo() - 1 here.
int MemTableComponent::ViewCurrentRow() { return Table.Active() ? Table.RecNo() - 1 : -1; }

DataSetComponent::DataSetComponent(vcl::Component* owner, const std::string& name) : ViewableComponent(owner, name) {}
DataSetComponent::~DataSetComponent() { retire(); }

bool DataSetComponent::LocateText(const std::string& field, const std::string& value) {
    if (!DataSet.Active()) return false;
    // Fetches every row first, so RecordCount covers the whole result before the scan.
    DataSet.FetchAll();
    const auto start = DataSet.GetBookmark();
    for (int row = 0; row < DataSet.RecordCount(); ++row) {
        DataSet.GotoBookmark({static_cast<std::size_t>(row)});
        const db::Field f = DataSet.FieldByName(field);
        // A null field never matches, even when value is empty. On a match the cursor stays on the
        // matching row.
        if (!f.IsNull() && f.AsString() == value) return true;
    }
    // Without a match the cursor goes back to where it started.
    DataSet.GotoBookmark(start);
    return false;
}

int DataSetComponent::ViewColumnCount() { return DataSet.Active() ? DataSet.FieldCount() : 0; }
// at() throws for a column outside the column list instead of answering an empty name.
std::string DataSetComponent::ViewColumnName(int column) { return DataSet.Columns().at(static_cast<std::size_t>(column)).name; }

int DataSetComponent::ViewRowCount() {
    if (!DataSet.Active()) return 0;
    // Fetching all rows makes the count complete rather than the rows fetched so far.
    DataSet.FetchAll();
    return DataSet.RecordCount();
}

// Read in place, as for memory tables: no AfterScroll of the application's dataset per cell.
std::string DataSetComponent::ViewCellText(int row, int column) {
    if (!DataSet.Active() || row < 0 || row >= DataSet.RecordCount() || column < 0 || column >= DataSet.FieldCount())
        return {};
    return DataSet.FieldAt(row, column).AsString();
}

bool DataSetComponent::ViewCellIsNull(int row, int column) {
    if (!DataSet.Active() || row < 0 || row >= DataSet.RecordCount() || column < 0 || column >= DataSet.FieldCount())
        return false;
    return DataSet.FieldAt(row, column).IsNull();
}

// -1 when the dataset is closed or empty, otherwise the 0-based current row.
int DataSetComponent::ViewCurrentRow() { return DataSet.Active() && !DataSet.IsEmpty() ? DataSet.RecNo() - 1 : -1; }

}  // namespace tolva::forms
