/*
 * Drives the DataSet cursor over a small table: opening a select, moving forwards and back,
 * bookmarks, reading any fetched row, and the hooks called on open and on each move. Rows are
 * fetched on demand, so RecordCount grows as the cursor advances. Field and bookmark access
 * outside the fetched rows, or on a closed dataset, throws DbUsageError.
 */
#include "DbTestFixture.h"

#include "platform/db/DataSet.h"
#include "platform/db/DbError.h"

namespace tolva::db::testing {
namespace {

class DataSetTest : public DbTest {
protected:
    // Each test gets a table of three rows; row 2 has NULL in NOTE and PRICE, and the texts hold
    // characters outside ASCII.
    void SetUp() override
    {
        DbTest::SetUp();
        db_ = connect();
        db_->execCommitted("CREATE TABLE ITEMS (ID INTEGER, NAME VARCHAR(20), NOTE BLOB SUB_TYPE TEXT, "
                           "PRICE NUMERIC(9,2))");
        db_->execCommitted("INSERT INTO ITEMS VALUES (1, 'Äpfel', 'erste Notiz', 1.5)");
        db_->execCommitted("INSERT INTO ITEMS VALUES (2, 'Birnen', NULL, NULL)");
        db_->execCommitted("INSERT INTO ITEMS VALUES (3, 'Citronen', 'dritte €', 10)");
        data_ = std::make_unique<DataSet>(db_->database.get());
    }

    // Walks from the first row to the end; the cursor is left on the last row with Eof set.
    std::vector<int> ids()
    {
        std::vector<int> seen;
        for (data_->First(); !data_->Eof(); data_->Next())
            seen.push_back(data_->FieldByName("ID").AsInteger());
        return seen;
    }

