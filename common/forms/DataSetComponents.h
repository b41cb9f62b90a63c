#pragma once
// Dataset components that windows and data modules own, seen through one browsing interface: the
// memory-table viewer lists them and a grid shows them through DataSetTableModel. Each component
// carries a lifetime object whose destroyed signal lets views drop their references before the
// dataset goes. Thread affinity: GUI thread.
#include <QObject>
#include <memory>
#include <string>

#include "platform/db/DataSet.h"
#include "platform/memtable/MemTable.h"
#include "platform/vcl/Component.h"

namespace tolva::forms {

// The rows a read-only grid shows (DataSetTableModel reads them).
class IDataSetRows {
public:
    virtual int ViewColumnCount() = 0;
    virtual std::string ViewColumnName(int column) = 0;
    virtual int ViewRowCount() = 0;
    // The text of a cell; the cursor stays where it was.
    virtual std::string ViewCellText(int row, int column) = 0;
    // A cell without value (NULL): it shows no text and has no edit value.
    virtual bool ViewCellIsNull(int /*row*/, int /*column*/) { return false; }

protected:
    ~IDataSetRows() = default;
};

class IViewableDataSet : public IDataSetRows {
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

    // 0-based row of the cursor, -1 when there is none.
    virtual int ViewCurrentRow() = 0;

    // Destroyed just before the dataset itself.
    virtual QObject* LifeSignal() = 0;

protected:
    ~IViewableDataSet() = default;
};

// The part both dataset components share: the stored filter text and the lifetime object, which
// the derived component retires first thing in its destructor, while its dataset still exists.
class ViewableComponent : public vcl::Component, public IViewableDataSet {
public:
    explicit ViewableComponent(vcl::Component* owner, const std::string& name);

    std::string ViewName() const override { return Name(); }
    const std::string& Filter() const override { return filter_; }
    void SetFilter(const std::string& filter) override { filter_ = filter; }
    QObject* LifeSignal() override { return life_.get(); }

protected:
    void retire() { life_.reset(); }

private:
    std::string filter_;
    std::unique_ptr<QObject> life_ = std::make_unique<QObject>();
};

// An in-memory table owned by a window or data module.
class MemTableComponent : public ViewableComponent {
public:
    explicit MemTableComponent(vcl::Component* owner, const std::string& name = {});
    ~MemTableComponent() override;

    mem::MemTable Table;
    // Stored only; the table is not re-sorted by it.
    std::string SortFields;

    Kind ViewKind() const override { return Kind::MemoryTable; }
    bool ViewActive() const override { return Table.Active(); }
    void ViewOpen() override { if (!Table.Active()) Table.Open(); }
    bool LocateText(const std::string& field, const std::string& value) override;
    int ViewColumnCount() override;
    std::string ViewColumnName(int column) override;
    int ViewRowCount() override;
    std::string ViewCellText(int row, int column) override;
    bool ViewCellIsNull(int row, int column) override;
    int ViewCurrentRow() override;
};

// A database dataset owned by a window or data module.
class DataSetComponent : public ViewableComponent {
public:
    explicit DataSetComponent(vcl::Component* owner, const std::string& name = {});
    ~DataSetComponent() override;

    db::DataSet DataSet;

    Kind ViewKind() const override { return Kind::Database; }
    bool ViewActive() const override { return DataSet.Active(); }
    void ViewOpen() override { if (!DataSet.Active()) DataSet.Open(); }
    bool LocateText(const std::string& field, const std::string& value) override;
    int ViewColumnCount() override;
    std::string ViewColumnName(int column) override;
    int ViewRowCount() override;
    std::string ViewCellText(int row, int column) override;
    bool ViewCellIsNull(int row, int column) override;
    int ViewCurrentRow() override;
};

}  // namespace tolva::forms
