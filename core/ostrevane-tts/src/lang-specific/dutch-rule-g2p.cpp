/*
 * Converts Dutch text to IPA, preferring known readings to spelling rules. A word is folded to a
 * plain key and tried in the lexicon, the exception table, its hyphenated pieces and the function
 * words; what remains goes through letter rules that cut syllables, choose the stressed one and
 * map letters to phones. Each of these readings leaves through finish_stress, where the stress
 * flags take effect. Digits become Dutch number words, either in running text through
 * expand_digits or for a single number token in word_to_ipa.
 */
#include "core/ostrevane-tts/src/lang-specific/dutch-rule-g2p.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "core/ostrevane-tts/src/ostrevane-g2p/stress-helpers.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

namespace {

using Table = std::unordered_map<std::string, std::string>;

// Asked only after the lexicon has missed, so a lexicon entry of the same key wins. The keys must
// be written as fold_lexicon_key gives them, in plain lower-case letters, or they are never found.
const Table& exception_words() {
    static const Table table = {
        {"architecten", "ɑr.xiˈtɛktən"},
        {"rijksarchitect", "ˈrɛiks.ɑr.xi.ˈtɛkt"},
        {"naziheerschappij", "ˈnaː.tsiː.heːr.sxɑ.ˈpɛi"},
        {"stedenbouwkundige", "stˈeːdənbʌʊkˈɵndɪɣə"},
    };
    return table;
}

// Weak forms without a stress mark. The letter rules would give "het" a full vowel, "ɦɛt", where
// this table has "ɦət". The lexicon is asked first here too.
const Table& function_words() {
    static const Table table = {
        {"de", "də"},   {"het", "ɦət"}, {"een", "ən"},   {"te", "tə"},   {"je", "jə"},
        {"ze", "zə"},   {"we", "ʋə"},   {"me", "mə"},    {"mijn", "mɛin"}, {"zijn", "zɛin"},
        {"hij", "ɦɛi"}, {"wij", "ʋɛi"}, {"jij", "jɛi"},
    };
    return table;
}

// True when lower_latin1 would change nothing, so digits, hyphens and an empty word pass as lower
// case, and so do capitals that lower_latin1 does not know.
bool is_lower_case_word(std::string_view word) {
    return !any_code_point(word, [](uint32_t cp) { return DutchRuleG2p::lower_latin1(cp) != cp; });
}

// Fits fold_lexicon_key to the language record. convert_word looks words up by that same folding,
// so the two must not drift apart.
std::string lexicon_key(std::string_view word) { return DutchRuleG2p::fold_lexicon_key(std::string(word)); }

// The start of the text has no code point before it and gives false, so a number there counts as
// standing free. word_char_at does the same for the end.
bool word_char_before(std::string_view text, size_t offset) {
    const std::optional<uint32_t> cp = code_point_before(text, offset);
    return cp && DutchRuleG2p::is_word_char(*cp);
}

bool word_char_at(std::string_view text, size_t offset) {
    const std::optional<uint32_t> cp = code_point_at(text, offset);
    return cp && DutchRuleG2p::is_word_char(*cp);
}

// A number token, or "-" and digits: the minus of a free number.
bool is_number_or_minus_token(std::string_view word) {
    // The length test refuses a lone "-", which has no digits to read.
    return is_number_token(word) || (word.size() >= 2 && word[0] == '-' && is_digit_string(word.substr(1)));
}

// Knows lower-case letters only, so callers must have passed the word through rule_letters. It
// covers the accented letters that rule_letters keeps; an accent added there needs adding here, or
// it would form no syllable.
bool is_vowel(char32_t c) {
    switch (c) {
        case U'a': case U'e': case U'i': case U'o': case U'u': case U'y': case U'à': case U'á': case U'è':
        case U'é': case U'ê': case U'ë': case U'í': case U'ï': case U'ó': case U'ö': case U'ú': case U'ü':
            return true;
        default: return false;
    }
}

bool is_acute(char32_t c) { return c == U'á' || c == U'é' || c == U'í' || c == U'ó' || c == U'ú'; }

}  // namespace

const LexiconLanguage& DutchLanguage::language() {
    static const LexiconLanguage dutch{"Dutch", "nl-NL", "nl/dict.tsv", "dutch_dict_path", RuleG2pBackend::Dutch,
                                       "Dutch lexicon: cannot open ", {"nl", "nl-NL", "nl_nl", "dutch"},
                                       {"nl", "nl-nl", "dutch"}, lexicon_key, is_lower_case_word};
    return dutch;
}

