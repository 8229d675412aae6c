#pragma once

// Names, keys and texts of the lip scripts the voice writes for the game's
// mod. Every script begins with the line "lip ROLE KEY".

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/voice/facial_clips.h"
#include "app/voice/mouth_shapes.h"

namespace ostrevane {

// Who speaks a line, for its lip scripts.
struct LipTarget {
    std::string role;   // "npc" or "zezaz"; empty: no lip scripts
    std::string face;   // the game's voice code of the speaker
    uint32_t key = 0;   // line_key of role and text
};

// Where the voice writes and removes the game's lip files; either may be
// empty, and no script is made without `write`. Both run on the voice's
// threads, one line's calls in order.
struct LipSinks {
    std::function<void(const std::string& name, const std::string& text)> write;
    std::function<void(const std::vector<std::string>& names)> discard;
};

// "lip_" + key + "_" + n + ".txt".
std::string lip_file_name(uint32_t key, uint32_t n);

// The key of a spoken line: a hash of the role and the text's words (runs of
// white space count as one space), modulo 524287.
uint32_t line_key(std::string_view role, std::string_view text);

// "from" (when above 0), "shut" (when there is one), then "play CLIP SPEED
// SECONDS" and "rest SECONDS" lines, two decimals.
std::string lip_plan_script(std::string_view role, uint32_t key, const FacialPlan& plan);
// "mouth TIME SHAPE" lines, three decimals.
std::string lip_mouth_script(std::string_view role, uint32_t key, const std::vector<MouthShape>& shapes);
// "stop".
std::string lip_stop_script(std::string_view role, uint32_t key);

}  // namespace ostrevane
