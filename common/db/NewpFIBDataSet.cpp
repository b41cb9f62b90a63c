/*
 * Keeps a dataset in step with other clients through live-update messages. After a post or delete
 * it sends a fetch (0), refresh (1) or remove (2) message to each Receiver, either at once or,
 * without AutoCommit, queued until the transaction commits. Incoming messages are queued and
 * applied only in Browse state with nothing else running; any that reach the fetch, refresh or
 * remove methods while an edit is open are pushed back through defer. Each apply runs inside
 * ApplyFrame, which sets applyingRemote_ so that the dataset hooks skip their user events and
 * sends. InternalOwnLocate finds records either by a linear walk or by stepping along the sort
 * order.
 */
#include "common/db/NewpFIBDataSet.h"

#include "common/db/NewpFIBDatabase.h"
#include "platform/base/Finally.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/StrUtils.h"
#include "platform/db/Database.h"
#include "platform/db/DbError.h"
#include "platform/db/SqlParams.h"
#include "platform/db/SqlWhere.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace tolva::db {
namespace {

std::vector<std::string> words(const std::string& text)
{
    // Key field lists everywhere in this file are split by SplitFieldNames, so all the comparisons
    // of names below see the same pieces.
    return SplitFieldNames(text);
}

std::string joined(const std::vector<std::string>& names)
{
    // Joins with ";" and no separator before the first name; an empty list gives the empty text.
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : ";") + n;
    return out;
}

FieldValue fieldValueOf(const TKeyValue& key)
{
    // Maps each key alternative to the FieldValue alternative of the same type, so Null stays
    // Null.
    struct Visitor {
        FieldValue operator()(std::monostate) const { return std::monostate{}; }
        FieldValue operator()(const std::string& s) const { return s; }
        FieldValue operator()(std::int64_t v) const { return v; }
        FieldValue operator()(double v) const { return v; }
        FieldValue operator()(bool v) const { return v; }
    };
    return std::visit(Visitor{}, key);
}

bool readsCommitted(const Transaction& t)
{
    // Counts as read committed when set by a fixed mode, or, for a custom mode, when any parameter
    // trimmed equals either name with letter case aside.
    switch (t.TPBMode()) {
    case TpbMode::ReadCommitted:
    case TpbMode::ReadOnlyReadCommitted: return true;
    case TpbMode::Custom:
        for (const std::string& p : t.TRParams())
            if (base::SameText(base::Trim(p), "read_committed") || base::SameText(base::Trim(p), "isc_tpb_read_committed"))
                return true;
        return false;
    default: return false;
    }
}

using base::Finally;

}  // namespace

// "%" matches any run of characters, also an empty one; every other character must match exactly,
// letter case included. For "a%c" against "abbc": the star first takes nothing, "c" fails on "b"
// twice, each time the star takes one more character, and then "c" matches.
bool WildcardMatch(std::string_view pattern, std::string_view text)
{
    // Greedy match with backtracking to the last "%".
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '%') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Stars left at the end of the pattern match the empty rest of the text.
    while (p < pattern.size() && pattern[p] == '%')
        ++p;
    return p == pattern.size();
}

// The frame of the three apply operations: local buffers only, no ordinary events, controls and
// scroll events off; on every way out (also an exception) an edit it left open is cancelled, the
// flags cleared and the switches restored.
class TNewpFIBDataSet::ApplyFrame {
public:
    // The bookmark is taken before anything moves, so returnToBookmark can go back to the user's
    // record after locates, appends and deletes.
    explicit ApplyFrame(TNewpFIBDataSet& ds) : ds_(ds), bookmark_(ds.GetBookmark())
    {
        ds_.applyingRemote_ = true;
        ds_.SkipServer = true;
        ds_.EditableDataSet::DisableScrollEvents();
        // Controls are disabled only if they were enabled, so the destructor re-enables exactly
        // what this frame turned off.
        disabledControls_ = !ds_.ControlsDisabled();
        if (disabledControls_)
            ds_.EditableDataSet::DisableControls();
    }
    ~ApplyFrame()
    {
        // A destructor must not throw, so a failing cancel is swallowed and the restoring steps
        // below still run.
        try {
            if (ds_.State() == DataSetState::Edit || ds_.State() == DataSetState::Insert)
                ds_.Cancel();
        } catch (...) {
        }
        ds_.applyingRemote_ = false;
        ds_.SkipServer = false;
        // Ends the read transaction that check and refresh queries may have started through
        // readCommittedTransaction; a failing commit is swallowed.
        if (ds_.liveReader_ && ds_.liveReader_->Active()) {
            try {
                ds_.liveReader_->Commit();
            } catch (...) {
            }
        }
        ds_.EditableDataSet::EnableScrollEvents();
        if (disabledControls_)
            ds_.EditableDataSet::EnableControls();
    }
    ApplyFrame(const ApplyFrame&) = delete;
    ApplyFrame& operator=(const ApplyFrame&) = delete;

    void returnToBookmark()
    {
        // A record deleted during the apply has no index any more, and the cursor then stays where
        // the apply left it.
        const int index = ds_.IndexOfBookmark(bookmark_);
        if (index >= 0)
            ds_.GoToIndex(index);
    }

private:
    TNewpFIBDataSet& ds_;
    Bookmark bookmark_;
    bool disabledControls_ = false;
};

TNewpFIBDataSet::TNewpFIBDataSet(Database* database, Transaction* transaction)
    : EditableDataSet(database, transaction)
{
    // Runs the attach logic, so a dataset made on a live-update database registers with it from
    // the start.
    SetDatabase(database);
}

TNewpFIBDataSet::~TNewpFIBDataSet()
{
    // Detaches first, so the database stops handing messages to this object before it is gone.
    if (link_)
        link_->DetachLiveUpdateDataSet(this);
    liveReader_.reset();
}

void TNewpFIBDataSet::SetDatabase(Database* database)
{
    // Leaves the old database's list before anything changes. liveReader_ is dropped because it
    // was made on the old database.
    if (link_)
        link_->DetachLiveUpdateDataSet(this);
    if (database != GetDatabase())
        EditableDataSet::SetDatabase(database);
    liveReader_.reset();
    // Only a TNewpFIBDatabase carries live updates; for any other database link_ is null and
    // SendMessageNow sends nothing.
    link_ = dynamic_cast<TNewpFIBDatabase*>(database);
    if (link_)
        link_->AttachLiveUpdateDataSet(this);
}

