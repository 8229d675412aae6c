/*
 * Turns Spanish text into IPA by letter rules tuned by a SpanishDialect, with a short table of
 * fixed pronunciations consulted first. Text is cleaned, its digits are optionally spelled out,
 * and a word that is not in the table is reduced to plain letters, split into syllables, converted
 * one syllable at a time and joined. Stress is chosen from the spelling, since the written accents
 * do not survive into the IPA. Lenition and the final s treatment come last, on the joined word.
 * Converting changes no member; the dialect table is built on first use and only read afterwards.
 */
#include "core/ostrevane-tts/src/lang-specific/spanish-rule-g2p.h"

#include <array>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/ostrevane-tts/src/lang-specific/rule-frame.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-registry.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/stress-helpers.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

namespace {

constexpr std::array<std::string_view, 10> kUnitWords = {"cero",  "uno",  "dos",   "tres", "cuatro",
                                                         "cinco", "seis", "siete", "ocho", "nueve"};
// Indexed by n - 10, so it covers 10-29 in one run: these numbers are single words, unlike 31 and
// up, which are joined with "y".
constexpr std::array<std::string_view, 20> kTeenWords = {
    "diez",       "once",       "doce",       "trece",        "catorce",     "quince",     "dieciséis",
    "diecisiete", "dieciocho",  "diecinueve", "veinte",       "veintiuno",   "veintidós",  "veintitrés",
    "veinticuatro", "veinticinco", "veintiséis", "veintisiete", "veintiocho", "veintinueve"};
// By tens digit 3-9.
constexpr std::array<std::string_view, 7> kTensWords = {"treinta", "cuarenta", "cincuenta", "sesenta",
                                                        "setenta", "ochenta",  "noventa"};
// By hundreds digit 2-9.
constexpr std::array<std::string_view, 8> kHundredsWords = {"doscientos",   "trescientos", "cuatrocientos",
                                                            "quinientos",   "seiscientos", "setecientos",
                                                            "ochocientos",  "novecientos"};

// One whole-word exception. The key is compared byte for byte with the output of fold_key, so a
// new entry must be written in that folded form or it will not match.
struct FixedWord {
    std::string_view key;
    const char* ipa;
};
// These pronunciations replace the letter rules; "texas" by the rules would give "teksas" instead
// of "tekas". The stress mark at the front of an entry is moved by finish_fixed_ipa, while one
// further in stays where it is written.
constexpr FixedWord kXWords[] = {
    {"mexico", "ˈmexiko"}, {"mejico", "ˈmexiko"}, {"oaxaca", "waˈxaka"},
    {"texas", "ˈtekas"},   {"ximena", "xiˈmena"}, {"xavier", "xaˈbjeɾ"},
};

// Pairs that split_cluster keeps together at the start of a syllable. Mostly a consonant plus l or
// r; "ch" is here because it spells one sound.
constexpr std::array<std::u32string_view, 13> kOnsetPairs = {U"bl", U"br", U"cl", U"cr", U"dr", U"fl", U"fr",
                                                             U"gl", U"gr", U"pl", U"pr", U"tr", U"ch"};

// Unaccented ASCII vowels only. That is enough for IPA output, where the accents are already gone;
// a letter from the spelling must go through base_vowel first.
bool is_plain_vowel(uint32_t c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

bool is_front_vowel(char32_t c) { return c == U'e' || c == U'i' || c == U'é' || c == U'í'; }

// Call it only with a letter that is_front_vowel accepts, since anything other than e or é comes
// out as "i".
const char* front_vowel_ipa(char32_t c) { return (c == U'e' || c == U'é') ? "e" : "i"; }

bool is_weak_vowel(uint32_t c) {
    const uint32_t base = SpanishRuleG2p::base_vowel(c);
    return base == 'i' || base == 'u';
}

bool has_written_accent(char32_t c) { return c == U'á' || c == U'é' || c == U'í' || c == U'ó' || c == U'ú'; }

std::string to_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (const char32_t c : code_points) append_utf8(out, c);
    return out;
}

// The value must lie in 0-999999; outside that range es_append_below_1_000_000 throws
// std::out_of_range.
std::string cardinal_words(int value) {
    std::vector<std::string> words;
    SpanishRuleG2p::es_append_below_1_000_000(value, words);
    return join_words(words);
}

// The nasal place pass over one syllable's IPA.
std::string assimilate_nasals(const std::string& ipa) {
    // Works on code points because ɡ, ŋ and ɱ take two bytes each in UTF-8 and could not be
    // compared or replaced as single chars.
    std::u32string phones = utf8_to_utf32(ipa);
    for (size_t i = 0; i + 1 < phones.size(); ++i) {
        if (phones[i] != U'n') continue;
        const char32_t next = phones[i + 1];
        if (next == U'k' || next == U'ɡ') phones[i] = U'ŋ';
        else if (next == U'b' || next == U'm' || next == U'p') phones[i] = U'm';
        else if (next == U'f') phones[i] = U'ɱ';
    }
    return to_utf8(phones);
}

// The stressed syllable of the filtered letters and their syllables.
size_t stressed_of(const std::u32string& letters, const std::vector<std::u32string>& syllables) {
    if (syllables.empty()) return 0;
    for (const char32_t c : letters) {
        if (!has_written_accent(c)) continue;
        for (size_t i = 0; i < syllables.size(); ++i)
            for (const char32_t s : syllables[i])
                if (has_written_accent(s)) return i;
    }
    // Must come before the penultimate rule: with one syllable, size() - 2 would wrap around to a
    // huge index.
    if (syllables.size() == 1) return 0;
    const char32_t last = letters.back();
    if (is_plain_vowel(SpanishRuleG2p::base_vowel(last)) || last == U'n' || last == U's') return syllables.size() - 2;
    return syllables.size() - 1;
}

}  // namespace

