/*
 * A debug window that lists the active datasets of every data module and form the application
 * owns: memory tables in ListBox2 and database datasets in ListBox1. Clicking one shows it in a
 * grid through DataSetTableModel. Each list item carries an integer key into entries_, and each
 * dataset's lifetime object is watched once so that its destruction removes its items. The buttons
 * act on the selected memory table or on the dataset the grid shows. They do not rebuild the
 * lists; only FormCreate and btnRefreshClick do.
 */
#include "common/forms/ShowMemoryTables.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/vcl/Application.h"
#include "platform/vcl/DataModule.h"
#include "platform/vcl/Dialogs.h"

namespace tolva::forms {

namespace {

// The lists sort their entries by text without regard to case, as the platform's sorted lists do.
class EntryItem : public QListWidgetItem {
public:
    using QListWidgetItem::QListWidgetItem;
    // Because the lists sort with this comparison, a name starting with a lower-case letter sorts
    // among the upper-case names instead of after them.
    bool operator<(const QListWidgetItem& other) const override {
        return text().compare(other.text(), Qt::CaseInsensitive) < 0;
    }
};

}  // namespace

TfrmShowMemoryTables::TfrmShowMemoryTables(vcl::Component* owner) : TBase_Language_Form(owner) {}

TfrmShowMemoryTables::~TfrmShowMemoryTables() {
    // Drops the destroyed connections as destruction begins, so a dataset destroyed meanwhile
    // cannot call back into a form whose members are being torn down.
    for (auto& [life, connection] : watched_) QObject::disconnect(connection);
}

void TfrmShowMemoryTables::CreateComponents() {
    SetName("frmShowMemoryTables");
    SetCaption("frmShowMemoryTables");
    // The designed 1093 x 780, but never more than the screen offers (a small or scaled screen):
    // room is left for the frame.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the designed size is used. With an available area of 1366 x 728,
    // the client becomes 1093 x 688.
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1093, 780);
    SetClientWidth(std::min(1093, available.width() - 16));
    SetClientHeight(std::min(780, available.height() - 40));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* splitter1 = new QSplitter(Qt::Horizontal, this);
    splitter1->setObjectName("Splitter1");

    DSMemoryTables = new DataSetTableModel(this);
    DSMemoryTables->SetNullText("(NULL)");  // a viewer of stored values tells NULL from an empty text
    dbgDetails = new QTableView(splitter1);
    dbgDetails->setObjectName("dbgDetails");
    // Bound from the start, as the form definition has it: "Show Queries" shows its dataset at once.
    dbgDetails->setModel(DSMemoryTables);

    auto* panel1 = new QWidget(splitter1);
    panel1->setObjectName("Panel1");
    auto* panel1Layout = new QVBoxLayout(panel1);
    panel1Layout->setContentsMargins(0, 0, 0, 0);
    auto* splitter2 = new QSplitter(Qt::Vertical, panel1);
    splitter2->setObjectName("Splitter2");
    ListBox2 = new QListWidget(splitter2);
    ListBox2->setObjectName("ListBox2");
    ListBox1 = new QListWidget(splitter2);
    ListBox1->setObjectName("ListBox1");
    // With sorting on, item rows follow the text order rather than the order of addEntry, which is
    // why items are found by their stored key, not by their row.
    ListBox1->setSortingEnabled(true);
    ListBox2->setSortingEnabled(true);
    splitter2->setSizes({321, 380});
    panel1Layout->addWidget(splitter2);
    // The details grid gets the width left beside a 510-pixel list panel: 583 pixels at the
    // designed width.
    splitter1->setSizes({1093 - 510, 510});
    outer->addWidget(splitter1, 1);

