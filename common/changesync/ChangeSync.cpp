/*
 * Counts database events per named change and, on each slot's GUI timer, turns a pending count
 * into a run that reads change rows through a stored procedure and applies them to a memory table
 * that shares its rows with a shown table. ChangeEventCounter raises the counts. DoTimer_Ex picks
 * an event through DoExit, StartControlThread and StartUpdateThread claim the slot, and a detached
 * DelInsertThread connects and hands each row to LoadDataInTable on the GUI thread. The scheduling
 * state sits in one never-freed UnitState under a single mutex, apart from the timers and held
 * deletes, which only the GUI thread touches. After a run, schedule lowers the count and raises
 * the last ID, and StartNewThread frees the slot and re-enables its timer while work remains;
 * CreateGlobalHandles must run before any tick and FreeTimers stops everything.
 */
#include "common/changesync/ChangeSync.h"

#include "common/config/GlobalProgProperties.h"
#include "common/constants/MessageConstants.h"
#include "common/db/NewpFIBDatabase.h"
#include "common/db/ProcedureQuery.h"
#include "common/diagnostics/SystemSettings.h"
#include "common/sync/GuiThread.h"
#include "platform/db/Database.h"
#include "platform/db/EventListener.h"
#include "platform/db/Transaction.h"
#include "platform/vcl/ExtCtrls.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace tolva::sync {

using diagnostics::WriteLimitedLog;

// ---------------------------------------------------------------------------------------------
// Scheduling rules

std::uint8_t DoExit(int& newThreadID, std::string& eventName, std::span<TUpdAction> groups,
                    bool applicationClosing) {
    WriteLimitedLog("Starting function DoExit(var New_ThreadID: Integer; var EventName: String; "
                    "var URec: TTempCount; TempAction: TTempAction): Byte;");
    // Returns 0, with the slot and event name, for the first group whose count for an action is
    // positive and that is both in use and allowed to restart. Otherwise the result is 1 or 2,
    // taken from the last pending group that could not start: 1 when restart is not allowed, 2
    // when the group is not in use. It is 2 when nothing is pending or the program closes.
    // eventName is cleared first, so an empty name means no event.
    eventName.clear();
    std::uint8_t res = 2;
    if (applicationClosing) return res;
    // Actions are the outer loop: pending work of action 0 in any group is picked before action 1
    // of any group.
    for (int k = 0; k < ActionCount; ++k) {
        for (TUpdAction& group : groups) {
            if (group.Counts[k] <= 0) continue;
            if (!group.DoAction.InUse) {
                // A group that is not in use loses all its pending counts here, so those events
                // are dropped, not kept for later.
                group.Counts = {};
                res = 2;
            } else if (!group.DoAction.RestartAllowed) {
                res = 1;
            } else {
                newThreadID = group.EventMain.ThreadSlot;
                eventName = group.EventMain.Events[k].EventName;
                return 0;
            }
        }
    }
    return res;
}

void UpdateThreadScheduler(TUpdateID& mainLastID, TUpdateID& counts, int action, std::int32_t theLastID) {
    WriteLimitedLog("Starting procedure TDelInsertThread.UpdateThreadScheduler(var fMainLastID: TUpdateID; "
                    "var Counts: TUpdateID);");
    // The last ID only moves forward: a run that read nothing and returns an older TheLastID
    // leaves the stored one as it is.
    mainLastID[action] = std::max(mainLastID[action], theLastID);
    // Any count above one ends as one and one ends as zero, so events that piled up during a run
    // cost just one more run: 5 → 2 → 1, then 1 → 0. Counts at or below zero end as 0.
    if (counts[action] > 1) counts[action] = 2;
    counts[action] = std::max(counts[action] - 1, 0);
}

bool DoTimer(std::span<const TUpdateID> counts) {
    // Update >= 1 is the same test as > 0 for these integer counts. Any group with any positive
    // count makes the timer worth running.
    return std::any_of(counts.begin(), counts.end(),
                       [](const TUpdateID& c) { return c.Del > 0 || c.Insert > 0 || c.Update >= 1; });
}

bool RestartCurrentSlotWanted(bool systemShutdown, bool slotRunning, std::span<const TUpdateID> counts) {
    // A slot is restarted only when the system is not shutting down, nothing runs in it and some
    // group still has counted work.
    return !systemShutdown && !slotRunning && DoTimer(counts);
}

std::optional<TEventSlot> FindEvent(std::span<const std::string> eventNames, const std::string& eventName) {
    // Names are laid out action by action: index j is group j % GroupCount of action j /
    // GroupCount. Were GroupCount 4, index 6 would be group 2, action 1. Empty names never match,
    // and names past GroupCount * ActionCount are ignored.
    for (std::size_t j = 0; j < eventNames.size() && j < GroupCount * ActionCount; ++j)
        if (!eventNames[j].empty() && eventNames[j] == eventName)
            return TEventSlot{static_cast<int>(j % GroupCount), static_cast<int>(j / GroupCount)};
    return std::nullopt;
}

bool ConnectToDB(const std::string& dbName, const std::function<void()>& connect,
                 const std::function<bool()>& proceed, std::chrono::milliseconds pause) {
    WriteLimitedLog("Starting function TDelInsertThread.ConnectToDB(const TheDB: TNewpFIBDatabase): Boolean;");
    constexpr int MaxAttempts = 10;
    // attempts counts the calls made, so connect is called at most MaxAttempts times: the tenth
    // failure raises it to 11 and returns false, after a pause following each of the first nine
    // failures.
    int attempts = 1;
    for (;;) {
        // Neither a stop nor a missing name is a connection: the run must not go on as if it had one.
        if (!proceed() || dbName.empty()) return false;
        // Any exception from connect counts as a failed attempt; its text is not kept.
        try {
            connect();
            return true;
        } catch (...) {
            ++attempts;
        }
        if (attempts > MaxAttempts) return false;
        std::this_thread::sleep_for(pause);
    }
}

