#include "app/conversation/listen_socket.h"

#include <winsock2.h>

namespace ostrevane {

// Winsock's SO_REUSEADDR would let another socket take the port over;
// exclusive use refuses every other bind to it while this socket holds it.
void set_exclusive_port_options(socket_t sock) {
    BOOL yes = TRUE;
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
}

}  // namespace ostrevane
