/*
 * Shows the rows of a db::DataSet or mem::MemTable in a read-only table view and decides the look
 * of each cell. Each data kind is wrapped in a GridSource adapter. The adapter chains the
 * dataset's AfterScroll handler and an observer into the source's OnCursorMoved and OnDataChanged
 * callbacks. The grid owns the source and a Model that answers Qt from columns_ and source_, while
 * a Delegate and a Header send all painting to paintCell and paintTitle, where colour rules and
 * handlers apply. The syncing_ flag breaks the loop between the cursor moving the grid's current
 * row (cursorMoved) and the grid's current row moving the cursor (currentRowChanged).
 */
#include "common/controls/TolvaDBGrid.h"

#include <QAbstractTableModel>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QtGlobal>
#include <algorithm>
#include <optional>
#include <set>
#include <sstream>

#include "platform/base/DateTime.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/StrUtils.h"
#include "platform/db/DataSet.h"
#include "platform/memtable/MemTable.h"
#include "platform/vcl/DisplayText.h"

namespace tolva::controls {

// A linear search with SameText over the field names; -1 when no field matches, which callers
// treat as a column without data.
int GridSource::FieldIndex(std::string_view name) const
{
    for (int i = 0; i < FieldCount(); ++i)
        if (base::SameText(FieldName(i), name))
            return i;
    return -1;
}

// --- Adapters ----------------------------------------------------------------------------------

namespace {

// These SQL types are read as 64-bit integers, or as doubles when the field has a scale.
bool isExactNumber(int type)
{
    return type == db::sqltype::Short || type == db::sqltype::Long || type == db::sqltype::Int64;
}
bool isFloatNumber(int type)
{
    return type == db::sqltype::Float || type == db::sqltype::Double || type == db::sqltype::DFloat;
}

base::DateTime dateTimeOf(const db::Timestamp& ts)
{
    base::DateTime date, time;
    base::TryEncodeDate(ts.date.year, ts.date.month, ts.date.day, date);
    base::TryEncodeTime(ts.time.hour, ts.time.minute, ts.time.second, ts.time.millisecond, time);
    // For a negative date the time is subtracted, so the fraction grows away from zero with the
    // day: a date of -2 and a time of 0.5 give -2.5.
    return base::DateTime(date.Value + (date.Value < 0 ? -time.Value : time.Value));
}

// Chains the dataset's own AfterScroll handler with the grid's and gives it back when destroyed.
template <class Data>
class ChainedSource : public GridSource {
protected:
    // The handler saved here is called first by the new one and put back by the destructor. If two
    // sources chain the same dataset, each restores the right handler only when they are destroyed
    // in reverse order of creation.
    explicit ChainedSource(Data& data) : data_(data), previous_(data.AfterScroll)
    {
        // The lambda captures this; the destructor takes it off the dataset again by restoring
        // previous_.
        data_.AfterScroll = [this](Data& d) {
            if (previous_)
                previous_(d);
            if (OnCursorMoved)
                OnCursorMoved();
        };
    }
    ~ChainedSource() override { data_.AfterScroll = previous_; }

    Data& data_;

private:
    std::function<void(Data&)> previous_;
};

class DataSetSource : public ChainedSource<db::DataSet> {
public:
    explicit DataSetSource(db::DataSet& ds) : ChainedSource(ds)
    {
        // Every observer notification becomes OnDataChanged; the id is kept so the destructor can
        // remove the observer.
        observer_ = data_.AddObserver([this](db::DataSet&) {
            if (OnDataChanged)
                OnDataChanged();
        });
    }
    ~DataSetSource() override { data_.RemoveObserver(observer_); }