void TNewpFIBDataSet::report(const std::string& message)
{
    // A handler that returns normally takes the message; one that throws leaves it to standard
    // error.
    if (OnLiveUpdateError) {
        try {
            OnLiveUpdateError(*this, message);
            return;
        } catch (...) {
        }
    }
    std::fprintf(stderr, "Live update of \"%s\": %s\n", uniqueID_.c_str(), message.c_str());
}

// ---- Sending ----

bool TNewpFIBDataSet::IsEmptyKey(const TKeyValues& keys)
{
    // Unassigned, valueless and single-value keys whose text is empty count as empty. An array of
    // two or more is never empty, even ["",""].
    if (!keys.IsAssigned())
        return true;
    const auto& values = keys.Values();
    if (keys.IsArray()) {
        if (values.size() >= 2)
            return false;
        return values.empty() || KeyValueToString(values[0]).empty();
    }
    return values.empty() || KeyValueToString(values[0]).empty();
}

void TNewpFIBDataSet::SendDataChange(std::uint8_t kind, const TKeyValues& keys, const std::string& keyFields,
                                     TMsgOptions options)
{
    if (!Active() || !EnableLiveUpdate)
        return;
    // Empty keys fall back to lastKeyValues_, which the post, delete and apply paths keep current.
    // That is how sendQuietly, which passes no keys, sends the record just written.
    TKeyValues chosen;
    if (!IsEmptyKey(keys))
        chosen = keys;
    else if (!IsEmptyKey(lastKeyValues_))
        chosen = lastKeyValues_;
    else
        return;
    std::string fields = keyFields;
    // Done once before the loop, so every receiver gets the same turned key and field list.
    chosen = presentKeyFirst(chosen, fields);
    // One message goes to each name in Receiver; an empty Receiver sends nothing.
    for (const std::string& target : words(Receiver)) {
        TDataSetMsg msg;
        msg.Target = target;
        msg.KeyValues = chosen;
        msg.KeyFields = fields;
        msg.Options = options;
        msg.Kind = kind;
        // Without AutoCommit the message waits in outgoing_ until TransactionEnded learns whether
        // the change was committed.
        if (AutoCommit)
            SendMessageNow(msg);
        else
            outgoing_.push_back(std::move(msg));
    }
}

// The text form loses an empty first key value. Receivers take the values by the names in the key
// field list, so a key whose first part is empty travels with a part that is not empty first,
// both lists turned alike.
TKeyValues TNewpFIBDataSet::presentKeyFirst(const TKeyValues& keys, std::string& keyFields)
{
    const std::vector<TKeyValue>& values = keys.Values();
    // Plain single keys, arrays of one, and keys whose first text is present pass unchanged.
    if (!keys.IsArray() || values.size() < 2 || !KeyValueToString(values[0]).empty())
        return keys;
    std::vector<std::string> names = words(keyFields.empty() ? GetKeyFieldNames() : keyFields);
    // Rotating makes sense only when each value has its name. Otherwise the key stays as it is and
    // the encoder refuses it.
    if (names.size() != values.size())
        return keys;
    const auto present = std::find_if(values.begin(), values.end(),
                                      [](const TKeyValue& v) { return !KeyValueToString(v).empty(); });
    if (present == values.end())
        return keys;
    // For values ["", "5"] and fields "A;B", present is at 1, both lists rotate by one, and the
    // message carries ["5", ""] with "B;A".
    const auto shift = present - values.begin();
    std::vector<TKeyValue> turned = values;
    std::rotate(turned.begin(), turned.begin() + shift, turned.end());
    std::rotate(names.begin(), names.begin() + shift, names.end());
    keyFields = joined(names);
    return TKeyValues::Array(std::move(turned));
}

void TNewpFIBDataSet::SendMessageNow(const TDataSetMsg& msg)
{
    if (!Active() || !EnableLiveUpdate)
        return;
    bool cancel = false;
    // A handler that sets cancel stops the send, but AfterDataSend is still called, as it also is
    // when there is no link.
    if (BeforeDataSend)
        BeforeDataSend(*this, msg, cancel);
    if (!cancel && link_)
        link_->SendLiveUpdate(this, msg);
    if (AfterDataSend)
        AfterDataSend(*this, msg);
}

// Sends the change of the post or delete that just succeeded; a failure to send is reported,
// the post or delete stands.
void TNewpFIBDataSet::sendQuietly(std::uint8_t kind)
{
    try {
        SendDataChange(kind, {}, {}, {});
    } catch (const std::exception& e) {
        report(std::string("Change not sent: ") + e.what());
    }
}

void TNewpFIBDataSet::TransactionEnded(TransactionEnd kind)
{
    std::vector<TDataSetMsg> messages;
    // The queue is emptied whatever the outcome, so messages of a rolled-back transaction are
    // dropped and never sent with a later commit.
    messages.swap(outgoing_);
    if (kind != TransactionEnd::Commit && kind != TransactionEnd::CommitRetaining)
        return;
    // The commit has succeeded: every message is tried, and none of their failures is the commit's.
    for (const TDataSetMsg& msg : messages) {
        try {
            SendMessageNow(msg);
        } catch (const std::exception& e) {
            report(std::string("Change not sent: ") + e.what());
        }
    }
}

// ---- Receiving ----

void TNewpFIBDataSet::AddIncomingMessage(std::unique_ptr<TDataSetMsg> msg)
{
    // Messages for an inactive dataset, and null messages, are dropped. Otherwise the message
    // waits in incoming_ whenever processing cannot run now.
    if (!Active() || !msg)
        return;
    incoming_.push_back({std::move(msg), {}});
    ProcessIncomingMessages();
}

