#include "core/ostrevane-tts/src/quavel-tts/quavel-prompt-planner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrevane_tts {
namespace {

using Strings = std::vector<std::string>;

// One token per byte: a text's count is its length.
int bytes(std::string_view text) { return static_cast<int>(text.size()); }

// A capitalised word of n - 1 letters and a full stop: n tokens.
std::string sentence(size_t n) { return "A" + std::string(n - 2, 'a') + "."; }

TEST(QuavelPromptPlanner, PreparesPrompts) {
    struct Case {
        std::string input, text;
        uint64_t words;
    };
    const std::vector<Case> cases = {
        {"  hello   world ", "Hello world.", 2},
        {"why?", "Why?", 1},
        {"\xC3\xA9lan", "\xC3\x89lan.", 1},
        {"3 apples", "3 apples.", 2},
        {"", "", 0},
        {" \t\n", "", 0},
        {"\xC3\xB7 x", "\xC3\xB7 x.", 2},
        {"\"quoted\"", "\"quoted\"", 1},
    };
    for (const Case& c : cases) {
        const PreparedPrompt prepared = prepare_prompt(c.input);
        EXPECT_EQ(prepared.text, c.text) << c.input;
        EXPECT_EQ(prepared.word_count, c.words) << c.input;
    }
}

TEST(QuavelPromptPlanner, PacksSentencesWithinTheBudget) {
    EXPECT_TRUE(split_into_prompts("", bytes, 50, 200).empty());
    EXPECT_TRUE(split_into_prompts("  \n ", bytes, 50, 200).empty());
    EXPECT_EQ(split_into_prompts("One. Two. Three.", bytes, 50, 200), Strings{"One. Two. Three."});
    EXPECT_EQ(split_into_prompts(sentence(30) + " " + sentence(25), bytes, 50, 200).size(), 2u);
    EXPECT_EQ(split_into_prompts(sentence(25) + " " + sentence(25), bytes, 50, 200).size(), 1u);
    // A colon never ends a sentence here.
    EXPECT_EQ(split_into_prompts("Note: this. That.", bytes, 3, 200), (Strings{"Note: this.", "That."}));
}

TEST(QuavelPromptPlanner, CutsPiecesOverTheLimit) {
    // "a b c ..." prepared: every word is two tokens but the last.
    auto words = [](size_t n) {
        std::string text;
        for (size_t i = 0; i < n; ++i) text += i == 0 ? "a" : " a";
        return text;
    };
    // 100 words: 199 bytes, 200 tokens once prepared ("A" ... "a."); 101 words: 202.
    EXPECT_EQ(split_into_prompts(words(100), bytes, 50, 200).size(), 1u);
    const Strings cut = split_into_prompts(words(101), bytes, 50, 200);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0] + " " + cut[1], words(101));
}

TEST(QuavelPromptPlanner, HalvesALongWordByCodePoints) {
    const std::string word = std::string(150, 'x') + std::string(150, 'y');
    const Strings prompts = split_into_prompts(word, bytes, 50, 200);
    EXPECT_EQ(prompts, (Strings{std::string(150, 'x'), std::string(150, 'y')}));
    const Strings four = split_into_prompts(std::string(700, 'z'), bytes, 50, 200);
    EXPECT_EQ(four, (Strings(4, std::string(175, 'z'))));
    // A single code point over the limit stays one prompt.
    EXPECT_EQ(split_into_prompts("q", [](std::string_view) { return 500; }, 50, 200), Strings{"q"});
}

TEST(QuavelPromptPlanner, ChoosesCutsAtSentenceThenClauseEnds) {
    auto ten = [](std::string_view) { return 10; };
    // A full stop after the second word leaves only 20 tokens before it.
    Strings words = {"a", "b.", "c", "d", "e", "f,", "g", "h", "i", "j", "k", "l"};
    EXPECT_EQ(choose_word_split(words, 50, ten), 6u);
    // Neither leaves 50 on both sides: the most even cut.
    words = {"a", "b.", "c", "d", "e", "f,", "g", "h"};
    EXPECT_EQ(choose_word_split(words, 50, ten), 4u);
    // Closing quotes and brackets after the mark still count.
    words = {"a", "b", "c", "d", "e.\")", "f", "g", "h", "i", "j"};
    EXPECT_EQ(choose_word_split(words, 20, ten), 5u);
    EXPECT_EQ(choose_word_split({"x", "y"}, 50, ten), 1u);
    words = {"a", "b", "\")", "c", "d"};
    EXPECT_EQ(choose_word_split(words, 0, ten), 2u);  // a word of closers alone ends nothing
}

TEST(QuavelPromptPlanner, WordHelpers) {
    EXPECT_EQ(split_on_ascii_whitespace(" a\tb\n\nc \x0B"), (Strings{"a", "b", "c"}));
    EXPECT_EQ(join_words({"a", "b", "c"}, 1, 3), "b c");
    EXPECT_EQ(join_words({"a", "b"}, 1, 1), "");
}

}  // namespace
}  // namespace ostrevane_tts
