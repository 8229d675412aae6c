#pragma once

// The Session's channel to the game's mod: the numbering of turn and hook
// files, what the next turn carries before its words (quest commands, save
// records, the "@end" of a closing talk), and the writing of each kind of
// turn through GameFiles.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/game/bridge.h"
#include "app/game/menu_rows.h"

namespace ostrevane {

class GameFiles;

// One reply's turns as they are written: partials, then the whole reply.
struct ReplyWriter {
    int32_t next = 0;               // the turn the next write takes
    std::vector<std::string> lips;  // sentences voiced since the last write
    bool failed = false;
    bool written = false;
};

class ModChannel {
public:
    using Log = std::function<void(std::string_view sentence)>;

    // files may be null: nothing is written, and every write fails. log may
    // be empty.
    ModChannel(GameFiles* files, Log log);

    void set_voiced(bool on) { voiced_ = on; }

    // The numbers the next turn and hook take: one past what the game has
    // played or run and what was written, whichever is higher.
    int32_t next_turn() const;
    int32_t next_hook() const;
    // The numbers a running game has used already.
    void join_turns(int32_t played);
    void join_hooks(int32_t ran);
    // The game played a turn or ran a hook: its file goes.
    void turn_played(int32_t n);
    void hook_ran(int32_t n);
    // The game restarted: numbers from one, the folder cleared, a heartbeat.
    void restart();

    // What the next turn carries: records said before its words.
    void carry(std::string record) { next_.records.push_back(std::move(record)); }
    void carry_quest_command(const std::string& quest_id, std::string command);
    const std::vector<std::string>& carried() const { return next_.records; }
    // The game's store takes the save: only the folded memories stay for
    // the next turn. Returns how many stayed.
    std::size_t keep_only_folds();

    // The talk ends with the last turn of the next reply ("@end").
    bool closing() const { return next_.closing; }
    void close_after_reply() { next_.closing = true; }

    // What the next turn carries, to put back when a turn was not written.
    struct Outgoing {
        std::string quest_id;
        std::vector<std::string> quest_commands;
        std::vector<std::string> records;
        bool closing = false;
    };
    Outgoing outgoing() const { return next_; }
    void restore(Outgoing outgoing) { next_ = std::move(outgoing); }
    // A new talk: nothing carried over from the last one but the records.
    void open_talk();

    // The text of the closing turn, once written; empty before, and after
    // the voice has said it.
    std::string closing_line;

    // Each paragraph a turn of its own, "@beat" on all but the last; false
    // (and a log line) when a turn could not be written.
    bool write_paragraphs(std::string_view text);
    // One turn of a reply: a partial ("@more " and the text so far) or the
    // whole; the lips voiced since the last write go in front.
    bool write_reply(ReplyWriter& writer, std::string_view text);
    void write_rows(const std::vector<MenuOption>& rows, bool closed);
    // The rows a talk will open with, written ahead into turn n; nothing is
    // carried and no number is taken.
    bool write_rows_ahead(int32_t n, const std::vector<MenuOption>& rows);
    // Writes one hook file; false when no folder took it.
    bool send_hook(std::string_view lua, std::string_view why);

private:
    void log(const std::string& sentence) const {
        if (log_) log_(sentence);
    }
    std::string compose_turn(std::string_view text, bool may_close);
    std::string trailer(bool last) const;
    void sent(int32_t last_turn);

    GameFiles* files_;
    Log log_;
    bool voiced_ = false;
    int32_t turn_played_ = 0;
    int32_t turn_written_ = 0;
    int32_t hook_ran_ = 0;
    int32_t hook_written_ = 0;
    Outgoing next_;
};

}  // namespace ostrevane