void TNewpFIBDataSet::ProcessIncomingMessages()
{
    // While busy, the queue waits for finishExternalOperation to call this again.
    if (busy())
        return;
    // Leaving Browse state, for example because a handler opens an edit, stops the loop; the
    // remaining entries wait for the post, cancel or delete hooks.
    while (!incoming_.empty() && State() == DataSetState::Browse) {
        // Deferred entries are retries of applies that met an open edit; they run even with
        // EnableLiveUpdate off.
        if (incoming_.front().deferred) {
            const std::function<void()> deferred = std::move(incoming_.front().deferred);
            incoming_.pop_front();
            try {
                deferred();
            } catch (const std::exception& e) {
                report(std::string("Change not applied: ") + e.what());
            }
            continue;
        }
        // Returning here keeps the remaining messages queued instead of discarding them.
        if (!EnableLiveUpdate)
            return;
        processingIncoming_ = true;
        // Declared inside the loop body, so the flag is cleared after each message, also when the
        // apply throws.
        const Finally done{[this] { processingIncoming_ = false; }};
        const std::unique_ptr<TDataSetMsg> msg = std::move(incoming_.front().msg);
        incoming_.pop_front();
        try {
            ApplyDataChange(*msg);
        } catch (const std::exception& e) {
            report(std::string("Change of ") + msg->Target + " not applied: " + e.what());
        } catch (...) {
            report("Change of " + msg->Target + " not applied");
        }
    }
}

void TNewpFIBDataSet::ApplyDataChange(const TDataSetMsg& msg)
{
    if (!Active())
        return;
    bool cancel = false;
    if (BeforeDataReceive)
        BeforeDataReceive(*this, msg, cancel);
    if (cancel)
        return;
    // Tested again because BeforeDataReceive may have closed the dataset.
    if (Active()) {
        switch (msg.Kind) {
        // Fetch, refresh and remove do not resend (resend false); a refresh also writes the key
        // fields and rereads the record, and a removal respects NeverLiveDeleteCurrRecord (force
        // false).
        case 0: FetchRemoteRecord(msg.KeyFields, msg.KeyValues, false, true, false); break;
        case 1: RefreshRemoteRecord(msg.KeyFields, msg.KeyValues, msg.Options, false, true, true); break;
        case 2: RemoveRemoteRecord(msg.KeyFields, msg.KeyValues, msg.Options, false, false); break;
        default: break;
        }
    }
    if (AfterDataReceive)
        AfterDataReceive(*this, msg);
}

std::string TNewpFIBDataSet::GetAllFieldNames() const
{
    std::string names;
    for (const Column& c : Columns())
        names += (names.empty() ? "" : ";") + c.name;
    return names;
}

std::string TNewpFIBDataSet::GetKeyFieldNames()
{
    // Each primary key field maps to the name of the column that reads it from the update table. A
    // key with no such column keeps its own name, and a dataset without primary key fields falls
    // back to all its columns.
    std::vector<std::string> names;
    for (const std::string& key : words(PrimaryKeyFields())) {
        std::string name = key;
        for (const Column& c : Columns())
            if (c.field == key && sameName(c.relation, UpdateTableRelation())) {
                name = c.name;
                break;
            }
        names.push_back(name);
    }
    return names.empty() ? GetAllFieldNames() : joined(names);
}

TKeyValues TNewpFIBDataSet::GetKeyValues()
{
    const std::vector<std::string> names = words(GetKeyFieldNames());
    if (names.empty())
        throw std::runtime_error("Update Table not defined");
    std::vector<TKeyValue> values;
    // The values travel as texts, whatever the field types.
    for (const std::string& name : names)
        values.emplace_back(FieldByName(name).AsString());
    return TKeyValues::Array(std::move(values));
}

// The message's key values in the dataset's own key order. Each own key field must be named in
// the message's key fields, compared as whole names (letter case aside); an empty list stands
// for the dataset's own key fields.
std::vector<FieldValue> TNewpFIBDataSet::ownKeyValues(const std::string& keyFields, const TKeyValues& keys,
                                                      bool insert, std::string& ownFields)
{
    // ownFields returns the dataset's own key list, so callers can locate by it in the same order
    // as the returned values.
    ownFields = GetKeyFieldNames();
    const std::vector<std::string> own = words(ownFields);
    const std::vector<std::string> sent = words(keyFields.empty() ? ownFields : keyFields);
    const auto& values = keys.Values();
    std::vector<FieldValue> ordered;
    for (const std::string& name : own) {
        std::size_t at = 0;
        // For own "ID;LINE", sent "LINE;ID" and values ["2","7"], ID is found at 1 and LINE at 0,
        // giving ["7","2"]. Sent fields that are not own key fields are ignored.
        while (at < sent.size() && !base::AnsiSameText(sent[at], name))
            ++at;
        if (at == sent.size() || at >= values.size())
            throw std::runtime_error(insert ? "Not enough key fields to insert" : "Not enough key fields to update");
        ordered.push_back(fieldValueOf(values[at]));
    }
    return ordered;
}

Transaction* TNewpFIBDataSet::readCommittedTransaction()
{
    // A transaction that reads committed data sees what other clients committed. Otherwise a
    // read-only read-committed transaction is made once and kept in liveReader_.
    Transaction* own = GetTransaction();
    if (own && readsCommitted(*own))
        return own;
    if (!liveReader_) {
        liveReader_ = std::make_unique<Transaction>(GetDatabase());
        liveReader_->SetTPBMode(TpbMode::ReadOnlyReadCommitted);
    }
    return liveReader_.get();
}

