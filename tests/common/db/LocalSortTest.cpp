/*
 * Tests the local sort of a record list. It covers the per-language weight tables and their letter
 * groups, weighted string comparison with German folding, parsing of sort lines, comparison of
 * mixed field values, and the routines that sort, re-sort or move records. FakeRecords implements
 * SortableRecords over a vector with one-based positions and counts each switch and call. That
 * lets a test check both the resulting order and that every disable, flag and fetch was made or
 * undone. ScaledColumn builds real Field objects over hand-written row buffers for the
 * scaled-number case.
 */
#include "common/db/LocalSort.h"

#include <gtest/gtest.h>

#include "platform/db/DbError.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <set>

using namespace tolva::db;

namespace {

// Short names for the two weighted language drivers and the plain one.
constexpr auto INTL = TLanguageDriver::ldIB_PXW_INTL;
constexpr auto INTL850 = TLanguageDriver::ldIB_PXW_INTL850;
constexpr auto NONE = TLanguageDriver::ldNone;

// ---- Weight tables ----

TEST(SortWeights, BothLanguageTablesArePermutationsOfOneTo255) {
    // Index 0 is left out. Entries 1 to 255 giving 255 distinct weights from 1 to 255 means each
    // table is a permutation.
    for (TLanguageDriver driver : {INTL, INTL850}) {
        const SortWeightTable& table = SortWeights(driver);
        std::set<int> weights(table.begin() + 1, table.end());
        EXPECT_EQ(weights.size(), 255u);
        EXPECT_EQ(*weights.begin(), 1);
        EXPECT_EQ(*weights.rbegin(), 255);
    }
    const SortWeightTable& none = SortWeights(NONE);
    // Without a language driver, each code is its own weight.
    for (int code = 1; code < 256; ++code) EXPECT_EQ(none[static_cast<std::size_t>(code)], code);
}

TEST(SortWeights, LetterRowsAndGroupsAsDocumented) {
    struct Row {
        TLanguageDriver driver;
        unsigned char code;  // Windows-1252
        int weight;
        int group;
    };
    // Plain and accented a share group 2 with lowercase first, and ä and Ä form group 3 of their
    // own. Each following letter pair moves the group on by one, up to z in group 30.
    const Row rows[] = {
        {INTL, 'a', 65, 2},  {INTL, 0xE1, 66, 2}, {INTL, 0xE0, 67, 2}, {INTL, 0xE2, 68, 2},
        {INTL, 0xE3, 69, 2}, {INTL, 'A', 70, 2},  {INTL, 0xC1, 71, 2}, {INTL, 0xC0, 72, 2},
        {INTL, 0xC2, 73, 2}, {INTL, 0xC3, 74, 2}, {INTL, 0xE4, 75, 3}, {INTL, 0xC4, 76, 3},
        {INTL, 'b', 77, 4},  {INTL, 'B', 78, 4},  {INTL, '0', 48, 1},  {INTL, 'z', 173, 30},
        {INTL, 'Z', 174, 30}, {INTL, 0xE5, 175, 31},  // å: a sign, not an a
        {INTL850, 'b', 82, 5}, {INTL850, 'B', 83, 6},   // case is a primary difference there
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "driver " << int(r.driver) << " code " << int(r.code));
        const int weight = SortWeights(r.driver)[r.code];
        EXPECT_EQ(weight, r.weight);
        EXPECT_EQ(SortWeightGroup(weight), r.group);
    }
    // Group 1 runs up to weight 64 and group 2 starts at 65, the weight of a. A weight beyond 255
    // falls into group 31, together with å at 175.
    EXPECT_EQ(SortWeightGroup(0), 1);
    EXPECT_EQ(SortWeightGroup(64), 1);
    EXPECT_EQ(SortWeightGroup(65), 2);
    EXPECT_EQ(SortWeightGroup(174), 30);
    EXPECT_EQ(SortWeightGroup(256 + 0x3A9), 31);
}

TEST(FoldGermanLetters, ReplacesUmlautsAndSharpS) {
    // An umlaut becomes its base letter plus e, keeping the case of that letter, and ß becomes ss.
    // Other accented letters such as å and é are left alone.
    EXPECT_EQ(FoldGermanLetters("Straße Äpfel Öl Übel müde Größe"), "Strasse Aepfel Oel Uebel muede Groesse");
    EXPECT_EQ(FoldGermanLetters("Åbo é"), "Åbo é");
}

// ---- String order ----