// ---------------------------------------------------------------------------------------------
// Row application

namespace {

// Only ASCII letters are raised and bytes above 127 pass unchanged, so column and field names must
// match byte for byte apart from ASCII case.
std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// IDs are searched as 64-bit integer values, the form valueOf gives integer columns without a
// scale.
mem::Value keyOf(std::int32_t id) { return mem::Value(static_cast<std::int64_t>(id)); }

void LoadData(mem::MemTable& table, const TChangeRow& row, const TRowContext& context, TRunState& state) {
    // Fills every field of the table from the row's column of the same upper-cased name. Columns
    // the table lacks are ignored. The first field the row lacks throws, leaving the earlier
    // fields set, which is why callers wrap this in cancelOnFailure.
    for (int i = 0; i < table.FieldCount(); ++i) {
        mem::Field field = table.Fields(i);
        const auto column = row.Columns.find(upperAscii(field.FieldName()));
        if (column == row.Columns.end())
            throw std::runtime_error("The change row has no column " + upperAscii(field.FieldName()));
        field.SetValue(column->second);
    }
    // OwnChange is set only after every field has loaded, so a failed load leaves it as it was.
    state.OwnChange = row.USERID_CHANGE == context.CurrentUserID;
}

// An edit or insert that failed must not stay open: the next Append or Edit would post it.
template <typename Fn>
void cancelOnFailure(mem::MemTable& table, Fn&& fn) {
    try {
        fn();
    } catch (...) {
        if (table.State() == mem::DataSetState::Edit || table.State() == mem::DataSetState::Insert) table.Cancel();
        throw;
    }
}

// TheLastID keeps the highest RECORD handled in this run, whatever order the rows arrive in. It is
// what schedule passes to UpdateThreadScheduler.
void processed(TRunState& state, const TChangeRow& row) { state.TheLastID = std::max(state.TheLastID, row.RECORD); }

void notice(const std::string& text, bool reload);

constexpr const char* TypingDeletedText =
    "Der Datensatz, den Sie gerade bearbeitet haben, wurde inzwischen von einem anderen Benutzer gelöscht. "
    "Ihre Eingaben darin wurden nicht gespeichert. Prüfen Sie, ob der Datensatz neu angelegt werden soll.";

using RowValues = std::vector<mem::Value>;

// Reads the current record by field index, so two such vectors compare equal only when every
// stored value is the same.
RowValues storedRow(const mem::MemTable& table) {
    RowValues values;
    for (int f = 0; f < table.FieldCount(); ++f) values.push_back(table.ValueAt(table.RecNo(), f));
    return values;
}

// Removes the row with this ID once nobody edits it any more: through a table of its own attached
// to the rows, so that neither the run's table (long gone by then) nor the cursor of the table
// whose edit ended is needed. When the edit was posted, what the user typed goes with the row:
// the user is told (heldAs: the row as it was when the delete had to wait; none for the user's own
// deletion).
void deleteWhenNotEdited(mem::MemTable& rows, std::int32_t id, TReloadAction notice, const TRunState& state,
                         const std::optional<RowValues>& heldAs) {
    try {
        mem::MemTable view("HeldDelete");
        view.SetAttachedTo(&rows);
        view.Open();
        // When the row is already gone, the held delete ends without any notice.
        if (!view.Locate("ID", keyOf(id))) return;
        // Still or again in edit: the delete is put off once more behind this edit, with the same
        // held values and notice.
        if (view.CurrentRowInEdit()) {
            view.AfterEditEnds([id, notice, state, heldAs](mem::MemTable& t) {
                deleteWhenNotEdited(t, id, notice, state, heldAs);
            });
            return;
        }
        // Only a delete by another user carries held values, so the user's own deletion never
        // reports lost typing. Otherwise, any difference from the held row means an edit was
        // posted while the delete waited.
        const bool typingLost = heldAs && storedRow(view) != *heldAs;
        view.Delete();
        if (typingLost) {
            WriteLimitedLog("Held delete of ID " + std::to_string(id) + " took a record posted while it waited");
            ::tolva::sync::notice(TypingDeletedText, false);
        }
        // The reload notice chosen when the delete was held is given only now that the row is
        // gone.
        HandleNotice(notice, state);
    } catch (const std::exception& e) {
        WriteLimitedLog(std::string("Held delete of ID ") + std::to_string(id) + " failed: " + e.what());
    }
}

}  // namespace

bool PatientActionFromOtherUser(const TChangeRow& row, const TRowContext& context, bool controlID) {
    // With controlID false the row counts as the current patient's whatever its ID; with true only
    // when its ID is the current patient's ID.
    const bool same = controlID ? row.ID == context.CurrentPatientID : true;
    return context.PatientEvent && same && row.USERID_CHANGE != context.CurrentUserID;
}