// Whether the dataset's selection holds the record with these key values: the select restricted
// to the key, the values bound as parameters of the fields' own types.
bool TNewpFIBDataSet::checkQueryFindsRow(const std::vector<std::string>& ownFields,
                                         const std::vector<FieldValue>& values)
{
    const std::string table = UpdateTableRelation();
    // The key columns are qualified by the name the select gives the update table, or by the
    // quoted table name when it uses no other.
    std::string qualifier = TableQualifier(SelectSQL(), table);
    if (qualifier == table)
        qualifier = QuoteIdentifier(table);
    std::string condition;
    std::vector<FieldValue> bound;
    for (std::size_t i = 0; i < ownFields.size(); ++i) {
        const DataField field = FieldByName(ownFields[i]);
        const Column& c = field.Info();
        std::string column;
        if (!c.field.empty() && sameName(c.relation, table))
            column = qualifier + "." + QuoteIdentifier(c.field);
        else if (!c.field.empty() && !c.relation.empty())
            column = QuoteIdentifier(c.relation) + "." + QuoteIdentifier(c.field);
        else
            return false;  // an expression cannot be restricted
        try {
            // Each value takes its field's type and scale here, so the database compares numbers
            // and dates as such and not as text.
            bound.push_back(ConvertFieldValue(values[i], field.DataType(), c.scale));
        } catch (const base::ConvertError&) {
            return false;  // no row of this selection has such a key
        }
        condition += (condition.empty() ? "" : " AND ") + column + " = :LIVEKEY$" + std::to_string(i);
    }
    Query check(GetDatabase(), readCommittedTransaction());
    check.AutoStartTransaction = true;
    check.SetSQL(AddToMainWhere(SelectSQL(), condition));
    // Placeholders named LIVEKEY$ and a number get the bound value of that index; the 8 skipped
    // characters are that prefix, so "LIVEKEY$1" takes bound[1]. Other parameters take the
    // select's own values, or Null when it has none.
    const int count = check.ParamCount();
    for (int i = 0; i < count; ++i) {
        Param p = check.Params(i);
        const std::string& name = p.Name();
        if (name.rfind("LIVEKEY$", 0) == 0)
            p.SetValue(ToParamValue(bound.at(static_cast<std::size_t>(std::stoi(name.substr(8))))));
        else if (!name.empty() && SelectStatement().HasParam(name))
            p.SetValue(SelectStatement().ParamByName(name).Value());
        else
            p.SetNull();
    }
    check.ExecQuery();
    // Any row means the selection, restricted to the key, holds the record.
    const bool found = !check.Eof();
    check.Close();
    return found;
}

void TNewpFIBDataSet::assignMessageFields(const std::string& keyFields, const TKeyValues& keys)
{
    const std::vector<std::string> names = words(keyFields.empty() ? GetKeyFieldNames() : keyFields);
    const auto& values = keys.Values();
    // Names and values pair up by position, up to the shorter list; names with no field in this
    // dataset are skipped.
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i)
        if (auto field = FindField(names[i]))
            field->SetValue(fieldValueOf(values[i]));
}

bool TNewpFIBDataSet::FetchRemoteRecord(const std::string& keyFields, const TKeyValues& keys, bool resend,
                                        bool fetchFromDatabase, bool forceResort)
{
    // The lambda copies keyFields and keys, so the deferred retry still has them after the message
    // itself is gone.
    if (editing()) {
        defer([=, this] { FetchRemoteRecord(keyFields, keys, resend, fetchFromDatabase, forceResort); });
        return false;
    }
    std::string ownText;
    // Throws when the message lacks one of the own key fields, with the insert wording.
    const std::vector<FieldValue> ordered = ownKeyValues(keyFields, keys, true, ownText);
    const std::vector<std::string> own = words(ownText);
    bool found = true;
    {
        ApplyFrame frame(*this);
        if (fetchFromDatabase)
            found = checkQueryFindsRow(own, ordered);
        if (found) {
            // An existing local record is updated in place; otherwise the key values start a new
            // one.
            if (InternalOwnLocate(ownText, ordered, true, {}))
                Edit();
            else
                Append();
            assignMessageFields(keyFields, keys);
            // Under applyingRemote_ the post hooks skip their events and sends, so the post
            // neither calls user handlers nor sends a message.
            Post();
            // Gone from the selection since the check query: no record of bare key values stays.
            if (fetchFromDatabase && !RefreshCurrentRecord(readCommittedTransaction()))
                DeleteLocalRecord(false);
            else
                ResortCurrentRecord(false, forceResort);
            std::vector<TKeyValue> texts;
            for (const FieldValue& v : ordered)
                texts.emplace_back(FieldValueText(v));
            // The texts become the default key for a later send without keys.
            lastKeyValues_ = TKeyValues::Array(std::move(texts));
            if (!IsEmpty())
                frame.returnToBookmark();
        }
    }
    // Any resend comes after the frame has closed, so the flags are restored and the message goes
    // out as a normal change.
    if (resend && found)
        SendDataChange(0, keys, keyFields, {});
    return found;
}

bool TNewpFIBDataSet::RefreshRemoteRecord(const std::string& keyFields, const TKeyValues& keys, TMsgOptions options,
                                          bool resend, bool refreshFromDatabase, bool writeKeyFields)
{
    if (editing()) {
        defer([=, this] {
            RefreshRemoteRecord(keyFields, keys, options, resend, refreshFromDatabase, writeKeyFields);
        });
        return false;
    }
    std::string ownText;
    const std::vector<FieldValue> ordered = ownKeyValues(keyFields, keys, false, ownText);
    bool found = false;
    {
        ApplyFrame frame(*this);
        // The record number before the locate tells whether the locate found the record the cursor
        // was already on.
        const int before = RecNo();
        found = InternalOwnLocate(ownText, ordered, true, options);
        if (found) {
            bool sortFieldWritten = false;
            if (writeKeyFields) {
                Edit();
                assignMessageFields(keyFields, keys);
                Post();
                // Tells whether one of the written key fields is a sort field; the flag stays set
                // once found.
                for (const std::string& name : words(keyFields.empty() ? ownText : keyFields))
                    IsSortField(name, sortFieldWritten);
            }
            bool removed = false;
            if (refreshFromDatabase && !RefreshCurrentRecord(readCommittedTransaction())) {
                // The change took the record out of this selection (or out of the table): it goes
                // as a removal would take it, instead of staying with stale values.
                removed = true;
                // The user's current record is not taken away under NeverLiveDeleteCurrRecord;
                // keepCurrentPending_ marks it, and the scroll, post, cancel, insert and delete
                // hooks clear the mark again.
                if (RecNo() == before && NeverLiveDeleteCurrRecord)
                    keepCurrentPending_ = true;
                else
                    DeleteLocalRecord(false);
            }
            // Resorts when the message names the key by this dataset's own field list, compared as
            // text, or when a written field is a sort field.
            if (!removed && ((keyFields.empty() ? ownText : keyFields) == ownText || sortFieldWritten))
                ResortCurrentRecord(false, false);
            std::vector<TKeyValue> texts;
            for (const FieldValue& v : ordered)
                texts.emplace_back(FieldValueText(v));
            lastKeyValues_ = TKeyValues::Array(std::move(texts));
        }
        if (!IsEmpty())
            frame.returnToBookmark();
    }
    // Not in the list: the change may have moved the record into this selection (as one moves it
    // out above); the fetch takes it when the selection now holds it.
    if (!found && refreshFromDatabase)
        found = FetchRemoteRecord(keyFields, keys, false, true, false);
    if (resend && found)
        SendDataChange(1, keys, keyFields, options);
    return found;
}

