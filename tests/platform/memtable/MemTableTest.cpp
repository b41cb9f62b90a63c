#include "platform/memtable/MemTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base/FormatSettings.h"

using namespace tolva::mem;
using tolva::base::ConvertError;

namespace {

void appendCode(MemTable& t, const char* code, const char* text) {
    t.Append();
    t.FieldByName("ProTyp").SetAsString(code);
    t.FieldByName("Bezeichnung").SetAsString(text);
    t.Post();
}

std::vector<std::string> column(MemTable& t, const char* field) {
    std::vector<std::string> values;
    for (t.First(); !t.Eof(); t.Next()) values.push_back(t.FieldByName(field).AsString());
    return values;
}

// The code list as the update loads it: rows in file order without index maintenance, then an
// index over the code made current for look-ups.
class CodeList : public ::testing::Test {
protected:
    void SetUp() override {
        t.AddFieldDef("ProTyp", FieldType::String, 3);
        t.AddFieldDef("Bezeichnung", FieldType::String, 32);
        t.SetEnableIndexes(false);
        t.SetEnableVersioning(false);
        t.SetAutoReposition(false);
        t.Open();
        appendCode(t, "900", "€");
        appendCode(t, "abc", "klein");
        appendCode(t, "ABD", "Gro\xC3\x9F");
        appendCode(t, "0012", "Eine Bezeichnung, die länger als zweiunddreißig Zeichen ist");
        t.SetAutoReposition(true);
        t.SetEnableIndexes(true);
        t.AddIndex("MemIndex", "Protyp");
        t.SetIndexName("MemIndex");
        t.First();
    }
    MemTable t{"mtProType"};
};

TEST_F(CodeList, KeepsFileOrderThenFollowsTheIndex) {
    EXPECT_EQ(t.RecordCount(), 4);
    EXPECT_EQ(column(t, "protyp"), (std::vector<std::string>{"001", "900", "ABD", "abc"}));
    t.SetIndexName("");
    EXPECT_EQ(column(t, "PROTYP"), (std::vector<std::string>{"900", "abc", "ABD", "001"}));
    EXPECT_EQ(t.IndexName(), "");
}

TEST_F(CodeList, CutsValuesToTheFieldSizeInCharacters) {
    ASSERT_TRUE(t.Locate("ProTyp", Value(std::string("001"))));
    EXPECT_EQ(t.FieldByName("Bezeichnung").AsString(), "Eine Bezeichnung, die länger als");
    EXPECT_EQ(t.FieldByName("ProTyp").Size(), 3);
}

TEST_F(CodeList, FindsCodesByIndexLookupAndLocate) {
    ASSERT_TRUE(t.FindKey({std::string("900")}));
    EXPECT_EQ(t.FieldByName("Bezeichnung").AsString(), "€");
    EXPECT_FALSE(t.FindKey({std::string("901")}));
    EXPECT_EQ(t.FieldByName("ProTyp").AsString(), "900");  // a failed search does not move

    EXPECT_EQ(t.Lookup("ProTyp", {std::string("ABD")}, "Bezeichnung"), Value("Groß"));
    EXPECT_EQ(t.Lookup("ProTyp", {std::string("XYZ")}, "Bezeichnung"), std::nullopt);
    EXPECT_EQ(t.FieldByName("ProTyp").AsString(), "900");  // Lookup does not move

    EXPECT_EQ(t.Lookup("protyp", {std::string("abc")}, "BEZEICHNUNG"), Value("klein"));
}

TEST_F(CodeList, LocateOptions) {
    struct Case {
        const char* key;
        LocateOptions options;
        const char* found;  // nullptr: not found
    };
    const Case cases[] = {
        {"ABC", {}, nullptr},
        {"ABC", {.CaseInsensitive = true}, "abc"},
        {"AB", {.PartialKey = true}, "ABD"},
        {"ab", {.PartialKey = true}, "abc"},
        {"a", {.CaseInsensitive = true, .PartialKey = true}, "ABD"},  // index order: ABD first
        {"AB", {}, nullptr},
    };
    for (const Case& c : cases) {
        t.First();
        const bool found = t.Locate("ProTyp", Value(std::string(c.key)), c.options);
        EXPECT_EQ(found, c.found != nullptr) << c.key;
        if (c.found) {
            EXPECT_EQ(t.FieldByName("ProTyp").AsString(), c.found) << c.key;
        }
    }
}

TEST_F(CodeList, PreparingAgainEmptiesTheTableAndDropsTheIndex) {
    t.Close();
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(t.RecordCount(), 0);
    t.Open();
    EXPECT_EQ(t.RecordCount(), 0);
    EXPECT_TRUE(t.Eof());
    t.SetIndexName("");
    t.DeleteIndex("MemIndex");
    EXPECT_FALSE(t.IndexExists("MemIndex"));
    EXPECT_THROW(t.SetIndexName("MemIndex"), MemTableError);
    EXPECT_THROW(t.FindKey({std::string("900")}), MemTableError);
}

MemTable& numbers(MemTable& t) {
    t.AddFieldDef("ID", FieldType::Integer);
    t.AddFieldDef("Name", FieldType::String, 20);
    t.Open();
    for (int id : {3, 1, 2}) {
        t.Append();
        t.FieldByName("ID").SetAsInteger(id);
        t.FieldByName("Name").SetAsString("n" + std::to_string(id));
        t.Post();
    }
    return t;
}

TEST(MemTable, CursorBofEofAndRecNo) {
    MemTable t;
    t.AddFieldDef("ID", FieldType::Integer);
    t.Open();
    EXPECT_TRUE(t.Bof());
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.RecNo(), 0);
    EXPECT_TRUE(t.FieldByName("ID").IsNull());  // no row: NULL
    t.Next();
    EXPECT_TRUE(t.Eof());