// Replaces only numbers that stand free of word characters: "-5" becomes "min vijf", "3-5" becomes
// "drie tot vijf", and "a5" stays. The hyphen is itself a word character, so a chain such as
// "3-5-7" matches neither the range nor the single number and is copied as it is.
std::string DutchRuleG2p::expand_digits(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!is_ascii_digit(byte)) {
            // A minus: "-" standing free before a number that ends free.
            if (byte == '-' && i + 1 < n && is_ascii_digit(static_cast<unsigned char>(text[i + 1])) &&
                !word_char_before(text, i)) {
                const size_t end = digit_run_end(text, i + 1);
                if (!word_char_at(text, end)) {
                    out += "min ";
                    out += number_to_words(text.substr(i + 1, end - i - 1));
                    i = end;
                    continue;
                }
            }
            uint32_t cp = 0;
            size_t length = 1;
            decode_utf8_at(text, i, cp, length);
            // Re-encoded, so a stray byte leaves as the character of its
            // value; a value past U+10FFFF keeps its bytes.
            if (cp <= 0x10FFFF) {
                append_utf8(out, cp);
            } else {
                out.append(text.substr(i, length));
            }
            i += length;
            continue;
        }
        // Also carries the rest of a run whose first digit was copied: in "12a" the "1" is refused
        // for the "a" after the run, and the "2" then has the "1" before it.
        if (i != 0 && word_char_before(text, i)) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        const size_t j = digit_run_end(text, i);
        if (j + 1 < n && text[j] == '-' && is_ascii_digit(static_cast<unsigned char>(text[j + 1]))) {
            const size_t k = digit_run_end(text, j + 1);
            // A range needs a free end as well. Failing that, the "-" after the first run makes
            // the test below copy its digits instead of spelling half the range.
            if (!word_char_at(text, k)) {
                out += number_to_words(text.substr(i, j - i));
                out += " tot ";
                out += number_to_words(text.substr(j + 1, k - j - 1));
                i = k;
                continue;
            }
        }
        if (word_char_at(text, j)) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        out += number_to_words(text.substr(i, j - i));
        i = j;
    }
    return out;
}

// Decides both where words end and whether a number is free. Superscript digits and fractions
// count, so "10²" is not spelled out as ten; the multiplication and division signs, 0xD7 and 0xF7,
// are left out of the letters around them. kLetterlike is searched by halves and must stay sorted.
bool DutchRuleG2p::is_word_char(uint32_t c) {
    static constexpr std::array<uint32_t, 46> kLetterlike = {
        0x2102, 0x2107, 0x210A, 0x210B, 0x210C, 0x210D, 0x210E, 0x210F, 0x2110, 0x2111, 0x2112, 0x2113,
        0x2115, 0x2119, 0x211A, 0x211B, 0x211C, 0x211D, 0x2124, 0x2126, 0x2128, 0x212A, 0x212B, 0x212C,
        0x212D, 0x212F, 0x2130, 0x2131, 0x2132, 0x2133, 0x2134, 0x2135, 0x2136, 0x2137, 0x2138, 0x2139,
        0x213C, 0x213D, 0x213E, 0x213F, 0x2145, 0x2146, 0x2147, 0x2148, 0x2149, 0x214E,
    };
    if (c < 0x80) return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (c <= 0xFF) {
        if (c >= 0xC0) return c != 0xD7 && c != 0xF7;
        return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA || c == 0xBC ||
               c == 0xBD || c == 0xBE;
    }
    if (c <= 0x24F) return true;
    return std::binary_search(kLetterlike.begin(), kLetterlike.end(), c);
}

// Accents fall away and characters without a case here, digits among them, vanish: "Café" gives
// "cafe" and "3D" gives "d". The result can therefore be shorter than the word or empty, which
// convert_word checks first.
std::string DutchRuleG2p::fold_lexicon_key(const std::string& word) {
    std::string key;
    key.reserve(word.size());
    for_each_code_point(word, [&](uint32_t cp, size_t, size_t) {
        const char32_t c = lower_latin1(cp);
        if ((c >= U'a' && c <= U'z') || c == U'-') {
            key.push_back(static_cast<char>(c));
        } else if (c >= 0xE0 && c <= 0xE5) {
            key.push_back('a');
        } else if (c == 0xE7) {
            key.push_back('c');
        } else if (c >= 0xE8 && c <= 0xEB) {
            key.push_back('e');
        } else if (c >= 0xEC && c <= 0xEF) {
            key.push_back('i');
        } else if (c == 0xF1) {
            key.push_back('n');
        } else if (c >= 0xF2 && c <= 0xF6) {
            key.push_back('o');
        } else if (c >= 0xF9 && c <= 0xFC) {
            key.push_back('u');
        } else if (c == 0xFD || c == 0xFF) {
            // 0xFF is also where U+0178 arrives, since lower_latin1 maps that capital outside
            // Latin-1 back into it.
            key.push_back('y');
        } else if (c == 0x132 || c == 0x133) {
            // lower_latin1 leaves both forms of the single-character ij unchanged, so both are
            // tested. Spelled as two letters, they share a key with words typed as "i" and "j".
            key += "ij";
        }
    });
    return key;
}