    // Fetches every record while the dataset is active; Refresh and dataChanged call this before a
    // model reset reads RowCount.
    void Prepare() override
    {
        if (data_.Active())
            data_.FetchAll();
    }
    bool Active() const override { return data_.Active(); }
    // An inactive dataset shows as zero rows and zero fields.
    int RowCount() const override { return data_.Active() ? data_.RecordCount() : 0; }
    int FieldCount() const override { return data_.Active() ? data_.FieldCount() : 0; }
    std::string FieldName(int field) const override { return data_.Columns()[static_cast<std::size_t>(field)].name; }
    bool IsNumeric(int field) const override
    {
        const int type = data_.Columns()[static_cast<std::size_t>(field)].type;
        return isExactNumber(type) || isFloatNumber(type);
    }
    GridValue Value(int row, int field) const override
    {
        const db::Field f = data_.FieldAt(row, field);
        if (f.IsNull())
            return Null{};
        const int type = f.SqlType();
        if (isExactNumber(type))
            return f.Info().scale == 0 ? GridValue(f.AsInt64()) : GridValue(f.AsDouble());
        if (isFloatNumber(type))
            return f.AsDouble();
        if (type == db::sqltype::Boolean)
            return f.AsBoolean();
        if (type == db::sqltype::TypeDate || type == db::sqltype::TypeTime || type == db::sqltype::Timestamp)
            return DisplayText(row, field);
        return f.AsString();
    }
    std::string DisplayText(int row, int field) const override
    {
        const db::Field f = data_.FieldAt(row, field);
        if (f.IsNull())
            return {};
        const auto& fs = base::formatSettings();
        const int type = f.SqlType();
        if (isExactNumber(type)) {
            std::string text = f.AsString();
            // The field text uses '.' as its decimal point, and this swaps it for the locale's
            // separator: "12.50" becomes "12,50" when the separator is a comma.
            std::replace(text.begin(), text.end(), '.', fs.DecimalSeparator);
            return text;
        }
        if (isFloatNumber(type))
            return base::FloatToStr(f.AsDouble());
        if (type == db::sqltype::TypeDate)
            return base::FormatDateTime(fs.ShortDateFormat, dateTimeOf({f.AsDate(), {}}));
        if (type == db::sqltype::TypeTime)
            return base::FormatDateTime(fs.LongTimeFormat, dateTimeOf({{1899, 12, 30}, f.AsTime()}));
        if (type == db::sqltype::Timestamp)
            return base::DateTimeToStr(dateTimeOf(f.AsTimestamp()));
        return f.AsString();
    }
    // RecNo is 1-based and grid rows are 0-based; -1 means an inactive dataset.
    int CurrentRow() const override { return data_.Active() ? data_.RecNo() - 1 : -1; }
    // The 0-based row is passed as the bookmark.
    void MoveTo(int row) override { data_.GotoBookmark({static_cast<std::size_t>(row)}); }

private:
    int observer_ = 0;
};

class MemTableSource : public ChainedSource<mem::MemTable> {
public:
    explicit MemTableSource(mem::MemTable& table) : ChainedSource(table)
    {
        // Only data and state changes refresh the grid; other table events are ignored.
        observer_ = data_.AddObserver([this](mem::MemTable&, mem::TableEvent event, int) {
            if ((event == mem::TableEvent::DataChanged || event == mem::TableEvent::StateChanged) && OnDataChanged)
                OnDataChanged();
        });
    }
    ~MemTableSource() override { data_.RemoveObserver(observer_); }