    MemTable n;
    numbers(n);
    n.First();
    EXPECT_TRUE(n.Bof());
    EXPECT_FALSE(n.Eof());
    EXPECT_EQ(n.RecNo(), 1);
    n.Next();
    n.Next();
    EXPECT_EQ(n.RecNo(), 3);
    EXPECT_FALSE(n.Eof());
    n.Next();  // past the last row: Eof, the last row stays current
    EXPECT_TRUE(n.Eof());
    EXPECT_EQ(n.FieldByName("ID").AsInteger(), 2);
    n.Prior();
    EXPECT_EQ(n.FieldByName("ID").AsInteger(), 1);
    n.Last();
    EXPECT_TRUE(n.Eof());
    n.SetRecNo(1);
    EXPECT_EQ(n.FieldByName("ID").AsInteger(), 3);
}

TEST(MemTable, EditPostCancelAndAutomaticPost) {
    MemTable t;
    numbers(t);
    t.First();
    t.Edit();
    EXPECT_EQ(t.State(), DataSetState::Edit);
    t.FieldByName("Name").SetAsString("changed");
    t.Cancel();
    EXPECT_EQ(t.FieldByName("Name").AsString(), "n3");

    t.Edit();
    t.FieldByName("Name").SetAsString("posted");
    t.Next();  // moving posts the pending change
    EXPECT_EQ(t.State(), DataSetState::Browse);
    t.First();
    EXPECT_EQ(t.FieldByName("Name").AsString(), "posted");

    t.Append();
    t.FieldByName("ID").SetAsInteger(4);
    t.Cancel();
    EXPECT_EQ(t.RecordCount(), 3);
    t.Append();  // an unchanged new record is dropped, not posted
    t.First();
    EXPECT_EQ(t.RecordCount(), 3);
}

TEST(MemTable, InsertGoesBeforeTheCurrentRowAndDeleteMovesOn) {
    MemTable t;
    numbers(t);
    t.SetRecNo(2);  // ID 1
    t.Insert();
    t.FieldByName("ID").SetAsInteger(9);
    t.Post();
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), 9);
    EXPECT_EQ(column(t, "ID"), (std::vector<std::string>{"3", "9", "1", "2"}));

    ASSERT_TRUE(t.Locate("ID", Value(std::int64_t{9})));
    t.Delete();
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), 1);  // the next row
    t.Last();
    t.Delete();
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), 1);  // the new last row
    t.Delete();
    t.Delete();
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_THROW(t.Delete(), MemTableError);
    EXPECT_THROW(t.Edit(), MemTableError);
}