TRowResult LoadDataInTable(mem::MemTable& table, const TChangeRow& row, const TRowContext& context,
                           TRunState& state) {
    WriteLimitedLog("Starting procedure TDelInsertThread.LoadDataInTable;");
    // processed raises TheLastID only for rows that are applied, held or known to be deleted
    // since. A delete or update of an ID not in the table, and an insert of an ID already there,
    // leave it as it was.
    TRowResult result;
    switch (context.Action) {
        case DEL: {
            // Delete rows carry the changing user as well; the message tells own from other users.
            state.OwnChange = row.USERID_CHANGE == context.CurrentUserID;
            // The ID is found through the MemID index that Create_And_Connect_DB makes active.
            if (table.Locate("ID", keyOf(row.ID))) {
                const TReloadAction notice = PatientActionFromOtherUser(row, context, true)
                                                 ? TReloadAction::CurrentDeleted
                                                 : TReloadAction::None;
                if (table.CurrentRowInEdit()) {
                    // Someone is typing into the record: removing it now would move their cursor
                    // to the next record and their typing with it. It goes after the post or cancel.
                    std::optional<RowValues> heldAs;
                    // heldAs is the row before anyone posts, so deleteWhenNotEdited can tell
                    // whether the edit changed it.
                    if (!state.OwnChange) heldAs = storedRow(table);
                    // The closure takes a copy of the run state, because the run and its table may
                    // be gone when the edit ends. Changed stays false since nothing is removed
                    // yet.
                    table.AfterEditEnds([id = row.ID, notice, held = state, heldAs](mem::MemTable& t) {
                        deleteWhenNotEdited(t, id, notice, held, heldAs);
                    });
                } else {
                    table.Delete();
                    result.Changed = true;
                    result.Notice = notice;
                }
                processed(state, row);
            } else if (context.UnappliedDeletes) {
                // A delete of an ID not in the table is remembered with the highest RECORD seen
                // for it. Example: a delete of ID 7 with RECORD 50 is kept; an insert of ID 7 with
                // RECORD 40 is then skipped, one with RECORD 60 is applied.
                std::int32_t& deleted = (*context.UnappliedDeletes)[row.ID];
                deleted = std::max(deleted, row.RECORD);
            }
            // The message's second number is 1 for the user's own delete and 2 for another's. It
            // is set even when no row was found.
            result.Message = std::make_pair(0, state.OwnChange ? 1 : 2);
            break;
        }
        case INSERT: {
            state.OwnChange = false;  // the message is for a row this run added
            bool deletedSince = false;
            if (context.UnappliedDeletes) {
                const auto deleted = context.UnappliedDeletes->find(row.ID);
                deletedSince = deleted != context.UnappliedDeletes->end() && deleted->second > row.RECORD;
            }
            if (deletedSince) {
                processed(state, row);  // deleted after this insert: nothing to show
            } else if (!table.Lookup("ID", {keyOf(row.ID)}, "ID")) {
                // For another user's insert in a patient event, NoCurrentPatient notes whether the
                // shown data set was empty before the append. Once set, it stays for the later
                // rows of the run, since Aktion_DelInsert clears it only at the start.
                if (PatientActionFromOtherUser(row, context, false) && context.CurrentDataSet)
                    state.NoCurrentPatient = context.CurrentDataSet().empty();
                state.InsertedID = row.ID;
                cancelOnFailure(table, [&] {
                    table.Append();
                    LoadData(table, row, context, state);
                    // The posted row joins the rows shared with the attached, shown table.
                    table.Post();
                });
                result.Changed = true;
                processed(state, row);
            }
            // While NoCurrentPatient is set, every insert row of the run, applied or not, reports
            // Inserted.
            if (state.NoCurrentPatient) result.Notice = TReloadAction::Inserted;
            // OwnChange was set by LoadData, so only an applied insert by the current user sends
            // the message, with the inserted ID.
            if (state.OwnChange) result.Message = std::make_pair(state.InsertedID, 0);
            break;
        }
        case UPDATE: {
            // An update of an ID not in the table is dropped and not counted as processed.
            if (!table.Locate("ID", keyOf(row.ID))) break;
            cancelOnFailure(table, [&] {
                table.Edit();
                if (context.CurrentDataSet) state.NoCurrentPatient = context.CurrentDataSet().empty();
                // With no current patient the ID is not compared, so any other user's change in a
                // patient event counts.
                const bool patient = PatientActionFromOtherUser(row, context, !state.NoCurrentPatient);
                // oldAnzeigen only matters when patient is true; the default is never compared.
                std::int32_t oldAnzeigen = 1;
                if (patient) {
                    state.OldVerstorben = table.FieldByName("VERSTORBEN").AsInteger();
                    oldAnzeigen = table.FieldByName("ANZEIGEN").AsInteger();
                    state.OldAufnr = table.FieldByName(context.AdmissionField).AsString();
                }
                LoadData(table, row, context, state);
                if (patient) state.NewAnzeigen = table.FieldByName("ANZEIGEN").AsInteger();
                table.Post();
                result.Changed = true;
                processed(state, row);
                // This return leaves only the lambda: the notice checks below run only for patient
                // rows.
                if (!patient) return;
                // Only one notice is given, by precedence: shown or hidden, then admission number,
                // then deceased state. A row that changes both ANZEIGEN and VERSTORBEN yields
                // ShownOrHidden.
                if (state.NewAnzeigen != oldAnzeigen)
                    result.Notice = TReloadAction::ShownOrHidden;
                else if (table.FieldByName(context.AdmissionField).AsString() != state.OldAufnr)
                    result.Notice = TReloadAction::AdmissionChanged;
                else if (table.FieldByName("VERSTORBEN").AsInteger() != state.OldVerstorben)
                    result.Notice = TReloadAction::DeceasedChanged;
            });
            break;
        }
        default:
            break;
    }
    return result;
}

// Picks the text from the kept values: NewAnzeigen 0 means hidden, and OldVerstorben 0 means the
// patient was not deceased before. Other kinds leave both texts alone.
void getMessageString(TReloadAction what, const TRunState& state) {
    auto& globals = constants::Globals();
    if (what == TReloadAction::ShownOrHidden)
        globals.MsgAnzeigen = state.NewAnzeigen == 0 ? constants::msg::PatientHidden : constants::msg::PatientShown;
    else if (what == TReloadAction::DeceasedChanged)
        globals.MsgVerstorben = state.OldVerstorben == 0 ? constants::msg::PatientDied : constants::msg::DeceasedStatusChanged;
}

void HandleNotice(TReloadAction kind, const TRunState& state, bool syncMessages) {
    // With syncMessages the notice is shown at once. Otherwise only its kind is stored in
    // ReloadPending, with the message texts prepared, for later readers of the globals.
    if (kind == TReloadAction::None) return;
    if (syncMessages) {
        switch (kind) {
            case TReloadAction::CurrentDeleted: showInfoMessage(); break;
            case TReloadAction::Inserted: showInsertMessage(); break;
            case TReloadAction::ShownOrHidden: ShowInfoMessage_Anzeigen(state); break;
            case TReloadAction::AdmissionChanged: showInfoMessage_Aufnr(); break;
            case TReloadAction::DeceasedChanged: showInfoMessage_Verstorben(state); break;
            default: break;
        }
        return;
    }
    constants::Globals().ReloadPending = static_cast<int>(kind);
    getMessageString(kind, state);
}

