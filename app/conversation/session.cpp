/*
 * Puts fixed lines and reply turns in front of the player and keeps the talk's record of them.
 * Each path first notes the souls a text names, then writes the turn through the mod channel. For
 * a greeting or a scripted reply, only a successful write goes on to the reply hook, the message
 * history and the talk's notes, so a failed one leaves no message behind. The model's replies
 * share just the naming and writing steps here; their history is kept elsewhere.
 */
#include "app/conversation/session.h"

#include "app/common/spoken_text.h"
#include "app/common/text.h"
#include "app/conversation/session_util.h"
#include "app/game/game_files.h"
#include "app/game/memory_text.h"

namespace ostrevane {

Session::Session(Llm& llm, GameFiles* files, Prefiller* prefiller, Options&& options, Clock clock)
    : llm_(llm),
      prefiller_(prefiller),
      options_(std::move(options)),
      clock_(std::move(clock)),
      mod_(files, [this](std::string_view sentence) { log(sentence); }) {}

void Session::log(std::string_view sentence) const {
    if (hooks_.log) hooks_.log(sentence);
}

// A soul that hear_of turns down is passed over, and one already in the record's known list is
// noted in the talk but sends no @heard.
void Session::note_heard(std::string_view text, bool carry) {
    for (const std::string& id : souls_named_in(text, talk_.persona().offer.people)) {
        if (!talk_.hear_of(id)) continue;
        if (carry && !contains(talk_.record().known, id)) mod_.carry("@heard " + turn_free_text(id));
    }
}

void Session::say_greeting() {
    const std::string greeting = talk_.persona().greeting;
    note_heard(greeting);
    if (!mod_.write_paragraphs(greeting)) return;
    if (hooks_.make_ahead && greeting_usable(talk_.persona()))
        for (const std::string& paragraph : split_paragraphs(greeting))
            hooks_.make_ahead(paragraph, talk_.persona().voice);
    if (hooks_.reply) hooks_.reply(greeting);
    const Message& said = talk_.add_message("assistant", greeting);
    if (hooks_.assistant_message) hooks_.assistant_message(said);
    talk_.add_note("", greeting);
    offer_rows();
}

// The history takes user_message in place of line when both are given, and no user message when
// both are empty. Rows are left to the caller, who should offer them only on true.
bool Session::say_written(std::string_view line, std::string_view reply, bool record_said,
                          std::string_view user_message) {
    if (record_said && !line.empty()) mod_.carry(said_line(line));
    note_heard(reply);
    if (!mod_.write_paragraphs(reply)) return false;
    if (hooks_.reply) {
        SentenceBuffer buffer(45);
        for (const std::string& sentence : buffer.push(reply)) hooks_.reply(sentence);
        if (auto rest = buffer.flush()) hooks_.reply(*rest);
    }
    if (!user_message.empty()) talk_.add_message("user", std::string(user_message));
    else if (!line.empty()) talk_.add_message("user", std::string(line));
    const Message& said = talk_.add_message("assistant", std::string(reply));
    if (hooks_.assistant_message) hooks_.assistant_message(said);
    talk_.add_note("", std::string(reply));
    return true;
}

// The "@more " mark is cut off before names are looked for, so only the spoken words are searched.
// Once the writer has failed, later pieces do nothing.
bool Session::write_reply_turn(ReplyWriter& writer, std::string_view text) {
    if (writer.failed) return false;
    note_heard(text.starts_with("@more ") ? text.substr(6) : text);
    return mod_.write_reply(writer, text);
}

}  // namespace ostrevane
