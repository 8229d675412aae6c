/*
 * Turns Russian text into IPA, word by word, looking each word up in a lexicon before falling back
 * to letter rules. A word is reduced to a key of lower-case letters and hyphens; if neither the
 * key nor all its hyphen pieces are known, the rules split off the stress marks, pick a stressed
 * vowel and translate letter by letter. Both roads end in the same finishing step, which applies
 * the stress flags and normalizes the symbols. Numbers are spelled as Russian words by a separate
 * chain of helpers. The rule and number helpers keep no state; conversion of a word depends only
 * on the lexicon and the flags.
 */
#include "core/ostrevane-tts/src/lang-specific/russian-rule-g2p.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/ostrevane-tts/src/ostrevane-g2p/stress-helpers.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"

namespace ostrevane_tts {

namespace {

constexpr std::string_view kOptionalPalatal = "\u207D\u02B2\u207E";  // ⁽ʲ⁾
constexpr char32_t kAcute = 0x0301;

bool is_combining_mark(uint32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

// Expects a lower-cased code point. The letter ё lies outside the contiguous а-я range, so it
// needs its own test.
bool is_russian_letter(uint32_t c) { return (c >= 0x0430 && c <= 0x044F) || c == 0x0451; }

bool is_capital_russian_letter(uint32_t c) { return (c >= 0x0410 && c <= 0x042F) || c == 0x0401; }

// The basic multilingual plane only, as the converter has always read text.
uint32_t lower_code_point(uint32_t c) { return c <= 0xFFFF ? unicode_simple_lower(c) : c; }

// Lower-case Cyrillic letters with a diacritic, as their base letter.
uint32_t fold_cyrillic_diacritic(uint32_t c) {
    // Only lower-case forms are listed, so callers must lower-case first. й and ё are absent
    // because they count as letters of their own and must not merge with и and е.
    switch (c) {
        case 0x0450: case 0x04D7: return 0x0435;                              // ѐ ӗ -> е
        case 0x0453: return 0x0433;                                           // ѓ -> г
        case 0x045C: return 0x043A;                                           // ќ -> к
        case 0x045D: case 0x04E3: case 0x04E5: return 0x0438;                 // ѝ ӣ ӥ -> и
        case 0x045E: case 0x04EF: case 0x04F1: case 0x04F3: return 0x0443;    // ў ӯ ӱ ӳ -> у
        case 0x04C2: case 0x04DD: return 0x0436;                              // ӂ ӝ -> ж
        case 0x04D1: case 0x04D3: return 0x0430;                              // ӑ ӓ -> а
        case 0x04DF: return 0x0437;                                           // ӟ -> з
        case 0x04E7: return 0x043E;                                           // ӧ -> о
        case 0x04ED: return 0x044D;                                           // ӭ -> э
        case 0x04F5: return 0x0447;                                           // ӵ -> ч
        case 0x04F9: return 0x044B;                                           // ӹ -> ы
        default: return c;
    }
}

bool has_capital_russian_letter(std::string_view word) { return any_code_point(word, is_capital_russian_letter); }

// Also true for a word without any Russian letters, since only a Russian capital makes it false.
bool is_lower_case_word(std::string_view word) { return !has_capital_russian_letter(word); }

bool has_cyrillic_code_point(std::string_view word) {
    return any_code_point(word, [](uint32_t cp) { return cp >= 0x0400 && cp <= 0x04FF; });
}

// The vowels that soften a consonant directly before them. и belongs here although, unlike е, ю
// and я, it gets no j at the start of a word.
bool is_soft_vowel(char32_t c) { return c == U'е' || c == U'ё' || c == U'и' || c == U'ю' || c == U'я'; }

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The non-empty pieces between hyphens.
template <class String>
std::vector<String> hyphen_pieces(const String& text) {
    // Casting the separator to the string's own character type lets one template serve both UTF-8
    // and UTF-32. Splitting UTF-8 at this byte cannot cut a letter, because bytes of multi-byte
    // sequences are all 0x80 or above.
    return split_nonempty(text, typename String::value_type('-'));
}

// '-' and the Russian letters of the text, lower-cased; marks and everything
// else dropped.
std::u32string russian_letters(std::string_view text) {
    std::u32string out;
    for_each_code_point(text, [&](uint32_t cp, size_t, size_t) {
        if (const uint32_t c = lower_code_point(cp); c == '-' || is_russian_letter(c))
            out.push_back(static_cast<char32_t>(c));
    });
    return out;
}

// mark_stress counts these symbols to find the stressed vowel. Each vowel letter must therefore
// yield exactly one symbol from this set: "ja" counts once, since j is not listed. A new vowel
// symbol in vowel_sound has to be added here too, or the stress mark lands on a later vowel.
bool is_rule_vowel_symbol(uint32_t c) {
    switch (c) {
        case U'a': case U'e': case U'i': case U'o': case U'u': case U'ə': case U'ɛ': case U'ɨ': case U'ɪ': case U'ɵ':
        case U'ø': case U'ʊ':
            return true;
        default: return false;
    }
}

// Inherits the range of ru_append_below_1_000_000: zero, negative values and anything above 999999
// throw std::out_of_range.
std::string cardinal_words(int value) {
    std::vector<std::string> words;
    RussianRuleG2p::ru_append_below_1_000_000(value, words);
    return join_words(words);
}

// Indexed by the digit itself, in the masculine form; ru_ones_digit replaces the entries for 1 and
// 2 when a feminine form is wanted.
constexpr std::array<std::string_view, 10> kOnes = {"ноль", "один", "два",  "три",    "четыре",
                                                    "пять", "шесть", "семь", "восемь", "девять"};
// Indexed by the number minus 10, so 12 reads entry 2.
constexpr std::array<std::string_view, 10> kTeens = {"десять",       "одиннадцать",  "двенадцать",   "тринадцать",
                                                     "четырнадцать", "пятнадцать",   "шестнадцать",  "семнадцать",
                                                     "восемнадцать", "девятнадцать"};
// Indexed by the tens digit. The first two entries are blank because numbers below 20 are spelled
// from the other tables.
constexpr std::array<std::string_view, 10> kTens = {"",         "",         "двадцать",  "тридцать",    "сорок",
                                                    "пятьдесят", "шестьдесят", "семьдесят", "восемьдесят", "девяносто"};
// Indexed by the hundreds digit; entry 0 is a placeholder, as the table is read only for numbers
// from 100 up.
constexpr std::array<std::string_view, 10> kHundreds = {"",        "сто",     "двести",  "триста",   "четыреста",
                                                        "пятьсот", "шестьсот", "семьсот", "восемьсот", "девятьсот"};

}  // namespace

const LexiconLanguage& RussianLanguage::language() {
    // A function-local static is built once, on the first call, and lives until the program ends,
    // so the returned reference stays valid. It carries lexicon_key, the same normalization that
    // word_pronunciation applies before a lookup.
    static const LexiconLanguage russian{
        "Russian", "ru-RU", "ru/dict.tsv", "russian_dict_path", RuleG2pBackend::Russian,
        "Russian G2P: cannot read lexicon ", {"ru", "ru-RU", "ru_ru", "russian"}, {"ru", "ru-ru", "russian"},
        RussianRuleG2p::lexicon_key, is_lower_case_word, true};
    return russian;
}

// Stress marks do not survive: "За́мок" and "замок" share the key "замок", so an acute in the
// input cannot choose between lexicon entries. ё stays distinct from е. A word without Russian
// letters or hyphens gives an empty key.
std::string RussianRuleG2p::lexicon_key(std::string_view word) {
    const std::string trimmed = trim_blanks(word);
    std::string key;
    key.reserve(trimmed.size());
    for_each_code_point(trimmed, [&](uint32_t cp, size_t, size_t) {
        // Lower-casing has to come before folding, because the fold table knows lower-case forms
        // only: Ѝ becomes ѝ and then и.
        if (const uint32_t c = fold_cyrillic_diacritic(lower_code_point(cp)); c == '-' || is_russian_letter(c))
            append_utf8(key, c);
    });
    return key;
}

std::string RussianRuleG2p::expand_digits(std::string_view text) {
    return expand_digits_two_passes(text, " - ", number_to_words, true);
}

namespace {

// The code points words are made of.
bool is_word_char(uint32_t c) {
    // Accepting '-' keeps a compound such as "кто-то" in one piece, which lets word_pronunciation
    // try the whole compound in the lexicon before its parts.
    if (c < 0x80) return c == '-' || c == '_' || is_ascii_word_byte(static_cast<unsigned char>(c));
    if (c <= 0xFF) {
        // In the upper half of Latin-1 everything is a letter except the multiplication and
        // division signs.
        if (c >= 0xC0) return c != 0xD7 && c != 0xF7;
        // The few letters, superscript digits and fractions found among the Latin-1 symbols below
        // 0xC0.
        return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA || c == 0xBC ||
               c == 0xBD || c == 0xBE;
    }
    // The whole Cyrillic block is accepted, including its non-letter signs, so that
    // has_cyrillic_code_point and this test cover the same range.
    if (c >= 0x0400 && c <= 0x04FF) return true;
    return c <= 0xFFFF && is_unicode_letter_or_digit(c);
}

}  // namespace

std::string RussianRuleG2p::words_to_ipa(const std::string& text, std::vector<G2pWordTrace>* trace) const {
    return convert_text_words(text, is_word_char, [&](const std::string& word, std::string& out) {
        // One Cyrillic code point is enough to send a word through conversion; a word with none is
        // copied to the output unchanged and leaves no trace entry.
        if (!has_cyrillic_code_point(word)) {
            out += word;
            return;
        }
        std::string ipa = word_to_ipa(word);
        out += ipa;
        // The trace is optional and may be null. The IPA is moved into it, so this has to stay
        // after the append to the output.
        if (trace != nullptr) trace->push_back(G2pWordTrace{word, lexicon_key(word), 2, std::move(ipa)});
    });
}

std::string RussianRuleG2p::word_to_ipa(const std::string& word) const {
    return word_road_ipa(word, number_to_words,
                         [this](const std::string& trimmed) { return word_pronunciation(trimmed); });
}

// Tries three sources in order: the whole key, then the key's hyphen pieces, then the letter
// rules. A lexicon entry for a full compound therefore wins over entries for its parts.
std::string RussianRuleG2p::word_pronunciation(const std::string& word) const {
    const std::string key = lexicon_key(word);
    if (key.empty()) return "";
    if (const auto it = lexicon_.find(key); it != lexicon_.end()) return finish_ipa(it->second);
    if (key.find('-') != std::string::npos) {
        std::string joined;
        bool all_known = true;
        // All or nothing: one unknown piece discards what was joined so far and sends the whole
        // word to the rules, so lexicon and rule output are not mixed within a word.
        for (const std::string& piece : hyphen_pieces(key)) {
            const auto it = lexicon_.find(piece);
            if (it == lexicon_.end()) {
                all_known = false;
                break;
            }
            // Testing the joined text puts hyphens only between pieces, so leading, trailing or
            // doubled hyphens of the key disappear.
            if (!joined.empty()) joined.push_back('-');
            joined += it->second;
        }
        if (all_known) return finish_ipa(std::move(joined));
    }
    // The rules get the original word rather than the key, because the key has lost the acute that
    // tells them which vowel is stressed.
    return finish_ipa(rules_to_ipa(word, flags_.with_stress));
}

// Lexicon entries may bring their own stress marks, so the flags are applied here, where both
// roads meet. vocoder_stress has an effect only while with_stress is on; otherwise both kinds of
// mark are removed.
std::string RussianRuleG2p::finish_ipa(std::string ipa) const {
    if (flags_.with_stress) {
        if (flags_.vocoder_stress) ipa = place_stress_before_vowel(std::move(ipa));
    } else {
        erase_all(ipa, kPrimaryStress);
        erase_all(ipa, kSecondaryStress);
    }
    for (size_t pos = 0; (pos = ipa.find(kOptionalPalatal, pos)) != std::string::npos;) {
        ipa.replace(pos, kOptionalPalatal.size(), "\u02B2");
        // The replacement is two bytes long in UTF-8, so the search resumes just behind it.
        pos += 2;
    }
    return normalize_russian_ipa(std::move(ipa));
}

// ---- Number words ----

std::string RussianRuleG2p::number_to_words(std::string_view digits) {
    return spell_digit_string(digits, kOnes, cardinal_words);
}

void RussianRuleG2p::ru_append_cardinal_1_to_999(int n, bool feminine, std::vector<std::string>& words) {
    if (n < 1 || n > 999) throw std::out_of_range("ru_append_cardinal_1_to_999");
    if (n >= 100) {
        words.emplace_back(kHundreds[static_cast<size_t>(n / 100)]);
        // Round hundreds must stop here, since ru_append_under_100 throws on 0: 200 gives just
        // "двести".
        if (n % 100 == 0) return;
    }
    ru_append_under_100(n % 100, feminine, words);
}

// The gender matters only when the last word is a ones digit: a feminine 42 gives "сорок", "две",
// while 12 is "двенадцать" in either gender.
void RussianRuleG2p::ru_append_under_100(int n, bool feminine, std::vector<std::string>& words) {
    if (n < 1 || n > 99) throw std::out_of_range("ru_append_under_100");
    if (n >= 10 && n <= 19) {
        words.emplace_back(kTeens[static_cast<size_t>(n - 10)]);
    } else if (n >= 20) {
        words.emplace_back(kTens[static_cast<size_t>(n / 10)]);
        // A round ten has no ones word, and ru_ones_digit would throw on 0.
        if (n % 10 != 0) words.push_back(ru_ones_digit(n % 10, feminine));
    } else {
        words.push_back(ru_ones_digit(n, feminine));
    }
}

std::string RussianRuleG2p::ru_ones_digit(int d, bool feminine) {
    if (d < 1 || d > 9) throw std::out_of_range("ru_ones_digit");
    if (feminine && d == 1) return "одна";
    if (feminine && d == 2) return "две";
    return std::string(kOnes[static_cast<size_t>(d)]);
}

std::string RussianRuleG2p::ru_thousands_word(int count) {
    const int last_two = count % 100;
    const int last = count % 10;
    // This test must precede those on the last digit. 11 and 112 end in 1 and 2 yet take "тысяч",
    // whereas 21 takes "тысяча" and 22 "тысячи".
    if (last_two >= 11 && last_two <= 14) return "тысяч";
    if (last == 1) return "тысяча";
    if (last >= 2 && last <= 4) return "тысячи";
    return "тысяч";
}

// Words are appended behind whatever the vector already holds. For 21005 the thousands part is 21,
// giving "двадцать", "одна", "тысяча", and the remainder 5 adds "пять".
void RussianRuleG2p::ru_append_below_1_000_000(int n, std::vector<std::string>& words) {
    if (n < 1 || n > 999999) throw std::out_of_range("ru_append_below_1_000_000");
    if (n >= 1000) {
        const int thousands = n / 1000;
        // "тысяча" is a feminine noun, so its count must be feminine: 2000 starts with "две", not
        // "два".
        ru_append_cardinal_1_to_999(thousands, true, words);
        words.push_back(ru_thousands_word(thousands));
        n %= 1000;
    }
    // Exact thousands leave a remainder of 0, which ru_append_cardinal_1_to_999 would reject with
    // an exception.
    if (n != 0) ru_append_cardinal_1_to_999(n, false, words);
}

// ---- Letter rules ----

bool RussianRuleG2p::is_vowel_letter(char32_t c) {
    switch (c) {
        case U'а': case U'е': case U'ё': case U'и': case U'о': case U'у': case U'ы': case U'э': case U'ю': case U'я':
        case U'А': case U'Е': case U'Ё': case U'И': case U'О': case U'У': case U'Ы': case U'Э': case U'Ю': case U'Я':
            return true;
        default: return false;
    }
}

// Must agree with the letters that consonant_ipa lets take the soft sign. ж, ц, ч, ш, щ and й are
// left out because their symbol is the same before any letter. Lower case only.
bool RussianRuleG2p::is_palatalizable(char32_t c) {
    switch (c) {
        case U'б': case U'в': case U'г': case U'д': case U'з': case U'к': case U'л': case U'м': case U'н': case U'п':
        case U'р': case U'с': case U'т': case U'ф': case U'х':
            return true;
        default: return false;
    }
}

std::string RussianRuleG2p::rules_to_ipa(const std::string& word, bool with_stress) {
    // Two parallel forms of the word are kept: one with combining marks, used only to locate the
    // stress, and one without, which is translated.
    const std::string marked = stress_marked_letters(word);
    const std::string letters = strip_marks(marked);
    if (letters.empty()) return "";
    if (letters.find('-') == std::string::npos) return part_to_ipa(letters, marked, with_stress);
    const std::vector<std::string> letter_pieces = hyphen_pieces(letters);
    const std::vector<std::string> marked_pieces = hyphen_pieces(marked);
    // The two lists can differ in length when a piece holds nothing but marks, as it vanishes from
    // the stripped form only. Pairing by index would then mismatch, so each piece is given the
    // whole marked word instead.
    const bool paired = letter_pieces.size() == marked_pieces.size();
    std::string out;
    for (size_t i = 0; i < letter_pieces.size(); ++i) {
        if (i != 0) out.push_back('-');
        // Each piece is stressed on its own, so a two-part compound carries two stress marks when
        // stress is requested.
        out += part_to_ipa(letter_pieces[i], paired ? marked_pieces[i] : marked, with_stress);
    }
    return out;
}

std::string RussianRuleG2p::stress_marked_letters(const std::string& word) {
    const std::string trimmed = trim_blanks(word);
    std::string out;
    out.reserve(trimmed.size());
    for_each_code_point(trimmed, [&](uint32_t cp, size_t, size_t) {
        // Marks are kept in place because acute_vowel_index looks for the acute directly behind
        // its vowel.
        if (is_combining_mark(cp)) {
            append_utf8(out, cp);
        } else if (const uint32_t c = lower_code_point(cp); c == '-' || is_russian_letter(c)) {
            append_utf8(out, c);
        }
    });
    return out;
}

std::string RussianRuleG2p::strip_marks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for_each_code_point(text, [&](uint32_t cp, size_t at, size_t length) {
        // Offset and length are in bytes of the source, so the kept code point is copied without
        // encoding it again.
        if (!is_combining_mark(cp)) out.append(text, at, length);
    });
    return out;
}

namespace {

// The index among the vowels of the marked letters of the first vowel that
// an acute follows (through a run of combining marks).
std::optional<size_t> acute_vowel_index(const std::string& marked) {
    // Skips the UTF-32 conversion for the common case of a word without an acute.
    if (marked.find("\u0301") == std::string::npos) return std::nullopt;
    const std::u32string text = utf8_to_utf32(marked);
    size_t vowels = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!RussianRuleG2p::is_vowel_letter(text[i])) continue;
        // The acute need not come first among the marks on a vowel. For "хорошо́" two vowels have
        // been passed before the marked one, so the result is 2.
        for (size_t j = i + 1; j < text.size() && is_combining_mark(text[j]); ++j)
            if (text[j] == kAcute) return vowels;
        ++vowels;
    }
    return std::nullopt;
}