TEST(CompareStringsWeighted, OrdersAsDocumented) {
    struct Case {
        const char* a;
        const char* b;
        TLanguageDriver driver;
        int expected;
    };
    // Folding comes first, so Öl is compared as Oel: against Obst, b before e gives -1, and
    // against Oz, e before z gives -1. Groups decide before case. Only at equal length does the
    // first case or accent difference break a tie, lowercase first because a weighs 65 and A
    // weighs 70, so Ab against abc is decided by length alone. Under INTL, b and B share a group,
    // so bab against Ba is bab against ba and the longer wins. Under 850, b at 82 before B at 83
    // decides at once.
    const Case cases[] = {
        // case and accents break ties only between equal lengths, the first difference standing
        {"ab", "Ab", INTL, -1},
        {"Ab", "ab", INTL, 1},
        {"Ab", "abc", INTL, -1},
        {"aB", "Ab", INTL, -1},
        {"Ab", "aB", INTL, 1},
        {"á", "A", INTL, -1},
        {"Ab", "áb", INTL, 1},
        {"ab", "ab", INTL, 0},
        {"", "", INTL, 0},
        {"", "a", INTL, -1},
        {"Mai", "Mais", INTL, -1},
        // letters order by group before case
        {"B", "a", INTL, 1},
        {"Abend", "apfel", INTL, -1},
        // umlauts and ß fold to two letters
        {"Müller", "Mueller", INTL, 0},
        {"Straße", "Strasse", INTL, 0},
        {"Öl", "Oel", INTL, 0},
        {"Obst", "Öl", INTL, -1},
        {"Öl", "Opa", INTL, -1},
        {"Öl", "Oz", INTL, -1},
        {"Öl", "öl", INTL, 1},
        {"Ärger", "Apfel", INTL, -1},  // Ae... before Ap...
        // digits, punctuation and signs decide at once by weight
        {"1", "a", INTL, -1},
        {"a1", "A2", INTL, -1},
        {"a2", "A1", INTL, 1},
        {"a-b", "a b", INTL, 1},
        {"Z", "å", INTL, -1},
        // 850 cuts b and B into two groups: case is no tie-break there
        {"bab", "Ba", INTL, 1},
        {"bab", "Ba", INTL850, -1},
        {"ab", "Ab", INTL850, -1},
        // without a language driver nothing is folded
        {"Müller", "Mueller", NONE, 1},
        // characters outside Windows-1252 come after all others, by code point
        {"Ω", "z", INTL, 1},
        {"Ω", "€", INTL, 1},
        {"Ω", "Ж", INTL, -1},
        {"Ωa", "Ωb", INTL, -1},
    };
    // Each case is also checked with its operands swapped, which holds only if results are exactly
    // -1, 0 or 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b << " driver " << int(c.driver));
        EXPECT_EQ(CompareStringsWeighted(c.a, c.b, c.driver), c.expected);
        EXPECT_EQ(CompareStringsWeighted(c.b, c.a, c.driver), -c.expected);
    }
}

// A sort needs a consistent order: check every pair and triple of short strings.
TEST(CompareStringsWeighted, IsAntisymmetricAndTransitiveOnAllShortStrings) {
    // Seven symbols covering both cases, a digit, å and ä give 1 + 7 + 49 + 343 = 400 strings of
    // length 0 to 3.
    const std::vector<std::string> alphabet = {"a", "A", "b", "B", "1", "Å", "ä"};
    std::vector<std::string> strings = {""};
    // Each pass extends only the strings added by the pass before, the range from the old start up
    // to the old size.
    for (std::size_t from = 0, length = 1; length <= 3; ++length) {
        const std::size_t to = strings.size();
        for (std::size_t i = from; i < to; ++i)
            for (const std::string& c : alphabet) strings.push_back(strings[i] + c);
        from = to;
    }
    ASSERT_EQ(strings.size(), 400u);
    for (TLanguageDriver driver : {INTL, INTL850, NONE}) {
        SCOPED_TRACE(int(driver));
        const std::size_t n = strings.size();
        // Every result is stored once as a signed char, so the triple loop reads a 400 by 400
        // matrix of 160000 entries instead of comparing again.
        std::vector<signed char> m(n * n);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                m[i * n + j] = static_cast<signed char>(CompareStringsWeighted(strings[i], strings[j], driver));
        int failures = 0;
        // The failure count is capped, so a broken order ends the loops after a few reports
        // instead of thousands.
        for (std::size_t i = 0; i < n && failures < 5; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                if (m[i * n + j] != -m[j * n + i] && ++failures < 5)
                    ADD_FAILURE() << "not antisymmetric: " << strings[i] << " / " << strings[j];
                // Only pairs with i <= j go on to the triple check, and within it only k with j <=
                // k.
                if (m[i * n + j] > 0) continue;
                for (std::size_t k = 0; k < n; ++k) {
                    if (m[j * n + k] > 0) continue;
                    // i <= j <= k: i <= k, and strictly when either step is strict
                    const int expectedMax = (m[i * n + j] < 0 || m[j * n + k] < 0) ? -1 : 0;
                    if (m[i * n + k] > expectedMax && ++failures < 5)
                        ADD_FAILURE() << "not transitive: " << strings[i] << " / " << strings[j] << " / "
                                      << strings[k];
                }
            }
        EXPECT_EQ(failures, 0);
    }
}

// ---- Sort lines ----

TEST(ParseSortLine, SplitsAtCommaSemicolonAndColonOnly) {
    struct Case {
        const char* line;
        std::optional<SortField> expected;
    };
    // The first non-empty piece, trimmed and upper-cased, is the field name. Only a second piece
    // equal to ASC in any case makes the field ascending; anything else, including no second
    // piece, is descending. Further pieces are ignored, and a line with no non-empty piece gives
    // no field.
    const Case cases[] = {
        {"NAME", SortField{"NAME", false}},
        {"name;asc", SortField{"NAME", true}},
        {"NAME,ASC", SortField{"NAME", true}},
        {"NAME:ASC", SortField{"NAME", true}},
        {"NAME;;,ASC", SortField{"NAME", true}},
        {";NAME;ASC", SortField{"NAME", true}},
        {" name ; asc ", SortField{"NAME", true}},
        {"NAME;DESC", SortField{"NAME", false}},
        {"NAME;ASCENDING", SortField{"NAME", false}},
        {"NAME;", SortField{"NAME", false}},
        {"NAME;ASC;DESC", SortField{"NAME", true}},
        {"NAME ASC", SortField{"NAME ASC", false}},  // a space does not split
        {"öl;asc", SortField{"ÖL", true}},
        {"", std::nullopt},
        {";;", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ParseSortLine(c.line), c.expected);
    }
    // ParseSortFields drops lines that parse to nothing and keeps the others in their order.
    EXPECT_EQ(ParseSortFields({"B;ASC", "", "a"}), (SortInfo{{"B", true}, {"A", false}}));
}

