/*
 * Checks TcpClient against a LoopbackPeer that listens on the loopback interface, with the peer
 * acting as the far end in the test's own thread. Most tests build a Connected pair, which
 * connects the client and has the peer accept it, then drive bytes, closes and errors from either
 * side. Reads and writes are checked for exact counts, a peer close is checked for how many bytes
 * the read got, and connect is checked for refusal, time-out and having no time-out. The rest
 * covers a disconnect from another thread, writes after the peer has gone, and the free functions
 * for error codes and addresses.
 */
#include "platform/net/TcpClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include "tests/platform/net/LoopbackPeer.h"
#include "tests/support/WaitFor.h"

using tolva::net::ConnectionClosed;
using tolva::net::NetError;
using tolva::net::TcpClient;
using tolva::testing::LoopbackPeer;

namespace {

// The peer must be declared before the client, because members are built in order and the client's
// initializer reads peer.port(); a failed accept throws so the test stops at once.
struct Connected {
    LoopbackPeer peer;
    TcpClient client{"127.0.0.1", peer.port()};
    Connected() {
        client.connect(2000);
        if (!peer.accept()) throw std::runtime_error("peer did not accept");
    }
};

TEST(TcpClient, WritesWholeBuffersAndReadsExactCountsAcrossChunks) {
    Connected c;
    EXPECT_TRUE(c.client.connected());
    // An embedded NUL and bytes above 0x7F make 307 bytes that only arrive whole if write treats
    // the buffer as binary rather than as a C string.
    const std::string out = std::string("abc\0def", 7) + std::string(300, '\x80');
    c.client.write(out.data(), out.size());
    EXPECT_EQ(c.peer.recvExact(out.size()), out);

    // Two reads of 5 from one burst of 10, then one read of 6 fed in three pieces.
    ASSERT_TRUE(c.peer.sendRaw("0123456789"));
    char buf[6] = {};
    // One burst of 10 bytes serves two exact reads of 5; the second read must return the 5 bytes
    // left over from the first receive.
    c.client.read(buf, 5);
    EXPECT_EQ(std::string(buf, 5), "01234");
    c.client.read(buf, 5);
    EXPECT_EQ(std::string(buf, 5), "56789");
    // Pieces 5 ms apart make the 6-byte read gather across several receives.
    std::thread feeder([&] {
        for (const char* piece : {"ab", "cd", "ef"}) {
            c.peer.sendRaw(piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    c.client.read(buf, 6);
    feeder.join();
    EXPECT_EQ(std::string(buf, 6), "abcdef");
}

TEST(TcpClient, PeerClosingReportsHowFarTheReadGot) {
    struct Case {
        std::string sent;
        std::size_t expectRead;
    };
    // The 265-byte buffer is one larger than the largest case, so every read ends short and must
    // throw ConnectionClosed carrying the count received: 0, 10 or 264.
    for (const Case& tc : {Case{"", 0}, Case{"0123456789", 10}, Case{std::string(264, 'x'), 264}}) {
        SCOPED_TRACE(tc.sent.size());
        Connected c;
        ASSERT_TRUE(c.peer.sendRaw(tc.sent));
        c.peer.closeClient();
        std::string buf(265, '\0');
        try {
            c.client.read(buf.data(), buf.size());
            FAIL() << "read of a closed connection returned";
        } catch (const ConnectionClosed& e) {
            EXPECT_EQ(e.bytesRead(), tc.expectRead);
        }
        EXPECT_FALSE(c.client.connected());
        // Once closed, the client refuses even a 1-byte read.
        EXPECT_THROW(c.client.read(buf.data(), 1), NetError);
    }
}

TEST(TcpClient, RefusedAndTimedOutConnectsCarryTheirSocketCodes) {
    // The port of a peer destroyed at the end of the block, whose listener is closed, so a connect
    // there is refused.
    std::uint16_t closedPort;
    {
        LoopbackPeer gone;
        closedPort = gone.port();
    }
    TcpClient refused("127.0.0.1", closedPort);
    try {
        refused.connect(2000);
        FAIL() << "connect to a closed port succeeded";
    } catch (const NetError& e) {
        EXPECT_EQ(e.code(), tolva::net::wsa::ConnRefused);
    }
    EXPECT_EQ(refused.lastErrorCode(), tolva::net::wsa::ConnRefused);
    EXPECT_FALSE(refused.connected());

    // A listener that never accepts and has a full queue lets the handshake hang.
    LoopbackPeer silent(0);
    std::vector<std::unique_ptr<TcpClient>> clients;
    int timedOut = 0;
    // The queue can take a few connections before it is full, so clients are kept alive in the
    // vector and added until one connect times out after 150 ms.
    for (int i = 0; i < 4 && timedOut == 0; ++i) {
        clients.push_back(std::make_unique<TcpClient>("127.0.0.1", silent.port()));
        try {
            clients.back()->connect(150);
        } catch (const NetError& e) {
            EXPECT_EQ(e.code(), tolva::net::wsa::TimedOut);
            EXPECT_EQ(clients.back()->lastErrorCode(), tolva::net::wsa::TimedOut);
            ++timedOut;
        }
    }
    EXPECT_EQ(timedOut, 1);

    // An empty host name must fail with the host-not-found code.
    TcpClient noHost("", 1);
    EXPECT_THROW(noHost.connect(100), NetError);
    EXPECT_EQ(noHost.lastErrorCode(), tolva::net::wsa::HostNotFound);
}

// A time-out of zero or less means "no time-out"; it used to fail every connect at once.
TEST(TcpClient, ConnectWithoutTimeOutWaitsForThePeer) {
    // Zero and both negative values must each mean waiting without limit.
    for (int timeoutMs : {0, -1, -5000}) {
        SCOPED_TRACE(timeoutMs);
        LoopbackPeer peer;
        TcpClient client("127.0.0.1", peer.port());
        ASSERT_NO_THROW(client.connect(timeoutMs));
        EXPECT_TRUE(client.connected());
        EXPECT_EQ(client.lastErrorCode(), 0);
        ASSERT_TRUE(peer.accept());
        // Writes on such a connection are not limited by a time-out either.
        const char text[] = "ping";
        ASSERT_NO_THROW(client.write(text, 4));
        EXPECT_EQ(peer.recvExact(4).value_or("<nothing>"), "ping");
    }
}

TEST(TcpClient, DisconnectFromAnotherThreadReleasesABlockedReader) {
    Connected c;
    std::exception_ptr error;
    // The reader publishes its thread id so the main thread can wait until it is really blocked in
    // recvfrom; without that, disconnect could run before the read starts.
    std::atomic<pid_t> readerTid{0};
    std::thread reader([&] {
        readerTid = tolva::test::CurrentThreadId();
        char buf[265];
        try {
            c.client.read(buf, sizeof buf);
        } catch (...) {
            error = std::current_exception();
        }
    });
    EXPECT_TRUE(tolva::test::WaitFor(
        [&] { return readerTid != 0 && tolva::test::ThreadBlockedIn(readerTid, SYS_recvfrom); }))
        << "the reader never blocked in its read";
    c.client.disconnect();
    reader.join();
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), ConnectionClosed);
    EXPECT_FALSE(c.client.connected());
    EXPECT_TRUE(c.peer.clientClosed());

    // The same client connects again afterwards.
    c.client.connect(2000);
    // After a disconnect, the same client object must reconnect and carry data again.
    ASSERT_TRUE(c.peer.accept());
    c.client.write("x", 1);
    EXPECT_EQ(c.peer.recvExact(1), "x");
}

TEST(TcpClient, WritingToAVanishedPeerFailsWithoutSignal) {
    Connected c;
    c.peer.closeClient();
    // Up to 100 blocks of 64 KiB fill the socket buffers, so a write meets the reset; without
    // MSG_NOSIGNAL-like handling, SIGPIPE would end the test process.
    std::string block(65536, 'z');
    EXPECT_THROW(
        {
            for (int i = 0; i < 100; ++i) c.client.write(block.data(), block.size());
        },
        NetError);
    EXPECT_FALSE(c.client.connected());

    TcpClient never("127.0.0.1", 1);
    EXPECT_THROW(never.write("x", 1), NetError);
}

TEST(TcpClient, ErrnoMapsToWindowsSocketCodes) {
    // Each row pairs an errno value with the expected code; 0 stays 0 and an unmapped value such
    // as EINVAL passes through unchanged.
    const std::pair<int, int> table[] = {
        {0, 0},
        {ECONNABORTED, 10053},
        {ECONNRESET, 10054},
        {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},
        {EHOSTDOWN, 10064},
        {EHOSTUNREACH, 10065},
        {ENETUNREACH, 10051},
        {EINVAL, EINVAL},
    };
    for (auto [e, code] : table) EXPECT_EQ(tolva::net::socketErrorCode(e), code) << e;
}

TEST(TcpClient, AddressesResolveToThemselvesAndLocalAddressIsDotted) {
    EXPECT_EQ(tolva::net::resolveIPv4("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(tolva::net::resolveIPv4("10.1.2.3"), "10.1.2.3");
    const std::string local = tolva::net::localIPv4();
    // The local address is only checked for being dotted, with three dots.
    EXPECT_EQ(std::count(local.begin(), local.end(), '.'), 3) << local;
}

}  // namespace
