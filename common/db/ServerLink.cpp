/*
 * Implements the link: a reader thread reads record-sized blocks from the TCP client, posts each
 * to the GUI thread and waits until it is handled before reading on. ReaderState is shared by the
 * link, the thread and every posted task, so closing only sets stop, waits for a handler on
 * another thread, disconnects and joins. Received records and locally sent live updates both pass
 * through HandleServerMessage, which picks a branch by prefix, writes the answer state under its
 * wait lock, replies through SendServerMessage or calls the event handlers.
 */
#include "common/db/ServerLink.h"

#include "common/db/ServerRecord.h"
#include "common/sync/GuiThread.h"
#include "common/sync/WaitLocks.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/StrUtils.h"
#include "platform/base/TextEncoding.h"
#include "platform/net/TcpClient.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>

namespace tolva::db {

namespace {

// Ends each message inside a record text; IBEvent, aInAction and aLiveUpdate texts may carry
// several messages back to back.
constexpr std::string_view Terminator = "\x05\x06";
constexpr char ArgSep = '\x0B';
// Stands in for an empty case-detail field while splitting, because the split loop drops empty
// pieces; it becomes an empty string again afterwards.
constexpr std::string_view EmptyFieldMarker = "\x07\x08\x06\x05\x09";
// Pause after each handled record before the next read; setting stop cuts it short.
constexpr auto ReaderPause = std::chrono::milliseconds(10);

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The text between the prefix and the first terminator; empty without a terminator.
std::string argsOf(std::string_view text, std::size_t prefixLength) {
    // Example: with prefix "aPong*", "aPong*1" plus terminator gives "1"; a terminator right after
    // the prefix gives empty.
    const std::size_t end = text.find(Terminator);
    if (end == std::string_view::npos || end <= prefixLength) return {};
    return std::string(text.substr(prefixLength, end - prefixLength));
}

// The number before the next #11, removed from the list together with the separator.
int takeNumber(std::string& list) {
    // Without a separator the whole rest is taken and the list emptied. Example: "5<sep>7<sep>"
    // yields 5 leaving "7<sep>", then 7 leaving nothing.
    const std::size_t sep = list.find(ArgSep);
    const std::string part = list.substr(0, sep);
    list.erase(0, sep == std::string::npos ? std::string::npos : sep + 1);
    return base::StrToInt(part);
}

// The first message of a record text, removed together with its terminator (a text without
// terminator is one message).
std::string takeMessage(std::string& text) {
    const std::size_t end = text.find(Terminator);
    std::string message = text.substr(0, end);
    text.erase(0, end == std::string::npos ? std::string::npos : end + Terminator.size());
    return message;
}

}  // namespace

std::recursive_mutex& ServerRecordLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Shared by the link, its reader thread and each queued hand-over, so that whichever ends last
// frees it. `link` is only used on the GUI thread and only while `stop` is false.
struct TServerLink::ReaderState {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    bool pending = false;          // a record handed over and not yet handled
    int dispatchDepth = 0;         // hand-overs of this reader running on the GUI thread
    std::thread::id dispatchThread;
    std::atomic<bool> running{true};
    TServerLink* link = nullptr;

