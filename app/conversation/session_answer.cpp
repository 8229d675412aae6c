// Answering one player line: checks and notes, the streamed reply with its
// partial turns and voiced sentences, the repeat check, and the record.

#include <chrono>
#include <deque>

#include "app/common/spoken_text.h"
#include "app/common/text.h"
#include "app/conversation/session.h"
#include "app/conversation/session_util.h"
#include "app/game/memory_text.h"
#include "app/souls/prompt.h"

namespace ostrevane {

namespace {

// The player skipped the reply while it streamed.
struct Cut {};

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The previous reply and its tails: the text after a sentence end and a
// blank run, each kept when 24 bytes or longer.
std::vector<std::string> tails_of(std::string_view previous) {
    std::vector<std::string> tails;
    if (previous.size() >= 24) tails.emplace_back(previous);
    for (std::size_t i = 0; i + 1 < previous.size(); ++i) {
        const char c = previous[i];
        if (c != '.' && c != '?' && c != '!') continue;
        std::size_t j = i + 1;
        while (j < previous.size() && kBlanks.find(previous[j]) != std::string_view::npos) ++j;
        if (j == i + 1 || j >= previous.size()) continue;
        if (previous.size() - j >= 24) tails.emplace_back(previous.substr(j));
    }
    return tails;
}

}  // namespace

void Session::answer(std::string_view line_view, bool record_said) {
    const std::string line(line_view);

    if (picked_key_.empty() && should_deflect(line)) {
        uint32_t h = static_cast<uint32_t>(history_.size());
        for (unsigned char c : soul_) h = h * 31u + c;
        log("the line asks after a people the bible keeps us off, so it is turned aside as written");
        if (say_written(line, deflection_replies[h % 4], record_said, "")) offer_rows();
        return;
    }

    bool help_offer = false;
    if (picked_key_.empty() && offers_help(line)) {
        help_offer = true;
        if (act_on_row("help")) picked_key_ = "help";
    }

    if (!picked_key_.empty() && answer_picked(line, record_said)) {
        picked_key_.clear();
        return;
    }

    // A letter row that the dictation does not take now (a stale one
    // included) is not a free line for the model.
    if (!picked_key_.empty() && parse_letter_key(picked_key_).part >= 1) {
        log("picked as " + picked_key_ + " out of its turn in the dictation, so nothing is said");
        picked_key_.clear();
        offer_rows();
        return;
    }

    const int32_t turn = next_turn();
    if (record_said && !line.empty()) pending_records_.push_back(said_line(line));

    std::string user = line;
    const std::string direction = judge(line);
    if (!direction.empty()) user += " " + direction;
    user += bracket_note(picked_key_);
    KnowledgeNote note;
    if (direction.empty() && (picked_key_.empty() || picked_key_ == "help")) {
        note = knowledge_notes(line, help_offer || picked_key_ == "help");
        if (!note.note.empty()) {
            user += " " + note.note;
            log("knowledge: " + note.why);
        }
    }
    if ((picked_key_ == "help" || picked_key_ == "about" || picked_key_ == "ask") && key_unused(picked_key_))
        spent_rows_.push_back(picked_key_);
    picked_key_.clear();

    std::vector<std::string> tails;
    if (!history_.empty() && history_.back().role == "assistant") tails = tails_of(history_.back().content);

    // Working state of this answer.
    std::string reply;
    bool decided = false;
    std::size_t cut = 0;
    std::size_t consumed = 0;
    std::size_t fed = 0;
    std::size_t last_end = 0;
    SentenceBuffer buffer(45);
    std::deque<std::pair<std::string, std::size_t>> spoken_queue;
    ReplyWriter writer;
    writer.next = turn;
    std::string last_partial;
    int64_t last_partial_at = 0;
    bool force = false;
    bool live = false;
    bool was_cut = false;
    Timing timing;

    auto repeat_check = [&] {
        if (decided) return;
        const std::size_t first = reply.find_first_not_of(kBlanks);
        if (first == std::string::npos) return;
        const std::string_view rest = std::string_view(reply).substr(first);
        for (const std::string& tail : tails)
            if (tail.size() > rest.size() && tail.starts_with(rest)) return;
        for (const std::string& tail : tails) {
            if (rest.starts_with(tail)) {
                cut = first + tail.size();
                decided = true;
                return;
            }
        }
        cut = 0;
        decided = true;
    };

    auto speak = [&](const std::string& sentence) {
        if (hooks_.reply) hooks_.reply(sentence);
        if (!(live && voiced_ && hooks_.say)) return;
        hooks_.say(sentence);
        writer.lips.push_back(sentence);
        const std::size_t at = buffer.all.find(sentence, last_end);
        const std::size_t end = at == std::string::npos ? buffer.all.size() : at + sentence.size();
        last_end = end;
        spoken_queue.emplace_back(squash(sentence), end);
        force = true;
    };

    auto feed = [&](bool final) {
        if (!decided || reply.size() <= std::max(cut, consumed)) return;
        const std::string_view rest = std::string_view(reply).substr(cut);
        const std::size_t usable = final ? rest.size() : trim_trailing_dashes(rest);
        if (cut + usable <= consumed) return;
        const std::string cleaned = clean_dashes(rest.substr(0, usable));
        if (cleaned.size() > fed)
            for (const std::string& sentence : buffer.push(std::string_view(cleaned).substr(fed))) speak(sentence);
        fed = std::max(fed, cleaned.size());
        consumed = cut + usable;
    };

    auto finished_step = [&] {
        if (!hooks_.finished_lines) return;
        for (const std::string& done : hooks_.finished_lines()) {
            if (!spoken_queue.empty() && squash(done) == spoken_queue.front().first)
                spoken_queue.pop_front();
            spoken(done);
        }
    };

    auto sink = [&](std::string_view piece) {
        reply += piece;
        repeat_check();
        feed(false);
        finished_step();
        if (writer.written && hooks_.skipped && hooks_.skipped(turn)) throw Cut{};
        const int64_t now = now_ns();
        if (now - last_partial_at < partial_interval_ms_ * 1000000 && !force) return;
        force = false;
        std::string_view partial = buffer.all;
        if (!spoken_queue.empty()) partial = partial.substr(0, spoken_queue.front().second);
        partial = trim(partial, kBlanks);
        if (!partial.empty() && partial != last_partial) {
            last_partial = std::string(partial);
            last_partial_at = now;
            write_reply_turn(writer, "@more " + last_partial);
        }
    };

    auto run = [&](const std::string& message, const Options& options) -> bool {
        for (auto it = guesses_.begin(); it != guesses_.end(); ++it) {
            if (!it->ready || it->message != message) continue;
            if (!it->row_text.empty())
                log("the reply to \"" + first_bytes(it->row_text, 40) + "\" was guessed ahead, and is said at once");
            reply += it->reply;
            repeat_check();
            feed(false);
            timing = it->timing;
            timing.guessed = true;
            guesses_.erase(it);
            ++guesses_taken_;
            return true;
        }
        try {
            last_partial_at = now_ns();
            live = true;
            timing = llm_.chat(make_messages(world_, persona_, history_, message), options, sink);
            return true;
        } catch (const Cut&) {
            was_cut = true;
            log("the player skipped the reply; it ends where it was on the screen");
            return true;
        } catch (const std::exception& e) {
            log(std::string("the model could not be reached: ") + e.what());
            return writer.written;
        }
    };

    if (!run(user, options_)) return;

    auto only_repeat = [&] {
        if (reply.find_first_not_of(kBlanks) == std::string::npos) return false;
        return !decided || reply.find_first_not_of(kBlanks, cut) == std::string::npos;
    };
    if (!was_cut && only_repeat()) {
        log("the model only repeated its last line; asking again");
        reply.clear();
        decided = false;
        cut = 0;
        consumed = 0;
        fed = 0;
        last_end = 0;
        buffer = SentenceBuffer(45);
        spoken_queue.clear();
        Options again = options_;
        again.temperature = std::min(again.temperature + 0.3, 1.5);
        if (!run(user + " [You have said your last line already. Do not say it again; answer them.]", again)) return;
        if (!was_cut && only_repeat()) {
            log("the model repeated its last line twice over, and it is said as it stands");
            cut = 0;
            decided = true;
            feed(false);
        }
    } else if (decided && cut > 0) {
        log("the reply opened by repeating the last line, which was dropped");
    }

    std::string final_reply;
    if (was_cut) {
        writer.lips.clear();
        final_reply = last_partial;
    } else {
        feed(true);
        if (auto rest = buffer.flush()) speak(*rest);
        finished_step();
        final_reply = std::string(trim(buffer.all, kBlanks));
    }
    if (final_reply.empty()) {
        log("the model said nothing");
        return;
    }
    // The model's words never pass for a rows or partial record: the turn
    // carries them neutralised, as the mod will show and ask to voice them.
    const std::string shown = turn_free_text(final_reply);
    write_reply_turn(writer, shown);
    if (!writer.written || writer.failed) return;

    voiced_reply_ = (live && voiced_ && hooks_.say) ? squash(shown) : std::string();
    if (!user.empty()) history_.push_back({"user", user});
    history_.push_back({"assistant", final_reply});
    if (hooks_.assistant_message) hooks_.assistant_message(history_.back());
    if (!was_cut && hooks_.timing) hooks_.timing(timing);
    add_note(note.item_id, final_reply);
    if (settled_persona_) {
        PersonaUpdate next = std::move(*settled_persona_);
        settled_persona_.reset();
        settle_errand(std::move(next));
    }
    offer_rows();
}

}  // namespace ostrevane
