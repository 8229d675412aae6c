#include "app/conversation/session.h"

#include "app/common/spoken_text.h"
#include "app/common/text.h"
#include "app/conversation/session_util.h"
#include "app/game/game_files.h"
#include "app/game/memory_text.h"

namespace ostrevane {

Session::Session(Llm& llm, GameFiles* files, Prefiller* prefiller, Options&& options, Clock clock)
    : llm_(llm), files_(files), prefiller_(prefiller), options_(std::move(options)), clock_(std::move(clock)) {}

void Session::log(std::string_view sentence) const {
    if (hooks_.log) hooks_.log(sentence);
}

void Session::add_note(std::string key, std::string reply) {
    recent_notes_.emplace_back(std::move(key), std::move(reply));
    while (recent_notes_.size() > 8) recent_notes_.erase(recent_notes_.begin());
}

// ---- turn files ------------------------------------------------------------

std::string Session::trailer(bool last) const {
    std::string out;
    if (last && closing_) out += "@end ";
    if (voiced_) out += "@voiced ";
    return out;
}

std::string Session::compose_turn(std::string_view text, bool may_close) {
    std::string out;
    for (const std::string& command : quest_records_) out += quest_tag_line(records_quest_, command) + " ";
    for (const std::string& record : pending_records_) out += record + " ";
    const bool rows = text.starts_with("@opt ") || text.starts_with("@rows ");
    if (rows) {
        out += text;
        return out;
    }
    out += trailer(may_close);
    if (text.starts_with("@more ")) {
        out += "@more " + turn_free_text(text.substr(6));
    } else {
        out += turn_free_text(text);
        if (closing_ && may_close) closing_line_ = std::string(text);
    }
    return out;
}

int32_t Session::write_paragraph_turns(int32_t first, std::string_view text) {
    const std::vector<std::string> paragraphs = split_paragraphs(text);
    if (paragraphs.empty()) return first - 1;
    const std::size_t count = paragraphs.size();
    for (std::size_t i = 0; i < count; ++i) {
        const bool last = i + 1 == count;
        std::string file = last ? "" : "@beat ";
        if (i == 0) {
            // Neutralised first, so a paragraph that happens to begin like a
            // rows or partial record is still said as words.
            file += compose_turn(turn_free_text(paragraphs[i]), last);
        } else {
            file += trailer(last) + turn_free_text(paragraphs[i]);
            if (last && closing_) closing_line_ = turn_free_text(paragraphs[i]);
        }
        if (!files_ || !files_->write_turn(first + static_cast<int32_t>(i), file)) return 0;
    }
    return first + static_cast<int32_t>(count) - 1;
}

void Session::note_heard(std::string_view text) {
    for (const std::string& id : souls_named_in(text, persona_.offer.people)) {
        if (contains(heard_of_, id)) continue;
        heard_of_.push_back(id);
        if (!contains(record_.known, id)) pending_records_.push_back("@heard " + turn_free_text(id));
    }
}

void Session::say_greeting() {
    const std::string greeting = persona_.greeting;
    note_heard(greeting);
    const int32_t first = next_turn();
    const int32_t last = write_paragraph_turns(first, greeting);
    if (last == 0) {
        log("turn " + std::to_string(first) + " could not be written");
        return;
    }
    turn_written_ = std::max(turn_written_, last);
    quest_records_.clear();
    pending_records_.clear();
    if (hooks_.make_ahead && greeting_usable(persona_))
        for (const std::string& paragraph : split_paragraphs(greeting))
            hooks_.make_ahead(paragraph, persona_.voice);
    if (hooks_.reply) hooks_.reply(greeting);
    history_.push_back({"assistant", greeting});
    if (hooks_.assistant_message) hooks_.assistant_message(history_.back());
    add_note("", greeting);
    offer_rows();
}

bool Session::say_written(std::string_view line, std::string_view reply, bool record_said,
                          std::string_view user_message) {
    if (record_said && !line.empty()) pending_records_.push_back(said_line(line));
    note_heard(reply);
    const int32_t first = next_turn();
    const int32_t last = write_paragraph_turns(first, reply);
    if (last == 0) {
        log("turn " + std::to_string(first) + " could not be written");
        return false;
    }
    turn_written_ = std::max(turn_written_, last);
    quest_records_.clear();
    pending_records_.clear();
    if (hooks_.reply) {
        SentenceBuffer buffer(45);
        for (const std::string& sentence : buffer.push(reply)) hooks_.reply(sentence);
        if (auto rest = buffer.flush()) hooks_.reply(*rest);
    }
    if (!user_message.empty()) history_.push_back({"user", std::string(user_message)});
    else if (!line.empty()) history_.push_back({"user", std::string(line)});
    history_.push_back({"assistant", std::string(reply)});
    if (hooks_.assistant_message) hooks_.assistant_message(history_.back());
    add_note("", std::string(reply));
    return true;
}

bool Session::write_reply_turn(ReplyWriter& writer, std::string_view text) {
    if (writer.failed) return false;
    note_heard(text.starts_with("@more ") ? text.substr(6) : text);
    std::string file;
    for (const std::string& sentence : writer.lips) {
        const std::string squashed = squash(sentence);
        file += "@lip " + std::to_string(squashed.size()) + ":" + squashed + " ";
    }
    writer.lips.clear();
    file += compose_turn(text, true);
    if (files_ && files_->write_turn(writer.next, file)) {
        turn_written_ = writer.next;
        ++writer.next;
        quest_records_.clear();
        pending_records_.clear();
        writer.written = true;
        return true;
    }
    log("turn " + std::to_string(writer.next) + " could not be written");
    writer.failed = true;
    return false;
}

void Session::write_rows_turn(bool closed) {
    const int32_t n = next_turn();
    const std::string file = compose_turn(menu_rows_text(rows_, closed), true);
    if (files_ && files_->write_turn(n, file)) {
        turn_written_ = n;
        quest_records_.clear();
        pending_records_.clear();
    } else {
        log("turn " + std::to_string(n) + " could not be written");
    }
}

bool Session::send_hook(std::string_view lua, std::string_view why) {
    const int32_t n = next_hook();
    if (!files_ || !files_->write_hook(n, lua)) {
        log("hook " + std::to_string(n) + " could not be written anywhere the mod looks");
        return false;
    }
    hook_written_ = n;
    log("hook " + std::to_string(n) + " written, " + std::string(why) +
        "; the game runs it within a second or two");
    return true;
}

}  // namespace ostrevane