std::string DutchRuleG2p::words_to_ipa(const std::string& text, std::vector<G2pWordTrace>* trace) const {
    return convert_traced_words(
        text, is_word_char, [this](const std::string& word) { return word_to_ipa(word); }, fold_lexicon_key, trace);
}

std::string DutchRuleG2p::word_to_ipa(const std::string& word) const {
    const auto convert = [this](const std::string& trimmed) {
        // Compared before any folding, so the capital matters: "speer" takes the ordinary road
        // through the lexicon.
        return trimmed == "Speer" ? finish_stress("spˈɪːr", true) : convert_word(trimmed);
    };
    return word_road_ipa(word, number_to_words, convert, is_number_or_minus_token);
}

// The order is the priority: whole word in the lexicon, exceptions, pieces, function words, rules.
// Only the last step gets the word itself instead of the key, because the rules read accents that
// the key has lost, both for vowel quality and for stress.
std::string DutchRuleG2p::convert_word(const std::string& word) const {
    const std::string key = fold_lexicon_key(word);
    if (key.empty()) return "";
    // Passing false keeps lexicon marks where the lexicon writes them, even with vocoder_stress
    // set; function words and rule readings pass true.
    if (const auto it = lexicon_.find(key); it != lexicon_.end())
        return finish_stress(fix_lexicon_ipa(it->second, key), false);
    if (const auto it = exception_words().find(key); it != exception_words().end())
        return finish_stress(fix_lexicon_ipa(it->second, key), false);
    // All or nothing: one piece missing from the lexicon discards what was joined so far, and the
    // whole word goes on to the rules, which split at the hyphen themselves. Each piece is
    // corrected under its own key, so the initial "g" correction applies to every piece and not
    // just the first. A key of hyphens alone has no pieces and gives nothing.
    if (key.find('-') != std::string::npos) {
        const std::vector<std::string> pieces = split_nonempty(key, '-');
        if (pieces.empty()) return "";
        std::string joined;
        bool all_known = true;
        for (const std::string& piece : pieces) {
            const auto it = lexicon_.find(piece);
            if (it == lexicon_.end()) {
                all_known = false;
                break;
            }
            if (!joined.empty()) joined.push_back('-');
            joined += fix_lexicon_ipa(it->second, piece);
        }
        if (all_known) return finish_stress(std::move(joined), false);
    }
    if (const auto it = function_words().find(key); it != function_words().end())
        return finish_stress(it->second, true);
    return finish_stress(rules_to_ipa(word, flags_.with_stress), true);
}

std::string DutchRuleG2p::fix_lexicon_ipa(std::string ipa, std::string_view key) {
    constexpr std::string_view kFrom = "ɑr.ʒiː";
    constexpr std::string_view kTo = "ɑr.xi";
    // Searching again from the start ends, because each replacement removes one "ʒ" and puts none
    // in.
    for (size_t at = ipa.find(kFrom); at != std::string::npos; at = ipa.find(kFrom)) ipa.replace(at, kFrom.size(), kTo);
    // An initial "x" becomes "ɣ" only for words spelled with "g", so "xut" under the key "goed"
    // turns into "ɣut" while words in "ch" keep their "x".
    if (key.starts_with('g')) {
        const std::string_view view(ipa);
        size_t at = std::string::npos;
        if (view.starts_with('x')) {
            at = 0;
        } else if ((view.starts_with(kPrimaryStress) || view.starts_with(kSecondaryStress)) &&
                   view.substr(kPrimaryStress.size()).starts_with('x')) {
            // One size serves for either mark; this holds only while both marks take the same
            // number of bytes.
            at = kPrimaryStress.size();
        }
        if (at != std::string::npos) ipa.replace(at, 1, "ɣ");
    }
    return ipa;
}