    auto* panel2 = new QWidget(this);
    panel2->setObjectName("Panel2");
    panel2->setFixedHeight(74);
    auto* grid = new QGridLayout(panel2);
    auto label = [panel2](const char* name, const char* text) {
        auto* l = new QLabel(text, panel2);
        l->setObjectName(name);
        return l;
    };
    auto edit = [panel2](const char* name, const char* text) {
        auto* e = new QLineEdit(text, panel2);
        e->setObjectName(name);
        return e;
    };
    auto button = [panel2](const char* name, const char* text) {
        auto* b = new QPushButton(text, panel2);
        b->setObjectName(name);
        // The style's size hint leaves no margin beside the caption; the narrow last columns cut it.
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) +
                           2 * b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b));
        return b;
    };
    Edit1 = edit("Edit1", "Edit1");
    Edit2 = edit("Edit2", "Edit1");
    Edit3 = edit("Edit3", "Edit1");
    Edit4 = edit("Edit4", "Edit1");
    edtFilter = edit("edtFilter", "");
    Button2 = button("Button2", "Set");
    Button3 = button("Button3", "Set Index Fields");
    Button4 = button("Button4", "Set Sortfields");
    Button5 = button("Button5", "Locate value in field");
    Button6 = button("Button6", "Set Filter");
    Button1 = button("Button1", "Button1");
    btnRefresh = button("btnRefresh", "Refresh");
    btnClose = button("btnClose", "btnClose");
    cmdShowQueries = button("cmdShowQueries", "Show Queries");

    grid->addWidget(label("Label1", "Index Name"), 0, 0);
    grid->addWidget(Edit1, 1, 0);
    grid->addWidget(Button2, 2, 0);
    grid->addWidget(label("Label2", "Index Fields"), 0, 1);
    grid->addWidget(Edit2, 1, 1);
    grid->addWidget(Button3, 2, 1);
    grid->addWidget(label("Label3", "Sort Fields"), 0, 2);
    grid->addWidget(Edit3, 1, 2);
    grid->addWidget(Button4, 2, 2);
    grid->addWidget(label("Label4", "Locate"), 0, 3);
    grid->addWidget(Edit4, 1, 3);
    grid->addWidget(Button5, 2, 3);
    grid->addWidget(label("Label5", "Filter"), 0, 4);
    grid->addWidget(edtFilter, 1, 4);
    grid->addWidget(Button6, 2, 4);
    grid->addWidget(Button1, 0, 5);
    grid->addWidget(btnRefresh, 1, 5);
    grid->addWidget(cmdShowQueries, 2, 5);
    grid->addWidget(btnClose, 2, 6);
    grid->setVerticalSpacing(1);
    grid->setContentsMargins(4, 2, 4, 2);
    outer->addWidget(panel2);

    // Handlers run guarded: what a dataset raises reaches the application's exception handling.
    auto on = [this](QPushButton* b, void (TfrmShowMemoryTables::*handler)()) {
        // Each click runs inside vcl::guarded with this form as context, and the handler is called
        // through the member pointer.
        QObject::connect(b, &QPushButton::clicked, this, [this, handler] { vcl::guarded(this, [&] { (this->*handler)(); }); });
    };
    on(Button1, &TfrmShowMemoryTables::Button1Click);
    on(Button2, &TfrmShowMemoryTables::Button2Click);
    on(Button3, &TfrmShowMemoryTables::Button3Click);
    on(Button4, &TfrmShowMemoryTables::Button4Click);
    on(Button5, &TfrmShowMemoryTables::Button5Click);
    on(Button6, &TfrmShowMemoryTables::Button6Click);
    on(btnRefresh, &TfrmShowMemoryTables::btnRefreshClick);
    on(btnClose, &TfrmShowMemoryTables::btnCloseClick);
    on(cmdShowQueries, &TfrmShowMemoryTables::cmdShowQueriesClick);
    // Listbox2Click receives the clicked list so that it can tell which selection to prefer.
    for (QListWidget* list : {ListBox1, ListBox2})
        QObject::connect(list, &QListWidget::itemClicked, this,
                         [this, list] { vcl::guarded(this, [&] { Listbox2Click(list); }); });
}

void TfrmShowMemoryTables::DoCreate() {
    // FormCreate runs before the base DoCreate, so the lists are already filled when the base's
    // own create step runs.
    FormCreate();
    TBase_Language_Form::DoCreate();
}

