/*
 * Writes a soul, the persona made from it and the settings as one JSON object with a fixed order
 * of members and fixed indentation. write_soul_json makes the persona once and takes the greeting,
 * quest, offer and sheet from it. Simple members go out through json_field and nested objects
 * through Members. Both expect values that are JSON already, so text is quoted once, at the point
 * where it enters. The source block comes last and is the one that closes without a comma.
 */
#include "app/souls/soul_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/common/utf8.h"
#include "app/souls/dialogue_rows.h"
#include "app/souls/prompt.h"
#include "app/souls/quest_rules.h"
#include "app/souls/scene.h"
#include "app/souls/sheet.h"

namespace ostrevane {

namespace {

constexpr std::string_view kApproached =
    "[A young man you do not know has walked up and is standing in front of you, waiting for you to speak. Say "
    "the one or two lines you would greet him with.]";

// Members of a block or an inline object, written "key": value.
class Members {
public:
    Members& text(std::string_view key, std::string_view value) { return raw(key, json_quote(value)); }
    Members& flag(std::string_view key, bool value) { return raw(key, json_bool(value)); }
    Members& whole(std::string_view key, int64_t value) { return raw(key, std::to_string(value)); }
    Members& number(std::string_view key, double value) { return raw(key, json_number(value)); }
    // The other adders end here after turning their value into JSON. Only the key is quoted, so
    // the value must already be valid JSON, such as a nested object, a list or a number. Members
    // are written in the order they were added, and a repeated key would appear twice.
    Members& raw(std::string_view key, std::string_view value) {
        items_.push_back(json_quote(key) + ": " + std::string(value));
        return *this;
    }

    // { "a": 1, "b": 2 }
    std::string inline_object() const {
        std::string out = "{ ";
        for (size_t i = 0; i < items_.size(); ++i) {
            if (i > 0) out += ", ";
            out += items_[i];
        }
        return out + " }";
    }

    // One member per line at four blanks; `closing` ends the block's last line.
    void block(std::string& out, std::string_view key, std::string_view closing) const {
        // Adds to the text already in out. The caller picks the closing: "}," when another member
        // follows, "}" for the last block of the object.
        out += "  " + json_quote(key) + ": {\n";
        for (size_t i = 0; i < items_.size(); ++i) {
            out += "    " + items_[i];
            out += i + 1 < items_.size() ? ",\n" : "\n";
        }
        out += "  ";
        out += closing;
        out += '\n';
    }

private:
    std::vector<std::string> items_;
};

// Joins the items as they are, so text has to be quoted beforehand.
std::string inline_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += items[i];
    }
    return out + "]";
}

// An opening bracket, one item per line at `indent` blanks, and the closing
// bracket at two blanks less; "[]" for no items.
std::string line_list(const std::vector<std::string>& items, size_t indent) {
    if (items.empty()) return "[]";
    std::string out = "[\n";
    for (size_t i = 0; i < items.size(); ++i) {
        out += std::string(indent, ' ') + items[i];
        out += i + 1 < items.size() ? ",\n" : "\n";
    }
    // The subtraction is unsigned, so indent must be at least 2 or the blank count wraps to a huge
    // number. The callers here pass 4 and 6.
    out += std::string(indent - 2, ' ') + "]";
    return out;
}

// Gets the rules by asking world_prefix for the prefix of an empty world and trimming the line
// breaks around it, so there is no second copy of the wording to keep up to date.
std::string speaking_rules() {
    std::string rules = world_prefix("");
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for a leading blank line.
    if (rules.rfind("\n\n", 0) == 0) rules.erase(0, 2);
    while (!rules.empty() && rules.back() == '\n') rules.pop_back();
    return rules;
}

// A role that is neither giver nor onward is written as the target.
std::string_view role_word(QuestRole role) {
    if (role == kRoleGiver) return "giver";
    if (role == kRoleOnward) return "onward";
    return "target";
}

