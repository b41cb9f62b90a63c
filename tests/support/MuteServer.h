#pragma once
// A loopback port that takes every TCP connection and never says a word: a server that froze
// after the network stack accepted the client. Counts the connections it took.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tolva::test {

class MuteServer {
public:
    MuteServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("mute server: no loopback port");
        port_ = ntohs(address.sin_port);
        worker_ = std::thread([this] {
            while (!stop_) {
                pollfd fd{listener_, POLLIN, 0};
                if (::poll(&fd, 1, 20) == 1) {
                    const int client = ::accept(listener_, nullptr, nullptr);
                    if (client >= 0) {
                        clients_.push_back(client);
                        ++accepted_;
                    }
                }
            }
        });
    }
    ~MuteServer()
    {
        stop_ = true;
        worker_.join();
        for (int client : clients_)
            ::close(client);
        ::close(listener_);
    }
    MuteServer(const MuteServer&) = delete;
    MuteServer& operator=(const MuteServer&) = delete;

    int port() const { return port_; }
    int accepted() const { return accepted_; }
    // A database name on this port, as the programs write one for a server.
    std::string databaseName() const { return "localhost/" + std::to_string(port_) + ":/nowhere/tolva.fdb"; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> clients_;
    std::thread worker_;
};

}  // namespace tolva::test