void TfrmShowMemoryTables::FormCreate() {
    FillFromDataModules();
    FillFromForms();
}

void TfrmShowMemoryTables::btnRefreshClick() {
    FillFromDataModules();
    FillFromForms();
}

void TfrmShowMemoryTables::FillFromDataModules() {
    // Only this fill clears the lists and entries_, so it must run before FillFromForms, which
    // only appends. watched_ is kept, so lifetime objects already watched are not connected again.
    ListBox1->clear();
    ListBox2->clear();
    entries_.clear();
    vcl::Application& app = vcl::Application::instance();
    for (int i = 0; i < app.ComponentCount(); ++i)
        if (auto* module = dynamic_cast<vcl::DataModule*>(app.Components(i))) AddActiveDataSets(module);
}

void TfrmShowMemoryTables::FillFromForms() {
    vcl::Application& app = vcl::Application::instance();
    for (int i = 0; i < app.ComponentCount(); ++i)
        if (auto* form = dynamic_cast<vcl::Form*>(app.Components(i))) AddActiveDataSets(form);
}

void TfrmShowMemoryTables::AddActiveDataSets(vcl::Component* owner) {
    // Memory tables first, then the database datasets, as the lists are filled per class.
    for (auto kind : {IViewableDataSet::Kind::MemoryTable, IViewableDataSet::Kind::Database}) {
        for (int i = 0; i < owner->ComponentCount(); ++i) {
            auto* ds = dynamic_cast<IViewableDataSet*>(owner->Components(i));
            // Closed datasets are not listed, and components that are not viewable datasets fail
            // the cast and are skipped.
            if (!ds || ds->ViewKind() != kind || !ds->ViewActive()) continue;
            addEntry(kind == IViewableDataSet::Kind::MemoryTable ? ListBox2 : ListBox1, owner, ds);
        }
    }
}

void TfrmShowMemoryTables::addEntry(QListWidget* list, vcl::Component* owner, IViewableDataSet* dataSet) {
    QObject* life = dataSet->LifeSignal();
    // Keys only grow and are never reused, so an item left over from an earlier fill cannot match
    // a newer entry.
    const int key = nextEntry_++;
    entries_[key] = Entry{dataSet, life};
    // The item text is the owner's name, an underscore and the dataset's name, for example
    // "Form1_T1".
    auto* item = new EntryItem(QString::fromStdString(owner->Name() + "_" + dataSet->ViewName()));
    item->setData(Qt::UserRole, key);
    list->addItem(item);
    // A dataset listed again after a refresh keeps its single connection; one connection per item
    // would run dropDestroyedEntries several times for one destruction.
    if (!watched_.count(life)) {
        watched_[life] = QObject::connect(life, &QObject::destroyed, this, [this, life] {
            watched_.erase(life);
            dropDestroyedEntries();
        });
    }
}

void TfrmShowMemoryTables::dropDestroyedEntries() {
    for (QListWidget* list : {ListBox1, ListBox2}) {
        // Each list is walked from the end, so removing a row does not shift the rows still to be
        // checked.
        for (int row = list->count() - 1; row >= 0; --row) {
            const int key = list->item(row)->data(Qt::UserRole).toInt();
            auto it = entries_.find(key);
            // Items whose key has no entry are removed too, as are entries whose lifetime object
            // is gone.
            if (it == entries_.end() || !it->second.life) {
                if (it != entries_.end()) entries_.erase(it);
                delete list->takeItem(row);
            }
        }
    }
}

IViewableDataSet* TfrmShowMemoryTables::SelectedDataSet(QListWidget* list) const {
    QListWidgetItem* item = list->currentItem();
    // A list's current item can be unselected, so the item must be both current and selected.
    if (!item || !item->isSelected()) return nullptr;
    auto it = entries_.find(item->data(Qt::UserRole).toInt());
    // A key whose dataset has been destroyed yields nullptr instead of a stale pointer.
    if (it == entries_.end() || !it->second.life) return nullptr;
    return it->second.dataSet;
}