// Meant for a persona that has a quest; write_soul_json writes null instead when the quest id is
// empty. The facts shown are those passed in, not the ones make_persona merged with the states.
std::string quest_block(const Persona& persona, const QuestFacts& facts, const Approach& approach) {
    const Quest& q = persona.quest;
    const ErrandSituation& e = persona.errand;

    Members f;
    f.flag("accepted", facts.accepted).flag("handed", facts.handed).flag("done", facts.done);
    // A negative count gives way to the approach's: -1 with an approach count of 2 writes 2, while
    // a given 0 is kept.
    f.whole("have", facts.have < 0 ? approach.have : facts.have);
    f.flag("broker", facts.broker).flag("apologised", facts.apologised).flag("refused", facts.refused);
    f.flag("onward", facts.onward).flag("keepsake", facts.keepsake);
    // These two members are absent when empty, unlike the texts of the quest itself, which are
    // written even when they are empty.
    if (!facts.how.empty()) f.text("how", facts.how);
    if (!facts.wrote.empty()) f.text("wrote", facts.wrote);

    std::vector<std::string> rows;
    // Only four fields of a choice are written; after_yes, ends_talk and action stay out, so a
    // reader of the JSON cannot tell a row that waits for a yes from any other.
    for (const ErrandChoice& c : e.rows) {
        rows.push_back(Members()
                           .text("intent", c.intent)
                           .text("text", c.text)
                           .text("reply", c.reply)
                           .text("command", c.command)
                           .inline_object());
    }
    std::vector<std::string> opening;
    std::vector<std::string> directives;
    // Both lists are filled in the same pass, so a command and its tag line share the same index.
    for (const std::string& command : e.opening_commands) {
        opening.push_back(json_quote(command));
        directives.push_back(json_quote(quest_tag_line(q.quest_id, command)));
    }

    Members m;
    m.text("id", q.quest_id).text("kind", q.kind).text("role", role_word(q.role));
    m.text("visit_greeting", e.visit_greeting).text("name", q.name).text("item_name", q.item_name);
    m.text("item_class", q.item_class).text("giver_name", q.giver_name).text("giver_soul", q.giver_soul);
    m.text("target_name", q.target_name).text("target_soul", q.target_soul);
    m.whole("reward_groschen", q.reward_groschen).text("reward_text", q.reward_text);
    m.text("difficulty", q.difficulty).text("offer", q.offer).text("thanks", q.thanks);
    m.text("chain_id", q.chain_id).whole("chain_order", q.chain_order).text("after_quest_id", q.after_quest_id);
    m.text("requires_quest_id", q.requires_quest_id).flag("dispute", q.dispute);
    m.raw("facts", f.inline_object());
    m.text("apologise_row", e.apologise_row).text("apologise_reply", e.apologise_reply);
    m.text("apologise_command", e.apologise_command);
    m.raw("rows", inline_list(rows));
    m.text("block", e.block);
    m.raw("opening_commands", inline_list(opening));
    m.text("question", e.question).text("on_yes", e.on_yes).text("direction", e.direction);
    m.raw("directives", inline_list(directives));
    std::string out;
    m.block(out, "quest", "},");
    return out;
}

// Takes the topics and remarks from the persona's offer, not from the soul, so they are the ones
// left after make_persona's choice for this approach.
std::string scripted_block(const Soul& soul, const Persona& persona, const QuestFacts& facts,
                           const QuestStates& states) {
    const OfferLines& o = persona.offer;
    std::vector<std::string> topics;
    for (const TopicRow& t : o.topics) {
        // The intent is derived from the key by ask_key, as a remark's is by say_key, and the key
        // itself is written beside it.
        topics.push_back(Members()
                             .text("key", t.key)
                             .text("label", t.label)
                             .text("intent", ask_key(t.key))
                             .text("row", topic_row_text(t))
                             .text("text", t.text)
                             .inline_object());
    }
    std::vector<std::string> remarks;
    for (const Remark& r : o.remarks) {
        remarks.push_back(Members()
                              .text("key", r.remark_key)
                              .text("intent", say_key(r.remark_key))
                              .text("row", r.row)
                              .text("text", r.text)
                              .inline_object());
    }
    Members m;
    m.text("trust", trust_word(trust_level(states, facts))).text("kb_gate", gate_word(o.kb_gate));
    m.text("offer", o.offer).text("help_row", o.help_row).text("accept_row", o.accept_row);
    m.text("accept_reply", o.accept_reply).text("more_row", o.more_row).text("more_reply", o.more_reply);
    m.text("help", o.help).text("about", o.about).flag("about_told", o.about_told).flag("withheld", o.withheld);
    // The stock answer goes with the soul having topics at all, even when
    // none of them is offered at this trust.
    m.text("ask_reply", soul.knowledge.empty() ? std::string_view() : ask_reply(0));
    // Six blanks set the items two deeper than the members of the block, which stand at four.
    m.raw("topics", line_list(topics, 6));
    m.raw("remarks", line_list(remarks, 6));
    std::string out;
    m.block(out, "scripted", "},");
    return out;
}

// U+FFFD, written for each sequence that is not UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

// Returns the text with its quotes, ready to be used as a value or a key. Whatever the bytes
// passed in, sequences that are not UTF-8 are replaced, so they cannot spoil the document.
std::string json_quote(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        // The byte must be unsigned: where char is signed, one of 0x80 or more would be negative,
        // miss the test below and be escaped as a control character.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const Utf8Char character = decode_utf8(text.substr(i));
            if (character.valid)
                out.append(text, i, character.length);
            else
                out += kReplacement;
            // Moves on by the decoder's length for invalid sequences too, so that length must
            // never be 0 or the loop would not end.
            i += character.length;
            continue;
        }
        ++i;
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Tries 6 to 16 significant digits and stops at the first spelling that reads back as the same
// value. 0.7 is done at once as "0.7", while a third needs all 16 digits. At 16 the loop ends
// whether or not the value reads back equal.
std::string json_number(double value) {
    // JSON has no spelling for infinities or NaN.
    if (!std::isfinite(value)) return "null";
    // Written and read back with "." for the point, whatever the locale.
    char buf[32];
    std::size_t length = 0;
    for (int precision = 6; precision <= 16; ++precision) {
        // A sign, 16 digits, a point and an exponent such as e-308 stay well below 32 characters,
        // so the result's error code is not looked at.
        length = static_cast<std::size_t>(
            std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, precision).ptr - buf);
        double back = 0.0;
        std::from_chars(buf, buf + length, back);
        if (back == value) break;
    }
    return std::string(buf, length);
}