// ---- Value comparison ----

TEST(CompareValues, NullsNumbersDatesAndStrings) {
    const Date day{2024, 3, 1};
    struct Case {
        FieldValue a;
        FieldValue b;
        TLanguageDriver driver;
        int expected;
    };
    // DecimalValue is a mantissa and a power-of-ten exponent. For example, {1250, -2} is 12.50,
    // which is above the integer 12 and equal to {125, -1}. The two eighteen-digit mantissas
    // differ by one, below what a double can tell apart at that size, so they must be compared
    // exactly. A date equals a timestamp at midnight, and null comes before every kind.
    const Case cases[] = {
        {std::monostate{}, std::monostate{}, INTL, 0},
        {std::monostate{}, std::int64_t{-5}, INTL, -1},
        {std::monostate{}, std::string{}, INTL, -1},
        {std::int64_t{2}, 2.5, NONE, -1},
        {DecimalValue{1250, -2}, std::int64_t{12}, NONE, 1},
        {DecimalValue{125, -1}, DecimalValue{1250, -2}, NONE, 0},
        {DecimalValue{-1250, -2}, DecimalValue{-125, -2}, NONE, -1},
        // beyond a double's precision
        {DecimalValue{123456789012345678, -2}, DecimalValue{123456789012345679, -2}, NONE, -1},
        {false, true, NONE, -1},
        {day, Timestamp{day, {}}, NONE, 0},
        {day, Timestamp{day, {0, 0, 0, 1}}, NONE, -1},
        {Timestamp{{2024, 2, 29}, {23, 0, 0, 0}}, day, NONE, -1},
        {Time{10, 0, 0, 0}, Time{9, 59, 59, 999}, NONE, 1},
        {std::string("ab"), std::string("Ab"), INTL, -1},
        {std::string("ab"), std::string("Ab"), NONE, 1},  // code point order
        {std::string("Müller"), std::string("Mueller"), INTL, 0},
        {std::string("1"), std::int64_t{9}, INTL, 1},  // kinds that differ order by kind
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(CompareValues(cases[i].a, cases[i].b, cases[i].driver), cases[i].expected);
        EXPECT_EQ(CompareValues(cases[i].b, cases[i].a, cases[i].driver), -cases[i].expected);
    }
    // Parameters of different integer widths become equal field values.
    EXPECT_EQ(CompareValues(FieldValueOf(ParamValue(std::int32_t{7})), FieldValueOf(ParamValue(std::int64_t{7})), NONE),
              0);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(FieldValueOf(ParamValue())));
}

// Scaled columns read back as exact text; compared as text 10.00 would sort before 9.50.
class ScaledColumn : private detail::BlobSource {
public:
    // Describes one nullable 64-bit integer column with the given decimal scale: the value sits at
    // byte 0 and a 16-bit null flag at byte 8.
    explicit ScaledColumn(int scale)
    {
        column_.type = sqltype::Int64;
        column_.scale = scale;
        column_.length = 8;
        column_.offset = 0;
        column_.nullOffset = 8;
    }
    // Each call adds its own 16-byte row, where a flag of -1 marks null. The Field points into
    // that row's buffer, which stays in place when rows_ grows because moving an inner vector
    // keeps its storage.
    Field field(std::int64_t value, bool null = false)
    {
        auto& row = rows_.emplace_back(16, 0);
        std::memcpy(row.data(), &value, sizeof value);
        const std::int16_t flag = null ? -1 : 0;
        std::memcpy(row.data() + 8, &flag, sizeof flag);
        return Field(column_, 0, row.data(), *this);
    }

private:
    // The class derives from BlobSource only so that each Field can be handed one; an integer
    // column has no blob bytes to give.
    std::string blobBytes(int, const unsigned char*) const override { return {}; }
    Column column_;
    std::vector<std::vector<unsigned char>> rows_;
};

TEST(CompareFieldValues, ScaledNumbersCompareByValue) {
    // At scale -2, 1000 is 10.00, 950 is 9.50 and -5 is -0.05.
    ScaledColumn price(-2);
    const Field ten = price.field(1000);
    const Field nineHalf = price.field(950);
    const Field minus = price.field(-5);
    const Field null = price.field(0, true);
    EXPECT_EQ(CompareFieldValues(ten, nineHalf, INTL), 1);
    EXPECT_EQ(CompareFieldValues(minus, nineHalf, INTL), -1);
    EXPECT_EQ(CompareFieldValues(null, minus, INTL), -1);
    // A scaled field reads back as a value equal to the integer 10.
    EXPECT_EQ(CompareValues(FieldValueOf(ten), FieldValue(std::int64_t{10}), NONE), 0);
}

// ---- The record list ----

// A vector-backed record list. The cursor is a position: moving an entry leaves it where it was.
class FakeRecords : public SortableRecords {
public:
    struct Record {
        int id;
        std::vector<FieldValue> values;
    };

    std::vector<std::string> fieldNames = {"NAME", "N"};
    std::vector<Record> records;
    std::vector<Record> unfetched;  // arrive with FetchAll
    // One-based position of the current record; it is 0 only when the list is empty.
    int cur = 0;
    TLanguageDriver driver = INTL;