// Unstressed vowels are reduced, as о turning from "o" into "ə". Softness of the preceding
// consonant matters only for stressed е ("e" against "ɛ") and unstressed ю ("u" against "ʊ"). The
// views point to string literals and do not expire.
std::string_view vowel_sound(char32_t letter, bool stressed, bool soft) {
    switch (letter) {
        case U'а': return stressed ? "a" : "ə";
        case U'о': return stressed ? "o" : "ə";
        case U'ё': return stressed ? "o" : "ə";
        case U'и': return stressed ? "i" : "ɪ";
        case U'у': return "u";
        case U'ы': return "ɨ";
        case U'э': return "ɛ";
        case U'е': return stressed ? (soft ? "e" : "ɛ") : "ɪ";
        case U'ю': return stressed || soft ? "u" : "ʊ";
        case U'я': return stressed ? "a" : "ə";
        default: return "";
    }
}

// These symbols must match the plain ones in consonant_ipa, since the two serve the two routes of
// part_to_ipa. Anything that is not a consonant gives an empty view, which the caller skips.
std::string_view consonant_sound(char32_t letter) {
    switch (letter) {
        case U'б': return "b";
        case U'в': return "v";
        case U'г': return "ɡ";
        case U'д': return "d";
        case U'ж': return "ʐ";
        case U'з': return "z";
        case U'й': return "j";
        case U'к': return "k";
        case U'л': return "l";
        case U'м': return "m";
        case U'н': return "n";
        case U'п': return "p";
        case U'р': return "r";
        case U'с': return "s";
        case U'т': return "t";
        case U'ф': return "f";
        case U'х': return "x";
        case U'ц': return "ts";
        case U'ч': return "tɕ";
        case U'ш': return "ʂ";
        case U'щ': return "ɕː";
        default: return "";
    }
}

