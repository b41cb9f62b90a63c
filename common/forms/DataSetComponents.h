#pragma once
// Dataset components that windows and data modules own, seen through one browsing interface: the
// memory-table viewer lists them and a grid shows them through DataSetTableModel. Each component
// carries a lifetime object whose destroyed signal lets views drop their references before the
// dataset goes. Thread affinity: GUI thread.
#include <QObject>
#include <string>

#include "platform/db/DataSet.h"
#include "platform/memtable/MemTable.h"
#include "platform/vcl/Component.h"

namespace tolva::forms {

class IViewableDataSet {
public:
    enum class Kind { MemoryTable, Database };

    virtual Kind ViewKind() const = 0;
    virtual std::string ViewName() const = 0;
    virtual bool ViewActive() const = 0;
    virtual void ViewOpen() = 0;
    // The filter text; stored only (nothing here switches filtering on).
    virtual const std::string& Filter() const = 0;
    virtual void SetFilter(const std::string& filter) = 0;
    // Moves to the first row whose field equals the text exactly; false (cursor kept) when none does.
    virtual bool LocateText(const std::string& field, const std::string& value) = 0;

    virtual int ViewColumnCount() = 0;
    virtual std::string ViewColumnName(int column) = 0;
    virtual int ViewRowCount() = 0;
    // The text of a cell; the cursor stays where it was.
    virtual std::string ViewCellText(int row, int column) = 0;
    // 0-based row of the cursor, -1 when there is none.
    virtual int ViewCurrentRow() = 0;

    // Destroyed just before the dataset itself.
    virtual QObject* LifeSignal() = 0;

protected:
    ~IViewableDataSet() = default;
};

// An in-memory table owned by a window or data module.
class MemTableComponent : public vcl::Component, public IViewableDataSet {
public:
    explicit MemTableComponent(vcl::Component* owner, const std::string& name = {});
    ~MemTableComponent() override;

    mem::MemTable Table;
    // Stored only; the table is not re-sorted by it.
    std::string SortFields;

    Kind ViewKind() const override { return Kind::MemoryTable; }
    std::string ViewName() const override { return Name(); }
    bool ViewActive() const override { return Table.Active(); }
    void ViewOpen() override { if (!Table.Active()) Table.Open(); }
    const std::string& Filter() const override { return filter_; }
    void SetFilter(const std::string& filter) override { filter_ = filter; }
    bool LocateText(const std::string& field, const std::string& value) override;
    int ViewColumnCount() override;
    std::string ViewColumnName(int column) override;
    int ViewRowCount() override;
    std::string ViewCellText(int row, int column) override;
    int ViewCurrentRow() override;
    QObject* LifeSignal() override { return &life_; }

private:
    std::string filter_;
    QObject life_;  // last member: destroyed first
};

// A database dataset owned by a window or data module.
class DataSetComponent : public vcl::Component, public IViewableDataSet {
public:
    explicit DataSetComponent(vcl::Component* owner, const std::string& name = {});
    ~DataSetComponent() override;

    db::DataSet DataSet;

    Kind ViewKind() const override { return Kind::Database; }
    std::string ViewName() const override { return Name(); }
    bool ViewActive() const override { return DataSet.Active(); }
    void ViewOpen() override { if (!DataSet.Active()) DataSet.Open(); }
    const std::string& Filter() const override { return filter_; }
    void SetFilter(const std::string& filter) override { filter_ = filter; }
    bool LocateText(const std::string& field, const std::string& value) override;
    int ViewColumnCount() override;
    std::string ViewColumnName(int column) override;
    int ViewRowCount() override;
    std::string ViewCellText(int row, int column) override;
    int ViewCurrentRow() override;
    QObject* LifeSignal() override { return &life_; }

private:
    std::string filter_;
    QObject life_;  // last member: destroyed first
};

}  // namespace tolva::forms
