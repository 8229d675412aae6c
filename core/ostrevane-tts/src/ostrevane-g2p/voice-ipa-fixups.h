#pragma once

// Rewrites of converter IPA for the synthesis voices: per-language spellings,
// then a filter against a voice's symbol table. Free functions over UTF-8;
// every match is byte-exact. The rule tables are built once, on the first call
// from any thread, and only read afterwards.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrevane_tts {

// Ordered (from, to) pairs; each pair replaces every occurrence over the whole
// text, left to right, before the next pair (inserted text is not searched).
using IpaRuleTable = std::vector<std::pair<std::string, std::string>>;
void apply_ipa_rules(std::string& text, const IpaRuleTable& rules);

// What utf8proc_map gives for the options (a normal form), or empty when it
// refuses the text; in time linear in the text, however long its runs of
// combining marks (utf8proc orders them by adjacent swaps).
std::optional<std::string> unicode_form(std::string_view text, int utf8proc_options);

// Unicode NFC through utf8proc of clean_utf8_text of the text (ill-formed
// sequences as U+FFFD, NUL bytes left out).
std::string nfc_normalize(std::string_view text);

// NFC, "ɝ" as "ɜː", the Korean phrase fixes, then by the exact id: the German
// fix for "de", "de_de", "german"; the Chinese respelling for "zh", "zh_hans",
// "zh_cn", "zt".
std::string normalize_ipa_for_voice(std::string_view ipa, std::string_view language);

void fix_er_vowel(std::string& ipa);
// Only for the ids "ko", "ko_kr" and "korean".
void fix_korean_ipa(std::string& ipa, std::string_view language);
void fix_german_ipa(std::string& ipa);
// NFC, then fix_german_ipa.
std::string normalize_german_ipa(std::string ipa);
void fix_russian_ipa(std::string& ipa);
std::string normalize_russian_ipa(std::string ipa);
// Each combining acute becomes a primary stress mark before the accented
// code point (before the consonant of a palatalised one), or is dropped where
// a mark already stands.
void acute_to_stress_marks(std::string& ipa);
// "c" with a combining cedilla as the single letter "ç".
void replace_static_ipa_sequence(std::string& text);

// The code point when the text is exactly one (a malformed byte reads as its
// own value), else 0.
uint32_t single_code_point(std::string_view text);

// The IPA in NFC, one code point at a time against the voice's symbols: white
// space and symbols the voice has are kept; marks, punctuation, symbols and
// NUL are dropped; any other code point is dropped unless `approximate`, which
// puts the closest sound the voice has in its place: its base letter, else
// the first of a short list of neighbouring sounds (ɐ→ə,a; ʃ→s; ...), else
// nothing.
std::string apply_voice_ipa_fixups_with(std::string_view ipa, const std::function<bool(const std::string&)>& voice_has,
                                        bool approximate);

// The same over a voice's token table (a set, or a map keyed by symbol).
template <class Table>
std::string apply_voice_ipa_fixups(std::string_view ipa, const Table& table, bool approximate) {
    return apply_voice_ipa_fixups_with(
        ipa, [&table](const std::string& symbol) { return table.find(symbol) != table.end(); }, approximate);
}

// The Chinese converter's IPA in the symbols of the Chinese voices: tone
// letters as tone marks after the vowel, retroflex and aspirated consonants
// respelled, a stress mark before the first vowel of every word with a full
// tone.
std::string fix_chinese_ipa(std::string_view ipa);

}  // namespace ostrevane_tts