MemTableComponent* TfrmShowMemoryTables::selectedMemTable() const {
    // Only ListBox2 holds memory tables; the cast yields nullptr for any other viewable dataset.
    return dynamic_cast<MemTableComponent*>(SelectedDataSet(ListBox2));
}

void TfrmShowMemoryTables::Listbox2Click(QListWidget* sender) {
    IViewableDataSet* chosen = nullptr;
    // On a click in ListBox2, its selection wins. If it has none, or the click came from ListBox1,
    // the selection in ListBox1 is used.
    if (sender == ListBox2 && (chosen = SelectedDataSet(ListBox2))) {
    } else {
        chosen = SelectedDataSet(ListBox1);
    }
    // With no entry selected the click does nothing.
    if (!chosen) return;
    // The dataset is bound before ViewOpen, so the Refresh afterwards is what makes the grid read
    // the rows of a dataset that was closed.
    DSMemoryTables->SetDataSet(chosen);
    dbgDetails->setModel(DSMemoryTables);
    chosen->ViewOpen();
    DSMemoryTables->Refresh();
    SetCaption(chosen->Filter());
    edtFilter->setText(QString::fromStdString(chosen->Filter()));
}

void TfrmShowMemoryTables::cmdShowQueriesClick() {
    // Binds without opening the dataset and without reading its filter, unlike a list click.
    if (auto* ds = SelectedDataSet(ListBox1)) DSMemoryTables->SetDataSet(ds);
}

void TfrmShowMemoryTables::Button1Click() { vcl::ShowMessage("Test"); }

void TfrmShowMemoryTables::Button2Click() {
    auto* t = selectedMemTable();
    if (!t) return;
    // Index name, index field names and sort fields replace one another: each of these three
    // handlers clears the other two before setting its own.
    t->Table.SetIndexFieldNames("");
    t->SortFields.clear();
    t->Table.SetIndexName(Edit1->text().toStdString());
    DSMemoryTables->Refresh();
}

void TfrmShowMemoryTables::Button3Click() {
    auto* t = selectedMemTable();
    if (!t) return;
    t->Table.SetIndexName("");
    t->SortFields.clear();
    t->Table.SetIndexFieldNames(Edit2->text().toStdString());
    DSMemoryTables->Refresh();
}

void TfrmShowMemoryTables::Button4Click() {
    auto* t = selectedMemTable();
    if (!t) return;
    t->Table.SetIndexName("");
    t->Table.SetIndexFieldNames("");
    // The sort fields are only stored on the component; the Refresh re-reads the table in its
    // current order.
    t->SortFields = Edit3->text().toStdString();
    DSMemoryTables->Refresh();
}

void TfrmShowMemoryTables::Button5Click() {
    IViewableDataSet* ds = DSMemoryTables->DataSet();
    const QModelIndex current = dbgDetails->currentIndex();
    // The field searched is the one under the grid's current cell. Nothing happens without a
    // current cell or a live dataset.
    if (!ds || !current.isValid() || current.column() >= ds->ViewColumnCount()) return;
    // With the current cell in column 2, the text is looked up in that column's field. If the
    // cursor then lands on row 5, the grid's current cell moves to row 5, column 2.
    if (ds->LocateText(ds->ViewColumnName(current.column()), Edit4->text().toStdString())) {
        const int row = ds->ViewCurrentRow();
        if (row >= 0) dbgDetails->setCurrentIndex(DSMemoryTables->index(row, current.column()));
    }
}

void TfrmShowMemoryTables::Button6Click() {
    IViewableDataSet* ds = DSMemoryTables->DataSet();
    if (!ds) return;
    // Stores the text only, and with no Refresh the grid keeps showing the same rows.
    ds->SetFilter(edtFilter->text().toStdString());
}

void TfrmShowMemoryTables::btnCloseClick() { Close(); }

void OpenMemoryTableViewer() {
    // Each call creates a new viewer, so several can be open at once.
    auto* viewer = vcl::createForm<TfrmShowMemoryTables>(nullptr);
    viewer->Show();
}

}  // namespace tolva::forms
