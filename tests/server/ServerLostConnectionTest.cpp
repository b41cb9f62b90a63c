// A connection whose server is gone or no longer answers: closing it and connecting again always
// end. The connection runs through a loopback relay that the test can freeze, as a pulled cable
// or a server that stopped answering would: bytes sent into it get no answer.
#include "tests/platform/db/DbTestFixture.h"
#include "tests/support/FirebirdServer.h"

#include "platform/db/DbError.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace tolva::db::testing {
namespace {

using test::FirebirdServer;

// Relays loopback connections to the server's port. Frozen, it forwards nothing more in either
// direction and counts what the client still sends; closed, it drops every connection.
class FreezingRelay {
public:
    explicit FreezingRelay(int serverPort) : serverPort_(serverPort)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("relay: no loopback port");
        port_ = ntohs(address.sin_port);
        worker_ = std::thread([this] { run(); });
    }
    ~FreezingRelay()
    {
        stop_ = true;
        worker_.join();
        closeAll();
        ::close(listener_);
    }

    int port() const { return port_; }
    void freeze() { frozen_ = true; }
    // Freezes the first connection it relayed only: a server that leaves the requests of one
    // attachment unanswered while it answers every other.
    void freezeFirst() { frozenFirst_ = true; }
    // Ends every relayed connection: a call still waiting on one gets its end.
    void closeAll()
    {
        std::lock_guard lock(mutex_);
        for (auto& [client, server] : pairs_) {
            ::shutdown(client, SHUT_RDWR);
            ::shutdown(server, SHUT_RDWR);
        }
    }
    std::size_t bytesWhileFrozen() const { return frozenBytes_; }

private:
    void run()
    {
        std::vector<char> buffer(65536);
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            {
                std::lock_guard lock(mutex_);
                for (std::size_t p = 0; p < pairs_.size(); ++p) {
                    fds.push_back({pairs_[p].first, POLLIN, 0});
                    fds.push_back({pairs_[p].second, static_cast<short>(frozen(p) ? 0 : POLLIN), 0});
                }
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN)
                accept();
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const bool fromClient = i % 2 == 1;
                const int from = fds[i].fd;
                const int to = fromClient ? fds[i + 1].fd : fds[i - 1].fd;
                const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
                if (got <= 0) {
                    ::shutdown(to, SHUT_WR);
                    continue;
                }
                if (frozen((i - 1) / 2)) {
                    if (fromClient)
                        frozenBytes_ += static_cast<std::size_t>(got);
                    continue;
                }
                for (ssize_t sent = 0; sent < got;) {
                    const ssize_t n = ::send(to, buffer.data() + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += n;
                }
            }
        }
        std::lock_guard lock(mutex_);
        for (auto& [client, server] : pairs_) {
            ::close(client);
            ::close(server);
        }
    }

    bool frozen(std::size_t pair) const { return frozen_ || (frozenFirst_ && pair == 0); }

    void accept()
    {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0)
            return;
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(serverPort_));
        if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            if (server >= 0)
                ::close(server);
            return;
        }
        std::lock_guard lock(mutex_);
        pairs_.emplace_back(client, server);
    }

    int serverPort_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> frozen_{false};
    std::atomic<bool> frozenFirst_{false};
    std::atomic<std::size_t> frozenBytes_{0};
    std::mutex mutex_;
    std::vector<std::pair<int, int>> pairs_;
    std::thread worker_;
};

class ServerLostConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        file_ = server().dataDir() / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                      ".fdb");
        Database::CreateDatabase(server().databaseName(file_), "SYSDBA", FirebirdServer::password());
        direct_ = std::make_unique<Connection>(server().databaseName(file_), FirebirdServer::loginParams());
        direct_->execCommitted("CREATE TABLE T (ID INTEGER)");
    }
    void TearDown() override
    {
        direct_.reset();
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
    }
    static FirebirdServer& server() { return FirebirdServer::shared(); }

    std::unique_ptr<Connection> viaRelay(std::chrono::milliseconds bound)
    {
        auto connection = std::make_unique<Connection>(
            "localhost/" + std::to_string(relay_.port()) + ":" + file_.string(), FirebirdServer::loginParams());
        connection->database->SetServerWaitBound(bound);
        return connection;
    }

    // Runs `call` and gives it until the deadline; a call still waiting then is a failure, and
    // closing the relay's connections ends it, so the test itself always ends.
    void mustEnd(const std::function<void()>& call, const char* what)
    {
        auto done = std::async(std::launch::async, call);
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << what << " was still waiting for the server";
            relay_.closeAll();
        }
        done.get();
    }

    std::filesystem::path file_;
    std::unique_ptr<Connection> direct_;
    FreezingRelay relay_{server().port()};
};

