// The save's lines as the mod dumps them, read as one record and line by line.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/game/save_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ostrevane::SoulRecord record = ostrevane::soul_record_from_text(text);
    ostrevane::quest_states_of(record);
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        ostrevane::parse_state_line(line);
        ostrevane::parse_memory_line(line);
        ostrevane::parse_known_line(line);
        ostrevane::split_pairs(line, "text=");
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return 0;
}