// letters_to_ipa of a piece without '-', whose letters are one pass over
// them: the syllable of a letter is the number of vowels before it (the
// letters after the last vowel close the last syllable).
std::string piece_letters_to_ipa(const std::u32string& w, size_t vowels, size_t stressed) {
    std::string out;
    out.reserve(w.size() * 2);
    // These flags replace the token list of letters_to_ipa: any_sound means that something has
    // been written, last_soft that it ended in the palatal sign. With the stress on vowel 0,
    // "пять" gives "pʲ", "a", "tʲ".
    bool any_sound = false;
    bool last_soft = false;
    bool after_vowel = false;
    size_t vowels_before = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        const char32_t c = w[i];
        // Consonants after the last vowel are held to the last syllable. A word without vowels is
        // handled apart because vowels - 1 would wrap around for an unsigned zero.
        const size_t syllable = vowels == 0 ? 0 : std::min(vowels_before, vowels - 1);
        const bool is_stressed = syllable == stressed;
        if (c == U'ъ' || c == U'ь') continue;
        if (c == U'й') {
            out += 'j';
            any_sound = true;
            last_soft = false;
            // Clearing after_vowel stops a vowel behind й from getting a second j: "майя" becomes
            // "majə", not "majjə".
            after_vowel = false;
            continue;
        }
        if (RussianRuleG2p::is_vowel_letter(c)) {
            // е, ю and я get a leading j at the start of the piece or right after a vowel. In
            // "моя" stressed on the last vowel, я follows о and becomes "ja".
            const bool iotated = !any_sound || after_vowel;
            if (iotated && c == U'е') {
                out += is_stressed ? "je" : "jɪ";
            } else if (iotated && c == U'ю') {
                out += "ju";
            } else if (iotated && c == U'я') {
                out += is_stressed ? "ja" : "jə";
            } else {
                out += vowel_sound(c, is_stressed, last_soft);
            }
            any_sound = true;
            last_soft = false;
            after_vowel = true;
            ++vowels_before;
            continue;
        }
        const std::string_view plain = consonant_sound(c);
        if (plain.empty()) continue;
        bool palatalized = false;
        if (i + 1 < w.size()) {
            const char32_t next = w[i + 1];
            // Looks one letter ahead. A sign is consumed with its consonant, while a vowel is only
            // inspected and gets translated in the next round. ь has no effect on a letter such as
            // ш, whose sound is fixed.
            if (next == U'ь') {
                palatalized = RussianRuleG2p::is_palatalizable(c);
                ++i;
            } else if (next == U'ъ') {
                ++i;
            } else if (RussianRuleG2p::is_vowel_letter(next)) {
                palatalized = RussianRuleG2p::is_palatalizable(c) && is_soft_vowel(next);
            }
        }
        out += plain;
        if (palatalized) out += "\u02B2";
        any_sound = true;
        last_soft = palatalized;
        after_vowel = false;
    }
    return out;
}

}  // namespace