// Sets what varies by dialect from the arguments and gives the remaining sounds one fixed value,
// so a change to x, s, the trill or the tap here reaches each dialect in the table.
SpanishDialect make_spanish_dialect(std::string id, std::string cz_sound, bool yeismo, std::string y_sound,
                                    std::string ll_sound, std::string j_sound, int final_s_mode,
                                    bool narrow_obstruents) {
    SpanishDialect dialect;
    dialect.id = std::move(id);
    dialect.cz_sound = std::move(cz_sound);
    dialect.yeismo = yeismo;
    dialect.y_sound = std::move(y_sound);
    dialect.ll_sound = std::move(ll_sound);
    dialect.x_sound = "ks";
    dialect.s_sound = "s";
    dialect.j_sound = std::move(j_sound);
    dialect.trill_sound = "r";
    dialect.tap_sound = "ɾ";
    dialect.assimilate_nasals = false;
    dialect.narrow_obstruents = narrow_obstruents;
    dialect.final_s_mode = final_s_mode;
    return dialect;
}

SpanishRuleG2p::SpanishRuleG2p(SpanishDialect dialect, bool with_stress, bool expand_cardinal_digits)
    : dialect_(std::move(dialect)), with_stress_(with_stress), expand_cardinal_digits_(expand_cardinal_digits) {}

// Digits are spelled out on the whole text before it is cut into words, so the number words are
// converted, stressed and traced like ordinary words.
std::string SpanishRuleG2p::text_to_ipa(std::string text, std::vector<G2pWordTrace>* trace) {
    text = clean_utf8_text(std::move(text));
    if (expand_cardinal_digits_) return words_to_ipa(expand_digits(text), trace);
    return words_to_ipa(text, trace);
}

// ---- Dialects ----

