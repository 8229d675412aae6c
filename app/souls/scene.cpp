/*
 * Turns the readings of an approach into one paragraph addressed to the soul. scene_text adds its
 * sentences in a fixed order, the hour and sky, the place, what the soul is doing, then the
 * player, and leaves out those it has no value for. The player's readings use negative numbers for
 * "not known" and are checked for that before they meet a threshold.
 */
#include "app/souls/scene.h"

#include <vector>

#include "app/game/text_util.h"

namespace ostrevane {

namespace {

bool is_known(double value) { return value >= 0.0; }

// Puts in the space between sentences itself, so a sentence is passed without one at either end.
void append_sentence(std::string& text, std::string_view sentence) {
    if (sentence.empty()) return;
    if (!text.empty()) text += ' ';
    text += sentence;
}

// Unlike the sheet's word lists, three or more looks take a serial comma.
std::string join_looks(const std::vector<std::string_view>& looks) {
    std::string out;
    for (size_t i = 0; i < looks.size(); ++i) {
        // Two looks give "is bloody and is drunk"; three give "is bloody, is injured, and is
        // drunk".
        if (i > 0) {
            if (looks.size() == 2) out += " and ";
            else if (i + 1 == looks.size()) out += ", and ";
            else out += ", ";
        }
        out += looks[i];
    }
    return out;
}

}  // namespace

std::string_view daypart_of(double hour) { return game_text::daypart_of(hour); }

std::string_view sky_of(double rain) {
    if (rain < 0.0) return {};
    // Only exactly 0 is dry: 0.01 is already drizzly, and 0.6 is pouring.
    if (rain == 0.0) return "dry";
    if (rain >= 0.6) return "pouring with rain";
    return "drizzly";
}

// Expects a known value. A negative one would come out as wretched, so scene_text checks is_known
// first.
std::string_view wealth_looks(double charisma) {
    if (charisma >= 0.9) return "looks like a noble";
    if (charisma >= 0.6) return "looks well-to-do";
    if (charisma >= 0.3) return "looks ordinary";
    return "looks wretched";
}

std::string scene_text(const Approach& approach, std::string_view clause) {
    std::string text;
    const bool asleep = approach.asleep || approach.activity == "sleeping";

    const std::string_view daypart = daypart_of(approach.hour);
    const std::string_view sky = sky_of(approach.rain);
    if (!daypart.empty() || !sky.empty()) {
        std::string sentence = "It is ";
        sentence += daypart;
        if (!daypart.empty() && !sky.empty()) sentence += " and ";
        sentence += sky;
        sentence += '.';
        append_sentence(text, sentence);
    }

    // A negative value matches neither branch, and the place goes unmentioned.
    if (approach.indoors == 0) append_sentence(text, "You are out of doors.");
    else if (approach.indoors > 0) append_sentence(text, "You are indoors.");

    // The order decides what is told: sleep hides the clause, and the clause hides the chatting.
    if (asleep) {
        append_sentence(text, "You are asleep.");
    } else if (!clause.empty()) {
        append_sentence(text, "You are busy " + std::string(clause) + ".");
    } else if (approach.chatting) {
        append_sentence(text, "You are in the middle of talking to somebody else.");
    }

    std::vector<std::string_view> looks;
    if (is_known(approach.charisma)) looks.push_back(wealth_looks(approach.charisma));
    if (is_known(approach.blood) && approach.blood >= 0.3) looks.push_back("is bloody");
    // Health runs the other way from the readings around it: low is the bad end.
    if (is_known(approach.health) && approach.health < 30.0) looks.push_back("is injured");
    if (is_known(approach.dirt) && approach.dirt > 0.9) looks.push_back("is filthy");
    if (is_known(approach.drink) && approach.drink >= 0.6) looks.push_back("is drunk");
    if (approach.armed) looks.push_back("has a weapon in hand");

    std::string player = approach.met ? "Zezaz, the young man you have spoken to before" : "A young man";
    if (!looks.empty()) {
        player += approach.met ? ", who " : " who ";
        player += join_looks(looks);
    }
    // Closes the aside that follows the name, whether or not any looks were added to it.
    if (approach.met) player += ',';
    player += asleep ? " wakes you." : " walks up to you.";
    append_sentence(text, player);
    return text;
}

}  // namespace ostrevane
