#pragma once
// The developer's memory-table viewer that the debug button opens: the active datasets owned
// directly by the application's data modules and forms, memory tables in ListBox2 and database
// datasets in ListBox1, each as "<owner>_<dataset>", sorted; the selected one in a grid where its
// index, sort fields, a locate and its filter can be tried. The lists hold weak references: an
// entry disappears when its dataset is destroyed. Thread affinity: GUI thread.
#include <QPointer>
#include <map>
#include <string>

#include "common/forms/BaseForms.h"
#include "common/forms/DataSetModel.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTableView;

namespace tolva::forms {

class TfrmShowMemoryTables : public TBase_Language_Form {
public:
    explicit TfrmShowMemoryTables(vcl::Component* owner);
    ~TfrmShowMemoryTables() override;

    QTableView* dbgDetails = nullptr;
    DataSetTableModel* DSMemoryTables = nullptr;
    QListWidget* ListBox1 = nullptr;  // database datasets
    QListWidget* ListBox2 = nullptr;  // memory tables
    QLineEdit* Edit1 = nullptr;       // index name
    QLineEdit* Edit2 = nullptr;       // index field names
    QLineEdit* Edit3 = nullptr;       // sort fields
    QLineEdit* Edit4 = nullptr;       // value to locate
    QLineEdit* edtFilter = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button6 = nullptr;
    QPushButton* btnRefresh = nullptr;
    QPushButton* btnClose = nullptr;
    QPushButton* cmdShowQueries = nullptr;

    void FormCreate();
    void btnRefreshClick();
    void FillFromDataModules();
    void FillFromForms();
    void AddActiveDataSets(vcl::Component* owner);
    void Listbox2Click(QListWidget* sender);
    void cmdShowQueriesClick();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void btnCloseClick();

    // The dataset of a list's selected entry; nullptr without a selection.
    IViewableDataSet* SelectedDataSet(QListWidget* list) const;

protected:
    void CreateComponents() override;
    void DoCreate() override;

private:
    struct Entry {
        IViewableDataSet* dataSet;
        QPointer<QObject> life;
    };
    void addEntry(QListWidget* list, vcl::Component* owner, IViewableDataSet* dataSet);
    void dropDestroyedEntries();
    MemTableComponent* selectedMemTable() const;

    std::map<int, Entry> entries_;
    std::map<QObject*, QMetaObject::Connection> watched_;
    int nextEntry_ = 0;
};

// Opens a new viewer (no owner, modeless); what the debug button does.
void OpenMemoryTableViewer();

}  // namespace tolva::forms