namespace {

// A function-local static: it is built on the first call, and the language makes that
// initialisation safe when several threads arrive together. Callers get a reference to the shared
// table and copy an entry before changing it.
const std::vector<SpanishDialect>& dialect_table() {
    static const std::vector<SpanishDialect> table = [] {
        struct Row {
            const char* id;
            const char* cz;
            bool yeismo;
            const char* y;
            const char* j;
            int final_s;
        };
        // ll without yeísmo is "ʎ" in every dialect.
        constexpr Row rows[] = {
            {"es-419", "s", true, "ʝ", "x", 0},  {"es-AR", "s", true, "ʒ", "x", 0},
            {"es-BO", "s", false, "ʝ", "x", 0},  {"es-CL", "s", true, "ʝ", "x", 1},
            {"es-CO", "s", true, "ʝ", "x", 0},   {"es-CU", "s", true, "ʝ", "h", 1},
            {"es-DO", "s", true, "ʝ", "h", 1},   {"es-EC", "s", true, "ʝ", "x", 0},
            {"es-ES", "θ", true, "ʝ", "x", 0},   {"es-ES-distincion", "θ", true, "ʝ", "x", 0},
            {"es-GT", "s", true, "ʝ", "x", 0},   {"es-MX", "s", true, "ʝ", "x", 0},
            {"es-PE", "s", true, "ʝ", "x", 0},   {"es-PR", "s", true, "ʝ", "h", 1},
            {"es-PY", "s", false, "ʝ", "x", 0},  {"es-UY", "s", true, "ʒ", "x", 0},
            {"es-VE", "s", true, "ʝ", "h", 0},
        };
        std::vector<SpanishDialect> out;
        for (const Row& row : rows)
            out.push_back(make_spanish_dialect(row.id, row.cz, row.yeismo, row.y, "ʎ", row.j, row.final_s, false));
        return out;
    }();
    return table;
}

}  // namespace

const std::vector<std::string>& SpanishRuleG2p::dialect_id_table() {
    // Derived from dialect_table, so a new row there shows up in this list without a second edit.
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> out;
        for (const SpanishDialect& dialect : dialect_table()) out.push_back(dialect.id);
        return out;
    }();
    return ids;
}

std::vector<std::string> SpanishRuleG2p::dialect_ids() { return normalize_dialect_ids(dialect_id_table()); }

// Trims the id, then needs an exact, case-sensitive match; an empty or unknown id throws
// std::invalid_argument. try_make_spanish_rule_g2p relies on that exception type.
SpanishDialect SpanishRuleG2p::resolve_dialect(std::string_view id, bool narrow_obstruents) {
    const std::string trimmed = trim_blanks(id);
    if (trimmed.empty()) throw std::invalid_argument("empty dialect id");
    for (const SpanishDialect& dialect : dialect_table()) {
        if (dialect.id != trimmed) continue;
        // A copy, so that the caller's narrow_obstruents choice does not leak into the shared
        // table.
        SpanishDialect resolved = dialect;
        resolved.narrow_obstruents = narrow_obstruents;
        return resolved;
    }
    throw std::invalid_argument("unknown dialect id \"" + trimmed + "\"");
}

// ---- Text and words ----

std::string SpanishRuleG2p::expand_digits(std::string_view text) {
    return expand_digits_two_passes(text, " - ", number_to_words, true);
}

std::string SpanishRuleG2p::words_to_ipa(const std::string& text, std::vector<G2pWordTrace>* trace) const {
    return convert_text_words(
        text, is_word_char,
        [&](const std::string& word, std::string& out) {
            // The folded key serves both the table lookup and the trace. The word itself, accents
            // included, goes to the rules, because folding could remove what decides the stress.
            std::string key = fold_key(word);
            const char* fixed = lookup_x_word(key);
            // The table has already been searched at this point, so the miss goes to
            // rules_word_ipa, which skips a second lookup.
            std::string ipa = fixed != nullptr ? finish_fixed_ipa(fixed, dialect_, with_stress_) : rules_word_ipa(word);
            out += ipa;
            // Comes after the append to out, because it moves both key and ipa away.
            if (trace != nullptr) trace->push_back(G2pWordTrace{word, std::move(key), 2, std::move(ipa)});
        },
        is_space_char);
}

std::string SpanishRuleG2p::word_to_ipa(const std::string& word) const { return word_ipa(word, true); }

std::string SpanishRuleG2p::rules_word_ipa(const std::string& word) const { return word_ipa(word, false); }

