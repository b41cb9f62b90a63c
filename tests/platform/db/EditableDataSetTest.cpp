#include "DbTestFixture.h"

#include "platform/base/FormatSettings.h"
#include "platform/db/DbError.h"
#include "platform/db/EditableDataSet.h"

#include <bit>
#include <cmath>
#include <random>

namespace tolva::db::testing {
namespace {

class EditableDataSetTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        db_ = connect();
        other_ = connect();
        db_->execCommitted("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), "
                           "PRICE NUMERIC(9,2), SOLD DATE)");
        db_->execCommitted("INSERT INTO ITEMS VALUES (1, 'Äpfel', 1.5, '2024-01-02')");
        db_->execCommitted("INSERT INTO ITEMS VALUES (2, 'Birnen', NULL, NULL)");
        db_->execCommitted("INSERT INTO ITEMS VALUES (3, 'Citronen', 10, '2024-03-04')");
        data_ = std::make_unique<EditableDataSet>(db_->database.get());
        data_->SetSelectSQL("SELECT ID, NAME, PRICE, SOLD FROM ITEMS ORDER BY ID");
        data_->SetUpdateTableName("items");
    }

    std::vector<std::string> names()
    {
        data_->FetchAll();
        std::vector<std::string> seen;
        for (int i = 0; i < data_->RecordCount(); ++i)
            seen.push_back(FieldValueText(data_->ValueAt(i, 1)));
        return seen;
    }

    std::string stored() { return other_->scalar("SELECT LIST(ID || '=' || COALESCE(NAME, '-') || '/' || "
                                                 "COALESCE(PRICE, '-'), ' ') FROM (SELECT * FROM ITEMS ORDER BY ID)"); }

    std::unique_ptr<Connection> db_;
    std::unique_ptr<Connection> other_;
    std::unique_ptr<EditableDataSet> data_;
};

TEST_F(EditableDataSetTest, EditsReachTheTableThroughGeneratedStatements)
{
    data_->AutoCommit = true;
    data_->Open();
    EXPECT_EQ(data_->PrimaryKeyFields(), "ID");

    // An edit of the key itself finds the row by its old key.
    data_->Edit();
    data_->FieldByName("ID").SetValue(std::string("10"));
    data_->FieldByName("PRICE").SetValue(std::string("2.345"));
    EXPECT_EQ(data_->FieldByName("ID").OldValue(), FieldValue(std::int64_t{1}));
    EXPECT_EQ(data_->FieldByName("ID").NewValue(), FieldValue(std::int64_t{10}));
    data_->Post();
    EXPECT_EQ(data_->FieldByName("PRICE").AsString(), "2.35");

    data_->Append();
    EXPECT_TRUE(data_->FieldByName("ID").OldValue().index() == 0);
    data_->FieldByName("ID").SetInt64(4);
    data_->FieldByName("NAME").SetString("Datteln");
    data_->Post();
    EXPECT_EQ(data_->RecNo(), 4);

    data_->SetRecNo(2);
    data_->Delete();
    EXPECT_EQ(data_->FieldByName("NAME").AsString(), "Citronen");  // the next record is current

    // AutoCommit made each write visible to another connection.
    EXPECT_EQ(stored(), "3=Citronen/10.00 4=Datteln/- 10=Äpfel/2.35");
    EXPECT_EQ(names(), (std::vector<std::string>{"Äpfel", "Citronen", "Datteln"}));
}

TEST_F(EditableDataSetTest, WritesStayInTheTransactionWithoutAutoCommitAndCancelRestores)
{
    data_->FetchAllOnOpen = true;
    data_->Open();
    data_->Edit();
    data_->FieldByName("NAME").SetString("geändert");
    data_->Cancel();
    EXPECT_EQ(data_->FieldByName("NAME").AsString(), "Äpfel");
    EXPECT_EQ(data_->State(), DataSetState::Browse);

    data_->Insert();  // before the current record
    data_->FieldByName("ID").SetInt64(0);
    data_->FieldByName("NAME").SetString("Null");
    data_->Post();
    EXPECT_EQ(data_->RecNo(), 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"Null", "Äpfel", "Birnen", "Citronen"}));
    EXPECT_EQ(stored(), "1=Äpfel/1.50 2=Birnen/- 3=Citronen/10.00");
    db_->transaction->Commit();
    EXPECT_EQ(stored(), "0=Null/- 1=Äpfel/1.50 2=Birnen/- 3=Citronen/10.00");
    // Fetched records stay after the commit ended the select's cursor.
    EXPECT_EQ(data_->RecordCount(), 4);
}

TEST_F(EditableDataSetTest, FailedPostKeepsTheEditSoItCanBeMendedOrCancelled)
{
    data_->Open();
    data_->Append();
    data_->FieldByName("ID").SetInt64(2);  // taken
    EXPECT_THROW(data_->Post(), DbError);
    EXPECT_EQ(data_->State(), DataSetState::Insert);
    data_->FieldByName("ID").SetInt64(5);
    data_->Post();
    EXPECT_EQ(data_->RecNo(), 4);  // Append fetches every record and adds after the last
    data_->Edit();
    EXPECT_THROW(data_->FieldByName("SOLD").SetString("kein Datum"), base::ConvertError);
    data_->Cancel();
}

TEST_F(EditableDataSetTest, StateEventsFireInOrder)
{
    std::vector<std::string> seen;
    auto note = [&](const char* what) { return [&seen, what](EditableDataSet&) { seen.push_back(what); }; };
    data_->BeforeEdit = note("BeforeEdit");
    data_->AfterEdit = note("AfterEdit");
    data_->BeforePost = note("BeforePost");
    data_->AfterPost = note("AfterPost");
    data_->BeforeInsert = note("BeforeInsert");
    data_->OnNewRecord = [&seen](EditableDataSet& ds) {
        seen.push_back("OnNewRecord");
        ds.FieldByName("ID").SetInt64(7);  // defaults go in here
    };
    data_->AfterInsert = note("AfterInsert");
    data_->BeforeCancel = note("BeforeCancel");
    data_->AfterCancel = note("AfterCancel");
    data_->BeforeDelete = note("BeforeDelete");
    data_->AfterDelete = note("AfterDelete");
    data_->BeforeScroll = note("BeforeScroll");
    data_->AfterScroll = note("AfterScroll");
    data_->Open();
    data_->Edit();
    data_->Post();
    data_->Append();
    EXPECT_EQ(data_->FieldByName("ID").AsInteger(), 7);
    data_->Cancel();
    data_->Next();
    data_->Delete();
    EXPECT_EQ(seen, (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost", "BeforeInsert",
                                              "OnNewRecord", "AfterInsert", "BeforeCancel", "AfterCancel",
                                              "BeforeScroll", "AfterScroll", "BeforeDelete", "AfterDelete"}));
}

