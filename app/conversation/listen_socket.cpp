/*
 * Opens a listening TCP socket on the loopback address and owns it until it is closed, moved away
 * or released. The constructor either leaves a socket that is listening or throws with the reason.
 * Port 0 lets the system choose, and the port actually bound is read back. kNoSocket marks an
 * object that owns nothing.
 */
#include "app/conversation/listen_socket.h"

#include "app/conversation/socket_calls.h"

#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace ostrevane {

static_assert(std::is_same_v<SocketHandle, socket_t>, "the library's sockets are the system's");

ListenSocket::ListenSocket(int port) {
    auto refuse = [port](const std::string& reason) {
        return std::runtime_error("could not listen on port " + std::to_string(port) + ": " + reason);
    };
    // Checked before the cast to 16 bits, where 65536 would become 0 and bind some free port
    // instead.
    if (port < 0 || port > 65535) throw refuse("there is no such port");
    sock_ = new_stream_socket();
    if (sock_ == kNoSocket) throw refuse(last_socket_error());
    set_exclusive_port_options(sock_);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(sock_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(sock_, SOMAXCONN) != 0 ||
        ::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Read before closing, since closing can overwrite the system's last error.
        const std::string reason = last_socket_error();
        shut_and_close(std::exchange(sock_, kNoSocket));
        throw refuse(reason);
    }
    port_ = ntohs(address.sin_port);
}

ListenSocket::~ListenSocket() {
    if (sock_ != kNoSocket) shut_and_close(sock_);
}

ListenSocket::ListenSocket(ListenSocket&& other) noexcept
    : sock_(std::exchange(other.sock_, kNoSocket)), port_(other.port_) {}

ListenSocket& ListenSocket::operator=(ListenSocket&& other) noexcept {
    if (this != &other) {
        // The socket held so far is closed first, or its handle would be lost.
        if (sock_ != kNoSocket) shut_and_close(sock_);
        sock_ = std::exchange(other.sock_, kNoSocket);
        port_ = other.port_;
    }
    return *this;
}

// The caller must close the handle from here on; the destructor no longer will.
SocketHandle ListenSocket::release() { return std::exchange(sock_, kNoSocket); }

}  // namespace ostrevane