// Shared body of word_to_ipa and rules_word_ipa, which differ only in whether the fixed table is
// consulted. A blank word, or one without a Spanish letter, gives an empty string.
std::string SpanishRuleG2p::word_ipa(const std::string& word, bool look_up_fixed) const {
    const std::string trimmed = trim_blanks(word);
    if (trimmed.empty()) return "";
    // Number words go back through words_to_ipa, so each one gets its own stress and final s
    // treatment. The null trace keeps them from adding entries of their own.
    if (std::optional<std::string> number = number_word_ipa(
            trimmed, expand_cardinal_digits_, number_to_words,
            [&](const std::string& words) { return words_to_ipa(words, nullptr); }, is_digit_string))
        return *number;
    if (look_up_fixed) {
        if (const char* fixed = lookup_x_word(fold_key(trimmed))) return finish_fixed_ipa(fixed, dialect_, with_stress_);
    }

    const std::u32string letters = rule_letters(trimmed);
    if (letters.empty()) return "";
    const std::vector<std::u32string> syllables = syllabify_code_points(letters);
    // Without stress the index is one past the last syllable, so no syllable in the loop matches
    // it and no mark is placed.
    const size_t stressed = with_stress_ ? stressed_of(syllable_letters(letters), syllables) : syllables.size();
    std::string ipa;
    // Counts letters of the word before the current syllable, not bytes of IPA; syllable_to_ipa
    // needs it to tell the start of the word from the start of a syllable.
    size_t offset = 0;
    for (size_t i = 0; i < syllables.size(); ++i) {
        std::string part = syllable_to_ipa(syllables[i], dialect_, offset);
        ipa += i == stressed ? mark_stressed_syllable(part) : part;
        offset += syllables[i].size();
    }
    // Has to wait for the joined word, because the vowels on either side often belong to different
    // syllables, as with the d of "la-do".
    if (dialect_.narrow_obstruents) ipa = lenite_obstruents(ipa);
    return apply_final_s(ipa, dialect_.final_s_mode);
}

// Returns a pointer into static storage, valid after key is gone, or nullptr when the word has no
// fixed pronunciation.
const char* SpanishRuleG2p::lookup_x_word(std::string_view key) {
    for (const FixedWord& word : kXWords)
        if (word.key == key) return word.ipa;
    return nullptr;
}

// Gives a table entry the same last steps as a rule word. With stress on, a missing or leading
// mark is placed before the first vowel ("ˈtekas" becomes "tˈekas"), while "waˈxaka" is left
// alone. With stress off, the mark is erased. In es-CL "texas" therefore ends as "tˈekah".
std::string SpanishRuleG2p::finish_fixed_ipa(std::string ipa, const SpanishDialect& dialect, bool with_stress) {
    if (with_stress) {
        const size_t mark = ipa.find(kPrimaryStress);
        if (mark == std::string::npos || mark == 0) ipa = mark_stressed_syllable(ipa);
    } else {
        erase_all(ipa, kPrimaryStress);
    }
    if (dialect.narrow_obstruents) ipa = lenite_obstruents(ipa);
    return apply_final_s(ipa, dialect.final_s_mode);
}

// ---- Letter rules ----

std::u32string SpanishRuleG2p::rule_letters(std::string_view word) {
    std::u32string letters;
    size_t i = 0;
    uint32_t c = 0;
    size_t length = 0;
    while (decode_utf8_at(word, i, c, length)) {
        i += length;
        const bool ascii_letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        switch (c) {
            case U'Á': case U'É': case U'Í': case U'Ñ': case U'Ó': case U'Ú': case U'Ü':
            case U'á': case U'é': case U'í': case U'ñ': case U'ó': case U'ú': case U'ü':
                break;
            default:
                if (!ascii_letter) continue;
        }
        letters.push_back(static_cast<char32_t>(lower_code_point(c)));
    }
    return letters;
}