// A text without '-' takes the single-pass route, which is how rules_to_ipa calls it; one with '-'
// goes through explicit syllables. Both choose the stress alike: the first ё, else the first
// acute, else the first vowel.
std::string RussianRuleG2p::part_to_ipa(const std::string& letters, const std::string& marked, bool with_stress) {
    const std::u32string w = russian_letters(letters);
    if (w.find(U'-') != std::u32string::npos) {
        const std::vector<std::u32string> syllables = syllabify(letters);
        const size_t stressed = stressed_syllable(syllables, marked);
        std::string ipa = letters_to_ipa(letters, stressed);
        if (with_stress && !ipa.empty()) ipa = mark_stress(std::move(ipa), stressed);
        return ipa;
    }
    if (w.empty()) return "";
    size_t vowels = 0;
    size_t first_yo = std::u32string::npos;
    for (size_t i = 0; i < w.size(); ++i) {
        // Has to run before the vowel count is raised, so that ё gets its own index: in "самолёт"
        // it is 2.
        if (w[i] == U'ё' && first_yo == std::u32string::npos) first_yo = vowels;
        if (is_vowel_letter(w[i])) ++vowels;
    }
    size_t stressed = 0;
    if (first_yo != std::u32string::npos) {
        // The index may come from a whole compound rather than this piece. One beyond the piece's
        // vowels is ignored, and the stress stays on the first vowel.
        stressed = first_yo;
    } else if (const std::optional<size_t> acute = acute_vowel_index(marked); acute && *acute < vowels) {
        stressed = *acute;
    }
    // The stressed index shapes the vowel sounds even when no stress mark is wanted, so it is
    // worked out regardless of with_stress.
    std::string ipa = piece_letters_to_ipa(w, vowels, stressed);
    if (with_stress && !ipa.empty()) ipa = mark_stress(std::move(ipa), stressed);
    return ipa;
}

