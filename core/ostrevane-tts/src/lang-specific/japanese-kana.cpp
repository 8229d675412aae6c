#include "core/ostrevane-tts/src/lang-specific/japanese-kana.h"

#include <initializer_list>

#include "core/ostrevane-tts/src/lang-specific/text-forms.h"
#include "core/ostrevane-tts/src/lang-specific/unchanged-forms.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

namespace {

constexpr std::string_view kLongVowelMark = "ー";
constexpr std::string_view kSmallTsu = "っ";
constexpr std::string_view kSmallTsuKatakana = "ッ";
constexpr std::string_view kLength = "ː";

// Keys sharing a consonant, with their vowel parts in the same order.
struct KanaRow {
    std::initializer_list<const char*> keys;
    const char* consonant;
    std::initializer_list<const char*> vowels;
};

std::vector<KanaEntry> build_kana_table() {
    const KanaRow rows[] = {
        // Two kana.
        {{"きゃ", "きゅ", "きょ"}, "k", {"ja", "jɯ", "jo"}},
        {{"ぎゃ", "ぎゅ", "ぎょ"}, "g", {"ja", "jɯ", "jo"}},
        {{"しゃ", "しゅ", "しょ"}, "ɕ", {"a", "ɯ", "o"}},
        {{"じゃ", "じゅ", "じょ"}, "dʑ", {"a", "ɯ", "o"}},
        {{"ちゃ", "ちゅ", "ちょ"}, "tɕ", {"a", "ɯ", "o"}},
        {{"にゃ", "にゅ", "にょ"}, "n", {"ja", "jɯ", "jo"}},
        {{"ひゃ", "ひゅ", "ひょ"}, "ç", {"a", "ɯ", "o"}},
        {{"びゃ", "びゅ", "びょ"}, "b", {"ja", "jɯ", "jo"}},
        {{"ぴゃ", "ぴゅ", "ぴょ"}, "p", {"ja", "jɯ", "jo"}},
        {{"みゃ", "みゅ", "みょ"}, "m", {"ja", "jɯ", "jo"}},
        {{"りゃ", "りゅ", "りょ"}, "ɾ", {"ja", "jɯ", "jo"}},
        {{"ふぁ", "ふぃ", "ふぇ", "ふぉ", "ふゃ", "ふゅ", "ふょ"}, "ɸ", {"a", "i", "e", "o", "ja", "jɯ", "jo"}},
        {{"ゔぁ", "ゔぃ", "ゔぇ", "ゔぉ", "ゔゃ", "ゔゅ", "ゔょ"}, "v", {"a", "i", "e", "o", "ja", "jɯ", "jo"}},
        {{"てぃ", "てゅ"}, "t", {"i", "jɯ"}},
        {{"でぃ", "でゅ"}, "d", {"i", "jɯ"}},
        {{"とぅ"}, "t", {"ɯ"}},
        {{"どぅ"}, "d", {"ɯ"}},
        {{"つぁ", "つぃ", "つぇ", "つぉ"}, "ts", {"a", "i", "e", "o"}},
        {{"うぃ", "うぇ", "うぉ"}, "ɰ", {"i", "e", "o"}},
        // One kana.
        {{"あ", "い", "う", "え", "お"}, "", {"a", "i", "ɯ", "e", "o"}},
        {{"か", "き", "く", "け", "こ"}, "k", {"a", "i", "ɯ", "e", "o"}},
        {{"が", "ぎ", "ぐ", "げ", "ご"}, "g", {"a", "i", "ɯ", "e", "o"}},
        {{"さ", "す", "せ", "そ"}, "s", {"a", "ɯ", "e", "o"}},
        {{"し"}, "ɕ", {"i"}},
        {{"ざ", "ず", "ぜ", "ぞ"}, "z", {"a", "ɯ", "e", "o"}},
        {{"じ"}, "dʑ", {"i"}},
        {{"た", "て", "と"}, "t", {"a", "e", "o"}},
        {{"ち"}, "tɕ", {"i"}},
        {{"つ"}, "ts", {"ɯ"}},
        {{"だ", "で", "ど"}, "d", {"a", "e", "o"}},
        {{"ぢ"}, "dʑ", {"i"}},
        {{"づ"}, "dz", {"ɯ"}},
        {{"な", "に", "ぬ", "ね", "の"}, "n", {"a", "i", "ɯ", "e", "o"}},
        {{"は", "へ", "ほ"}, "h", {"a", "e", "o"}},
        {{"ひ"}, "ç", {"i"}},
        {{"ふ"}, "ɸ", {"ɯ"}},
        {{"ば", "び", "ぶ", "べ", "ぼ"}, "b", {"a", "i", "ɯ", "e", "o"}},
        {{"ぱ", "ぴ", "ぷ", "ぺ", "ぽ"}, "p", {"a", "i", "ɯ", "e", "o"}},
        {{"ま", "み", "む", "め", "も"}, "m", {"a", "i", "ɯ", "e", "o"}},
        {{"や", "ゆ", "よ"}, "j", {"a", "ɯ", "o"}},
        {{"ら", "り", "る", "れ", "ろ"}, "ɾ", {"a", "i", "ɯ", "e", "o"}},
        {{"わ"}, "ɰ", {"a"}},
        {{"を"}, "", {"o"}},
        {{"ん"}, "", {"ɴ"}},
        {{"ぁ", "ぃ", "ぅ", "ぇ", "ぉ"}, "", {"a", "i", "ɯ", "e", "o"}},
        {{"ゎ"}, "ɰ", {"a"}},
        {{"ゔ"}, "v", {"ɯ"}},
        {{"ゐ", "ゑ"}, "j", {"i", "e"}},
    };
    std::vector<KanaEntry> table;
    for (const KanaRow& row : rows) {
        auto vowel = row.vowels.begin();
        for (const char* key : row.keys) table.push_back(KanaEntry{key, row.consonant, *vowel++});
    }
    return table;
}

// Trimmed and in NFKC (unchanged when utf8proc refuses it).
std::string trimmed_nfkc(std::string_view text) {
    std::string trimmed = trim_blanks(text);
    if (nfkc_keeps_all_utf8(trimmed)) return trimmed;
    std::optional<std::string> folded = nfkc_form(trimmed);
    return folded ? std::move(*folded) : trimmed;
}

bool is_kana_vowel(char32_t c) {
    return c == U'a' || c == U'e' || c == U'i' || c == U'o' || c == U'u' || c == U'ɯ';
}

// ー after a syllable: "ː" right after its last vowel, else at its end.
void lengthen(std::string& syllable) {
    const std::u32string code_points = utf8_to_utf32(syllable);
    size_t vowel_end = std::u32string::npos;
    for (size_t i = 0; i < code_points.size(); ++i)
        if (is_kana_vowel(code_points[i])) vowel_end = i + 1;
    if (vowel_end == std::u32string::npos) {
        syllable += kLength;
        return;
    }
    std::string out;
    for (size_t i = 0; i < code_points.size(); ++i) {
        append_utf8(out, code_points[i]);
        if (i + 1 == vowel_end) out += kLength;
    }
    syllable = std::move(out);
}

}  // namespace

