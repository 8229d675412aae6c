#include "app/voice/lip.h"

namespace ostrevane {

std::string lip_file_name(uint32_t key, uint32_t n) {
    return "lip_" + std::to_string(key) + "_" + std::to_string(n) + ".txt";
}

uint32_t line_key(std::string_view role, std::string_view text) {
    constexpr uint32_t kModulus = 524287;
    uint32_t h = 0;
    auto mix = [&](unsigned char b) { h = static_cast<uint32_t>((uint64_t{h} * 31 + b) % kModulus); };
    for (char c : role) mix(static_cast<unsigned char>(c));
    mix(' ');
    bool in_word = false, gap = false;
    for (char c : text) {
        const bool white = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (white) {
            gap = in_word;
            continue;
        }
        if (gap) mix(' ');
        gap = false;
        in_word = true;
        mix(static_cast<unsigned char>(c));
    }
    return h;
}

}  // namespace ostrevane