TEST_F(EditableDataSetTest, BookmarksFollowTheRecordWhenRecordsMoveOrGo)
{
    struct Movable : EditableDataSet {
        using EditableDataSet::EditableDataSet;
        using EditableDataSet::DeleteLocalRecord;
        using EditableDataSet::MoveRecord;
    } data(db_->database.get());
    data.SetSelectSQL("SELECT ID, NAME FROM ITEMS ORDER BY ID");
    data.Open();
    EXPECT_EQ(data.RecordCount(), 1);  // fetched on demand
    data.SetRecNo(2);
    const auto birnen = data.GetBookmark();
    EXPECT_EQ(data.RecordCount(), 2);
    data.FetchAll();
    data.MoveRecord(1, 2);
    EXPECT_EQ(data.FieldByName("NAME").AsString(), "Birnen");
    EXPECT_EQ(data.RecNo(), 3);
    data.First();
    data.DeleteLocalRecord();  // local only
    EXPECT_TRUE(data.BookmarkValid(birnen));
    data.GotoBookmark(birnen);
    EXPECT_EQ(data.RecNo(), 2);
    EXPECT_EQ(stored(), "1=Äpfel/1.50 2=Birnen/- 3=Citronen/10.00");
    data.Last();
    EXPECT_TRUE(data.Eof());
    data.Next();
    EXPECT_TRUE(data.Eof());
    EXPECT_EQ(data.RecNo(), 2);
}

TEST_F(EditableDataSetTest, RefreshReadsTheRecordAgainThroughAnAliasedSelect)
{
    data_->SetSelectSQL("SELECT I.ID, I.NAME, I.PRICE, I.SOLD FROM ITEMS I WHERE I.ID >= :LOW ORDER BY I.ID");
    data_->ParamByName("LOW").SetInteger(2);
    data_->Open();
    other_->execCommitted("UPDATE ITEMS SET NAME = 'Bergamotten' WHERE ID = 2");
    db_->transaction->Commit();  // a fresh snapshot sees the change
    EXPECT_TRUE(data_->Refresh());
    EXPECT_EQ(data_->FieldByName("NAME").AsString(), "Bergamotten");
    other_->execCommitted("DELETE FROM ITEMS WHERE ID = 2");
    db_->transaction->Commit();
    EXPECT_FALSE(data_->Refresh());
    EXPECT_EQ(data_->FieldByName("NAME").AsString(), "Bergamotten");

    data_->RefreshSQL = "SELECT ID, 'fest', PRICE, SOLD FROM ITEMS WHERE ID = :OLD_ID + 1";
    EXPECT_TRUE(data_->Refresh());
    EXPECT_EQ(data_->FieldByName("NAME").AsString(), "fest");
}

TEST_F(EditableDataSetTest, LocateAndLookup)
{
    data_->Open();
    const struct {
        const char* fields;
        std::vector<FieldValue> values;
        LocateOptions options;
        int recNo;  // 0: not found
    } cases[] = {
        {"NAME", {std::string("Birnen")}, {}, 2},
        {"NAME", {std::string("birnen")}, {}, 0},
        {"NAME", {std::string("BIRNEN")}, {true, false}, 2},
        {"NAME", {std::string("Cit")}, {false, true}, 3},
        {"NAME", {std::string("cit")}, {true, true}, 3},
        {"ID;NAME", {std::string("3"), std::string("Citronen")}, {}, 3},  // text keys of numeric fields
        {"PRICE", {std::string("1.50")}, {}, 1},
        {"SOLD", {std::string("2024-03-04")}, {}, 3},
        {"PRICE", {FieldValue{}}, {}, 2},
    };
    for (const auto& c : cases) {
        data_->SetRecNo(1);
        const bool found = data_->Locate(c.fields, c.values, c.options);
        EXPECT_EQ(found, c.recNo != 0) << c.fields << " " << FieldValueText(c.values[0]);
        EXPECT_EQ(data_->RecNo(), c.recNo ? c.recNo : 1) << c.fields;
    }
    data_->SetRecNo(2);
    const auto price = data_->Lookup("NAME", {std::string("Citronen")}, "PRICE;ID");
    ASSERT_TRUE(price);
    EXPECT_EQ(FieldValueText((*price)[0]), "10.00");
    EXPECT_EQ(data_->RecNo(), 2);
    EXPECT_FALSE(data_->Lookup("NAME", {std::string("Kiwi")}, "ID"));
}

TEST_F(EditableDataSetTest, ObserversSeeNothingWhileControlsAreDisabledThenOneChange)
{
    std::vector<DataEventKind> events;
    const int id = data_->AddDataObserver([&](DataEventKind kind, int) { events.push_back(kind); });
    data_->Open();
    events.clear();
    data_->DisableControls();
    data_->DisableControls();
    data_->Next();
    data_->Edit();
    data_->FieldByName("NAME").SetString("x");
    data_->Post();
    data_->EnableControls();
    EXPECT_TRUE(events.empty());
    data_->EnableControls();
    EXPECT_EQ(events, std::vector<DataEventKind>{DataEventKind::DataSetChange});
    events.clear();
    data_->Edit();
    data_->FieldByName("NAME").SetString("y");
    EXPECT_EQ(events, (std::vector<DataEventKind>{DataEventKind::UpdateState, DataEventKind::FieldChange}));
    data_->RemoveDataObserver(id);
    data_->Cancel();
    EXPECT_EQ(events.size(), 2u);
}

