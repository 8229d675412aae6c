#include "app/conversation/listen_socket.h"

#include <sys/socket.h>

#include <cerrno>

#include "app/common/system_text.h"

namespace ostrevane {

// SO_REUSEADDR on Linux only lets the port be bound again while an old
// connection of it waits out its close; a second listener is still refused.
void set_exclusive_port_options(SocketHandle sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

SocketHandle new_stream_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

std::string last_socket_error() { return system_error_text(errno); }

}  // namespace ostrevane
