#pragma once

// The lines the mod writes into the game's log, each turned into one event.
// A keyword is found anywhere in a line, so the log's own prefix (time stamp,
// channel) does not matter.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/game/approach.h"
#include "app/game/save_records.h"

namespace ostrevane {

struct BridgeEvent {
    enum class Kind : int32_t {
        none = 0,
        begin = 1,
        played = 2,
        left = 3,
        said = 4,
        log_restarted = 5,  // made by the log follower, never by the parser
        state = 6,
        memory = 7,
        known = 8,
        store = 9,
        picked = 10,
        look = 11,
        quit = 12,
        hook = 13,
        console = 14,
        console_line = 15,
        switches = 16,
        voice = 17,
        say_start = 18,
        say_stop = 19,
        skipped = 20,
    };

    Kind kind = Kind::none;
    int32_t number = 0;        // turn (played, skipped), hook number, picked row
    std::string npc;           // the soul's id
    std::string doing;         // the soul's animation, as the engine spells it
    Approach approach;         // look and begin
    std::string text;          // said, voice, say start/stop, hook, console, store; switches' "off="; picked row's text
    std::string key;           // picked row's key; voice line's speaker
    SoulRecord record;         // state
    MemoryEntry memory;        // memory
    KnownEntry known;          // known
};

// Never throws: a line that is no BRIDGE line, or a malformed one, gives kind
// none with every member at its default. `line` is without its line feed.
BridgeEvent parse_bridge_line(std::string_view line);

// The word after the first occurrence of `key` (which includes its "=", and
// for some keys a leading blank); empty when the key is absent.
std::string field_text(std::string_view line, std::string_view key);
bool field_flag(std::string_view line, std::string_view key);     // the word is exactly "true"
double field_number(std::string_view line, std::string_view key);  // -1.0 when no number

}  // namespace ostrevane