    bool Active() const override { return data_.Active(); }
    // Not gated on Active here; Model::rowCount checks Active before it asks for this.
    int RowCount() const override { return data_.RecordCount(); }
    int FieldCount() const override { return data_.FieldCount(); }
    std::string FieldName(int field) const override { return data_.FieldDefs()[static_cast<std::size_t>(field)].Name; }
    bool IsNumeric(int field) const override
    {
        const auto type = data_.FieldDefs()[static_cast<std::size_t>(field)].DataType;
        return type == mem::FieldType::Integer || type == mem::FieldType::LargeInt || type == mem::FieldType::Float;
    }
    GridValue Value(int row, int field) const override
    {
        // MemTable rows are 1-based, hence row + 1.
        const mem::Value& v = data_.ValueAt(row + 1, field);
        if (std::holds_alternative<std::monostate>(v))
            return Null{};
        if (const auto* s = std::get_if<std::string>(&v))
            return *s;
        if (const auto* i = std::get_if<std::int64_t>(&v))
            return *i;
        if (const auto* d = std::get_if<double>(&v))
            return *d;
        return std::get<bool>(v);
    }
    std::string DisplayText(int row, int field) const override
    {
        const mem::Value& v = data_.ValueAt(row + 1, field);
        // Doubles in DateTime fields are date-time serials and are shown as a date and time; other
        // doubles are shown as plain numbers.
        if (const auto* d = std::get_if<double>(&v)) {
            if (data_.FieldDefs()[static_cast<std::size_t>(field)].DataType == mem::FieldType::DateTime)
                return base::DateTimeToStr(base::DateTime(*d));
            return base::FloatToStr(*d);
        }
        return valueText(Value(row, field));
    }
    int CurrentRow() const override { return data_.Active() ? data_.RecNo() - 1 : -1; }
    void MoveTo(int row) override { data_.SetRecNo(row + 1); }

private:
    int observer_ = 0;
};

// Every alignment other than right and centre maps to left.
Qt::Alignment qtAlignment(vcl::Alignment a)
{
    switch (a) {
    case vcl::Alignment::taRightJustify: return Qt::AlignRight;
    case vcl::Alignment::taCenter: return Qt::AlignHCenter;
    default: return Qt::AlignLeft;
    }
}

}  // namespace

// The adapter hooks the dataset at once and unhooks it when destroyed, so the dataset must outlive
// it.
std::unique_ptr<GridSource> MakeGridSource(db::DataSet& dataSet)
{
    return std::make_unique<DataSetSource>(dataSet);
}

std::unique_ptr<GridSource> MakeGridSource(mem::MemTable& table)
{
    return std::make_unique<MemTableSource>(table);
}

// --- Model, delegate, header -------------------------------------------------------------------

class TTolvaDBGrid::SourceRow : public RowAccess {
public:
    // A row view for colour rules and image lookups. It holds a reference and a row number, so it
    // must not outlive the source.
    SourceRow(const GridSource& source, int row) : source_(source), row_(row) {}
    bool HasField(std::string_view name) const override { return source_.FieldIndex(name) >= 0; }
    GridValue Value(std::string_view name) const override
    {
        const int field = source_.FieldIndex(name);
        // A field the source lacks gives Unassigned, which differs from the Null of an empty
        // field.
        return field < 0 ? GridValue(Unassigned{}) : source_.Value(row_, field);
    }
    int RecNo() const override { return row_ + 1; }

private:
    const GridSource& source_;
    int row_;
};

class TTolvaDBGrid::Model : public QAbstractTableModel {
public:
    explicit Model(TTolvaDBGrid& grid) : QAbstractTableModel(&grid), grid_(grid) {}
    int rowCount(const QModelIndex& parent) const override
    {
        // A flat table: there are no child rows, and no rows at all without an active source.
        return parent.isValid() || !grid_.source_ || !grid_.source_->Active() ? 0 : grid_.source_->RowCount();
    }
    int columnCount(const QModelIndex& parent) const override
    {
        // Columns come from columns_, not from the source, so a column may name a field the source
        // does not have.
        return parent.isValid() ? 0 : static_cast<int>(grid_.columns_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || !grid_.source_)
            return {};
        const TGridColumn& column = grid_.columns_[static_cast<std::size_t>(index.column())];
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(qtAlignment(column.Alignment) | Qt::AlignTop);
        // Display and tooltip give the same text; other roles stay empty because the delegate
        // paints the cell itself.
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
            return {};
        const int field = grid_.source_->FieldIndex(column.FieldName);
        if (field < 0)
            return {};
        // A source that throws while formatting gives an empty cell, and the exception does not
        // leave Qt's data call.
        try {
            return vcl::displayText(grid_.source_->DisplayText(index.row(), field));
        } catch (const std::exception&) {
            return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
            section >= static_cast<int>(grid_.columns_.size()))
            return {};
        // '~' in a title marks a line break, so "Unit~Price" shows on two lines.
        return QString::fromStdString(grid_.columns_[static_cast<std::size_t>(section)].Title).replace('~', '\n');
    }
    // Makes the views drop and re-read every row, column and header; used whenever the source or
    // columns_ change.
    void reset()
    {
        beginResetModel();
        endResetModel();
    }

private:
    TTolvaDBGrid& grid_;
};

class TTolvaDBGrid::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(TTolvaDBGrid& grid) : QStyledItemDelegate(&grid), grid_(grid) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // paintCell does all cell painting, background included; the base delegate's paint is
        // never called.
        grid_.paintCell(*painter, option.rect, index, option.state & QStyle::State_Selected);
    }

private:
    TTolvaDBGrid& grid_;
};

