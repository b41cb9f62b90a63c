// The change synchronisation at work: database events posted by triggers raise the counts, a tick
// starts the threads, the run applies the group procedure's rows to the shown memory table.
// Embedded databases; the test's main thread is the GUI thread.
#include "common/changesync/ChangeSync.h"

#include "common/config/GlobalProgProperties.h"
#include "common/constants/MessageConstants.h"
#include "common/db/NewpFIBDatabase.h"
#include "common/sync/GuiThread.h"
#include "tests/common/sync/QtApp.h"
#include "tests/platform/db/DbTestFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/TestNames.h"

using namespace tolva;
using namespace tolva::sync;
using namespace std::chrono_literals;

namespace {

constexpr std::int32_t Me = 7;
constexpr std::int32_t Other = 8;

const char* const Schema = R"(
CREATE TABLE PATIENT (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), VERSTORBEN INTEGER DEFAULT 0,
  ANZEIGEN INTEGER DEFAULT 1, AUFNR VARCHAR(10), USERID_CHANGE INTEGER);
CREATE TABLE CHANGES (RECORD INTEGER NOT NULL PRIMARY KEY, ID INTEGER, ACT INTEGER, USERID_CHANGE INTEGER);
CREATE TABLE SETTINGS (FAIL_ON INTEGER);
INSERT INTO SETTINGS VALUES (0);
CREATE GENERATOR GEN_RECORD;
CREATE EXCEPTION E_UNREADABLE 'change row cannot be read';
SET TERM ^ ;
CREATE TRIGGER PATIENT_AI FOR PATIENT AFTER INSERT AS BEGIN
  INSERT INTO CHANGES VALUES (GEN_ID(GEN_RECORD, 1), NEW.ID, 1, NEW.USERID_CHANGE); POST_EVENT 'INSERT_044'; END^
CREATE TRIGGER PATIENT_AU FOR PATIENT AFTER UPDATE AS BEGIN
  INSERT INTO CHANGES VALUES (GEN_ID(GEN_RECORD, 1), NEW.ID, 2, NEW.USERID_CHANGE); POST_EVENT 'UPDATE_044'; END^
CREATE TRIGGER PATIENT_AD FOR PATIENT AFTER DELETE AS BEGIN
  INSERT INTO CHANGES VALUES (GEN_ID(GEN_RECORD, 1), OLD.ID, 0, OLD.USERID_CHANGE); POST_EVENT 'DEL_044'; END^
CREATE PROCEDURE GET_CHANGES (LAST_ID INTEGER, ACT INTEGER)
  RETURNS (ID INTEGER, RECORD INTEGER, USERID_CHANGE INTEGER, NAME VARCHAR(40), VERSTORBEN INTEGER,
           ANZEIGEN INTEGER, AUFNR VARCHAR(10)) AS
BEGIN
  FOR SELECT C.ID, C.RECORD, C.USERID_CHANGE, P.NAME, P.VERSTORBEN, P.ANZEIGEN, P.AUFNR
      FROM CHANGES C LEFT JOIN PATIENT P ON P.ID = C.ID
      WHERE C.RECORD > :LAST_ID AND C.ACT = :ACT ORDER BY C.RECORD
      INTO :ID, :RECORD, :USERID_CHANGE, :NAME, :VERSTORBEN, :ANZEIGEN, :AUFNR DO
  BEGIN
    IF (NAME = 'FAIL' AND (SELECT FAIL_ON FROM SETTINGS) = 1) THEN EXCEPTION E_UNREADABLE;
    SUSPEND;
  END
END^
SET TERM ; ^
)";

// Processes the GUI thread's events until done() holds; false after the time limit (a hang guard).
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 120s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        processGuiEvents();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

struct RunMode {
    bool synchronized;
    bool commitViaMainThread;
};

