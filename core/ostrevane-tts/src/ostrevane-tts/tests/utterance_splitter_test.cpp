/*
 * Feeds short texts to the splitter and compares the complete utterances and the rest that stays
 * behind. The rest matters because text can arrive in pieces: split_complete_utterances cuts only
 * where it sees that a sentence has ended and hands back the remainder, while split_utterances
 * treats the text as finished and returns the remainder as a last utterance. Language, colon
 * splitting and minimum length come in through the options, which parse_split_options builds from
 * strings.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/utterance-splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrevane_tts {
namespace {

using Strings = std::vector<std::string>;

UtteranceSplitOptions english() { return UtteranceSplitOptions{"en_us", true, 0}; }

UtteranceSplitOptions in(const std::string& language, int32_t min_codepoints = 0) {
    return UtteranceSplitOptions{language, true, min_codepoints};
}

struct SplitCase {
    std::string text;
    Strings utterances;
    std::string rest;
};

TEST(UtteranceSplitter, CutsTheTableCases) {
    // A full stop at the very end does not cut, as more text may follow: "Hello there." stays in
    // the rest until a blank comes after it. In "3.50" no blank follows the point, and "Dr.", "J."
    // and "e.g." are held as abbreviations or initials. After an ellipsis the next letter decides:
    // "Then" allows the cut, "then" does not. The rest loses its leading blanks but keeps trailing
    // ones, unless it is blank altogether.
    const std::vector<SplitCase> cases = {
        {"Hello there. How are you? Fine", {"Hello there.", "How are you?"}, "Fine"},
        {"Hello there.", {}, "Hello there."},
        {"Hello there. ", {"Hello there."}, ""},
        {"He said \xC2\xABStop.\xC2\xBB Then left.", {"He said \xC2\xABStop.\xC2\xBB"}, "Then left."},
        {"He said \xC2\xABStop. Now.\xC2\xBB Go", {"He said \xC2\xABStop. Now.\xC2\xBB"}, "Go"},
        {"Dr. Smith arrived.", {}, "Dr. Smith arrived."},
        {"It costs 3.50 now. Yes", {"It costs 3.50 now."}, "Yes"},
        {"(Wait. Really.) Done. Ok", {"(Wait. Really.)", "Done."}, "Ok"},
        {"Note: read this.", {"Note:"}, "read this."},
        {"Wow!!! Really", {"Wow!!!"}, "Really"},
        {"Wait... Then", {"Wait..."}, "Then"},
        {"Wait... then", {}, "Wait... then"},
        {"J. Smith came. Yes", {"J. Smith came."}, "Yes"},
        {"e.g. Apples. Yes", {"e.g. Apples."}, "Yes"},
        {"", {}, ""},
        {" \t\n", {}, ""},
        {"Go. Then  ", {"Go."}, "Then  "},
    };
    for (const SplitCase& c : cases) {
        const UtteranceSplit split = split_complete_utterances(c.text, english());
        EXPECT_EQ(split.utterances, c.utterances) << c.text;
        EXPECT_EQ(split.rest, c.rest) << c.text;
    }
}

TEST(UtteranceSplitter, KindBMarksCutWithoutWhitespace) {
    const std::string first = "\xE4\xBD\xA0\xE5\xA5\xBD\xE3\x80\x82";   // 你好。
    const std::string second = "\xE5\x86\x8D\xE8\xA7\x81\xE3\x80\x82";  // 再见。
    // The ideographic full stop cuts at once, between two sentences and at the end of the text, so
    // the trailing blank makes no difference.
    for (const std::string& tail : {std::string(), std::string(" ")}) {
        const UtteranceSplit split = split_complete_utterances(first + second + tail, in("zh"));
        EXPECT_EQ(split.utterances, (Strings{first, second}));
        EXPECT_EQ(split.rest, "");
    }
}

TEST(UtteranceSplitter, SemicolonAndGreekQuestionMarkEndSentencesOnlyInGreek) {
    EXPECT_EQ(split_complete_utterances("one; two", in("el")).utterances, Strings{"one;"});
    EXPECT_EQ(split_complete_utterances("one\xCD\xBE two", in("el")).utterances, Strings{"one\xCD\xBE"});
    EXPECT_TRUE(split_complete_utterances("one; two", in("en")).utterances.empty());
}

TEST(UtteranceSplitter, NeverCutsInsideQuotationMarks) {
    const UtteranceSplit split = split_complete_utterances(
        "\xE3\x80\x8C" "One. Two. Three.\xE3\x80\x8D Next. More", english());
    // The cut waits until the bracket is closed and falls after it, so three sentences form one
    // utterance.
    EXPECT_EQ(split.utterances, (Strings{"\xE3\x80\x8C" "One. Two. Three.\xE3\x80\x8D", "Next."}));
    EXPECT_EQ(split.rest, "More");
}

TEST(UtteranceSplitter, UnmatchedCloserAllowsTheCutAndTheDepthFloorsAgain) {
    // The ")" leaves the depth below zero; the "(" right after the cut floors
    // it at zero without raising it, so "Next." still cuts.
    const UtteranceSplit split = split_complete_utterances("Done.) (Next. Last", english());
    EXPECT_EQ(split.utterances, (Strings{"Done.)", "(Next."}));
    EXPECT_EQ(split.rest, "Last");
}

TEST(UtteranceSplitter, AbbreviationsFollowTheLanguageCode) {
    EXPECT_EQ(split_complete_utterances("Nr. 5 bitte. ", in("de")).utterances, Strings{"Nr. 5 bitte."});
    // Neither the letter case nor the region part of the code changes which abbreviations apply.
    EXPECT_EQ(split_complete_utterances("Nr. 5 bitte. ", in("DE_de")).utterances, Strings{"Nr. 5 bitte."});
    EXPECT_EQ(split_complete_utterances("Nr. 5 bitte. ", in("en")).utterances, (Strings{"Nr.", "5 bitte."}));
    EXPECT_EQ(split_complete_utterances("Sra. Lopez. ", in("es")).utterances, Strings{"Sra. Lopez."});
    EXPECT_EQ(split_complete_utterances("Sra. Lopez. ", in("en")).utterances, (Strings{"Sra.", "Lopez."}));
    // Only ASCII letters are lower-cased: upper-case Cyrillic is no abbreviation.
    EXPECT_EQ(split_complete_utterances("\xD0\xB3\xD0\xB3. \xD0\x94\xD0\xB0. ", in("ru")).utterances,
              Strings{"\xD0\xB3\xD0\xB3. \xD0\x94\xD0\xB0."});
    EXPECT_EQ(split_complete_utterances("\xD0\x93\xD0\x93. \xD0\x94\xD0\xB0. ", in("ru")).utterances,
              (Strings{"\xD0\x93\xD0\x93.", "\xD0\x94\xD0\xB0."}));
}

TEST(UtteranceSplitter, MinimumLengthHoldsShortPiecesBack) {
    UtteranceSplit split = split_complete_utterances("Hi. How are you doing? Ok", in("en", 10));
    // "Hi." has 3 code points, below the minimum of 10, so it is joined to the next sentence;
    // together they have 22.
    EXPECT_EQ(split.utterances, Strings{"Hi. How are you doing?"});
    EXPECT_EQ(split.rest, "Ok");
    split = split_complete_utterances("Hi. ", in("en", 10));
    EXPECT_TRUE(split.utterances.empty());
    EXPECT_EQ(split.rest, "Hi.");
    split = split_complete_utterances("Hi. Yo", in("en", 10));
    // The held piece goes back to the rest with its blank, so later text joins on as written.
    EXPECT_EQ(split.rest, "Hi. Yo");
}

TEST(UtteranceSplitter, SplitUtterancesAppendsTheTrimmedRest) {
    EXPECT_EQ(split_utterances("One. Two  ", english()), (Strings{"One.", "Two"}));
    // A blank remainder adds no empty utterance.
    EXPECT_EQ(split_utterances("One. ", english()), Strings{"One."});
    EXPECT_TRUE(split_utterances("   ", english()).empty());
}

TEST(UtteranceSplitter, ColonSplittingCanBeTurnedOff) {
    UtteranceSplitOptions options = english();
    options.split_on_colon = false;
    EXPECT_TRUE(split_complete_utterances("Note: read this", options).utterances.empty());
}

TEST(UtteranceSplitter, ParsesTheExportedOptions) {
    UtteranceSplitOptions options =
        parse_split_options({{"Split-On-Colon", "false"}, {"min_codepoints", " 12.9 "}, {"other", "x"}}, "de");
    EXPECT_EQ(options.language, "de");
    EXPECT_FALSE(options.split_on_colon);
    EXPECT_EQ(options.min_codepoints, 12);
    options = parse_split_options({}, "");
    EXPECT_TRUE(options.split_on_colon);
    EXPECT_EQ(options.min_codepoints, 0);
    // None of these fits int32_t, whose largest value is 2147483647, and converting such a float
    // would be undefined behaviour, so the parser has to refuse them.
    for (const std::string value : {"nan", "3e9", "-3e9"}) {
        try {
            parse_split_options({{"min_codepoints", value}}, "");
            ADD_FAILURE() << value;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid float string: '" + value + "': stof argument out of range");
        }
    }
    // Unlike the number above, a boolean is not trimmed: the leading blank makes it invalid.
    EXPECT_THROW(parse_split_options({{"split_on_colon", " true"}}, ""), std::runtime_error);
}

}  // namespace
}  // namespace ostrevane_tts
