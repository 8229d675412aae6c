#pragma once

// The plain value records through which the character sheet, the errand
// texts and the conversation see one soul. Strings are UTF-8; an empty string
// means the value is not given.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/game/save_records.h"

namespace ostrevane {

// 0 none (no errand text), 1 giver, 2 target, 3 onward.
using QuestRole = int32_t;
inline constexpr QuestRole kRoleNone = 0;
inline constexpr QuestRole kRoleGiver = 1;
inline constexpr QuestRole kRoleTarget = 2;
inline constexpr QuestRole kRoleOnward = 3;

// One outcome-specific pair of told lines.
struct ToldVariant {
    std::string how;
    std::string told;        // what the player says telling the giver
    std::string told_reply;  // the giver's answer
};

// One way of writing a dictated part down, and the giver's answer to it.
struct LetterDraft {
    std::string text;
    std::string reply;
};

// One part of the letter the giver dictates. The four drafts are in the
// order of LetterAction.
struct LetterPart {
    std::string dictate;
    LetterDraft write;
    LetterDraft reconsider;
    LetterDraft soften;
    LetterDraft embellish;
};

struct LetterLines {
    std::string dictate_begin;
    std::string dictate_done;
    std::string dictate;          // the player's row that starts the dictation
    std::string greet_unwritten;
    std::array<LetterPart, 3> parts;
};

// One quest of a soul, as the persona database holds it.
struct Quest {
    std::string quest_id;
    std::string kind;
    QuestRole role = kRoleNone;
    std::string giver_soul;
    std::string giver_name;
    std::string target_soul;
    std::string target_name;
    std::string item_class;
    std::string item_name;
    int32_t reward_groschen = 0;
    std::string skill;
    std::string difficulty;
    std::string name;
    std::string offer;
    std::string thanks;
    std::string offer_2;
    std::string agreed;
    std::string more;
    std::string more_reply;
    std::string opener;
    std::string chain_id;
    int32_t chain_order = 0;
    std::string after_quest_id;
    std::string prev_item_name;
    std::string after_how;  // '|'-separated outcomes of the earlier quest; empty matches all
    std::string requires_quest_id;
    bool dispute = false;
    std::string reward_text;
    std::string apologise;
    std::string apologise_yes;
    std::string apologise_no;
    std::string report;
    std::string keep;
    std::string kept_reply;
    std::string pry;
    std::string pry_yes;
    std::string pry_no;
    std::string greet_handed;
    std::string told;
    std::string told_reply;
    std::string lie_soft;
    std::string lie_soft_reply;
    std::string lie_big;
    std::string lie_big_reply;
    std::string lie_caught;
    std::vector<ToldVariant> told_variants;
    std::vector<std::pair<std::string, std::string>> since;  // (outcome key, text); empty key = general
    std::string item_kind;
    std::string give;
    std::string lie_have;
    std::string lie_have_reply;
    std::string lie_have_caught;
    std::string more_2;
    std::string more_2_reply;
    int32_t count = 1;
    std::string tell;
    std::string lie;
    std::string quiet;
    std::string lie_reply;
    std::string quiet_reply;
    std::string news;
    std::string fought;
    std::string fought_reply;
    std::string confess;
    std::string dead_reply;
    std::string spot_text;
    std::string greet_owed;
    std::string greet_settle_unasked;
    std::string greet_offer;
    std::string thanks_onward;
    std::string onward_soul;
    std::string onward_name;
    std::string greet_onward;
    std::string keepsake_name;
    std::string thanks_keepsake;
    bool unyielding = false;
    std::string helper_name;
    std::string greet_rebuffed;
    std::string named_row;
    std::string named_reply;
    std::string seen_with_name;
    std::string thanks_exposed;
    std::string fast_travel;
    std::string fast_travel_reply;
    std::string fast_travel_later;
    std::string fast_travel_later_reply;
    double fast_travel_from = 10.0;   // hour of the day
    double fast_travel_until = 19.0;  // hour of the day
    std::string item_of;
    std::string give_up_reply;
    LetterLines letter;

