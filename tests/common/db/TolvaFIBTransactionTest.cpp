// The marker transaction on an embedded database made from the reference schema, with the version
// gate read from a product ini in a throw-away installation tree.
#include "common/db/TolvaFIBTransaction.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "tests/common/config/ConfigFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tolva::db {
namespace {

using config::testing::ConfigFixture;

// The calls a case makes on one transaction, in order.
enum class Step { Start, CommitRetaining, RollbackRetaining, Commit, Rollback };

// Each test gets its own temporary tree holding marker.fdb; the version recorded in the ini
// through writeIni is what the marker gate compares against.
class MarkerTransactionTest : public ConfigFixture {
protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        // Older than every recorded version below, so loading the ini records nothing of its own.
        config::TVersion_Control::InitFileVersion({1, 0, 0, 0});
        dbPath_ = db_.file("marker.fdb").string();
    }

    // Without the schema the database has no KEY_VALUE table, so any marker insert fails; the
    // failure tests rely on this.
    void connect(bool withSchema) {
        if (withSchema)
            test::createDatabaseFromSchema(dbPath_);
        else
            test::createEmptyDatabase(dbPath_);
        database_ = std::make_unique<Database>();
        database_->SetDBName(dbPath_);
        database_->SetDBParams({"user_name=SYSDBA", "lc_ctype=WIN1252"});
        database_->Connect();
    }

    // Runs the statement in its own short transaction and commits it at once, so setup is visible
    // to later transactions and never part of the one under test.
    void execCommitted(const std::string& sql) {
        Transaction t(database_.get());
        t.StartTransaction();
        Query q(database_.get(), &t);
        q.SetSQL(sql);
        q.ExecQuery();
        t.Commit();
    }

    // Replaces the ini with a single ProgramVersion entry under [Settings], with CR LF line ends.
    void recordVersion(const std::string& version) { writeIni("[Settings]\r\nProgramVersion=" + version + "\r\n"); }

    // Rows as another transaction sees them: only what was committed.
    std::vector<std::string> committedMarkers() {
        Transaction reader(database_.get());
        // Read-committed, so the query sees rows committed by the transaction under test and none
        // that are still pending.
        reader.SetTPBMode(TpbMode::ReadCommitted);
        reader.StartTransaction();
        Query q(database_.get(), &reader);
        q.SetSQL("SELECT KEY FROM KEY_VALUE");
        q.ExecQuery();
        std::vector<std::string> keys;
        for (; !q.Eof(); q.Next()) keys.push_back(q.Fields(0).AsString());
        q.Close();
        reader.Commit();
        return keys;
    }

    test::TempDir db_{"tolva-marker"};
    std::string dbPath_;
    std::unique_ptr<Database> database_;
};

TEST_F(MarkerTransactionTest, WritesOneRowPerUnitOfWorkPastTheVersionGate) {
    struct Case {
        const char* version;
        std::vector<Step> steps;
        std::size_t committedRows;
    };
    using S = Step;
    // A marker row is written at StartTransaction and again after each retaining end, and only the
    // ones that get committed count: Start, CommitRetaining, RollbackRetaining, Commit commits the
    // first and third and discards the second, giving 2. The gate needs a version newer than
    // 3.76.11.9999, with parts compared left to right, so 3.76.9999.11 passes on its third part
    // although its fourth is smaller.
    const Case cases[] = {
        {"3.76.11.9999", {S::Start, S::CommitRetaining, S::Commit}, 0},  // equal is not newer
        {"3.76.9999.11", {S::Start, S::CommitRetaining, S::Commit}, 2},  // release before build
        {"3.76.12.0", {S::Start, S::CommitRetaining, S::Commit}, 2},
        {"3.76.12.0", {S::Start, S::Rollback}, 0},
        {"3.76.12.0", {S::Start, S::RollbackRetaining, S::Commit}, 1},
        {"3.76.12.0", {S::Start, S::Commit, S::Start, S::Commit}, 2},
        {"4.0.0.1", {S::Start, S::CommitRetaining, S::RollbackRetaining, S::Commit}, 2},
    };
    // One connection serves all cases; the committed DELETE empties KEY_VALUE so each case counts
    // only its own rows.
    connect(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        recordVersion(c.version);
        // Drops the loaded ini so the gate reads the version just written.
        config::TTolvaIniFile::ResetForTesting();
        execCommitted("DELETE FROM KEY_VALUE");
        TTolvaFIBTransaction tr(database_.get());
        for (Step s : c.steps) {
            switch (s) {
                case S::Start: tr.StartTransaction(); break;
                case S::CommitRetaining: tr.CommitRetaining(); break;
                case S::RollbackRetaining: tr.RollbackRetaining(); break;
                case S::Commit: tr.Commit(); break;
                case S::Rollback: tr.Rollback(); break;
            }
        }
        // Every case ends with Commit or Rollback, so nothing may remain active.
        EXPECT_FALSE(tr.Active());
        const auto keys = committedMarkers();
        EXPECT_EQ(keys.size(), c.committedRows);
        for (const auto& k : keys) EXPECT_EQ(k, kKeyValueMarker);
    }
}

