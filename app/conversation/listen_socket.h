#pragma once

// Serve mode's listening socket on 127.0.0.1. It is taken before anything slow
// starts (the model's loading, the world's warm-up), so that a port that cannot
// be had is said at once, with the system's reason.
//
// A second server on a port in use must fail to bind it, never share it. The
// HTTP library's own choice lets it share on Linux (SO_REUSEPORT) and, on
// Windows, sets SO_REUSEADDR, which Winsock then will not combine with the
// exclusive use it asks for next; so the socket is made here.

#include <cstdint>
#include <string>

namespace ostrevane {

// A socket as the system hands it out: a SOCKET on Windows, a descriptor
// elsewhere (the HTTP library's socket_t).
#ifdef _WIN32
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kNoSocket = ~SocketHandle{0};
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#endif

class ListenSocket {
public:
    // Binds 127.0.0.1 at port (0 picks a free one) and listens with the
    // system's deepest queue. Throws std::runtime_error "could not listen on
    // port N: " and the system's reason (the port is in use, not allowed...).
    explicit ListenSocket(int port);
    ~ListenSocket();
    ListenSocket(ListenSocket&& other) noexcept;
    ListenSocket& operator=(ListenSocket&& other) noexcept;
    ListenSocket(const ListenSocket&) = delete;
    ListenSocket& operator=(const ListenSocket&) = delete;

    // The port it listens on.
    int port() const { return port_; }
    // Hands the socket over: the caller closes it, and this holds none.
    SocketHandle release();

private:
    SocketHandle sock_ = kNoSocket;
    int port_ = 0;
};

// The platform's side of the socket, set before it is bound.
void set_exclusive_port_options(SocketHandle sock);
// A new TCP socket over IPv4 that no child process inherits; kNoSocket when
// the system refuses one.
SocketHandle new_stream_socket();
// The system's text, in UTF-8, for why the last socket call of this thread failed.
std::string last_socket_error();

}  // namespace ostrevane
