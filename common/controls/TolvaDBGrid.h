#pragma once
// The data grid: a table view over a dataset or memory table whose cells take their colours and
// fonts from rules on field values (GridColourRules), with pictures for image columns and title
// cells, rows that grow to fit multi-line text, row and multi-row selection, and the dataset's cursor
// and the grid's current row kept in step both ways. GUI thread only.
//
// Data cells wrap long texts at word boundaries unless setWordWrap(false) keeps them on one line.
//
// The grid does not own the dataset; it must outlive the grid or be detached first (SetSource(nullptr)).
// Over a memory table it follows every change of the rows by itself; over a dataset call Refresh()
// after it was opened, closed or changed.
#include <QHeaderView>
#include <QPixmap>
#include <QTableView>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/controls/GridColourRules.h"
#include "common/forms/FormDefaults.h"
#include "common/forms/Translation.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/StdCtrls.h"

namespace tolva::db {
class DataSet;
}
namespace tolva::mem {
class MemTable;
}

namespace tolva::controls {

// Rows and fields as the grid reads them; rows are 0-based.
class GridSource {
public:
    virtual ~GridSource() = default;
    virtual void Prepare() {}  // before the grid counts rows (a dataset fetches the rest)
    virtual bool Active() const = 0;
    virtual int RowCount() const = 0;
    virtual int FieldCount() const = 0;
    virtual std::string FieldName(int field) const = 0;
    virtual bool IsNumeric(int field) const = 0;
    virtual GridValue Value(int row, int field) const = 0;
    virtual std::string DisplayText(int row, int field) const = 0;
    virtual int CurrentRow() const = 0;  // -1 without one
    virtual void MoveTo(int row) = 0;
    int FieldIndex(std::string_view name) const;  // -1 when missing; case-insensitive

    // Set by the grid: the cursor moved.
    std::function<void()> OnCursorMoved;
    // Set by the grid: rows were added, removed or changed, or an edit ended (a memory table says so
    // for changes made through any table sharing its rows).
    std::function<void()> OnDataChanged;
};

// Adapters; each chains the dataset's AfterScroll handler and puts it back when destroyed.
std::unique_ptr<GridSource> MakeGridSource(db::DataSet& dataSet);
std::unique_ptr<GridSource> MakeGridSource(mem::MemTable& table);

struct TGridColumn {
    std::string FieldName;
    std::string Title;  // "~" breaks the title into two lines
    int Width = 10;     // in characters
    vcl::Alignment Alignment = vcl::Alignment::taLeftJustify;
    vcl::Alignment TitleAlignment = vcl::Alignment::taLeftJustify;
    bool Visible = true;
};

// A detail frame of a column: stored for the windows that configure the grid.
struct TTolva_Details_Frame_Item {
    std::string Name;
    QWidget* Frame = nullptr;  // not owned
    int ColumnNumber = -1;
};

// The base forms switch it to double-buffered painting and translate its column titles.
class TTolvaDBGrid : public vcl::ControlT<QTableView>, public forms::IDoubleBufferable, public forms::ITitledGrid {
public:
    explicit TTolvaDBGrid(vcl::Component* owner, QWidget* parent = nullptr);
    ~TTolvaDBGrid() override;

    // --- Data ---
    void SetSource(std::unique_ptr<GridSource> source);
    void SetDataSet(db::DataSet& dataSet) { SetSource(MakeGridSource(dataSet)); }
    void SetMemTable(mem::MemTable& table) { SetSource(MakeGridSource(table)); }
    GridSource* Source() const { return source_.get(); }
    // Takes the rows and fields anew; without columns one column per field is made.
    void Refresh();

    // --- Columns ---
    std::vector<TGridColumn>& Columns() { return columns_; }
    void ColumnsChanged();  // after changing Columns()
    // The visible columns as lines "FIELD<TAB>width<TAB>title", CR LF between lines.
    std::string SelectedText() const;
    // Replaces the columns by the lines' (further TAB-separated parts are ignored).
    void SetSelectedText(const std::string& text);

    // Column titles by position, for the translation of the base forms.
    int ColumnCount() const override { return static_cast<int>(columns_.size()); }
    std::string ColumnTitle(int index) const override;
    void SetColumnTitle(int index, const std::string& title) override;
    // A flag only: Qt always paints double-buffered.
    void SetDoubleBuffered(bool on) override { doubleBuffered_ = on; }
    bool DoubleBuffered() const { return doubleBuffered_; }

    // --- Selection ---
    std::vector<int> SelectedRows() const;  // 0-based, ascending
    int CurrentRow() const;
    // Grid coordinates of a point in the viewport: (column, row) with the title row as row 0;
    // -1 for each part outside.
    std::pair<int, int> MouseCoord(QPoint viewportPoint) const;

    // --- Colours ---
    const GridColours& Colours() const { return colours_; }
    TColor TitleRowBackgroundColour() const { return colours_.TitleRowBackgroundColour; }
    TColor TitleRowFontColour() const { return colours_.TitleRowFontColour; }
    TColor EvenRowBackgroundColour() const { return colours_.EvenRowBackgroundColour; }
    TColor EvenRowFontColour() const { return colours_.EvenRowFontColour; }
    TColor OddRowBackgroundColour() const { return colours_.OddRowBackgroundColour; }
    TColor OddRowFontColour() const { return colours_.OddRowFontColour; }
    bool Enable_Odd_Even_Colouring() const { return colours_.Enable_Odd_Even_Colouring; }
    TColor HighlightBackgroundColour() const { return colours_.HighlightBackgroundColour; }
    TColor HighlightFontColour() const { return colours_.HighlightFontColour; }
    void SetTitleRowBackgroundColour(TColor c) { set(colours_.TitleRowBackgroundColour, c); }
    void SetTitleRowFontColour(TColor c) { set(colours_.TitleRowFontColour, c); }
    void SetEvenRowBackgroundColour(TColor c) { set(colours_.EvenRowBackgroundColour, c); }
    void SetEvenRowFontColour(TColor c) { set(colours_.EvenRowFontColour, c); }
    void SetOddRowBackgroundColour(TColor c) { set(colours_.OddRowBackgroundColour, c); }
    void SetOddRowFontColour(TColor c) { set(colours_.OddRowFontColour, c); }
    void SetEnable_Odd_Even_Colouring(bool on);
    void SetHighlightBackgroundColour(TColor c) { set(colours_.HighlightBackgroundColour, c); }
    void SetHighlightFontColour(TColor c) { set(colours_.HighlightFontColour, c); }

