/*
 * Builds the texts and file names of lip scripts, and the key that ties a script to a spoken line.
 * The three script functions start from the same header line and append one command per line;
 * nothing is kept between calls.
 */
#include "app/voice/lip.h"

#include <algorithm>
#include <cstdio>

namespace ostrevane {

namespace {

std::string header(std::string_view role, uint32_t key) {
    return "lip " + std::string(role) + " " + std::to_string(key) + "\n";
}

template <typename... Args>
void append_format(std::string& out, const char* format, Args... args) {
    // Meant for numbers: a result past 63 characters is cut there, so clip and shape names are
    // appended by the callers instead.
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, format, args...);
    if (n > 0) out.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

}  // namespace

std::string lip_file_name(uint32_t key, uint32_t n) {
    return "lip_" + std::to_string(key) + "_" + std::to_string(n) + ".txt";
}

uint32_t line_key(std::string_view role, std::string_view text) {
    constexpr uint32_t kModulus = 524287;
    uint32_t h = 0;
    // For the role "npc" h runs 110, 3522, 109281, and the space after the role brings it to
    // 242021.
    auto mix = [&](unsigned char b) { h = static_cast<uint32_t>((uint64_t{h} * 31 + b) % kModulus); };
    for (char c : role) mix(static_cast<unsigned char>(c));
    mix(' ');
    bool in_word = false, gap = false;
    for (char c : text) {
        const bool white = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (white) {
            // White space is only remembered here and mixed in before the next word, so leading
            // and trailing runs leave no trace: " a  b " hashes like "a b".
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

std::string lip_plan_script(std::string_view role, uint32_t key, const FacialPlan& plan) {
    std::string out = header(role, key);
    if (plan.from > 0) append_format(out, "from %.2f\n", plan.from);
    if (!plan.shut.empty()) out += "shut " + plan.shut + "\n";
    for (const PlanStep& step : plan.steps) {
        if (step.clip.empty()) {
            append_format(out, "rest %.2f\n", step.seconds);
            continue;
        }
        out += "play " + step.clip;
        append_format(out, " %.2f %.2f\n", step.speed, step.seconds);
    }
    return out;
}

std::string lip_mouth_script(std::string_view role, uint32_t key, const std::vector<MouthShape>& shapes) {
    std::string out = header(role, key);
    for (const MouthShape& m : shapes) {
        append_format(out, "mouth %.3f ", m.time);
        out += m.shape + "\n";
    }
    return out;
}

std::string lip_stop_script(std::string_view role, uint32_t key) { return header(role, key) + "stop\n"; }

}  // namespace ostrevane