namespace {

// Every vowel closes a syllable, and trailing consonants join the last one: "страна" splits into
// "стра" and "на", while "кот" stays whole. A piece without vowels is one syllable.
std::vector<std::u32string> syllabify_piece(const std::u32string& letters) {
    std::vector<std::u32string> syllables;
    bool any_vowel = false;
    for (const char32_t c : letters) any_vowel = any_vowel || RussianRuleG2p::is_vowel_letter(c);
    if (!any_vowel) return {letters};
    std::u32string current;
    for (const char32_t c : letters) {
        current.push_back(c);
        if (RussianRuleG2p::is_vowel_letter(c)) {
            syllables.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is emptied explicitly before
            // collecting the next syllable.
            current.clear();
        }
    }
    // At least one vowel was found above, so there is a last syllable to append to.
    if (!current.empty()) syllables.back() += current;
    return syllables;
}

}  // namespace

std::vector<std::u32string> RussianRuleG2p::syllabify(const std::string& letters) {
    const std::u32string text = russian_letters(letters);
    if (text.empty()) return {};
    std::vector<std::u32string> syllables;
    for (const std::u32string& piece : hyphen_pieces(text))
        for (std::u32string& syllable : syllabify_piece(piece))
            if (!syllable.empty()) syllables.push_back(std::move(syllable));
    return syllables;
}

