/*
 * Answers the slash commands about quests: it lists them, switches them on or off and sends the
 * player beside their people. quest_command splits the line and picks the handler, and each
 * handler returns a ConsoleAnswer: text to show, Lua for the game when there is something to run,
 * and a short reason. console_lua turns such an answer into one script for the game's own console.
 * The number a user types is a quest's place in console.quests counted from 1, so that list must
 * keep its order between listing and command. The optional set console.off holds the quests known
 * to be off; without a value, the state is unknown.
 */
#include "app/conversation/quest_console.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/common/text.h"
#include "app/conversation/lua_text.h"

namespace ostrevane {

namespace {

// Joins from the given word on with single spaces; a start past the end gives an empty string,
// which is how a bare /quests comes to have no filter.
std::string join(const std::vector<std::string>& words, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < words.size(); ++i) {
        if (i > from) out += ' ';
        out += words[i];
    }
    return out;
}

std::string title_of(const QuestListEntry& quest) {
    return quest.name.empty() ? "(untitled " + quest.kind + ")" : quest.name;
}

std::string not_a_quest_number(std::string_view argument, std::size_t count) {
    return "\"" + std::string(argument) + "\" is not a quest number; /quests lists them, 1 to " +
           std::to_string(count) + ".";
}

// An answer with no Lua and no reason: nothing is to be run in the game.
ConsoleAnswer text_only(std::string text) { return ConsoleAnswer{std::move(text), std::nullopt, {}}; }

std::string number_piece(std::size_t number) {
    char buffer[32];
    // Pads to two digits so short lists line up: "[ 7] " and "[12] ". A 64-bit number has at most
    // 20 digits, which fit the buffer with the brackets, the space and the terminator.
    std::snprintf(buffer, sizeof buffer, "[%2zu] ", number);
    return buffer;
}

}  // namespace

// Keeps the address of the database, which must outlive the console. The quest list is read once
// here, so the numbers shown stay valid for later commands.
QuestConsole::QuestConsole(const PersonaDb& database) : db(&database), quests(database.quest_list()) {}

// Even an empty set makes the state known: quests are then listed as on, where before they had no
// mark.
void QuestConsole::set_off(std::set<std::string> ids) { off = std::move(ids); }

// An unknown state counts as not off, so callers that care about the difference test
// off.has_value() as well.
bool QuestConsole::is_off(std::string_view quest_id) const {
    return off.has_value() && off->count(std::string(quest_id)) > 0;
}

// Runs of white space count as one break and those at the ends yield no word, so " /goto  3 "
// gives "/goto" and "3" and no word is empty. The casts matter because isspace is undefined for
// negative char values.
std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
        const std::size_t start = at;
        while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at]))) ++at;
        if (at > start) words.emplace_back(line.substr(start, at - start));
    }
    return words;
}

// The first character that is not white space decides, so "  /q" is a command and a blank line is
// not.
bool is_console_command(std::string_view line) {
    for (char ch : line) {
        if (std::isspace(static_cast<unsigned char>(ch))) continue;
        return ch == '/';
    }
    return false;
}

std::string name_with_trade(std::string_view name, std::string_view trade) {
    std::string out(name);
    if (!trade.empty()) {
        out += " (";
        out += trade;
        out += ')';
    }
    return out;
}

std::string quest_help_text() {
    return "commands:\n"
           "  /quests [word]        the quests dealt, numbered; with a word, only the rows that "
           "mention it\n"
           "  /goto N               put Zezaz beside the giver of quest N (the game must be in "
           "-devmode)\n"
           "  /goto N target        ... beside the other party instead: the holder, the one to be "
           "seen\n"
           "  /enable N|word|all    turn quest N on: N is /quests' number, a word is part of a "
           "title;\n"
           "                        the rest of its story (the quests linked to it) goes with it\n"
           "  /disable N|word|all   turn it off: its giver does not offer it and has no marker for "
           "it\n"
           "  /help                 this\n"
           "  /quit                 stop the app (here only)\n"
           "the first five work at the game's own console (~) too, once a save is loaded;\n"
           "anything else typed here is what Zezaz says to whoever he is talking to.";
}