// The attachment deleted on the server: its loss is known, so Disconnect sends nothing at all
// (a rollback sent now could wait for ever) and a new connection works.
TEST_F(ServerLostConnectionTest, AKnownLostConnectionIsLetGoWithoutAWordToTheServer)
{
    auto victim = viaRelay(std::chrono::hours(1));
    Query insert(victim->database.get());
    insert.AutoStartTransaction = true;
    insert.SetSQL("INSERT INTO T VALUES (1)");
    insert.ExecQuery();
    killAttachment(*victim->database, *direct_);
    try {
        insert.ExecQuery();
        FAIL() << "a statement on a deleted attachment succeeded";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.isConnectionLost()) << e.what();
    }
    EXPECT_TRUE(victim->database->ConnectionLost());

    relay_.freeze();
    mustEnd([&] { victim->database->Disconnect(); }, "Disconnect");
    EXPECT_EQ(relay_.bytesWhileFrozen(), 0u) << "the closing of a lost connection went to the server";
    EXPECT_FALSE(victim->database->Connected());
    EXPECT_FALSE(victim->transaction->Active());

    victim->database->SetDBName(server().databaseName(file_));
    victim->database->Connect();
    EXPECT_FALSE(victim->database->ConnectionLost());
    EXPECT_EQ(victim->scalar("SELECT COUNT(*) FROM T"), "0");
}

// The attachment deleted on a live server that then leaves the connection's requests unanswered:
// the watch finds the attachment gone from the server and gives the connection up, so the
// rollback that waits on it ends, and the server has rolled its work back.
TEST_F(ServerLostConnectionTest, TheWatchGivesUpAConnectionWhoseAttachmentIsGone)
{
    Database victim;
    Transaction transaction(&victim);
    victim.SetDBName("localhost/" + std::to_string(relay_.port()) + ":" + file_.string());
    victim.SetDBParams(FirebirdServer::loginParams());
    victim.SetDefaultTransaction(&transaction);
    // Long enough that only the look-up of the attachment can end the wait.
    victim.SetServerWaitBound(std::chrono::seconds(2));
    victim.SetWatchServer(true);
    victim.Connect();
    Query insert(&victim);
    insert.AutoStartTransaction = true;
    insert.SetSQL("INSERT INTO T VALUES (3)");
    insert.ExecQuery();
    const std::int64_t id = victim.AttachmentId();

    relay_.freezeFirst();
    Query kill(direct_->database.get());
    kill.AutoStartTransaction = true;
    kill.SetSQL("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = :ID");
    kill.ParamByName("ID").SetInt64(id);
    kill.ExecQuery();
    direct_->transaction->Commit();

    mustEnd(
        [&] {
            try {
                transaction.Rollback();
            } catch (const DbError& e) {
                EXPECT_TRUE(e.isConnectionLost()) << e.what();
            }
        },
        "Rollback");
    EXPECT_FALSE(transaction.Active());
    EXPECT_TRUE(victim.AttachmentGone());
    EXPECT_FALSE(victim.ServerSilent()) << "the server answered throughout";
    mustEnd([&] { victim.Disconnect(); }, "Disconnect");
    EXPECT_EQ(direct_->scalar("SELECT COUNT(*) FROM T"), "0");
}

// A server that stops answering with a transaction open: Ping reports a lost connection and
// Disconnect ends once the wait bound has passed, instead of waiting for ever.
TEST_F(ServerLostConnectionTest, ServerThatStopsAnsweringIsGivenUpAfterTheBound)
{
    auto victim = viaRelay(std::chrono::seconds(1));
    victim->transaction->StartTransaction();
    Query insert(victim->database.get());
    insert.SetSQL("INSERT INTO T VALUES (2)");
    insert.ExecQuery();

    relay_.freeze();
    mustEnd(
        [&] {
            try {
                victim->database->Ping();
                ADD_FAILURE() << "ping answered through a frozen relay";
            } catch (const DbError& e) {
                EXPECT_TRUE(e.isConnectionLost()) << e.what();
            }
        },
        "Ping");
    EXPECT_TRUE(victim->database->ConnectionLost());
    mustEnd([&] { victim->database->Disconnect(); }, "Disconnect");
    EXPECT_FALSE(victim->database->Connected());
    EXPECT_FALSE(victim->transaction->Active());
    EXPECT_EQ(direct_->scalar("SELECT COUNT(*) FROM T"), "0");
}

// Without a loss, Disconnect still rolls back and detaches as before.
TEST_F(ServerLostConnectionTest, AnAnsweringServerIsStillToldOfTheEnd)
{
    auto victim = viaRelay(std::chrono::seconds(1));
    const std::string id = victim->scalar("SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    victim->database->Disconnect();
    EXPECT_EQ(direct_->scalar("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + id), "0");
}

}  // namespace
}  // namespace tolva::db::testing
