/*
 * Reads the "BRIDGE state", "BRIDGE memory" and "BRIDGE known" lines and builds a soul's record
 * and quest lookups from them. Each parser first cuts the payload out of the line with payload_of,
 * then splits it into words or key=value pairs. The pieces are views into the line, so whatever a
 * result keeps is copied into strings. soul_record_from_text feeds a whole text through the three
 * parsers and needs the state line before the soul's other lines; quest_states_of then turns the
 * finished record into maps by quest id.
 */
#include "app/game/save_records.h"

#include "app/game/text_util.h"

namespace ostrevane {

namespace {

// The first pair with the key wins. A missing key and an empty value both give an empty view, so
// has_key is needed to tell them apart.
std::string_view value_of(const SplitPairs& split, std::string_view key) {
    for (const auto& [k, v] : split.pairs)
        if (k == key) return v;
    return {};
}

bool has_key(const SplitPairs& split, std::string_view key) {
    for (const auto& pair : split.pairs)
        if (pair.first == key) return true;
    return false;
}

// The payload from "npc=" on, less one trailing carriage return; nothing when
// the keyword is absent.
std::optional<std::string_view> payload_of(std::string_view line, std::string_view keyword) {
    if (line.size() < keyword.size()) return std::nullopt;
    const std::size_t at = line.find(keyword);
    if (at == std::string_view::npos) return std::nullopt;
    // The keywords passed in end with "npc=", and stepping back 4 bytes keeps it as the payload's
    // first pair. "BRIDGE state npc=" has 17 bytes, so when found at 0 the payload starts at 13.
    std::string_view payload = line.substr(at + keyword.size() - 4);  // from "npc="
    if (!payload.empty() && payload.back() == '\r') payload.remove_suffix(1);
    return payload;
}

// Calls visit for the non-empty pieces in order, so "a,,b" gives "a" and "b" and an empty text
// gives nothing. After the last piece start becomes size + 1, which ends the loop.
template <typename Visit>
void for_each_piece(std::string_view text, char separator, Visit visit) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) visit(text.substr(start, end - start));
        start = end + 1;
    }
}

// Reads one "ID:STATE[LETTERS][/HOW][~NUMBER]" piece. "mill:dab/truth~12.5" gives the state
// "done", the letters "ab", the how "truth" and the stamp 12.5. A piece without an id or with an
// unknown state letter adds nothing to the record; a part that is absent or empty gets no entry in
// its list.
void read_quest_piece(std::string_view piece, SoulRecord& record) {
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == piece.size()) return;
    const std::string id(piece.substr(0, colon));
    const char state = piece[colon + 1];
    std::string word;
    if (state == 'd') word = "done";
    else if (state == 'h') word = "handed";
    else if (state == 'a') word = "accepted";
    else return;
    record.quest_states.emplace_back(id, word);

    // The parts are cut off from the right. Taking the slash before the tilde would leave
    // "truth~12.5" as the how.
    std::string_view rest = piece.substr(colon + 2);
    const std::size_t tilde = rest.find('~');
    if (tilde != std::string_view::npos) {
        // A stamp that is present but unreadable is stored as 0.0, unlike a missing one, which
        // leaves no entry.
        const std::string_view number = rest.substr(tilde + 1);
        if (!number.empty())
            record.quest_stamps.emplace_back(id, game_text::read_number_prefix(number).value_or(0.0));
        rest = rest.substr(0, tilde);
    }
    const std::size_t slash = rest.find('/');
    if (slash != std::string_view::npos) {
        const std::string_view how = rest.substr(slash + 1);
        if (!how.empty()) record.quest_hows.emplace_back(id, std::string(how));
        rest = rest.substr(0, slash);
    }
    if (!rest.empty()) record.quest_letters.emplace_back(id, std::string(rest));
}

}  // namespace

// Splits on blanks and then at the first "=", so "a=b=c" is the key "a" with the value "b=c". A
// word without "=" becomes a key with an empty value. An empty stop turns the stop key off, and
// the whole payload is split.
SplitPairs split_pairs(std::string_view payload, std::string_view stop) {
    SplitPairs out;
    std::size_t i = 0;
    while (i < payload.size()) {
        while (i < payload.size() && payload[i] == ' ') ++i;
        if (i >= payload.size()) break;
        const std::string_view rest = payload.substr(i);
        // The stop key is tested where a word starts, so "s=" does not match inside "has=1". The
        // tail keeps its blanks and "=" signs, which lets free text stand last on a line.
        if (!stop.empty() && rest.substr(0, stop.size()) == stop) {
            out.tail = rest.substr(stop.size());
            break;
        }
        std::size_t end = payload.find(' ', i);
        if (end == std::string_view::npos) end = payload.size();
        const std::string_view token = payload.substr(i, end - i);
        const std::size_t eq = token.find('=');
        if (eq == std::string_view::npos)
            out.pairs.emplace_back(token, token.substr(token.size()));
        else
            out.pairs.emplace_back(token.substr(0, eq), token.substr(eq + 1));
        i = end;
    }
    return out;
}

double read_double(std::string_view value) {
    if (value.empty() || value == "nil") return -1.0;
    return game_text::read_number_prefix(value).value_or(-1.0);
}

int32_t read_int(std::string_view value) {
    return game_text::read_digits_prefix(value).value_or(0);
}

// Undoes the escapes for backslash, line feed, carriage return and "I" in one pass from left to
// right. Two backslashes followed by "n" therefore give a backslash and an "n", not a line break.
// Before any other character, or at the end, a backslash stays as it is.
std::string unescape_text(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[i + 1];
            if (next == '\\' || next == 'n' || next == 'r' || next == 'I') {
                out.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next);
                ++i;
                continue;
            }
        }
        out.push_back(value[i]);
    }
    return out;
}