class TTolvaDBGrid::Header : public QHeaderView {
public:
    explicit Header(TTolvaDBGrid& grid) : QHeaderView(Qt::Horizontal, &grid), grid_(grid)
    {
        setSectionsClickable(true);
        setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override
    {
        // paintTitle changes pen and font without restoring them, so the painter state is saved
        // around it here.
        painter->save();
        grid_.paintTitle(*painter, rect, logicalIndex);
        painter->restore();
    }
    QSize sectionSizeFromContents(int logicalIndex) const override
    {
        QSize size = QHeaderView::sectionSizeFromContents(logicalIndex);
        const auto& columns = grid_.columns_;
        // A title containing '~' needs room for two lines: twice the font height plus 4 pixels,
        // e.g. 2 * 15 + 4 = 34.
        if (logicalIndex >= 0 && logicalIndex < static_cast<int>(columns.size()) &&
            columns[static_cast<std::size_t>(logicalIndex)].Title.find('~') != std::string::npos)
            size.setHeight(std::max(size.height(), 2 * fontMetrics().height() + 4));
        return size;
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // Header mouse events also reach the grid's handlers; the header's viewport is passed so
        // their positions are mapped like cell events.
        QHeaderView::mouseReleaseEvent(e);
        grid_.mouseUp(viewport(), e);
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        QHeaderView::mouseMoveEvent(e);
        grid_.mouseMoved(viewport(), e);
    }

private:
    TTolvaDBGrid& grid_;
};

// --- The grid ----------------------------------------------------------------------------------

TTolvaDBGrid::TTolvaDBGrid(vcl::Component* owner, QWidget* parent) : ControlT<QTableView>(owner, parent)
{
    // The model, header and delegate take the grid as their Qt parent and keep a reference to it,
    // so Qt deletes them with the grid.
    model_ = new Model(*this);
    setHorizontalHeader(new Header(*this));
    setModel(model_);
    setItemDelegate(new Delegate(*this));
    // Whole rows, several at a time, no editing and no indicator column.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(true);
    verticalHeader()->hide();
    // Tracking on both viewports makes OnMouseMove fire without a pressed button, over cells and
    // over titles.
    viewport()->setMouseTracking(true);
    horizontalHeader()->setMouseTracking(true);
    verticalHeader()->setDefaultSectionSize(defaultRowHeight_);
    // Rows may shrink to 1 pixel, so SetDefaultRowHeight can set small heights.
    verticalHeader()->setMinimumSectionSize(1);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    horizontalHeader()->setSectionsMovable(false);

    // Row changes in the view reach currentRowChanged, which moves the source cursor.
    QObject::connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                     [this](const QModelIndex& current, const QModelIndex&) { currentRowChanged(current); });
    QObject::connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (OnTitleClick)
            vcl::guarded(this, [&] { OnTitleClick(this, section); });
    });
    QObject::connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (OnCellClick)
            vcl::guarded(this, [&] { OnCellClick(this, index.column()); });
        viewport()->update();
    });
    QObject::connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) {
        if (OnDblClick)
            vcl::guarded(this, [&] { OnDblClick(this); });
    });
}

TTolvaDBGrid::~TTolvaDBGrid()
{
    // The adapter gives the dataset its own scroll handler back.
    source_.reset();
}

// Assigning destroys any previous source, which restores its dataset's handlers. columns_ is kept,
// so columns built for an earlier source stay.
void TTolvaDBGrid::SetSource(std::unique_ptr<GridSource> source)
{
    source_ = std::move(source);
    if (source_) {
        // Both callbacks capture this; the grid's destructor resets source_ so they cannot outlive
        // the grid.
        source_->OnCursorMoved = [this] { cursorMoved(); };
        source_->OnDataChanged = [this] { dataChanged(); };
    }
    Refresh();
}

void TTolvaDBGrid::Refresh()
{
    if (source_)
        source_->Prepare();
    // Columns are generated only when none exist: one per field, titled with the field name, at
    // least 10 characters wide (a 14-letter name gives 14), with numeric fields right-aligned.
    if (columns_.empty() && source_ && source_->Active()) {
        for (int f = 0; f < source_->FieldCount(); ++f) {
            TGridColumn column;
            column.FieldName = source_->FieldName(f);
            column.Title = column.FieldName;
            column.Width = std::max<int>(10, static_cast<int>(column.Title.size()));
            column.Alignment = source_->IsNumeric(f) ? vcl::Alignment::taRightJustify : vcl::Alignment::taLeftJustify;
            columns_.push_back(column);
        }
    }
    // Resetting the model can change Qt's current index; syncing_ keeps currentRowChanged from
    // moving the cursor meanwhile.
    syncing_ = true;
    model_->reset();
    syncing_ = false;
    // Applies widths and visibility and measures the rows, then puts the current row on the
    // cursor.
    ColumnsChanged();
    cursorMoved();
}

void TTolvaDBGrid::ColumnsChanged()
{
    model_->reset();
    // Widths are stored in characters: 12 characters at an average of 7 pixels give 12 * 7 + 8 =
    // 92 pixels.
    const int charWidth = QFontMetrics(font()).averageCharWidth();
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        setColumnHidden(static_cast<int>(i), !columns_[i].Visible);
        setColumnWidth(static_cast<int>(i), columns_[i].Width * charWidth + 8);
    }
    updateRowHeights();
    cursorMoved();
}

// Writes the columns as text, one visible column per CRLF-separated line: field name, width and
// title joined by tabs. SetSelectedText reads the same form back.
std::string TTolvaDBGrid::SelectedText() const
{
    std::string text;
    for (const auto& column : columns_) {
        if (!column.Visible)
            continue;
        if (!text.empty())
            text += "\r\n";
        text += column.FieldName + "\t" + std::to_string(column.Width) + "\t" + column.Title;
    }
    return text;
}

