#pragma once

// The player's situation at the moment he walks up to a soul. A look or begin
// line of the game's log fills one; the command line fills one for a soul's
// report. A value the game did not send keeps its default.

#include <cstdint>
#include <string>
#include <vector>

namespace ostrevane {

// One item the player holds.
struct HeldItem {
    std::string item;  // the game's item id
    int32_t count = 0;
};

struct Approach {
    double charisma = -1.0;  // how well dressed, 0 to 1
    double blood = -1.0;     // 0 to 1
    double dirt = -1.0;      // 0 to 1
    double drink = -1.0;     // how drunk, 0 to 1
    double health = -1.0;    // the game's own scale (30 is hurt)
    bool armed = false;      // a weapon is drawn
    bool asleep = false;     // the soul is asleep
    bool chatting = false;   // the soul is talking to somebody else
    double hour = -1.0;      // world hour, 0 to 24 with decimals
    double rain = -1.0;      // 0 dry to 1 heavy
    int32_t speech = -1;     // the player's speech skill
    int32_t npc_speech = -1; // the soul's speech skill
    bool met = false;        // spoken to this soul before
    int32_t have = -1;       // how many of the quest's item the player carries
    std::vector<HeldItem> holding;
    int32_t pray = -1;       // 1 can pray here, 0 cannot, -1 not sent
    std::string alms;        // one letter per gift: "m" money, "f" food, "c" clothes
    std::string activity;    // what the soul's animation stands for; "sleeping" counts as asleep
    double at_x = -1.0;      // the soul's position
    double at_y = -1.0;
    int32_t indoors = -1;    // 1 indoors, 0 outdoors, -1 not sent
    std::string quest_set;   // id of the quest set the mod was built from
};

}  // namespace ostrevane