    // The defaults describe an open, sorted set that allows sorting, keeps sorting after edits,
    // does not fetch all rows on its own and has not fetched everything yet.
    bool active = true, sorted = true, allowSortProcedure = true, enableSorting = true;
    bool keepSorting = true, fetchAllOption = false, allFetched = false, applyingRemote = false;
    bool sortFieldChanged = true, sorting = false, allowScrollEvents = true, dataEventsEnabled = true;
    std::vector<std::string> sortFields;
    std::optional<SortInfo> sortInfo;
    // Nesting counts: any routine that disables controls or scroll events must bring them back to
    // the count it found.
    int controlsDisabled = 0;
    int scrollEventsDisabled = 0;
    int fetchAllCalls = 0, closeOpenCalls = 0, resyncCalls = 0;
    // Records Sorting as seen inside ReorderRecords, proving the flag is raised while the records
    // are reordered.
    bool sortingSeenDuringReorder = false;

    bool Active() const override { return active; }
    bool Sorted() const override { return sorted; }
    const std::vector<std::string>& SortFields() const override { return sortFields; }
    bool AllowSortProcedure() const override { return allowSortProcedure; }
    bool EnableSorting() const override { return enableSorting; }
    bool KeepSortingOption() const override { return keepSorting; }
    bool FetchAllOption() const override { return fetchAllOption; }
    bool AllFetched() const override { return allFetched; }
    bool ApplyingRemote() const override { return applyingRemote; }
    void SetSortFieldChanged(bool value) override { sortFieldChanged = value; }
    bool Sorting() const override { return sorting; }
    void SetSorting(bool value) override { sorting = value; }
    const std::optional<SortInfo>& SortInformation() const override { return sortInfo; }
    void SetSortInformation(std::optional<SortInfo> info) override { sortInfo = std::move(info); }
    bool AllowScrollEvents() const override { return allowScrollEvents; }
    void SetAllowScrollEvents(bool value) override { allowScrollEvents = value; }
    bool DataEventsEnabled() const override { return dataEventsEnabled; }
    void SetDataEventsEnabled(bool value) override { dataEventsEnabled = value; }
    bool ControlsDisabled() const override { return controlsDisabled > 0; }
    void DisableControls() override { ++controlsDisabled; }
    void EnableControls() override
    {
        // The count never drops below zero, so one enable more than there were disables leaves it
        // at zero.
        if (controlsDisabled > 0) --controlsDisabled;
    }
    void DisableScrollEvents() override { ++scrollEventsDisabled; }
    void EnableScrollEvents() override { --scrollEventsDisabled; }

    int RecordCount() const override { return static_cast<int>(records.size()); }
    // Appends the rows waiting in unfetched and marks everything as fetched.
    void FetchAll() override
    {
        ++fetchAllCalls;
        records.insert(records.end(), unfetched.begin(), unfetched.end());
        unfetched.clear();
        allFetched = true;
    }
    void CloseOpen() override { ++closeOpenCalls; }
    int RecNo() const override { return cur; }
    void SetRecNo(int recNo) override
    {
        // A position outside 1 to RecordCount fails the test and leaves the cursor unchanged.
        ASSERT_GE(recNo, 1);
        ASSERT_LE(recNo, RecordCount());
        cur = recNo;
    }
    std::optional<int> FindSortField(const std::string& name) const override
    {
        // Exact match only; the parser upper-cases sort lines, and these names are upper case
        // already.
        const auto it = std::find(fieldNames.begin(), fieldNames.end(), name);
        if (it == fieldNames.end()) return std::nullopt;
        return static_cast<int>(it - fieldNames.begin());
    }
    int CompareRecordValues(int a, int b, int field) const override
    {
        // a and b are one-based positions; field is an index into fieldNames, 0 for NAME and 1 for
        // N.
        return CompareValues(at(a).values[static_cast<std::size_t>(field)], at(b).values[static_cast<std::size_t>(field)],
                             driver);
    }
    // order lists, for each new position, the old position whose record goes there.
    void ReorderRecords(const std::vector<int>& order) override
    {
        sortingSeenDuringReorder = sorting;
        std::vector<Record> next;
        for (int pos : order) next.push_back(at(pos));
        records = std::move(next);
    }
    void MoveEntry(int from, int to) override
    {
        // The entry is taken out first, so to counts positions in the shortened list. The cursor
        // is left where it was.
        Record moved = at(from);
        records.erase(records.begin() + (from - 1));
        records.insert(records.begin() + (to - 1), std::move(moved));
    }
    void Resync() override { ++resyncCalls; }

    // One-based access; at throws on a position outside the list.
    const Record& at(int pos) const { return records.at(static_cast<std::size_t>(pos - 1)); }
    int currentId() const { return cur > 0 ? at(cur).id : -1; }
    std::vector<int> ids() const
    {
        std::vector<int> out;
        for (const Record& r : records) out.push_back(r.id);
        return out;
    }
    // Records with ids 1.. and one value per field, in the given order.
    void fill(const std::vector<std::vector<FieldValue>>& rows)
    {
        records.clear();
        for (std::size_t i = 0; i < rows.size(); ++i) records.push_back({static_cast<int>(i) + 1, rows[i]});
        // The first record becomes current, or none when the list is empty.
        cur = records.empty() ? 0 : 1;
    }
    void fillNumbers(const std::vector<std::int64_t>& numbers)
    {
        std::vector<std::vector<FieldValue>> rows;
        // An empty name in field 0 and the number in field 1.
        for (std::int64_t n : numbers) rows.push_back({std::string{}, n});
        fill(rows);
    }
    std::vector<std::int64_t> numbers() const
    {
        std::vector<std::int64_t> out;
        for (const Record& r : records) out.push_back(std::get<std::int64_t>(r.values[1]));
        return out;
    }
};