// ---------------------------------------------------------------------------------------------
// Notices

namespace {

TSetLockPanel& lockPanel() {
    // One hook for the whole process, set by SetLockPanelHook. Until it is set, notices are
    // dropped.
    static TSetLockPanel hook;
    return hook;
}

void notice(const std::string& text, bool reload) {
    // The hook gets the text, whether notices pop up, and whether the shown data should be
    // reloaded.
    if (lockPanel()) lockPanel()(text, config::GlobalOption().PopupNotices, reload);
}

}  // namespace

void SetLockPanelHook(TSetLockPanel hook) { lockPanel() = std::move(hook); }

void showInfoMessage() {
    WriteLimitedLog("Starting procedure TDelInsertThread.showInfoMessage;");
    notice(constants::msg::PatientDeleted, true);
}

void showInsertMessage() {
    WriteLimitedLog("Starting procedure TDelInsertThread.showInsertMessage;");
    notice(constants::msg::PatientInserted, true);
}

void showInfoMessage_Aufnr() {
    WriteLimitedLog("Starting procedure TDelInsertThread.showInfoMessage_Aufnr;");
    // Admission notices are dropped unless admission numbers are in use.
    if (config::GlobalOption().UseAdmissionNumbers) notice(constants::msg::AdmissionChanged, false);
}

void showInfoMessage_Verstorben(const TRunState& state) {
    WriteLimitedLog("Starting procedure TDelInsertThread.showInfoMessage_Verstorben;");
    getMessageString(TReloadAction::DeceasedChanged, state);
    notice(constants::Globals().MsgVerstorben, false);
}

void ShowInfoMessage_Anzeigen(const TRunState& state) {
    WriteLimitedLog("Starting procedure TDelInsertThread.ShowInfoMessage_Anzeigen;");
    getMessageString(TReloadAction::ShownOrHidden, state);
    notice(constants::Globals().MsgAnzeigen, true);
}

// Copies just what a run needs to open its own connection, so the worker never uses the GUI's
// database component.
void SetMyDB(TMyDB& myDB, const db::Database& database) {
    WriteLimitedLog("Starting procedure SetMyDB(var MyDB: TMyDB; const TheDatabase: TNewpFIBDatabase);");
    myDB.DB.DBName = database.DBName();
    myDB.DB.Params = database.DBParams();
    myDB.DB.LibraryName = config::GlobalParams().ClientLibrary;
}

// ---------------------------------------------------------------------------------------------
// The live unit

namespace {

// Carries one control thread's event name and slot. Started says a run was launched. Terminated is
// set after a launch, when a newer control replaces it, or by FreeTimers.
struct ControlThread {
    std::string EventName;
    int CurrentThreadID = 0;
    bool Started = false;
    std::atomic<bool> Terminated{false};
};

struct DelInsertThread;

// The unit's state. Never destroyed: threads that are not waited for may still look at it while the
// process ends.
struct UnitState {
    std::mutex mutex;                      // everything below up to the GUI-only part
    std::condition_variable slotFreed;
    std::array<TUpdAction, GroupCount> groups;
    std::vector<std::string> eventNames;
    std::array<bool, SlotCount> threadRunning{};
    std::array<bool, SlotCount> slotTaken{};  // the slot's semaphore
    std::shared_ptr<ControlThread> control;
    std::array<std::shared_ptr<DelInsertThread>, SlotCount> delInsert;
    int liveThreads = 0;
    std::atomic<bool> closed{false};       // after FreeTimers