bool TNewpFIBDataSet::RemoveRemoteRecord(const std::string& keyFields, const TKeyValues& keys, TMsgOptions options,
                                         bool resend, bool force)
{
    if (editing()) {
        // Also the record being edited stays until the edit ends: a post then tells whether the
        // record still exists, a cancel lets the removal take it.
        defer([=, this] { RemoveRemoteRecord(keyFields, keys, options, resend, force); });
        return false;
    }
    // The message's field list is used as sent, without ownKeyValues, so the values go to the
    // locate in the message's own order.
    const std::string fields = keyFields.empty() ? GetKeyFieldNames() : keyFields;
    std::vector<FieldValue> values;
    for (const TKeyValue& v : keys.Values())
        values.push_back(fieldValueOf(v));
    bool found = false;
    {
        ApplyFrame frame(*this);
        const int before = RecNo();
        found = InternalOwnLocate(fields, values, true, options);
        if (found) {
            // force deletes even the current record; without it, NeverLiveDeleteCurrRecord turns
            // the removal of the record the cursor was already on into a pending mark.
            if (!force && RecNo() == before && NeverLiveDeleteCurrRecord)
                keepCurrentPending_ = true;
            else
                DeleteLocalRecord(false);
        }
        // Back to the record the user was on whenever it is still there: also while an earlier
        // removal of it waits, the removal of another record must not move the cursor.
        if (!IsEmpty())
            frame.returnToBookmark();
    }
    if (resend && found)
        SendDataChange(2, keys, keyFields, options);
    return found;
}

void TNewpFIBDataSet::DeleteLocalRecord(bool send)
{
    // The key is read before the record goes, since afterwards the cursor stands on another
    // record.
    lastKeyValues_ = GetKeyValues();
    EditableDataSet::DeleteLocalRecord();
    if (send)
        SendDataChange(2, {}, {}, {});
}

bool TNewpFIBDataSet::IsSortField(const std::string& fieldName, bool& flag) const
{
    // Once set, the flag short-circuits the search, so a loop over many names stays true after the
    // first sort field.
    if (flag)
        return true;
    if (!sorted_ || sortFields_.empty() || !KeepSorting)
        return flag;
    // The upper-cased name is compared exactly with each parsed sort field name.
    const std::string upper = base::AnsiUpperCase(fieldName);
    for (const SortField& f : ParseSortFields(sortFields_))
        if (f.name == upper) {
            flag = true;
            break;
        }
    return flag;
}

// ---- Own locate ----

bool TNewpFIBDataSet::ascending(std::size_t keyIndex) const
{
    // Keys past the stored sort information, or with none stored, count as ascending.
    if (sortInfo_ && keyIndex < sortInfo_->size())
        return (*sortInfo_)[keyIndex].ascending;
    return true;
}