    // Kind tests compare the whole word, case-sensitively.
    bool is_find() const { return kind == "find"; }
    bool is_deliver() const { return kind == "deliver"; }
    bool is_thing() const { return is_deliver() && !item_class.empty() && item_kind == "thing"; }
    bool is_word() const { return is_deliver() && item_class.empty(); }
    bool is_travel() const { return kind == "travel"; }
    bool is_beat() const { return kind == "beat"; }
    bool is_pray() const { return kind == "pray"; }
    bool is_leave() const { return kind == "leave"; }
    bool is_return() const { return kind == "return"; }
    bool is_leave_or_return() const { return is_leave() || is_return(); }
    bool is_seek() const { return kind == "seek"; }
    bool is_mind() const { return kind == "mind"; }
    bool is_ask() const { return kind == "ask"; }
    bool asks_onward() const { return is_ask() && !onward_soul.empty(); }
    bool is_ambush() const { return kind == "ambush"; }
    bool is_buy() const { return kind == "buy"; }
    bool seen_unyielding() const { return unyielding && !seen_with_name.empty(); }
    bool helper_ready() const { return unyielding && !helper_name.empty() && !greet_rebuffed.empty(); }
    bool has_keepsake() const { return is_find() && !keepsake_name.empty(); }

    // Defined with the quest progress rules.
    bool is_errand() const;
    bool letter_ready() const;
    // thanks_exposed for the outcomes that expose the target, else thanks.
    const std::string& thanks_for(std::string_view how) const;
    // The since line for an outcome, else the general one, else empty.
    std::string since_for(std::string_view how) const;
};

// One labelled section of the character sheet ("who", "card", "bio", ...).
struct SheetPart {
    std::string label;
    std::string text;
};

// One row a builder opens for the errand's present state.
struct ErrandChoice {
    std::string intent;        // row key
    std::string text;          // what the player says
    std::string reply;         // the soul's reply
    std::string command;       // outcome acted on; empty for a row that only talks
    std::string check;         // skill check ("speech"); empty for none
    double weight = 1.25;
    std::string caught_reply;  // the soul's answer when the check fails
    bool after_yes = false;    // laid only after the player's yes to the errand
    bool ends_talk = false;    // taking it closes the conversation
    std::string action;        // family of rows taken together ("fast_travel")
};

// The soul's current errand told at its present state.
struct ErrandSituation {
    std::string block;                          // the sheet's paragraph, addressed to the soul
    std::vector<std::string> opening_commands;  // for the mod when the conversation opens
    std::string question;                       // yes/no question about the player's line
    std::string on_yes;                         // row key acted on for a yes
    std::string direction;                      // bracketed note for the model after a yes
    std::string apologise_row;
    std::string apologise_reply;
    std::string apologise_command;
    std::vector<ErrandChoice> rows;
    std::string visit_greeting;                 // said exactly as written at the opening
};

// A person a soul knows by name: a circle member's soul name, or "name:" and
// the lower-cased given name of an absentee.
struct NamedPerson {
    std::string key;
    std::string name;
};

// One scripted remark a soul may be offered as a row.
struct Remark {
    std::string remark_key;
    std::string row;    // the player's row
    std::string text;   // the soul's words
    bool here = false;  // only near the soul's routine places
    std::string place;  // empty when it is "here"
};

// One offered knowledge topic.
struct TopicRow {
    std::string key;
    std::string label;
    std::string text;
    std::string person;      // key of the person the topic is about; empty for none
    std::string clue_quest;  // quest id when it is a clue of an errand in hand
};

// 0 open, 1 friendly, 2 confided.
using Trust = int32_t;
// 0 open, 1 asking, 2 owed, 3 shut.
using Gate = int32_t;

// A soul's scripted dialogue material.
struct OfferLines {
    std::string offer;
    std::string help;
    bool help_is_errand = false;
    std::string help_row;
    std::string about;
    std::string accept_row;
    std::string accept_reply;
    std::string more_row;
    std::string more_reply;
    std::string more_2_row;
    std::string more_2_reply;
    std::string remind;
    std::string pry_row;
    std::string pry_yes;
    std::string pry_no;
    double pry_weight = 1.25;
    std::vector<TopicRow> topics;  // clue topics first
    std::vector<Remark> remarks;
    bool about_told = false;
    bool withheld = false;
    Trust trust = 0;
    Gate kb_gate = 0;
    std::vector<NamedPerson> people;
};

// Everything a conversation needs about one soul.
struct Persona {
    std::string name;
    std::string sheet;
    std::string greeting;
    bool greeting_exact = false;
    std::string voice;
    std::string voice_code;
    std::string clause;
    std::vector<SheetPart> parts;
    ErrandSituation errand;
    Quest quest;  // empty quest_id: the soul has none
    OfferLines offer;
    bool met = false;
};

}  // namespace ostrevane