// Without with_stress all marks go and vocoder_stress has no effect, since that branch returns
// first.
std::string DutchRuleG2p::finish_stress(std::string ipa, bool allow_move) const {
    if (!flags_.with_stress) {
        erase_all(ipa, kPrimaryStress);
        erase_all(ipa, kSecondaryStress);
        return ipa;
    }
    if (flags_.vocoder_stress && allow_move) return move_stress_to_vowels(std::move(ipa));
    return ipa;
}

namespace {

// Syllabic consonants are listed too, so a moving mark stops before "n̩" but passes a plain "n".
// Only whether some entry matches is used, so the order of the entries does not matter.
constexpr std::string_view kVowelPhones[] = {"ɛi", "ʌu", "ʌy", "aɪ̯", "iː", "eː", "aː", "oː", "uː", "yː",
                                             "øː", "ŋ̩",  "n̩",  "m̩",   "l̩",  "ə",  "ɛ",  "ɪ",  "ʏ",  "y",
                                             "ø",  "ɔ",  "ɑ",  "a",   "i",  "e",  "o",  "u"};

bool mark_or_vowel_at(std::string_view ipa, size_t offset) {
    const std::string_view rest = ipa.substr(offset);
    // Another mark also stops the walk, which keeps marks from overtaking each other.
    if (rest.starts_with(kPrimaryStress) || rest.starts_with(kSecondaryStress)) return true;
    for (const std::string_view vowel : kVowelPhones)
        if (rest.starts_with(vowel)) return true;
    return false;
}

}  // namespace

// Gives back the offset itself at the end, at a vowel or at a mark, which tells the caller to
// stop. Affricates are tried before the single code point so that "tʃ" is one step and not two.
size_t DutchRuleG2p::next_phone_end(const std::string& ipa, size_t offset) {
    static constexpr std::string_view kAffricates[] = {"t͡ʃ", "tʃ", "t͡s"};
    if (offset >= ipa.size() || mark_or_vowel_at(ipa, offset)) return offset;
    const std::string_view rest = std::string_view(ipa).substr(offset);
    for (const std::string_view affricate : kAffricates)
        if (rest.starts_with(affricate)) return offset + affricate.size();
    return offset + decode_utf8_sequence(ipa, offset).length;
}

// Carries each mark over the consonants after it to the next vowel: "ˈstraːt" becomes "strˈaːt". A
// mark already before a vowel stays. With no vowel left, the mark ends up behind the last
// consonant.
std::string DutchRuleG2p::move_stress_to_vowels(std::string ipa) {
    if (ipa.find(kPrimaryStress) == std::string::npos && ipa.find(kSecondaryStress) == std::string::npos) return ipa;
    std::string out;
    out.reserve(ipa.size());
    size_t pos = 0;
    while (pos < ipa.size()) {
        const size_t primary = ipa.find(kPrimaryStress, pos);
        const size_t secondary = ipa.find(kSecondaryStress, pos);
        // npos is the largest size_t, so an absent mark loses to a present one, and npos comes out
        // only when both are absent.
        const size_t mark = std::min(primary, secondary);
        if (mark == std::string::npos) break;
        out.append(ipa, pos, mark - pos);
        const size_t after = mark + kPrimaryStress.size();
        size_t stop = after;
        while (stop < ipa.size() && !mark_or_vowel_at(ipa, stop)) {
            const size_t next = next_phone_end(ipa, stop);
            // A step that gains nothing must leave the loop, or it would spin for ever.
            if (next == stop) break;
            stop = next;
        }
        out.append(ipa, after, stop - after);
        // Copied from the text at its old place, so a secondary mark stays secondary.
        out.append(ipa, mark, kPrimaryStress.size());
        pos = stop;
    }
    if (pos < ipa.size()) out.append(ipa, pos, std::string::npos);
    return out;
}

// ---- Letter rules ----

char32_t DutchRuleG2p::lower_latin1(char32_t c) {
    // In these ranges the small letter lies 0x20 above the capital; the gap at 0xD7 is the
    // multiplication sign. U+0178 breaks the pattern and has its own line.
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDE)) return c + 0x20;
    if (c == 0x178) return 0xFF;
    return c;
}

// The wrapper hands on the syllable alone, so the look-ahead and look-behind in syllable_to_ipa
// end at the syllable's borders.
std::string DutchRuleG2p::rules_to_ipa(const std::string& word, bool with_stress) {
    return syllables_to_ipa(
        rule_letters(word), with_stress, syllabify, stressed_syllable,
        [](const std::u32string& syllable, size_t, bool) { return syllable_to_ipa(syllable); }, mark_stressed_syllable);
}