// Repeats each syllable's number once per letter: "страна" gives 0, 0, 0, 0, 1, 1. Hyphens have no
// entry, as syllabify drops them.
std::vector<size_t> RussianRuleG2p::syllable_of_each_letter(const std::string& letters) {
    std::vector<size_t> indices;
    const std::vector<std::u32string> syllables = syllabify(letters);
    for (size_t k = 0; k < syllables.size(); ++k) indices.insert(indices.end(), syllables[k].size(), k);
    return indices;
}

size_t RussianRuleG2p::stressed_syllable(const std::vector<std::u32string>& syllables, const std::string& marked) {
    if (syllables.empty()) return 0;
    for (size_t k = 0; k < syllables.size(); ++k)
        if (syllables[k].find(U'ё') != std::u32string::npos) return k;
    if (const std::optional<size_t> acute = acute_vowel_index(marked)) return syllable_of_vowel(syllables, *acute);
    return 0;
}

// Maps a vowel count to a syllable number. The two can differ, because a piece without vowels
// still forms a syllable. Falls back to 0 when there are too few vowels.
size_t RussianRuleG2p::syllable_of_vowel(const std::vector<std::u32string>& syllables, size_t n) {
    size_t seen = 0;
    for (size_t k = 0; k < syllables.size(); ++k)
        for (const char32_t c : syllables[k])
            if (is_vowel_letter(c) && seen++ == n) return k;
    return 0;
}

