/*
 * Chooses a voice from fixed tables by gender, age label and a hash of the seed, so the choice
 * needs no stored state and repeats on each run. Voice numbers are looked up separately, by a
 * linear scan that yields an empty string when nothing matches.
 */
#include "app/souls/voice_choice.h"


namespace ostrevane {

namespace {

// count must equal the number of names filled in. The unused slots of voices hold empty views, so
// a larger count could pick an empty name, and zero would divide by zero.
struct AgeRow {
    std::string_view age;  // empty: any other label
    std::array<std::string_view, 6> voices;
    size_t count;
};

// The empty-age row must stay last, because the lookup starts from table.back(). Reordering names
// or changing a count gives existing seeds different voices.
const std::array<AgeRow, 5> kFemale{{
    {"young", {"oslin", "brisa-lenn", "wenna"}, 3},
    {"adult", {"mirel", "corla", "saffi", "wenna"}, 4},
    {"middle-aged", {"mirel", "saffi", "corla"}, 3},
    {"elderly", {"saffi", "mirel"}, 2},
    {"", {"mirel", "oslin", "corla", "brisa-lenn", "saffi", "wenna"}, 6},
}};

const std::array<AgeRow, 5> kOther{{
    {"young", {"doran", "tarvo"}, 2},
    {"adult", {"tarvo", "kestle", "brann", "olvar"}, 4},
    {"middle-aged", {"brann", "kestle", "olvar"}, 3},
    {"elderly", {"olvar", "brann"}, 2},
    {"", {"tarvo", "doran", "kestle", "brann", "olvar"}, 5},
}};

// The game's voice numbers and codes come from the game's own data; an
// installation without them leaves the table empty and every code empty.
constexpr std::array<VoiceCode, 0> kVoiceCodes{};

}  // namespace

const std::array<std::string_view, 16> stock_asks{
    "Is there anything I can help you with?",
    "What ails you?",
    "Do you have any work for me?",
    "Is something troubling you?",
    "Can I do anything for you?",
    "Do you need a hand with anything?",
    "Is there a job you need doing?",
    "Anything I can do for you?",
    "You look worried. What's wrong?",
    "Do you need help?",
    "Have you a task for me?",
    "What's the matter?",
    "Is there something you need?",
    "Anything you need fetched or done?",
    "I'm looking for work.",
    "What troubles you, friend?",
};

std::span<const VoiceCode> voice_codes() { return kVoiceCodes; }

std::string voice_code_in(std::span<const VoiceCode> table, uint32_t id) {
    for (const VoiceCode& row : table) {
        if (row.id == id) return std::string(row.code);
    }
    return {};
}

std::string voice_code_for(uint32_t id) { return voice_code_in(voice_codes(), id); }

std::string default_voice_for(std::string_view gender) {
    return gender == "female" ? "mirel" : "tarvo";
}

// The 32-bit FNV-1a hash: xor first, then multiply, with unsigned wrap-around. Reading bytes as
// unsigned char keeps non-ASCII text from hashing differently where char is signed.
uint32_t fnv1a32(std::string_view text) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

std::string voice_for_persona(std::string_view gender, std::string_view age_label,
                              std::string_view seed) {
    if (seed.empty()) return default_voice_for(gender);
    const auto& table = gender == "female" ? kFemale : kOther;
    // An unknown or empty age label keeps this fallback row.
    const AgeRow* row = &table.back();
    for (const AgeRow& r : table) {
        if (!r.age.empty() && r.age == age_label) {
            row = &r;
            break;
        }
    }
    // For seed "a" the hash is 3826002220; a "young" "female" has 3 voices, the remainder is 1,
    // and the result is "brisa-lenn".
    const size_t index = fnv1a32(seed) % row->count;
    return std::string(row->voices[index]);
}

}  // namespace ostrevane
