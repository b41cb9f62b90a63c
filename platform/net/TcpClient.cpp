/*
 * Provides a blocking IPv4 TCP client on POSIX sockets, plus name resolution and local-address
 * lookup, and reports failures as NetError carrying codes from socketErrorCode. connect resolves
 * the host and runs a non-blocking handshake bounded by poll. It then switches the socket back to
 * blocking, with no-delay and a send time-out. read and write wrap their system calls in beginIo
 * and endIo, which count the calls in flight under stateMutex_. That lets disconnect shut the
 * socket down at once while the last call out does the close.
 */
#include "platform/net/TcpClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace tolva::net {

// ECONNRESET and EPIPE both map to ConnReset, so a write to a closed peer failing with EPIPE
// reports 10054. Unmapped errno values pass through, so a code may be in either numbering.
int socketErrorCode(int e) noexcept {
    switch (e) {
    case 0: return 0;
    case ECONNABORTED: return wsa::ConnAborted;
    case ECONNRESET:
    case EPIPE: return wsa::ConnReset;
    case ETIMEDOUT: return wsa::TimedOut;
    case ECONNREFUSED: return wsa::ConnRefused;
    case EHOSTDOWN: return wsa::HostDown;
    case EHOSTUNREACH: return wsa::HostUnreach;
    case ENETUNREACH: return wsa::NetUnreach;
    default: return e;
    }
}

namespace {

std::string errnoText(int e) { return std::strerror(e); }

}  // namespace

std::string resolveIPv4(const std::string& host) {
    in_addr addr{};
    // A literal dotted address skips the lookup and comes back unchanged.
    if (::inet_pton(AF_INET, host.c_str(), &addr) == 1) return host;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0 || list == nullptr) {
        if (list) ::freeaddrinfo(list);
        throw NetError("Host not found: \"" + host + "\" (" + ::gai_strerror(rc) + ")", wsa::HostNotFound);
    }
    char text[INET_ADDRSTRLEN] = {};
    // Only the first result is used. The AF_INET hint is what makes the cast to sockaddr_in valid.
    const auto* sin = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
    ::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
    ::freeaddrinfo(list);
    return text;
}

std::string localIPv4() {
    ifaddrs* list = nullptr;
    // If the interface list cannot be read, the result is loopback text rather than an error.
    if (::getifaddrs(&list) != 0) return "127.0.0.1";
    std::string result = "127.0.0.1";
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        // The first interface in getifaddrs order that is up and not loopback wins.
        if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr, text,
                    sizeof text);
        result = text;
        break;
    }
    ::freeifaddrs(list);
    return result;
}

TcpClient::~TcpClient() {
    disconnect();
    // A reader still inside read() would be the owner's fault; the descriptor closes with it.
}

// Records the code and clears connected_ without touching the descriptor; closing it is left to
// disconnect or endIo.
void TcpClient::fail(int code) noexcept {
    lastError_.store(code);
    connected_.store(false);
}

void TcpClient::connect(int timeoutMs) {
    {
        std::lock_guard lock(stateMutex_);
        // Closing fd_ under a running read or write could let the number be reused behind it, so
        // connect refuses instead.
        if (ioCount_ > 0) throw std::logic_error("TcpClient::connect while a read or write is running");
        connected_.store(false);
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        closePending_ = false;
    }
    // Cleared so that lastErrorCode reflects only this attempt.
    lastError_.store(0);

    std::string address;
    try {
        address = resolveIPv4(host_);
    } catch (const NetError& e) {
        fail(e.code());
        throw;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port_);
    ::inet_pton(AF_INET, address.c_str(), &peer.sin_addr);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        const int e = errno;
        fail(socketErrorCode(e));
        throw NetError("socket: " + errnoText(e), socketErrorCode(e));
    }
    // Closes the local descriptor, records the code and throws; fd_ stays -1 because it is set
    // only after success.
    auto failWith = [&](int e, const std::string& what) {
        ::close(fd);
        fail(socketErrorCode(e));
        throw NetError(what + " " + address + ":" + std::to_string(port_) + ": " + errnoText(e),
                       socketErrorCode(e));
    };

    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS) failWith(errno, "Cannot connect to");
        // A time-out of zero or less waits for as long as the handshake takes.
        const bool timed = timeoutMs > 0;
        // With 1500 ms, each poll waits for the milliseconds left, recomputed after EINTR, so
        // interruptions never extend the total.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timed ? timeoutMs : 0);
        for (;;) {
            int wait = -1;
            if (timed) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) failWith(ETIMEDOUT, "Time-out connecting to");
                wait = static_cast<int>(left.count());
            }
            pollfd p{fd, POLLOUT, 0};
            const int n = ::poll(&p, 1, wait);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failWith(errno, "Cannot connect to");
            if (n == 0) failWith(ETIMEDOUT, "Time-out connecting to");
            int soError = 0;
            socklen_t len = sizeof soError;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            if (soError != 0) failWith(soError, "Cannot connect to");
            break;
        }
    }
    // Back to blocking; a write to a peer that stopped reading gives up after the same time-out.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (timeoutMs > 0) {
        // For example, 2500 ms becomes 2 s and 500000 µs.
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }

    // fd_ is published under the lock only after setup, so beginIo never hands out a
    // half-configured socket.
    std::lock_guard lock(stateMutex_);
    fd_ = fd;
    connected_.store(true);
}

