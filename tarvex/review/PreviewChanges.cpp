/*
 * Shows a modal review of audited data changes: a calendar, a grid of changed tables and a grid of
 * the chosen table's changed records. The tables come either from AUDIT_TARVEX for the selected
 * day or from a UNION select that runTablesSql builds for the current audit run. Each table row
 * carries the SQL that DBGQueriesCellClick opens in DSRecords. Both datasets share
 * readTransaction_, which is committed before a rollback and again in the destructor. Accepting
 * only closes the window; rejecting asks first, runs RollBackAuditChanges from reviewDay_ and
 * stores the outcome in result_, which ShowChangeReview returns after ShowModal.
 */
#include "tarvex/review/PreviewChanges.h"

#include <QHeaderView>
#include <cstdio>

#include "common/diagnostics/OperatorText.h"
#include "platform/base/StrUtils.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Screen.h"
#include "tarvex/main/ExceptionName.h"

namespace tolva::tarvex {

namespace {

// Used as the paragraph break in message texts; two in a row leave an empty line between
// paragraphs.
constexpr char CR = '\r';
constexpr const char* kCaption = "Bewertung ABDATA Änderungen";

// Pads day and month to two digits and the year to four, with dots between. The 16-byte buffer
// holds the 10 characters and the terminator.
std::string dayText(const db::Date& d)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", d.day, d.month, d.year);
    return text;
}

// The braces fill db::Date in year, month, day order, the same order FormActivate reads back into
// a QDate.
db::Date fromQDate(const QDate& d) { return {d.year(), d.month(), d.day()}; }

}  // namespace

// TfrmPreviewChanges -------------------------------------------------------------------------

TfrmPreviewChanges::TfrmPreviewChanges(vcl::Component* owner, db::Database& database, const db::Date& reviewDay)
    : TNoDebug_Base_Language_Form(owner), database_(database), readTransaction_(&database), reviewDay_(reviewDay)
{
    // Both datasets run on readTransaction_, so committing it once, on rejection or destruction,
    // ends all look-ups the window made.
    DSQueries.SetDatabase(&database_);
    DSQueries.SetTransaction(&readTransaction_);
    DSRecords.SetDatabase(&database_);
    DSRecords.SetTransaction(&readTransaction_);
    // The records' select text comes from the database's own procedure and runs as it is.
    DSRecords.SetParamCheck(false);
    // The grid shows the dataset's own rows: it lets go of them before they go.
    DSRecords.BeforeClose = [this](db::DataSet&) {
        // Clearing first means the model holds no rows of a dataset that is closing, whether
        // RefreshChanges, a new table or the destructor closes it.
        if (recordsModel_) recordsModel_->Clear();
    };
}

// run.day becomes reviewDay_, so rejecting a run's review undoes everything from the run's first
// day.
TfrmPreviewChanges::TfrmPreviewChanges(vcl::Component* owner, db::Database& database, const ReviewedRun& run)
    : TfrmPreviewChanges(owner, database, run.day)
{
    run_ = run;
    showingRun_ = true;
}

TfrmPreviewChanges::~TfrmPreviewChanges()
{
    // The datasets close before their transaction is committed, so nothing is still reading
    // through it.
    DSRecords.Close();
    DSQueries.Close();
    if (readTransaction_.Active()) {
        try {
            readTransaction_.Commit();
        } catch (...) {
            // Only look-ups ran in it; the destructor of the transaction rolls it back.
        }
    }
}