TEST(MemTable, IndexOptionsOrderAndUniqueKeys) {
    MemTable t;
    t.AddFieldDef("Name", FieldType::String, 10);
    t.AddFieldDef("N", FieldType::Integer);
    t.AddIndex("byNameCi", "Name", {.CaseInsensitive = true});
    t.AddIndex("byNDesc", "N;Name", {.Descending = true, .Unique = true});
    t.Open();
    const std::pair<const char*, int> rows[] = {{"b", 1}, {"A", 2}, {"c", 2}, {"B", 0}};
    for (auto [name, n] : rows) {
        t.Append();
        t.FieldByName("Name").SetAsString(name);
        t.FieldByName("N").SetAsInteger(n);
        t.Post();
    }
    t.SetIndexName("byNameCi");
    EXPECT_EQ(column(t, "Name"), (std::vector<std::string>{"A", "b", "B", "c"}));  // stable
    t.SetIndexName("byNDesc");
    EXPECT_EQ(column(t, "Name"), (std::vector<std::string>{"c", "A", "b", "B"}));
    ASSERT_TRUE(t.FindKey({std::int64_t{1}}));
    EXPECT_EQ(t.FieldByName("Name").AsString(), "b");

    t.Append();
    t.FieldByName("Name").SetAsString("A");
    t.FieldByName("N").SetAsInteger(2);
    EXPECT_THROW(t.Post(), MemTableError);  // same key as a row already there
    EXPECT_EQ(t.State(), DataSetState::Insert);
    t.FieldByName("N").SetAsInteger(3);
    t.Post();
    EXPECT_EQ(t.RecordCount(), 5);
    t.SetIndexFieldNames("N");
    EXPECT_EQ(t.IndexName(), "");
    EXPECT_EQ(column(t, "N"), (std::vector<std::string>{"0", "1", "2", "2", "3"}));
}

TEST(MemTable, FieldConversions) {
    MemTable t;
    t.AddFieldDef("I", FieldType::Integer);
    t.AddFieldDef("F", FieldType::Float);
    t.AddFieldDef("B", FieldType::Boolean);
    t.AddFieldDef("S", FieldType::String, 5);
    t.AddFieldDef("D", FieldType::DateTime);
    t.Open();
    t.Append();
    t.FieldByName("I").SetAsString("$10");
    t.FieldByName("F").SetAsString("1,5");
    t.FieldByName("B").SetAsString("True");
    t.FieldByName("S").SetAsFloat(2.25);
    t.FieldByName("D").SetAsDateTime(tolva::base::EncodeDate(2024, 3, 5));
    EXPECT_THROW(t.FieldByName("I").SetAsString("12a"), ConvertError);
    EXPECT_THROW(t.FieldByName("I").SetAsInteger(1LL << 40), ConvertError);
    EXPECT_THROW(t.FieldByName("B").SetAsString("vielleicht"), ConvertError);
    t.Post();
    EXPECT_EQ(t.FieldByName("I").AsInteger(), 16);
    EXPECT_EQ(t.FieldByName("I").AsString(), "16");
    EXPECT_DOUBLE_EQ(t.FieldByName("F").AsFloat(), 1.5);
    EXPECT_EQ(t.FieldByName("F").AsString(), "1,5");
    EXPECT_TRUE(t.FieldByName("B").AsBoolean());
    EXPECT_EQ(t.FieldByName("B").AsString(), "True");
    EXPECT_EQ(t.FieldByName("S").AsString(), "2,25");
    EXPECT_EQ(t.FieldByName("D").AsString(), "05.03.2024");

    t.Edit();
    t.FieldByName("I").SetAsString("");  // empty text is NULL for a number
    t.FieldByName("F").Clear();
    t.Post();
    EXPECT_TRUE(t.FieldByName("I").IsNull());
    EXPECT_EQ(t.FieldByName("I").AsInteger(), 0);
    EXPECT_EQ(t.FieldByName("F").AsString(), "");
    // A search value of another type is converted to the field's type.
    EXPECT_TRUE(t.Locate("S", Value(2.25)));
    EXPECT_FALSE(t.Locate("I", Value(std::string("x"))));
}

