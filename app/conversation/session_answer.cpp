// Answering one player line: checks and notes, the streamed reply with its
// partial turns and voiced sentences, the repeat check, and the record.

#include <chrono>

#include "app/common/spoken_text.h"
#include "app/common/text.h"
#include "app/conversation/reply_stream.h"
#include "app/conversation/session.h"
#include "app/conversation/session_util.h"
#include "app/game/memory_text.h"
#include "app/souls/prompt.h"

namespace ostrevane {

// Tries the cheapest answer first: a written deflection, then a scripted row, then the model. The
// first two are skipped or entered by the menu pick, so every path that ends here must leave no
// stale pick for the next line.
void Session::answer(std::string_view line_view, bool record_said) {
    const std::string line(line_view);

    if (menu_.picked().empty() && should_deflect(line)) {
        // The choice is fixed by history length and soul, not random. With 2 messages and a soul
        // "ab", h goes 2, 159, 5027 and picks reply 3; at 4 messages it ends at 6949 and picks
        // reply 1, so a repeated question gets another wording.
        uint32_t h = static_cast<uint32_t>(talk_.history().size());
        for (unsigned char c : talk_.soul()) h = h * 31u + c;
        log("the line asks after a people the bible keeps us off, so it is turned aside as written");
        if (say_written(line, deflection_replies[h % 4], record_said, "")) offer_rows();
        return;
    }

    bool help_offer = false;
    // An offer typed freely is treated as the help row when that row has a scripted answer.
    // Otherwise help_offer stays set, so the model's message can still get the help notes.
    if (menu_.picked().empty() && offers_help(line)) {
        help_offer = true;
        if (act_on_row("help")) menu_.pick("help");
    }

    if (!menu_.picked().empty() && answer_picked(line, record_said)) {
        menu_.clear_pick();
        return;
    }

    // A letter row that the dictation does not take now (a stale one
    // included) is not a free line for the model.
    if (!menu_.picked().empty() && parse_letter_key(menu_.picked()).part >= 1) {
        log("picked as " + menu_.picked() + " out of its turn in the dictation, so nothing is said");
        menu_.clear_pick();
        offer_rows();
        return;
    }

    // The turn number is read before anything is written, because the partial turns and the final
    // one all go through a writer that starts from it.
    const int32_t turn = next_turn();
    if (record_said && !line.empty()) mod_.carry(said_line(line));
    KnowledgeNote note;
    const std::string user = model_message(line, help_offer, note);

    ReplyWriter writer;
    writer.next = turn;
    const std::optional<StreamedReply> reply = stream_reply(user, writer);
    // Nothing reached the player, so neither the line nor a reply enters the history.
    if (!reply) return;
    if (reply->text.empty()) {
        log("the model said nothing");
        return;
    }
    // The model's words never pass for a rows or partial record: the turn
    // carries them neutralised, as the mod will show and ask to voice them.
    const std::string shown = turn_free_text(reply->text);
    // Written without "@more ", unlike the partial turns before it. The check after it looks at
    // failed as well, since written may already be true from a partial.
    write_reply_turn(writer, shown);
    if (!writer.written || writer.failed) return;
    keep_reply(user, *reply, shown, note.item_id);
}

// Builds the line plus the judge's direction, the picked row's bracket note and a knowledge note,
// in that order. A direction shuts out the knowledge note, and so does any pick but help. The pick
// is read throughout, so it is cleared last.
std::string Session::model_message(const std::string& line, bool help_offer, KnowledgeNote& note) {
    std::string user = line;
    const std::string direction = judge(line);
    if (!direction.empty()) user += " " + direction;
    user += bracket_note(menu_.picked());
    if (direction.empty() && (menu_.picked().empty() || menu_.picked() == "help")) {
        note = knowledge_notes(line, help_offer || menu_.picked() == "help");
        if (!note.note.empty()) {
            user += " " + note.note;
            log("knowledge: " + note.why);
        }
    }
    if ((menu_.picked() == "help" || menu_.picked() == "about" || menu_.picked() == "ask") && menu_.unused(menu_.picked()))
        menu_.spend(menu_.picked());
    menu_.clear_pick();
    return user;
}

// The hooks hold writer by reference, so it must outlive the stream; answer() owns it for the
// whole call.
std::optional<Session::StreamedReply> Session::stream_reply(const std::string& user, ReplyWriter& writer) {
    const int32_t turn = writer.next;
    ReplyStreamHooks hooks;
    hooks.shown = hooks_.reply;
    hooks.voice = [this, &writer](std::string_view sentence) {
        if (!voiced_ || !hooks_.say) return false;
        hooks_.say(sentence);
        writer.lips.emplace_back(sentence);
        return true;
    };
    hooks.partial = [this, &writer](std::string_view text) { write_reply_turn(writer, "@more " + std::string(text)); };
    hooks.finished_lines = hooks_.finished_lines;
    hooks.spoken = [this](std::string_view line) { spoken(line); };
    // A skip counts only once some turn has been written, as before that the player has nothing on
    // the screen to skip.
    hooks.skipped = [this, &writer, turn] { return writer.written && hooks_.skipped && hooks_.skipped(turn); };
    const std::string previous =
        !talk_.history().empty() && talk_.history().back().role == "assistant" ? talk_.history().back().content : std::string();
    ReplyStream stream(previous, std::move(hooks), std::chrono::milliseconds(partial_interval_ms_), clock_);

    StreamedReply reply;
    auto run = [&](const std::string& message, const Options& options) -> bool {
        // A guess is looked up by the full message, notes included, and then no model call is
        // made.
        if (std::optional<Guess> guess = ahead_.take_ready(message)) {
            if (!guess->row_text.empty())
                log("the reply to \"" + first_bytes(guess->row_text, 40) + "\" was guessed ahead, and is said at once");
            stream.take_whole(guess->reply);
            reply.timing = guess->timing;
            reply.timing.guessed = true;
            return true;
        }
        try {
            stream.go_live();
            reply.live = true;
            reply.timing = llm_.chat(make_messages(world_, talk_.persona(), talk_.history(), message), options,
                                     [&stream](std::string_view piece) { stream.push(piece); });
            return true;
        } catch (const ReplyStream::Cut&) {
            // A skip is a normal end, not a failure: run returns true and no second try follows.
            // The timing is never filled in, which is why keep_reply does not report it.
            reply.cut = true;
            log("the player skipped the reply; it ends where it was on the screen");
            return true;
        } catch (const std::exception& e) {
            log(std::string("the model could not be reached: ") + e.what());
            // A failure after a partial turn still counts as a reply, so the words already shown
            // are finished and kept. With nothing written the whole answer is given up.
            return writer.written;
        }
    };

    if (!run(user, options_)) return std::nullopt;
    if (!reply.cut && stream.only_repeat()) {
        log("the model only repeated its last line; asking again");
        stream.restart();
        Options again = options_;
        // A warmer second try makes the same line less likely: 0.8 becomes 1.1, while 1.4 stops at
        // 1.5. The bracketed request goes only into this call; the caller keeps the plain user
        // text in the history.
        again.temperature = std::min(again.temperature + 0.3, 1.5);
        if (!run(user + " [You have said your last line already. Do not say it again; answer them.]", again))
            return std::nullopt;
        if (!reply.cut && stream.only_repeat()) {
            log("the model repeated its last line twice over, and it is said as it stands");
            stream.keep_repeat();
        }
    } else if (stream.opened_with_repeat()) {
        log("the reply opened by repeating the last line, which was dropped");
    }

    if (reply.cut) {
        // The reply is cut back to the last partial, so the history holds what the player saw and
        // not words that came after it. The sentences noted for the lips go too.
        writer.lips.clear();
        reply.text = stream.last_partial();
    } else {
        reply.text = stream.finish();
    }
    return reply;
}

// Stores reply.text as the model gave it, while the voiced reply is taken from shown, the
// neutralised form. A reply guessed ahead leaves the voiced reply empty.
void Session::keep_reply(const std::string& user, const StreamedReply& reply, const std::string& shown,
                         std::string note_key) {
    talk_.set_voiced_reply((reply.live && voiced_ && hooks_.say) ? squash(shown) : std::string());
    if (!user.empty()) talk_.add_message("user", user);
    const Message& said = talk_.add_message("assistant", reply.text);
    if (hooks_.assistant_message) hooks_.assistant_message(said);
    if (!reply.cut && hooks_.timing) hooks_.timing(reply.timing);
    talk_.add_note(std::move(note_key), reply.text);
    // A waiting errand change is taken once the reply is in the history, and settled before the
    // rows are offered.
    if (std::optional<PersonaUpdate> settled = talk_.take_settlement()) settle_errand(std::move(*settled));
    offer_rows();
}

}  // namespace ostrevane
