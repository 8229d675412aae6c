// Every text function of the G2P side takes any bytes: malformed UTF-8, cut
// sequences, overlong forms, surrogates, NUL bytes. These run them over every
// short byte string of a set of awkward bytes and over random bytes, and check
// what must hold whatever the input: the result is well-formed UTF-8 without
// a NUL byte (and, under the sanitizers, nothing reads out of bounds).

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <unordered_set>

#include "core/ostrevane-tts/src/ostrevane-g2p/english-rule-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/english-rules.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/stress-helpers.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"
#include "tests/support/g2p_text_properties.h"

namespace ostrevane_tts {
namespace {

using ostrevane::testing::is_clean_text;

// Bytes that start, continue or break sequences, plus a few that rules look for.
const unsigned char kAwkward[] = {0x00, ' ', '-', 'a', 'n', 0x80, 0xBF, 0xC0, 0xC3, 0xCB,
                                  0xCC, 0xE2, 0xED, 0xF0, 0xF4, 0xF8, 0xFF, '1'};

std::vector<std::string> short_texts() {
    std::vector<std::string> texts = {""};
    for (size_t length = 1; length <= 3; ++length) {
        const size_t before = texts.size();
        for (size_t i = 0; i < before; ++i) {
            if (texts[i].size() != length - 1) continue;
            for (unsigned char b : kAwkward) texts.push_back(texts[i] + static_cast<char>(b));
        }
    }
    return texts;
}

std::vector<std::string> random_texts() {
    std::mt19937 random(1403);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 24);
    std::vector<std::string> texts;
    for (int i = 0; i < 1500; ++i) {
        std::string text(length(random), '\0');
        for (char& c : text) c = static_cast<char>(byte(random));
        texts.push_back(text);
    }
    // Stress marks, tone letters, affricates and letters of the languages cut
    // in every way.
    for (const char* seed : {"ˈt͡sa˥˩", "ˌŋ̩ ˈ", "tɕtˈó", "ʈʂʰɨ˥˥n˧", "Größe 3-4", "ёлка-12", "nação", "한국어", "नमस्ते",
                             "Hà Nội", "l’été"})
        for (size_t cut = 0; cut <= std::string(seed).size(); ++cut) texts.push_back(std::string(seed).substr(0, cut));
    texts.push_back(std::string("ab\xC0\x80" "cd"));
    texts.push_back(std::string("a\0b", 3));
    return texts;
}

std::vector<std::string> all_texts() {
    std::vector<std::string> texts = short_texts();
    const std::vector<std::string> random = random_texts();
    texts.insert(texts.end(), random.begin(), random.end());
    return texts;
}

// A front for each language the registry builds from its lexicon alone, with a
// small lexicon in memory, as ostrevane_text_to_phonemes reaches them.
struct Front {
    const char* language;
    const char* asset;  // "" when the language needs none
    const char* lexicon;
};

const Front kFronts[] = {
    {"de", "de/dict.tsv", "Haus\thˈaʊ̯s\n"},
    {"nl", "nl/dict.tsv", "huis\thˈœys\n"},
    {"fr", "fr/dict.tsv", "maison\tmɛzɔ̃\n"},
    {"it", "it/dict.tsv", "casa\tkˈaza\n"},
    {"es-ES", "", ""},
    {"pt_br", "pt_br/dict.tsv", "casa\tkˈazɐ\n"},
    {"pt_pt", "pt_pt/dict.tsv", "casa\tkˈazɐ\n"},
    {"ru", "ru/dict.tsv", "дом\tdˈom\n"},
    {"uk", "", ""},
    {"tr", "", ""},
    {"hi", "hi/dict.tsv", "घर\tɡʱər\n"},
    {"ko", "ko/dict.tsv", "집\tt͡ɕip\n"},
    {"vi", "vi/dict.tsv", "nhà\tɲa˨˩\n"},
};

OstrevaneG2P make_front(const Front& front) {
    OstrevaneG2POptions options;
    if (*front.asset != '\0') options.files.add(front.asset, front.lexicon, std::strlen(front.lexicon));
    return OstrevaneG2P(front.language, options);
}

TEST(MalformedText, Utf8HelpersCoverEveryByte) {
    for (const std::string& text : short_texts()) {
        const auto pieces = utf8_code_points(text);
        EXPECT_EQ(std::accumulate(pieces.begin(), pieces.end(), std::string()), text);
        EXPECT_EQ(utf8_to_utf32(text).size(), pieces.size());
        EXPECT_TRUE(is_clean_text(clean_utf8_text(text), text));
        for (size_t begin = 0; begin <= text.size(); ++begin) {
            (void)is_whole_word_at(text, begin, text.size());
            (void)code_point_before(text, begin);
            EXPECT_GE(next_phone_end(text, begin), begin);
        }
        if (!pieces.empty()) {
            EXPECT_TRUE(find_code_point_span(text, pieces.back(), 1));
        }
    }
}

TEST(MalformedText, EveryConverterWritesCleanText) {
    const std::vector<std::string> texts = all_texts();
    for (const Front& front : kFronts) {
        SCOPED_TRACE(front.language);
        OstrevaneG2P g2p = make_front(front);
        for (const std::string& text : texts) EXPECT_TRUE(is_clean_text(g2p.text_to_ipa(text), text));
    }
    EnglishRuleG2p english(std::string("a\tə\n"), std::nullopt, std::nullopt, false, {}, "");
    for (const std::string& text : texts) EXPECT_TRUE(is_clean_text(english.text_to_ipa(text, nullptr), text));
}

TEST(MalformedText, AnOverlongNulStaysOutOfTheResult) {
    // Each ill-formed sequence reads as U+FFFD: "\xC0\x80" is two of them.
    for (const Front& front : kFronts) {
        SCOPED_TRACE(front.language);
        OstrevaneG2P g2p = make_front(front);
        const std::string ipa = g2p.text_to_ipa("ab\xC0\x80" "cd");
        EXPECT_TRUE(is_clean_text(ipa, "ab\xC0\x80" "cd"));
        EXPECT_EQ(ipa.find('\0'), std::string::npos);
    }
    OstrevaneG2P dutch = make_front(kFronts[1]);
    EXPECT_EQ(dutch.text_to_ipa("ab\xC0\x80" "cd"), dutch.text_to_ipa("ab") + "\uFFFD\uFFFD" + dutch.text_to_ipa("cd"));
}

TEST(MalformedText, FixupsWriteCleanText) {
    const std::unordered_set<std::string> voice = {"a", "ə", "s", "ˈ", " "};
    for (const std::string& text : all_texts()) {
        EXPECT_TRUE(is_clean_text(place_stress_before_vowel(text), text));
        EXPECT_TRUE(is_clean_text(fix_chinese_ipa(text), text));
        EXPECT_TRUE(is_clean_text(normalize_russian_ipa(text), text));
        EXPECT_TRUE(is_clean_text(normalize_german_ipa(text), text));
        EXPECT_TRUE(is_clean_text(normalize_ipa_for_voice(text, "ko"), text));
        EXPECT_TRUE(is_clean_text(apply_voice_ipa_fixups(text, voice, true), text));
        EXPECT_TRUE(is_clean_text(nfc_normalize(text), text));
        (void)english_number_to_ipa(text);
        std::string acute = text + "\xCC\x81";
        acute_to_stress_marks(acute);
        EXPECT_TRUE(is_clean_text(acute, text));
    }
}

}  // namespace
}  // namespace ostrevane_tts
