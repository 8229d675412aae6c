/*
 * Builds the literal in one pass over the bytes, opening and closing quotes included.
 */
#include "app/conversation/lua_text.h"

#include <cstdio>

namespace ostrevane {

std::string lua_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                // Tested as unsigned, so UTF-8 bytes from 0x80 up are not mistaken for control
                // bytes. Byte 1 followed by the digit 2 becomes \0012.
                if (byte < 0x20 || byte == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\%03u", static_cast<unsigned>(byte));
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace ostrevane