bool TNewpFIBDataSet::InternalOwnLocate(const std::string& keyFields, const std::vector<FieldValue>& keyValues,
                                        bool fromBegin, TMsgOptions options)
{
    // A locate while another runs, or under an open edit, would move the cursor beneath it.
    if (inOwnLocate_ || State() == DataSetState::Edit || State() == DataSetState::Insert || IsEmpty())
        return false;
    const std::vector<int> fields = FieldIndexes(keyFields);
    if (fields.empty())
        return false;
    // Mismatched lists throw instead of returning false, since they show wrong use rather than a
    // record that is missing.
    if (fields.size() != keyValues.size())
        throw DbUsageError("Locate needs one value per key field: " + keyFields);
    inOwnLocate_ = true;
    const bool dataEvents = dataEventsEnabled_;
    // Unless KeepDataEvents is set, the records passed over raise no data events; the Finally puts
    // the previous setting back on every way out.
    if (!options[locopt::KeepDataEvents])
        dataEventsEnabled_ = false;
    const Finally restore{[&] {
        dataEventsEnabled_ = dataEvents;
        inOwnLocate_ = false;
    }};

    // Keys of other types than their field (received keys are texts) take the field's type, so
    // that numbers and dates compare as such.
    std::vector<FieldValue> keys;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const DataField field = Fields(fields[k]);
        try {
            // A value that cannot take the field's type stays as it was, so it can still match by
            // the plain comparison below.
            keys.push_back(ConvertFieldValue(keyValues[k], field.DataType(), field.Info().scale));
        } catch (const base::ConvertError&) {
            keys.push_back(keyValues[k]);
        }
    }
    const bool alongOrder = options[locopt::AlongSortOrder];

    // -1 backward, 1 forward, 0 none; the walk always goes forward (from the first record, or from
    // the current one when not from the beginning).
    auto compareRecord = [&](int index, int& direction) {
        bool match = true;
        direction = 0;
        for (std::size_t k = 0; k < fields.size(); ++k) {
            const FieldValue value = ValueAt(index, fields[k]);
            const FieldValue& key = keys[k];
            const bool up = ascending(k);
            int dir = 0;
            bool fieldMatch = false;
            // Null sorts below every value in an ascending field: a Null key points backward, and
            // a Null record value with a real key points forward.
            if (IsNullValue(value) && IsNullValue(key)) {
                fieldMatch = true;
                dir = up ? -1 : 1;  // as a key below the record's value
            } else if (IsNullValue(key)) {
                dir = up ? -1 : 1;
            } else if (IsNullValue(value)) {
                dir = up ? 1 : -1;
            } else {
                FieldValue a = value, b = key;
                const FieldType type = Fields(fields[k]).DataType();
                bool decided = false;
                if ((type == FieldType::String || type == FieldType::FixedChar) &&
                    std::holds_alternative<std::string>(a) && std::holds_alternative<std::string>(b)) {
                    std::string& ta = std::get<std::string>(a);
                    std::string& tb = std::get<std::string>(b);
                    if (options[locopt::CaseInsensitive]) {
                        ta = base::AnsiUpperCase(ta);
                        tb = base::AnsiUpperCase(tb);
                    }
                    // PartialKey cuts the record's text to the key's length, so the key "AB"
                    // matches "ABC".
                    if (options[locopt::PartialKey] && ta.size() > tb.size())
                        ta.resize(tb.size());
                    // The key is the pattern and the record's text the subject, after the
                    // upper-casing and cutting above.
                    if (options[locopt::Wildcard] && WildcardMatch(tb, ta)) {
                        fieldMatch = true;
                        decided = true;
                    }
                }
                if (!decided) {
                    const int c = CompareFieldValues(fields[k], b, a);  // key against record
                    fieldMatch = c == 0;
                    // In an ascending field, key 5 against record 8 gives c < 0 and direction -1
                    // (search back); key 9 against 8 gives 1.
                    if (alongOrder && c != 0)
                        dir = (c < 0) == up ? -1 : 1;
                }
            }
            match = match && fieldMatch;
            // Along the sort order the first field that decides a direction ends the comparison.
            // Otherwise only the first field's direction is kept.
            if (alongOrder) {
                if (dir != 0) {
                    direction = dir;
                    return match;  // only the fields compared so far count
                }
            } else if (k == 0) {
                direction = dir;
            }
        }
        return match;
    };

    const int start = CurrentIndex();
    int index = fromBegin ? 0 : start;
    GoToIndex(index);
    bool matched = false;
    int lastDir = 0;
    if (!alongOrder) {
        for (;;) {
            int dir = 0;
            if (compareRecord(index, dir)) {
                matched = true;
                break;
            }
            lastDir = dir;
            if (!GoToIndex(index + 1))
                break;
            ++index;
        }
        // Without a match and without Nearest the cursor goes back to where it started. With
        // Nearest and a key above the last record compared, it is moved one further.
        if (matched || options[locopt::Nearest]) {
            if (!matched && lastDir == 1)
                GoToIndex(index + 1);
            EditableDataSet::Resync();
        } else {
            GoToIndex(start);
        }
    } else {
        // The walk steps one record at a time toward the key and stops when the direction flips,
        // an end is reached, or no step is taken.
        int prevDir = 0, dirBefore = 0, prevIndex = -1;
        bool first = true;
        for (;;) {
            int dir = 0;
            if (compareRecord(index, dir)) {
                matched = true;
                break;
            }
            // At the last buffered record, a move forward tells whether more records can be
            // fetched; the cursor is then put back.
            bool atEnd = index + 1 >= RecordCount();
            if (atEnd) {
                atEnd = !GoToIndex(index + 1);  // fetches the next record when there is one
                GoToIndex(index);
            }
            const bool stop = (dir == -1 && index == 0) || (dir == 1 && atEnd) || (!first && dir != prevDir) ||
                              index == prevIndex;
            if (stop) {
                dirBefore = prevDir;
                lastDir = dir;
                break;
            }
            prevIndex = index;
            prevDir = dir;
            first = false;
            if (dir == 1)
                ++index;
            else if (dir == -1)
                --index;
            GoToIndex(index);
        }
        // For ascending records 1, 3, 5 and key 4, a walk from the first record turns at 5, and
        // one from the last turns at 3 and steps on to 5, so both end on the first record above
        // the key.
        if (!matched && lastDir == 1 && lastDir != dirBefore)
            GoToIndex(index + 1);
        EditableDataSet::Resync();
    }
    if (matched) {
        // Data events come back on before the scroll event, so that event is delivered even when
        // the walk ran with them off.
        dataEventsEnabled_ = dataEvents;
        DataEvent(DataEventKind::DataSetScroll);
    }
    return matched;
}

bool TNewpFIBDataSet::InternalLocate(const std::vector<int>& fields, const std::vector<FieldValue>& keyValues,
                                     LocateOptions options)
{
    // Field indexes become column names, and the two base options are carried into message
    // options; the search always starts at the first record.
    std::vector<std::string> names;
    for (int f : fields)
        names.push_back(Columns()[static_cast<std::size_t>(f)].name);
    TMsgOptions msgOptions;
    msgOptions[locopt::CaseInsensitive] = options.CaseInsensitive;
    msgOptions[locopt::PartialKey] = options.PartialKey;
    return InternalOwnLocate(joined(names), keyValues, true, msgOptions);
}

// Messages that arrived during a locate or an apply are applied once it is over.
void TNewpFIBDataSet::finishExternalOperation()
{
    if (!busy() && !incoming_.empty())
        ProcessIncomingMessages();
}

// Scroll events and, unless disabled already, the controls stay off while Locate or Lookup search.
class TNewpFIBDataSet::QuietSearch {
public:
    // disabled_ records whether this object turned the controls off, so the destructor re-enables
    // only in that case.
    explicit QuietSearch(TNewpFIBDataSet& ds) : ds_(ds), disabled_(!ds.ControlsDisabled())
    {
        ds_.EditableDataSet::DisableScrollEvents();
        if (disabled_)
            ds_.EditableDataSet::DisableControls();
    }
    ~QuietSearch()
    {
        if (disabled_)
            ds_.EditableDataSet::EnableControls();
        ds_.EditableDataSet::EnableScrollEvents();
    }
    QuietSearch(const QuietSearch&) = delete;
    QuietSearch& operator=(const QuietSearch&) = delete;

private:
    TNewpFIBDataSet& ds_;
    bool disabled_;
};

bool TNewpFIBDataSet::Locate(const std::string& keyFields, const std::vector<FieldValue>& keyValues,
                             LocateOptions options)
{
    bool found = false;
    {
        // The scope ends before DoAfterScroll, so that event fires once, after scroll events are
        // back on.
        const QuietSearch quiet(*this);
        found = EditableDataSet::Locate(keyFields, keyValues, options);
    }
    if (found && dataEventsEnabled_)
        DoAfterScroll();
    // Messages that waited for the locate are applied after it.
    finishExternalOperation();
    return found;
}