class ChangeSyncThreadTest : public ::testing::TestWithParam<RunMode> {
protected:
    void SetUp() override {
        tolva::testing::qtApp();
        test::createEmptyDatabase(path);
        test::runIsql(path, Schema);
        groupDb.SetDBName(path.string());
        groupDb.SetDBParams({"user_name=SYSDBA", "lc_ctype=WIN1252"});
        groupDb.Connect();
        writer = std::make_unique<db::testing::Connection>(path.string(),
                                                           std::vector<std::string>{"user_name=SYSDBA", "lc_ctype=WIN1252"});

        shown.AddFieldDef("ID", mem::FieldType::Integer);
        shown.AddFieldDef("NAME", mem::FieldType::String, 40);
        shown.AddFieldDef("VERSTORBEN", mem::FieldType::Integer);
        shown.AddFieldDef("ANZEIGEN", mem::FieldType::Integer);
        shown.AddFieldDef("AUFNR", mem::FieldType::String, 10);
        shown.Open();

        auto& globals = constants::Globals();
        globals.CurrentUser.UserID = Me;
        globals.CurrentPatient.CurrentPatientID = -1;
        globals.PatientEventNames = {"DEL_044", "INSERT_044", "UPDATE_044"};
        globals.ReloadPending = 0;
        config::GlobalOption().CommitViaMainThread = GetParam().commitViaMainThread;

        CreateGlobalHandles();
        SetEventNames({"DEL_044", "DEL_094", "", "INSERT_044", "INSERT_094", "", "UPDATE_044", "", ""});
        SetEventMain(0, patientGroup());
        SetRestartAllowed(DefaultGroup, true);

        counter = std::make_unique<ChangeEventCounter>(groupDb);
        ASSERT_TRUE(counter->Start());
    }

    void TearDown() override {
        EXPECT_TRUE(pumpUntil([] { return !ThreadsBusy(); }));
        counter.reset();
        FreeTimers();
        SetEventMain(0, {});
        SetEventMain(1, {});
        SetEventNames({});
        auto& globals = constants::Globals();
        globals.ApplicationClosing = false;
        globals.PatientEventNames = {};
        globals.ReloadPending = 0;
        config::GlobalOption().CommitViaMainThread = false;
        writer.reset();
        groupDb.Disconnect();
    }

    // Group 0: the patient table's events, shown in `shown`.
    TEventMainClass patientGroup() {
        TEventMainClass main;
        for (int a = 0; a < ActionCount; ++a)
            main.Events[a] = TIBEvent{EventNames()[static_cast<std::size_t>(a * 3)], &groupDb, "GET_CHANGES"};
        main.AttachTable = &shown;
        main.ThreadSlot = 0;
        main.Synchronized = GetParam().synchronized;
        main.NotifyWindow = [this](std::int32_t w, std::int32_t l) { messages.emplace_back(w, l); };
        return main;
    }

    void exec(const std::string& sql) { writer->execCommitted(sql); }

    // Waits until no thread runs and the count of the action is down to `count`.
    bool runEnded(int action, std::int32_t count = 0) {
        return pumpUntil([&] { return !ThreadsBusy() && Counts(0)[action] == count; });
    }

    // The shown table as "id:name:verstorben" items.
    std::string contents() {
        std::string s;
        for (shown.First(); !shown.Eof(); shown.Next())
            s += shown.FieldByName("ID").AsString() + ":" + shown.FieldByName("NAME").AsString() + ":" +
                 shown.FieldByName("VERSTORBEN").AsString() + " ";
        return s;
    }

    tolva::test::TempDir dir{"changesync"};
    std::filesystem::path path = dir.file("sync.fdb");
    db::TNewpFIBDatabase groupDb;
    std::unique_ptr<db::testing::Connection> writer;
    mem::MemTable shown{"PATIENTS"};
    std::vector<std::pair<std::int32_t, std::int32_t>> messages;
    std::unique_ptr<ChangeEventCounter> counter;
};