std::string SpanishRuleG2p::syllable_to_ipa(const std::u32string& syllable, const SpanishDialect& dialect,
                                            size_t offset) {
    const size_t n = syllable.size();
    // Reads past the end as 0, which matches no letter, so the look-ahead below needs no bounds
    // checks.
    const auto at = [&](size_t k) -> char32_t { return k < n ? syllable[k] : 0; };
    std::string out;
    size_t i = 0;
    while (i < n) {
        const char32_t c = syllable[i];
        const char32_t next = at(i + 1);
        // Number of letters the case consumes; a case that handles a digraph or a longer group
        // raises it so those letters are not converted again.
        size_t used = 1;
        switch (c) {
            case U'h': break;
            case U'y':
                // Before a vowel y is a consonant with the dialect's sound, so "yo" is "ʝo" in
                // es-MX and "ʒo" in es-AR. Alone or before a consonant it is the vowel "i".
                out += (n == 1 || !is_vowel_letter(next)) ? "i" : dialect.y_sound;
                break;
            case U'ñ': out += "ɲ"; break;
            case U'l':
                if (next == U'l') {
                    out += dialect.yeismo ? dialect.y_sound : dialect.ll_sound;
                    used = 2;
                } else {
                    out += "l";
                }
                break;
            case U'q':
                // The u is silent here, so the vowel is written at once and all three letters are
                // consumed: "que" gives "ke". Left to the loop, the u would be read as a vowel.
                if (next == U'u' && is_front_vowel(at(i + 2))) {
                    out += "k";
                    out += front_vowel_ipa(at(i + 2));
                    used = 3;
                }
                break;
            case U'g':
                // As with "qu", the u only keeps the g hard and is silent ("gue" gives "ɡe"),
                // while ü is sounded ("güe" gives "ɡwe"). This test must precede the plain front
                // vowel test. The output is the IPA letter ɡ, not ASCII g; lenite_obstruents looks
                // for the former.
                if ((next == U'ü' || next == U'u') && is_front_vowel(at(i + 2))) {
                    out += next == U'ü' ? "ɡw" : "ɡ";
                    out += front_vowel_ipa(at(i + 2));
                    used = 3;
                } else if (is_front_vowel(next)) {
                    out += dialect.j_sound;
                } else {
                    out += "ɡ";
                }
                break;
            case U'c':
                if (next == U'h') {
                    out += "tʃ";
                    used = 2;
                } else if (next == U'i' && at(i + 2) == U'ó') {
                    out += dialect.cz_sound;
                    out += at(i + 3) == U'n' ? "jon" : "jo";
                    used = at(i + 3) == U'n' ? 4 : 3;
                } else if (i + 1 == n) {
                    out += "k";
                } else if (is_front_vowel(next)) {
                    out += dialect.cz_sound;
                } else {
                    out += "k";
                }
                break;
            case U'z': out += dialect.cz_sound; break;
            case U'x': {
                // Any h after the x is silent, so it is skipped to find the next sounded letter.
                // An x that opens the word before a vowel is "s", as in "xilófono". In "taxi" the
                // syllable "xi" arrives with offset 2, so the sum is not 0 and the x is "ks".
                size_t k = i + 1;
                while (k < n && syllable[k] == U'h') ++k;
                out += (offset + i == 0 && k < n && is_vowel_letter(syllable[k])) ? dialect.s_sound : dialect.x_sound;
                break;
            }
            case U'j': out += dialect.j_sound; break;
            case U'r':
                if (next == U'r') {
                    out += dialect.trill_sound;
                    used = 2;
                } else if (i == 0 || syllable[i - 1] == U'l' || syllable[i - 1] == U'n' || syllable[i - 1] == U's') {
                    out += dialect.trill_sound;
                } else {
                    out += dialect.tap_sound;
                }
                break;
            case U'a': case U'á': out += "a"; break;
            case U'e': case U'é': out += "e"; break;
            case U'i': case U'í': out += "i"; break;
            case U'o': case U'ó': out += "o"; break;
            case U'u': case U'ú': out += "u"; break;
            case U'w': case U'ü': out += "w"; break;
            case U'b': case U'v': out += "b"; break;
            case U'd': case U'f': case U'k': case U'm': case U'n': case U'p': case U's': case U't':
                // These letters are ASCII and stand for themselves in IPA, so narrowing to one
                // char loses nothing.
                out.push_back(static_cast<char>(c));
                break;
            default: break;
        }
        i += used;
    }
    return dialect.assimilate_nasals ? assimilate_nasals(out) : out;
}

// Puts the mark directly before the first vowel rather than before the syllable's consonants:
// "tɾes" becomes "tɾˈes". Old marks are erased first, so exactly one remains. A syllable without a
// vowel gets it at the front.
std::string SpanishRuleG2p::mark_stressed_syllable(const std::string& ipa) {
    std::string out = ipa;
    erase_all(out, kPrimaryStress);
    // Multi-byte UTF-8 sequences hold no ASCII bytes, so a byte search finds
    // the vowel letters themselves.
    const size_t vowel = out.find_first_of("aeiou");
    out.insert(vowel == std::string::npos ? 0 : vowel, kPrimaryStress);
    return out;
}

