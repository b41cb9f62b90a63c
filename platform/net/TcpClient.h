#pragma once
// A small blocking TCP client over POSIX sockets: connect with a time-out, exact reads, whole
// writes sent at once, and a shutdown that unblocks a reader waiting in another thread.
//
// Thread contract: one thread may read while another writes or disconnects. disconnect() never
// closes the descriptor under a read or write still in progress; the last such call closes it on
// its way out, so a descriptor number is never reused behind a blocked reader's back.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

namespace tolva::net {

// Socket error codes as the Windows socket layer numbers them; the link's messages and its
// "is this a connection failure" rule are written in these numbers.
namespace wsa {
inline constexpr int ConnAborted = 10053;
inline constexpr int ConnReset = 10054;
inline constexpr int TimedOut = 10060;
inline constexpr int ConnRefused = 10061;
inline constexpr int HostDown = 10064;
inline constexpr int NetUnreach = 10051;
inline constexpr int HostUnreach = 10065;
inline constexpr int HostNotFound = 11001;
}  // namespace wsa

// Maps an errno value to the Windows socket code with the same meaning (0 for 0; an unmapped
// value is returned unchanged).
int socketErrorCode(int errnoValue) noexcept;

class NetError : public std::runtime_error {
public:
    NetError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
    // Windows socket code of the failure, 0 when it was not a socket error (e.g. peer closed).
    int code() const noexcept { return code_; }

private:
    int code_;
};

// The peer closed the connection, possibly in the middle of a record.
class ConnectionClosed : public NetError {
public:
    ConnectionClosed(const std::string& message, std::size_t bytesRead)
        : NetError(message, 0), bytesRead_(bytesRead) {}
    std::size_t bytesRead() const noexcept { return bytesRead_; }

private:
    std::size_t bytesRead_;
};

// First IPv4 address of a host name as dotted text; an address is returned as given.
// Throws NetError (code HostNotFound) when the name has no IPv4 address.
std::string resolveIPv4(const std::string& host);

// The machine's current IPv4 address: the first non-loopback address of an interface that is up,
// "127.0.0.1" when there is none.
std::string localIPv4();

class TcpClient {
public:
    TcpClient() = default;
    TcpClient(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Host and port of the peer; used by the next connect().
    const std::string& host() const { return host_; }
    void setHost(std::string host) { host_ = std::move(host); }
    std::uint16_t port() const { return port_; }
    void setPort(std::uint16_t port) { port_ = port; }

    // Connects, giving up after timeoutMs (zero or less: no time-out, for the handshake and for
    // later writes). Throws NetError; lastErrorCode() then holds its code.
    // An existing connection is closed first.
    void connect(int timeoutMs);

    // True from a successful connect until disconnect() or until a read or write finds the
    // connection broken.
    bool connected() const noexcept { return connected_.load(); }

    // Ends the connection. Safe while another thread is blocked in read(): that read returns
    // with ConnectionClosed at once.
    void disconnect() noexcept;

    // Reads exactly size bytes, blocking. Throws ConnectionClosed when the peer closes (also in
    // the middle), NetError on a socket error; either way the client is no longer connected.
    void read(void* buffer, std::size_t size);

    // Writes all bytes and sends them at once (no delay). Throws NetError when not connected or
    // on a socket error; writing to a peer that has gone never raises SIGPIPE. A write that fails
    // or times out part-way ends the connection (a reader blocked in read() returns), since the
    // stream would continue in the middle of a record.
    void write(const void* data, std::size_t size);

    // Windows socket code of the last failed connect, read or write; 0 when none.
    int lastErrorCode() const noexcept { return lastError_.load(); }

private:
    int beginIo();
    void endIo();
    void fail(int code) noexcept;

    std::string host_;
    std::uint16_t port_ = 0;
    std::mutex stateMutex_;   // guards fd_, ioCount_, closePending_
    std::mutex writeMutex_;   // one writer at a time, so records never interleave
    int fd_ = -1;
    int ioCount_ = 0;
    bool closePending_ = false;
    std::atomic<bool> connected_{false};
    std::atomic<int> lastError_{0};
};

}  // namespace tolva::net