TEST_F(MarkerTransactionTest, MarkerIsTheFifteenCharacterProductText) {
    // Built without a database; reading the marker needs no connection.
    TTolvaFIBTransaction tr;
    EXPECT_EQ(tr.Marker().size(), 15u);
    EXPECT_EQ(tr.Marker(), kKeyValueMarker);
}

TEST_F(MarkerTransactionTest, FailedMarkerAtStartLeavesNoTransactionActive) {
    connect(false);  // no KEY_VALUE table
    recordVersion("3.76.12.0");
    TTolvaFIBTransaction tr(database_.get());
    // The marker insert at start fails for lack of KEY_VALUE, and the error leaves the transaction
    // inactive, not half started.
    EXPECT_THROW(tr.StartTransaction(), DbError);
    EXPECT_FALSE(tr.Active());
    // Once the gate closes the same transaction starts normally.
    tr.SetMarkerGate([] { return false; });
    tr.StartTransaction();
    EXPECT_TRUE(tr.Active());
    tr.Rollback();
}

TEST_F(MarkerTransactionTest, FailedMarkerAfterRetainingSaysTheOperationTookEffect) {
    connect(false);
    execCommitted("CREATE TABLE WORK_ROWS (N INTEGER)");
    for (TransactionEnd end : {TransactionEnd::CommitRetaining, TransactionEnd::RollbackRetaining}) {
        // The gate is closed while the transaction starts, so it starts without a marker, and
        // opened just before the retaining end, so only the marker after that end fails.
        bool gateOpen = false;
        TTolvaFIBTransaction tr(database_.get());
        tr.SetMarkerGate([&] { return gateOpen; });
        tr.StartTransaction();
        Query work(database_.get(), &tr);
        work.SetSQL("INSERT INTO WORK_ROWS (N) VALUES (1)");
        work.ExecQuery();
        gateOpen = true;
        try {
            if (end == TransactionEnd::CommitRetaining)
                tr.CommitRetaining();
            else
                tr.RollbackRetaining();
            ADD_FAILURE() << "no error";
        } catch (const EMarkerInsertError& e) {
            // After() names the end that had already run when the marker failed, and the message
            // says that it took effect.
            EXPECT_EQ(e.After(), end);
            EXPECT_NE(std::string(e.what()).find("took effect"), std::string::npos) << e.what();
        }
        // The retaining end keeps the transaction open even though the marker failed; the rollback
        // here cannot undo the row that CommitRetaining has already committed.
        EXPECT_TRUE(tr.Active());
        tr.Rollback();
    }
    // The retaining commit kept its row although the marker failed; the retaining rollback did not.
    Transaction reader(database_.get());
    reader.StartTransaction();
    Query count(database_.get(), &reader);
    count.SetSQL("SELECT COUNT(*) FROM WORK_ROWS");
    count.ExecQuery();
    // One row: the one from the CommitRetaining pass; the RollbackRetaining pass discarded its row
    // before failing.
    EXPECT_EQ(count.Fields(0).AsString(), "1");
    count.Close();
    reader.Commit();
}

TEST_F(MarkerTransactionTest, GateReadsTheRecordedProductVersion) {
    struct Case { const char* version; bool passes; };
    const Case cases[] = {{"3.76.11.9999", false}, {"3.76.12.0", true}, {"3.77.0.0", true}, {"2.99.99.99", false}};
    for (const Case& c : cases) {
        recordVersion(c.version);
        config::TTolvaIniFile::ResetForTesting();
        EXPECT_EQ(markerVersionGatePasses(), c.passes) << c.version;
    }
}

}  // namespace
}  // namespace tolva::db