TEST_P(ChangeSyncThreadTest, TriggerEventsAreCountedAndTheNextTickAppliesTheRows) {
    EXPECT_EQ(counter->Names(), (std::vector<std::string>{"DEL_044", "DEL_094", "INSERT_044", "INSERT_094", "UPDATE_044"}));

    // Insert by this user: counted, then the restart entry enables the slot's timer, whose tick runs.
    exec("INSERT INTO PATIENT (ID, NAME, AUFNR, USERID_CHANGE) VALUES (1, 'Anna', 'A1', 7)");
    ASSERT_TRUE(pumpUntil([] { return Counts(0).Insert == 1; }));
    EXPECT_FALSE(TimerEnabled(CurrentThreadSlot));
    TryRestartCurrentSlot();
    EXPECT_TRUE(TimerEnabled(CurrentThreadSlot));
    ASSERT_TRUE(pumpUntil([&] { return !ThreadsBusy() && shown.RecordCount() == 1; }));
    EXPECT_EQ(contents(), "1:Anna:0 ");
    EXPECT_EQ(Counts(0), (TUpdateID{0, 0, 0}));
    EXPECT_EQ(MainLastID(0), (TUpdateID{0, 1, 0}));
    EXPECT_FALSE(TimerEnabled(CurrentThreadSlot));  // nothing more pending
    ASSERT_TRUE(pumpUntil([&] { return messages.size() == 1; }));
    EXPECT_EQ(messages.back(), std::make_pair(1, 0));  // the row this user added
    EXPECT_EQ(constants::Globals().ReloadPending.load(), 0);

    // Another user marks the patient on screen deceased: row updated, the notice is pending.
    constants::Globals().CurrentPatient.CurrentPatientID = 1;
    exec("UPDATE PATIENT SET NAME = 'Anna B', VERSTORBEN = 1, USERID_CHANGE = 8 WHERE ID = 1");
    ASSERT_TRUE(pumpUntil([] { return Counts(0).Update == 1; }));
    DoTimer_Ex(CurrentThreadSlot);
    ASSERT_TRUE(runEnded(UPDATE));
    EXPECT_EQ(contents(), "1:Anna B:1 ");
    EXPECT_EQ(MainLastID(0), (TUpdateID{0, 1, 2}));
    EXPECT_EQ(constants::Globals().ReloadPending.load(), static_cast<int>(TReloadAction::DeceasedChanged));
    EXPECT_EQ(constants::Globals().MsgVerstorben, constants::msg::PatientDied);

    // Another user deletes it: gone, the window hears of a delete by another user.
    exec("DELETE FROM PATIENT WHERE ID = 1");
    ASSERT_TRUE(pumpUntil([] { return Counts(0).Del == 1; }));
    DoTimer_Ex(CurrentThreadSlot);
    ASSERT_TRUE(runEnded(DEL));
    EXPECT_EQ(contents(), "");
    EXPECT_EQ(MainLastID(0), (TUpdateID{3, 1, 2}));
    EXPECT_EQ(constants::Globals().ReloadPending.load(), static_cast<int>(TReloadAction::CurrentDeleted));
    ASSERT_TRUE(pumpUntil([&] { return messages.size() == 2; }));
    EXPECT_EQ(messages.back(), std::make_pair(0, 2));
    EXPECT_FALSE(ThreadRunning(CurrentThreadSlot));
}

