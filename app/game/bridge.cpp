/*
 * Turns one line of the game's log into one BridgeEvent. parse_bridge_line tries the line forms in
 * a fixed order and returns at the first that fits, so a form tested earlier wins over keywords
 * that turn up later in free text. Look and begin lines share read_look, which picks each field
 * out of the whole line by its key, so the order of fields does not matter. A field that is
 * missing or unreadable keeps the value that means "not sent", while a line that fits no form
 * comes back as kind none. Nothing is kept between calls.
 */
#include "app/game/bridge.h"

#include <cmath>
#include <limits>
#include <optional>

#include "app/common/text.h"
#include "app/game/menu_rows.h"
#include "app/game/text_util.h"

namespace ostrevane {

namespace {

// The trimmed rest of the line after the first `keyword`; nothing when the
// keyword is absent.
std::optional<std::string_view> rest_after(std::string_view line, std::string_view keyword) {
    const std::size_t at = line.find(keyword);
    if (at == std::string_view::npos) return std::nullopt;
    return trim(line.substr(at + keyword.size()));
}

// The key is matched as plain text anywhere in the line, even inside a longer word. That is why
// some callers put a blank in front: "in=" alone would be found in "rain=0", and "spc=" in
// "nspc=3". When no blank follows the word, find gives npos and substr takes the whole rest.
std::string_view word_after(std::string_view line, std::string_view key) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) return {};
    const std::string_view rest = trim(line.substr(at + key.size()));
    return rest.substr(0, rest.find(' '));
}

// Skills and counts: below 0, missing, or beyond a 32-bit integer give -1.
int32_t skill_number(std::string_view line, std::string_view key) {
    const double v = field_number(line, key);
    // Written as a negated test so that NaN is refused too. The upper bound is 2 to the 31st;
    // casting a double that large to int32_t would be undefined. Decimals are cut off, so 12.9
    // gives 12.
    if (!(v >= 0.0) || v >= 2147483648.0) return -1;
    return static_cast<int32_t>(v);
}

// Both halves must be numbers from end to end before either is stored, so the position is set as a
// pair or not at all. The word "101.5,-20.25" gives at_x 101.5 and at_y -20.25.
void read_at(std::string_view word, Approach& a) {
    const std::size_t comma = word.find(',');
    if (comma == std::string_view::npos) return;
    const std::string_view first = word.substr(0, comma);
    const std::string_view second = word.substr(comma + 1);
    std::size_t used = 0;
    const auto x = game_text::read_number_prefix(first, &used);
    if (!x || used != first.size()) return;
    const auto y = game_text::read_number_prefix(second, &used);
    if (second.empty() || !y || used != second.size()) return;
    a.at_x = *x;
    a.at_y = *y;
}

// A piece without a colon, without an item id or without a readable count is skipped, and the
// pieces after it still count. An item named twice gives two entries.
void read_holding(std::string_view word, Approach& a) {
    std::size_t start = 0;
    while (start <= word.size()) {
        std::size_t end = word.find(',', start);
        if (end == std::string_view::npos) end = word.size();
        const std::string_view piece = word.substr(start, end - start);
        // This ends the loop as well: for "coin:30,bread:2" start goes from 0 to 8 and then to 16,
        // which is past the size of 15. An empty word makes one round with an empty piece.
        start = end + 1;
        const std::size_t colon = piece.find(':');
        if (piece.empty() || colon == std::string_view::npos || colon == 0) continue;
        const auto count = game_text::read_long_prefix(piece.substr(colon + 1));
        if (!count) continue;
        a.holding.push_back({std::string(piece.substr(0, colon)), *count});
    }
}