// Unlike fold_lexicon_key, this keeps the accents the rules tell apart: "é" reads "eː" and "ë"
// reads "ə". Other characters, digits included, are dropped.
std::u32string DutchRuleG2p::rule_letters(const std::string& word) {
    static constexpr std::u32string_view kAccented = U"àáèéêëíïóöúü";
    std::u32string letters;
    for_each_code_point(word, [&](uint32_t cp, size_t, size_t) {
        const char32_t c = lower_latin1(cp);
        if ((c >= U'a' && c <= U'z') || c == U'-' || kAccented.find(c) != std::u32string_view::npos) {
            letters.push_back(c);
        } else if (c == 0x132 || c == 0x133) {
            letters += U"ij";
        }
    });
    return letters;
}

// Leading, doubled and trailing hyphens go first, so every piece between hyphens is non-empty and
// hyphen-free and the recursion is one level deep. No syllable contains a hyphen, which
// stressed_syllable relies on when it counts letters.
std::vector<std::u32string> DutchRuleG2p::syllabify(const std::u32string& letters) {
    std::u32string cleaned;
    cleaned.reserve(letters.size());
    for (const char32_t c : letters) {
        if (c == U'-' && (cleaned.empty() || cleaned.back() == U'-')) continue;
        cleaned.push_back(c);
    }
    if (!cleaned.empty() && cleaned.back() == U'-') cleaned.pop_back();
    std::vector<std::u32string> syllables;
    if (cleaned.empty()) return syllables;
    if (cleaned.find(U'-') != std::u32string::npos) {
        size_t start = 0;
        while (start <= cleaned.size()) {
            size_t end = cleaned.find(U'-', start);
            if (end == std::u32string::npos) end = cleaned.size();
            for (std::u32string& s : syllabify(cleaned.substr(start, end - start))) syllables.push_back(std::move(s));
            start = end + 1;
        }
        return syllables;
    }
    const std::vector<std::pair<size_t, size_t>> nuclei = find_vowel_groups(cleaned);
    // A word without vowels, such as "tv", is one syllable instead of none, so it still gets
    // phones.
    if (nuclei.empty()) {
        syllables.push_back(cleaned);
        return syllables;
    }
    size_t start = 0;
    for (size_t k = 0; k < nuclei.size(); ++k) {
        // Each cut falls right after a vowel group, so consonants between vowels open the next
        // syllable, and the last syllable takes what is left: "water" gives "wa" and "ter",
        // "kasteel" gives "ka" and "steel".
        const size_t end = k + 1 == nuclei.size() ? cleaned.size() : nuclei[k].second;
        if (end > start) syllables.push_back(cleaned.substr(start, end - start));
        start = end;
    }
    return syllables;
}

std::vector<std::pair<size_t, size_t>> DutchRuleG2p::find_vowel_groups(const std::u32string& letters) {
    static constexpr std::u32string_view kGroups[] = {U"aai", U"eeu", U"oei", U"ieu", U"ij", U"ei",
                                                      U"au",  U"ou",  U"ui",  U"eu",  U"aa", U"ee",
                                                      U"oo",  U"uu",  U"oe",  U"ai",  U"ie"};
    std::vector<std::pair<size_t, size_t>> nuclei;
    size_t i = 0;
    while (i < letters.size()) {
        if (!is_vowel(letters[i])) {
            ++i;
            continue;
        }
        size_t length = 1;
        // The first match wins, so a group must stand before its own beginnings: "ieu" before "ie"
        // makes "nieuw" one syllable. Vowels that form no listed group count singly, which splits
        // "zeeën" into "zee" and "ën".
        for (const std::u32string_view group : kGroups)
            if (letters_match_at(letters, i, group)) {
                length = group.size();
                break;
            }
        nuclei.emplace_back(i, i + length);
        i += length;
    }
    return nuclei;
}

