// The scheduling rules and the row-application decisions of the change synchronisation, without
// threads or a database.
#include "common/changesync/ChangeSync.h"

#include "common/config/GlobalProgProperties.h"
#include "common/constants/MessageConstants.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <tuple>

using namespace tolva;
using namespace tolva::sync;

namespace {

// ---------------------------------------------------------------------------------------------
// Scheduling

struct GroupSetup {
    TUpdateID counts;
    bool inUse = true;
    bool allowed = true;
};

// Builds three groups from the setup. Each group gets thread slot 10 + group and event names
// "A<action>G<group>", so a returned event and slot show which pair DoExit picked. For example,
// the delete pair of group 2 gives "A0G2" and slot 12.
std::array<TUpdAction, 3> makeGroups(const std::array<GroupSetup, 3>& setup) {
    std::array<TUpdAction, 3> groups;
    for (int g = 0; g < 3; ++g) {
        groups[g].Counts = setup[g].counts;
        groups[g].DoAction = {setup[g].inUse, setup[g].allowed};
        groups[g].EventMain.ThreadSlot = 10 + g;
        for (int a = 0; a < 3; ++a) groups[g].EventMain.Events[a].EventName = "A" + std::to_string(a) + "G" + std::to_string(g);
    }
    return groups;
}

// Each case builds fresh groups and checks four things: DoExit's result, the event and slot it
// hands out, and every group's counts afterwards. The cases show that actions are scanned before
// groups, so a delete of group 2 wins over an insert of group 0, and an insert of group 1 wins
// over an update of group 0.
TEST(ChangeSyncScheduling, DoExitPicksTheFirstStartablePairAndResetsGroupsNotInUse) {
    const TUpdateID none{};
    struct Case {
        const char* what;
        std::array<GroupSetup, 3> setup;
        bool closing;
        int res;
        std::string event;
        int slot;
        std::array<TUpdateID, 3> countsAfter;
    };
    // Expected results by case. 0 goes with a started pair. 1 goes with a pending pair whose
    // restart is not allowed, when it is the last pending one. 2 goes with nothing pending, a
    // closing program, or a last pending pair in a group not in use. The counts of a started pair
    // stay as they were.
    const Case cases[] = {
        {"nothing pending", {{{none}, {none}, {none}}}, false, 2, "", -1, {none, none, none}},
        {"delete of group 2 before insert of group 0",
         {{{TUpdateID{0, 1, 0}}, {none}, {TUpdateID{3, 0, 0}}}}, false, 0, "A0G2", 12,
         {TUpdateID{0, 1, 0}, none, TUpdateID{3, 0, 0}}},
        {"insert of group 1 before update of group 0",
         {{{TUpdateID{0, 0, 4}}, {TUpdateID{0, 2, 0}}, {none}}}, false, 0, "A1G1", 11,
         {TUpdateID{0, 0, 4}, TUpdateID{0, 2, 0}, none}},
        {"group not in use: all three counts reset, nothing starts",
         {{{none}, {TUpdateID{0, 5, 2}, false, true}, {none}}}, false, 2, "", -1, {none, none, none}},
        {"restart not allowed: the count stays",
         {{{TUpdateID{1, 0, 0}, true, false}, {none}, {none}}}, false, 1, "", -1,
         {TUpdateID{1, 0, 0}, none, none}},
        {"a blocked pair does not hide a later startable one",
         {{{TUpdateID{1, 0, 0}, true, false}, {none}, {TUpdateID{0, 0, 1}}}}, false, 0, "A2G2", 12,
         {TUpdateID{1, 0, 0}, none, TUpdateID{0, 0, 1}}},
        {"the last pending pair decides the result",
         {{{TUpdateID{1, 0, 0}, true, false}, {TUpdateID{0, 1, 0}, false, true}, {none}}}, false, 2, "", -1,
         {TUpdateID{1, 0, 0}, none, none}},
        {"negative counts are not pending", {{{TUpdateID{-1, -3, 0}}, {none}, {none}}}, false, 2, "", -1,
         {TUpdateID{-1, -3, 0}, none, none}},
        {"closing program: nothing scanned", {{{TUpdateID{2, 0, 0}}, {none}, {none}}}, true, 2, "", -1,
         {TUpdateID{2, 0, 0}, none, none}},
    };
    for (const Case& c : cases) {
        auto groups = makeGroups(c.setup);
        // The slot starts at -1, the value expected when nothing starts. The event starts
        // non-empty, so an empty expectation proves DoExit clears it.
        int slot = -1;
        std::string event = "left over";
        EXPECT_EQ(DoExit(slot, event, groups, c.closing), c.res) << c.what;
        EXPECT_EQ(event, c.event) << c.what;
        EXPECT_EQ(slot, c.slot) << c.what;
        // Counts are checked per group: a group not in use must have all three counts reset, while
        // started or blocked pairs keep theirs.
        for (int g = 0; g < 3; ++g) EXPECT_EQ(groups[g].Counts, c.countsAfter[g]) << c.what << ", group " << g;
    }
}

// UpdateThreadScheduler runs after a run of one action. A count above 1 drops to 1, and a count of
// 1 or less ends at 0. The last number becomes the larger of the two, so 12 with 7 stays 12, and
// 10 with 17 becomes 17.
TEST(ChangeSyncScheduling, AfterARunOneMoreRunStaysPendingAndTheLastNumberOnlyGrows) {
    struct Case {
        int action;
        std::int32_t count, mainLastID, theLastID;
        std::int32_t countAfter, lastAfter;
    };
    const Case cases[] = {
        {INSERT, 5, 10, 17, 1, 17},  // events during the run: exactly one more run
        {INSERT, 2, 10, 17, 1, 17},
        {DEL, 1, 0, 4, 0, 4},
        {UPDATE, 0, 9, 9, 0, 9},     // reset while running: never below 0
        {UPDATE, -2, 9, 9, 0, 9},
        {DEL, 1, 12, 7, 0, 12},      // a lower number never moves the last one back
    };
    for (const Case& c : cases) {
        TUpdateID last{}, counts{};
        last[c.action] = c.mainLastID;
        counts[c.action] = c.count;
        // Another action's count is set to 6 to prove that only the given action's count and last
        // number are touched.
        counts[(c.action + 1) % 3] = 6;  // other actions are left alone
        UpdateThreadScheduler(last, counts, c.action, c.theLastID);
        EXPECT_EQ(counts[c.action], c.countAfter) << c.action << "/" << c.count;
        EXPECT_EQ(last[c.action], c.lastAfter) << c.action << "/" << c.count;
        EXPECT_EQ(counts[(c.action + 1) % 3], 6);
    }
}

// DoTimer is true only when some count is positive, so all zeros and all -1 are idle.
// RestartCurrentSlotWanted needs both flags false and pending work.
TEST(ChangeSyncScheduling, PendingWorkAndTheRestartEntry) {
    EXPECT_FALSE(DoTimer({}));
    const std::array<TUpdateID, 3> idle{};
    const std::array<TUpdateID, 3> updateOnly{TUpdateID{}, TUpdateID{0, 0, 1}, TUpdateID{}};
    const std::array<TUpdateID, 3> negative{TUpdateID{-1, -1, -1}, TUpdateID{}, TUpdateID{}};
    EXPECT_FALSE(DoTimer(idle));
    EXPECT_TRUE(DoTimer(updateOnly));
    EXPECT_FALSE(DoTimer(negative));

    EXPECT_TRUE(RestartCurrentSlotWanted(false, false, updateOnly));
    EXPECT_FALSE(RestartCurrentSlotWanted(true, false, updateOnly));   // the logon is ending
    EXPECT_FALSE(RestartCurrentSlotWanted(false, true, updateOnly));   // the slot is busy
    EXPECT_FALSE(RestartCurrentSlotWanted(false, false, idle));
}

TEST(ChangeSyncScheduling, EventNamesMapToGroupAndActionExactly) {
    // The names come in blocks of three, one block per action in the order delete, insert, update,
    // with groups 0, 1, 2 within a block. Empty strings mark unused entries, which no lookup may
    // match.
    const std::vector<std::string> names{"DEL_044", "", "DEL_094", "INSERT_044", "", "INSERT_094", "UPDATE_044", "", ""};
    const auto slot = [&](const std::string& name) {
        auto e = FindEvent(names, name);
        return e ? std::make_tuple(e->Group, e->Action) : std::make_tuple(-1, -1);
    };
    EXPECT_EQ(slot("DEL_044"), std::make_tuple(0, int{DEL}));
    EXPECT_EQ(slot("INSERT_094"), std::make_tuple(2, int{INSERT}));
    EXPECT_EQ(slot("UPDATE_044"), std::make_tuple(0, int{UPDATE}));
    // The match is exact: a name differing only in case, or one not in the list, yields no event.
    EXPECT_EQ(slot("update_044"), std::make_tuple(-1, -1));  // case matters
    EXPECT_EQ(slot(""), std::make_tuple(-1, -1));            // unused entries claim nothing
    EXPECT_EQ(slot("DEL_104"), std::make_tuple(-1, -1));
    EXPECT_FALSE(FindEvent(std::vector<std::string>{}, "DEL_044"));
}

// The connect callback fails a set number of times by throwing. The proceed callback is asked
// before each attempt; stopAfter 0 stops before the first attempt, and stopAfter 2 allows two
// attempts. The zero delay keeps the retries instant.
TEST(ChangeSyncScheduling, ConnectingTriesTenTimesAndNeverPretendsToHaveConnected) {
    struct Case {
        const char* what;
        std::string name;
        int failures;      // connect fails this often before it succeeds
        int stopAfter;     // proceed says stop from this check on (-1 never)
        bool result;
        int attempts;
    };
    // Ten failures exhaust the attempts and return false. An empty database name returns false
    // without a single attempt.
    const Case cases[] = {
        {"first attempt", "db", 0, -1, true, 1},
        {"nine failures", "db", 9, -1, true, 10},
        {"ten failures", "db", 10, -1, false, 10},
        {"empty database name", "", 0, -1, false, 0},
        {"stop requested at once", "db", 0, 0, false, 0},
        {"stop requested between attempts", "db", 5, 2, false, 2},
    };
    for (const Case& c : cases) {
        int attempts = 0, checks = 0;
        const bool result = ConnectToDB(
            c.name,
            [&] {
                // A thrown exception is how a refused connection is shown to ConnectToDB; the
                // attempts counter records every try, failed or not.
                if (++attempts <= c.failures) throw std::runtime_error("refused");
            },
            [&] { return c.stopAfter < 0 || checks++ < c.stopAfter; }, std::chrono::milliseconds(0));
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(attempts, c.attempts) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Row application

constexpr std::int32_t Me = 7;
constexpr std::int32_t Other = 8;

// One patient row, with fields in the order of the shown table's columns.
struct Patient {
    std::int32_t id;
    std::string name;
    std::int32_t verstorben, anzeigen;
    std::string aufnr;
};

// A shown table of three patients, plus a view table attached to it with an ID index, through
// which LoadDataInTable applies rows.
class ChangeSyncRowTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }

    // A fresh shown table with three patients and the run's table attached to it.
    void reset() {
        // The view is freed before shown_ is replaced, because it is attached to the old shown
        // table.
        view_.reset();
        shown_ = std::make_unique<mem::MemTable>("shown");
        view_ = std::make_unique<mem::MemTable>("view");
        mem::MemTable& shown = *shown_;
        mem::MemTable& view = *view_;
        shown.AddFieldDef("ID", mem::FieldType::Integer);
        shown.AddFieldDef("NAME", mem::FieldType::String, 20);
        shown.AddFieldDef("VERSTORBEN", mem::FieldType::Integer);
        shown.AddFieldDef("ANZEIGEN", mem::FieldType::Integer);
        shown.AddFieldDef("AUFNR", mem::FieldType::String, 10);
        shown.Open();
        for (const Patient& p : {Patient{1, "Anna", 0, 1, "A1"}, Patient{2, "Bernd", 1, 1, "B2"}, Patient{3, "Clara", 0, 0, "C3"}}) {
            shown.Append();
            shown.FieldByName("ID").SetAsInteger(p.id);
            shown.FieldByName("NAME").SetAsString(p.name);
            shown.FieldByName("VERSTORBEN").SetAsInteger(p.verstorben);
            shown.FieldByName("ANZEIGEN").SetAsInteger(p.anzeigen);
            shown.FieldByName("AUFNR").SetAsString(p.aufnr);
            shown.Post();
        }
        // Attaching and indexing by ID lets a change row find its record by ID in the shown table.
        view.SetAttachedTo(&shown);
        view.AddIndex("MemID", "ID");
        view.Open();
        view.SetIndexName("MemID");
        // These globals survive between cases; clearing them lets each case check only the reload
        // flag and prepared text that its own notice leaves.
        constants::Globals().ReloadPending = 0;
        constants::Globals().MsgAnzeigen.clear();
        constants::Globals().MsgVerstorben.clear();
    }

    // Builds a change row carrying every column, with RECORD and USERID_CHANGE both in its header
    // and in its columns.
    static TChangeRow row(const Patient& p, std::int32_t record, std::int32_t user) {
        TChangeRow r{p.id, record, user, {}};
        r.Columns = {{"ID", std::int64_t{p.id}},        {"RECORD", std::int64_t{record}},
                     {"USERID_CHANGE", std::int64_t{user}}, {"NAME", p.name},
                     {"VERSTORBEN", std::int64_t{p.verstorben}}, {"ANZEIGEN", std::int64_t{p.anzeigen}},
                     {"AUFNR", p.aufnr}};
        return r;
    }

    // The shown table as "id:name:verstorben:anzeigen:aufnr" lines.
    std::string contents() {
        mem::MemTable& shown = *shown_;
        std::string s;
        shown.First();
        while (!shown.Eof()) {
            s += shown.FieldByName("ID").AsString() + ":" + shown.FieldByName("NAME").AsString() + ":" +
                 shown.FieldByName("VERSTORBEN").AsString() + ":" + shown.FieldByName("ANZEIGEN").AsString() + ":" +
                 shown.FieldByName("AUFNR").AsString() + " ";
            shown.Next();
        }
        return s;
    }

    mem::MemTable& view() { return *view_; }

    std::unique_ptr<mem::MemTable> shown_;
    std::unique_ptr<mem::MemTable> view_;  // declared after shown_: goes first
};

// The shown table's contents right after reset(), trailing space included.
const std::string Original = "1:Anna:0:1:A1 2:Bernd:1:1:B2 3:Clara:0:0:C3 ";

TEST_F(ChangeSyncRowTest, DecisionTable) {
    using Msg = std::optional<std::pair<std::int32_t, std::int32_t>>;
    using K = TReloadAction;
    // Marks cases where CurrentDataSet is left unset, as opposed to an empty patient ID.
    const std::string none = "<no patient>";
    struct Case {
        const char* what;
        int action;
        Patient data;
        std::int32_t user;
        bool patientEvent;
        std::int32_t currentPatient;
        std::string shownPatient;  // what the patient dataset's ID reads; none: not assigned
        std::string after;
        // Expected as 120 when the row acts on the table. It stays 100 when the row finds nothing:
        // a delete of an absent ID, an update of an absent ID, or an insert of an ID already
        // there.
        std::int32_t lastAfter;    // TheLastID starts at 100, rows carry RECORD 120
        K notice;
        Msg message;
        std::string text;          // the prepared text after the notice, if any
    };
    const Case cases[] = {
        {"delete of the shown patient by another user", DEL, {2}, Other, true, 2, "2",
         "1:Anna:0:1:A1 3:Clara:0:0:C3 ", 120, K::CurrentDeleted, Msg{{0, 2}}, ""},
        {"delete by the current user", DEL, {2}, Me, true, 2, "2", "1:Anna:0:1:A1 3:Clara:0:0:C3 ", 120, K::None,
         Msg{{0, 1}}, ""},
        {"delete of another patient", DEL, {3}, Other, true, 2, "2", "1:Anna:0:1:A1 2:Bernd:1:1:B2 ", 120, K::None,
         Msg{{0, 2}}, ""},
        {"delete of a row not in the table", DEL, {9}, Other, true, 9, "9", Original, 100, K::None, Msg{{0, 2}}, ""},
        {"insert by the current user", INSERT, {4, "Dora", 0, 1, "D4"}, Me, true, 2, "2",
         Original + "4:Dora:0:1:D4 ", 120, K::None, Msg{{4, 0}}, ""},
        {"insert by another user with no patient on screen", INSERT, {4, "Dora", 0, 1, "D4"}, Other, true, -1, "",
         Original + "4:Dora:0:1:D4 ", 120, K::Inserted, Msg{}, ""},
        {"insert by another user with a patient on screen", INSERT, {4, "Dora", 0, 1, "D4"}, Other, true, 2, "2",
         Original + "4:Dora:0:1:D4 ", 120, K::None, Msg{}, ""},
        {"insert of a row already there", INSERT, {1, "Zora", 0, 1, "Z"}, Me, true, 2, "2", Original, 100, K::None,
         Msg{}, ""},
        {"update: shown and deceased at once gives only the shown notice", UPDATE, {2, "Bernd", 0, 0, "B2"}, Other,
         true, 2, "2", "1:Anna:0:1:A1 2:Bernd:0:0:B2 3:Clara:0:0:C3 ", 120, K::ShownOrHidden, Msg{},
         constants::msg::PatientHidden},
        {"update: shown again", UPDATE, {3, "Clara", 0, 1, "C3"}, Other, true, 3, "3",
         "1:Anna:0:1:A1 2:Bernd:1:1:B2 3:Clara:0:1:C3 ", 120, K::ShownOrHidden, Msg{}, constants::msg::PatientShown},
        {"update: the same change by the current user", UPDATE, {2, "Bernd", 0, 0, "B2"}, Me, true, 2, "2",
         "1:Anna:0:1:A1 2:Bernd:0:0:B2 3:Clara:0:0:C3 ", 120, K::None, Msg{}, ""},
        {"update: admission number before deceased", UPDATE, {1, "Anna", 1, 1, "A9"}, Other, true, 1, "1",
         "1:Anna:1:1:A9 2:Bernd:1:1:B2 3:Clara:0:0:C3 ", 120, K::AdmissionChanged, Msg{}, ""},
        {"update: died", UPDATE, {1, "Anna", 1, 1, "A1"}, Other, true, 1, "1",
         "1:Anna:1:1:A1 2:Bernd:1:1:B2 3:Clara:0:0:C3 ", 120, K::DeceasedChanged, Msg{}, constants::msg::PatientDied},
        {"update: no longer deceased", UPDATE, {2, "Bernd", 0, 1, "B2"}, Other, true, 2, "2",
         "1:Anna:0:1:A1 2:Bernd:0:1:B2 3:Clara:0:0:C3 ", 120, K::DeceasedChanged, Msg{},
         constants::msg::DeceasedStatusChanged},
        {"update of another patient than the one on screen", UPDATE, {1, "Anna", 1, 1, "A1"}, Other, true, 2, "2",
         "1:Anna:1:1:A1 2:Bernd:1:1:B2 3:Clara:0:0:C3 ", 120, K::None, Msg{}, ""},
        {"update with no patient on screen concerns any patient", UPDATE, {1, "Anna", 1, 1, "A1"}, Other, true, -1,
         "", "1:Anna:1:1:A1 2:Bernd:1:1:B2 3:Clara:0:0:C3 ", 120, K::DeceasedChanged, Msg{},
         constants::msg::PatientDied},
        {"update of a table that is not a patient table", UPDATE, {1, "Anne", 1, 1, "A1"}, Other, false, 1, "1",
         "1:Anne:1:1:A1 2:Bernd:1:1:B2 3:Clara:0:0:C3 ", 120, K::None, Msg{}, ""},
        {"update of a row not in the table", UPDATE, {9, "X", 0, 0, ""}, Other, true, 9, "9", Original, 100,
         K::None, Msg{}, ""},
        {"update, patient dataset not assigned", UPDATE, {1, "Anna", 1, 1, "A1"}, Other, true, 1, none,
         "1:Anna:1:1:A1 2:Bernd:1:1:B2 3:Clara:0:0:C3 ", 120, K::DeceasedChanged, Msg{}, constants::msg::PatientDied},
    };
    // reset() before each case keeps the cases independent, since applied rows change the shown
    // table.
    for (const Case& c : cases) {
        reset();
        TRowContext context;
        context.Action = c.action;
        context.PatientEvent = c.patientEvent;
        context.CurrentPatientID = c.currentPatient;
        context.CurrentUserID = Me;
        // The lambda captures the patient ID text by value, so it outlives the loop iteration's
        // case.
        if (c.shownPatient != none) context.CurrentDataSet = [s = c.shownPatient] { return s; };
        TRunState state;
        state.TheLastID = 100;
        const TRowResult result = LoadDataInTable(view(), row(c.data, 120, c.user), context, state);
        // The notice is handed on at once; the ReloadPending and prepared-text checks below depend
        // on this call.
        HandleNotice(result.Notice, state, false);

        EXPECT_EQ(contents(), c.after) << c.what;
        // Changed must be true exactly when the table's contents differ from the original.
        EXPECT_EQ(result.Changed, c.after != Original) << c.what;
        EXPECT_EQ(state.TheLastID, c.lastAfter) << c.what;
        EXPECT_EQ(result.Notice, c.notice) << c.what;
        EXPECT_EQ(result.Message, c.message) << c.what;
        // ReloadPending must hold the notice's own value, so K::None must leave it as reset() set
        // it.
        EXPECT_EQ(constants::Globals().ReloadPending.load(), static_cast<int>(c.notice)) << c.what;
        // A shown-or-hidden notice prepares its text in MsgAnzeigen; every other notice uses
        // MsgVerstorben.
        const std::string& prepared = c.notice == K::ShownOrHidden ? constants::Globals().MsgAnzeigen
                                                                   : constants::Globals().MsgVerstorben;
        if (!c.text.empty()) EXPECT_EQ(prepared, c.text) << c.what;
        // Every case must leave the view in Browse, with no insert or edit left open.
        EXPECT_EQ(view().State(), mem::DataSetState::Browse) << c.what;
    }
}

// Rows of one run arrive out of order (70, then 60), and TheLastID keeps the highest, 70.
TEST_F(ChangeSyncRowTest, OneRunAcrossRowsKeepsTheHighestRecordNumber) {
    TRowContext context;
    context.Action = INSERT;
    context.CurrentUserID = Me;
    TRunState state;
    state.TheLastID = 50;
    LoadDataInTable(view(), row({5, "E", 0, 1, ""}, 70, Me), context, state);
    LoadDataInTable(view(), row({6, "F", 0, 1, ""}, 60, Me), context, state);  // out of order
    EXPECT_EQ(state.TheLastID, 70);
    // A later row already in the table sends no message for the row added before it.
    const TRowResult again = LoadDataInTable(view(), row({5, "E", 0, 1, ""}, 71, Me), context, state);
    EXPECT_FALSE(again.Message);
}

// A patient inserted and deleted before the insert run: the delete run finds nothing, and the
// insert row (the procedure no longer finds the patient's data) must not bring it back; a later
// insert of the same ID is shown again.
TEST_F(ChangeSyncRowTest, AnInsertRowOlderThanAnUnappliedDeleteAddsNothing) {
    // Filled by the delete run with ID to RECORD for each delete that found no row; the later
    // insert run reads it.
    std::map<std::int32_t, std::int32_t> deletes;
    TRowContext context;
    context.CurrentUserID = Me;
    context.UnappliedDeletes = &deletes;
    TRunState delRun;
    context.Action = DEL;
    LoadDataInTable(view(), row({9, "", 0, 0, ""}, 31, Other), context, delRun);
    // ID 2 exists and is removed, so it is not recorded. TheLastID ends at 33, the higher of the
    // two records.
    LoadDataInTable(view(), row({2, "", 0, 0, ""}, 33, Other), context, delRun);  // found: removed
    EXPECT_EQ(deletes, (std::map<std::int32_t, std::int32_t>{{9, 31}}));
    EXPECT_EQ(delRun.TheLastID, 33);

    TRunState insertRun;
    context.Action = INSERT;
    Patient gone{9, "", 0, 0, ""};
    // The insert's RECORD 30 is older than the unapplied delete's 31, so nothing is added.
    // TheLastID still moves to 30, so the row counts as handled.
    const TRowResult skipped = LoadDataInTable(view(), row(gone, 30, Other), context, insertRun);
    EXPECT_FALSE(skipped.Changed);
    EXPECT_EQ(insertRun.TheLastID, 30);  // handled: the run goes past it
    EXPECT_EQ(contents(), "1:Anna:0:1:A1 3:Clara:0:0:C3 ");
    // RECORD 35 is newer than the delete's 31, so ID 9 is inserted and shown again.
    const TRowResult back = LoadDataInTable(view(), row({9, "Ida", 0, 1, "I9"}, 35, Other), context, insertRun);
    EXPECT_TRUE(back.Changed);
    EXPECT_EQ(contents(), "1:Anna:0:1:A1 3:Clara:0:0:C3 9:Ida:0:1:I9 ");
}

// For both insert and update, a row missing the AUFNR column must raise, cancel any edit it began,
// and leave the contents and TheLastID as they were.
TEST_F(ChangeSyncRowTest, ARowWithoutAFieldOfTheTableFailsAndLeavesNoOpenEdit) {
    for (int action : {INSERT, UPDATE}) {
        reset();
        TRowContext context;
        context.Action = action;
        // An insert uses the new ID 4 and an update the existing ID 1, so both reach the field
        // assignment that fails.
        TChangeRow broken = row({action == INSERT ? 4 : 1, "Neu", 0, 1, "N"}, 120, Other);
        broken.Columns.erase("AUFNR");
        TRunState state;
        state.TheLastID = 100;
        EXPECT_THROW(LoadDataInTable(view(), broken, context, state), std::runtime_error) << action;
        EXPECT_EQ(view().State(), mem::DataSetState::Browse) << action;
        EXPECT_EQ(contents(), Original) << action;
        EXPECT_EQ(state.TheLastID, 100) << action;
    }
}

// The hook records text, balloon and reload for each notice, in order. Five kinds go out with
// popups on and admission numbers off, then one admission notice with popups off and admission
// numbers on.
TEST(ChangeSyncNotices, ShownThroughTheLockPanelWithTheirTextsAndReload) {
    std::vector<std::tuple<std::string, bool, bool>> shown;
    SetLockPanelHook([&](const std::string& text, bool balloon, bool reload) { shown.emplace_back(text, balloon, reload); });
    auto& option = config::GlobalOption();
    option.PopupNotices = true;
    option.UseAdmissionNumbers = false;

    // NewAnzeigen 0 chooses the hidden text for ShownOrHidden; OldVerstorben 1 chooses the
    // deceased-status-changed text for DeceasedChanged.
    TRunState state;
    state.NewAnzeigen = 0;
    state.OldVerstorben = 1;
    for (TReloadAction kind : {TReloadAction::CurrentDeleted, TReloadAction::Inserted, TReloadAction::ShownOrHidden,
                               TReloadAction::AdmissionChanged, TReloadAction::DeceasedChanged})
        HandleNotice(kind, state, true);
    option.UseAdmissionNumbers = true;
    option.PopupNotices = false;
    // With PopupNotices off, this notice arrives with balloon false.
    HandleNotice(TReloadAction::AdmissionChanged, state, true);
    // The hook is cleared and UseAdmissionNumbers is put back, so later tests get neither;
    // PopupNotices stays false.
    SetLockPanelHook({});
    option.UseAdmissionNumbers = false;

    // Five notices were handed over but four are expected: AdmissionChanged shows nothing while
    // admission numbers are off. DeceasedChanged is the one shown notice here without a reload.
    const std::vector<std::tuple<std::string, bool, bool>> expected{
        {constants::msg::PatientDeleted, true, true},
        {constants::msg::PatientInserted, true, true},
        {constants::msg::PatientHidden, true, true},
        // the admission-number notice only while admission numbers are in use
        {constants::msg::DeceasedStatusChanged, true, false},
        {constants::msg::AdmissionChanged, false, false},
    };
    EXPECT_EQ(shown, expected);
}

}  // namespace