BridgeEvent read_look(std::string_view line, BridgeEvent::Kind kind) {
    BridgeEvent e;
    e.kind = kind;
    e.npc = field_text(line, "npc=");
    e.doing = field_text(line, "doing=");
    Approach& a = e.approach;
    a.charisma = field_number(line, "rch=");
    a.blood = field_number(line, "bld=");
    a.dirt = field_number(line, "drt=");
    a.drink = field_number(line, "dru=");
    a.health = field_number(line, "hp=");
    a.armed = field_flag(line, "drawn=");
    a.asleep = field_flag(line, "asleep=");
    a.chatting = field_flag(line, "chatting=");
    a.hour = field_number(line, "hour=");
    a.rain = field_number(line, "rain=");
    a.speech = skill_number(line, " spc=");
    a.npc_speech = skill_number(line, " nspc=");
    a.have = skill_number(line, "have=");
    const double pray = field_number(line, " pray=");
    // A value above 0 means can pray and exactly 0 means cannot. A missing field arrives as -1.0
    // and stays -1, so "not sent" is kept apart from "cannot".
    a.pray = pray > 0.0 ? 1 : pray == 0.0 ? 0 : -1;
    a.alms = field_text(line, " alms=");
    read_at(word_after(line, " at="), a);
    // A word other than "true" or "false" leaves indoors at -1, which field_flag could not
    // express, since it gives false for a missing field too.
    const std::string_view in = word_after(line, " in=");
    if (in == "true") a.indoors = 1;
    else if (in == "false") a.indoors = 0;
    a.quest_set = field_text(line, " qset=");
    read_holding(word_after(line, " holding="), a);
    return e;
}

// Expects the speaker, an optional "soul=" word, then the spoken text: "anna soul=miller Good day"
// gives key "anna", npc "miller" and text "Good day". The kind is set only once text has been
// found, so an early return hands back an untouched event of kind none.
BridgeEvent read_voice(std::string_view rest) {
    BridgeEvent e;
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) return e;
    const std::string_view speaker = rest.substr(0, blank);
    std::string_view after = trim(rest.substr(blank));
    std::string soul;
    if (after.substr(0, 5) == "soul=") {
        const std::size_t end = after.find(' ');
        if (end == std::string_view::npos) return e;
        soul = std::string(after.substr(5, end - 5));
        after = trim(after.substr(end));
    }
    if (after.empty()) return e;
    e.kind = BridgeEvent::Kind::voice;
    e.key = std::string(speaker);
    e.npc = std::move(soul);
    e.text = std::string(after);
    return e;
}

// Turn numbers: leading digits, a 32-bit value, at least `least`.
BridgeEvent read_turn(std::string_view rest, BridgeEvent::Kind kind, int32_t least) {
    BridgeEvent e;
    // Only the leading digits count, so words after the number do no harm. A missing or too small
    // number gives kind none.
    const auto n = game_text::read_digits_prefix(rest);
    if (!n || *n < least) return e;
    e.kind = kind;
    e.number = *n;
    return e;
}

// The text is copied, so the event stays valid after the buffer behind the log line is gone.
BridgeEvent with_text(BridgeEvent::Kind kind, std::string_view text) {
    BridgeEvent e;
    e.kind = kind;
    e.text = std::string(text);
    return e;
}

}  // namespace

std::string field_text(std::string_view line, std::string_view key) {
    return std::string(word_after(line, key));
}

bool field_flag(std::string_view line, std::string_view key) {
    return word_after(line, key) == "true";
}

double field_number(std::string_view line, std::string_view key) {
    // A -1 written in the line cannot be told from a missing number, so callers treat both alike.
    return game_text::read_number_prefix(word_after(line, key)).value_or(-1.0);
}

