/*
 * Decides whether a soul's past conversations are long enough to condense, writes the request that
 * asks the model to do so, and judges the paragraph that comes back. The last gap note divides
 * past from present: what precedes it is folded, and the meeting it opens is left out. check_fold
 * works on the answer alone and reports a refusal as text, with an empty string meaning
 * acceptance.
 */
#include "app/game/memory_fold.h"

#include <cctype>

#include "app/common/text.h"
#include "app/game/memory_text.h"
#include "app/game/text_util.h"

namespace ostrevane {

std::optional<FoldRequest> fold_prompt(const SoulRecord& record, std::string_view soul,
                                       std::string_view player) {
    const std::size_t g = last_gap_index(record.notes);
    // An index of 0 means nothing precedes the last gap, and an index equal to the size means
    // there is no gap at all.
    if (g == 0 || g >= record.notes.size()) return std::nullopt;
    const std::vector<Meeting> meetings = split_meetings(record.notes, g);
    if (meetings.empty()) return std::nullopt;
    int64_t words = 0;
    for (const Meeting& m : meetings)
        if (!m.summary) words += m.words;
    if (words <= 600) return std::nullopt;

    std::string user;
    double previous = -1.0;
    for (std::size_t i = 0; i < meetings.size(); ++i) {
        const Meeting& m = meetings[i];
        if (i > 0) user += "\n\n";
        if (m.summary) {
            user += "What you already remembered:\n" + m.text;
        } else {
            std::string label;
            // The label tells the time since the last meeting with a known time. If it stays
            // empty, meeting_text chooses the opening words itself.
            if (m.time >= 0.0 && previous >= 0.0) label = capitalise(later_text(m.time - previous));
            else if (i == 0) label = "One day";
            user += meeting_text(m, player, label);
        }
        // A meeting without a time leaves previous alone, so the next label is measured from the
        // last known time.
        if (m.time >= 0.0) previous = m.time;
    }

    const std::string s(soul);
    const std::string p(player);
    const std::string q = "\"";
    std::string system = "You keep the memories of " + s +
                         ", a character in a game set in Bohemia in 1403. Below is what " + s +
                         " remembers of earlier meetings with " + p;
    system += ": perhaps a paragraph already remembered, then conversations as they were spoken, with " +
              s + "'s own lines marked " + q + "You:" + q + ".\n\n";
    system += "Fold all of it into one paragraph of at most 120 words that " + s +
              " could be told before the next meeting. Write in the second person to " + s +
              " and in the past tense (" + q + p;
    system += " came to you while you were working and asked..." + q +
              "). Keep what was asked, promised, given, refused or learned, and what " + s + " made of " +
              p + ". Do not quote lines, do not invent names or events, and write nothing but the paragraph.";

    FoldRequest request;
    // Notes 0 to g - 1 are replaced; the gap note at g is kept because it opens the current
    // meeting.
    request.replaced = static_cast<uint32_t>(g);
    request.messages.push_back({"system", std::move(system)});
    request.messages.push_back({"user", std::move(user)});
    return request;
}

Options fold_options(Options options) {
    options.reply_tokens = 256;
    options.temperature = 0.3;
    options.top_p = 0.9;
    return options;
}

int32_t count_words(std::string_view text) {
    int32_t count = 0;
    bool in_word = false;
    for (char c : text) {
        const bool space = game_text::is_space(c);
        // A word is counted where it begins, so runs of spaces add nothing: "a  b" gives 2.
        if (!space && !in_word) ++count;
        in_word = !space;
    }
    return count;
}

std::string check_fold(std::string_view paragraph) {
    const std::string p = one_line(paragraph);
    if (p.empty()) return "the model wrote nothing";
    const int32_t words = count_words(paragraph);
    // The limit is looser than the 120 words asked for: 199 words pass and 200 are refused.
    if (words >= 200) return "too long at " + std::to_string(words) + " words";
    if (p.rfind("You: ", 0) == 0 || p.find(" You: ") != std::string::npos)
        return "reads as a transcript, not a memory";
    // Lowered once so that both phrases match in any ASCII case.
    const std::string lower = lowercase(p);
    if (lower.find("as an ai") != std::string::npos || lower.find("language model") != std::string::npos)
        return "the model spoke as itself";
    return {};
}

}  // namespace ostrevane
