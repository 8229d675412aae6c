// The streamed reply alone: sentences, dashes across pieces, the repeat of
// the previous line, a cut, and the pacing of the partials.

#include "app/conversation/reply_stream.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrevane {
namespace {

using Texts = std::vector<std::string>;

// Feeds scripted pieces to a ReplyStream and compares what its hooks received with what each case
// expects. One parameterised body runs the table: it goes live, moves a hand-held clock before
// each piece, pushes the piece, and then either finishes or, after a Cut, takes the last partial.
// The hooks write into local vectors that the checks read afterwards. Two tests outside the table
// cover a reply that only repeats the previous line and a reply taken whole.
struct Piece {
    std::string text;
    int after_ms = 0;  // the clock moves this much before the piece
};

// Cases are filled in field order, so one that sets skip_after must also spell out voiced, as
// cut_mid_sentence does.
struct Case {
    const char* name;
    std::string previous;
    std::vector<Piece> pieces;
    Texts shown;     // sentences, in order, once the reply is finished
    Texts partials;  // what the "@more" turns carried
    std::string final_text;
    bool voiced = false;
    int skip_after = -1;  // the player skips once this many partials are out
};

class ReplyStreamTable : public ::testing::TestWithParam<Case> {};

TEST_P(ReplyStreamTable, SaysWhatTheCaseExpects) {
    const Case& c = GetParam();
    // The stream reads this variable through the clock lambda, so moving it is all that makes time
    // pass and no case has to sleep.
    TimePoint now{};
    Texts shown, partials, voiced;
    ReplyStreamHooks hooks;
    hooks.shown = [&](std::string_view s) { shown.emplace_back(s); };
    // Without voiced the hook stays unset, so the other cases also cover a stream that has no
    // voice.
    if (c.voiced)
        hooks.voice = [&](std::string_view s) {
            voiced.emplace_back(s);
            return true;
        };
    hooks.partial = [&](std::string_view text) { partials.emplace_back(text); };
    // A negative skip_after never skips. With 1, the hook turns true as soon as the first partial
    // has been recorded.
    hooks.skipped = [&] { return c.skip_after >= 0 && static_cast<int>(partials.size()) >= c.skip_after; };
    ReplyStream stream(c.previous, std::move(hooks), std::chrono::milliseconds(100), [&] { return now; });

    stream.go_live();
    bool cut = false;
    try {
        for (const Piece& piece : c.pieces) {
            now += std::chrono::milliseconds(piece.after_ms);
            stream.push(piece.text);
        }
    } catch (const ReplyStream::Cut&) {
        cut = true;
    }
    // A cut reply is not finished: its text is what the last partial carried, so pieces that came
    // after that partial are lost.
    const std::string final_text = cut ? stream.last_partial() : stream.finish();

    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(partials, c.partials);
    EXPECT_EQ(final_text, c.final_text);
    // Works in both directions: a case with skip_after must throw Cut, and a case without it must
    // not.
    EXPECT_EQ(cut, c.skip_after >= 0);
    if (c.voiced) {
        EXPECT_EQ(voiced, c.shown);
    }
}

// Two sentences, so that a case can repeat the whole line or only its second half.
const std::string kPrevious = "Good day to you, traveller. The road north is washed out past the mill.";

// The partials are 100 ms apart. In partials_paced_by_the_clock the pieces arrive at 0, 50, 99,
// 100, 199 and 200 ms, so only the fourth and the sixth send one. In the voiced case the finished
// sentence goes out at 0 ms without waiting, and "And he" is shown only by finish. In
// cut_mid_sentence a second partial would be due at 200 ms, but the skip comes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyStreamTable,
    ::testing::Values(
        Case{"split_sentences",
             "",
             {{"The mill stands by the river. The miller is", 0}, {" out today, gone to town. Back soon.", 0}},
             // the first is too short to stand alone, so it waits for the next
             {"The mill stands by the river. The miller is out today, gone to town.", "Back soon."},
             {},
             "The mill stands by the river. The miller is out today, gone to town. Back soon."},
        Case{"dashes_across_pieces",
             "",
             {{"I went to the inn -", 0}, {"- you know the one -", 0}, {"- and drank.", 0}},
             {"I went to the inn, you know the one, and drank."},
             {},
             "I went to the inn, you know the one, and drank."},
        Case{"repeat_of_the_previous_line_dropped",
             kPrevious,
             {{"Good day to you, traveller. The road north", 0},
              {" is washed out past the mill. Take the ford instead.", 0}},
             {"Take the ford instead."},
             {},
             "Take the ford instead."},
        Case{"a_tail_of_the_previous_line_dropped",
             kPrevious,
             {{"The road north is washed out past the mill. Go by Skalitz then.", 0}},
             {"Go by Skalitz then."},
             {},
             "Go by Skalitz then."},
        Case{"partials_paced_by_the_clock",
             "",
             {{"One", 0}, {" two", 50}, {" three", 49}, {" four", 1}, {" five.", 99}, {" Six.", 1}},
             {"One two three four five. Six."},
             {"One two three four", "One two three four five. Six."},
             "One two three four five. Six."},
        Case{"a_voiced_sentence_sends_its_partial_at_once",
             "",
             {{"The smith is at his forge, as ever he is at this hour. And", 0}, {" he", 1}},
             {"The smith is at his forge, as ever he is at this hour.", "And he"},
             {"The smith is at his forge, as ever he is at this hour."},
             "The smith is at his forge, as ever he is at this hour. And he",
             true},
        Case{"cut_mid_sentence",
             "",
             {{"Listen well, for I say this once", 100}, {" only, and then", 100}, {" no more.", 100}},
             {},
             {"Listen well, for I say this once"},
             "Listen well, for I say this once",
             false,
             1}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ReplyStream, OnlyARepeatIsAskedAgainAndCanBeKept) {
    // All hooks are left empty here, so the stream has to work with nobody listening.
    ReplyStream stream(kPrevious, {}, std::chrono::milliseconds(0));
    stream.go_live();
    stream.push(kPrevious);
    EXPECT_TRUE(stream.only_repeat());
    // finish returns the line once at the end, so nothing of the first attempt may survive the
    // restart.
    stream.restart();
    // Spaces around the line do not hide the repeat, and they are gone from the text that finish
    // returns.
    stream.push(" " + kPrevious + " ");
    EXPECT_TRUE(stream.only_repeat());
    stream.keep_repeat();
    EXPECT_FALSE(stream.opened_with_repeat());
    EXPECT_EQ(stream.finish(), kPrevious);
}

TEST(ReplyStream, AWholeGuessIsShownWithoutPartials) {
    Texts shown;
    int partials = 0;
    ReplyStreamHooks hooks;
    hooks.shown = [&](std::string_view s) { shown.emplace_back(s); };
    hooks.partial = [&](std::string_view) { ++partials; };
    // With an interval of zero a partial would be due at once, so the count of 0 below comes from
    // take_whole and not from the pacing. go_live is not called on this path.
    ReplyStream stream("", std::move(hooks), std::chrono::milliseconds(0));
    stream.take_whole("Aye, the ferry runs at dawn -- if the river lets it. Ask Bozhena.");
    EXPECT_EQ(stream.finish(), "Aye, the ferry runs at dawn, if the river lets it. Ask Bozhena.");
    EXPECT_EQ(shown, (Texts{"Aye, the ferry runs at dawn, if the river lets it.", "Ask Bozhena."}));
    EXPECT_EQ(partials, 0);
}

}  // namespace
}  // namespace ostrevane