// Gathers every quest linked to the given one, directly or through others, in both directions. The
// work list is also the queue: it grows while the loop walks it. If the second quest follows the
// first and the third follows the second, starting from any of them gives positions 0, 1 and 2. A
// position out of range gives an empty list.
std::vector<std::size_t> story_of(const QuestConsole& console, std::size_t position) {
    const auto& quests = console.quests;
    if (position >= quests.size()) return {};
    // Marks quests as they are queued, so none is added twice and a ring of links still ends.
    std::vector<bool> seen(quests.size(), false);
    std::vector<std::size_t> work{position};
    seen[position] = true;
    for (std::size_t next = 0; next < work.size(); ++next) {
        const QuestListEntry& current = quests[work[next]];
        for (std::size_t other = 0; other < quests.size(); ++other) {
            if (seen[other]) continue;
            const QuestListEntry& candidate = quests[other];
            // An empty after_quest_id means no link; without this test it would match a quest
            // whose own id is empty.
            const bool follows =
                !current.after_quest_id.empty() && current.after_quest_id == candidate.quest_id;
            const bool followed =
                !candidate.after_quest_id.empty() && candidate.after_quest_id == current.quest_id;
            if (follows || followed) {
                seen[other] = true;
                work.push_back(other);
            }
        }
    }
    // Quests are found in order of their links, so they are put back into list order for the
    // caller.
    std::sort(work.begin(), work.end());
    return work;
}

std::string quest_list_text(const QuestConsole& console, std::string_view filter) {
    const auto& quests = console.quests;
    if (quests.empty()) return "the database has no quests dealt.";
    const std::string wanted = lowercase(filter);
    std::string group;
    std::string header;
    std::string out;
    std::size_t shown = 0;

    for (std::size_t i = 0; i < quests.size(); ++i) {
        const QuestListEntry& quest = quests[i];
        // Two spaces for each level, so depth 2 gives four. A negative depth is held at 0, because
        // the cast would turn it into a huge length.
        std::string rest(2 * static_cast<std::size_t>(std::max(0, quest.depth)), ' ');
        rest += title_of(quest);
        rest += " -- " + quest.kind;
        if (!quest.item_name.empty()) {
            rest += " (" + quest.item_name + ")";
        } else if (quest.kind == "deliver") {
            rest += " (word)";
        }
        rest += "; ";
        if (quest.depth >= 1) {
            const auto before = std::find_if(quests.begin(), quests.end(), [&](const auto& q) {
                return q.quest_id == quest.after_quest_id;
            });
            if (before != quests.end()) {
                // The distance from the start counts from 0, so one is added to match the number
                // the list shows for that quest.
                rest += "after " + std::to_string(before - quests.begin() + 1) + "; ";
            }
        }
        rest += name_with_trade(quest.giver_name, quest.giver_trade);
        if (!quest.target_soul.empty() && !quest.target_name.empty()) {
            rest += " -> " + name_with_trade(quest.target_name, quest.target_trade);
        }
        rest += "  " + quest.quest_id;
        const std::string number = number_piece(i + 1);

        // Follow-up quests keep the settlement of the last quest at depth 0, so the list must put
        // the start of a story before the rest of it. This runs before the filter, so the group is
        // right even when that first row is not shown.
        if (quest.depth == 0) {
            group = quest.giver_settlement.empty() ? "(no settlement)" : quest.giver_settlement;
        }
        // The number is part of the searched text, so "12" finds row [12] as well as names or ids
        // with 12 in them. A settlement's name brings up its whole group. The on or off mark is
        // added later and cannot be searched for.
        const bool matches = wanted.empty() ||
                             lowercase(number + rest).find(wanted) != std::string::npos ||
                             lowercase(group).find(wanted) != std::string::npos;
        if (!matches) continue;

        // The heading is written with the first matching row of its group, so a group with no
        // match leaves no bare heading.
        if (group != header) {
            if (!out.empty()) out += '\n';
            out += group + '\n';
            header = group;
        }
        out += "  " + number;
        if (console.is_off(quest.quest_id)) {
            // Both marks are four characters wide to keep the titles aligned.
            out += "off ";
        } else if (console.off.has_value()) {
            out += "on  ";
        }
        out += rest + '\n';
        ++shown;
    }

    if (shown == 0) return "no quest mentions \"" + std::string(filter) + "\".";
    out += std::to_string(shown) + " of " + std::to_string(quests.size()) + " quests";
    if (console.off.has_value()) {
        // Counts over the whole list, not just the rows the filter let through.
        const auto on = std::count_if(quests.begin(), quests.end(), [&](const auto& q) {
            return !console.is_off(q.quest_id);
        });
        out += ", " + std::to_string(on) + " on";
    }
    out += ". /goto N puts Zezaz beside N's giver; /goto N target, beside the other party.";
    if (console.off.has_value()) {
        out += "\n/enable N or /disable N turns a quest, and the story it belongs to, on or off.";
    }
    return out;
}

