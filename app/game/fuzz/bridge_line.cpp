// Every line of the input through the parser of the mod's log lines.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/game/bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (true) {
        const size_t end = rest.find('\n');
        ostrevane::parse_bridge_line(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return 0;
}
