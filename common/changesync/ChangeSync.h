#pragma once
// Change synchronisation: keeps the memory tables that windows show current with the changes other
// workstations make to the same data.
//
// Database events, counted by ChangeEventCounter (or by AddEventCount), raise a pending count per
// table group and action (delete, insert, update). Three timers, one per thread slot, look at the
// counts every TimerInterval ms. When a count is pending and its group may run, a control thread
// waits for the group's slot and starts a delete/insert thread, which opens its own connection, runs
// the group's selectable procedure with (last record number, action), applies each returned row to
// a memory table attached to the shown table, posts message 1025 to the group's NotifyWindow and,
// for the patient on screen changed by another user, sets ReloadPending (or shows a notice through
// the lock-panel hook).
//
// Threads: the timers, the configuration calls, the row application and the notices belong to the
// GUI thread (the thread of the Qt application object); AddEventCount, the RestartAllowed accessors
// and the read-outs may be called from any thread. Counts, last record numbers, the group flags and
// the slots are guarded by one mutex; nothing here processes events while it waits.
#include "common/constants/FieldNames.h"
#include "platform/memtable/MemTable.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tolva::db {
class Database;
class TNewpFIBDatabase;
class EventListener;
}  // namespace tolva::db

namespace tolva::sync {

inline constexpr int TimerInterval = 2000;  // ms between two looks at the counts
inline constexpr int DefaultGroup = 0;
inline constexpr int CurrentThreadSlot = 0;
inline constexpr bool SyncMessages = false;  // notices from a run only set ReloadPending
inline constexpr int GroupCount = 3;
inline constexpr int SlotCount = 3;
inline constexpr int ActionCount = 3;
inline constexpr std::int32_t ChangeNotifyMessage = 1025;  // WM_USER + 1

// Action numbers: the index of every per-action array and the procedure's second value.
enum TAction : std::uint8_t { DEL = 0, INSERT = 1, UPDATE = 2 };

// One value per action: pending counts or last processed record numbers.
struct TUpdateID {
    std::int32_t Del = 0;
    std::int32_t Insert = 0;
    std::int32_t Update = 0;

