#include "tarvex/review/PreviewChanges.h"

#include "common/config/ProgramContext.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/QtDialogs.h"
#include "tests/tarvex/review/ReviewTestSupport.h"
#include "tests/support/Pictures.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

namespace tolva::tarvex {
namespace {

using testing::Rows;
using Request = vcl::DialogRequest;

class PreviewChangesTest : public testing::ReviewDayTest {
protected:
    void SetUp() override
    {
        ReviewDayTest::SetUp();
        config::setProgramKind(config::ProgramKind::Tarvex);
        vcl::application();
    }

    // Shows the review; `work` operates the window as a person would while it is modal. Every
    // message box gets the next of `answers` (the default button when they run out).
    ReviewResult review(const std::function<void(TfrmPreviewChanges&)>& work, std::vector<int> answers = {})
    {
        std::size_t next = 0;
        dialogs->setHandler([&](const Request& request) {
            if (request.kind == Request::Kind::ModalForm) {
                auto* window = dynamic_cast<TfrmPreviewChanges*>(vcl::Form::ModalForm());
                EXPECT_NE(window, nullptr);
                if (!window) return int(vcl::mrCancel);
                window->FormActivate(window);
                work(*window);
                return window->ModalResult() == vcl::mrNone ? int(vcl::mrCancel) : window->ModalResult();
            }
            return next < answers.size() ? answers[next++] : request.defaultResult;
        });
        return ShowChangeReview(database, Today());
    }

    static void press(QWidget* widget, int key)
    {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }

    std::vector<Request> messageBoxes()
    {
        std::vector<Request> boxes;
        for (const auto& r : dialogs->shown())
            if (r.kind != Request::Kind::ModalForm) boxes.push_back(r);
        return boxes;
    }

    vcl::ScopedScriptedDialogs dialogs;
};

TEST_F(PreviewChangesTest, EscAndNoLeaveTheChangesUntilRejectionIsConfirmed)
{
    runTheDay();
    const Rows afterRun = snapshot();
    std::string question;
    const ReviewResult result = review([&](TfrmPreviewChanges& window) {
        EXPECT_EQ(window.DSQueries.RecordCount(), 3) << "the day's tables";
        press(&window, Qt::Key_Escape);
        EXPECT_EQ(window.ModalResult(), vcl::mrNone) << "Esc does nothing";
        window.cmdRejectChanges->Click();  // answered with the default button: No
        question = window.RejectQuestion();
        EXPECT_EQ(window.ModalResult(), vcl::mrNone) << "No keeps the window open";
        window.cmdAcceptChanges->Click();
    });
    EXPECT_EQ(result.outcome, ReviewOutcome::Accepted);
    EXPECT_EQ(snapshot(), afterRun);
    const auto boxes = messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, question);
    EXPECT_EQ(boxes[0].caption, "Bewertung ABDATA Änderungen");
    EXPECT_EQ(boxes[0].flags, unsigned(vcl::MB_YESNO | vcl::MB_ICONWARNING | vcl::MB_DEFBUTTON2));
    EXPECT_EQ(boxes[0].defaultResult, vcl::IDNO);
    // The question as the program's provider draws it.
    const auto box = vcl::buildMessageBox(boxes[0]);
    box->adjustSize();
    EXPECT_TRUE(box->grab().save(QString::fromStdString(test::picturePath("reject-question.png").string())));
}

TEST_F(PreviewChangesTest, ConfirmedRejectionRollsTheRunDayBackWhateverDayIsShown)
{
    runTheDay();
    const ReviewResult result = review(
        [&](TfrmPreviewChanges& window) {
            // Another day on the calendar shows no tables; the rejection still concerns the run's day.
            window.mcAudit->setSelectedDate(QDate(2020, 1, 1));
            window.mcAuditClick();
            EXPECT_EQ(window.DSQueries.RecordCount(), 0);
            window.cmdRejectChanges->Click();
        },
        {vcl::IDYES});
    EXPECT_EQ(result.outcome, ReviewOutcome::RolledBack);
    EXPECT_EQ(result.restoredRows, 4);
    EXPECT_EQ(result.removedRows, 2);
    EXPECT_EQ(snapshot(), released);
}

TEST_F(PreviewChangesTest, FailedRollbackIsShownAndChangesNothing)
{
    addTableWithoutUniqueIndex();
    runTheDay();
    const Rows afterRun = snapshot();
    const ReviewResult result =
        review([&](TfrmPreviewChanges& window) { window.cmdRejectChanges->Click(); }, {vcl::IDYES});
    EXPECT_EQ(result.outcome, ReviewOutcome::RollbackFailed);
    EXPECT_EQ(result.error, "EAuditRollBackException\r" + NoUniqueIndexMessage("ABDATA_NOKEY"));
    EXPECT_EQ(snapshot(), afterRun);
    const auto boxes = messageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].kind, Request::Kind::MessageDlg);
    EXPECT_EQ(boxes[1].type, vcl::MsgDlgType::Error);
    // In German: nothing was undone and the changes still wait; the failure's own text as details,
    // its class name only in the result (for the log).
    EXPECT_EQ(boxes[1].text, RollbackFailedMessage(NoUniqueIndexMessage("ABDATA_NOKEY")));
    EXPECT_NE(boxes[1].text.find("Es wurde nichts verworfen"), std::string::npos);
    EXPECT_NE(boxes[1].text.find("warten weiter auf ihre Prüfung"), std::string::npos);
    EXPECT_EQ(boxes[1].text.find("EAuditRollBackException"), std::string::npos);
}

