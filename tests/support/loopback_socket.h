#pragma once

// A bare TCP connection to a port on 127.0.0.1, for tests that play a client
// which misbehaves (sends a byte at a time, never reads): POSIX sockets on
// Linux, Winsock on Windows.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrevane::testing {

class LoopbackSocket {
public:
    // receive_buffer: the socket's receive buffer in bytes, 0 for the system's.
    explicit LoopbackSocket(int port, int receive_buffer = 0) {
#ifdef _WIN32
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("no Winsock");
        started_ = true;
#endif
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ == kNone) throw std::runtime_error("no socket");
        if (receive_buffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer),
                         sizeof receive_buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close();
            throw std::runtime_error("cannot connect");
        }
    }
    ~LoopbackSocket() { close(); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    // True when every byte was sent; a peer that has gone ends no process.
    bool send(std::string_view bytes) {
#ifdef _WIN32
        return ::send(fd_, bytes.data(), static_cast<int>(bytes.size()), 0) == static_cast<int>(bytes.size());
#else
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
#endif
    }
    // What arrives until the peer closes the connection.
    std::string receive_all() {
        std::string out;
        char buffer[4096];
        for (int got; (got = static_cast<int>(::recv(fd_, buffer, sizeof buffer, 0))) > 0;) out.append(buffer, got);
        return out;
    }

private:
#ifdef _WIN32
    using Handle = SOCKET;
    static constexpr Handle kNone = INVALID_SOCKET;
#else
    using Handle = int;
    static constexpr Handle kNone = -1;
#endif
    void close() {
        if (fd_ != kNone) {
#ifdef _WIN32
            ::closesocket(fd_);
#else
            ::close(fd_);
#endif
        }
        fd_ = kNone;
#ifdef _WIN32
        if (started_) WSACleanup();
        started_ = false;
#endif
    }

    Handle fd_ = kNone;
#ifdef _WIN32
    bool started_ = false;
#endif
};

}  // namespace ostrevane::testing