// ---- SortBySortFields ----

TEST(SortBySortFields, SortsStablyByTheLinesAndKeepsTheCurrentRecord) {
    FakeRecords f;
    f.fill({
        {std::string("Zander"), std::int64_t{1}},   // 1
        {std::string("Öl"), std::int64_t{2}},       // 2
        {std::string("Mueller"), std::int64_t{3}},  // 3
        {std::string("Obst"), std::int64_t{4}},     // 4
        {std::string("Müller"), std::int64_t{5}},   // 5 equal to 3 after folding: stays after it
        {std::string("Opa"), std::int64_t{6}},      // 6
        {std::string("abend"), std::int64_t{7}},    // 7
    });
    f.cur = 4;
    f.sortFields = {"name;asc"};
    // Folded, the names read Zander, Oel, Mueller, Obst, Mueller, Opa, abend. Ascending, that
    // gives abend, Mueller (3), Mueller (5, kept after 3), Obst, Oel, Opa, Zander, and the cursor
    // follows record 4 to its new place.
    SortBySortFields(f);
    EXPECT_EQ(f.ids(), (std::vector<int>{7, 3, 5, 4, 2, 6, 1}));
    // Every switch ends where it started. With FetchAllOption off, the remaining rows were fetched
    // once before the sort.
    EXPECT_EQ(f.currentId(), 4);
    EXPECT_EQ(f.sortInfo, (SortInfo{{"NAME", true}}));
    EXPECT_TRUE(f.sortingSeenDuringReorder);
    EXPECT_FALSE(f.sorting);
    EXPECT_EQ(f.controlsDisabled, 0);
    EXPECT_EQ(f.scrollEventsDisabled, 0);
    EXPECT_EQ(f.fetchAllCalls, 1);

    // descending by the first line, then ascending by the second
    f.fill({{std::string("a"), std::int64_t{3}},
            {std::string("b"), std::int64_t{1}},
            {std::string("a"), std::int64_t{1}},
            {std::string("b"), std::int64_t{1}}});
    // NAME has no ASC, so it sorts descending and the b rows come first. Rows 2 and 4 tie on both
    // keys and keep their order; among the a rows, N 1 (row 3) comes before N 3 (row 1).
    f.sortFields = {"NAME", "N:ASC"};
    SortBySortFields(f);
    EXPECT_EQ(f.ids(), (std::vector<int>{2, 4, 3, 1}));
}

TEST(SortBySortFields, EqualKeysKeepTheirOrderInALongList) {
    FakeRecords f;
    std::vector<std::int64_t> numbers;
    // (i * 7) % 3 repeats 0, 1, 2, so each value appears 20 times among the 60 records.
    for (int i = 0; i < 60; ++i) numbers.push_back((i * 7) % 3);
    f.fillNumbers(numbers);
    f.sortFields = {"N;ASC"};
    SortBySortFields(f);
    const std::vector<std::int64_t> sorted = f.numbers();
    const std::vector<int> ids = f.ids();
    // Ids were given in input order, so equal numbers must appear with rising ids.
    for (std::size_t i = 1; i < ids.size(); ++i)
        EXPECT_TRUE(sorted[i - 1] < sorted[i] || (sorted[i - 1] == sorted[i] && ids[i - 1] < ids[i])) << "at " << i;
}

// Decimals of different scales and integers in one field order by amount, in both directions; a
// scale taken with the wrong sign would put 12.4999 far above 13.
TEST(SortBySortFields, DecimalsOfDifferentScalesAndIntegersSortByAmount) {
    FakeRecords f;
    f.fill({
        {std::string{}, DecimalValue{124999, -4}},  // 1: 12.4999
        {std::string{}, std::int64_t{12}},          // 2
        {std::string{}, DecimalValue{1250, -2}},    // 3: 12.50
        {std::string{}, DecimalValue{-1, -2}},      // 4: -0.01
        {std::string{}, DecimalValue{125000, -4}},  // 5: 12.5000, equal to 3
        {std::string{}, std::int64_t{13}},          // 6
        {std::string{}, DecimalValue{1, -4}},       // 7: 0.0001
    });
    f.sortFields = {"N;ASC"};
    SortBySortFields(f);
    // Ascending: -0.01, 0.0001, 12, 12.4999, 12.50, 12.5000, 13. Records 3 and 5 are equal and
    // keep their order.
    EXPECT_EQ(f.ids(), (std::vector<int>{4, 7, 2, 1, 3, 5, 6}));
    f.sortFields = {"N"};
    SortBySortFields(f);
    // Descending keeps 3 before 5 as well, because the sort is stable in both directions.
    EXPECT_EQ(f.ids(), (std::vector<int>{6, 3, 5, 1, 2, 7, 4}));
}

TEST(SortBySortFields, FetchesTheRestFirstUnlessAllAreThere) {
    FakeRecords f;
    f.fillNumbers({30, 10});
    // Record 9 stays in unfetched until FetchAll runs.
    f.unfetched = {{9, {std::string{}, std::int64_t{20}}}};
    f.sortFields = {"N;ASC"};
    SortBySortFields(f);
    EXPECT_EQ(f.numbers(), (std::vector<std::int64_t>{10, 20, 30}));

    FakeRecords g;
    g.fillNumbers({30, 10});
    g.unfetched = {{9, {std::string{}, std::int64_t{20}}}};
    // With FetchAllOption set no fetch is made, and only the two loaded records are sorted.
    g.fetchAllOption = true;
    g.sortFields = {"N;ASC"};
    SortBySortFields(g);
    EXPECT_EQ(g.fetchAllCalls, 0);
    EXPECT_EQ(g.numbers(), (std::vector<std::int64_t>{10, 30}));
}

