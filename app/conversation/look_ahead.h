#pragma once

// The Session's work done ahead of the player: the replies to the menu's
// rows guessed while they read, the opening line of the soul they look at,
// the openings kept from earlier looks, the greeting to be voiced ahead, and
// the fold of remembered entries owed after a talk.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/clock.h"
#include "app/models/llm.h"
#include "app/souls/persona.h"

namespace ostrevane {

// A reply worked out ahead for a menu row (or, with an empty message, an
// opening line).
struct Guess {
    std::string row_key;
    std::string row_text;
    std::string message;  // taken only for exactly this user message
    std::string reply;
    Timing timing;
    bool ready = false;
};

// What is prepared for the soul the player looks at.
struct OpeningGuess {
    std::string soul;
    Persona persona;
    std::string line;
    Timing timing;
    bool finished = false;
    bool sheet_only = false;  // a line is written, so only the sheet is read in
    uint32_t stopped = 0;
    uint32_t taken_up = 0;
};

// A fold of remembered entries owed after a conversation.
struct FoldOwed {
    std::string soul;
    std::string name;
    int32_t revision = 0;
    int32_t count = 0;
    std::vector<Message> chat;
    uint32_t stops = 0;
};

class LookAhead {
public:
    // The row guesses, in the order of their rows.
    const std::vector<Guess>& guesses() const { return guesses_; }
    void queue(Guess guess) { guesses_.push_back(std::move(guess)); }
    // The first guess still to be worked out; null when none. Valid until
    // the guesses change.
    Guess* next_unready();
    bool any_unready() const;
    // The ready guess made for exactly this message, taken out; counted as
    // taken.
    std::optional<Guess> take_ready(const std::string& message);
    // Every guess goes; the ready ones are counted as wasted.
    void drop_guesses();
    uint32_t taken() const { return taken_; }
    uint32_t wasted() const { return wasted_; }

    // An opening finished for a look the player walked away from, kept for
    // the next look at the same soul with the same sheet; at most 100 are
    // kept, the oldest dropped as wasted.
    void keep_opening(OpeningGuess guess);
    std::optional<OpeningGuess> take_kept_opening(const std::string& soul, const std::string& sheet);

    // The player looks at (or talks to) a soul; true when it is another than
    // the one looked at before, whose greeting made ahead is no use now.
    bool look_at(const std::string& soul);
    const std::string& looked_at() const { return looked_at_; }
    // The look has lasted once the time passes `deadline`.
    void look_lasts_from(TimePoint deadline) { look_deadline_ = deadline; }
    bool look_has_lasted(TimePoint now) const { return now >= look_deadline_; }

    std::optional<OpeningGuess> opening;  // for the soul looked at
    std::optional<std::pair<std::vector<std::string>, std::string>> made_ahead;  // (paragraphs, voice)
    std::optional<FoldOwed> fold;

private:
    std::vector<Guess> guesses_;
    uint32_t taken_ = 0;
    uint32_t wasted_ = 0;
    std::vector<OpeningGuess> kept_openings_;
    std::string looked_at_;
    TimePoint look_deadline_{};
};

}  // namespace ostrevane