void TTolvaDBGrid::SetSelectedText(const std::string& text)
{
    std::vector<TGridColumn> columns;
    std::istringstream lines(text);
    std::string line;
    // Lines may end in LF or CRLF; empty lines are skipped.
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            parts.push_back(line.substr(start, tab - start));
        parts.push_back(line.substr(start));
        TGridColumn column;
        column.FieldName = parts[0];
        // A missing width, or one StrToIntDef cannot read, becomes 10, and a missing title becomes
        // the field name; parts after the third are ignored. For example, "QTY\t6" gives width 6
        // and title "QTY".
        column.Width = parts.size() > 1 ? base::StrToIntDef(base::Trim(parts[1]), 10) : 10;
        column.Title = parts.size() > 2 ? parts[2] : parts[0];
        // Alignment is set only for numeric fields of the current source; every other column keeps
        // TGridColumn's default.
        if (source_) {
            const int field = source_->FieldIndex(column.FieldName);
            if (field >= 0 && source_->IsNumeric(field))
                column.Alignment = vcl::Alignment::taRightJustify;
        }
        columns.push_back(column);
    }
    // The whole list is replaced, so only the columns named in the text remain.
    columns_ = std::move(columns);
    ColumnsChanged();
}

std::string TTolvaDBGrid::ColumnTitle(int index) const
{
    return index >= 0 && index < ColumnCount() ? columns_[static_cast<std::size_t>(index)].Title : std::string();
}

void TTolvaDBGrid::SetColumnTitle(int index, const std::string& title)
{
    if (index < 0 || index >= ColumnCount())
        return;
    columns_[static_cast<std::size_t>(index)].Title = title;
    // Only the header is told of the change; column widths and header height stay as they were.
    model_->headerDataChanged(Qt::Horizontal, index, index);
}

std::vector<int> TTolvaDBGrid::SelectedRows() const
{
    // The set sorts the rows ascending and drops repeats.
    std::set<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.insert(index.row());
    return {rows.begin(), rows.end()};
}

int TTolvaDBGrid::CurrentRow() const
{
    return currentIndex().isValid() ? currentIndex().row() : -1;
}

std::pair<int, int> TTolvaDBGrid::MouseCoord(QPoint viewportPoint) const
{
    // Returns (column, 1-based row). Off the cells the row is -1 and the column comes from x
    // alone, and columnAt gives -1 past the last column.
    const QModelIndex index = indexAt(viewportPoint);
    if (!index.isValid())
        return {columnAt(viewportPoint.x()), -1};
    return {index.column(), index.row() + 1};
}

void TTolvaDBGrid::set(TColor& field, TColor value)
{
    field = value;
    Invalidate();
}

void TTolvaDBGrid::SetEnable_Odd_Even_Colouring(bool on)
{
    colours_.Enable_Odd_Even_Colouring = on;
    Invalidate();
}

TTolva_Font_From_Field_Value_Item& TTolvaDBGrid::AddFontRule(const std::string& fieldName)
{
    // The new rule is created from the grid's current highlight font colour.
    auto& rule = Field_Value_Fonts.Add(colours_.HighlightFontColour);
    rule.FieldName = fieldName;
    return rule;
}

TTolva_Background_From_Field_Value_Item& TTolvaDBGrid::AddBackgroundRule(const std::string& fieldName)
{
    auto& rule = Field_Value_Backgrounds.Add(colours_.HighlightBackgroundColour);
    rule.FieldName = fieldName;
    return rule;
}

void TTolvaDBGrid::Invalidate()
{
    // The header has its own viewport, so both must be updated for title colours to change.
    viewport()->update();
    horizontalHeader()->viewport()->update();
}

void TTolvaDBGrid::SetDefaultRowHeight(int height)
{
    // Heights below 1 are raised to 1, and every row is measured again against the new default.
    defaultRowHeight_ = std::max(1, height);
    verticalHeader()->setDefaultSectionSize(defaultRowHeight_);
    updateRowHeights();
}

// Row heights follow the text the cells need; computed when the data or columns change, never while
// painting, so painting cannot start another layout.
void TTolvaDBGrid::updateRowHeights()
{
    const int rows = model_->rowCount({});
    for (int row = 0; row < rows; ++row)
        setRowHeight(row, neededRowHeight(row));
}