// Takes one or more numbers, the word "all", or part of a title, widens the choice to whole
// stories, and drops quests already in the wanted state when that state is known. What remains
// goes into one Lua call.
ConsoleAnswer quest_switch_lua(QuestConsole& console, const std::vector<std::string>& words,
                               bool on) {
    const std::string name = on ? "/enable" : "/disable";
    const std::string state = on ? "on" : "off";
    const auto& quests = console.quests;
    if (words.size() < 2) {
        return text_only("which? " + name + " N (a number off /quests), " + name +
                         " and a word of the title, or " + name + " all.");
    }

    std::vector<std::size_t> chosen;
    // Every word must be digits for the number form, so "/enable 3 5" means two quests while
    // "/enable 3 wolves" looks for a title with "3 wolves" in it.
    const bool numbers = std::all_of(words.begin() + 1, words.end(), [](const std::string& w) {
        return std::all_of(w.begin(), w.end(),
                           [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); });
    });
    // Holds just when "all" stands alone; "/enable all souls" is a title search.
    if (words.size() == 2 && lowercase(words[1]) == "all") {
        for (std::size_t i = 0; i < quests.size(); ++i) chosen.push_back(i);
    } else if (numbers) {
        for (std::size_t w = 1; w < words.size(); ++w) {
            // All digits, so only the range can be wrong; a number too long for
            // a long is out of range as well.
            errno = 0;
            const unsigned long long number = std::strtoull(words[w].c_str(), nullptr, 10);
            if (errno == ERANGE || number < 1 || number > quests.size()) {
                // One bad number refuses the whole command, before anything has been switched.
                return text_only(not_a_quest_number(words[w], quests.size()));
            }
            chosen.push_back(static_cast<std::size_t>(number - 1));
        }
    } else {
        const std::string phrase = join(words, 1);
        const std::string wanted = lowercase(phrase);
        for (std::size_t i = 0; i < quests.size(); ++i) {
            // Searches the stored title, so an untitled quest can be reached by number or "all"
            // but not by the placeholder the list shows.
            if (lowercase(quests[i].name).find(wanted) != std::string::npos) chosen.push_back(i);
        }
        if (chosen.empty()) {
            return text_only("no quest has \"" + phrase + "\" in its title; /quests lists them.");
        }
    }

    // An ordered set, so two choices from one story count its quests once, and the summary and the
    // Lua keep the list's order.
    std::set<std::size_t> touched;
    for (std::size_t position : chosen) {
        for (std::size_t member : story_of(console, position)) touched.insert(member);
    }

    std::vector<std::size_t> changes;
    std::string summary;
    for (std::size_t position : touched) {
        const QuestListEntry& quest = quests[position];
        // Skips what is already as asked: when turning on, a quest that is not off; when turning
        // off, one that is. With the state unknown nothing is skipped, and the mod's own count
        // tells how many changed.
        if (console.off.has_value() && console.is_off(quest.quest_id) != on) continue;
        if (!changes.empty()) summary += ", ";
        summary += "[" + std::to_string(position + 1) + "] " + title_of(quest);
        changes.push_back(position);
    }

    if (changes.empty()) {
        return text_only(std::to_string(touched.size()) +
                         (touched.size() == 1 ? " quest is" : " quests are") + " already " +
                         state + ".");
    }

    const std::size_t k = changes.size();
    std::string lua = "local n = Ostrevane.QuestSwitch({";
    for (std::size_t i = 0; i < k; ++i) {
        lua += i == 0 ? " " : ", ";
        lua += lua_quote(quests[changes[i]].quest_id);
    }
    lua += " }, ";
    lua += on ? "true" : "false";
    // The snippet returns a sentence with the number QuestSwitch gave back, which may differ from
    // the number asked for here.
    lua += ")\nreturn \"quests " + state + ": \" .. tostring(n) .. \" changed\"";

    std::string text = "turning " + state + " " + std::to_string(k) +
                       (k == 1 ? " quest: " : " quests: ") + summary;
    // Explains why more changed than was named: "/disable 3" on a story of three touches 3 quests
    // for 1 chosen.
    if (touched.size() > chosen.size() && k > 1) text += " (a story goes as a whole)";

    // Updated as the answer is built, so the next /quests shows the new marks and repeating the
    // command reports no change. An unknown state stays unknown, since these few quests would not
    // make a full set.
    if (console.off.has_value()) {
        for (std::size_t position : changes) {
            if (on) {
                console.off->erase(quests[position].quest_id);
            } else {
                console.off->insert(quests[position].quest_id);
            }
        }
    }
    return ConsoleAnswer{std::move(text), std::move(lua), "quests " + state + ", " + std::to_string(k)};
}

