/*
 * Checks the way from a spoken word to timed mouth shapes. A word is looked up in the lexicon or
 * else spelled out by letter rules, its phonemes are split into tokens, and the tokens share the
 * word's time by weight. The timeline then closes the mouth in pauses, merges repeats and drops
 * segments too short to see. The last two arguments of mouth_timeline() set the shortest segment
 * and the shortest pause, 0.04 s and 0.15 s throughout.
 */
#include "app/voice/mouth_shapes.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

using testing::TempDir;
using testing::write_file;

using Shapes = std::vector<std::pair<double, std::string>>;

// Turns shapes into plain pairs that can be compared with a literal list. Times are compared
// exactly, without a tolerance.
Shapes pairs(const std::vector<MouthShape>& shapes) {
    Shapes out;
    for (const MouthShape& m : shapes) out.emplace_back(m.time, m.shape);
    return out;
}

TEST(MouthShapes, LexiconFindsWordsHoweverWritten) {
    TempDir dir;
    write_file(dir / "lexicon.tsv",
               "Hello\thəˈloʊ\r\n"
               "DOG\tdɒɡ\n"
               "don\u2019t\tdoʊnt\n"
               "dog\tdɔːɡ\n"
               "\tno word\n"
               "nothing after\t\n"
               "no tab here\n"
               "123\tdigits only\n"
               "tabs\tt\tæ bz\n");
    Lexicon lexicon;
    EXPECT_TRUE(lexicon.load(dir / "lexicon.tsv"));
    EXPECT_EQ(lexicon.size(), 5u);
    // The carriage return at the end of the line is not part of the phonemes.
    EXPECT_EQ(lexicon.lookup("hello"), "həˈloʊ");
    EXPECT_EQ(lexicon.lookup("HeLLo!"), "həˈloʊ");
    EXPECT_EQ(lexicon.lookup("dog"), "dɒɡ");  // the first of two lines wins
    EXPECT_EQ(lexicon.lookup("don't"), "doʊnt");
    EXPECT_EQ(lexicon.lookup("DON\u2018T"), "doʊnt");
    // A possessive that has no line of its own is looked up without its 's and gets a z added.
    // With no word left, or an unknown one, the result is empty.
    EXPECT_EQ(lexicon.lookup("dog's"), "dɒɡz");
    EXPECT_EQ(lexicon.lookup("Dog\u2019s"), "dɒɡz");
    EXPECT_EQ(lexicon.lookup("'s"), "");
    EXPECT_EQ(lexicon.lookup("cat's"), "");
    // The first tab ends the word; later tabs belong to the phonemes.
    EXPECT_EQ(lexicon.lookup("tabs"), "t\tæ bz");
    EXPECT_EQ(lexicon.lookup("!!"), "");

    // A file that cannot be opened leaves the loaded words alone, while one that opens but holds
    // no usable line also returns false and empties the lexicon.
    EXPECT_FALSE(lexicon.load(dir / "missing.tsv"));
    EXPECT_EQ(lexicon.size(), 5u);
    write_file(dir / "empty.tsv", "no tab\n");
    EXPECT_FALSE(lexicon.load(dir / "empty.tsv"));
    EXPECT_EQ(lexicon.size(), 0u);
}

TEST(MouthShapes, NormalisesLexiconWords) {
    // Curly apostrophes become straight ones, letters become small, and spaces, hyphens and other
    // marks go.
    EXPECT_EQ(normalize_lexicon_word("It\u2019s A-OK!"), "it'saok");
    EXPECT_EQ(normalize_lexicon_word("caf\xC3\xA9"), "caf");
    // A cut multi-byte character loses its own bytes and does not swallow the z after it.
    EXPECT_EQ(normalize_lexicon_word("a\xE2z"), "az");
    EXPECT_EQ(normalize_lexicon_word("\xE2\x80"), "");
}

