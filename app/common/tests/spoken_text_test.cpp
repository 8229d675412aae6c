/*
 * Checks how text arriving in pieces is cut into sentences, and how dashes in text are measured,
 * trimmed or turned into punctuation. The buffer tests are stateful: each push adds to what
 * earlier ones left, so expectations depend on their order. The dash tests call free functions on
 * whole strings and count in bytes, so an em or en dash is three long.
 */
#include "app/common/spoken_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrevane {
namespace {

using Sentences = std::vector<std::string>;

TEST(SentenceBuffer, JoinsShortSentencesUntilTheMinimum) {
    SentenceBuffer buffer(45);
    EXPECT_EQ(buffer.push("Yes. I know him. He drinks at the inn every night."), Sentences{});
    EXPECT_EQ(buffer.push(" "), Sentences{"Yes. I know him. He drinks at the inn every night."});
    EXPECT_EQ(buffer.flush(), std::nullopt);
}

TEST(SentenceBuffer, CutsOnlyAfterAMarkAndWhiteSpace) {
    SentenceBuffer zero(0);
    EXPECT_EQ(zero.push("Hi. Yo. "), (Sentences{"Hi.", "Yo."}));

    SentenceBuffer held(45);
    EXPECT_EQ(held.push("Hi. Yo. "), Sentences{});

    SentenceBuffer miles(0);
    EXPECT_EQ(miles.push("It is 3.5 miles"), Sentences{});
    // The stop in 3.5 has no white space after it, so no cut falls there; the two marks stay
    // together and the space after them releases the sentence.
    EXPECT_EQ(miles.push("?! Far"), Sentences{"It is 3.5 miles?!"});
    // The closing quote stands between the stop and the newline, so even a minimum of 0 gives no
    // cut here and the text waits for flush.
    EXPECT_EQ(miles.push(" away.\"\n"), Sentences{});
    EXPECT_EQ(miles.flush(), "Far away.\"");
    // The full record keeps the newline that flush trimmed from its result.
    EXPECT_EQ(miles.all, "It is 3.5 miles?! Far away.\"\n");
}

TEST(SentenceBuffer, FlushGivesTheTrimmedRest) {
    SentenceBuffer buffer(45);
    for (const char* piece : {"  no ", "end ", "at all "}) EXPECT_EQ(buffer.push(piece), Sentences{});
    EXPECT_EQ(buffer.flush(), "no end at all");
    EXPECT_EQ(buffer.pending, "");

    SentenceBuffer blanks(45);
    // Blanks alone must flush to no value, not to an empty string.
    blanks.push("   ");
    EXPECT_EQ(blanks.flush(), std::nullopt);
}

TEST(CleanDashes, TurnsDashesIntoPauses) {
    const std::string em = "\xE2\x80\x94", en = "\xE2\x80\x93";
    // A dash becomes a comma before a small letter, but a full stop before a capital, a digit, a
    // line break or the end. Where punctuation already stands, no second mark is added.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"I went -- you know -- to the inn", "I went, you know, to the inn"},
        {"I went -- Then I left", "I went. Then I left"},
        {"Wait, " + em, "Wait,"},
        {"Wait " + em, "Wait."},
        {"Yes. " + em + " Come in", "Yes. Come in"},
        {em + " Hello", "Hello"},
        {"a well-known man", "a well-known man"},
        {"minus -5", "minus -5"},
        {"over there - see", "over there, see"},
        {"word" + em + "word", "word, word"},
        {"word--\nnext", "word.\nnext"},
        {"--", ""},
        {"", ""},
        {"(" + en + " aside)", "(aside)"},
        {"the sum -- 12 groschen", "the sum. 12 groschen"},
        {"so " + en + ", then", "so, then"},
        {"\xC3\xA9t\xC3\xA9 -- \xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9, \xC3\xA9t\xC3\xA9"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(clean_dashes(text), expected) << text;
}

TEST(TrimTrailingDashes, CutsDashesAndBlanksOnly) {
    EXPECT_EQ(trim_trailing_dashes("Go on \xE2\x80\x94 "), 5u);
    EXPECT_EQ(trim_trailing_dashes("---"), 0u);
    // The accented letter is two bytes, so the kept length is 3 + 2 = 5.
    EXPECT_EQ(trim_trailing_dashes("caf\xC3\xA9 -"), 5u);
    EXPECT_EQ(trim_trailing_dashes("ab\xE2\x80"), 2u);  // a broken sequence goes too
    EXPECT_EQ(trim_trailing_dashes("go a\x80\x80"), 4u);  // stray continuation bytes, not the letter before
    EXPECT_EQ(trim_trailing_dashes("\x80"), 0u);
    EXPECT_EQ(trim_trailing_dashes(""), 0u);
}

TEST(DashRunLength, CountsOnlyRealDashes) {
    EXPECT_EQ(dash_run_length("a \xE2\x80\x93 b", 2), 3u);
    EXPECT_EQ(dash_run_length("a --- b", 2), 3u);
    EXPECT_EQ(dash_run_length("a - b", 2), 1u);
    // A lone hyphen with no blank before it, or with nothing after it as in the next case, counts
    // as 0.
    EXPECT_EQ(dash_run_length("-a", 0), 0u);
    EXPECT_EQ(dash_run_length("a -", 2), 0u);
    EXPECT_EQ(dash_run_length("\xE2\x80\x94", 0), 3u);
    EXPECT_EQ(dash_run_length("\xE2\x80", 0), 0u);  // cut short
}

}  // namespace
}  // namespace ostrevane