// The arrow keys move through the changed tables as clicks do: the records shown follow.
TEST_F(PreviewChangesTest, ArrowKeysInTheTablesMoveTheRecords)
{
    runTheDay();
    review([&](TfrmPreviewChanges& window) {
        const auto shown = [&] {
            const std::string sql = window.DSRecords.SelectSQL();
            for (const char* table : {"ADR_APO", "LAE_APO", "VERSION"})
                if (sql.find(std::string("AUDIT_ABDATA_") + table + " ") != std::string::npos) return std::string(table);
            return sql;
        };
        EXPECT_EQ(shown(), "ADR_APO");
        press(window.DBGQueries, Qt::Key_Down);
        EXPECT_EQ(shown(), "LAE_APO");
        EXPECT_EQ(window.DSRecords.RecordCount(), 2) << "the country's two images";
        press(window.DBGQueries, Qt::Key_Down);
        EXPECT_EQ(shown(), "VERSION");
        press(window.DBGQueries, Qt::Key_Up);
        EXPECT_EQ(shown(), "LAE_APO");
        window.cmdAcceptChanges->Click();
    });
}

// A row another program holds stops the rejection before anything changed: the operator reads in
// German which table it is, the window stays, and rejecting again once the program is done works.
TEST_F(PreviewChangesTest, RowHeldByAnotherProgramIsNamedAndTheRejectionCanBeRepeated)
{
    runTheDay();
    const Rows afterRun = snapshot();
    testing::RowHeldByAnotherProgram heldRow(dbPath);

    const ReviewResult result = review(
        [&](TfrmPreviewChanges& window) {
            window.cmdRejectChanges->Click();
            EXPECT_EQ(window.ModalResult(), vcl::mrNone) << "the window stays for another try";
            EXPECT_EQ(snapshot(), afterRun);
            EXPECT_EQ(window.DSQueries.RecordCount(), 3) << "the changes are shown again";
            heldRow.Release();
            window.cmdRejectChanges->Click();
        },
        {vcl::IDYES, vcl::IDOK, vcl::IDYES});
    EXPECT_EQ(result.outcome, ReviewOutcome::RolledBack);
    EXPECT_EQ(snapshot(), released);
    const auto boxes = messageBoxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[1].type, vcl::MsgDlgType::Error);
    EXPECT_EQ(boxes[1].text, RollbackRowBusyMessage("ABDATA_LAE_APO"));
    EXPECT_NE(boxes[1].text.find("Tabelle ABDATA_LAE_APO"), std::string::npos);
    EXPECT_EQ(boxes[1].text.find("conflict"), std::string::npos) << "no engine text for the operator";
}