// The expected phonemes are what the rules yield, not a dictionary's. A final e is silent in
// "make" but sounded in "the", c turns to s before e and i, and g softens before e, so "get"
// follows "gem".
TEST(MouthShapes, LetterRulesSpellOutUnknownWords) {
    const struct {
        const char* word;
        const char* phonemes;
    } cases[] = {
        {"shake", "ʃæk"}, {"city", "sɪti"}, {"letter", "lɛtɚ"}, {"book", "buːk"}, {"make", "mæk"},
        {"free", "fɹiː"}, {"the", "θɛ"},    {"yes", "jɛs"},     {"try", "tɹi"},   {"cell", "sɛl"},
        {"cat", "kæt"},   {"gem", "dʒɛm"},  {"get", "dʒɛt"},    {"got", "ɡɒt"},   {"Night", "naɪt"},
        {"queen", "kwiːn"}, {"box", "bɒks"}, {"don't", "dɒnt"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(letters_to_phonemes(c.word), c.phonemes) << c.word;

    TempDir dir;
    write_file(dir / "lexicon.tsv", "hello\thəˈloʊ\n");
    Lexicon lexicon;
    lexicon.load(dir / "lexicon.tsv");
    // The lexicon comes first: "Hello" is found there, and "cat" falls through to the letter
    // rules.
    EXPECT_EQ(word_phonemes(lexicon, {{"Hello", 0, 1}, {"cat", 1, 2}}), (std::vector<std::string>{"həˈloʊ", "kæt"}));
}

TEST(MouthShapes, SplitsPhonemesIntoTokens) {
    // Stress marks are dropped, and the longest known phoneme wins, so oʊ stays one token.
    EXPECT_EQ(split_phonemes("həˈloʊ"), (std::vector<std::string>{"h", "ə", "l", "oʊ"}));
    EXPECT_EQ(split_phonemes("ˌaɪ tʃiːz"), (std::vector<std::string>{"aɪ", "tʃ", "iː", "z"}));
    // A length mark or combining accent with no phoneme before it is dropped.
    EXPECT_EQ(split_phonemes("ː\u0303ɑːn"), (std::vector<std::string>{"ɑː", "n"}));
    EXPECT_EQ(split_phonemes("ɔɪː"), (std::vector<std::string>{"ɔɪː"}));
    // A cut character at the end stays within the text.
    EXPECT_EQ(split_phonemes("a\xC9"), (std::vector<std::string>{"a", "\xC9"}));
    EXPECT_EQ(split_phonemes("\xF0\x9F"), (std::vector<std::string>{"\xF0\x9F"}));
}

TEST(MouthShapes, TableHoldsEveryPhonemeOnce) {
    const auto& table = mouth_shape_table();
    EXPECT_EQ(table.size(), 63u);
    std::set<std::string_view> phonemes, shapes;
    for (const MouthShapeRow& row : table) {
        phonemes.insert(row.phoneme);
        shapes.insert(row.shape);
    }
    // Sets drop duplicates, so 63 distinct phonemes in 63 rows mean that none is listed twice.
    EXPECT_EQ(phonemes.size(), 63u);
    EXPECT_EQ(shapes.size(), 14u);  // SIL is never a phoneme's
    // The phonetic ɡ and the plain letter g are different characters and both need a row. An
    // unknown phoneme gives an empty shape.
    EXPECT_EQ(mouth_shape_of("ɡ").shape, "KG");
    EXPECT_EQ(mouth_shape_of("g").shape, "KG");
    EXPECT_EQ(mouth_shape_of("aʊ").weight, 1.4);
    EXPECT_EQ(mouth_shape_of("ʉː").shape, "UW");
    EXPECT_EQ(mouth_shape_of("x").shape, "");
}

TEST(MouthShapes, TimelineSharesEachWordAmongItsShapes) {
    // m 0.8, æ 1.2: the word's 0.5 s split 0.2 / 0.3; then SIL at its end.
    EXPECT_EQ(pairs(mouth_timeline({{"ma", 1.0, 1.5}}, {"mæ"}, 0.04, 0.15)),
              (Shapes{{1.0, "PBM"}, {1.2, "AA"}, {1.5, "SIL"}}));
    // A word without a known phoneme opens the mouth once.
    EXPECT_EQ(pairs(mouth_timeline({{"hm", 0, 0.3}}, {"xq"}, 0.04, 0.15)), (Shapes{{0, "AX"}, {0.3, "SIL"}}));
    // A phoneme list shorter than the word list is treated like a word with no known phoneme.
    EXPECT_EQ(pairs(mouth_timeline({{"hm", 0, 0.3}}, {}, 0.04, 0.15)), (Shapes{{0, "AX"}, {0.3, "SIL"}}));
}

TEST(MouthShapes, PausesBetweenWordsCloseTheMouth) {
    const std::vector<std::string> ah = {"ɑ", "ɑ"};
    // A gap of 0.1 s is below the 0.15 s limit, so the first shape is held until the next word.
    // The gap of 0.2 s in the next case puts a SIL at 0.5.
    EXPECT_EQ(pairs(mouth_timeline({{"a", 0, 0.5}, {"b", 0.6, 1.0}}, {"ɑ", "m"}, 0.04, 0.15)),
              (Shapes{{0, "AA"}, {0.6, "PBM"}, {1.0, "SIL"}}));
    EXPECT_EQ(pairs(mouth_timeline({{"a", 0, 0.5}, {"b", 0.7, 1.0}}, {"ɑ", "m"}, 0.04, 0.15)),
              (Shapes{{0, "AA"}, {0.5, "SIL"}, {0.7, "PBM"}, {1.0, "SIL"}}));
    // The same shape twice in a row is written once.
    EXPECT_EQ(pairs(mouth_timeline({{"a", 0, 0.5}, {"a", 0.5, 1.0}}, ah, 0.04, 0.15)),
              (Shapes{{0, "AA"}, {1.0, "SIL"}}));
    // A word that ends where it starts adds nothing, not even a SIL after it.
    EXPECT_EQ(pairs(mouth_timeline({{"a", 0, 0.5}, {"b", 0.9, 0.9}}, ah, 0.04, 0.15)),
              (Shapes{{0, "AA"}, {0.5, "SIL"}}));
    // A word that ends before it starts is skipped too, and with no other word the timeline is
    // empty.
    EXPECT_TRUE(mouth_timeline({{"a", 1.0, 0.5}}, ah, 0.04, 0.15).empty());
}

TEST(MouthShapes, ShortSegmentsAreDroppedButLipsStillClose) {
    // The t of ɑ t ɑ has 0.5 of the word's 2.9 weights: 0.055 s of 0.32 s is
    // kept, 0.034 s of 0.2 s dropped; the p of ɑ p ɑ in 0.1 s lasts 0.02 s
    // and is kept.
    const auto times = [](const std::vector<MouthShape>& shapes) {
        std::vector<std::string> names;
        for (const MouthShape& m : shapes) names.push_back(m.shape);
        return names;
    };
    EXPECT_EQ(times(mouth_timeline({{"ata", 0, 0.32}}, {"ɑtɑ"}, 0.04, 0.15)),
              (std::vector<std::string>{"AA", "TD", "AA", "SIL"}));
    // With the t dropped, the two AA around it meet and are written as one.
    EXPECT_EQ(times(mouth_timeline({{"ata", 0, 0.2}}, {"ɑtɑ"}, 0.04, 0.15)), (std::vector<std::string>{"AA", "SIL"}));
    // A p closes the lips, so it is exempt from the 0.04 s limit that removes the t.
    EXPECT_EQ(times(mouth_timeline({{"apa", 0, 0.1}}, {"ɑpɑ"}, 0.04, 0.15)),
              (std::vector<std::string>{"AA", "PBM", "AA", "SIL"}));
    // The first segment is kept however short.
    EXPECT_EQ(times(mouth_timeline({{"ta", 0, 0.1}}, {"tɑːɑː"}, 0.04, 0.15)),
              (std::vector<std::string>{"TD", "AA", "SIL"}));
}

}  // namespace
}  // namespace ostrevane