// Softens b, d and ɡ to β, ð and ɣ when the code points on both sides are plain vowels. In "dˈedo"
// the first d has nothing before it and stays, while the second stands between e and o, giving
// "dˈeðo".
std::string SpanishRuleG2p::lenite_obstruents(const std::string& ipa) {
    std::string out;
    out.reserve(ipa.size() + 8);
    bool has_previous = false;
    uint32_t previous = 0;
    size_t i = 0;
    uint32_t c = 0;
    size_t length = 0;
    while (decode_utf8_at(ipa, i, c, length)) {
        i += length;
        uint32_t next = 0;
        size_t next_length = 0;
        uint32_t phone = c;
        if (has_previous && is_plain_vowel(previous) && decode_utf8_at(ipa, i, next, next_length) &&
            is_plain_vowel(next)) {
            if (c == U'b') phone = U'β';
            else if (c == U'd') phone = U'ð';
            else if (c == U'ɡ') phone = U'ɣ';
        }
        append_utf8(out, phone);
        previous = c;
        has_previous = true;
    }
    return out;
}

// Mode 0 leaves the word alone, mode 1 turns a final s into h, and other values drop it. It looks
// at the sound, not the letter, so where z is "s" a final z changes too: "luz" ends in h in es-CL.
std::string SpanishRuleG2p::apply_final_s(const std::string& ipa, int mode) {
    if (mode == 0 || ipa.empty() || ipa.back() != 's') return ipa;
    // The "ks" that comes from x is one unit and keeps its s.
    if (ipa.size() >= 2 && ipa[ipa.size() - 2] == 'k') return ipa;
    std::string out = ipa.substr(0, ipa.size() - 1);
    if (mode == 1) out += "h";
    return out;
}

// ---- Syllables and stress ----

std::u32string SpanishRuleG2p::syllable_letters(const std::u32string& letters) {
    std::u32string out;
    out.reserve(letters.size());
    for (const char32_t c : letters) {
        if ((c >= U'a' && c <= U'z') || c == U'á' || c == U'é' || c == U'í' || c == U'ñ' || c == U'ó' || c == U'ú' ||
            c == U'ü')
            out.push_back(c);
    }
    return out;
}

bool SpanishRuleG2p::is_vowel_letter(uint32_t c) {
    switch (c) {
        case U'a': case U'e': case U'i': case U'o': case U'u': case U'á': case U'é': case U'í': case U'ó':
        case U'ú': case U'ü': case U'Ü':
            return true;
        default: return false;
    }
}

// Tells whether two neighbouring vowels belong to separate syllables. The tests run from specific
// to general and their order matters: the accented í and ú must be settled before the weak vowel
// test, which ignores accents.
bool SpanishRuleG2p::is_hiatus(uint32_t a, uint32_t b) {
    if (a == U'í') return true;
    if (a == U'i' && b == U'ó') return false;
    if (a == U'ú') return true;
    // An accented weak vowel stands on its own, as in "pa-ís"; the tests on the first vowel do the
    // same for "dí-a".
    if (b == U'í' || b == U'ú') return true;
    const uint32_t base_a = base_vowel(a);
    const uint32_t base_b = base_vowel(b);
    // Equal vowels do not merge: "leer" is "le-er".
    if (base_a == base_b) return true;
    // An unaccented i or u joins its neighbour, so the "ue" of "bueno" is one nucleus.
    if (is_weak_vowel(a) || is_weak_vowel(b)) return false;
    const auto open_accent = [](uint32_t c) { return c == U'á' || c == U'é' || c == U'ó'; };
    if (open_accent(a) || open_accent(b)) return true;
    if ((base_a == 'a' && base_b == 'e') || (base_a == 'e' && base_b == 'a')) return false;
    return true;
}