// The geometry is the fixed design size. Only the calendar growth below and placeButtons change it
// afterwards.
void TfrmPreviewChanges::CreateComponents()
{
    SetName("frmPreviewChanges");
    SetCaption(kCaption);
    SetWidth(675);
    SetHeight(548);
    SetBorderIcons(vcl::biMinimize | vcl::biMaximize);
    SetPosition(vcl::Position::poScreenCenter);
    GetFont().SetName("MS Sans Serif");
    GetFont().SetHeight(-11);

    pnlTopComponents = new vcl::Panel(this);
    pnlTopComponents->SetName("pnlTopComponents");
    pnlTopComponents->SetCaption("");
    pnlTopComponents->SetAlign(vcl::Align::alTop);
    pnlTopComponents->SetHeight(201);
    pnlTopComponents->SetBevelOuter(vcl::PanelBevel::bvNone);

    // Every label gets the same bold 12-pixel font and differs only in name, text, position and
    // parent.
    auto label = [&](const char* name, const char* caption, int left, int top, QWidget* parent) {
        auto* l = new vcl::Label(this, parent);
        l->SetName(name);
        l->GetFont().SetStyle(vcl::fsBold);
        l->GetFont().SetHeight(-12);
        l->SetCaption(caption);
        l->SetLeft(left);
        l->SetTop(top);
        return l;
    };
    Label1 = label("Label1", "Datum Änderungen", 8, 8, pnlTopComponents);
    Label2 = label("Label2", "Datentabelle geändert", 194, 8, pnlTopComponents);
    Label3 = label("Label3", "Datensätze verändert", 8, 182, pnlTopComponents);

    mcAudit = new QCalendarWidget(pnlTopComponents);
    mcAudit->setObjectName("mcAudit");
    mcAudit->setGeometry(9, 24, 177, 154);
    mcAudit->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    mcAudit->setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
    mcAudit->setLocale(QLocale(QLocale::German, QLocale::Germany));
    mcAudit->setGridVisible(false);
    // QCalendarWidget emits clicked only on a user's pick, so setSelectedDate in FormActivate does
    // not trigger a second refresh.
    QObject::connect(mcAudit, &QCalendarWidget::clicked, mcAudit,
                     [this](const QDate&) { vcl::guarded(this, [this] { mcAuditClick(); }); });

    auto grid = [](QTableView* view, const char* name) {
        view->setObjectName(name);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setShowGrid(true);
        view->verticalHeader()->setDefaultSectionSize(18);
        view->verticalHeader()->setMinimumWidth(12);
        view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
        view->horizontalHeader()->setHighlightSections(false);
        view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        view->setTabKeyNavigation(true);
    };
    DBGQueries = new QTableView(pnlTopComponents);
    grid(DBGQueries, "DBGQueries");
    DBGQueries->setGeometry(192, 24, 201, 155);
    // The calendar needs room for its navigation bar and six week rows in the window's font; the
    // top panel grows with it so that its last row is not cut.
    const int calendarGrowth = std::max(0, mcAudit->minimumSizeHint().height() - mcAudit->height());
    // Example: a size hint of 170 against the designed 154 gives 16. The calendar, the tables
    // grid, Label3, the top panel and the window all grow by 16, which keeps the layout below the
    // calendar intact.
    if (calendarGrowth > 0) {
        mcAudit->resize(mcAudit->width(), mcAudit->height() + calendarGrowth);
        DBGQueries->resize(DBGQueries->width(), DBGQueries->height() + calendarGrowth);
        Label3->SetTop(Label3->Top() + calendarGrowth);
        pnlTopComponents->SetHeight(pnlTopComponents->Height() + calendarGrowth);
        SetHeight(Height() + calendarGrowth);
    }
    // The model is owned by the grid and loads DSQueries in RefreshChanges.
    queriesModel_ = new forms::DataSetTableModel(DBGQueries);
    queriesModel_->SetRowNumbers(false);
    DBGQueries->setModel(queriesModel_);
    QObject::connect(DBGQueries, &QTableView::clicked, DBGQueries, [this](const QModelIndex& index) {
        vcl::guarded(this, [&] { DBGQueriesCellClick(index.row()); });
    });
    // The keys move the current row as a click does, and the records follow it.
    QObject::connect(DBGQueries->selectionModel(), &QItemSelectionModel::currentRowChanged, DBGQueries,
                     [this](const QModelIndex& current, const QModelIndex&) {
                         // Loading the model can move the current row. loadingTables_ suppresses
                         // that, because RefreshChanges selects row 0 and loads its records itself
                         // afterwards.
                         if (current.isValid() && !loadingTables_)
                             vcl::guarded(this, [&] { DBGQueriesCellClick(current.row()); });
                     });

    pnlBottomButtons = new vcl::Panel(this);
    pnlBottomButtons->SetName("pnlBottomButtons");
    pnlBottomButtons->SetCaption("");
    pnlBottomButtons->SetAlign(vcl::Align::alBottom);
    pnlBottomButtons->SetHeight(42);
    pnlBottomButtons->SetBevelOuter(vcl::PanelBevel::bvNone);

    cmdAcceptChanges = new vcl::Button(this, pnlBottomButtons);
    cmdAcceptChanges->SetName("cmdAcceptChanges");
    cmdAcceptChanges->SetCaption("Änderungen übernehmen");
    cmdAcceptChanges->SetBounds(211, 10, 153, 26);
    // As the default button with mrOk, Enter accepts and ends ShowModal without any database work
    // here.
    cmdAcceptChanges->SetDefault(true);
    cmdAcceptChanges->SetModalResult(vcl::mrOk);
    cmdAcceptChanges->OnClick = [this](vcl::Component* s) { cmdAcceptChangesClick(s); };

    // Not the cancel button: Esc must never start the rollback. Its modal result is set only
    // once a confirmed rollback has run.
    cmdRejectChanges = new vcl::Button(this, pnlBottomButtons);
    cmdRejectChanges->SetName("cmdRejectChanges");
    cmdRejectChanges->SetCaption("Änderungen verwerfen");
    cmdRejectChanges->SetBounds(368, 10, 153, 26);
    // The click handler sets mrCancel itself, and only after the question was answered and the
    // rollback attempted.
    cmdRejectChanges->OnClick = [this](vcl::Component* s) { cmdRejectChangesClick(s); };

    DBGRecords = new QTableView(this);
    grid(DBGRecords, "DBGRecords");
    // The records from the dataset itself, fetched as the grid scrolls: one copy of each row.
    recordsModel_ = new FetchedRowsModel(DBGRecords);
    DBGRecords->setModel(recordsModel_);

    // Anchored right and bottom: the distances to the panel's right edge stay as designed.
    const int panelWidth = ClientWidth();
    // Stored as distances from the right edge. Example: a client width of 667 and Left 211 give
    // 456, so at a width of 800 placeButtons sets Left to 344.
    acceptFromRight_ = panelWidth - cmdAcceptChanges->Left();
    rejectFromRight_ = panelWidth - cmdRejectChanges->Left();

    OnCreate = [this](vcl::Component* s) { FormCreate(s); };
    OnActivate = [this](vcl::Component* s) { FormActivate(s); };
    // Offscreen and under some window managers a modal window is never activated.
    OnShow = [this](vcl::Component* s) { FormActivate(s); };
    // Every resize moves the buttons and refits the records grid.
    OnResize = [this](vcl::Component*) { placeButtons(); };
}