std::optional<std::vector<FieldValue>> TNewpFIBDataSet::Lookup(const std::string& keyFields,
                                                                const std::vector<FieldValue>& keyValues,
                                                                const std::string& resultFields)
{
    // The search runs with scroll events and, where needed, the controls off; the object restores
    // both when the function returns.
    const QuietSearch quiet(*this);
    return EditableDataSet::Lookup(keyFields, keyValues, resultFields);
}

int TNewpFIBDataSet::CompareFieldValues(int field, const FieldValue& a, const FieldValue& b) const
{
    // A handler replaces the default comparison for every caller, the own locate and the sorting
    // included.
    if (OnCompareFieldValues)
        return OnCompareFieldValues(const_cast<TNewpFIBDataSet&>(*this), field, a, b);
    return CompareValues(a, b, SortLanguageDriver);
}

// ---- Dataset hooks ----

void TNewpFIBDataSet::DoAfterOpen()
{
    allFetched_ = false;
    EditableDataSet::DoAfterOpen();
    sortFieldChanged_ = false;
    keepCurrentPending_ = false;
    // Pending flags from before the close are cleared before the sort helper runs on the fresh
    // records.
    SortAfterOpen(*this);
}

void TNewpFIBDataSet::DoBeforeClose()
{
    sorting_ = false;
    // Queued messages and deferred retries belong to the records being closed, so they are
    // discarded, and an open edit is cancelled before the base close.
    incoming_.clear();
    if (State() == DataSetState::Edit || State() == DataSetState::Insert)
        Cancel();
    EditableDataSet::DoBeforeClose();
}

void TNewpFIBDataSet::DoAfterClose()
{
    allFetched_ = false;
    EditableDataSet::DoAfterClose();
}

void TNewpFIBDataSet::DoBeforeEdit()
{
    // During an apply the base hook is skipped, so user handlers do not see the edits the apply
    // makes.
    if (!applyingRemote_)
        EditableDataSet::DoBeforeEdit();
}

void TNewpFIBDataSet::DoAfterEdit()
{
    if (applyingRemote_)
        return;
    EditableDataSet::DoAfterEdit();
    // wasEdit_ lets DoAfterPost tell an edited record (send 1) from an inserted one (send 0).
    wasEdit_ = true;
}

void TNewpFIBDataSet::DoBeforeInsert()
{
    if (!applyingRemote_)
        EditableDataSet::DoBeforeInsert();
}

void TNewpFIBDataSet::DoAfterInsert()
{
    if (applyingRemote_)
        return;
    EditableDataSet::DoAfterInsert();
    keepCurrentPending_ = false;
    wasEdit_ = false;
}

void TNewpFIBDataSet::DoOnNewRecord()
{
    if (!applyingRemote_)
        EditableDataSet::DoOnNewRecord();
}

void TNewpFIBDataSet::DoBeforePost()
{
    if (applyingRemote_)
        return;
    EditableDataSet::DoBeforePost();
    // Taken before the post, so a key that is not empty can fall back to it if reading it later
    // fails.
    lastKeyValues_ = GetKeyValues();
    previousKeyValues_ = TKeyValues();
    if (State() == DataSetState::Edit) {
        std::vector<TKeyValue> old;
        // Only an edit has old key values; an insert leaves previousKeyValues_ unassigned, which
        // IsEmptyKey counts as empty.
        for (const std::string& name : words(GetKeyFieldNames()))
            old.emplace_back(FieldValueText(FieldByName(name).OldValue()));
        previousKeyValues_ = TKeyValues::Array(std::move(old));
    }
}

void TNewpFIBDataSet::DoAfterPost()
{
    if (!KeepSorting)
        sortInfo_.reset();  // the records may no longer stand in that order
    if (!applyingRemote_) {
        // The key as stored: a trigger may have assigned it while the post ran.
        lastKeyValues_ = GetKeyValues();
        // The after-post handlers see no sort information: they may move records.
        std::optional<SortInfo> kept = std::move(sortInfo_);
        sortInfo_.reset();
        {
            // The Finally puts the sort information back even when a handler throws.
            const Finally putBack{[&] { sortInfo_ = std::move(kept); }};
            EditableDataSet::DoAfterPost();
        }
        keepCurrentPending_ = false;
        if (sortFieldChanged_)
            ResortCurrentRecord(false, false);
        sortFieldChanged_ = false;
        // For an edit that changed ID from 5 to 6: a removal with ["5"] is sent, then a fetch with
        // the new key from lastKeyValues_.
        if (wasEdit_ && !IsEmptyKey(previousKeyValues_) && !(previousKeyValues_ == lastKeyValues_)) {
            // An edited key: receivers know the record by its old key, so they remove that one and
            // fetch the record under its new key.
            try {
                SendDataChange(2, previousKeyValues_, {}, {});
            } catch (const std::exception& e) {
                report(std::string("Change not sent: ") + e.what());
            }
            sendQuietly(0);
        } else {
            sendQuietly(wasEdit_ ? 1 : 0);
        }
    }
    // Runs also under an apply, so messages that queued up during the post are then applied.
    finishExternalOperation();
}

void TNewpFIBDataSet::DoBeforeCancel()
{
    if (!applyingRemote_)
        EditableDataSet::DoBeforeCancel();
}

void TNewpFIBDataSet::DoAfterCancel()
{
    if (!applyingRemote_) {
        EditableDataSet::DoAfterCancel();
        sortFieldChanged_ = false;
        keepCurrentPending_ = false;
    }
    // Runs also under an apply, so queued messages and retries deferred by the edit get their
    // turn.
    finishExternalOperation();
}

void TNewpFIBDataSet::DoBeforeDelete()
{
    if (applyingRemote_)
        return;
    EditableDataSet::DoBeforeDelete();
    // Taken before the record goes, for the removal message that DeleteOnServer sends.
    lastKeyValues_ = GetKeyValues();
}