// The review of a run opens on that run alone: an earlier run of the same day is neither listed nor
// undone. The question names the run; a second rejection says that there is nothing left to undo.
TEST_F(PreviewChangesTest, ReviewOfARunShowsNamesAndRejectsThatRun)
{
    BeginAuditRun(database);
    checker->exec("UPDATE ABDATA_ADR_APO SET BEZEICHNUNG = 'Erster Lauf' WHERE ADR_APO_KEY = 'A1'");
    BeginAuditRun(database);
    checker->exec("UPDATE ABDATA_LAE_APO SET BEZEICHNUNG = 'Zweiter Lauf' WHERE LAE_APO_KEY = 'DE'");
    checker->exec("INSERT INTO ABDATA_ADR_APO (ADR_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED) "
                  "VALUES ('A3', 'Zweiter Lauf', '2026-03-15', 0)");
    const ReviewedRun run{Today(), "15.12.2026 07:20", "15.01.2024"};
    std::vector<std::string> listed;  // "<table>:<records>" as the window showed them
    std::string question;
    std::size_t next = 0;
    const std::vector<int> answers{vcl::IDYES, vcl::IDOK};
    const auto show = [&] {
        next = 0;
        dialogs->clear();
        dialogs->setHandler([&](const Request& request) {
            if (request.kind != Request::Kind::ModalForm)
                return next < answers.size() ? answers[next++] : request.defaultResult;
            auto* window = dynamic_cast<TfrmPreviewChanges*>(vcl::Form::ModalForm());
            if (!window) return int(vcl::mrCancel);
            window->FormActivate(window);
            listed.clear();
            for (int row = 0; row < window->DSQueries.RecordCount(); ++row) {
                window->DBGQueriesCellClick(row);
                listed.push_back(window->DSQueries.FieldByName("TABLENAME").AsString() + ":" +
                                 std::to_string(window->DSRecords.RecordCount()));
            }
            question = window->RejectQuestion();
            window->cmdRejectChanges->Click();
            return window->ModalResult() == vcl::mrNone ? int(vcl::mrCancel) : window->ModalResult();
        });
        return ShowChangeReview(database, run);
    };

    const ReviewResult result = show();
    EXPECT_EQ(listed, (std::vector<std::string>{"ABDATA_ADR_APO:1", "ABDATA_LAE_APO:2"})) << "A3; DE before and after";
    EXPECT_EQ(question.substr(0, question.find('\r')),
              "Sollen alle ABDATA-Änderungen des Taxations-Updates vom 15.12.2026 07:20 (Lieferung vom 15.01.2024) "
              "verworfen werden?");
    EXPECT_EQ(result.outcome, ReviewOutcome::RolledBack);
    EXPECT_EQ(checker->rows("SELECT ADR_APO_KEY, BEZEICHNUNG FROM H_ABDATA_ADR_APO WHERE ADR_APO_KEY IN ('A1', 'A3')"),
              Rows{"A1|Erster Lauf"});
    EXPECT_EQ(checker->rows("SELECT BEZEICHNUNG FROM H_ABDATA_LAE_APO"), Rows{"Deutschland"});
    EXPECT_EQ(messageBoxes().size(), 1u) << "the question only";

    const ReviewResult again = show();
    EXPECT_TRUE(listed.empty());
    EXPECT_EQ(again.outcome, ReviewOutcome::RolledBack);
    ASSERT_EQ(messageBoxes().size(), 2u);
    EXPECT_EQ(messageBoxes()[1].text, "Es gab keine Änderungen des Taxations-Updates vom 15.12.2026 07:20 zu verwerfen: "
                                      "Sie wurden bereits verworfen, oder der Lauf hat nichts geändert.");
    EXPECT_EQ(checker->rows("SELECT ADR_APO_KEY, BEZEICHNUNG FROM H_ABDATA_ADR_APO WHERE ADR_APO_KEY = 'A1'"),
              Rows{"A1|Erster Lauf"});
}