    // --- Rules and pictures (call Invalidate after changing them) ---
    TTolva_Font_From_Field_Values Field_Value_Fonts;
    TTolva_Background_From_Field_Values Field_Value_Backgrounds;
    TTolva_Image_Columns ImageColumns;
    std::vector<std::vector<QPixmap>> ImageLists;  // TTolva_Image_Column_Item::ImageList indexes these
    std::vector<QPixmap> TitleImages;
    TFieldNames_To_Image_IDs Title_FieldNames_To_ImageIDs;
    // A font rule for `fieldName` (highlight colour as the grid gives new rules).
    TTolva_Font_From_Field_Value_Item& AddFontRule(const std::string& fieldName);
    TTolva_Background_From_Field_Value_Item& AddBackgroundRule(const std::string& fieldName);
    void Invalidate();

    // Stored for the windows that configure the grid; the drawing does not read them.
    std::vector<std::string> MultiLineFieldList;
    std::vector<TTolva_Details_Frame_Item> DetailsFrames;
    bool DisplayFramesAlways = false;
    std::vector<std::string> Field_Font_Priority_Order;
    std::vector<std::string> Field_Background_Priority_Order;

    int DefaultRowHeight() const { return defaultRowHeight_; }
    void SetDefaultRowHeight(int height);

    // The last error met while painting (painting never throws; each new error is logged once).
    const std::string& LastPaintError() const { return lastPaintError_; }

    // --- Events ---
    std::function<void(vcl::Component* sender)> OnDebug;  // stored; never fired
    std::function<void(int position, TColor fontColour, TColor backgroundColour)> OnDebug_Colour_Procedure;
    // After the rules decided: the owner may change the colours and style of a data cell.
    std::function<void(vcl::Component* sender, const std::string& fieldName, bool selected, TColor& font,
                       TColor& brush, FontStyles& style)>
        OnCalcCellColors;
    std::function<void(vcl::Component* sender, const std::string& fieldName, TColor& font, TColor& brush,
                       vcl::Alignment& alignment)>
        OnCalcTitleAttributes;
    // After a data cell was drawn; `font`/`brush` are the colours of the row's first visible cell.
    std::function<void(vcl::Component* sender, QPainter& painter, const QRect& rect, int dataCol,
                       const TGridColumn& column, bool selected, TColor font, TColor brush)>
        OnDrawColumnCell;
    std::function<void(vcl::Component* sender, int column)> OnTitleClick;
    std::function<void(vcl::Component* sender, int column)> OnCellClick;
    std::function<void(vcl::Component* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>
        OnMouseDown;
    // Mouse releases and moves over the data rows and the title row; x and y are in the grid's
    // client area with the title row at the top (y from 0 to the title height - 1).
    std::function<void(vcl::Component* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>
        OnMouseUp;
    std::function<void(vcl::Component* sender, Qt::KeyboardModifiers shift, int x, int y)> OnMouseMove;
    // After a title cell was drawn; `rect` is the cell in the title row's coordinates.
    std::function<void(vcl::Component* sender, const QRect& rect, int column)> OnDrawTitleCell;
    vcl::NotifyEvent OnDblClick;

    // The record of the cell being painted, for OnCalcCellColors and OnDrawColumnCell (the painted
    // row, not the cursor's); nullptr outside painting or without an open dataset.
    const RowAccess* PaintedRow() const { return paintedRow_; }

    // Painting of one data cell and one title cell (used by the grid's delegate and header).
    void paintCell(QPainter& painter, const QRect& rect, const QModelIndex& index, bool selected);
    void paintTitle(QPainter& painter, const QRect& rect, int column);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    class Model;
    class Delegate;
    class Header;
    class SourceRow;

    void set(TColor& field, TColor value);
    void cursorMoved();
    void dataChanged();
    void currentRowChanged(const QModelIndex& current);
    void updateRowHeights();
    int neededRowHeight(int row) const;
    void paintFailed(const std::string& message, const std::string& cause);
    CellColours decide(int row, const TGridColumn& column, bool selected) const;
    // A point of `from` (the viewport or the title row) in client coordinates.
    QPoint clientPoint(const QWidget* from, QPoint p) const;
    void mouseUp(const QWidget* from, QMouseEvent* e);
    void mouseMoved(const QWidget* from, QMouseEvent* e);

    std::unique_ptr<GridSource> source_;
    std::vector<TGridColumn> columns_;
    GridColours colours_;
    int defaultRowHeight_ = 24;
    bool syncing_ = false;
    bool heightsPending_ = false;
    bool doubleBuffered_ = false;
    std::string lastPaintError_;
    std::string lastPaintCause_;
    Model* model_ = nullptr;
    const RowAccess* paintedRow_ = nullptr;
};

}  // namespace tolva::controls
