#include "common/db/NewpFIBDataSet.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/db/NewpFIBDatabase.h"
#include "platform/db/DbError.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"
#include "platform/net/TcpClient.h"
#include "tests/common/db/FakeAppServer.h"
#include "tests/common/sync/QtApp.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"

namespace tolva::db {
namespace {

std::string s(const FieldValue& v) { return FieldValueText(v); }

// One client: a database component with its read-committed transaction.
struct Client {
    TNewpFIBDatabase db;
    Transaction transaction{&db};

    explicit Client(const std::string& path)
    {
        db.SetDBName(path);
        db.SetDBParams({"user_name=SYSDBA", "lc_ctype=WIN1252"});
        db.SetDefaultTransaction(&transaction);
        transaction.SetTPBMode(TpbMode::ReadCommitted);
        db.SetKeyResolver({[](const std::string&) { return std::string("10.0.0.1"); },
                           [] { return std::string("10.0.0.1"); }});
        db.Connect();
    }

    void exec(const std::string& sql)
    {
        Query q(&db);
        q.AutoStartTransaction = true;
        q.SetParamCheck(false);
        q.SetSQL(sql);
        q.ExecQuery();
        transaction.Commit();
    }

    std::unique_ptr<TNewpFIBDataSet> dataSet(const std::string& uniqueId, const std::string& receiver,
                                             const std::string& select = "SELECT ID, NAME, SK FROM T ORDER BY ID")
    {
        auto ds = std::make_unique<TNewpFIBDataSet>(&db);
        ds->SetSelectSQL(select);
        ds->SetUpdateTableName("T");
        ds->SetUniqueID(uniqueId);
        ds->Receiver = receiver;
        ds->AutoCommit = true;
        return ds;
    }
};

class NewpFIBDataSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing::qtApp();
        path_ = dir_.file("live.fdb").string();
        test::createEmptyDatabase(path_);
        client_ = std::make_unique<Client>(path_);
        client_->exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30), SK INTEGER)");
        client_->exec("INSERT INTO T VALUES (1, 'Anna', 30)");
        client_->exec("INSERT INTO T VALUES (2, 'Bernd', 10)");
        client_->exec("INSERT INTO T VALUES (3, 'Clara', 20)");
        sender_ = client_->dataSet("A", "B");
        receiver_ = client_->dataSet("B", "");
        receiver_->OnLiveUpdateError = [this](TNewpFIBDataSet&, const std::string& m) { errors_.push_back(m); };
        sender_->OnLiveUpdateError = [this](TNewpFIBDataSet&, const std::string& m) { errors_.push_back("A: " + m); };
        sender_->Open();
        receiver_->Open();
        receiver_->FetchAll();
    }

    void TearDown() override
    {
        sender_.reset();
        receiver_.reset();
        client_.reset();
    }

    // "ID=NAME" of every record of the list, in list order.
    static std::string rows(TNewpFIBDataSet& ds)
    {
        ds.FetchAll();
        std::string out;
        for (int i = 0; i < ds.RecordCount(); ++i)
            out += (out.empty() ? "" : " ") + s(ds.ValueAt(i, 0)) + "=" + s(ds.ValueAt(i, 1));
        return out;
    }

    static void setRow(TNewpFIBDataSet& ds, std::int64_t id, const std::string& name)
    {
        ds.FieldByName("ID").SetInt64(id);
        ds.FieldByName("NAME").SetString(name);
    }

    static TDataSetMsg message(std::uint8_t kind, std::vector<TKeyValue> keys, const std::string& fields = {})
    {
        TDataSetMsg m;
        m.Target = "B";
        m.Kind = kind;
        m.KeyFields = fields;
        m.KeyValues = TKeyValues::Array(std::move(keys));
        return m;
    }

    void deliver(const TDataSetMsg& m) { receiver_->AddIncomingMessage(std::make_unique<TDataSetMsg>(m)); }

    // A sender ("PA") and its receiver ("PB") over another table, open, their errors collected.
    std::pair<std::unique_ptr<TNewpFIBDataSet>, std::unique_ptr<TNewpFIBDataSet>> pairOn(const std::string& table,
                                                                                       const std::string& select)
    {
        auto sender = client_->dataSet("PA", "PB", select);
        auto receiver = client_->dataSet("PB", "", select);
        sender->SetUpdateTableName(table);
        receiver->SetUpdateTableName(table);
        sender->OnLiveUpdateError = [this](TNewpFIBDataSet&, const std::string& m) { errors_.push_back("A: " + m); };
        receiver->OnLiveUpdateError = [this](TNewpFIBDataSet&, const std::string& m) { errors_.push_back(m); };
        sender->Open();
        receiver->Open();
        return {std::move(sender), std::move(receiver)};
    }

    // Receiver "N" of the records with SK < 25, on the second of them, the sender sending to it.
    std::unique_ptr<TNewpFIBDataSet> narrowReceiver()
    {
        auto narrow = client_->dataSet("N", "", "SELECT ID, NAME, SK FROM T WHERE SK < :LIMIT ORDER BY ID");
        narrow->ParamByName("LIMIT").SetInteger(25);
        narrow->OnLiveUpdateError = [this](TNewpFIBDataSet&, const std::string& m) { errors_.push_back(m); };
        narrow->Open();
        EXPECT_EQ(rows(*narrow), "2=Bernd 3=Clara");
        narrow->SetRecNo(2);
        sender_->Receiver = "N";
        return narrow;
    }

    // The sender sets SK of a record and posts.
    void setSK(std::int64_t id, std::int64_t sk)
    {
        ASSERT_TRUE(sender_->Locate("ID", {id}));
        sender_->Edit();
        sender_->FieldByName("SK").SetInt64(sk);
        sender_->Post();
    }

    // The second column of every record, in list order.
    static std::string names(TNewpFIBDataSet& ds)
    {
        ds.FetchAll();
        std::string out;
        for (int i = 0; i < ds.RecordCount(); ++i)
            out += (out.empty() ? "" : " ") + s(ds.ValueAt(i, 1));
        return out;
    }

    test::TempDir dir_{"tolva-liveds"};
    std::string path_;
    std::unique_ptr<Client> client_;
    std::unique_ptr<TNewpFIBDataSet> sender_;
    std::unique_ptr<TNewpFIBDataSet> receiver_;
    std::vector<std::string> errors_;
};