TEST(FieldValueTest, ConversionsAndText)
{
    const struct {
        FieldValue value;
        FieldType type;
        int scale;
        const char* text;
    } cases[] = {
        {std::string("12"), FieldType::Integer, 0, "12"},
        {std::string("-0.5"), FieldType::Decimal, -2, "-0.50"},
        {std::string("1,005"), FieldType::Decimal, -2, "1.01"},
        {std::int64_t{3}, FieldType::Decimal, -2, "3.00"},
        {DecimalValue{150, -2}, FieldType::Integer, 0, "2"},
        {std::string("2024-02-29 13:14:15.250"), FieldType::Timestamp, 0, "2024-02-29 13:14:15.250"},
        {std::string("2024-05-01 10:00:00.0005"), FieldType::Timestamp, 0, "2024-05-01 10:00:00.0005"},
        {std::string("10:00:00.1234"), FieldType::Time, 0, "10:00:00.1234"},
        {std::string("10:00:00.5"), FieldType::Time, 0, "10:00:00.500"},
        {std::string("08:30"), FieldType::Time, 0, "08:30:00"},
        {std::string("2024-02-29"), FieldType::Date, 0, "2024-02-29"},
        {std::string("1"), FieldType::Boolean, 0, "True"},
        {DecimalValue{-5, -1}, FieldType::String, 0, "-0.5"},
        {FieldValue{}, FieldType::Integer, 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FieldValueText(ConvertFieldValue(c.value, c.type, c.scale)), c.text) << FieldValueText(c.value);
    EXPECT_THROW(ConvertFieldValue(std::string("1 OR 1=1"), FieldType::Integer), base::ConvertError);
    EXPECT_THROW(ConvertFieldValue(std::string("x"), FieldType::Decimal, -2), base::ConvertError);
    for (const char* time : {"10:00:00.12345", "10:00:00x", "10:00:00.", "25:00", "+1:00:00", "-1:00", "1:-5",
                             "10:60", "10:00:60", " 10:00", "10:0 0"})
        EXPECT_THROW(ConvertFieldValue(std::string(time), FieldType::Time), base::ConvertError) << time;
    // Key texts name a day the calendar has, whole and in the form the text of a value has.
    for (const char* date : {"2024-02-30", "2024-02-31", "2023-02-29", "1900-02-29", "2024-04-31", "2024-13-01",
                             "2024-00-10", "0000-01-01", "2024-01-01junk", "2024-1-1x", "+2024-01-01", "2024/01/01"}) {
        EXPECT_THROW(ConvertFieldValue(std::string(date), FieldType::Date), base::ConvertError) << date;
        EXPECT_THROW(ConvertFieldValue(std::string(date), FieldType::Timestamp), base::ConvertError) << date;
    }
    for (const char* moment : {"2024-01-01X10:00:00", "2024-01-01 +1:00:00", "2024-01-01 10:00:00junk",
                               "2024-01-01  10:00", "2024-02-31 10:00:00"})
        EXPECT_THROW(ConvertFieldValue(std::string(moment), FieldType::Timestamp), base::ConvertError) << moment;
    EXPECT_EQ(FieldValueText(ConvertFieldValue(std::string("2000-02-29T23:59:59"), FieldType::Timestamp)),
              "2000-02-29 23:59:59");
    EXPECT_EQ(FieldValueText(ConvertFieldValue(std::string("2024-12-31 "), FieldType::Date)), "2024-12-31");

    // Numbers compare by amount across their types; NULL is below everything.
    EXPECT_EQ(CompareValues(std::int64_t{2}, DecimalValue{150, -2}), 1);
    EXPECT_EQ(CompareValues(1.5, DecimalValue{150, -2}), 0);
    EXPECT_EQ(CompareValues(FieldValue{}, std::int64_t{-9}), -1);
    EXPECT_EQ(CompareValues(std::string("a"), std::string("b")), -1);
}

// Keys travel as text: a double's text must read back to the very same double.
TEST(FieldValueTest, DoubleTextReadsBackExactly)
{
    std::vector<double> values = {0.1, 1.0 / 3, -2.5e-12, 123456789.123456789, 5e-324, 1.7976931348623157e308,
                                  -0.0, 42.0, 0.30000000000000004};
    std::mt19937_64 random(20261214);
    while (values.size() < 20000) {
        const double d = std::bit_cast<double>(random());
        if (std::isfinite(d))
            values.push_back(d);
        values.push_back(std::uniform_real_distribution<double>(-1e6, 1e6)(random));
    }
    int wrong = 0;
    for (double d : values) {
        const FieldValue back = ConvertFieldValue(FieldValueText(d), FieldType::Float);
        if (std::get<double>(back) != d || std::signbit(std::get<double>(back)) != std::signbit(d))
            if (++wrong <= 5)
                ADD_FAILURE() << FieldValueText(d) << " read back as " << FieldValueText(back);
    }
    EXPECT_EQ(wrong, 0);
    const struct {
        const char* text;
        double value;
    } texts[] = {{" 2.5 ", 2.5}, {"+3", 3.0}, {"1e3", 1000.0}, {"-1,25", -1.25}, {"0.1234567890123", 0.1234567890123}};
    for (const auto& t : texts)
        EXPECT_EQ(std::get<double>(ConvertFieldValue(std::string(t.text), FieldType::Float)), t.value) << t.text;
    for (const char* bad : {"x", "1 OR 1=1", ""})
        EXPECT_THROW(ConvertFieldValue(std::string(bad), FieldType::Float), base::ConvertError) << bad;
}

TEST_F(EditableDataSetTest, LocateFindsADoubleKeyByItsText)
{
    db_->execCommitted("CREATE TABLE MEASURES (K DOUBLE PRECISION NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
    db_->execCommitted("INSERT INTO MEASURES VALUES (0.1234567890123, 'a')");
    db_->execCommitted("INSERT INTO MEASURES VALUES (1e-12, 'b')");
    db_->execCommitted("INSERT INTO MEASURES VALUES (2.0000000001, 'c')");
    db_->execCommitted("INSERT INTO MEASURES VALUES (2.0000000002, 'd')");
    EditableDataSet data(db_->database.get());
    data.SetSelectSQL("SELECT K, NAME FROM MEASURES ORDER BY K");
    data.Open();
    data.FetchAll();
    for (int i = data.RecordCount() - 1; i >= 0; --i) {
        const std::string key = FieldValueText(data.ValueAt(i, 0));
        data.SetRecNo(1);
        ASSERT_TRUE(data.Locate("K", {key})) << key;
        EXPECT_EQ(data.RecNo(), i + 1) << key;
    }
}

TEST_F(EditableDataSetTest, TransactionTellsEachListenerHowItEnded)
{
    Transaction& t = *db_->transaction;
    std::vector<TransactionEnd> first, second;
    int secondId = 0;
    const int firstId = t.AddEndListener([&](Transaction& tr, TransactionEnd kind) {
        first.push_back(kind);
        if (kind == TransactionEnd::Rollback)
            tr.RemoveEndListener(secondId);  // removing another one while being told
    });
    secondId = t.AddEndListener([&](Transaction&, TransactionEnd kind) { second.push_back(kind); });
    for (auto end : {&Transaction::CommitRetaining, &Transaction::RollbackRetaining, &Transaction::Commit}) {
        if (!t.Active())
            t.StartTransaction();
        (t.*end)();
    }
    t.StartTransaction();
    t.Rollback();
    t.StartTransaction();
    t.Rollback();
    using E = TransactionEnd;
    EXPECT_EQ(first, (std::vector<E>{E::CommitRetaining, E::RollbackRetaining, E::Commit, E::Rollback, E::Rollback}));
    EXPECT_EQ(second, (std::vector<E>{E::CommitRetaining, E::RollbackRetaining, E::Commit}));
    t.RemoveEndListener(firstId);
    // A transaction rolled back because its database disconnects tells it too.
    std::vector<E> onClose;
    t.AddEndListener([&](Transaction&, E kind) { onClose.push_back(kind); });
    t.StartTransaction();
    db_->database->Disconnect();
    EXPECT_EQ(onClose, std::vector<E>{E::Rollback});
}

// A posted insert holds what the table stored: a key and values its trigger set (also beside a
// text BLOB), and the record is then found by that key.
TEST_F(EditableDataSetTest, AnInsertShowsWhatTheTableStored)
{
    db_->execCommitted("CREATE GENERATOR G_NOTES");
    db_->execCommitted("CREATE TABLE NOTES (ID INTEGER NOT NULL PRIMARY KEY, BODY BLOB SUB_TYPE TEXT, CODE VARCHAR(10))");
    db_->execCommitted("CREATE TRIGGER NOTES_BI FOR NOTES BEFORE INSERT AS BEGIN "
                       "IF (NEW.ID IS NULL) THEN NEW.ID = GEN_ID(G_NOTES, 1) + 40; NEW.CODE = UPPER(NEW.CODE); END");
    EditableDataSet notes(db_->database.get());
    notes.SetSelectSQL("SELECT ID, BODY, CODE FROM NOTES ORDER BY ID");
    notes.SetUpdateTableName("NOTES");
    notes.AutoCommit = true;
    notes.Open();
    notes.Append();
    notes.FieldByName("BODY").SetString("ein langer Text");
    notes.FieldByName("CODE").SetString("abc");
    notes.Post();
    EXPECT_EQ(notes.FieldByName("ID").AsString(), "41");
    EXPECT_EQ(notes.FieldByName("CODE").AsString(), "ABC");
    EXPECT_EQ(notes.FieldByName("BODY").AsString(), "ein langer Text");
    notes.Edit();
    notes.FieldByName("CODE").SetString("XYZ");
    notes.Post();  // an update that found no row would refuse
    EXPECT_EQ(other_->scalar("SELECT ID || '=' || CODE FROM NOTES"), "41=XYZ");
}

// Two users on two connections share the rows of PEOPLE. User B (the dataset) edits; user A (a
// connection of its own) changes the same record before B posts, in any of the ways A's change can
// reach B: B read the record before A's commit, or A commits while B's edit is open.
class TwoUserTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        b_ = connect();
        a_ = connect();
        b_->transaction->SetTPBMode(TpbMode::ReadCommitted);
    }

    // B changes the field, A commits its statement while B's edit is open: B's post is refused with
    // a German message naming the field, and the edit stays.
    void expectPostRefused(EditableDataSet& data, const std::string& field, const FieldValue& value,
                           const std::string& a)
    {
        data.Edit();
        data.FieldByName(field).SetValue(value);
        a_->execCommitted(a);
        try {
            data.Post();
            ADD_FAILURE() << "the post went through over A's change";
        } catch (const RecordChangedError& e) {
            EXPECT_EQ(e.Fields(), std::vector<std::string>{field});
            const std::string text = e.what();
            EXPECT_NE(text.find("anderen Benutzer geändert"), std::string::npos) << text;
            EXPECT_NE(text.find(field), std::string::npos) << text;
        }
        EXPECT_EQ(data.State(), DataSetState::Edit);
    }

    std::unique_ptr<Connection> b_;
    std::unique_ptr<Connection> a_;
};

