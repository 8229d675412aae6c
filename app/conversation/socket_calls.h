#pragma once

// The few socket calls the loopback server makes itself, beside the HTTP
// library's own: they are spelt differently on Windows and POSIX systems.
// Include after nothing that defines socket_t differently (the HTTP library
// defines it the same way).

#include <httplib.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstddef>

namespace ostrevane {

// Waits up to `ms` milliseconds for POLLIN or POLLOUT on the socket.
inline bool wait_socket(socket_t sock, short events, int ms) {
#ifdef _WIN32
    WSAPOLLFD p{sock, events, 0};
    return WSAPoll(&p, 1, ms) > 0;
#else
    pollfd p{sock, events, 0};
    int got;
    do {
        got = ::poll(&p, 1, ms);
    } while (got < 0 && errno == EINTR);
    return got > 0;
#endif
}

inline ssize_t receive_some(socket_t sock, char* buffer, std::size_t size) {
#ifdef _WIN32
    return ::recv(sock, buffer, static_cast<int>(size), 0);
#else
    ssize_t got;
    do {
        got = ::recv(sock, buffer, size, 0);
    } while (got < 0 && errno == EINTR);
    return got;
#endif
}

// Never raises SIGPIPE on a peer that has gone.
inline ssize_t send_some(socket_t sock, const char* data, std::size_t size) {
#ifdef _WIN32
    return ::send(sock, data, static_cast<int>(size), 0);
#else
    ssize_t sent;
    do {
        sent = ::send(sock, data, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
#endif
}

inline void shut_and_close(socket_t sock) {
#ifdef _WIN32
    ::shutdown(sock, SD_BOTH);
    ::closesocket(sock);
#else
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
#endif
}

}  // namespace ostrevane