TEST_F(NewpFIBDataSetTest, PostAndDeleteReachTheOtherDatasetOfTheDatabaseWithoutItsEvents)
{
    std::vector<std::string> receiverEvents;
    auto note = [&](const char* what) { return [&receiverEvents, what](EditableDataSet&) { receiverEvents.push_back(what); }; };
    receiver_->BeforePost = note("BeforePost");
    receiver_->AfterPost = note("AfterPost");
    receiver_->BeforeInsert = note("BeforeInsert");
    receiver_->AfterScroll = note("AfterScroll");
    receiver_->BeforeEdit = note("BeforeEdit");
    receiver_->BeforeDelete = note("BeforeDelete");
    std::vector<std::string> received;
    receiver_->AfterDataReceive = [&](TNewpFIBDataSet&, const TDataSetMsg& m) {
        received.push_back(std::to_string(m.Kind) + ":" + KeyValueToString(m.KeyValues.Values().at(0)));
    };
    receiver_->SetRecNo(2);  // the cursor stays on Bernd through every change

    sender_->Append();
    setRow(*sender_, 4, "Dora");
    sender_->FieldByName("SK").SetInt64(5);
    sender_->Post();
    // The receiver took the key from the message and the other fields from the database.
    EXPECT_EQ(rows(*receiver_), "1=Anna 2=Bernd 3=Clara 4=Dora");
    receiver_->SetRecNo(4);
    EXPECT_EQ(receiver_->FieldByName("SK").AsInteger(), 5);
    receiver_->SetRecNo(2);
    receiverEvents.clear();

    sender_->Locate("ID", {std::int64_t{3}});
    sender_->Edit();
    sender_->FieldByName("NAME").SetString("Carla");
    sender_->Post();
    EXPECT_EQ(rows(*receiver_), "1=Anna 2=Bernd 3=Carla 4=Dora");

    sender_->Locate("ID", {std::int64_t{1}});
    sender_->Delete();
    EXPECT_EQ(rows(*receiver_), "2=Bernd 3=Carla 4=Dora");
    EXPECT_EQ(receiver_->FieldByName("NAME").AsString(), "Bernd");
    EXPECT_EQ(receiver_->State(), DataSetState::Browse);
    EXPECT_TRUE(receiverEvents.empty());
    EXPECT_EQ(received, (std::vector<std::string>{"0:4", "1:3", "2:1"}));
    EXPECT_EQ(receiver_->LastKeyValues(), TKeyValues::Array({std::string("1")}));
    // A receiver that wrote the record again would have failed on the primary key.
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

TEST_F(NewpFIBDataSetTest, ReceiverListSendsOneMessagePerNameInOrderAndNeverToTheSender)
{
    std::vector<std::string> targets;
    sender_->BeforeDataSend = [&](TNewpFIBDataSet&, const TDataSetMsg& m, bool& cancel) {
        targets.push_back(m.Target);
        cancel = m.Target == "C";
    };
    int afterSend = 0;
    sender_->AfterDataSend = [&](TNewpFIBDataSet&, const TDataSetMsg&) { ++afterSend; };
    auto c = client_->dataSet("C", "");
    c->Open();
    sender_->SetUniqueID("B");  // the sender is named like its receiver: it still gets nothing
    sender_->Receiver = "C,,;B;";
    sender_->Edit();
    sender_->FieldByName("NAME").SetString("Änne");
    sender_->Post();
    EXPECT_EQ(targets, (std::vector<std::string>{"C", "B"}));
    EXPECT_EQ(afterSend, 2);  // also for the cancelled one
    EXPECT_EQ(s(receiver_->ValueAt(0, 1)), "Änne");
    EXPECT_EQ(s(c->ValueAt(0, 1)), "Anna");  // its message was cancelled
    EXPECT_EQ(s(sender_->ValueAt(0, 1)), "Änne");
    EXPECT_EQ(sender_->RecordCount(), 1);  // no second record from its own message

    int fetchedAll = 0;
    sender_->AfterFetchAll = [&](TNewpFIBDataSet&) { ++fetchedAll; };
    EXPECT_FALSE(sender_->AllFetched());
    sender_->FetchAll();
    EXPECT_TRUE(sender_->AllFetched());
    EXPECT_EQ(fetchedAll, 1);
    sender_->Close();
    EXPECT_FALSE(sender_->AllFetched());
    sender_->Open();

    sender_->Receiver = "";
    targets.clear();
    sender_->Edit();
    sender_->Post();
    EXPECT_TRUE(targets.empty());
}

TEST_F(NewpFIBDataSetTest, WithoutAutoCommitMessagesWaitForTheCommitAndARollbackDropsThem)
{
    sender_->AutoCommit = false;
    using End = void (Transaction::*)();
    const struct {
        End end;
        bool sent;
    } cases[] = {{&Transaction::Rollback, false}, {&Transaction::RollbackRetaining, false},
                 {&Transaction::CommitRetaining, true}, {&Transaction::Commit, true}};
    std::int64_t id = 10;
    for (const auto& c : cases) {
        sender_->Append();
        setRow(*sender_, id, "first");
        sender_->Post();
        sender_->Append();
        setRow(*sender_, id + 1, "second");
        sender_->Post();
        EXPECT_EQ(sender_->OutgoingCount(), 2u);
        EXPECT_EQ(receiver_->RecordCount(), 3);
        (client_->transaction.*c.end)();
        EXPECT_EQ(sender_->OutgoingCount(), 0u);
        if (c.sent) {
            // In post order: the first message's record is appended first.
            EXPECT_EQ(s(receiver_->ValueAt(3, 0)), std::to_string(id));
            EXPECT_EQ(s(receiver_->ValueAt(4, 1)), "second");
            receiver_->Close();
            receiver_->Open();
            receiver_->FetchAll();
        }
        EXPECT_EQ(receiver_->RecordCount(), 3 + (c.sent ? 2 : 0)) << id;
        if (c.sent) {
            client_->exec("DELETE FROM T WHERE ID > 3");
            receiver_->Close();
            receiver_->Open();
            receiver_->FetchAll();
        }
        id += 10;
    }
    EXPECT_TRUE(errors_.empty());
}

TEST_F(NewpFIBDataSetTest, MessageArrivingDuringAnEditIsAppliedAfterPostOrCancel)
{
    for (const bool post : {true, false}) {
        receiver_->SetRecNo(1);
        receiver_->Edit();
        receiver_->FieldByName("SK").SetInt64(99);
        sender_->Locate("ID", {std::int64_t{2}});
        sender_->Edit();
        sender_->FieldByName("NAME").SetString(post ? "posted" : "cancelled");
        sender_->Post();
        EXPECT_EQ(receiver_->IncomingCount(), 1u);
        EXPECT_EQ(s(receiver_->ValueAt(1, 1)), "Bernd");
        if (post)
            receiver_->Post();
        else
            receiver_->Cancel();
        EXPECT_EQ(receiver_->IncomingCount(), 0u);
        EXPECT_EQ(s(receiver_->ValueAt(1, 1)), post ? "posted" : "cancelled");
        EXPECT_EQ(receiver_->RecNo(), 1);
        sender_->Edit();
        sender_->FieldByName("NAME").SetString("Bernd");
        sender_->Post();
    }
}

// Asked for while the user edits or inserts, a fetch must not post the user's record into the
// local list only: it waits, and the user's post still reaches the database.
TEST_F(NewpFIBDataSetTest, FetchAskedForDuringAnEditWaitsForThePostOrCancel)
{
    auto stored = [this](const std::string& sql) {
        Query q(&client_->db);
        q.AutoStartTransaction = true;
        q.SetSQL(sql);
        q.ExecQuery();
        const std::string v = q.Eof() ? "<none>" : q.Fields(0).AsString();
        q.Close();
        client_->transaction.Commit();
        return v;
    };
    const struct {
        const char* name;
        bool insert;
        bool post;
    } cases[] = {{"edit cancelled", false, false}, {"edit posted", false, true}, {"insert posted", true, true}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "Bernd" + std::to_string(++round);
        client_->exec("UPDATE T SET NAME = '" + name + "' WHERE ID = 2");
        receiver_->SetRecNo(1);
        if (c.insert) {
            receiver_->Append();
            setRow(*receiver_, 9, "Ina");
        } else {
            receiver_->Edit();
        }
        receiver_->FieldByName("SK").SetInt64(90 + round);
        EXPECT_FALSE(receiver_->FetchRemoteRecord("", TKeyValues::Array({std::string("2")}), false, true, false));
        EXPECT_EQ(receiver_->State(), c.insert ? DataSetState::Insert : DataSetState::Edit);
        EXPECT_EQ(receiver_->FieldByName("SK").AsInteger(), 90 + round);
        EXPECT_EQ(receiver_->IncomingCount(), 1u);
        if (c.post)
            receiver_->Post();
        else
            receiver_->Cancel();
        EXPECT_EQ(receiver_->IncomingCount(), 0u);
        EXPECT_EQ(s(receiver_->ValueAt(1, 1)), name);  // the fetch ran after the edit ended
        const std::string id = c.insert ? "9" : "1";
        EXPECT_EQ(stored("SELECT SK FROM T WHERE ID = " + id),
                  c.post ? std::to_string(90 + round) : std::string("30"));
    }
    EXPECT_EQ(rows(*receiver_), "1=Anna 2=Bernd3 3=Clara 9=Ina");
    EXPECT_TRUE(errors_.empty());
}

// A DOUBLE PRECISION key with more digits than nine decimals still finds its record at the receiver.
TEST_F(NewpFIBDataSetTest, DoubleKeysMatchAtTheReceiver)
{
    client_->exec("CREATE TABLE D (K DOUBLE PRECISION NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
    client_->exec("INSERT INTO D VALUES (0.1234567890123, 'a')");
    auto [sender, receiver] = pairOn("D", "SELECT K, NAME FROM D ORDER BY K");

    sender->Append();  // kind 0: the check query must find the new row by its key
    sender->FieldByName("K").SetValue(1.0 / 3);
    sender->FieldByName("NAME").SetString("third");
    sender->Post();
    EXPECT_EQ(names(*receiver), "a third");
    sender->SetRecNo(1);  // kind 1: the receiver's locate must find it
    sender->Edit();
    sender->FieldByName("NAME").SetString("A");
    sender->Post();
    EXPECT_EQ(names(*receiver), "A third");
    sender->Delete();  // kind 2
    EXPECT_EQ(names(*receiver), "third");
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

TEST_F(NewpFIBDataSetTest, FetchOfARecordOutsideTheSelectionChangesNothing)
{
    auto narrow = client_->dataSet("N", "", "SELECT ID, NAME, SK FROM T WHERE SK < :LIMIT ORDER BY ID");
    narrow->ParamByName("LIMIT").SetInteger(25);
    narrow->Open();
    EXPECT_EQ(rows(*narrow), "2=Bernd 3=Clara");
    sender_->Receiver = "N";
    for (auto [id, sk] : {std::pair{7, 50}, std::pair{8, 15}}) {
        sender_->Append();
        setRow(*sender_, id, "x" + std::to_string(id));
        sender_->FieldByName("SK").SetInt64(sk);
        sender_->Post();
    }
    EXPECT_EQ(rows(*narrow), "2=Bernd 3=Clara 8=x8");
}

TEST_F(NewpFIBDataSetTest, ARecordAChangeMovesOutOfTheSelectionIsRemovedAsARemovalWould)
{
    auto narrow = narrowReceiver();
    setSK(2, 12);  // still inside: refreshed
    EXPECT_EQ(s(narrow->ValueAt(0, 2)), "12");
    setSK(2, 50);  // out of it: gone, the cursor stays on Clara
    EXPECT_EQ(rows(*narrow), "3=Clara");
    EXPECT_EQ(narrow->FieldByName("NAME").AsString(), "Clara");
    // The current record that must never be removed live stays, with its removal pending.
    narrow->NeverLiveDeleteCurrRecord = true;
    setSK(3, 60);
    EXPECT_EQ(rows(*narrow), "3=Clara");
    EXPECT_TRUE(narrow->KeepCurrentPending());
    EXPECT_TRUE(errors_.empty()) << errors_.front();

    // A fetched record the refresh no longer finds is not kept with its key alone.
    receiver_->RefreshSQL = "SELECT ID, NAME, SK FROM T WHERE ID = :ID AND SK < 25";
    receiver_->SetRecNo(2);
    sender_->Receiver = "B";
    sender_->Append();
    setRow(*sender_, 4, "Dora");
    sender_->FieldByName("SK").SetInt64(40);
    sender_->Post();
    EXPECT_EQ(rows(*receiver_), "1=Anna 2=Bernd 3=Clara");
    EXPECT_EQ(receiver_->FieldByName("NAME").AsString(), "Bernd");
}

TEST_F(NewpFIBDataSetTest, ReceivedKeysAreBoundNeverPartOfTheStatement)
{
    // Key texts shaped to change a statement they were pasted into; bound, they match nothing.
    for (const char* key : {"1 OR 1=1", "0) UNION SELECT ID, NAME, SK FROM T WHERE (1=1", "1; DELETE FROM T"}) {
        deliver(message(0, {std::string(key)}));
        deliver(message(1, {std::string(key)}));
        deliver(message(2, {std::string(key)}));
    }
    EXPECT_EQ(rows(*receiver_), "1=Anna 2=Bernd 3=Clara");
    EXPECT_TRUE(errors_.empty()) << errors_.front();

    // A text key with a quote travels and is found as it is.
    client_->exec("CREATE TABLE P (CODE VARCHAR(20) NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
    client_->exec("INSERT INTO P VALUES ('x', 'keep')");
    auto a = client_->dataSet("PA", "PB", "SELECT CODE, NAME FROM P ORDER BY CODE");
    auto b = client_->dataSet("PB", "", "SELECT CODE, NAME FROM P ORDER BY CODE");
    a->SetUpdateTableName("P");
    b->SetUpdateTableName("P");
    a->Open();
    b->Open();
    a->Append();
    a->FieldByName("CODE").SetString("O'Brien");
    a->FieldByName("NAME").SetString("quoted");
    a->Post();
    b->AddIncomingMessage(std::make_unique<TDataSetMsg>([] {
        TDataSetMsg m;
        m.Target = "PB";
        m.Kind = 0;
        m.KeyValues = TKeyValues::Array({std::string("x' OR '1'='1")});
        return m;
    }()));
    EXPECT_EQ(rows(*b), "x=keep O'Brien=quoted");
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

TEST_F(NewpFIBDataSetTest, KeyFieldsAreComparedByWholeNameAndAFailedApplyLeavesNothingBehind)
{
    // Own key ID is not covered by a field that merely contains its name.
    deliver(message(0, {std::string("5")}, "PATIENT_ID"));
    deliver(message(1, {std::string("2")}, "PATIENT_ID"));
    // A value the key field cannot take fails inside the edit of the apply.
    deliver(message(1, {std::string("2"), std::string("kein Wert")}, "ID;SK"));
    ASSERT_EQ(errors_.size(), 3u);
    EXPECT_NE(errors_[0].find("Not enough key fields to insert"), std::string::npos) << errors_[0];
    EXPECT_NE(errors_[1].find("Not enough key fields to update"), std::string::npos) << errors_[1];
    EXPECT_EQ(receiver_->State(), DataSetState::Browse);
    EXPECT_FALSE(receiver_->ApplyingRemote());
    EXPECT_EQ(receiver_->IncomingCount(), 0u);
    EXPECT_EQ(rows(*receiver_), "1=Anna 2=Bernd 3=Clara");

    // Letter case and order of the names do not matter; the next message is applied as usual.
    client_->exec("UPDATE T SET NAME = 'Berta' WHERE ID = 2");
    deliver(message(1, {std::string("Berta"), std::string("2")}, "name , id"));
    EXPECT_EQ(rows(*receiver_), "1=Anna 2=Berta 3=Clara");
    EXPECT_EQ(errors_.size(), 3u);
}

TEST_F(NewpFIBDataSetTest, AReceiversFailureNeverReachesTheSendersPostOrCommit)
{
    auto c = client_->dataSet("C", "");
    c->FetchAllOnOpen = true;  // the commit below ends the cursor of the shared transaction
    c->Open();
    receiver_->BeforeDataReceive = [](TNewpFIBDataSet&, const TDataSetMsg&, bool&) {
        throw std::runtime_error("receiver broke");
    };
    sender_->Receiver = "B;C";
    sender_->AutoCommit = false;
    sender_->Append();
    setRow(*sender_, 5, "Emil");
    EXPECT_NO_THROW(sender_->Post());
    EXPECT_NO_THROW(client_->transaction.Commit());
    EXPECT_EQ(rows(*c), "1=Anna 2=Bernd 3=Clara 5=Emil");  // the message after the failing one went out
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].find("receiver broke"), std::string::npos);
    EXPECT_EQ(receiver_->State(), DataSetState::Browse);
}

TEST_F(NewpFIBDataSetTest, RemovalOfTheCurrentRecordWaitsWhenItMustNeverBeRemovedLive)
{
    client_->exec("INSERT INTO T VALUES (4, 'Dora', 0)");
    receiver_->Close();
    receiver_->Open();
    receiver_->FetchAll();
    receiver_->NeverLiveDeleteCurrRecord = true;
    receiver_->SetRecNo(2);
    deliver(message(2, {std::string("2")}));
    EXPECT_EQ(rows(*receiver_), "1=Anna 2=Bernd 3=Clara 4=Dora");
    EXPECT_TRUE(receiver_->KeepCurrentPending());
    EXPECT_EQ(receiver_->RecNo(), 2);
    // Another record goes at once, and the cursor stays on the record kept.
    deliver(message(2, {std::string("3")}));
    EXPECT_EQ(receiver_->FieldByName("ID").AsInteger(), 2);
    deliver(message(2, {std::string("4")}));
    EXPECT_EQ(rows(*receiver_), "1=Anna 2=Bernd");
    EXPECT_EQ(receiver_->FieldByName("ID").AsInteger(), 2);
    receiver_->First();
    EXPECT_FALSE(receiver_->KeepCurrentPending());

    // In edit state the record being edited stays too, and the cursor does not move beneath it;
    // both removals wait for the edit to end.
    receiver_->NeverLiveDeleteCurrRecord = false;
    receiver_->Edit();
    EXPECT_FALSE(receiver_->RemoveRemoteRecord("ID", TKeyValues::Array({std::string("1")}), {}, false, false));
    EXPECT_FALSE(receiver_->RemoveRemoteRecord("ID", TKeyValues::Array({std::string("2")}), {}, false, false));
    EXPECT_EQ(rows(*receiver_), "1=Anna 2=Bernd");
    EXPECT_EQ(receiver_->FieldByName("ID").AsInteger(), 1);
    receiver_->Cancel();
    EXPECT_EQ(rows(*receiver_), "");
}

TEST_F(NewpFIBDataSetTest, OwnLocateWithItsOptions)
{
    client_->exec("INSERT INTO T VALUES (4, NULL, 40)");
    client_->exec("INSERT INTO T VALUES (5, 'anton', NULL)");
    receiver_->Close();
    receiver_->Open();
    receiver_->FetchAll();
    auto opts = [](std::initializer_list<std::size_t> members) {
        TMsgOptions o;
        for (std::size_t m : members)
            o[m] = true;
        return o;
    };
    const struct {
        const char* fields;
        std::vector<FieldValue> keys;
        TMsgOptions options;
        bool found;
        int recNo;  // where the cursor stands afterwards (it starts on 3)
    } cases[] = {
        {"NAME", {std::string("Bernd")}, {}, true, 2},
        {"NAME", {std::string("BERND")}, {}, false, 3},
        {"NAME", {std::string("BERND")}, opts({locopt::CaseInsensitive}), true, 2},
        {"NAME", {std::string("Cla")}, opts({locopt::PartialKey}), true, 3},
        {"NAME", {std::string("an")}, opts({locopt::CaseInsensitive, locopt::PartialKey}), true, 1},
        {"NAME", {std::string("%rn%")}, opts({locopt::Wildcard}), true, 2},
        {"NAME", {std::string("a%n")}, opts({locopt::Wildcard}), true, 5},
        {"NAME", {FieldValue{}}, {}, true, 4},      // both Null match
        {"SK", {std::string("40")}, {}, true, 4},   // a text key of a number field
        {"ID;NAME", {std::int64_t{5}, std::string("anton")}, {}, true, 5},
        {"SK", {std::int64_t{99}}, {}, false, 3},
        {"SK", {std::int64_t{99}}, opts({locopt::Nearest}), false, 5},  // the walk's end is the nearest
        {"", {}, {}, false, 3},
    };
    for (const auto& c : cases) {
        receiver_->SetRecNo(3);
        EXPECT_EQ(receiver_->InternalOwnLocate(c.fields, c.keys, true, c.options), c.found) << c.fields;
        EXPECT_EQ(receiver_->RecNo(), c.recNo) << c.fields << " " << (c.keys.empty() ? "" : s(c.keys[0]));
    }

    // Along the sort order: the search stops where the comparison turns, on the nearest record.
    receiver_->SetSortFields({"SK;ASC"});
    receiver_->KeepSorting = true;
    receiver_->SetSorted(true);
    EXPECT_EQ(rows(*receiver_), "5=anton 2=Bernd 3=Clara 1=Anna 4=");
    const TMsgOptions along = opts({locopt::AlongSortOrder, locopt::Nearest});
    EXPECT_TRUE(receiver_->InternalOwnLocate("SK", {std::int64_t{20}}, true, along));
    EXPECT_EQ(receiver_->FieldByName("ID").AsInteger(), 3);
    EXPECT_FALSE(receiver_->InternalOwnLocate("SK", {std::int64_t{25}}, true, along));
    EXPECT_EQ(receiver_->FieldByName("ID").AsInteger(), 1);  // the first record above the key
    EXPECT_TRUE(receiver_->InternalOwnLocate("SK", {FieldValue{}}, true, along));  // Null matches Null
    EXPECT_EQ(receiver_->FieldByName("ID").AsInteger(), 5);
    receiver_->SetSortFields({"SK"});  // descending
    EXPECT_EQ(rows(*receiver_), "4= 1=Anna 3=Clara 2=Bernd 5=anton");
    EXPECT_FALSE(receiver_->InternalOwnLocate("SK", {std::int64_t{25}}, true, along));
    EXPECT_EQ(receiver_->FieldByName("ID").AsInteger(), 3);
}

TEST_F(NewpFIBDataSetTest, AnEditedKeyRemovesTheOldRecordAndFetchesTheNewOne)
{
    receiver_->SetRecNo(3);
    sender_->Edit();
    sender_->FieldByName("ID").SetInt64(9);
    sender_->Post();
    EXPECT_EQ(rows(*receiver_), "2=Bernd 3=Clara 9=Anna");
    EXPECT_EQ(receiver_->FieldByName("ID").AsInteger(), 3);
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

TEST_F(NewpFIBDataSetTest, MessagesArrivingDuringALocateOrAnApplyWaitForIt)
{
    // Hooks that run inside the search and inside an apply hand the dataset further messages, as
    // a nested dispatch would; each waits until the running operation is over.
    bool inject = false;
    std::vector<std::size_t> waiting;
    receiver_->OnCompareFieldValues = [&](TNewpFIBDataSet& ds, int, const FieldValue& a, const FieldValue& b) {
        if (inject) {
            inject = false;
            client_->exec("INSERT INTO T VALUES (7, 'Gina', 1)");
            deliver(message(0, {std::string("7")}));
            waiting.push_back(ds.IncomingCount());
        }
        return CompareValues(a, b);
    };
    inject = true;
    EXPECT_TRUE(receiver_->Locate("NAME", {std::string("Clara")}));
    EXPECT_EQ(receiver_->FieldByName("ID").AsInteger(), 3);  // the locate's result stands
    EXPECT_EQ(waiting, std::vector<std::size_t>{1});
    EXPECT_EQ(rows(*receiver_), "1=Anna 2=Bernd 3=Clara 7=Gina");  // once, applied after it

    receiver_->BeforeDataReceive = [&](TNewpFIBDataSet& ds, const TDataSetMsg& m, bool&) {
        if (m.Kind == 2) {
            deliver(message(1, {std::string("3")}));
            waiting.push_back(ds.IncomingCount());
        }
    };
    client_->exec("UPDATE T SET NAME = 'Cleo' WHERE ID = 3");
    deliver(message(2, {std::string("1")}));
    EXPECT_EQ(waiting, (std::vector<std::size_t>{1, 1}));
    EXPECT_EQ(rows(*receiver_), "2=Bernd 3=Cleo 7=Gina");
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

TEST_F(NewpFIBDataSetTest, DetailFollowsItsMaster)
{
    client_->exec("CREATE TABLE D (ID INTEGER NOT NULL PRIMARY KEY, T_ID INTEGER, TXT VARCHAR(10))");
    client_->exec("INSERT INTO D VALUES (1, 1, 'a1')");
    client_->exec("INSERT INTO D VALUES (2, 2, 'b1')");
    client_->exec("INSERT INTO D VALUES (3, 2, 'b2')");
    client_->exec("INSERT INTO D VALUES (4, 3, 'c1')");
    client_->exec("UPDATE T SET SK = 30 WHERE ID = 2");  // Anna and Bernd share SK
    receiver_->Close();
    receiver_->Open();
    auto detailText = [](TNewpFIBDataSet& d) {
        std::string out;
        d.FetchAll();
        for (int i = 0; i < d.RecordCount(); ++i)
            out += (out.empty() ? "" : " ") + s(d.ValueAt(i, 2));
        return out;
    };
    for (const char* param : {"ID", "MAS_ID"}) {
        auto detail = client_->dataSet("D", "", std::string("SELECT ID, T_ID, TXT FROM D WHERE T_ID = :") + param +
                                                      " ORDER BY ID");
        int changes = 0;
        detail->AfterSourceChanged = [&](TNewpFIBDataSet&) { ++changes; };
        detail->SetMasterSource(receiver_.get());
        receiver_->First();
        detail->Open();
        EXPECT_EQ(detailText(*detail), "a1") << param;
        receiver_->Next();
        EXPECT_EQ(detailText(*detail), "b1 b2") << param;
        EXPECT_EQ(changes, 1);
        detail->AllowSourceChangedEvents = false;
        receiver_->Next();
        EXPECT_EQ(detailText(*detail), "b1 b2") << param;
        EXPECT_EQ(changes, 1);
        detail->SetMasterSource(nullptr);
    }

    // Only the parameter named decides: Anna and Bernd share SK, so the move between them keeps
    // the detail as it is.
    auto detail = client_->dataSet("D", "", "SELECT ID, T_ID, TXT FROM D WHERE T_ID = :MAS_ID AND :MAS_SK > 0");
    detail->OnlyUseThisParam = "MAS_SK";
    detail->SetMasterSource(receiver_.get());
    receiver_->First();
    detail->Open();
    EXPECT_EQ(detailText(*detail), "a1");
    receiver_->Next();
    EXPECT_EQ(detailText(*detail), "a1");
    receiver_->Next();
    EXPECT_EQ(detailText(*detail), "c1");
    detail->SetMasterSource(nullptr);
}

TEST_F(NewpFIBDataSetTest, IsEmptyKey)
{
    using K = TKeyValues;
    EXPECT_TRUE(TNewpFIBDataSet::IsEmptyKey(K()));
    EXPECT_TRUE(TNewpFIBDataSet::IsEmptyKey(K::Single(std::monostate{})));
    EXPECT_TRUE(TNewpFIBDataSet::IsEmptyKey(K::Single(std::string())));
    EXPECT_TRUE(TNewpFIBDataSet::IsEmptyKey(K::Array({std::string()})));
    EXPECT_TRUE(TNewpFIBDataSet::IsEmptyKey(K::Array({})));
    EXPECT_FALSE(TNewpFIBDataSet::IsEmptyKey(K::Array({std::string("x")})));
    EXPECT_FALSE(TNewpFIBDataSet::IsEmptyKey(K::Array({std::string(), std::string()})));
    EXPECT_FALSE(TNewpFIBDataSet::IsEmptyKey(K::Single(std::int64_t{0})));
}

TEST_F(NewpFIBDataSetTest, SortedDatasetKeepsItsOrderWhenASortFieldIsEdited)
{
    auto sorted = client_->dataSet("S", "");
    sorted->SetSortFields({"NAME,ASC"});
    sorted->SetSorted(true);
    sorted->KeepSorting = true;
    sorted->SetAllowScrollEvents(false);
    sorted->Open();
    EXPECT_EQ(rows(*sorted), "1=Anna 2=Bernd 3=Clara");
    EXPECT_EQ(sorted->RecNo(), 1);

    sorted->Edit();
    sorted->FieldByName("NAME").SetString("Zora");  // to the end
    sorted->Post();
    EXPECT_EQ(rows(*sorted), "2=Bernd 3=Clara 1=Zora");
    EXPECT_EQ(sorted->FieldByName("ID").AsInteger(), 1);
    EXPECT_FALSE(sorted->AllowScrollEvents());  // the re-sort gave back what it found

    sorted->SetRecNo(2);
    sorted->Edit();
    sorted->FieldByName("NAME").SetString("Aaron");  // to the start
    sorted->Post();
    EXPECT_EQ(rows(*sorted), "3=Aaron 2=Bernd 1=Zora");
    EXPECT_EQ(sorted->FieldByName("ID").AsInteger(), 3);

    // A change received from another dataset moves the record too, and the cursor stays.
    sender_->Receiver = "S";
    sender_->Locate("ID", {std::int64_t{2}});
    sender_->Edit();
    sender_->FieldByName("NAME").SetString("Zeno");
    sender_->Post();
    EXPECT_EQ(rows(*sorted), "3=Aaron 2=Zeno 1=Zora");
    EXPECT_EQ(sorted->FieldByName("ID").AsInteger(), 3);
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

// A scaled column sorts by amount (as text 10.00 would come before 9.50), and a posted price
// moves to its place among them.
TEST_F(NewpFIBDataSetTest, SortedDatasetOrdersAScaledColumnByAmount)
{
    client_->exec("CREATE TABLE P (ID INTEGER NOT NULL PRIMARY KEY, PRICE NUMERIC(9,2))");
    client_->exec("INSERT INTO P VALUES (1, 10.00)");
    client_->exec("INSERT INTO P VALUES (2, 9.50)");
    client_->exec("INSERT INTO P VALUES (3, -0.05)");
    client_->exec("INSERT INTO P VALUES (4, NULL)");
    client_->exec("INSERT INTO P VALUES (5, 12.40)");
    auto sorted = client_->dataSet("S", "", "SELECT ID, PRICE FROM P ORDER BY ID");
    sorted->SetUpdateTableName("P");
    sorted->SetSortFields({"PRICE;ASC"});
    sorted->SetSorted(true);
    sorted->KeepSorting = true;
    sorted->Open();
    EXPECT_EQ(rows(*sorted), "4= 3=-0.05 2=9.50 1=10.00 5=12.40");

    ASSERT_TRUE(sorted->Locate("ID", {std::int64_t{2}}));
    sorted->Edit();
    sorted->FieldByName("PRICE").SetString("12.39");
    sorted->Post();
    EXPECT_EQ(rows(*sorted), "4= 3=-0.05 1=10.00 2=12.39 5=12.40");
    EXPECT_EQ(sorted->FieldByName("ID").AsInteger(), 2);
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

TEST_F(NewpFIBDataSetTest, DatasetOnASecondConnectionReceivesThroughTheServer)
{
    // Each client has its own link to the stand-in server, which relays what one sends to the other.
    testing::FakeAppServer serverA, serverB;
    net::TcpClient tcpA{"127.0.0.1", serverA.port()}, tcpB{"127.0.0.1", serverB.port()};
    auto second = std::make_unique<Client>(path_);
    receiver_.reset();
    sender_.reset();
    client_->db.Disconnect();
    client_->db.SetTCPClient(&tcpA);
    client_->db.Connect();
    second->db.SetTCPClient(&tcpB);
    second->db.Disconnect();
    second->db.Connect();
    client_->db.SetSocketActive(true);
    second->db.SetSocketActive(true);
    ASSERT_TRUE(serverA.accept());
    ASSERT_TRUE(serverB.accept());

    auto a = client_->dataSet("A", "B");
    auto b = second->dataSet("B", "");
    a->Open();
    b->Open();
    a->Append();
    setRow(*a, 6, "Fritz");
    a->Post();

    const std::optional<testing::WireRecord> sent = serverA.recvRecord();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->key, client_->db.DatabaseKey());
    EXPECT_EQ(sent->text.rfind("aLiveUpdate*B\x03", 0), 0u) << sent->text;
    ASSERT_TRUE(serverB.sendRecord(sent->text, sent->key));
    // Wait by the clock: processing events can return at once, so a count of rounds is no time.
    QElapsedTimer waited;
    waited.start();
    while (b->RecordCount() < 4 && waited.elapsed() < 120000)  // a hang guard only
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    EXPECT_EQ(rows(*b), "1=Anna 2=Bernd 3=Clara 6=Fritz");
    b.reset();
    a.reset();
    client_->db.Disconnect();
    second->db.Disconnect();
    client_->db.SetTCPClient(nullptr);
    second->db.SetTCPClient(nullptr);
}


// The value of one column of a statement run on the test's connection ("<none>" without a row).
std::string storedValue(Client& client, const std::string& sql)
{
    Query q(&client.db);
    q.AutoStartTransaction = true;
    q.SetSQL(sql);
    q.ExecQuery();
    const std::string v = q.Eof() ? "<none>" : q.Fields(0).AsString();
    q.Close();
    client.transaction.Commit();
    return v;
}

// An edit of a record another user deleted meanwhile is never reported as stored: Post refuses it
// and the dataset stays in edit with the user's values, however the deletion became known.
TEST_F(NewpFIBDataSetTest, PostingAnEditOfARecordDeletedElsewhereFailsAndKeepsTheEdit)
{
    Client other(path_);
    const struct {
        const char* name;
        std::function<void()> deleteRow;
        const char* afterCancel;  // B's rows once the edit is cancelled: the post found the record gone
    } cases[] = {
        {"deleted by another connection", [&] { other.exec("DELETE FROM T WHERE ID = 2"); }, "1=Anna 3=Clara"},
        {"deleted through a live-update dataset",
         [&] {
             ASSERT_TRUE(sender_->Locate("ID", {std::int64_t{2}}));
             sender_->Delete();
         },
         "1=Anna 3=Clara"},
        {"deleted, its removal asked for directly",
         [&] {
             other.exec("DELETE FROM T WHERE ID = 2");
             EXPECT_FALSE(receiver_->RemoveRemoteRecord("", TKeyValues::Array({std::string("2")}), {}, false, false));
         },
         "1=Anna 3=Clara"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(receiver_->Locate("ID", {std::int64_t{2}}));
        receiver_->Edit();
        receiver_->FieldByName("NAME").SetString("lost edit");
        c.deleteRow();
        EXPECT_THROW(receiver_->Post(), RecordGoneError);
        EXPECT_EQ(receiver_->State(), DataSetState::Edit);
        EXPECT_EQ(receiver_->FieldByName("NAME").AsString(), "lost edit");
        EXPECT_EQ(storedValue(*client_, "SELECT NAME FROM T WHERE ID = 2"), "<none>");
        receiver_->Cancel();
        EXPECT_EQ(rows(*receiver_), c.afterCancel);

        client_->exec("INSERT INTO T VALUES (2, 'Bernd', 10)");
        for (auto* ds : {sender_.get(), receiver_.get()}) {
            ds->Close();
            ds->Open();
            ds->FetchAll();  // a commit on the connection ends the select's cursor
        }
    }
    // An update of a record that is still there posts as before.
    ASSERT_TRUE(receiver_->Locate("ID", {std::int64_t{2}}));
    receiver_->Edit();
    receiver_->FieldByName("NAME").SetString("kept");
    receiver_->Post();
    EXPECT_EQ(storedValue(*client_, "SELECT NAME FROM T WHERE ID = 2"), "kept");
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

// Refreshes and removals of other records asked for while the user edits wait, as fetches do,
// and are applied once the edit is posted or cancelled, the cursor staying on the user's record.
TEST_F(NewpFIBDataSetTest, RefreshAndRemovalAskedForDuringAnEditWaitForThePostOrCancel)
{
    using Ask = std::function<bool()>;
    const Ask refresh = [&] {
        return receiver_->RefreshRemoteRecord("", TKeyValues::Array({std::string("3")}), {}, false, true, true);
    };
    const Ask remove = [&] {
        return receiver_->RemoveRemoteRecord("", TKeyValues::Array({std::string("2")}), {}, false, false);
    };
    const Ask refreshMessage = [&] {
        receiver_->ApplyDataChange(message(1, {std::string("3")}));
        return false;
    };
    const Ask removeMessage = [&] {
        receiver_->ApplyDataChange(message(2, {std::string("2")}));
        return false;
    };
    const struct {
        const char* name;
        Ask first, second;
        bool post;
    } cases[] = {
        {"called, posted", refresh, remove, true},
        {"called, cancelled", refresh, remove, false},
        {"applied as messages, posted", refreshMessage, removeMessage, true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clara = "Clara" + std::to_string(++round);
        client_->exec("UPDATE T SET NAME = '" + clara + "' WHERE ID = 3");
        client_->exec("DELETE FROM T WHERE ID = 2");
        receiver_->SetRecNo(1);
        receiver_->Edit();
        receiver_->FieldByName("SK").SetInt64(90 + round);
        EXPECT_FALSE(c.first());
        EXPECT_FALSE(c.second());
        EXPECT_EQ(receiver_->State(), DataSetState::Edit);
        EXPECT_EQ(receiver_->FieldByName("SK").AsInteger(), 90 + round);
        EXPECT_EQ(receiver_->IncomingCount(), 2u);
        EXPECT_EQ(rows(*receiver_), "1=Anna 2=Bernd 3=Clara");
        if (c.post)
            receiver_->Post();
        else
            receiver_->Cancel();
        EXPECT_EQ(receiver_->IncomingCount(), 0u);
        EXPECT_EQ(rows(*receiver_), "1=Anna 3=" + clara);
        EXPECT_EQ(receiver_->FieldByName("ID").AsInteger(), 1);
        EXPECT_EQ(storedValue(*client_, "SELECT SK FROM T WHERE ID = 1"),
                  c.post ? std::to_string(90 + round) : std::string("30"));

        client_->exec("INSERT INTO T VALUES (2, 'Bernd', 10)");
        client_->exec("UPDATE T SET NAME = 'Clara', SK = 20 WHERE ID = 3");
        client_->exec("UPDATE T SET SK = 30 WHERE ID = 1");
        receiver_->Close();
        receiver_->Open();
        receiver_->FetchAll();
    }
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

// A change that moves a record into a restricted selection brings it in, as one that moves it out
// takes it away; a change that leaves it outside changes nothing.
TEST_F(NewpFIBDataSetTest, ARecordAChangeMovesIntoTheSelectionAppears)
{
    client_->exec("INSERT INTO T VALUES (4, 'Dora', 50)");
    sender_->Close();
    sender_->Open();
    auto narrow = narrowReceiver();
    setSK(4, 45);  // still outside
    EXPECT_EQ(rows(*narrow), "2=Bernd 3=Clara");
    setSK(1, 5);  // moved in
    EXPECT_EQ(rows(*narrow), "2=Bernd 3=Clara 1=Anna");
    EXPECT_EQ(s(narrow->ValueAt(2, 2)), "5");
    EXPECT_EQ(narrow->FieldByName("NAME").AsString(), "Clara");  // the cursor stays
    setSK(1, 30);  // and out again
    EXPECT_EQ(rows(*narrow), "2=Bernd 3=Clara");
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

// Keys that the text form used to round: a DOUBLE passed as a double, TIMESTAMP and TIME keys with
// tenths of a millisecond. Each shows with all its digits and finds its record at the receiver for
// an edit, a key handed over as a value, and a delete.
TEST_F(NewpFIBDataSetTest, KeysFindTheirRecordWithEveryDigitTheEngineKeeps)
{
    const struct {
        const char* type;
        const char* literal;
        std::string text;  // as the dataset shows it
        TKeyValue key;     // as a program hands it over
        const char* other;
    } cases[] = {
        {"DOUBLE PRECISION", "0.30000000000000004", "0.30000000000000004", 0.1 + 0.2, "0.3"},
        {"TIMESTAMP", "'2024-05-01 10:00:00.1234'", "2024-05-01 10:00:00.1234", std::string("2024-05-01 10:00:00.1234"),
         "'2024-05-01 10:00:00.123'"},
        {"TIME", "'10:00:00.1234'", "10:00:00.1234", std::string("10:00:00.1234"), "'10:00:00.123'"},
        {"TIME", "'10:00:00.0005'", "10:00:00.0005", std::string("10:00:00.0005"), "'10:00:00'"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.literal);
        const std::string table = "K" + std::to_string(++round);
        client_->exec("CREATE TABLE " + table + " (K " + c.type + " NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
        client_->exec("INSERT INTO " + table + " VALUES (" + c.literal + ", 'a')");
        client_->exec("INSERT INTO " + table + " VALUES (" + c.other + ", 'other')");  // a near neighbour
        auto [sender, receiver] = pairOn(table, "SELECT K, NAME FROM " + table + " ORDER BY NAME");
        EXPECT_EQ(receiver->FieldByName("K").AsString(), c.text);

        sender->Edit();  // kind 1 with the sender's own key text
        sender->FieldByName("NAME").SetString("edited");
        sender->Post();
        EXPECT_EQ(names(*receiver), "edited other");

        client_->exec("UPDATE " + table + " SET NAME = 'given' WHERE NAME = 'edited'");
        sender->SendDataChange(1, TKeyValues::Single(c.key), "", {});
        EXPECT_EQ(names(*receiver), "given other");

        sender->Delete();  // kind 2
        EXPECT_EQ(names(*receiver), "other");
        EXPECT_TRUE(errors_.empty()) << errors_.front();
    }
}

// What receivers get is the key the record really has after the post: one a trigger assigned, and
// a composite key whose first part is empty (which the text form would otherwise lose).
TEST_F(NewpFIBDataSetTest, TheKeyTheRecordHasAfterThePostIsSent)
{
    client_->exec("CREATE GENERATOR G_TG");
    client_->exec("CREATE TABLE TG (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
    client_->exec("CREATE TRIGGER TG_BI FOR TG BEFORE INSERT AS BEGIN "
                  "IF (NEW.ID IS NULL) THEN NEW.ID = GEN_ID(G_TG, 1) + 100; END");
    client_->exec("CREATE TABLE TC (A VARCHAR(10) NOT NULL, B INTEGER NOT NULL, NAME VARCHAR(20), PRIMARY KEY (A, B))");
    client_->exec("INSERT INTO TC VALUES ('', 1, 'x')");
    client_->exec("INSERT INTO TC VALUES ('a', 1, 'y')");

    {
        auto [sender, receiver] = pairOn("TG", "SELECT ID, NAME FROM TG ORDER BY ID");
        sender->Append();
        sender->FieldByName("NAME").SetString("neu");
        sender->Post();
        EXPECT_EQ(sender->FieldByName("ID").AsString(), "101");
        EXPECT_EQ(rows(*receiver), "101=neu");
        sender->Edit();
        sender->FieldByName("NAME").SetString("neuer");
        sender->Post();
        EXPECT_EQ(rows(*receiver), "101=neuer");
    }
    {
        auto [sender, receiver] = pairOn("TC", "SELECT A, B, NAME FROM TC ORDER BY A");
        ASSERT_EQ(sender->FieldByName("A").AsString(), "");
        sender->Edit();
        sender->FieldByName("NAME").SetString("x2");
        sender->Post();
        receiver->FetchAll();
        EXPECT_EQ(s(receiver->ValueAt(0, 2)), "x2");
        EXPECT_EQ(s(receiver->ValueAt(1, 2)), "y");
        sender->Delete();
        EXPECT_EQ(receiver->RecordCount(), 1);
    }
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

// A table whose quoted name has small letters and a blank: the key is found, posts and deletes
// reach the table, and a receiver fetches, refreshes and removes the record through its check query.
TEST_F(NewpFIBDataSetTest, QuotedMixedCaseTableLivesLikeAnyOther)
{
    client_->exec("CREATE TABLE \"Kunden x\" (\"Id\" INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30))");
    client_->exec("INSERT INTO \"Kunden x\" VALUES (1, 'Anna')");
    const std::string select = "SELECT K.\"Id\", K.NAME FROM \"Kunden x\" K ORDER BY 1";
    auto sender = client_->dataSet("KA", "KB", select);
    auto receiver = client_->dataSet("KB", "", select);
    for (auto* ds : {sender.get(), receiver.get()}) {
        ds->SetUpdateTableName("\"Kunden x\"");
        ds->OnLiveUpdateError = [this](TNewpFIBDataSet&, const std::string& m) { errors_.push_back(m); };
        ds->Open();
    }
    EXPECT_EQ(sender->GetKeyFieldNames(), "Id");
    sender->Edit();
    sender->FieldByName("NAME").SetString("Anne");
    sender->Post();
    sender->Append();
    sender->FieldByName("Id").SetInt64(2);
    sender->FieldByName("NAME").SetString("Bernd");
    sender->Post();
    EXPECT_EQ(rows(*receiver), "1=Anne 2=Bernd");
    ASSERT_TRUE(sender->Locate("Id", {std::int64_t{1}}));
    sender->Delete();
    EXPECT_EQ(rows(*receiver), "2=Bernd");
    EXPECT_EQ(storedValue(*client_, "SELECT LIST(\"Id\" || '=' || NAME) FROM \"Kunden x\""), "2=Bernd");
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

}  // namespace
}  // namespace tolva::db