std::string RussianRuleG2p::letters_to_ipa(const std::string& letters, size_t stressed) {
    const std::u32string w = russian_letters(letters);
    if (w.empty()) return "";
    std::vector<size_t> syl = syllable_of_each_letter(letters);
    // The syllable list has no entries for hyphens, so it is padded to keep every index of the
    // loop within bounds.
    syl.resize(w.size(), 0);
    std::vector<std::string> tokens;
    bool after_vowel = false;
    for (size_t i = 0; i < w.size(); ++i) {
        const char32_t c = w[i];
        const bool is_stressed = syl[i] == stressed;
        if (c == U'ъ' || c == U'ь') continue;
        if (c == U'й') {
            tokens.emplace_back("j");
            after_vowel = false;
            continue;
        }
        if (is_vowel_letter(c)) {
            const bool iotated = tokens.empty() || after_vowel;
            if (iotated && c == U'е') {
                tokens.emplace_back(is_stressed ? "je" : "jɪ");
            } else if (iotated && c == U'ю') {
                tokens.emplace_back("ju");
            } else if (iotated && c == U'я') {
                tokens.emplace_back(is_stressed ? "ja" : "jə");
            } else {
                // The softness of the preceding consonant is read back from its token, which ends
                // in the palatal sign only if it was palatalized.
                const bool soft = !tokens.empty() && ends_with(tokens.back(), "\u02B2");
                tokens.push_back(vowel_ipa(c, is_stressed, soft));
            }
            after_vowel = true;
            continue;
        }
        const std::string plain = consonant_ipa(c, false);
        if (plain.empty()) continue;
        bool palatalized = false;
        if (i + 1 < w.size()) {
            const char32_t next = w[i + 1];
            if (next == U'ь') {
                palatalized = is_palatalizable(c);
                ++i;
            } else if (next == U'ъ') {
                ++i;
            } else if (is_vowel_letter(next)) {
                palatalized = is_palatalizable(c) && is_soft_vowel(next);
            }
        }
        tokens.push_back(palatalized ? consonant_ipa(c, true) : plain);
        after_vowel = false;
    }
    std::string out;
    for (const std::string& token : tokens) out += token;
    return out;
}

