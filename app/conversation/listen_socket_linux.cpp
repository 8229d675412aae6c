#include "app/conversation/listen_socket.h"

#include <sys/socket.h>

namespace ostrevane {

// SO_REUSEADDR on Linux only lets the port be bound again while an old
// connection of it waits out its close; a second listener is still refused.
void set_exclusive_port_options(socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace ostrevane
