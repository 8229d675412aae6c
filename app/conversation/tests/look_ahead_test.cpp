// The work done ahead, alone: which guesses are taken, which are counted as
// wasted, and how many openings are kept.

#include "app/conversation/look_ahead.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrevane {
namespace {

// The reply is built from the message, so a test can tell from the reply alone which guess it was
// handed.
Guess guess(std::string message, bool ready) {
    Guess g;
    g.message = std::move(message);
    g.reply = "reply to " + g.message;
    g.ready = ready;
    return g;
}

// Marked finished, with its line complete; soul and sheet together are what a kept opening is
// looked up by later.
OpeningGuess opening(std::string soul, std::string sheet, std::string line = "Hello.") {
    OpeningGuess g;
    g.soul = std::move(soul);
    g.persona.sheet = std::move(sheet);
    g.line = std::move(line);
    g.finished = true;
    return g;
}

// "What news" without its question mark finds nothing, so a message must match to the letter.
// After the one take, the unready guess and the ready "Goodbye." are left; dropping both adds 1 to
// the wasted count, for the ready one.
TEST(LookAhead, OnlyAReadyGuessForTheVeryMessageIsTakenAndDroppedReadyOnesAreWasted) {
    LookAhead ahead;
    ahead.queue(guess("Tell me about yourself.", false));
    ahead.queue(guess("What news?", true));
    ahead.queue(guess("Goodbye.", true));
    EXPECT_EQ(ahead.next_unready(), &ahead.guesses()[0]);
    EXPECT_FALSE(ahead.take_ready("Tell me about yourself."));
    EXPECT_FALSE(ahead.take_ready("What news"));
    const std::optional<Guess> taken = ahead.take_ready("What news?");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->reply, "reply to What news?");
    EXPECT_EQ(ahead.taken(), 1u);
    ahead.drop_guesses();
    EXPECT_TRUE(ahead.guesses().empty());
    EXPECT_EQ(ahead.wasted(), 1u) << "the unready guess cost nothing";
    EXPECT_FALSE(ahead.any_unready());
}

// Anna's two openings share soul and sheet and fill one place, so 1 + 99 makes exactly 100 and
// nothing is wasted yet. The next one makes 101, and anna's, kept the longest, is pushed out.
TEST(LookAhead, KeepsAHundredOpeningsOneASoulAndSheet) {
    LookAhead ahead;
    ahead.keep_opening(opening("anna", "sheet 1", "first"));
    ahead.keep_opening(opening("anna", "sheet 1", "second"));
    for (int i = 0; i < 99; ++i) ahead.keep_opening(opening("soul " + std::to_string(i), "sheet"));
    EXPECT_EQ(ahead.wasted(), 0u);
    ahead.keep_opening(opening("one more", "sheet"));
    EXPECT_EQ(ahead.wasted(), 1u) << "the oldest went";
    EXPECT_FALSE(ahead.take_kept_opening("anna", "sheet 1"));
    const std::optional<OpeningGuess> kept = ahead.take_kept_opening("soul 5", "sheet");
    ASSERT_TRUE(kept);
    EXPECT_FALSE(ahead.take_kept_opening("soul 5", "sheet")) << "taken once";
    EXPECT_FALSE(ahead.take_kept_opening("soul 6", "another sheet"));
}

// A first look and a repeated look both answer false; only the change from anna to pavel answers
// true. The deadline itself counts as lasted: 1499 ms is too early, 1500 ms is enough.
TEST(LookAhead, ALookLastsFromItsDeadlineAndAnotherSoulIsSaid) {
    LookAhead ahead;
    EXPECT_FALSE(ahead.look_at("anna")) << "nobody was looked at before";
    EXPECT_FALSE(ahead.look_at("anna"));
    EXPECT_TRUE(ahead.look_at("pavel"));
    const TimePoint start{};
    ahead.look_lasts_from(start + std::chrono::milliseconds(1500));
    EXPECT_FALSE(ahead.look_has_lasted(start + std::chrono::milliseconds(1499)));
    EXPECT_TRUE(ahead.look_has_lasted(start + std::chrono::milliseconds(1500)));
}

}  // namespace
}  // namespace ostrevane