BridgeEvent parse_bridge_line(std::string_view line) {
    // Comes before the keyword searches, so the text of a picked row cannot turn it into another
    // kind of event.
    if (auto row = parse_picked(line)) {
        BridgeEvent e;
        e.kind = BridgeEvent::Kind::picked;
        e.number = row->row;
        e.key = std::move(row->key);
        e.text = std::move(row->text);
        return e;
    }

    constexpr std::string_view said_key = "BRIDGE said ";
    constexpr std::string_view voice_key = "BRIDGE voice ";
    const std::size_t said_at = line.find(said_key);
    const std::size_t voice_at = line.find(voice_key);
    // Whichever keyword stands first names the line; the other one is then part of the spoken
    // text. Both are settled before the forms below, so a player who says "BRIDGE left" still
    // gives a said event.
    if (voice_at != std::string_view::npos && (said_at == std::string_view::npos || said_at > voice_at))
        return read_voice(trim(line.substr(voice_at + voice_key.size())));
    if (said_at != std::string_view::npos) {
        const std::string_view text = trim(line.substr(said_at + said_key.size()));
        return text.empty() ? BridgeEvent{} : with_text(BridgeEvent::Kind::said, text);
    }

    if (line.find("BRIDGE look npc=") != std::string_view::npos) return read_look(line, BridgeEvent::Kind::look);
    if (line.find("BRIDGE begin") != std::string_view::npos) return read_look(line, BridgeEvent::Kind::begin);
    if (line.find("BRIDGE left") != std::string_view::npos) return with_text(BridgeEvent::Kind::left, {});
    if (auto rest = rest_after(line, "BRIDGE say start"))
        return with_text(BridgeEvent::Kind::say_start, *rest == "typed" ? "typed" : "voice");
    if (auto rest = rest_after(line, "BRIDGE say stop")) {
        std::string_view text = *rest;
        // A leading "--" is dropped together with the blanks after it: "-- hello" gives "hello".
        if (text.substr(0, 2) == "--") text = trim(text.substr(2));
        return with_text(BridgeEvent::Kind::say_stop, text);
    }
    if (auto rest = rest_after(line, "BRIDGE hook ")) {
        std::size_t used = 0;
        const auto n = game_text::read_digits_prefix(*rest, &used);
        // A hook line without a number of at least 1 does not return here but goes on to the
        // remaining forms.
        if (n && *n >= 1) {
            BridgeEvent e = with_text(BridgeEvent::Kind::hook, trim(rest->substr(used)));
            e.number = *n;
            return e;
        }
    }
    // The search for "off=" starts at the keyword, so the same letters earlier in the line cannot
    // be mistaken for the field.
    if (const std::size_t at = line.find("BRIDGE switches"); at != std::string_view::npos)
        return with_text(BridgeEvent::Kind::switches, word_after(line.substr(at), "off="));
    // Must be tested before the plain console form, whose keyword is the beginning of this one and
    // would match these lines too.
    if (auto rest = rest_after(line, "BRIDGE console line ")) return with_text(BridgeEvent::Kind::console_line, *rest);
    if (auto rest = rest_after(line, "BRIDGE console ")) return with_text(BridgeEvent::Kind::console, *rest);
    if (line.find("CSystem::Quit invoked") != std::string_view::npos) return with_text(BridgeEvent::Kind::quit, {});

    if (auto record = parse_state_line(line)) {
        BridgeEvent e;
        e.kind = BridgeEvent::Kind::state;
        // Copied before the record is moved on the next line, since a moved-from record can no
        // longer be relied on for its npc. The memory and known branches keep the same order.
        e.npc = record->npc;
        e.record = std::move(*record);
        return e;
    }
    if (auto memory = parse_memory_line(line)) {
        BridgeEvent e;
        e.kind = BridgeEvent::Kind::memory;
        e.npc = memory->npc;
        e.memory = std::move(*memory);
        return e;
    }
    if (auto known = parse_known_line(line)) {
        BridgeEvent e;
        e.kind = BridgeEvent::Kind::known;
        e.npc = known->npc;
        e.known = std::move(*known);
        return e;
    }
    for (std::string_view store : {std::string_view("BRIDGE state loaded"), std::string_view("BRIDGE state reset")}) {
        const std::size_t at = line.find(store);
        if (at != std::string_view::npos)
            return with_text(BridgeEvent::Kind::store, trim(line.substr(at + 13)));
    }
    if (auto rest = rest_after(line, "BRIDGE played turn=")) return read_turn(*rest, BridgeEvent::Kind::played, 1);
    if (auto rest = rest_after(line, "BRIDGE skipped turn=")) return read_turn(*rest, BridgeEvent::Kind::skipped, 0);
    return {};
}

}  // namespace ostrevane
