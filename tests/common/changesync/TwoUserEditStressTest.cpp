// Two users sharing the rows of a real database, seeded and repeatable: user A writes through a
// connection of its own, user B edits the table its window shows and saves through a dataset on a
// second connection; every change reaches B's table as change-sync rows, delayed at random, while B
// types, posts, cancels, deletes and inserts. At every quiet point B's table equals the database,
// and the database holds every change either user made (a change refused as a conflict was told to
// B, never made silently over A's).
//
// The table has a quoted mixed-case name and the column kinds an engine compares loosely: a
// case-insensitive text, a text blob of that collation and a binary blob; A's changes are often
// only a change of case or of a trailing blank. B's dataset joins a field of another table, which
// B sometimes tries to change (refused by name), and B sometimes rolls its post back.
#include "common/changesync/ChangeSync.h"
#include "platform/db/EditableDataSet.h"
#include "platform/db/Query.h"
#include "platform/memtable/MemTable.h"
#include "tests/platform/db/DbTestFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace tolva::sync {
namespace {

using db::testing::Connection;

constexpr std::int32_t UserA = 1;
constexpr std::int32_t UserB = 2;
constexpr int Steps = 10000;

struct Person {
    std::string name, city, code;
    friend bool operator==(const Person&, const Person&) = default;
    friend void PrintTo(const Person& p, std::ostream* os) { *os << p.name << "/" << p.city << "/" << p.code; }
    // Field 1 NAME, 2 CITY, 3 CODE (the columns after ID).
    std::string& part(int field) { return field == 1 ? name : field == 2 ? city : code; }
};

constexpr int FieldKinds = 3;
const char* const Columns[] = {"ID", "NAME", "CITY", "CODE"};

// The value as an SQL literal of the field's column: CODE is binary, written as hexadecimal bytes.
std::string literal(int field, const std::string& value)
{
    if (field != 3)
        return "'" + value + "'";
    static const char digits[] = "0123456789ABCDEF";
    std::string hex = "x'";
    for (unsigned char c : value) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex + "'";
}

std::string values(std::int32_t id, const Person& p)
{
    return "(" + std::to_string(id) + ", " + literal(1, p.name) + ", " + literal(2, p.city) + ", " +
           literal(3, p.code) + ")";
}
using Rows = std::map<std::int32_t, Person>;

struct Message {
    int action;
    std::int32_t id;
    std::int32_t user;
};

// B's dataset for one record, holding the values B saw when B began to type (not a fresh read):
// what B read is what the post must find unchanged.
class SeenRecord : public db::EditableDataSet {
public:
    using EditableDataSet::EditableDataSet;
    using EditableDataSet::StoreRow;
};

class TwoUserEditStress : public db::testing::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        a_ = connect();
        b_ = connect();
        b_->transaction->SetTPBMode(db::TpbMode::ReadCommitted);
        a_->execCommitted("CREATE TABLE \"People x\" (ID INTEGER NOT NULL PRIMARY KEY, "
                          "NAME VARCHAR(30) CHARACTER SET WIN1252 NOT NULL COLLATE WIN_PTBR, "
                          "CITY BLOB SUB_TYPE TEXT CHARACTER SET WIN1252 NOT NULL COLLATE WIN_PTBR, "
                          "CODE BLOB SUB_TYPE 0 NOT NULL)");
        a_->execCommitted("CREATE TABLE DEPT (ID INTEGER NOT NULL PRIMARY KEY, TITLE VARCHAR(30))");
        shown_.AddFieldDef("ID", mem::FieldType::Integer);
        for (int f = 1; f <= FieldKinds; ++f)
            shown_.AddFieldDef(Columns[f], mem::FieldType::String, 30);
        shown_.Open();
        for (std::int32_t id = 1; id <= 12; ++id) {
            const Person p{"n" + std::to_string(id), "c" + std::to_string(id), "k" + std::to_string(id)};
            writeA("INSERT INTO \"People x\" VALUES " + values(id, p));
            writeA("INSERT INTO DEPT VALUES (" + std::to_string(id) + ", 'Abteilung " + std::to_string(id) + "')");
            model_[id] = p;
            appendShown(id, p);
        }
        run_.SetAttachedTo(&shown_);
        run_.AddIndex("MemID", "ID");
        run_.Open();
        run_.SetIndexName("MemID");
        shown_.AddObserver([this](mem::MemTable&, mem::TableEvent event, int field) {
            if (event == mem::TableEvent::EditConflict && field == editField_)
                told_ = true;
        });
        reader_ = std::make_unique<db::Transaction>(b_->database.get());
        reader_->SetTPBMode(db::TpbMode::ReadOnlyReadCommitted);
    }

    void writeA(const std::string& sql) { a_->execCommitted(sql); }

    void appendShown(std::int32_t id, const Person& p)
    {
        shown_.Append();
        shown_.FieldByName("ID").SetAsInteger(id);
        for (int f = 1; f <= FieldKinds; ++f)
            shown_.Fields(f).SetAsString(Person(p).part(f));
        shown_.Post();
    }

    Person shownPerson()
    {
        Person p;
        for (int f = 1; f <= FieldKinds; ++f)
            p.part(f) = shown_.Fields(f).AsString();
        return p;
    }

    std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
    std::string fresh(const char* who) { return std::string(who) + std::to_string(++serial_); }

    Rows database()
    {
        Rows rows;
        reader_->StartTransaction();
        db::Query q(b_->database.get(), reader_.get());
        q.SetSQL("SELECT ID, NAME, CITY, CODE FROM \"People x\"");
        for (q.ExecQuery(); !q.Eof(); q.Next())
            rows[q.Fields(0).AsInteger()] = {q.Fields(1).AsString(), q.Fields(2).AsString(), q.Fields(3).AsString()};
        q.Close();
        reader_->Commit();
        return rows;
    }

    Rows shown()
    {
        Rows rows;
        for (int r = 1; r <= shown_.RecordCount(); ++r)
            rows[static_cast<std::int32_t>(std::get<std::int64_t>(shown_.ValueAt(r, 0)))] = {
                std::get<std::string>(shown_.ValueAt(r, 1)), std::get<std::string>(shown_.ValueAt(r, 2)),
                std::get<std::string>(shown_.ValueAt(r, 3))};
        return rows;
    }

    std::vector<std::int32_t> ids(const Rows& rows)
    {
        std::vector<std::int32_t> out;
        for (const auto& entry : rows)
            out.push_back(entry.first);
        return out;
    }

    // A change-sync run of one message: the group procedure returns the row as the database holds
    // it now (nothing for a row gone since), applied through the run's table.
    void deliver()
    {
        const auto [action, id, user] = pending_.front();
        pending_.pop_front();
        TChangeRow row{id, ++record_, user, {}};
        row.Columns = {{"ID", std::int64_t{id}}, {"RECORD", std::int64_t{row.RECORD}},
                       {"USERID_CHANGE", std::int64_t{user}}};
        if (action != DEL) {
            reader_->StartTransaction();
            db::Query q(b_->database.get(), reader_.get());
            q.SetSQL("SELECT NAME, CITY, CODE FROM \"People x\" WHERE ID = :ID");
            q.ParamByName("ID").SetInt64(id);
            q.ExecQuery();
            const bool found = !q.Eof();
            if (found)
                for (int f = 1; f <= FieldKinds; ++f)
                    row.Columns[Columns[f]] = q.Fields(f - 1).AsString();
            q.Close();
            reader_->Commit();
            if (!found)
                return;
        }
        TRowContext context;
        context.Action = action;
        context.CurrentUserID = UserB;
        context.UnappliedDeletes = &unappliedDeletes_;
        TRunState state;
        LoadDataInTable(run_, row, context, state);
    }

    void stepA()
    {
        const std::vector<std::int32_t> existing = ids(model_);
        const std::uint32_t what = pick(10);
        if (what < 7 && !existing.empty()) {
            std::int32_t id = existing[pick(static_cast<std::uint32_t>(existing.size()))];
            int field = 1 + static_cast<int>(pick(FieldKinds));
            if (editField_ >= 0 && model_.count(editId_) && pick(4) == 0) {
                id = editId_;  // the very field B is typing into
                field = editField_;
            }
            // Often a value the column's collation calls equal to the one before: only the case
            // changed, or a trailing blank came or went.
            std::string value = model_[id].part(field);
            switch (pick(3)) {
            case 0:
                for (char& c : value)
                    c = std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c))
                                                                     : static_cast<char>(std::toupper(c));
                break;
            case 1:
                if (!value.empty() && value.back() == ' ')
                    value.pop_back();
                else
                    value += ' ';
                break;
            default: value = fresh("a");
            }
            writeA(std::string("UPDATE \"People x\" SET ") + Columns[field] + " = " + literal(field, value) +
                   " WHERE ID = " + std::to_string(id));
            model_[id].part(field) = value;
            pending_.push_back({UPDATE, id, UserA});
        } else if (what < 9 || existing.size() < 3) {
            const std::int32_t id = nextA_++;
            const Person p{fresh("a"), fresh("a"), fresh("a")};
            writeA("INSERT INTO \"People x\" VALUES " + values(id, p));
            model_[id] = p;
            pending_.push_back({INSERT, id, UserA});
        } else {
            const std::int32_t id = existing[pick(static_cast<std::uint32_t>(existing.size()))];
            writeA("DELETE FROM \"People x\" WHERE ID = " + std::to_string(id));
            model_.erase(id);
            pending_.push_back({DEL, id, UserA});
        }
    }

    void beginEdit()
    {
        if (shown_.IsEmpty())
            return;
        shown_.SetRecNo(static_cast<int>(pick(static_cast<std::uint32_t>(shown_.RecordCount()))) + 1);
        editId_ = shown_.FieldByName("ID").AsInteger();
        seen_ = shownPerson();
        editField_ = 1 + static_cast<int>(pick(FieldKinds));
        told_ = false;
        shown_.Edit();
        type();
    }

    void type() { shown_.Fields(editField_).SetAsString(fresh("b")); }

    void endEdit() { shown_.Cancel(); editField_ = -1; }

    // B saves: the dataset finds the record as B saw it and writes B's field; a refusal is told.
    // Now and then B also tries to change the joined field (refused by name, the edit goes on), or
    // posts without committing and then rolls the transaction back.
    void post()
    {
        SeenRecord data(b_->database.get());
        data.SetSelectSQL("SELECT P.ID, P.NAME, P.CITY, P.CODE, D.TITLE FROM \"People x\" P "
                          "LEFT JOIN DEPT D ON D.ID = P.ID WHERE P.ID = :ID");
        data.ParamByName("ID").SetInt64(editId_);
        data.SetUpdateTableName("\"People x\"");
        const bool rollBack = pick(8) == 0;
        data.AutoCommit = !rollBack;
        data.Open();
        if (data.IsEmpty()) {  // deleted by A: B is told by the dataset's own check below as well
            ++refused_;
            endEdit();
            return;
        }
        data.StoreRow({std::int64_t{editId_}, seen_.name, seen_.city, seen_.code, data.Fields(4).Value()});
        data.Edit();
        if (pick(6) == 0) {
            try {
                data.FieldByName("TITLE").SetString(fresh("t"));
                ADD_FAILURE() << "a joined field took a value its post would not store";
            } catch (const db::FieldNotStoredError& e) {
                ASSERT_NE(std::string(e.what()).find("TITLE"), std::string::npos) << e.what();
                ++joinedRefused_;
            }
        }
        const std::string value = shown_.Fields(editField_).AsString();
        data.Fields(editField_).SetString(value);
        try {
            data.Post();
        } catch (const db::RecordChangedError&) {
            ++refused_;
            endEdit();
            return;
        } catch (const db::RecordGoneError&) {
            ++refused_;
            endEdit();
            return;
        }
        // The post went through only where the database still held what B saw.
        Person& stored = model_.at(editId_);
        ASSERT_EQ(stored.part(editField_), seen_.part(editField_));
        if (rollBack) {
            // The dataset shows again what the database holds; B's window drops the edit.
            b_->transaction->Rollback();
            ASSERT_EQ(data.Fields(editField_).AsString(), seen_.part(editField_));
            ++rolledBack_;
            endEdit();
            return;
        }
        stored.part(editField_) = value;
        shown_.Post();
        editField_ = -1;
        // What reached B's table of A's changes while B typed stays there after B's post.
        const bool waiting = std::any_of(pending_.begin(), pending_.end(), [&](const Message& m) { return m.id == editId_; });
        if (!waiting) {
            ASSERT_TRUE(shown_.Locate("ID", mem::Value(std::int64_t{editId_})));
            ASSERT_EQ(shownPerson(), model_.at(editId_));
        }
        pending_.push_back({UPDATE, editId_, UserB});
    }

    void stepB()
    {
        const std::uint32_t what = pick(100);
        if (editField_ < 0) {
            if (what < 50) {
                beginEdit();
            } else if (what < 65 && !shown_.IsEmpty()) {
                shown_.SetRecNo(static_cast<int>(pick(static_cast<std::uint32_t>(shown_.RecordCount()))) + 1);
                const std::int32_t id = shown_.FieldByName("ID").AsInteger();
                b_->execCommitted("DELETE FROM \"People x\" WHERE ID = " + std::to_string(id));
                model_.erase(id);
                shown_.Delete();
                pending_.push_back({DEL, id, UserB});
            } else if (what < 80) {
                const std::int32_t id = nextB_++;
                const Person p{fresh("b"), fresh("b"), fresh("b")};
                b_->execCommitted("INSERT INTO \"People x\" VALUES " + values(id, p));
                model_[id] = p;
                appendShown(id, p);
                pending_.push_back({INSERT, id, UserB});
            }
            return;
        }
        if (told_) {  // B was told the field changed meanwhile and leaves the record as it is now
            ++toldCount_;
            endEdit();
        } else if (what < 40) {
            type();
        } else if (what < 85) {
            post();
        } else {
            endEdit();
        }
    }

    void expectQuiet(int step)
    {
        while (!pending_.empty())
            deliver();
        const Rows stored = database();
        ASSERT_EQ(stored, model_) << "step " << step << ": a change was lost";
        ASSERT_EQ(shown(), stored) << "step " << step << ": the shown table differs from the database";
        ASSERT_EQ(shown_.State(), mem::DataSetState::Browse);
    }

    std::unique_ptr<Connection> a_, b_;
    std::unique_ptr<db::Transaction> reader_;
    mem::MemTable shown_{"shown"};
    mem::MemTable run_{"run"};
    Rows model_;
    std::deque<Message> pending_;
    std::map<std::int32_t, std::int32_t> unappliedDeletes_;
    std::mt19937 rng_;
    int serial_ = 0;
    std::int32_t record_ = 0;
    std::int32_t nextA_ = 1000;
    std::int32_t nextB_ = 500000;
    std::int32_t editId_ = 0;
    int editField_ = -1;
    Person seen_;
    bool told_ = false;
    int refused_ = 0;
    int toldCount_ = 0;
    int joinedRefused_ = 0;
    int rolledBack_ = 0;
};

TEST_F(TwoUserEditStress, TwoUsersKeepTheShownTableEqualToTheDatabaseAndLoseNoChange)
{
    std::uint32_t seed = 4811;
    if (const char* s = std::getenv("TOLVA_STRESS_SEED"))
        seed = static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10));
    rng_.seed(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int step = 1; step <= Steps; ++step) {
        const std::uint32_t who = pick(100);
        if (who < 30)
            stepA();
        else if (who < 55 && !pending_.empty())
            deliver();
        else
            stepB();
        if (HasFatalFailure())
            return;
        if (step % 250 == 0 && editField_ < 0) {
            expectQuiet(step);
            if (HasFatalFailure())
                return;
        }
    }
    if (editField_ >= 0)
        post();
    expectQuiet(Steps);
    // The run met the cases it is about.
    EXPECT_GT(refused_, 0);
    EXPECT_GT(toldCount_, 0);
    EXPECT_GT(joinedRefused_, 0);
    EXPECT_GT(rolledBack_, 0);
}

}  // namespace
}  // namespace tolva::sync