TEST(MemTable, MisuseIsReported) {
    MemTable t("mt");
    t.AddFieldDef("ID", FieldType::Integer);
    EXPECT_THROW(t.AddFieldDef("id", FieldType::String), MemTableError);  // names ignore case
    EXPECT_THROW(t.FieldByName("ID"), MemTableError);                     // closed
    EXPECT_THROW(t.Append(), MemTableError);
    EXPECT_THROW(t.AddIndex("x", "Missing"), MemTableError);
    t.Open();
    EXPECT_THROW(t.AddFieldDef("X", FieldType::Integer), MemTableError);  // open
    EXPECT_THROW(t.FieldByName("Missing"), MemTableError);
    EXPECT_EQ(t.FindField("Missing"), std::nullopt);
    t.Append();
    t.FieldByName("ID").SetAsInteger(1);
    t.Post();
    try {
        t.FieldByName("ID").SetAsInteger(2);  // browse mode
        FAIL() << "no exception";
    } catch (const MemTableError& e) {
        EXPECT_STREQ(e.what(), "mt: Dataset not in edit or insert mode");
    }
}

// A master with rows of the given IDs and a view attached to it; the view has no index.
struct SharedRows {
    explicit SharedRows(std::initializer_list<int> ids) {
        master.AddFieldDef("ID", FieldType::Integer);
        master.Open();
        for (int id : ids) append(master, id);
        view.SetAttachedTo(&master);
        view.Open();
    }
    static void append(MemTable& t, int id) {
        t.Append();
        t.FieldByName("ID").SetAsInteger(id);
        t.Post();
    }
    // The master deletes the row with that ID and at once appends a new one, which may well take
    // the memory of the deleted row.
    void replaceInMaster(int deleted, int added) {
        ASSERT_TRUE(master.Locate("ID", Value(std::int64_t{deleted})));
        master.Delete();
        append(master, added);
    }
    MemTable master{"master"};
    MemTable view{"view"};
};

