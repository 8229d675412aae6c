#pragma once

// Kana to IPA for the Japanese converter: a fixed table of 140 hiragana keys
// (digraphs first), the long-vowel mark ー that lengthens the last vowel, and
// the small tsu that doubles the next consonant. Katakana is folded to
// hiragana first and the text goes through NFKC, so half-width kana read
// alike. No kanji, no words, no context: ん is always ɴ and は always ha.
//
// Pure functions over constant tables; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

// One row of the kana table: one or two hiragana and their sound.
struct KanaEntry {
    std::string key;
    std::string consonant;  // empty for a vowel or ん
    std::string vowel;      // a vowel, j and a vowel, or ɴ
};

// The 140 rows in lookup order: every two-kana key before every one-kana key.
const std::vector<KanaEntry>& kana_table();

// A kanji of U+4E00-U+9FFF or a kana of U+3040-U+30FF (after trimming and
// NFKC).
bool has_japanese_script(std::string_view text);
// Non-empty and only kana, ー, space, tab and line feed (after trimming,
// NFKC and folding katakana).
bool is_all_kana(std::string_view text);
// U+30A1-U+30FF but ー lowered by 0x60; everything else unchanged.
std::u32string katakana_to_hiragana(const std::u32string& code_points);

struct KanaMatch {
    size_t length = 0;  // of the key, in bytes
    std::string_view vowel;
    std::string_view consonant;
};
// The first table row whose key stands at `offset` of the (hiragana) text.
std::optional<KanaMatch> match_kana_at(std::string_view text, size_t offset);

// The IPA of a kana text; whatever the table does not cover gives nothing.
std::string kana_to_ipa(std::string_view text);
// The same appended to `out`.
void append_kana_ipa(std::string& out, std::string_view text);
// The same for a text without blanks at either end that NFKC keeps as it is
// (nfkc_keeps of every code point), which needs no forms.
void append_kept_kana_ipa(std::string& out, std::string_view text);

// What is_all_kana accepts once the text is in its forms: kana, ー, space,
// tab and line feed.
inline bool is_kana_text_code_point(char32_t c) {
    return c == 0x20 || c == 0x09 || c == 0x0A || (c >= 0x3041 && c <= 0x309F) || (c >= 0x30A1 && c <= 0x30FF);
}

}  // namespace ostrevane_tts