class SharedRecordTest : public TwoUserTest {
protected:
    void SetUp() override
    {
        TwoUserTest::SetUp();
        b_->execCommitted("CREATE TABLE PEOPLE (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), "
                          "CITY VARCHAR(20), BORN DATE, SCORE DOUBLE PRECISION, NOTE BLOB SUB_TYPE TEXT)");
        b_->execCommitted("INSERT INTO PEOPLE VALUES (1, 'Anna', 'Ulm', '1980-02-29', 0.1, 'erste')");
        b_->execCommitted("INSERT INTO PEOPLE VALUES (2, 'Bernd', NULL, NULL, NULL, NULL)");
        data_ = std::make_unique<EditableDataSet>(b_->database.get());
        data_->SetSelectSQL("SELECT ID, NAME, CITY, BORN, SCORE, NOTE FROM PEOPLE ORDER BY ID");
        data_->SetUpdateTableName("PEOPLE");
        data_->AutoCommit = true;
        data_->Open();
    }

    std::string row(int id)
    {
        return a_->scalar("SELECT NAME || '/' || COALESCE(CITY, '-') || '/' || COALESCE(BORN, '-') || '/' || "
                          "COALESCE(CAST(SCORE AS NUMERIC(9,1)), '-') || '/' || COALESCE(NOTE, '-') FROM PEOPLE WHERE ID = " +
                          std::to_string(id));
    }

    std::unique_ptr<EditableDataSet> data_;
};

