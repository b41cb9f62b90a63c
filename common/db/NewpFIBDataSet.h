#pragma once
// The shared library's dataset component: the editable dataset with live update between clients,
// a locate of its own, and local sorting.
//
// Live update: after a post or delete the dataset sends a message to each UniqueID named in
// Receiver ("," or ";" between names) — at once with AutoCommit, else when its update transaction
// commits (also commit-retaining; a rollback drops them). The database component hands each
// message to its other datasets with that UniqueID and, over the application-server link, to
// every other client. A receiving dataset fetches (kind 0), refreshes (kind 1) or removes (kind 2)
// the record in its local record list only, without its ordinary events.
//
// Received key values are bound as parameters of the check query, never pasted into its text.
// Messages arriving while the dataset edits, locates or applies wait in a queue and are applied in
// arrival order once it is back in browse state; nothing here runs the event loop. A received
// message that cannot be applied is reported through OnLiveUpdateError and never reaches the
// sender; a message that cannot be sent is reported the same way and never turns a post or commit
// that succeeded into a failure.
//
// The check query and the refresh of a received change read committed data: they run in the
// dataset's transaction when that reads committed data, else in a read-only read-committed
// transaction of the dataset's own, so that a change committed by another client is seen.
//
// Keys travel as text (FieldValueText: "." decimals, ISO dates), the same on every machine.
// GUI-thread object; the database and transactions must outlive it.
#include "common/db/LocalSort.h"
#include "common/db/MessageTranslator.h"
#include "common/db/ServerLink.h"
#include "platform/db/EditableDataSet.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tolva::db {

class TNewpFIBDatabase;
class TNewpFIBDataSet;

using TDataSendReceive = std::function<void(TNewpFIBDataSet& sender, const TDataSetMsg& msg, bool& cancel)>;
using TDataAfterSendReceive = std::function<void(TNewpFIBDataSet& sender, const TDataSetMsg& msg)>;
using TAfterFetchAll = std::function<void(TNewpFIBDataSet& dataSet)>;

// Members of the locate options (TDataSetMsg::Options).
namespace locopt {
constexpr std::size_t CaseInsensitive = 0;
constexpr std::size_t PartialKey = 1;
constexpr std::size_t Wildcard = 2;        // "%" in the key stands for any text
constexpr std::size_t AlongSortOrder = 3;  // stop where the comparison changes direction
constexpr std::size_t Nearest = 4;         // stay on the nearest record when none matches
constexpr std::size_t KeepDataEvents = 5;
}  // namespace locopt

// "%" matches any run of characters (also none); every other character itself.
bool WildcardMatch(std::string_view pattern, std::string_view text);

class TNewpFIBDataSet : public EditableDataSet, public TLiveUpdateReceiver, private SortableRecords {
public:
    explicit TNewpFIBDataSet(Database* database = nullptr, Transaction* transaction = nullptr);
    ~TNewpFIBDataSet() override;

    // A TNewpFIBDatabase takes the dataset into its live-update delivery.
    void SetDatabase(Database* database);

    // --- Properties ------------------------------------------------------------------------
    bool CalcFieldsWhenLocate = false;  // stored only
    TDataSendReceive BeforeDataSend;
    TDataSendReceive BeforeDataReceive;
    TDataAfterSendReceive AfterDataReceive;
    TDataAfterSendReceive AfterDataSend;
    TAfterFetchAll AfterFetchAll;
    // After a change of the master was handled (the detail opened again when its values differ).
    std::function<void(TNewpFIBDataSet& dataSet)> AfterSourceChanged;
    // Without it the detail does not follow its master and AfterSourceChanged stays silent.
    bool AllowSourceChangedEvents = true;
    // When set, only the parameter of this name decides whether the master's values differ.
    std::string OnlyUseThisParam;
    TLanguageDriver SortLanguageDriver = TLanguageDriver::ldNone;
    std::string Receiver;
    bool EnableLiveUpdate = true;
    bool NeverLiveDeleteCurrRecord = false;
    // poKeepSorting: a posted or received record moves to its place in the order.
    bool KeepSorting = false;
    // Failures of received messages and of sends that a post or commit must not report.
    std::function<void(TNewpFIBDataSet& dataSet, const std::string& message)> OnLiveUpdateError;
    // Replaces the value comparison of the locate and the sort when assigned.
    std::function<int(TNewpFIBDataSet& dataSet, int field, const FieldValue& a, const FieldValue& b)>
        OnCompareFieldValues;