    // Runs fn on the link unless it has been closed; called on the GUI thread.
    template <typename Fn>
    void withLink(Fn fn) {
        {
            // Checked and counted under the mutex: once stop is set no handler starts, and a
            // running one is visible to CloseSocketLink through dispatchDepth and its thread id.
            std::lock_guard lock(mutex);
            if (stop) return;
            ++dispatchDepth;
            dispatchThread = std::this_thread::get_id();
        }
        // Failures are reported here so none escapes the posted task into the event loop.
        try {
            fn(*link);
        } catch (const std::exception& e) {
            link->ReportLinkError(std::string("Received record not handled: ") + e.what());
        } catch (...) {
            link->ReportLinkError("Received record not handled");
        }
        std::lock_guard lock(mutex);
        // Wakes a CloseSocketLink waiting on another thread for running handlers to finish.
        if (--dispatchDepth == 0) dispatchThread = {};
        changed.notify_all();
    }
};

TServerLink::TServerLink() = default;

// Stops and joins the reader before the members go; queued tasks then see stop and skip the link.
TServerLink::~TServerLink() { CloseSocketLink(); }

void TServerLink::ReportLinkError(const std::string& message) {
    // A handler that throws falls back to standard error like a missing one.
    if (OnLinkError) {
        try {
            OnLinkError(message);
            return;
        } catch (...) {
        }
    }
    std::fprintf(stderr, "Application-server link: %s\n", message.c_str());
}

void TServerLink::SetTCPClient(net::TcpClient* client) {
    if (client == client_) return;
    // The reader thread holds the old client pointer, so the link closes before the pointer
    // changes.
    CloseSocketLink();
    client_ = client;
}

bool TServerLink::SocketActive() const { return client_ != nullptr && client_->connected(); }

bool TServerLink::ReaderRunning() const { return reader_ && reader_->running.load(); }

void TServerLink::SetSocketActive(bool active) {
    // Nothing happens without a client or when the socket is already in the asked state, so
    // setting True on an open link keeps its reader.
    if (client_ == nullptr || client_->connected() == active) return;
    if (!active) {
        CloseSocketLink();
        return;
    }
    // A reader that ended on its own (the peer closed) is joined before a new one starts, so
    // there is never more than one reader on the socket.
    CloseSocketLink();
    try {
        client_->connect(ConnectTimeoutMs);
        startReader();
    } catch (const std::exception& e) {
        const int code = client_->lastErrorCode();
        // Disconnecting leaves SocketActive False before HandleSocketError, which by default
        // throws ECantConnectError to the caller.
        client_->disconnect();
        HandleSocketError(e.what(), code);
    }
}

void TServerLink::startReader() {
    // Records reach the link only through the GUI event queue; this logic_error is caught by
    // SetSocketActive and becomes a socket error.
    if (!sync::hasGuiThread())
        throw std::logic_error("The server link needs a Qt application object to hand records over");
    auto state = std::make_shared<ReaderState>();
    state->link = this;
    // The thread gets the shared state and the client, and reaches the link only through tasks
    // posted to the GUI thread.
    readerThread_ = std::thread(&TServerLink::readerLoop, state, client_);
    reader_ = std::move(state);
}

void TServerLink::readerLoop(std::shared_ptr<ReaderState> state, net::TcpClient* client) {
    auto report = [&](const std::string& message) {
        // Reports travel like records: on the GUI thread, and only while the link is open.
        sync::postToGui([state, message] {
            state->withLink([&](TServerLink& link) { link.ReportLinkError(message); });
        });
    };
    for (;;) {
        {
            std::lock_guard lock(state->mutex);
            if (state->stop) break;
        }
        if (!client->connected()) break;
        auto record = std::make_shared<TServerMessageRecord>();
        try {
            client->read(record->data(), record->size());
        } catch (const std::exception& e) {
            // A broken read leaves the stream out of step with the record boundaries for good:
            // the link ends rather than misreading every later record.
            bool stopping;
            {
                std::lock_guard lock(state->mutex);
                // With stop already set the failure comes from closing the link, so nothing is
                // reported.
                stopping = state->stop;
            }
            client->disconnect();
            if (!stopping) report(std::string("Link closed: ") + e.what());
            break;
        }
        {
            std::lock_guard lock(state->mutex);
            // Set before posting, so the wait below cannot miss the task clearing it.
            state->pending = true;
        }
        // The task holds state and record by shared pointer, so both outlive the link; after a
        // close it skips the link but still clears pending.
        sync::postToGui([state, record] {
            state->withLink([&](TServerLink& link) {
                link.DispatchReceivedRecord(ServerRecordText(*record));
            });
            std::lock_guard lock(state->mutex);
            state->pending = false;
            state->changed.notify_all();
        });
        std::unique_lock lock(state->mutex);
        // One record at a time: the next read starts only after the GUI thread handled this one,
        // or the link is closing.
        state->changed.wait(lock, [&] { return !state->pending || state->stop; });
        // wait_for returns true only when stop is seen within the pause, which ends the loop.
        if (state->changed.wait_for(lock, ReaderPause, [&] { return state->stop; })) break;
    }
    // Lets ReaderRunning report a reader that ended on its own, for example after the peer closed.
    state->running = false;
}

void TServerLink::CloseSocketLink() noexcept {
    if (reader_) {
        std::unique_lock lock(reader_->mutex);
        reader_->stop = true;
        reader_->changed.notify_all();
        // A handler running on another thread finishes before the link may go away.
        reader_->changed.wait(lock, [&] {
            return reader_->dispatchDepth == 0 ||
                   reader_->dispatchThread == std::this_thread::get_id();
        });
    }
    // Disconnecting ends a read the reader may be in, so the join below can finish.
    if (client_ != nullptr) client_->disconnect();
    // Joined with the mutex released, because the reader takes it to see stop.
    if (readerThread_.joinable()) readerThread_.join();
    reader_.reset();
}

void TServerLink::DispatchReceivedRecord(const std::string& wireText) {
    std::lock_guard lock(ServerRecordLock());
    // A null sender marks a record from the server; its text is converted from Windows-1252 first.
    HandleServerMessage(nullptr, base::win1252ToUtf8(wireText));
}

void TServerLink::SendServerMessage(const std::string& text) {
    if (client_ == nullptr || !client_->connected()) return;
    // Every record carries the database key set when the database connection opened.
    const TServerMessageRecord record = BuildServerRecord(base::utf8ToWin1252(text), databaseKey_);
    try {
        client_->write(record.data(), record.size());
    } catch (const net::NetError& e) {
        // A write that failed or timed out may have left part of the record on the wire: every
        // later record would be read out of step, so the link ends, as after a broken read.
        CloseSocketLink();
        // Reported after the close, then rethrown so the caller sees the failure too.
        ReportLinkError(std::string("Link closed: ") + e.what());
        throw;
    }
}

void TServerLink::HandleSocketError(const std::string& errorMessage, int errorCode) {
    if (OnStartSocketError) {
        OnStartSocketError(*this, errorMessage, errorCode);
        return;
    }
    std::string prefix;
    // Only these connection and host codes get the contact hint in front of the user's text; other
    // codes show just the number.
    switch (errorCode) {
    case net::wsa::ConnAborted:
    case net::wsa::ConnReset:
    case net::wsa::ConnRefused:
    case net::wsa::HostDown:
    case net::wsa::HostUnreach:
        prefix = "Kann den Tolva-Server nicht kontaktieren.\r\r";
        break;
    default:
        break;
    }
    // The detailed message stays out of the user's text, but is kept in the log.
    ReportLinkError("Cannot open the link: " + errorMessage);
    throw ECantConnectError(prefix + "Asynchroner Socket-Fehler " + std::to_string(errorCode));
}

TLiveUpdateReceiver* TServerLink::FindDataSetByUniqueID(const std::string& uniqueId) const {
    // Exact comparison, unlike live-update delivery, which matches targets with AnsiSameText.
    for (TLiveUpdateReceiver* d : dataSets_)
        if (d->UniqueID() == uniqueId) return d;
    return nullptr;
}

void TServerLink::AttachLiveUpdateDataSet(TLiveUpdateReceiver* dataSet) {
    if (dataSet && std::find(dataSets_.begin(), dataSets_.end(), dataSet) == dataSets_.end())
        dataSets_.push_back(dataSet);
}

void TServerLink::DetachLiveUpdateDataSet(TLiveUpdateReceiver* dataSet) {
    std::erase(dataSets_, dataSet);
}

void TServerLink::SendLiveUpdate(const TLiveUpdateReceiver* sender, const TDataSetMsg& msg) {
    // Encoding runs before any send or delivery, so an encoding failure delivers nothing.
    const std::string text = "aLiveUpdate*" + translator_.EncodeMessage(msg) + std::string(Terminator);
    // A send failure is held back so local datasets still get the message, then rethrown.
    std::exception_ptr sendFailure;
    try {
        SendServerMessage(text);
    } catch (...) {
        sendFailure = std::current_exception();
    }
    HandleServerMessage(sender, text);
    if (sendFailure) std::rethrow_exception(sendFailure);
}

void TServerLink::HandleServerMessage(const TLiveUpdateReceiver* sender, const std::string& message) {
    // Lock numbers are spelled out in full: the answer fields carry the same names.
    namespace lock = sync::waitlock;
    std::string text = message;
    // For single-answer messages a missing terminator means no usable answer: aLoginCount_1 reads
    // 0, aopIB and aServerTime clear their Received flag.
    const bool terminated = text.find(Terminator) != std::string::npos;

    if (constexpr std::string_view p = "qUserAppointed*"; startsWith(text, p)) {
        // The appended separator lets the last number end like the others.
        std::string list = argsOf(text, p.size()) + ArgSep;
        const int a = takeNumber(list);
        const int b = takeNumber(list);
        const int c = takeNumber(list);
        const int d = takeNumber(list);
        const std::optional<std::int64_t> own = LinkAttachmentID();
        std::string x = "0", y = "0";
        // A question whose third number is this connection's attachment ID is answered 0, 0.
        // Example: user 3, client 5, attachment 10 and "3,7,42,9" answer "0,1,9": client 7 is not
        // 5, user 3 matches, 9 is echoed.
        if (!own || *own != c) {
            x = CurrentClient_ID == b ? "1" : "0";
            y = CurrentUser_ID == a ? "1" : "0";
        }
        SendServerMessage("aUserAppointed*" + x + ArgSep + y + ArgSep + std::to_string(d) +
                          std::string(Terminator));
    } else if (constexpr std::string_view p = "aUserAppointed*"; startsWith(text, p)) {
        sync::ExclusiveWaitLock hold(lock::UserAppointed);
        // Ready is false while the fields change and set true again even when a number fails.
        AppointedReady = false;
        try {
            std::string list = argsOf(text, p.size()) + ArgSep;
            const bool client = takeNumber(list) == 1;
            // Sticky: once an answer says yes, later answers cannot turn it back.
            if (!ClientAppointed) ClientAppointed = client;
            const bool user = takeNumber(list) == 1;
            if (!UserAppointed) UserAppointed = user;
            ++AppointedAnswers;
        } catch (...) {
            AppointedReady = true;
            throw;
        }
        AppointedReady = true;
    } else if (constexpr std::string_view p = "qInAction*"; startsWith(text, p)) {
        const std::string args = argsOf(text, p.size());
        // An empty argument compares as -1; the handler below may change the ID compared through
        // the reference.
        const int v = args.empty() ? -1 : base::StrToInt(args);
        int current = CurrentActionID_ID;
        if (OnActionQuestion) OnActionQuestion(*this, current);
        SendServerMessage(std::string("aInAction*") + (current == v ? "1" : "0") + std::string(Terminator));
    } else if (constexpr std::string_view p = "aInAction*"; startsWith(text, p)) {
        // Each terminated message is one answer whose prefix length is skipped; a rest without
        // terminator gives no arguments and is dropped a character at a time.
        while (!text.empty()) {
            const std::string args = argsOf(text, p.size());
            const std::size_t end = text.find(Terminator);
            text.erase(0, end == std::string::npos ? 1 : end + Terminator.size());
            if (args.empty()) continue;
            sync::ExclusiveWaitLock hold(lock::InAction);
            InActionReady = false;
            if (!InActionFound) InActionFound = args == "1";
            ++InActionAnswers;
            InActionReady = true;
        }
    } else if (constexpr std::string_view p = "aLoginCount*"; startsWith(text, p)) {
        sync::ExclusiveWaitLock hold(lock::LoginCount);
        LoginCountReady = false;
        try {
            std::string list = argsOf(text, p.size()) + ArgSep;
            LoginCount1 = takeNumber(list);
            LoginCount2 = takeNumber(list);
            LoginCount3 = takeNumber(list);
        } catch (...) {
            LoginCountReady = true;
            throw;
        }
        LoginCountReady = true;
    } else if (constexpr std::string_view p = "aLoginCount_1*"; startsWith(text, p)) {
        sync::ExclusiveWaitLock hold(lock::LoginCountOne);
        LoginCountOne = terminated ? base::StrToInt(argsOf(text, p.size())) : 0;
    } else if (constexpr std::string_view p = "aopIB*"; startsWith(text, p)) {
        bool notify = false;
        bool on = false;
        {
            sync::ExclusiveWaitLock hold(lock::HookIB);
            if (terminated) {
                HookIBEventsOn = on = base::StrToInt(argsOf(text, p.size())) == 1;
                HookIBReceived = true;
                notify = HookEventsEnabled && OnHookIBEvents_Changed;
            } else {
                HookIBReceived = false;
            }
        }
        // Called outside the lock, so that the handler may read the answer state.
        if (notify) OnHookIBEvents_Changed(*this, on);
    } else if (constexpr std::string_view p = "IBEvent*"; startsWith(text, p)) {
        while (!text.empty()) {
            // Each message keeps its own prefix, cut by length. Example: messages "IBEvent*A" and
            // "IBEvent*B" raise OnServerEvent with "A" and then "B".
            const std::string event = takeMessage(text);
            if (!event.empty() && OnServerEvent)
                OnServerEvent(*this, event.size() > p.size() ? event.substr(p.size()) : std::string());
        }
    } else if (constexpr std::string_view p = "aServerTime*"; startsWith(text, p)) {
        sync::ExclusiveWaitLock hold(lock::ServerTime);
        if (terminated) {
            // The server writes "." or ","; the process's own decimal separator plays no part.
            std::string number = argsOf(text, p.size());
            // Example: "3.5" becomes "3,5", parsed with ',' as separator, so ServerTime is 3.5.
            if (const std::size_t dot = number.find('.'); dot != std::string::npos) number[dot] = ',';
            base::FormatSettings wire;
            wire.DecimalSeparator = ',';
            ServerTime = base::StrToFloat(number, wire);
            ServerTimeReceived = true;
        } else {
            ServerTimeReceived = false;
        }
    } else if (constexpr std::string_view p = "aPong*"; startsWith(text, p)) {
        sync::ExclusiveWaitLock hold(lock::Pong);
        // Any argument counts as a pong; none clears it.
        PongReceived = !argsOf(text, p.size()).empty();
    } else if (constexpr std::string_view p = "\x07\x09"; startsWith(text, p)) {
        const std::string args = argsOf(text, p.size());
        if (args.empty() || !OnCaseEvent) return;
        const std::size_t sep = args.find(ArgSep);
        const int caseId = base::StrToInt(args.substr(0, sep));
        std::string details = sep == std::string::npos ? std::string() : args.substr(sep + 1);
        const std::string marker(EmptyFieldMarker);
        // Example: details "<sep>x<sep><sep>y" become "M<sep>x<sep>M<sep>y" with M the marker, so
        // the words are "", "x", "", "y"; a trailing empty field is not kept.
        if (!details.empty() && details.front() == ArgSep) details = marker + details;
        const std::string doubled{ArgSep, ArgSep};
        for (std::size_t at; (at = details.find(doubled)) != std::string::npos;)
            details.replace(at, 2, std::string(1, ArgSep) + marker + ArgSep);
        std::vector<std::string> words;
        for (std::string& w : SplitFields(details, ArgSep))
            if (!w.empty()) words.push_back(w == marker ? std::string() : std::move(w));
        OnCaseEvent(*this, caseId, words);
    } else if (constexpr std::string_view p = "aLiveUpdate*"; startsWith(text, p)) {
        // Only the first prefix is cut; the rest is split into terminated messages, each decoded
        // on its own.
        text.erase(0, p.size());
        while (!text.empty()) {
            const std::string encoded = takeMessage(text);
            if (encoded.empty()) continue;
            TDataSetMsg msg;
            translator_.DecodeMessage(encoded, msg);
            // A receiver may detach others while it takes the message: deliver only to those
            // still attached.
            const std::vector<TLiveUpdateReceiver*> snapshot = dataSets_;
            for (TLiveUpdateReceiver* d : snapshot) {
                // The sending dataset is skipped, so it never gets its own message back locally.
                if (d == sender || std::find(dataSets_.begin(), dataSets_.end(), d) == dataSets_.end())
                    continue;
                // Every matching receiver gets its own copy and takes ownership of it.
                if (base::AnsiSameText(d->UniqueID(), msg.Target))
                    d->AddIncomingMessage(std::make_unique<TDataSetMsg>(msg));
            }
        }
    }
}

}  // namespace tolva::db