int TTolvaDBGrid::neededRowHeight(int row) const
{
    // Starts at the default and only grows, so a cell whose text fits the default height changes
    // nothing.
    int height = defaultRowHeight_;
    if (!source_ || !source_->Active())
        return height;
    // A line as the cell's text drawing advances it; a row that grows keeps the text's 2-pixel
    // margins above and below, so its last line is not cut.
    const int lineHeight = QFontMetrics(font()).lineSpacing();
    for (const auto& column : columns_) {
        if (!column.Visible)
            continue;
        // Only visible columns whose field the source has are measured; text that fails to format
        // is ignored.
        const int field = source_->FieldIndex(column.FieldName);
        if (field < 0)
            continue;
        try {
            const int text = TextHeightOf(source_->DisplayText(row, field), lineHeight, defaultRowHeight_);
            // For example, a default of 20 and a text height of 48 give 52, while a text height of
            // 18 leaves 20.
            if (text > defaultRowHeight_)
                height = std::max(height, text + 4);
        } catch (const std::exception&) {
        }
    }
    return height;
}

void TTolvaDBGrid::cursorMoved()
{
    // Skipped while the grid itself is moving rows or resetting, so its own moves do not echo
    // back.
    if (syncing_ || !source_)
        return;
    const int row = source_->Active() ? source_->CurrentRow() : -1;
    // Nothing to do for an inactive source, a cursor beyond the rows the model knows, or a row
    // that is already current.
    if (row < 0 || row >= model_->rowCount({}) || row == CurrentRow())
        return;
    int column = 0;
    // The current index goes on the first visible column; the min keeps it inside the model when
    // every column is hidden.
    while (column < static_cast<int>(columns_.size()) && isColumnHidden(column))
        ++column;
    // syncing_ stops the resulting currentRowChanged from moving the cursor again.
    syncing_ = true;
    selectionModel()->setCurrentIndex(model_->index(row, std::min(column, model_->columnCount({}) - 1)),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(model_->index(row, 0));
    syncing_ = false;
}

// The rows changed beneath the grid: it shows them anew and puts its current row on the cursor's
// again, without moving the cursor itself (that would post an edit under way).
void TTolvaDBGrid::dataChanged()
{
    if (syncing_) {
        // The grid itself moved the cursor and so posted an edit: shown once that move is done.
        QMetaObject::invokeMethod(this, [this] { dataChanged(); }, Qt::QueuedConnection);
        return;
    }
    if (columns_.empty()) {
        vcl::guarded(this, [&] { Refresh(); });  // the first open: columns from the fields
        return;
    }
    syncing_ = true;
    // Prepare and the reset run under syncing_ so neither reaches back to the cursor; cursorMoved
    // then lines the grid up with it.
    vcl::guarded(this, [&] { source_->Prepare(); });
    model_->reset();
    syncing_ = false;
    cursorMoved();
    viewport()->update();
    // Measuring every row is done once for a burst of changes (a table being filled), not per post.
    if (!heightsPending_) {
        // Calls that arrive before the queued measurement runs find the flag set and post nothing
        // more.
        heightsPending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                heightsPending_ = false;
                updateRowHeights();
            },
            Qt::QueuedConnection);
    }
}

void TTolvaDBGrid::currentRowChanged(const QModelIndex& current)
{
    // Ignored when the change came from cursorMoved or a reset, or when the cursor is already on
    // that row.
    if (syncing_ || !source_ || !current.isValid() || !source_->Active())
        return;
    if (source_->CurrentRow() == current.row())
        return;
    // syncing_ makes cursorMoved return early on the AfterScroll that this move fires.
    syncing_ = true;
    vcl::guarded(this, [&] { source_->MoveTo(current.row()); });
    syncing_ = false;
}

void TTolvaDBGrid::mousePressEvent(QMouseEvent* e)
{
    // The base class runs first, so selection and current row are already updated when OnMouseDown
    // runs.
    ControlT<QTableView>::mousePressEvent(e);
    if (OnMouseDown) {
        const QPoint p = e->position().toPoint();
        vcl::guarded(this, [&] { OnMouseDown(this, e->button(), e->modifiers(), p.x(), p.y()); });
    }
}

void TTolvaDBGrid::mouseReleaseEvent(QMouseEvent* e)
{
    ControlT<QTableView>::mouseReleaseEvent(e);
    // Cell and header releases share mouseUp, which maps the point into grid coordinates.
    mouseUp(viewport(), e);
}

void TTolvaDBGrid::mouseMoveEvent(QMouseEvent* e)
{
    ControlT<QTableView>::mouseMoveEvent(e);
    mouseMoved(viewport(), e);
}

QPoint TTolvaDBGrid::clientPoint(const QWidget* from, QPoint p) const
{
    // Maps a point from a cell or header viewport into the grid, then makes it relative to the
    // contents rectangle inside the frame.
    return from->mapTo(this, p) - contentsRect().topLeft();
}

