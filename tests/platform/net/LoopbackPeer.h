#pragma once
// Test peer on 127.0.0.1: listens on a free port and talks raw bytes to one client at a time.
// Every call runs in the test's own thread and waits at most the time given, so no test can hang.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolva::testing {

class LoopbackPeer {
public:
    // backlog 0 with clients that are never accepted lets a test fill the queue.
    explicit LoopbackPeer(int backlog = 8) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd_ < 0) throw std::runtime_error("socket");
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = 0;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listenFd_, backlog) != 0)
            throw std::runtime_error("bind/listen");
        socklen_t len = sizeof a;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~LoopbackPeer() {
        closeClient();
        if (listenFd_ >= 0) ::close(listenFd_);
    }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    std::uint16_t port() const { return port_; }

    // Stops listening; a later connect to the port is refused.
    void stopListening() {
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
    }

    // The default time-outs of the waits below only guard against a hang; a test that expects
    // nothing to come passes a short one.
    static constexpr int kHangGuardMs = 60000;

    // Accepts the next client (closing the previous one).
    bool accept(int timeoutMs = kHangGuardMs) {
        closeClient();
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        clientFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        return clientFd_ >= 0;
    }
    bool hasClient() const { return clientFd_ >= 0; }

    // True when another client waits to be accepted; the current one stays.
    bool connectionWaiting(int timeoutMs = 100) {
        pollfd p{listenFd_, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    }

    void closeClient() {
        if (clientFd_ >= 0) ::close(clientFd_);
        clientFd_ = -1;
        carry_.clear();
    }

    bool sendRaw(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(clientFd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Exactly n bytes, or nothing when they do not arrive in time or the client closes first.
    // Bytes of an incomplete read stay for the next call.
    std::optional<std::string> recvExact(std::size_t n, int timeoutMs = kHangGuardMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (carry_.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return std::nullopt;
            pollfd p{clientFd_, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return std::nullopt;
            char buf[4096];
            const ssize_t got = ::recv(clientFd_, buf, sizeof buf, 0);
            if (got <= 0) return std::nullopt;
            carry_.append(buf, static_cast<std::size_t>(got));
        }
        std::string out = carry_.substr(0, n);
        carry_.erase(0, n);
        return out;
    }

    // True when the client has closed its side (reads end-of-stream) within the time given.
    bool clientClosed(int timeoutMs = kHangGuardMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return false;
            pollfd p{clientFd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char buf[512];
            const ssize_t got = ::recv(clientFd_, buf, sizeof buf, 0);
            if (got <= 0) return true;
        }
    }

private:
    int listenFd_ = -1;
    int clientFd_ = -1;
    std::uint16_t port_ = 0;
    std::string carry_;
};

}  // namespace tolva::testing