TEST(SortBySortFields, UnknownSortFieldIsAnErrorAndChangesNothing) {
    FakeRecords f;
    f.fillNumbers({3, 1, 2});
    // A space does not split the line, so it names a field N ASC that does not exist.
    f.sortFields = {"N ASC"};
    EXPECT_THROW(SortBySortFields(f), DbUsageError);
    // The error leaves the order, the sort information and every switch as they were.
    EXPECT_EQ(f.numbers(), (std::vector<std::int64_t>{3, 1, 2}));
    EXPECT_FALSE(f.sortInfo.has_value());
    EXPECT_EQ(f.controlsDisabled, 0);
    EXPECT_EQ(f.scrollEventsDisabled, 0);
    EXPECT_FALSE(f.sorting);
}

TEST(SortBySortFields, RunsOnlyWhenAllowedAndReopensWithoutSortLines) {
    struct Case {
        const char* what;
        void (*setup)(FakeRecords&);
        bool sorts;
        int reopens;
    };
    // An inactive set, a refused sort procedure or a sort already running means nothing happens.
    // Not sorted, or no sort lines, means the set is closed and opened once instead of sorted.
    const Case cases[] = {
        {"inactive", [](FakeRecords& f) { f.active = false; }, false, 0},
        {"sort procedure not allowed", [](FakeRecords& f) { f.allowSortProcedure = false; }, false, 0},
        {"already sorting", [](FakeRecords& f) { f.sorting = true; }, false, 0},
        {"not sorted", [](FakeRecords& f) { f.sorted = false; }, false, 1},
        {"no sort lines", [](FakeRecords& f) { f.sortFields.clear(); }, false, 1},
        {"sorted with lines", [](FakeRecords&) {}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRecords f;
        f.fillNumbers({2, 1});
        f.sortFields = {"N;ASC"};
        c.setup(f);
        SortBySortFields(f);
        EXPECT_EQ(f.numbers(), (c.sorts ? std::vector<std::int64_t>{1, 2} : std::vector<std::int64_t>{2, 1}));
        EXPECT_EQ(f.closeOpenCalls, c.reopens);
    }
}

TEST(SortBySortFields, SortedSetterAndSortFieldsNotice) {
    FakeRecords f;
    f.fillNumbers({2, 1});
    f.sorted = true;  // Sorted set to True while SortFields is empty: nothing happens
    // The second argument is the value Sorted had before the change.
    SortedChanged(f, false);
    EXPECT_EQ(f.closeOpenCalls, 0);
    EXPECT_FALSE(f.sortInfo.has_value());

    f.sortFields = {"N;ASC"};  // filling SortFields then sorts at once
    SortFieldsChanged(f);
    EXPECT_EQ(f.numbers(), (std::vector<std::int64_t>{1, 2}));

    f.sortFields = {"N"};
    f.sorted = false;  // a change of SortFields without Sorted does nothing
    SortFieldsChanged(f);
    EXPECT_EQ(f.numbers(), (std::vector<std::int64_t>{1, 2}));
    SortedChanged(f, true);  // Sorted set to False: the records stay as they are
    EXPECT_EQ(f.closeOpenCalls, 0);
    f.sorted = true;
    SortedChanged(f, true);  // unchanged True: no sort
    EXPECT_EQ(f.numbers(), (std::vector<std::int64_t>{1, 2}));
    // From False to True with the line N gives a descending sort, so 2 comes before 1.
    SortedChanged(f, false);
    EXPECT_EQ(f.numbers(), (std::vector<std::int64_t>{2, 1}));
}

TEST(SortAfterOpen, SortsAndGoesToTheFirstRecord) {
    FakeRecords f;
    f.fillNumbers({3, 1, 2});
    f.cur = 2;
    f.sortFields = {"N;ASC"};
    f.sorting = true;  // a stale flag from before the open
    SortAfterOpen(f);
    EXPECT_EQ(f.numbers(), (std::vector<std::int64_t>{1, 2, 3}));
    // After the sort the first record is current, not the one that was current before.
    EXPECT_EQ(f.cur, 1);
    EXPECT_EQ(f.controlsDisabled, 0);

    FakeRecords g;
    g.fillNumbers({3, 1, 2});
    g.sortFields = {"N;ASC"};
    g.enableSorting = false;
    SortAfterOpen(g);
    // With EnableSorting off, the records keep the order they were opened in.
    EXPECT_EQ(g.numbers(), (std::vector<std::int64_t>{3, 1, 2}));
}

// ---- ResortCurrentRecord ----

TEST(ResortCurrentRecord, MovesTheChangedRecordToItsPlaceAndStaysOnIt) {
    struct Case {
        const char* what;
        std::vector<std::int64_t> numbers;  // sorted by the sort line, before the change
        const char* line;
        int current;
        std::int64_t newValue;
    };
    const Case cases[] = {
        {"to the end", {10, 20, 30, 40, 50}, "N;ASC", 2, 60},
        {"to the start", {10, 20, 30, 40, 50}, "N;ASC", 4, 5},
        {"one further down", {10, 20, 30, 40, 50}, "N;ASC", 2, 35},
        {"one further up", {10, 20, 30, 40, 50}, "N;ASC", 4, 25},
        {"far down", {10, 20, 30, 40, 50}, "N;ASC", 1, 45},
        {"far up", {10, 20, 30, 40, 50}, "N;ASC", 5, 15},
        {"nowhere, middle", {10, 20, 30, 40, 50}, "N;ASC", 3, 33},
        {"nowhere, first", {10, 20, 30, 40, 50}, "N;ASC", 1, 15},
        {"nowhere, last", {10, 20, 30, 40, 50}, "N;ASC", 5, 45},
        {"first to the end", {10, 20, 30, 40, 50}, "N;ASC", 1, 99},
        {"last to the start", {10, 20, 30, 40, 50}, "N;ASC", 5, 1},
        {"onto an equal value above", {10, 20, 30, 40, 50}, "N;ASC", 5, 20},
        {"onto an equal value below", {10, 20, 30, 40, 50}, "N;ASC", 1, 40},
        {"only record", {10}, "N;ASC", 1, 99},
        {"two records swap", {10, 20}, "N;ASC", 1, 30},
        {"descending, to the end", {50, 40, 30, 20, 10}, "N", 2, 5},
        {"descending, to the start", {50, 40, 30, 20, 10}, "N", 4, 60},
        {"descending, one further down", {50, 40, 30, 20, 10}, "N", 2, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRecords f;
        f.fillNumbers(c.numbers);
        f.sortFields = {c.line};
        f.cur = c.current;
        const int movedId = f.currentId();
        // The current record's number is changed in place. The others stay sorted, so one move
        // must restore the order.
        f.records[static_cast<std::size_t>(c.current - 1)].values[1] = c.newValue;

        // Neither re-enable nor force is asked for; the re-sort runs because the set is sorted and
        // KeepSortingOption is on.
        ResortCurrentRecord(f, false, false);

        // The expected order is the result's own numbers sorted, so the check holds whichever of
        // two equal values ends up first.
        std::vector<std::int64_t> expected = f.numbers();
        std::stable_sort(expected.begin(), expected.end());
        if (std::string(c.line) == "N") std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(f.numbers(), expected);
        EXPECT_EQ(f.currentId(), movedId);
        // With no sort information in force, it is taken from the sort lines.
        EXPECT_EQ(f.sortInfo, ParseSortFields({c.line}));
    }
}

TEST(ResortCurrentRecord, NullSortsFirstAscendingAndLastDescending) {
    for (const char* line : {"N;ASC", "N"}) {
        SCOPED_TRACE(line);
        const bool ascending = std::string(line) == "N;ASC";
        FakeRecords f;
        // Ascending, record 3 turns null and goes to the front, giving 3, 1, 2. Descending, record
        // 1 turns null and goes to the end, giving 2, 3, 1.
        f.fill({{std::string{}, std::int64_t{ascending ? 10 : 30}},
                {std::string{}, std::int64_t{20}},
                {std::string{}, std::int64_t{ascending ? 30 : 10}}});
        f.sortFields = {line};
        f.cur = ascending ? 3 : 1;
        const int movedId = f.currentId();
        f.records[static_cast<std::size_t>(f.cur - 1)].values[1] = std::monostate{};
        ResortCurrentRecord(f, false, false);
        EXPECT_EQ(f.ids(), ascending ? (std::vector<int>{3, 1, 2}) : (std::vector<int>{2, 3, 1}));
        EXPECT_EQ(f.currentId(), movedId);
    }
}

TEST(ResortCurrentRecord, RestoresTheSwitchesItTurnedOff) {
    struct Case {
        bool allowScrollEvents;
        bool dataEvents;
        int controlsDisabledBefore;
        bool reenableControls;
        bool applyingRemote;
        int controlsDisabledAfter;
    };
    const Case cases[] = {
        {true, true, 0, false, false, 0},
        {false, true, 0, false, false, 0},  // a deliberate False survives
        {true, false, 0, false, false, 0},
        {true, true, 1, false, false, 1},  // the caller's disabling stays
        {true, true, 1, true, false, 0},   // unless the caller asks to re-enable
        {true, true, 0, false, true, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        FakeRecords f;
        f.fillNumbers({10, 20, 30});
        f.sortFields = {"N;ASC"};
        f.cur = 1;
        f.records[0].values[1] = std::int64_t{99};
        f.allowScrollEvents = c.allowScrollEvents;
        f.dataEventsEnabled = c.dataEvents;
        f.controlsDisabled = c.controlsDisabledBefore;
        f.applyingRemote = c.applyingRemote;
        // Set before the call so the test sees whether the routine clears it; it must end equal to
        // ApplyingRemote.
        f.sortFieldChanged = true;
        ResortCurrentRecord(f, c.reenableControls, false);
        EXPECT_EQ(f.numbers(), (std::vector<std::int64_t>{20, 30, 99}));
        EXPECT_EQ(f.allowScrollEvents, c.allowScrollEvents);
        EXPECT_EQ(f.dataEventsEnabled, c.dataEvents);
        // When re-enabling is asked for, the controls end one step below the caller's count, so 1
        // becomes 0.
        EXPECT_EQ(f.controlsDisabled, c.controlsDisabledAfter);
        EXPECT_EQ(f.sortFieldChanged, c.applyingRemote);
    }
}

TEST(ResortCurrentRecord, AppliesOnlyWithForceOrKeptSorting) {
    struct Case {
        const char* what;
        bool sorted;
        bool keepSorting;
        bool force;
        bool hasLines;
        bool moves;
    };
    // The record moves when Sorted and KeepSortingOption are both on, or when forced; the forced
    // case without sort lines does not move. When nothing moves, the sort information preset below
    // is cleared.
    const Case cases[] = {
        {"sorted, kept sorting", true, true, false, true, true},
        {"sorted without kept sorting", true, false, false, true, false},
        {"not sorted", false, true, false, true, false},
        {"forced, not sorted", false, false, true, true, true},
        {"forced without sort lines", true, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRecords f;
        f.fillNumbers({10, 20, 30});
        f.sorted = c.sorted;
        f.keepSorting = c.keepSorting;
        if (c.hasLines) f.sortFields = {"N;ASC"};
        f.sortInfo = SortInfo{{"N", true}};
        f.records[0].values[1] = std::int64_t{99};
        ResortCurrentRecord(f, false, c.force);
        const std::vector<std::int64_t> expected =
            c.moves ? std::vector<std::int64_t>{20, 30, 99} : std::vector<std::int64_t>{99, 20, 30};
        EXPECT_EQ(f.numbers(), expected);
        EXPECT_EQ(f.sortInfo.has_value(), c.moves);
    }
}

TEST(ResortCurrentRecord, UsesTheKeptSortInformationAndRestoresSwitchesOnError) {
    FakeRecords f;
    f.fillNumbers({10, 20, 30});
    f.sortFields = {"N;ASC"};
    f.sortInfo = SortInfo{{"N", false}};  // the sort information in force wins over the lines
    // fill replaces the rows set just above with 30, 20, 10, which is already descending.
    f.fill({{std::string{}, std::int64_t{30}}, {std::string{}, std::int64_t{20}}, {std::string{}, std::int64_t{10}}});
    f.cur = 3;
    f.records[2].values[1] = std::int64_t{99};
    // Under the descending information in force, 99 goes to the front, and record 3 stays current.
    ResortCurrentRecord(f, false, false);
    EXPECT_EQ(f.numbers(), (std::vector<std::int64_t>{99, 30, 20}));
    EXPECT_EQ(f.currentId(), 3);

    f.sortInfo = SortInfo{{"MISSING", true}};
    // Scroll events were off before the failing call and must stay off; data events and controls
    // must come back as they were.
    f.allowScrollEvents = false;
    EXPECT_THROW(ResortCurrentRecord(f, false, false), DbUsageError);
    EXPECT_FALSE(f.allowScrollEvents);
    EXPECT_TRUE(f.dataEventsEnabled);
    EXPECT_EQ(f.controlsDisabled, 0);
}

// ---- MoveRecord ----

TEST(MoveRecord, MovesTheEntryAndCorrectsTheCurrentRecordAgainstRefPos) {
    struct Case {
        int from;
        int to;
        int refPos;
        int cursor;
        std::vector<int> ids;
        int cursorAfter;
    };
    const Case cases[] = {
        // RefPos -1: no correction, the cursor keeps its position
        {2, 4, -1, 3, {1, 3, 4, 2, 5}, 3},
        // RefPos at or before the cursor, cursor at or after RefPos: one back
        {2, 4, 2, 4, {1, 3, 4, 2, 5}, 3},
        {2, 4, 4, 4, {1, 3, 4, 2, 5}, 3},
        {4, 1, 1, 1, {4, 1, 2, 3, 5}, 1},  // never before the first record
        // RefPos after the cursor: one on
        {4, 1, 4, 1, {4, 1, 2, 3, 5}, 2},
        {5, 3, 5, 3, {1, 2, 5, 3, 4}, 4},
        {4, 5, 5, 5, {1, 2, 3, 5, 4}, 4},
        // to below 1 counts as 1, beyond the records as the last
        {3, 0, -1, 1, {3, 1, 2, 4, 5}, 1},
        {2, 99, -1, 1, {1, 3, 4, 5, 2}, 1},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        FakeRecords f;
        f.fillNumbers({1, 2, 3, 4, 5});
        // All rows are loaded, so no fetch happens here.
        f.allFetched = true;
        f.cur = c.cursor;
        int ref = c.refPos;
        // For {2, 4, 2, 4}, ids 1 to 5 become 1, 3, 4, 2, 5. RefPos 2 is not after the cursor at
        // 4, so the cursor steps back to 3. For {4, 1, 4, 1}, RefPos 4 is after the cursor at 1,
        // so the cursor steps on to 2.
        MoveRecord(f, c.from, c.to, ref);
        EXPECT_EQ(f.ids(), c.ids);
        EXPECT_EQ(f.cur, c.cursorAfter);
        // RefPos is passed by reference but must come back unchanged.
        EXPECT_EQ(ref, c.refPos);
        EXPECT_EQ(f.resyncCalls, 1);
    }
}

TEST(MoveRecord, FetchesTheRestForAFarTargetAndRefusesAMissingSource) {
    FakeRecords f;
    f.fillNumbers({1, 2});
    f.unfetched = {{3, {std::string{}, std::int64_t{3}}}, {4, {std::string{}, std::int64_t{4}}}};
    int ref = -1;
    // Target 3 lies beyond the two loaded records, so the rest is fetched first, and 1, 2, 3, 4
    // becomes 2, 3, 1, 4.
    MoveRecord(f, 1, 3, ref);
    EXPECT_EQ(f.fetchAllCalls, 1);
    EXPECT_EQ(f.ids(), (std::vector<int>{2, 3, 1, 4}));
    // A source outside 1 to RecordCount is refused with DbUsageError and leaves the order alone.
    EXPECT_THROW(MoveRecord(f, 5, 1, ref), DbUsageError);
    EXPECT_THROW(MoveRecord(f, 0, 1, ref), DbUsageError);
    EXPECT_EQ(f.ids(), (std::vector<int>{2, 3, 1, 4}));
}

}  // namespace