TEST_F(PreviewChangesTest, UnattendedReviewAcceptsWithoutTouchingTheDatabase)
{
    runTheDay();
    const Rows afterRun = snapshot();
    // Nobody answers: a scripted provider with no answers, and the program's own provider without
    // a display.
    EXPECT_EQ(ShowChangeReview(database, Today()).outcome, ReviewOutcome::Accepted);
    auto previous = vcl::setDialogProvider(std::make_unique<vcl::QtDialogProvider>());
    EXPECT_EQ(ShowChangeReview(database, Today()).outcome, ReviewOutcome::Accepted);
    vcl::setDialogProvider(std::move(previous));
    EXPECT_EQ(snapshot(), afterRun);
}

// The window's own modal loop: shown, filled on showing, rejected and confirmed by a person.
TEST_F(PreviewChangesTest, ModalLoopShowsTheDayAndEndsWithTheRollback)
{
    runTheDay();
    int tablesShown = -1;
    dialogs->setHandler([&](const Request& request) {
        if (request.kind != Request::Kind::ModalForm) return int(vcl::IDYES);
        auto* window = dynamic_cast<TfrmPreviewChanges*>(vcl::Form::ModalForm());
        QTimer::singleShot(0, window, [&, window] {
            tablesShown = window->DBGQueries->model()->rowCount();
            window->cmdRejectChanges->Click();
        });
        QTimer::singleShot(120000, window, [window] { window->SetModalResult(vcl::mrAbort); });  // never hang
        return request.runModal();
    });
    const ReviewResult result = ShowChangeReview(database, Today());
    EXPECT_EQ(tablesShown, 3);
    EXPECT_EQ(result.outcome, ReviewOutcome::RolledBack);
    EXPECT_EQ(snapshot(), released);
}

// The window as the operator sees it, drawn offscreen into /tmp/review/.
// The review of a large run holds each record once, in its dataset, and fetches only what the grid
// shows: opening it fetches the same number of rows for 600 and for 2,000 changed records, and
// the grid scrolled to its end shows every record once, read from that one copy.
TEST_F(PreviewChangesTest, ALargeRunIsShownFromOneCopyFetchedAsTheGridScrolls)
{
    int changed = 0;
    for (const int size : {600, 2000}) {
        SCOPED_TRACE(size);
        for (int i = changed; i < size; ++i)
            checker->exec("INSERT INTO ABDATA_ADR_APO (ADR_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED) "
                          "VALUES (?, ?, '2026-03-15', 0)",
                          {"N" + std::to_string(i), "Neu " + std::to_string(i)});
        changed = size;
        std::unique_ptr<TfrmPreviewChanges> window(vcl::createForm<TfrmPreviewChanges>(nullptr, database, Today()));
        window->FormActivate(window.get());
        window->resize(675, 548);
        window->show();
        QApplication::processEvents();
        ASSERT_EQ(window->DSQueries.FieldByName("TABLENAME").AsString(), "ABDATA_ADR_APO");
        QAbstractItemModel* records = window->DBGRecords->model();
        EXPECT_EQ(window->DSRecords.RecordCount(), FetchedRowsModel::kBatch) << "one batch, whatever the run's size";
        EXPECT_EQ(records->rowCount(), FetchedRowsModel::kBatch);

        // Scrolled to the end, the grid asks for the rest.
        while (records->canFetchMore({})) {
            window->DBGRecords->scrollToBottom();
            QApplication::processEvents();
            if (records->canFetchMore({})) records->fetchMore({});
        }
        EXPECT_EQ(records->rowCount(), size);
        EXPECT_EQ(window->DSRecords.RecordCount(), size) << "each record fetched once";
        std::set<QString> keys;
        for (int r = 0; r < records->rowCount(); ++r) keys.insert(records->index(r, 0).data().toString());
        EXPECT_EQ(keys.size(), static_cast<std::size_t>(size));
        // The grid holds no rows of its own: without its dataset it is empty.
        window->DSRecords.Close();
        EXPECT_EQ(records->rowCount(), 0);
    }
}