TEST_P(ChangeSyncThreadTest, AFailingRowRollsBackAndTheSameRowsAreFetchedAgain) {
    exec("UPDATE SETTINGS SET FAIL_ON = 1");
    exec("EXECUTE BLOCK AS BEGIN "
         "INSERT INTO PATIENT (ID, NAME, USERID_CHANGE) VALUES (10, 'Ok', 8); "
         "INSERT INTO PATIENT (ID, NAME, USERID_CHANGE) VALUES (11, 'FAIL', 8); END");
    ASSERT_TRUE(pumpUntil([] { return Counts(0).Insert == 2; }));
    DoTimer_Ex(CurrentThreadSlot);
    ASSERT_TRUE(runEnded(INSERT, 1));  // two events, one run: one more run stays pending
    EXPECT_EQ(MainLastID(0).Insert, 0);  // restored
    EXPECT_EQ(contents(), "10:Ok:0 ");   // what was applied before the failure stays shown
    EXPECT_TRUE(TimerEnabled(CurrentThreadSlot));

    // Mended: the pending run fetches both rows again and goes past them.
    exec("UPDATE SETTINGS SET FAIL_ON = 0");
    ASSERT_TRUE(pumpUntil([&] { return !ThreadsBusy() && Counts(0).Insert == 0 && shown.RecordCount() == 2; }));
    EXPECT_EQ(contents(), "10:Ok:0 11:FAIL:0 ");
    EXPECT_EQ(MainLastID(0).Insert, 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, ChangeSyncThreadTest,
                         ::testing::Values(RunMode{false, false}, RunMode{true, false}, RunMode{false, true}),
                         [](const auto& info) {
                             return std::string(info.param.synchronized ? "Synchronized" : "Threaded") +
                                    (info.param.commitViaMainThread ? "CommitInGui" : "CommitInThread");
                         });

using ChangeSyncSlotTest = ChangeSyncThreadTest;

TEST_P(ChangeSyncSlotTest, NoPathLeavesASlotTakenAndFailuresKeepTheWorkPending) {
    // An event name the table does not hold, and an event with nothing left to do, claim nothing.
    StartControlThread("NO_SUCH_EVENT", CurrentThreadSlot);
    ASSERT_TRUE(pumpUntil([] { return !ThreadsBusy(); }));
    StartControlThread("INSERT_044", CurrentThreadSlot);
    ASSERT_TRUE(pumpUntil([] { return !ThreadsBusy(); }));
    EXPECT_FALSE(ThreadRunning(CurrentThreadSlot));
    EXPECT_EQ(MainLastID(0), (TUpdateID{}));

    // A group whose database has no name: no connection, so nothing counts as done.
    db::TNewpFIBDatabase unnamed;
    TEventMainClass main;
    for (int a = 0; a < ActionCount; ++a) main.Events[a] = TIBEvent{EventNames()[static_cast<std::size_t>(a * 3 + 1)], &unnamed, "GET_CHANGES"};
    main.AttachTable = &shown;
    main.ThreadSlot = 1;
    SetEventMain(1, std::move(main));
    SetInUse(1, true);
    SetRestartAllowed(1, true);
    ASSERT_TRUE(AddEventCount("INSERT_094"));
    EXPECT_FALSE(AddEventCount("INSERT_104"));
    DoTimer_Ex(1);
    ASSERT_TRUE(pumpUntil([] { return !ThreadsBusy(); }));
    EXPECT_EQ(Counts(1), (TUpdateID{0, 1, 0}));
    EXPECT_EQ(MainLastID(1), (TUpdateID{}));
    EXPECT_FALSE(ThreadRunning(1));
    EXPECT_TRUE(TimerEnabled(1));  // tried again at a later tick
    SetInUse(1, false);
    DoTimer_Ex(1);  // a group no longer in use: its counts go
    EXPECT_EQ(Counts(1), (TUpdateID{}));

    // The slot still serves real work.
    exec("INSERT INTO PATIENT (ID, NAME, USERID_CHANGE) VALUES (5, 'Eva', 8)");
    ASSERT_TRUE(pumpUntil([] { return Counts(0).Insert == 1; }));
    DoTimer_Ex(CurrentThreadSlot);
    ASSERT_TRUE(runEnded(INSERT));
    EXPECT_EQ(contents(), "5:Eva:0 ");

    // Closing: a tick disables its timer and starts nothing.
    exec("INSERT INTO PATIENT (ID, NAME, USERID_CHANGE) VALUES (6, 'Finn', 8)");
    ASSERT_TRUE(pumpUntil([] { return Counts(0).Insert == 1; }));
    constants::Globals().ApplicationClosing = true;
    SetTimerEnabled(CurrentThreadSlot, true);
    DoTimer_Ex(CurrentThreadSlot);
    EXPECT_FALSE(TimerEnabled(CurrentThreadSlot));
    EXPECT_FALSE(ThreadsBusy());
    EXPECT_EQ(Counts(0).Insert, 1);
}

TEST_P(ChangeSyncSlotTest, ClosingDuringARunStopsBeforeTheNextRowAndLeavesTheCounts) {
    exec("INSERT INTO PATIENT (ID, NAME, USERID_CHANGE) VALUES (20, 'Gina', 8)");
    exec("INSERT INTO PATIENT (ID, NAME, USERID_CHANGE) VALUES (21, 'Hugo', 8)");
    ASSERT_TRUE(pumpUntil([] { return Counts(0).Insert == 2; }));
    DoTimer_Ex(CurrentThreadSlot);
    ASSERT_TRUE(runEnded(INSERT, 1));
    DoTimer_Ex(CurrentThreadSlot);
    ASSERT_TRUE(runEnded(INSERT));
    ASSERT_EQ(contents(), "20:Gina:0 21:Hugo:0 ");

    // The program starts closing while the first updated row is applied.
    TEventMainClass main = patientGroup();
    main.CurrentDataSet = [] {
        constants::Globals().ApplicationClosing = true;
        return std::string();
    };
    SetEventMain(0, std::move(main));
    exec("UPDATE PATIENT SET NAME = NAME || ' neu', USERID_CHANGE = 8");
    ASSERT_TRUE(pumpUntil([] { return Counts(0).Update == 2; }));
    DoTimer_Ex(CurrentThreadSlot);
    ASSERT_TRUE(pumpUntil([] { return !ThreadsBusy(); }));
    const std::string after = contents();
    EXPECT_TRUE(after == "20:Gina neu:0 21:Hugo:0 " || after == "20:Gina:0 21:Hugo neu:0 ") << after;
    EXPECT_EQ(Counts(0).Update, 2);
    EXPECT_EQ(MainLastID(0).Update, 0);
    EXPECT_FALSE(ThreadRunning(CurrentThreadSlot));
    EXPECT_FALSE(TimerEnabled(CurrentThreadSlot));
}

INSTANTIATE_TEST_SUITE_P(Threaded, ChangeSyncSlotTest, ::testing::Values(RunMode{false, false}),
                                                       [](const auto&) { return std::string("ThreadedCommitInThread"); });

using ChangeSyncStressTest = ChangeSyncThreadTest;

// Another workstation commits inserts, updates and deletes (some patients inserted and deleted
// between two ticks) while this one ticks: once the events are all handled, the shown table holds
// exactly the patients of the database, with their names.
TEST_P(ChangeSyncStressTest, ShownTableEqualsTheDatabaseOnceTheTicksSettle) {
    constexpr int Commits = 400;
    std::atomic<bool> writing{true};
    std::thread other([&] {
        std::mt19937 random(20261214);
        std::vector<int> alive;
        int next = 1;
        auto insert = [&](int id) {
            exec("INSERT INTO PATIENT (ID, NAME, USERID_CHANGE) VALUES (" + std::to_string(id) + ", 'p" +
                 std::to_string(id) + "', 8)");
        };
        for (int commits = 0; commits < Commits;) {
            const unsigned op = random() % 4;
            if (op == 0 || alive.size() < 3) {
                insert(next);
                alive.push_back(next++);
                ++commits;
            } else if (op == 1) {
                const std::size_t at = random() % alive.size();
                exec("DELETE FROM PATIENT WHERE ID = " + std::to_string(alive[at]));
                alive.erase(alive.begin() + static_cast<std::ptrdiff_t>(at));
                ++commits;
            } else if (op == 2) {
                const int id = alive[random() % alive.size()];
                exec("UPDATE PATIENT SET NAME = 'u" + std::to_string(commits) + "', USERID_CHANGE = 8 WHERE ID = " +
                     std::to_string(id));
                ++commits;
            } else {  // gone again before a tick can show it
                insert(next);
                exec("DELETE FROM PATIENT WHERE ID = " + std::to_string(next++));
                commits += 2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 4));
        }
        writing = false;
    });
    // Tick as the slot's timer would until the writer is done, nothing is pending or running and
    // the shown table holds the database's patients; the time limit only guards against a hang.
    std::optional<std::string> stored;
    std::string shownText;
    const bool settled = pumpUntil([&] {
        DoTimer_Ex(CurrentThreadSlot);
        if (writing || ThreadsBusy() || Counts(0) != TUpdateID{}) return false;
        if (!stored)
            stored = writer->scalar(
                "SELECT LIST(ID || ':' || NAME || '; ', '') FROM (SELECT ID, NAME FROM PATIENT ORDER BY ID)");
        std::map<std::int64_t, std::string> shownRows;
        for (shown.First(); !shown.Eof(); shown.Next())
            shownRows[shown.FieldByName("ID").AsInteger()] += shown.FieldByName("NAME").AsString() + ";";
        shownText.clear();
        for (const auto& [id, name] : shownRows) shownText += std::to_string(id) + ":" + name + " ";
        return shownText == *stored;
    });
    other.join();
    ASSERT_FALSE(writing);
    ASSERT_TRUE(stored) << "the ticks never settled";
    EXPECT_TRUE(settled);
    EXPECT_EQ(shownText, *stored);
}

INSTANTIATE_TEST_SUITE_P(Threaded, ChangeSyncStressTest, ::testing::Values(RunMode{false, false}),
                         [](const auto&) { return std::string("Threaded"); });

}  // namespace