void TTolvaDBGrid::mouseUp(const QWidget* from, QMouseEvent* e)
{
    if (!OnMouseUp)
        return;
    const QPoint p = clientPoint(from, e->position().toPoint());
    vcl::guarded(this, [&] { OnMouseUp(this, e->button(), e->modifiers(), p.x(), p.y()); });
}

void TTolvaDBGrid::mouseMoved(const QWidget* from, QMouseEvent* e)
{
    if (!OnMouseMove)
        return;
    const QPoint p = clientPoint(from, e->position().toPoint());
    vcl::guarded(this, [&] { OnMouseMove(this, e->modifiers(), p.x(), p.y()); });
}

void TTolvaDBGrid::paintFailed(const std::string& message, const std::string& cause)
{
    // Every repaint meets the same fault again: say it once per cause, not once per cell.
    if (cause != lastPaintCause_)
        qWarning("%s: %s", message.c_str(), cause.c_str());
    // lastPaintError_ keeps the latest message even when it is not logged again.
    lastPaintCause_ = cause;
    lastPaintError_ = message + ": " + cause;
}

CellColours TTolvaDBGrid::decide(int row, const TGridColumn& column, bool selected) const
{
    // Without an active source the rules get no row, so none of them can test field values.
    if (!source_ || !source_->Active())
        return DecideCellColours(colours_, Field_Value_Fonts, Field_Value_Backgrounds, nullptr, column.FieldName,
                                 selected);
    const SourceRow access(*source_, row);
    return DecideCellColours(colours_, Field_Value_Fonts, Field_Value_Backgrounds, &access, column.FieldName,
                             selected);
}

void TTolvaDBGrid::paintCell(QPainter& painter, const QRect& rect, const QModelIndex& index, bool selected)
{
    const int col = index.column();
    const int row = index.row();
    // Indices past columns_ and hidden columns paint nothing.
    if (col < 0 || col >= static_cast<int>(columns_.size()))
        return;
    const TGridColumn& column = columns_[static_cast<std::size_t>(col)];
    if (!column.Visible)
        return;
    const QPalette& pal = palette();
    try {
        CellColours cell = decide(row, column, selected);
        std::optional<SourceRow> painted;
        // The row the handlers can read through PaintedRow(); left empty without an active source.
        if (source_ && source_->Active())
            painted.emplace(*source_, row);
        // Handlers read the painted row through PaintedRow(); it is cleared however they end.
        struct PaintedRowScope {
            const RowAccess*& slot;
            // scope is declared after painted, so it is destroyed first and paintedRow_ is cleared
            // before the SourceRow it points to goes away.
            ~PaintedRowScope() { slot = nullptr; }
        } scope{paintedRow_};
        paintedRow_ = painted ? &*painted : nullptr;
        // The handler may change the decided font colour, brush and style before they are used.
        if (OnCalcCellColors)
            OnCalcCellColors(this, column.FieldName, selected, cell.FontColour, cell.BrushColour, cell.Style);
        if (OnDebug_Colour_Procedure)
            for (const auto& report : cell.Reports)
                OnDebug_Colour_Procedure(report.Position, report.FontColour, report.BackgroundColour);
        painter.save();
        painter.fillRect(rect, vcl::toQColor(cell.BrushColour, &pal));
        // Content is drawn only when the decided colours allow it; otherwise the cell shows just
        // its background.
        if (cell.DrawContent) {
            const int field = source_->FieldIndex(column.FieldName);
            const int imageIndex = ImageColumns.IndexOf(column.FieldName);
            // An image column draws a picture instead of text. The item picks an id from the row
            // and the value, and a negative id falls back to Default_Image_ID. A list index or id
            // out of range draws nothing.
            if (imageIndex >= 0 && field >= 0) {
                const auto& item = ImageColumns.Items[static_cast<std::size_t>(imageIndex)];
                const SourceRow access(*source_, row);
                int id = item.Get_Image_ID(access, source_->Value(row, field));
                if (id < 0)
                    id = item.Default_Image_ID;
                if (item.ImageList >= 0 && item.ImageList < static_cast<int>(ImageLists.size())) {
                    const auto& list = ImageLists[static_cast<std::size_t>(item.ImageList)];
                    if (id >= 0 && id < static_cast<int>(list.size()))
                        painter.drawPixmap(rect.left() + 2, rect.top() + 2, list[static_cast<std::size_t>(id)]);
                }
            } else if (field >= 0) {
                QFont f = font();
                f.setBold(cell.Style & vcl::fsBold);
                f.setItalic(cell.Style & vcl::fsItalic);
                f.setUnderline(cell.Style & vcl::fsUnderline);
                f.setStrikeOut(cell.Style & vcl::fsStrikeOut);
                painter.setFont(f);
                painter.setPen(vcl::toQColor(cell.FontColour, &pal));
                // Text is inset 2 pixels on each side, the margins that neededRowHeight adds back,
                // and wraps when the view's word wrap is on.
                painter.drawText(rect.adjusted(2, 2, -2, -2),
                                 int(qtAlignment(column.Alignment) | Qt::AlignTop) |
                                     (wordWrap() ? Qt::TextWordWrap : 0) | Qt::TextExpandTabs,
                                 vcl::displayText(source_->DisplayText(row, field)));
            }
        }
        // Restored before OnDrawColumnCell, so the handler starts from the painter state the cell
        // began with.
        painter.restore();
        if (OnDrawColumnCell) {
            // The handler sees the colours of the row's first visible cell.
            int first = 0;
            while (first < static_cast<int>(columns_.size()) && !columns_[static_cast<std::size_t>(first)].Visible)
                ++first;
            // Reuses this cell's result when it is the first visible column; otherwise the first
            // column's colours are decided again.
            const CellColours carried =
                first == col ? cell : decide(row, columns_[static_cast<std::size_t>(first)], selected);
            OnDrawColumnCell(this, painter, rect, col, column, selected, carried.FontColour, carried.BrushColour);
        }
    } catch (const std::exception& e) {
        // A faulty rule must not raise on every repaint: the cell keeps the default colours.
        painter.fillRect(rect, vcl::toQColor(selected ? colours_.HighlightBackgroundColour : vcl::clWindow, &pal));
        // paintFailed logs each distinct cause only once; the row number in the message is
        // 1-based.
        paintFailed(ETolva_Grid_Exception("Exception in TTolvaDBGrid.DrawColumnCell Column " + std::to_string(col) +
                                          ", Row : " + std::to_string(row + 1))
                        .what(),
                    e.what());
    }
}

