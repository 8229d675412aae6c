/*
 * Keeps work done ahead in two lists: row guesses, matched by their exact message, and finished
 * openings, matched by soul and sheet. A ready guess adds to taken_ when handed out, or to wasted_
 * when drop_guesses() clears it.
 */
#include "app/conversation/look_ahead.h"

namespace ostrevane {

Guess* LookAhead::next_unready() {
    for (Guess& guess : guesses_)
        if (!guess.ready) return &guess;
    return nullptr;
}

bool LookAhead::any_unready() const {
    for (const Guess& guess : guesses_)
        if (!guess.ready) return true;
    return false;
}

std::optional<Guess> LookAhead::take_ready(const std::string& message) {
    for (auto it = guesses_.begin(); it != guesses_.end(); ++it) {
        if (!it->ready || it->message != message) continue;
        Guess guess = std::move(*it);
        // Ends the loop's use of it, so the return follows at once.
        guesses_.erase(it);
        ++taken_;
        return guess;
    }
    return std::nullopt;
}

void LookAhead::drop_guesses() {
    for (const Guess& guess : guesses_)
        if (guess.ready) ++wasted_;
    guesses_.clear();
}

void LookAhead::keep_opening(OpeningGuess guess) {
    for (auto it = kept_openings_.begin(); it != kept_openings_.end(); ++it)
        if (it->soul == guess.soul && it->persona.sheet == guess.persona.sheet) {
            // Replacing an entry for the same soul and sheet does not count as waste. With 100
            // others held, the front one is dropped before the new one joins the back.
            kept_openings_.erase(it);
            break;
        }
    while (kept_openings_.size() >= 100) {
        kept_openings_.erase(kept_openings_.begin());
        ++wasted_;
    }
    kept_openings_.push_back(std::move(guess));
}

std::optional<OpeningGuess> LookAhead::take_kept_opening(const std::string& soul, const std::string& sheet) {
    for (auto it = kept_openings_.begin(); it != kept_openings_.end(); ++it)
        if (it->soul == soul && it->persona.sheet == sheet) {
            OpeningGuess guess = std::move(*it);
            kept_openings_.erase(it);
            return guess;
        }
    return std::nullopt;
}

bool LookAhead::look_at(const std::string& soul) {
    // A first look, with nothing looked at before, is not a change of soul.
    const bool another = !looked_at_.empty() && looked_at_ != soul;
    looked_at_ = soul;
    return another;
}

}  // namespace ostrevane