// The tests run from strongest to weakest: a written acute, a listed suffix, a listed prefix, then
// the first syllable. A single syllable, or none, gives 0.
size_t DutchRuleG2p::stressed_syllable(const std::vector<std::u32string>& syllables, const std::u32string& letters) {
    static constexpr std::u32string_view kSuffixes[] = {U"atie", U"iteit", U"isme", U"eerd", U"eren"};
    if (syllables.size() < 2) return 0;
    // A written acute overrides the suffixes and prefixes: "voorkómen" is cut into "voo", "rkó"
    // and "men", and the answer is 1.
    if (std::any_of(letters.begin(), letters.end(), is_acute))
        for (size_t k = 0; k < syllables.size(); ++k)
            if (std::any_of(syllables[k].begin(), syllables[k].end(), is_acute)) return k;
    // Hyphens are taken out because the syllables have none; the prefix length and the summed
    // syllable lengths then count the same letters.
    std::u32string plain;
    for (const char32_t c : letters)
        if (c != U'-') plain.push_back(c);
    for (const std::u32string_view suffix : kSuffixes)
        if (plain.size() >= suffix.size() + 2 && std::u32string_view(plain).ends_with(suffix))
            return syllables.size() - 1;
    const size_t p = prefix_length(plain);
    if (p > 0) {
        // A longer first syllable means the "ge" is no separate prefix: "geeuwen" begins with
        // "geeu", whose "e" belongs to the vowel group.
        if (syllables[0].size() >= 3 && std::u32string_view(syllables[0]).starts_with(U"ge")) return 0;
        // Walks until the syllables cover the prefix and takes the one after. "betalen" has prefix
        // length 2, "be" reaches it, and "ta" is stressed. The minimum holds the result inside the
        // list: in "voorin" the prefix is covered only by the last syllable, "rin".
        size_t sum = 0;
        for (size_t k = 0; k < syllables.size(); ++k) {
            sum += syllables[k].size();
            if (sum >= p) return std::min(k + 1, syllables.size() - 1);
        }
    }
    return 0;
}

size_t DutchRuleG2p::prefix_length(const std::u32string& letters) {
    static const std::vector<std::u32string_view> kPrefixes = {U"tegen", U"tussen", U"door", U"voor", U"ver", U"her",
                                                               U"ont",   U"in",     U"op",   U"af",   U"uit", U"aan",
                                                               U"be",    U"ge",     U"er",   U"te"};
    // The first hit counts, so "tegen" must come before "te". A word that is nothing but the
    // prefix, such as "door", gives 0.
    for (const std::u32string_view prefix : kPrefixes)
        if (letters.size() > prefix.size() && std::u32string_view(letters).starts_with(prefix) &&
            letters[prefix.size()] != U'-')
            return prefix.size();
    return 0;
}

