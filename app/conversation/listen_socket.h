#pragma once

// The options of serve mode's listening socket, set before it is bound: a
// second server on a port in use must fail to bind it, never share it. The
// HTTP library's own choice lets it share on Linux (SO_REUSEPORT) and, on
// Windows, sets SO_REUSEADDR, which Winsock then will not combine with the
// exclusive use it asks for next.

#include <httplib.h>

namespace ostrevane {

void set_exclusive_port_options(socket_t sock);

}  // namespace ostrevane