// The calendar of a run's review shows the day the run began, not today.
TEST_F(PreviewChangesTest, TheCalendarShowsTheDayTheRunBegan)
{
    const QDate yesterday = QDate::currentDate().addDays(-1);
    const ReviewedRun run{db::Date{yesterday.year(), yesterday.month(), yesterday.day()}, "14.12.2026 23:50", ""};
    std::unique_ptr<TfrmPreviewChanges> window(vcl::createForm<TfrmPreviewChanges>(nullptr, database, run));
    window->FormActivate(window.get());
    EXPECT_EQ(window->mcAudit->selectedDate(), yesterday);
}

TEST_F(PreviewChangesTest, RendersTheDaysTablesAndRecords)
{
    runTheDay();
    std::unique_ptr<TfrmPreviewChanges> window(
        vcl::createForm<TfrmPreviewChanges>(nullptr, database, Today()));
    EXPECT_EQ(window->Caption(), "Bewertung ABDATA Änderungen");
    EXPECT_EQ(window->Width(), 675);
    // Taller only by what the calendar needs to show its six week rows whole.
    EXPECT_EQ(window->Height() - 548, window->pnlTopComponents->Height() - 201);
    EXPECT_GE(window->mcAudit->height(), window->mcAudit->minimumSizeHint().height());
    EXPECT_GE(window->Label3->Top(), window->mcAudit->geometry().bottom());
    EXPECT_EQ(window->GetBorderIcons(), vcl::biMinimize | vcl::biMaximize);
    EXPECT_FALSE(window->cmdRejectChanges->Cancel());
    EXPECT_TRUE(window->cmdAcceptChanges->Default());
    window->show();
    QApplication::processEvents();
    ASSERT_EQ(window->DSQueries.RecordCount(), 3);
    EXPECT_EQ(window->DBGQueries->model()->headerData(0, Qt::Horizontal).toString(), "Tabellen geändert");
    // The first table's records show without a click. The address table's audit images of the day, the before image's NULL and quotes included.
    const QAbstractItemModel* records = window->DBGRecords->model();
    EXPECT_GE(records->rowCount(), 5);
    bool beforeImageShown = false;
    for (int r = 0; r < records->rowCount(); ++r)
        for (int c = 0; c < records->columnCount(); ++c)
            beforeImageShown = beforeImageShown ||
                               records->index(r, c).data().toString() == QString("O'Brien \"Größe\" Straße");
    EXPECT_TRUE(beforeImageShown);
    QApplication::processEvents();
    EXPECT_TRUE(window->grab().save(QString::fromStdString(test::picturePath("review-window.png").string())));

    // A day without changes.
    window->mcAudit->setSelectedDate(QDate(2020, 1, 1));
    window->mcAuditClick();
    EXPECT_EQ(window->DBGQueries->model()->rowCount(), 0);
    EXPECT_EQ(window->DBGRecords->model()->rowCount(), 0);
    QApplication::processEvents();
    EXPECT_TRUE(window->grab().save(QString::fromStdString(test::picturePath("review-window-empty-day.png").string())));
}

TEST_F(PreviewChangesTest, RendersTheRollbackProgress)
{
    RollbackProgressWindow progress;
    progress.Begin("Änderungen in ABDATA_ADR_APO werden zurückgenommen", "Datensätze", 10);
    for (int i = 0; i < 4; ++i) progress.Step();
    ASSERT_NE(progress.Window(), nullptr);
    EXPECT_EQ(progress.Window()->windowTitle(), "Änderungen in ABDATA_ADR_APO werden zurückgenommen");
    EXPECT_EQ(progress.Window()->lblProgress->text(), "Änderungen in ABDATA_ADR_APO werden zurückgenommen\n4 Datensätze");
    EXPECT_EQ(progress.Window()->pbProgress->value(), 4);
    EXPECT_TRUE(progress.Window()->grab().save(QString::fromStdString(test::picturePath("rollback-progress.png").string())));
    progress.End();
    EXPECT_EQ(progress.Window(), nullptr);
}

}  // namespace
}  // namespace tolva::tarvex
