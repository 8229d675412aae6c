#include "app/conversation/listen_socket.h"

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <string_view>

#include "app/common/text.h"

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

// The system's message in the user's language, asked for in UTF-16 since the
// narrow form is in the code page.
std::string last_socket_error() {
    const int code = WSAGetLastError();
    wchar_t text[512] = L"";
    char utf8[4 * 512] = "";
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code),
                       0, text, sizeof text / sizeof text[0], nullptr) > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
    const std::string_view message = trim(utf8, " .\r\n");
    if (!message.empty()) return std::string(message);
    // Wine's message table holds no text for these, the reasons a port is refused.
    if (code == WSAEADDRINUSE) return "Address already in use";
    if (code == WSAEACCES) return "Permission denied";
    return "system error " + std::to_string(code);
}

}  // namespace ostrevane