// Letters with a fixed sound return at once and so ignore the palatalized argument; the others
// break out of the switch to reach the suffix below.
std::string RussianRuleG2p::consonant_ipa(char32_t letter, bool palatalized) {
    std::string plain;
    switch (letter) {
        case U'б': plain = "b"; break;
        case U'в': plain = "v"; break;
        case U'г': plain = "ɡ"; break;
        case U'д': plain = "d"; break;
        case U'ж': return "ʐ";
        case U'з': plain = "z"; break;
        case U'й': return "j";
        case U'к': plain = "k"; break;
        case U'л': plain = "l"; break;
        case U'м': plain = "m"; break;
        case U'н': plain = "n"; break;
        case U'п': plain = "p"; break;
        case U'р': plain = "r"; break;
        case U'с': plain = "s"; break;
        case U'т': plain = "t"; break;
        case U'ф': plain = "f"; break;
        case U'х': plain = "x"; break;
        case U'ц': return "ts";
        case U'ч': return "tɕ";
        case U'ш': return "ʂ";
        case U'щ': return "ɕː";
        default: return "";
    }
    if (palatalized) plain += "\u02B2";
    return plain;
}

std::string RussianRuleG2p::vowel_ipa(char32_t letter, bool stressed, bool soft) {
    return std::string(vowel_sound(letter, stressed, soft));
}

std::string RussianRuleG2p::mark_stress(std::string ipa, size_t stressed) {
    // Old marks are removed first, so the result carries exactly one.
    erase_all(ipa, kPrimaryStress);
    erase_all(ipa, kSecondaryStress);
    size_t i = 0;
    uint32_t cp = 0;
    size_t length = 0;
    size_t seen = 0;
    while (decode_utf8_at(ipa, i, cp, length)) {
        // The counter advances only on vowel symbols. The mark goes directly before the vowel, not
        // before its syllable: with index 1, "məja" gets it between j and a.
        if (is_rule_vowel_symbol(cp) && seen++ == stressed) {
            ipa.insert(i, kPrimaryStress);
            return ipa;
        }
        i += length;
    }
    // Reached when there is no vowel with that index, as for "в"; the mark then goes in front of
    // the whole text.
    ipa.insert(0, kPrimaryStress);
    return ipa;
}

std::optional<RuleG2pSelection> try_make_russian_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options) {
    // The two Russian options become the stress flags that word_pronunciation and finish_ipa read;
    // the third flag is fixed.
    return RussianRuleG2p::select(dialect, options,
                                  RuleG2pFlags{options.russian_with_stress, options.russian_vocoder_stress, true});
}

}  // namespace ostrevane_tts
