// The formatted edit and the data grid as real widgets (offscreen): typed keys, pastes and leaving
// the field; a grid over an embedded-database dataset and a memory table, coloured by a rule, with
// its current row and the dataset's cursor following each other. Each test saves a picture of the
// widget under $TMPDIR/controls for a look.
#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>
#include <gtest/gtest.h>

#include "common/controls/JxFormatEdit.h"
#include "common/controls/TolvaDBGrid.h"
#include "platform/db/DataSet.h"
#include "platform/db/Database.h"
#include "platform/db/Transaction.h"
#include "platform/memtable/MemTable.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Graphics.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/Pictures.h"

namespace tolva::controls {
namespace {

using namespace tolva::vcl;

// Renders the widget offscreen and stores the picture under the shared pictures directory.
void savePicture(QWidget& widget, const std::string& name)
{
    widget.grab().save(QString::fromStdString(test::picturePath(name).string()));
}

// Sends a FocusOut straight to the widget, which runs its normalising and posting on leaving
// without moving real focus between offscreen windows.
void leave(QWidget& widget)
{
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(&widget, &out);
}

class FormatEditWidget : public ::testing::Test {
protected:
    // The Application singleton must exist before any control is built.
    void SetUp() override { Application::instance(); }
};

TEST_F(FormatEditWidget, TypedKeysAreFilteredAndLeavingNormalises)
{
    TJxFormatEdit edit(nullptr);
    edit.SetEditType(TEditType::etFloat);
    edit.Core().AllowThousandSeperator = true;
    edit.Core().Decimals = 2;
    edit.resize(160, 24);
    edit.show();
    int changes = 0;
    edit.OnChange = [&](Component*) { ++changes; };

    // Ten keys, two refused ('x' and the third decimal), so eight accepted keys gave eight
    // OnChange calls and the caret stands at 8, the end.
    QTest::keyClicks(&edit, "1x.234,567");  // "x" and the third decimal are refused
    EXPECT_EQ(edit.Text(), "1.234,56");
    EXPECT_EQ(edit.text(), QString("1.234,56"));
    EXPECT_EQ(edit.cursorPosition(), 8);
    EXPECT_EQ(changes, 8);

    QTest::keyClick(&edit, Qt::Key_Home);  // the line edit moves the caret
    // The second '-' is refused: a sign is taken once, at the start.
    QTest::keyClicks(&edit, "--");         // one sign at the start
    EXPECT_EQ(edit.Text(), "-1.234,56");
    QTest::keyClick(&edit, Qt::Key_End);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    // Backspace at the end removes the last decimal only.
    EXPECT_EQ(edit.Text(), "-1.234,5");

    leave(edit);
    EXPECT_EQ(edit.text(), QString("-1.234,5"));
    // The thousands dot and decimal comma parse to -1234.5.
    EXPECT_DOUBLE_EQ(edit.Core().AsFloat().value(), -1234.5);
    savePicture(edit, "format-edit.png");
}

TEST_F(FormatEditWidget, PasteIsRepairedAndLimitReportedOnLeaving)
{
    TJxFormatEdit edit(nullptr);
    edit.SetEditType(TEditType::etInteger);
    // A single value sets the limit; 100 is the maximum the leave check uses.
    edit.SetMinMax(100);
    std::vector<TLimit> limits;
    edit.OnLimit = [&](Component*, TLimit kind) { limits.push_back(kind); };
    edit.show();

    QTest::keyClicks(&edit, "42");
    QApplication::clipboard()->setText("7a");
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), QString("42"));  // "427a" gives no number: undone

    QApplication::clipboard()->setText("1");
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), QString("421"));
    // 421 is above 100, so leaving shows the limit and reports lkAboveMax once.
    leave(edit);
    EXPECT_EQ(edit.text(), QString("100"));
    EXPECT_EQ(limits, std::vector<TLimit>{TLimit::lkAboveMax});
}