void TNewpFIBDataSet::DeleteOnServer()
{
    // The removal is sent only when the server delete returns; if it throws, no message leaves.
    EditableDataSet::DeleteOnServer();
    if (!applyingRemote_)
        sendQuietly(2);
}

void TNewpFIBDataSet::DoAfterDelete()
{
    if (!applyingRemote_)
        EditableDataSet::DoAfterDelete();
    // Cleared also under an apply, so nothing pending survives the record that was removed.
    sortFieldChanged_ = false;
    keepCurrentPending_ = false;
    finishExternalOperation();
}

void TNewpFIBDataSet::DoBeforeScroll()
{
    // allowScrollEvents_ silences both scroll hooks, as the apply state does.
    if (!applyingRemote_ && allowScrollEvents_)
        EditableDataSet::DoBeforeScroll();
}

void TNewpFIBDataSet::DoAfterScroll()
{
    if (applyingRemote_ || !allowScrollEvents_)
        return;
    EditableDataSet::DoAfterScroll();
    // The user moved on, so a removal held back for the current record no longer waits.
    keepCurrentPending_ = false;
}

void TNewpFIBDataSet::DoBeforeRefresh()
{
    if (!applyingRemote_)
        EditableDataSet::DoBeforeRefresh();
}

void TNewpFIBDataSet::DoAfterRefresh()
{
    if (!applyingRemote_)
        EditableDataSet::DoAfterRefresh();
}

void TNewpFIBDataSet::DoAfterFetchAll()
{
    EditableDataSet::DoAfterFetchAll();
    allFetched_ = true;
    if (AfterFetchAll)
        AfterFetchAll(*this);
}

bool TNewpFIBDataSet::GetCanModify() const
{
    // True during an apply, so remote changes reach local buffers even when the dataset could not
    // be modified otherwise.
    return applyingRemote_ || EditableDataSet::GetCanModify();
}

bool TNewpFIBDataSet::FieldChanging(int field, const FieldValue& oldValue, const FieldValue& newValue)
{
    if (applyingRemote_)
        return false;
    // Only a real change of value to a sort field sets sortFieldChanged_, which DoAfterPost uses
    // to resort the record.
    if (!(oldValue == newValue))
        IsSortField(Columns()[static_cast<std::size_t>(field)].name, sortFieldChanged_);
    return true;
}

void TNewpFIBDataSet::DataEvent(DataEventKind kind, int info)
{
    // The own locate turns this off while it walks, so no data events go out for the records it
    // passes over.
    if (dataEventsEnabled_)
        EditableDataSet::DataEvent(kind, info);
}

// ---- Master and detail ----

void TNewpFIBDataSet::MasterChanged()
{
    // Source changes from the master are ignored while AllowSourceChangedEvents is off or the
    // dataset is closed.
    if (!AllowSourceChangedEvents || !Active())
        return;
    EditableDataSet::MasterChanged();
    if (AfterSourceChanged)
        AfterSourceChanged(*this);
}

bool TNewpFIBDataSet::MasterValuesDiffer()
{
    // With OnlyUseThisParam set, only that parameter is compared with its master field, so changes
    // in the other master fields do not count.
    if (OnlyUseThisParam.empty())
        return EditableDataSet::MasterValuesDiffer();
    EditableDataSet* master = MasterSource();
    if (!master || !master->Active() || master->IsEmpty() || !SelectStatement().HasParam(OnlyUseThisParam))
        return false;
    const std::optional<int> field = MasterFieldOf(OnlyUseThisParam);
    if (!field)
        return false;
    Param p = SelectStatement().ParamByName(OnlyUseThisParam);
    // A parameter that was never set counts as differing.
    return !p.IsSet() || !(ToParamValue(master->Fields(*field).Value()) == p.Value());
}

// ---- Sorting ----

void TNewpFIBDataSet::SetSorted(bool sorted)
{
    const bool old = sorted_;
    sorted_ = sorted;
    // The old value goes along, so the helper can tell whether sorting was switched on or off.
    SortedChanged(*this, old);
}

void TNewpFIBDataSet::SetSortFields(std::vector<std::string> lines)
{
    sortFields_ = std::move(lines);
    // Sort information from the old fields would name the wrong keys, so it is dropped.
    sortInfo_.reset();
    db::SortFieldsChanged(*this);
}

void TNewpFIBDataSet::SortBySortFields()
{
    db::SortBySortFields(*this);
}

void TNewpFIBDataSet::ResortCurrentRecord(bool reenableControls, bool force)
{
    db::ResortCurrentRecord(*this, reenableControls, force);
}

void TNewpFIBDataSet::MoveRecord(int fromPos, int toPos, int& refPos)
{
    db::MoveRecord(*this, fromPos, toPos, refPos);
}

void TNewpFIBDataSet::CloseOpen()
{
    Close();
    Open();
}

std::optional<int> TNewpFIBDataSet::FindSortField(const std::string& name) const
{
    const std::vector<Column>& columns = Columns();
    // Matches column names with letter case aside and returns the first match's index.
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (base::AnsiSameText(columns[i].name, name))
            return static_cast<int>(i);
    return std::nullopt;
}

int TNewpFIBDataSet::CompareRecordValues(int recA, int recB, int field) const
{
    // Record numbers are 1-based here, while ValueAt takes indexes from 0.
    return CompareFieldValues(field, ValueAt(recA - 1, field), ValueAt(recB - 1, field));
}

void TNewpFIBDataSet::ReorderRecords(const std::vector<int>& order)
{
    std::vector<int> zeroBased;
    // Each 1-based position becomes an index from 0 for the base class.
    for (int pos : order)
        zeroBased.push_back(pos - 1);
    EditableDataSet::ReorderRecords(zeroBased);
}

void TNewpFIBDataSet::MoveEntry(int fromPos, int toPos)
{
    const int current = CurrentIndex();
    // Both positions are 1-based and become indexes from 0.
    EditableDataSet::MoveRecord(fromPos - 1, toPos - 1);
    GoToIndex(current);  // the number stays, whichever record it now names
}

void TNewpFIBDataSet::Resync()
{
    EditableDataSet::Resync();
}

}  // namespace tolva::db
