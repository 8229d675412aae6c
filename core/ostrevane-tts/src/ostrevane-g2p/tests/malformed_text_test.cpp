// Every text function of the G2P front end takes any bytes: malformed UTF-8,
// cut sequences, NUL bytes. These run them over every short byte string of a
// set of awkward bytes and over random bytes, checking the properties that
// must hold whatever the input (and, under the sanitizers, that nothing reads
// out of bounds).

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <unordered_set>

#include "core/ostrevane-tts/src/ostrevane-g2p/english-rule-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/english-rules.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/stress-helpers.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"

namespace ostrevane_tts {
namespace {

// Bytes that start, continue or break sequences, plus a few that rules look for.
const unsigned char kAwkward[] = {0x00, ' ', '-', 'a', 'n', 0x80, 0xBF, 0xC3, 0xCB, 0xCC, 0xE2, 0xF0, 0xF4, 0xF8, 0xFF};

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
    for (int i = 0; i < 2000; ++i) {
        std::string text(length(random), '\0');
        for (char& c : text) c = static_cast<char>(byte(random));
        texts.push_back(text);
    }
    // Stress marks, tone letters and affricates cut in every way.
    for (const char* seed : {"ˈt͡sa˥˩", "ˌŋ̩ ˈ", "tɕtˈó", "ʈʂʰɨ˥˥n˧"})
        for (size_t cut = 0; cut <= std::string(seed).size(); ++cut) texts.push_back(std::string(seed).substr(0, cut));
    return texts;
}

TEST(MalformedText, Utf8HelpersCoverEveryByte) {
    for (const std::string& text : short_texts()) {
        const auto pieces = utf8_code_points(text);
        EXPECT_EQ(std::accumulate(pieces.begin(), pieces.end(), std::string()), text);
        EXPECT_EQ(utf8_to_utf32(text).size(), pieces.size());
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

TEST(MalformedText, ConvertersAndFixupsTakeAnyBytes) {
    EnglishRuleG2p english(std::string("a\tə\n"), std::nullopt, std::nullopt, false, {}, "");
    const std::unordered_set<std::string> voice = {"a", "ə", "s", "ˈ", " "};
    std::vector<std::string> texts = short_texts();
    const std::vector<std::string> random = random_texts();
    texts.insert(texts.end(), random.begin(), random.end());
    for (const std::string& text : texts) {
        (void)english.text_to_ipa(text, nullptr);
        (void)place_stress_before_vowel(text);
        (void)fix_chinese_ipa(text);
        (void)normalize_russian_ipa(text);
        (void)normalize_german_ipa(text);
        (void)normalize_ipa_for_voice(text, "ko");
        (void)apply_voice_ipa_fixups(text, voice, true);
        (void)english_number_to_ipa(text);
        std::string acute = text + "\xCC\x81";
        acute_to_stress_marks(acute);
    }
}

}  // namespace
}  // namespace ostrevane_tts