const std::vector<KanaEntry>& kana_table() {
    static const std::vector<KanaEntry> table = build_kana_table();
    return table;
}

bool has_japanese_script(std::string_view text) {
    for (const char32_t c : utf8_to_utf32(trimmed_nfkc(text)))
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x30FF)) return true;
    return false;
}

bool is_all_kana(std::string_view text) {
    const std::string folded = trimmed_nfkc(text);
    if (folded.empty()) return false;
    for (const char32_t c : katakana_to_hiragana(utf8_to_utf32(folded))) {
        const bool kana = c == 0x20 || c == 0x09 || c == 0x0A || c == 0x30FC || (c >= 0x3041 && c <= 0x309F) ||
                          (c >= 0x30A1 && c <= 0x30FF);
        if (!kana) return false;
    }
    return true;
}

std::u32string katakana_to_hiragana(const std::u32string& code_points) {
    std::u32string out = code_points;
    for (char32_t& c : out)
        if (c >= 0x30A1 && c <= 0x30FF && c != 0x30FC) c -= 0x60;
    return out;
}

std::optional<KanaMatch> match_kana_at(std::string_view text, size_t offset) {
    if (offset > text.size()) return std::nullopt;
    const std::string_view rest = text.substr(offset);
    for (const KanaEntry& entry : kana_table())
        if (rest.substr(0, entry.key.size()) == entry.key) return KanaMatch{entry.key.size(), entry.vowel, entry.consonant};
    return std::nullopt;
}

std::string kana_to_ipa(std::string_view text) {
    const std::string folded = trimmed_nfkc(text);
    if (folded.empty()) return "";
    std::string s;
    for (const char32_t c : katakana_to_hiragana(utf8_to_utf32(folded))) append_utf8(s, c);

    std::vector<std::string> syllables;
    size_t i = 0;
    while (i < s.size()) {
        const std::string_view rest = std::string_view(s).substr(i);
        if (rest.starts_with(kLongVowelMark)) {
            if (syllables.empty()) syllables.emplace_back(kLength);
            else lengthen(syllables.back());
            i += kLongVowelMark.size();
            continue;
        }
        if (rest.starts_with(kSmallTsu) || rest.starts_with(kSmallTsuKatakana)) {
            i += kSmallTsu.size();
            if (const std::optional<KanaMatch> m = match_kana_at(s, i)) {
                std::string syllable(m->consonant);
                if (!syllable.empty()) syllable += kLength;
                syllable += m->vowel;
                syllables.push_back(std::move(syllable));
                i += m->length;
            }
            continue;
        }
        if (const std::optional<KanaMatch> m = match_kana_at(s, i)) {
            syllables.push_back(std::string(m->consonant) + std::string(m->vowel));
            i += m->length;
            continue;
        }
        uint32_t cp = 0;
        size_t length = 1;
        decode_utf8_at(s, i, cp, length);
        i += length > 0 ? length : 1;
    }
    std::string out;
    for (const std::string& syllable : syllables) out += syllable;
    return out;
}

}  // namespace ostrevane_tts
