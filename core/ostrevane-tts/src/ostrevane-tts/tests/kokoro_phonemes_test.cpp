/*
 * Table-driven checks of the Kokoro text helpers: phoneme normalisation against a vocabulary,
 * string rewriting, and the split into chunks of at most 510 code points. Each table row holds an
 * input and its exact expected output, and a loop feeds the rows to the function under test. The
 * helpers are called directly as free functions, so no model, voice or fixture file is needed.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-phonemes.h"

namespace ostrevane_tts {
namespace {

// Symbols that normalisation may keep; a symbol outside the set is dropped, so "aXb" comes out as
// "ab". The space is not listed, yet single spaces between words survive.
const KokoroSymbols kVocab = {
    "a",      "b",      "d",      "m",      "n",      "t",      "s",      "w",      "o",      "A",      "I",
    "W",      "O",      "Q",      "Y",      "\u02A7", "\u02A4", "\u025C", "\u0279", "\u0259", "\u014B", "\uAB67",
    "\u02B0", "\u02A8", "\u02A6", "\u2192", "\u2197", "\u2193", "\u2198", "\u00E9", "\u0268"};

TEST(KokoroPhonemes, NormalisesForEachLetter) {
    struct Case {
        char letter;
        std::string in, out;
    };
    // The letter picks the rules: U+025D becomes two symbols under 'a', but under 'e' it is
    // dropped. Tone marks under 'z' turn into one arrow, placed before a final nasal: "an" with
    // two high tones gives a, arrow, n.
    const std::vector<Case> cases = {
        {'a', "t\u0361\u0283a", "\u02A7a"},
        {'a', "t\u0283a d\u0292a", "\u02A7a \u02A4a"},
        {'b', "d\u0361\u0292", "\u02A4"},
        {'a', "e\u026A a\u026A a\u028A o\u028A \u0259\u028A \u0254\u026A", "A I W O Q Y"},
        {'z', "e\u026A", "A"},
        {'a', "\u025D", "\u025C\u0279"},
        {'b', "\u025A", "\u0259\u0279"},
        {'e', "a\u025Da", "aa"},
        {'h', "d\u032Aa.", "da"},
        {'h', "t\u032Aa.ma", "tama"},
        {'z', "\u0288\u0282\u02B0", "\uAB67\u02B0"},
        {'z', "t\u0255\u02B0 t\u0255 ts\u02B0 ts t\u0361s", "\u02A8\u02B0 \u02A8 \u02A6\u02B0 \u02A6 \u02A6"},
        {'z', "ma\u02E8\u02E9\u02E6", "ma\u2193"},
        {'z', "an\u02E5\u02E5", "a\u2192n"},
        {'z', "a\u014B\u02E7\u02E5", "a\u2197\u014B"},
        {'z', "\u02E7", ""},
        {'z', "ma\u02E5\u02E9 ma\u02E8", "ma\u2198 ma\u2193"},
        {'z', "\u026F u\u0254", "\u0268 wo"},
        {'a', "a\tb", "a b"},
        {'a', "a\u00A0b\u3000\u3000d", "a b d"},
        {'a', "  \u3000a  b \t", "a b"},
        {'a', "aXb", "ab"},
        {'a', "XYZ", "Y"},
        {'e', "\u025D\u025A", ""},
        {'a', "e\u0301", "\u00E9"},
        {'a', "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_kokoro_phonemes(c.in, c.letter, kVocab), c.out) << c.in;
}

TEST(KokoroPhonemes, RewritesAndWhiteSpace) {
    std::string text = "aaa";
    // Inserted text must not be scanned again, or replacing "a" with "aa" would never end. Three
    // letters become six, which the next call removes as three pairs.
    replace_every(text, "a", "aa");
    EXPECT_EQ(text, "aaaaaa");
    replace_every(text, "aa", "");
    EXPECT_EQ(text, "");
    EXPECT_EQ(collapse_whitespace(" \u2028a\u2029\u00A0 b "), "a b");
    EXPECT_EQ(nfc_or_same("e\u0301"), "\u00E9");
    EXPECT_EQ(nfc_or_same("\xFF"), "\xFF");
}

std::string repeat_letter(size_t count) { return std::string(count, 'a'); }

TEST(KokoroPhonemes, SplitsIntoChunks) {
    struct Case {
        std::string in;
        std::vector<size_t> lengths;
    };
    // The space at index 400 is the cut and is dropped: 400 + 1 + 110 = 511.
    std::string spaced = repeat_letter(511);
    spaced[400] = ' ';
    // A leading space is no cut point but still counts in the first 510, so trimming leaves 509
    // letters and the other 90 follow.
    std::string early = repeat_letter(600);
    early[0] = ' ';
    const std::vector<Case> cases = {
        {"", {}},
        {repeat_letter(510), {510}},
        {"  " + repeat_letter(10) + " ", {10}},
        {spaced, {400, 110}},
        {repeat_letter(600), {510, 90}},
        {early, {509, 90}},
        {repeat_letter(1100), {510, 510, 80}},
    };
    for (const Case& c : cases) {
        std::vector<size_t> lengths;
        for (const std::string& chunk : split_phoneme_chunks(c.in)) lengths.push_back(utf8_to_utf32(chunk).size());
        EXPECT_EQ(lengths, c.lengths) << c.in.size();
    }
    // Multi-byte symbols count as one code point each.
    std::string wide;
    // U+0259 takes two bytes in UTF-8, so a full chunk of 510 symbols is 1020 bytes long.
    for (int i = 0; i < 600; ++i) wide += "\u0259";
    const std::vector<std::string> chunks = split_phoneme_chunks(wide);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].size(), 1020u);
}

}  // namespace
}  // namespace ostrevane_tts