    // GUI thread only.
    std::array<std::unique_ptr<vcl::Timer>, SlotCount> timers;
    std::array<std::map<std::int32_t, std::int32_t>, GroupCount> unappliedDeletes;
};

UnitState& unit() {
    static UnitState* state = new UnitState;
    return *state;
}

// Either the program closing or FreeTimers having run stops all new work.
bool closing() { return constants::Globals().ApplicationClosing.load() || unit().closed.load(); }

bool validSlot(int slot) { return slot >= 0 && slot < SlotCount; }
bool validGroup(int group) { return group >= 0 && group < GroupCount; }

// The caller must hold u.mutex; the copy lets DoTimer look at the counts alone.
std::array<TUpdateID, GroupCount> countsLocked(const UnitState& u) {
    std::array<TUpdateID, GroupCount> counts;
    for (int g = 0; g < GroupCount; ++g) counts[g] = u.groups[g].Counts;
    return counts;
}

// Runs fn in the GUI thread (inline there); a run cannot go on without one.
void synchronize(const std::function<void()>& fn) {
    if (!runInGui(fn)) throw std::runtime_error("No GUI thread to run the change in");
}

// A column of the procedure's row as a memory-table value.
mem::Value valueOf(const db::Field& field) {
    // NULL becomes an empty value. Integer types with a scale are decimals and come back as
    // doubles, such as 12.34, not as their scaled integer.
    if (field.IsNull()) return {};
    const int scale = field.Info().scale;
    switch (field.SqlType()) {
        case db::sqltype::Short:
        case db::sqltype::Long:
        case db::sqltype::Int64:
            if (scale == 0) return mem::Value(field.AsInt64());
            return mem::Value(field.AsDouble());
        case db::sqltype::Float:
        case db::sqltype::Double:
        case db::sqltype::DFloat:
            return mem::Value(field.AsDouble());
        case db::sqltype::Boolean:
            return mem::Value(field.AsBoolean());
        case db::sqltype::Timestamp: {
            const db::Timestamp ts = field.AsTimestamp();
            // The encoded date and the encoded time are added into one timestamp number.
            return mem::Value(base::EncodeDate(ts.date.year, ts.date.month, ts.date.day).Value +
                              base::EncodeTime(ts.time.hour, ts.time.minute, ts.time.second, ts.time.millisecond).Value);
        }
        case db::sqltype::TypeDate: {
            const db::Date d = field.AsDate();
            return mem::Value(base::EncodeDate(d.year, d.month, d.day).Value);
        }
        case db::sqltype::TypeTime: {
            const db::Time t = field.AsTime();
            return mem::Value(base::EncodeTime(t.hour, t.minute, t.second, t.millisecond).Value);
        }
        default:
            // Every other type, text among them, is read as a string.
            return mem::Value(field.AsString());
    }
}

TChangeRow readRow(db::Query& query) {
    // ID, RECORD and USERID_CHANGE must be in the procedure's result. They also stay among the
    // columns, so LoadData can copy them into same-named fields.
    TChangeRow row;
    row.ID = query.FieldByName("ID").AsInteger();
    row.RECORD = query.FieldByName("RECORD").AsInteger();
    row.USERID_CHANGE = query.FieldByName("USERID_CHANGE").AsInteger();
    for (int i = 0; i < query.FieldCount(); ++i) {
        const db::Field field = query.Fields(i);
        row.Columns[upperAscii(field.Name())] = valueOf(field);
    }
    return row;
}

// Declared ahead because Execute hands the finished thread to it.
void StartNewThread(const std::shared_ptr<DelInsertThread>& thread);

// One run for one slot, group and action. It connects its own database, reads the change rows and
// applies them to a memory table attached to the group's shown table, then frees everything and
// gives the slot back. It is kept alive by shared pointers in the unit's slot array and in the
// closures that run it.
struct DelInsertThread : std::enable_shared_from_this<DelInsertThread> {
    TMyDB MyDB;
    // The run's own objects; the memory table is made, used and freed on the GUI thread only.
    std::unique_ptr<db::TNewpFIBDatabase> Database;
    std::unique_ptr<db::Transaction> Transaction;
    std::unique_ptr<db::TpNewFIBQuery> Query;
    std::unique_ptr<mem::MemTable> MemTable;
    TRunState State;
    std::int32_t StartLastID = 0;  // TheLastID when the procedure was run
    int Action = DEL;
    mem::MemTable* AttachTable = nullptr;
    TCurrentDataSet CurrentDataSet;
    bool Synchronized = false;
    std::string SQLText;
    int Group = 0;
    std::int32_t InsertTag = 0;
    TNotifyWindow NotifyWindow;
    int ThreadSlot = 0;
    bool PatientEvent = false;
    std::atomic<bool> Terminated{false};

    // A run stops when the program closes or when FreeTimers marks it terminated.
    bool proceed() const { return !closing() && !Terminated.load(); }

    // With Synchronized set, the whole run, its connection waits included, runs on the GUI thread.
    // Otherwise it runs here and steps onto the GUI thread where needed. Exceptions are swallowed
    // so the slot is released below in every case.
    void Execute() {
        WriteLimitedLog("Starting procedure TDelInsertThread.Execute;");
        try {
            if (!Terminated.load()) {
                if (Synchronized)
                    synchronize([this] { Aktion_DelInsert(); });
                else
                    Aktion_DelInsert();
            }
        } catch (...) {
            // The slot is released below in every case.
        }
        auto self = shared_from_this();
        // self keeps the object alive until StartNewThread has run on the GUI thread. When nothing
        // can be posted it runs here instead, and then it does not re-enable the timer.
        if (!postToGui([self] { StartNewThread(self); })) StartNewThread(self);
    }

    // Returns false when ConnectToDB gives up or is stopped. The database object may then remain,
    // and FreeAllObjects frees it.
    bool Create_And_Connect_DB() {
        WriteLimitedLog("Starting function TDelInsertThread.Create_And_Connect_DB: Boolean;");
        Database = std::make_unique<db::TNewpFIBDatabase>();
        Database->SetDBName(MyDB.DB.DBName);
        Database->SetDBParams(MyDB.DB.Params);
        if (!ConnectToDB(
                MyDB.DB.DBName,
                [this] {
                    // Connect is called only while not connected, and each attempt then pings.
                    if (!Database->Connected()) Database->Connect();
                    Database->Ping();
                },
                [this] { return proceed(); }))
            return false;
        Transaction = std::make_unique<db::Transaction>(Database.get());
        // Read committed, so the read sees changes others committed while it runs.
        Transaction->SetTPBMode(db::TpbMode::ReadCommitted);
        Query = std::make_unique<db::TpNewFIBQuery>(Database.get(), Transaction.get());
        Query->GoToFirstRecordOnExecute = true;
        Query->SetParamCheck(true);
        // The transaction is started explicitly in Aktion_DelInsert, on the GUI thread.
        Query->AutoStartTransaction = false;
        // The memory table shares its rows with the shown table: it lives on the GUI thread.
        synchronize([this] {
            MemTable = std::make_unique<mem::MemTable>("DelInsertThread");
            MemTable->SetAttachedTo(AttachTable);
            // The ID index made active below serves the searches by ID in LoadDataInTable.
            MemTable->AddIndex("MemID", "ID");
            MemTable->SetEnableVersioning(false);
            MemTable->SetEnableIndexes(true);
            MemTable->SetAutoReposition(false);
            MemTable->Open();
            MemTable->SetIndexName("MemID");
        });
        return true;
    }

    // Runs on the GUI thread through synchronize. It reads the current patient and user globals
    // for each row, so a change of patient during a run affects the later rows.
    TRowResult applyRow(const TChangeRow& row) {
        const auto& globals = constants::Globals();
        TRowContext context;
        context.Action = Action;
        context.PatientEvent = PatientEvent;
        context.CurrentPatientID = globals.CurrentPatient.CurrentPatientID;
        context.CurrentUserID = globals.CurrentUser.UserID;
        context.CurrentDataSet = CurrentDataSet;
        if (const auto* pair = constants::FindFieldName("AUFNR")) context.AdmissionField = pair->FieldName;
        // The held deletes belong to the group, not the run, so deletes seen by one run are still
        // there for the group's next insert run.
        auto& deletes = unit().unappliedDeletes[static_cast<std::size_t>(Group)];
        if (Action == INSERT)  // insert rows up to the run's start are done with for good
            std::erase_if(deletes, [this](const auto& entry) { return entry.second <= StartLastID; });
        context.UnappliedDeletes = &deletes;
        TRowResult result = LoadDataInTable(*MemTable, row, context, State);
        HandleNotice(result.Notice, State);
        return result;
    }