std::string teleport_lua(std::string_view soul_name, std::string_view display_name,
                         const std::vector<RoutineSpot>& spots) {
    std::string lua = "return Ostrevane.Teleport(" + lua_quote(soul_name) + ", " +
                      lua_quote(display_name) + ", {";
    for (std::size_t i = 0; i < spots.size(); ++i) {
        const RoutineSpot& spot = spots[i];
        // Measured first: "%.2f" of a large coordinate runs to hundreds of
        // digits, and a cut entry would end the Lua mid-table.
        const char* format = "%s{ %d, %d, %.2f, %.2f, %.2f }";
        const char* lead = i == 0 ? " " : ", ";
        const int start = static_cast<int>(spot.start_min);
        const int end = static_cast<int>(spot.end_min);
        // Lua has no literal for inf or nan; such a spot is of no use anyway.
        auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
        const double x = finite(spot.x), y = finite(spot.y), z = finite(spot.z);
        // With no buffer and size 0, snprintf just returns the length it needs. The second call
        // then fills a string one longer, for the terminator, which the resize drops again. A spot
        // from 480 to 720 at 1.5, -2, 0 becomes "{ 480, 720, 1.50, -2.00, 0.00 }".
        const int length = std::snprintf(nullptr, 0, format, lead, start, end, x, y, z);
        if (length <= 0) continue;
        std::string entry(static_cast<std::size_t>(length) + 1, '\0');
        std::snprintf(entry.data(), entry.size(), format, lead, start, end, x, y, z);
        entry.resize(static_cast<std::size_t>(length));
        lua += entry;
    }
    lua += spots.empty() ? "})" : " })";
    return lua;
}