std::optional<SoulRecord> parse_state_line(std::string_view line) {
    const auto payload = payload_of(line, "BRIDGE state npc=");
    if (!payload) return std::nullopt;
    const SplitPairs split = split_pairs(*payload, {});
    SoulRecord record;
    record.npc = std::string(value_of(split, "npc"));
    if (record.npc.empty()) return std::nullopt;
    record.met = read_int(value_of(split, "met"));
    record.rev = read_int(value_of(split, "rev"));
    record.entries = read_int(value_of(split, "entries"));
    record.first = read_double(value_of(split, "first"));
    record.last = read_double(value_of(split, "last"));
    record.quest = std::string(value_of(split, "quest"));
    // The three flags speak of the named quest, so without one they keep their false defaults. Any
    // value but the exact word "true" counts as false.
    if (!record.quest.empty()) {
        record.facts.accepted = value_of(split, "accepted") == "true";
        record.facts.handed = value_of(split, "handed") == "true";
        record.facts.done = value_of(split, "done") == "true";
    }
    for_each_piece(value_of(split, "quests"), ',',
                   [&](std::string_view piece) { read_quest_piece(piece, record); });
    for_each_piece(value_of(split, "off"), ',',
                   [&](std::string_view piece) { record.off.emplace_back(piece); });
    // "stat:trust=0.5" is stored as ("trust", 0.5); a "nil" value is stored as -1.0.
    for (const auto& [key, value] : split.pairs)
        if (key.size() >= 5 && key.substr(0, 5) == "stat:")
            record.stats.emplace_back(std::string(key.substr(5)), read_double(value));
    return record;
}

std::optional<MemoryEntry> parse_memory_line(std::string_view line) {
    const auto payload = payload_of(line, "BRIDGE memory npc=");
    if (!payload) return std::nullopt;
    // Stopping at "s=" keeps words of the remembered text, such as "end" or "1/2", from being
    // taken for fields.
    const SplitPairs split = split_pairs(*payload, "s=");
    MemoryEntry entry;
    entry.npc = std::string(value_of(split, "npc"));
    if (entry.npc.empty()) return std::nullopt;
    // The closing line is accepted before the kind is checked, since it needs none.
    if (has_key(split, "end")) {
        entry.end = true;
        return entry;
    }
    // The keys are views into the payload, so the byte behind a key tells whether "=" followed it.
    // A key that ends the payload has no such byte to read, hence the comparison with payload_end
    // first. The bare word "1/2" gives index 1 and count 2, while "a/b=c" is passed over.
    const char* payload_end = payload->data() + payload->size();
    for (const auto& [key, value] : split.pairs) {
        // Only a token without "=" is the slash token.
        const char* after = key.data() + key.size();
        const bool bare = after >= payload_end || *after != '=';
        const std::size_t slash = key.find('/');
        if (!bare || slash == std::string_view::npos) continue;
        entry.index = read_int(key.substr(0, slash));
        entry.count = read_int(key.substr(slash + 1));
    }
    entry.kind = std::string(value_of(split, "k"));
    entry.time = read_double(value_of(split, "t"));
    entry.text = unescape_text(split.tail);
    if (entry.kind.empty()) return std::nullopt;
    return entry;
}

std::optional<KnownEntry> parse_known_line(std::string_view line) {
    const auto payload = payload_of(line, "BRIDGE known npc=");
    if (!payload) return std::nullopt;
    // The first word after "npc=" is the soul, every further word a key;
    // runs of blanks make no empty words.
    KnownEntry entry;
    bool first = true;
    for_each_piece(payload->substr(4), ' ', [&](std::string_view piece) {
        if (first) entry.npc = std::string(piece);
        else entry.keys.emplace_back(piece);
        first = false;
    });
    if (entry.npc.empty()) return std::nullopt;
    return entry;
}

SoulRecord soul_record_from_text(std::string_view text) {
    // The npc is empty until a state line is read, and the parsers never return an empty one.
    // Memory and known lines ahead of the first state line are therefore skipped like those of
    // another soul.
    SoulRecord record;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (auto state = parse_state_line(line)) {
            // Replacing the whole record also drops the notes and known keys gathered so far.
            record = std::move(*state);
        } else if (auto memory = parse_memory_line(line)) {
            if (memory->npc != record.npc) continue;
            if (memory->end)
                record.memory_complete = true;
            else
                record.notes.push_back({memory->kind, memory->time, memory->text});
        } else if (auto known = parse_known_line(line)) {
            if (known->npc != record.npc) continue;
            for (std::string& key : known->keys) record.known.push_back(std::move(key));
        }
    }
    return record;
}

QuestStates quest_states_of(const SoulRecord& record) {
    QuestStates out;
    out.met = record.met;
    for (const auto& [id, word] : record.quest_states) out.states[id] = word;
    for (const auto& [id, letters] : record.quest_letters) out.letters[id] = letters;
    for (const auto& [id, how] : record.quest_hows) out.hows[id] = how;
    for (const auto& [id, stamp] : record.quest_stamps) out.stamps[id] = stamp;
    for (const std::string& id : record.off) out.off.insert(id);
    // The facts of the record's own quest override its entry from the list, the furthest stage
    // first: done, then handed, then accepted. With none of them set the listed state stands.
    if (!record.quest.empty()) {
        const QuestFacts& f = record.facts;
        if (f.done) out.states[record.quest] = "done";
        else if (f.handed) out.states[record.quest] = "handed";
        else if (f.accepted) out.states[record.quest] = "accepted";
    }
    for (const auto& [name, value] : record.stats)
        if (name == "trust") out.trust = value;
    return out;
}

}  // namespace ostrevane