TEST(MemTable, EditOfARowDeletedThroughAnotherTableFailsToPost) {
    SharedRows t{1, 2};
    t.view.Last();
    t.view.Edit();
    t.view.FieldByName("ID").SetAsInteger(99);
    t.replaceInMaster(2, 3);
    try {
        t.view.Post();
        FAIL() << "the stale edit was posted";
    } catch (const MemTableError& e) {
        EXPECT_STREQ(e.what(), "view: The record being edited was deleted");
    }
    EXPECT_EQ(column(t.master, "ID"), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(t.view.State(), DataSetState::Edit);  // the edit is still there to cancel
    t.view.Cancel();
    EXPECT_EQ(column(t.view, "ID"), (std::vector<std::string>{"1", "3"}));
}

TEST(MemTable, CursorOnARowDeletedThroughAnotherTableStaysAtItsPosition) {
    SharedRows t{1, 2, 3};
    t.view.SetRecNo(2);
    t.replaceInMaster(2, 4);
    // The row after the deleted one, as for a delete through the view itself; never the new row.
    EXPECT_EQ(t.view.FieldByName("ID").AsInteger(), 3);
    EXPECT_EQ(t.view.RecNo(), 2);

    SharedRows u{1, 2};
    u.view.Last();
    u.view.Insert();  // before ID 2, which the master then replaces
    u.view.FieldByName("ID").SetAsInteger(7);
    u.replaceInMaster(2, 5);
    u.view.Post();
    EXPECT_EQ(column(u.master, "ID"), (std::vector<std::string>{"1", "5", "7"}));
}

// A row another table edits is known as such through every table on the rows, until that edit
// is posted or cancelled, or its table closed or destroyed; the waiting actions run once, at the
// end of an edit (not of an insert), with the table whose edit ended.
TEST(MemTable, RowsInEditAreKnownAcrossAttachedTablesUntilTheEditEnds) {
    using Editor = std::unique_ptr<MemTable>;
    const struct {
        const char* name;
        std::function<void(Editor&)> end;
    } cases[] = {
        {"post", [](Editor& e) { e->Post(); }},
        {"cancel", [](Editor& e) { e->Cancel(); }},
        {"close", [](Editor& e) { e->Close(); }},
        {"destroyed", [](Editor& e) { e.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SharedRows t{1, 2};
        auto editor = std::make_unique<MemTable>("editor");
        editor->SetAttachedTo(&t.master);
        editor->Open();
        editor->SetRecNo(2);
        editor->Edit();
        ASSERT_TRUE(t.view.Locate("ID", Value(std::int64_t{2})));
        EXPECT_TRUE(t.view.CurrentRowInEdit());
        t.view.First();
        EXPECT_FALSE(t.view.CurrentRowInEdit());
        std::vector<std::string> ran;
        t.view.AfterEditEnds([&](MemTable& ended) { ran.push_back(ended.Name()); });
        SharedRows::append(t.view, 3);  // an insert ends no edit
        EXPECT_TRUE(ran.empty());
        c.end(editor);
        EXPECT_EQ(ran, std::vector<std::string>{"editor"});
        ASSERT_TRUE(t.view.Locate("ID", Value(std::int64_t{2})));
        EXPECT_FALSE(t.view.CurrentRowInEdit());
        t.view.Edit();
        t.view.Cancel();
        EXPECT_EQ(ran.size(), 1u);  // once only
    }
}

// Appends, inserts, edits and deletes in a fixed pseudo-random mix, checked after every step
// against a plain model: rows in the order they were added, sorted stably by the index key. Every
// seventh change comes through an attached table, so that the order is both kept up to date in
// place and rebuilt.
struct ModelRow {
    int id;
    std::string name;
    int n;
};

struct OrderCase {
    const char* name;
    std::function<void(MemTable&)> setIndex;
    // <0, 0, >0 as the index orders two model rows; ties keep the order the rows were added in.
    std::function<int(const ModelRow&, const ModelRow&)> compare;
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

int cmp(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }
int cmp(const std::string& a, const std::string& b) { return a < b ? -1 : (a > b ? 1 : 0); }
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

class IndexOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(IndexOrder, FollowsMixedChanges) {
    const OrderCase& c = GetParam();
    MemTable t("t");
    t.AddFieldDef("ID", FieldType::Integer);
    t.AddFieldDef("Name", FieldType::String, 10);
    t.AddFieldDef("N", FieldType::Integer);
    t.AddIndex("ByNameCi", "Name", {.CaseInsensitive = true});
    t.AddIndex("ByNDesc", "N;Name", {.Descending = true});
    t.Open();
    c.setIndex(t);
    MemTable other("other");
    other.SetAttachedTo(&t);
    other.Open();

    std::vector<ModelRow> model;  // in the order the rows were added
    auto expected = [&] {
        auto rows = model;
        if (c.compare)
            std::stable_sort(rows.begin(), rows.end(),
                             [&](const ModelRow& a, const ModelRow& b) { return c.compare(a, b) < 0; });
        std::vector<std::string> ids;
        for (const auto& r : rows) ids.push_back(std::to_string(r.id));
        return ids;
    };
    auto at = [&](int id) {
        return std::find_if(model.begin(), model.end(), [&](const ModelRow& r) { return r.id == id; });
    };
    auto fill = [](MemTable& table, const ModelRow& r) {
        table.FieldByName("ID").SetAsInteger(r.id);
        table.FieldByName("Name").SetAsString(r.name);
        table.FieldByName("N").SetAsInteger(r.n);
    };

    const char* names[] = {"a", "B", "b", "A", "c", "abc"};
    std::uint32_t seed = 12345;
    auto next = [&](std::uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    int nextId = 1;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const ModelRow fresh{nextId, names[next(6)], static_cast<int>(next(3))};
        const auto action = model.size() < 5 ? 0u : next(10);
        if (step % 7 == 6) {
            other.Append();
            fill(other, fresh);
            other.Post();
            model.push_back(fresh);
            ++nextId;
        } else if (action < 4) {
            t.Append();
            fill(t, fresh);
            t.Post();
            model.push_back(fresh);
            ++nextId;
        } else {
            t.SetRecNo(static_cast<int>(next(static_cast<std::uint32_t>(model.size()))) + 1);
            const int currentId = t.FieldByName("ID").AsInteger();
            const int recNo = t.RecNo();
            if (action < 6) {
                t.Insert();
                fill(t, fresh);
                t.Post();
                model.insert(at(currentId), fresh);
                ++nextId;
            } else if (action < 8) {
                t.Edit();
                t.FieldByName("Name").SetAsString(fresh.name);
                t.FieldByName("N").SetAsInteger(fresh.n);
                t.Post();
                at(currentId)->name = fresh.name;
                at(currentId)->n = fresh.n;
                ASSERT_EQ(t.FieldByName("ID").AsInteger(), currentId) << "the posted row is current";
            } else {
                t.Delete();
                model.erase(at(currentId));
                ASSERT_EQ(t.RecNo(), std::min(recNo, static_cast<int>(model.size())));
                continue;
            }
        }
        if (action < 6 && step % 7 != 6) {
            ASSERT_EQ(t.FieldByName("ID").AsInteger(), fresh.id) << "the posted row is current";
        }
        ASSERT_EQ(column(t, "ID"), expected());
    }
    // The order kept in place is the one a fresh sort gives.
    const auto kept = column(t, "ID");
    t.SetIndexName("");
    c.setIndex(t);
    EXPECT_EQ(column(t, "ID"), kept);
    EXPECT_EQ(t.RecordCount(), static_cast<int>(model.size()));
    EXPECT_GT(model.size(), 100u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IndexOrder,
    ::testing::Values(
        OrderCase{"CaseInsensitiveName", [](MemTable& t) { t.SetIndexName("ByNameCi"); },
                  [](const ModelRow& a, const ModelRow& b) { return cmp(lower(a.name), lower(b.name)); }},
        OrderCase{"DescendingNumberAndName", [](MemTable& t) { t.SetIndexName("ByNDesc"); },
                  [](const ModelRow& a, const ModelRow& b) {
                      const int byN = cmp(a.n, b.n);
                      return -(byN != 0 ? byN : cmp(a.name, b.name));
                  }},
        OrderCase{"IndexFieldNames", [](MemTable& t) { t.SetIndexFieldNames("N"); },
                  [](const ModelRow& a, const ModelRow& b) { return cmp(a.n, b.n); }},
        OrderCase{"InsertionOrder", [](MemTable& t) { t.SetIndexName(""); }, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemTable, AttachedTablesShareRowsWithTheirOwnCursorAndIndex) {
    MemTable master("master");
    numbers(master);
    MemTable view("view");
    view.SetAttachedTo(&master);
    view.AddIndex("MemID", "ID");
    view.SetEnableIndexes(true);
    view.Open();
    view.SetIndexName("MemID");
    EXPECT_EQ(column(view, "ID"), (std::vector<std::string>{"1", "2", "3"}));
    master.First();
    EXPECT_EQ(master.FieldByName("ID").AsInteger(), 3);  // the master keeps its own order

    // Changes through the view are the master's rows.
    ASSERT_TRUE(view.Locate("ID", Value(std::int64_t{2})));
    view.Delete();
    view.Append();
    view.FieldByName("ID").SetAsInteger(0);
    view.Post();
    EXPECT_EQ(master.RecordCount(), 3);
    EXPECT_EQ(column(master, "ID"), (std::vector<std::string>{"3", "1", "0"}));
    EXPECT_EQ(view.Lookup("ID", {std::int64_t{2}}, "ID"), std::nullopt);

    // The master's cursor stays on its row while the view changes others.
    master.First();
    view.First();
    view.Edit();
    view.FieldByName("Name").SetAsString("zero");
    view.Post();
    EXPECT_EQ(master.FieldByName("ID").AsInteger(), 3);

    view.Close();
    view.SetAttachedTo(nullptr);
    EXPECT_EQ(master.RecordCount(), 3);  // closing a view keeps the shared rows
}

TEST(MemTable, ValueAtFollowsTheCurrentOrderAndMovesAreReported) {
    MemTable t("T");
    t.AddFieldDef("N", FieldType::Integer);
    t.Open();
    for (int n : {3, 1, 2}) {
        t.Append();
        t.FieldByName("N").SetAsInteger(n);
        t.Post();
    }
    int scrolls = 0;
    t.AfterScroll = [&](MemTable&) { ++scrolls; };
    t.AddIndex("ByN", "N");
    t.SetIndexName("ByN");
    EXPECT_EQ(std::get<std::int64_t>(t.ValueAt(1, 0)), 1);
    EXPECT_EQ(std::get<std::int64_t>(t.ValueAt(3, 0)), 3);
    EXPECT_THROW(t.ValueAt(4, 0), MemTableError);
    EXPECT_THROW(t.ValueAt(1, 1), MemTableError);
    EXPECT_EQ(scrolls, 0);
    EXPECT_TRUE(t.Locate("N", Value(std::int64_t(2))));
    EXPECT_FALSE(t.Locate("N", Value(std::int64_t(9))));  // no move, no report
    t.SetRecNo(1);
    t.Next();
    EXPECT_EQ(scrolls, 3);
}

}  // namespace

// A post through a table sharing the rows reaches an edit of the same row: fields the edit did not
// change take the posted values, a field it changed to something else keeps its value and is told
// as a conflict; every table's observers hear of the changed rows, only the posting one of its state.
TEST(MemTable, PostToARowInEditElsewhereMergesAndTellsConflicts) {
    MemTable shown("shown");
    shown.AddFieldDef("ID", FieldType::Integer);
    shown.AddFieldDef("NAME", FieldType::String, 20);
    shown.AddFieldDef("CITY", FieldType::String, 20);
    shown.AddFieldDef("ZIP", FieldType::String, 5);
    shown.Open();
    shown.Append();
    shown.FieldByName("ID").SetAsInteger(1);
    shown.FieldByName("NAME").SetAsString("Anna");
    shown.FieldByName("CITY").SetAsString("Ulm");
    shown.FieldByName("ZIP").SetAsString("89073");
    shown.Post();
    MemTable run("run");
    run.SetAttachedTo(&shown);
    run.Open();

    std::vector<std::string> heard;
    const int id = shown.AddObserver([&](MemTable&, TableEvent e, int field) {
        heard.push_back(std::to_string(static_cast<int>(e)) + (field >= 0 ? ":" + std::to_string(field) : ""));
    });
    shown.Edit();
    const std::uint64_t mark = shown.GetBookmark();
    shown.FieldByName("NAME").SetAsString("Anna Maria");
    shown.FieldByName("ZIP").SetAsString("89075");
    EXPECT_TRUE(shown.FieldModified(1));
    EXPECT_FALSE(shown.FieldModified(2));

    run.Edit();
    run.FieldByName("NAME").SetAsString("Anne");     // changed by both: conflict
    run.FieldByName("CITY").SetAsString("Bonn");     // changed only here: taken
    run.FieldByName("ZIP").SetAsString("89075");     // changed to the same value: no conflict
    heard.clear();
    run.Post();
    EXPECT_EQ(heard, (std::vector<std::string>{"1", "4:1", "0"}));  // buffer taken, conflict on NAME, rows changed
    EXPECT_EQ(shown.State(), DataSetState::Edit);
    EXPECT_EQ(shown.GetBookmark(), mark);
    EXPECT_EQ(shown.FieldByName("NAME").AsString(), "Anna Maria");
    EXPECT_EQ(shown.FieldByName("CITY").AsString(), "Bonn");
    EXPECT_EQ(std::get<std::string>(shown.OldValue(1)), "Anne");  // what the user was told about

    heard.clear();
    shown.Post();
    EXPECT_EQ(heard, (std::vector<std::string>{"3", "2", "0"}));  // update record, state, rows
    EXPECT_EQ(shown.TextAt(1, 1), "Anna Maria");
    EXPECT_EQ(shown.TextAt(1, 2), "Bonn");
    EXPECT_EQ(shown.TextAt(1, 3), "89075");

    // Disabled controls hear nothing but UpdateRecord until enabled again, then one change.
    shown.DisableControls();
    shown.DisableControls();
    heard.clear();
    run.Edit();
    run.FieldByName("CITY").SetAsString("Köln");
    run.Post();
    shown.Append();
    shown.FieldByName("ID").SetAsInteger(2);
    shown.Post();
    shown.EnableControls();
    EXPECT_EQ(heard, std::vector<std::string>{"3"});  // only the post's call for pending text
    shown.EnableControls();
    EXPECT_EQ(heard, (std::vector<std::string>{"3", "0"}));
    shown.EnableControls();  // one too many: nothing
    EXPECT_EQ(heard, (std::vector<std::string>{"3", "0"}));
    shown.Last();
    shown.Delete();
    shown.First();

    // A refusing UpdateRecord observer refuses the post and keeps the edit.
    shown.RemoveObserver(id);
    shown.AddObserver([](MemTable&, TableEvent e, int) {
        if (e == TableEvent::UpdateRecord) throw MemTableError("refused");
    });
    shown.Edit();
    shown.FieldByName("NAME").SetAsString("X");
    EXPECT_THROW(shown.Post(), MemTableError);
    EXPECT_EQ(shown.State(), DataSetState::Edit);
    EXPECT_EQ(shown.TextAt(1, 1), "Anna Maria");
    shown.Cancel();
    EXPECT_TRUE(shown.BookmarkValid(mark));
    shown.Delete();
    EXPECT_FALSE(shown.BookmarkValid(mark));
}
