/*
 * Numbers and writes the turn and hook files through which the conversation reaches the game. For
 * turns and for hooks alike it keeps two counters, what the game has used and what was written,
 * and the next number comes from the higher. What must go ahead of the words gathers in next_
 * until a turn takes it; compose_turn reads it without clearing it, and the writers empty it after
 * a successful write, so a failed turn leaves its commands and records for the next attempt.
 * Reports from the game raise the counters and remove the used files.
 */
#include "app/conversation/mod_channel.h"

#include <algorithm>

#include "app/common/clock.h"
#include "app/common/text.h"
#include "app/game/game_files.h"
#include "app/souls/quest_rules.h"

namespace ostrevane {

ModChannel::ModChannel(GameFiles* files, Log log) : files_(files), log_(std::move(log)) {}

int32_t ModChannel::next_turn() const { return std::max(turn_played_, turn_written_) + 1; }
int32_t ModChannel::next_hook() const { return std::max(hook_ran_, hook_written_) + 1; }

// Raises both counters and lowers neither: with 4 played and 6 written, joining at 5 gives 5 and
// 6, and the next turn is still 7. Zero or less changes nothing and logs nothing.
void ModChannel::join_turns(int32_t played) {
    if (played <= 0) return;
    turn_played_ = std::max(turn_played_, played);
    turn_written_ = std::max(turn_written_, played);
    log("joining a game that has played " + std::to_string(played) + " turns already; the next is " +
        std::to_string(next_turn()));
}

void ModChannel::join_hooks(int32_t ran) {
    if (ran <= 0) return;
    hook_ran_ = std::max(hook_ran_, ran);
    hook_written_ = std::max(hook_written_, ran);
    log("the game has run " + std::to_string(ran) + " hooks already; the next is " + std::to_string(next_hook()));
}

// The written count rises too, so a number the game has used is not handed out again. A late
// report of a lower number leaves the counters alone but still removes that turn's file.
void ModChannel::turn_played(int32_t n) {
    turn_played_ = std::max(turn_played_, n);
    turn_written_ = std::max(turn_written_, n);
    if (files_) files_->remove_turn(n);
}

void ModChannel::hook_ran(int32_t n) {
    hook_ran_ = std::max(hook_ran_, n);
    hook_written_ = std::max(hook_written_, n);
    if (files_) files_->remove_hook(n);
}

void ModChannel::restart() {
    // Done before the null check, so numbering starts over even when there is no folder to clear.
    turn_played_ = turn_written_ = hook_ran_ = hook_written_ = 0;
    if (!files_) return;
    files_->clear_stale(4096);
    // clear_stale took the heartbeat too; the mod must see one at once.
    files_->last_slot = -1;
    files_->beat(now_seconds());
}

void ModChannel::carry_quest_command(const std::string& quest_id, std::string command) {
    next_.quest_id = quest_id;
    next_.quest_commands.push_back(std::move(command));
}

std::size_t ModChannel::keep_only_folds() {
    std::vector<std::string> kept;
    for (std::string& record : next_.records)
        if (record.starts_with("@memory ")) kept.push_back(std::move(record));
    next_.records = std::move(kept);
    return next_.records.size();
}

void ModChannel::open_talk() {
    next_.quest_commands.clear();
    next_.closing = false;
}

// "@end" needs both the last turn and a closing talk, while "@voiced" goes on whichever turn asks
// for a trailer.
std::string ModChannel::trailer(bool last) const {
    std::string out;
    if (last && next_.closing) out += "@end ";
    if (voiced_) out += "@voiced ";
    return out;
}

std::string ModChannel::compose_turn(std::string_view text, bool may_close) {
    std::string out;
    for (const std::string& command : next_.quest_commands) out += quest_tag_line(next_.quest_id, command) + " ";
    for (const std::string& record : next_.records) out += record + " ";
    const bool rows = text.starts_with("@opt ") || text.starts_with("@rows ");
    // Rows leave before the trailer is added, so a menu turn carries commands and records but
    // neither "@end" nor "@voiced".
    if (rows) {
        out += text;
        return out;
    }
    out += trailer(may_close);
    if (text.starts_with("@more ")) {
        // The six characters of "@more " are cut off before the words are neutralised and put back
        // afterwards, so the marker itself stays intact.
        out += "@more " + turn_free_text(text.substr(6));
    } else {
        out += turn_free_text(text);
        if (next_.closing && may_close) closing_line = std::string(text);
    }
    return out;
}

void ModChannel::sent(int32_t last_turn) {
    turn_written_ = std::max(turn_written_, last_turn);
    next_.quest_commands.clear();
    next_.records.clear();
}

// Paragraphs take consecutive numbers: with 5 next, three paragraphs become turns 5, 6 and 7, and
// 5 and 6 begin with "@beat ". The first goes through compose_turn and so bears the commands and
// records; the later ones get just a trailer and their words.
bool ModChannel::write_paragraphs(std::string_view text) {
    const int32_t first = next_turn();
    const std::vector<std::string> paragraphs = split_paragraphs(text);
    int32_t last = first - 1;
    const std::size_t count = paragraphs.size();
    for (std::size_t i = 0; i < count; ++i) {
        const bool final = i + 1 == count;
        std::string file = final ? "" : "@beat ";
        if (i == 0) {
            // Neutralised first, so a paragraph that happens to begin like a
            // rows or partial record is still said as words.
            file += compose_turn(turn_free_text(paragraphs[i]), final);
        } else {
            file += trailer(final) + turn_free_text(paragraphs[i]);
            if (final && next_.closing) closing_line = turn_free_text(paragraphs[i]);
        }
        // On a failure sent() is not reached, so the counter and the carried parts stay as they
        // were and the next write starts at the same number.
        if (!files_ || !files_->write_turn(first + static_cast<int32_t>(i), file)) {
            last = 0;
            break;
        }
        last = first + static_cast<int32_t>(i);
    }
    if (last == 0) {
        log("turn " + std::to_string(first) + " could not be written");
        return false;
    }
    sent(last);
    return true;
}

bool ModChannel::write_reply(ReplyWriter& writer, std::string_view text) {
    if (writer.failed) return false;
    std::string file;
    for (const std::string& sentence : writer.lips) {
        const std::string squashed = squash(sentence);
        // The length is the byte count after squashing, so "Good day." becomes "@lip 9:Good day. "
        // and the sentence may hold spaces or colons without blurring where it ends.
        file += "@lip " + std::to_string(squashed.size()) + ":" + squashed + " ";
    }
    writer.lips.clear();
    file += compose_turn(text, true);
    if (files_ && files_->write_turn(writer.next, file)) {
        turn_written_ = writer.next;
        ++writer.next;
        // Cleared after the first write that succeeds, so later turns of the same reply do not
        // repeat the commands and records.
        next_.quest_commands.clear();
        next_.records.clear();
        writer.written = true;
        return true;
    }
    log("turn " + std::to_string(writer.next) + " could not be written");
    writer.failed = true;
    return false;
}

void ModChannel::write_rows(const std::vector<MenuOption>& rows, bool closed) {
    const int32_t n = next_turn();
    const std::string file = compose_turn(menu_rows_text(rows, closed), true);
    if (files_ && files_->write_turn(n, file)) {
        turn_written_ = n;
        next_.quest_commands.clear();
        next_.records.clear();
    } else {
        log("turn " + std::to_string(n) + " could not be written");
    }
}

bool ModChannel::write_rows_ahead(int32_t n, const std::vector<MenuOption>& rows) {
    return files_ && files_->write_turn(n, menu_rows_text(rows, false));
}

bool ModChannel::send_hook(std::string_view lua, std::string_view why) {
    const int32_t n = next_hook();
    if (!files_ || !files_->write_hook(n, lua)) {
        log("hook " + std::to_string(n) + " could not be written anywhere the mod looks");
        return false;
    }
    // Moved on only after the write, so a number that failed is used again by the next hook.
    hook_written_ = n;
    log("hook " + std::to_string(n) + " written, " + std::string(why) +
        "; the game runs it within a second or two");
    return true;
}

}  // namespace ostrevane
