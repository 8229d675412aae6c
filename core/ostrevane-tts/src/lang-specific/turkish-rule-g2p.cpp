/*
 * Turns Turkish text into IPA by letter rules. text_to_ipa cleans the text, spells out numbers if
 * the flag asks for it, and passes the result to words_to_ipa, which sends single words to
 * word_to_ipa. There the letters are normalised and lower-cased into one array before a phone is
 * chosen, because k, g and ğ look at their neighbours; the joined phones then go to place_stress.
 * The number helpers append to a shared word list that is joined at the end, and the factory at
 * the bottom builds a converter when the dialect id matches.
 */
#include "core/ostrevane-tts/src/lang-specific/turkish-rule-g2p.h"

#include <array>
#include <optional>
#include <utility>

#include "core/ostrevane-tts/src/lang-specific/rule-frame.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/stress-helpers.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"

namespace ostrevane_tts {

namespace {

constexpr std::array<std::string_view, 10> kUnitWords = {"sıfır", "bir",   "iki",   "üç",    "dört",
                                                         "beş",   "altı",  "yedi",  "sekiz", "dokuz"};
// Indexed by the tens digit. Entries 0 and 1 stay empty because tr_append_under_100 uses the table
// from 20 up and builds 10 to 19 from "on".
constexpr std::array<std::string_view, 10> kTensWords = {"",      "",       "yirmi",   "otuz",   "kırk",
                                                         "elli",  "altmış", "yetmiş",  "seksen", "doksan"};

bool is_front_vowel(char32_t c) {
    return c == U'e' || c == U'i' || c == U'ö' || c == U'ü' || c == U'ê' || c == U'î';
}

// Takes phones, not letters: y here is the sound of ü. The set has to cover what letter_ipa
// returns for vowels, or ğ would lengthen nothing and the stress would miss the vowel.
bool is_ipa_vowel(uint32_t c) {
    switch (c) {
        case U'a': case U'e': case U'i': case U'o': case U'u': case U'y': case U'ɯ': case U'ø': return true;
        default: return false;
    }
}

uint32_t last_code_point(std::string_view text) {
    const std::optional<uint32_t> cp = code_point_before(text, text.size());
    return cp ? *cp : 0;
}

std::string cardinal_words(int value) {
    std::vector<std::string> words;
    TurkishRuleG2p::tr_append_below_1_000_000(value, words);
    return TurkishRuleG2p::join_words(words);
}

}  // namespace

TurkishRuleG2p::TurkishRuleG2p(bool with_stress, bool expand_cardinal_digits)
    : dialect_("tr-TR"), with_stress_(with_stress), expand_cardinal_digits_(expand_cardinal_digits) {}

TurkishRuleG2p::TurkishRuleG2p() : TurkishRuleG2p(true, true) {}

std::vector<std::string> TurkishRuleG2p::dialect_ids() { return {"tr", "tr-TR", "turkish"}; }

bool TurkishRuleG2p::matches_dialect(std::string_view dialect) {
    return normal_dialect_is_one_of(dialect, {"tr", "tr-tr", "turkish"});
}

std::string TurkishRuleG2p::text_to_ipa(std::string text, std::vector<G2pWordTrace>* trace) {
    text = clean_utf8_text(std::move(text));
    // Numbers are spelled before the split into words, since a range such as 3 - 5 spans blanks
    // and a hyphen, which are no word characters.
    if (expand_cardinal_digits_) return words_to_ipa(expand_digits(text), trace);
    return words_to_ipa(text, trace);
}

std::string TurkishRuleG2p::expand_digits(std::string_view text) {
    return expand_digits_two_passes(text, " - ", number_to_words, false);
}

// An underscore holds a word together but has no phone: is_turkish_letter drops it later, so a_b
// is read as ab.
bool TurkishRuleG2p::is_word_char(uint32_t c) { return c == '_' || is_unicode_letter_or_digit(c); }

std::string TurkishRuleG2p::words_to_ipa(const std::string& text, std::vector<G2pWordTrace>* trace) const {
    const TurkishRuleG2p words_only(with_stress_, false);
    return convert_traced_words(
        text, is_word_char, [&](const std::string& word) { return words_only.word_to_ipa(word); },
        [](const std::string& word) { return word; }, trace, is_unicode_blank);
}

std::string TurkishRuleG2p::word_to_ipa(const std::string& word) const {
    const std::string trimmed = trim_blanks(word);
    if (trimmed.empty()) return "";
    // A word that is itself a number is read through a second converter with expansion off, so
    // reading the spelled words cannot start another expansion. The null trace keeps those words
    // out of the caller's trace.
    if (std::optional<std::string> number = number_word_ipa(
            trimmed, expand_cardinal_digits_, number_to_words,
            [&](const std::string& words) { return TurkishRuleG2p(with_stress_, false).text_to_ipa(words, nullptr); },
            is_digit_string))
        return *number;

    // Composition must come first: g with a combining breve becomes the single letter ğ. Otherwise
    // it would pass as g and the filter below would drop the mark.
    const std::string normal = nfc_normalize(trimmed);
    std::u32string letters;
    letters.reserve(normal.size());
    for_each_code_point(normal, [&](uint32_t cp, size_t, size_t) {
        const char32_t c = cp == U'İ' ? U'i' : cp == U'I' ? U'ı' : static_cast<char32_t>(unicode_simple_lower(cp));
        if (is_turkish_letter(c)) letters.push_back(c);
    });
    if (letters.empty()) return "";

    std::vector<std::string> phones;
    phones.reserve(letters.size());
    for (size_t i = 0; i < letters.size(); ++i) {
        const char32_t c = letters[i];
        if (c == U'ğ') {
            const bool vowel_before = i > 0 && is_vowel_letter(letters[i - 1]);
            const bool vowel_after = i + 1 < letters.size() && is_vowel_letter(letters[i + 1]);
            if (!vowel_before) continue;
            if (vowel_after) {
                // The vowel before ğ picks the glide: eğer gives ejeɾ, ağaç gives aɰatʃ.
                phones.emplace_back(is_front_vowel(letters[i - 1]) ? "j" : "ɰ");
                continue;
            }
            // The letter before ğ is a vowel, so its phone is the last in the list and the search
            // stops there: dağ gives daː.
            for (auto it = phones.rbegin(); it != phones.rend(); ++it) {
                if (is_ipa_vowel(last_code_point(*it))) {
                    *it += "ː";
                    break;
                }
            }
            continue;
        }
        std::string phone = (c == U'k' || c == U'g') ? kg_ipa(c, letters, i) : letter_ipa(c);
        if (!phone.empty()) phones.push_back(std::move(phone));
    }
    std::string ipa;
    for (const std::string& phone : phones) ipa += phone;
    return with_stress_ ? place_stress(ipa) : ipa;
}

// The first vowel after the letter decides, however far away; if none follows, the search turns
// back to the closest one before. In kitap the k sees i and becomes c; in renk it finds nothing
// ahead, goes back to e and becomes c too; in bak it finds a and stays k. A word without vowels
// gets the back form.
std::string TurkishRuleG2p::kg_ipa(char32_t letter, const std::u32string& letters, size_t position) {
    std::optional<char32_t> vowel;
    for (size_t j = position + 1; j < letters.size() && !vowel; ++j)
        if (is_vowel_letter(letters[j])) vowel = letters[j];
    for (size_t j = position; j > 0 && !vowel; --j)
        if (is_vowel_letter(letters[j - 1])) vowel = letters[j - 1];
    const bool front = vowel && is_front_vowel(*vowel);
    if (letter == U'k') return front ? "c" : "k";
    return front ? "ɟ" : "ɡ";
}

std::string TurkishRuleG2p::letter_ipa(char32_t letter) {
    switch (letter) {
        case U'a': case U'â': return "a";
        case U'b': return "b";
        case U'c': return "dʒ";
        case U'ç': return "tʃ";
        case U'd': return "d";
        case U'e': case U'ê': return "e";
        case U'f': return "f";
        case U'h': return "h";
        case U'ı': return "ɯ";
        case U'i': case U'î': return "i";
        case U'j': return "ʒ";
        case U'l': return "l";
        case U'm': return "m";
        case U'n': return "n";
        case U'o': case U'ô': return "o";
        case U'ö': return "ø";
        case U'p': return "p";
        case U'q': return "k";
        case U'r': return "ɾ";
        case U's': return "s";
        case U'ş': return "ʃ";
        case U't': return "t";
        case U'u': case U'û': return "u";
        case U'ü': return "y";
        case U'v': case U'w': return "v";
        case U'x': return "ks";
        case U'y': return "j";
        case U'z': return "z";
        default: return "";
    }
}

std::u32string TurkishRuleG2p::turkish_lower(const std::u32string& code_points) {
    std::u32string out;
    out.reserve(code_points.size());
    for (const char32_t c : code_points) {
        if (c == U'İ') {
            out.push_back(U'i');
        } else if (c == U'I') {
            out.push_back(U'ı');
        } else {
            out.push_back(static_cast<char32_t>(unicode_simple_lower(c)));
        }
    }
    return out;
}

std::string TurkishRuleG2p::place_stress(const std::string& ipa) {
    std::string out = ipa;
    // Old marks go first, so the offset found below is valid in the string that gets the new mark.
    erase_all(out, kPrimaryStress);
    size_t last = std::string::npos;
    size_t i = 0;
    uint32_t cp = 0;
    size_t length = 0;
    while (decode_utf8_at(out, i, cp, length)) {
        // The last hit wins. The offset is that of the vowel, not of its syllable: citap becomes
        // citˈap.
        if (is_ipa_vowel(cp)) last = i;
        i += length;
    }
    // Returns ipa rather than out, so marks already in a text without vowels survive.
    if (last == std::string::npos) return ipa;
    out.insert(last, kPrimaryStress);
    return out;
}

bool TurkishRuleG2p::is_turkish_letter(char32_t c) {
    if (c >= U'a' && c <= U'z') return true;
    switch (c) {
        case U'â': case U'ç': case U'ê': case U'î': case U'ô': case U'ö': case U'û': case U'ü': case U'ğ':
        case U'ı': case U'ş':
            return true;
        default: return false;
    }
}

bool TurkishRuleG2p::is_vowel_letter(char32_t c) {
    switch (c) {
        case U'a': case U'e': case U'i': case U'o': case U'u': case U'ı': case U'â': case U'ê': case U'î':
        case U'ô': case U'ö': case U'û': case U'ü':
            return true;
        default: return false;
    }
}

// ---- Number words ----

std::string TurkishRuleG2p::number_to_words(std::string_view digits) {
    return spell_digit_string(digits, kUnitWords, cardinal_words);
}

void TurkishRuleG2p::tr_append_below_1000(int n, std::vector<std::string>& words) {
    if (n < 0 || n > 999) return;
    // Zero gets its word here; tr_append_under_100 adds nothing for it, which keeps 300 at üç yüz.
    if (n == 0) {
        words.emplace_back(kUnitWords[0]);
        return;
    }
    const int hundreds = n / 100;
    if (hundreds > 0) {
        // A single hundred is plain yüz, without bir; 345 gives üç yüz kırk beş.
        if (hundreds != 1) words.emplace_back(kUnitWords[static_cast<size_t>(hundreds)]);
        words.emplace_back("yüz");
    }
    tr_append_under_100(n % 100, words);
}

void TurkishRuleG2p::tr_append_under_100(int n, std::vector<std::string>& words) {
    if (n <= 0 || n > 99) return;
    if (n >= 10 && n <= 19) {
        words.emplace_back("on");
        if (n != 10) words.emplace_back(kUnitWords[static_cast<size_t>(n - 10)]);
    } else if (n >= 20) {
        words.emplace_back(kTensWords[static_cast<size_t>(n / 10)]);
        if (n % 10 != 0) words.emplace_back(kUnitWords[static_cast<size_t>(n % 10)]);
    } else {
        words.emplace_back(kUnitWords[static_cast<size_t>(n)]);
    }
}

void TurkishRuleG2p::tr_append_below_1_000_000(int n, std::vector<std::string>& words) {
    if (n < 0 || n > 999999) return;
    if (n < 1000) {
        tr_append_below_1000(n, words);
        return;
    }
    const int thousands = n / 1000;
    // A single thousand is plain bin; 2026 gives iki bin yirmi altı.
    if (thousands != 1) tr_append_below_1000(thousands, words);
    words.emplace_back("bin");
    // A zero remainder must be skipped, because tr_append_below_1000 would add sıfır for it.
    if (n % 1000 != 0) tr_append_below_1000(n % 1000, words);
}

// The namespace is needed: an unqualified call would find this method itself and recurse without
// end.
std::string TurkishRuleG2p::join_words(const std::vector<std::string>& words) { return ostrevane_tts::join_words(words); }

std::optional<RuleG2pSelection> try_make_turkish_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options) {
    if (!TurkishRuleG2p::matches_dialect(dialect)) return std::nullopt;
    RuleG2pSelection selection;
    selection.g2p = std::make_unique<TurkishRuleG2p>(options.turkish_with_stress, options.turkish_expand_cardinal_digits);
    selection.dialect = "tr-TR";
    selection.backend = RuleG2pBackend::Turkish;
    return selection;
}

}  // namespace ostrevane_tts