// B's post writes only what B changed: A's newer values of the other fields stay.
TEST_F(SharedRecordTest, PostSetsOnlyTheFieldsThisUserChanged)
{
    struct Case {
        const char* what;
        bool aFirst;  // A commits before B begins the edit (B's record is stale), else during it
        const char* a;
        const char* bField;
        FieldValue bValue;
        const char* stored;
    };
    const std::vector<Case> cases = {
        {"A moves Anna, then B renames her", true, "UPDATE PEOPLE SET CITY = 'Bonn' WHERE ID = 1", "NAME",
         std::string("Anne"), "Anne/Bonn/1980-02-29/0.1/erste"},
        {"B renames Anna while A changes her note", false, "UPDATE PEOPLE SET NOTE = 'zweite' WHERE ID = 1", "NAME",
         std::string("Anne"), "Anne/Ulm/1980-02-29/0.1/zweite"},
        {"B changes the note while A changes the score", false, "UPDATE PEOPLE SET SCORE = 2.5 WHERE ID = 1",
         "NOTE", std::string("dritte"), "Anna/Ulm/1980-02-29/2.5/dritte"},
        {"B sets Bernd's empty city while A sets his birthday", false,
         "UPDATE PEOPLE SET BORN = '1975-05-05' WHERE ID = 2", "CITY", std::string("Köln"),
         "Bernd/Köln/1975-05-05/-/-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b_->execCommitted("UPDATE PEOPLE SET NAME = 'Anna', CITY = 'Ulm', BORN = '1980-02-29', SCORE = 0.1, "
                          "NOTE = 'erste' WHERE ID = 1");
        b_->execCommitted("UPDATE PEOPLE SET NAME = 'Bernd', CITY = NULL, BORN = NULL, SCORE = NULL, NOTE = NULL "
                          "WHERE ID = 2");
        data_->Close();
        data_->Open();
        const int id = std::string(c.stored).starts_with("Bernd") ? 2 : 1;
        ASSERT_TRUE(data_->Locate("ID", {std::int64_t{id}}));
        if (c.aFirst)
            a_->execCommitted(c.a);
        data_->Edit();
        data_->FieldByName(c.bField).SetValue(c.bValue);
        if (!c.aFirst)
            a_->execCommitted(c.a);
        data_->Post();
        EXPECT_EQ(row(id), c.stored);
    }
}

// A field B changed was changed by A meanwhile: B's post is refused with a German message naming
// the field, the edit stays for B to look and decide; after a refresh B's next post goes through.
TEST_F(SharedRecordTest, FieldChangedMeanwhileRefusesThePostAndKeepsTheEdit)
{
    struct Case {
        const char* what;
        int id;
        const char* a;
        const char* field;
        FieldValue b;
        const char* stored;  // A's value stays
    };
    const std::vector<Case> cases = {
        {"text", 1, "UPDATE PEOPLE SET NAME = 'Anja' WHERE ID = 1", "NAME", std::string("Anne"),
         "Anja/Ulm/1980-02-29/0.1/erste"},
        {"from NULL", 2, "UPDATE PEOPLE SET CITY = 'Bonn' WHERE ID = 2", "CITY", std::string("Köln"),
         "Bernd/Bonn/-/-/-"},
        {"to NULL", 1, "UPDATE PEOPLE SET CITY = NULL WHERE ID = 1", "CITY", std::string("Köln"),
         "Anna/-/1980-02-29/0.1/erste"},
        {"date", 1, "UPDATE PEOPLE SET BORN = '1981-01-01' WHERE ID = 1", "BORN", std::string("1980-03-01"),
         "Anna/Ulm/1981-01-01/0.1/erste"},
        {"double", 1, "UPDATE PEOPLE SET SCORE = 0.3 WHERE ID = 1", "SCORE", 0.2, "Anna/Ulm/1980-02-29/0.3/erste"},
        {"text blob", 1, "UPDATE PEOPLE SET NOTE = 'andere' WHERE ID = 1", "NOTE", std::string("meine"),
         "Anna/Ulm/1980-02-29/0.1/andere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b_->execCommitted("UPDATE PEOPLE SET NAME = 'Anna', CITY = 'Ulm', BORN = '1980-02-29', SCORE = 0.1, "
                          "NOTE = 'erste' WHERE ID = 1");
        b_->execCommitted("UPDATE PEOPLE SET NAME = 'Bernd', CITY = NULL, BORN = NULL, SCORE = NULL, NOTE = NULL "
                          "WHERE ID = 2");
        data_->Close();
        data_->Open();
        ASSERT_TRUE(data_->Locate("ID", {std::int64_t{c.id}}));
        expectPostRefused(*data_, c.field, c.b, c.a);
        EXPECT_EQ(data_->FieldByName(c.field).Value(), ConvertFieldValue(c.b, data_->FieldByName(c.field).DataType()));
        EXPECT_EQ(row(c.id), c.stored);
        // B looks at the newer record and decides to keep their own value.
        data_->Cancel();
        EXPECT_TRUE(data_->Refresh());
        data_->Edit();
        data_->FieldByName(c.field).SetValue(c.b);
        data_->Post();
        EXPECT_EQ(data_->FieldByName(c.field).Value(), ConvertFieldValue(c.b, data_->FieldByName(c.field).DataType()));
    }
    // A record deleted meanwhile is told as gone, not as changed.
    ASSERT_TRUE(data_->Locate("ID", {std::int64_t{2}}));
    data_->Edit();
    data_->FieldByName("NAME").SetString("Bernhard");
    a_->execCommitted("DELETE FROM PEOPLE WHERE ID = 2");
    EXPECT_THROW(data_->Post(), RecordGoneError);
    EXPECT_EQ(data_->State(), DataSetState::Edit);
}