    // Steps in order: connect, note the starting last ID, start the transaction on the GUI thread,
    // read and apply the rows one by one, commit, then free everything and schedule.
    void Aktion_DelInsert() {
        WriteLimitedLog("Starting procedure TDelInsertThread.Aktion_DelInsert;");
        if (!proceed()) return;
        State.InsertedID = -1;
        State.NoCurrentPatient = false;
        bool connected = false;
        try {
            connected = Create_And_Connect_DB();
        } catch (...) {
            connected = false;
        }
        if (!connected) {  // counts and last IDs stay: a later tick tries again
            FreeAllObjects();
            return;
        }
        // lastID is restored when the read fails, so the next run reads the same rows again.
        // Inserts already in the table are then skipped by the lookup.
        const std::int32_t lastID = State.TheLastID;
        StartLastID = lastID;
        try {
            synchronize([this] {
                if (!Transaction->Active()) Transaction->StartTransaction();
            });
        } catch (...) {
            FreeAllObjects();
            // Here schedule still lowers the count, with TheLastID unchanged.
            schedule();
            return;
        }
        const bool viaMainThread = config::GlobalOption().CommitViaMainThread;
        try {
            // The procedure gets the last ID and the action code as its two parameters.
            Query->ExecSelectProc(SQLText, {State.TheLastID, static_cast<std::int32_t>(Action)});
            while (!Query->Eof()) {
                // A stop leaves the loop, yet what was read is still committed.
                if (!proceed()) break;
                const TChangeRow row = readRow(*Query);
                TRowResult result;
                // Each row is read in this thread and applied on the GUI thread, one synchronize
                // call per row.
                synchronize([&] { result = applyRow(row); });
                // The message reaches the notify window later, through copies of the callback and
                // the numbers.
                if (result.Message && NotifyWindow)
                    postToGui([notify = NotifyWindow, message = *result.Message] { notify(message.first, message.second); });
                Query->Next();
            }
            // CommitViaMainThread decides which thread commits.
            if (viaMainThread)
                synchronize([this] {
                    if (Transaction->Active()) Transaction->Commit();
                });
            else
                Transaction->Commit();
            Query->Close();
        } catch (...) {
            Query->Close();
            try {
                if (viaMainThread)
                    synchronize([this] {
                        if (Transaction->Active()) Transaction->Rollback();
                    });
                else if (Transaction->Active())
                    Transaction->Rollback();
            } catch (...) {
                // Freeing the objects below ends the transaction in any case.
            }
            // Rows already applied to the table stay there; only the last ID goes back.
            State.TheLastID = lastID;
        }
        FreeAllObjects();
        schedule();
    }

    // Skipped when stopping, so the counts and last IDs are then left as they were.
    void schedule() {
        if (!proceed()) return;
        UnitState& u = unit();
        std::lock_guard lock(u.mutex);
        UpdateThreadScheduler(u.groups[Group].MainLastID, u.groups[Group].Counts, Action, State.TheLastID);
    }