void TcpClient::disconnect() noexcept {
    std::lock_guard lock(stateMutex_);
    connected_.store(false);
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    if (ioCount_ == 0) {
        ::close(fd_);
        fd_ = -1;
    } else {
        // A read or write still holds the descriptor; endIo closes it when the count reaches zero.
        closePending_ = true;
    }
}

int TcpClient::beginIo() {
    std::lock_guard lock(stateMutex_);
    // Throws code 0 without calling fail, so lastErrorCode keeps its earlier value.
    if (fd_ < 0 || !connected_.load()) throw NetError("Not connected", 0);
    ++ioCount_;
    return fd_;
}

void TcpClient::endIo() {
    std::lock_guard lock(stateMutex_);
    if (--ioCount_ == 0 && closePending_) {
        ::close(fd_);
        fd_ = -1;
        closePending_ = false;
    }
}

void TcpClient::read(void* buffer, std::size_t size) {
    const int fd = beginIo();
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    int err = 0;
    // Loops because recv may deliver fewer bytes than asked; EINTR just retries.
    while (done < size) {
        const ssize_t n = ::recv(fd, p + done, size - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            // Zero means the peer closed, or disconnect shut the socket down.
            break;
        } else if (errno != EINTR) {
            err = errno;
            break;
        }
    }
    // Runs before any throw, so the in-flight count stays balanced on every path.
    endIo();
    if (done == size) return;
    if (err != 0) {
        fail(socketErrorCode(err));
        throw NetError("Read failed after " + std::to_string(done) + " of " + std::to_string(size) +
                           " bytes: " + errnoText(err),
                       socketErrorCode(err));
    }
    // Reading 4 of 10 bytes gives "Connection closed after 4 of 10 bytes" with bytesRead 4 and
    // code 0.
    fail(0);
    throw ConnectionClosed(done == 0 ? std::string("Connection closed by the peer")
                                     : "Connection closed after " + std::to_string(done) + " of " +
                                           std::to_string(size) + " bytes",
                           done);
}

void TcpClient::write(const void* data, std::size_t size) {
    // Taken before beginIo, so whole writes are serialized.
    std::lock_guard writeLock(writeMutex_);
    const int fd = beginIo();
    const auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    int err = 0;
    while (done < size) {
        // MSG_NOSIGNAL turns a broken pipe into EPIPE instead of SIGPIPE.
        const ssize_t n = ::send(fd, p + done, size - done, MSG_NOSIGNAL);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            // Once SO_SNDTIMEO has expired, send fails with EAGAIN or EWOULDBLOCK, which is
            // reported as ETIMEDOUT and so 10060.
            err = errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno;
            break;
        }
    }
    endIo();
    if (err != 0) {
        fail(socketErrorCode(err));
        // Ends the connection after a partial write, which also wakes any blocked reader.
        disconnect();
        throw NetError("Write failed after " + std::to_string(done) + " of " + std::to_string(size) +
                           " bytes: " + errnoText(err),
                       socketErrorCode(err));
    }
}

}  // namespace tolva::net
