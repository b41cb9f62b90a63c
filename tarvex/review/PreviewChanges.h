#pragma once
// The change review window: the tables changed on a calendar day (AUDIT_TARVEX) and, for the
// table clicked, its changed records. Accepting closes it; rejecting asks first and then rolls the
// review day's changes back (AuditRollback.h). ShowChangeReview (ChangeReview.h) is how the update
// run shows it. Thread affinity: GUI thread.
#include <QCalendarWidget>
#include <QTableView>
#include <memory>
#include <optional>
#include <string>

#include "common/forms/BaseForms.h"
#include "common/forms/DataSetModel.h"
#include "platform/db/DataSet.h"
#include "platform/db/Transaction.h"
#include "tarvex/review/FetchedRowsModel.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "tarvex/abdata/ShowProgress.h"
#include "tarvex/review/ChangeReview.h"

namespace tolva::tarvex {

// The rollback's progress in the import's progress window, one window a phase: its caption and the
// count, redrawn at every record, the review's input blocked meanwhile.
class RollbackProgressWindow : public RollbackProgress {
public:
    void Begin(const std::string& caption, const std::string& itemWord, int maximum) override
    {
        window_.reset();
        window_.reset(
            abdata::TShowProgress::StartProgress(caption, itemWord, 0, maximum, 1, abdata::ProgressLabel::Count));
    }
    void Step() override
    {
        if (window_) window_->Step();
    }
    void End() override { window_.reset(); }
    // The window while a phase is shown, else nullptr.
    abdata::TShowProgress* Window() const { return window_.get(); }

private:
    std::unique_ptr<abdata::TShowProgress> window_;
};

class TfrmPreviewChanges : public forms::TNoDebug_Base_Language_Form {
public:
    // database: named and parametrised; connected when needed. reviewDay: the day a rejection
    // undoes, whatever day the calendar shows.
    TfrmPreviewChanges(vcl::Component* owner, db::Database& database, const db::Date& reviewDay);
    // The review of a named run: opens on that run's tables and records.
    TfrmPreviewChanges(vcl::Component* owner, db::Database& database, const ReviewedRun& run);
    ~TfrmPreviewChanges() override;

    vcl::Panel* pnlTopComponents = nullptr;
    vcl::Label* Label1 = nullptr;
    vcl::Label* Label2 = nullptr;
    vcl::Label* Label3 = nullptr;
    QCalendarWidget* mcAudit = nullptr;
    QTableView* DBGQueries = nullptr;
    QTableView* DBGRecords = nullptr;
    vcl::Panel* pnlBottomButtons = nullptr;
    vcl::Button* cmdAcceptChanges = nullptr;
    vcl::Button* cmdRejectChanges = nullptr;

    db::DataSet DSQueries;
    db::DataSet DSRecords;

    bool Activated = false;
    db::Date ShownDate;

    void RefreshChanges();
    void FormCreate(vcl::Component* sender);
    void FormActivate(vcl::Component* sender);
    void mcAuditClick();
    void DBGQueriesCellClick(int row);
    void cmdAcceptChangesClick(vcl::Component* sender);
    void cmdRejectChangesClick(vcl::Component* sender);

    const ReviewResult& Result() const { return result_; }
    const db::Date& ReviewDay() const { return reviewDay_; }
    // The question asked before a rejection.
    std::string RejectQuestion() const;

protected:
    void CreateComponents() override;

    // True while the grids show the run under review rather than a calendar day.
    bool ShowingRun() const { return showingRun_; }

private:
    void connect();
    void placeButtons();
    // The select of the run's changed tables (TABLENAME, SQL), as AUDIT_TARVEX gives a day's.
    std::string runTablesSql();

    db::Database& database_;
    db::Transaction readTransaction_;
    db::Date reviewDay_;
    forms::DataSetTableModel* queriesModel_ = nullptr;
    FetchedRowsModel* recordsModel_ = nullptr;
    ReviewResult result_;
    bool busy_ = false;
    bool loadingTables_ = false;
    std::optional<ReviewedRun> run_;
    bool showingRun_ = false;  // the tables' grid is being filled: its current row means nothing yet
    int acceptFromRight_ = 0;
    int rejectFromRight_ = 0;
};

}  // namespace tolva::tarvex