    std::string UniqueID() const override { return uniqueID_; }
    void SetUniqueID(std::string id) { uniqueID_ = std::move(id); }

    bool AllowSortProcedure() const override { return allowSortProcedure_; }
    void SetAllowSortProcedure(bool value) { allowSortProcedure_ = value; }
    // Sort after opening.
    bool EnableSorting() const override { return enableSorting_; }
    void SetEnableSorting(bool value) { enableSorting_ = value; }
    bool Sorted() const override { return sorted_; }
    void SetSorted(bool sorted);
    const std::vector<std::string>& SortFields() const override { return sortFields_; }
    void SetSortFields(std::vector<std::string> lines);
    bool AllowScrollEvents() const override { return allowScrollEvents_; }
    void SetAllowScrollEvents(bool value) override { allowScrollEvents_ = value; }
    bool DataEventsEnabled() const override { return dataEventsEnabled_; }
    void SetDataEventsEnabled(bool value) override { dataEventsEnabled_ = value; }

    // --- State -------------------------------------------------------------------------------
    bool ApplyingRemote() const override { return applyingRemote_; }
    bool KeepCurrentPending() const { return keepCurrentPending_; }
    bool AllFetched() const override { return allFetched_; }
    const TKeyValues& LastKeyValues() const { return lastKeyValues_; }
    std::size_t IncomingCount() const { return incoming_.size(); }
    std::size_t OutgoingCount() const { return outgoing_.size(); }

    // --- Live update -------------------------------------------------------------------------
    void SendDataChange(std::uint8_t kind, const TKeyValues& keys, const std::string& keyFields, TMsgOptions options);
    void SendMessageNow(const TDataSetMsg& msg);
    // Never throws: a message that cannot be applied is reported.
    void AddIncomingMessage(std::unique_ptr<TDataSetMsg> msg) override;
    void ProcessIncomingMessages();
    void ApplyDataChange(const TDataSetMsg& msg);
    // While the dataset edits or inserts, the fetch, refresh or removal waits until the edit is
    // posted or cancelled (the answer is then False): posting into the local buffers now would
    // take the user's edit with it without writing it to the database, and moving the cursor
    // would put the edit into another record.
    bool FetchRemoteRecord(const std::string& keyFields, const TKeyValues& keys, bool resend, bool fetchFromDatabase,
                           bool forceResort);
    bool RefreshRemoteRecord(const std::string& keyFields, const TKeyValues& keys, TMsgOptions options, bool resend,
                             bool refreshFromDatabase, bool writeKeyFields);
    bool RemoveRemoteRecord(const std::string& keyFields, const TKeyValues& keys, TMsgOptions options, bool resend,
                            bool force);
    void DeleteLocalRecord(bool send);

    // The update table's primary-key fields (the dataset's names for them, ";"-joined); without
    // any, every field.
    std::string GetKeyFieldNames();
    std::string GetAllFieldNames() const;
    // The current key values as texts; throws "Update Table not defined" without key fields.
    TKeyValues GetKeyValues();
    static bool IsEmptyKey(const TKeyValues& keys);
    bool IsSortField(const std::string& fieldName, bool& flag) const;

    // --- Locate and sort ---------------------------------------------------------------------
    bool InternalOwnLocate(const std::string& keyFields, const std::vector<FieldValue>& keyValues, bool fromBegin,
                           TMsgOptions options);
    bool Locate(const std::string& keyFields, const std::vector<FieldValue>& keyValues, LocateOptions options = {});
    std::optional<std::vector<FieldValue>> Lookup(const std::string& keyFields, const std::vector<FieldValue>& keyValues,
                                                  const std::string& resultFields);
    void SortBySortFields();
    void ResortCurrentRecord(bool reenableControls, bool force);
    // Positions from 1; refPos corrects the current record number (-1: none).
    void MoveRecord(int fromPos, int toPos, int& refPos);