    std::int32_t& operator[](int action) { return action == DEL ? Del : action == INSERT ? Insert : Update; }
    std::int32_t operator[](int action) const { return action == DEL ? Del : action == INSERT ? Insert : Update; }
    friend bool operator==(const TUpdateID&, const TUpdateID&) = default;
};

struct TDoAction {
    bool InUse = false;           // the group takes part
    bool RestartAllowed = false;  // its threads may be started now
    friend bool operator==(const TDoAction&, const TDoAction&) = default;
};

struct TIBEvent {
    std::string EventName;
    db::TNewpFIBDatabase* Database = nullptr;  // not owned; its name and parameters are copied per run
    std::string SQLText;                       // the selectable procedure returning the changed rows
};

// Receives the group's change messages (message ChangeNotifyMessage): wParam, lParam. Called on the
// GUI thread, queued (the run does not wait for it).
using TNotifyWindow = std::function<void(std::int32_t wParam, std::int32_t lParam)>;
// The ID field, as text, of the current row of the dataset that shows the patient on screen ("" when
// there is none). Called on the GUI thread.
using TCurrentDataSet = std::function<std::string()>;

struct TEventMainClass {
    std::array<TIBEvent, ActionCount> Events;  // indexed by action
    bool Synchronized = false;                 // the whole run goes through the GUI thread
    mem::MemTable* AttachTable = nullptr;      // the table the window shows; not owned
    TCurrentDataSet CurrentDataSet;            // empty: not assigned
    std::int32_t ThreadSlot = 0;
    TNotifyWindow NotifyWindow;                // empty: none
    std::int32_t InsertTag = 0;                // copied into insert runs, not used further
};

struct TUpdAction {
    TUpdateID Counts;      // pending events per action
    TDoAction DoAction;
    TUpdateID MainLastID;  // last processed record number per action
    TEventMainClass EventMain;
};

enum class TReloadAction : int {
    None = 0,
    CurrentDeleted = 1,
    Inserted = 2,
    ShownOrHidden = 3,
    AdmissionChanged = 4,
    DeceasedChanged = 5,
};

// The connection settings a run copies from its group's database.
struct TCustomMyDB {
    std::string DBName;
    std::vector<std::string> Params;  // DBParams lines (login, role, character set); never logged
    // Kept for the settings' sake: the client library is one process-wide setting, chosen before
    // the first connection, so a run cannot switch it.
    std::string LibraryName;
};
struct TMyDB {
    TCustomMyDB DB;
};
// Copies the connection settings of a database (GUI thread); the library name comes from the
// process-wide parameters.
void SetMyDB(TMyDB& myDB, const db::Database& database);

// Error-code names of the database's unique checks (read by nothing here).
extern const std::array<const char*, 12> ErrorCodeNames;

// ---------------------------------------------------------------------------------------------
// Scheduling rules (pure; the live table is passed in)

// The first pair, in the order delete of groups 0, 1, 2, insert of groups 0, 1, 2, update of
// groups 0, 1, 2, that is pending, in use and allowed: returns 0 with its slot and event name.
// Otherwise 1 (the last pending pair was not allowed) or 2 (not in use, or nothing pending).
// A pending group that is not in use has all three counts reset to 0.
std::uint8_t DoExit(int& newThreadID, std::string& eventName, std::span<TUpdAction> groups,
                    bool applicationClosing = false);

// After a run of `action`: the last record number (never lower than before) and one fewer
// pending event; any number of events that came during the run leaves exactly one more run; a
// count never goes below 0.
void UpdateThreadScheduler(TUpdateID& mainLastID, TUpdateID& counts, int action, std::int32_t theLastID);

// True when any element has a pending count.
bool DoTimer(std::span<const TUpdateID> counts);

// Whether the restart entry enables the timer of CurrentThreadSlot.
bool RestartCurrentSlotWanted(bool systemShutdown, bool slotRunning, std::span<const TUpdateID> counts);

// The group and action of an event name (exact comparison; entry action * 3 + group), or none.
struct TEventSlot {
    int Group = 0;
    int Action = 0;
};
std::optional<TEventSlot> FindEvent(std::span<const std::string> eventNames, const std::string& eventName);

// Connects with up to 10 attempts, `pause` apart. Returns false, without connecting, for an empty
// database name and when `proceed` says stop; false after the tenth failed attempt.
bool ConnectToDB(const std::string& dbName, const std::function<void()>& connect,
                 const std::function<bool()>& proceed,
                 std::chrono::milliseconds pause = std::chrono::milliseconds(200));

// ---------------------------------------------------------------------------------------------
// Row application (GUI thread; pure apart from the table)

// One row of a group procedure's result. Columns by upper-case name; ID, RECORD and USERID_CHANGE
// are also among them.
struct TChangeRow {
    std::int32_t ID = 0;
    std::int32_t RECORD = 0;
    std::int32_t USERID_CHANGE = 0;
    std::map<std::string, mem::Value> Columns;
};

// What the run knows about the program while it applies rows.
struct TRowContext {
    int Action = DEL;
    bool PatientEvent = false;  // the run's event is one of the patient events
    std::int32_t CurrentPatientID = -1;
    std::int32_t CurrentUserID = constants::kNoUserID;
    TCurrentDataSet CurrentDataSet;
    std::string AdmissionField = "AUFNR";
    // The group's deletes that found no row: ID -> the delete's record number. A delete run can
    // come before the insert run of a row inserted and deleted meanwhile; the insert row (whose
    // data the procedure no longer finds) must then not bring the row back. Empty: not kept.
    std::map<std::int32_t, std::int32_t>* UnappliedDeletes = nullptr;
};

// State a run carries from row to row.
struct TRunState {
    std::int32_t TheLastID = 0;
    bool OwnChange = false;
    bool NoCurrentPatient = false;
    std::int32_t InsertedID = -1;
    std::string OldAufnr;
    std::int32_t OldVerstorben = 0;
    std::int32_t NewAnzeigen = 0;
};

struct TRowResult {
    bool Changed = false;  // the memory table was changed
    TReloadAction Notice = TReloadAction::None;
    // wParam, lParam of message ChangeNotifyMessage for the group's NotifyWindow.
    std::optional<std::pair<std::int32_t, std::int32_t>> Message;
};

// Applies one row to `table` (attached to the shown table, current index on ID) and decides the
// notice and the message. Throws on a missing column or a value the field cannot take.
TRowResult LoadDataInTable(mem::MemTable& table, const TChangeRow& row, const TRowContext& context,
                           TRunState& state);

// The row concerns the patient on screen (when controlID) and another user made it, for a
// patient event.
bool PatientActionFromOtherUser(const TChangeRow& row, const TRowContext& context, bool controlID = true);

// The prepared texts: for ShownOrHidden MsgAnzeigen by the new ANZEIGEN, for DeceasedChanged
// MsgVerstorben by the old VERSTORBEN; other kinds change nothing.
void getMessageString(TReloadAction what, const TRunState& state);

// A notice decided by LoadDataInTable: with syncMessages shown through the lock-panel hook,
// otherwise ReloadPending := kind (and the prepared text). GUI thread.
void HandleNotice(TReloadAction kind, const TRunState& state, bool syncMessages = SyncMessages);

// ---------------------------------------------------------------------------------------------
// Notices (GUI thread)

// The patient context's lock panel: shows text, also as a balloon when balloon, and reloads the
// current patient when reload. Empty by default: notices then go nowhere.
using TSetLockPanel = std::function<void(const std::string& text, bool balloon, bool reload)>;
void SetLockPanelHook(TSetLockPanel hook);

void showInfoMessage();
void showInsertMessage();
void showInfoMessage_Aufnr();
void showInfoMessage_Verstorben(const TRunState& state);
void ShowInfoMessage_Anzeigen(const TRunState& state);

// ---------------------------------------------------------------------------------------------
// The live unit

// Start-up step of both programs (GUI thread, after the application object exists): the three
// disabled timers, the three free slots, all counts 0, group DefaultGroup in use. Again after
// FreeTimers: starts afresh.
void CreateGlobalHandles();
// Stops the timers and frees them; running threads are told to stop but not waited for.
void FreeTimers();

// Group configuration (GUI thread). Event names: nine entries, index action * 3 + group.
void SetEventMain(int group, TEventMainClass eventMain);
void SetEventNames(std::vector<std::string> names);
std::vector<std::string> EventNames();
void SetInUse(int group, bool inUse);
void SetMainLastID(int group, TUpdateID lastIDs);

// Any thread.
void SetRestartAllowed(int group, bool allowed);
bool RestartAllowed(int group);
// Raises the pending count of the event's group and action by n; false (nothing changed) for a
// name EventNames does not hold.
bool AddEventCount(const std::string& eventName, std::uint32_t n = 1);
TUpdateID Counts(int group);
TUpdateID MainLastID(int group);
TDoAction DoAction(int group);
bool ThreadRunning(int slot);
// True while a control or delete/insert thread exists.
bool ThreadsBusy();

// GUI thread.
bool TimerEnabled(int slot);
void SetTimerEnabled(int slot, bool enabled);
// The tick of a slot's timer.
void DoTimer_Ex(int slot);
void StartControlThread(const std::string& eventName, int currentThreadID);
// The patient selection window's restart: enables the timer of CurrentThreadSlot when work is
// pending, unless SystemShutdown is set or that slot runs a thread.
void TryRestartCurrentSlot();

// Counts the database events named in EventNames on one connection (GUI thread: Start, Stop and
// the destructor). The listener's thread raises the counts.
class ChangeEventCounter {
public:
    explicit ChangeEventCounter(db::Database& database);
    ~ChangeEventCounter();
    ChangeEventCounter(const ChangeEventCounter&) = delete;
    ChangeEventCounter& operator=(const ChangeEventCounter&) = delete;

    // Registers the non-empty names of EventNames; false (nothing registered) when there are none.
    // Throws the listener's errors.
    bool Start();
    void Stop() noexcept;
    const std::vector<std::string>& Names() const;

private:
    std::unique_ptr<db::EventListener> listener_;
};

}  // namespace tolva::sync
