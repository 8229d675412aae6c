/*
 * Exercises the path from a heard line to the final spelled result. A line is normalised, looked
 * up as an item, number, explanation or command, and the reading is then weighed against a
 * classifier's prediction. The larger tests are tables of cases that print the phrase on failure,
 * so a new spoken form usually needs just one more row. The later tests call the number parser and
 * the text helpers directly, which shows whether a wrong reading starts there.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/spelling-model/spelling-model.h"
#include "core/spelling-model/spelling-vocabulary.h"

namespace {

// Flattens a result into one string, so a single comparison covers action and text. The text is
// appended unquoted: the item "space" reads as "Text" followed by two spaces, one from here and
// one from the result.
std::string reading(SpellingResult result) {
    switch (result.action) {
        case SpellingAction::None: return "None";
        case SpellingAction::Stop: return "Stop";
        case SpellingAction::Clear: return "Clear";
        case SpellingAction::Undo: return "Undo";
        case SpellingAction::Text: return "Text " + result.text;
    }
    // Reached only for a value outside the enumeration, since the switch names every action.
    return "?";
}

}  // namespace

// A case word needs an item after it and does not combine with a command, so "capital" and
// "capital delete" give None, while "capital 5" keeps the digit as it is. Punctuation is dropped
// before the lookup: "3.5" becomes "35" and "..." becomes nothing, so a full stop has to be spoken
// as words.
TEST(SpellingVocabulary, ReadsHeardLines) {
    const SpellingVocabulary vocabulary;
    const struct {
        const char* heard;
        const char* expected;
    } cases[] = {
        {"Capital B.", "Text B"},
        {"upper   case \t b", "Text B"},
        {"capital", "None"},
        {"capital 5", "Text 5"},
        {"capital delete", "None"},
        {"Delete", "Undo"},
        {"Start over!", "Clear"},
        {"That's it.", "Stop"},
        {"I'm done", "Stop"},
        {"I\xE2\x80\x99m done", "Stop"},
        {"go", "Stop"},
        {"Bee", "Text b"},
        {"double you", "Text w"},
        {"x-ray", "Text x"},
        {"niner", "Text 9"},
        {"full stop", "Text ."},
        {"space", "Text  "},
        {"open curly", "Text {"},
        {"twenty-one", "Text 21"},
        {"3.5", "Text 35"},
        {"+", "Text +"},
        {"...", "None"},
        {"hello", "None"},
        {"b as in boy", "Text b"},
        {"Big m like mike", "Text M"},
        {"\xC3\xA9", "None"},
    };
    for (const auto& c : cases) EXPECT_EQ(reading(vocabulary.interpret(c.heard)), c.expected) << c.heard;
}

// How sure the classifier must be depends on the heard line. For "capital b" a differing letter
// wins at 0.6 but not at 0.4; for "you" it wins at 0.35 but not at 0.25; "for" stays 4 even
// against 0.9. An unrecognised line takes the prediction even at 0.2, and the commands here hold
// against 0.99. A winning letter still takes its case from the heard line, so "d" becomes "D".
TEST(SpellingVocabulary, ResolvesTheReadingAgainstTheClassifier) {
    const SpellingVocabulary vocabulary;
    const auto prediction = [](const char* text, float score) {
        SpellingPrediction p;
        p.text = text;
        p.label = text;
        p.score = score;
        return p;
    };
    const struct {
        const char* heard;
        std::optional<SpellingPrediction> predicted;
        const char* expected;
    } cases[] = {
        {"capital b", prediction("d", 0.6f), "Text D"},
        {"capital b", prediction("d", 0.4f), "Text B"},
        {"capital b", prediction("b", 0.05f), "Text B"},
        {"capital b", prediction("b", 0.95f), "Text B"},
        {"you", prediction("q", 0.35f), "Text q"},
        {"you", prediction("q", 0.25f), "Text u"},
        {"for", prediction("f", 0.9f), "Text 4"},
        {"see", prediction("3", 0.1f), "Text 3"},
        {"hello", std::nullopt, "None"},
        {"hello", prediction("h", 0.2f), "Text h"},
        {"b", std::nullopt, "Text b"},
        {"stop", prediction("s", 0.99f), "Stop"},
        {"undo", prediction("u", 0.99f), "Undo"},
    };
    for (const auto& c : cases) {
        const SpellingResult heard = vocabulary.interpret(c.heard);
        // An absent prediction is passed as null. Otherwise the pointer refers into the table,
        // which outlives the call.
        EXPECT_EQ(reading(resolve_spelling(c.heard, heard, c.predicted ? &*c.predicted : nullptr, vocabulary)),
                  c.expected)
            << c.heard;
    }
}

// The example must be one word starting with the explained letter, so "nancy" does not fit m and
// "big ben" is refused. The letter may be given by its spoken name, as "see" for c. "one as in
// otto" fails although both words start with o, because "one" does not name a letter.
TEST(SpellingVocabulary, LetterExplanations) {
    const SpellingVocabulary vocabulary;
    const struct {
        const char* phrase;
        std::optional<std::string> letter;
    } cases[] = {
        {"b as in boy", "b"},     {"bee as in bravo", "b"}, {"b is for boy", "b"}, {"see like cat", "c"},
        {"b for boy", "b"},       {"m as in nancy", std::nullopt}, {"b as in big ben", std::nullopt},
        {" as in boy", std::nullopt}, {"hello as in hat", std::nullopt}, {"one as in otto", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(vocabulary.parse_letter_as_in(c.phrase), c.letter) << c.phrase;
}

// Values below 10 and above 1000 give none. "hundred" and "thousand" may stand without a leading
// word, and "and" is skipped inside a number but is none alone. "nine hundred ninety nine" is 9 *
// 100 + 90 + 9 = 999.
TEST(SpellingVocabulary, NumberWords) {
    const struct {
        const char* phrase;
        std::optional<int32_t> value;
    } cases[] = {
        {"twenty one", 21},       {"twenty-one", 21},         {"a hundred and five", 105},
        {"hundred five", 105},    {"nine hundred ninety nine", 999}, {"one thousand", 1000},
        {"thousand", 1000},       {"ten", 10},                {"nineteen", 19},
        {"five", std::nullopt},   {"zero", std::nullopt},     {"two thousand", std::nullopt},
        {"one thousand five", std::nullopt}, {"ten thousand", std::nullopt}, {"twenty twenty", std::nullopt},
        {"thousand one", std::nullopt}, {"and", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_number_words(c.phrase), c.value) << c.phrase;
}

TEST(SpellingVocabulary, TheTablesHoldEverySpokenForm) {
    const SpellingVocabulary vocabulary;
    // The sizes are exact, so adding or removing a spoken form means changing the count here too.
    EXPECT_EQ(vocabulary.letter_words.size(), 207u);
    EXPECT_EQ(vocabulary.letter_words.at("uh-huh"), "r");
    EXPECT_EQ(vocabulary.letter_words.at("back slash"), "\\");
    EXPECT_EQ(vocabulary.letter_words.at("back tick"), "`");
    EXPECT_EQ(vocabulary.letter_words.at("vertical bar"), "|");
    EXPECT_EQ(vocabulary.letter_words.at("quotation mark"), "\"");
    EXPECT_EQ(vocabulary.case_words.size(), 7u);
    ASSERT_EQ(vocabulary.case_words_by_length.size(), 7u);
    // The lengths are 10, 9 and 7. The four shorter words are only counted, so their order is not
    // fixed by this test.
    EXPECT_EQ(vocabulary.case_words_by_length[0], "upper case");
    EXPECT_EQ(vocabulary.case_words_by_length[1], "uppercase");
    EXPECT_EQ(vocabulary.case_words_by_length[2], "capital");
    EXPECT_EQ(vocabulary.undo_words.size(), 7u);
    EXPECT_EQ(vocabulary.clear_words.size(), 4u);
    EXPECT_EQ(vocabulary.stop_words.size(), 13u);
    // Stored without its apostrophe, because normalising removes it from the heard "That's it."
    // before the lookup.
    EXPECT_TRUE(vocabulary.stop_words.count("thats it"));
    EXPECT_TRUE(vocabulary.is_okay_word("OK!"));
    EXPECT_FALSE(vocabulary.is_okay_word("bee"));
    // Every vocabulary shares the tables.
    const SpellingVocabulary other;
    // Compares addresses, since equal contents would also pass with separate copies.
    EXPECT_EQ(&other.letter_words, &vocabulary.letter_words);
}

TEST(SpellingText, SmallHelpers) {
    EXPECT_EQ(normalize_spoken_text("  Hello,\t\tWORLD!  \xE2\x80\x9CQuoted\xE2\x80\x9D "), "hello world quoted");
    EXPECT_EQ(normalize_spoken_text("caf\xC3\xA9"), "caf\xC3\xA9");
    // The first two bytes of a three-byte curly quote: an incomplete sequence at the end stays as
    // it is.
    EXPECT_EQ(normalize_spoken_text("\xE2\x80"), "\xE2\x80");
    EXPECT_EQ(normalize_spoken_text(""), "");
    EXPECT_EQ(split_words(" a \t b\n\nc "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(split_words(" \t ").empty());
    EXPECT_TRUE(is_all_digits("0123"));
    EXPECT_FALSE(is_all_digits(""));
    EXPECT_FALSE(is_all_digits("12a"));
    EXPECT_TRUE(is_all_letters("abZ"));
    EXPECT_FALSE(is_all_letters("ab1"));
    EXPECT_TRUE(is_single_letter("Q"));
    EXPECT_FALSE(is_single_letter("qq"));
    EXPECT_EQ(match_letter_case("d", "B"), "D");
    EXPECT_EQ(match_letter_case("d", "b"), "d");
    // A digit has no case, so the upper-case heard letter changes nothing.
    EXPECT_EQ(match_letter_case("7", "B"), "7");
    std::string text = "  a b  ";
    trim_spaces(text);
    EXPECT_EQ(text, "a b");
    // With nothing but spaces, the trims from both ends meet and must leave an empty string.
    text = "   ";
    trim_spaces(text);
    EXPECT_EQ(text, "");
}