    // Record-list members shared by the dataset and the sort (the dataset's own meaning).
    bool Active() const override { return EditableDataSet::Active(); }
    int RecordCount() const override { return EditableDataSet::RecordCount(); }
    void FetchAll() override { EditableDataSet::FetchAll(); }
    int RecNo() const override { return EditableDataSet::RecNo(); }
    void SetRecNo(int recNo) override { EditableDataSet::SetRecNo(recNo); }
    bool ControlsDisabled() const override { return EditableDataSet::ControlsDisabled(); }
    void DisableControls() override { EditableDataSet::DisableControls(); }
    void EnableControls() override { EditableDataSet::EnableControls(); }
    void DisableScrollEvents() override { EditableDataSet::DisableScrollEvents(); }
    void EnableScrollEvents() override { EditableDataSet::EnableScrollEvents(); }

protected:
    void DoAfterOpen() override;
    void DoBeforeClose() override;
    void DoAfterClose() override;
    void DoBeforeEdit() override;
    void DoAfterEdit() override;
    void DoBeforeInsert() override;
    void DoAfterInsert() override;
    void DoOnNewRecord() override;
    void DoBeforePost() override;
    void DoAfterPost() override;
    void DoBeforeCancel() override;
    void DoAfterCancel() override;
    void DoBeforeDelete() override;
    void DoAfterDelete() override;
    void DoBeforeScroll() override;
    void DoAfterScroll() override;
    void DoBeforeRefresh() override;
    void DoAfterRefresh() override;
    void DoAfterFetchAll() override;
    bool GetCanModify() const override;
    bool FieldChanging(int field, const FieldValue& oldValue, const FieldValue& newValue) override;
    void DataEvent(DataEventKind kind, int info = 0) override;
    bool InternalLocate(const std::vector<int>& fields, const std::vector<FieldValue>& keyValues,
                        LocateOptions options) override;
    int CompareFieldValues(int field, const FieldValue& a, const FieldValue& b) const override;
    void TransactionEnded(TransactionEnd kind) override;
    void MasterChanged() override;
    bool MasterValuesDiffer() override;
    void DeleteOnServer() override;

private:
    class ApplyFrame;
    class QuietSearch;
    struct KeyMatch;

    // SortableRecords
    bool KeepSortingOption() const override { return KeepSorting; }
    bool FetchAllOption() const override { return FetchAllOnOpen; }
    void SetSortFieldChanged(bool value) override { sortFieldChanged_ = value; }
    bool Sorting() const override { return sorting_; }
    void SetSorting(bool value) override { sorting_ = value; }
    const std::optional<SortInfo>& SortInformation() const override { return sortInfo_; }
    void SetSortInformation(std::optional<SortInfo> info) override { sortInfo_ = std::move(info); }
    void CloseOpen() override;
    std::optional<int> FindSortField(const std::string& name) const override;
    int CompareRecordValues(int recA, int recB, int field) const override;
    void ReorderRecords(const std::vector<int>& order) override;
    void MoveEntry(int fromPos, int toPos) override;
    void Resync() override;

    bool busy() const { return processingIncoming_ || inOwnLocate_ || applyingRemote_; }
    void report(const std::string& message);
    void sendQuietly(std::uint8_t kind);
    TKeyValues presentKeyFirst(const TKeyValues& keys, std::string& keyFields);
    std::vector<FieldValue> ownKeyValues(const std::string& keyFields, const TKeyValues& keys, bool insert,
                                         std::string& ownFields);
    Transaction* readCommittedTransaction();
    bool checkQueryFindsRow(const std::vector<std::string>& ownFields, const std::vector<FieldValue>& values);
    void assignMessageFields(const std::string& keyFields, const TKeyValues& keys);
    bool ascending(std::size_t keyIndex) const;
    void finishExternalOperation();

    TNewpFIBDatabase* link_ = nullptr;
    std::string uniqueID_;
    bool allFetched_ = false;
    bool inOwnLocate_ = false;
    bool sortFieldChanged_ = true;
    bool allowScrollEvents_ = true;
    bool applyingRemote_ = false;
    bool wasEdit_ = false;
    bool processingIncoming_ = false;
    bool dataEventsEnabled_ = true;
    bool keepCurrentPending_ = false;
    bool sorted_ = false;
    bool allowSortProcedure_ = true;
    bool enableSorting_ = true;
    bool sorting_ = false;
    std::vector<std::string> sortFields_;
    std::optional<SortInfo> sortInfo_;
    TKeyValues lastKeyValues_;
    TKeyValues previousKeyValues_;  // the key before an edit being posted
    std::vector<TDataSetMsg> outgoing_;
    // A received message, or a fetch, refresh or removal asked for while the user edited, waiting
    // for browse state.
    struct Incoming {
        std::unique_ptr<TDataSetMsg> msg;
        std::function<void()> deferred;
    };
    bool editing() const { return State() == DataSetState::Edit || State() == DataSetState::Insert; }
    void defer(std::function<void()> call) { incoming_.push_back({nullptr, std::move(call)}); }
    std::deque<Incoming> incoming_;
    std::unique_ptr<Transaction> liveReader_;
};

}  // namespace tolva::db
