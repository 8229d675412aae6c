#include "app/conversation/listen_socket.h"

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "app/common/system_text.h"

namespace ostrevane {

// Winsock's SO_REUSEADDR would let another socket take the port over;
// exclusive use refuses every other bind to it while this socket holds it.
void set_exclusive_port_options(SocketHandle sock) {
    BOOL yes = TRUE;
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
}

SocketHandle new_stream_socket() {
    return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT | WSA_FLAG_OVERLAPPED);
}

std::string last_socket_error() {
    const int code = WSAGetLastError();
    std::string text = system_error_text(code);
    if (!text.starts_with("system error")) return text;
    // Wine's message table holds no text for these, the reasons a port is refused.
    if (code == WSAEADDRINUSE) return "Address already in use";
    if (code == WSAEACCES) return "Permission denied";
    return text;
}

}  // namespace ostrevane