// Reads left to right, taking letter groups before single letters, and then treats the ending. The
// letters must be lower case, as rule_letters gives them.
std::string DutchRuleG2p::syllable_to_ipa(const std::u32string& s) {
    struct Fixed {
        std::u32string_view letters;
        std::string_view phones;
    };
    // Rows 2-22 of the rule order: letters that need no look-around.
    static constexpr Fixed kLeading[] = {
        {U"sch", "sx"}, {U"ch", "x"},   {U"ng", "ŋ"},    {U"nk", "ŋk"},  {U"sj", "ʃ"},   {U"tj", "tʃ"},
        {U"ij", "ɛi"},  {U"ei", "ɛi"},  {U"aai", "aːi"}, {U"eeu", "eːʏ"}, {U"oei", "ʌi"}, {U"ieu", "ʌu"},
        {U"au", "ʌu"},  {U"ou", "ʌu"},  {U"ui", "ʌy"},   {U"eu", "øː"},  {U"oe", "u"},   {U"ai", "aɪ̯"},
        {U"aa", "aː"},  {U"ee", "eː"},  {U"oo", "oː"},   {U"uu", "y"},
    };
    const size_t n = s.size();
    // Past the end this gives 0, so looking ahead needs no bounds test and 0 means that the
    // syllable ends.
    const auto at = [&](size_t k) -> char32_t { return k < n ? s[k] : 0; };
    std::string out;
    size_t i = 0;
    while (i < n) {
        const char32_t c = s[i];
        if (c == U'-') {
            ++i;
            continue;
        }
        bool taken = false;
        // Order matters among rules with a common beginning: with "oe" before "oei", "boei" would
        // read "buɪ" instead of "bʌi".
        for (const Fixed& rule : kLeading)
            if (letters_match_at(s, i, rule.letters)) {
                out += rule.phones;
                i += rule.letters.size();
                taken = true;
                break;
            }
        if (taken) continue;
        // Comes after the table, so "ieu" is already taken. Before "s", "t", "d" or the end the
        // vowel is short: "niet" gives "nit", but "dier" gives "diːr".
        if (letters_match_at(s, i, U"ie")) {
            const char32_t next = at(i + 2);
            const bool short_i = (next == 0 || next == U's' || next == U't' || next == U'd') &&
                                 (i + 3 >= n || !is_vowel(s[i + 3]));
            out += short_i ? "i" : "iː";
            i += 2;
            continue;
        }
        // Takes the "u" along, which would otherwise be read as a vowel: "quiz" gives "kvɪs".
        if (letters_match_at(s, i, U"qu")) {
            out += "kv";
            i += 2;
            continue;
        }
        size_t step = 1;
        switch (c) {
            case U'h': out += "ɦ"; break;
            case U'x': out += "ks"; break;
            case U'c': {
                // "ch" never arrives here, as the table takes it first.
                const char32_t next = at(i + 1);
                out += (next == U'e' || next == U'i' || next == U'è' || next == U'é' || next == U'ê' || next == U'ë')
                           ? "s"
                           : "k";
                break;
            }
            case U'q': out += "k"; break;
            case U'j': out += "j"; break;
            case U'y': {
                const bool consonant_before = i == 0 || !is_vowel(s[i - 1]);
                out += (consonant_before && i + 1 < n && is_vowel(s[i + 1])) ? "j" : "i";
                break;
            }
            case U'w': out += "ʋ"; break;
            case U'v': out += "v"; break;
            case U'z': out += "z"; break;
            case U'g': out += "ɣ"; break;
            case U'é': out += "eː"; break;
            case U'è': case U'ê': out += "ɛ"; break;
            case U'ë': out += "ə"; break;
            case U'ï': case U'ü': out += "y"; break;
            case U'ö': out += "ø"; break;
            case U'a': case U'à': case U'á': out += "ɑ"; break;
            // A lone "e" is weak only as the last letter of its syllable: "de" gives "də", "bed"
            // gives "bɛt".
            case U'e': out += i + 1 == n ? "ə" : "ɛ"; break;
            case U'i': case U'í': out += "ɪ"; break;
            case U'o': case U'ó': out += "ɔ"; break;
            case U'u': case U'ú': out += "ʏ"; break;
            case U'r': out += "r"; break;
            case U's':
                // A double "s" is one sound, so both letters are consumed.
                if (at(i + 1) == U's') step = 2;
                out += (step == 1 && i > 0 && is_vowel(s[i - 1]) && i + 1 < n && is_vowel(s[i + 1])) ? "z" : "s";
                break;
            case U'p':
            case U't':
                // "ph" reads "f", "th" reads "t".
                if (at(i + 1) == U'h') step = 2;
                out += (c == U'p' && step == 2) ? "f" : (c == U'p' ? "p" : "t");
                break;
            case U'b': case U'd': case U'f': case U'k': case U'l': case U'm': case U'n':
                out.push_back(static_cast<char>(c));
                break;
            default: break;
        }
        i += step;
    }
    // Must run before devoice_final, which would turn a final "ɡ" into "k" where "-ig" needs "x".
    if (n >= 3 && std::u32string_view(s).ends_with(U"ig")) {
        for (const std::string_view g : {std::string_view("ɣ"), std::string_view("ɡ")})
            if (std::string_view(out).ends_with(g)) {
                out.replace(out.size() - g.size(), g.size(), "x");
                break;
            }
    }
    return devoice_final(std::move(out));
}

// Puts the mark directly before the first vowel, not at the syllable's start: "straːt" becomes
// "strˈaːt". An earlier primary mark is removed first so that there is only one. A syllable
// without a vowel gets the mark at its front.
std::string DutchRuleG2p::mark_stressed_syllable(std::string phones) {
    static constexpr std::string_view kSyllableVowels[] = {"ɛi", "ʌu", "ʌy", "øː", "aɪ̯", "iː", "eː", "aː",
                                                           "oː", "uː", "yː", "ɪ",  "ʏ",   "y",  "ø",  "a",
                                                           "ɛ",  "ə",  "i",  "o",  "ɔ",   "u",  "ɑ"};
    erase_all(phones, kPrimaryStress);
    size_t i = 0;
    uint32_t cp = 0;
    size_t length = 0;
    while (decode_utf8_at(phones, i, cp, length)) {
        const std::string_view rest = std::string_view(phones).substr(i);
        for (const std::string_view vowel : kSyllableVowels)
            if (rest.starts_with(vowel)) {
                phones.insert(i, kPrimaryStress);
                return phones;
            }
        i += length;
    }
    phones.insert(0, kPrimaryStress);
    return phones;
}