void TfrmPreviewChanges::placeButtons()
{
    // Resize and activation can come before CreateComponents has built the grid; until then there
    // is nothing to place.
    if (!DBGRecords) return;
    const int width = ClientWidth();
    cmdAcceptChanges->SetLeft(width - acceptFromRight_);
    cmdRejectChanges->SetLeft(width - rejectFromRight_);
    // The records grid fills what the two panels leave.
    const int top = pnlTopComponents->Height();
    // Example: a top panel of 201, a bottom panel of 42 and a client height of 520 leave 277 for
    // the grid. A window too small for both panels gives 0, not a negative height.
    DBGRecords->setGeometry(0, top, width, std::max(0, ClientHeight() - top - pnlBottomButtons->Height()));
}

void TfrmPreviewChanges::connect()
{
    // Every refresh and rejection goes through here, so a dropped connection is reopened before
    // the next query.
    if (!database_.Connected()) database_.Connect();
}

namespace {

// Doubles each single quote, so O'X becomes 'O''X'. This lets a whole select text be embedded as a
// string literal in the UNION.
std::string quotedLiteral(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

std::string TfrmPreviewChanges::runTablesSql()
{
    // Without a current run no table is probed, rows stays empty and the empty select below is
    // returned.
    const std::optional<std::int64_t> run = CurrentAuditRun(database_);
    std::string rows;
    if (run) {
        // The probing uses its own transaction, committed after the loop, apart from
        // readTransaction_.
        db::Transaction transaction(&database_);
        transaction.StartTransaction();
        db::Query q(&database_, &transaction);
        for (const std::string& table : ChangedTablesSince(database_, reviewDay_)) {
            // Names from the database's own metadata, quoted; the run's number is ours.
            const std::string audit = db::QuoteIdentifier("AUDIT_" + table);
            // Only audit tables that have a RUN_ID column can be filtered by run; a table without
            // one is skipped.
            q.SetSQL("SELECT 1 FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = CAST(:NAME AS VARCHAR(252)) "
                     "AND RDB$FIELD_NAME = 'RUN_ID'");
            q.ParamByName("NAME").SetString("AUDIT_" + table);
            q.ExecQuery();
            const bool byRun = !q.Eof();
            q.Close();
            if (!byRun) continue;
            // The run number is an integer from the database, so it is appended as text and not as
            // a parameter.
            const std::string where = " WHERE RUN_ID = " + std::to_string(*run);
            // FIRST 1 only tests whether the run left any audit row in this table; tables it did
            // not touch are skipped.
            q.SetSQL("SELECT FIRST 1 1 FROM " + audit + where);
            q.ExecQuery();
            const bool changed = !q.Eof();
            q.Close();
            if (!changed) continue;
            std::string order;
            // Reads the fields of the unique index with the smallest name on the H_ table. Both
            // :NAME references take the same value.
            q.SetSQL("SELECT FIELDNAME FROM GET_ATABLE_UNIQUEINDEXFIELDS WHERE TABLENAME = :NAME AND INDEX_NAME = "
                     "(SELECT MIN(INDEX_NAME) FROM GET_ATABLE_UNIQUEINDEXFIELDS WHERE TABLENAME = :NAME)");
            q.ParamByName("NAME").SetString("H_" + table);
            for (q.ExecQuery(); !q.Eof(); q.Next())
                order += db::QuoteIdentifier(base::Trim(q.Fields(0).AsString())) + ", ";
            q.Close();
            const std::string records = "SELECT * FROM " + audit + where + " ORDER BY " + order + "CHANGE_DATE";
            // One single-row select per table, joined by UNION ALL. The columns TABLENAME and SQL
            // are the names that RefreshChanges titles and DBGQueriesCellClick reads.
            rows += std::string(rows.empty() ? "" : " UNION ALL ") + "SELECT CAST(" + quotedLiteral(table) +
                    " AS VARCHAR(63)) AS TABLENAME, CAST(" + quotedLiteral(records) +
                    " AS VARCHAR(2000)) AS SQL FROM RDB$DATABASE";
        }
        transaction.Commit();
    }
    // With no changed table, the same two columns come back with no rows, so the grid setup and
    // the empty check work unchanged. ORDER BY 1 sorts the tables by name.
    return rows.empty() ? "SELECT CAST('' AS VARCHAR(63)) AS TABLENAME, CAST('' AS VARCHAR(2000)) AS SQL "
                          "FROM RDB$DATABASE WHERE 1 = 0"
                        : "SELECT * FROM (" + rows + ") ORDER BY 1";
}

void TfrmPreviewChanges::RefreshChanges()
{
    vcl::HourglassCursor hourglass;
    connect();
    DSQueries.Close();
    // A database without run numbers (older than them) is reviewed by the day, as its rollback is.
    if (showingRun_ && !CurrentAuditRun(database_)) showingRun_ = false;
    if (showingRun_) {
        DSQueries.SetSelectSQL(runTablesSql());
    } else {
        DSQueries.SetSelectSQL("select * from AUDIT_TARVEX(:AUDIT_DAY)");
        // The calendar's date, not reviewDay_: browsing other days does not change what a
        // rejection undoes.
        DSQueries.ParamByName("AUDIT_DAY").SetDate(fromQDate(mcAudit->selectedDate()));
    }
    DSQueries.Open();
    if (!DSQueries.IsEmpty()) {
        DSQueries.Last();
        DSQueries.First();
    }
    loadingTables_ = true;
    queriesModel_->Load(DSQueries);
    loadingTables_ = false;
    // One column, the table's name.
    for (int i = 0; i < queriesModel_->columnCount(); ++i) DBGQueries->setColumnHidden(i, i != 0);
    queriesModel_->SetTitle(0, "Tabellen geändert");
    DBGQueries->setColumnWidth(0, 308);
    DSRecords.Close();
    // Clearing the select text makes the comparison in DBGQueriesCellClick differ, so the first
    // table's records are always reopened.
    DSRecords.SetSelectSQL("");
    // The first changed table's records show at once; an empty grid would look like no changes.
    if (!DSQueries.IsEmpty()) {
        DBGQueries->selectRow(0);
        DBGQueriesCellClick(0);
    } else {
        // With no tables, the records grid is given the closed, empty dataset.
        recordsModel_->Show(DSRecords);
    }
}

// Resets the one-shot flag that FormActivate checks.
void TfrmPreviewChanges::FormCreate(vcl::Component*) { Activated = false; }

void TfrmPreviewChanges::FormActivate(vcl::Component*)
{
    // OnShow and OnActivate both lead here; only the first call sets the date and loads.
    if (Activated) return;
    Activated = true;
    // A run's review shows the run's first day (a run that began yesterday shows yesterday).
    ShownDate = run_ ? run_->day : Today();
    // This sets the calendar without a click signal, so the load happens only through
    // RefreshChanges below.
    mcAudit->setSelectedDate(QDate(ShownDate.year, ShownDate.month, ShownDate.day));
    placeButtons();
    RefreshChanges();
}

void TfrmPreviewChanges::mcAuditClick()
{
    const db::Date shown = fromQDate(mcAudit->selectedDate());
    // The same day in day mode needs no reload. The run's day picked while a run is shown still
    // reloads, now by the day.
    if (shown == ShownDate && !showingRun_) return;
    ShownDate = shown;
    // A day picked on the calendar shows that day's changes, whatever run made them.
    showingRun_ = false;
    RefreshChanges();
}

void TfrmPreviewChanges::DBGQueriesCellClick(int row)
{
    vcl::HourglassCursor hourglass;
    if (DSQueries.Active() && !DSQueries.IsEmpty()) {
        // The grid row is used as the bookmark. std::max turns an invalid row of -1 into the first
        // row.
        DSQueries.GotoBookmark({static_cast<std::size_t>(std::max(0, row))});
        const std::string sql = DSQueries.FieldByName("SQL").AsString();
        // The select text compared as a list text, every line followed by CR LF.
        if (!base::AnsiSameText(sql, DSRecords.SelectSQL() + "\r\n")) {
            DSRecords.Close();
            DSRecords.SetSelectSQL(sql);
            DSRecords.Open();
        }
    } else {
        DSRecords.Close();
    }
    recordsModel_->Show(DSRecords);
}

void TfrmPreviewChanges::cmdAcceptChangesClick(vcl::Component*)
{
    // The modal result closes the window; releasing the changes is the database side's job.
    result_ = {};
    // Shown modally, the button's mrOk closes the window; otherwise it is closed here.
    if (!IsModal()) Close();
}

std::string TfrmPreviewChanges::RejectQuestion() const
{
    // The run text adds the delivery, the undone list and the first-delivery paragraph only when
    // each is present.
    if (run_)
        return "Sollen alle ABDATA-Änderungen des Taxations-Updates vom " + run_->started +
               (run_->delivery.empty() ? std::string() : " (Lieferung vom " + run_->delivery + ")") +
               " verworfen werden?" + CR + CR +
               "Verworfen wird alles, was seit der letzten Bewertung zur Prüfung übernommen wurde, auch von "
               "abgebrochenen Läufen und nach Mitternacht" +
               (run_->undone.empty() ? std::string() : ": " + run_->undone) +
               ". Was ein Lauf sofort freigegeben hat und was bereits bewertet wurde, bleibt, wie es ist." +
               (run_->firstDelivery ? std::string("\r\r") +
                                          "Dies ist die erste Lieferung: Danach sind alle ABDATA-Daten aus der "
                                          "Datenbank entfernt, bis Sie die Lieferung erneut übernehmen."
                                    : std::string());
    return "Sollen alle ABDATA-Änderungen vom " + dayText(reviewDay_) + " verworfen werden?" + CR + CR +
           "Die Änderungen werden aus den Audit-Tabellen zurückgenommen.";
}

void TfrmPreviewChanges::cmdRejectChangesClick(vcl::Component*)
{
    // Ignores a second click while a rollback is in progress.
    if (busy_) return;
    // MB_DEFBUTTON2 makes No the default, so a stray Enter does not confirm the rollback.
    if (vcl::MessageBox(RejectQuestion(), kCaption, vcl::MB_YESNO | vcl::MB_ICONWARNING | vcl::MB_DEFBUTTON2) !=
        vcl::IDYES)
        return;

    busy_ = true;
    std::string busyTable;
    std::string shown;
    // Both buttons stay disabled until the rollback ends in either way.
    cmdAcceptChanges->SetEnabled(false);
    cmdRejectChanges->SetEnabled(false);
    result_ = {};
    try {
        vcl::HourglassCursor hourglass;
        connect();
        DSRecords.Close();
        DSQueries.Close();
        // The look-ups' datasets and their transaction are ended before the rollback works on the
        // same database.
        if (readTransaction_.Active()) readTransaction_.Commit();
        RollbackProgressWindow progress;
        const RollbackResult done =
            RollBackAuditChanges(database_, ChangedTablesSince(database_, reviewDay_), reviewDay_, &progress);
        result_.outcome = ReviewOutcome::RolledBack;
        result_.restoredRows = done.restoredRows;
        result_.removedRows = done.removedRows;
    } catch (const ERollbackRowBusy& e) {
        result_.outcome = ReviewOutcome::RollbackFailed;
        result_.error = exceptionClassName(e) + CR + e.what();
        busyTable = e.Table();
    } catch (const std::exception& e) {
        result_.outcome = ReviewOutcome::RollbackFailed;
        result_.error = exceptionClassName(e) + CR + e.what();
        // With the German hint where there is one (a lost connection, a full disk).
        shown = RollbackFailedMessage(diagnostics::operatorText(e));
    }
    busy_ = false;
    cmdAcceptChanges->SetEnabled(true);
    cmdRejectChanges->SetEnabled(true);
    // Returns before mrCancel, so the window stays open and the refreshed grids show what is still
    // there. result_ keeps RollbackFailed unless the operator later accepts or rejects again.
    if (!busyTable.empty()) {
        // Nothing changed and the other program will be done: the operator may reject again.
        vcl::MessageDlg(RollbackRowBusyMessage(busyTable), vcl::MsgDlgType::Error, vcl::mbOK);
        RefreshChanges();
        return;
    }
    if (result_.outcome == ReviewOutcome::RollbackFailed)
        vcl::MessageDlg(shown, vcl::MsgDlgType::Error, vcl::mbOK);
    else if (run_ && result_.restoredRows + result_.removedRows == 0)
        vcl::MessageBox("Es gab keine Änderungen des Taxations-Updates vom " + run_->started +
                            " zu verwerfen: Sie wurden bereits verworfen, oder der Lauf hat nichts geändert.",
                        kCaption, vcl::MB_OK | vcl::MB_ICONINFORMATION);
    // Success and failure both end with mrCancel, so the caller tells them apart only by
    // result_.outcome.
    if (IsModal())
        SetModalResult(vcl::mrCancel);
    else
        Close();
}

ReviewResult ShowChangeReview(db::Database& database, const db::Date& runDay, vcl::Component* owner)
{
    // The unique_ptr owns the form and destroys it, with its read transaction, when this function
    // returns.
    std::unique_ptr<TfrmPreviewChanges> form(vcl::createForm<TfrmPreviewChanges>(owner, database, runDay));
    form->ShowModal();
    // Result() returns by reference, but the return value is a copy made before the form is
    // destroyed.
    return form->Result();
}

ReviewResult ShowChangeReview(db::Database& database, const ReviewedRun& run, vcl::Component* owner)
{
    // The same as the day variant, but the form opens on the run's tables and words its rejection
    // question for the run.
    std::unique_ptr<TfrmPreviewChanges> form(vcl::createForm<TfrmPreviewChanges>(owner, database, run));
    form->ShowModal();
    return form->Result();
}

}  // namespace tolva::tarvex