void TTolvaDBGrid::paintTitle(QPainter& painter, const QRect& rect, int col)
{
    const QPalette& pal = palette();
    // The space right of the last column gets the title background and nothing else.
    if (col < 0 || col >= static_cast<int>(columns_.size())) {
        painter.fillRect(rect, vcl::toQColor(colours_.TitleRowBackgroundColour, &pal));
        return;
    }
    const TGridColumn& column = columns_[static_cast<std::size_t>(col)];
    try {
        TColor fontColour = colours_.TitleRowFontColour;
        TColor brushColour = colours_.TitleRowBackgroundColour;
        vcl::Alignment alignment = column.TitleAlignment;
        // The handler may change colours and alignment for this title alone.
        if (OnCalcTitleAttributes)
            OnCalcTitleAttributes(this, column.FieldName, fontColour, brushColour, alignment);
        painter.fillRect(rect, vcl::toQColor(brushColour, &pal));
        // Raised inner edges, as the title cells of the grid always had.
        painter.setPen(pal.color(QPalette::Light));
        painter.drawLine(rect.topLeft(), rect.topRight());
        painter.drawLine(rect.topLeft(), rect.bottomLeft());
        painter.setPen(pal.color(QPalette::Dark));
        painter.drawLine(rect.bottomLeft(), rect.bottomRight());
        painter.drawLine(rect.topRight(), rect.bottomRight());
        painter.setFont(horizontalHeader()->font());
        painter.setPen(vcl::toQColor(fontColour, &pal));
        painter.drawText(rect.adjusted(2, 1, -2, -1),
                         int(qtAlignment(alignment) | Qt::AlignVCenter) | Qt::TextWordWrap | Qt::TextExpandTabs,
                         QString::fromStdString(column.Title).replace('~', '\n'));
        // A title image, looked up by field name, is drawn 18 pixels in from the right and bottom
        // edges; ids outside TitleImages draw nothing.
        const int id = Title_FieldNames_To_ImageIDs.Image_ID(column.FieldName);
        if (id >= 0 && id < static_cast<int>(TitleImages.size()))
            painter.drawPixmap(rect.x() + rect.width() - 18, rect.y() + rect.height() - 18,
                               TitleImages[static_cast<std::size_t>(id)]);
        // Called after the standard drawing, so the handler paints over it.
        if (OnDrawTitleCell)
            OnDrawTitleCell(this, rect, col);
    } catch (const std::exception& e) {
        // There is no fallback fill here; the title keeps whatever was drawn before the exception.
        paintFailed(ETolva_Grid_Exception("Exception in DrawTitleCell").what(), e.what());
    }
}

}  // namespace tolva::controls