// What an operator types: digits only, the separators come from the mask; Backspace behind one
// keeps it; pasted digits are shaped; a key over a selected, regrouped number replaces it.
TEST_F(FormatEditWidget, DatesAndTimesTakeTheirSeparatorsFromTheMask)
{
    TJxFormatEdit date(nullptr);
    date.SetEditType(TEditType::etDate);
    date.show();
    // Eight digits fill the mask, whose dots are inserted, so the caret ends after ten characters.
    QTest::keyClicks(&date, "31122024");
    EXPECT_EQ(date.text(), QString("31.12.2024"));
    EXPECT_EQ(date.cursorPosition(), 10);
    QTest::keyClick(&date, Qt::Key_Home);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(&date, Qt::Key_Right);
    // The caret stands behind the first dot; Backspace removes the digit before it, keeps the dot
    // and leaves the caret at 1.
    QTest::keyClick(&date, Qt::Key_Backspace);
    EXPECT_EQ(date.text(), QString("3.12.2024"));
    EXPECT_EQ(date.cursorPosition(), 1);
    // The typed 0 goes in at 1, giving 30.12.2024.
    QTest::keyClicks(&date, "0");
    leave(date);
    EXPECT_EQ(date.text(), QString("30.12.2024"));

    TJxFormatEdit time(nullptr);
    time.SetEditType(TEditType::etTime);
    time.show();
    QTest::keyClicks(&time, "0930");
    EXPECT_EQ(time.text(), QString("09:30"));
    time.SetText("");
    QApplication::clipboard()->setText("1745");
    // Pasted bare digits are shaped by the mask like typed ones.
    QTest::keyClick(&time, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(time.text(), QString("17:45"));

    TJxFormatEdit number(nullptr);
    number.SetEditType(TEditType::etFloat);
    number.show();
    // The leading zero is dropped when the number is regrouped.
    number.SetText("012.345");
    EXPECT_EQ(number.text(), QString("12.345"));
    QTest::keyClick(&number, Qt::Key_A, Qt::ControlModifier);
    // Select-all then a key replaces the regrouped number instead of being refused.
    QTest::keyClicks(&number, "9");
    EXPECT_EQ(number.text(), QString("9"));
}

// What a user types, pastes or assigns is kept or refused visibly (the old text stays), never turned
// into another number or date.
TEST_F(FormatEditWidget, TypedValueIsKeptOrRefusedNeverChanged)
{
    // Selects everything before pasting, so the paste replaces the whole text.
    const auto paste = [](TJxFormatEdit& e, const char* text) {
        QApplication::clipboard()->setText(QString::fromUtf8(text));
        QTest::keyClick(&e, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&e, Qt::Key_V, Qt::ControlModifier);
    };
    struct Case {
        const char* what;
        TEditType type;
        double minMax;  // 0: the default
        std::function<void(TJxFormatEdit&)> act;
        const char* shown;   // after the actions
        const char* left;    // after leaving the field
        std::string events;  // I = OnInvalidValue, A = lkAboveMax, B = lkBelowMin
    };
    const std::vector<Case> cases = {
        {"leading decimal separator typed over a selection", TEditType::etFloat, 0,
         [](TJxFormatEdit& e) {
             e.SetText("12,34");
             QTest::keyClick(&e, Qt::Key_A, Qt::ControlModifier);
             // A leading separator typed over a selection is kept as typed until leaving.
             QTest::keyClicks(&e, ",5");
         },
         ",5", "0,5", ""},
        {"integer beyond the platform's range", TEditType::etInteger, 1e12,
         [](TJxFormatEdit& e) { QTest::keyClicks(&e, "9999999999"); }, "9999999999", "2147483647", "IA"},
        {"limit of 0 in an integer edit", TEditType::etInteger, 0.5,
         [](TJxFormatEdit& e) { QTest::keyClicks(&e, "1"); }, "1", "0", "A"},
        {"fractional limit in a float edit", TEditType::etFloat, 0.5,
         [](TJxFormatEdit& e) { QTest::keyClicks(&e, "1"); }, "1", "0,5", "A"},
        {"pasted date with blanks", TEditType::etDate, 0, [&](TJxFormatEdit& e) { paste(e, " 31.12.2024 "); },
         "31.12.2024", "31.12.2024", ""},
        {"pasted year-month-day date", TEditType::etDate, 0,
         [&](TJxFormatEdit& e) {
             e.SetText("01.02.2024");
             // The earlier date is set first so a refused paste would visibly leave it.
             paste(e, "2024-12-31");
         },
         "31.12.2024", "31.12.2024", ""},
        {"pasted text that is no date", TEditType::etDate, 0,
         [&](TJxFormatEdit& e) {
             e.SetText("01.02.2024");
             paste(e, "morgen");
         },
         "01.02.2024", "01.02.2024", ""},
        {"Backspace and Delete over the selected day", TEditType::etDate, 0,
         [](TJxFormatEdit& e) {
             e.SetText("31.12.2024");
             e.setSelection(0, 2);
             // Deleting part of a date is refused and the selection over the day survives.
             QTest::keyClick(&e, Qt::Key_Backspace);
             QTest::keyClick(&e, Qt::Key_Delete);
             EXPECT_EQ(e.selectedText(), QString("31"));
         },
         "31.12.2024", "31.12.2024", ""},
        {"day typed over the selected day", TEditType::etDate, 0,
         [](TJxFormatEdit& e) {
             e.SetText("31.12.2024");
             e.setSelection(0, 2);
             QTest::keyClicks(&e, "05");
         },
         "05.12.2024", "05.12.2024", ""},
        {"decimal point assigned to an integer edit", TEditType::etInteger, 0,
         [](TJxFormatEdit& e) {
             e.SetText("5");
             // The second assignment is refused, so the first value stays.
             e.SetText("99.4");
         },
         "5", "5", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TJxFormatEdit edit(nullptr);
        edit.SetEditType(c.type);
        // 0 means the case keeps the edit's default limit.
        if (c.minMax != 0)
            edit.SetMinMax(c.minMax);
        std::string events;
        // Events are recorded as letters, so their order is checked as one string.
        edit.OnInvalidValue = [&](Component*, const std::exception&) { events += 'I'; };
        edit.OnLimit = [&](Component*, TLimit kind) { events += kind == TLimit::lkAboveMax ? 'A' : 'B'; };
        edit.show();
        c.act(edit);
        EXPECT_EQ(edit.text().toStdString(), c.shown);
        leave(edit);
        EXPECT_EQ(edit.text().toStdString(), c.left);
        EXPECT_EQ(events, c.events);
    }
}

TEST_F(FormatEditWidget, ReadOnlyRefusesTypingButKeepsNavigation)
{
    TJxFormatEdit edit(nullptr);
    edit.SetText("abc");
    edit.SetReadOnly(true);
    edit.show();
    // Navigation keys still move the caret in a read-only edit.
    QTest::keyClick(&edit, Qt::Key_Home);
    EXPECT_EQ(edit.cursorPosition(), 0);
    QTest::keyClicks(&edit, "x");
    // Neither typing nor Delete changes the text.
    QTest::keyClick(&edit, Qt::Key_Delete);
    EXPECT_EQ(edit.text(), QString("abc"));
}

// --- Formatted edit bound to data ---

TEST(FormatEditMemTable, ShowsCurrentRowFollowsCursorAndPostsEditedValueOnLeaving)
{
    Application::instance();
    mem::MemTable table("T");
    table.AddFieldDef("NAME", mem::FieldType::String, 20);
    table.AddFieldDef("PRICE", mem::FieldType::Float);
    table.Open();
    const std::vector<std::pair<std::string, double>> rows{{"Salbe", 1234.5}, {"Creme", 3.25}, {"Puder", 7}};
    for (const auto& [name, price] : rows) {
        table.Append();
        table.FieldByName("NAME").SetAsString(name);
        table.FieldByName("PRICE").SetAsFloat(price);
        table.Post();
    }
    table.First();
    int scrolls = 0;
    // The owner's handler is set before the edits bind, which must keep it running.
    table.AfterScroll = [&](mem::MemTable&) { ++scrolls; };
    {
        TJxFormatEdit price(nullptr);
        price.SetEditType(TEditType::etFloat);
        price.SetMemTable(table);
        // The lowercase field name still finds PRICE, as the text shown below proves.
        price.SetDataField("price");
        TJxFormatEdit name(nullptr);
        name.SetMemTable(table);
        name.SetDataField("NAME");
        price.show();
        EXPECT_FALSE(price.isReadOnly());
        // The float shows with the process-wide decimal separator.
        EXPECT_EQ(price.text(), QString("1234,5"));
        EXPECT_EQ(name.text(), QString("Salbe"));

        table.Next();
        EXPECT_EQ(price.text(), QString("3,25"));
        EXPECT_EQ(name.text(), QString("Creme"));
        // One Next fired the table's own handler once, even though the edits follow the cursor
        // too.
        EXPECT_EQ(scrolls, 1);  // the table's own handler still runs

        // Typed over the whole text and left: the value is posted to the current row only.
        price.selectAll();
        QTest::keyClicks(&price, "12,75");
        EXPECT_EQ(table.FieldByName("PRICE").AsFloat(), 3.25);  // not before leaving
        leave(price);
        EXPECT_EQ(table.State(), mem::DataSetState::Browse);
        EXPECT_EQ(table.RecNo(), 2);
        // Posting affects only the current row, and the table is back in Browse at record 2.
        EXPECT_DOUBLE_EQ(table.FieldByName("PRICE").AsFloat(), 12.75);
        // ValueAt(1, 1) and ValueAt(3, 1) read PRICE in the first and third rows, both unchanged.
        EXPECT_DOUBLE_EQ(std::get<double>(table.ValueAt(1, 1)), 1234.5);
        EXPECT_DOUBLE_EQ(std::get<double>(table.ValueAt(3, 1)), 7);

        // A text field; an emptied number becomes NULL.
        name.selectAll();
        QTest::keyClicks(&name, "Gel");
        leave(name);
        EXPECT_EQ(table.FieldByName("NAME").AsString(), "Gel");
        price.selectAll();
        // Emptying the number and leaving posts NULL and shows an empty text.
        QTest::keyClick(&price, Qt::Key_Backspace);
        leave(price);
        EXPECT_TRUE(table.FieldByName("PRICE").IsNull());
        EXPECT_EQ(price.text(), QString());

        // A record the owner is editing gets the value but is left for the owner to post.
        table.Last();
        EXPECT_EQ(price.text(), QString("7"));
        // The table is put in Edit by its owner, so leaving must not post.
        table.Edit();
        price.selectAll();
        QTest::keyClicks(&price, "8");
        leave(price);
        EXPECT_EQ(table.State(), mem::DataSetState::Edit);
        EXPECT_DOUBLE_EQ(table.FieldByName("PRICE").AsFloat(), 8);
        // Cancel drops the 8, so the third row still holds 7.
        table.Cancel();
        table.First();
        EXPECT_EQ(price.text(), QString("1234,5"));
        EXPECT_DOUBLE_EQ(std::get<double>(table.ValueAt(3, 1)), 7);
        savePicture(price, "tolva-formatedit-memtable.png");
    }
    // Both edits gave the table its own handler back.
    const int before = scrolls;
    // Both edits are destroyed, and one Next raises the count by exactly one.
    table.Next();
    EXPECT_EQ(scrolls, before + 1);
}

TEST(FormatEditSelection, HideSelectionDropsTheSelectionOnLeavingUnlessSwitchedOff)
{
    Application::instance();
    TJxFormatEdit edit(nullptr);
    // HideSelection is on by default.
    EXPECT_TRUE(edit.HideSelection());
    edit.SetText("abcdef");
    edit.setSelection(1, 3);
    leave(edit);
    EXPECT_FALSE(edit.hasSelectedText());

    edit.SetHideSelection(false);
    edit.setSelection(1, 3);
    leave(edit);
    // With HideSelection off, leaving keeps "bcd" selected.
    EXPECT_EQ(edit.selectedText(), QString("bcd"));
}

// Text put in by code as by the user: the selection is replaced and the caret follows; a number
// edit repairs what it gets.
TEST(FormatEditSelection, SelTextReplacesTheSelectionThroughTheRepair)
{
    Application::instance();
    TJxFormatEdit edit(nullptr);
    edit.SetText("Müller");
    // SelStart and SelLength count characters, so 1 and 3 cover "üll" even though ü is more than
    // one UTF-8 byte.
    edit.SetSelection(1, 3);
    EXPECT_EQ(edit.SelStart(), 1);
    EXPECT_EQ(edit.SelLength(), 3);
    EXPECT_EQ(edit.selectedText(), QString("üll"));
    // "üll" is replaced by "a", giving "Maer" with the caret behind the inserted character at 2
    // and no selection.
    edit.SetSelText("a");
    EXPECT_EQ(edit.Text(), "Maer");
    EXPECT_EQ(edit.text(), QString("Maer"));
    EXPECT_EQ(edit.SelStart(), 2);
    EXPECT_EQ(edit.SelLength(), 0);
    edit.SetSelText("ß");
    EXPECT_EQ(edit.Text(), "Maßer");

    TJxFormatEdit number(nullptr);
    number.SetEditType(TEditType::etInteger);
    number.SetText("1234");
    number.SetSelection(2, 0);
    // Inserting "x" at 2 would give no integer, so it is refused.
    number.SetSelText("x");
    EXPECT_EQ(number.Text(), "1234");
    number.SetSelection(2, 0);
    // "5" at 2 gives "12534".
    number.SetSelText("5");
    EXPECT_EQ(number.Text(), "12534");
}

// --- Grid ---

class GridWidget : public ::testing::Test {
protected:
    // Each test gets a fresh database in its own temp directory; the rows cover a code differing
    // only in case, a NULL price, a name with two line feeds and a NULL code, read in ID order so
    // grid row i is ID i + 1.
    void SetUp() override
    {
        Application::instance();
        path_ = dir_.file("grid.fdb");
        test::createDatabaseFromSchema(path_);
        test::runIsql(path_,
                      "CREATE TABLE GRID_DEMO (ID INTEGER NOT NULL, CODE VARCHAR(10), NAME VARCHAR(60), "
                      "PRICE NUMERIC(9,2));\n"
                      "COMMIT;\n"
                      "INSERT INTO GRID_DEMO VALUES (1, 'XYZ', 'Salbe', 12.50);\n"
                      "INSERT INTO GRID_DEMO VALUES (2, 'ABC', 'Creme', 3.20);\n"
                      "INSERT INTO GRID_DEMO VALUES (3, 'abc', 'Tropfen', NULL);\n"
                      "INSERT INTO GRID_DEMO VALUES (4, 'ABC', 'Kapseln' || ASCII_CHAR(10) || 'zweite' || "
                      "ASCII_CHAR(10) || 'dritte', 7);\n"
                      "INSERT INTO GRID_DEMO VALUES (5, NULL, 'Puder', 1234.5);\n"
                      "COMMIT;\n");
        database_.SetDBName(path_.string());
        database_.SetDBParams({"user_name=SYSDBA", "lc_ctype=WIN1252"});
        database_.Connect();
        transaction_ = std::make_unique<db::Transaction>(&database_);
        dataSet_ = std::make_unique<db::DataSet>(&database_, transaction_.get());
        dataSet_->SetSelectSQL("SELECT ID, CODE, NAME, PRICE FROM GRID_DEMO ORDER BY ID");
        dataSet_->Open();
    }

    // Samples a point three pixels inside the cell's bottom-right corner, in a freshly rendered
    // viewport.
    QRgb cellPixel(TTolvaDBGrid& grid, int row, int column)
    {
        const QRect r = grid.visualRect(grid.model()->index(row, column));
        return grid.viewport()->grab().toImage().pixel(r.right() - 3, r.bottom() - 3);
    }

    // Declaration order matters: members are destroyed in reverse, so the dataset goes before its
    // transaction, the transaction before the database, and the temp directory last.
    test::TempDir dir_{"tolva-grid"};
    std::filesystem::path path_;
    db::Database database_;
    std::unique_ptr<db::Transaction> transaction_;
    std::unique_ptr<db::DataSet> dataSet_;
};

TEST_F(GridWidget, RuleColoursCellsAndCursorFollowsSelection)
{
    TTolvaDBGrid grid(nullptr);
    grid.resize(520, 260);
    auto& rule = grid.AddBackgroundRule("code");
    // Only "ABC" is red: the match is case-sensitive, so "abc" in record 3 is not coloured.
    rule.Values_To_Colours.Items.push_back({"abc", std::string("ABC"), clRed});
    grid.SetEnable_Odd_Even_Colouring(true);
    grid.SetEvenRowBackgroundColour(clAqua);
    grid.SetTitleRowBackgroundColour(clYellow);
    int reports = 0;
    grid.OnDebug_Colour_Procedure = [&](int, TColor, TColor) { ++reports; };
    grid.SetDataSet(*dataSet_);
    grid.show();
    QApplication::processEvents();

    ASSERT_EQ(grid.model()->rowCount(), 5);
    // Without chosen columns every field is listed as name, width 10 and name as title, separated
    // by tabs, lines joined by CRLF.
    EXPECT_EQ(grid.SelectedText(), "ID\t10\tID\r\nCODE\t10\tCODE\r\nNAME\t10\tNAME\r\nPRICE\t10\tPRICE");
    // The NUMERIC(9,2) value shows with a decimal comma and both places.
    EXPECT_EQ(grid.model()->data(grid.model()->index(0, 3)).toString(), QString("12,50"));
    EXPECT_EQ(grid.CurrentRow(), 0);  // the dataset's cursor

    const QRgb red = qRgb(255, 0, 0);
    // Odd records (1, 3, 5) use the window colour and even ones aqua, unless a rule hits.
    const QRgb window = toQColor(clWindow, &grid.palette()).rgb();
    EXPECT_EQ(cellPixel(grid, 1, 1), red);     // record 2, CODE ABC: the rule
    EXPECT_EQ(cellPixel(grid, 1, 2), red);     // the rule colours the whole row
    EXPECT_EQ(cellPixel(grid, 2, 1), window);  // "abc" does not match "ABC"; record 3 is odd
    EXPECT_EQ(cellPixel(grid, 3, 1), red);     // record 4: even, but the rule hit
    EXPECT_EQ(cellPixel(grid, 4, 1), window);  // record 5: NULL, odd
    // The debug callback was called while painting.
    EXPECT_GT(reports, 0);
    // The NAME title section; the sample point is four pixels inside its right edge at mid-height.
    const QRect title(grid.horizontalHeader()->sectionViewportPosition(2), 0,
                      grid.horizontalHeader()->sectionSize(2), grid.horizontalHeader()->height());
    EXPECT_EQ(grid.horizontalHeader()->grab().toImage().pixel(title.right() - 4, title.center().y()),
              toQColor(clYellow).rgb());

    // Three lines of text make their row three lines high.
    const int line = QFontMetrics(grid.font()).lineSpacing();
    // Record 4 holds three lines, so its row is 3 * lineSpacing + 4 high, but never below 24.
    EXPECT_EQ(grid.rowHeight(3), std::max(24, 3 * line + 4));
    EXPECT_EQ(grid.rowHeight(0), 24);
    savePicture(grid, "tolva-grid.png");

    // The dataset's cursor moves the grid's row ...
    dataSet_->Next();
    dataSet_->Next();
    // Two Next calls from record 1 put the grid on row 2 with only it selected.
    EXPECT_EQ(grid.CurrentRow(), 2);
    EXPECT_EQ(grid.SelectedRows(), std::vector<int>{2});
    // ... and a click on a row moves the cursor.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(grid.model()->index(4, 0)).center());
    EXPECT_EQ(dataSet_->RecNo(), 5);
    EXPECT_EQ(dataSet_->FieldByName("NAME").AsString(), "Puder");
    // Ctrl-click adds row 1 to the selection and moves the cursor to record 2; row 4 stays
    // selected and is painted in the highlight colour.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::ControlModifier,
                      grid.visualRect(grid.model()->index(1, 0)).center());
    EXPECT_EQ(grid.SelectedRows(), (std::vector<int>{1, 4}));
    EXPECT_EQ(dataSet_->RecNo(), 2);
    EXPECT_EQ(cellPixel(grid, 4, 1), toQColor(clHighlight, &grid.palette()).rgb());
}

TEST_F(GridWidget, ImageColumnsAndTitlePictures)
{
    TTolvaDBGrid grid(nullptr);
    const auto square = [](Qt::GlobalColor c) {
        QPixmap p(10, 10);
        p.fill(c);
        return p;
    };
    // One image list of red, green and blue squares.
    grid.ImageLists = {{square(Qt::red), square(Qt::green), square(Qt::blue)}};
    auto& item = grid.ImageColumns.Items.emplace_back();
    item.FieldName = "code";
    item.ImageList = 0;
    // ABC maps to image 0, red.
    item.Value_To_Image_Link.Items.push_back({"", std::string("ABC"), 0});
    // NULL maps to image 1, green.
    item.Null_Image_ID = 1;
    item.Default_Image_ID = 2;  // no picture for other values, and NOT_Null_Image_ID is -1
    grid.TitleImages = {square(Qt::magenta)};
    grid.Title_FieldNames_To_ImageIDs.Items = {{"NAME", 0}, {"PRICE", 1}};  // 1 is beyond the list
    grid.SetDataSet(*dataSet_);
    grid.resize(520, 260);
    grid.show();

    const QImage cells = grid.viewport()->grab().toImage();
    const auto picture = [&](int row) {
        // Five pixels into the cell from its top-left corner, where the picture is drawn.
        return cells.pixel(grid.visualRect(grid.model()->index(row, 1)).topLeft() + QPoint(5, 5));
    };
    EXPECT_EQ(picture(1), qRgb(255, 0, 0));  // ABC
    EXPECT_EQ(picture(4), qRgb(0, 255, 0));  // NULL
    EXPECT_EQ(picture(0), qRgb(0, 0, 255));  // XYZ: the default picture
    EXPECT_EQ(picture(2), qRgb(0, 0, 255));  // abc

    QHeaderView& header = *grid.horizontalHeader();
    const QImage titles = header.grab().toImage();
    // The point lies 13 pixels left of and above the section's bottom-right corner, where the
    // title picture shows.
    const auto corner = [&](int section) {
        return titles.pixel(header.sectionViewportPosition(section) + header.sectionSize(section) - 18 + 5,
                            header.height() - 18 + 5);
    };
    EXPECT_EQ(corner(2), qRgb(255, 0, 255));
    // PRICE asks for picture 1, beyond the one-picture list, so nothing magenta is drawn.
    EXPECT_NE(corner(3), qRgb(255, 0, 255));
    savePicture(grid, "tolva-grid-pictures.png");
}

TEST_F(GridWidget, OwnerEventsAdjustCellsAndTitlesAndDrawAfterTheCell)
{
    TTolvaDBGrid grid(nullptr);
    grid.SetEnable_Odd_Even_Colouring(true);
    grid.SetOddRowBackgroundColour(clSilver);
    // The owner colours PRICE lime in every row, after the rules and odd/even colouring.
    grid.OnCalcCellColors = [](Component*, const std::string& field, bool, TColor&, TColor& brush, FontStyles&) {
        if (field == "PRICE")
            brush = clLime;
    };
    // The owner turns the NAME title blue.
    grid.OnCalcTitleAttributes = [](Component*, const std::string& field, TColor&, TColor& brush, Alignment&) {
        if (field == "NAME")
            brush = clBlue;
    };
    std::map<int, TColor> drawnBrush;  // column -> colour the handler saw in record 3
    grid.OnDrawColumnCell = [&](Component*, QPainter&, const QRect& rect, int dataCol, const TGridColumn&, bool,
                                TColor, TColor brush) {
        // Only the cell of record 3 (grid row 2) in each column is recorded.
        if (rect.contains(grid.visualRect(grid.model()->index(2, dataCol)).center()))
            drawnBrush[dataCol] = brush;
    };
    std::vector<int> titleClicks;
    grid.OnTitleClick = [&](Component*, int column) { titleClicks.push_back(column); };
    grid.SetDataSet(*dataSet_);
    grid.resize(520, 260);
    grid.show();

    EXPECT_EQ(cellPixel(grid, 2, 3), qRgb(0, 255, 0));
    // NAME in record 3, an odd record, keeps the odd-row silver.
    EXPECT_EQ(cellPixel(grid, 2, 2), toQColor(clSilver).rgb());
    // The handler sees the colours of the row's first cell, not what the owner changed in a later one.
    EXPECT_EQ(drawnBrush[3], clSilver);
    // Each of the four columns was drawn once for record 3.
    EXPECT_EQ(drawnBrush.size(), 4u);
    QHeaderView& header = *grid.horizontalHeader();
    EXPECT_EQ(header.grab().toImage().pixel(header.sectionViewportPosition(2) + header.sectionSize(2) - 4, 4),
              qRgb(0, 0, 255));
    // A click inside section 1 reports column 1.
    QTest::mouseClick(header.viewport(), Qt::LeftButton, {},
                      QPoint(header.sectionViewportPosition(1) + 5, header.height() / 2));
    EXPECT_EQ(titleClicks, std::vector<int>{1});
}

TEST_F(GridWidget, FaultyRuleDoesNotBreakPainting)
{
    TTolvaDBGrid grid(nullptr);
    auto& rule = grid.AddFontRule("NAME");
    rule.Values_To_Colours.Items.push_back({"", std::string("x"), clRed});
    // The rule's function always throws, which painting must catch.
    rule.Value_From_Function = [](const RowAccess&, const GridValue&) -> int { throw std::runtime_error("boom"); };
    grid.SetDataSet(*dataSet_);
    grid.resize(400, 200);
    grid.show();
    QImage picture = grid.viewport()->grab().toImage();  // paints; must not throw
    EXPECT_FALSE(picture.isNull());
    // The caught error is kept with a prefix and the exception's own message.
    EXPECT_NE(grid.LastPaintError().find("Exception in TTolvaDBGrid.DrawColumnCell Column "), std::string::npos);
    EXPECT_NE(grid.LastPaintError().find("boom"), std::string::npos);
}

TEST_F(GridWidget, SelectedColumnTextChoosesColumns)
{
    TTolvaDBGrid grid(nullptr);
    grid.SetDataSet(*dataSet_);
    // Each line is field, width and title; a fourth part and the trailing CRLF are dropped, and
    // '~' in a title becomes a line break in the header.
    grid.SetSelectedText("NAME\t20\tBezeich~nung\r\nPRICE\t8\tPreis\tignored\r\n");
    ASSERT_EQ(grid.Columns().size(), 2u);
    EXPECT_EQ(grid.Columns()[0].Width, 20);
    // The numeric PRICE column is right-justified.
    EXPECT_EQ(grid.Columns()[1].Alignment, Alignment::taRightJustify);
    EXPECT_EQ(grid.model()->headerData(0, Qt::Horizontal).toString(), QString("Bezeich\nnung"));
    EXPECT_EQ(grid.SelectedText(), "NAME\t20\tBezeich~nung\r\nPRICE\t8\tPreis");
    // The base forms' translation reaches the titles.
    forms::TTranslationObject translation({{"", "Preis", "Price"}});
    // The translation changes "Preis" to "Price" in the header.
    translation.TranslateGridTitles(grid);
    EXPECT_EQ(grid.model()->headerData(1, Qt::Horizontal).toString(), QString("Price"));
    grid.SetColumnTitle(1, "Preis");
    grid.Columns()[0].Visible = false;
    // Visible only takes effect after ColumnsChanged; the hidden column also leaves SelectedText.
    grid.ColumnsChanged();
    EXPECT_TRUE(grid.isColumnHidden(0));
    EXPECT_EQ(grid.SelectedText(), "PRICE\t8\tPreis");
}

// The same embedded database under the formatted edit: values shown in the edit's format, edits refused.
using FormatEditDataSet = GridWidget;

TEST_F(FormatEditDataSet, ShowsValuesFollowsCursorAndRefusesEdits)
{
    TJxFormatEdit price(nullptr);
    price.SetEditType(TEditType::etFloat);
    price.SetDataSet(*dataSet_);
    price.SetDataField("PRICE");
    price.show();
    // This dataset cannot take values, so the edit is read-only.
    EXPECT_TRUE(price.isReadOnly());
    price.SetReadOnly(false);  // the dataset cannot take values: it stays read-only
    EXPECT_TRUE(price.isReadOnly());

    // Per record: 12.50 shows as "12,5" without the trailing zero, and NULL shows empty.
    const std::vector<QString> expected{"12,5", "3,2", "", "7", "1234,5"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(price.text(), expected[i]) << "row " << i + 1;
        dataSet_->Next();
    }
    dataSet_->First();
    EXPECT_EQ(price.text(), QString("12,5"));

    QTest::keyClicks(&price, "9");
    price.selectAll();
    QTest::keyClick(&price, Qt::Key_Delete);
    leave(price);
    // Typing and deleting are refused, and the dataset's value is untouched.
    EXPECT_EQ(price.text(), QString("12,5"));
    EXPECT_DOUBLE_EQ(dataSet_->FieldByName("PRICE").AsDouble(), 12.5);

    // Another field, and no field at all.
    price.SetEditType(TEditType::etString);
    price.SetDataField("NAME");
    EXPECT_EQ(price.text(), QString("Salbe"));
    price.SetDataField("MISSING");
    // An unknown field name leaves the edit empty.
    EXPECT_EQ(price.text(), QString());
}

// Closing and opening the dataset again (with other rows) reaches the bound grid and edit by
// themselves, without a Refresh by the window.
TEST_F(FormatEditDataSet, GridAndEditFollowTheDatasetClosingAndOpening)
{
    TTolvaDBGrid grid(nullptr);
    grid.SetDataSet(*dataSet_);
    TJxFormatEdit name(nullptr);
    name.SetDataSet(*dataSet_);
    name.SetDataField("NAME");
    ASSERT_EQ(grid.model()->rowCount(), 5);
    ASSERT_EQ(name.text(), QString("Salbe"));
    dataSet_->Close();
    // Closing empties the grid and edit with no Refresh call.
    EXPECT_EQ(grid.model()->rowCount(), 0);
    EXPECT_EQ(name.text(), QString());
    dataSet_->SetSelectSQL("SELECT ID, CODE, NAME, PRICE FROM GRID_DEMO ORDER BY ID DESC");
    dataSet_->Open();
    EXPECT_EQ(grid.model()->rowCount(), 5);
    EXPECT_EQ(grid.CurrentRow(), 0);
    EXPECT_EQ(name.text(), QString::fromStdString(dataSet_->FieldByName("NAME").AsString()));
    // Reversed order puts another record first, which both controls show.
    EXPECT_NE(name.text(), QString("Salbe"));
}

// An open table of NAME "row i" and N = i for i = 1 .. rows.
void fillRows(mem::MemTable& table, int rows)
{
    table.AddFieldDef("NAME", mem::FieldType::String, 20);
    table.AddFieldDef("N", mem::FieldType::Integer);
    // The table is opened before rows are appended.
    table.Open();
    for (int i = 1; i <= rows; ++i) {
        table.Append();
        table.FieldByName("NAME").SetAsString("row " + std::to_string(i));
        table.FieldByName("N").SetAsInteger(i);
        table.Post();
    }
}

TEST(GridMemTable, CursorAndGridFollowEachOther)
{
    Application::instance();
    mem::MemTable table("T");
    fillRows(table, 4);
    int scrolls = 0;
    // The owner's handler is set before the grid binds, which must keep it running.
    table.AfterScroll = [&](mem::MemTable&) { ++scrolls; };
    {
        TTolvaDBGrid grid(nullptr);
        grid.SetMemTable(table);
        grid.resize(300, 200);
        grid.show();
        ASSERT_EQ(grid.model()->rowCount(), 4);
        EXPECT_TRUE(table.Locate("N", mem::Value(std::int64_t(3))));
        // Locating N = 3 moves the cursor to record 3, grid row 2.
        EXPECT_EQ(grid.CurrentRow(), 2);
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(grid.model()->index(0, 0)).center());
        // A click on grid row 0 moves the table to record 1.
        EXPECT_EQ(table.RecNo(), 1);
        EXPECT_EQ(grid.SelectedRows(), std::vector<int>{0});
        EXPECT_EQ(grid.model()->data(grid.model()->index(0, 0)).toString(), QString("row 1"));
        savePicture(grid, "tolva-grid-memtable.png");
    }
    // The grid gave the table its own handler back.
    const int before = scrolls;
    table.First();
    // With the grid destroyed, one First raises the count by exactly one.
    EXPECT_EQ(scrolls, before + 1);
}