// Returns half-open letter ranges in ascending order that do not overlap, each one or two letters
// long. syllabify_code_points depends on that order, since it takes the letters between two ranges
// as the consonant cluster.
std::vector<SpanishRuleG2p::Nucleus> SpanishRuleG2p::find_nuclei(const std::u32string& letters) {
    std::vector<Nucleus> nuclei;
    const size_t n = letters.size();
    size_t i = 0;
    while (i < n) {
        const char32_t c = letters[i];
        // is_vowel_letter does not accept y, so its role is settled here from its neighbours.
        // Before a vowel it is a consonant, as in "yo" and "mayo"; a lone "y" is a nucleus, which
        // makes the conjunction a syllable.
        if (c == U'y') {
            const bool vowel_before = i > 0 && is_vowel_letter(letters[i - 1]);
            const bool vowel_after = i + 1 < n && is_vowel_letter(letters[i + 1]);
            bool nucleus = false;
            if (n == 1) nucleus = true;
            else if (i == 0) nucleus = false;
            else if (vowel_before) nucleus = i + 1 == n;
            else nucleus = !vowel_after;
            if (nucleus) nuclei.push_back({i, i + 1});
            ++i;
        } else if (is_vowel_letter(c)) {
            if (i + 1 < n && is_vowel_letter(letters[i + 1]) && !is_hiatus(c, letters[i + 1])) {
                nuclei.push_back({i, i + 2});
                i += 2;
            } else {
                nuclei.push_back({i, i + 1});
                ++i;
            }
        } else {
            ++i;
        }
    }
    return nuclei;
}

// Divides the consonants between two nuclei. The last one opens the next syllable, or the last two
// when they form an onset pair; the rest close the current one. "nt" splits as n + t ("can-to"),
// "nstr" as ns + tr ("mons-truo").
SpanishRuleG2p::ClusterSplit SpanishRuleG2p::split_cluster(const std::u32string& consonants) {
    const size_t n = consonants.size();
    if (n == 0) return {};
    if (n >= 2) {
        const std::u32string_view last_two = std::u32string_view(consonants).substr(n - 2);
        // "rr" must not be split, because syllable_to_ipa sees one syllable at a time and would
        // read two separate r letters.
        bool onset_pair = last_two == U"rr";
        for (const std::u32string_view pair : kOnsetPairs) onset_pair = onset_pair || last_two == pair;
        if (onset_pair) return {consonants.substr(0, n - 2), consonants.substr(n - 2)};
    }
    return {consonants.substr(0, n - 1), consonants.substr(n - 1)};
}

// Leading consonants join the first nucleus and trailing ones the last. Joined together, the
// syllables give back exactly the filtered letters, which the running offset in word_ipa relies
// on.
std::vector<std::u32string> SpanishRuleG2p::syllabify_code_points(const std::u32string& letters) {
    const std::u32string kept = syllable_letters(letters);
    if (kept.empty()) return {};
    const std::vector<Nucleus> nuclei = find_nuclei(kept);
    // Letters without any vowel, such as "km", still form one syllable, so the word is not lost.
    if (nuclei.empty()) return {kept};
    std::vector<std::u32string> syllables;
    std::u32string current = kept.substr(0, nuclei[0].begin);
    for (size_t k = 0; k < nuclei.size(); ++k) {
        const Nucleus& nucleus = nuclei[k];
        current += kept.substr(nucleus.begin, nucleus.end - nucleus.begin);
        if (k + 1 < nuclei.size()) {
            ClusterSplit split = split_cluster(kept.substr(nucleus.end, nuclei[k + 1].begin - nucleus.end));
            current += split.coda;
            if (!current.empty()) syllables.push_back(std::move(current));
            // The onset starts the next syllable; this also gives current a definite value again
            // after it was moved from.
            current = std::move(split.onset);
        } else {
            current += kept.substr(nucleus.end);
            if (!current.empty()) syllables.push_back(std::move(current));
        }
    }
    return syllables;
}

std::vector<std::string> SpanishRuleG2p::syllabify(std::string_view letters) {
    std::vector<std::string> out;
    for (const std::u32string& syllable : syllabify_code_points(utf8_to_utf32(letters))) out.push_back(to_utf8(syllable));
    return out;
}

// Returns an index into the syllables of the same letters. Empty input also gives 0, so check for
// syllables before using it.
size_t SpanishRuleG2p::stressed_syllable(const std::u32string& letters) {
    return stressed_of(syllable_letters(letters), syllabify_code_points(letters));
}