std::string DutchRuleG2p::devoice_final(std::string phones) {
    if (phones.empty()) return phones;
    // Steps back a whole code point, since "ɣ", "ɡ" and "ʒ" take more than one byte.
    const size_t last = utf8_step_back(phones, phones.size());
    const std::string_view tail = std::string_view(phones).substr(last);
    std::string_view voiceless;
    if (tail == "b") voiceless = "p";
    else if (tail == "d") voiceless = "t";
    else if (tail == "v") voiceless = "f";
    else if (tail == "z") voiceless = "s";
    else if (tail == "ɡ") voiceless = "k";
    else if (tail == "ɣ") voiceless = "x";
    else if (tail == "ʒ") voiceless = "ʃ";
    if (!voiceless.empty()) phones.replace(last, tail.size(), voiceless);
    return phones;
}

// ---- Number words ----

namespace {

constexpr DigitWords kUnitWords = {"nul", "een", "twee",  "drie", "vier",
                                                         "vijf", "zes", "zeven", "acht", "negen"};
constexpr DigitWords kTeenWords = {"tien",     "elf",      "twaalf",    "dertien",  "veertien",
                                           "vijftien", "zestien",  "zeventien", "achttien", "negentien"};
// Indexed by the tens digit; the first two places are blank because numbers below 20 have tables
// of their own.
constexpr DigitWords kTensWords = {"", "", "twintig", "dertig", "veertig", "vijftig", "zestig", "zeventig", "tachtig", "negentig"};

}  // namespace

std::string DutchRuleG2p::number_to_words(std::string_view digits) {
    return spell_digit_string(digits, kUnitWords, cardinal_below_million);
}

// The thousands are spelled apart from the rest: 12300 is "twaalfduizend" and "driehonderd". A
// zero remainder is left out, or 12000 would end in "nul".
std::string DutchRuleG2p::cardinal_below_million(int n) {
    if (n < 1000) return below_1000_spaced(n);
    if (n <= 9999) return from_1000_to_9999(n);
    std::string out = thousands_words(n / 1000);
    if (n % 1000 != 0) out += " " + below_1000_spaced(n % 1000);
    return out;
}

std::string DutchRuleG2p::from_1000_to_9999(int n) {
    if (n < 1000 || n > 9999) throw std::out_of_range("from_1000_to_9999");
    if (n == 1000) return "duizend";
    if (n < 1100) return "duizend " + below_100(n - 1000);
    // From 1100 to 1999 Dutch counts in hundreds: for 1500 the index is 15 - 10 = 5, giving
    // "vijftienhonderd". 1015 was caught above and reads "duizend vijftien".
    if (n < 2000) {
        std::string out = std::string(kTeenWords[n / 100 - 10]) + "honderd";
        if (n % 100 != 0) out += " " + below_100(n % 100);
        return out;
    }
    std::string out = below_100(n / 1000) + "duizend";
    if (n % 1000 != 0) out += " " + below_1000_spaced(n % 1000);
    return out;
}

std::string DutchRuleG2p::thousands_words(int thousands) {
    if (thousands == 1) return "duizend";
    if (thousands < 100) return below_100(thousands) + "duizend";
    // From a hundred thousand on, "duizend" stands apart: 250 gives "tweehonderd vijftig duizend",
    // while 12 gives "twaalfduizend".
    return below_1000_spaced(thousands) + " duizend";
}

std::string DutchRuleG2p::below_1000_spaced(int n) {
    if (n > 999) throw std::out_of_range("below_1000_spaced");
    if (n < 100) return below_100(n);
    const int h = n / 100;
    // One hundred is plain "honderd", without "een". Negative numbers never get here; below_100
    // refuses them.
    std::string out = h == 1 ? std::string("honderd") : std::string(kUnitWords[h]) + "honderd";
    if (n % 100 != 0) out += " " + below_100(n % 100);
    return out;
}

std::string DutchRuleG2p::below_100(int n) {
    if (n < 0 || n > 99) throw std::out_of_range("below_100");
    // Dutch says the unit before the tens, joined by "en": 45 is "vijfenveertig".
    return unit_first_below_100(n, kUnitWords, kTeenWords, kTensWords, kUnitWords, "en");
}

// ---- Factory ----

std::optional<RuleG2pSelection> try_make_dutch_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options) {
    return DutchRuleG2p::select(dialect, options,
                                RuleG2pFlags{options.dutch_with_stress, options.dutch_vocoder_stress,
                                             options.dutch_expand_cardinal_digits});
}

}  // namespace ostrevane_tts