// Handlers that colour by another field read the painted row, not the cursor's; mouse releases and
// moves come in client coordinates with the title row at the top, whose drawn height the title
// handler sees.
TEST(GridMemTable, HandlersSeeThePaintedRowAndClientCoordinates)
{
    Application::instance();
    mem::MemTable table("T");
    fillRows(table, 3);
    table.First();
    TTolvaDBGrid grid(nullptr);
    grid.SetMemTable(table);
    // Only NAME is shown, as column 0.
    grid.SetSelectedText("NAME\t20\tName");
    grid.OnCalcCellColors = [&](Component*, const std::string&, bool, TColor&, TColor& brush, FontStyles&) {
        ASSERT_NE(grid.PaintedRow(), nullptr);
        // PaintedRow is the row being drawn, so record 2 (grid row 1) turns lime while the cursor
        // stays on record 1.
        if (sameValue(grid.PaintedRow()->Value("N"), std::int64_t(2)))
            brush = clLime;
    };
    int titleHeight = 0;
    grid.OnDrawTitleCell = [&](Component*, const QRect& rect, int) { titleHeight = rect.height(); };
    std::vector<int> ups, moves;
    grid.OnMouseUp = [&](Component*, Qt::MouseButton, Qt::KeyboardModifiers, int, int y) { ups.push_back(y); };
    grid.OnMouseMove = [&](Component*, Qt::KeyboardModifiers, int, int y) { moves.push_back(y); };
    grid.resize(300, 200);
    grid.show();

    const QImage cells = grid.viewport()->grab().toImage();
    const auto at = [&](int row) { return cells.pixel(grid.visualRect(grid.model()->index(row, 0)).topLeft() + QPoint(1, 1)); };
    EXPECT_EQ(at(1), qRgb(0, 255, 0));
    EXPECT_NE(at(0), qRgb(0, 255, 0));
    EXPECT_EQ(table.RecNo(), 1);  // painting moved no cursor
    // Outside painting there is no painted row.
    EXPECT_EQ(grid.PaintedRow(), nullptr);

    // Rendering the header paints the titles, so the title handler records the drawn height.
    grid.horizontalHeader()->grab();
    EXPECT_EQ(titleHeight, grid.horizontalHeader()->height());
    QTest::mouseClick(grid.horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(5, 3));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, QPoint(5, 4));
    QTest::mouseMove(grid.viewport(), QPoint(6, 7));
    ASSERT_EQ(ups.size(), 2u);
    // A release in the header is reported at its own y, 3, because the title row is at the top of
    // the client area.
    EXPECT_EQ(ups[0], 3);
    // A release in the viewport is shifted down by the title height.
    EXPECT_EQ(ups[1], titleHeight + 4);
    ASSERT_FALSE(moves.empty());
    // Moves are shifted the same way: 7 becomes titleHeight + 7.
    EXPECT_EQ(moves.back(), titleHeight + 7);
}

}  // namespace
}  // namespace tolva::controls