// What the engine says when A's uncommitted change holds the record, when A committed a change
// after B's snapshot began, or when B's connection is gone, reaches B in German without the
// library's statement, and B's edit stays.
TEST_F(SharedRecordTest, HeldChangedOrLostRecordIsToldInGermanAndTheEditStays)
{
    auto noStatement = [](const std::string& text) {
        EXPECT_EQ(text.find("SQL"), std::string::npos) << text;
        EXPECT_EQ(text.find("UPDATE"), std::string::npos) << text;
    };
    // A's change of another field is not committed yet: B is asked to try again, then succeeds.
    Transaction held(a_->database.get());
    held.SetTPBMode(TpbMode::ReadCommitted);
    held.StartTransaction();
    Query hold(a_->database.get(), &held);
    hold.SetSQL("UPDATE PEOPLE SET CITY = 'Bonn' WHERE ID = 1");
    hold.ExecQuery();
    data_->Edit();
    data_->FieldByName("NAME").SetString("Anne");
    try {
        data_->Post();
        ADD_FAILURE() << "posted over a held record";
    } catch (const RecordLockedError& e) {
        EXPECT_NE(std::string(e.what()).find("nicht gespeichert und bleibt in Bearbeitung"), std::string::npos) << e.what();
        noStatement(e.what());
        EXPECT_FALSE(e.sql().empty());  // for the details
    }
    EXPECT_EQ(data_->State(), DataSetState::Edit);
    data_->Cancel();
    EXPECT_THROW(data_->Delete(), RecordLockedError);
    EXPECT_EQ(data_->FieldByName("ID").AsInteger(), 1);
    held.Commit();
    data_->Edit();
    data_->FieldByName("NAME").SetString("Anne");
    data_->Post();
    EXPECT_EQ(row(1), "Anne/Bonn/1980-02-29/0.1/erste");

    // B's snapshot began before A's commit: the engine's update conflict is a change meanwhile.
    auto snapshot = connect();
    EditableDataSet stale(snapshot->database.get());
    stale.SetSelectSQL("SELECT ID, NAME, CITY FROM PEOPLE ORDER BY ID");
    stale.SetUpdateTableName("PEOPLE");
    stale.Open();
    a_->execCommitted("UPDATE PEOPLE SET CITY = 'Köln' WHERE ID = 1");
    stale.Edit();
    stale.FieldByName("NAME").SetString("Anja");
    try {
        stale.Post();
        ADD_FAILURE() << "posted over a change committed after the snapshot";
    } catch (const RecordChangedError& e) {
        EXPECT_EQ(e.Fields(), std::vector<std::string>{"CITY"});  // the engine refuses B's whole row
    }
    EXPECT_EQ(stale.State(), DataSetState::Edit);
    stale.Cancel();
    snapshot->transaction->Rollback();

    // The connection is gone: told with the library's own words, the edit kept for the user to note,
    // and the earlier post of the lost transaction no longer shown as stored.
    data_->AutoCommit = false;
    ASSERT_TRUE(data_->Refresh());
    data_->Edit();
    data_->FieldByName("CITY").SetString("Mainz");
    data_->Post();
    data_->Next();
    data_->Edit();
    data_->FieldByName("NAME").SetString("Bernhard");
    killAttachment(*b_->database, *a_);
    try {
        data_->Post();
        ADD_FAILURE() << "posted without a connection";
    } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(ConnectionLostText(), 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("bleibt in Bearbeitung"), std::string::npos) << e.what();
        EXPECT_TRUE(e.isConnectionLost());
        noStatement(e.what());
    }
    EXPECT_EQ(data_->State(), DataSetState::Edit);
    EXPECT_EQ(data_->FieldByName("NAME").AsString(), "Bernhard");
    EXPECT_EQ(data_->ValueAt(0, 2), FieldValue(std::string("Köln")));  // not Mainz: that post was lost
    EXPECT_EQ(row(1), "Anne/Köln/1980-02-29/0.1/erste");
}

// The connection goes after the post's statement, before its commit: the post is told as not
// stored, and the list shows again what the database holds.
TEST_F(SharedRecordTest, ConnectionLostBeforeTheCommitOfAPostShowsWhatIsStored)
{
    data_->Edit();
    data_->FieldByName("NAME").SetString("Anne");
    const int observer = data_->AddDataObserver([&](DataEventKind kind, int) {
        if (kind == DataEventKind::UpdateState && data_->State() == DataSetState::Browse)
            killAttachment(*b_->database, *a_);  // between the statement and the commit
    });
    try {
        data_->Post();
        ADD_FAILURE() << "a post whose commit failed counted as stored";
    } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(ConnectionLostText(), 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("nicht gespeichert"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("SQL"), std::string::npos) << e.what();
    }
    data_->RemoveDataObserver(observer);
    EXPECT_EQ(data_->FieldByName("NAME").AsString(), "Anna");
    EXPECT_EQ(row(1), "Anna/Ulm/1980-02-29/0.1/erste");
}

// Posts of a transaction that is rolled back afterwards are taken back in the list too: an edited
// record shows its former values, an inserted one goes, a deleted one is back in its place.
TEST_F(SharedRecordTest, RollbackAfterPostsShowsWhatTheDatabaseHolds)
{
    for (const bool retaining : {false, true}) {
        SCOPED_TRACE(retaining ? "rollback retaining" : "rollback");
        data_->Close();
        data_->AutoCommit = false;
        data_->Open();
        data_->Edit();
        data_->FieldByName("NAME").SetString("Anne");
        data_->Post();
        data_->Append();
        data_->FieldByName("ID").SetInt64(3);
        data_->FieldByName("NAME").SetString("Clara");
        data_->Post();
        data_->SetRecNo(2);
        data_->Delete();
        ASSERT_EQ(data_->RecordCount(), 2);
        int changes = 0;
        const int observer = data_->AddDataObserver([&](DataEventKind kind, int) {
            if (kind == DataEventKind::DataSetChange)
                ++changes;
        });
        if (retaining)
            b_->transaction->RollbackRetaining();
        else
            b_->transaction->Rollback();
        data_->RemoveDataObserver(observer);
        EXPECT_GT(changes, 0);
        ASSERT_EQ(data_->RecordCount(), 2);
        EXPECT_EQ(FieldValueText(data_->ValueAt(0, 1)), "Anna");
        EXPECT_EQ(FieldValueText(data_->ValueAt(1, 1)), "Bernd");
        EXPECT_EQ(a_->scalar("SELECT LIST(NAME) FROM (SELECT NAME FROM PEOPLE ORDER BY ID)"), "Anna,Bernd");
    }
    // What was committed stays when a later rollback comes.
    data_->First();
    data_->Edit();
    data_->FieldByName("NAME").SetString("Anne");
    data_->Post();
    b_->transaction->Commit();
    b_->transaction->StartTransaction();
    b_->transaction->Rollback();
    EXPECT_EQ(FieldValueText(data_->ValueAt(0, 1)), "Anne");
}