    // Each step has its own try, so one failure does not stop the rest. The transaction is ended
    // first, then the query closed, then the memory table freed on the GUI thread, then the
    // transaction object and the connection.
    void FreeAllObjects() noexcept {
        WriteLimitedLog("Starting procedure TDelInsertThread.FreeAllObjects;");
        try {
            if (Transaction && Transaction->Active()) Transaction->Rollback();
        } catch (...) {
        }
        try {
            if (Query) Query->Close();
            Query.reset();
        } catch (...) {
        }
        if (MemTable) {
            try {
                const bool freed = runInGui([this] {
                    MemTable->Close();
                    // The table is detached from the shown rows before it is destroyed.
                    MemTable->SetAttachedTo(nullptr);
                    MemTable.reset();
                });
                // Without a GUI thread nobody may touch the shared rows any more; leave it be.
                if (!freed) (void)MemTable.release();
            } catch (...) {
            }
        }
        try {
            Transaction.reset();
            if (Database) Database->Disconnect();
            Database.reset();
        } catch (...) {
        }
    }
};

// Runs on the GUI thread when posting worked. It clears whatever control record the unit holds and
// undoes the liveThreads increment of StartControlThread.
void DeAssignThread(const std::shared_ptr<ControlThread>& thread) {
    WriteLimitedLog("Starting procedure TControlThread.DeAssignThread(Sender: TObject);");
    (void)thread;
    UnitState& u = unit();
    std::lock_guard lock(u.mutex);
    u.control = nullptr;
    --u.liveThreads;
}

// Releases the slot of an ended delete/insert thread (its OnTerminate), enables the slot's timer
// when work is pending.
void StartNewThread(const std::shared_ptr<DelInsertThread>& thread) {
    WriteLimitedLog("Starting procedure TDelInsertThread.StartNewThread(Sender: TObject);");
    UnitState& u = unit();
    const int slot = thread->ThreadSlot;
    bool pending = false;
    {
        std::lock_guard lock(u.mutex);
        u.threadRunning[slot] = false;
        // Pending work is judged under the same lock that releases the slot. Nothing is judged
        // pending once the program closes.
        if (!closing()) pending = DoTimer(countsLocked(u));
        // The slot entry is cleared only if it still points to this thread.
        if (u.delInsert[slot] == thread) u.delInsert[slot] = nullptr;
        u.slotTaken[slot] = false;
        --u.liveThreads;
    }
    // Wakes any control thread waiting for this slot in StartUpdateThread.
    u.slotFreed.notify_all();
    if (pending && isGuiThread()) SetTimerEnabled(slot, true);
}

// In the control thread: waits for the slot, then claims it and starts the run, but only for a
// known event whose count is still pending; otherwise nothing is claimed.
void StartUpdateThread(ControlThread& control) {
    WriteLimitedLog("Starting procedure TControlThread.StartUpdateThread(EventName: String; "
                    "Current_ThreadID: Integer);");
    UnitState& u = unit();
    // The slot is the event group's ThreadSlot, as chosen by DoExit.
    const int slot = control.CurrentThreadID;
    if (!validSlot(slot)) return;
    auto thread = std::make_shared<DelInsertThread>();
    db::TNewpFIBDatabase* database = nullptr;
    {
        std::unique_lock lock(u.mutex);
        // Timed steps only so that a closing program is noticed; nothing else runs meanwhile.
        while (u.slotTaken[slot] && !closing()) u.slotFreed.wait_for(lock, std::chrono::milliseconds(200));
        if (closing()) return;
        const auto event = FindEvent(u.eventNames, control.EventName);
        if (!event) return;
        const TUpdAction& group = u.groups[event->Group];
        if (group.Counts[event->Action] <= 0) return;  // the work was done meanwhile

        u.slotTaken[slot] = true;
        u.threadRunning[slot] = true;
        u.delInsert[slot] = thread;
        ++u.liveThreads;

        // The settings are copied under the lock, so a later SetEventMain does not change a run
        // that has started.
        const TEventMainClass& main = group.EventMain;
        thread->AttachTable = main.AttachTable;
        thread->CurrentDataSet = main.CurrentDataSet;
        thread->Synchronized = main.Synchronized;
        // Update runs send no messages to the window, and only insert runs carry the insert tag.
        if (event->Action != UPDATE) thread->NotifyWindow = main.NotifyWindow;
        if (event->Action == INSERT) thread->InsertTag = main.InsertTag;
        // The run starts from the group's stored last ID for this action.
        thread->State.TheLastID = group.MainLastID[event->Action];
        thread->Action = event->Action;
        thread->SQLText = main.Events[event->Action].SQLText;
        thread->Group = event->Group;
        thread->ThreadSlot = slot;
        database = main.Events[event->Action].Database;
    }
    // The database component and the patient globals belong to the GUI thread.
    bool ready = false;
    try {
        ready = runInGui([&] {
            if (database != nullptr) SetMyDB(thread->MyDB, *database);
            const auto& names = constants::Globals().PatientEventNames;
            thread->PatientEvent = std::find(names.begin(), names.end(), control.EventName) != names.end();
        });
    } catch (...) {
        ready = false;
    }
    // When the GUI step fails, everything claimed above is undone and any waiting thread is woken.
    if (!ready) {
        {
            std::lock_guard lock(u.mutex);
            u.slotTaken[slot] = false;
            u.threadRunning[slot] = false;
            if (u.delInsert[slot] == thread) u.delInsert[slot] = nullptr;
            --u.liveThreads;
        }
        u.slotFreed.notify_all();
        return;
    }
    // The detached thread keeps the run alive through the shared pointer it captured.
    std::thread([thread] { thread->Execute(); }).detach();
    control.Started = true;
}

void runControlThread(const std::shared_ptr<ControlThread>& control) {
    WriteLimitedLog("Starting procedure TControlThread.Execute;");
    if (!closing()) {
        try {
            StartUpdateThread(*control);
        } catch (...) {
        }
    }
    // A control whose run was launched marks itself terminated once it is done.
    if (control->Started) control->Terminated = true;
    // DeAssignThread runs on the GUI thread when posting works, or here otherwise.
    if (!postToGui([control] { DeAssignThread(control); })) DeAssignThread(control);
}

}  // namespace

// Resets every group's counts, last IDs and flags, puts only the default group in use, and makes
// one disabled timer per slot. Calling it again replaces the timers. Timers and held deletes
// belong to the GUI thread, so this runs there.
void CreateGlobalHandles() {
    WriteLimitedLog("Starting procedure CreateGlobalHandles;");
    UnitState& u = unit();
    {
        std::lock_guard lock(u.mutex);
        for (TUpdAction& group : u.groups) {
            group.Counts = {};
            group.MainLastID = {};
            group.DoAction = {};
        }
        u.groups[DefaultGroup].DoAction.InUse = true;
        // Clearing closed lets work start again after an earlier FreeTimers.
        u.closed = false;
    }
    for (auto& deletes : u.unappliedDeletes) deletes.clear();
    for (int slot = 0; slot < SlotCount; ++slot) {
        auto timer = std::make_unique<vcl::Timer>();
        timer->SetEnabled(false);
        timer->SetInterval(TimerInterval);
        timer->SetOnTimer([slot](vcl::Component*) { DoTimer_Ex(slot); });
        u.timers[slot] = std::move(timer);
    }
}

// Marks the unit closed and every known thread terminated, wakes any control thread waiting for a
// slot, then destroys the timers. Running threads are not waited for.
void FreeTimers() {
    WriteLimitedLog("Starting procedure FreeTimers;");
    UnitState& u = unit();
    {
        std::lock_guard lock(u.mutex);
        u.closed = true;
        if (u.control) u.control->Terminated = true;
        for (const auto& thread : u.delInsert)
            if (thread) thread->Terminated = true;
    }
    u.slotFreed.notify_all();
    for (auto& timer : u.timers) timer.reset();
}

void SetEventMain(int group, TEventMainClass eventMain) {
    if (!validGroup(group)) return;
    UnitState& u = unit();
    u.unappliedDeletes[static_cast<std::size_t>(group)].clear();  // they spoke of the group's former table
    std::lock_guard lock(u.mutex);
    u.groups[group].EventMain = std::move(eventMain);
}

void SetEventNames(std::vector<std::string> names) {
    UnitState& u = unit();
    std::lock_guard lock(u.mutex);
    u.eventNames = std::move(names);
}

