#pragma once
// The optional link of a database connection to the product's application server: one TCP
// connection exchanging fixed 265-byte records (ServerRecord.h), a reader thread per open link,
// and the dispatcher for what the server sends. TNewpFIBDatabase adds the database connection.
//
// Thread contract: the link is a GUI-thread object; every public member is called on the thread
// that owns the Qt application object. The reader thread only reads the socket and hands each
// record to the GUI thread through its event queue, waiting until that record is handled; every
// record is dispatched on the GUI thread under the process-wide record lock, one at a time.
// Closing the link (also from a handler, and in the destructor) stops and joins the reader, and a
// hand-over still queued is dropped, so no thread touches a link that has gone.
//
// Texts are UTF-8 inside and Windows-1252 on the wire.
#include "common/db/DatabaseName.h"
#include "common/db/MessageTranslator.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tolva::net {
class TcpClient;
}

namespace tolva::db {

class TServerLink;

// The link to the application server could not be opened.
class ECantConnectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A dataset that applies live-update messages; attached to a link it receives the messages sent
// to its UniqueID by other datasets of this link and by other clients.
class TLiveUpdateReceiver {
public:
    virtual ~TLiveUpdateReceiver() = default;
    virtual std::string UniqueID() const = 0;
    // Takes ownership of the message.
    virtual void AddIncomingMessage(std::unique_ptr<TDataSetMsg> msg) = 0;
};

using TSocketStartErrorEvent =
    std::function<void(TServerLink& sender, const std::string& errorMessage, int errorCode)>;
using TServerNotifyEvent = std::function<void(TServerLink& sender, const std::string& eventName)>;
using TCaseNotifyEvent =
    std::function<void(TServerLink& sender, int caseId, const std::vector<std::string>& detailData)>;
using TActionNotifyEvent = std::function<void(TServerLink& sender, int& actionId)>;
using THookIBNotifyEvent = std::function<void(TServerLink& sender, bool hookIBEvents)>;

// The process-wide lock under which every received record is handled. Re-entrant for the thread
// that holds it, so a handler may take it again.
std::recursive_mutex& ServerRecordLock();

class TServerLink {
public:
    TServerLink();
    virtual ~TServerLink();  // closes the link
    TServerLink(const TServerLink&) = delete;
    TServerLink& operator=(const TServerLink&) = delete;

    // --- Settings and events -------------------------------------------------------------
    int CurrentUser_ID = 0;
    int CurrentClient_ID = 0;
    int CurrentActionID_ID = 0;
    // Time-out of opening the link.
    int ConnectTimeoutMs = 10000;
    TSocketStartErrorEvent OnStartSocketError;
    TServerNotifyEvent OnServerEvent;
    TCaseNotifyEvent OnCaseEvent;
    TActionNotifyEvent OnActionQuestion;
    THookIBNotifyEvent OnHookIBEvents_Changed;
    // Failures that end in the reader or in the handling of a received record are reported here
    // (default: standard error); they never reach the event loop.
    std::function<void(const std::string& message)> OnLinkError;

    // The TCP client whose host and port name the server; owned elsewhere and kept alive while
    // assigned. Without one the link does nothing. Assigning another client closes the link.
    net::TcpClient* TCPClient() const { return client_; }
    void SetTCPClient(net::TcpClient* client);

    // True while a TCP client is assigned and connected. Setting True connects (10 s time-out)
    // and starts the reader; a failure goes to HandleSocketError. Setting False closes the link.
    bool SocketActive() const;
    void SetSocketActive(bool active);

    // True while the reader thread of the open link runs.
    bool ReaderRunning() const;

    // 8 hexadecimal digits, or empty when no TCP client was assigned at the last open.
    const std::string& DatabaseKey() const { return databaseKey_; }

    // --- Answer state ----------------------------------------------------------------------
    // Written by the dispatcher under the exclusive side of wait locks 17 to 23 (one per group);
    // whoever reads them takes the same lock. The sticky flags and counters are never reset.
    bool PongReceived = false;
    bool UserAppointed = false;
    bool ClientAppointed = false;
    int AppointedAnswers = 0;
    int LoginCount1 = 0;
    int LoginCount2 = 0;
    int LoginCount3 = 0;
    bool AppointedReady = false;
    bool LoginCountReady = false;
    bool InActionFound = false;
    int InActionAnswers = 0;
    int LoginCountOne = 0;
    bool InActionReady = false;
    bool HookIBReceived = false;
    bool HookIBEventsOn = false;
    bool ServerTimeReceived = false;
    double ServerTime = 0.0;

    // --- Operations --------------------------------------------------------------------------
    // Sends one record; nothing without a connected TCP client. Throws ERecordFormatError for a
    // text over 255 bytes (Windows-1252), base::EncodingError for a character outside
    // Windows-1252 and net::NetError when the write fails; a failed write (also a timed-out or
    // partial one) first closes the link and reports it through OnLinkError.
    virtual void SendServerMessage(const std::string& text);

    // The dispatcher. sender is null for a record from the server and the sending dataset for a
    // live-update message of this client. A malformed number throws base::ConvertError; the
    // state written before it stays and every Ready flag is set again.
    virtual void HandleServerMessage(const TLiveUpdateReceiver* sender, const std::string& text);

    // Reports a failure to open the link: OnStartSocketError when assigned, else
    // ECantConnectError.
    virtual void HandleSocketError(const std::string& errorMessage, int errorCode);

    // The first attached dataset whose UniqueID equals uniqueId exactly; null when none.
    virtual TLiveUpdateReceiver* FindDataSetByUniqueID(const std::string& uniqueId) const;

    // Sends the message to the server (when connected) and hands it to the other attached
    // datasets with its target at once. Throws EMessageFormatError before anything is delivered
    // when the message cannot travel intact; a failed send is thrown after local delivery.
    void SendLiveUpdate(const TLiveUpdateReceiver* sender, const TDataSetMsg& msg);

    // Stops and joins the reader, drops a record still queued for the GUI thread and disconnects
    // the TCP client. Safe to call at any time, also from a handler of a received record.
    void CloseSocketLink() noexcept;

    // Datasets register themselves (each once) and must detach before they go.
    void AttachLiveUpdateDataSet(TLiveUpdateReceiver* dataSet);
    void DetachLiveUpdateDataSet(TLiveUpdateReceiver* dataSet);

    const TMessageTranslator& Translator() const { return translator_; }

protected:
    // Attachment ID of the database connection; none while not connected.
    virtual std::optional<std::int64_t> LinkAttachmentID() { return std::nullopt; }
    void SetDatabaseKey(std::string key) { databaseKey_ = std::move(key); }
    void ReportLinkError(const std::string& message);

private:
    struct ReaderState;
    void startReader();
    static void readerLoop(std::shared_ptr<ReaderState> state, net::TcpClient* client);
    void DispatchReceivedRecord(const std::string& wireText);

    TMessageTranslator translator_;
    bool HookEventsEnabled = true;
    net::TcpClient* client_ = nullptr;
    std::string databaseKey_;
    std::shared_ptr<ReaderState> reader_;
    std::thread readerThread_;
    std::vector<TLiveUpdateReceiver*> dataSets_;
};

}  // namespace tolva::db