// A record gone meanwhile from under the key it was read with: a post, also one without any
// change, says whether another user deleted it or gave it a new key (named, never "deleted"), and
// the cancel that follows takes it from the list.
TEST_F(SharedRecordTest, RecordGoneMeanwhileIsToldAndLeavesTheListOnCancel)
{
    struct Case {
        const char* what;
        bool changed;
        const char* a;
        const char* newKey;  // nullptr: told as deleted
        const char* stored;  // what the database holds of Bernd afterwards
    };
    const std::vector<Case> cases = {
        {"deleted", false, "DELETE FROM PEOPLE WHERE ID = 2", nullptr, "<no row>"},
        {"deleted, with a change", true, "DELETE FROM PEOPLE WHERE ID = 2", nullptr, "<no row>"},
        {"new key", false, "UPDATE PEOPLE SET ID = 20 WHERE ID = 2", "ID = 20", "Bernd/-/-/-/-"},
        {"new key, with a change", true, "UPDATE PEOPLE SET ID = 20 WHERE ID = 2", "ID = 20", "Bernd/-/-/-/-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b_->execCommitted("DELETE FROM PEOPLE WHERE ID = 20");
        b_->execCommitted("UPDATE OR INSERT INTO PEOPLE (ID, NAME) VALUES (2, 'Bernd')");
        data_->Close();
        data_->Open();
        data_->SetRecNo(2);
        data_->Edit();
        if (c.changed)
            data_->FieldByName("NAME").SetString("Bernhard");
        a_->execCommitted(c.a);
        try {
            data_->Post();
            ADD_FAILURE() << "posted to a record gone from under its key";
        } catch (const RecordKeyChangedError& e) {
            ASSERT_NE(c.newKey, nullptr) << "a deletion told as a new key: " << e.what();
            EXPECT_EQ(e.NewKey(), c.newKey);
            EXPECT_EQ(std::string(e.what()).find("gelöscht"), std::string::npos) << e.what();
        } catch (const RecordGoneError& e) {
            EXPECT_EQ(c.newKey, nullptr) << "a new key told as a deletion: " << e.what();
            EXPECT_NE(std::string(e.what()).find("gelöscht"), std::string::npos) << e.what();
        }
        EXPECT_EQ(data_->State(), DataSetState::Edit);
        data_->Cancel();
        ASSERT_EQ(data_->RecordCount(), 1);
        EXPECT_EQ(data_->FieldByName("NAME").AsString(), "Anna");
        EXPECT_EQ(row(20), c.stored);
    }
}

namespace kinds {

// Two users on two connections share a record whose columns compare loosely in the engine: a
// case- and accent-insensitive collation, a fixed-length text, a UTF8 column, a binary and a text
// blob, and a table whose quoted name has small letters and a blank. User A changes a value into
// one the column's collation calls equal to what B read; B's post of the same field must still be
// refused, since the bytes B would overwrite are A's.
class ColumnKindTest : public TwoUserTest {
protected:
    void SetUp() override
    {
        TwoUserTest::SetUp();
        b_->execCommitted("CREATE TABLE KINDS (ID INTEGER NOT NULL PRIMARY KEY, CI VARCHAR(10) COLLATE WIN_PTBR, "
                          "FIX CHAR(6) COLLATE WIN_PTBR, U8 VARCHAR(10) CHARACTER SET UTF8 COLLATE UNICODE_CI_AI, "
                          "BIN BLOB SUB_TYPE 0, MEMO BLOB SUB_TYPE TEXT CHARACTER SET WIN1252 COLLATE WIN_PTBR)");
        b_->execCommitted("CREATE TABLE \"Tbl x\" (\"Id\" INTEGER NOT NULL PRIMARY KEY, \"Name\" VARCHAR(20), "
                          "\"City\" VARCHAR(20))");
        b_->execCommitted("CREATE TABLE DEPT (ID INTEGER NOT NULL PRIMARY KEY, TITLE VARCHAR(20))");
        b_->execCommitted("INSERT INTO KINDS (ID) VALUES (1)");
        b_->execCommitted("INSERT INTO \"Tbl x\" VALUES (1, 'Anna', 'Ulm')");
        b_->execCommitted("INSERT INTO DEPT VALUES (1, 'Einkauf')");
    }

    void reset()
    {
        b_->execCommitted("UPDATE KINDS SET CI = 'abc', FIX = 'ab', U8 = 'äbc', BIN = x'00FF61', MEMO = 'Notiz' "
                          "WHERE ID = 1");
        b_->execCommitted("UPDATE \"Tbl x\" SET \"Name\" = 'Anna', \"City\" = 'Ulm'");
    }

    std::unique_ptr<EditableDataSet> open(const std::string& select, const std::string& table)
    {
        auto data = std::make_unique<EditableDataSet>(b_->database.get());
        data->SetSelectSQL(select);
        data->SetUpdateTableName(table);
        data->AutoCommit = true;
        data->Open();
        return data;
    }
};

const char* const kKinds = "SELECT ID, CI, FIX, U8, BIN, MEMO FROM KINDS";
const char* const kQuoted = "SELECT \"Id\", \"Name\", \"City\" FROM \"Tbl x\"";

struct KindCase {
    const char* what;
    const char* select;
    const char* table;
    const char* a;       // A's change, committed while B's edit is open
    const char* field;   // the field B changes too
    FieldValue b;
    const char* column;  // the column as SQL names it, and what it holds after A's change
    std::string held;
};

const std::vector<KindCase> kLooselyEqual = {
    {"case-insensitive text", kKinds, "KINDS", "UPDATE KINDS SET CI = 'ABC'", "CI", std::string("xyz"), "CI", "ABC"},
    {"a trailing blank", kKinds, "KINDS", "UPDATE KINDS SET CI = 'abc '", "CI", std::string("xyz"), "CI", "abc "},
    {"an accent", kKinds, "KINDS", "UPDATE KINDS SET CI = 'ábc'", "CI", std::string("xyz"), "CI", "ábc"},
    {"fixed-length text", kKinds, "KINDS", "UPDATE KINDS SET FIX = 'AB'", "FIX", std::string("xy"), "FIX", "AB    "},
    {"UTF8 text", kKinds, "KINDS", "UPDATE KINDS SET U8 = 'ÄBC'", "U8", std::string("xyz"), "U8", "ÄBC"},
    {"binary blob", kKinds, "KINDS", "UPDATE KINDS SET BIN = x'00FF62'", "BIN", std::string("\x01\x02", 2), "BIN",
     std::string("\x00\xFF\x62", 3)},
    {"binary blob grown by a byte", kKinds, "KINDS", "UPDATE KINDS SET BIN = x'00FF6100'", "BIN", std::string("q"),
     "BIN", std::string("\x00\xFF\x61\x00", 4)},
    {"text blob", kKinds, "KINDS", "UPDATE KINDS SET MEMO = 'NOTIZ'", "MEMO", std::string("neu"), "MEMO", "NOTIZ"},
    {"quoted table", kQuoted, "\"Tbl x\"", "UPDATE \"Tbl x\" SET \"Name\" = 'ANNA'", "Name", std::string("Berta"),
     "\"Name\"", "ANNA"},
};

TEST_F(ColumnKindTest, ValueChangedIntoOneTheCollationCallsEqualRefusesThePost)
{
    for (const KindCase& c : kLooselyEqual) {
        SCOPED_TRACE(c.what);
        reset();
        auto data = open(c.select, c.table);
        expectPostRefused(*data, c.field, c.b, c.a);
        const std::string from = std::string(c.select).substr(std::string(c.select).find(" FROM "));
        EXPECT_EQ(a_->scalar("SELECT " + std::string(c.column) + from), c.held);
    }
}

// Unhindered, B's post writes exactly B's bytes, also a change of case or of a trailing blank alone,
// and leaves A's newer value of another field as it is.
TEST_F(ColumnKindTest, PostStoresTheBytesThisUserGaveAndKeepsOtherFields)
{
    struct Case {
        const char* what;
        const char* select;
        const char* table;
        const char* a;  // A changes another field meanwhile
        const char* field;
        FieldValue b;
        const char* check;  // SQL reading B's field, then A's
        std::string stored;
        std::string kept;
    };
    const std::string binary("\x00\x01\xFE\xFF\x00", 5);
    const std::vector<Case> cases = {
        {"case only", kKinds, "KINDS", "UPDATE KINDS SET MEMO = 'A'", "CI", std::string("ABC"), "CI, MEMO", "ABC", "A"},
        {"a trailing blank only", kKinds, "KINDS", "UPDATE KINDS SET MEMO = 'A'", "CI", std::string("abc "), "CI, MEMO",
         "abc ", "A"},
        {"UTF8 case only", kKinds, "KINDS", "UPDATE KINDS SET CI = 'A'", "U8", std::string("ÄBC"), "U8, CI", "ÄBC", "A"},
        {"binary with zero bytes", kKinds, "KINDS", "UPDATE KINDS SET CI = 'A'", "BIN", binary, "BIN, CI", binary, "A"},
        {"text blob case only", kKinds, "KINDS", "UPDATE KINDS SET BIN = x'01'", "MEMO", std::string("NOTIZ"),
         "MEMO, BIN", "NOTIZ", "\x01"},
        {"quoted table", kQuoted, "\"Tbl x\"", "UPDATE \"Tbl x\" SET \"City\" = 'Bonn'", "Name", std::string("Berta"),
         "\"Name\", \"City\"", "Berta", "Bonn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        auto data = open(c.select, c.table);
        data->Edit();
        data->FieldByName(c.field).SetValue(c.b);
        a_->execCommitted(c.a);
        data->Post();
        const std::string from = std::string(c.select).substr(std::string(c.select).find(" FROM "));
        Connection& reader = *a_;
        Transaction t(reader.database.get());
        t.SetTPBMode(TpbMode::ReadCommitted);
        t.StartTransaction();
        Query q(reader.database.get(), &t);
        q.SetSQL("SELECT " + std::string(c.check) + from);
        q.ExecQuery();
        ASSERT_FALSE(q.Eof());
        EXPECT_EQ(q.Fields(0).AsString(), c.stored);
        EXPECT_EQ(q.Fields(1).AsString(), c.kept);
        q.Close();
        t.Commit();
    }
    // The quoted table's record reads again, is deleted and inserted through generated statements.
    auto data = open(kQuoted, "\"Tbl x\"");
    EXPECT_EQ(data->PrimaryKeyFields(), "Id");
    EXPECT_TRUE(data->Refresh());
    data->Delete();
    data->Append();
    data->FieldByName("Id").SetInt64(2);
    data->FieldByName("Name").SetString("Clara");
    data->Post();
    EXPECT_EQ(a_->scalar("SELECT LIST(\"Id\" || '=' || \"Name\") FROM \"Tbl x\""), "2=Clara");
}

// A field of a joined table or an expression looks editable but the generated statements write the
// update table only: its change is refused at once with a German message naming it, nothing else of
// the edit is lost, and what the database holds of the joined table stays.
TEST_F(ColumnKindTest, JoinedOrComputedFieldIsRefusedWhenItsValueWouldNotBeStored)
{
    reset();
    auto data = open("SELECT K.ID, K.CI, D.TITLE, K.CI || '!' AS SHOUT FROM KINDS K JOIN DEPT D ON D.ID = K.ID",
                     "KINDS");
    for (const DataSetState state : {DataSetState::Edit, DataSetState::Insert}) {
        SCOPED_TRACE(state == DataSetState::Edit ? "edit" : "insert");
        if (state == DataSetState::Edit) {
            data->Edit();
            data->FieldByName("TITLE").SetString("Einkauf");  // its own value again: nothing to store
        } else {
            data->Append();
            data->FieldByName("ID").SetInt64(2);
        }
        data->FieldByName("CI").SetString("neu");
        for (const char* field : {"TITLE", "SHOUT"}) {
            const FieldValue before = data->FieldByName(field).Value();
            try {
                data->FieldByName(field).SetString("Verkauf");
                ADD_FAILURE() << field << " took a value the post would not store";
            } catch (const FieldNotStoredError& e) {
                const std::string text = e.what();
                EXPECT_EQ(e.Field(), field);
                EXPECT_NE(text.find(std::string("Feld ") + field), std::string::npos) << text;
                EXPECT_NE(text.find("nicht übernommen"), std::string::npos) << text;
                EXPECT_NE(text.find(std::string(field) == "TITLE" ? "Tabelle DEPT" : "berechneter Wert"),
                          std::string::npos)
                    << text;
            }
            EXPECT_EQ(data->FieldByName(field).Value(), before);
        }
        EXPECT_EQ(data->FieldByName("CI").AsString(), "neu");
        EXPECT_EQ(data->State(), state);
        data->Cancel();
    }
    EXPECT_EQ(a_->scalar("SELECT TITLE FROM DEPT"), "Einkauf");

    // A statement of the dataset's own decides for itself what it stores.
    data->UpdateSQL = "UPDATE DEPT SET TITLE = :TITLE WHERE ID = :OLD_ID";
    data->Edit();
    data->FieldByName("TITLE").SetString("Verkauf");
    data->Post();
    EXPECT_EQ(a_->scalar("SELECT TITLE FROM DEPT"), "Verkauf");
}

}  // namespace kinds

}  // namespace
}  // namespace tolva::db::testing