std::vector<std::string> EventNames() {
    UnitState& u = unit();
    std::lock_guard lock(u.mutex);
    return u.eventNames;
}

void SetInUse(int group, bool inUse) {
    if (!validGroup(group)) return;
    UnitState& u = unit();
    std::lock_guard lock(u.mutex);
    u.groups[group].DoAction.InUse = inUse;
}

void SetMainLastID(int group, TUpdateID lastIDs) {
    if (!validGroup(group)) return;
    UnitState& u = unit();
    std::lock_guard lock(u.mutex);
    u.groups[group].MainLastID = lastIDs;
}

void SetRestartAllowed(int group, bool allowed) {
    if (!validGroup(group)) return;
    UnitState& u = unit();
    std::lock_guard lock(u.mutex);
    u.groups[group].DoAction.RestartAllowed = allowed;
}

bool RestartAllowed(int group) {
    if (!validGroup(group)) return false;
    UnitState& u = unit();
    std::lock_guard lock(u.mutex);
    return u.groups[group].DoAction.RestartAllowed;
}

// Unknown names return false and their events are dropped. A negative count counts as zero, and
// the sum stops at the int32 maximum: 2147483600 + 100 gives 2147483647.
bool AddEventCount(const std::string& eventName, std::uint32_t n) {
    UnitState& u = unit();
    std::lock_guard lock(u.mutex);
    const auto event = FindEvent(u.eventNames, eventName);
    if (!event) return false;
    std::int32_t& count = u.groups[event->Group].Counts[event->Action];
    const std::int64_t raised = static_cast<std::int64_t>(std::max(count, 0)) + n;
    count = static_cast<std::int32_t>(std::min<std::int64_t>(raised, std::numeric_limits<std::int32_t>::max()));
    return true;
}

TUpdateID Counts(int group) {
    // An invalid group gives a default-constructed value, and likewise in the readers below.
    if (!validGroup(group)) return {};
    UnitState& u = unit();
    std::lock_guard lock(u.mutex);
    return u.groups[group].Counts;
}

TUpdateID MainLastID(int group) {
    if (!validGroup(group)) return {};
    UnitState& u = unit();
    std::lock_guard lock(u.mutex);
    return u.groups[group].MainLastID;
}

TDoAction DoAction(int group) {
    if (!validGroup(group)) return {};
    UnitState& u = unit();
    std::lock_guard lock(u.mutex);
    return u.groups[group].DoAction;
}

bool ThreadRunning(int slot) {
    if (!validSlot(slot)) return false;
    UnitState& u = unit();
    std::lock_guard lock(u.mutex);
    return u.threadRunning[slot];
}

bool ThreadsBusy() {
    UnitState& u = unit();
    std::lock_guard lock(u.mutex);
    return u.liveThreads > 0;
}

// Reads the timer without the mutex, since timers belong to the GUI thread.
bool TimerEnabled(int slot) {
    if (!validSlot(slot) || !unit().timers[slot]) return false;
    return unit().timers[slot]->Enabled();
}

void SetTimerEnabled(int slot, bool enabled) {
    if (!validSlot(slot) || !unit().timers[slot]) return;
    unit().timers[slot]->SetEnabled(enabled);
}

// Tick handler for one slot. Nothing starts while the program closes, and the ticking timer is
// switched off.
void DoTimer_Ex(int slot) {
    WriteLimitedLog("Starting procedure TxTimer.DoTimer_Ex(Sender: TObject);");
    if (closing()) {
        SetTimerEnabled(slot, false);
        return;
    }
    UnitState& u = unit();
    int newThreadID = 0;
    std::string eventName;
    std::uint8_t res;
    {
        // The scan works on the live table under the one mutex: no snapshot is written back.
        std::lock_guard lock(u.mutex);
        res = DoExit(newThreadID, eventName, u.groups, closing());
    }
    if (res != 0) return;  // the timer keeps running
    // The ticking slot's timer stays off while the run goes. StartNewThread re-enables the
    // finished run's slot when work remains.
    SetTimerEnabled(slot, false);
    if (!eventName.empty()) StartControlThread(eventName, newThreadID);
}

// Replaces the unit's control record, marking the former one terminated, and counts the new
// thread; DeAssignThread undoes the count.
void StartControlThread(const std::string& eventName, int currentThreadID) {
    WriteLimitedLog("Starting procedure StartControlThread(EventName: String; Current_ThreadID: Integer);");
    if (closing()) return;
    UnitState& u = unit();
    auto control = std::make_shared<ControlThread>();
    control->EventName = eventName;
    control->CurrentThreadID = currentThreadID;
    {
        std::lock_guard lock(u.mutex);
        if (u.control) u.control->Terminated = true;
        u.control = control;
        ++u.liveThreads;
    }
    std::thread([control] { runControlThread(control); }).detach();
}

// ---------------------------------------------------------------------------------------------
// Event counting

ChangeEventCounter::ChangeEventCounter(db::Database& database)
    : listener_(std::make_unique<db::EventListener>(&database)) {
    // Each event count from the listener is added by name; AddEventCount ignores names that are
    // not in the event table.
    listener_->OnEvents = [](const db::EventListener::Counts& counts) {
        for (const auto& [name, n] : counts) AddEventCount(name, n);
    };
}

// The listener is stopped before the counter goes away.
ChangeEventCounter::~ChangeEventCounter() { Stop(); }

// Listens to each distinct non-empty event name once. With no names the listener is not started
// and false is returned.
bool ChangeEventCounter::Start() {
    std::vector<std::string> names;
    for (const std::string& name : EventNames())
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    if (names.empty()) return false;
    listener_->SetNames(std::move(names));
    listener_->Start();
    return true;
}

void ChangeEventCounter::Stop() noexcept { listener_->Stop(); }

const std::vector<std::string>& ChangeEventCounter::Names() const { return listener_->Names(); }

}  // namespace tolva::sync