// Checks the number and the party before anything is looked up, so a mistyped command gets an
// explanation and no Lua.
ConsoleAnswer goto_lua(QuestConsole& console, const std::vector<std::string>& words) {
    const auto& quests = console.quests;
    if (words.size() < 2) return text_only("which one? /goto N, with N off /quests.");

    const std::string& argument = words[1];
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(argument.c_str(), &end, 10);
    // The whole word must be a number, so "3x" fails on the leftover x. Testing for less than 1
    // comes before the cast to unsigned, where -1 would turn into a huge value.
    if (end == argument.c_str() || *end != '\0' || errno == ERANGE || number < 1 ||
        static_cast<unsigned long>(number) > quests.size()) {
        return text_only(not_a_quest_number(argument, quests.size()));
    }

    bool other_party = false;
    // Without a third word the giver is meant; an unknown one is refused instead of being taken
    // for the giver.
    if (words.size() >= 3) {
        const std::string party = lowercase(words[2]);
        if (party == "target" || party == "holder" || party == "t") {
            other_party = true;
        } else if (party != "giver" && party != "g") {
            return text_only("\"" + words[2] +
                             "\"? /goto N goes to the giver, /goto N target to the other party.");
        }
    }

    const QuestListEntry& quest = quests[static_cast<std::size_t>(number - 1)];
    // Some quests have no second person, and without this check the teleport would be built for an
    // empty name.
    if (other_party && quest.target_soul.empty()) {
        return text_only(quest.name + " has no other party: a " + quest.kind +
                         " is between Zezaz and " + quest.giver_name + " alone.");
    }
    const std::string& soul = other_party ? quest.target_soul : quest.giver_soul;
    const std::string& display = other_party ? quest.target_name : quest.giver_name;
    const std::string& trade = other_party ? quest.target_trade : quest.giver_trade;
    // No database gives the same result as no spots: the Lua is still sent, with an empty table,
    // and the text says so.
    const std::vector<RoutineSpot> spots =
        console.db != nullptr ? console.db->routine_spots(soul) : std::vector<RoutineSpot>{};

    std::string why = "to " + name_with_trade(display, trade) + ", " +
                      (other_party ? "the other party of " : "giver of ") +
                      std::to_string(number) + " " + quest.name + " (" + soul + ")";
    std::string text = "going " + why;
    if (spots.empty()) {
        text += "; no routine spots on file, so only if the game has them loaded";
    } else {
        text += "; " + std::to_string(spots.size()) + " routine spots to fall back on";
    }
    return ConsoleAnswer{std::move(text), teleport_lua(soul, display, spots), std::move(why)};
}

ConsoleAnswer quest_command(QuestConsole& console, std::string_view line) {
    const std::vector<std::string> words = split_words(line);
    if (words.empty()) return text_only(quest_help_text());
    // Lowercased for the comparison alone, so "/GOTO 3" works while the arguments keep the case
    // they were typed in.
    const std::string command = lowercase(words[0]);
    if (command == "/quests" || command == "/q" || command == "/list") {
        return text_only(quest_list_text(console, join(words, 1)));
    }
    if (command == "/goto" || command == "/go" || command == "/g") return goto_lua(console, words);
    if (command == "/enable" || command == "/on") return quest_switch_lua(console, words, true);
    if (command == "/disable" || command == "/off") return quest_switch_lua(console, words, false);
    if (command == "/help" || command == "/?") return text_only(quest_help_text());
    return text_only("\"" + words[0] + "\" is not a command.\n" + quest_help_text());
}

std::string console_lua(const ConsoleAnswer& answer) {
    std::string out;
    std::size_t at = 0;
    const std::string& text = answer.text;
    // Each line of the text becomes its own Log call and blank ones are dropped. The end of the
    // text counts as a line end, so the last line needs no line feed, and an empty text yields no
    // call.
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) out += "Ostrevane.Log(" + lua_quote(std::string_view(text).substr(at, end - at)) + ")\n";
        at = end + 1;
    }
    if (answer.lua.has_value()) {
        // The answer's Lua ends in its own return, which must be the last statement of a block.
        // Wrapping it in a function lets the lines below still run and use what it returned.
        out += "local said = (function()\n" + *answer.lua + "\nend)()\n";
        // Guarded by pcall, so a failure to show the notice does not keep the result from being
        // returned.
        out += "pcall(function() Game.SendInfoText(tostring(said), true, nil, 5) end)\n";
        out += "return said\n";
    } else {
        // Help, lists and refusals carry no reason, so the console gets "answered" for them.
        out += "return " + lua_quote(answer.why.empty() ? std::string("answered") : answer.why) + "\n";
    }
    return out;
}

}  // namespace ostrevane
