/*
 * Tests the Transaction lifecycle through two connections. writer_ does the inserts and reader_
 * counts only rows that other transactions have committed. Covered are plain and retaining commit
 * and rollback with their hook and OnEnd order, rollback on destruction, usage errors and
 * isolation modes. Also covered are COMMIT or ROLLBACK run as SQL through a Query, which ends the
 * connection's default transaction and releases the engine handle once.
 */
#include "DbTestFixture.h"

#include "platform/db/DbError.h"
#include "platform/db/FbClient.h"
#include "tests/support/TestNames.h"

namespace tolva::db::testing {
namespace {

// Records the hooks a marker transaction overrides.
class RecordingTransaction : public Transaction {
public:
    using Transaction::Transaction;
    // Names of the hooks in call order. Plain Commit and Rollback add nothing here, as the later
    // expectation shows.
    std::vector<std::string> calls;

protected:
    void AfterStart() override { calls.push_back("start"); }
    void AfterCommitRetaining() override { calls.push_back("commit retaining"); }
    void AfterRollbackRetaining() override { calls.push_back("rollback retaining"); }
};

// The table T is created and committed on writer_ before reader_ connects, so every test starts
// with an empty, visible table.
class TransactionTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        writer_ = connect();
        writer_->execCommitted("CREATE TABLE T (ID INTEGER)");
        reader_ = connect();
    }

    // Binds id by name to :ID and runs the insert inside the given transaction on writer_'s
    // database.
    void insert(Transaction& transaction, int id)
    {
        Query q(writer_->database.get(), &transaction);
        q.SetSQL("INSERT INTO T VALUES (:ID)");
        q.ParamByName("ID").SetInteger(id);
        q.ExecQuery();
    }

    // Returns the row count as text, as reader_ sees it: only rows committed by other transactions
    // count.
    std::string visible() { return reader_->scalar("SELECT COUNT(*) FROM T"); }

    std::unique_ptr<Connection> writer_;
    std::unique_ptr<Connection> reader_;
};

// Trace: 1 is kept by CommitRetaining, 2 is undone by RollbackRetaining, 3 is committed, giving
// "1,3". After a restart, 4 is rolled back, so the count stays 2.
TEST_F(TransactionTest, CommitRetainingAndRollbackRetainingKeepTheTransactionActive)
{
    RecordingTransaction tr(writer_->database.get());
    std::vector<TransactionEnd> ends;
    tr.OnEnd = [&](Transaction&, TransactionEnd kind) { ends.push_back(kind); };

    tr.StartTransaction();
    insert(tr, 1);
    EXPECT_EQ(visible(), "0");
    tr.CommitRetaining();
    EXPECT_TRUE(tr.Active());
    EXPECT_EQ(visible(), "1");

    insert(tr, 2);
    tr.RollbackRetaining();
    EXPECT_TRUE(tr.Active());
    insert(tr, 3);
    tr.Commit();
    EXPECT_FALSE(tr.Active());
    EXPECT_EQ(reader_->scalar("SELECT LIST(ID) FROM T"), "1,3");

    tr.StartTransaction();
    insert(tr, 4);
    tr.Rollback();
    EXPECT_EQ(visible(), "2");

    // The hooks fire only for start and the two retaining ends. OnEnd reports all four ends in
    // order.
    EXPECT_EQ(tr.calls, (std::vector<std::string>{"start", "commit retaining", "rollback retaining", "start"}));
    EXPECT_EQ(ends, (std::vector<TransactionEnd>{TransactionEnd::CommitRetaining, TransactionEnd::RollbackRetaining,
                                                 TransactionEnd::Commit, TransactionEnd::Rollback}));
}

// Leaving the scope with the transaction active must undo the insert, so nothing becomes visible.
TEST_F(TransactionTest, ActiveTransactionRollsBackWhenDestroyed)
{
    {
        Transaction tr(writer_->database.get());
        tr.StartTransaction();
        insert(tr, 1);
    }
    EXPECT_EQ(visible(), "0");
}

// Ending a transaction that never started, starting one twice, and changing parameters while
// active all throw DbUsageError. So does starting a default-constructed transaction that has no
// database.
TEST_F(TransactionTest, MisuseIsAUsageError)
{
    Transaction tr(writer_->database.get());
    EXPECT_THROW(tr.Commit(), DbUsageError);
    EXPECT_THROW(tr.Rollback(), DbUsageError);
    tr.StartTransaction();
    EXPECT_THROW(tr.StartTransaction(), DbUsageError);
    EXPECT_THROW(tr.SetTRParams({"write", "read_comitted"}), DbUsageError);
    Transaction orphan;
    EXPECT_THROW(orphan.StartTransaction(), DbUsageError);
}

// seesLaterCommits tells whether a second count inside the same transaction must include a row
// committed after it started.
struct IsolationCase {
    const char* label;
    TpbMode mode;
    std::vector<std::string> params;
    bool seesLaterCommits;
};

class Isolation : public TransactionTest, public ::testing::WithParamInterface<IsolationCase> {};