std::string_view json_bool(bool value) { return value ? "true" : "false"; }

// The value goes out unchanged, so text has to pass through json_quote first. Set last for the
// final member of an object, because JSON allows no comma after it.
void json_field(std::string& out, std::string_view key, std::string_view value, bool last) {
    out += "  ";
    out += json_quote(key);
    out += ": ";
    out += value;
    out += last ? "\n" : ",\n";
}

std::string write_soul_json(const Soul& soul, std::string_view world, const Approach& approach,
                            const Activity& activity, const Options& options, uint64_t buffer_chars,
                            bool written_greetings, const QuestFacts& facts, const std::string& memory,
                            const QuestStates& states) {
    const Persona persona = make_persona(soul, approach, activity, written_greetings, facts, memory, states);

    std::string out = "{\n";
    json_field(out, "found", "true");
    json_field(out, "soul", json_quote(soul.soul_name));
    json_field(out, "name", json_quote(persona.name));
    json_field(out, "met", json_bool(approach.met));
    json_field(out, "prose", json_quote(scene_text(approach, activity.clause)));
    json_field(out, "daypart", json_quote(daypart_of(approach.hour)));
    json_field(out, "sky", json_quote(sky_of(approach.rain)));
    json_field(out, "clause", json_quote(activity.clause));
    json_field(out, "activity", json_quote(activity.activity));
    // far_from_routine answers false in these same cases, so they are tested here to keep
    // "unknown" apart from "near".
    const bool unknown = approach.at_x == -1.0 || approach.at_y == -1.0 || soul.routine_points.empty();
    // The word carries its own quotes because json_field adds none; true and false must go out
    // bare.
    json_field(out, "away", unknown ? std::string_view("\"unknown\"") : json_bool(far_from_routine(soul, approach)));
    json_field(out, "system", json_quote(system_prompt(world, persona)));
    json_field(out, "prefix", json_quote(world_prefix(world)));
    json_field(out, "sheet", json_quote(persona.sheet));
    json_field(out, "world", json_quote(world));
    json_field(out, "speaking", json_quote(speaking_rules()));
    std::vector<std::string> parts;
    for (const SheetPart& p : persona.parts) {
        parts.push_back(Members().text("label", p.label).text("text", p.text).inline_object());
    }
    json_field(out, "parts", line_list(parts, 4));
    json_field(out, "greeting", json_quote(persona.greeting));
    json_field(out, "greeting_exact", json_bool(persona.greeting_exact));
    // A soul without a quest still gets the key, with null for its value, so readers can count on
    // finding it.
    if (persona.quest.quest_id.empty()) json_field(out, "quest", "null");
    else out += quest_block(persona, facts, approach);
    out += scripted_block(soul, persona, facts, states);
    json_field(out, "say_written", json_bool(written_greetings));
    json_field(out, "approached", json_quote(kApproached));
    json_field(out, "greetings",
               Members().text("first", soul.greeting_stranger).text("again", soul.greeting_met).inline_object());

    Members o;
    o.text("model", options.model).number("temperature", options.temperature).number("top_p", options.top_p);
    o.whole("top_k", options.top_k).whole("context_tokens", options.context_tokens);
    o.whole("reply_tokens", options.reply_tokens).flag("disable_thinking", options.disable_thinking);
    // buffer_chars is an unsigned 64-bit number and whole takes a signed one, so it is spelled out
    // here and passed through raw.
    o.text("keep_alive", options.keep_alive).raw("buffer_chars", std::to_string(buffer_chars));
    o.block(out, "options", "},");

    Members s;
    s.text("occupation", soul.occupation).text("trade", soul.trade).text("social_class", soul.social_class);
    s.text("settlement", soul.settlement).text("region", soul.region).text("gender", soul.gender);
    // For the card and the bio this tells only whether the soul has them. The kin number counts
    // all its relations, not just the six at most that the sheet names.
    s.flag("card", !soul.card.empty()).flag("bio", !soul.bio.empty());
    s.whole("kin", static_cast<int64_t>(soul.relations.size())).text("trouble", soul.hook);
    s.block(out, "source", "}");
    out += "}\n";
    return out;
}

}  // namespace ostrevane