// ---- Number words ----

std::string SpanishRuleG2p::number_to_words(std::string_view digits) {
    return spell_digit_string(digits, kUnitWords, cardinal_words);
}

// Appends to words without clearing it, which lets the larger numbers build on it. 345 appends
// "trescientos", "cuarenta", "y", "cinco".
void SpanishRuleG2p::es_append_below_1000(int n, std::vector<std::string>& words) {
    if (n < 0 || n > 999) throw std::out_of_range("es_append_below_1000");
    if (n < 100) {
        es_append_under_100(n, words);
        return;
    }
    const int hundreds = n / 100;
    const int rest = n % 100;
    if (hundreds == 1) {
        // Exactly one hundred is "cien", and "ciento" when something follows: 101 is "ciento uno".
        // The thousands count passes through here as well, so 100000 reads "cien mil".
        words.emplace_back(rest == 0 ? "cien" : "ciento");
    } else {
        words.emplace_back(kHundredsWords[static_cast<size_t>(hundreds - 2)]);
    }
    // Zero must be skipped, because es_append_under_100 spells it out and 200 would read
    // "doscientos cero".
    if (rest != 0) es_append_under_100(rest, words);
}

void SpanishRuleG2p::es_append_under_100(int n, std::vector<std::string>& words) {
    if (n < 0 || n > 99) throw std::out_of_range("es_append_under_100");
    if (n < 10) {
        words.emplace_back(kUnitWords[static_cast<size_t>(n)]);
    } else if (n < 30) {
        words.emplace_back(kTeenWords[static_cast<size_t>(n - 10)]);
    } else {
        // The table starts at thirty, hence the 3: for 45 the index is 45 / 10 - 3 = 1,
        // "cuarenta", followed by "y" and "cinco".
        words.emplace_back(kTensWords[static_cast<size_t>(n / 10 - 3)]);
        if (n % 10 != 0) {
            words.emplace_back("y");
            words.emplace_back(kUnitWords[static_cast<size_t>(n % 10)]);
        }
    }
}

// Splits at the thousand. With n at most 999999, both halves stay within the range
// es_append_below_1000 accepts: 2345 gives 2 and 345, "dos mil trescientos cuarenta y cinco".
void SpanishRuleG2p::es_append_below_1_000_000(int n, std::vector<std::string>& words) {
    if (n < 0 || n > 999999) throw std::out_of_range("es_append_below_1_000_000");
    if (n < 1000) {
        es_append_below_1000(n, words);
        return;
    }
    const int thousands = n / 1000;
    // One thousand is just "mil", with no "uno" before it.
    if (thousands == 1) {
        words.emplace_back("mil");
    } else {
        es_append_below_1000(thousands, words);
        words.emplace_back("mil");
    }
    if (n % 1000 != 0) es_append_below_1000(n % 1000, words);
}

// ---- Free functions and the registry ----

std::string spanish_text_to_ipa(std::string text, const SpanishDialect& dialect, bool with_stress,
                                std::vector<G2pWordTrace>* trace, bool expand_cardinal_digits) {
    return SpanishRuleG2p(dialect, with_stress, expand_cardinal_digits).text_to_ipa(std::move(text), trace);
}

std::string spanish_word_to_ipa(const std::string& word, const SpanishDialect& dialect, bool with_stress,
                                bool expand_cardinal_digits) {
    return SpanishRuleG2p(dialect, with_stress, expand_cardinal_digits).word_to_ipa(word);
}

// An id that does not resolve gives nullopt instead of an exception. Only std::invalid_argument is
// caught; other exceptions pass through to the caller.
std::optional<RuleG2pSelection> try_make_spanish_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options) {
    SpanishDialect resolved;
    try {
        resolved = SpanishRuleG2p::resolve_dialect(canonical_spanish_dialect(dialect), options.spanish_narrow_obstruents);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    RuleG2pSelection selection;
    // Read the id before the next statement moves resolved into the converter.
    selection.dialect = resolved.id;
    selection.g2p = std::make_unique<SpanishRuleG2p>(std::move(resolved), options.spanish_with_stress, true);
    selection.backend = RuleG2pBackend::Spanish;
    return selection;
}

}  // namespace ostrevane_tts