// The count runs once, another transaction commits a row, and the same prepared query runs again.
// The default mode keeps its first view (0), while the read-committed modes see 1.
TEST_P(Isolation, ReadCommittedSeesRowsCommittedAfterItStarted)
{
    const IsolationCase& c = GetParam();
    Transaction tr(reader_->database.get());
    if (c.mode == TpbMode::Custom)
        tr.SetTRParams(c.params);
    else
        tr.SetTPBMode(c.mode);
    tr.StartTransaction();
    Query count(reader_->database.get(), &tr);
    count.SetSQL("SELECT COUNT(*) FROM T");
    count.ExecQuery();
    EXPECT_EQ(count.Fields(0).AsInteger(), 0);

    Transaction other(writer_->database.get());
    other.StartTransaction();
    insert(other, 1);
    other.Commit();

    count.ExecQuery();
    EXPECT_EQ(count.Fields(0).AsInteger(), c.seesLaterCommits ? 1 : 0) << c.label;
}

// The custom case gives its parameters as a list of names, one of them with the isc_tpb_ prefix,
// through SetTRParams.
INSTANTIATE_TEST_SUITE_P(
    Modes, Isolation,
    ::testing::Values(IsolationCase{"default", TpbMode::Default, {}, false},
                      IsolationCase{"read committed", TpbMode::ReadCommitted, {}, true},
                      IsolationCase{"read-only read committed", TpbMode::ReadOnlyReadCommitted, {}, true},
                      IsolationCase{"custom", TpbMode::Custom, {"isc_tpb_read", "read_committed", "rec_version"}, true}),
    tolva::test::namedByMember(&IsolationCase::label));

// The parameters of each start follow the mode set last, also when the same transaction ran in
// another mode before.
TEST_F(TransactionTest, ReadOnlyTransactionRefusesWritesAndEachStartTakesTheModeSetLast)
{
    // Trace: 1 is inserted and 2 is refused as read-only. Custom parameters then allow 3, and
    // setting the read-only mode again refuses 4, leaving 2 visible rows.
    Transaction tr(writer_->database.get());
    tr.StartTransaction();
    insert(tr, 1);
    tr.Commit();
    tr.SetTPBMode(TpbMode::ReadOnlyReadCommitted);
    tr.StartTransaction();
    EXPECT_THROW(insert(tr, 2), DbError);
    tr.Rollback();
    tr.SetTRParams({"write", "read_committed", "rec_version", "nowait"});
    tr.StartTransaction();
    insert(tr, 3);
    tr.Commit();
    tr.SetTPBMode(TpbMode::ReadOnlyReadCommitted);
    tr.StartTransaction();
    EXPECT_THROW(insert(tr, 4), DbError);
    tr.Rollback();
    EXPECT_EQ(visible(), "2");
}

// A COMMIT or ROLLBACK statement ends writer_'s default transaction. The next auto-starting insert
// opens a fresh one, so the rolled-back row 2 never becomes visible.
TEST_F(TransactionTest, CommitStatementInTheScriptEndsTheTransaction)
{
    Query q(writer_->database.get());
    q.SetParamCheck(false);
    q.AutoStartTransaction = true;
    q.SetSQL("INSERT INTO T VALUES (1)");
    q.ExecQuery();
    q.SetSQL("COMMIT");
    q.ExecQuery();
    EXPECT_FALSE(writer_->transaction->Active());
    EXPECT_EQ(visible(), "1");

    q.SetSQL("INSERT INTO T VALUES (2)");
    q.ExecQuery();  // starts a new transaction
    EXPECT_TRUE(writer_->transaction->Active());
    q.SetSQL("ROLLBACK");
    q.ExecQuery();
    EXPECT_FALSE(writer_->transaction->Active());
    EXPECT_EQ(visible(), "1");
}

}  // namespace
}  // namespace tolva::db::testing

namespace tolva::db::testing {
namespace {

// The engine's execute of a COMMIT or ROLLBACK statement already lets go of the caller's reference
// to the ended transaction; the layer must not release it a second time. Two references of our own
// show the count the statement leaves behind.
TEST_F(TransactionTest, CommitOrRollbackStatementReleasesTheEndedTransactionOnce)
{
    // Runs the check for both statements and a lowercase two-word spelling. Each round inserts one
    // row, so the two commits leave 2 rows.
    for (const char* end : {"COMMIT", "ROLLBACK", "commit work"}) {
        SCOPED_TRACE(end);
        Query q(writer_->database.get());
        q.SetParamCheck(false);
        q.AutoStartTransaction = true;
        q.SetSQL("INSERT INTO T VALUES (1)");
        q.ExecQuery();
        // Two extra references: if the statement path released only the caller's reference,
        // exactly these two remain afterwards.
        Firebird::ITransaction* handle = writer_->transaction->Handle();
        handle->addRef();
        handle->addRef();
        q.SetSQL(end);
        q.ExecQuery();
        EXPECT_FALSE(writer_->transaction->Active());
        // A count of 1 after the first release shows the ended transaction was released once, not
        // twice.
        const int left = handle->release();
        EXPECT_EQ(left, 1);
        // The second release only runs when the count was right, so a handle already at zero is
        // never released again.
        if (left == 1) {
            EXPECT_EQ(handle->release(), 0);
        }
    }
    EXPECT_EQ(visible(), "2");
}

}  // namespace
}  // namespace tolva::db::testing
