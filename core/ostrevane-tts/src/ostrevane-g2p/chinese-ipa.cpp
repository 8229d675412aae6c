// The Chinese converter's IPA respelled for the Chinese voices.

#include <optional>
#include <utility>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"

namespace ostrevane_tts {

namespace {

using RuleTable = IpaRuleTable;

// Turns each tone letter into its pitch digit, ˥ as 5 down to ˩ as 1, so a contour comes out as
// its digits in order: ˨˩˦ gives 214. contour_rules matches these digits, so this table has to be
// applied before it.
const RuleTable& tone_letter_rules() {
    static const RuleTable rules = {
        {"\u02E8\u02E9\u02E6", "214"}, {"\u02E5\u02E5", "55"}, {"\u02E7\u02E5", "35"}, {"\u02E5\u02E9", "51"},
        {"\u02E9\u02E9", "11"},        {"\u02E5\u02E7", "53"}, {"\u02E7\u02E9", "31"}, {"\u02E8\u02E5", "25"},
        {"\u02E5", "5"},               {"\u02E6", "4"},        {"\u02E7", "3"},        {"\u02E8", "2"},
        {"\u02E9", "1"},
    };
    return rules;
}

const RuleTable& sound_rules() {
    // Longer sequences stand ahead of the shorter ones they contain: ʈʂʰ before ʈʂ before ʂ, aɚ
    // before ɚ, ɤŋ before ɤ. A new entry belongs in the same order.
    static const RuleTable rules = {
        {"\u0288\u0282\u02B0", "ts.h"}, {"\u0288\u0282", "ts."}, {"\u0282", "s."},     {"\u02B0", "h"},
        {"x", "\u03C7"},                {"\u027B", "\u025A"},    {"a\u025A", "\u0259r"}, {"\u025A", "i."},
        {"\u026F", "\u0268"},           {"\u0268", "i\u032A"},   {"\u026A", "i"},      {"\u028A", "u"},
        {"\u0265\u0153n", "y\u00E6n"},  {"\u0265\u0153", "y\u025B"}, {"\u0264\u014B", "\u0259\u014B"},
        {"\u0264", "o-"},               {"u\u014B", "on\u0261"}, {"u\u0254", "uo"},    {"t\u0361\u0255", "t\u0255"},
        {"t\u0361s", "ts"},             {"d\u0361z", "dz"},
    };
    return rules;
}

const RuleTable& contour_rules() {
    // Folds a contour to one mark: 55, 51 and 53 to 5, 35 and 25 to ɜ, 214 and 31 to 2, 11 and a
    // lone 3 to 1. move_tone_before_coda depends on this, since it moves a single code point.
    static const RuleTable rules = {
        {"214", "2"}, {"55", "5"}, {"35", "\u025C"}, {"51", "5"}, {"53", "5"},
        {"11", "1"},  {"31", "2"}, {"25", "\u025C"}, {"3", "1"},
    };
    return rules;
}

bool is_tone_mark(uint32_t c) { return (c >= '1' && c <= '5') || c == 0x025C; }
// Leaves out 1, so a word whose marks are all 1 gets no stress in stress_word.
bool is_full_tone_mark(uint32_t c) { return (c >= '2' && c <= '5') || c == 0x025C; }

// ɜ is listed here and is a tone mark as well, so a nasal straight after ɜ also counts as
// following a vowel.
bool is_vowel(uint32_t c) {
    switch (c) {
        case 'a': case 'e': case 'i': case 'o': case 'u': case 'y':
        case 0x00E6: case 0x0251: case 0x0259: case 0x025A: case 0x025B: case 0x025C:
            return true;
        default:
            return false;
    }
}

// The code point that ends at `offset`, or nothing at offset 0.
std::optional<uint32_t> code_point_ending_at(std::string_view text, size_t offset) {
    return code_point_before(text, offset);
}

// Moves a tone mark written after a nasal coda in front of it, where a vowel
// comes before the nasal.
void move_tone_before_coda(std::string& s, std::string_view coda, bool unless_velar_stop_follows) {
    // Steps by bytes, yet cannot match in the middle of a character, because a coda begins with an
    // ASCII or UTF-8 lead byte.
    size_t i = 0;
    while (i + 1 < s.size()) {
        if (std::string_view(s).substr(i).starts_with(coda) && i > 0) {
            uint32_t tone = 0;
            size_t tone_length = 0;
            const size_t after = i + coda.size();
            const auto before = code_point_ending_at(s, i);
            // The decode must come first in the chain, as tone_length is used by the later substr.
            // With coda n, "man5" becomes "ma5n"; with the flag set, "n5ɡ" keeps its order.
            if (decode_utf8_at(s, after, tone, tone_length) && is_tone_mark(tone) && before && is_vowel(*before) &&
                !(unless_velar_stop_follows && std::string_view(s).substr(after + tone_length).starts_with("\u0261"))) {
                const std::string tone_text = s.substr(after, tone_length);
                s.replace(i, coda.size() + tone_length, tone_text + std::string(coda));
                // The swap keeps the byte count, so this lands just past the moved coda.
                i += coda.size() + tone_length;
                continue;
            }
        }
        ++i;
    }
}

void stress_word(std::string_view word, std::string& out) {
    bool full_tone = false;
    uint32_t cp = 0;
    size_t length = 0;
    for (size_t i = 0; decode_utf8_at(word, i, cp, length); i += length)
        if (is_full_tone_mark(cp)) full_tone = true;
    if (!full_tone) {
        out.append(word);
        return;
    }
    bool marked = false;
    for (size_t i = 0; decode_utf8_at(word, i, cp, length); i += length) {
        // The mark goes directly before the first vowel, not before the syllable's first
        // consonant: "ma5n" gives "mˈa5n".
        if (!marked && is_vowel(cp)) {
            out.append("\u02C8");
            marked = true;
        }
        out.append(word.substr(i, length));
    }
}

}  // namespace

// Example through all steps: "man˥˥" becomes "man55", "man5", "ma5n" and at last "mˈa5n". Stress
// comes last because it looks for the folded tone marks.
std::string fix_chinese_ipa(std::string_view ipa) {
    std::string s = nfc_normalize(ipa);
    apply_ipa_rules(s, tone_letter_rules());
    apply_ipa_rules(s, sound_rules());
    apply_ipa_rules(s, contour_rules());
    move_tone_before_coda(s, "n", true);
    move_tone_before_coda(s, "\u014B", false);

    std::string out;
    out.reserve(s.size() + 8);
    size_t begin = 0;
    while (true) {
        const size_t space = s.find(' ', begin);
        const std::string_view word = std::string_view(s).substr(begin, space == std::string::npos ? std::string::npos : space - begin);
        // Spaces at the start are dropped, since out is still empty there; doubled spaces inside
        // the text and one at the end are kept.
        if (!out.empty()) out.push_back(' ');
        stress_word(word, out);
        if (space == std::string::npos) break;
        begin = space + 1;
    }
    return out;
}

}  // namespace ostrevane_tts