    std::unique_ptr<Connection> db_;
    std::unique_ptr<DataSet> data_;
};

TEST_F(DataSetTest, BrowsesBackAndForthWithFieldsInColumnOrder)
{
    data_->SetSelectSQL("SELECT ID, NAME, NOTE, PRICE FROM ITEMS WHERE ID >= :MIN ORDER BY ID");
    data_->ParamByName("MIN").SetInteger(1);
    data_->Open();
    ASSERT_TRUE(data_->Active());
    // After Open only the first row has been fetched, so RecordCount is 1 and not 3.
    EXPECT_EQ(data_->RecordCount(), 1);  // fetched on demand
    ASSERT_EQ(data_->FieldCount(), 4);
    EXPECT_EQ(data_->Columns()[1].name, "NAME");
    EXPECT_EQ(data_->Fields(1).SqlType(), sqltype::Varying);
    EXPECT_EQ(data_->Fields(1).AsString(), "Äpfel");
    EXPECT_EQ(data_->Fields(2).AsString(), "erste Notiz");
    // NUMERIC(9,2) is formatted with both decimals: 1.5 reads as "1.50".
    EXPECT_EQ(data_->Fields(3).AsString(), "1.50");

    EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(data_->RecNo(), 3);  // Next at the last row keeps it current
    data_->Prior();
    // Field names are matched without regard to case.
    EXPECT_TRUE(data_->FieldByName("note").IsNull());
    EXPECT_TRUE(data_->FieldByName("PRICE").IsNull());
    data_->Last();
    EXPECT_TRUE(data_->Eof());
    EXPECT_EQ(data_->RecordCount(), 3);
    EXPECT_EQ(data_->FieldByName("NOTE").AsString(), "dritte €");
}

TEST_F(DataSetTest, BookmarkReturnsToTheRowAfterTheTransactionEnded)
{
    data_->SetSelectSQL("SELECT ID, NOTE FROM ITEMS ORDER BY ID");
    data_->Open();
    data_->Next();
    const DataSet::Bookmark mark = data_->GetBookmark();
    data_->Last();
    // Last fetched every row, so the commit leaves all of them, blob texts included, readable.
    db_->transaction->Commit();  // rows and blob texts already fetched stay readable
    data_->First();
    EXPECT_EQ(data_->Fields(1).AsString(), "erste Notiz");
    data_->GotoBookmark(mark);
    EXPECT_EQ(data_->FieldByName("ID").AsInteger(), 2);
    // Only three rows exist, so bookmark 7 points at nothing and is refused.
    EXPECT_THROW(data_->GotoBookmark({7}), DbUsageError);
}

// An empty result still counts as an open, so BeforeOpen runs exactly once.
TEST_F(DataSetTest, EmptyResultIsBofAndEofAndHasNoRow)
{
    int opened = 0;
    data_->BeforeOpen = [&](DataSet&) { ++opened; };
    data_->SetSelectSQL("SELECT ID FROM ITEMS WHERE ID < 0");
    data_->Open();
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(data_->Eof());
    EXPECT_TRUE(data_->Bof());
    EXPECT_TRUE(data_->IsEmpty());
    EXPECT_EQ(data_->RecNo(), 0);
    // With no current row there is no field to read.
    EXPECT_THROW(data_->Fields(0), DbUsageError);
    data_->Close();
    EXPECT_FALSE(data_->Active());
    EXPECT_THROW(data_->Next(), DbUsageError);

    data_->SetSelectSQL("UPDATE ITEMS SET ID = ID");
    // A statement that returns no rows cannot be opened as a dataset, and the dataset stays
    // inactive.
    EXPECT_THROW(data_->Open(), DbUsageError);
    EXPECT_FALSE(data_->Active());
}

// Prior on the first row left Eof set when the dataset had been walked past its end.
TEST_F(DataSetTest, PriorOnTheFirstRowClearsEofUnlessEmpty)
{
    struct Case {
        const char* where;
        int rows;
    };
    const Case cases[] = {{"ID = 1", 1}, {"ID <= 2", 2}, {"ID > 0", 3}, {"ID < 0", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        data_->SetSelectSQL(std::string("SELECT ID FROM ITEMS WHERE ") + c.where + " ORDER BY ID");
        data_->Open();
        // Last then Next sets Eof while the last row stays current.
        data_->Last();
        data_->Next();
        ASSERT_TRUE(data_->Eof());
        // rows − 1 calls step back to the first row and one more on it sets Bof; with 3 rows the
        // cursor goes row 3 → 2 → 1, then Bof on row 1.
        for (int i = 0; i < c.rows; ++i)
            data_->Prior();
        EXPECT_TRUE(data_->Bof());
        EXPECT_EQ(data_->Eof(), c.rows == 0);
        if (c.rows > 0)
            EXPECT_EQ(data_->FieldByName("ID").AsInteger(), 1);
        data_->Close();
    }
}

TEST_F(DataSetTest, FieldAtReadsAnyFetchedRowAndScrollsAreReported)
{
    data_->SetSelectSQL("SELECT ID, NOTE FROM ITEMS ORDER BY ID");
    int scrolls = 0;
    data_->AfterScroll = [&](DataSet&) { ++scrolls; };
    data_->Open();
    data_->FetchAll();
    // Neither Open nor FetchAll counts as a scroll.
    EXPECT_EQ(scrolls, 0);
    // Other rows than the current one, blobs included; the cursor stays.
    EXPECT_EQ(data_->FieldAt(2, 0).AsInteger(), 3);
    EXPECT_EQ(data_->FieldAt(2, 1).AsString(), "dritte €");
    EXPECT_TRUE(data_->FieldAt(1, 1).IsNull());
    EXPECT_EQ(data_->RecNo(), 1);
    EXPECT_THROW(data_->FieldAt(3, 0), DbUsageError);
    data_->Next();
    data_->GotoBookmark({0});
    data_->Last();
    data_->Prior();
    data_->First();
    // Next, GotoBookmark, Last, Prior and First each move to another row, so each fires
    // AfterScroll once: 5 in all.
    EXPECT_EQ(scrolls, 5);
}

}  // namespace
}  // namespace tolva::db::testing
